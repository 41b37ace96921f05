// The mail source as the upload loop, the listeners and the status files see
// it: a store with its folders, the walks over folders and messages, the
// messages themselves, the service that writes migration state back into the
// source, the source's upload rules and the sink of upload outcomes. Each
// source (MAPI stores, IMAP accounts) implements these.
//
// Shared rules: every operation returns an HRESULT unless it says otherwise;
// out-parameters are cleared on entry and set only on success; interface
// pointers handed out carry a reference for the receiver; texts handed out
// are task-memory strings the receiver frees. A null required argument is
// E_INVALIDARG; a call made before the object has what it needs is
// 0x8007139F. "found" out-flags tell whether the source has the value at all.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/binary_value.h"
#include "utilities/core/dynamic_array.h"
#include "platform/ref_counted.h"

class DateTime;
class IMAPIFolder;
class MemoryStream;
struct GUID;

// The streams the sources hand out (MIME text, service responses).
using IStream = MemoryStream;
// Label texts that go with one upload.
using LabelList = DynamicArray<char16_t*>;

// Store types (GetStoreType).
constexpr int32_t kMigrationStoreTypeMapi = 0;
constexpr int32_t kMigrationStoreTypeImap = 1;

// Special-folder kinds of the MAPI source (GetFolderAction).
constexpr int32_t kSpecialFolderNone = 0;
constexpr int32_t kSpecialFolderInbox = 1;
constexpr int32_t kSpecialFolderSentItems = 2;
constexpr int32_t kSpecialFolderDrafts = 3;
constexpr int32_t kSpecialFolderDeletedItems = 4;
constexpr int32_t kSpecialFolderJunkEmail = 5;

// Item types as GetMessageType reports them.
constexpr int32_t kMigrationMessageTypeMail = 0;
constexpr int32_t kMigrationMessageTypeCalendar = 1;
constexpr int32_t kMigrationMessageTypeContact = 2;
constexpr int32_t kMigrationMessageTypeOther = 3;

// Bits of the message flag word (GetMessageFlags) the uploader reads.
constexpr uint32_t kMessageFlagRead = 0x1;
constexpr uint32_t kMessageFlagUnsent = 0x8;
constexpr uint32_t kMessageFlagDeleted = 0x2000;

// Label flags handed with an upload.
constexpr uint32_t kLabelFlagInbox = 0x1;
constexpr uint32_t kLabelFlagSent = 0x2;
constexpr uint32_t kLabelFlagDraft = 0x4;
constexpr uint32_t kLabelFlagStarred = 0x8;
constexpr uint32_t kLabelFlagUnread = 0x10;
constexpr uint32_t kLabelFlagTrash = 0x20;

// GetMessageStatus: flagged for follow-up.
constexpr int32_t kMessageStatusFlagged = 2;

// One source folder.
class IMigrationFolder : public RefCounted {
 public:
  // The source's own folder object (MAPI: the IMAPIFolder), with a reference.
  virtual HRESULT GetUnderlyingFolder(IMAPIFolder** folder) = 0;
};

// One source mailbox.
class IMigrationStore : public RefCounted {
 public:
  // kMigrationStoreTypeMapi or kMigrationStoreTypeImap (a plain value).
  virtual int32_t GetStoreType() = 0;
  // The root of the mailbox's folder tree (MAPI: the IPM subtree).
  virtual HRESULT GetRootFolder(IMigrationFolder** root) = 0;
  // The display names of the folder's levels below the root joined with
  // "/"; the root itself gives the empty text. under_root is false for a
  // folder outside the root.
  virtual HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) = 0;
};

// The folders to upload, in upload order.
class IMigrationFolderIterator : public RefCounted {
 public:
  virtual HRESULT Reset(bool* has_current) = 0;
  virtual HRESULT MoveNext(bool* has_current) = 0;
  virtual HRESULT GetCurrent(IMigrationFolder** folder) = 0;
  virtual HRESULT GetFolderCount(int32_t* count) = 0;
};

class IMigrationMessage;

// The messages of one folder that still need uploading.
class IMigrationMessageIterator : public RefCounted {
 public:
  virtual HRESULT Reset(bool* has_current) = 0;
  virtual HRESULT MoveNext(bool* has_current) = 0;
  // Opens the current message, writable unless read_only; any result other
  // than S_OK counts as a failure to the uploader.
  virtual HRESULT GetCurrent(bool read_only, IMigrationMessage** message) = 0;
  // The current message's identity without opening it; the bytes stay owned
  // by the iterator and valid until it moves.
  virtual HRESULT GetCurrentId(const BYTE** id, uint32_t* length) = 0;
  virtual HRESULT GetMessageCount(int32_t* count) = 0;
  // The size the source declares for the current message (its parts
  // included) without opening it; found is false for a source that cannot
  // tell.
  virtual HRESULT GetCurrentDeclaredSize(bool* found, uint64_t* size) {
    if (found == nullptr || size == nullptr) return E_INVALIDARG;
    *found = false;
    *size = 0;
    return S_OK;
  }
  // The subject the source's listing gives the current message without
  // opening it (a message that cannot be opened is named by it); empty for
  // a source that cannot tell.
  virtual HRESULT GetCurrentSubject(std::u16string* subject) {
    if (subject == nullptr) return E_INVALIDARG;
    subject->clear();
    return S_OK;
  }
};

// One source message (mail, calendar item or contact).
class IMigrationMessage : public RefCounted {
 public:
  // The message flag word (kMessageFlag...).
  virtual HRESULT GetMessageFlags(bool* found, uint32_t* flags) = 0;
  // The follow-up status; kMessageStatusFlagged means flagged.
  virtual HRESULT GetMessageStatus(bool* found, int32_t* status) = 0;
  virtual HRESULT GetMessageSubject(char16_t** subject) = 0;
  // UTC; S_OK only when the message has the time.
  virtual HRESULT GetMessageSentTime(FILETIME* sent_time) = 0;
  virtual HRESULT GetMessageReceivedTime(FILETIME* received_time) = 0;
  virtual HRESULT GetMessageSize(int32_t* size) = 0;
  // A text naming the attachments, for failure records.
  virtual HRESULT GetAttachmentNames(char16_t** names) = 0;
  // One line describing the message for traces and failure notes.
  virtual HRESULT GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                              char16_t** description) = 0;
  // The labels the source itself keeps for the message; E_NOTIMPL where the
  // source keeps none.
  virtual HRESULT FetchLabels(LabelList* labels) = 0;
  // The bytes that name the message in its folder whatever its state.
  virtual HRESULT GetMessageId(BinaryValue* id) = 0;
  // The Internet Message-ID header.
  virtual HRESULT GetMessageIdMimeHeader(char16_t** header) = 0;
  // kMigrationMessageType...
  virtual HRESULT GetMessageType(int32_t* type) = 0;
  // The sender's name followed by "<address>", or "Unknown Sender".
  virtual HRESULT GetSender(char16_t** sender) = 0;
  // Entries of the sender's form joined by ",", or "Unknown Recipients".
  virtual HRESULT GetRecipientList(char16_t** recipients) = 0;
  virtual HRESULT GetDisplayName(char16_t** display_name) {
    if (display_name != nullptr) *display_name = nullptr;
    return E_NOTIMPL;
  }
};

// Writes migration state into the source.
class IMigrationSupport : public RefCounted {
 public:
  // Stamps the message with the GUID under the property registered for the
  // key (0: the migration GUID) and saves it.
  virtual HRESULT SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* guid) = 0;
  // Adds a category to the message and saves it; an empty category does
  // nothing. A source without categories ignores the request.
  virtual HRESULT SetCustomCategory(IMigrationMessage* /*message*/, const char16_t* /*category*/) { return S_OK; }
  // Removes every occurrence of the category and saves.
  virtual HRESULT ClearCustomCategory(IMigrationMessage* /*message*/, const char16_t* /*category*/) { return S_OK; }
};

// The source's upload rules for one mailbox.
class IEmailUploadController : public RefCounted {
 public:
  virtual HRESULT GetMessagesForUpload(IMigrationFolder* folder, IMigrationMessageIterator** messages) = 0;
  // The message as RFC 822 MIME text. 0x80041066 when it is too large (the
  // stream may still be handed out), 0x8004106C when conversion failed.
  virtual HRESULT TranslateMessage(IMigrationFolder* folder, IMigrationMessage* message, IStream** mime) = 0;
  // Plain results; the controller keeps the texts and values.
  virtual const char16_t* GetUserEmail() = 0;
  virtual const char16_t* GetUserDomain() = 0;
  virtual const char16_t* GetLabelPrefix() = 0;
  virtual const GUID* GetMigrationGuid() = 0;
  // Limits of the mail to move; an unset value means no limit.
  virtual const DateTime* GetStartDate() = 0;
  virtual const DateTime* GetEndDate() = 0;
  virtual HRESULT GetStore(IMigrationStore** store) = 0;
  virtual HRESULT GetUploadFolders(IMigrationFolderIterator** folders) = 0;
  // The folder's special kind, and whether it holds another item type.
  virtual HRESULT GetFolderAction(IMigrationFolder* folder, int32_t* special_kind, bool* not_mail_folder) = 0;
  // skip is true for a message that does not go up as mail; reason (may be
  // null) then says why, for the administrator.
  virtual HRESULT GetMessageAction(IMigrationFolder* folder, IMigrationMessage* message, bool* skip,
                                   std::u16string* reason) = 0;
  // The most bytes a message may declare before it is refused unopened; 0
  // for no limit.
  virtual uint64_t DeclaredSizeLimit() { return 0; }
  // While `wide` is true, a message refused as too large may be opened past
  // the service's limit, up to a bound of the source's own, so that its
  // failure record (its mbox entry, its category) can be made; it is never
  // uploaded. A source that opens no more than it needs ignores it.
  virtual void WidenMessageLoads(bool /*wide*/) {}
  // The most bytes a message may have before and after its conversion to
  // MIME, as its translation applies them; 0 where the source sets none.
  virtual void GetMessageSizeLimits(uint64_t* before_conversion, uint64_t* after_conversion) {
    if (before_conversion != nullptr) *before_conversion = 0;
    if (after_conversion != nullptr) *after_conversion = 0;
  }
  // Whether the walks of GetMessagesForUpload leave out the messages the
  // user's database records as uploaded, stamped or not: the record alone
  // then keeps a message from going up again, and its stamp may follow.
  virtual bool SkipsRecordedMessages() { return false; }
  // Whether every message carries its own labels (GetLetroLabels) rather
  // than its folder's.
  virtual bool UsesMessageLabels() = 0;
  virtual HRESULT GetLetroLabels(IMigrationMessage* message, IMigrationFolder* folder, uint32_t* label_flags,
                                 LabelList* labels) = 0;
};

// What is known of a message refused for its size (0x80041066): the bytes
// it has or declares (0 when not known), the limit it passed (0 when not
// known), and whether the size is that of its MIME text.
struct MessageSizeRefusal {
  uint64_t size = 0;
  uint64_t limit = 0;
  bool converted = false;
};

// The outcome sink of one mailbox upload.
class IEmailUploadListener : public RefCounted {
 public:
  // The size and limit of the refusal that the next failure with 0x80041066
  // reports (MessageFetchFailed or MessageTranslationFailed).
  virtual void NoteSizeRefusal(const MessageSizeRefusal& /*refusal*/) {}
  virtual HRESULT UploadStarting() = 0;
  // 0 is success, anything else failure.
  virtual HRESULT UploadEnding(HRESULT result) = 0;
  virtual HRESULT FolderUploadStarting(IMigrationFolder* folder, const char16_t* path, int32_t message_count) = 0;
  virtual HRESULT FolderUploadEnding(HRESULT result) = 0;
  virtual HRESULT MessageProcessingStarted(IMigrationMessage* message) = 0;
  virtual HRESULT MessageUploadSuccess(IMigrationMessage* message) = 0;
  // The success recorded without the source's mark of the message (its
  // stamp, its failure categories cleared): with *mark_later true,
  // MarkUploadedMessage makes the mark afterwards, maybe on another thread
  // while the uploader waits for the service (never while it calls the
  // listener). By default the mark is made here too.
  virtual HRESULT MessageUploadRecorded(IMigrationMessage* message, bool* mark_later) {
    *mark_later = false;
    return MessageUploadSuccess(message);
  }
  virtual HRESULT MarkUploadedMessage(IMigrationMessage* /*message*/) { return S_OK; }
  // mime may be null.
  virtual HRESULT MessageTranslationFailed(IMigrationMessage* message, IStream* mime, HRESULT result) = 0;
  virtual HRESULT MessageUploadFailed(IMigrationMessage* message, IStream* response, IStream* mime,
                                      int32_t remote_status, HRESULT result) = 0;
  // A message that could not be opened: its identity, and the subject its
  // folder's listing gives it (null or empty when it gives none).
  virtual HRESULT MessageFetchFailed(const BinaryValue& identity, const char16_t* subject, HRESULT result) = 0;
  // Judges an upload that failed for the whole account; the verdict is what
  // the uploader returns for the message. response may be null.
  virtual HRESULT FatalUploadError(IMigrationMessage* message, IStream* response, int32_t auth_status,
                                   int32_t remote_status, const char16_t* user, HRESULT* verdict) = 0;
  // A message that was not offered because its folder could not be prepared
  // (its label could not be made): recorded failed for now, never stamped,
  // so the next run offers it again. Follows MessageProcessingStarted.
  virtual HRESULT MessageNotUploaded(IMigrationMessage* message, HRESULT result, const char16_t* description) = 0;
  // A message the source's rules leave out of the mail upload (an item of
  // another kind in a mail folder): counted and named, neither uploaded nor
  // failed. Follows MessageProcessingStarted.
  virtual HRESULT MessageSkipped(IMigrationMessage* message, const char16_t* reason) = 0;
};
