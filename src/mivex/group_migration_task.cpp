/*
 * Uploads the posts of one public folder to one group and records how that went. The task holds an
 * uploader, whose base class calls back into the overrides here: for the one-folder walk, for the
 * folder's messages, and to translate a message to MIME and send it through the groups client. The
 * uploader's GUID and start time, both fixed when it is made, bound which posts are offered. The
 * status objects made with the uploader are started, read and closed by the task, which turns
 * failed posts into a failed folder.
 */
#include "mivex/group_migration_task.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/email/migration_email_upload_listener.h"
#include "mivex/mapi_migration/email/migration_email_fetcher.h"
#include "mivex/mapi_migration/email/migration_email_translator.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mivex/mapi_migration/mapi_migration_message_iterator.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "mivex/mapi_migration/mapi_migration_support.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_store_status.h"
#include "migration/engine/run_outcome.h"
#include "migration_db/migration_user_db_i.h"
#include "migration/engine/migration_user_status.h"
#include "mivex/mivex_config.h"
#include "platform/system_time.h"
#include "platform/task_memory.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/groups/vgroups_connection.h"

// 16777216 is 16 * 1024 * 1024, so the default is 16 MiB; both limits are read when an uploader
// builds its translator.
DEFINE_int32(max_groups_msg_size_in_bytes, 16777216, u"Max allowed public folder post size in bytes");
DEFINE_int32(max_groups_mime_size_in_bytes, 16777216, u"Max allowed public folder post MIME size in bytes");

// SingleFolderIterator

HRESULT SingleFolderIterator::CreateInstance(IMigrationFolder* folder, SingleFolderIterator** out) {
  FRAME_BEGIN("SingleFolderIterator::CreateInstance", TRACE_CAT_GROUPS);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && out != nullptr);
  RefPtr<SingleFolderIterator> created(new (std::nothrow) SingleFolderIterator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->folder_.Assign(folder);
  *out = created.Detach();
  FRAME_RETURN();
}

// The walk keeps no position. Reset reports a folder and MoveNext reports the end, so a loop that
// runs Reset, GetCurrent, MoveNext sees the folder exactly once.
HRESULT SingleFolderIterator::Reset(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  *has_current = true;
  return S_OK;
}

HRESULT SingleFolderIterator::MoveNext(bool* has_current) {
  if (has_current == nullptr) return E_INVALIDARG;
  *has_current = false;
  return S_OK;
}

// Answers the same folder even after MoveNext has reported the end, so callers must go by
// has_current.
HRESULT SingleFolderIterator::GetCurrent(IMigrationFolder** folder) {
  if (folder == nullptr) return E_INVALIDARG;
  return folder_.CopyTo(folder);
}

HRESULT SingleFolderIterator::GetFolderCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 1;
  return S_OK;
}

// GroupUploader

GroupUploader::GroupUploader(VGroupsConnection* connection) : BaseMessageUploader(connection) {}

GroupUploader::~GroupUploader() = default;

VGroupsConnection* GroupUploader::groups_connection() const {
  return static_cast<VGroupsConnection*>(connection());
}

HRESULT GroupUploader::CreateInstance(IMsgStore* store, IMAPIFolder* folder, GroupMigrationTask* task,
                                      const char16_t* address, MivexConfig* config, IAddrBook* address_book,
                                      GroupUploader** out) {
  FRAME_BEGIN("GroupUploader::CreateInstance", TRACE_CAT_GROUPS);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && task != nullptr && folder != nullptr && !IsEmpty(address) &&
                  config != nullptr && config->params() != nullptr && out != nullptr);
  RefPtr<EventNotifier> notifier;
  FRAME_CHECK_HR(config->GetMigrationEventNotifier(notifier.Receive()));
  if (!notifier) FRAME_FAIL(HR_INVALID_STATE);
  const ServerMigrationParams* run = config->params();

  // The display name serves as the source user of both status objects and is passed to the
  // database listener; a folder whose name cannot be read gets no uploader.
  CoTaskMemStringW display_name;
  FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, display_name.Receive()));

  // Group posts keep no per-user database: their rows go nowhere.
  RefPtr<IMigrationUserDb> user_db;
  FRAME_CHECK_HR(MigrationUserDbDummy::CreateInstance(user_db.Receive()));
  RefPtr<MapiMigrationStore> store_wrapper;
  FRAME_CHECK_HR(MapiMigrationStore::CreateInstance(store, store_wrapper.Receive()));
  RefPtr<MigrationDbListener> db_listener;
  FRAME_CHECK_HR(MigrationDbListener::CreateInstance(config->migration_id(), display_name.get(), store_wrapper.get(),
                                                     user_db.get(), db_listener.Receive()));

  // The administrator's groups client is the uploader's connection.
  RefPtr<VorlixLogin> login;
  FRAME_CHECK_HR_NO_ASSERT(
      MigrationCommon::CreateVorlixLogin(run->destination_admin.c_str(), config, login.Receive()));
  // Held raw because the uploader's constructor takes it. Until the uploader exists this method
  // must delete it, hence the explicit delete when the allocation fails; afterwards nothing here
  // touches it.
  VGroupsConnection* connection = nullptr;
  FRAME_CHECK_HR(VGroupsConnection::CreateInstance(login.get(), run->destination_domain.c_str(), &connection));
  RefPtr<GroupUploader> created(new (std::nothrow) GroupUploader(connection));
  if (!created) {
    delete connection;
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  FRAME_CHECK_HR(MapiMigrationFolder::CreateInstance(folder, created->folder_.Receive()));
  created->config_.Assign(config);
  FRAME_CHECK_HR(NamedPropCache::CreateInstance(store, created->named_props_.Receive()));
  // Kept on the public folder itself; a forced restart makes a new one, so
  // every post is offered again.
  FRAME_CHECK_HR(MigrationEmailFetcher::GetMigrationGUID(run->force_restart, folder, &created->migration_guid_));

  FRAME_CHECK_HR(MigrationUserStatus::CreateInstance(display_name.get(), address, created->user_status_.Receive()));
  MigrationStoreStatus* store_status = nullptr;
  FRAME_CHECK_HR(MigrationStoreStatus::CreateInstance(display_name.get(), address, &store_status));
  created->store_status_ = store_status;
  // The store status changes hands by address: once the user status has taken it, the local
  // pointer must be null for the delete to do nothing. On failure store_status_ is cleared,
  // because the object it points to has just been deleted. The result is checked only after this
  // clean-up.
  const HRESULT added = created->user_status_->AddMigrationStoreStatus(&store_status);
  delete store_status;
  if (FAILED(added)) created->store_status_ = nullptr;
  FRAME_CHECK_HR(added);

  RefPtr<MapiMigrationSupport> support;
  FRAME_CHECK_HR(MapiMigrationSupport::CreateInstance(created->named_props_.get(), store, support.Receive()));
  FRAME_CHECK_HR(MigrationEmailUploadListener::CreateInstance(&created->migration_guid_, created->store_status_,
                                                              notifier.get(), config, support.get(),
                                                              db_listener.get(),
                                                              created->upload_listener_.Receive()));
  FRAME_CHECK_HR(created->Init(store_wrapper.get(), created->upload_listener_.get(), task, address));

  FRAME_CHECK_HR(CreateMimeConverterSession(created->converter_.Receive()));
  FRAME_CHECK_HR(ExchangeAddressCache::CreateInstance(created->address_cache_.Receive()));
  created->address_book_.Assign(address_book);
  // The translator takes raw pointers to the property cache, the converter and the address cache,
  // so those are made first and kept as members beside it. The address book is passed on as given
  // and may be null.
  created->translator_.Attach(new (std::nothrow) GroupMessageTranslator(
      created->named_props_.get(), created->converter_.get(), FLAGS_max_groups_msg_size_in_bytes,
      FLAGS_max_groups_mime_size_in_bytes, run->destination_domain.c_str(), created->address_cache_.get(),
      address_book, address));
  if (!created->translator_) FRAME_FAIL(E_OUTOFMEMORY);
  // Taken when the uploader is made, not when its task gets a thread: a post changed while the
  // task waits in the queue falls after this time and is not offered.
  GetSystemTimeAsFileTime(&created->run_start_);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT GroupUploader::GetFolderIterator(IMigrationFolderIterator** folders) {
  FRAME_BEGIN("GroupUploader::GetFolderIterator", TRACE_CAT_GROUPS);
  if (folders != nullptr) *folders = nullptr;
  FRAME_CHECK_ARG(folders != nullptr);
  if (!folder_) FRAME_FAIL(HR_INVALID_STATE);
  SingleFolderIterator* created = nullptr;
  FRAME_CHECK_HR(SingleFolderIterator::CreateInstance(folder_.get(), &created));
  *folders = created;
  FRAME_RETURN();
}

HRESULT GroupUploader::TryPreProcessFolder() {
  FRAME_BEGIN("GroupUploader::TryPreProcessFolder", TRACE_CAT_GROUPS);
  if (!store_ || !current_folder_) FRAME_FAIL(HR_INVALID_STATE);
  // Label flags are cleared before the path is read, so none from an earlier folder remain even
  // when this folder is skipped.
  label_flags_ = 0;
  bool under_root = false;
  CoTaskMemStringW path;
  FRAME_CHECK_HR(store_->GetFullFolderPath(current_folder_.get(), &under_root, path.Receive()));
  // A missing or empty path is treated like a folder outside the root; the path kept from before
  // is left alone then.
  if (!under_root || path.IsNull() || path.get()[0] == u'\0') {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  current_folder_path_.Attach(path.Detach());
  FRAME_RETURN();
}

// Builds the walk in two layers: the fetcher's iterator picks the posts by the migration GUID and
// the start time, and the reversed iterator wraps it to go through the folder's table from the
// other end.
HRESULT GroupUploader::GetMessageIterator(IMigrationMessageIterator** messages) {
  FRAME_BEGIN("GroupUploader::GetMessageIterator", TRACE_CAT_GROUPS);
  if (messages != nullptr) *messages = nullptr;
  FRAME_CHECK_ARG(messages != nullptr);
  if (!current_folder_ || !config_) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPIFolder> folder;
  FRAME_CHECK_HR(current_folder_->GetUnderlyingFolder(folder.Receive()));
  EmailIteratorParams params;
  params.guid = &migration_guid_;
  params.run_start = run_start_;
  GUID used{};
  RefPtr<IMessageIterator> walk;
  FRAME_CHECK_HR(MigrationEmailFetcher::CreateEmailIterator(folder.get(), config_->params()->force_restart, params,
                                                            &used, walk.Receive()));
  RMapiMigrationMessageIterator* reversed = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(RMapiMigrationMessageIterator::CreateInstance(folder.get(), walk.get(), &reversed));
  *messages = reversed;
  FRAME_RETURN();
}

HRESULT GroupUploader::TranslateMessage(IStream** mime) {
  FRAME_BEGIN("GroupUploader::TranslateMessage", TRACE_CAT_GROUPS);
  if (mime != nullptr) *mime = nullptr;
  FRAME_CHECK_ARG(mime != nullptr);
  if (!current_folder_ || !current_message_ || !translator_) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPIFolder> folder;
  FRAME_CHECK_HR(current_folder_->GetUnderlyingFolder(folder.Receive()));
  // The translator needs the IMessage, which is reached here through MapiMigrationMessage; a
  // current message of another class is a state error, not a post to skip.
  auto* post = dynamic_cast<MapiMigrationMessage*>(current_message_.get());
  if (post == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMessage> message;
  FRAME_CHECK_HR(post->GetUnderlyingMessage(message.Receive()));
  FRAME_CHECK_HR_NO_ASSERT(translator_->Translate(folder.get(), message.get(), mime));
  FRAME_RETURN();
}

HRESULT GroupUploader::CallUploadAPI(IStream* mime, int32_t* auth_status, IStream** response,
                                     int32_t* remote_status) {
  FRAME_BEGIN("GroupUploader::CallUploadAPI", TRACE_CAT_GROUPS);
  FRAME_CHECK_ARG(mime != nullptr && auth_status != nullptr && response != nullptr && remote_status != nullptr);
  VGroupsConnection* connection = groups_connection();
  if (connection == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  VDSTATUS status = VDSTATUS_OK;
  // The result is held back until the remote status has been written, so the caller gets that
  // status even when the call fails.
  const HRESULT hr = connection->UploadEmail(user_.get(), mime, auth_status, &status, response);
  *remote_status = static_cast<int32_t>(status);
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT GroupUploader::ProcessMessage() {
  FRAME_BEGIN("GroupUploader::ProcessMessage", TRACE_CAT_GROUPS);
  if (!current_message_) FRAME_FAIL(HR_INVALID_STATE);
  // The listener hears of the post before translation begins, so a post that fails to translate
  // has already been announced; if the listener fails, the post is not uploaded.
  FRAME_CHECK_HR(listener()->MessageProcessingStarted(current_message_.get()));
  FRAME_CHECK_HR_NO_ASSERT(TranslateAndUploadMessage(current_folder_.get(), current_message_.get(), nullptr, 0));
  FRAME_RETURN();
}

// GroupMigrationTask

GroupMigrationTask::GroupMigrationTask() : TaskBase(kUserMigrationTaskType) {}

GroupMigrationTask::~GroupMigrationTask() = default;

HRESULT GroupMigrationTask::CreateInstance(MivexConfig* config, IMsgStore* store, IMAPIFolder* folder,
                                           const char16_t* address, IAddrBook* address_book,
                                           GroupMigrationTask** out) {
  FRAME_BEGIN("GroupMigrationTask::CreateInstance", TRACE_CAT_GROUPS);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(config != nullptr && store != nullptr && folder != nullptr && !IsEmpty(address) &&
                  out != nullptr);
  RefPtr<GroupMigrationTask> created(new (std::nothrow) GroupMigrationTask());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The uploader is given the task itself, so the task is allocated and initialized before it. If
  // the uploader cannot be made, the half-built task is released and out stays null.
  FRAME_CHECK_HR(created->InitializeUnsignalled());
  created->folder_.Assign(folder);
  created->outcome_ = config->run_outcome();
  FRAME_CHECK_HR_NO_ASSERT(GroupUploader::CreateInstance(store, folder, created.get(), address, config,
                                                         address_book, created->uploader_.Receive()));
  *out = created.Detach();
  FRAME_RETURN();
}

// Starts both statuses, runs the upload, then settles one result and reports it in turn to the
// run's outcome, the store status and the user status. The statuses are closed on failure too, so
// the upload's result is kept in a variable and returned only at the end.
HRESULT GroupMigrationTask::DoWork() {
  FRAME_BEGIN("GroupMigrationTask::DoWork", TRACE_CAT_GROUPS);
  if (!uploader_) FRAME_FAIL(HR_INVALID_STATE);
  MigrationUserStatus* status = uploader_->user_status();
  MigrationStoreStatus* store_status = uploader_->store_status();
  if (status != nullptr) status->SetMigrationStart();
  if (store_status != nullptr) store_status->SetMigrationStart();
  HRESULT result = uploader_->DoWork();
  // A folder whose upload ended well but some of whose posts failed is a
  // failed folder, as a user with failed items is a failed user: its
  // status file, its last console line and the run's summary say so.
  UserItemCounts counts;
  if (status != nullptr) counts.email = status->SeenItems(kMigrationDataEmail);
  // Only a plain S_OK is replaced; any other result keeps its own code. For example, an upload
  // that ends with S_OK but leaves one failed post becomes HR_ITEMS_FAILED, and the reports below
  // all see that code.
  if (result == S_OK && (RunOutcome::HasFailedItems(counts, kDataTypeEmail) ||
                         (status != nullptr && status->AnyStepFailed()))) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Posts of public folder %s failed; the folder's migration is failed.",
                status != nullptr ? status->source_user() : u"");
    result = HR_ITEMS_FAILED;
  }
  // Anything but S_OK counts as failed here and in the statuses below, success codes such as
  // S_FALSE included. Without a user status there are no counts to add, so null is passed.
  if (outcome_ != nullptr) outcome_->AddUser(result != S_OK, status != nullptr ? &counts : nullptr);
  // The outcome goes into the folder's status file (written by the user
  // status's final call).
  if (store_status != nullptr) {
    if (result == S_OK) {
      store_status->SetMigrationSuccess();
    } else {
      store_status->SetMigrationFailure(result);
    }
  }
  if (status != nullptr) {
    if (result == S_OK) {
      status->SetMigrationSuccess();
    } else {
      status->SetMigrationFailure(result);
    }
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

HRESULT GroupMigrationTask::TaskOwner(char16_t** owner) {
  if (owner == nullptr) return E_INVALIDARG;
  *owner = nullptr;
  // Without an uploader or a user status the base class names the owner. Otherwise the owner is
  // the folder's display name, copied into task memory for the caller to free.
  if (!uploader_ || uploader_->user_status() == nullptr) return TaskBase::TaskOwner(owner);
  return CoTaskMemStrDup(uploader_->user_status()->source_user(), owner);
}
