// What the two contact tasks (the people migration and the older two-way
// contact sync) ask their host: whether to sync, upload, download and upload
// contact groups, which contact folders and contacts to upload, and what to
// do after each contact or photo upload. The two unnamed operations nobody
// calls are left out.
#pragma once

#include <cstdint>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/message_iterators.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "platform/ref_counted.h"
#include "vorlix/transport/vdata_status.h"

// Action bits after a contact upload (older task): report the failure, with
// it resolve as a conflict, leave the contact unmarked.
constexpr uint32_t kContactActionUnmarked = 0x02;
constexpr uint32_t kContactActionReport = 0x04;
constexpr uint32_t kContactActionConflict = 0x08;

class ContactSyncController : public RefCounted {
 public:
  virtual HRESULT LoadConfiguration() = 0;
  virtual HRESULT ResetConfiguration() = 0;
  virtual bool IsSyncEnabled() = 0;
  virtual bool IsDownloadEnabled() = 0;
  virtual bool IsUploadEnabled() = 0;
  virtual bool IsContactGroupUploadEnabled() = 0;
  virtual HRESULT GetRootContactFolder(IMAPIFolder** folder) = 0;
  virtual HRESULT GetRootUploadFolder(IMAPIFolder** folder) = 0;
  virtual HRESULT ConfigureContactForDownload(IMAPIFolder* folder, GUID* guid) = 0;
  virtual HRESULT GetVdataAtomId(IMessage* item, bool* found, char16_t** id) = 0;
  virtual HRESULT ConfigureContactForUpload(IMAPIFolder* folder, GUID* guid) = 0;
  virtual HRESULT GetUploadFolders(IFolderIterator** folders) = 0;
  virtual HRESULT GetContactsForUpload(IMAPIFolder* folder, IMessageIterator** contacts) = 0;
  // The two further inputs of the older task are not looked at here.
  virtual HRESULT GetContactUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result, VDSTATUS status,
                                         MemoryStream* body, const void* entry, uint32_t* action) = 0;
  // The photo's status, body, entry and the task's photo inputs.
  virtual HRESULT GetPhotoUploadAction(IMAPIFolder* folder, IMessage* item, HRESULT result, VDSTATUS status,
                                       MemoryStream* body, const void* entry, const void* photo, uint32_t flags,
                                       uint32_t* action) = 0;
  virtual bool IsDeleteUploadEnabled() = 0;
  virtual bool IsCopyModeEnabled() { return false; }
};
