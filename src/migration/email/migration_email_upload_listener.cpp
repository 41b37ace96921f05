/*
 * Turns the course of one user's mail upload into records: counts and failed-message lists in the
 * store status, entries through the database listener, marks on the source messages, events, and
 * lines for the administrator. Calls nest: UploadStarting, then FolderUploadStarting, the message
 * calls and FolderUploadEnding for a folder, then UploadEnding. The folder fields are set at a
 * folder's start and cleared at its end; methods that count or list a message fail with
 * HR_INVALID_STATE outside that span. A size refusal takes two steps: NoteSizeRefusal keeps the
 * figures, and the failure call that follows words and clears them.
 */
#include "migration/email/migration_email_upload_listener.h"

#include <new>
#include <string>
#include <string_view>

#include "migration/engine/data_migration_status.h"
#include "migration/email/email_upload_results.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/failed_message.h"
#include "migration/engine/folder_migration_status.h"
#include "migration/engine/mbox_file.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_store_status.h"
#include "platform/memory_stream.h"
#include "platform/source_results.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

DEFINE_bool(enable_mbox_logging, false,
            u"If true, creates an mbox format file of all messages that failed to migrate.");
DEFINE_bool(category_marking_enabled, false,
            u"Set this to enable marking failed email messages with custom Outlook categories. This can have "
            u"significant performance cost.");
DEFINE_string(category_translation_failed, u"Migration-Failed",
              u"Outlook category to set when message translation fails.");
DEFINE_string(category_upload_failed, u"Migration-Failed", u"Outlook category to set when message upload fails.");
// When this is off, neither uploaded nor refused messages get the migration GUID written on them;
// the folder status and the database listener still record them.
DEFINE_bool(enable_mail_status_on_mapi, true,
            u"By default, MAPI messages will have its proporties changed in order to track migration's state. "
            u"Disable it to track messages' migration state by using our own implementation.");

namespace {

constexpr int32_t kMailFolderType = 0;
constexpr int32_t kProgressEvery = 100;
// These two texts are searched for in the service's answer, case-sensitively, to tell causes apart
// that share a status code. Changing a character here silently sends such answers down the general
// branch.
constexpr char16_t kTermsOfServiceText[] = u"has not agreed to the Terms of Service.";
constexpr char16_t kBadAttachmentText[] = u"Permanent failure: BadAttachment";

bool Contains(const CoTaskMemStringW& text, const char16_t* part) {
  return !text.IsNull() && std::u16string_view(text.get()).find(part) != std::u16string_view::npos;
}

// The response body as the text kept and shown: redacted and cut, since a
// peer may echo the request's credentials. An absent response gives the
// empty text.
HRESULT ResponseText(IStream* response, CoTaskMemStringW* text) {
  return GetPeerTextFromStream(response, text->Receive());
}

}  // namespace

MigrationEmailUploadListener::~MigrationEmailUploadListener() = default;

// The config, the database listener and the migration GUID may be null, and later methods test the
// first two before use. The store status is required and is read again by destination() and
// store_name(), so it has to stay valid for as long as the listener is used.
HRESULT MigrationEmailUploadListener::CreateInstance(const GUID* migration_guid, MigrationStoreStatus* store_status,
                                                     EventNotifier* notifier, MigrationConfig* config,
                                                     IMigrationSupport* support, MigrationDbListener* db_listener,
                                                     MigrationEmailUploadListener** out) {
  FRAME_BEGIN("MigrationEmailUploadListener::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store_status != nullptr);
  FRAME_CHECK_ARG(notifier != nullptr);
  FRAME_CHECK_ARG(support != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MigrationEmailUploadListener> created(new (std::nothrow) MigrationEmailUploadListener());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->email_status_ = store_status->email_status();
  created->store_status_ = store_status;
  if (migration_guid != nullptr) created->migration_guid_ = *migration_guid;
  created->notifier_.Assign(notifier);
  created->config_.Assign(config);
  created->support_.Assign(support);
  created->db_listener_.Assign(db_listener);
  // Without a database listener, or with one that has no store, message identities are treated as
  // those of a MAPI store.
  const int32_t store_type =
      db_listener != nullptr && db_listener->store() != nullptr ? db_listener->store()->GetStoreType()
                                                                : kMigrationStoreTypeMapi;
  created->message_id_type_ = MessageIdTypeOfStore(store_type);
  *out = created.Detach();
  FRAME_RETURN();
}

const char16_t* MigrationEmailUploadListener::destination() const { return store_status_->destination(); }
const char16_t* MigrationEmailUploadListener::store_name() const { return store_status_->store_name(); }

// The store status is written first, then the master database when a config gives one, and the
// event goes out last. A failure on the way returns early, so listeners hear of a start only after
// it was recorded.
HRESULT MigrationEmailUploadListener::UploadStarting() {
  FRAME_BEGIN("MigrationEmailUploadListener::UploadStarting", TRACE_CAT_EMAIL);
  FRAME_CHECK_HR(email_status_->SetMigrationStart());
  IMigrationMasterDb* master = config_ ? config_->master_db() : nullptr;
  if (master != nullptr) {
    FRAME_CHECK_HR(master->SetEmailMigrationStartTime(config_->migration_id(), destination(), GetCurrentUnixSeconds()));
  }
  notifier_->NotifyAll(kEventEmailUploadStarting);
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::UploadEnding(HRESULT result) {
  FRAME_BEGIN("MigrationEmailUploadListener::UploadEnding", TRACE_CAT_EMAIL);
  // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also ends
  // the upload as a failure.
  if (result != S_OK) {
    FRAME_CHECK_HR(email_status_->SetMigrationFailure(result));
  } else {
    FRAME_CHECK_HR(email_status_->SetMigrationSuccess());
  }
  IMigrationMasterDb* master = config_ ? config_->master_db() : nullptr;
  if (master != nullptr) {
    FRAME_CHECK_HR(master->SetEmailMigrationEndTime(config_->migration_id(), destination(), GetCurrentUnixSeconds()));
  }
  notifier_->NotifyAll(kEventEmailUploadEnding);
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::FolderUploadStarting(IMigrationFolder* folder, const char16_t* path,
                                                           int32_t message_count) {
  FRAME_BEGIN("MigrationEmailUploadListener::FolderUploadStarting", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(path != nullptr);
  // Folders cannot overlap: folder_ stays set until FolderUploadEnding clears it, and a second
  // start before that is refused, since it would mix the counts of two folders.
  if (folder_) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Internal Error, Previous Folder Migration is not yet done");
    FRAME_FAIL(E_FAIL);
  }
  // The path is copied before anything is recorded, so running out of memory here leaves no trace
  // of a folder that never started.
  CoTaskMemStringW kept_path;
  FRAME_CHECK_HR(kept_path.Assign(path));
  if (db_listener_) FRAME_CHECK_HR(db_listener_->FolderUploadStarting(folder, kMailFolderType, path));
  FolderMigrationStatus* created = nullptr;
  // A negative count is given as 0 because the parameter is unsigned: -1 would otherwise become
  // 4294967295.
  FRAME_CHECK_HR(FolderMigrationStatus::CreateInstance(store_name(), path,
                                                       static_cast<uint32_t>(message_count > 0 ? message_count : 0),
                                                       &created));
  FolderMigrationStatus* folder_status = created;
  // The status is passed by address so that the list can take it over, and folder_status is a
  // second pointer to it that stays usable afterwards. If adding fails, the object is deleted here
  // and no member has been changed yet.
  const HRESULT added = email_status_->AddFolderMigrationStatus(&created);
  if (FAILED(added)) {
    delete created;
    FRAME_FAIL(added);
  }
  // The members are set only once every step that can fail has passed. An earlier failure leaves
  // folder_ empty, and the next folder can still start.
  folder_.Assign(folder);
  folder_message_count_ = message_count;
  folder_path_.Attach(kept_path.Detach());
  folder_successes_ = 0;
  folder_skips_ = 0;
  folder_status_ = folder_status;
  notifier_->NotifyAll(kEventEmailFolderStarting, folder_path_.get());
  NotifyGlobalOutputWriter(30, message_count, folder_path_.get(), store_name());
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::FolderUploadEnding(HRESULT result) {
  FRAME_BEGIN("MigrationEmailUploadListener::FolderUploadEnding", TRACE_CAT_EMAIL);
  if (!folder_) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Internal Error, No  Folder Migration is running");
    FRAME_FAIL(E_FAIL);
  }
  // The counts decide, not the result.
  HRESULT hr = S_OK;
  if (folder_skips_ > 0) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"%d messages of folder %s were skipped.", folder_skips_, folder_path_.get());
  }
  // Skipped messages count as dealt with. Of 10 messages, 7 uploaded and 3 skipped make the folder
  // a success whatever result says; 7 uploaded and 2 skipped make it a failure that carries
  // result.
  if (folder_successes_ + folder_skips_ == folder_message_count_) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Success: Completed Email upload of folder %s.", folder_path_.get());
    hr = folder_status_->SetStatusSuccess();
  } else {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: Migrating %d / %d messages from folder %s, Error:%08x",
                folder_message_count_ - folder_successes_, folder_message_count_, folder_path_.get(),
                static_cast<uint32_t>(result));
    hr = folder_status_->SetStatusFailed(result);
  }
  notifier_->NotifyAll(kEventEmailFolderEnding, folder_path_.get());
  // The folder state is cleared before hr is checked. Returning early on a status that could not
  // be saved would leave folder_ set, and each later FolderUploadStarting would be refused.
  folder_.Release();
  folder_status_ = nullptr;
  folder_path_.Free();
  folder_message_count_ = 0;
  folder_successes_ = 0;
  folder_skips_ = 0;
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// folder_status_ is null between folders, so this check must come before any use of it in the
// message methods.
HRESULT MigrationEmailUploadListener::CheckFolderRunning() const {
  return folder_status_ != nullptr ? S_OK : HR_INVALID_STATE;
}

// Names the current message to the database listener. It matters for a later success, because
// db_listener_->MessageUploadSuccess() is called without a message.
HRESULT MigrationEmailUploadListener::MessageProcessingStarted(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageProcessingStarted", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  if (db_listener_) FRAME_CHECK_HR(db_listener_->MessageProcessingStarted(message));
  FRAME_RETURN();
}

// Records first and marks afterwards, so a message never carries the migration GUID without having
// been counted. If marking fails, the call fails although the success is already recorded.
HRESULT MigrationEmailUploadListener::MessageUploadSuccess(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageUploadSuccess", TRACE_CAT_EMAIL);
  FRAME_CHECK_HR(RecordUploaded(message));
  FRAME_CHECK_HR_NO_ASSERT(MarkUploadedMessage(message));
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::MessageUploadRecorded(IMigrationMessage* message, bool* mark_later) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageUploadRecorded", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(mark_later != nullptr);
  *mark_later = false;
  // Without a database listener no per-message entry is written, so the mark on the message cannot
  // be put off and is made at once. With one, the entry exists when this returns, and mark_later
  // tells the caller that MarkUploadedMessage is still to be called.
  if (!db_listener_) {
    FRAME_CHECK_HR_NO_ASSERT(MessageUploadSuccess(message));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(RecordUploaded(message));
  *mark_later = true;
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::RecordUploaded(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationEmailUploadListener::RecordUploaded", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_HR(CheckFolderRunning());
  FRAME_CHECK_HR(folder_status_->IncrementSuccessCount());
  ++folder_successes_;
  // Progress is told at 100, 200, 300 uploads and so on. Skipped and failed messages do not move
  // this counter.
  if (folder_successes_ % kProgressEvery == 0) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"In progress: Migrated %d out of %d messages from folder %s.", folder_successes_,
                folder_message_count_, folder_path_.get());
    NotifyGlobalOutputWriter(29, folder_successes_, folder_message_count_, folder_path_.get(), destination());
  }
  if (db_listener_) FRAME_CHECK_HR(db_listener_->MessageUploadSuccess());
  notifier_->NotifyAll(kEventEmailItemMigrated);
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::MarkUploadedMessage(IMigrationMessage* message) {
  FRAME_BEGIN("MigrationEmailUploadListener::MarkUploadedMessage", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  // A failed stamp fails the call, while the results of clearing the categories below are ignored.
  if (FLAGS_enable_mail_status_on_mapi) {
    FRAME_CHECK_HR_NO_ASSERT(support_->SetPropertyGuid(message, 0, &migration_guid_));
  }
  if (FLAGS_category_marking_enabled) {
    support_->ClearCustomCategory(message, FLAGS_category_translation_failed);
    // By default both categories have the same name, and one clearing is then enough.
    if (!AreStringsEqualNoCase(FLAGS_category_translation_failed, FLAGS_category_upload_failed)) {
      support_->ClearCustomCategory(message, FLAGS_category_upload_failed);
    }
  }
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::MessageTranslationFailed(IMigrationMessage* message, IStream* mime,
                                                               HRESULT result) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageTranslationFailed", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_HR(CheckFolderRunning());
  CoTaskMemStringW description;
  // Three kinds of failure are worded apart. Oversized and unreadable messages are also named to
  // the administrator one by one; any other translation failure goes only into the folder status,
  // the database entry and the event.
  if (result == HR_UPLOAD_MESSAGE_TOO_LARGE) {
    // Named with its size and the limit it passed.
    TellFailedMessage(message, result);
    // Must come after TellFailedMessage: both use size_refusal_, and building this description
    // clears it. The other way round, the administrator's line would lack the size and the limit.
    FRAME_CHECK_HR(TooLargeDescription(u"Mail too large", &description));
    if (FLAGS_enable_mbox_logging) LogToMbox(message, mime, result);
  } else if (result == HR_MESSAGE_PART_UNREADABLE) {
    FRAME_CHECK_HR(description.Format(u"A part of the message cannot be read from the source, Error:%08x",
                                      static_cast<uint32_t>(result)));
    // A message of a damaged source is named where the administrator looks.
    TellFailedMessage(message, result);
  } else {
    FRAME_CHECK_HR(description.Format(u"MAPI2MIME translation failed, Error:%08x", static_cast<uint32_t>(result)));
  }
  // Not stamped: a converter failure or a limit that is raised later must
  // not keep the message out of the next run.
  FRAME_CHECK_HR(folder_status_->AddFailedMessage(message, result, description.get(), message_id_type_));
  if (db_listener_) {
    FRAME_CHECK_HR(db_listener_->MessageMigrationFailed(message, result, true, description.get(), nullptr, nullptr));
  }
  if (FLAGS_category_marking_enabled) support_->SetCustomCategory(message, FLAGS_category_translation_failed);
  notifier_->NotifyAll(kEventEmailItemFailed);
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::MessageUploadFailed(IMigrationMessage* message, IStream* response,
                                                          IStream* mime, int32_t remote_status, HRESULT result) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageUploadFailed", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(response != nullptr);
  FRAME_CHECK_HR(CheckFolderRunning());
  CoTaskMemStringW response_text;
  FRAME_CHECK_HR(ResponseText(response, &response_text));
  const char16_t* status_name = VDataStatusHelper::VDataStatusToString(static_cast<VDSTATUS>(remote_status));
  CoTaskMemStringW details;
  FRAME_CHECK_HR(details.Format(u"%s:%s", status_name, response_text.get()));
  // Only for this refusal are the attachment names of use, so only then are they fetched. Failing
  // to get them leaves the details as they are and does not stop the report.
  if (Contains(response_text, kBadAttachmentText)) {
    CoTaskMemStringW names;
    if (SUCCEEDED(message->GetAttachmentNames(names.Receive())) && !names.IsNull() && names.get()[0] != u'\0') {
      CoTaskMemStringW more;
      FRAME_CHECK_HR(more.Format(u":Attachment Filenames:%s", names.get()));
      FRAME_CHECK_HR(details.Append(more.get()));
    }
  }
  CoTaskMemStringW summary;
  FRAME_CHECK_HR(summary.Format(u"Message upload failed with status code:%s", status_name));
  // These four statuses speak of the account or the state of the service rather than of the
  // message, so a failure with one of them is recorded as not permanent.
  const bool permanent = remote_status != VDSTATUS_DENIED && remote_status != VDSTATUS_SERVER_ERROR &&
                         remote_status != VDSTATUS_INTERNAL_SERVER_ERROR && remote_status != VDSTATUS_SERVICE_UNAVAIL;
  // Narrower than permanent above: these statuses reject the content itself, so the message gets
  // the same GUID as an uploaded one. VDSTATUS_FORBIDDEN, for example, is recorded as permanent
  // but leaves the message unstamped.
  if ((remote_status == VDSTATUS_BAD_REQUEST || remote_status == VDSTATUS_ENTITY_TOO_LARGE ||
       remote_status == VDSTATUS_NOT_SUPPORTED) &&
      FLAGS_enable_mail_status_on_mapi) {
    FRAME_CHECK_HR_NO_ASSERT(support_->SetPropertyGuid(message, 0, &migration_guid_));
  }
  // The database entry gets the most telling code there is. A result other than S_OK wins; with
  // S_OK and VDSTATUS_BAD_REQUEST the entry holds HR_VDSTATUS_BASE + VDSTATUS_BAD_REQUEST.
  const HRESULT recorded = result != S_OK ? result : remote_status != 0 ? HR_VDSTATUS_BASE + remote_status : S_OK;
  if (db_listener_) {
    FRAME_CHECK_HR(db_listener_->MessageMigrationFailed(message, recorded, permanent, summary.get(), nullptr,
                                                        details.get()));
  }
  if (FLAGS_category_marking_enabled) support_->SetCustomCategory(message, FLAGS_category_upload_failed);
  notifier_->NotifyAll(kEventEmailItemFailed);
  FRAME_CHECK_HR(folder_status_->AddFailedMessage(message, result, details.get(), message_id_type_));
  if (FLAGS_enable_mbox_logging && mime != nullptr) LogToMbox(message, mime, result);
  FRAME_RETURN();
}

// For a message that fails without an answer from the service to report, so the caller has to give
// a non-empty description. The failure is recorded as not permanent, and the message gets neither
// the GUID nor a category.
HRESULT MigrationEmailUploadListener::MessageNotUploaded(IMigrationMessage* message, HRESULT result,
                                                         const char16_t* description) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageNotUploaded", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(description != nullptr && description[0] != u'\0');
  FRAME_CHECK_HR(CheckFolderRunning());
  FRAME_CHECK_HR(folder_status_->AddFailedMessage(message, result, description, message_id_type_));
  if (db_listener_) {
    FRAME_CHECK_HR(db_listener_->MessageMigrationFailed(message, result, false, description, nullptr, nullptr));
  }
  notifier_->NotifyAll(kEventEmailItemFailed);
  FRAME_RETURN();
}

HRESULT MigrationEmailUploadListener::MessageSkipped(IMigrationMessage* message, const char16_t* reason) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageSkipped", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_HR(CheckFolderRunning());
  CoTaskMemStringW description;
  FRAME_CHECK_HR(message->GetEmailFriendlyDescription(true, folder_path_.get(), description.Receive()));
  CoTaskMemStringW line;
  // A null or empty reason is shown as "not mail", and a missing description as empty text, so the
  // line can be built in either case.
  FRAME_CHECK_HR(line.Format(u"Skipped: %s Store: %s. Reason: %s.", description.IsNull() ? u"" : description.get(),
                             store_name(), reason != nullptr && reason[0] != u'\0' ? reason : u"not mail"));
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"%s", line.get());
  NotifyGlobalOutputWriter(kOutputMessageText, line.get());
  // This count lets FolderUploadEnding treat the folder as complete although the message was not
  // uploaded.
  ++folder_skips_;
  folder_status_->IncrementSkippedCount();
  FRAME_RETURN();
}

// To be called before the failure is reported. The figures stay until TooLargeDescription uses
// them, and a second refusal noted before then replaces the first.
void MigrationEmailUploadListener::NoteSizeRefusal(const MessageSizeRefusal& refusal) { size_refusal_ = refusal; }

void MigrationEmailUploadListener::TellFailedMessage(const char16_t* subject, const char16_t* id, HRESULT result) {
  // The cause in words follows once for the folder's failed messages; a
  // size refusal says its size and limit at once.
  const char16_t* folder = folder_path_.IsNull() ? u"" : folder_path_.get();
  TellFailedItem("MigrationEmailUploadListener::TellFailedMessage", TRACE_CAT_EMAIL,
                 result == HR_UPLOAD_MESSAGE_TOO_LARGE
                     ? TooLargeItemLine(u"message", subject, id, folder, store_name(), size_refusal_, result)
                     : FailedItemLine(u"message", subject, id, folder, store_name(), result));
}

// Gathers what can be had: if the subject or the identity cannot be read, a null text is passed on
// in its place and the failure is still told.
void MigrationEmailUploadListener::TellFailedMessage(IMigrationMessage* message, HRESULT result) {
  CoTaskMemStringW subject;
  if (FAILED(message->GetMessageSubject(subject.Receive()))) subject.Free();
  CoTaskMemStringW hex;
  BinaryValue id;
  if (SUCCEEDED(message->GetMessageId(&id))) (void)id.ToHexString(hex.Receive());
  TellFailedMessage(subject.get(), hex.get(), result);
}

HRESULT MigrationEmailUploadListener::TooLargeDescription(const char16_t* what, CoTaskMemStringW* description) {
  // The sentence is made before the figures are reset, and the reset keeps one message's size from
  // appearing in the report of the next. With no sentence to show, the description is just the
  // given words and the error code.
  const std::u16string sentence = SizeRefusalText(size_refusal_);
  size_refusal_ = MessageSizeRefusal();
  const uint32_t code = static_cast<uint32_t>(HR_UPLOAD_MESSAGE_TOO_LARGE);
  if (sentence.empty()) return description->Format(u"%s, Error:%08x", what, code);
  return description->Format(u"%s: %s, Error:%08x", what, sentence.c_str(), code);
}

// Reports a message that could not be opened, so there is no message object to ask. The identity
// stands in for it and must not be empty: its hexadecimal form is what the folder status lists.
HRESULT MigrationEmailUploadListener::MessageFetchFailed(const BinaryValue& identity, const char16_t* subject,
                                                        HRESULT result) {
  FRAME_BEGIN("MigrationEmailUploadListener::MessageFetchFailed", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(identity.size() > 0);
  FRAME_CHECK_HR(CheckFolderRunning());
  CoTaskMemStringW hex;
  FRAME_CHECK_HR(identity.ToHexString(hex.Receive()));
  // Told before the description is built, because TooLargeDescription clears the figures this line
  // shows.
  TellFailedMessage(subject, hex.get(), result);
  FRAME_CHECK_HR(folder_status_->AddFailedMessage(hex.get(), result, message_id_type_));
  CoTaskMemStringW description;
  if (result == HR_UPLOAD_MESSAGE_TOO_LARGE) {
    FRAME_CHECK_HR(TooLargeDescription(u"Mail too large (by its declared size, not read)", &description));
  } else {
    FRAME_CHECK_HR(description.Format(u"Message fetch failed:0x%08x", static_cast<uint32_t>(result)));
  }
  if (db_listener_) {
    // The failure below is reported with a null message, so the database listener has to be given
    // the identity first.
    FRAME_CHECK_HR(db_listener_->SetMessageId(identity));
    FRAME_CHECK_HR(db_listener_->MessageMigrationFailed(nullptr, result, false, description.get(), nullptr, nullptr));
  }
  notifier_->NotifyAll(kEventEmailItemFailed);
  FRAME_RETURN();
}

// Decides what an error that concerns the user rather than one message means. The decision comes
// back in verdict; the return value only says whether the reporting itself worked. No folder
// status is touched, so this does not ask for a running folder.
HRESULT MigrationEmailUploadListener::FatalUploadError(IMigrationMessage* message, IStream* response,
                                                       int32_t auth_status, int32_t remote_status,
                                                       const char16_t* user, HRESULT* verdict) {
  FRAME_BEGIN("MigrationEmailUploadListener::FatalUploadError", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(user != nullptr && user[0] != u'\0');
  FRAME_CHECK_ARG(verdict != nullptr);
  *verdict = S_OK;
  CoTaskMemStringW response_text;
  FRAME_CHECK_HR(ResponseText(response, &response_text));
  // Has to be tested before the general auth_status check: a network failure is also a non-zero
  // auth_status and would otherwise be told as a wrong password.
  if (IsLoginNetworkFailure(auth_status)) {
    // The token endpoint could not be reached: a network failure, retried
    // by the step, never a refused password.
    *verdict = LoginFailureHresult(auth_status);
    NotifyServiceUnreachable(user, *verdict);
    FRAME_RETURN();
  }
  if (auth_status != 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:Invalid username/password. Response is: %s", response_text.get());
    NotifyGlobalOutputWriter(45, user);
    if (response == nullptr) *verdict = HR_LOGIN_FAILED;
    FRAME_RETURN();
  }
  CoTaskMemStringW text;
  // The number used unless a case below sets its own; the server errors and unknown statuses keep
  // it.
  unsigned output_id = 37;
  switch (remote_status) {
    case VDSTATUS_DENIED:
      FRAME_CHECK_HR(text.Format(u"Fail:Invalid/non-existent Vorlix User=%s", user));
      output_id = 20;
      *verdict = HR_UPLOAD_INVALID_USER;
      break;
    case VDSTATUS_FORBIDDEN:
      // One status covers two causes, and only the text of the answer separates them. An answer
      // without the expected words is told as missing API access or permissions.
      if (Contains(response_text, kTermsOfServiceText)) {
        FRAME_CHECK_HR(text.Format(u"Fail: User=%s not agreed to the Letro Terms of Service.", user));
        output_id = 35;
        *verdict = HR_UPLOAD_TERMS_NOT_ACCEPTED;
      } else {
        FRAME_CHECK_HR(text.Assign(
            u"Fail: API access isn't enabled for the domain, or Email Migration API isn't enabled for users, or the "
            u"account does not have the required permissions."));
        output_id = 21;
        *verdict = HR_UPLOAD_API_NOT_ENABLED;
      }
      break;
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
      FRAME_CHECK_HR(text.Format(u"Fail: Internal server Error for user=%s, please try after sometime.", user));
      *verdict = HR_UPLOAD_SERVER_ERRORS;
      break;
    default:
      FRAME_CHECK_HR(text.Format(u"Fail: Unknown server Error for user=%s, please try after sometime.", user));
      *verdict = HR_UPLOAD_INVALID_USER;
      break;
  }
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", text.get());
  NotifyGlobalOutputWriter(output_id, user);
  if (db_listener_) {
    FRAME_CHECK_HR(
        db_listener_->MessageMigrationFailed(message, *verdict, false, text.get(), nullptr, response_text.get()));
  }
  FRAME_RETURN();
}

// A message that cannot be written to the mbox file gives a warning and nothing more, so this
// optional copy does not change the outcome of the failure report that asked for it.
void MigrationEmailUploadListener::LogToMbox(IMigrationMessage* message, IStream* mime, HRESULT result) {
  const HRESULT hr = WriteToMboxFile(message, mime);
  if (SUCCEEDED(hr)) return;
  BinaryValue id;
  CoTaskMemStringW hex;
  if (SUCCEEDED(message->GetMessageId(&id))) id.ToHexString(hex.Receive());
  TRACE_LINE("MigrationEmailUploadListener::WriteToMboxFile", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL,
             u"Failed to write message %s to mbox file. Error: 0x%08x", hex.IsNull() ? u"" : hex.get(),
             static_cast<uint32_t>(FAILED(hr) ? hr : result));
}

HRESULT MigrationEmailUploadListener::WriteToMboxFile(IMigrationMessage* message, IStream* mime) {
  FRAME_BEGIN("MigrationEmailUploadListener::WriteToMboxFile", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FILETIME received{0, 0};
  // Any result but S_OK gives a zero time, so whatever the call may have left in received is not
  // used.
  if (message->GetMessageReceivedTime(&received) != S_OK) received = FILETIME{0, 0};
  std::string text;
  if (mime != nullptr) {
    // The block unlocks the stream's memory before the file is written, which works because text
    // holds a copy. The copy goes by size, not up to a terminator, so zero bytes in the message
    // are kept. With a null mime the record is written with empty text.
    ScopedGlobalLock lock;
    uint32_t size = 0;
    FRAME_CHECK_HR(LockHGlobalStream(mime, &lock, &size));
    text.assign(reinterpret_cast<const char*>(lock.get()), size);
  }
  FRAME_CHECK_HR(MboxFile::AppendRecord(destination(), received, text));
  FRAME_RETURN();
}
