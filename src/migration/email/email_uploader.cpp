/*
 * Uploads a mailbox's mail by filling in the steps of the base upload loop, with a controller
 * deciding which folders and messages go and how they are translated. For each folder a label or
 * system flags are settled first, and the label is created on the service. Each message then goes
 * up under its folder's label, or under labels the controller gives it. Label creation must
 * precede the uploads: it records in prefixed_labels_ which names the service took only with a
 * leading underscore, and later label names are built from that record.
 */
#include "migration/email/email_uploader.h"
#include "migration/email/base_message_uploader.h"
#include "migration/email/label_limits.h"

#include <new>
#include <string>
#include <string_view>

#include "migration/engine/migration_main_flags.h"
#include "migration/email/email_upload_results.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "platform/memory_stream.h"
#include "platform/task_memory.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/string_lists.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"
#include "vorlix/http/http_client.h"
#include "vorlix/mail/upload_connection.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

namespace {

// Frees the task-memory texts of a label list when it goes.
class LabelListHolder {
 public:
  ~LabelListHolder() { FreeCoTaskMemStringArray(list); }
  LabelList list;
};

// The wait before label attempt j (1..9): grows from 2-4 s to about 512 s.
uint32_t LabelBackOffMilliseconds(uint64_t ticks, int32_t attempt) {
  // The tick count only spreads the waits by up to 2 s. For attempt 3 at tick 1000: 1000 % 21 is
  // 13, 10 << 3 is 80, so the wait is 93 * 100 = 9300 ms. Attempt 0 has no wait.
  return static_cast<uint32_t>((ticks % 21 + (10u << attempt)) * 100);
}

}  // namespace

EmailUploader::EmailUploader(MailUploadConnection* connection) : BaseMessageUploader(connection) {}

// CreateOneLabel adds the entries of prefixed_labels_; they live as long as the uploader, since
// every later label name is checked against them.
EmailUploader::~EmailUploader() { FreeStringArray(prefixed_labels_); }

MailUploadConnection* EmailUploader::mail_connection() const {
  // The cast holds because the constructor accepts nothing but a MailUploadConnection. The result
  // may be null, so callers test it.
  return static_cast<MailUploadConnection*>(connection());
}

// Owns the connection from the moment it is called, also when it fails: the caller must not delete
// it after an error. *out is set only once everything has succeeded and is null otherwise.
HRESULT EmailUploader::CreateInstance(IEmailUploadController* controller, IEmailUploadListener* listener,
                                      MailUploadConnection* connection, TaskBase* task, EmailUploader** out) {
  FRAME_BEGIN("EmailUploader::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  if (controller == nullptr || listener == nullptr || task == nullptr || out == nullptr) {
    // No uploader exists yet to own the connection, so it is deleted by hand. A null connection is
    // harmless here and is refused by the next check.
    delete connection;
    FRAME_FAIL(E_INVALIDARG);
  }
  FRAME_CHECK_ARG(connection != nullptr);
  RefPtr<EmailUploader> created(new (std::nothrow) EmailUploader(connection));
  if (!created) {
    // The constructor never ran, so the connection still belongs to this method. From here on the
    // created uploader owns it, and a later failure releases both through the RefPtr.
    delete connection;
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  RefPtr<IMigrationStore> store;
  FRAME_CHECK_HR(controller->GetStore(store.Receive()));
  FRAME_CHECK_HR(created->Init(store.get(), listener, task, controller->GetUserEmail()));
  created->controller_.Assign(controller);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT EmailUploader::GetFolderIterator(IMigrationFolderIterator** folders) {
  FRAME_BEGIN("EmailUploader::GetFolderIterator", TRACE_CAT_EMAIL);
  if (!store_ || !controller_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(controller_->GetUploadFolders(folders));
  FRAME_RETURN();
}

HRESULT EmailUploader::GetMessageIterator(IMigrationMessageIterator** messages) {
  FRAME_BEGIN("EmailUploader::GetMessageIterator", TRACE_CAT_EMAIL);
  if (!current_folder_ || !controller_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(controller_->GetMessagesForUpload(current_folder_.get(), messages));
  FRAME_RETURN();
}

// Translates the current message. A failure is an ordinary outcome of a single message, so it is
// passed on without an assertion.
HRESULT EmailUploader::TranslateMessage(IStream** mime) {
  FRAME_BEGIN("EmailUploader::TranslateMessage", TRACE_CAT_EMAIL);
  if (!current_folder_ || !current_message_ || !controller_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR_NO_ASSERT(controller_->TranslateMessage(current_folder_.get(), current_message_.get(), mime));
  FRAME_RETURN();
}

// Only a MAPI store is read ahead; with any other store each message is translated when its own
// turn comes.
bool EmailUploader::ReadsAhead() { return store_ && controller_ && store_->GetStoreType() == kMigrationStoreTypeMapi; }

bool EmailUploader::WalkSkipsRecordedMessages() { return controller_ && controller_->SkipsRecordedMessages(); }

// Takes the message as an argument because current_message_ is still the one being uploaded. The
// folder is the current one, so a message may be read ahead only within the same folder.
HRESULT EmailUploader::TranslateAhead(IMigrationMessage* message, IStream** mime) {
  if (!current_folder_ || !controller_) return HR_INVALID_STATE;
  return controller_->TranslateMessage(current_folder_.get(), message, mime);
}

HRESULT EmailUploader::IsFolderSkipped(bool* skipped) {
  FRAME_BEGIN("EmailUploader::IsFolderSkipped", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(skipped != nullptr);
  *skipped = false;
  if (!controller_ || !current_folder_) FRAME_FAIL(HR_INVALID_STATE);
  int32_t special_kind = kSpecialFolderNone;
  // This is the question TryPreProcessFolder asks before it skips a folder, so both agree on which
  // folders are left out. The special kind is not needed here.
  FRAME_CHECK_HR(controller_->GetFolderAction(current_folder_.get(), &special_kind, skipped));
  FRAME_RETURN();
}

// Settles the current folder's path, label and flags. Path and label are built in locals and
// handed to the members only at the end, so a folder that is skipped or whose label fails leaves
// those members as they were.
HRESULT EmailUploader::TryPreProcessFolder() {
  FRAME_BEGIN("EmailUploader::TryPreProcessFolder", TRACE_CAT_EMAIL);
  if (!store_ || !current_folder_) FRAME_FAIL(HR_INVALID_STATE);
  // Cleared before anything can fail, so that the flag of an earlier special folder cannot reach
  // this folder's messages.
  label_flags_ = 0;
  bool under_root = false;
  CoTaskMemStringW path;
  FRAME_CHECK_HR(store_->GetFullFolderPath(current_folder_.get(), &under_root, path.Receive()));
  int32_t special_kind = kSpecialFolderNone;
  bool not_mail_folder = false;
  FRAME_CHECK_HR(controller_->GetFolderAction(current_folder_.get(), &special_kind, &not_mail_folder));
  if (not_mail_folder) {
    // S_FALSE is the answer that tells the upload loop to skip the folder; S_OK would have its
    // messages processed.
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  const bool root = IsEmpty(path.get());
  if (root) FRAME_CHECK_HR(path.Assign(kRootFolderName));
  CoTaskMemStringW label;
  // When labels come from the messages themselves, the folder gets neither a label nor a flag, and
  // the creation step below is passed over because the label stays empty.
  if (!controller_->UsesMessageLabels()) {
    const char16_t* prefix = controller_->GetLabelPrefix();
    if (!IsEmpty(prefix)) {
      // A prefixed mailbox keeps every folder under the prefix, the root as
      // the prefix itself; special folders get no system flag.
      if (root) {
        FRAME_CHECK_HR(label.Assign(prefix));
      } else {
        // With the prefix "Old", the folder "Work/2019" becomes "Old/Work/2019" and the root
        // becomes "Old".
        FRAME_CHECK_HR(label.Format(u"%s%s%s", prefix, u"/", path.get()));
      }
    } else {
      // A special folder is expressed by its flag alone: its label stays empty and none is
      // created. Any other folder, the root included, uses its path as the label.
      switch (special_kind) {
        case kSpecialFolderInbox:
          label_flags_ = kLabelFlagInbox;
          break;
        case kSpecialFolderSentItems:
          label_flags_ = kLabelFlagSent;
          break;
        case kSpecialFolderDrafts:
          label_flags_ = kLabelFlagDraft;
          break;
        case kSpecialFolderDeletedItems:
          label_flags_ = kLabelFlagTrash;
          break;
        default:
          FRAME_CHECK_HR(label.Assign(path.get()));
          break;
      }
    }
  }
  // Runs after the prefix was added, because the prefix counts towards the length and the levels
  // too.
  if (!IsEmpty(label.get()) && !IsLabelWithinLimits(label.get())) {
    // A folder too long or too deep for a label keeps its mails: they go up
    // under the label shortened to the limits.
    const std::u16string shortened = ShortenLabelToLimits(label.get());
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Label of %I64u characters in %I64u levels goes up as '%s'.",
                static_cast<uint64_t>(std::u16string_view(label.get()).size()),
                static_cast<uint64_t>(LabelLevels(label.get())), shortened.c_str());
    FRAME_CHECK_HR(label.Assign(shortened.c_str()));
  }
  // The two flags suppress only the creation on the service. The label is still kept below and
  // passed along with each message of the folder.
  if (!FLAGS_strip_user_labels && !FLAGS_migrate_to_kestrum && !IsEmpty(label.get())) {
    FRAME_CHECK_HR_NO_ASSERT(CreateUserLabel(label.get()));
  }
  current_folder_path_.Attach(path.Detach());
  current_folder_label_.Attach(label.Detach());
  FRAME_RETURN();
}

// Creates a label with all its ancestors. For "A/B/C" the slashes at 1 and 3 give "A" and "A/B",
// followed by "A/B/C" itself. The search starts at index 1 so that a leading slash does not yield
// an empty ancestor.
HRESULT EmailUploader::CreateUserLabel(const char16_t* label) {
  FRAME_BEGIN("EmailUploader::CreateUserLabel", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(!IsEmpty(label));
  const std::u16string_view text(label);
  // Tested before the first request, so a label beyond the limits leaves no ancestors behind on
  // the service. TryPreProcessFolder has already shortened its labels.
  if (!IsLabelWithinLimits(text)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Label of %I64u characters in %I64u levels is beyond the service's limits.",
                static_cast<uint64_t>(text.size()), static_cast<uint64_t>(LabelLevels(text)));
    FRAME_FAIL_NO_ASSERT(kLabelBeyondLimits);
  }
  // Every ancestor (the text before each "/" after the first character),
  // top-down, then the label itself: one pass over the levels.
  for (size_t slash = text.find(u'/', 1); slash != std::u16string_view::npos; slash = text.find(u'/', slash + 1)) {
    CoTaskMemStringW ancestor;
    FRAME_CHECK_HR(ancestor.AssignN(label, static_cast<unsigned>(slash)));
    FRAME_CHECK_HR_NO_ASSERT(CreateOneLabel(ancestor.get()));
  }
  FRAME_CHECK_HR_NO_ASSERT(CreateOneLabel(label));
  FRAME_RETURN();
}

// Creates one label and repeats only while the service answers 503. A failed request, a sign-in
// lost to the network and a refusal each return at once; any other status leaves the loop and is
// judged after it.
HRESULT EmailUploader::CreateOneLabel(const char16_t* label) {
  FRAME_BEGIN("EmailUploader::CreateOneLabel", TRACE_CAT_EMAIL);
  MailUploadConnection* connection = mail_connection();
  if (connection == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  CoTaskMemStringW name;
  // The name may already carry an underscore here, when the top level of this label was recorded
  // as prefixed by an earlier call.
  FRAME_CHECK_HR(ProcessLabelForLetroApi(label, name.Receive()));
  VDSTATUS status = VDSTATUS_OK;
  for (int32_t attempt = 0; attempt < kLabelCreationAttempts; ++attempt) {
    if (attempt > 0) {
      const uint32_t wait = LabelBackOffMilliseconds(timing()->GetTickCount(), attempt);
      TRACE_FRAME(TRACE_LEVEL_WARNING,
                  u"Label creation failed with status 503, will try %d more time(s). Waiting %d ms before retrying.",
                  kLabelCreationAttempts - attempt, static_cast<int32_t>(wait));
      // A stop request ends the wait and the label at once.
      FRAME_CHECK_HR_NO_ASSERT(SleepTask(static_cast<int32_t>(wait)));
    }
    int32_t auth_status = 0;
    const HRESULT created = connection->CreateLabel(name.get(), &auth_status, &status);
    // The waits for an unreachable service are shared with the user's other steps, so each network
    // failure is noted there. Only a request that succeeded with a clean sign-in counts as an
    // answer.
    if (IsNetworkError(created)) {
      unreachable_->Failed(created);
      unreachable_->Tell(user_.get());
    } else if (SUCCEEDED(created) && auth_status == 0) {
      unreachable_->Answered();
    }
    FRAME_CHECK_HR_NO_ASSERT(created);
    // A bad request is answered by one try with an underscore in front: "Work" becomes "_Work". If
    // that succeeds, the unprefixed label is recorded, so that "Work/2019" is later sent as
    // "_Work/2019".
    if (status == VDSTATUS_BAD_REQUEST) {
      CoTaskMemStringW fallback;
      FRAME_CHECK_HR(fallback.Format(u"_%s", name.get()));
      VDSTATUS second = VDSTATUS_OK;
      FRAME_CHECK_HR_NO_ASSERT(connection->CreateLabel(fallback.get(), &auth_status, &second));
      if (second == VDSTATUS_OK) {
        name.Attach(fallback.Detach());
        FRAME_CHECK_HR(AddStringToArray(label, true, true, prefixed_labels_));
      }
      // The second answer replaces the first, so a 503 to the underscored name is retried too. The
      // next attempt then starts again from the name without the added underscore.
      status = second;
    }
    // Comes after the second try because both requests write the same auth_status.
    if (IsLoginNetworkFailure(auth_status)) {
      // No token for want of the token endpoint: the step's network failure.
      const HRESULT unreachable = LoginFailureHresult(auth_status);
      unreachable_->Failed(unreachable);
      unreachable_->Tell(user_.get());
      FRAME_FAIL_NO_ASSERT(unreachable);
    }
    if (status == VDSTATUS_DENIED || status == VDSTATUS_FORBIDDEN) {
      // A refusal holds for every folder of the user: the mailbox ends, its
      // messages counted failed, with no wait and no retry.
      FRAME_FAIL_NO_ASSERT(TellLabelsRefused(status));
    }
    if (status != VDSTATUS_SERVICE_UNAVAIL) break;
  }
  // A 503 that outlasted the attempts ends here as E_FAIL. A 400 that also met the underscored
  // name, and a 500, let the folder go on as if the label were there.
  if (status != VDSTATUS_OK && status != VDSTATUS_BAD_REQUEST && status != VDSTATUS_INTERNAL_SERVER_ERROR) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Label '%s' could not be created, status %d.", label, static_cast<int32_t>(status));
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (!AreStringsEqualNoCase(name.get(), label)) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Folder named '%s' was created on Letro as label '%s'", label, name.get());
  }
  FRAME_RETURN();
}

// Turns the refusal into the code that ends the mailbox: denied becomes 0x80041065, forbidden
// 0x80041069. The code is returned even when the text for the user could not be built.
HRESULT EmailUploader::TellLabelsRefused(VDSTATUS status) const {
  const HRESULT refused = status == VDSTATUS_DENIED ? HR_UPLOAD_INVALID_USER : HR_UPLOAD_API_NOT_ENABLED;
  CoTaskMemStringW text;
  if (SUCCEEDED(text.Format(u"Failure: The service refused access to the labels of user %s (status %s, Error: %08x).",
                            MakePrintable(user_.IsNull() ? u"" : user_.get(), kPrintableNoLimit).c_str(),
                            VDataStatusHelper::VDataStatusToString(status), static_cast<uint32_t>(refused)))) {
    TRACE_LINE("EmailUploader::TellLabelsRefused", TRACE_LEVEL_ERROR, TRACE_CAT_EMAIL, u"%s", text.get());
    NotifyGlobalOutputWriter(kOutputMessageText, text.get());
  }
  return refused;
}

// Builds the name sent to the service: whitespace normalized, and an underscore in front when the
// top level is on record as prefixed. The caller owns *name, which is null on failure.
HRESULT EmailUploader::ProcessLabelForLetroApi(const char16_t* label, char16_t** name) {
  FRAME_BEGIN("EmailUploader::ProcessLabelForLetroApi", TRACE_CAT_EMAIL);
  if (name != nullptr) *name = nullptr;
  FRAME_CHECK_ARG(label != nullptr && name != nullptr);
  CoTaskMemStringW normalized;
  FRAME_CHECK_HR(NormalizeWhitespace(label, normalized.Receive()));
  if (!AreStringsEqualNoCase(normalized.get(), label)) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Label named '%s' normalized to '%s'", label, normalized.get());
  }
  const std::u16string_view text(label);
  // The top level is everything before the first slash, or the whole label without one. It is
  // taken from the label before normalization, the form in which CreateOneLabel records its
  // entries.
  const std::u16string_view top = text.substr(0, text.find(u'/'));
  bool prefixed = false;
  for (const char16_t* entry : prefixed_labels_) prefixed = prefixed || top == entry;
  if (prefixed) {
    CoTaskMemStringW with_prefix;
    FRAME_CHECK_HR(with_prefix.Format(u"_%s", normalized.get()));
    *name = with_prefix.Detach();
  } else {
    *name = normalized.Detach();
  }
  FRAME_RETURN();
}

// Converts each label in order. On failure the names converted so far stay in the list, and the
// caller frees them.
HRESULT EmailUploader::ProcessLabelsForLetroApi(const LabelList* labels, LabelList* names) {
  FRAME_BEGIN("EmailUploader::ProcessLabelsForLetroApi", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(labels != nullptr && names != nullptr);
  for (const char16_t* label : *labels) {
    CoTaskMemStringW name;
    FRAME_CHECK_HR(ProcessLabelForLetroApi(label, name.Receive()));
    FRAME_CHECK_HR(names->Append(name.get()));
    // The list owns the text once Append has succeeded. Detaching earlier would leak it on a
    // failed Append, and not detaching would free it twice.
    name.Detach();
  }
  FRAME_RETURN();
}

// Makes a single upload request from the MIME stream and the current labels; retrying is left to
// the base class.
HRESULT EmailUploader::CallUploadAPI(IStream* mime, int32_t* auth_status, IStream** response,
                                     int32_t* remote_status) {
  FRAME_BEGIN("EmailUploader::CallUploadAPI", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(mime != nullptr && auth_status != nullptr && response != nullptr && remote_status != nullptr);
  MailUploadConnection* connection = mail_connection();
  if (connection == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  ScopedGlobalLock lock;
  uint32_t size = 0;
  // The pointer given to UploadEntry comes from this lock, so the lock must be held until that
  // call has returned.
  FRAME_CHECK_HR(LockHGlobalStream(mime, &lock, &size));
  LabelListHolder names;
  // Null current_labels_ means that the message goes up without labels. The names must be built
  // the way CreateOneLabel built them, or the message would be filed under a label other than the
  // one created.
  if (current_labels_ != nullptr) FRAME_CHECK_HR(ProcessLabelsForLetroApi(current_labels_, &names.list));
  DynamicArray<const char16_t*> raw;
  // raw only borrows the texts that names owns, so freeing it releases the array and not the
  // labels. It is freed by hand on both the failing and the normal path.
  for (char16_t* name : names.list) {
    const HRESULT hr = raw.Append(name);
    if (FAILED(hr)) {
      raw.Free();
      FRAME_FAIL(hr);
    }
  }
  VDSTATUS status = VDSTATUS_OK;
  const HRESULT hr = connection->UploadEntry(reinterpret_cast<const char*>(lock.get()), size, &raw, upload_flags_,
                                             auth_status, response, &status);
  raw.Free();
  lock.Unlock();
  *remote_status = static_cast<int32_t>(status);
  // The remote status is stored before this check, so the caller can read it even when the request
  // itself failed.
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

// Without a controller the answer is 0, which means no limit.
uint64_t EmailUploader::DeclaredSizeLimit() { return controller_ ? controller_->DeclaredSizeLimit() : 0; }

void EmailUploader::WidenMessageLoads(bool wide) {
  if (controller_) controller_->WidenMessageLoads(wide);
}

void EmailUploader::GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) {
  *before_conversion = 0;
  *after_conversion = 0;
  if (controller_) controller_->GetMessageSizeLimits(before_conversion, after_conversion);
}

HRESULT EmailUploader::ProcessMessage() {
  FRAME_BEGIN("EmailUploader::ProcessMessage", TRACE_CAT_EMAIL);
  if (!controller_) FRAME_FAIL(HR_INVALID_STATE);
  // An item the source does not move as mail is counted and named, never
  // uploaded as an empty mail.
  bool skip = false;
  std::u16string reason;
  // Judged before anything is translated. Both ways on from here report the start of processing
  // exactly once: the skip below does so itself, and the two upload methods do it on entry.
  const HRESULT judged = controller_->GetMessageAction(current_folder_.get(), current_message_.get(), &skip, &reason);
  if (FAILED(judged)) {
    // Unjudged: the item goes up, and fails as its own item if it cannot.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The kind of a message of folder %s could not be judged (Error:%08x).",
                current_folder_path_.IsNull() ? u"" : current_folder_path_.get(), static_cast<uint32_t>(judged));
    // A failed call may have left the flag set, so it is cleared to make sure the item is tried.
    skip = false;
  }
  if (skip) {
    FRAME_CHECK_HR(listener()->MessageProcessingStarted(current_message_.get()));
    FRAME_CHECK_HR(listener()->MessageSkipped(current_message_.get(), reason.c_str()));
    FRAME_RETURN();
  }
  if (controller_->UsesMessageLabels()) {
    FRAME_CHECK_HR_NO_ASSERT(
        ProcessMultipleLabelledMessage(current_folder_.get(), current_folder_path_.get(), current_message_.get()));
  } else {
    FRAME_CHECK_HR_NO_ASSERT(ProcessSingleLabelledMessage(current_folder_.get(), current_folder_path_.get(),
                                                          current_message_.get(), current_folder_label_.get(),
                                                          label_flags_));
  }
  FRAME_RETURN();
}

// Adds the message's own state to its folder's flags. flags is a copy, so nothing set for one
// message carries over to the next through label_flags_.
HRESULT EmailUploader::ProcessSingleLabelledMessage(IMigrationFolder* folder, const char16_t* path,
                                                    IMigrationMessage* message, const char16_t* label,
                                                    uint32_t flags) {
  FRAME_BEGIN("EmailUploader::ProcessSingleLabelledMessage", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folder != nullptr && path != nullptr && message != nullptr);
  FRAME_CHECK_HR(listener()->MessageProcessingStarted(message));
  bool found = false;
  uint32_t message_flags = 0;
  // State that cannot be read is no error: the folder's flags are then used alone. An unread draft
  // in an ordinary folder, for example, gets both the unread and the draft flag.
  if (SUCCEEDED(message->GetMessageFlags(&found, &message_flags)) && found) {
    if ((message_flags & kMessageFlagRead) == 0) flags |= kLabelFlagUnread;
    if ((message_flags & kMessageFlagDeleted) != 0) flags |= kLabelFlagTrash;
    if ((message_flags & kMessageFlagUnsent) != 0) flags |= kLabelFlagDraft;
  }
  int32_t status = 0;
  if (SUCCEEDED(message->GetMessageStatus(&found, &status)) && found && status == kMessageStatusFlagged) {
    flags |= kLabelFlagStarred;
  }
  FRAME_CHECK_HR_NO_ASSERT(TranslateAndUploadMessage(folder, message, label, flags));
  FRAME_RETURN();
}

// Like the single-label way, but the labels come from the controller, and the flags are collected
// directly in upload_flags_, which CallUploadAPI sends.
HRESULT EmailUploader::ProcessMultipleLabelledMessage(IMigrationFolder* folder, const char16_t* path,
                                                      IMigrationMessage* message) {
  FRAME_BEGIN("EmailUploader::ProcessMultipleLabelledMessage", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folder != nullptr && path != nullptr && message != nullptr);
  upload_flags_ = label_flags_;
  FRAME_CHECK_HR(listener()->MessageProcessingStarted(message));
  bool found = false;
  uint32_t message_flags = 0;
  if (SUCCEEDED(message->GetMessageFlags(&found, &message_flags)) && found && (message_flags & kMessageFlagRead) == 0) {
    upload_flags_ |= kLabelFlagUnread;
  }
  LabelListHolder labels;
  // Points at a local list, so it must be cleared before this method returns. That is why the
  // steps below gather their result in hr instead of returning at the first failure.
  current_labels_ = &labels.list;
  // The flags are passed by address so that the controller can change them along with the list of
  // labels.
  HRESULT hr = controller_->GetLetroLabels(message, folder, &upload_flags_, &labels.list);
  int32_t status = 0;
  if (SUCCEEDED(hr) && SUCCEEDED(message->GetMessageStatus(&found, &status)) && found &&
      status == kMessageStatusFlagged) {
    upload_flags_ |= kLabelFlagStarred;
  }
  // This way calls TranslateAndUploadCurrent directly, so the attempts have to be set here for
  // each message.
  attempts_left_ = kUploadAttempts;
  if (SUCCEEDED(hr)) hr = AdoptFolderAndMessage(folder, message);
  if (SUCCEEDED(hr)) hr = TranslateAndUploadCurrent();
  current_labels_ = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(hr);
  // Hands on a success other than S_OK, which would otherwise be lost on return.
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
