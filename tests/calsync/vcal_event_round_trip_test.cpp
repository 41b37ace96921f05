// The two calendar translators against each other: every single item and
// series master of the calendar mailbox fixture is translated into a
// calendar event as the upload does, the event is written back into a new
// item of an empty calendar folder as the download does, and the new item
// must equal its source in every field both directions carry.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "calendar_fixture.h"
#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/module_loader.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "test_cal_sync_controller.h"
#include "utilities/wintz.h"
#include "vcal_event_to_outlook_support.h"

namespace mapiprops {
namespace {

constexpr ULONG PR_CASE_KEY = PROP_TAG(PT_UNICODE, 0x0070);
// The recipient flag of the meeting organizer's row.
constexpr LONG kRecipientOrganizer = 0x2;
// Tracking states worth carrying across: tentative, accepted, declined.
constexpr LONG kTrackTentative = 2;
constexpr LONG kTrackDeclined = 4;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The words of a text, one space apart: a plain body and the text of an
// HTML body (tags dropped, a line break as a space) read the same.
std::string Words(const std::string& text, bool html) {
  std::string out;
  bool in_tag = false;
  bool space = false;
  for (char c : text) {
    if (html && c == '<') {
      in_tag = true;
      space = true;
      continue;
    }
    if (in_tag) {
      in_tag = c != '>';
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The fields of an appointment both translators carry, as comparable values
// (a missing property as the value the upload reads it as).
struct Fields {
  std::string subject;
  std::string location;
  std::string body;
  std::optional<uint32_t> start;
  std::optional<uint32_t> end;
  bool all_day = false;
  std::string start_zone;
  std::string end_zone;
  bool reminder_set = false;
  std::optional<LONG> reminder_delta;
  LONG busy_status = 2;
  LONG sensitivity = 0;
  // Organizer first, then the other rows in table order: "address type"
  // plus " status" for a tentative, accepted or declined row of the source.
  std::vector<std::string> recipients;
  std::vector<LONG> track_status;
};

class RoundTripTest : public EventToItemTest {
 protected:
  void SetUp() override {
    EventToItemTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    const std::string path = folder_.File("source.db");
    Mailbox mailbox;
    ASSERT_EQ(S_OK, ReadMailboxJson(ExpandedCalendarFixture("mailbox.json"), CalendarFixtureFolder(), &mailbox, &error)) << error;
    ASSERT_EQ(S_OK, ImportMailbox(mailbox, path, &error)) << error;
    using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
    void* address = nullptr;
    ASSERT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &address));
    ASSERT_EQ(S_OK, reinterpret_cast<OpenFn>(address)(path.c_str(), 0, source_store_.Receive()));
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(source_store_.get(), source_cache_.Receive()));
    ASSERT_EQ(S_OK, source_cache_->GetCalendarNamedPropTags(source_tags_.Receive()));
    RefPtr<IMAPIFolder> top = ChildFolder(RootOf(source_store_.get()).get(), u"Top of Information Store");
    ASSERT_TRUE(top);
    source_calendar_ = ChildFolder(top.get(), u"Calendar");
    ASSERT_TRUE(source_calendar_);
  }
  void TearDown() override {
    source_calendar_.Release();
    source_tags_.Release();
    source_cache_.Release();
    source_store_.Release();
    EventToItemTest::TearDown();
  }

  // Every item of the source calendar: its case key and entry id.
  std::vector<std::pair<std::string, std::string>> SourceItems() {
    std::vector<std::pair<std::string, std::string>> items;
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, source_calendar_->GetContentsTable(MAPI_UNICODE, table.Receive()));
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_CASE_KEY}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SPropValue* values = rows.get()->aRow[i].lpProps;
      const std::string key = values[1].ulPropTag == PR_CASE_KEY ? Utf16ToUtf8(values[1].Value.lpszW) : "";
      items.emplace_back(key, std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb),
                                          values[0].Value.bin.cb));
    }
    return items;
  }
  RefPtr<IMessage> OpenSource(const std::string& entry_id) {
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, source_calendar_->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                                reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr,
                                                MAPI_MODIFY, &type, &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  }

  static std::string ZoneOf(IMessage* item, ULONG tag) {
    const std::optional<std::string> blob = Binary(item, tag);
    if (!blob) return "";
    CoTaskMemStringW olson;
    EXPECT_EQ(S_OK, WinTZ::TryGetOlsonIDFromTzDef(reinterpret_cast<const BYTE*>(blob->data()),
                                                  static_cast<uint32_t>(blob->size()), olson.Receive()));
    return olson.IsNull() ? std::string("?") : Utf16ToUtf8(olson.get());
  }

  static Fields Read(IMessage* item, CalendarNamedPropTags* tags) {
    Fields fields;
    fields.subject = Text(item, PR_SUBJECT_W).value_or("");
    fields.location = Text(item, tags->PR_APPOINTMENT_LOCATION).value_or("");
    // The plain body, else the text of the HTML body.
    if (const std::optional<std::string> body = Text(item, PR_BODY_W)) {
      fields.body = Words(*body, false);
    } else if (const std::optional<std::string> html = Binary(item, PR_BODY_HTML)) {
      fields.body = Words(*html, true);
    }
    fields.start = TimeOf(item, tags->PR_APPOINTMENT_APPOINTMENT_START_WHOLE);
    fields.end = TimeOf(item, tags->PR_APPOINTMENT_APPOINTMENT_END_WHOLE);
    fields.all_day = Bool(item, tags->PR_APPOINTMENT_APPOINTMENT_SUBTYPE).value_or(false);
    fields.start_zone = ZoneOf(item, tags->PR_APPOINTMENT_TIMEZONE_DEFINITION_START_DISPLAY);
    // An item without an end zone ends in its start zone.
    fields.end_zone = ZoneOf(item, tags->PR_APPOINTMENT_TIMEZONE_DEFINITION_END_DISPLAY);
    if (fields.end_zone.empty()) fields.end_zone = fields.start_zone;
    fields.reminder_set = Bool(item, tags->PR_COMMON_REMINDER_SET).value_or(false);
    if (fields.reminder_set) fields.reminder_delta = Long(item, tags->PR_COMMON_REMINDER_DELTA);
    fields.busy_status = Long(item, tags->PR_APPOINTMENT_BUSY_STATUS).value_or(2);
    fields.sensitivity = Long(item, PR_SENSITIVITY).value_or(0);

    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, item->GetRecipientTable(MAPI_UNICODE, table.Receive()));
    SizedSPropTagArray<5> columns{
        5, {PR_SMTP_ADDRESS_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE, PR_RECIPIENT_FLAGS, PR_RECIPIENT_TRACKSTATUS}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    bool organizer_taken = false;
    for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
      const SPropValue* values = rows.get()->aRow[i].lpProps;
      const char16_t* address = values[0].ulPropTag == PR_SMTP_ADDRESS_W    ? values[0].Value.lpszW
                                : values[1].ulPropTag == PR_EMAIL_ADDRESS_W ? values[1].Value.lpszW
                                                                            : u"";
      std::ostringstream row;
      row << Lower(Utf16ToUtf8(address)) << " type "
          << (values[2].ulPropTag == PR_RECIPIENT_TYPE ? values[2].Value.l : 1);
      const LONG flags = values[3].ulPropTag == PR_RECIPIENT_FLAGS ? values[3].Value.l : 0;
      const LONG track = values[4].ulPropTag == PR_RECIPIENT_TRACKSTATUS ? values[4].Value.l : 0;
      if (!organizer_taken && (flags & kRecipientOrganizer) != 0) {
        organizer_taken = true;
        fields.recipients.insert(fields.recipients.begin(), row.str() + " organizer");
        fields.track_status.insert(fields.track_status.begin(), track);
      } else {
        fields.recipients.push_back(row.str());
        fields.track_status.push_back(track);
      }
    }
    return fields;
  }

  // The source translated as the upload does and written back into a new
  // item of the empty folder; every carried field compared.
  void ExpectRoundTrip(IMessage* source) {
    OutlookToVCalEvent* raw = nullptr;
    ASSERT_EQ(S_OK, OutlookToVCalEvent::Translate(controller_.get(), source, nullptr, kCalendarId, true,
                                                  source_cache_.get(), &raw));
    RefPtr<OutlookToVCalEvent> upload(raw);
    RefPtr<IMessage> copy = Created(&upload->event());
    ASSERT_TRUE(copy);

    Fields want = Read(source, source_tags_.get());
    const Fields got = Read(copy.get(), tags_.get());
    // An all-day item whose ends lie in two zones is not midnight to
    // midnight in one zone: the service holds it as a timed event with the
    // same UTC ends, and it comes back timed.
    if (want.start_zone != want.end_zone) want.all_day = false;
    EXPECT_EQ(want.subject, got.subject);
    EXPECT_EQ(want.location, got.location);
    EXPECT_EQ(want.body, got.body);
    EXPECT_EQ(want.start, got.start);
    EXPECT_EQ(want.end, got.end);
    EXPECT_EQ(want.all_day, got.all_day);
    EXPECT_EQ(want.start_zone, got.start_zone);
    EXPECT_EQ(want.end_zone, got.end_zone);
    EXPECT_EQ(want.reminder_set, got.reminder_set);
    EXPECT_EQ(want.reminder_delta, got.reminder_delta);
    EXPECT_EQ(want.busy_status, got.busy_status);
    EXPECT_EQ(want.sensitivity, got.sensitivity);
    EXPECT_EQ(want.recipients, got.recipients);
    for (size_t i = 0; i < want.recipients.size() && i < got.recipients.size(); ++i) {
      if (want.track_status[i] < kTrackTentative || want.track_status[i] > kTrackDeclined) continue;
      EXPECT_EQ(want.track_status[i], got.track_status[i]) << want.recipients[i];
    }

    // A series keeps its main pattern; a single item gets none.
    OutlookRecurrencePattern* pattern = nullptr;
    const bool recurring = OutlookRecurrencePattern::CreateInstance(source, source_tags_.get(), &pattern) == S_OK;
    OwnedPtr<OutlookRecurrencePattern> want_pattern(pattern);
    pattern = nullptr;
    EXPECT_EQ(recurring, OutlookRecurrencePattern::CreateInstance(copy.get(), tags_.get(), &pattern) == S_OK);
    OwnedPtr<OutlookRecurrencePattern> got_pattern(pattern);
    EXPECT_EQ(upload->isRecurring(), recurring);
    if (want_pattern && got_pattern) {
      bool equal = false;
      ASSERT_EQ(S_OK, want_pattern->IsMainRecurrencePatternEqualTo(got_pattern.get(), &equal));
      EXPECT_TRUE(equal);
    }
  }

  RefPtr<TestCalSyncController> controller_ = TestCalSyncController::Create(false);
  RefPtr<IMsgStore> source_store_;
  RefPtr<NamedPropCache> source_cache_;
  RefPtr<CalendarNamedPropTags> source_tags_;
  RefPtr<IMAPIFolder> source_calendar_;
};

TEST_F(RoundTripTest, FixtureItemsComeBackAsTheyWere) {
  const std::vector<std::pair<std::string, std::string>> items = SourceItems();
  ASSERT_FALSE(items.empty());
  for (const auto& [key, entry_id] : items) {
    SCOPED_TRACE(key);
    RefPtr<IMessage> source = OpenSource(entry_id);
    ASSERT_TRUE(source);
    ExpectRoundTrip(source.get());
  }
}

// Fields the fixture leaves at their defaults, set on its items first.
TEST_F(RoundTripTest, EditedItemsComeBackAsTheyWere) {
  struct Case {
    const char* key;
    const char16_t* location;
    const char16_t* body;
    std::optional<LONG> busy;
    std::optional<LONG> sensitivity;
    std::optional<LONG> reminder_minutes;
  };
  const Case cases[] = {
      {"timed", u"Room 1", u"First line\r\nSecond line", 3, 2, std::nullopt},
      {"bare", u"Caf\u00e9 \"Nord\"", u"Plain words only", 1, 3, 0},
      {"allday", nullptr, nullptr, 4, std::nullopt, 1080},
      {"weekly", u"Room 9", nullptr, 0, 2, 30},
      {"received", nullptr, u"Notes", std::nullopt, std::nullopt, 10},
  };
  std::map<std::string, std::string> items;
  for (const auto& [key, entry_id] : SourceItems()) items[key] = entry_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(1u, items.count(c.key));
    RefPtr<IMessage> source = OpenSource(items[c.key]);
    ASSERT_TRUE(source);
    if (c.location != nullptr) {
      ASSERT_EQ(S_OK, SetPropertyString(source.get(), source_tags_->PR_APPOINTMENT_LOCATION, c.location));
    }
    if (c.body != nullptr) {
      SizedSPropTagArray<1> html{1, {PR_BODY_HTML}};
      ASSERT_EQ(S_OK, source->DeleteProps(html.get(), nullptr));
      ASSERT_EQ(S_OK, SetPropertyString(source.get(), PR_BODY_W, c.body));
    }
    if (c.busy) {
      ASSERT_EQ(S_OK, SetPropertyLong(source.get(), source_tags_->PR_APPOINTMENT_BUSY_STATUS, *c.busy));
    }
    if (c.sensitivity) {
      ASSERT_EQ(S_OK, SetPropertyLong(source.get(), PR_SENSITIVITY, *c.sensitivity));
    }
    if (c.reminder_minutes) {
      ASSERT_EQ(S_OK, SetPropertyBool(source.get(), source_tags_->PR_COMMON_REMINDER_SET, true));
      ASSERT_EQ(S_OK, SetPropertyLong(source.get(), source_tags_->PR_COMMON_REMINDER_DELTA, *c.reminder_minutes));
    }
    ASSERT_EQ(S_OK, source->SaveChanges(KEEP_OPEN_READWRITE));
    ExpectRoundTrip(source.get());
  }
}

}  // namespace
}  // namespace mapiprops
