// Message helpers: kinds by class, deleting and copying, attachments,
// one-entry address lists, class restrictions, saving, a log description and
// the guarded MIME conversion.
#include <cstring>
#include <exception>

#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_lists.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

// Works on single MAPI messages: classifies them by message class, deletes and copies them,
// manages their attachments and turns them into MIME. The three class functions form a chain from
// message to property to text and end in a prefix search of one table whose positions are the kind
// numbers. Attachment queries share one table read and rely on row values standing in the order of
// the requested columns. Changes to a message or its copy are left for the caller to save; only a
// new attachment is saved here. MIME conversion runs behind a catch-all and logs results other
// than S_OK.
constexpr unsigned kMessageKindCount = 22;
// The index is the kind number, and IsEmailMessageKind hard-codes some of them, so moving or
// inserting an entry means revising that function too.
const char16_t* const kMessageKinds[kMessageKindCount] = {
    u"IPM.Appointment",
    u"IPM.Contact",
    u"IPM.Note",
    u"IPM.Note.EAS",
    u"IPM.Post",
    u"IPM.StickyNote",
    u"IPM.Task",
    u"IPM.DistList",
    u"IPM.Schedule.Meeting.Request",
    u"IPM.Schedule.Meeting.Canceled",
    u"IPM.Schedule.Meeting.Resp.Pos",
    u"IPM.Schedule.Meeting.Resp.Tent",
    u"IPM.Schedule.Meeting.Resp.Neg",
    u"IPM.Schedule.Meeting.Resp",
    u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}",
    u"IPM.Microsoft.FolderDesign.NamedView",
    u"IPM.Vorlix.VCalSyncInfo",
    u"IPM.Vorlix.FolderAdditionalProps",
    u"REPORT.IPM",
    u"IPM",
    u"RIM.BlackBerry.CalSync",
    u""};

// CCSF_INCLUDE_BCC keeps the Bcc recipients in the generated MIME text, so the output can show
// recipients that a delivered copy would not.
constexpr ULONG kMimeConversionFlags = CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_GLOBAL_MESSAGE;

// The tag must match before the flag is read: a column the row lacks comes back with an
// error-typed tag and an error code in the same union, which could otherwise read as true.
bool IsTrue(const SPropValue& value, ULONG tag) { return value.ulPropTag == tag && value.Value.b != 0; }

// Fetches the whole attachment table in one go, a row limit of 0 meaning no limit. Values in each
// row stand in the order of columns, which lets the callers index them by position. The rows
// belong to the holder.
HRESULT AttachmentRows(IMessage* message, SPropTagArray* columns, SRowSetPtr* rows) {
  if (Mapi().HrQueryAllRows == nullptr) return HR_INVALID_STATE;
  RefPtr<IMAPITable> table;
  HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Receive());
  if (FAILED(hr)) return hr;
  return Mapi().HrQueryAllRows(table.get(), columns, nullptr, nullptr, 0, rows->Receive());
}

// Fills a caller-owned restriction that matches on message class without regard to case. Only
// pointers are stored: restriction refers to value, and value to message_class, so both must
// outlive each use of the restriction.
HRESULT SetMessageClassRestrictionHelper(const char* function, ULONG fuzzy_level, SRestriction* restriction,
                                         SPropValue* value, const char16_t* message_class) {
  FRAME_BEGIN(function, TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(restriction != nullptr);
  FRAME_CHECK_ARG(value != nullptr);
  FRAME_CHECK_ARG(message_class != nullptr);
  value->ulPropTag = PR_MESSAGE_CLASS_W;
  value->Value.lpszW = const_cast<char16_t*>(message_class);
  restriction->rt = RES_CONTENT;
  restriction->res.resContent.ulFuzzyLevel = fuzzy_level | FL_IGNORECASE;
  restriction->res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
  restriction->res.resContent.lpProp = value;
  FRAME_RETURN();
}

// The converter call with every C++ exception caught.
HRESULT GuardedMAPIToMIMEStm(IConverterSession* converter, IMessage* message, MemoryStream* output, bool* threw) {
  try {
    return converter->MAPIToMIMEStm(message, output, kMimeConversionFlags);
  } catch (...) {
    *threw = true;
    // The converter could return this code by itself, so threw is what tells an exception from an
    // ordinary failure.
    return E_UNEXPECTED;
  }
}

}  // namespace

// Finds the kind by matching the start of the class against kMessageKinds. An empty class is
// rejected as an argument, while a class that matches nothing is a success with
// kMessageKindUnknown.
HRESULT GetMessageKindFromPropertyValue(const char16_t* message_class, int* kind) {
  FRAME_BEGIN("GetMessageKindFromPropertyValue", TRACE_CAT_GENERIC);
  if (kind != nullptr) *kind = kMessageKindUnknown;
  FRAME_CHECK_ARG(message_class != nullptr && message_class[0] != u'\0');
  FRAME_CHECK_ARG(kind != nullptr);
  unsigned index = kMessageKindUnknown;
  FRAME_CHECK_HR(FindPrefixInList(kMessageKinds, kMessageKindCount, message_class, true, &index));
  // A search that succeeds with something other than S_OK found no entry. The kind then stays
  // unknown, and the line below turns that code into S_OK for the caller.
  if (frame_.result() == S_OK) *kind = static_cast<int>(index);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT GetMessageKindFromProperty(const SPropValue* value, int* kind) {
  FRAME_BEGIN("GetMessageKindFromProperty", TRACE_CAT_GENERIC);
  if (kind != nullptr) *kind = kMessageKindUnknown;
  FRAME_CHECK_ARG(value != nullptr);
  FRAME_CHECK_ARG(kind != nullptr);
  // An error-typed value, which is how GetProps reports a missing property, also ends here instead
  // of having its union read as a string.
  if (value->ulPropTag != PR_MESSAGE_CLASS_W) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(GetMessageKindFromPropertyValue(value->Value.lpszW, kind));
  FRAME_RETURN();
}

HRESULT GetMessageKind(IMessage* message, int* kind) {
  FRAME_BEGIN("GetMessageKind", TRACE_CAT_GENERIC);
  if (kind != nullptr) *kind = kMessageKindUnknown;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(kind != nullptr);
  bool found = false;
  CoTaskMemStringW message_class;
  FRAME_CHECK_HR(GetPropertyString(message, PR_MESSAGE_CLASS_W, &found, message_class.Receive()));
  // A message without a class is a valid case of unknown kind. It must be caught here because
  // GetMessageKindFromPropertyValue refuses an empty string.
  if (!found || message_class.Length() == 0) FRAME_RETURN();
  FRAME_CHECK_HR(GetMessageKindFromPropertyValue(message_class.get(), kind));
  FRAME_RETURN();
}

// The numbers are positions in kMessageKinds: 2 is IPM.Note, 4 is IPM.Post and 8 to 13 are the
// IPM.Schedule.Meeting classes. IPM.Note.EAS, at 3, is not counted as e-mail.
bool IsEmailMessageKind(int kind) { return kind == 2 || kind == 4 || (kind >= 8 && kind <= 13); }

HRESULT DeleteMessageFromFolderByEntryId(bool clear_read_flags, const SBinary* entry_id, IMAPIFolder* folder) {
  FRAME_BEGIN("DeleteMessageFromFolderByEntryId", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(entry_id != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  // ENTRYLIST needs a non-const SBinary, so the structure is copied. The id bytes still belong to
  // the caller and are not duplicated.
  SBinary id = *entry_id;
  ENTRYLIST list{1, &id};
  if (clear_read_flags) {
    constexpr ULONG kSuppressReceipt = 0x1;
    // Marks the message read with the receipt suppressed, which keeps the delete below from
    // causing a read or non-read report to be sent. A result other than S_OK is only traced, and
    // the delete goes ahead.
    const HRESULT hr = folder->SetReadFlags(&list, 0, nullptr, kSuppressReceipt);
    if (hr != S_OK) TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to clear msg flags with 0x%.8x", static_cast<unsigned>(hr));
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder, folder->DeleteMessages(&list, 0, nullptr, 0)));
  FRAME_RETURN();
}

// Looks up the message's entry id and deletes by it. The id's bytes lie in the buffer owned by
// entry_id, which therefore stays in scope until the delete returns.
HRESULT DeleteMessageFromFolder(bool clear_read_flags, IMessage* message, IMAPIFolder* folder) {
  FRAME_BEGIN("DeleteMessageFromFolder", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(folder != nullptr);
  MAPIBufferPtr entry_id;
  FRAME_CHECK_HR(GetEntryIdProperty(message, reinterpret_cast<SPropValue**>(entry_id.Receive())));
  FRAME_CHECK_HR(DeleteMessageFromFolderByEntryId(
      clear_read_flags, &static_cast<const SPropValue*>(entry_id.get())->Value.bin, folder));
  FRAME_RETURN();
}

// Copies a message into another folder, leaving out the properties in excluded. The copy is handed
// out unsaved: it does not appear in the destination until the caller saves it, and releasing it
// unsaved discards it.
HRESULT CopyMessage(IMAPIFolder* destination, IMessage* source, const SPropTagArray* excluded, IMessage** copy) {
  FRAME_BEGIN("CopyMessage", TRACE_CAT_GENERIC);
  if (copy != nullptr) *copy = nullptr;
  FRAME_CHECK_ARG(destination != nullptr);
  FRAME_CHECK_ARG(source != nullptr);
  FRAME_CHECK_ARG(copy != nullptr);
  bool found = false;
  LONG flags = 0;
  FRAME_CHECK_HR(GetPropertyLong(source, PR_MESSAGE_FLAGS, &found, &flags));
  // Whether a message is a folder-associated one is settled when it is created, so the source's
  // flag is read first and passed to CreateMessage.
  const bool associated = found && (static_cast<ULONG>(flags) & MSGFLAG_ASSOCIATED) != 0;
  RefPtr<IMessage> created;
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, destination, destination->CreateMessage(nullptr, associated ? MAPI_ASSOCIATED : 0, created.Receive())));
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, source,
      source->CopyTo(0, nullptr, excluded, 0, nullptr, &IID_IMessage, created.get(), 0, nullptr)));
  CoTaskMemStringW message_class;
  // The class is set again after CopyTo, so the copy has the source's class even if excluded names
  // that property.
  FRAME_CHECK_HR(GetPropertyString(source, PR_MESSAGE_CLASS_W, message_class.Receive()));
  FRAME_CHECK_HR(SetPropertyString(created.get(), PR_MESSAGE_CLASS_W, message_class.get()));
  // These describe the source object. Without them the copy does not carry over the original's
  // source key or creation time.
  SizedSPropTagArray<2> removed{2, {PR_SOURCE_KEY, PR_CREATION_TIME}};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, created.get(), created->DeleteProps(removed.get(), nullptr)));
  *copy = created.Detach();
  FRAME_RETURN();
}

// Reports whether at least one attachment is left after skipping hidden ones, contact photos on
// request, and those with the given display name. With one hidden image and one visible "a.pdf"
// the answer is true; passing "A.PDF" as the ignored name makes it false.
HRESULT HasVisibleAttachments(IMessage* message, bool ignore_contact_photo, const char16_t* ignored_display_name,
                              bool* visible) {
  FRAME_BEGIN("HasVisibleAttachments", TRACE_CAT_GENERIC);
  if (visible != nullptr) *visible = false;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(visible != nullptr);
  SizedSPropTagArray<3> columns{3, {PR_ATTACHMENT_HIDDEN, PR_ATTACHMENT_CONTACTPHOTO, PR_DISPLAY_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(AttachmentRows(message, columns.get(), &rows));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    // Indexes follow the columns array above: 0 hidden, 1 contact photo, 2 display name. A change
    // to that array has to be repeated here.
    if (IsTrue(values[0], PR_ATTACHMENT_HIDDEN)) continue;
    if (ignore_contact_photo && IsTrue(values[1], PR_ATTACHMENT_CONTACTPHOTO)) continue;
    if (ignored_display_name != nullptr && values[2].ulPropTag == PR_DISPLAY_NAME_W &&
        AreStringsEqualNoCase(values[2].Value.lpszW, ignored_display_name)) {
      continue;
    }
    *visible = true;
    break;
  }
  FRAME_RETURN();
}

// Like HasVisibleAttachments, but an attachment is skipped when its short file name, long file
// name or display name equals file_name, ignoring case. One match among the three is enough.
HRESULT HasVisibleAttachmentsOtherThan(IMessage* message, const char16_t* file_name, bool* visible) {
  FRAME_BEGIN("HasVisibleAttachmentsOtherThan", TRACE_CAT_GENERIC);
  if (visible != nullptr) *visible = false;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(file_name != nullptr);
  FRAME_CHECK_ARG(visible != nullptr);
  SizedSPropTagArray<4> columns{
      4, {PR_ATTACHMENT_HIDDEN, PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W, PR_DISPLAY_NAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(AttachmentRows(message, columns.get(), &rows));
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    if (IsTrue(values[0], PR_ATTACHMENT_HIDDEN)) continue;
    bool named = false;
    // Starts at 1 because column 0 is the hidden flag. Comparing the row's tag with the requested
    // one keeps a missing name, returned as an error value, from being read as a string.
    for (ULONG column = 1; column < 4; ++column) {
      if (values[column].ulPropTag == columns.aulPropTag[column] &&
          AreStringsEqualNoCase(values[column].Value.lpszW, file_name)) {
        named = true;
      }
    }
    if (named) continue;
    *visible = true;
    break;
  }
  FRAME_RETURN();
}

// Adds an attachment and gives it the same text as short name, long name and display name, so the
// name-based functions here find it whichever column they read. Neither content nor attach method
// is set, and nothing is saved; AddAttachmentToMessage does those steps.
HRESULT CreateAttachment(IMessage* message, const char16_t* file_name, IAttach** attach) {
  FRAME_BEGIN("CreateAttachment", TRACE_CAT_GENERIC);
  if (attach != nullptr) *attach = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(file_name != nullptr);
  FRAME_CHECK_ARG(attach != nullptr);
  ULONG number = 0;
  RefPtr<IAttach> created;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, message->CreateAttach(&IID_IAttachment, 0, &number,
                                                                            created.Receive())));
  SPropValue values[4]{};
  values[0].ulPropTag = PR_ATTACH_FILENAME_W;
  values[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  values[2].ulPropTag = PR_DISPLAY_NAME_W;
  for (int i = 0; i < 3; ++i) values[i].Value.lpszW = const_cast<char16_t*>(file_name);
  values[3].ulPropTag = PR_RENDERING_POSITION;
  values[3].Value.l = 0;
  // SetProps only reads the strings, so they can point at the caller's file_name despite the
  // const_cast above.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, created.get(), created->SetProps(4, values, nullptr)));
  *attach = created.Detach();
  FRAME_RETURN();
}

// Creates an attachment and fills it with the whole of content. The attachment is saved here but
// the message is not; until the caller saves the message, the new attachment is not permanent. A
// failure part way leaves the attachment unsaved.
HRESULT AddAttachmentToMessage(IMessage* message, const char16_t* file_name, MemoryStream* content) {
  FRAME_BEGIN("AddAttachmentToMessage", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(file_name != nullptr);
  FRAME_CHECK_ARG(content != nullptr);
  RefPtr<IAttach> attach;
  FRAME_CHECK_HR(CreateAttachment(message, file_name, attach.Receive()));
  FRAME_CHECK_HR(SetPropertyLong(attach.get(), PR_ATTACH_METHOD, ATTACH_BY_VALUE));
  void* raw = nullptr;
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, attach.get(),
      attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &raw)));
  RefPtr<MemoryStream> property(static_cast<MemoryStream*>(raw));
  uint64_t size = 0;
  // Seeking to the end yields the byte count, and the second seek rewinds so that the copy starts
  // at byte 0 wherever the caller had left the stream. Afterwards the stream no longer stands at
  // its former position.
  FRAME_CHECK_HR(content->Seek(0, STREAM_SEEK_END, &size));
  FRAME_CHECK_HR(content->Seek(0, STREAM_SEEK_SET, nullptr));
  FRAME_CHECK_HR(content->CopyTo(property.get(), size, nullptr, nullptr));
  // The data stream is committed before the attachment is saved, so that the save takes in the
  // written bytes.
  FRAME_CHECK_HR(property->Commit(0));
  FRAME_CHECK_HR(SaveObjectChanges(attach.get(), 0));
  FRAME_RETURN();
}

// Deletes every visible attachment with the given name, ignoring case, and not just the first.
// S_OK means at least one was removed, S_FALSE that none matched. The message still has to be
// saved by the caller for the removal to last.
HRESULT TryRemoveAttachment(IMessage* message, const char16_t* file_name) {
  FRAME_BEGIN("TryRemoveAttachment", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(file_name != nullptr);
  SizedSPropTagArray<4> columns{
      4, {PR_ATTACHMENT_HIDDEN, PR_ATTACH_NUM, PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(AttachmentRows(message, columns.get(), &rows));
  bool removed = false;
  for (ULONG i = 0; i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    // A row without an attachment number cannot be addressed by DeleteAttach, so it is passed over
    // along with the hidden ones.
    if (IsTrue(values[0], PR_ATTACHMENT_HIDDEN) || values[1].ulPropTag != PR_ATTACH_NUM) continue;
    // The long name is consulted only when the row has no short name; with both present, the short
    // one alone decides. A row with neither is skipped.
    const char16_t* name = values[2].ulPropTag == PR_ATTACH_FILENAME_W        ? values[2].Value.lpszW
                           : values[3].ulPropTag == PR_ATTACH_LONG_FILENAME_W ? values[3].Value.lpszW
                                                                              : nullptr;
    if (name == nullptr || !AreStringsEqualNoCase(name, file_name)) continue;
    // The rows are a snapshot and attachment numbers stay fixed while the message is open, so
    // deleting inside the loop does not disturb the rows still to come.
    FRAME_CHECK_HR(
        ReportExtendedError(&frame_, message, message->DeleteAttach(values[1].Value.ul, 0, nullptr, 0)));
    removed = true;
  }
  FRAME_SUCCEEDED(removed ? S_OK : S_FALSE);
  FRAME_RETURN();
}

// Builds an address list with one entry and room for value_count properties, all zeroed for the
// caller to fill in. With a count of 3 the list has cEntries 1 and that entry has cValues 3. The
// caller owns the result.
HRESULT CreateSingleAddressList(ULONG value_count, ADRLIST** list) {
  FRAME_BEGIN("CreateSingleAddressList", TRACE_CAT_GENERIC);
  if (list != nullptr) *list = nullptr;
  FRAME_CHECK_ARG(value_count != 0);
  FRAME_CHECK_ARG(list != nullptr);
  if (Mapi().MAPIAllocateBuffer == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  ADRLISTPtr holder;
  void* raw = nullptr;
  if (FAILED(Mapi().MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &raw)) || raw == nullptr) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  // Zeroed before the holder takes it: if the second allocation fails, the holder frees a list
  // whose entry still has a null property array.
  std::memset(raw, 0, CbNewADRLIST(1));
  *holder.Receive() = static_cast<ADRLIST*>(raw);
  holder.get()->cEntries = 1;
  void* values = nullptr;
  // The property array gets a buffer of its own because MAPI frees, and may replace, each entry's
  // array separately from the list.
  if (FAILED(Mapi().MAPIAllocateBuffer(static_cast<ULONG>(value_count * sizeof(SPropValue)), &values)) ||
      values == nullptr) {
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  std::memset(values, 0, value_count * sizeof(SPropValue));
  holder.get()->aEntries[0].cValues = value_count;
  holder.get()->aEntries[0].rgPropVals = static_cast<SPropValue*>(values);
  *list = holder.Detach();
  FRAME_RETURN();
}

// Matches classes that begin with the given text: "IPM.Note" also accepts "IPM.Note.EAS".
HRESULT SetMessageClassRestriction(SRestriction* restriction, SPropValue* value, const char16_t* message_class) {
  return SetMessageClassRestrictionHelper("SetMessageClassRestriction", FL_PREFIX, restriction, value, message_class);
}

// Matches the whole class only: "IPM.Note" does not accept "IPM.Note.EAS". Case is still ignored.
HRESULT SetMessageClassRestrictionExact(SRestriction* restriction, SPropValue* value,
                                        const char16_t* message_class) {
  return SetMessageClassRestrictionHelper("SetMessageClassRestrictionExact", FL_FULLSTRING, restriction, value,
                                          message_class);
}

HRESULT SaveObjectChanges(IMAPIProp* object, ULONG flags) {
  FRAME_BEGIN("SaveObjectChanges", TRACE_CAT_STORE);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_HR(ReportExtendedError(&frame_, object, object->SaveChanges(flags)));
  FRAME_RETURN();
}

// Builds one line of text about a message for logs. Unreadable properties do not fail the call:
// the subject gets a substitute text, the size becomes 0 and a time stays empty. Failures to build
// the strings themselves are returned.
HRESULT GetEmailFriendlyDescription(bool show_subject, IMessage* message, const char16_t* folder_name,
                                    char16_t** description) {
  FRAME_BEGIN("GetEmailFriendlyDescription", TRACE_CAT_MIGRATION);
  if (description != nullptr) *description = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(description != nullptr);
  CoTaskMemStringW subject;
  if (FAILED(GetPropertyString(message, PR_SUBJECT_W, subject.Receive()))) {
    FRAME_CHECK_HR(subject.Assign(u"Unknown subject"));
  }
  CoTaskMemStringW subject_text;
  if (show_subject) {
    FRAME_CHECK_HR(subject_text.Assign(subject.get()));
  } else {
    // With the subject hidden, only its length is given: "Hello" yields "Subject length 5." and an
    // empty subject yields -1. A subject that could not be read counts as the substitute text,
    // giving 15.
    const int length = subject.Length() == 0 ? -1 : static_cast<int>(subject.Length());
    FRAME_CHECK_HR(subject_text.Format(u"length %d", length));
  }
  CoTaskMemStringW times[2];
  const ULONG time_tags[2] = {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME};
  for (int i = 0; i < 2; ++i) {
    FILETIME time{};
    DateTime date_time;
    if (SUCCEEDED(GetPropertyTime(message, time_tags[i], &time)) && SUCCEEDED(date_time.SetFILETIMEUtc(time))) {
      if (FAILED(date_time.GetRFC3339(&times[i]))) times[i].Free();
    }
  }
  LONG size = 0;
  if (FAILED(GetPropertyLong(message, PR_MESSAGE_SIZE, &size))) size = 0;
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Format(u"Folder: %s. Sent: %s. Received: %s. Size: %d. Subject %s.", folder_name,
                             times[0].get(), times[1].get(), static_cast<int>(size), subject_text.get()));
  *description = text.Detach();
  FRAME_RETURN();
}

void LogMimeConversion(HRESULT hr, const char16_t* operation, IMessage* message) {
  // S_OK is silent; other success codes are logged as warnings and failures as errors.
  if (hr == S_OK || operation == nullptr || message == nullptr) return;
  CoTaskMemStringW description;
  // The subject is requested hidden, so its text stays out of the trace. If no description can be
  // made, the result code and operation are logged without one.
  if (FAILED(GetEmailFriendlyDescription(false, message, nullptr, description.Receive()))) description.Free();
  TRACE_LINE("LogMimeConversion", FAILED(hr) ? TRACE_LEVEL_ERROR : TRACE_LEVEL_WARNING, TRACE_CAT_SYNC,
             u"0x%.8x %s %s", static_cast<unsigned>(hr), operation, description.get());
}

// Converts a message to MIME and turns a C++ exception from the converter into E_UNEXPECTED, so
// that one bad message does not unwind through the caller. The output may already hold part of the
// text when the call fails.
HRESULT ExceptionCatchMAPIToMIMEStm(IMessage* message, MemoryStream* output, IConverterSession* converter) {
  FRAME_BEGIN("ExceptionCatchMAPIToMIMEStm", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(output != nullptr);
  FRAME_CHECK_ARG(converter != nullptr);
  bool threw = false;
  const HRESULT hr = GuardedMAPIToMIMEStm(converter, message, output, &threw);
  if (threw) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"MAPIToMIMEStm threw exception with message %p", static_cast<void*>(message));
  }
  // Logged before the check below, because that check leaves the function on failure.
  LogMimeConversion(hr, u"MAPIToMIMEStm", message);
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Compares two store entry ids by their bytes, without asking a store. Ids of equal length must
// match completely. With different lengths, the longer must be a wrapped id whose tail equals the
// shorter one; otherwise they are unequal and the call still succeeds.
HRESULT CompareMsgStoreEntryId(ULONG cb1, const ENTRYID* a, ULONG cb2, const ENTRYID* b, bool* equal) {
  FRAME_BEGIN("CompareMsgStoreEntryId", TRACE_CAT_GENERIC);
  if (equal != nullptr) *equal = false;
  constexpr ULONG kShortestStoreEntryId = 23;
  // The minimum also covers the read of bytes 4 to 19 further down, which needs at least 20 bytes.
  FRAME_CHECK_ARG(cb1 >= kShortestStoreEntryId && cb2 >= kShortestStoreEntryId);
  FRAME_CHECK_ARG(a != nullptr && b != nullptr);
  FRAME_CHECK_ARG(equal != nullptr);
  const BYTE* first = reinterpret_cast<const BYTE*>(a);
  const BYTE* second = reinterpret_cast<const BYTE*>(b);
  if (cb1 == cb2) {
    *equal = std::memcmp(first, second, cb1) == 0;
    FRAME_RETURN();
  }
  // Ordering the pair by size makes the result independent of argument order. For sizes 80 and 44
  // the tail comparison starts at byte 36 of the longer id and covers all 44 bytes of the shorter.
  const BYTE* longer = cb1 > cb2 ? first : second;
  const BYTE* shorter = cb1 > cb2 ? second : first;
  const ULONG long_size = cb1 > cb2 ? cb1 : cb2;
  const ULONG short_size = cb1 > cb2 ? cb2 : cb1;
  // Only a wrapped store entry id ends with the provider's own id.
  if (std::memcmp(longer + 4, kStoreWrapProviderUid, sizeof(kStoreWrapProviderUid)) != 0) FRAME_RETURN();
  *equal = std::memcmp(longer + (long_size - short_size), shorter, short_size) == 0;
  FRAME_RETURN();
}
