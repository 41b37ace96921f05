/*
 * Turns the progress calls of one sequential upload into rows of the user's database. A folder
 * start sets the current folder id, an item start sets the current key and run id under that
 * folder, and the outcome calls write against these values. The order matters: folder, then item,
 * then success or failure, because the outcome calls take their row from this state and not from
 * their arguments. A failure writes the item's status, then a general failure row and then, for
 * mail, calendar and contact items, a detail row, all carrying the same run id.
 */
#include "migration/engine/migration_db_listener.h"

#include <new>
#include <string>

#include "migration_db/error_code_text.h"
#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

// FILETIME counts from 1601-01-01; this is the distance to 1970-01-01, 134774 days of 86400
// seconds.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// Seconds since 1970-01-01 UTC of a FILETIME (negative before then).
int64_t FileTimeToUnixSeconds(const FILETIME& time) {
  // The cast to a signed type comes before the subtraction, so early times go negative instead of
  // wrapping: a zero FILETIME gives -11644473600.
  return static_cast<int64_t>(FileTimeToTicks(time) / kTicksPerSecond) - kUnixEpochSeconds;
}

}  // namespace

HRESULT MigrationDbListener::CreateInstance(int32_t migration_id, const char16_t* store_name, IMigrationStore* store,
                                            IMigrationUserDb* user_db, MigrationDbListener** listener) {
  FRAME_BEGIN("MigrationDbListener::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before the checks, so the caller reads null after any failure below.
  if (listener != nullptr) *listener = nullptr;
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(user_db != nullptr);
  FRAME_CHECK_ARG(listener != nullptr);
  RefPtr<MigrationDbListener> created(new (std::nothrow) MigrationDbListener());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // A null store name is accepted and replaced, unlike a null store or database, which are refused
  // above.
  FRAME_CHECK_HR(created->store_name_.Assign(store_name != nullptr ? store_name : u""));
  created->store_.Assign(store);
  created->user_db_.Assign(user_db);
  created->migration_id_ = migration_id;
  *listener = created.Detach();
  FRAME_RETURN();
}

HRESULT MigrationDbListener::FolderUploadStarting(IMigrationFolder* folder, int32_t folder_type) {
  FRAME_BEGIN("MigrationDbListener::FolderUploadStarting", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr);
  bool found = false;
  CoTaskMemStringW path;
  FRAME_CHECK_HR(store_->GetFullFolderPath(folder, &found, path.Receive()));
  // Success without a path counts as a failure too, since the folder's row is named after the
  // path.
  if (!found || path.IsNull()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failure in getting full folder path");
    FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR(FolderUploadStarting(folder, folder_type, path.get()));
  FRAME_RETURN();
}

// Looks the folder up by its full name first and adds a row only when there is none, so a folder
// seen in an earlier run keeps its id.
HRESULT MigrationDbListener::FolderUploadStarting(IMigrationFolder* folder, int32_t folder_type,
                                                  const char16_t* folder_path) {
  FRAME_BEGIN("MigrationDbListener::FolderUploadStarting", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(folder_path != nullptr);
  UserDbFolderRecord record;
  // The store name keeps equal paths of different stores apart: store "Archive" and path "Inbox"
  // give "Archive/Inbox".
  const char16_t* const parts[] = {store_name_.get(), u"/", folder_path};
  FRAME_CHECK_HR(record.folder_name.Concat(false, 3, parts));
  record.folder_type = folder_type;
  bool found = false;
  // The id goes straight into the member that StartMessage and IsMessageMigrated read; no later
  // step makes the folder current.
  FRAME_CHECK_HR(user_db_->GetFolderId(record.folder_name.get(), &found, &current_folder_id_));
  if (found) FRAME_RETURN();
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"Folder %s not found in DB. Adding it to DB", folder_path);
  FRAME_CHECK_HR(user_db_->AddAndGetFolderId(&record, &found, &current_folder_id_));
  // The flag is reused and now tells whether the add produced an id. Without one the items of this
  // folder would have nothing to refer to.
  if (!found) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failure creating folder %s in DB", folder_path);
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

void MigrationDbListener::FillCurrentMessage(int32_t status, const char* error_code,
                                             UserDbMessageRecord* record) const {
  record->message_run_id = current_message_run_id_;
  record->migration_id = migration_id_;
  record->folder_id = current_folder_id_;
  record->message_key = current_message_key_;
  record->migration_status = status;
  record->error_code = error_code;
}

HRESULT MigrationDbListener::MessageProcessingStarted(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationDbListener::MessageProcessingStarted", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  BinaryValue identity;
  FRAME_CHECK_HR(message->GetMessageId(&identity));
  FRAME_CHECK_HR(StartMessage(identity));
  FRAME_RETURN();
}

HRESULT MigrationDbListener::SetMessageId(const BinaryValue& identity) {
  FRAME_BEGIN("MigrationDbListener::SetMessageId", TRACE_CAT_MIGRATION);
  // The key is all that names the item here, so an empty one is refused before the current item
  // changes.
  FRAME_CHECK_ARG(identity.size() > 0);
  FRAME_CHECK_HR(StartMessage(identity));
  FRAME_RETURN();
}

// Finds the item's row by migration, folder and key. An existing row is only set back to
// processing, so starting the same item again in one run adds no second row.
HRESULT MigrationDbListener::StartMessage(const BinaryValue& identity) {
  FRAME_BEGIN("MigrationDbListener::StartMessage", TRACE_CAT_MIGRATION);
  // The key and run id change together before the database is asked. Without the reset, a failed
  // lookup could leave the previous item's run id paired with the new key.
  current_message_key_ = identity;
  current_message_run_id_ = 0;
  bool found = false;
  FRAME_CHECK_HR(user_db_->GetMessageRunId(migration_id_, current_folder_id_, &current_message_key_, &found,
                                           &current_message_run_id_));
  UserDbMessageRecord record;
  FillCurrentMessage(kItemStatusProcessing, "", &record);
  if (found) {
    FRAME_CHECK_HR(user_db_->SetMigrationStatusForMessage(&record));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(user_db_->AddMessage(&record));
  // A new row gets its id during the add, which hands it back in the record. It must be kept, as
  // the outcome calls find the row by it.
  current_message_run_id_ = record.message_run_id;
  // 0 means no row, the same value the reset above uses, so an add that succeeds without giving an
  // id is still a failure.
  if (current_message_run_id_ == 0) {
    CoTaskMemStringW key;
    current_message_key_.ToHexString(key.Receive());
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Unable add message %s to db", key.IsNull() ? u"" : key.get());
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}

HRESULT MigrationDbListener::IsMessageMigrated(IMigrationMessage* message, bool* migrated) {
  FRAME_BEGIN("MigrationDbListener::IsMessageMigrated", TRACE_CAT_MIGRATION);
  if (migrated != nullptr) *migrated = false;
  FRAME_CHECK_ARG(message != nullptr && migrated != nullptr);
  BinaryValue identity;
  FRAME_CHECK_HR(message->GetMessageId(&identity));
  // Asks with the message's own identity but the current folder, so it can be called before the
  // item is started, though not before its folder is. The current item stays unchanged.
  FRAME_CHECK_HR(user_db_->IsMessageMigrated(current_folder_id_, identity, migrated));
  FRAME_RETURN();
}

HRESULT MigrationDbListener::MessageUploadSuccess() {
  FRAME_BEGIN("MigrationDbListener::MessageUploadSuccess", TRACE_CAT_MIGRATION);
  UserDbMessageRecord record;
  FillCurrentMessage(kItemStatusUploaded, "", &record);
  FRAME_CHECK_HR(user_db_->SetMigrationStatusForMessage(&record));
  FRAME_RETURN();
}

// Writes up to three rows in turn and returns at the first write that fails, so the rows before it
// stay and the later ones are not attempted.
HRESULT MigrationDbListener::MessageMigrationFailed(IMigrationMessage* message, HRESULT result, bool permanent,
                                                    const char16_t* error_description, const char16_t*,
                                                    const char16_t* response) {
  FRAME_BEGIN("MigrationDbListener::MessageMigrationFailed", TRACE_CAT_MIGRATION);
  // Checked before the first write, so a call without a description leaves the item's status as it
  // was.
  FRAME_CHECK_ARG(!IsEmpty(error_description));
  // Held in a local so that the pointer given to the record stays valid until the status is
  // written.
  const std::string code = ErrorCodeText(result);
  UserDbMessageRecord record;
  FillCurrentMessage(permanent ? kItemStatusFailedPermanently : kItemStatusFailed, code.c_str(), &record);
  FRAME_CHECK_HR(user_db_->SetMigrationStatusForMessage(&record));

  UserDbFailedMessageRecord failure;
  failure.message_run_id = current_message_run_id_;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  failure.failure_time = FileTimeToUnixSeconds(now);
  FRAME_CHECK_HR(failure.error_description.Assign(error_description));
  FRAME_CHECK_HR(failure.request.Assign(u""));
  FRAME_CHECK_HR(failure.response.Assign(IsEmpty(response) ? u"" : response));
  FRAME_CHECK_HR(user_db_->AddFailedMessage(&failure));

  // An item started through SetMessageId may have no message object. Its status and general
  // failure row are then the whole record, and that is a success.
  if (message == nullptr) FRAME_RETURN();
  int32_t type = 0;
  FRAME_CHECK_HR(message->GetMessageType(&type));
  switch (type) {
    case kMigrationMessageTypeMail:
      FRAME_CHECK_HR(AddFailedEmailMessage(message));
      break;
    case kMigrationMessageTypeCalendar:
      FRAME_CHECK_HR(AddFailedCalendarMessage(message));
      break;
    case kMigrationMessageTypeContact:
      FRAME_CHECK_HR(AddFailedContactsMessage(message));
      break;
    // Other item types have no detail row; this is not an error.
    default:
      break;
  }
  FRAME_RETURN();
}

HRESULT MigrationDbListener::AddFailedEmailMessage(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationDbListener::AddFailedEmailMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  UserDbFailedEmailRecord failure;
  failure.message_run_id = current_message_run_id_;
  // What the item cannot tell stays empty; the failure is recorded anyway.
  message->GetSender(failure.sender.Receive());
  message->GetRecipientList(failure.receivers.Receive());
  message->GetMessageSubject(failure.subject.Receive());
  FILETIME sent{0, 0};
  // Set back to zero in case the failed call changed it, so an unknown sent time is stored as
  // -11644473600.
  if (FAILED(message->GetMessageSentTime(&sent))) sent = FILETIME{0, 0};
  failure.sent_time = FileTimeToUnixSeconds(sent);
  FRAME_CHECK_HR(user_db_->AddFailedEmailMessage(&failure));
  FRAME_RETURN();
}

HRESULT MigrationDbListener::AddFailedCalendarMessage(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationDbListener::AddFailedCalendarMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  UserDbFailedCalendarRecord failure;
  failure.message_run_id = current_message_run_id_;
  // The result is ignored as for mail: an unreadable title must not cost the row.
  message->GetMessageSubject(failure.title.Receive());
  FRAME_CHECK_HR(user_db_->AddFailedCalendarMessage(&failure));
  FRAME_RETURN();
}

HRESULT MigrationDbListener::AddFailedContactsMessage(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationDbListener::AddFailedContactsMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  UserDbFailedContactRecord failure;
  // Like the other two detail rows, this one belongs to the current item, so that item must have
  // been started before the call.
  failure.message_run_id = current_message_run_id_;
  message->GetDisplayName(failure.full_name.Receive());
  FRAME_CHECK_HR(user_db_->AddFailedContactsMessage(&failure));
  FRAME_RETURN();
}
