// The calendar there and back: the calendar mailbox fixture migrated by the
// real mivex program from a lab organisation into the fake cloud, then
// downloaded by the download cycle (test controller, the migration's
// listener and helper) into an empty store of the same user against the
// same fake. Every item comes back as it was in the fields the service
// carries; a second pass over the unchanged service writes nothing, locally
// or remotely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "calupload_e2e/calendar_lab.h"
#include "demo_tool.h"
#include "endtoend/mivex_child.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/wintz.h"

namespace synchost {
namespace {

namespace fs = std::filesystem;

// The fixture's item key.
constexpr ULONG PR_CASE_KEY = PROP_TAG(PT_UNICODE, 0x0070);

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The fields of an appointment a round trip keeps, as text for the
// comparison's messages.
struct ItemFields {
  std::string calendar;  // "primary" or "secondary"
  std::string subject;
  std::string start;  // UTC, RFC 3339
  std::string end;
  bool all_day = false;
  std::string start_zone;
  std::string end_zone;
  // "none", else the pattern's reader fields that make up the main pattern.
  std::string pattern;
  std::vector<uint32_t> deleted_instances;
  // One line per exception: original start, start, end, subject.
  std::vector<std::string> exceptions;
  // One line per exception's embedded message, sorted: replace time, UTC
  // start and end (for an all-day one its flag instead: its days are
  // compared in the blob) and subject.
  std::vector<std::string> exception_messages;
  // Lower-case, sorted; the mailbox owner's own line left out.
  std::vector<std::string> attendees;
  bool reminder_set = false;
  std::optional<LONG> reminder_delta;
  // Not compared across stores: the content stamp of the download's copy.
  std::string last_modified;
};

std::string TimeText(const FILETIME& time) {
  DateTime value;
  CoTaskMemStringW text;
  if (FAILED(value.SetFILETIMEUtc(time)) || FAILED(value.GetRFC3339(&text))) return "?";
  return Utf16ToUtf8(text.get());
}

std::optional<std::string> Time(IMessage* item, ULONG tag) {
  bool found = false;
  FILETIME time{};
  EXPECT_EQ(S_OK, GetPropertyTime(item, tag, &found, &time));
  if (!found) return std::nullopt;
  return TimeText(time);
}

bool Flag(IMessage* item, ULONG tag) {
  bool found = false;
  bool value = false;
  EXPECT_EQ(S_OK, GetPropertyBool(item, tag, &found, &value));
  return found && value;
}

std::string ZoneOf(IMessage* item, ULONG tag) {
  bool found = false;
  SBinaryPtr blob;
  EXPECT_EQ(S_OK, GetPropertyBinary(item, tag, &found, &blob));
  if (!found) return "";
  CoTaskMemStringW olson;
  EXPECT_EQ(S_OK, WinTZ::TryGetOlsonIDFromTzDef(blob.lpb, blob.cb, olson.Receive()));
  return olson.IsNull() ? std::string("?") : Utf16ToUtf8(olson.get());
}

// The main pattern as the reader holds it (zone, flags, date lists and
// exceptions aside); "none" for a single item.
std::string PatternText(const OutlookRecurrencePattern* pattern) {
  if (pattern == nullptr) return "none";
  std::ostringstream text;
  text << "frequency " << pattern->recurrence_frequency << " type " << pattern->pattern_type << " period "
       << pattern->period << " days " << pattern->weekly_day_mask << " day " << pattern->day_of_month << " nth "
       << pattern->nth << " end " << pattern->end_type << " count " << pattern->occurrence_count << " from "
       << pattern->start_date << " to " << pattern->end_date << " at " << pattern->start_time_offset << "-"
       << pattern->end_time_offset;
  return text.str();
}

// The subject an exception shows: its own, else the series'.
std::string ExceptionSubject(const RecurrenceException& exception, const std::string& series_subject) {
  if ((exception.override_flags & kExceptionSubject) == 0) return series_subject;
  if (!exception.wide_subject.IsNull()) return Utf16ToUtf8(exception.wide_subject.get());
  return exception.subject.IsNull() ? std::string() : std::string(exception.subject.get());
}

// An exception as "original start, start-end, subject". The service holds
// an all-day occurrence as dates without a zone, so one of an all-day
// series (or flagged all-day itself) is shown by its days.
std::string ExceptionText(const RecurrenceException& exception, bool series_all_day,
                          const std::string& series_subject) {
  const bool all_day = (exception.override_flags & kExceptionSubtype) != 0 ? exception.subtype != 0 : series_all_day;
  const auto when = [all_day](uint32_t minutes) {
    return all_day ? "day " + std::to_string(minutes / (24 * 60)) : std::to_string(minutes);
  };
  return when(exception.original_start) + " " + when(exception.start) + "-" + when(exception.end) + " " +
         ExceptionSubject(exception, series_subject);
}

std::vector<std::string> Attendees(IMessage* item, const std::string& owner) {
  std::vector<std::string> addresses;
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, item->GetRecipientTable(MAPI_UNICODE, table.Receive()));
  if (!table) return addresses;
  SizedSPropTagArray<2> columns{2, {PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W}};
  SRowSetPtr rows;
  EXPECT_EQ(S_OK,
            MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    const char16_t* address = values[0].ulPropTag == PR_SMTP_ADDRESS_W    ? values[0].Value.lpszW
                              : values[1].ulPropTag == PR_EMAIL_ADDRESS_W ? values[1].Value.lpszW
                                                                          : u"";
    const std::string text = Lower(Utf16ToUtf8(address));
    if (text != owner) addresses.push_back(text);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

// The exception messages embedded in the item's attachments.
std::vector<std::string> ExceptionMessages(IMessage* item, CalendarNamedPropTags* tags,
                                           const std::string& series_subject) {
  std::vector<std::string> lines;
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
  if (!table) return lines;
  SizedSPropTagArray<2> columns{2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
  SRowSetPtr rows;
  EXPECT_EQ(S_OK,
            MAPISubsystem::Functions().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    if (values[0].ulPropTag != PR_ATTACH_NUM || values[1].ulPropTag != PR_ATTACH_METHOD ||
        values[1].Value.l != ATTACH_EMBEDDED_MSG) {
      continue;
    }
    RefPtr<IAttach> attach;
    RefPtr<IMessage> embedded;
    EXPECT_EQ(S_OK, item->OpenAttach(values[0].Value.l, nullptr, 0, attach.Receive()));
    if (!attach) continue;
    EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                         reinterpret_cast<void**>(embedded.Receive())));
    if (!embedded) continue;
    std::string line = "replaces " + Time(embedded.get(), tags->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME).value_or("?");
    if (Flag(embedded.get(), tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE)) {
      line += " all-day";
    } else {
      line += " " + Time(embedded.get(), tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE).value_or("?") + "-" +
              Time(embedded.get(), tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE).value_or("?");
    }
    CoTaskMemStringW subject;
    bool found = false;
    EXPECT_EQ(S_OK, GetPropertyString(embedded.get(), PR_SUBJECT_W, &found, subject.Receive()));
    lines.push_back(line + " " + (found ? Utf16ToUtf8(subject.get()) : series_subject));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

ItemFields ReadFields(IMessage* item, CalendarNamedPropTags* tags, const std::string& owner,
                      const std::string& calendar) {
  ItemFields fields;
  fields.calendar = calendar;
  CoTaskMemStringW subject;
  bool found = false;
  EXPECT_EQ(S_OK, GetPropertyString(item, PR_SUBJECT_W, &found, subject.Receive()));
  if (found) fields.subject = Utf16ToUtf8(subject.get());
  fields.start = Time(item, tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE).value_or("none");
  fields.end = Time(item, tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE).value_or("none");
  fields.all_day = Flag(item, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE);
  fields.start_zone = ZoneOf(item, tags->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY);
  // An item without an end zone ends in its start zone.
  fields.end_zone = ZoneOf(item, tags->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY);
  if (fields.end_zone.empty()) fields.end_zone = fields.start_zone;
  fields.reminder_set = Flag(item, tags->PR_COMMON_REMINDER_SET);
  if (fields.reminder_set) {
    LONG delta = 0;
    EXPECT_EQ(S_OK, GetPropertyLong(item, tags->PR_COMMON_REMINDER_DELTA, &found, &delta));
    if (found) fields.reminder_delta = delta;
  }
  fields.attendees = Attendees(item, owner);
  fields.exception_messages = ExceptionMessages(item, tags, fields.subject);
  fields.last_modified = Time(item, PR_LAST_MODIFICATION_TIME).value_or("none");

  OutlookRecurrencePattern* read = nullptr;
  const HRESULT hr = OutlookRecurrencePattern::CreateInstance(item, tags, &read);
  OwnedPtr<OutlookRecurrencePattern> pattern(read);
  if (hr == S_OK && pattern) {
    fields.pattern = PatternText(pattern.get());
    for (uint32_t date : pattern->deleted_instance_dates) fields.deleted_instances.push_back(date);
    for (const RecurrenceException* exception : pattern->exceptions) {
      fields.exceptions.push_back(ExceptionText(*exception, fields.all_day, fields.subject));
    }
  } else {
    fields.pattern = "none";
  }
  return fields;
}

// The identity of an item across stores: the UID of its global object id.
std::string UidOf(IMessage* item, CalendarNamedPropTags* tags) {
  GlobalObjectIdHelper id;
  if (id.TryInitializeFromMessage(item, tags) != S_OK) return "";
  CoTaskMemStringW uid;
  if (FAILED(id.GetVCalUid(uid.Receive())) || uid.IsNull()) return "";
  return Utf16ToUtf8(uid.get());
}

// One compared field: its name and its text on an item.
struct FieldRule {
  const char* name;
  std::string (*text)(const ItemFields& fields);
};

template <typename T>
std::string Joined(const std::vector<T>& values) {
  std::ostringstream text;
  for (size_t i = 0; i < values.size(); ++i) text << (i == 0 ? "" : " | ") << values[i];
  return text.str();
}

const FieldRule kComparedFields[] = {
    {"calendar", [](const ItemFields& f) { return f.calendar; }},
    {"subject", [](const ItemFields& f) { return f.subject; }},
    {"start", [](const ItemFields& f) { return f.start; }},
    {"end", [](const ItemFields& f) { return f.end; }},
    {"all-day", [](const ItemFields& f) { return std::string(f.all_day ? "yes" : "no"); }},
    {"main pattern", [](const ItemFields& f) { return f.pattern; }},
    {"deleted instances", [](const ItemFields& f) { return Joined(f.deleted_instances); }},
    {"exceptions", [](const ItemFields& f) { return Joined(f.exceptions); }},
    {"exception messages", [](const ItemFields& f) { return Joined(f.exception_messages); }},
    {"attendees", [](const ItemFields& f) { return Joined(f.attendees); }},
    {"reminder set", [](const ItemFields& f) { return std::string(f.reminder_set ? "yes" : "no"); }},
    {"reminder delta",
     [](const ItemFields& f) { return f.reminder_delta ? std::to_string(*f.reminder_delta) : std::string("none"); }},
};

class CalendarRoundTripTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    lab_ = folder_.File("lab");
    for (const char* sub : {"config", "data", "runtime"}) fs::create_directories(lab_ + "/" + sub);
    fs::permissions(lab_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The child's settings point at the fake; the test's own stay as they
    // were.
    std::string own_settings;
    ASSERT_EQ(S_OK, GetRegistryFilePath(RegistryRoot::kCurrentUser, &own_settings));
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, lab_ + "/config/vorlix-calvane/registry");
    std::string error;
    const bool written = WriteHostSettings(cloud_.BaseUrl(), &error);
    SetRegistryFileForTesting(RegistryRoot::kCurrentUser, own_settings);
    ASSERT_TRUE(written) << error;
    for (const std::string& account :
         calupload_e2e::WriteCalendarLab(lab_ + "/data/vorlix-calvane/exchange", lab_, kEngineDomain, {"u1"})) {
      cloud_.AddUser(LabAddress(account));
      calendar_->AddUser(LabAddress(account));
    }
    cloud_.AddUser(LabAddress("admin"));
    calendar_->AddUser(LabAddress("admin"));
  }
  void TearDown() override {
    source_tags_.Release();
    source_.Release();
    DownloadTest::TearDown();
  }

  static std::string LabAddress(const std::string& account) { return account + "@" + kEngineDomain; }

  // The calendar-only run of the lab's user u1.
  endtoend::ProgramRun MigrateCalendar() {
    return endtoend::RunMivexBelow(
        lab_,
        {"-nouse_gui", "-nowait", "-source_server", "EX01", "-exchange_admin_login", "admin", "-migration_usernames",
         "u1", "-vorlix_domain", kEngineDomain, "-vorlix_admin", LabAddress("admin"), "-service_account_json_path",
         key_path_, "-noenable_contact_migration", "-noenable_email_migration", "-noenable_id_mapping", "-retry_count",
         "2"},
        &runs_);
  }

  // The appointments of every calendar folder below the IPM subtree, by
  // UID; `calendar_of` names a folder's calendar ("" for folders left
  // out).
  std::map<std::string, ItemFields> Appointments(IMsgStore* store, CalendarNamedPropTags* tags,
                                                 const std::string& owner,
                                                 const std::function<std::string(IMAPIFolder*)>& calendar_of,
                                                 std::map<std::string, std::string>* keys = nullptr) {
    std::map<std::string, ItemFields> items;
    RefPtr<IMAPIFolder> root;
    RefPtr<IFolderIterator> walk;
    EXPECT_EQ(S_OK, GetIPMRootFolder(store, root.Receive()));
    EXPECT_EQ(S_OK, CreateFilteredFoldersRecursiveIterator(root.get(), false, nullptr, walk.Receive()));
    if (!walk) return items;
    bool has_current = false;
    while (SUCCEEDED(walk->MoveNext(&has_current)) && has_current) {
      RefPtr<IMAPIFolder> folder;
      EXPECT_EQ(S_OK, walk->GetCurrent(folder.Receive()));
      const std::string calendar = calendar_of(folder.get());
      if (calendar.empty()) continue;
      for (const RefPtr<IMessage>& item : Messages(folder.get())) {
        if (Text(item.get(), PR_MESSAGE_CLASS_W) != "IPM.Appointment") continue;
        const std::string uid = UidOf(item.get(), tags);
        EXPECT_FALSE(uid.empty()) << Text(item.get(), PR_SUBJECT_W);
        EXPECT_EQ(0u, items.count(uid)) << "two items of " << uid;
        items[uid] = ReadFields(item.get(), tags, owner, calendar);
        if (keys != nullptr) (*keys)[uid] = Text(item.get(), PR_CASE_KEY);
      }
    }
    return items;
  }

  // The source store of the lab's user, as the run left it, by UID (the
  // fixture's keys into `keys`).
  std::map<std::string, ItemFields> SourceItems(std::map<std::string, std::string>* keys) {
    source_ = OpenStore("lab/data/vorlix-calvane/exchange/u1");
    EXPECT_TRUE(source_);
    if (!source_) return {};
    RefPtr<NamedPropCache> cache;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(source_.get(), cache.Receive()));
    EXPECT_EQ(S_OK, cache->GetCalendarNamedPropTags(source_tags_.Receive()));
    return Appointments(
        source_.get(), source_tags_.get(), Lower(Address(1)),
        [](IMAPIFolder* folder) {
          CoTaskMemStringW display;
          EXPECT_EQ(S_OK, GetPropertyString(folder, PR_DISPLAY_NAME_W, display.Receive()));
          const std::string name = Utf16ToUtf8(display.get());
          return name == "Calendar" ? std::string("primary") : name == "Team" ? std::string("secondary") : "";
        },
        keys);
  }

  // The downloaded store's appointments of the folders tied to a calendar.
  std::map<std::string, ItemFields> DownloadedItems() {
    RefPtr<NamedPropCache> cache;
    RefPtr<CalendarNamedPropTags> tags;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
    EXPECT_EQ(S_OK, cache->GetCalendarNamedPropTags(tags.Receive()));
    if (!tags) return {};
    return Appointments(store_.get(), tags.get(), Lower(Address(1)), [this](IMAPIFolder* folder) {
      bool found = false;
      CoTaskMemStringW id;
      EXPECT_EQ(S_OK, controller_->GetCalendarId(folder, &found, id.Receive()));
      if (!found) return std::string();
      return Utf16ToUtf8(id.get()) == calendar_id() ? std::string("primary") : std::string("secondary");
    });
  }

  // Requests to the calendar API that change something.
  std::vector<std::string> CalendarWrites() const {
    std::vector<std::string> writes;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind("/calendar/v3/", 0) == 0 && request.verb != "GET") {
        writes.push_back(request.verb + " " + request.path);
      }
    }
    return writes;
  }

  // One whole download cycle; its result.
  HRESULT DownloadPass() {
    bool again = true;
    const HRESULT hr = task_->DownloadChanges(&again);
    EXPECT_FALSE(again);
    return hr;
  }

  std::string lab_;
  int runs_ = 0;
  RefPtr<IMsgStore> source_;
  RefPtr<CalendarNamedPropTags> source_tags_;
};

TEST_F(CalendarRoundTripTest, MigratedCalendarDownloadsAsItsSourceAndASecondPassChangesNothing) {
  const endtoend::ProgramRun run = MigrateCalendar();
  ASSERT_EQ(0, run.exit_code) << run.output;
  ASSERT_NE(std::string::npos, run.output.find("Success: Migrated user=u1")) << run.output;

  // The user's calendars are in the source mailbox's zone, as those of an
  // account in that zone are: its all-day events are that zone's days.
  for (const std::string& id : calendar_->CalendarIdsOf(Address(1))) calendar_->SetTimeZone(id, "Europe/Berlin");
  // An empty store of the same user: only "Calendar", tied to the primary
  // calendar; the service's other calendars get folders of their own.
  Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
  ASSERT_FALSE(HasFatalFailure());
  controller_->multiple_calendars = true;
  // The pause after every 8th event of a page passes at once.
  task_->SetSleeper([](uint32_t) { return S_OK; });
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, DownloadPass());
  EXPECT_EQ(std::vector<std::string>(), CalendarWrites());
  // Both calendars downloaded without a failure.
  EXPECT_EQ((std::vector<HRESULT>{S_OK}), listener_->download_endings);
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), listener_->folder_endings);
  const uint32_t first_pass_events = helper_->advanced;
  std::map<std::string, std::string> keys;
  const std::map<std::string, ItemFields> source = SourceItems(&keys);
  ASSERT_EQ(13u, source.size());
  // The fixture exercises every compared field.
  size_t series = 0;
  size_t deleted = 0;
  size_t exceptions = 0;
  size_t exception_messages = 0;
  size_t meetings = 0;
  size_t reminders = 0;
  size_t all_day = 0;
  for (const auto& [uid, fields] : source) {
    series += fields.pattern != "none" ? 1 : 0;
    deleted += fields.deleted_instances.size();
    exceptions += fields.exceptions.size();
    exception_messages += fields.exception_messages.size();
    meetings += fields.attendees.empty() ? 0 : 1;
    reminders += fields.reminder_set ? 1 : 0;
    all_day += fields.all_day ? 1 : 0;
  }
  EXPECT_EQ((std::vector<size_t>{4, 5, 3, 3, 3, 2, 3}),
            (std::vector<size_t>{series, deleted, exceptions, exception_messages, meetings, reminders, all_day}))
      << "series, deleted instances, exceptions, exception messages, meetings, reminders, all-day items";
  EXPECT_LE(source.size(), first_pass_events);
  // Every event (each changed occurrence among them) was handled.
  EXPECT_LE(source.size(), listener_->issues.size());
  for (const SyncIssue& issue : listener_->issues) {
    EXPECT_TRUE(SUCCEEDED(issue.result)) << issue.event_id << ": " << ErrorCodeText(issue.result);
  }

  const std::map<std::string, ItemFields> downloaded = DownloadedItems();
  EXPECT_EQ(source.size(), downloaded.size());
  for (const auto& [uid, want_fields] : source) {
    const std::string& key = keys[uid];
    const auto found = downloaded.find(uid);
    if (found == downloaded.end()) {
      ADD_FAILURE() << key << ": not downloaded";
      continue;
    }
    ItemFields want = want_fields;
    // An all-day item whose ends lie in two zones is not midnight to
    // midnight in one zone: the service holds it as a timed event with the
    // same UTC ends.
    if (want.start_zone != want.end_zone) want.all_day = false;
    for (const FieldRule& field : kComparedFields) {
      EXPECT_EQ(field.text(want), field.text(found->second)) << key << ": " << field.name;
    }
  }

  // Further passes over the unchanged service, first with the sync info
  // the first pass stored, then with it cleared (every event handed over
  // again, a series' changed occurrences as events of their own): no
  // request writes, no item is saved, and every item keeps its content and
  // its modification time.
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "sync info cleared" : "sync info kept");
    if (cleared) {
      RefPtr<IFolderIterator> folders;
      ASSERT_EQ(S_OK, controller_->GetDownloadFolders(folders.Receive()));
      bool has = false;
      int tied = 0;
      while (SUCCEEDED(folders->MoveNext(&has)) && has) {
        RefPtr<IMAPIFolder> folder;
        ASSERT_EQ(S_OK, folders->GetCurrent(folder.Receive()));
        ASSERT_EQ(S_OK, controller_->ClearFolderSyncInfo(folder.get()));
        ++tied;
      }
      EXPECT_EQ(2, tied);
    }
    const int saves = helper_->saves;
    const uint32_t handed = helper_->advanced;
    cloud_.ClearRequests();
    ASSERT_EQ(S_OK, DownloadPass());
    EXPECT_EQ(std::vector<std::string>(), CalendarWrites());
    EXPECT_EQ(saves, helper_->saves);
    if (cleared) {
      EXPECT_EQ(first_pass_events, helper_->advanced - handed);
    }
    const std::map<std::string, ItemFields> again = DownloadedItems();
    ASSERT_EQ(downloaded.size(), again.size());
    for (const auto& [uid, before] : downloaded) {
      const auto after = again.find(uid);
      ASSERT_NE(again.end(), after) << keys[uid];
      for (const FieldRule& field : kComparedFields) {
        EXPECT_EQ(field.text(before), field.text(after->second)) << keys[uid] << ": " << field.name;
      }
      EXPECT_EQ(before.last_modified, after->second.last_modified) << keys[uid];
    }
  }
}

}  // namespace
}  // namespace synchost
