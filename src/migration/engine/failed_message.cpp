/*
 * Turns a message that could not be migrated into a record whose members are mapped to XML
 * elements. CreateInstance questions the message object itself, through GetMessageDescription for
 * the descriptive part, while CreateFetchFailure works from an identity text alone. Both fill a
 * locally owned record and hand it out as their last step, so the caller gets either a finished
 * record or null. Absent values stay null in the record instead of becoming empty texts.
 */
#include "migration/engine/failed_message.h"

#include "migration_db/migration_engine_flags.h"
#include "migration/engine/migration_source_i.h"
#include "migration/engine/migration_status_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/common_data.h"

namespace {

// The code is padded to eight digits, so E_FAIL reads "0x80004005" and S_OK "0x00000000".
HRESULT FormatErrorCode(HRESULT code, CoTaskMemStringW* text) {
  return text->Format(u"0x%08x", static_cast<uint32_t>(code));
}

// The time when the message has one (S_OK from its getter), as UTC.
HRESULT TakeTime(HRESULT got, const FILETIME& time, DateTime* out, CoTaskMemStringW* text) {
  // Any other result of the getter, a failure included, counts as "no time" and is turned into
  // success, so a message without a date can still be described. The outputs are left untouched.
  if (got != S_OK) return S_OK;
  HRESULT hr = out->SetFILETIMEUtc(time);
  if (SUCCEEDED(hr)) hr = out->GetRFC3339(text);
  return hr;
}

// An unset time is no error: the element stays null. On success the element takes over the created
// object.
HRESULT CopyTime(const DateTime& time, OwnedPtr<RFC3339DateTimeElement>* element) {
  if (time.unset()) return S_OK;
  RFC3339DateTimeElement* created = nullptr;
  const HRESULT hr = RFC3339DateTimeElement::CreateInstance(&time, &created);
  if (SUCCEEDED(hr)) element->Reset(created);
  return hr;
}

// A text of the message (its subject, sender, recipients, attachments' names)
// as the status file shows it: escaped, so that a control character neither
// breaks the file's document nor reaches a terminal, and no line feed or
// override of it changes how the lines read.
HRESULT TakeShownIfNotEmpty(CoTaskMemStringW* from, CoTaskMemStringW* to) {
  // Null and empty are treated alike and leave the target as it was, which for a new record means
  // null.
  if (from->IsNull() || from->get()[0] == u'\0') return S_OK;
  return AssignShownName(from->get(), to);
}

}  // namespace

const char16_t* MessageIdTypeOfStore(int32_t store_type) {
  return store_type == kMigrationStoreTypeImap ? kMessageIdTypeImap : kMessageIdTypeExchange;
}

FailedMessage::FailedMessage() = default;
// The members that own an RFC3339DateTimeElement are destroyed here, because the header only
// forward-declares that type and deleting it needs the full definition.
FailedMessage::~FailedMessage() = default;

// The output is cleared before the arguments are checked, so a caller that passes a valid pointer
// finds null there after every failure. The header and identity getters must succeed, or no record
// is made; the description further down is optional.
HRESULT FailedMessage::CreateInstance(IMigrationMessage* message, HRESULT code, const char16_t* error_text,
                                      const char16_t* id_type, FailedMessage** out) {
  FRAME_BEGIN("FailedMessage::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(id_type != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  CoTaskMemStringW code_text;
  FRAME_CHECK_HR(FormatErrorCode(code, &code_text));
  OwnedPtr<FailedMessage> record(new (std::nothrow) FailedMessage());
  if (!record) FRAME_FAIL(E_OUTOFMEMORY);

  CoTaskMemStringW header;
  FRAME_CHECK_HR(message->GetMessageIdMimeHeader(header.Receive()));
  FRAME_CHECK_HR(TakeShownIfNotEmpty(&header, &record->mime_message_id_header));
  BinaryValue id;
  FRAME_CHECK_HR(message->GetMessageId(&id));
  // An empty identity is allowed and leaves message_id null, while the identity type is still
  // recorded.
  if (id.size() > 0) FRAME_CHECK_HR(id.ToHexString(record->message_id.Receive()));
  FRAME_CHECK_HR(record->message_id_type.Assign(id_type));
  FRAME_CHECK_ARG(error_text != nullptr);
  // The buffer moves from the local to the record; Detach keeps the local from freeing it as well.
  record->error_code.Attach(code_text.Detach());
  FRAME_CHECK_HR(AssignShownName(error_text, &record->error_message));

  CoTaskMemStringW subject;
  DateTime sent;
  DateTime received;
  int32_t size = 0;
  CoTaskMemStringW recipients;
  CoTaskMemStringW sender;
  CoTaskMemStringW attachments;
  // The result is left unchecked on purpose: a message that already failed may also fail to
  // describe itself, and its identity and error must still be recorded. The outputs are reset on
  // entry, so what was not reached stays empty and is skipped below. If the sent time cannot be
  // converted, for instance, the subject and size are kept, but the received time, the sender, the
  // recipients and the attachments are absent.
  GetMessageDescription(message, &subject, &sent, &received, &size, &recipients, &sender, &attachments);
  FRAME_CHECK_HR(TakeShownIfNotEmpty(&subject, &record->message_subject));
  FRAME_CHECK_HR(CopyTime(sent, &record->sent_time));
  FRAME_CHECK_HR(CopyTime(received, &record->receive_time));
  // Besides leaving out 0, the test keeps a negative size from turning into a huge unsigned number
  // in the cast.
  if (size > 0) {
    SimpleValueObject<unsigned int>* created = nullptr;
    FRAME_CHECK_HR(SimpleValueObject<unsigned int>::CreateInstance(static_cast<unsigned int>(size), &created));
    record->message_size.Reset(created);
  }
  FRAME_CHECK_HR(TakeShownIfNotEmpty(&sender, &record->message_from));
  FRAME_CHECK_HR(TakeShownIfNotEmpty(&recipients, &record->message_to));
  FRAME_CHECK_HR(TakeShownIfNotEmpty(&attachments, &record->message_attachments));
  *out = record.Detach();
  FRAME_RETURN();
}

// Needs no message object, so it serves where the fetch itself failed. Both texts must be
// non-null, and the output is cleared first, as in CreateInstance.
HRESULT FailedMessage::CreateFetchFailure(const char16_t* message_id, HRESULT code, const char16_t* id_type,
                                          FailedMessage** out) {
  FRAME_BEGIN("FailedMessage::CreateFetchFailure", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(message_id != nullptr);
  FRAME_CHECK_ARG(id_type != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<FailedMessage> record(new (std::nothrow) FailedMessage());
  if (!record) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(record->message_id.Assign(message_id));
  FRAME_CHECK_HR(record->message_id_type.Assign(id_type));
  FRAME_CHECK_HR(FormatErrorCode(code, &record->error_code));
  FRAME_CHECK_HR(record->error_message.Assign(u"Fetch failure"));
  *out = record.Detach();
  FRAME_RETURN();
}

const XmlParsingTable* FailedMessage::XmlMemberTable() {
  // Text nodes map string members and child nodes map owned objects, so a new member needs the
  // kind that fits its type. The nodes are static because the table handed out is built from them
  // and outlives the call.
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"MimeMessageIdHeader", u"", u"", MAPPED_MEMBER(FailedMessage, mime_message_id_header)),
      XmlTextElementNode(u"MessageId", u"", u"", MAPPED_MEMBER(FailedMessage, message_id)),
      XmlTextElementNode(u"MessageIdType", u"", u"", MAPPED_MEMBER(FailedMessage, message_id_type)),
      XmlTextElementNode(u"MessageTo", u"", u"", MAPPED_MEMBER(FailedMessage, message_to)),
      XmlTextElementNode(u"MessageFrom", u"", u"", MAPPED_MEMBER(FailedMessage, message_from)),
      XmlTextElementNode(u"MessageSubject", u"", u"", MAPPED_MEMBER(FailedMessage, message_subject)),
      XmlChildElementNode(u"SentTime", u"", u"", MAPPED_MEMBER(FailedMessage, sent_time)),
      XmlChildElementNode(u"ReceiveTime", u"", u"", MAPPED_MEMBER(FailedMessage, receive_time)),
      XmlChildElementNode(u"MessageSize", u"", u"", MAPPED_MEMBER(FailedMessage, message_size)),
      XmlTextElementNode(u"MessageAttachments", u"", u"", MAPPED_MEMBER(FailedMessage, message_attachments)),
      XmlTextElementNode(u"ErrorCode", u"", u"", MAPPED_MEMBER(FailedMessage, error_code)),
      XmlTextElementNode(u"ErrorMessage", u"", u"", MAPPED_MEMBER(FailedMessage, error_message)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Clears each output it was given before checking any argument, so nothing from an earlier message
// survives a failure. The required values are read first; the optional texts come last and cannot
// make the call fail.
HRESULT GetMessageDescription(IMigrationMessage* message, CoTaskMemStringW* subject, DateTime* sent,
                              DateTime* received, int32_t* size, CoTaskMemStringW* recipients,
                              CoTaskMemStringW* sender, CoTaskMemStringW* attachments) {
  FRAME_BEGIN("GetMessageDescription", TRACE_CAT_MIGRATION);
  if (subject != nullptr) subject->Free();
  if (sent != nullptr) sent->Reset();
  if (received != nullptr) received->Reset();
  if (size != nullptr) *size = 0;
  if (recipients != nullptr) recipients->Free();
  if (sender != nullptr) sender->Free();
  if (attachments != nullptr) attachments->Free();
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(subject != nullptr && sent != nullptr && received != nullptr && size != nullptr);

  // The subject and size are read before the times, because a failed time conversion ends the
  // function and would otherwise lose them.
  FRAME_CHECK_HR(message->GetMessageSubject(subject->Receive()));
  FRAME_CHECK_HR(message->GetMessageSize(size));
  FILETIME time{};
  CoTaskMemStringW sent_text;
  CoTaskMemStringW received_text;
  HRESULT got = message->GetMessageSentTime(&time);
  FRAME_CHECK_HR(TakeTime(got, time, sent, &sent_text));
  // The same FILETIME is used again. TakeTime reads it only when the getter returned S_OK, so a
  // leftover sent time is not taken for the received time.
  got = message->GetMessageReceivedTime(&time);
  FRAME_CHECK_HR(TakeTime(got, time, received, &received_text));

  CoTaskMemStringW text;
  // Only an exact S_OK hands a text over; any other result leaves that output null and is not
  // reported. Detach moves the buffer out, which leaves the local free for the next getter.
  if (recipients != nullptr && message->GetRecipientList(text.Receive()) == S_OK) recipients->Attach(text.Detach());
  if (sender != nullptr && message->GetSender(text.Receive()) == S_OK) sender->Attach(text.Detach());
  if (attachments != nullptr && message->GetAttachmentNames(text.Receive()) == S_OK) {
    attachments->Attach(text.Detach());
  }

  // Subjects are message contents: the default trace names them hidden.
  const char16_t* sent_shown = sent_text.IsNull() ? u"" : sent_text.get();
  // A missing time is traced as an empty string, since %s needs a valid pointer.
  const char16_t* received_shown = received_text.IsNull() ? u"" : received_text.get();
  if (FLAGS_log_secure_data) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Sent: %s. Received: %s. Size: %d. Subject %s.", sent_shown, received_shown,
                *size, subject->IsNull() ? u"" : subject->get());
  } else {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Sent: %s. Received: %s. Size: %d. Subject <hidden>.", sent_shown,
                received_shown, *size);
  }
  FRAME_RETURN();
}
