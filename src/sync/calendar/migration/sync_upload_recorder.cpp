/*
 * Turns the reports of an upload into folder and store status, database records, progress events
 * and output lines, with the texts and event numbers taken from kind_. Calls nest: UploadStarting,
 * FolderStarting, then ProcessingStarted and an outcome for an item, FolderEnding and
 * UploadEnding. open_item_ holds the item between its start and its outcome, so a failure that
 * ends the folder can still be charged to it. The folder members live from FolderStarting to
 * FolderEnding, and the tally of successes decides how the folder ends. Many methods chain on hr:
 * the first failing step skips the later ones.
 */
#include "sync/calendar/migration/sync_upload_recorder.h"

#include <initializer_list>
#include <utility>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/store_warnings.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/failed_message.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "vorlix/transport/vdata_login.h"

namespace {

constexpr char16_t kTranslationFailure[] = u"Failure in translation.";
constexpr char16_t kUploadFailure[] = u"Failure in upload.";

HRESULT WrapMessage(IMessage* item, RefPtr<MapiMigrationMessage>* message) {
  return MapiMigrationMessage::CreateInstance(item, message->Receive());
}

// The row's value of the tag, or null.
const SPropValue* RowValue(const SRow& row, ULONG tag) {
  // A tag includes the property's type, so a column that MAPI filled with an error (PT_ERROR) does
  // not match and counts as absent.
  for (ULONG i = 0; i < row.cValues; ++i) {
    if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i];
  }
  return nullptr;
}

// The row's first non-empty text among the tags, or null.
const char16_t* RowName(const SRow& row, std::initializer_list<ULONG> tags) {
  // The order of the tags is the order of preference: with subject before display name, the
  // display name is used only when the subject is absent or empty.
  for (const ULONG tag : tags) {
    const SPropValue* value = RowValue(row, tag);
    if (value != nullptr && value->Value.lpszW != nullptr && value->Value.lpszW[0] != u'\0') {
      // The text still belongs to the row and must not be used after the row is freed.
      return value->Value.lpszW;
    }
  }
  return nullptr;
}

}  // namespace

HRESULT ResponseBodyText(MemoryStream* body, CoTaskMemStringW* text) {
  return GetPeerTextFromStream(body, text->Receive());
}

SyncUploadRecorder::~SyncUploadRecorder() = default;

// Must run before the first report, because the status objects and the notifier are used without a
// null check. The database listener may be null; CheckDb then answers HR_INVALID_STATE.
void SyncUploadRecorder::Init(MigrationStoreStatus* store_status, DataMigrationStatus* data_status,
                              MigrationDbListener* db_listener, EventNotifier* notifier) {
  store_status_ = store_status;
  data_status_ = data_status;
  db_listener_.Assign(db_listener);
  notifier_.Assign(notifier);
}

// folder_status_ is set only while a folder is open, so an outcome reported before FolderStarting
// or after FolderEnding is refused here.
HRESULT SyncUploadRecorder::CheckFolder() const { return folder_status_ != nullptr ? S_OK : HR_INVALID_STATE; }
HRESULT SyncUploadRecorder::CheckDb() const { return db_listener_ ? S_OK : HR_INVALID_STATE; }

HRESULT SyncUploadRecorder::UploadStarting() {
  item_failed_ = false;
  // Only the growth of this counter matters: UploadEnding compares it with the value kept here, so
  // notes made before this step are not held against it.
  unread_folders_at_start_ = StoreWarningScope::UnreadFolderNotes();
  HRESULT hr = data_status_->SetMigrationStart();
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.upload_starting_event);
  return hr;
}

HRESULT SyncUploadRecorder::UploadEnding(HRESULT result) {
  // A step one of whose items failed, or whose walk passed over a folder it
  // could not open or list (named with the store's other such folders once
  // the steps are done), never says it succeeded.
  HRESULT ended = result == S_OK && item_failed_ ? HR_ITEMS_FAILED : result;
  // Applies only if nothing else has failed: a failing result or HR_ITEMS_FAILED is kept. With 2
  // notes at the start and 3 now, an otherwise good step ends with MAPI_E_CORRUPT_DATA.
  if (ended == S_OK && StoreWarningScope::UnreadFolderNotes() > unread_folders_at_start_) ended = MAPI_E_CORRUPT_DATA;
  HRESULT hr = ended == S_OK ? data_status_->SetMigrationSuccess() : data_status_->SetMigrationFailure(ended);
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.upload_ending_event);
  return hr;
}

HRESULT SyncUploadRecorder::FolderStarting(IMAPIFolder* folder, IMessageIterator* items) {
  FRAME_BEGIN(kind_.folder_starting, kind_.category);
  FRAME_CHECK_ARG(folder != nullptr && items != nullptr);
  // One folder at a time: the previous one must be closed by FolderEnding, or its tallies would be
  // overwritten.
  if (folder_) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive()));
  ULONG count = 0;
  FRAME_CHECK_HR(items->GetMessageCount(&count));
  const int32_t total = static_cast<int32_t>(count);
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, kind_.starting_text, total, name.get());
  FolderMigrationStatus* created = nullptr;
  FRAME_CHECK_HR(FolderMigrationStatus::CreateInstance(store_status_->store_name(), name.get(), count, &created));
  // A second pointer is kept because AddFolderMigrationStatus receives the address of `created`
  // and can change it.
  FolderMigrationStatus* folder_status = created;
  const HRESULT added = data_status_->AddFolderMigrationStatus(&created);
  if (FAILED(added)) {
    // The status was not taken over, so whatever `created` still holds is freed here.
    delete created;
    FRAME_FAIL(added);
  }
  // The folder counts as open from here, before the database and the notifier are tried. If one of
  // those steps fails, the members stay set until FolderEnding clears them.
  folder_.Assign(folder);
  folder_total_ = total;
  folder_status_ = folder_status;
  // Detach moves the string into the member and leaves `name` without it, so the code below reads
  // folder_name_.
  folder_name_.Attach(name.Detach());
  folder_successes_ = 0;
  FRAME_CHECK_HR(CheckDb());
  RefPtr<MapiMigrationFolder> wrapped;
  FRAME_CHECK_HR(MapiMigrationFolder::CreateInstance(folder, wrapped.Receive()));
  FRAME_CHECK_HR(db_listener_->FolderUploadStarting(wrapped.get(), kind_.folder_type));
  FRAME_CHECK_HR(notifier_->NotifyAll(kind_.folder_starting_event, folder_name_.get()));
  FRAME_RETURN();
}

HRESULT SyncUploadRecorder::FolderEnding(HRESULT result) {
  FRAME_BEGIN(kind_.folder_ending, kind_.category);
  if (!folder_) FRAME_FAIL(HR_INVALID_STATE);
  HRESULT hr = S_OK;
  if (FAILED(result)) {
    // Charges the item in progress with the failure while folder_status_ is still set, as
    // UploadFailure needs it. If that recording fails it is only traced, and the folder is closed
    // all the same.
    hr = FailOpenItem(result);
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The item the failure stopped was not recorded (Error:%08x).",
                  static_cast<uint32_t>(hr));
    }
  }
  open_item_.Release();
  // The tally decides, not `result`. With 10 items and 9 successes the folder fails, and the trace
  // tells of 1 out of 10; had the tenth been taken out by LeaveOut, the total would be 9 and the
  // folder would succeed.
  if (folder_successes_ == folder_total_) {
    TRACE_FRAME(TRACE_LEVEL_ALWAYS, kind_.success_text, folder_name_.get());
    hr = folder_status_->SetStatusSuccess();
  } else {
    TRACE_FRAME(TRACE_LEVEL_ERROR, kind_.failure_text, folder_total_ - folder_successes_, folder_total_,
                folder_name_.get(), static_cast<uint32_t>(result));
    hr = folder_status_->SetStatusFailed(result);
  }
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.folder_ending_event, folder_name_.get());
  // Cleared even when the status or the event failed, and hr is checked only afterwards; otherwise
  // the next FolderStarting would be refused.
  folder_.Release();
  folder_status_ = nullptr;
  folder_name_.Free();
  folder_total_ = 0;
  folder_successes_ = 0;
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

HRESULT SyncUploadRecorder::ProcessingStarted(IMessage* item) {
  HRESULT hr = CheckDb();
  RefPtr<MapiMigrationMessage> message;
  if (SUCCEEDED(hr)) hr = WrapMessage(item, &message);
  if (SUCCEEDED(hr)) hr = db_listener_->MessageProcessingStarted(message.get());
  // The item is held as open only once the database has accepted its start, so FailOpenItem does
  // not report an item whose start was not recorded.
  if (SUCCEEDED(hr)) open_item_.Assign(item);
  return hr;
}

HRESULT SyncUploadRecorder::TranslationError(IMessage* item, HRESULT result) {
  // Set before any step that can fail, so UploadEnding does not report success even if this
  // failure cannot be recorded.
  item_failed_ = true;
  // An item that cannot be translated (its times, its recurrence) is
  // named, by its subject or display name, else by its entry id.
  if (item != nullptr) {
    CoTaskMemStringW name;
    if (FAILED(GetPropertyString(item, PR_SUBJECT_W, name.Receive())) || name.IsNull() || name.get()[0] == u'\0') {
      // Drops an empty subject so the holder can receive the display name; if that cannot be read
      // either, the line is made without a name.
      name.Free();
      if (FAILED(GetPropertyString(item, PR_DISPLAY_NAME_W, name.Receive()))) name.Free();
    }
    CoTaskMemStringW id;
    SBinaryPtr entry_id;
    // The id is a best effort: without one the line is still written, and the failure is recorded
    // as usual.
    if (SUCCEEDED(GetPropertyBinary(item, PR_ENTRYID, &entry_id)) && entry_id.lpb != nullptr) {
      (void)BinaryValue(entry_id.lpb, entry_id.cb).ToHexString(id.Receive());
    }
    TellFailedItem("SyncUploadRecorder::TranslationError", kind_.category,
                   FailedItemLine(kind_.item_noun, name.get(), id.get(), folder_name_.get(),
                                  store_status_->store_name(), result));
  }
  HRESULT hr = CheckFolder();
  if (SUCCEEDED(hr)) hr = CheckDb();
  if (SUCCEEDED(hr)) hr = folder_status_->IncrementFailedCount();
  // Released whatever hr says, since the item now has its outcome; otherwise a failing
  // FolderEnding would fail it a second time.
  open_item_.Release();
  RefPtr<MapiMigrationMessage> message;
  if (SUCCEEDED(hr)) hr = WrapMessage(item, &message);
  if (SUCCEEDED(hr)) hr = db_listener_->MessageMigrationFailed(message.get(), result, false, kTranslationFailure,
                                                               nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.item_failed_event);
  return hr;
}

HRESULT SyncUploadRecorder::UploadSuccess() {
  HRESULT hr = CheckFolder();
  if (SUCCEEDED(hr)) hr = CheckDb();
  if (SUCCEEDED(hr)) hr = folder_status_->IncrementSuccessCount();
  open_item_.Release();
  if (SUCCEEDED(hr)) {
    // Counted before the database is told: if that write fails, the item still counts as uploaded
    // when the folder ends.
    ++folder_successes_;
    // No item is passed, so this relies on the one that ProcessingStarted gave the listener.
    hr = db_listener_->MessageUploadSuccess();
  }
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.item_migrated_event);
  return hr;
}

HRESULT SyncUploadRecorder::UploadFailure(IMessage* item, HRESULT result, VDSTATUS status, MemoryStream* body,
                                          bool permanent, const char16_t* failure_text) {
  item_failed_ = true;
  HRESULT hr = CheckFolder();
  if (SUCCEEDED(hr)) hr = CheckDb();
  // A failure the service answered with success (or did not answer) is
  // told by its own text: a code is never shown with the name of success.
  const char16_t* status_name = status != VDSTATUS_OK ? VDataStatusHelper::VDataStatusToString(status)
                                : failure_text != nullptr ? failure_text
                                                          : kUploadFailure;
  if (SUCCEEDED(hr)) hr = folder_status_->AddFailedMessage(item, result, status_name);
  // The outcome is known, so FolderEnding must not find the item still open. The caller needs its
  // own reference to `item`, as this may drop the one held here.
  open_item_.Release();
  RefPtr<MapiMigrationMessage> message;
  if (SUCCEEDED(hr)) hr = WrapMessage(item, &message);
  CoTaskMemStringW text;
  if (SUCCEEDED(hr)) hr = ResponseBodyText(body, &text);
  CoTaskMemStringW detail;
  if (SUCCEEDED(hr)) hr = detail.Format(u"%s:%s", status_name, text.get());
  // A failure the service did not answer (an OK status) is recorded with
  // its own HRESULT: the status form of OK would record no error at all.
  HRESULT recorded = FAILED(result) ? result : S_OK;
  // An answer from the service outranks `result`: a status numbered 5 is recorded as
  // HR_VDSTATUS_BASE + 5, even if `result` is itself a failure.
  if (status != VDSTATUS_OK) recorded = HR_VDSTATUS_BASE + static_cast<HRESULT>(status);
  if (SUCCEEDED(hr)) {
    // The database gets two texts: the general failure text, and the detail made of the status
    // name, a colon and the response body.
    hr = db_listener_->MessageMigrationFailed(message.get(), recorded, permanent,
                                              failure_text != nullptr ? failure_text : kUploadFailure, nullptr,
                                              detail.get());
  }
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.item_failed_event);
  return hr;
}

// Sends the failed-item event but leaves item_failed_ alone, so a skipped item does not by itself
// turn the step into HR_ITEMS_FAILED. It writes nothing to the database and, unlike the other
// outcomes, accepts a call with no folder open.
HRESULT SyncUploadRecorder::Skipped() {
  open_item_.Release();
  if (folder_status_ != nullptr) folder_status_->IncrementSkippedCount();
  return notifier_->NotifyAll(kind_.item_failed_event);
}

HRESULT SyncUploadRecorder::RecordedEarlier(IMessage* item, bool* recorded) {
  // Cleared first, so a caller that overlooks a failure does not take the item for one already
  // migrated.
  if (recorded != nullptr) *recorded = false;
  if (item == nullptr || recorded == nullptr) return E_INVALIDARG;
  HRESULT hr = CheckFolder();
  if (SUCCEEDED(hr)) hr = CheckDb();
  RefPtr<MapiMigrationMessage> message;
  if (SUCCEEDED(hr)) hr = WrapMessage(item, &message);
  if (SUCCEEDED(hr)) hr = db_listener_->IsMessageMigrated(message.get(), recorded);
  return hr;
}

HRESULT SyncUploadRecorder::LeaveOut() {
  const HRESULT hr = CheckFolder();
  if (FAILED(hr)) return hr;
  open_item_.Release();
  // Lowers the total that FolderEnding compares with the successes: 10 items with one left out
  // need only 9 successes. The test keeps the total from going below zero.
  if (folder_total_ > 0) --folder_total_;
  folder_status_->UncountItem();
  return S_OK;
}

HRESULT SyncUploadRecorder::FailOpenItem(HRESULT result) {
  if (!open_item_) return S_OK;
  // The local reference keeps the item alive through the call, because UploadFailure releases
  // open_item_.
  RefPtr<IMessage> stopped(std::move(open_item_));
  // VDSTATUS_OK stands for no answer from the service, which makes UploadFailure record `result`
  // itself.
  return UploadFailure(stopped.get(), result, VDSTATUS_OK, nullptr, false);
}

HRESULT SyncUploadRecorder::NotReached(IMessage* item, HRESULT ended) {
  // `ended` is recorded as the item's error, so a success code is refused.
  if (item == nullptr || !FAILED(ended)) return E_INVALIDARG;
  CoTaskMemStringW text;
  HRESULT hr = text.Format(u"Not attempted: the upload ended, Error:%08x", static_cast<uint32_t>(ended));
  // The item the end stopped is failed first, while the database still
  // holds it as the item in progress.
  if (SUCCEEDED(hr)) hr = FailOpenItem(ended);
  // The item was never started, so it is started here to make it the database's item in progress
  // before its failure is written. If the upload stops at item 3 of 5, the call for item 4 first
  // fails item 3 and then records item 4; the call for item 5 finds no open item and records only
  // its own.
  if (SUCCEEDED(hr)) hr = ProcessingStarted(item);
  if (SUCCEEDED(hr)) hr = UploadFailure(item, ended, VDSTATUS_OK, nullptr, false, text.get());
  return hr;
}

HRESULT SyncUploadRecorder::Unreadable(const SRow& row, HRESULT result) {
  FRAME_BEGIN("SyncUploadRecorder::Unreadable", kind_.category);
  FRAME_CHECK_ARG(FAILED(result));
  FRAME_CHECK_HR(CheckFolder());
  FRAME_CHECK_HR(CheckDb());
  item_failed_ = true;
  const SPropValue* entry_id = RowValue(row, PR_ENTRYID);
  const SPropValue* record_key = RowValue(row, PR_RECORD_KEY);
  // The item is identified by its record key when the row has a non-empty one, else by its entry
  // id. With neither there is nothing to record it under, and the call fails.
  const SPropValue* key = record_key != nullptr && record_key->Value.bin.cb > 0 ? record_key : entry_id;
  if (key == nullptr || key->Value.bin.cb == 0) FRAME_FAIL(E_INVALIDARG);
  const BinaryValue identity(key->Value.bin.lpb, key->Value.bin.cb);
  CoTaskMemStringW id;
  // The output line shows the entry id when the row has one, so it can differ from the key
  // recorded below.
  FRAME_CHECK_HR(BinaryValue(entry_id != nullptr ? entry_id->Value.bin.lpb : key->Value.bin.lpb,
                             entry_id != nullptr ? entry_id->Value.bin.cb : key->Value.bin.cb)
                     .ToHexString(id.Receive()));
  TellFailedItem("SyncUploadRecorder::Unreadable", kind_.category,
                 FailedItemLine(kind_.item_noun, RowName(row, {PR_SUBJECT_W, PR_DISPLAY_NAME_W}), id.get(),
                                folder_name_.get(), store_status_->store_name(), result));
  CoTaskMemStringW key_text;
  FRAME_CHECK_HR(identity.ToHexString(key_text.Receive()));
  // There is no opened message to pass, so the failure is listed under the key's hex text.
  FRAME_CHECK_HR(folder_status_->AddFailedMessage(key_text.get(), result, MessageIdTypeOfStore(kMigrationStoreTypeMapi)));
  CoTaskMemStringW description;
  FRAME_CHECK_HR(description.Format(u"Item could not be read from its source:0x%08x", static_cast<uint32_t>(result)));
  // Must come before the failure is reported: that call passes a null message, and this id tells
  // the listener which item is meant.
  FRAME_CHECK_HR(db_listener_->SetMessageId(identity));
  FRAME_CHECK_HR(db_listener_->MessageMigrationFailed(nullptr, result, false, description.get(), nullptr, nullptr));
  FRAME_CHECK_HR(notifier_->NotifyAll(kind_.item_failed_event));
  FRAME_RETURN();
}

// Only writes the output line. It counts nothing, records nothing in the database and does not set
// item_failed_, so it also works while no folder is open.
HRESULT SyncUploadRecorder::RootUnreadable(HRESULT result) {
  FRAME_BEGIN("SyncUploadRecorder::RootUnreadable", kind_.category);
  FRAME_CHECK_ARG(FAILED(result));
  TellFailedItem("SyncUploadRecorder::RootUnreadable", kind_.category,
                 UnreadFolderLine(std::u16string(kind_.root_noun) + u" for store=" + store_status_->store_name(),
                                  result));
  FRAME_RETURN();
}

// Counts towards the folder's successes just as UploadSuccess does, but writes nothing to the
// database.
HRESULT SyncUploadRecorder::CopySuccess() {
  HRESULT hr = CheckFolder();
  if (SUCCEEDED(hr)) hr = folder_status_->IncrementSuccessCount();
  if (SUCCEEDED(hr)) {
    ++folder_successes_;
    hr = notifier_->NotifyAll(kind_.item_migrated_event);
  }
  return hr;
}

// Marks the step as failed and lists the item in the folder status; like CopySuccess it makes no
// database record.
HRESULT SyncUploadRecorder::CopyFailure(IMessage* item, HRESULT result) {
  item_failed_ = true;
  HRESULT hr = CheckFolder();
  CoTaskMemStringW text;
  if (SUCCEEDED(hr)) hr = text.Format(u"Message copy failed with error 0x%08x", static_cast<uint32_t>(result));
  if (SUCCEEDED(hr)) hr = folder_status_->AddFailedMessage(item, result, text.get());
  if (SUCCEEDED(hr)) hr = notifier_->NotifyAll(kind_.item_failed_event);
  return hr;
}

HRESULT ReportFatalUploadError(const char* function, unsigned category, MemoryStream* body, int32_t login_error,
                               VDSTATUS status, const char16_t* user, bool login_error_ends_without_body) {
  FRAME_BEGIN(function, category);
  CoTaskMemStringW text;
  // Read first because the trace below quotes it; if the body cannot be read, the call ends before
  // any message is written.
  FRAME_CHECK_HR(ResponseBodyText(body, &text));
  // Tested before the general login error, which would otherwise report an unreachable endpoint as
  // a wrong user name or password.
  if (IsLoginNetworkFailure(login_error)) {
    // The token endpoint could not be reached: nothing was refused.
    NotifyServiceUnreachable(user, LoginFailureHresult(login_error));
    FRAME_RETURN();
  }
  if (login_error != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:Invalid username/password. Response is: %s", text.get());
    NotifyGlobalOutputWriter(45, user);
    // With no body and the flag set, the status is not looked at. Otherwise the check below still
    // runs, so one call can write both message 45 and message 20.
    if (body == nullptr && login_error_ends_without_body) FRAME_RETURN();
  }
  if (status == VDSTATUS_DENIED) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Fail:Invalid/non-existent Vorlix User=%s", user);
    NotifyGlobalOutputWriter(20, user);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
