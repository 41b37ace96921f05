// Where the contact tasks report every step: the cycle, the upload, the
// download, the contact-group upload, each contact folder and the outcome
// of each contact, photo, copy and downloaded entry. The translators and
// service entries handed over belong to the calling task (people records or
// feed contacts) and are passed untyped.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "platform/ref_counted.h"
#include "vorlix/transport/vdata_status.h"

class NamedPropCache;

class ContactSyncListener : public RefCounted {
 public:
  virtual HRESULT SyncStarting() = 0;
  virtual HRESULT SyncDisabled() { return S_OK; }
  virtual HRESULT SyncEnding(HRESULT result, void* task) = 0;
  virtual HRESULT UploadStarting() = 0;
  virtual HRESULT UploadEnding(HRESULT result) = 0;
  virtual HRESULT DownloadStarting() = 0;
  virtual HRESULT DownloadEnding(HRESULT result) = 0;
  virtual HRESULT ContactGroupUploadStarting() { return E_NOTIMPL; }
  virtual HRESULT ContactGroupUploadEnding(HRESULT /*result*/) { return E_NOTIMPL; }
  virtual HRESULT FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) = 0;
  virtual HRESULT FolderUploadEnding(IMAPIFolder* folder, HRESULT result) = 0;
  virtual HRESULT ContactProcessingStarted(IMessage* item) = 0;
  virtual HRESULT ContactUploadTranslationError(IMAPIFolder* folder, IMessage* item, HRESULT result) = 0;
  virtual HRESULT ContactUploadSuccess(IMAPIFolder* folder, IMessage* item, const void* translator,
                                       const void* entry, MemoryStream* body, const void* extra) = 0;
  virtual HRESULT ContactUploadFailure(IMAPIFolder* folder, IMessage* item, const void* translator, HRESULT result,
                                       VDSTATUS status, MemoryStream* body, const void* entry) = 0;
  // A contact the upload never offered because a refused account or the
  // network ended it (`ended`). A host that counts contacts records it
  // failed; one that does not has nothing to do.
  virtual HRESULT ContactNotReached(IMAPIFolder* /*folder*/, IMessage* /*item*/, HRESULT /*ended*/) {
    return S_OK;
  }
  // A contact the folder lists but that cannot be opened (its stored data
  // is damaged), given by its contents row (entry id, record key, subject,
  // display name). A host that counts items records it failed and named;
  // one that does not has nothing to do.
  virtual HRESULT ContactUnreadable(IMAPIFolder* /*folder*/, const SRow& /*row*/, HRESULT /*result*/) {
    return S_OK;
  }
  // The store names its own contacts folder (by its default entry id) and
  // that folder's data is damaged: its contacts cannot be offered. A host
  // that reports failures names it; the walk fails with the result.
  virtual HRESULT ContactRootUnreadable(HRESULT /*result*/) { return S_OK; }
  // Whether an earlier run already recorded the contact uploaded, though
  // the contact lacks its own mark (the run was killed between the record
  // and the mark); a host that records nothing answers false. The caller
  // then puts the mark on without sending the contact again and tells
  // ContactFinishedEarlier, and the host leaves it out of this run's counts.
  virtual HRESULT ContactRecordedEarlier(IMessage* /*item*/, bool* recorded) {
    if (recorded == nullptr) return E_INVALIDARG;
    *recorded = false;
    return S_OK;
  }
  virtual HRESULT ContactFinishedEarlier(IMessage* /*item*/) { return S_OK; }
  virtual HRESULT PhotoUploadSuccess(IMAPIFolder* folder, IMessage* item, const void* translator, VDSTATUS status,
                                     MemoryStream* body, const void* entry) = 0;
  virtual HRESULT PhotoUploadFailure(IMAPIFolder* folder, IMessage* item, const void* translator, HRESULT result,
                                     VDSTATUS status, MemoryStream* body, const void* entry) = 0;
  virtual HRESULT ContactDownloadSuccess(IMAPIFolder* root, const void* entry, IMessage* item) = 0;
  virtual HRESULT ContactDownloadFailure(HRESULT result, IMAPIFolder* root, const void* entry, IMessage* item,
                                         uint32_t reserved) = 0;
  virtual HRESULT ContactCopySuccess(IMessage* /*item*/) { return E_NOTIMPL; }
  virtual HRESULT ContactCopyFailure(IMessage* /*item*/, HRESULT /*result*/) { return E_NOTIMPL; }
  virtual HRESULT ContactDownloadEntryError(HRESULT parse_result, const void* entry, const void* none,
                                            uint32_t reserved) = 0;
  virtual HRESULT ContactDownloadConflict(NamedPropCache* cache, IMessage* item, IMAPIFolder* folder,
                                          const void* entry, const void* photo, const GUID* sync_guid,
                                          const char16_t* default_group_id) = 0;
  virtual HRESULT FatalUploadError(MemoryStream* body, int32_t login_error, VDSTATUS status,
                                   const char16_t* user) = 0;
};
