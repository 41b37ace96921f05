/*
 * Uploads a mailbox folder by folder and message by message, and reports each outcome to the
 * listener. DoWork walks the folders, ProcessFolder walks one folder's messages, and
 * TranslateAndUploadCurrent converts a message and sends it through UploadMessage, which retries
 * as HandleStatus decides. The current folder, walk and message are members that the deeper steps
 * read, so they must be set before those steps run and cleared between items. A result named by
 * EndsMailboxUpload stops the whole walk, while a failed message or folder can be noted and passed
 * over. Init has to succeed before DoWork.
 */
#include "migration/email/base_message_uploader.h"

#include "migration/engine/base_migration_task.h"

#include "migration/email/email_upload_results.h"
#include "migration/email/migration_email_upload_listener.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_base.h"
#include "vorlix/http/http_client.h"
#include "vorlix/mail/upload_connection.h"
#include "vorlix/transport/vdata_login.h"
#include "vorlix/transport/vdata_status.h"

namespace {

// The remote status a request ended with: success, a refusal of this one
// message, or no verdict yet (the listener judges it for the account).
constexpr int32_t kUploadNoVerdict = 0;
constexpr int32_t kUploadSucceeded = 1;
constexpr int32_t kUploadRefused = 2;

// Tells a loss that would hit the next items too from a failure of one folder or message: DoWork
// and ProcessFolder stop on the first kind and go on after the second.
bool IsSourceOrNetworkLoss(HRESULT result) { return result == HR_SOURCE_CONNECTION_LOST || IsNetworkError(result); }

// The statuses an upload retries as a busy service.
bool IsOverloadStatus(int32_t remote_status) {
  // These are the statuses HandleStatus retries without a verdict. The two lists must stay in
  // step: a busy status missing here would count as an answer in UploadMessage and end the streak
  // of waits.
  return remote_status == VDSTATUS_SERVER_ERROR || remote_status == VDSTATUS_INTERNAL_SERVER_ERROR ||
         remote_status == VDSTATUS_SERVICE_UNAVAIL;
}

}  // namespace

// Takes success codes as well, so callers can pass a result without testing it first. The cast to
// unsigned is needed because a label such as 0x80040113 does not fit a signed 32-bit HRESULT, and
// a narrowing case label does not compile.
bool EndsMailboxUpload(HRESULT result) {
  switch (static_cast<uint32_t>(result)) {
    case 0x80040113:  // halted
    case 0x80040115:  // source connection lost
    case 0x80041001:  // invalid credentials
    case 0x80041065:
    case 0x80041068:
    case 0x80041069:
      return true;
    default:
      return IsNetworkError(result);
  }
}

// Takes ownership of the connection: the destructor deletes it, so it must come from new and have
// no other owner. A null one is accepted here and refused by DoWork.
BaseMessageUploader::BaseMessageUploader(UploadConnection* connection) : connection_(connection) {}

BaseMessageUploader::~BaseMessageUploader() { delete connection_; }

HRESULT BaseMessageUploader::Init(IMigrationStore* store, IEmailUploadListener* listener, TaskBase* task,
                                  const char16_t* user) {
  FRAME_BEGIN("BaseMessageUploader::Init", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(store != nullptr);
  FRAME_CHECK_ARG(listener != nullptr);
  FRAME_CHECK_ARG(user != nullptr);
  // The copy of the name can fail, so it comes before the other members are set: a failed first
  // Init leaves no store or listener, and DoWork then refuses to run.
  FRAME_CHECK_HR(user_.Assign(user));
  store_.Assign(store);
  listener_.Assign(listener);
  task_ = task;
  // The cast gives null for a null task and for a task of another type; unreachable_ then keeps
  // the value it had.
  if (auto* user_task = dynamic_cast<BaseMigrationTask*>(task)) unreachable_ = user_task->unreachable_wait();
  FRAME_RETURN();
}

// Turns a stop request into a failure that the loops pass upward. It is polled between steps
// (before a folder, a message, a request), so it does not cut off a request already under way.
// Without a task there is nothing to stop, and it succeeds.
HRESULT BaseMessageUploader::CheckHalt() {
  FRAME_BEGIN("BaseMessageUploader::CheckHalt", TRACE_CAT_EMAIL);
  if (task_ != nullptr && task_->TaskStopped()) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Halting email upload by request.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  FRAME_RETURN();
}

// Label and flags go together with the folder, so the next folder's messages cannot be sent under
// the previous label. AdoptFolderAndMessage also relies on the empty folder to know that a new one
// still needs preparing.
void BaseMessageUploader::ClearFolderState() {
  current_folder_.Release();
  current_folder_path_.Free();
  current_folder_label_.Free();
  label_flags_ = 0;
}

// Returns what ended the walk, else the code of the first folder that could not be opened, else
// success. A failed message is passed to UploadEnding but is not returned: with one refused
// message and nothing else wrong, the listener gets that message's code and the caller gets
// success.
HRESULT BaseMessageUploader::DoWork() {
  FRAME_BEGIN("BaseMessageUploader::DoWork", TRACE_CAT_EMAIL);
  if (connection_ == nullptr || !store_ || !listener_) FRAME_FAIL(HR_INVALID_STATE);
  HRESULT result = listener_->UploadStarting();
  RefPtr<IMigrationFolderIterator> folders;
  bool has_current = false;
  if (SUCCEEDED(result)) result = GetFolderIterator(folders.Receive());
  if (SUCCEEDED(result)) result = folders->Reset(&has_current);
  // The first folder the walk could not hand out: the mailbox is not
  // complete, so it becomes the result once the other folders went up.
  HRESULT unopened = S_OK;
  // A message of a folder that failed alone leaves the step failed (the
  // user too), whatever the database could record; the other folders are
  // still uploaded.
  HRESULT message_failure = S_OK;
  // Whether the current folder's messages were walked when the loop ended.
  bool folder_walked = false;
  // Counts the folders that cannot be opened too, since without a folder object the log has no
  // path to name, just the place in the walk.
  int32_t position = 0;
  while (SUCCEEDED(result) && has_current) {
    ++position;
    folder_walked = false;
    result = CheckHalt();
    if (FAILED(result)) break;
    const HRESULT got = folders->GetCurrent(current_folder_.Receive());
    // Skipping on would fail folder after folder for the same cause. Breaking here leaves
    // has_current true, so the recording step after the loop can start with this folder.
    if (IsSourceOrNetworkLoss(got)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Network error fetching current folder.");
      result = got;
      break;
    }
    if (FAILED(got) || !current_folder_) {
      // A success code without a folder is turned into a failure, so that unopened does not stay
      // S_OK and hide the gap.
      const HRESULT code = FAILED(got) ? got : E_POINTER;
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:While fetching folder %d of the mailbox (Error:%08x). Skipping it.",
                  position, static_cast<uint32_t>(code));
      if (unopened == S_OK) unopened = code;
    } else {
      // Three outcomes follow: S_OK uploads the folder, a failure that does not end the mailbox
      // records its messages as failed, and another success code skips the folder without touching
      // its messages.
      const HRESULT prepared = TryPreProcessFolder();
      // A halt or a lost connection while the label was made ends the
      // mailbox like one during an upload.
      if (EndsMailboxUpload(prepared)) {
        result = prepared;
        break;
      }
      if (FAILED(prepared)) {
        // Preparation may have failed before the path was set, and both the log line and
        // ProcessFolder need it; ProcessFolder refuses a null path.
        result = EnsureFolderPath();
        if (FAILED(result)) break;
        TRACE_FRAME(TRACE_LEVEL_ERROR, u"Label creation failed. Skipping folder %s.", current_folder_path_.get());
        NotifyGlobalOutputWriter(83, current_folder_path_.get());
        // The folder's messages are recorded failed, so they are counted
        // and offered again by the next run.
        folder_walked = true;
        result = ProcessFolder(prepared, &message_failure);
      } else if (prepared != S_OK) {
        TRACE_FRAME(TRACE_LEVEL_INFO, u"Skipping folder %s.",
                    current_folder_path_.IsNull() ? u"" : current_folder_path_.get());
      } else {
        folder_walked = true;
        result = ProcessFolder(S_OK, &message_failure);
      }
      if (FAILED(result)) break;
    }
    result = folders->MoveNext(&has_current);
    ClearFolderState();
  }
  // An upload ended for the whole mailbox (a refused account, the network)
  // still counts what it did not reach: the console, the summary and the
  // reports show those messages failed, and the next run offers them.
  if (LeavesMessagesUnreached(result) && folders && has_current) {
    // folder_walked tells that ProcessFolder has already taken up the current folder, so its
    // messages are not recorded a second time. A failure to record is logged and leaves result
    // alone, which keeps the original cause.
    const HRESULT recorded = RecordUnreachedFolders(folders.get(), result, folder_walked);
    if (FAILED(recorded)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The messages the upload did not reach could not all be recorded (Error:%08x).",
                  static_cast<uint32_t>(recorded));
    }
  }
  if (SUCCEEDED(result) && unopened != S_OK) result = unopened;
  // The breaks above leave the loop with the folder state still set; it is dropped after the
  // unreached messages are recorded, not before.
  ClearFolderState();
  if (listener_) listener_->UploadEnding(result == S_OK && FAILED(message_failure) ? message_failure : result);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// With unprepared at S_OK the messages are uploaded; with a failure each one is opened, recorded
// under that code and not sent. The failed output is written on a failure and not reset, so it
// holds the latest one across folders. A failed return ends the walk in DoWork, which is why a
// folder that cannot be listed returns success and reports through the output.
HRESULT BaseMessageUploader::ProcessFolder(HRESULT unprepared, HRESULT* failed) {
  FRAME_BEGIN("BaseMessageUploader::ProcessFolder", TRACE_CAT_EMAIL);
  if (!current_folder_ || current_folder_path_.IsNull()) FRAME_FAIL(HR_INVALID_STATE);
  const char16_t* path = current_folder_path_.get();
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Beginning Email upload of folder %s.", path);
  bool has_current = false;
  int32_t count = 0;
  HRESULT hr = GetMessageIterator(message_walk_.Receive());
  if (SUCCEEDED(hr)) hr = message_walk_->Reset(&has_current);
  if (SUCCEEDED(hr)) hr = message_walk_->GetMessageCount(&count);
  if (FAILED(hr) && !EndsMailboxUpload(hr)) {
    // A folder whose messages cannot be listed (its table damaged) fails
    // alone, named; the step fails with it and the walk goes on to the
    // other folders.
    const std::u16string line = UnreadFolderLine(u"folder " + std::u16string(path), hr);
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", line.c_str());
    NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
    *failed = hr;
    message_walk_.Release();
    FRAME_RETURN();
  }
  if (SUCCEEDED(hr)) TRACE_FRAME(TRACE_LEVEL_INFO, u"Migrating %d email messages from Folder %s ", count, path);
  // An empty folder gets neither a start nor an end notice. If the count is above 0 but the walk
  // stands on nothing, the end follows at once, because the loop that would send it does not run.
  if (SUCCEEDED(hr) && count > 0) {
    hr = listener_->FolderUploadStarting(current_folder_.get(), path, count);
    if (SUCCEEDED(hr) && !has_current) hr = listener_->FolderUploadEnding(S_OK);
  }
  HRESULT last_error = S_OK;
  // Reading ahead fills the time a request is out. A folder that is merely recorded sends no
  // request, and a folder of one message has no next one to read.
  if (SUCCEEDED(hr) && SUCCEEDED(unprepared) && count > 1 && ReadsAhead()) {
    read_ahead_.Begin({[this](IMigrationMessageIterator** walk) { return GetMessageIterator(walk); },
                       [this](IMigrationMessage* message, IStream** mime) { return TranslateAhead(message, mime); }});
  }
  for (int32_t n = 1; SUCCEEDED(hr) && count > 0 && has_current; ++n) {
    // UploadMessage reads ahead at walk_position_ + 1: while message 3 is being sent, message 4 is
    // read.
    walk_position_ = n;
    hr = CheckHalt();
    if (FAILED(hr)) break;
    MessageSizeRefusal refusal;
    // The declared size is tested first, so an oversized message is not loaded at all. That path
    // fills refusal; a message found too large while opening leaves its limit at 0, which the code
    // below uses to tell the two apart.
    const HRESULT opened = DeclaredTooLarge(&refusal) ? HR_UPLOAD_MESSAGE_TOO_LARGE : OpenCurrentMessage(true);
    if (opened != S_OK) {
      const HRESULT code = opened;
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:While fetching the message:%d from %s (Error:%08x)", n, path,
                  static_cast<uint32_t>(code));
      if (IsSourceOrNetworkLoss(code)) {
        listener_->FolderUploadEnding(code);
        hr = code;
        break;
      }
      // S_FALSE stands for "not reported yet". It stays so for an ordinary open failure, and
      // RecordTooLargeMessage returns it when it did not or could not open the message;
      // ReportFetchFailure then reports from the walk's id and subject.
      HRESULT reported = S_FALSE;
      if (code == HR_UPLOAD_MESSAGE_TOO_LARGE) {
        // Refused by its declared size, or found too large as it was opened:
        // its parts hold more than it declares, past the limit.
        if (refusal.limit == 0) refusal.limit = DeclaredSizeLimit();
        reported = RecordTooLargeMessage(refusal);
        // When RecordTooLargeMessage goes through, it notes the refusal itself. Here the note is
        // made for the report by id, and has to precede it.
        if (reported == S_FALSE) listener_->NoteSizeRefusal(refusal);
      }
      hr = reported == S_FALSE ? ReportFetchFailure(code) : reported;
      if (FAILED(hr)) break;
      *failed = code;
    } else if (FAILED(unprepared)) {
      const HRESULT recorded = RecordUnpreparedMessage(unprepared);
      if (FAILED(recorded)) {
        listener_->FolderUploadEnding(recorded);
        hr = recorded;
        break;
      }
      last_error = unprepared;
      *failed = unprepared;
    } else {
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Processing message %d of %d", n, count);
      const HRESULT result = ProcessMessage();
      if (EndsMailboxUpload(result)) {
        // The walk still stands on the message that failed, so the rest of the folder is recorded
        // now, before the end notice and before the walk is released.
        if (LeavesMessagesUnreached(result)) {
          const HRESULT recorded = RecordRestOfFolder(result);
          if (FAILED(recorded)) {
            TRACE_FRAME(TRACE_LEVEL_ERROR, u"The rest of folder %s could not be recorded (Error:%08x).", path,
                        static_cast<uint32_t>(recorded));
          }
        }
        listener_->FolderUploadEnding(result);
        hr = result;
        break;
      }
      // A success code other than S_OK shows in the folder's end notice alone; a real failure also
      // reaches the step through failed.
      if (result != S_OK) last_error = result;
      if (FAILED(result)) *failed = result;
    }
    // The stamp of an earlier message that no request of this one carried
    // is not held back any longer.
    if (unmarked_ && unmarked_.get() != current_message_.get()) MakePendingMark();
    // The stamp may have been made inside ProcessMessage, during the request, or just above. Its
    // result is collected here for both cases.
    NoteMarkResult(&last_error, failed);
    hr = message_walk_->MoveNext(&has_current);
    current_message_.Release();
    if (SUCCEEDED(hr) && !has_current) {
      // No later request will cover the last message's stamp, so it is made now, ahead of the end
      // notice that has to carry its result.
      MakePendingMark();
      NoteMarkResult(&last_error, failed);
      listener_->FolderUploadEnding(last_error);
    }
  }
  // Whatever ended the folder, its last upload's stamp is made.
  MakePendingMark();
  NoteMarkResult(&last_error, failed);
  // The breaks lead here too, even when Begin was not called. The read-ahead works for this
  // folder's walk, so it ends before the walk and the position are dropped.
  read_ahead_.End();
  walk_position_ = 0;
  message_walk_.Release();
  current_message_.Release();
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_RETURN();
}

// The message is moved out of unmarked_ first, so a second call finds nothing and the stamp is
// tried once. The method also runs as a callback during a request and cannot return a result
// there; it keeps the first result that is not S_OK in mark_result_ until NoteMarkResult collects
// it.
void BaseMessageUploader::MakePendingMark() {
  if (!unmarked_) return;
  const RefPtr<IMigrationMessage> message = std::move(unmarked_);
  const HRESULT marked = listener_->MarkUploadedMessage(message.get());
  if (marked != S_OK) {
    CoTaskMemStringW description;
    if (FAILED(message->GetEmailFriendlyDescription(true, unmarked_label_.IsNull() ? u"" : unmarked_label_.get(),
                                                    description.Receive()))) {
      description.Free();
    }
    TRACE_LINE("BaseMessageUploader::MakePendingMark", TRACE_LEVEL_ERROR, TRACE_CAT_EMAIL,
               u"(0x%.8x) Fail:While stamping the message:%s", static_cast<uint32_t>(marked),
               description.IsNull() ? u"" : description.get());
    if (mark_result_ == S_OK) mark_result_ = marked;
  }
  unmarked_label_.Free();
}

// Resets mark_result_ as it reads it, so one bad stamp is not charged to the next message as well.
// A success code other than S_OK changes last_error but leaves failed alone.
void BaseMessageUploader::NoteMarkResult(HRESULT* last_error, HRESULT* failed) {
  const HRESULT marked = mark_result_;
  mark_result_ = S_OK;
  if (marked == S_OK) return;
  *last_error = marked;
  if (FAILED(marked)) *failed = marked;
}

// There is no message object to report, so the walk supplies the identity and must still stand on
// the message: call this before MoveNext. The id is required; a subject that cannot be read is
// reported as empty.
HRESULT BaseMessageUploader::ReportFetchFailure(HRESULT code) {
  FRAME_BEGIN("BaseMessageUploader::ReportFetchFailure", TRACE_CAT_EMAIL);
  if (!message_walk_) FRAME_FAIL(HR_INVALID_STATE);
  const BYTE* id = nullptr;
  uint32_t length = 0;
  FRAME_CHECK_HR(message_walk_->GetCurrentId(&id, &length));
  std::u16string subject;
  if (FAILED(message_walk_->GetCurrentSubject(&subject))) subject.clear();
  FRAME_CHECK_HR_NO_ASSERT(listener_->MessageFetchFailed(BinaryValue(id, length), subject.c_str(), code));
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::RecordTooLargeMessage(const MessageSizeRefusal& refusal) {
  FRAME_BEGIN("BaseMessageUploader::RecordTooLargeMessage", TRACE_CAT_EMAIL);
  // With both settings off the message is not loaded at all, and S_FALSE leaves the report to the
  // caller.
  if (!FLAGS_enable_mbox_logging && !FLAGS_category_marking_enabled) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // Widened for this message alone: the walk's next message is opened
  // within the service's limit again.
  WidenMessageLoads(true);
  // Passing false takes the message from the walk under the widened limit, not from the
  // read-ahead.
  const HRESULT opened = OpenCurrentMessage(false);
  RefPtr<IStream> mime;
  if (opened == S_OK && FLAGS_enable_mbox_logging) {
    // Converted for the record: whatever the translation says, the message
    // stays refused.
    const HRESULT translated = TranslateMessage(mime.Receive());
    if (FAILED(translated) && translated != HR_UPLOAD_MESSAGE_TOO_LARGE) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"A message too large for the service could not be converted for its mbox "
                  u"entry (Error:%08x).", static_cast<uint32_t>(translated));
    }
  }
  // Narrowed before opened is tested, so the early return below cannot leave the wide limit on for
  // the next message.
  WidenMessageLoads(false);
  if (opened != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"A message too large for the service could not be opened for its failure "
                u"record either (Error:%08x); it is counted failed without it.", static_cast<uint32_t>(opened));
    current_message_.Release();
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  // The listener has to know the message and the refusal before the failure arrives. The mime
  // stream may be null here, as it is converted for the mbox record alone.
  FRAME_CHECK_HR(listener_->MessageProcessingStarted(current_message_.get()));
  listener_->NoteSizeRefusal(refusal);
  FRAME_CHECK_HR_NO_ASSERT(NotifyTranslationFailureToListener(mime.get(), HR_UPLOAD_MESSAGE_TOO_LARGE));
  FRAME_RETURN();
}

// A limit of 0 turns the test off, and a size equal to the limit passes: with a limit of 1000, a
// message of 1000 is opened and one of 1001 is refused. An unknown size is no refusal; the message
// is then opened and judged later. The output is filled just when the result is true.
bool BaseMessageUploader::DeclaredTooLarge(MessageSizeRefusal* refusal) {
  const uint64_t limit = DeclaredSizeLimit();
  if (limit == 0 || !message_walk_) return false;
  bool found = false;
  uint64_t size = 0;
  if (FAILED(message_walk_->GetCurrentDeclaredSize(&found, &size)) || !found || size <= limit) return false;
  TRACE_LINE("BaseMessageUploader::DeclaredTooLarge", TRACE_LEVEL_WARNING, TRACE_CAT_EMAIL,
             u"A message that declares %I64u bytes is refused unopened (the limit is %I64u bytes).", size, limit);
  refusal->size = size;
  refusal->limit = limit;
  refusal->converted = false;
  return true;
}

// Prefers the converted size and falls back to the stored one. With limits of 100 before and 150
// after conversion, a 160-byte stream gives size 160, limit 150, converted. A 140-byte stream from
// a message of 120 gives size 120, limit 100. If neither is over its limit, just the limit before
// conversion is filled in.
MessageSizeRefusal BaseMessageUploader::TranslationSizeRefusal(IStream* mime) {
  MessageSizeRefusal refusal;
  uint64_t before = 0;
  uint64_t after = 0;
  GetMessageSizeLimits(&before, &after);
  StreamStat stat{};
  if (mime != nullptr && after > 0 && SUCCEEDED(mime->Stat(&stat, STATFLAG_NONAME)) && stat.size > after) {
    refusal.size = stat.size;
    refusal.limit = after;
    refusal.converted = true;
    return refusal;
  }
  int32_t size = 0;
  // The test for a positive size comes before the cast: a negative value would turn into a huge
  // unsigned one and pass as too large.
  if (current_message_ && before > 0 && SUCCEEDED(current_message_->GetMessageSize(&size)) && size > 0 &&
      static_cast<uint64_t>(size) > before) {
    refusal.size = static_cast<uint64_t>(size);
  }
  refusal.limit = before;
  return refusal;
}

HRESULT BaseMessageUploader::ProcessMessage() {
  FRAME_BEGIN("BaseMessageUploader::ProcessMessage", TRACE_CAT_EMAIL);
  if (!current_message_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(listener_->MessageProcessingStarted(current_message_.get()));
  FRAME_CHECK_HR_NO_ASSERT(TranslateAndUploadMessage(current_folder_.get(), current_message_.get(),
                                                     current_folder_label_.get(), label_flags_));
  FRAME_RETURN();
}

// During DoWork's walk both objects are already current and this merely confirms it. A direct
// caller gets the folder prepared here on first use. Another folder or message than the current
// one is refused, because the label and flags belong to the current folder.
HRESULT BaseMessageUploader::AdoptFolderAndMessage(IMigrationFolder* folder, IMigrationMessage* message) {
  FRAME_BEGIN("BaseMessageUploader::AdoptFolderAndMessage", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folder != nullptr && message != nullptr);
  if (!current_folder_) {
    current_folder_.Assign(folder);
    FRAME_CHECK_HR(TryPreProcessFolder());
  } else if (current_folder_.get() != folder) {
    FRAME_FAIL(HR_INVALID_STATE);
  }
  if (!current_message_) {
    current_message_.Assign(message);
  } else if (current_message_.get() != message) {
    FRAME_FAIL(HR_INVALID_STATE);
  }
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::TranslateAndUploadMessage(IMigrationFolder* folder, IMigrationMessage* message,
                                                       const char16_t* label, uint32_t label_flags) {
  FRAME_BEGIN("BaseMessageUploader::TranslateAndUploadMessage", TRACE_CAT_EMAIL);
  LabelList labels;
  if (label != nullptr && label[0] != u'\0') FRAME_CHECK_HR(labels.Append(const_cast<char16_t*>(label)));
  // The member points to a local list, so it must be set back to null before this method returns.
  // That is why the result below is held in hr and checked after the cleanup.
  current_labels_ = &labels;
  upload_flags_ = label_flags;
  attempts_left_ = kUploadAttempts;
  HRESULT hr = AdoptFolderAndMessage(folder, message);
  if (SUCCEEDED(hr)) hr = TranslateAndUploadCurrent();
  current_labels_ = nullptr;
  labels.Free();
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::TranslateAndUploadCurrent() {
  FRAME_BEGIN("BaseMessageUploader::TranslateAndUploadCurrent", TRACE_CAT_EMAIL);
  if (!current_folder_ || !current_message_) FRAME_FAIL(HR_INVALID_STATE);
  if (attempts_left_ < 1 || attempts_left_ > kUploadAttempts) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IStream> mime;
  PerfTracer translation(TRACE_CAT_EMAIL);
  HRESULT translated = S_OK;
  // A translation made ahead for this very message is used, its failure code included; without one
  // the message is converted now.
  if (!read_ahead_.TakeTranslation(current_message_.get(), &mime, &translated)) {
    translated = TranslateMessage(mime.Receive());
  }
  translation.TraceTimeTaken(u"Total Message preparation/translation:");
  if (FAILED(translated)) {
    if (translated == HR_UPLOAD_MESSAGE_TOO_LARGE) listener_->NoteSizeRefusal(TranslationSizeRefusal(mime.get()));
    const HRESULT notified = NotifyTranslationFailureToListener(mime.get(), translated);
    // A failed notification outranks the translation error, since the failure may then not have
    // been recorded.
    FRAME_FAIL_NO_ASSERT(FAILED(notified) ? notified : translated);
  }
  FRAME_CHECK_HR_NO_ASSERT(CheckHalt());
  int32_t status = kUploadNoVerdict;
  RefPtr<IStream> response;
  int32_t remote_status = 0;
  PerfTracer upload(TRACE_CAT_EMAIL);
  const HRESULT uploaded = UploadMessage(mime.get(), &status, &response, &remote_status);
  upload.TraceTimeTaken(u"Total LetroAPI Upload:");
  FRAME_CHECK_HR_NO_ASSERT(uploaded);
  FRAME_CHECK_HR_NO_ASSERT(CheckHalt());
  if (status == kUploadSucceeded) {
    const char16_t* label =
        current_labels_ != nullptr && current_labels_->GetCount() > 0 ? (*current_labels_)[0] : u"";
    HRESULT notified = S_OK;
    if (MarksFollowRecords()) {
      // The message is recorded now; its stamp is made while the next
      // message's request is out: a kill in between leaves the record,
      // which keeps the message out of the next run all the same.
      MakePendingMark();
      bool mark_later = false;
      notified = listener_->MessageUploadRecorded(current_message_.get(), &mark_later);
      // A message whose record failed is not held for a later stamp. unmarked_ keeps its own
      // reference because current_message_ is released when the walk moves on; the label serves a
      // log line, so failing to keep it is no error.
      if (SUCCEEDED(notified) && mark_later) {
        unmarked_.Assign(current_message_.get());
        if (FAILED(unmarked_label_.Assign(label))) unmarked_label_.Free();
      }
    } else {
      notified = NotifySuccessToListener();
    }
    if (notified != S_OK) {
      CoTaskMemStringW description;
      FRAME_CHECK_HR(current_message_->GetEmailFriendlyDescription(true, label, description.Receive()));
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"(0x%.8x) Fail:While stamping the message:%s", static_cast<uint32_t>(notified),
                  description.IsNull() ? u"" : description.get());
    }
    FRAME_CHECK_HR_NO_ASSERT(notified);
    FRAME_SUCCEEDED(notified);
    FRAME_RETURN();
  }
  if (status == kUploadRefused) {
    FRAME_CHECK_HR(NotifyUploadFailureToListener(mime.get(), response.get(), remote_status, HR_UPLOAD_MESSAGE_REFUSED));
    FRAME_FAIL_NO_ASSERT(HR_UPLOAD_MESSAGE_REFUSED);
  }
  HRESULT verdict = S_OK;
  // Reached without a verdict: the tries ran out on busy answers, or the listener let a login or
  // access failure pass. The listener's verdict becomes the message's result.
  FRAME_CHECK_HR(listener_->FatalUploadError(current_message_.get(), response.get(), 0, remote_status, user_.get(),
                                             &verdict));
  FRAME_CHECK_HR_NO_ASSERT(verdict);
  FRAME_SUCCEEDED(verdict);
  FRAME_RETURN();
}

// Sends until a try settles the message or the tries run out. With 3 tries and a busy answer to
// each, remaining goes 3, 2, 1, 0 with two waits between, and the method succeeds with no verdict
// set. A network error on the last try is returned as a failure instead.
HRESULT BaseMessageUploader::UploadMessage(IStream* mime, int32_t* status, RefPtr<IStream>* response,
                                           int32_t* remote_status) {
  FRAME_BEGIN("BaseMessageUploader::UploadMessage", TRACE_CAT_EMAIL);
  int32_t remaining = attempts_left_;
  *status = kUploadNoVerdict;
  bool first = true;
  while (remaining >= 1) {
    if (!first) FRAME_CHECK_HR_NO_ASSERT(WaitBeforeRetryUpload());
    FRAME_CHECK_HR_NO_ASSERT(CheckHalt());
    int32_t auth_status = 0;
    *remote_status = 0;
    // The answer of an earlier try is dropped, so it cannot be judged together with this try's
    // status.
    response->Release();
    const auto call = [&] { return CallUploadAPI(mime, &auth_status, response->Receive(), remote_status); };
    // While the service takes the first try, the last message's stamp is
    // made and the folder's next message is read.
    const std::function<void()> mark = [this] { MakePendingMark(); };
    // The first try alone shares its time with the stamp and the read-ahead; a retry is a plain
    // call.
    const HRESULT hr = first ? read_ahead_.ReadDuring(walk_position_ + 1, call, unmarked_ ? mark : nullptr) : call();
    first = false;
    if (IsNetworkError(hr)) unreachable_->Failed(hr);
    // The two losses show in different places: an unreachable API host in hr, an unreachable token
    // endpoint in auth_status, even when hr is a success.
    if (IsLoginNetworkFailure(auth_status)) unreachable_->Failed(LoginFailureHresult(auth_status));
    if (IsNetworkError(hr) && remaining > 1) {
      --remaining;
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Network Error while uploading the message: Will retry %d more times.",
                  remaining);
      continue;
    }
    if (IsNetworkError(hr)) {
      // The API host, like the token endpoint, could not be reached (or did
      // not answer so as to be understood) after every try: said as such.
      unreachable_->Tell(user_.get());
    }
    // RecordRequestFailure hands the failure back, so a failure of this one message returns here.
    // The check after it then returns the failures that end the mailbox, and what follows can
    // count on hr being a success.
    if (FAILED(hr) && !EndsMailboxUpload(hr)) FRAME_CHECK_HR_NO_ASSERT(RecordRequestFailure(hr));
    FRAME_CHECK_HR_NO_ASSERT(hr);
    // An overload answer keeps the streak of waits going: the waiting line
    // is said once for it, not again after every busy answer.
    if (SUCCEEDED(hr) && auth_status == 0 && !IsOverloadStatus(*remote_status)) NotifyServiceAnswered();
    if (SUCCEEDED(hr) && auth_status == 0) unreachable_->Answered();
    if (IsLoginNetworkFailure(auth_status) && remaining > 1) {
      // No token for want of the token endpoint: retried like the upload.
      --remaining;
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"The token endpoint could not be reached (login error %d): Will retry %d "
                  u"more times.", static_cast<int>(auth_status), remaining);
      continue;
    }
    if (auth_status != 0) {
      HRESULT verdict = S_OK;
      FRAME_CHECK_HR(listener_->FatalUploadError(current_message_.get(), response->get(), auth_status,
                                                 *remote_status, user_.get(), &verdict));
      // The listener says an unreachable token endpoint itself.
      if (IsLoginNetworkFailure(auth_status)) unreachable_->Told();
      // Judged for the account: no response or status goes on.
      response->Release();
      *remote_status = 0;
      FRAME_CHECK_HR_NO_ASSERT(verdict);
      FRAME_RETURN();
    }
    FRAME_CHECK_HR_NO_ASSERT(HandleStatus(*remote_status, response->get(), &remaining, status));
  }
  FRAME_RETURN();
}

// Returns a failure even when the recording works: the one passed in, or the error that kept it
// from being recorded.
HRESULT BaseMessageUploader::RecordRequestFailure(HRESULT failure) {
  FRAME_BEGIN("BaseMessageUploader::RecordRequestFailure", TRACE_CAT_EMAIL);
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"The message's upload failed (Error:%08x); it is offered again by the next run.",
              static_cast<uint32_t>(failure));
  CoTaskMemStringW description;
  FRAME_CHECK_HR(description.Format(u"Message upload failed, Error:%08x", static_cast<uint32_t>(failure)));
  FRAME_CHECK_HR(listener_->MessageNotUploaded(current_message_.get(), failure, description.get()));
  FRAME_FAIL_NO_ASSERT(failure);
}

// Steers the loop in UploadMessage through remaining: 0 ends it, one less asks for another try. A
// 401 with 3 tries left lowers it to 2; with 1 left it falls through to the forbidden case, where
// the listener judges the account.
HRESULT BaseMessageUploader::HandleStatus(int32_t remote_status, IStream* response, int32_t* remaining,
                                          int32_t* status) {
  FRAME_BEGIN("BaseMessageUploader::HandleStatus", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(response != nullptr);
  const int32_t next = *remaining - 1;
  switch (remote_status) {
    case VDSTATUS_OK:
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Letro API upload succeeded.");
      *status = kUploadSucceeded;
      *remaining = 0;
      FRAME_RETURN();
    case VDSTATUS_DENIED:
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Letro API upload returned status 401: Will retry %d more times.", next);
      if (*remaining > 1) {
        *remaining = next;
        FRAME_RETURN();
      }
      *remaining = 0;
      [[fallthrough]];
    case VDSTATUS_FORBIDDEN: {
      // Starts as a failure, so a listener that leaves the verdict untouched has the user refused.
      HRESULT verdict = HR_UPLOAD_INVALID_USER;
      FRAME_CHECK_HR(listener_->FatalUploadError(current_message_.get(), response, 0, remote_status, user_.get(),
                                                 &verdict));
      *remaining = 0;
      FRAME_CHECK_HR_NO_ASSERT(verdict);
      FRAME_SUCCEEDED(verdict);
      FRAME_RETURN();
    }
    case VDSTATUS_SERVER_ERROR:
    case VDSTATUS_INTERNAL_SERVER_ERROR:
    case VDSTATUS_SERVICE_UNAVAIL:
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Letro API upload failed due to server error: Will retry %d more times.",
                  next);
      *remaining = next;
      FRAME_RETURN();
    case VDSTATUS_BAD_REQUEST:
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Permanent message failure, skipping the message!");
      *status = kUploadRefused;
      *remaining = 0;
      FRAME_RETURN();
    // A status not named above is treated like a bad request: it refuses this message and is not
    // retried.
    default:
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Letro API upload returned status %I64u:",
                  static_cast<uint64_t>(static_cast<uint32_t>(remote_status)));
      *status = kUploadRefused;
      *remaining = 0;
      FRAME_RETURN();
  }
}

HRESULT BaseMessageUploader::SleepTask(int32_t milliseconds) {
  FRAME_BEGIN("BaseMessageUploader::SleepTask", TRACE_CAT_EMAIL);
  bool stopped = false;
  // A negative time becomes 0; cast as it is, -1 would be a wait of 4294967295 milliseconds, about
  // 49 days.
  FRAME_CHECK_HR(timing_->Sleep(task_, milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0, &stopped));
  if (stopped) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Halting email upload by request.");
    FRAME_FAIL_NO_ASSERT(HR_RUN_HALTED);
  }
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::WaitBeforeRetryUpload() {
  FRAME_BEGIN("BaseMessageUploader::WaitBeforeRetryUpload", TRACE_CAT_EMAIL);
  if (connection_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  const uint32_t seconds = connection_->GetRetryDelaySeconds();
  // Asked before the wait is announced or begun: a failure here ends the upload without sleeping.
  FRAME_CHECK_HR_NO_ASSERT(unreachable_->BeforeWait(seconds, user_.get()));
  // The product has to fit a signed 32-bit value, so the delay may be at most 2147483 seconds.
  const int32_t milliseconds = static_cast<int32_t>(seconds * 1000);
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Waiting %d milliseconds before retry.", milliseconds);
  if (seconds > 0) NotifyServiceWaiting(seconds);
  FRAME_CHECK_HR_NO_ASSERT(SleepTask(milliseconds));
  FRAME_RETURN();
}

HRESULT BaseMessageUploader::NotifySuccessToListener() {
  return listener_->MessageUploadSuccess(current_message_.get());
}

HRESULT BaseMessageUploader::NotifyUploadFailureToListener(IStream* mime, IStream* response, int32_t remote_status,
                                                           HRESULT result) {
  // The listener takes the response before the mime stream, the reverse of this method's own
  // order. Both are IStream pointers, so a swap would still compile.
  return listener_->MessageUploadFailed(current_message_.get(), response, mime, remote_status, result);
}

HRESULT BaseMessageUploader::NotifyTranslationFailureToListener(IStream* mime, HRESULT result) {
  return listener_->MessageTranslationFailed(current_message_.get(), mime, result);
}

// Tries the read-ahead by message id, then the walk, then the walk again with its flag set; the
// code of the last attempt is the one reported. Callers see either S_OK with a message or a
// failure with none.
HRESULT BaseMessageUploader::OpenCurrentMessage(bool take_read_ahead) {
  current_message_.Release();
  if (take_read_ahead && read_ahead_.active()) {
    const BYTE* id = nullptr;
    uint32_t length = 0;
    if (FAILED(message_walk_->GetCurrentId(&id, &length))) id = nullptr;
    current_message_ = read_ahead_.Take(id, length);
    if (current_message_) return S_OK;
  }
  HRESULT opened = message_walk_->GetCurrent(false, current_message_.Receive());
  if (opened != S_OK) {
    current_message_.Release();
    opened = message_walk_->GetCurrent(true, current_message_.Receive());
  }
  if (opened == S_OK && current_message_) return S_OK;
  current_message_.Release();
  // A success code without a usable message becomes E_FAIL, so callers that test for FAILED do not
  // go on with a null message.
  return FAILED(opened) ? opened : E_FAIL;
}

HRESULT BaseMessageUploader::ReopenMessage() {
  FRAME_BEGIN("BaseMessageUploader::ReopenMessage", TRACE_CAT_EMAIL);
  if (!store_ || !message_walk_) FRAME_FAIL(HR_INVALID_STATE);
  // For another store type this succeeds and leaves the current message as it is. For a MAPI store
  // current_message_ is replaced, so a raw pointer taken from it earlier must not be used
  // afterwards.
  if (store_->GetStoreType() != kMigrationStoreTypeMapi) FRAME_RETURN();
  const HRESULT code = OpenCurrentMessage();
  if (code != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:While fetching a message again from %s (Error:%08x)",
                current_folder_path_.IsNull() ? u"" : current_folder_path_.get(), static_cast<uint32_t>(code));
    FRAME_FAIL(code);
  }
  FRAME_RETURN();
}
