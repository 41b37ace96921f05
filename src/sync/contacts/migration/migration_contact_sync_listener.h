// The migration's contact listener: as the calendar listener, with the
// contacts part of the store status, database folder type 2 and events 4/5
// (contact migrated/failed), 10/11 (folder) and 20/21 (upload). A contact
// failure is never recorded as permanent. Download reports are ignored.
#pragma once

#include "sync/calendar/migration/sync_upload_recorder.h"
#include "sync/contacts/contact_sync_listener.h"

// Takes the upload reports of one contact sync during a migration and answers its other callbacks
// with fixed results. The sync and download start and end calls return S_OK with no further
// effect, so a task that checks them can go on. The per-contact download callbacks return
// E_NOTIMPL instead. The upload, group, folder, photo and copy reports have their own overrides,
// and the class holds one SyncUploadRecorder next to them.
class MigrationContactSyncListener : public ContactSyncListener {
 public:
  // The constructor and destructor are private, so outside code gets an instance here and cannot
  // put one on the stack or delete it directly. The migration step receives the result into a
  // RefPtr.
  static HRESULT CreateInstance(MigrationStoreStatus* store_status, MigrationDbListener* db_listener,
                                EventNotifier* notifier, MigrationContactSyncListener** out);

  HRESULT SyncStarting() override { return S_OK; }
  HRESULT SyncEnding(HRESULT, void*) override { return S_OK; }
  HRESULT UploadStarting() override;
  HRESULT UploadEnding(HRESULT result) override;
  HRESULT DownloadStarting() override { return S_OK; }
  HRESULT DownloadEnding(HRESULT) override { return S_OK; }
  HRESULT ContactGroupUploadStarting() override;
  HRESULT ContactGroupUploadEnding(HRESULT result) override;
  HRESULT FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) override;
  HRESULT FolderUploadEnding(IMAPIFolder* folder, HRESULT result) override;
  HRESULT ContactProcessingStarted(IMessage* item) override;
  HRESULT ContactRecordedEarlier(IMessage* item, bool* recorded) override;
  HRESULT ContactFinishedEarlier(IMessage* item) override;
  HRESULT ContactUploadTranslationError(IMAPIFolder* folder, IMessage* item, HRESULT result) override;
  HRESULT ContactUploadSuccess(IMAPIFolder* folder, IMessage* item, const void* translator, const void* entry,
                               MemoryStream* body, const void* extra) override;
  HRESULT ContactUploadFailure(IMAPIFolder* folder, IMessage* item, const void* translator, HRESULT result,
                               VDSTATUS status, MemoryStream* body, const void* entry) override;
  HRESULT ContactNotReached(IMAPIFolder* folder, IMessage* item, HRESULT ended) override;
  HRESULT ContactUnreadable(IMAPIFolder* folder, const SRow& row, HRESULT result) override;
  HRESULT ContactRootUnreadable(HRESULT result) override;
  HRESULT PhotoUploadSuccess(IMAPIFolder* folder, IMessage* item, const void* translator, VDSTATUS status,
                             MemoryStream* body, const void* entry) override;
  HRESULT PhotoUploadFailure(IMAPIFolder* folder, IMessage* item, const void* translator, HRESULT result,
                             VDSTATUS status, MemoryStream* body, const void* entry) override;
  // Returns a failure code, unlike DownloadStarting and DownloadEnding above. Code that starts to
  // report downloaded contacts to this listener has to expect E_NOTIMPL and not read it as a
  // recorded result.
  HRESULT ContactDownloadSuccess(IMAPIFolder*, const void*, IMessage*) override { return E_NOTIMPL; }
  HRESULT ContactDownloadFailure(HRESULT, IMAPIFolder*, const void*, IMessage*, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT ContactCopySuccess(IMessage* item) override;
  HRESULT ContactCopyFailure(IMessage* item, HRESULT result) override;
  HRESULT ContactDownloadEntryError(HRESULT, const void*, const void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT ContactDownloadConflict(NamedPropCache*, IMessage*, IMAPIFolder*, const void*, const void*, const GUID*,
                                  const char16_t*) override {
    return E_NOTIMPL;
  }
  HRESULT FatalUploadError(MemoryStream* body, int32_t login_error, VDSTATUS status, const char16_t* user) override;

 private:
  MigrationContactSyncListener();
  ~MigrationContactSyncListener() override = default;

  // Held by value, so the recorder lives exactly as long as the listener and needs no null check.
  SyncUploadRecorder recorder_;
};
