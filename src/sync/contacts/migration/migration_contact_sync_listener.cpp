/*
 * Receives the events of a contact upload and passes them to recorder_, which is tied to the
 * store's contacts status. The recorder must be set up by Init before the first event, and
 * CreateInstance sees to that. UploadStarting and UploadEnding bracket the run, the folder events
 * bracket each folder, and the item events fall in between. Contact group events are just traced,
 * a photo success records nothing, and a fatal error goes to ReportFatalUploadError instead of the
 * recorder.
 */
#include "sync/contacts/migration/migration_contact_sync_listener.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kPhotoUploadFailure[] = u"Failure in photo upload.";

// The values are positional, so their order must follow the fields of SyncUploadKind. The
// placeholders must stay in step with the arguments supplied for each text: the failure text takes
// two integers, a folder name and an error in eight hex digits, so E_FAIL prints as 80004005.
const SyncUploadKind kContactUpload = {
    TRACE_CAT_CONTACT,
    "MigrationContactSyncListener::FolderUploadStarting",
    "MigrationContactSyncListener::FolderUploadEnding",
    u"Migrating %d contacts from Folder %s",
    u"Success: Completed Contact upload of folder %s.",
    u"Fail: Migrating %d / %d contacts from folder %s, Error:%08x",
    u"contact",
    u"contacts folder",
    2,
    20,
    21,
    10,
    11,
    4,
    5,
};

}  // namespace

MigrationContactSyncListener::MigrationContactSyncListener() : recorder_(kContactUpload) {}

HRESULT MigrationContactSyncListener::CreateInstance(MigrationStoreStatus* store_status,
                                                     MigrationDbListener* db_listener, EventNotifier* notifier,
                                                     MigrationContactSyncListener** out) {
  FRAME_BEGIN("MigrationContactSyncListener::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  // The database listener is not among the required arguments; it is handed to the recorder as
  // given, null included.
  FRAME_CHECK_ARG(store_status != nullptr && notifier != nullptr && out != nullptr);
  RefPtr<MigrationContactSyncListener> created(new (std::nothrow) MigrationContactSyncListener());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // Init comes before Detach so that no caller gets a listener whose recorder has no status to
  // work on.
  created->recorder_.Init(store_status, store_status->contacts_status(), db_listener, notifier);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::UploadStarting() {
  FRAME_BEGIN("MigrationContactSyncListener::UploadStarting", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(recorder_.UploadStarting());
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::UploadEnding(HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::UploadEnding", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(recorder_.UploadEnding(result));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactGroupUploadStarting() {
  FRAME_BEGIN("MigrationContactSyncListener::ContactGroupUploadStarting", TRACE_CAT_CONTACT);
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Starting Contact Group Migration");
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactGroupUploadEnding(HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactGroupUploadEnding", TRACE_CAT_CONTACT);
  // Anything but S_OK is traced as a failure, so a success code such as S_FALSE also lands here
  // and prints as 00000001. The result affects the trace alone and is not passed back to the
  // caller.
  if (result != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: Migrating Contact Group, Error:%08x", static_cast<uint32_t>(result));
  } else {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Success: Completed Contact Group Migration");
  }
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::FolderUploadStarting(IMAPIFolder* folder, IMessageIterator* items) {
  return recorder_.FolderStarting(folder, items);
}

// The folder only has to be present: FolderEnding takes just the result, so it can only close the
// folder that FolderStarting opened. Each start therefore needs its end before the next start.
HRESULT MigrationContactSyncListener::FolderUploadEnding(IMAPIFolder* folder, HRESULT result) {
  if (folder == nullptr) return E_INVALIDARG;
  return recorder_.FolderEnding(result);
}

// The recorder's UploadSuccess and CopySuccess take no item, so they can only refer to the one
// announced here. This call must therefore come before a contact's outcome.
HRESULT MigrationContactSyncListener::ContactProcessingStarted(IMessage* item) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactProcessingStarted", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.ProcessingStarted(item));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactRecordedEarlier(IMessage* item, bool* recorded) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactRecordedEarlier", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(recorder_.RecordedEarlier(item, recorded));
  FRAME_RETURN();
}

// Calls LeaveOut rather than a success or failure, so a contact done earlier is not entered as a
// new outcome of this run.
HRESULT MigrationContactSyncListener::ContactFinishedEarlier(IMessage* item) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactFinishedEarlier", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.LeaveOut());
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactUploadTranslationError(IMAPIFolder* folder, IMessage* item,
                                                                    HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactUploadTranslationError", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.TranslationError(item, result));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactUploadSuccess(IMAPIFolder* folder, IMessage* item, const void*,
                                                           const void*, MemoryStream*, const void*) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactUploadSuccess", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.UploadSuccess());
  FRAME_RETURN();
}

// Passes on both the HRESULT and the service status because either can hold the cause: a request
// may fail outright, or go through and bring back a refusal.
HRESULT MigrationContactSyncListener::ContactUploadFailure(IMAPIFolder* folder, IMessage* item, const void*,
                                                           HRESULT result, VDSTATUS status, MemoryStream* body,
                                                           const void*) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactUploadFailure", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.UploadFailure(item, result, status, body, false));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactNotReached(IMAPIFolder* folder, IMessage* item, HRESULT ended) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactNotReached", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.NotReached(item, ended));
  FRAME_RETURN();
}

// Checks the arguments and records nothing: the contact's own success is reported through
// ContactUploadSuccess, and a picture is not an item of its own.
HRESULT MigrationContactSyncListener::PhotoUploadSuccess(IMAPIFolder* folder, IMessage* item, const void* translator,
                                                         VDSTATUS, MemoryStream*, const void*) {
  return folder != nullptr && item != nullptr && translator != nullptr ? S_OK : E_INVALIDARG;
}

// A picture the service did not take leaves the contact incomplete: it is
// recorded failed like a refused contact, under its own text.
HRESULT MigrationContactSyncListener::PhotoUploadFailure(IMAPIFolder* folder, IMessage* item, const void*,
                                                         HRESULT result, VDSTATUS status, MemoryStream* body,
                                                         const void*) {
  FRAME_BEGIN("MigrationContactSyncListener::PhotoUploadFailure", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr && item != nullptr);
  FRAME_CHECK_HR(recorder_.UploadFailure(item, result, status, body, false, kPhotoUploadFailure));
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactCopySuccess(IMessage* item) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactCopySuccess", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.CopySuccess());
  FRAME_RETURN();
}

HRESULT MigrationContactSyncListener::ContactCopyFailure(IMessage* item, HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactCopyFailure", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_HR(recorder_.CopyFailure(item, result));
  FRAME_RETURN();
}

// The error concerns the user rather than one contact, so no item is passed and the recorder is
// not involved. An empty user name is refused just like a null one.
HRESULT MigrationContactSyncListener::FatalUploadError(MemoryStream* body, int32_t login_error, VDSTATUS status,
                                                       const char16_t* user) {
  FRAME_BEGIN("MigrationContactSyncListener::FatalUploadError", TRACE_CAT_CONTACT);
  // A refused token comes back without a body; it is reported all the same.
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0');
  FRAME_CHECK_HR(ReportFatalUploadError("MigrationContactSyncListener::FatalUploadError", TRACE_CAT_CONTACT, body,
                                        login_error, status, user, false));
  FRAME_RETURN();
}

// There is no message object to hand on here, so the recorder has to work from the contact's table
// row.
HRESULT MigrationContactSyncListener::ContactUnreadable(IMAPIFolder* folder, const SRow& row, HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactUnreadable", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_HR(recorder_.Unreadable(row, result));
  FRAME_RETURN();
}

// No folder or row can be named when the contact root itself can't be read, so the error is all
// the recorder gets.
HRESULT MigrationContactSyncListener::ContactRootUnreadable(HRESULT result) {
  FRAME_BEGIN("MigrationContactSyncListener::ContactRootUnreadable", TRACE_CAT_CONTACT);
  FRAME_CHECK_HR(recorder_.RootUnreadable(result));
  FRAME_RETURN();
}
