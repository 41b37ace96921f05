/*
 * Plays the migration of one user from a scripted mailbox. Migrate hangs a store status under the
 * user's status, then hands contacts, calendar and e-mail steps to RunUserSteps, each wrapped in
 * the retry rule. The e-mail step goes from Run through UploadFolder to UploadItem, and two kinds
 * of failure travel differently: an item's own failure is recorded and the walk goes on, while an
 * account-wide one is passed up and ends the mailbox. One MailUpload serves all e-mail attempts,
 * so login, client and user database outlast a retry, while the controller and database listener
 * are made anew. The estimation counts come from the same spec.
 */
#include "fakes/source/test_source_entity.h"

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "migration/engine/data_migration_status.h"
#include "migration/engine/failed_message.h"
#include "migration/engine/folder_migration_status.h"
#include "migration/engine/common_utils.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main_flags.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/migration_user_status.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/server_migration_task.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"
#include "vorlix/mail/letro_api_connection.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

namespace {

constexpr char16_t kUserAgent[] = u"VorlixMivex-Test/1.0.0.0";
// This and the next code are what UploadItem gives for VDSTATUS_DENIED and VDSTATUS_FORBIDDEN.
// Both concern the account, so they end the mailbox and not just one item.
constexpr HRESULT HR_INVALID_USER = MakeHresult(0x80041065);
constexpr HRESULT HR_API_NOT_ENABLED = MakeHresult(0x80041069);

// The e-mail upload of one user: what one attempt needs, made on the first.
class MailUpload {
 public:
  // Only the user name is copied. The task, configuration, store status and spec are borrowed and
  // must outlive this object; Migrate ensures this by keeping it as a local and passing its own
  // spec_.
  MailUpload(ServerMigrationTask* task, ServerMigrationConfig* config, MigrationStoreStatus* store_status,
             const std::u16string& source_user, const TestMailboxSpec& spec)
      : task_(task), config_(config), store_status_(store_status), source_user_(source_user), spec_(spec) {}

  // One attempt over every folder: S_OK unless the mailbox ended on an
  // account-wide failure (or a stop); single items that fail cost only
  // themselves.
  HRESULT Run();

 private:
  HRESULT Prepare();
  // The folder's items; *ended is set with the mailbox's end result.
  HRESULT UploadFolder(IMigrationFolder* folder, HRESULT* ended);
  // One item: S_OK when it is recorded (success or its own failure), else
  // the account-wide failure that ends the mailbox.
  HRESULT UploadItem(TestMessageIterator* messages, IMigrationFolder* folder, const std::u16string& path,
                     FolderMigrationStatus* folder_status, int* successes);
  // Records the failure of one item and answers S_OK, so that the caller carries on with the next.
  HRESULT ItemFailed(IMigrationMessage* message, FolderMigrationStatus* folder_status, HRESULT code,
                     VDSTATUS status, MemoryStream* response);

  ServerMigrationTask* task_;
  ServerMigrationConfig* config_;
  MigrationStoreStatus* store_status_;
  std::u16string source_user_;
  const TestMailboxSpec& spec_;
  RefPtr<VorlixLogin> login_;
  RefPtr<IMigrationUserDb> user_db_;
  RefPtr<EventNotifier> notifier_;
  // Owned, and set by the last step of Prepare. Non-null therefore also means that notifier_,
  // user_db_ and login_ are ready.
  LetroApiConnection* client_ = nullptr;
  // Of the attempt that runs.
  RefPtr<TestEmailUploadController> controller_;
  RefPtr<MigrationDbListener> db_listener_;

 public:
  // The client is null when no attempt got through Prepare; otherwise the connection is closed
  // before the object goes.
  ~MailUpload() {
    if (client_ != nullptr) client_->CloseConnection();
    delete client_;
  }
};

// Called at the start of every attempt but works only until it has succeeded once. The steps form
// a chain on hr: the first failure skips the rest, and a later attempt begins the chain again.
HRESULT MailUpload::Prepare() {
  if (client_ != nullptr) return S_OK;
  const char16_t* address = task_->GetDestinationAddress();
  HRESULT hr = config_->GetMigrationEventNotifier(notifier_.Receive());
  // Success without a notifier is turned into a failure here, because the upload calls notifier_
  // without checking it.
  if (SUCCEEDED(hr) && !notifier_) hr = HR_INVALID_STATE;
  CoTaskMemStringW folder;
  if (SUCCEEDED(hr)) hr = MigrationDb::GetMigrationDbPath(folder.Receive());
  if (SUCCEEDED(hr)) hr = config_->CreateUserDb(folder.get(), address, user_db_.Receive());
  if (SUCCEEDED(hr)) hr = MigrationCommon::CreateVorlixLogin(address, config_, login_.Receive());
  if (SUCCEEDED(hr)) {
    hr = LetroApiConnection::CreateInstance(login_.get(), address, kUserAgent, config_->params()->archive_destination,
                                            config_->params()->log_secure_data, &client_);
  }
  return hr;
}

// Sets up the attempt, then walks the folders and writes the outcome into the e-mail status, the
// master database and the events. An item that failed alone marks its folder as failed but does
// not change the result here, so the e-mail status can be success beside a failed folder.
HRESULT MailUpload::Run() {
  FRAME_BEGIN("TestSource::UploadMail", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(Prepare());
  const char16_t* address = task_->GetDestinationAddress();
  FRAME_CHECK_HR(
      TestEmailUploadController::CreateInstance(source_user_, address, spec_, controller_.Receive()));
  RefPtr<IMigrationStore> store;
  FRAME_CHECK_HR(controller_->GetStore(store.Receive()));
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(config_->migration_id(), source_user_.c_str(), store.get(),
                                                     user_db_.get(), db_listener_.Receive()));
  DataMigrationStatus* email = store_status_->email_status();
  IMigrationMasterDb* master = config_->master_db();
  email->SetMigrationStart();
  // The run may have no master database; the start and end times are then left out.
  if (master != nullptr) {
    master->SetEmailMigrationStartTime(config_->migration_id(), address, GetCurrentUnixSeconds());
  }
  notifier_->NotifyAll(kEventEmailUploadStarting);

  // The start has been announced by now, so errors are gathered in result instead of returning at
  // once. That way the end time and the ending event follow a failure too.
  HRESULT result = S_OK;
  RefPtr<IMigrationFolderIterator> folders;
  result = controller_->GetUploadFolders(folders.Receive());
  bool has_folder = false;
  // A mailbox without folders skips the loop with result still S_OK and counts as a success.
  if (SUCCEEDED(result)) result = folders->Reset(&has_folder);
  while (SUCCEEDED(result) && has_folder) {
    RefPtr<IMigrationFolder> folder;
    result = folders->GetCurrent(folder.Receive());
    HRESULT ended = S_OK;
    if (SUCCEEDED(result)) result = UploadFolder(folder.get(), &ended);
    // UploadFolder can return S_OK although the mailbox has ended. Moving its end result into
    // result lets a failure code stop the loop before the next folder is tried.
    if (SUCCEEDED(result) && ended != S_OK) result = ended;
    if (SUCCEEDED(result)) result = folders->MoveNext(&has_folder);
  }
  if (result == S_OK) {
    email->SetMigrationSuccess();
  } else {
    email->SetMigrationFailure(result);
  }
  if (master != nullptr) master->SetEmailMigrationEndTime(config_->migration_id(), address, GetCurrentUnixSeconds());
  notifier_->NotifyAll(kEventEmailUploadEnding);
  // Both belong to this attempt. A retry makes new ones but goes on using the client and the user
  // database.
  db_listener_.Release();
  controller_.Release();
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

// Reports on two channels: the return value is for failures of the walk or the bookkeeping, and
// *ended for a result that closes the whole mailbox. The caller has to look at both.
HRESULT MailUpload::UploadFolder(IMigrationFolder* folder, HRESULT* ended) {
  FRAME_BEGIN("TestSource::UploadFolder", TRACE_CAT_MIGRATION);
  *ended = S_OK;
  // The cast is unchecked. It holds because Run takes its folders from the
  // TestEmailUploadController of this attempt.
  const std::u16string path = static_cast<TestMigrationFolder*>(folder)->name();
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  FRAME_CHECK_HR_NO_ASSERT(client_->CreateLabel(path.c_str(), &login_error, &status));
  // The login error is looked at before the status, since it concerns the account and not this
  // label.
  if (login_error != 0) {
    NotifyGlobalOutputWriter(45, task_->GetDestinationAddress());
    *ended = HresultFromLoginError(login_error);
    FRAME_RETURN();
  }
  // A conflict is accepted like OK, so a label that exists already, for instance from an earlier
  // attempt, does not end the mailbox. Any other status does, before an item is touched.
  if (status != VDSTATUS_OK && status != VDSTATUS_CONFLICT) {
    NotifyGlobalOutputWriter(83, path.c_str());
    *ended = HR_VDSTATUS_BASE + static_cast<HRESULT>(status);
    FRAME_RETURN();
  }
  RefPtr<IMigrationMessageIterator> walk;
  FRAME_CHECK_HR(controller_->GetMessagesForUpload(folder, walk.Receive()));
  TestMessageIterator* messages = static_cast<TestMessageIterator*>(walk.get());
  int32_t count = 0;
  // Taken before the walk, as it sizes the folder's status and is what the successes are measured
  // against at the end.
  FRAME_CHECK_HR(messages->GetMessageCount(&count));

  FRAME_CHECK_HR(db_listener_->FolderUploadStarting(folder, kFolderTypeMail, path.c_str()));
  FolderMigrationStatus* created = nullptr;
  FRAME_CHECK_HR(FolderMigrationStatus::CreateInstance(source_user_.c_str(), path.c_str(),
                                                       static_cast<uint32_t>(count), &created));
  // Kept because the next call gets the address of created and may change it; the rest of the
  // upload uses this copy.
  FolderMigrationStatus* folder_status = created;
  FRAME_CHECK_HR(store_status_->email_status()->AddFolderMigrationStatus(&created));
  notifier_->NotifyAll(kEventEmailFolderStarting, path.c_str());
  NotifyGlobalOutputWriter(30, count, path.c_str(), source_user_.c_str());

  int successes = 0;
  bool has_current = false;
  HRESULT hr = messages->Reset(&has_current);
  while (SUCCEEDED(hr) && has_current) {
    // The stop is asked for between items, so an item that has begun is finished and its rows are
    // committed first.
    if (task_->TaskStopped()) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Halting email upload by request.");
      *ended = HR_RUN_HALTED;
      break;
    }
    // Anything but S_OK here is account-wide. An item that failed alone also comes back as S_OK
    // and shows only in successes, which stays behind count.
    const HRESULT item = UploadItem(messages, folder, path, folder_status, &successes);
    if (item != S_OK) {
      *ended = item;
      break;
    }
    hr = messages->MoveNext(&has_current);
  }
  // An empty folder has 0 of 0 and is a success. With 5 items and 3 successes the trace says 2 /
  // 5, and the folder is marked failed.
  if (successes == count) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Success: Completed Email upload of folder %s.", path.c_str());
    folder_status->SetStatusSuccess();
  } else {
    // The most telling code wins: the mailbox's end result, then a failure of the walk, and E_FAIL
    // when only single items failed.
    const HRESULT code = *ended != S_OK ? *ended : (FAILED(hr) ? hr : E_FAIL);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: Migrating %d / %d messages from folder %s, Error:%08x", count - successes,
                count, path.c_str(), static_cast<uint32_t>(code));
    folder_status->SetStatusFailed(code);
  }
  notifier_->NotifyAll(kEventEmailFolderEnding, path.c_str());
  // A failed walk is returned only now, after the folder has its final status and its ending
  // event.
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Opens one item, uploads it inside a database transaction and sorts the result into success, the
// item's own failure or an account-wide failure. The order of the checks matters: first the call
// itself, then the login, then the server's status.
HRESULT MailUpload::UploadItem(TestMessageIterator* messages, IMigrationFolder* folder, const std::u16string& path,
                               FolderMigrationStatus* folder_status, int* successes) {
  const int delay = messages->CurrentDelay();
  // The scripted delay comes before the item is opened and is not cut short; a stop requested
  // meanwhile is noticed before the next item.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  RefPtr<IMigrationMessage> message;
  const HRESULT opened = messages->GetCurrent(true, message.Receive());
  if (opened != S_OK) {
    // A lost source connection ends the mailbox; any other failure to open
    // costs only this item.
    if (MigrationCommon::IsRetryableStepResult(opened)) return opened;
    // No message object exists after a failed open, so the failure is filed in the folder's status
    // under the iterator's id. The database listener is not told, and no transaction has been
    // started yet.
    const BYTE* id = nullptr;
    uint32_t length = 0;
    messages->GetCurrentId(&id, &length);
    folder_status->AddFailedMessage(Utf8ToUtf16(std::string(reinterpret_cast<const char*>(id), length)).c_str(),
                                    opened, MessageIdTypeOfStore(kMigrationStoreTypeImap));
    notifier_->NotifyAll(kEventEmailItemFailed);
    return S_OK;
  }
  // One item's rows are one transaction, committed before the next upload.
  user_db_->StartTxn();
  // A failure here or in the labels skips the upload and is handled below with the upload's own
  // failures, so the transaction is still closed by the one commit at the end.
  HRESULT hr = db_listener_->MessageProcessingStarted(message.get());
  LabelList labels;
  uint32_t flags = 0;
  if (SUCCEEDED(hr)) hr = controller_->GetLetroLabels(message.get(), folder, &flags, &labels);
  DynamicArray<const char16_t*> label_names;
  // Only the pointers are gathered. The strings still belong to labels and must stay alive until
  // UploadEntry has returned.
  for (char16_t* label : labels) label_names.Append(label);
  int32_t login_error = 0;
  VDSTATUS status = VDSTATUS_OK;
  RefPtr<MemoryStream> response;
  if (SUCCEEDED(hr)) {
    const std::string& mime = static_cast<TestMigrationMessage*>(message.get())->mime();
    hr = client_->UploadEntry(mime.data(), static_cast<uint32_t>(mime.size()), &label_names, flags, &login_error,
                              response.Receive(), &status);
  }
  // Frees the label strings whether or not the upload was reached; nothing between the label call
  // and this loop returns early.
  for (char16_t* label : labels) CoTaskMemFree(label);
  HRESULT outcome = S_OK;
  if (FAILED(hr)) {
    // A network error says nothing about the item, so it is passed up and ends the attempt without
    // a failure record. Any other failed call is charged to this item, with VDSTATUS_OK because
    // there is no server status to report.
    outcome = IsNetworkError(hr) ? hr : ItemFailed(message.get(), folder_status, hr, VDSTATUS_OK, nullptr);
  } else if (login_error != 0) {
    NotifyGlobalOutputWriter(45, task_->GetDestinationAddress());
    outcome = HresultFromLoginError(login_error);
  } else if (status == VDSTATUS_OK) {
    if (spec_.stamps) {
      // The stamps sit behind a pointer and carry their own lock, so they can be shared beyond
      // this upload. Only an item the server accepted is stamped.
      std::lock_guard<std::mutex> guard(spec_.stamps->lock);
      spec_.stamps->stamped.insert(static_cast<TestMigrationMessage*>(message.get())->key());
    }
    folder_status->IncrementSuccessCount();
    // Counted apart from the folder status because UploadFolder compares this number with the item
    // count.
    ++*successes;
    db_listener_->MessageUploadSuccess();
    notifier_->NotifyAll(kEventEmailItemMigrated);
  } else if (status == VDSTATUS_DENIED) {
    NotifyGlobalOutputWriter(20, task_->GetDestinationAddress());
    outcome = HR_INVALID_USER;
  } else if (status == VDSTATUS_FORBIDDEN) {
    NotifyGlobalOutputWriter(21, task_->GetDestinationAddress());
    outcome = HR_API_NOT_ENABLED;
  } else {
    outcome = ItemFailed(message.get(), folder_status, S_OK, status, response.get());
  }
  // As in the real uploaders, an item whose record cannot be written (a
  // full disk) stops the folder: the next run could not know it was sent.
  const HRESULT committed = user_db_->CommitTxn();
  // The commit runs for failed items too, as their failure rows belong to the same transaction. An
  // account-wide result that is already set is kept; the commit's error replaces only S_OK.
  if (FAILED(committed) && outcome == S_OK) outcome = committed;
  (void)path;
  return outcome;
}

// Writes one failure to the database listener, the events and the folder status. The caller passes
// either a failing code or, with S_OK as code, the server's status and response.
HRESULT MailUpload::ItemFailed(IMigrationMessage* message, FolderMigrationStatus* folder_status, HRESULT code,
                               VDSTATUS status, MemoryStream* response) {
  // The caller's code goes first; with S_OK the recorded value is the status added to
  // HR_VDSTATUS_BASE.
  const HRESULT recorded = code != S_OK ? code : HR_VDSTATUS_BASE + static_cast<HRESULT>(status);
  // The four statuses named here are recorded as not permanent. A failure with a code of its own
  // arrives with VDSTATUS_OK and so counts as permanent.
  const bool permanent = status != VDSTATUS_DENIED && status != VDSTATUS_SERVER_ERROR &&
                         status != VDSTATUS_INTERNAL_SERVER_ERROR && status != VDSTATUS_SERVICE_UNAVAIL;
  std::u16string details = VDataStatusHelper::VDataStatusToString(status);
  // A response body is appended after a colon, giving "status text:body". The stream is rewound
  // first, since its position may be at the end, and the string is cut to the bytes really read.
  if (response != nullptr && response->GetSize() > 0) {
    std::string body(static_cast<size_t>(response->GetSize()), '\0');
    uint32_t read = 0;
    response->Seek(0, STREAM_SEEK_SET, nullptr);
    response->Read(body.data(), static_cast<uint32_t>(body.size()), &read);
    body.resize(read);
    details += u":" + Utf8ToUtf16(body);
  }
  const std::u16string summary =
      u"Message upload failed with status code:" + std::u16string(VDataStatusHelper::VDataStatusToString(status));
  // The listener gets the short summary as well as the details, while the folder status below gets
  // the details alone; both get the same code.
  db_listener_->MessageMigrationFailed(message, recorded, permanent, summary.c_str(), nullptr, details.c_str());
  notifier_->NotifyAll(kEventEmailItemFailed);
  folder_status->AddFailedMessage(message, recorded, details.c_str(), MessageIdTypeOfStore(kMigrationStoreTypeImap));
  return S_OK;
}

// The first scripted result the attempt gets (the last repeats).
HRESULT ScriptedResult(const std::vector<HRESULT>& results, int attempt) {
  if (results.empty()) return S_OK;
  // Attempts count from 1. With the results {E_FAIL, S_OK}, attempt 1 gives index 0 and E_FAIL,
  // attempt 2 gives S_OK, and attempt 5 gives index 4, which is past the end and falls back to the
  // last, S_OK.
  const size_t index = static_cast<size_t>(attempt - 1);
  return results[index < results.size() ? index : results.size() - 1];
}

}  // namespace

HRESULT ScriptedSyncTask::DoWork() {
  // Counted before the callback, so the callback sees 1 on the first run and can act before that
  // attempt's result is given.
  ++attempts_;
  if (on_attempt_) on_attempt_(attempts_);
  return ScriptedResult(results_, attempts_);
}

// Copies both names and the spec, so later changes to the provider's mailbox do not reach an
// entity that exists already. The configuration is only pointed to.
HRESULT TestSourceEntity::CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                         MigrationConfig* config, const TestMailboxSpec& spec,
                                         TestSourceEntity** entity) {
  if (entity != nullptr) *entity = nullptr;
  if (source_user == nullptr || destination_user == nullptr || config == nullptr || entity == nullptr) {
    return E_INVALIDARG;
  }
  TestSourceEntity* created = new (std::nothrow) TestSourceEntity();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->source_user_ = source_user;
  created->destination_user_ = destination_user;
  created->config_ = config;
  created->spec_ = spec;
  *entity = created;
  return S_OK;
}

// Builds the status nodes first, then the workers and the upload, and last the steps that refer to
// them. The steps capture locals by reference, so they are valid only while this call runs.
HRESULT TestSourceEntity::Migrate(ServerMigrationTask* task) {
  FRAME_BEGIN("TestSourceEntity::Migrate", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(task != nullptr && task->config() != nullptr);
  ServerMigrationConfig* config = task->config();
  const ServerMigrationParams* params = config->params();
  RefPtr<EventNotifier> notifier;
  FRAME_CHECK_HR(config->GetMigrationEventNotifier(notifier.Receive()));
  if (!notifier) FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  MigrationUserStatus* user_status = nullptr;
  FRAME_CHECK_HR(config->GetMigrationUserStatus(source_user_.c_str(), &user_status));
  MigrationStoreStatus* created = nullptr;
  FRAME_CHECK_HR(MigrationStoreStatus::CreateInstance(source_user_.c_str(), task->GetDestinationAddress(), &created));
  // Saved for the same reason as in UploadFolder: the next call gets the address of created.
  MigrationStoreStatus* store_status = created;
  FRAME_CHECK_HR(user_status->AddMigrationStoreStatus(&created));

  // Made once, outside the steps, so each worker's attempt count carries over from one retry to
  // the next and moves through its scripted results.
  RefPtr<ScriptedSyncTask> contacts(new ScriptedSyncTask(kContactsSyncTaskType, spec_.contacts_results, spec_.on_contacts_attempt));
  RefPtr<ScriptedSyncTask> calendar(
      new ScriptedSyncTask(kCalendarSyncTaskType, spec_.calendar_results, spec_.on_calendar_attempt));
  // Both workers are initialized before a step can hand them to the task.
  FRAME_CHECK_HR(contacts->InitializeUnsignalled());
  FRAME_CHECK_HR(calendar->InitializeUnsignalled());
  if (spec_.stamps && FLAGS_force_restart) {
    // A new migration GUID: the stamps of earlier runs no longer match.
    std::lock_guard<std::mutex> guard(spec_.stamps->lock);
    // Cleared once per Migrate and not per attempt, so a retry of the e-mail step keeps the stamps
    // its earlier attempts set.
    spec_.stamps->stamped.clear();
  }
  // Lives across the retries of the e-mail step, which is what lets Prepare reuse the connection.
  MailUpload upload(task, config, store_status, source_user_, spec_);
  const int32_t retries = params->retry_count;

  UserSteps steps;
  // A scripted sync worker's step, held by the task while it runs.
  const auto sync_step = [&](ScriptedSyncTask* worker, StepWorkerSlot slot, const char16_t* trace) {
    // Naming the worker and its slot ties the scripted worker to the task for the length of the
    // step; the e-mail step below has no such worker.
    RetriedStep step;
    step.retry_trace = trace;
    step.worker = worker;
    step.slot = slot;
    step.attempt = [worker] { return worker->DoWork(); };
    return MigrationCommon::RunRetriedStep(task, retries, step);
  };
  steps.contacts = [&] {
    return sync_step(contacts.get(), StepWorkerSlot::kContacts, u"Re-trying Contacts Migration %d times");
  };
  steps.calendar = [&] {
    return sync_step(calendar.get(), StepWorkerSlot::kCalendar, u"Re-trying Calendar Migration %d times");
  };
  steps.email = [&] {
    RetriedStep step;
    step.retry_trace = u"Re-trying Email Migration %d times";
    // The retry rule's own stop check is turned off here; UploadFolder asks TaskStopped before
    // each item instead.
    step.check_stop = false;
    step.attempt = [&] { return upload.Run(); };
    return MigrationCommon::RunRetriedStep(task, retries, step);
  };
  store_status->SetMigrationStart();
  const HRESULT result = MigrationCommon::RunUserSteps(task, params->data_types, steps);
  // Only S_OK marks the store as migrated; any other result is stored as its failure code.
  if (result == S_OK) {
    store_status->SetMigrationSuccess();
  } else {
    store_status->SetMigrationFailure(result);
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Contacts and calendar answer straight from the spec, and their count is set even when the
// scripted result is a failure. E-mail is counted from the mailbox itself.
HRESULT TestSourceEntity::GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) {
  FRAME_BEGIN("TestSourceEntity::GetItemCountToMigrate", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && count != nullptr);
  if (data_type == kDataTypeContacts) {
    *count = spec_.contacts_count;
    return spec_.contacts_count_result;
  }
  if (data_type == kDataTypeCalendar) {
    *count = spec_.calendar_count;
    return spec_.calendar_count_result;
  }
  // A data type other than these three leaves the count at 0 and is not an error.
  if (data_type != kDataTypeEmail) FRAME_RETURN();
  // A scripted e-mail result ends the call before a controller or user database is made, with the
  // count still 0.
  if (spec_.email_count_result != S_OK) return spec_.email_count_result;
  CoTaskMemStringW address;
  // There is no task here to ask for the destination address, so it is built from the user name
  // and the run's destination domain.
  FRAME_CHECK_HR(GetEmailFromUserAndDomain(destination_user_.c_str(), config_->params()->destination_domain.c_str(),
                                           address.Receive()));
  RefPtr<TestEmailUploadController> controller;
  // The same kind of controller as in the upload, over the same spec, so the estimate and the
  // migration see the same mailbox.
  FRAME_CHECK_HR(TestEmailUploadController::CreateInstance(source_user_, address.get(), spec_, controller.Receive()));
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationDb::GetMigrationDbPath(folder.Receive()));
  RefPtr<IMigrationUserDb> user_db;
  FRAME_CHECK_HR(config_->CreateUserDb(folder.get(), address.get(), user_db.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::GetEmailCount(controller.get(), config_->migration_id(), user_db.get(), store, count));
  FRAME_RETURN();
}
