// Shared pieces of the event-to-appointment tests: a message decorator that
// counts and records every write and can refuse one, events parsed from
// JSON through the calendar model, and a local store with an empty calendar
// folder whose items the tests create through the translator.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../mapiprops/mapiprops_support.h"
#include "../mapiprops/prop_decorator.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "platform/memory_stream.h"
#include "recurrence_test_support.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"

namespace mapiprops {

inline constexpr char16_t kCalendarId[] = u"ann@example.test";
inline constexpr char16_t kZone[] = u"Europe/Berlin";

// Forwards every call to a real message of the store; counts SetProps,
// DeleteProps, ModifyRecipients and DeleteAttach, records the tags written
// and deleted, and answers a write with `refuse`'s result when that is not
// S_OK (the write then does not reach the store). The modification time it
// reports can be fixed by the test.
class WriteRecorder : public PropDecorator<IMessage> {
 public:
  static RefPtr<WriteRecorder> Wrap(IMessage* inner) { return RefPtr<WriteRecorder>(new WriteRecorder(inner)); }

  int writes = 0;
  std::vector<ULONG> set_tags;
  std::vector<ULONG> deleted_tags;
  // The kind ("SetProps", "DeleteProps", "ModifyRecipients", "DeleteAttach")
  // and the 1-based number of the write.
  std::function<HRESULT(const std::string& kind, int number)> refuse;

  // Stands in for the store's clock: the modification time the item reports.
  std::optional<FILETIME> last_modified;

  bool WasSet(ULONG tag) const { return Contains(set_tags, tag); }

  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    const HRESULT hr = inner_->GetProps(tags, flags, count, values);
    if (FAILED(hr) || !last_modified || tags == nullptr || values == nullptr || *values == nullptr) return hr;
    for (ULONG i = 0; i < *count && i < tags->cValues; ++i) {
      if (tags->aulPropTag[i] != PR_LAST_MODIFICATION_TIME) continue;
      (*values)[i].ulPropTag = PR_LAST_MODIFICATION_TIME;
      (*values)[i].Value.ft = *last_modified;
    }
    return hr;
  }
  bool WasDeleted(ULONG tag) const { return Contains(deleted_tags, tag); }

  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    const HRESULT hr = Refused("SetProps");
    if (hr != S_OK) return hr;
    for (ULONG i = 0; i < count; ++i) set_tags.push_back(values[i].ulPropTag);
    return inner_->SetProps(count, values, problems);
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    const HRESULT hr = Refused("DeleteProps");
    if (hr != S_OK) return hr;
    for (ULONG i = 0; i < tags->cValues; ++i) deleted_tags.push_back(tags->aulPropTag[i]);
    return inner_->DeleteProps(tags, problems);
  }
  HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) override {
    return inner_->GetAttachmentTable(flags, table);
  }
  HRESULT OpenAttach(ULONG number, const IID* iid, ULONG flags, IAttach** attach) override {
    return inner_->OpenAttach(number, iid, flags, attach);
  }
  HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* number, IAttach** attach) override {
    return inner_->CreateAttach(iid, flags, number, attach);
  }
  HRESULT DeleteAttach(ULONG number, ULONG ui, void* progress, ULONG flags) override {
    const HRESULT hr = Refused("DeleteAttach");
    return hr != S_OK ? hr : inner_->DeleteAttach(number, ui, progress, flags);
  }
  HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) override {
    return inner_->GetRecipientTable(flags, table);
  }
  HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) override {
    const HRESULT hr = Refused("ModifyRecipients");
    return hr != S_OK ? hr : inner_->ModifyRecipients(flags, recipients);
  }
  HRESULT SubmitMessage(ULONG flags) override { return inner_->SubmitMessage(flags); }
  HRESULT SetReadFlag(ULONG flags) override { return inner_->SetReadFlag(flags); }

 private:
  explicit WriteRecorder(IMessage* inner) : PropDecorator(inner) {}
  static bool Contains(const std::vector<ULONG>& tags, ULONG tag) {
    for (ULONG t : tags) {
      if (t == tag) return true;
    }
    return false;
  }
  HRESULT Refused(const std::string& kind) {
    ++writes;
    return refuse ? refuse(kind, writes) : S_OK;
  }
};

// An event of the calendar model read from its JSON text; null (and a test
// failure) when the text does not parse. The members the model requires and
// the text leaves out are filled in: an update time, an iCalUID, and a start
// and end (the model also defaults visibility and transparency).
inline OwnedPtr<CalendarEvent> ParseEvent(std::string json) {
  std::string defaults;
  if (json.find("\"updated\"") == std::string::npos) defaults += R"("updated":"2024-02-01T10:00:00Z",)";
  if (json.find("\"iCalUID\"") == std::string::npos) defaults += R"("iCalUID":"uid1@example.test",)";
  if (json.find("\"start\"") == std::string::npos) {
    defaults += R"("start":{"dateTime":"2024-03-12T10:00:00Z"},"end":{"dateTime":"2024-03-12T11:00:00Z"},)";
  }
  if (!defaults.empty()) json.insert(1, defaults);
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(json.data()), static_cast<uint32_t>(json.size()),
                                     stream.Receive()));
  CalendarEvent* event = nullptr;
  EXPECT_EQ(S_OK, JsonParser::ParseObjectFromJson<CalendarEvent>(stream.get(), &event)) << json;
  return OwnedPtr<CalendarEvent>(event);
}

// A UTC value of the calendar fields.
inline DateTime Utc(int year, int month, int day, int hour = 0, int minute = 0) {
  DateTime value;
  SetUtc(&value, year, month, day, hour, minute);
  return value;
}

inline uint32_t MinutesOf(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<uint32_t>(ticks / 600000000ULL);
}

class EventToItemTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    SetMachineTimeZoneForTesting("Europe/Berlin");
    store_ = NewStore("download");
    ASSERT_TRUE(store_);
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
    ASSERT_EQ(S_OK, cache_->GetCalendarNamedPropTags(tags_.Receive()));
    ASSERT_EQ(S_OK, cache_->GetSyncNamedPropTags(sync_tags_.Receive()));
    calendar_ = AddFolder(RootOf(store_.get()).get(), u"Calendar");
    ASSERT_TRUE(calendar_);
    now_ = Utc(2024, 3, 1, 8);
  }
  void TearDown() override {
    calendar_.Release();
    sync_tags_.Release();
    tags_.Release();
    cache_.Release();
    store_.Release();
    SetMachineTimeZoneForTesting(nullptr);
    BoundTest::TearDown();
  }

  // A new, unsaved message of the calendar folder behind a recorder.
  RefPtr<WriteRecorder> NewItem() {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, calendar_->CreateMessage(nullptr, 0, message.Receive()));
    return WriteRecorder::Wrap(message.get());
  }

  // The event written into a new item by TranslateCreate and saved; the
  // saved item reopened for changes.
  RefPtr<IMessage> Created(const CalendarEvent* event, const char16_t* zone = kZone) {
    VCalEventToOutlook* raw = nullptr;
    EXPECT_EQ(S_OK, VCalEventToOutlook::TranslateCreate(event, calendar_.get(), zone, kCalendarId, cache_.get(),
                                                        &now_, &raw));
    OwnedPtr<VCalEventToOutlook> translator(raw);
    if (!translator) return RefPtr<IMessage>();
    RefPtr<IMessage> item;
    EXPECT_EQ(S_OK, translator->GetIMessage(item.Receive()));
    EXPECT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    return Reopen(item.get());
  }
  RefPtr<IMessage> Reopen(IMessage* item) {
    const std::string entry_id = EntryIdOf(item);
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, calendar_->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                         reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, MAPI_MODIFY,
                                         &type, &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  }

  // Translate of an existing item behind a recorder.
  HRESULT Rewrite(IMessage* item, const CalendarEvent* event, int32_t winner = CONFLICT_WINNER_SERVER,
                  const char16_t* zone = kZone) {
    VCalEventToOutlook* raw = nullptr;
    const HRESULT hr =
        VCalEventToOutlook::Translate(winner, event, item, zone, kCalendarId, cache_.get(), &now_, &raw);
    OwnedPtr<VCalEventToOutlook> translator(raw);
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(translator));
    return hr;
  }

  static std::optional<LONG> Long(IMessage* item, ULONG tag) {
    bool found = false;
    LONG value = 0;
    EXPECT_EQ(S_OK, GetPropertyLong(item, tag, &found, &value));
    return found ? std::optional<LONG>(value) : std::nullopt;
  }
  static std::optional<bool> Bool(IMessage* item, ULONG tag) {
    bool found = false;
    bool value = false;
    EXPECT_EQ(S_OK, GetPropertyBool(item, tag, &found, &value));
    return found ? std::optional<bool>(value) : std::nullopt;
  }
  // Minutes since 1601 of a time property; nullopt when missing.
  static std::optional<uint32_t> TimeOf(IMessage* item, ULONG tag) {
    bool found = false;
    FILETIME value{};
    EXPECT_EQ(S_OK, GetPropertyTime(item, tag, &found, &value));
    return found ? std::optional<uint32_t>(MinutesOf(value)) : std::nullopt;
  }
  static std::optional<std::string> Text(IMessage* item, ULONG tag) {
    bool found = false;
    CoTaskMemStringW value;
    EXPECT_EQ(S_OK, GetPropertyString(item, tag, &found, value.Receive()));
    return found ? std::optional<std::string>(Utf16ToUtf8(value.IsNull() ? u"" : value.get())) : std::nullopt;
  }
  static std::optional<std::string> Binary(IMessage* item, ULONG tag) {
    bool found = false;
    SBinaryPtr value;
    EXPECT_EQ(S_OK, GetPropertyBinary(item, tag, &found, &value));
    return found ? std::optional<std::string>(std::string(reinterpret_cast<const char*>(value.lpb), value.cb))
                 : std::nullopt;
  }
  static unsigned AttachmentCount(IMessage* item) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
    ULONG count = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    return count;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<CalendarNamedPropTags> tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<IMAPIFolder> calendar_;
  DateTime now_;
};

}  // namespace mapiprops
