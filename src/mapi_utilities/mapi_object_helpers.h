// The common toolbox over the message-store layer: a store's special
// folders, a folder's kind and full path, folder creation from a path,
// message kinds by class, deleting and copying messages and folders,
// attachments, one-entry address lists, message-class restrictions, a
// one-line description of a message for logs and a guarded call of the MIME
// converter. Every operation clears its out-parameters first (a folder kind
// to 0, a message kind to 21) and returns E_INVALIDARG for the first missing
// argument. Interfaces handed out carry one reference for the caller; texts
// are task-memory strings the caller frees.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"

class IConverterSession;
class FunctionFrame;
class IMAPISupport;
class MemoryStream;

// Folder kinds (index of the container class in the kinds list).
constexpr int kFolderKindUnknown = 0;
constexpr int kFolderKindCount = 9;
// Message kinds (index of the first class prefix in the kinds list).
constexpr int kMessageKindNote = 2;
constexpr int kMessageKindIpm = 19;
constexpr int kMessageKindUnknown = 21;

constexpr ULONG PR_ADDITIONAL_REN_ENTRYIDS = PROP_TAG(PT_MV_BINARY, 0x36D8);
constexpr ULONG PR_ATTACHMENT_HIDDEN = PROP_TAG(PT_BOOLEAN, 0x7FFE);
constexpr ULONG PR_ATTACHMENT_CONTACTPHOTO = PROP_TAG(PT_BOOLEAN, 0x7FFF);
constexpr ULONG PR_RENDERING_POSITION = PROP_TAG(PT_LONG, 0x370B);
// A tag array of N tags, laid out as SPropTagArray.
template <ULONG N>
struct SizedSPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[N];
  SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(this); }
};

// Tagged values for SetProps; a text is pointed at, not copied.
inline SPropValue TextPropValue(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<char16_t*>(text);
  return value;
}
inline SPropValue BoolPropValue(ULONG tag, bool flag) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.b = flag ? 1 : 0;
  return value;
}
inline SPropValue LongPropValue(ULONG tag, LONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = number;
  return value;
}
inline SPropValue TimePropValue(ULONG tag, const FILETIME& time) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ft = time;
  return value;
}

// The store-wrap provider that a wrapped store entry id carries after its flags.
extern const BYTE kStoreWrapProviderUid[16];

// One property read into a MAPI buffer, extended errors reported through
// the frame; the bound library must be there.
HRESULT ReadOneProperty(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder);
// IMAPIProp::GetProps into a MAPI buffer; the warning for values that are
// missing (error-typed entries) becomes S_OK.
HRESULT ReadProperties(FunctionFrame* frame, IMAPIProp* prop, const SPropTagArray* tags, ULONG* count,
                       MAPIBufferPtr* holder);

// Folders.
HRESULT GetInboxFolder(IMsgStore* store, IMAPIFolder** folder);
HRESULT GetRootFolder(IMsgStore* store, IMAPIFolder** folder);
HRESULT TryGetIPMRootFolder(IMsgStore* store, IMAPIFolder** folder);
HRESULT GetIPMRootFolder(IMsgStore* store, IMAPIFolder** folder);
HRESULT GetFolderByEntryId(IMsgStore* store, ULONG cb, const ENTRYID* entry_id, IMAPIFolder** folder);
HRESULT GetParentFolder(IMsgStore* store, IMAPIFolder* folder, bool* has_parent, IMAPIFolder** parent);
HRESULT AreSameFolder(IMsgStore* store, IMAPIFolder* a, IMAPIFolder* b, bool* same);
// Whether the store calls the two entry ids the same object. An id the store
// does not know (MAPI_E_UNKNOWN_ENTRYID or MAPI_E_INVALID_ENTRYID) is one a
// file copied from another store kept under that store's provider id: the
// same flags and the same object bytes after the provider id name the same
// object. Other failures of the comparison are returned.
HRESULT CompareStoreEntryIds(IMsgStore* store, ULONG cb1, const ENTRYID* id1, ULONG cb2, const ENTRYID* id2,
                             bool* same);
HRESULT GetFullMapiPathForFolder(IMsgStore* store, IMAPIFolder* root, IMAPIFolder* folder, bool* under_root,
                                 char16_t** path);
HRESULT GetRootFolderEntryIdForType(IMsgStore* store, ULONG tag, SPropValue** value);
HRESULT GetRootFolderForType(IMsgStore* store, ULONG tag, IMAPIFolder** folder);
HRESULT GetRootFolderEntryIdForTypeFromStore(IMsgStore* store, ULONG tag, SPropValue** value);
HRESULT GetRootFolderForTypeFromStore(IMsgStore* store, ULONG tag, IMAPIFolder** folder);
// Index 0 Conflicts, 1 Sync Issues, 2 Local Failures, 3 Server Failures, 4 Junk E-mail.
HRESULT GetAdditionalRenFolderEntryIdUsingIndex(IMsgStore* store, ULONG index, bool* found, ENTRYIDPtr* entry_id);
HRESULT GetFolderKind(IMAPIFolder* folder, int* kind);
HRESULT MakeValidOxaFolderName(const char16_t* name, char16_t** out);
// Path text: each level's name followed by "/", a "/" inside a name written "//".
HRESULT TryGetNextFolderNameUnescaped(const char16_t* path, const char16_t** rest, char16_t** name);
HRESULT CreateFolderWithUniqueName(IMAPIFolder* parent, const char16_t* name, IMAPIFolder** folder);
HRESULT CreateFolderFromPath(const char16_t* path, IMAPIFolder* root, const char16_t* container_class,
                             IMAPIFolder** folder);
// As CreateFolderFromPath with the class "IPF.Contact"; a last level created
// now is registered in the session's contacts address book (a failed
// registration does not fail the call).
HRESULT CreateContactFolderFromPath(const char16_t* path, IMAPIFolder* root, IMAPISupport* support,
                                    IMsgStore* store, IMAPIFolder** folder);
HRESULT PurgeCalendarMessagesAndFolder(IMsgStore* store);
HRESULT DeleteFolderByEntryIdFromMessageStore(const SBinary* entry_id, IMsgStore* store, ULONG flags);

// Messages and attachments.
HRESULT GetMessageKindFromPropertyValue(const char16_t* message_class, int* kind);
HRESULT GetMessageKindFromProperty(const SPropValue* value, int* kind);
HRESULT GetMessageKind(IMessage* message, int* kind);
bool IsEmailMessageKind(int kind);
HRESULT DeleteMessageFromFolderByEntryId(bool clear_read_flags, const SBinary* entry_id, IMAPIFolder* folder);
HRESULT DeleteMessageFromFolder(bool clear_read_flags, IMessage* message, IMAPIFolder* folder);
HRESULT CopyMessage(IMAPIFolder* destination, IMessage* source, const SPropTagArray* excluded, IMessage** copy);
HRESULT HasVisibleAttachments(IMessage* message, bool ignore_contact_photo, const char16_t* ignored_display_name,
                              bool* visible);
// Whether a visible attachment remains when those whose file name, long file
// name or display name is the given name (without regard to case) are left
// out; nothing is deleted.
HRESULT HasVisibleAttachmentsOtherThan(IMessage* message, const char16_t* file_name, bool* visible);
HRESULT CreateAttachment(IMessage* message, const char16_t* file_name, IAttach** attach);
HRESULT AddAttachmentToMessage(IMessage* message, const char16_t* file_name, MemoryStream* content);
HRESULT TryRemoveAttachment(IMessage* message, const char16_t* file_name);
HRESULT CreateSingleAddressList(ULONG value_count, ADRLIST** list);
// The restriction points at the value and the text, which the caller keeps alive.
HRESULT SetMessageClassRestriction(SRestriction* restriction, SPropValue* value, const char16_t* message_class);
HRESULT SetMessageClassRestrictionExact(SRestriction* restriction, SPropValue* value,
                                        const char16_t* message_class);
HRESULT SaveObjectChanges(IMAPIProp* object, ULONG flags);
HRESULT GetEmailFriendlyDescription(bool show_subject, IMessage* message, const char16_t* folder_name,
                                    char16_t** description);
void LogMimeConversion(HRESULT hr, const char16_t* operation, IMessage* message);
// A C++ exception thrown by the converter gives E_UNEXPECTED. A processor
// fault cannot be turned into a result: the crash handler dumps and the
// process ends.
HRESULT ExceptionCatchMAPIToMIMEStm(IMessage* message, MemoryStream* output, IConverterSession* converter);
HRESULT CompareMsgStoreEntryId(ULONG cb1, const ENTRYID* a, ULONG cb2, const ENTRYID* b, bool* equal);
