// Appointments of the calendar mailbox fixture translated into calendar
// events: each event and exception event against its hand-written golden
// file, then the identity, zone, recipient, description and reminder rules
// and the refusals, over a local store of the bound message-store library.
#include "sync/calendar/outlook_to_vcal_event.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../mapiprops/mapiprops_support.h"
#include "commandlineflags/flags.h"
#include "mailbox_json.h"
#include "mailbox_store.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "recurrence_test_support.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/recipient_helper.h"
#include "test_cal_sync_controller.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"
#include "utilities/wintz.h"

DECLARE_bool(ignore_failure_to_read_guests_can_invite_others);

namespace mapiprops {
namespace {

constexpr char16_t kUser[] = u"ann@example.test";
constexpr ULONG PR_CASE_KEY = PROP_TAG(PT_UNICODE, 0x0070);
const std::string kFixtures = std::string(MIVEX_SOURCE_DIR) + "/tests/fixtures/calendar/";

std::string ReadText(const std::string& path) {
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

std::string Bytes64(const BYTE* bytes, size_t size) {
  return EncodeBase64(std::string(reinterpret_cast<const char*>(bytes), size));
}

std::string ZoneDefinition(bool recurrence, const std::string& zone) {
  BYTE* tzdef = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(S_OK, WinTZ::TryGetOutlookTZDefinition(recurrence, Utf8ToUtf16(zone).c_str(), &tzdef, &size)) << zone;
  const std::string text = Bytes64(tzdef, size);
  delete[] tzdef;
  return text;
}

// The blob of a rule, edited by the recipe, from the blob writer.
std::string RuleBlob(const char16_t* rule, const std::function<void(OutlookRecurrencePattern*)>& edit) {
  VCalRecurrencePattern* vcal = nullptr;
  EXPECT_EQ(S_OK, VCalRecurrencePattern::CreateInstance(rule, u"Europe/Berlin", &vcal));
  OwnedPtr<VCalRecurrencePattern> vcal_holder(vcal);
  OutlookRecurrencePattern* outlook = nullptr;
  EXPECT_EQ(S_OK, OutlookRecurrencePattern::CreateInstance(vcal, &outlook));
  OwnedPtr<OutlookRecurrencePattern> pattern(outlook);
  if (!pattern) return "";
  edit(pattern.get());
  const Bytes blob = WriteBlob(*pattern);
  return Bytes64(blob.data(), blob.size());
}

void Modify(OutlookRecurrencePattern* pattern, int day, int hour, int new_hour, const char16_t* subject,
            const char16_t* location) {
  DateTime original;
  DateTime start;
  DateTime end;
  SetUtc(&original, 2024, 3, day, hour);
  SetUtc(&start, 2024, 3, day, new_hour);
  SetUtc(&end, 2024, 3, day, new_hour + 1);
  EXPECT_EQ(S_OK, pattern->CreateOrUpdateException(&original, &start, &end, subject, location, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr));
}

void Delete(OutlookRecurrencePattern* pattern, int month, int day, int hour) {
  DateTime original;
  SetUtc(&original, 2024, month, day, hour);
  bool deleted = false;
  EXPECT_EQ(S_OK, pattern->DeleteInstance(&original, &deleted));
  EXPECT_TRUE(deleted);
}

std::string RecurrenceBlob(const std::string& name) {
  if (name == "weekly") {
    return RuleBlob(u"DTSTART;TZID=Europe/Berlin:20240305T100000\r\nDTEND;TZID=Europe/Berlin:20240305T110000\r\n"
                    u"RRULE:FREQ=WEEKLY;COUNT=6;BYDAY=TU\r\n",
                    [](OutlookRecurrencePattern* pattern) {
                      Modify(pattern, 12, 9, 13, nullptr, nullptr);
                      Modify(pattern, 19, 9, 9, u"Moved", u"Room 9");
                      Delete(pattern, 3, 26, 9);
                      Delete(pattern, 4, 2, 8);
                    });
  }
  // All-day Tuesdays in Berlin; the third is moved to New York's day.
  return RuleBlob(u"DTSTART;VALUE=DATE:20240305\r\nDTEND;VALUE=DATE:20240306\r\nRRULE:FREQ=WEEKLY;COUNT=3;BYDAY=TU\r\n",
                  [](OutlookRecurrencePattern* pattern) {
                    DateTime original;
                    DateTime start;
                    DateTime end;
                    SetUtc(&original, 2024, 3, 18, 23);
                    SetUtc(&start, 2024, 3, 19, 4);
                    SetUtc(&end, 2024, 3, 20, 4);
                    EXPECT_EQ(S_OK, pattern->CreateOrUpdateException(&original, &start, &end, nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     nullptr));
                  });
}

// "@KIND:argument@" tokens of the fixture replaced by generated blobs.
std::string Expand(std::string text) {
  for (size_t at = text.find("\"@"); at != std::string::npos; at = text.find("\"@", at + 1)) {
    const size_t colon = text.find(':', at);
    const size_t close = text.find("@\"", at + 2);
    const std::string kind = text.substr(at + 2, colon - at - 2);
    const std::string argument = text.substr(colon + 1, close - colon - 1);
    std::string value;
    if (kind == "TZDEF" || kind == "TZDEFR") {
      value = ZoneDefinition(kind == "TZDEFR", argument);
    } else if (kind == "RECUR") {
      value = RecurrenceBlob(argument);
    }
    text.replace(at + 1, close - at, value);
  }
  return text;
}

class EventTranslateTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    SetMachineTimeZoneForTesting("Europe/Berlin");
    Mailbox mailbox;
    std::string error;
    ASSERT_EQ(S_OK, ReadMailboxJson(Expand(ReadText(kFixtures + "mailbox.json")), kFixtures, &mailbox, &error))
        << error;
    store_path_ = folder_.File("mailbox.db");
    ASSERT_EQ(S_OK, ImportMailbox(mailbox, store_path_, &error)) << error;
    using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
    void* address = nullptr;
    ASSERT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &address));
    ASSERT_EQ(S_OK, reinterpret_cast<OpenFn>(address)(store_path_.c_str(), 0, store_.Receive()));
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
    ASSERT_EQ(S_OK, cache_->GetCalendarNamedPropTags(tags_.Receive()));
    ASSERT_EQ(S_OK, cache_->GetSyncNamedPropTags(sync_tags_.Receive()));
    RefPtr<IMAPIFolder> top = Child(RootOf(store_.get()).get(), u"Top of Information Store");
    ASSERT_TRUE(top);
    calendar_ = Child(top.get(), u"Calendar");
    ASSERT_TRUE(calendar_);
    controller_ = TestCalSyncController::Create(false);
  }
  void TearDown() override {
    controller_.Release();
    calendar_.Release();
    sync_tags_.Release();
    tags_.Release();
    cache_.Release();
    store_.Release();
    SetMachineTimeZoneForTesting(nullptr);
    BoundTest::TearDown();
  }

  static RefPtr<IMAPIFolder> Child(IMAPIFolder* parent, const std::u16string& name) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, parent->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SPropValue* values = rows.get()->aRow[i].lpProps;
      if (values[1].ulPropTag == PR_DISPLAY_NAME_W && name == values[1].Value.lpszW) {
        return OpenFolder(parent, std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb),
                                              values[0].Value.bin.cb));
      }
    }
    return RefPtr<IMAPIFolder>();
  }

  // The fixture's item of that case, opened for changes.
  RefPtr<IMessage> Item(const std::u16string& key) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, calendar_->GetContentsTable(MAPI_UNICODE, table.Receive()));
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_CASE_KEY}};
    SRowSetPtr rows;
    EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
    for (ULONG i = 0; i < rows.get()->cRows; ++i) {
      const SPropValue* values = rows.get()->aRow[i].lpProps;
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
    return RefPtr<IMessage>();
  }

  HRESULT Translate(IMessage* item, RefPtr<OutlookToVCalEvent>* out, bool is_new = true) {
    OutlookToVCalEvent* translator = nullptr;
    const HRESULT hr =
        OutlookToVCalEvent::Translate(controller_.get(), item, nullptr, kUser, is_new, cache_.get(), &translator);
    *out = RefPtr<OutlookToVCalEvent>(translator);
    return hr;
  }
  RefPtr<OutlookToVCalEvent> Translated(const std::u16string& key) {
    RefPtr<OutlookToVCalEvent> translator;
    RefPtr<IMessage> item = Item(key);
    EXPECT_EQ(S_OK, Translate(item.get(), &translator)) << Utf16ToUtf8(key.c_str());
    return translator;
  }

  static std::string Json(const CalendarEvent& event) {
    RefPtr<MemoryStream> stream;
    EXPECT_EQ(S_OK, JsonParser::BuildJsonFromObject<CalendarEvent>(&event, stream.Receive()));
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, GetStringFromStream(stream.get(), text.Receive()));
    return text.IsNull() ? std::string() : Utf16ToUtf8(text.get());
  }
  static std::string Golden(const std::string& name) {
    const std::string text = ReadText(kFixtures + "events/" + name + ".json");
    EXPECT_FALSE(text.empty()) << name;
    return Compact(text);
  }
  static std::string Text(const DateTime& value) {
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, value.GetRFC3339(&text));
    return text.IsNull() ? std::string() : Utf16ToUtf8(text.get());
  }
  // The master's record beside its event, and each exception's.
  static std::string MasterRecord(const OutlookToVCalEvent& translator) {
    return std::string("{\"import\":") + (translator.event().import ? "true" : "false") +
           ",\"event\":" + Compact(Json(translator.event())) + "}";
  }
  static std::string ExceptionRecord(const TranslatedException& record) {
    return std::string("{\"import\":") + (record.event->import ? "true" : "false") + ",\"originalStart\":\"" +
           Text(record.originalStart) + "\",\"event\":" + Compact(Json(*record.event)) + "}";
  }

  std::string store_path_;
  RefPtr<IMsgStore> store_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<CalendarNamedPropTags> tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<IMAPIFolder> calendar_;
  RefPtr<TestCalSyncController> controller_;
};

// Every fixture item, and each exception of a series, equals its golden file.
TEST_F(EventTranslateTest, FixtureItemsMatchTheirGoldenEvents) {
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
    ASSERT_EQ(c.exceptions, translator->exceptions().GetCount());
    for (unsigned i = 0; i < c.exceptions; ++i) {
      EXPECT_EQ(Golden(std::string(c.golden) + ".exception" + std::to_string(i + 1)),
                ExceptionRecord(*translator->exceptions()[i]))
          << "exception " << i + 1;
    }
  }
}

}  // namespace
}  // namespace mapiprops
