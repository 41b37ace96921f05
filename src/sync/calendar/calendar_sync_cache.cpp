/*
 * Records the mirrored calendars as associated messages in the store's default calendar folder and
 * removes the folders of calendars that are gone. A lookup by id restricts the folder's associated
 * table; CreateOrUpdateCache builds on it, creating a message only when none is found and then
 * writing the properties through UpdateCache. The cleanup walks the same messages, checks each id
 * against the caller's live set and, for a missing one, uses CalendarUpdateFolderWalker to find
 * the folder that the registered syncer's calendar task deletes. The methods share the store and
 * property tags given to CreateInstance, and read the messages afresh on each call.
 */
#include "sync/calendar/calendar_sync_cache.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_restriction.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/wide_text.h"
#include "sync/calendar/store_provider/wrapped_msg_store.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/hash_table.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace {

// MAPI_ASSOCIATED selects the hidden messages instead of the appointments. MAPI_DEFERRED_ERRORS
// lets the provider report a failure to open the table at a later call, so the calls on the table
// need their own checks.
constexpr ULONG kAssociatedTableFlags = MAPI_UNICODE | MAPI_ASSOCIATED | MAPI_DEFERRED_ERRORS;
constexpr uint32_t kReaderRole = 1;

}  // namespace

HRESULT CalendarSyncCache::CreateInstance(IMsgStore* store, SyncNamedPropTags* tags, CalendarSyncCache** out) {
  FRAME_BEGIN("CalendarSyncCache::CreateInstance", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && tags != nullptr && out != nullptr);
  RefPtr<CalendarSyncCache> cache(new (std::nothrow) CalendarSyncCache());
  if (!cache) FRAME_FAIL(E_OUTOFMEMORY);
  cache->store_.Assign(store);
  cache->tags_.Assign(tags);
  // PR_CAL_EMAIL is a named property whose tag comes from the tags object at run time, so this
  // column set cannot be a constant.
  cache->columns_ = SizedSPropTagArray<2>{2, {PR_ENTRYID, tags->PR_CAL_EMAIL}};
  *out = cache.Detach();
  FRAME_RETURN();
}

HRESULT CalendarSyncCache::OpenDefaultCalendarFolder(IMAPIFolder** folder) {
  return GetRootFolderForTypeFromStore(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, folder);
}

HRESULT CalendarSyncCache::CreateOrUpdateCache(const Calendar* calendar) {
  FRAME_BEGIN("CalendarSyncCache::CreateOrUpdateCache", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(calendar != nullptr);
  bool found = false;
  RefPtr<IMessage> item;
  FRAME_CHECK_HR(GetCalendarCache(calendar, &found, item.Receive()));
  if (!found) {
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(OpenDefaultCalendarFolder(folder.Receive()));
    // The flag must agree with kAssociatedTableFlags: an ordinary message would never show up in
    // the lookup, and each call would create another. The new message is not stored until
    // UpdateCache saves it, so a failure before that leaves no half-filled entry.
    const HRESULT created = folder->CreateMessage(&IID_IMessage, MAPI_ASSOCIATED, item.Receive());
    if (FAILED(created)) {
      ReportExtendedError(&frame_, folder.get(), created);
      FRAME_FAIL(created);
    }
  }
  FRAME_CHECK_HR(UpdateCache(item.get(), calendar));
  FRAME_RETURN();
}

HRESULT CalendarSyncCache::UpdateCache(IMessage* item, const Calendar* calendar) {
  FRAME_BEGIN("CalendarSyncCache::UpdateCache", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(item != nullptr && calendar != nullptr);
  CoTaskMemStringW subject;
  FRAME_CHECK_HR(MakeValidOxaFolderName(calendar->summary.IsNull() ? u"" : calendar->summary.get(),
                                        subject.Receive()));
  // A calendar without an accessRole is recorded as writable.
  const bool read_only = calendar->accessRole && calendar->accessRole->value == kReaderRole;
  // The lookup restricts on the class, the id and the presence of the read-only flag, so an entry
  // needs all three to be found again. The array only borrows the subject and id strings, which
  // must live until SetProps returns.
  const SPropValue values[] = {
      TextPropValue(PR_MESSAGE_CLASS_W, kCalendarSyncCacheClass),
      TextPropValue(PR_SUBJECT_W, subject.get()),
      TextPropValue(tags_->PR_CAL_EMAIL, calendar->id.IsNull() ? u"" : calendar->id.get()),
      BoolPropValue(tags_->PR_CAL_CACHED_READ_ONLY, read_only),
  };
  // The 4 is the length of the array above; a property added there is not written unless this
  // number grows too.
  FRAME_CHECK_HR(item->SetProps(4, values, nullptr));
  FRAME_CHECK_HR(SaveObjectChanges(item, 0));
  FRAME_RETURN();
}

HRESULT CalendarSyncCache::GetCalendarCache(const Calendar* calendar, bool* found, IMessage** item) {
  FRAME_BEGIN("CalendarSyncCache::GetCalendarCache", TRACE_CAT_CALENDAR);
  if (found != nullptr) *found = false;
  if (item != nullptr) *item = nullptr;
  FRAME_CHECK_ARG(calendar != nullptr && found != nullptr && item != nullptr);
  FRAME_CHECK_ARG(!calendar->id.IsNull());
  FRAME_CHECK_HR(GetCalendarCacheFromEmail(calendar->id.get(), found, item));
  FRAME_RETURN();
}

// No match is a success with found false and a null item, so callers must test found and not just
// the HRESULT.
HRESULT CalendarSyncCache::GetCalendarCacheFromEmail(const char16_t* calendar_id, bool* found, IMessage** item) {
  FRAME_BEGIN("CalendarSyncCache::GetCalendarCacheFromEmail", TRACE_CAT_CALENDAR);
  if (found != nullptr) *found = false;
  if (item != nullptr) *item = nullptr;
  FRAME_CHECK_ARG(calendar_id != nullptr && found != nullptr && item != nullptr);
  RefPtr<IMAPIFolder> folder;
  FRAME_CHECK_HR(OpenDefaultCalendarFolder(folder.Receive()));
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(folder->GetContentsTable(kAssociatedTableFlags, table.Receive()));
  // Rows come back in column order, and the code below reads the entry id from position 0, so
  // PR_ENTRYID must stay first.
  SizedSPropTagArray<4> columns{
      4, {PR_ENTRYID, tags_->PR_CAL_EMAIL, PR_MESSAGE_CLASS_W, tags_->PR_CAL_CACHED_READ_ONLY}};
  FRAME_CHECK_HR(table->SetColumns(columns.get(), TBL_BATCH));
  StringRestriction same_id;
  FRAME_CHECK_HR(same_id.Initialize(tags_->PR_CAL_EMAIL, calendar_id));
  SRestriction parts[3]{};
  SPropValue class_value{};
  // Copying an SRestriction copies the pointers in it, not what they point to, so same_id has to
  // stay in scope until the table has been restricted and read.
  parts[0] = *same_id.Get();
  FRAME_CHECK_HR(SetMessageClassRestriction(&parts[1], &class_value, kCalendarSyncCacheClass));
  // A message with the right id and class but no read-only flag counts as not found, so
  // CreateOrUpdateCache makes a complete one beside it.
  parts[2].rt = RES_EXIST;
  parts[2].res.resExist.ulPropTag = tags_->PR_CAL_CACHED_READ_ONLY;
  SRestriction all{};
  all.rt = RES_AND;
  all.res.resAnd.cRes = 3;
  all.res.resAnd.lpRes = parts;
  FRAME_CHECK_HR(table->Restrict(&all, TBL_BATCH));
  SRowSetPtr rows;
  // One row would do for the answer; the second only reveals duplicates. With three matches, two
  // rows come back, the warning is traced and the first row is used.
  FRAME_CHECK_HR(table->QueryRows(2, 0, rows.Receive()));
  const ULONG count = rows.get() != nullptr ? rows.get()->cRows : 0;
  if (count == 0) FRAME_RETURN();
  if (count > 1) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Found multiple cal sync cache messages for calendar %s.", calendar_id);
  }
  const SRow& row = rows.get()->aRow[0];
  // A property MAPI cannot supply comes back with an error type in its tag, so this comparison
  // also catches a row without a usable entry id.
  if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) FRAME_FAIL(E_UNEXPECTED);
  const SBinary& entry_id = row.lpProps[0].Value.bin;
  ULONG type = 0;
  IUnknown* raw = nullptr;
  // MAPI_MODIFY is needed because UpdateCache writes to the item that this lookup returns.
  FRAME_CHECK_HR(store_->OpenEntry(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), nullptr, MAPI_MODIFY,
                                   &type, &raw));
  RefPtr<IUnknown> object(raw);
  if (type != MAPI_MESSAGE) FRAME_FAIL(MAPI_E_NOT_FOUND);
  *item = static_cast<IMessage*>(object.Detach());
  *found = true;
  FRAME_RETURN();
}

// Filters by class alone, so it also yields entries that the lookup passes over for want of a
// read-only flag, and the cleanup can see them.
HRESULT CalendarSyncCache::CreateCacheIterator(IMessageIterator** items) {
  FRAME_BEGIN("CalendarSyncCache::CreateCacheIterator", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(items != nullptr);
  *items = nullptr;
  RefPtr<IMAPIFolder> folder;
  FRAME_CHECK_HR(OpenDefaultCalendarFolder(folder.Receive()));
  SRestriction by_class{};
  SPropValue class_value{};
  FRAME_CHECK_HR(SetMessageClassRestriction(&by_class, &class_value, kCalendarSyncCacheClass));
  FRAME_CHECK_HR(CreateAssociatedFolderRestrictMessageIterator(folder.get(), columns_.get(), &by_class, items));
  FRAME_RETURN();
}

// The set must be complete before the call: each cached id missing from it loses its folder and
// entry, so an empty set clears every calendar that has a cached id.
HRESULT CalendarSyncCache::DeleteOldCalendarsAndCacheEntries(HashTable* live_ids) {
  FRAME_BEGIN("CalendarSyncCache::DeleteOldCalendarsAndCacheEntries", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(live_ids != nullptr);
  SBinaryPtr store_id;
  FRAME_CHECK_HR(GetPropertyBinary(store_.get(), PR_ENTRYID, &store_id));
  WrappedMsgStore::StoreListData entry;
  const HRESULT registered =
      WrappedMsgStore::TryGetMessageStoreData(store_id.cb, reinterpret_cast<const ENTRYID*>(store_id.lpb), &entry);
  FRAME_CHECK_HR(registered);
  // S_FALSE passes the check above and needs its own test. The syncer and its task are settled
  // before the loop, so without them nothing has been deleted.
  if (registered == S_FALSE || !entry.syncer) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  RefPtr<CalSyncTask> task;
  const HRESULT has_task = entry.syncer->TryGetCalendarSyncTask(task.Receive());
  FRAME_CHECK_HR(has_task);
  if (has_task == S_FALSE) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  RefPtr<IMAPIFolder> calendar_folder;
  FRAME_CHECK_HR(OpenDefaultCalendarFolder(calendar_folder.Receive()));
  RefPtr<IMessageIterator> items;
  FRAME_CHECK_HR(CreateCacheIterator(items.Receive()));
  while (true) {
    bool has_current = false;
    FRAME_CHECK_HR(items->MoveNext(&has_current));
    if (!has_current) break;
    RefPtr<IMessage> item;
    FRAME_CHECK_HR(items->GetCurrent(false, item.Receive()));
    bool found = false;
    CoTaskMemStringW calendar_id;
    FRAME_CHECK_HR(GetPropertyString(item.get(), tags_->PR_CAL_EMAIL, &found, calendar_id.Receive()));
    if (!found || calendar_id.IsNull()) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Calendar cache iterator retrieved a calendar with no email.");
      continue;
    }
    // The keys count their terminating zero: "abc" is looked up with 4 characters. Any other
    // length would miss live calendars and delete them.
    const uint32_t key_chars = static_cast<uint32_t>(WideLength(calendar_id.get()) + 1);
    const HRESULT live = live_ids->Contains(calendar_id.get(), key_chars);
    FRAME_CHECK_HR(live);
    if (live == S_OK) continue;
    // A walker keeps its first match and has no reset, so each calendar needs a new one.
    CalendarUpdateFolderWalker walker;
    FRAME_CHECK_HR(walker.Initialize(calendar_id.get(), tags_.get()));
    FRAME_CHECK_HR(walker.Walk(calendar_folder.get(), nullptr));
    RefPtr<IMAPIFolder> mirrored;
    // S_FALSE means no folder carries the id; the entry is still removed. The folder goes first
    // because the entry holds the id needed to find it, so a run cut short in between can meet the
    // entry again.
    if (walker.TryGetCalendarFolder(mirrored.Receive()) == S_OK) {
      task->DeleteClientCalendar(mirrored.get());
    }
    DeleteMessageFromFolder(false, item.get(), calendar_folder.get());
  }
  FRAME_RETURN();
}

CalendarUpdateFolderWalker::~CalendarUpdateFolderWalker() {
  tags_.Release();
  found_folder_.Release();
}

HRESULT CalendarUpdateFolderWalker::Initialize(const char16_t* calendar_id, SyncNamedPropTags* tags) {
  FRAME_BEGIN("CalendarUpdateFolderWalker::Initialize", TRACE_CAT_CALENDAR);
  // An empty id is refused because it would match a folder whose own id property is empty.
  FRAME_CHECK_ARG(calendar_id != nullptr && calendar_id[0] != u'\0' && tags != nullptr);
  FRAME_CHECK_HR(calendar_id_.Assign(calendar_id));
  tags_.Assign(tags);
  FRAME_RETURN();
}

HRESULT CalendarUpdateFolderWalker::DoWork(IMAPIFolder* folder, void*, void**) {
  FRAME_BEGIN("CalendarUpdateFolderWalker::DoWork", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  // The first match wins: later folders return at once without a property read. A walker that was
  // never initialized has no tags and finds nothing.
  if (found_ || !tags_) FRAME_RETURN();
  bool present = false;
  CoTaskMemStringW id;
  FRAME_CHECK_HR(GetPropertyString(folder, tags_->PR_CAL_EMAIL, &present, id.Receive()));
  // "Room-A" matches "room-a"; a folder without the property is passed over.
  if (present && !id.IsNull() && WideCompareNoCase(id.get(), calendar_id_.get()) == 0) {
    found_folder_.Assign(folder);
    found_ = true;
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT CalendarUpdateFolderWalker::TryGetCalendarFolder(IMAPIFolder** folder) {
  FRAME_BEGIN("CalendarUpdateFolderWalker::TryGetCalendarFolder", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(folder != nullptr);
  *folder = nullptr;
  if (!found_) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(found_folder_.CopyTo(folder));
  FRAME_RETURN();
}
