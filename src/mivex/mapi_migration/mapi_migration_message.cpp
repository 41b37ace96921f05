/*
 * Presents an open MAPI message to the migration engine as a source message. Its identity is fixed
 * at creation, either from the record key or from bytes the caller supplies, while the other
 * details are read from the message when asked for. Sender and recipient texts are built on the
 * first request, kept in the object and copied out to callers. Labels and the MIME form are not
 * available from it; the upload controller provides those.
 */
#include "mivex/mapi_migration/mapi_migration_message.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr ULONG PR_FLAG_STATUS = PROP_TAG(PT_LONG, 0x1090);
// Message kinds (mapi_object_helpers) of the other item types.
constexpr int kMessageKindAppointment = 0;
constexpr int kMessageKindContact = 1;

// The whole table with the columns, in a row set.
HRESULT QueryWholeTable(IMAPITable* table, const SPropTagArray* columns, SRowSetPtr* rows) {
  // The null arguments mean no restriction and no sort order, and 0 means no limit on the number
  // of rows.
  return MAPISubsystem::Functions().HrQueryAllRows(table, columns, nullptr, nullptr, 0, rows->Receive());
}

// Appends "<address>".
HRESULT AppendAddress(CoTaskMemStringW* text, const char16_t* address) {
  // No space is put before the bracket: "Sales" followed by address X becomes "Sales<X>".
  const char16_t* parts[] = {u"<", address, u">"};
  return text->Concat(true, 3, parts);
}

// For a property an item lacks, MAPI returns an entry whose tag has the error type, and its value
// is then no string. The tag must therefore be compared before the pointer is touched.
bool HasText(const SPropValue& value, ULONG tag) {
  return value.ulPropTag == tag && value.Value.lpszW != nullptr && value.Value.lpszW[0] != u'\0';
}

}  // namespace

// Uses the message's record key as its identity, so a message without one cannot be wrapped this
// way; callers with another identity use the overload below.
HRESULT MapiMigrationMessage::CreateInstance(IMessage* message, MapiMigrationMessage** out) {
  FRAME_BEGIN("MapiMigrationMessage::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  SBinaryPtr record_key;
  bool found = false;
  FRAME_CHECK_HR(GetPropertyBinary(message, PR_RECORD_KEY, &found, &record_key));
  // The read can succeed without finding the property, so its absence has to be turned into a
  // failure here.
  if (!found) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failure in fetching PR_RECORD_KEY");
    FRAME_FAIL(E_FAIL);
  }
  FRAME_CHECK_HR(CreateInstance(message, record_key.lpb, record_key.cb, out));
  FRAME_RETURN();
}

// A null identity is accepted only with length 0 and gives the message an empty identity.
HRESULT MapiMigrationMessage::CreateInstance(IMessage* message, const BYTE* identity, uint32_t length,
                                             MapiMigrationMessage** out) {
  FRAME_BEGIN("MapiMigrationMessage::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(identity != nullptr || length == 0);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationMessage> created(new (std::nothrow) MapiMigrationMessage());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->message_.Assign(message);
  created->identity_ = BinaryValue(identity, length);
  *out = created.Detach();
  FRAME_RETURN();
}

// A message without the property is no error: the call succeeds with found false and flags 0.
HRESULT MapiMigrationMessage::GetMessageFlags(bool* found, uint32_t* flags) {
  FRAME_BEGIN("GetMessageFlags", TRACE_CAT_EMAIL);
  if (found != nullptr) *found = false;
  if (flags != nullptr) *flags = 0;
  FRAME_CHECK_ARG(found != nullptr);
  FRAME_CHECK_ARG(flags != nullptr);
  LONG value = 0;
  FRAME_CHECK_HR(GetPropertyLong(message_.get(), PR_MESSAGE_FLAGS, found, &value));
  // The origin-internet bit is masked out, so callers see the same flags whether or not the store
  // has set it.
  if (*found) *flags = static_cast<uint32_t>(value) & ~kMapiMessageFlagOriginInternet;
  FRAME_RETURN();
}

// Reads PR_FLAG_STATUS, the follow-up flag, and not the bits of PR_MSG_STATUS that the method's
// name may suggest. As with the flags, an absent property gives found false and 0.
HRESULT MapiMigrationMessage::GetMessageStatus(bool* found, int32_t* status) {
  FRAME_BEGIN("GetMessageStatus", TRACE_CAT_EMAIL);
  if (found != nullptr) *found = false;
  if (status != nullptr) *status = 0;
  FRAME_CHECK_ARG(found != nullptr);
  FRAME_CHECK_ARG(status != nullptr);
  LONG value = 0;
  FRAME_CHECK_HR(GetPropertyLong(message_.get(), PR_FLAG_STATUS, found, &value));
  if (*found) *status = value;
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetMessageSubject(char16_t** subject) {
  FRAME_BEGIN("GetMessageSubject", TRACE_CAT_EMAIL);
  if (subject != nullptr) *subject = nullptr;
  FRAME_CHECK_ARG(subject != nullptr);
  FRAME_CHECK_HR(GetPropertyString(message_.get(), PR_SUBJECT_W, subject));
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetMessageSentTime(FILETIME* sent_time) {
  FRAME_BEGIN("GetMessageSentTime", TRACE_CAT_EMAIL);
  if (sent_time != nullptr) *sent_time = FILETIME{};
  FRAME_CHECK_ARG(sent_time != nullptr);
  // An item that was never sent may have no submit time, so a failure is an ordinary case: it is
  // returned without an assert.
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyTime(message_.get(), PR_CLIENT_SUBMIT_TIME, sent_time));
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetMessageReceivedTime(FILETIME* received_time) {
  FRAME_BEGIN("GetMessageReceivedTime", TRACE_CAT_EMAIL);
  if (received_time != nullptr) *received_time = FILETIME{};
  FRAME_CHECK_ARG(received_time != nullptr);
  // Drafts, for one, may have no delivery time; the failure goes to the caller, again without an
  // assert.
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyTime(message_.get(), PR_MESSAGE_DELIVERY_TIME, received_time));
  FRAME_RETURN();
}

// This is the store's own figure for the message, not the length of its MIME form.
HRESULT MapiMigrationMessage::GetMessageSize(int32_t* size) {
  FRAME_BEGIN("GetMessageSize", TRACE_CAT_EMAIL);
  if (size != nullptr) *size = 0;
  FRAME_CHECK_ARG(size != nullptr);
  LONG value = 0;
  FRAME_CHECK_HR(GetPropertyLong(message_.get(), PR_MESSAGE_SIZE, &value));
  *size = value;
  FRAME_RETURN();
}

// Puts each name in brackets, one after the other without a separator: a.doc and b.pdf give
// "[a.doc][b.pdf]". A table that cannot be read fails the call, unlike the recipient list, which
// falls back to a fixed text.
HRESULT MapiMigrationMessage::GetAttachmentNames(char16_t** names) {
  FRAME_BEGIN("GetAttachmentNames", TRACE_CAT_EMAIL);
  if (names != nullptr) *names = nullptr;
  FRAME_CHECK_ARG(names != nullptr);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(message_->GetAttachmentTable(MAPI_UNICODE, table.Receive()));
  // The order matters: the loop reads the long name from lpProps[0] and the short one from
  // lpProps[1].
  SizedSPropTagArray<2> columns{2, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W}};
  SRowSetPtr rows;
  FRAME_CHECK_HR(QueryWholeTable(table.get(), columns.get(), &rows));
  CoTaskMemStringW text;
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    // A row with fewer values than requested columns cannot be indexed below.
    if (row.cValues < 2) continue;
    // TryExtractAttachment: the long file name, else the short one.
    const char16_t* name = nullptr;
    if (HasText(row.lpProps[0], PR_ATTACH_LONG_FILENAME_W)) {
      name = row.lpProps[0].Value.lpszW;
    } else if (HasText(row.lpProps[1], PR_ATTACH_FILENAME_W)) {
      name = row.lpProps[1].Value.lpszW;
    }
    // An attachment with neither name is left out, so the number of brackets can be smaller than
    // the number of attachments.
    if (name == nullptr) continue;
    const char16_t* parts[] = {u"[", name, u"]"};
    FRAME_CHECK_HR(text.Concat(true, 3, parts));
  }
  *names = text.Detach();
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetEmailFriendlyDescription(bool show_subject, const char16_t* folder_name,
                                                          char16_t** description) {
  FRAME_BEGIN("GetEmailFriendlyDescription", TRACE_CAT_EMAIL);
  if (description != nullptr) *description = nullptr;
  FRAME_CHECK_ARG(description != nullptr);
  // The leading :: selects the free function; without it the name would resolve to this method.
  FRAME_CHECK_HR(::GetEmailFriendlyDescription(show_subject, message_.get(), folder_name, description));
  FRAME_RETURN();
}

// The controller answers false to UsesMessageLabels and supplies labels through GetLetroLabels
// instead.
HRESULT MapiMigrationMessage::FetchLabels(LabelList* /*labels*/) { return E_NOTIMPL; }

// Answers the identity given at creation and reads nothing from the message, so it is not
// necessarily the record key.
HRESULT MapiMigrationMessage::GetMessageId(BinaryValue* id) {
  FRAME_BEGIN("GetMessageId", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(id != nullptr);
  *id = identity_;
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetMessageIdMimeHeader(char16_t** header) {
  FRAME_BEGIN("GetMessageIdMimeHeader", TRACE_CAT_EMAIL);
  if (header != nullptr) *header = nullptr;
  FRAME_CHECK_ARG(header != nullptr);
  // Calendar items, contacts and unsent mail have no Message-ID: their
  // failure records are written without one.
  bool found = false;
  // found is not passed on; a caller recognizes a missing Message-ID by the null header.
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyString(message_.get(), PR_INTERNET_MESSAGE_ID_W, &found, header));
  FRAME_RETURN();
}

// A kind that is not an appointment, a contact or mail is no error: the type stays
// kMigrationMessageTypeOther, set at the start.
HRESULT MapiMigrationMessage::GetMessageType(int32_t* type) {
  FRAME_BEGIN("GetMessageType", TRACE_CAT_EMAIL);
  if (type != nullptr) *type = kMigrationMessageTypeOther;
  FRAME_CHECK_ARG(type != nullptr);
  int kind = kMessageKindUnknown;
  FRAME_CHECK_HR(GetMessageKind(message_.get(), &kind));
  if (kind == kMessageKindAppointment) {
    *type = kMigrationMessageTypeCalendar;
  } else if (kind == kMessageKindContact) {
    *type = kMigrationMessageTypeContact;
  } else if (IsEmailMessageKind(kind)) {
    *type = kMigrationMessageTypeMail;
  }
  FRAME_RETURN();
}

// Builds the sender as name and address, for example "Sales<X>", or the name alone when there is
// no address. An address without a name is not used. A failed read is not returned either but ends
// in "Unknown Sender"; only a failure to build the text is returned.
HRESULT MapiMigrationMessage::ExtractSender() {
  FRAME_BEGIN("ExtractSender", TRACE_CAT_EMAIL);
  SizedSPropTagArray<2> tags{2, {PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};
  ULONG count = 0;
  MAPIBufferPtr values;
  CoTaskMemStringW text;
  const HRESULT hr = ReadProperties(&frame_, message_.get(), tags.get(), &count, &values);
  const auto* props = static_cast<const SPropValue*>(values.get());
  // A read that succeeds can still lack either property, so both values are tested on their own.
  if (SUCCEEDED(hr) && count == 2 && HasText(props[0], PR_SENT_REPRESENTING_NAME_W)) {
    FRAME_CHECK_HR(text.Assign(props[0].Value.lpszW));
    if (HasText(props[1], PR_SENT_REPRESENTING_EMAIL_ADDRESS_W)) {
      FRAME_CHECK_HR(AppendAddress(&text, props[1].Value.lpszW));
    }
  }
  if (text.Length() == 0) FRAME_CHECK_HR(text.Assign(u"Unknown Sender"));
  sender_.Attach(text.Detach());
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetSender(char16_t** sender) {
  FRAME_BEGIN("GetSender", TRACE_CAT_EMAIL);
  if (sender != nullptr) *sender = nullptr;
  FRAME_CHECK_ARG(sender != nullptr);
  // The fallback text is cached too, so a message whose sender could not be read is not read
  // again.
  if (sender_.IsNull()) FRAME_CHECK_HR(ExtractSender());
  CoTaskMemStringW copy;
  // The caller gets its own copy to free, and sender_ stays valid for the next call.
  FRAME_CHECK_HR(copy.Assign(sender_.get()));
  *sender = copy.Detach();
  FRAME_RETURN();
}

// Joins the recipients with commas; rows without a display name are left out. Rows of Sales with
// address X, one without a name, and Support without an address give "Sales<X>,Support". The
// result hr runs through all steps and ends the loop at the first failure.
HRESULT MapiMigrationMessage::ExtractRecipientList() {
  FRAME_BEGIN("ExtractRecipientList", TRACE_CAT_EMAIL);
  CoTaskMemStringW text;
  RefPtr<IMAPITable> table;
  SRowSetPtr rows;
  SizedSPropTagArray<2> columns{2, {PR_DISPLAY_NAME_W, PR_SMTP_ADDRESS_W}};
  HRESULT hr = message_->GetRecipientTable(MAPI_UNICODE, table.Receive());
  if (SUCCEEDED(hr)) hr = QueryWholeTable(table.get(), columns.get(), &rows);
  for (ULONG i = 0; SUCCEEDED(hr) && rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SRow& row = rows.get()->aRow[i];
    if (row.cValues < 2 || !HasText(row.lpProps[0], PR_DISPLAY_NAME_W)) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Not able to read recipient row to add details to db.");
      continue;
    }
    // Testing the text and not the row number avoids a leading comma when the first rows were
    // skipped.
    if (text.Length() != 0) hr = text.Append(u",");
    if (SUCCEEDED(hr)) hr = text.Append(row.lpProps[0].Value.lpszW);
    if (SUCCEEDED(hr) && HasText(row.lpProps[1], PR_SMTP_ADDRESS_W)) {
      hr = AppendAddress(&text, row.lpProps[1].Value.lpszW);
    }
  }
  // After a failure the part already built is replaced as well, so a list cut off midway is not
  // shown as if it were complete.
  if (FAILED(hr) || text.Length() == 0) FRAME_CHECK_HR(text.Assign(u"Unknown Recipients"));
  recipients_.Attach(text.Detach());
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetRecipientList(char16_t** recipients) {
  FRAME_BEGIN("GetRecipientList", TRACE_CAT_EMAIL);
  if (recipients != nullptr) *recipients = nullptr;
  FRAME_CHECK_ARG(recipients != nullptr);
  // Built once per object: later changes to the message's recipients do not show in the text.
  if (recipients_.IsNull()) FRAME_CHECK_HR(ExtractRecipientList());
  CoTaskMemStringW copy;
  FRAME_CHECK_HR(copy.Assign(recipients_.get()));
  *recipients = copy.Detach();
  FRAME_RETURN();
}

HRESULT MapiMigrationMessage::GetDisplayName(char16_t** display_name) {
  FRAME_BEGIN("GetDisplayName", TRACE_CAT_EMAIL);
  if (display_name != nullptr) *display_name = nullptr;
  FRAME_CHECK_ARG(display_name != nullptr);
  // Not every item has a display name, so its absence reaches the caller as a failure without an
  // assert.
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyString(message_.get(), PR_DISPLAY_NAME_W, display_name));
  FRAME_RETURN();
}

// Hands out the wrapped message itself, so changes made through it are seen by the getters that
// read properties on request.
HRESULT MapiMigrationMessage::GetUnderlyingMessage(IMessage** message) {
  FRAME_BEGIN("GetUnderlyingMessage", TRACE_CAT_EMAIL);
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_HR(message_.CopyTo(message));
  FRAME_RETURN();
}

// The controller's TranslateMessage produces the MIME stream for this source; here the output is
// only cleared.
HRESULT MapiMigrationMessage::GetMimeStream(IStream** mime) {
  if (mime != nullptr) *mime = nullptr;
  return E_NOTIMPL;
}
