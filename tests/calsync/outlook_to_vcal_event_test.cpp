// Appointments of the calendar mailbox fixture translated into calendar
// events: each event and exception event against its hand-written golden
// file, then the identity, zone, recipient, description and reminder rules
// and the refusals, over a local store of the bound message-store library.
#include "sync/calendar/outlook_to_vcal_event.h"

#include <fstream>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "../mapiprops/mapiprops_support.h"
#include "calendar_fixture.h"
#include "empty_address_book.h"
#include "utilities/commandlineflags/flags.h"
#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "recurrence_test_support.h"
#include "sync/calendar/global_object_id_helper.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "test_cal_sync_controller.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"
#include "utilities/wintz.h"
#include "vorlix/calendar/vcal_connection.h"

// Runs items of a small mailbox through OutlookToVCalEvent and compares the resulting events as
// compact JSON or short text forms. EventTranslateTest imports the mailbox into a new store for
// each test, finds items by their case key and calls the translator with a test controller or a
// chosen substitute. The derived fixtures change the mailbox or edit the "bare" item in memory
// first. The machine zone, one command-line flag and the trace_ log are shared state, so tests
// that change the flag must put it back, and counts of trace lines cover everything the test has
// done so far.
DECLARE_bool(ignore_failure_to_read_guests_can_invite_others);

namespace mapiprops {
namespace {

constexpr char16_t kUser[] = u"ann@example.test";
// The text property that carries each item's case name in the fixture; Item() searches by it.
constexpr ULONG PR_CASE_KEY = PROP_TAG(PT_UNICODE, 0x0070);
// Used as a plain prefix for "events/" and a file name, so it must end with a separator.
const std::string kFixtures = CalendarFixtureFolder();

std::string ReadText(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error; Golden turns that into a
  // test failure. Binary mode keeps the bytes as stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text without white space outside JSON strings.
std::string Compact(const std::string& json) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      // Copies the escaped character together with its backslash, so a \" inside a string does not
      // end it. Without this step the blanks after such a quotation mark would be dropped as if
      // they stood outside the string.
      if (c == '\\' && i + 1 < json.size()) {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}


std::string EventJson(const CalendarEvent& event) {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, JsonParser::BuildJsonFromObject<CalendarEvent>(&event, stream.Receive()));
  // The holder frees the text, and a null result becomes an empty string, so a failed conversion
  // ends in a failed comparison and not in a crash.
  CoTaskMemStringW text;
  EXPECT_EQ(S_OK, GetStringFromStream(stream.get(), text.Receive()));
  return text.IsNull() ? std::string() : Utf16ToUtf8(text.get());
}

class EventTranslateTest : public BoundTest {
 protected:
  // Called from SetUp, after construction has finished, so an override in a derived fixture takes
  // effect and changes the mailbox that is loaded.
  virtual const char* FixtureFile() const { return "mailbox.json"; }
  void SetUp() override {
    BoundTest::SetUp();
    // Set before anything is imported or translated, so results do not depend on the zone of the
    // machine that runs the test.
    SetMachineTimeZoneForTesting("Europe/Berlin");
    Mailbox mailbox;
    std::string error;
    ASSERT_EQ(S_OK, ReadMailboxJson(ExpandedCalendarFixture(FixtureFile()), kFixtures, &mailbox, &error))
        << error;
    store_path_ = folder_.File("mailbox.db");
    ASSERT_EQ(S_OK, ImportMailbox(mailbox, store_path_, &error)) << error;
    using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
    void* address = nullptr;
    // The store is opened through a function looked up by name in the loaded module. The cast must
    // match the exported signature exactly, as neither compiler nor linker can check it.
    ASSERT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &address));
    ASSERT_EQ(S_OK, reinterpret_cast<OpenFn>(address)(store_path_.c_str(), 0, store_.Receive()));
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
    // Numbers of named properties are assigned per store, so these tag sets are valid for store_
    // only and have to be read again for another one.
    ASSERT_EQ(S_OK, cache_->GetCalendarNamedPropTags(tags_.Receive()));
    ASSERT_EQ(S_OK, cache_->GetSyncNamedPropTags(sync_tags_.Receive()));
    RefPtr<IMAPIFolder> top = ChildFolder(RootOf(store_.get()).get(), u"Top of Information Store");
    ASSERT_TRUE(top);
    calendar_ = ChildFolder(top.get(), u"Calendar");
    ASSERT_TRUE(calendar_);
    controller_ = TestCalSyncController::Create(false);
  }
  void TearDown() override {
    // Released by hand, because the members' destructors would run only after BoundTest::TearDown.
    // The objects that came out of the store go before the store itself, and the base class cleans
    // up last.
    controller_.Release();
    calendar_.Release();
    sync_tags_.Release();
    tags_.Release();
    cache_.Release();
    store_.Release();
    SetMachineTimeZoneForTesting(nullptr);
    BoundTest::TearDown();
  }

  // The fixture's item of that case, opened for changes.
  RefPtr<IMessage> Item(const std::u16string& key) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, calendar_->GetContentsTable(MAPI_UNICODE, table.Receive()));
    // The order of the columns fixes the order of the values in each row: index 0 is the entry id,
    // index 1 the case key.
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_CASE_KEY}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SPropValue* values = rows.get()->aRow[i].lpProps;
      // For a property an item lacks, the table returns the column with an error type in its tag.
      // Comparing the whole tag first keeps an error code from being read as a string pointer.
      if (values[1].ulPropTag == PR_CASE_KEY && key == values[1].Value.lpszW) {
        ULONG type = 0;
        IUnknown* object = nullptr;
        EXPECT_EQ(S_OK, calendar_->OpenEntry(values[0].Value.bin.cb,
                                             reinterpret_cast<const ENTRYID*>(values[0].Value.bin.lpb), nullptr,
                                             MAPI_MODIFY, &type, &object));
        return RefPtr<IMessage>(static_cast<IMessage*>(object));
      }
    }
    ADD_FAILURE() << "no item " << Utf16ToUtf8(key.c_str());
    // The failure is recorded but does not stop the test, so the caller gets a null pointer and
    // must be ready for it.
    return RefPtr<IMessage>();
  }

  HRESULT Translate(IMessage* item, RefPtr<OutlookToVCalEvent>* out, bool is_new = true,
                    IMAPIFolder* forwarded = nullptr) {
    // Starts as null, so a failed translation that writes nothing leaves the caller's RefPtr
    // empty.
    OutlookToVCalEvent* translator = nullptr;
    // The substitute wins when set. It is a raw pointer, so whoever sets it must keep the
    // controller alive until the last translation.
    CalSyncController* controller = translating_controller_ != nullptr ? translating_controller_ : controller_.get();
    const HRESULT hr =
        OutlookToVCalEvent::Translate(controller, item, forwarded, kUser, is_new, cache_.get(), &translator);
    *out = RefPtr<OutlookToVCalEvent>(translator);
    return hr;
  }
  // For items that should translate without error. The check does not stop the test, so callers
  // test the returned pointer before they use it.
  RefPtr<OutlookToVCalEvent> Translated(const std::u16string& key) {
    RefPtr<OutlookToVCalEvent> translator;
    RefPtr<IMessage> item = Item(key);
    EXPECT_EQ(S_OK, Translate(item.get(), &translator)) << Utf16ToUtf8(key.c_str());
    return translator;
  }

  static std::string Json(const CalendarEvent& event) { return EventJson(event); }
  static std::string Golden(const std::string& name) {
    const std::string text = ReadText(kFixtures + "events/" + name + ".json");
    // Catches a missing golden file under its own name, which says more than a long mismatch
    // against an empty text.
    EXPECT_FALSE(text.empty()) << name;
    return Compact(text);
  }
  static std::string Text(const DateTime& value) {
    // The out-parameter is a holder, so the text is freed on return; an empty string stands for a
    // value that gave none.
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, value.GetRFC3339(&text));
    return text.IsNull() ? std::string() : Utf16ToUtf8(text.get());
  }
  // The master's record beside its event, and each exception's.
  static std::string MasterRecord(const OutlookToVCalEvent& translator) {
    // Puts the import flag and the event into one JSON text, so a single golden file covers both.
    return std::string("{\"import\":") + (translator.event().import ? "true" : "false") +
           ",\"event\":" + Compact(Json(translator.event())) + "}";
  }
  static std::string ExceptionRecord(const TranslatedException& record) {
    // The original start tells which occurrence of the series the exception replaces, so it
    // belongs to the compared record as much as the event does.
    return std::string("{\"import\":") + (record.event->import ? "true" : "false") + ",\"originalStart\":\"" +
           Text(record.originalStart) + "\",\"event\":" + Compact(Json(*record.event)) + "}";
  }

  // Kept after the import so that a test can dump the store from its file while store_ is still
  // open.
  std::string store_path_;
  RefPtr<IMsgStore> store_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<CalendarNamedPropTags> tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<IMAPIFolder> calendar_;
  // The controller used by default; tests change its public switches, such as fan_out, between
  // translations.
  RefPtr<TestCalSyncController> controller_;
  // The controller translations use in place of the test controller.
  CalSyncController* translating_controller_ = nullptr;
};

// Every fixture item, and each exception of a series, translated with the
// migration's calendar controller (fan-out off), equals its golden file.
TEST_F(EventTranslateTest, FixtureItemsMatchTheirGoldenEvents) {
  static constexpr GUID kRun = {0x5e1f0a27, 0x3c44, 0x4d19, {0x9a, 0x61, 0x0b, 0x7e, 0x2d, 0x88, 0x41, 0x13}};
  // The translator's controller needs an address book to be created; an empty one is enough for
  // these items and resolves nobody.
  RefPtr<EmptyAddressBook> book(new EmptyAddressBook(nullptr));
  RefPtr<MigrationCalendarSyncController> migration;
  ASSERT_EQ(S_OK, MigrationCalendarSyncController::CreateInstance(u"ann", store_.get(), cache_.get(),
                                                                  u"example.test", &kRun, book.get(), false, false,
                                                                  false, nullptr, nullptr, migration.Receive()));
  // migration is a local that outlives the loop below. The fixture object is used for one test
  // only, so the pointer is not set back.
  translating_controller_ = migration.get();
  struct Case {
    const char16_t* key;
    const char* golden;
    unsigned exceptions;
  };
  const Case cases[] = {
      {u"timed", "timed", 0},           {u"bare", "bare", 0},
      {u"allday", "allday", 0},         {u"twozones", "twozones", 0},
      {u"twozones_allday", "twozones_allday", 0}, {u"weekly", "weekly", 2},
      {u"allday_weekly", "allday_weekly", 1},     {u"received", "received", 0},
      {u"two_organizers", "two_organizers", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    RefPtr<OutlookToVCalEvent> translator = Translated(c.key);
    ASSERT_TRUE(translator);
    EXPECT_EQ(Golden(c.golden), MasterRecord(*translator));
    // Has to be fatal: the loop below reads that many exceptions by index.
    ASSERT_EQ(c.exceptions, translator->exceptions().GetCount());
    for (unsigned i = 0; i < c.exceptions; ++i) {
      // Golden files count exceptions from 1 while the list counts from 0, so the second one of
      // "weekly" is compared with weekly.exception2.json.
      EXPECT_EQ(Golden(std::string(c.golden) + ".exception" + std::to_string(i + 1)),
                ExceptionRecord(*translator->exceptions()[i]))
          << "exception " << i + 1;
    }
  }
}


// Items of past years, whose zones kept other rules then than now; the UTC
// figures are Python's zoneinfo's (tzdata): Moscow was UTC+4 in 2012, New
// York UTC-5 on 20 March 2006, Sao Paulo UTC-2 on 5 November 2018.
class PastYearsTranslateTest : public EventTranslateTest {
 protected:
  const char* FixtureFile() const override { return "history_mailbox.json"; }
  static bool Has(const std::string& json, const std::string& part) { return json.find(part) != std::string::npos; }
};

// All-day items go up as their local dates; one whose midnights are none in
// its own zone goes up timed, and as a series starts in the series' zone and
// ends with a UTC UNTIL: Moscow's midnights are 21:00 in Berlin, and the end
// of 19 November in Moscow (UTC+4) is 19:59 UTC.
TEST_F(PastYearsTranslateTest, AllDayItemsGoUpAsTheirLocalDates) {
  struct Case {
    const char16_t* key;
    const char* start;
    const char* end;  // or the rule
  };
  // The end date of an all-day event is the day after the last one, so a single day on 20 March
  // ends on 21 March. In the Moscow row the start 20:00 UTC on 4 November is midnight of Monday 5
  // November at UTC+4, which is why the rule says BYDAY=MO though the UTC date is a Sunday.
  const Case cases[] = {
      {u"allday_newyork_2006", R"("start":{"date":"2006-03-20","timeZone":"America/New_York"})",
       R"("end":{"date":"2006-03-21","timeZone":"America/New_York"})"},
      {u"allday_saopaulo_2018", R"("start":{"date":"2018-11-05","timeZone":"America/Sao_Paulo"})",
       R"("end":{"date":"2018-11-06","timeZone":"America/Sao_Paulo"})"},
      {u"moscow_allday_weekly", R"("start":{"dateTime":"2012-11-04T20:00:00.000Z","timeZone":"Europe/Moscow"})",
       "RRULE:FREQ=WEEKLY;INTERVAL=1;UNTIL=20121119T195900Z;BYDAY=MO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.key));
    RefPtr<OutlookToVCalEvent> translator = Translated(c.key);
    ASSERT_TRUE(translator);
    const std::string json = Compact(Json(translator->event()));
    // Looks for a part of the compact text, so the rest of the event may change without breaking
    // this test.
    EXPECT_TRUE(Has(json, c.start)) << json;
    EXPECT_TRUE(Has(json, c.end)) << json;
  }
}

TEST_F(PastYearsTranslateTest, TheItemsOwnZoneDefinitionComesFirst) {
  // An item whose stored definition holds one rule for every year (daylight
  // time from the second Sunday of March, as New York keeps it now): its
  // midnight of 20 March 2006 was 04:00 UTC by that rule, though tzdata has
  // 05:00. The stored rule is the one its times were written by.
  REG_TZI_FORMAT rule{};
  // Bias is what has to be added to local time to get UTC, in minutes: 300 means UTC-5. With
  // DaylightBias -60 it becomes 240 in summer, UTC-4.
  rule.Bias = 300;
  rule.DaylightBias = -60;
  // A year of 0 marks a rule that returns each year, and the day field then counts weeks: the
  // first Sunday of November at 02:00.
  rule.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0};
  // The second Sunday of March. In 2006 that is 12 March, so by this rule 20 March is already in
  // daylight time and midnight is 04:00 UTC.
  rule.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};
  BYTE* blob = nullptr;
  uint32_t size = 0;
  // The rule array holds a single entry, so its size in bytes is that of one rule.
  ASSERT_EQ(S_OK, WinTZ::ConvertRegTZIArrayToTZDefinitionByteArray(&rule, sizeof(rule), 0, u"Eastern Standard Time",
                                                                   &blob, &size));
  // Takes over the block the converter allocated. value below points into it, so it must live
  // until the property has been set.
  ScopedArray<BYTE> definition(blob);
  RefPtr<IMessage> item = Item(u"allday_newyork_2006");
  SBinary value{size, definition.get()};
  ASSERT_EQ(S_OK, SetPropertyBinary(item.get(), tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY, &value));
  // The third field is the day of the week, not the day: these read Monday 20 and Tuesday 21
  // March, both at 04:00 UTC.
  const SYSTEMTIME start_fields{2006, 3, 1, 20, 4, 0, 0, 0};
  const SYSTEMTIME end_fields{2006, 3, 2, 21, 4, 0, 0, 0};
  FILETIME start{};
  FILETIME end{};
  ASSERT_EQ(S_OK, SystemTimeToFileTime(&start_fields, &start));
  ASSERT_EQ(S_OK, SystemTimeToFileTime(&end_fields, &end));
  ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_START_WHOLE, &start));
  ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_END_WHOLE, &end));
  RefPtr<OutlookToVCalEvent> translator;
  // The edits were never saved; the translator sees them because it is given the same open
  // message.
  ASSERT_EQ(S_OK, Translate(item.get(), &translator));
  const std::string json = Compact(Json(translator->event()));
  // By the general zone data 04:00 UTC would be 23:00 on 19 March, no midnight at all. Getting the
  // plain date 20 March shows that the stored definition was used.
  EXPECT_TRUE(Has(json, R"("start":{"date":"2006-03-20")")) << json;
  EXPECT_TRUE(Has(json, R"("end":{"date":"2006-03-21")")) << json;
}

TEST_F(PastYearsTranslateTest, SeriesOfAPastYearKeepsItsOccurrences) {
  RefPtr<OutlookToVCalEvent> translator = Translated(u"moscow_weekly");
  ASSERT_TRUE(translator);
  const std::string json = Compact(Json(translator->event()));
  // 06:00 UTC is 10:00 in Moscow at the UTC+4 of 2012.
  EXPECT_TRUE(Has(json, R"("start":{"dateTime":"2012-11-05T06:00:00.000Z","timeZone":"Europe/Moscow"})")) << json;
  // The last Monday, 26 November at 06:00 UTC, is still within the rule.
  EXPECT_TRUE(Has(json, "RRULE:FREQ=WEEKLY;INTERVAL=1;UNTIL=20121126T060000Z;BYDAY=MO")) << json;
  // The moved occurrence is found in the series and keeps its original start.
  ASSERT_EQ(1u, translator->exceptions().GetCount());
  const TranslatedException& moved = *translator->exceptions()[0];
  EXPECT_EQ("2012-11-19T06:00:00.000Z", Text(moved.originalStart));
  // Moved by four hours on the same day, from 06:00 to 10:00 UTC. The original start above keeps
  // the old time, as that is what links the exception to its series.
  EXPECT_TRUE(Has(Compact(Json(*moved.event)), R"("start":{"dateTime":"2012-11-19T10:00:00.000Z")"));
  // The deleted occurrence's instance id names its UTC start of 2012.
  const OutlookRecurrencePattern* pattern = translator->outlookPattern();
  ASSERT_NE(nullptr, pattern);
  DynamicArray<uint32_t> dates;
  ASSERT_EQ(S_OK, pattern->GetDeletedInstancesDates(&dates));
  ASSERT_EQ(1u, dates.GetCount());
  // Builds the id with the zone rules of the translation and then without them, when only the
  // zone's name is left. Both have to find the offset of 2012: with Moscow's later UTC+3 the same
  // 10:00 would give 07:00 and an id that names no occurrence.
  for (const ZoneRules* rules : {&translator->recurrenceZoneRules(), static_cast<const ZoneRules*>(nullptr)}) {
    char16_t* id = nullptr;
    ASSERT_EQ(S_OK, VCalConnection::BuildInstanceId(false, u"series", static_cast<int32_t>(pattern->start_time_offset),
                                                     static_cast<int32_t>(dates[0]), u"Europe/Moscow", &id, rules));
    EXPECT_EQ(u"series_20121112T060000Z", std::u16string(id));
    // A new id is allocated in each round, so it is freed inside the loop.
    CoTaskMemFree(id);
  }
}

// The reminders member of an event as compact JSON.
std::string RemindersOf(const CalendarEvent& event) {
  const std::string json = Compact(EventJson(event));
  const size_t at = json.find("\"reminders\":");
  if (at == std::string::npos) return "";
  // The closing brace is searched from useDefault on, because each entry of overrides has a brace
  // of its own. This relies on useDefault being written after overrides.
  const size_t end = json.find('}', json.find("\"useDefault\"", at));
  // The key with its quotation marks and colon has 12 characters, so the object starts at at + 12.
  // The length end - at - 11 is end - (at + 12) + 1 and includes the closing brace.
  return json.substr(at + 12, end - at - 11);
}

class EventRulesTest : public EventTranslateTest {
 protected:
  // Applies the edit to the open "bare" item and translates that same object without saving it
  // here. The expected result is a parameter, so refusals run through the same path; after one the
  // returned pointer is empty.
  RefPtr<OutlookToVCalEvent> TranslateWith(const std::function<void(IMessage*)>& edit, HRESULT expected = S_OK) {
    RefPtr<IMessage> item = Item(u"bare");
    edit(item.get());
    RefPtr<OutlookToVCalEvent> translator;
    EXPECT_EQ(expected, Translate(item.get(), &translator));
    return translator;
  }
  // ASSERT needs a function without a return value, and a failure leaves only this function. The
  // translation that follows then runs on an item without the edit and usually fails as well.
  void SetLong(IMessage* item, ULONG tag, LONG value) { ASSERT_EQ(S_OK, SetPropertyLong(item, tag, value)); }
  void SetText(IMessage* item, ULONG tag, const std::u16string& text) {
    ASSERT_EQ(S_OK, SetPropertyString(item, tag, text.c_str()));
  }
  void SetHtml(IMessage* item, const std::string& html, LONG code_page = 65001) {
    // The size is a count of bytes without a closing zero, so bodies in any single-byte or
    // multi-byte code page can be passed as raw strings.
    SBinary value{static_cast<ULONG>(html.size()), reinterpret_cast<BYTE*>(const_cast<char*>(html.data()))};
    ASSERT_EQ(S_OK, SetPropertyBinary(item, PR_BODY_HTML, &value));
    // The stored code page tells the reader how to decode the body bytes, so the two must be set
    // together. 65001, the default, is UTF-8.
    ASSERT_EQ(S_OK, SetPropertyLong(item, PR_INTERNET_CPID, code_page));
  }
  static void AddFile(IMessage* item, const std::u16string& name) {
    ULONG number = 0;
    RefPtr<IAttach> attach;
    ASSERT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, attach.Receive()));
    // Method 1 is an attachment held by value. No data is written, as the tests depend on the file
    // name and on the attachment being there.
    ASSERT_EQ(S_OK, SetPropertyLong(attach.get(), PR_ATTACH_METHOD, 1));
    ASSERT_EQ(S_OK, SetPropertyString(attach.get(), PR_ATTACH_LONG_FILENAME_W, name.c_str()));
    // Saves the attachment into the open message only. To get it into the store the caller must
    // also save the message.
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  static unsigned AttachmentCount(IMessage* item) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
    ULONG count = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    return count;
  }
  static std::string Description(const OutlookToVCalEvent& translator) {
    const CountedStringW& text = translator.event().description;
    return text.IsNull() ? std::string("<none>") : Utf16ToUtf8(text.get());
  }
  static std::string Private(const OutlookToVCalEvent& translator, uint32_t key) {
    const char16_t* value = nullptr;
    return translator.event().TryGetExtendedProperty(key, &value) == S_OK && value != nullptr
               ? Utf16ToUtf8(value)
               : std::string("<none>");
  }
};

// Busy status to transparency and the kept Outlook value; sensitivity to
// visibility. A busy status the service cannot keep goes up as opaque with a
// warning rather than failing the item.
TEST_F(EventRulesTest, BusyStatusAndSensitivity) {
  struct Case {
    std::optional<LONG> busy;
    std::optional<LONG> sensitivity;
    const char* transparency;
    const char* kept_busy;
    const char* visibility;
  };
  // Values 0 and 4 become transparent, 1 and 3 opaque, and each is kept as it was. An item without
  // a busy status counts as 2, which is opaque. The unknown 7 also goes up as opaque but keeps no
  // value, so nothing false is read back later; the unknown sensitivity 5 becomes the default
  // visibility.
  const Case cases[] = {
      {0, 1, "transparent", "0", "private"},  {4, 2, "transparent", "4", "private"},
      {1, 3, "opaque", "1", "confidential"},  {3, 0, "opaque", "3", "default"},
      {std::nullopt, std::nullopt, "opaque", "2", "default"},
      {7, 5, "opaque", "<none>", "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept_busy);
    RefPtr<OutlookToVCalEvent> translator = TranslateWith([&](IMessage* item) {
      // An empty optional means that this edit leaves the property alone, which is a different
      // case from writing 0.
      if (c.busy) SetLong(item, tags_->PR_APPOINTMENT_BUSY_STATUS, *c.busy);
      if (c.sensitivity) SetLong(item, PR_SENSITIVITY, *c.sensitivity);
    });
    ASSERT_TRUE(translator);
    EXPECT_EQ(c.transparency, Utf16ToUtf8(translator->event().transparency->text.get()));
    EXPECT_EQ(c.visibility, Utf16ToUtf8(translator->event().visibility->text.get()));
    EXPECT_EQ(c.kept_busy, Private(*translator, kBusyStatusKey));
  }
  EXPECT_FALSE(trace_.LinesWith("Unexpected outlook busy status value of 7").empty());
  EXPECT_FALSE(trace_.LinesWith("Unexpected outlook sensitivity value of 5").empty());
}

// Outlook's reminder merged into the kept service reminders.
TEST_F(EventRulesTest, RemindersMergeWithTheKeptList) {
  // Two popups and an email, so the test can tell whether a merge replaces a single popup, all of
  // them or the whole list.
  const std::u16string kept = u"{\"useDefault\":false,\"overrides\":[{\"method\":\"popup\",\"minutes\":10},"
                              u"{\"method\":\"popup\",\"minutes\":20},{\"method\":\"email\",\"minutes\":60}]}";
  const std::u16string kept_off = u"{\"useDefault\":false,\"overrides\":[{\"method\":\"popup\",\"minutes\":10},"
                                  u"{\"method\":\"email\",\"minutes\":60}]}";
  const std::u16string popups = u"{\"useDefault\":false,\"overrides\":[{\"method\":\"popup\",\"minutes\":10}]}";
  struct Case {
    std::optional<bool> set;
    std::optional<LONG> delta;
    std::optional<std::u16string> kept;
    const char* reminders;
  };
  // Traced by row: a reminder of 30 takes the place of the popup at 20 and is appended last, while
  // the popup at 10 and the email stay. Reminder off removes the popup of 10 and keeps the email;
  // with popups alone no override is left. 50000 minutes are cut to 40320, which is 28 days of
  // 1440 minutes. Reminder on without a time adds nothing. The kept text "{" is no valid JSON and
  // is treated as an empty list.
  const Case cases[] = {
      {true, 30, kept,
       "{\"overrides\":[{\"method\":\"popup\",\"minutes\":10},{\"method\":\"email\",\"minutes\":60},"
       "{\"method\":\"popup\",\"minutes\":30}],\"useDefault\":false}"},
      {false, 30, kept_off, "{\"overrides\":[{\"method\":\"email\",\"minutes\":60}],\"useDefault\":false}"},
      {false, std::nullopt, popups, "{\"useDefault\":false}"},
      {true, 50000, std::nullopt, "{\"overrides\":[{\"method\":\"popup\",\"minutes\":40320}],\"useDefault\":false}"},
      {true, std::nullopt, std::nullopt, "{\"useDefault\":false}"},
      {true, 15, std::u16string(u"{"), "{\"overrides\":[{\"method\":\"popup\",\"minutes\":15}],\"useDefault\":false}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reminders);
    RefPtr<OutlookToVCalEvent> translator = TranslateWith([&](IMessage* item) {
      if (c.set) {
        ASSERT_EQ(S_OK, SetPropertyBool(item, tags_->PR_COMMON_REMINDER_SET, *c.set));
      }
      if (c.delta) SetLong(item, tags_->PR_COMMON_REMINDER_DELTA, *c.delta);
      if (c.kept) SetText(item, sync_tags_->PR_ALL_VCAL_REMINDERS, *c.kept);
    });
    ASSERT_TRUE(translator);
    // A comparison of text, so the order of the entries and members counts, not just their values.
    EXPECT_EQ(c.reminders, RemindersOf(translator->event()));
  }
  EXPECT_FALSE(trace_.LinesWith("Limiting reminder of 50000 minutes").empty());
  EXPECT_FALSE(trace_.LinesWith("Reminder is set, but there's no value for reminder delta.").empty());
  EXPECT_FALSE(trace_.LinesWith("do not parse").empty());
}

// Long texts are cut to what the service takes, with the marker; an HTML body
// the service cannot take gives way to the plain body.
TEST_F(EventRulesTest, DescriptionsFitTheServiceLimit) {
  // The line break and the bracketed text are 45 characters, and they count towards the limit:
  // 8192 - 45 leaves 8147 for the note itself.
  const std::string marker = "\n[Note truncated by Vorlix Tessaly Migration]";
  RefPtr<OutlookToVCalEvent> long_plain =
      TranslateWith([&](IMessage* item) { SetText(item, PR_BODY_W, std::u16string(9000, u'a')); });
  ASSERT_TRUE(long_plain);
  const std::string cut = Description(*long_plain);
  EXPECT_EQ(8192u, cut.size());
  EXPECT_EQ(std::string(8147, 'a') + marker, cut);
  EXPECT_FALSE(trace_.LinesWith("Description of 9000 characters truncated").empty());

  // A surrogate pair across the cut is kept whole by cutting one earlier.
  RefPtr<OutlookToVCalEvent> pair = TranslateWith([&](IMessage* item) {
    // The pair fills positions 8146 and 8147, so a cut after 8147 units would keep its first half
    // alone. The result is therefore 8146 + 45 = 8191 long, one below the limit.
    SetText(item, PR_BODY_W, std::u16string(8146, u'a') + u"\U0001F600" + std::u16string(900, u'b'));
  });
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::string(8146, 'a') + marker, Description(*pair));

  RefPtr<OutlookToVCalEvent> exact =
      TranslateWith([&](IMessage* item) { SetText(item, PR_BODY_W, std::u16string(8192, u'x')); });
  ASSERT_TRUE(exact);
  // Exactly at the limit nothing is cut and no marker is added; this guards against an off-by-one
  // in the length test.
  EXPECT_EQ(std::string(8192, 'x'), Description(*exact));
  EXPECT_TRUE(exact->plainTextDescription());

  // The first body is 8181 characters plus 26 of tags, 8207 in all and over 8192. The second is
  // short but has no body element. HTML is not truncated as plain text is; the plain body replaces
  // it.
  for (const std::string& html :
       {"<html><body>" + std::string(8181, 'h') + "</body></html>",
        std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\r\n<HTML>\r\nno body\r\n</HTML>\r\n")}) {
    RefPtr<OutlookToVCalEvent> translator = TranslateWith([&](IMessage* item) {
      SetHtml(item, html);
      SetText(item, PR_BODY_W, u"plain text");
    });
    ASSERT_TRUE(translator);
    EXPECT_EQ("plain text", Description(*translator));
    // The flag has to follow the text that was really used, not the fact that the item has an HTML
    // body.
    EXPECT_TRUE(translator->plainTextDescription());
  }
}

// An HTML body in any code page the converter knows goes up as HTML; one in a
// code page no converter knows gives way to the plain body, with a warning.
TEST_F(EventRulesTest, HtmlBodiesOfAnyCodePage) {
  struct Case {
    LONG code_page;
    const char* bytes;  // the body's text in that code page
    const char* text;   // the same in UTF-8
  };
  // The Korean bytes come two to a character, so this row would fail if each byte were converted
  // on its own; in the other rows each byte is one letter.
  const Case cases[] = {
      {28598, "\xF9\xEC\xE5\xED", "\u05E9\u05DC\u05D5\u05DD"},  // Hebrew, ISO 8859-8
      {51949, "\xBE\xC8\xB3\xE7", "\uC548\uB155"},                // Korean, EUC-KR
      {28599, "\xF0\xFE", "\u011F\u015F"},                          // Turkish, ISO 8859-9
      {866, "\xAF\xE0\xA8", "\u043F\u0440\u0438"},                // Cyrillic, DOS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    RefPtr<OutlookToVCalEvent> translator = TranslateWith([&](IMessage* item) {
      SetHtml(item, std::string("<html><body>") + c.bytes + "</body></html>", c.code_page);
      // The plain body is there in each row so that a silent fallback shows: the expected letters
      // are then missing from the description.
      SetText(item, PR_BODY_W, u"plain text");
    });
    ASSERT_TRUE(translator);
    // Searched for and not compared whole, as the description also holds the markup around the
    // text.
    EXPECT_NE(std::string::npos, Description(*translator).find(c.text)) << Description(*translator);
    EXPECT_FALSE(translator->plainTextDescription());
  }
  // No converter exists for this code page, so the bytes cannot be decoded at all. The translation
  // still succeeds with the plain body instead of failing the item.
  RefPtr<OutlookToVCalEvent> unknown = TranslateWith([&](IMessage* item) {
    SetHtml(item, "<html><body>\xF9</body></html>", 12345);
    SetText(item, PR_BODY_W, u"plain text");
  });
  ASSERT_TRUE(unknown);
  EXPECT_EQ("plain text", Description(*unknown));
  EXPECT_TRUE(unknown->plainTextDescription());
  EXPECT_FALSE(trace_.LinesWith("is in code page 12345, which cannot be converted").empty());
}

// The attachment note, written once; an invitation file on a received
// meeting counts as absent and stays on the item.
TEST_F(EventRulesTest, AttachmentNoteAndInvitationFile) {
  const std::string note =
      "You added an attachment to this meeting. To view the attachment, open the meeting in Outlook.";
  RefPtr<IMessage> item = Item(u"bare");
  AddFile(item.get(), u"agenda.pdf");
  SetText(item.get(), PR_BODY_W, u"Line one");
  RefPtr<OutlookToVCalEvent> first;
  ASSERT_EQ(S_OK, Translate(item.get(), &first));
  EXPECT_EQ(note + "\n\nLine one", Description(*first));
  // Puts the first result back as the item's body, as if the event had come down again.
  // Translating it must not put a second note in front.
  SetText(item.get(), PR_BODY_W, Utf8ToUtf16(note + "\n\nLine one"));
  RefPtr<OutlookToVCalEvent> again;
  ASSERT_EQ(S_OK, Translate(item.get(), &again));
  EXPECT_EQ(note + "\n\nLine one", Description(*again));

  RefPtr<IMessage> received = Item(u"received");
  AddFile(received.get(), u"INVITE.ics");
  // Saved so that the item opened afresh below has the attachment in the store. The name mixes
  // capitals and small letters, so the comparison must ignore case.
  ASSERT_EQ(S_OK, received->SaveChanges(KEEP_OPEN_READWRITE));
  RefPtr<OutlookToVCalEvent> translator;
  ASSERT_EQ(S_OK, Translate(received.get(), &translator));
  EXPECT_EQ("<none>", Description(*translator));
  // Counted on a newly opened item: the file was left out of the translation, not deleted from the
  // mailbox.
  EXPECT_EQ(1u, AttachmentCount(Item(u"received").get()));
}

// An item without ids gets one 60-byte id in both properties, saved, so a
// later translation gives the same iCalUID; an updated item the user
// organises, not a meeting, with fan-out on, goes up without iCalUID.
TEST_F(EventRulesTest, IdentityIsCreatedOnceAndKept) {
  RefPtr<IMessage> item = Item(u"bare");
  SizedSPropTagArray<2> ids{2, {tags_->PR_MEETING_GLOBAL_OBJECT_ID, tags_->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID}};
  // Both ids are removed and the removal saved, since the test opens the item again and must not
  // find the fixture's ids.
  ASSERT_EQ(S_OK, item->DeleteProps(ids.get(), nullptr));
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
  RefPtr<OutlookToVCalEvent> first;
  ASSERT_EQ(S_OK, Translate(item.get(), &first));
  EXPECT_FALSE(trace_.LinesWith("UID property missing. Created UID").empty());

  // A second object read from the store. Finding the ids there shows that the translator saved
  // them and did not just set them on the open message.
  RefPtr<IMessage> reopened = Item(u"bare");
  SBinaryPtr global;
  SBinaryPtr clean;
  ASSERT_EQ(S_OK, GetPropertyBinary(reopened.get(), tags_->PR_MEETING_GLOBAL_OBJECT_ID, &global));
  ASSERT_EQ(S_OK, GetPropertyBinary(reopened.get(), tags_->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID, &clean));
  EXPECT_EQ(60u, global.cb);
  // Has to be fatal, because the memory comparison reads global.cb bytes from both blocks.
  ASSERT_EQ(global.cb, clean.cb);
  EXPECT_EQ(0, std::memcmp(global.lpb, clean.lpb, global.cb));
  RefPtr<OutlookToVCalEvent> second;
  ASSERT_EQ(S_OK, Translate(reopened.get(), &second));
  // A new id holds a random GUID, so equal UIDs are possible only if the second translation read
  // the saved one.
  EXPECT_EQ(Utf16ToUtf8(first->event().iCalUID.get()), Utf16ToUtf8(second->event().iCalUID.get()));

  controller_->fan_out = true;
  RefPtr<OutlookToVCalEvent> updated;
  // The last argument marks the item as an update. Together with fan_out this is the case in which
  // the UID is left out.
  ASSERT_EQ(S_OK, Translate(reopened.get(), &updated, false));
  EXPECT_TRUE(updated->event().iCalUID.IsNull());
  EXPECT_FALSE(updated->event().import);
  EXPECT_TRUE(updated->userIsOrganizer());
}

// Only the global-id pair is ever written: a store dump after translating
// every item differs from the one before in nothing else.
TEST_F(EventRulesTest, SourceItemsAreLeftAsTheyWere) {
  Mailbox before;
  std::string error;
  ASSERT_EQ(S_OK, DumpMailbox(store_path_, &before, &error)) << error;
  for (const char16_t* key : {u"timed", u"bare", u"allday", u"weekly", u"allday_weekly", u"received"}) {
    // The result is not needed; Translated still reports a failure, so an item that did not
    // translate cannot pass as one left unchanged.
    Translated(key);
  }
  Mailbox after;
  ASSERT_EQ(S_OK, DumpMailbox(store_path_, &after, &error)) << error;
  // Compared as complete text. These items already have their ids, so not even that pair may
  // differ.
  EXPECT_EQ(WriteMailboxJson(before), WriteMailboxJson(after));
}

TEST_F(EventRulesTest, ZoneSources) {
  TZI tzi{};
  ASSERT_EQ(S_OK, WinTZ::TryGetOutlookTZI(u"Asia/Kolkata", &tzi));
  SizedSPropTagArray<1> start_def{1, {tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY}};
  // 48 bytes are the complete structure, 47 one too few. A cut structure fails the item; it does
  // not fall through to the machine's zone, which would move the event without notice.
  for (ULONG size : {48u, 47u}) {
    SCOPED_TRACE(size);
    RefPtr<OutlookToVCalEvent> translator = TranslateWith(
        [&](IMessage* item) {
          // The definition is removed so that the older structure is what decides the zone.
          ASSERT_EQ(S_OK, item->DeleteProps(start_def.get(), nullptr));
          SBinary value{size, reinterpret_cast<BYTE*>(&tzi)};
          ASSERT_EQ(S_OK, SetPropertyBinary(item, tags_->PR_APPOINTMENT_TIMEZONE_STRUCT, &value));
        },
        size == 48 ? S_OK : E_FAIL);
    if (size == 48) {
      ASSERT_TRUE(translator);
      EXPECT_EQ("Asia/Kolkata", Utf16ToUtf8(translator->event().GetStartTimeZone()));
    }
  }
  // Differs from the Berlin of SetUp, so the result shows that the machine's zone is asked for at
  // the time of the translation.
  SetMachineTimeZoneForTesting("Asia/Tokyo");
  RefPtr<OutlookToVCalEvent> local = TranslateWith(
      [&](IMessage* item) { ASSERT_EQ(S_OK, item->DeleteProps(start_def.get(), nullptr)); });
  ASSERT_TRUE(local);
  EXPECT_EQ("Asia/Tokyo", Utf16ToUtf8(local->event().GetStartTimeZone()));
  EXPECT_EQ("Asia/Tokyo", Utf16ToUtf8(local->event().GetEndTimeZone()));
  EXPECT_FALSE(trace_.LinesWith("Using current timezone Asia/Tokyo.").empty());
}

TEST_F(EventRulesTest, BadInputHandsOutNothing) {
  RefPtr<IMessage> item = Item(u"bare");
  // A pointer that is not null to begin with, so the test can see that a refused call clears it.
  // It must never be dereferenced.
  OutlookToVCalEvent* out = reinterpret_cast<OutlookToVCalEvent*>(1);
  EXPECT_EQ(E_INVALIDARG, OutlookToVCalEvent::Translate(nullptr, item.get(), nullptr, kUser, true, cache_.get(), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_INVALIDARG,
            OutlookToVCalEvent::Translate(controller_.get(), nullptr, nullptr, kUser, true, cache_.get(), &out));
  EXPECT_EQ(E_INVALIDARG,
            OutlookToVCalEvent::Translate(controller_.get(), item.get(), nullptr, nullptr, true, cache_.get(), &out));
  EXPECT_EQ(E_INVALIDARG,
            OutlookToVCalEvent::Translate(controller_.get(), item.get(), nullptr, kUser, true, nullptr, &out));
  // There is nowhere to put a result here, so the null out-pointer must be refused before it is
  // written to.
  EXPECT_EQ(E_INVALIDARG,
            OutlookToVCalEvent::Translate(controller_.get(), item.get(), nullptr, kUser, true, cache_.get(), nullptr));

  RefPtr<IMessage> weekly = Item(u"weekly");
  SizedSPropTagArray<1> blob{1, {tags_->PR_APPOINTMENT_APPOINTMENT_RECUR}};
  // Still marked as a series but without its pattern. That is an error and must not go up as a
  // single event.
  ASSERT_EQ(S_OK, weekly->DeleteProps(blob.get(), nullptr));
  RefPtr<OutlookToVCalEvent> translator;
  EXPECT_EQ(MAPI_E_NOT_FOUND, Translate(weekly.get(), &translator));
  EXPECT_FALSE(translator);
  BYTE corrupt[8] = {4, 0x30, 4, 0x30, 0x0B, 0x20, 0, 0};
  SBinary value{sizeof(corrupt), corrupt};
  ASSERT_EQ(S_OK, SetPropertyBinary(weekly.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &value));
  // The exact code depends on where the parser gives up, so only failure as such is required, and
  // no half-built translator may come out.
  EXPECT_TRUE(FAILED(Translate(weekly.get(), &translator)));
  EXPECT_FALSE(translator);
}


namespace more {

// Opens each embedded exception message of a series for changes, hands it to
// the edit and saves it back through its attachment and the item.
void EditExceptions(IMessage* item, const std::function<void(unsigned, IMessage*)>& edit) {
  RefPtr<IMAPITable> table;
  ASSERT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
  SizedSPropTagArray<1> columns{1, {PR_ATTACH_NUM}};
  SRowSetPtr rows;
  ASSERT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  // A series without attachments would make the loop do nothing, and a test could then pass
  // without having edited anything.
  ASSERT_LT(0u, rows.get()->cRows);
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    RefPtr<IAttach> attach;
    // Attachments are opened by their stored number, which need not be the row's position. The
    // edit is given the position.
    ASSERT_EQ(S_OK, item->OpenAttach(static_cast<ULONG>(rows.get()->aRow[i].lpProps[0].Value.l), nullptr,
                                     MAPI_MODIFY, attach.Receive()));
    IUnknown* object = nullptr;
    // The embedded message is an object property of the attachment and has to be opened for
    // changes like the attachment itself, or the saves below would be refused.
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                        reinterpret_cast<void**>(&object)));
    RefPtr<IMessage> embedded(static_cast<IMessage*>(object));
    edit(i, embedded.get());
    // Saved from the inside out: message, attachment, then the item after the loop. Each save
    // hands the change to the next level only, so leaving one out or changing the order loses the
    // edit.
    ASSERT_EQ(S_OK, embedded->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
  }
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
}

// One recipient row as the fixture writes them.
struct Row {
  std::u16string email;
  LONG type;
  // Bit 1 marks a sendable row and bit 2 the organiser, so the organiser's row has 3.
  LONG flags;
  // Without a value the row gets no status column at all, which is tested apart from a status of
  // 0.
  std::optional<LONG> track;
};

// Replaces the item's recipients by the rows.
void SetRecipients(IMessage* item, const std::vector<Row>& rows) {
  ADRLIST empty{0, {}};
  // Flags of 0 with an empty list replace the whole recipient table, which clears it. The rows are
  // added afterwards as a separate step.
  ASSERT_EQ(S_OK, item->ModifyRecipients(0, &empty));
  if (rows.empty()) return;
  std::vector<std::vector<SPropValue>> values;
  for (const Row& row : rows) {
    // Six columns that each row has; the seventh, the tracking status, is appended only if the row
    // has one.
    std::vector<SPropValue> props(6);
    props[0].ulPropTag = PR_SMTP_ADDRESS_W;
    // Points into the caller's row without a copy. The rows must stay alive until ModifyRecipients
    // has returned, which they do as a const reference.
    props[0].Value.lpszW = const_cast<char16_t*>(row.email.c_str());
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<char16_t*>(row.email.c_str());
    props[2].ulPropTag = PR_ADDRTYPE_W;
    props[2].Value.lpszW = const_cast<char16_t*>(u"SMTP");
    props[3].ulPropTag = PR_EMAIL_ADDRESS_W;
    props[3].Value.lpszW = const_cast<char16_t*>(row.email.c_str());
    props[4].ulPropTag = PR_RECIPIENT_TYPE;
    props[4].Value.l = row.type;
    props[5].ulPropTag = PR_RECIPIENT_FLAGS;
    props[5].Value.l = row.flags;
    if (row.track) {
      SPropValue track{};
      track.ulPropTag = PR_RECIPIENT_TRACKSTATUS;
      track.Value.l = *row.track;
      props.push_back(track);
    }
    values.push_back(std::move(props));
  }
  // ADRLIST ends in an array of variable length, so the buffer is sized for the number of entries
  // and the list is laid over it.
  std::vector<char> buffer(CbNewADRLIST(static_cast<ULONG>(values.size())));
  auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
  list->cEntries = static_cast<ULONG>(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // The entries point into values, so they are filled in only after the last row has been added.
    // The leading 0 is the reserved field.
    list->aEntries[i] = ADRENTRY{0, static_cast<ULONG>(values[i].size()), values[i].data()};
  }
  ASSERT_EQ(S_OK, item->ModifyRecipients(MODRECIP_ADD, list));
}

// "email:flags:status" per attendee, flags s(elf) o(rganizer) p (optional)
// r(esource), then "|organizer email" when the event has an organizer.
std::string People(const CalendarEvent& event) {
  std::string text;
  for (unsigned i = 0; i < event.attendees.GetCount(); ++i) {
    const VCalAttendee& attendee = *event.attendees[i];
    if (!text.empty()) text += ' ';
    text += Utf16ToUtf8(attendee.email.get()) + ":";
    if (attendee.self) text += 's';
    if (attendee.organizer) text += 'o';
    if (attendee.optional) text += 'p';
    if (attendee.resource) text += 'r';
    // "?" stands for an attendee without any response status, so that it does not look like
    // needsAction.
    text += ":" + (attendee.responseStatus ? Utf16ToUtf8(attendee.responseStatus->text.get()) : std::string("?"));
  }
  // Written apart from the attendees because the event names its organiser separately; the two can
  // disagree, and the text must show it.
  if (event.organizer) text += "|" + Utf16ToUtf8(event.organizer->email.get());
  return text;
}

unsigned RecipientCount(IMessage* item) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, item->GetRecipientTable(0, table.Receive()));
  ULONG count = 0;
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  return count;
}

}  // namespace more

using more::People;
using more::Row;

class EventIdentityZoneTest : public EventRulesTest {};

// A machine zone that has no Olson name: the times go up as UTC dateTimes
// with no zone named.
TEST_F(EventIdentityZoneTest, MachineZoneWithoutOlsonIdGivesUtc) {
  SizedSPropTagArray<1> start_def{1, {tags_->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY}};
  // An offset of 3:17 that no named zone has.
  SetMachineTimeZoneForTesting("XST-3:17");
  RefPtr<OutlookToVCalEvent> translator = TranslateWith(
      [&](IMessage* item) { ASSERT_EQ(S_OK, item->DeleteProps(start_def.get(), nullptr)); });
  ASSERT_TRUE(translator);
  const std::string json = Compact(Json(translator->event()));
  EXPECT_EQ(std::string::npos, json.find("\"timeZone\"")) << json;
  // The brace straight after the time shows that no zone is named. The times are the item's own in
  // UTC and are not shifted by the odd offset.
  EXPECT_NE(std::string::npos, json.find("\"start\":{\"dateTime\":\"2024-03-13T09:00:00.000Z\"}")) << json;
  EXPECT_NE(std::string::npos, json.find("\"end\":{\"dateTime\":\"2024-03-13T09:30:00.000Z\"}")) << json;
  EXPECT_FALSE(trace_.LinesWith("Using UTC.").empty());
}

// Guests-can-invite stored with another type than boolean counts as unset
// (the service's default, true) with a warning; with the switch cleared the
// item fails with the type error.
TEST_F(EventIdentityZoneTest, GuestsCanInviteOfAWrongType) {
  // Keeps the property's id and changes the type alone, so a read that asks for the boolean finds
  // a number in its place.
  const ULONG wrong = CHANGE_PROP_TYPE(tags_->PR_MEETING_GUESTS_CAN_INVITE_OTHERS, PT_LONG);
  RefPtr<OutlookToVCalEvent> tolerated = TranslateWith([&](IMessage* item) { SetLong(item, wrong, 0); });
  ASSERT_TRUE(tolerated);
  // The stored 0 would read as false if it were converted. True shows that the value is dropped,
  // not reinterpreted.
  EXPECT_TRUE(tolerated->event().guestsCanInviteOthers);
  EXPECT_FALSE(trace_.LinesWith("Failed to read PR_MEETING_GUESTS_CAN_INVITE_OTHERS").empty());

  // The flag is global to the process. TranslateWith checks with EXPECT and returns here even when
  // the check fails, so the line that sets the flag back still runs.
  FLAGS_ignore_failure_to_read_guests_can_invite_others = false;
  RefPtr<OutlookToVCalEvent> refused =
      TranslateWith([&](IMessage* item) { SetLong(item, wrong, 0); }, static_cast<HRESULT>(0x80040304));
  FLAGS_ignore_failure_to_read_guests_can_invite_others = true;
  EXPECT_FALSE(refused);
}

// An exception never goes up with a lower sequence than its series: 2 under
// a master of 5 becomes 5 with a warning; a higher one is kept.
TEST_F(EventIdentityZoneTest, ExceptionSequenceIsAtLeastTheMasters) {
  RefPtr<IMessage> item = Item(u"weekly");
  ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, 5));
  // One value below and one above the master's 5, in the order of the attachments: 2 is raised to
  // 5, 7 stays.
  const LONG own[] = {2, 7};
  more::EditExceptions(item.get(), [&](unsigned index, IMessage* exception) {
    ASSERT_LT(index, 2u);
    ASSERT_EQ(S_OK, SetPropertyLong(exception, tags_->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, own[index]));
  });
  RefPtr<OutlookToVCalEvent> translator;
  ASSERT_EQ(S_OK, Translate(item.get(), &translator));
  EXPECT_NE(std::string::npos, Compact(Json(translator->event())).find("\"sequence\":5,"));
  ASSERT_EQ(2u, translator->exceptions().GetCount());
  EXPECT_NE(std::string::npos, Compact(Json(*translator->exceptions()[0]->event)).find("\"sequence\":5,"));
  EXPECT_NE(std::string::npos, Compact(Json(*translator->exceptions()[1]->event)).find("\"sequence\":7,"));
  // Exactly one line: the exception with 7 must not be warned about.
  EXPECT_EQ(1u, trace_.LinesWith("Exception has lower sequence number 2 than recurrence 5").size());
}

// Attendees and organiser from the recipient table, the response status and
// the sender, one row per rule.
TEST_F(EventIdentityZoneTest, AttendeeAndOrganizerEdgeCases) {
  constexpr LONG kTo = 1;
  constexpr LONG kCc = 2;
  // This and kOrganizer are both 3 but belong to different columns, the recipient type and the
  // recipient flags. A row of this type comes out as a resource.
  constexpr LONG kBcc = 3;
  constexpr LONG kOrganizer = 3;  // sendable and organiser
  constexpr LONG kPlain = 1;
  struct Case {
    const char* name;
    // 0 is no meeting, 1 a meeting, and 3 a meeting that was received from someone else.
    LONG state_flags;
    std::optional<LONG> status;
    // Decides whether a reply time is written; an acceptance without one is not taken as given.
    bool replied;
    const char16_t* sender;
    std::vector<Row> rows;
    const char* people;
    bool user_is_organizer;
    const char* warning;
  };
  // Attendees come in the order of the rows, and those that had no row, such as the sender or the
  // user, follow. Tracking status 2, 3 and 4 give tentative, accepted and declined; 0, 5 and none
  // give needsAction. Status 3 counts as the user's acceptance only together with a reply time.
  // Without organiser row and sender the user becomes the organiser, even of a received item. In
  // the last case the organiser row of another address is dropped and the event names no
  // organiser.
  const Case cases[] = {
      {"no meeting", 0, std::nullopt, false, nullptr,
       {{u"bob@example.test", kTo, kOrganizer, std::nullopt}, {u"carol@example.test", kTo, kPlain, 2}}, "", true,
       nullptr},
      {"organised by the user", 1, 1, false, nullptr,
       {{u"ann@example.test", kTo, kOrganizer, std::nullopt},
        {u"bob@example.test", kTo, kPlain, 2},
        {u"carol@example.test", kCc, kPlain, 4},
        {u"room@example.test", kBcc, kPlain, 5},
        {u"dave@example.test", kTo, kPlain, 0},
        {u"erin@example.test", kTo, kPlain, std::nullopt}},
       "ann@example.test:so:accepted bob@example.test::tentative carol@example.test:p:declined "
       "room@example.test:r:needsAction dave@example.test::needsAction erin@example.test::needsAction"
       "|ann@example.test",
       true, nullptr},
      {"received, accepted and replied", 3, 3, true, nullptr,
       {{u"bob@example.test", kTo, kOrganizer, std::nullopt}, {u"ann@example.test", kTo, kPlain, std::nullopt}},
       "bob@example.test:o:accepted ann@example.test:s:accepted|bob@example.test", false, nullptr},
      {"received, accepted without reply time", 3, 3, false, nullptr,
       {{u"bob@example.test", kTo, kOrganizer, std::nullopt}, {u"ann@example.test", kTo, kPlain, std::nullopt}},
       "bob@example.test:o:accepted ann@example.test:s:needsAction|bob@example.test", false, nullptr},
      {"no organiser row: the sender organises", 3, 3, true, u"bob@example.test",
       {{u"ann@example.test", kTo, kPlain, std::nullopt}},
       "ann@example.test:s:accepted bob@example.test:o:accepted|bob@example.test", false, nullptr},
      {"no organiser row: the user sent it", 3, 5, false, u"ann@example.test",
       {{u"bob@example.test", kTo, kPlain, 3}},
       "bob@example.test::accepted ann@example.test:so:accepted|ann@example.test", true, nullptr},
      {"no organiser row and no sender", 3, 3, true, nullptr, {{u"bob@example.test", kTo, kPlain, 2}},
       "bob@example.test::tentative ann@example.test:so:accepted|ann@example.test", true, nullptr},
      {"user missing, status none", 3, 0, false, u"bob@example.test", {{u"carol@example.test", kTo, kPlain, 3}},
       "carol@example.test::accepted bob@example.test:o:accepted ann@example.test:s:needsAction|bob@example.test",
       false, "User neither attendee or organizer for event"},
      {"organised by the user, organiser row of another address", 1, 1, false, nullptr,
       {{u"bob@example.test", kTo, kOrganizer, std::nullopt}, {u"carol@example.test", kTo, kPlain, 2}},
       "carol@example.test::tentative", true,
       "User is organizer but email mismatch: user/organizer email: ann@example.test/bob@example.test"},
  };
  // One fixed reply time serves all cases, as it matters only whether the property is there.
  FILETIME reply{};
  DateTime reply_time;
  SetUtc(&reply_time, 2024, 3, 1, 12);
  ASSERT_EQ(S_OK, reply_time.GetFILETIME(&reply));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<OutlookToVCalEvent> translator = TranslateWith([&](IMessage* item) {
      SetLong(item, tags_->PR_APPOINTMENT_STATE_FLAGS, c.state_flags);
      if (c.status) SetLong(item, tags_->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, *c.status);
      if (c.replied) {
        ASSERT_EQ(S_OK, SetPropertyTime(item, tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, &reply));
      }
      if (c.sender != nullptr) {
        // Name and address get the same text, as the expected result is checked by address alone.
        SetText(item, PR_SENT_REPRESENTING_NAME_W, c.sender);
        SetText(item, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, c.sender);
      }
      more::SetRecipients(item, c.rows);
    });
    ASSERT_TRUE(translator);
    EXPECT_EQ(c.people, People(translator->event()));
    EXPECT_EQ(c.user_is_organizer, translator->userIsOrganizer());
    if (c.warning != nullptr) {
      // trace_ collects lines over the whole test. A count of one also shows that the earlier
      // cases did not give this warning.
      EXPECT_EQ(1u, trace_.LinesWith(c.warning).size());
    }
  }
}

// An exception of a received series takes the series' organiser once, as
// organiser and "accepted", and the series' other rows as they are.
TEST_F(EventIdentityZoneTest, ExceptionTakesTheSeriesOrganizerOnce) {
  RefPtr<IMessage> item = Item(u"weekly");
  FILETIME reply{};
  DateTime reply_time;
  SetUtc(&reply_time, 2024, 3, 1, 12);
  ASSERT_EQ(S_OK, reply_time.GetFILETIME(&reply));
  ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_STATE_FLAGS, 3));
  ASSERT_EQ(S_OK, SetPropertyLong(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_RESPONSE_STATUS, 3));
  ASSERT_EQ(S_OK, SetPropertyTime(item.get(), tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, &reply));
  // Type and flags are given as numbers: the organiser's row has flags 3, the optional attendee
  // type 2 and a tracking status of 4, declined.
  more::SetRecipients(item.get(), {{u"bob@example.test", 1, 3, std::nullopt},
                                   {u"ann@example.test", 1, 1, std::nullopt},
                                   {u"carol@example.test", 2, 1, 4}});
  // Saved together with the properties above, as the exceptions' messages are opened through the
  // stored attachments of this item.
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
  RefPtr<OutlookToVCalEvent> translator;
  ASSERT_EQ(S_OK, Translate(item.get(), &translator));
  EXPECT_EQ("bob@example.test:o:accepted ann@example.test:s:accepted carol@example.test:p:declined|bob@example.test",
            People(translator->event()));
  EXPECT_FALSE(translator->userIsOrganizer());
  ASSERT_EQ(2u, translator->exceptions().GetCount());
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The same people as in the series, but the organiser now comes last: the row is left out of
    // the copy and added once from the series' organiser. A second entry here would mean that it
    // was also copied as a plain attendee.
    EXPECT_EQ("ann@example.test:s:accepted carol@example.test:p:declined bob@example.test:o:accepted"
              "|bob@example.test",
              People(*translator->exceptions()[i]->event));
  }
}

// A folder of forwarded meeting requests, as a sync host's listener hands it
// to the translator: recipients of requests for the same meeting that the
// appointment does not name become attendees ("needsAction") and rows of the
// appointment; other kinds of message and other meetings are passed over.
class ForwardedRequestListener {
 public:
  explicit ForwardedRequestListener(IMAPIFolder* folder) { folder_.Assign(folder); }
  HRESULT GetForwardedMeetingRequestFolder(IMAPIFolder** folder) {
    *folder = folder_.get();
    // The pointer handed out carries a reference of its own, as COM expects of an out-parameter.
    // Without it the receiver's release would take away the one folder_ holds.
    folder_->AddRef();
    return S_OK;
  }

 private:
  RefPtr<IMAPIFolder> folder_;
};

TEST_F(EventIdentityZoneTest, ForwardedRequestsAddTheirRecipients) {
  RefPtr<IMAPIFolder> top = ChildFolder(RootOf(store_.get()).get(), u"Top of Information Store");
  ASSERT_TRUE(top);
  RefPtr<IMAPIFolder> forwarded = AddFolder(top.get(), u"Forwarded requests");
  ASSERT_TRUE(forwarded);
  RefPtr<IMessage> item = Item(u"received");
  SBinaryPtr id;
  ASSERT_EQ(S_OK, GetPropertyBinary(item.get(), tags_->PR_MEETING_GLOBAL_OBJECT_ID, &id));
  std::string other_id(reinterpret_cast<const char*>(id.lpb), id.cb);
  // Flipping bits of the last byte with a value other than zero always gives another id of the
  // same length, so this request differs in nothing but the meeting.
  other_id.back() ^= 0x5A;
  struct Request {
    const char16_t* kind;
    bool same_meeting;
    std::vector<Row> rows;
  };
  // In the first request one address is already an attendee and is not added again. Two rows
  // differ only in capitals and count as one person; the first, of type 1, decides, so this
  // attendee is not optional. The last, of type 2, becomes optional. The second message names the
  // right meeting but is no request, and the third is a request for another meeting, so neither
  // adds anyone.
  const Request requests[] = {
      {u"IPM.Schedule.Meeting.Request", true,
       {{u"bob@example.test", 1, 1, std::nullopt},
        {u"frank@example.test", 1, 1, std::nullopt},
        {u"FRANK@example.test", 2, 1, std::nullopt},
        {u"gina@example.test", 2, 1, std::nullopt}}},
      {u"IPM.Note", true, {{u"hank@example.test", 1, 1, std::nullopt}}},
      {u"IPM.Schedule.Meeting.Request", false, {{u"ivan@example.test", 1, 1, std::nullopt}}},
  };
  for (const Request& request : requests) {
    RefPtr<IMessage> message;
    ASSERT_EQ(S_OK, forwarded->CreateMessage(nullptr, 0, message.Receive()));
    SetText(message.get(), PR_MESSAGE_CLASS_W, request.kind);
    // The value points into id or other_id, both of which live until the end of the test.
    SBinary value{id.cb, request.same_meeting ? id.lpb : reinterpret_cast<BYTE*>(other_id.data())};
    ASSERT_EQ(S_OK, SetPropertyBinary(message.get(), tags_->PR_MEETING_GLOBAL_OBJECT_ID, &value));
    more::SetRecipients(message.get(), request.rows);
    ASSERT_EQ(S_OK, message->SaveChanges(0));
  }
  ForwardedRequestListener listener(forwarded.get());
  RefPtr<IMAPIFolder> folder;
  ASSERT_EQ(S_OK, listener.GetForwardedMeetingRequestFolder(folder.Receive()));
  RefPtr<OutlookToVCalEvent> translator;
  ASSERT_EQ(S_OK, Translate(item.get(), &translator, true, folder.get()));
  EXPECT_EQ("bob@example.test:o:accepted ann@example.test:s:accepted carol@example.test:p:tentative "
            "room-a@example.test:r:needsAction dave@example.test::declined frank@example.test::needsAction "
            "gina@example.test:p:needsAction|bob@example.test",
            People(translator->event()));
  // The five rows the appointment had and the two new people. The rows are added to the open item,
  // so a repeated name would show in this count as well.
  EXPECT_EQ(7u, more::RecipientCount(item.get()));
}

}  // namespace
}  // namespace mapiprops
