#include "calupload_e2e/calupload_e2e_fixture.h"

#include <filesystem>
#include <fstream>

#include "calsync/calendar_fixture.h"
#include "mailbox_json.h"

namespace calupload_e2e {

namespace {

constexpr char kCalendarPrefix[] = "/calendar/v3/";

// Makes the store file from the mailbox document with the mapistore tool.
void ImportStore(const std::string& document, const std::string& json_file, const std::string& store) {
  std::ofstream(json_file, std::ios::binary) << document;
  const pid_t child = test_child::Spawn({MAPISTORE_TOOL, "import", json_file, store}, json_file + ".out");
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, test_child::Wait(child)) << endtoend::FileText(json_file + ".out");
}

}  // namespace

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

void CalendarRunTest::WriteOrganization(const std::vector<std::string>& users, const std::string& fixture_text) {
  const std::string folder = folder_.File("data/vorlix-calvane/exchange");
  std::filesystem::create_directories(folder);
  Json::Value mailboxes(Json::arrayValue);
  std::vector<std::string> accounts = {"admin", "room"};
  accounts.insert(accounts.end(), users.begin(), users.end());
  const std::string user_document =
      fixture_text.empty() ? ExpandedCalendarFixture("mailbox.json") : fixture_text;
  for (const std::string& account : accounts) {
    std::string document = "{\"default_folders\": true}\n";
    if (account == "room") document = ExpandedCalendarFixture("room_mailbox.json");
    if (account != "admin" && account != "room") document = user_document;
    ImportStore(document, folder_.File(account + ".json"), folder + "/" + account + ".db");
    Json::Value mailbox;
    mailbox["account"] = account;
    mailbox["smtp"] = Address(account);
    mailbox["display_name"] = "User " + account;
    mailbox["legacy_dn"] = "/o=E2E/ou=Exchange Administrative Group/cn=Recipients/cn=" + account;
    mailbox["store"] = account + ".db";
    if (account == "admin") {
      mailbox["rights"]["home_logon"] = true;
      mailbox["rights"]["admin_privilege"] = true;
    }
    mailboxes.append(mailbox);
    if (account != "admin") {
      cloud_.AddUser(Address(account));
      calendar_.AddUser(Address(account));
    }
  }
  Json::Value organization;
  organization["version"] = "15.1.2242.4";
  organization["home_server"] = "EX01";
  organization["mailboxes"] = mailboxes;
  std::ofstream(folder + "/ex01.json") << Json::writeString(Json::StreamWriterBuilder(), organization) << "\n";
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
    if (request.path.rfind(kCalendarPrefix, 0) == 0) ++count;
  }
  return count;
}

size_t CalendarRunTest::CalendarWrites() const {
  size_t count = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    if (request.path.rfind(kCalendarPrefix, 0) == 0 && request.verb != "GET") ++count;
  }
  return count;
}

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

const std::map<std::string, std::string>& CalendarRunTest::FixtureUids() {
  static const std::map<std::string, std::string> uids = [] {
    std::map<std::string, std::string> found;
    const Json::Value document = ParseJson(ExpandedCalendarFixture("mailbox.json"));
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
            for (unsigned char c : bytes) {
              static const char kHex[] = "0123456789ABCDEF";
              uid += kHex[c >> 4];
              uid += kHex[c & 15];
            }
          }
        }
        if (!key.empty()) found[key] = uid;
      }
    }
    return found;
  }();
  return uids;
}

}  // namespace calupload_e2e
