#include "sync/calendar/migration_sync_helper.h"

#include <new>

#include "mapi_utilities/mapi_logging.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/network_alive.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"

bool IsNetworkAliveCheck() { return IsNetworkAlive(); }

HRESULT IsStampedWith(SyncNamedPropTags* tags, IMessage* item, const GUID* guid, bool* stamped) {
  FRAME_BEGIN("IsStampedWith", TRACE_CAT_MIGRATION);
  if (stamped != nullptr) *stamped = false;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && guid != nullptr && stamped != nullptr);
  bool found = false;
  GUID value{};
  FRAME_CHECK_HR(GetPropertyGuid(item, tags->PR_MIGRATED_TO, &found, &value));
  *stamped = found && value == *guid;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::CreateInstance(IMsgStore* store, const char16_t* user, const GUID* migration_guid,
                                            SyncNamedPropTags* tags, MigrationSyncHelper** out) {
  FRAME_BEGIN("MigrationSyncHelper::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && out != nullptr && migration_guid != nullptr);
  RefPtr<MigrationSyncHelper> created(new (std::nothrow) MigrationSyncHelper());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(created->Init(store, user, migration_guid, tags));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::Init(IMsgStore* store, const char16_t* user, const GUID* migration_guid,
                                  SyncNamedPropTags* tags) {
  FRAME_BEGIN("MigrationSyncHelper::Init", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && migration_guid != nullptr && !IsEmpty(user));
  store_.Assign(store);
  FRAME_CHECK_HR(user_.Assign(user));
  migration_guid_ = *migration_guid;
  tags_.Assign(tags);
  FRAME_RETURN();
}

bool MigrationSyncHelper::IsTaskStopped(TaskBase* task) { return task != nullptr && task->TaskStopped(); }

HRESULT MigrationSyncHelper::GetServerDeleteAction(VDSTATUS, const char16_t*, MemoryStream*, bool* keep,
                                                   bool* report) {
  if (keep != nullptr) *keep = false;
  if (report != nullptr) *report = false;
  return S_OK;
}

HRESULT MigrationSyncHelper::GetEntryStatusAction(uint32_t, VDSTATUS, bool* first, bool* second, bool* leave_item) {
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = false;
  if (leave_item != nullptr) *leave_item = false;
  return S_OK;
}

HRESULT MigrationSyncHelper::GetUnderlyingMessageStore(IMsgStore** store) {
  FRAME_BEGIN("MigrationSyncHelper::GetUnderlyingMessageStore", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr);
  store_->AddRef();
  *store = store_.get();
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::GetMAPISupport(IMAPISupport** support) {
  FRAME_BEGIN("MigrationSyncHelper::GetMAPISupport", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(support != nullptr);
  *support = nullptr;
  FRAME_FAIL_NO_ASSERT(E_NOTIMPL);
}

HRESULT MigrationSyncHelper::IsUpdatedSinceLastSync(SyncNamedPropTags* tags, IMessage* item, bool* updated,
                                                    bool* second) {
  FRAME_BEGIN("MigrationSyncHelper::IsUpdatedSinceLastSync", TRACE_CAT_MIGRATION);
  if (updated != nullptr) *updated = false;
  if (second != nullptr) *second = false;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && updated != nullptr && second != nullptr);
  bool stamped = false;
  FRAME_CHECK_HR(IsStampedWith(tags, item, &migration_guid_, &stamped));
  *updated = !stamped;
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::MarkMessageCompletedAndSave(IMessage* item, uint32_t, const char16_t*, const char16_t*,
                                                         uint32_t, const DateTime*, const GUID*) {
  FRAME_BEGIN("MigrationSyncHelper::MarkMessageCompletedAndSave", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(item != nullptr);
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(SetPropertyGuid(item, tags_->PR_MIGRATED_TO, &migration_guid_));
  FRAME_CHECK_HR(item->SaveChanges(0));
  FRAME_RETURN();
}

// A failed item is left unstamped: stamping it would keep it out of every
// later run (a streak of unavailable answers, a refused exception). Its
// failure row stays in the user's database and the next run offers it again.
HRESULT MigrationSyncHelper::MarkMessageFailedAndSave(IMessage* item, const GUID*) {
  FRAME_BEGIN("MigrationSyncHelper::MarkMessageFailedAndSave", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(item != nullptr);
  bool found = false;
  MAPIBufferPtr entry_id;
  CoTaskMemStringW text;
  if (SUCCEEDED(TryGetEntryIdProperty(item, &found, reinterpret_cast<SPropValue**>(entry_id.Receive()))) && found) {
    FRAME_CHECK_HR(AppendSBinaryToString(&static_cast<SPropValue*>(entry_id.get())->Value.bin, text));
  }
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Error migrating message with ID %s.", text.IsNull() ? u"" : text.get());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::SaveChanges(IMAPIProp* item, ULONG flags) {
  FRAME_BEGIN("MigrationSyncHelper::SaveChanges", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(item->SaveChanges(flags));
  FRAME_RETURN();
}

HRESULT MigrationSyncHelper::GetCopyTargetFolder(IMAPIFolder*, IMAPIFolder** target) {
  if (target != nullptr) *target = nullptr;
  return S_OK;
}

HRESULT MigrationSyncHelper::CopyMessage(IMessage*, IMAPIFolder*, IMessage** copy) {
  if (copy != nullptr) *copy = nullptr;
  return S_OK;
}
