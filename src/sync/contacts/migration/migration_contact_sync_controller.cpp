/*
 * Tells a contact upload which folders and items of a store to send and how to judge each result.
 * CreateInstance resolves the store's named property tags and keeps them with the migration GUID
 * and copy mode; the later calls only read these. GetUploadFolders yields the folders,
 * GetContactsForUpload the pending items of one folder, and the two action methods turn an outcome
 * into flags.
 */
#include "sync/contacts/migration/migration_contact_sync_controller.h"

#include <new>
#include <vector>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "sync/calendar/migration/folder_kind_filter.h"
#include "sync/calendar/migration/unhandled_items.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

// Out stays null unless every step succeeds: a RefPtr holds the half-built object and releases it
// on an early return, and Detach hands its reference to the caller.
HRESULT MigrationContactSyncController::CreateInstance(IMsgStore* store, NamedPropCache* cache,
                                                       const GUID* migration_guid, bool copy_mode,
                                                       MigrationContactSyncController** out) {
  FRAME_BEGIN("MigrationContactSyncController::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && cache != nullptr && migration_guid != nullptr && out != nullptr);
  RefPtr<MigrationContactSyncController> created(new (std::nothrow) MigrationContactSyncController());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->store_.Assign(store);
  created->cache_.Assign(cache);
  // GetContactsForUpload reads tags_ without a check, so creation must fail when the tags can't be
  // resolved.
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(created->tags_.Receive()));
  created->migration_guid_ = *migration_guid;
  created->copy_mode_ = copy_mode;
  FRAME_CHECK_HR(MapiMigrationStore::CreateInstance(store, created->migration_store_.Receive()));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MigrationContactSyncController::GetMigrationStore(MapiMigrationStore** store) {
  FRAME_BEGIN("MigrationContactSyncController::GetMigrationStore", TRACE_CAT_CONTACT);
  if (store != nullptr) *store = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  // The caller gets a reference of its own and must release it; the controller keeps the one it
  // holds.
  migration_store_->AddRef();
  *store = migration_store_.get();
  FRAME_RETURN();
}

HRESULT MigrationContactSyncController::GetRootContactFolder(IMAPIFolder** folder) {
  FRAME_BEGIN("MigrationContactSyncController::GetRootContactFolder", TRACE_CAT_CONTACT);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(GetRootFolderForType(store_.get(), PR_IPM_CONTACT_ENTRYID, folder));
  FRAME_RETURN();
}

// Unlike GetRootContactFolder, this answers the root of the IPM tree, so contact folders outside
// the default one can lie below it too.
HRESULT MigrationContactSyncController::GetRootUploadFolder(IMAPIFolder** folder) {
  FRAME_BEGIN("MigrationContactSyncController::GetRootUploadFolder", TRACE_CAT_CONTACT);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(GetIPMRootFolder(store_.get(), folder));
  FRAME_RETURN();
}

// Downloads are off for this controller, so the call fails with E_NOTIMPL; the GUID is zeroed
// first so that no stale value is left in it.
HRESULT MigrationContactSyncController::ConfigureContactForDownload(IMAPIFolder*, GUID* guid) {
  if (guid != nullptr) *guid = GUID{};
  return E_NOTIMPL;
}

// A call with valid arguments answers not found with a null id, so S_OK alone doesn't mean there
// is an id; callers must look at found.
HRESULT MigrationContactSyncController::GetVdataAtomId(IMessage* item, bool* found, char16_t** id) {
  if (found != nullptr) *found = false;
  if (id != nullptr) *id = nullptr;
  return item != nullptr && found != nullptr && id != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT MigrationContactSyncController::ConfigureContactForUpload(IMAPIFolder* folder, GUID* guid) {
  FRAME_BEGIN("MigrationContactSyncController::ConfigureContactForUpload", TRACE_CAT_CONTACT);
  if (guid != nullptr) *guid = GUID{};
  FRAME_CHECK_ARG(folder != nullptr && guid != nullptr);
  FRAME_CHECK_HR(InitializeSyncGuid(tags_.get(), folder, guid));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncController::GetUploadFolders(IFolderIterator** folders) {
  FRAME_BEGIN("MigrationContactSyncController::GetUploadFolders", TRACE_CAT_CONTACT);
  if (folders != nullptr) *folders = nullptr;
  FRAME_CHECK_ARG(folders != nullptr);
  RefPtr<ContactFolderFilter> filter;
  FRAME_CHECK_HR(ContactFolderFilter::CreateInstance(filter.Receive()));
  FRAME_CHECK_HR(CreateFilteredSubtreeIterator(store_.get(), filter.get(), folders));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncController::GetContactsForUpload(IMAPIFolder* folder, IMessageIterator** contacts) {
  FRAME_BEGIN("MigrationContactSyncController::GetContactsForUpload", TRACE_CAT_CONTACT);
  if (contacts != nullptr) *contacts = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && contacts != nullptr);
  // With copy mode off the list is just IPM.Contact; with it on it is IPM.Contact and
  // IPM.DistList. The iterator gets it together with the PR_MIGRATED_TO tag and the migration GUID
  // to pick the items still to do.
  std::vector<const char16_t*> classes = {u"IPM.Contact"};
  if (copy_mode_) classes.push_back(u"IPM.DistList");
  FRAME_CHECK_HR(CreateUnhandledItemIterator(folder, tags_->PR_MIGRATED_TO, &migration_guid_, classes, nullptr,
                                             contacts));
  FRAME_RETURN();
}

// Statuses that say nothing against the contact itself (it may go up in a
// later run) are reported and left unmarked.
HRESULT MigrationContactSyncController::GetContactUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result,
                                                               VDSTATUS status, MemoryStream*, const void*,
                                                               uint32_t* action) {
  FRAME_BEGIN("MigrationContactSyncController::GetContactUploadAction", TRACE_CAT_CONTACT);
  if (action != nullptr) *action = 0;
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr && action != nullptr);
  // The HRESULT decides before the status: E_FAIL with VDSTATUS_OK still gives
  // kContactActionReport. With S_OK, VDSTATUS_NOT_FOUND gives report plus unmarked, and a status
  // outside the listed ones gives report alone. The range test relies on the numeric order of the
  // VDSTATUS values, so a new one placed between its two ends joins the unmarked group.
  if (FAILED(result)) {
    *action = kContactActionReport;
  } else if (status == VDSTATUS_OK) {
    *action = 0;
  } else if ((status >= VDSTATUS_NOT_FOUND && status <= VDSTATUS_SERVER_ERROR) ||
             status == VDSTATUS_INTERNAL_SERVER_ERROR || status == VDSTATUS_SERVICE_UNAVAIL) {
    *action = kContactActionReport | kContactActionUnmarked;
  } else {
    *action = kContactActionReport;
  }
  FRAME_RETURN();
}

// A picture is judged as its contact is: a failed request or a non-zero
// status is reported (the person itself is already stamped by then).
HRESULT MigrationContactSyncController::GetPhotoUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result,
                                                             VDSTATUS status, MemoryStream* body, const void* entry,
                                                             const void*, uint32_t, uint32_t* action) {
  // The photo and its flags play no part in the decision, and the contact method's argument checks
  // apply: folder, item and action must not be null.
  return GetContactUploadAction(folder, item, result, status, body, entry, action);
}
