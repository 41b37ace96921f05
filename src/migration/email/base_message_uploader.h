// The upload loop of one mailbox: walks the folders the source offers, lets
// the subclass prepare each folder (its label), walks the folder's messages,
// has each translated to MIME and uploaded with retries, interprets the
// remote status and reports every outcome to the upload listener. The mail
// uploader and the group uploader derive from it.
//
// DoWork may run again on the same object (after a network error): every
// per-folder and per-message member is reset at the end of its folder or
// message. The uploader runs on its task's thread.
#pragma once

#include <cstdint>

#include "migration/email/message_read_ahead.h"
#include "migration/engine/unreachable_wait.h"
#include "migration/email/upload_timing.h"
#include "migration/engine/migration_source_i.h"
#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class TaskBase;
class UploadConnection;

// Attempts of one message's upload.
constexpr int32_t kUploadAttempts = 10;
// The path of the messages a store holds outside any folder.
constexpr char16_t kRootFolderName[] = u"Root Folder";

class BaseMessageUploader : public RefCounted {
 public:
  // Uploads the whole mailbox: S_OK, or the code that ended it. A folder the
  // walk could not hand out is passed over and its code becomes the result
  // unless something else ended the upload first.
  HRESULT DoWork();
  // Uploads one message under one label (none when empty).
  HRESULT TranslateAndUploadMessage(IMigrationFolder* folder, IMigrationMessage* message, const char16_t* label,
                                    uint32_t label_flags);
  // Waits the milliseconds: with an owning task until its stop is asked
  // (then 0x80040113), else a plain sleep.
  HRESULT SleepTask(int32_t milliseconds);
  // The connection's retry delay, through SleepTask; 0x8007139F without a
  // connection.
  HRESULT WaitBeforeRetryUpload();

  // The ticks and sleeps of the waits (borrowed; null: the default ones).
  void SetTiming(UploadTiming* timing) { timing_ = timing != nullptr ? timing : GetDefaultUploadTiming(); }

 protected:
  // Takes ownership of the connection (may be null until a subclass sets it).
  explicit BaseMessageUploader(UploadConnection* connection);
  ~BaseMessageUploader() override;

  // Store, listener and user are required.
  HRESULT Init(IMigrationStore* store, IEmailUploadListener* listener, TaskBase* task, const char16_t* user);

  // The folders to upload, in order.
  virtual HRESULT GetFolderIterator(IMigrationFolderIterator** folders) = 0;
  // Prepares the current folder: S_OK to process it, another success to
  // skip it, a failure when its label could not be made.
  virtual HRESULT TryPreProcessFolder() = 0;
  // Whether the current folder is one TryPreProcessFolder would skip, asked
  // without the service (for folders an ended upload did not reach).
  virtual HRESULT IsFolderSkipped(bool* skipped);
  virtual HRESULT GetMessageIterator(IMigrationMessageIterator** messages) = 0;
  virtual HRESULT TranslateMessage(IStream** mime) = 0;
  // Whether the next message of a folder may be read and translated while
  // the current one's upload waits (TranslateAhead translates it then).
  virtual bool ReadsAhead() { return false; }
  // Whether the folder walks leave out the messages the user's database
  // records as uploaded (then a message's stamp may follow its record).
  virtual bool WalkSkipsRecordedMessages() { return false; }
  virtual HRESULT TranslateAhead(IMigrationMessage* /*message*/, IStream** /*mime*/) { return E_NOTIMPL; }
  // One upload request.
  virtual HRESULT CallUploadAPI(IStream* mime, int32_t* auth_status, IStream** response,
                                int32_t* remote_status) = 0;
  virtual HRESULT ProcessMessage();
  virtual HRESULT NotifySuccessToListener();
  virtual HRESULT NotifyUploadFailureToListener(IStream* mime, IStream* response, int32_t remote_status,
                                                HRESULT result);
  virtual HRESULT NotifyTranslationFailureToListener(IStream* mime, HRESULT result);
  // Opens the current message again from the walk (MAPI stores only).
  virtual HRESULT ReopenMessage();
  // The current message declares more bytes than the service takes: it is
  // refused without being read (a huge message is never loaded whole). The
  // refusal gets its declared size and the limit.
  bool DeclaredTooLarge(MessageSizeRefusal* refusal);
  // What made the translation of the current message refuse it for its
  // size: its MIME text (mime, may be null) past the limit after conversion,
  // else the size it has past the limit before.
  MessageSizeRefusal TranslationSizeRefusal(IStream* mime);
  // Tells the listener the current message could not be opened (code),
  // with its id and the subject its folder's listing gives it.
  HRESULT ReportFetchFailure(HRESULT code);
  // With mbox logging or category marking on, a message refused as too
  // large (unopened or as it opened) fails as any other failed message: it
  // is opened within the source's bound for failure records and reaches the
  // listener as a failed translation, which writes its mbox entry (its MIME
  // text, converted for the record alone) and sets its category. S_FALSE
  // when it could not be opened so (larger than that bound): the caller
  // reports it as a message that could not be read. Never uploaded.
  HRESULT RecordTooLargeMessage(const MessageSizeRefusal& refusal);
  // The most bytes a message may declare; 0: no limit.
  virtual uint64_t DeclaredSizeLimit() { return 0; }
  // See IEmailUploadController::WidenMessageLoads.
  virtual void WidenMessageLoads(bool /*wide*/) {}
  // The translation's limits before and after conversion; 0: none.
  virtual void GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) {
    *before_conversion = 0;
    *after_conversion = 0;
  }

  // 0x80040113 (traced) when the owning task was asked to stop, else S_OK.
  HRESULT CheckHalt();
  // Adopts the folder and the message as current, or checks that they are
  // the current ones (0x8007139F otherwise).
  HRESULT AdoptFolderAndMessage(IMigrationFolder* folder, IMigrationMessage* message);
  // Translates and uploads the current message with the current labels.
  HRESULT TranslateAndUploadCurrent();

  UploadConnection* connection() const { return connection_; }
  IEmailUploadListener* listener() const { return listener_.get(); }
  IMigrationStore* store() const { return store_.get(); }
  TaskBase* task() const { return task_; }
  UploadTiming* timing() const { return timing_; }

  RefPtr<IMigrationStore> store_;
  CoTaskMemStringW user_;
  RefPtr<IMigrationFolder> current_folder_;
  CoTaskMemStringW current_folder_path_;
  CoTaskMemStringW current_folder_label_;
  uint32_t label_flags_ = 0;
  RefPtr<IMigrationMessage> current_message_;
  // Borrowed; set only while a message is uploaded.
  LabelList* current_labels_ = nullptr;
  uint32_t upload_flags_ = 0;
  int32_t attempts_left_ = 0;
  RefPtr<IMigrationMessageIterator> message_walk_;

 private:
  // The folder's messages: uploaded, or when unprepared is a failure (its
  // label could not be made) each recorded failed with it. *failed gets
  // the last failure of a message that cost only that message (S_OK when
  // none did).
  HRESULT ProcessFolder(HRESULT unprepared, HRESULT* failed);
  // The walk's current message as the current one: writable, else
  // read-only; S_OK or the failure (any other answer becomes E_FAIL). With
  // take_read_ahead, the message read ahead when it is that one.
  HRESULT OpenCurrentMessage(bool take_read_ahead = false);
  // A message of a folder that could not be prepared, or that the upload
  // did not reach when it ended for the whole mailbox: recorded failed with
  // that code.
  HRESULT RecordUnpreparedMessage(HRESULT unprepared);
  // The current folder's path, the root's own name for the root.
  HRESULT EnsureFolderPath();
  // Whether a result that ends the mailbox leaves messages to be counted:
  // every one but a halt and a lost source, which cannot be walked on.
  static bool LeavesMessagesUnreached(HRESULT result);
  // The upload ended with `ended` at the current message: it (unless the
  // verdict recorded it already) and the rest of its folder are recorded
  // failed with that code.
  HRESULT RecordRestOfFolder(HRESULT ended);
  // The folders from the current one (after it when skip_current) are
  // walked without the service, their messages recorded failed with
  // `ended`; folders the upload skips stay skipped.
  HRESULT RecordUnreachedFolders(IMigrationFolderIterator* folders, HRESULT ended, bool skip_current);
  HRESULT UploadMessage(IStream* mime, int32_t* status, RefPtr<IStream>* response, int32_t* remote_status);
  // A request that failed for this message alone (neither the network nor
  // the account): the message is recorded failed, to be offered again.
  HRESULT RecordRequestFailure(HRESULT failure);
  HRESULT HandleStatus(int32_t remote_status, IStream* response, int32_t* remaining, int32_t* status);
  void ClearFolderState();
  // Whether the source's mark of an uploaded message may follow its record:
  // the walk leaves recorded messages out and the reading thread is there
  // to make the mark while the next request is out.
  bool MarksFollowRecords() { return read_ahead_.active() && WalkSkipsRecordedMessages(); }
  // Makes the mark the last upload left to make, if any; a failure is
  // traced and kept for TakeMarkResult.
  void MakePendingMark();
  // The first failure of the marks made since the last call (S_OK when
  // none), noted for the folder as a message's failure is.
  void NoteMarkResult(HRESULT* last_error, HRESULT* failed);

  UploadConnection* connection_ = nullptr;
  RefPtr<IEmailUploadListener> listener_;
  TaskBase* task_ = nullptr;
  UploadTiming* timing_ = GetDefaultUploadTiming();
  // The next message of the folder, read while the current one uploads;
  // walk_position_ is the current one's position in the walk (1 for the
  // first).
  MessageReadAhead read_ahead_;
  int32_t walk_position_ = 0;
  // The message uploaded and recorded whose mark in the source is still to
  // be made, with its label (for a failure's line): made on the reading
  // thread during the next request of the folder, else by this thread
  // before anything else needs it. The reading thread touches these only
  // inside ReadDuring, while this thread waits.
  RefPtr<IMigrationMessage> unmarked_;
  CoTaskMemStringW unmarked_label_;
  HRESULT mark_result_ = S_OK;

 protected:
  // The user's waits for a service that cannot be reached, across the
  // step's attempts and the user's other steps: the user task's budget
  // (an uploader without one keeps its own). WaitBeforeRetryUpload ends
  // them at their bound.
  UnreachableWait own_unreachable_;
  UnreachableWait* unreachable_ = &own_unreachable_;
};
