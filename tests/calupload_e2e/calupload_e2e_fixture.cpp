/*
 * Builds a lab organisation for calendar-only runs of the real program and reads back what the
 * runs left in the fake cloud. A test calls WriteOrganization first, because the flags from
 * CalendarArgs and ListArgs name the id-mapping file it writes, then runs the program with those
 * flags. Afterwards the request counters scan the log kept by cloud_, while EventsOf,
 * SecondaryCalendars and Occurrences parse the JSON stored in calendar_. FixtureUids reads the
 * mailbox fixture itself, so a test can look up an uploaded event by the iCalUID its source item
 * calls for.
 */
#include "calupload_e2e/calupload_e2e_fixture.h"

#include <fstream>

#include "calsync/calendar_fixture.h"
#include "calupload_e2e/calendar_lab.h"
#include "mailbox_json.h"

namespace calupload_e2e {

namespace {

constexpr char kCalendarPrefix[] = "/calendar/v3/";

}  // namespace

// A parse error is recorded as a non-fatal test failure and the value is still returned, so
// callers carry on and the test fails at its end.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) ADD_FAILURE() << errors << text;
  return value;
}

void CalendarRunTest::SetUp() {
  EndToEndTest::SetUp();
  calendar_.AddUser(Address("admin"));
}

void CalendarRunTest::WriteOrganization(const std::vector<std::string>& users, const std::string& fixture_text,
                                        const std::string& room_text) {
  for (const std::string& account : WriteCalendarLab(folder_.File("data/vorlix-calvane/exchange"), folder_.path(),
                                                     endtoend::kDomain, users, fixture_text, room_text)) {
    cloud_.AddUser(Address(account));
    calendar_.AddUser(Address(account));
  }
  // The attendee Erin moves to a new address of the domain.
  std::ofstream(folder_.File("id_mapping.csv")) << "erin@example.test, erin.new\n";
}

std::vector<std::string> CalendarRunTest::CalendarArgs(const std::string& users) const {
  return {"-nouse_gui", "-nowait", "-source_server", "EX01", "-exchange_admin_login", "admin",
          "-migration_usernames", users, "-vorlix_domain", endtoend::kDomain, "-vorlix_admin", Address("admin"),
          "-service_account_json_path", KeyPath(), "-noenable_contact_migration", "-noenable_email_migration",
          "-id_mapping_file", folder_.File("id_mapping.csv"), "-retry_count", "2"};
}

std::vector<std::string> CalendarRunTest::ListArgs(const std::string& list_file) const {
  return {"-nouse_gui", "-nowait", "-source_server", "EX01", "-exchange_admin_login", "admin",
          "-filename", list_file, "-vorlix_domain", endtoend::kDomain, "-vorlix_admin", Address("admin"),
          "-service_account_json_path", KeyPath(), "-noenable_contact_migration", "-noenable_email_migration",
          "-id_mapping_file", folder_.File("id_mapping.csv"), "-retry_count", "2"};
}

size_t CalendarRunTest::CalendarRequests() const {
  size_t count = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // With a start of 0, rfind can match only at the beginning, so a path that merely contains the
    // prefix further on is not counted.
    if (request.path.rfind(kCalendarPrefix, 0) == 0) ++count;
  }
  return count;
}

size_t CalendarRunTest::CalendarWrites() const {
  size_t count = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // Any verb but GET counts as a write, whether or not the service accepted the request.
    if (request.path.rfind(kCalendarPrefix, 0) == 0 && request.verb != "GET") ++count;
  }
  return count;
}

// Events sharing an iCalUID go into one vector, so an event uploaded twice shows as a size of 2
// instead of overwriting the first.
std::map<std::string, std::vector<CloudEvent>> CalendarRunTest::EventsOf(const std::string& address) const {
  std::map<std::string, std::vector<CloudEvent>> events;
  for (const std::string& calendar_id : calendar_.CalendarIdsOf(address)) {
    for (const std::string& id : calendar_.EventIds(calendar_id)) {
      CloudEvent event{calendar_id, id, ParseJson(calendar_.EventJson(calendar_id, id))};
      if (event.json["status"].asString() == "cancelled") continue;
      events[event.json["iCalUID"].asString()].push_back(std::move(event));
    }
  }
  return events;
}

std::vector<std::string> CalendarRunTest::SecondaryCalendars(const std::string& address) const {
  std::vector<std::string> names;
  for (const std::string& calendar_id : calendar_.CalendarIdsOf(address)) {
    if (calendar_id == address) continue;
    names.push_back(ParseJson(calendar_.CalendarJson(calendar_id))["summary"].asString());
  }
  return names;
}

std::vector<Json::Value> CalendarRunTest::Occurrences(const CloudEvent& series) const {
  std::vector<Json::Value> out;
  for (const std::string& text : calendar_.Instances(series.calendar_id, series.id)) out.push_back(ParseJson(text));
  return out;
}

// The fixture is parsed on the first call only; the returned reference stays valid for later calls
// because the map is static.
const std::map<std::string, std::string>& CalendarRunTest::FixtureUids() {
  static const std::map<std::string, std::string> uids = [] {
    std::map<std::string, std::string> found;
    const Json::Value document = ParseJson(ExpandedCalendarFixture("mailbox.json"));
    // The stack holds pointers into the document, which is const and outlives the loop. Folders
    // are thus visited at any depth without copies or recursion.
    std::vector<const Json::Value*> folders = {&document};
    while (!folders.empty()) {
      const Json::Value* folder = folders.back();
      folders.pop_back();
      for (const Json::Value& child : (*folder)["folders"]) folders.push_back(&child);
      for (const Json::Value& message : (*folder)["messages"]) {
        std::string key;
        std::string uid;
        for (const Json::Value& property : message["properties"]) {
          if (property["tag"].asString() == "0x0070001F") key = property["value"].asString();
          if (property["lid"].asInt() == 3 && property["guid"].asString() ==
                                                  "{6ED8DA90-450B-101B-98DA-00AA003F1305}") {
            std::string bytes;
            EXPECT_TRUE(DecodeBase64(property["value"].asString(), &bytes));
            // The bytes become upper-case hex, two digits each: 0x4A gives index 4 and index 10,
            // so "4A". The unsigned type keeps bytes from 0x80 up from giving a negative index.
            for (unsigned char c : bytes) {
              static const char kHex[] = "0123456789ABCDEF";
              uid += kHex[c >> 4];
              uid += kHex[c & 15];
            }
          }
        }
        // Items without a key are skipped. An item with a key but no identifier property maps to
        // an empty string, and a repeated key keeps the item visited last.
        if (!key.empty()) found[key] = uid;
      }
    }
    return found;
  }();
  return uids;
}

}  // namespace calupload_e2e
