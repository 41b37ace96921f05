/*
 * Turns a MAPI message into a MIME stream for upload. Translate fixes the order of steps: obtain a
 * working message, prepare it, mark it as migrated, convert it, check the size of the result and
 * dispose of the working message. Subclasses supply the steps: EmailMessageTranslator opens the
 * stored message a second time and has nothing to delete, while GroupMessageTranslator makes a
 * copy in the folder and must remove it. The free functions at the end adjust the submit time,
 * header texts and meeting status that the conversion will read.
 */
#include "mivex/mapi_migration/email/migration_email_translator.h"

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/email/email_upload_results.h"
#include "migration/email/migration_email_upload_listener.h"
#include "platform/class_objects.h"
#include "platform/memory_stream.h"
#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"

namespace {

constexpr ULONG PR_NON_RECEIPT_NOTIFICATION_REQUESTED = PROP_TAG(PT_BOOLEAN, 0x0C06);
// The message kind (mapi_object_helpers) of IPM.Schedule.Meeting.Request.
constexpr int kMessageKindMeetingRequest = 8;
constexpr LONG kBusyStatusBusy = 2;

// The header values FixMessageHeaders cleans, read in one call.
constexpr ULONG kHeaderTags[] = {0x1039001F, 0x0037001F, 0x1035001F, 0x1042001F, 0x1043001F, 0x1044001F,
                                 0x1045001F, 0x1046001F, 0x3004001F, 0x3711001F, 0x3713001F};
constexpr ULONG kHeaderTagCount = sizeof(kHeaderTags) / sizeof(kHeaderTags[0]);

}  // namespace

HRESULT CreateMimeConverterSession(IConverterSession** out) {
  FRAME_BEGIN("CreateMimeConverterSession", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  void* created = nullptr;
  // COM must already be initialized on the calling thread, and the converter must be registered as
  // an in-process server. The caller owns the reference it receives.
  FRAME_CHECK_HR(CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession,
                                  &created));
  *out = static_cast<IConverterSession*>(created);
  FRAME_RETURN();
}

// Nothing is checked here. A null cache or converter, or a limit below 1, is refused by Translate
// with HR_INVALID_STATE before it touches a message.
BaseMessageTranslator::BaseMessageTranslator(NamedPropCache* cache, IConverterSession* converter,
                                             int32_t limit_before, int32_t limit_after)
    : limit_before_(limit_before), limit_after_(limit_after) {
  cache_.Assign(cache);
  converter_.Assign(converter);
}

HRESULT BaseMessageTranslator::PreProcessing(IMessage* working) { return working == nullptr ? E_INVALIDARG : S_OK; }

HRESULT BaseMessageTranslator::PostProcessing(MemoryStream* mime) { return mime == nullptr ? E_INVALIDARG : S_OK; }

HRESULT BaseMessageTranslator::ValidateMessageSize(IMessage* message) {
  FRAME_BEGIN("BaseMessageTranslator::ValidateMessageSize", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  bool found = false;
  LONG size = 0;
  FRAME_CHECK_HR(GetPropertyLong(message, PR_MESSAGE_SIZE, &found, &size));
  // The limit itself is allowed: with a limit of 1000, a size of 1000 passes and 1001 fails. A
  // message that reports no size passes too, and only the check on the finished MIME can then stop
  // it.
  if (found && size > limit_before_) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Message too large: %d bytes", static_cast<int>(size));
    FRAME_FAIL_NO_ASSERT(HR_UPLOAD_MESSAGE_TOO_LARGE);
  }
  FRAME_RETURN();
}

HRESULT BaseMessageTranslator::ValidateMimeSize(MemoryStream* mime) {
  FRAME_BEGIN("BaseMessageTranslator::ValidateMimeSize", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(mime != nullptr);
  uint64_t size = 0;
  // Seeking to the end returns the size as the new position and leaves the stream there, so
  // whoever reads it next must first go back to the start.
  FRAME_CHECK_HR(mime->Seek(0, STREAM_SEEK_END, &size));
  // Translate lets no limit below 1 through, so the cast cannot turn a negative limit into a huge
  // one.
  if (size > static_cast<uint64_t>(limit_after_)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Mime too large: %I64u bytes", size);
    FRAME_FAIL_NO_ASSERT(HR_UPLOAD_MESSAGE_TOO_LARGE);
  }
  FRAME_RETURN();
}

HRESULT BaseMessageTranslator::Translate(IMAPIFolder* folder, IMessage* message, MemoryStream** mime) {
  FRAME_BEGIN("BaseMessageTranslator::Translate", TRACE_CAT_EMAIL);
  if (mime != nullptr) *mime = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(mime != nullptr);
  if (!cache_ || !converter_ || limit_before_ < 1 || limit_after_ < 1) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMessage> working;
  FRAME_CHECK_HR(CopyMessage(folder, message, working.Receive()));

  RefPtr<MemoryStream> stream;
  // From here on a failure is kept in result and not returned at once, because the working message
  // must still reach DeleteMessage. An early return would leave the group translator's copy
  // undeleted.
  HRESULT result = PreProcessing(working.get());
  // Remembered now because the following calls overwrite result. The code has to be a success
  // code, or the SUCCEEDED tests below would skip the conversion it asks for.
  const bool record_only = result == kConvertForRecordOnly;
  RefPtr<SyncNamedPropTags> tags;
  if (SUCCEEDED(result)) result = cache_->GetSyncNamedPropTags(tags.Receive());
  // Set before the conversion, since the converter takes its headers from the working message.
  if (SUCCEEDED(result)) result = SetPropertyStringA(working.get(), tags->PR_INTERNET_HEADER_VORLIX_MIGRATED, "true");
  if (SUCCEEDED(result)) result = MemoryStream::CreateInstance(stream.Receive());
  if (SUCCEEDED(result)) {
    PerfTracer conversion(TRACE_CAT_EMAIL);
    // Whatever the converter's failure code is, callers see HR_UPLOAD_CONVERSION_FAILED; the
    // original code survives only in the trace.
    result = ExceptionCatchMAPIToMIMEStm(working.get(), stream.get(), converter_.get());
    conversion.TraceTimeTaken(u"MAPI2MIME Conversion:");
    if (FAILED(result)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Permanent MAPITOMIME translation error: 0x%08x", static_cast<uint32_t>(result));
      result = HR_UPLOAD_CONVERSION_FAILED;
    } else {
      // Handed out even when the size check fails, for the mbox record.
      *mime = stream.Detach();
      result = PostProcessing(*mime);
      // A message over the first limit is refused even if its MIME is small. With limits of 100, a
      // message of 150 whose MIME is 90 passes PostProcessing, yet ends as
      // HR_UPLOAD_MESSAGE_TOO_LARGE with the stream handed out. Callers must therefore release the
      // stream on failure as well.
      if (SUCCEEDED(result) && record_only) result = HR_UPLOAD_MESSAGE_TOO_LARGE;
    }
  }
  // A failed deletion is traced but does not change the outcome, so a converted message still
  // counts as converted.
  const HRESULT deleted = DeleteMessage(folder, working.get());
  if (FAILED(deleted)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to delete temporary message, error: 0x%08x",
                static_cast<uint32_t>(deleted));
  }
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_RETURN();
}

EmailMessageTranslator::EmailMessageTranslator(NamedPropCache* cache, IConverterSession* converter,
                                               int32_t limit_before, int32_t limit_after,
                                               const char16_t* user_domain, ExchangeAddressCache* address_cache,
                                               IAddrBook* address_book, const char16_t* user_address)
    : BaseMessageTranslator(cache, converter, limit_before, limit_after) {
  // A constructor cannot return an error, so a failed copy of either text is kept in init_result_
  // and reported by PreProcessing. An empty domain or address is accepted here and refused there
  // as HR_INVALID_STATE.
  if (!IsEmpty(user_domain)) init_result_ = user_domain_.Assign(user_domain);
  if (SUCCEEDED(init_result_) && !IsEmpty(user_address)) init_result_ = user_address_.Assign(user_address);
  address_cache_.Assign(address_cache);
  address_book_.Assign(address_book);
}

HRESULT EmailMessageTranslator::CopyMessage(IMAPIFolder* folder, IMessage* source, IMessage** working) {
  FRAME_BEGIN("EmailMessageTranslator::CopyMessage", TRACE_CAT_EMAIL);
  if (working != nullptr) *working = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(source != nullptr);
  FRAME_CHECK_ARG(working != nullptr);
  MAPIBufferPtr entry_id;
  FRAME_CHECK_HR(ReadOneProperty(&frame_, source, PR_ENTRYID, &entry_id));
  const auto* value = static_cast<const SPropValue*>(entry_id.get());
  // MAPI marks a property it could not return by changing the type in its tag to PT_ERROR, so the
  // tag is compared before the value is read as binary.
  if (value->ulPropTag != PR_ENTRYID) FRAME_FAIL(E_FAIL);
  ULONG type = 0;
  RefPtr<IUnknown> opened;
  // MAPI_MODIFY is needed because the later steps set and delete properties on this object. It is
  // open on the user's own stored message, and in MAPI such changes reach the store only through
  // SaveChanges, so no step of the translation may save it.
  FRAME_CHECK_HR(folder->OpenEntry(value->Value.bin.cb, reinterpret_cast<const ENTRYID*>(value->Value.bin.lpb),
                                   &IID_IMessage, MAPI_MODIFY, &type, opened.Receive()));
  if (type != MAPI_MESSAGE) FRAME_FAIL(E_FAIL);
  *working = static_cast<IMessage*>(opened.Detach());
  FRAME_RETURN();
}

// Must stay empty: the working message is the stored message itself, and deleting it would remove
// the user's mail.
HRESULT EmailMessageTranslator::DeleteMessage(IMAPIFolder* /*folder*/, IMessage* /*working*/) { return S_OK; }

HRESULT EmailMessageTranslator::PreProcessing(IMessage* working) {
  FRAME_BEGIN("EmailMessageTranslator::PreProcessing", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(working != nullptr);
  FRAME_CHECK_HR(init_result_);
  if (user_domain_.Length() == 0 || user_address_.Length() == 0) FRAME_FAIL(HR_INVALID_STATE);
  const HRESULT size = ValidateMessageSize(working);
  // With mbox records on, an oversized message is still converted for its
  // record, never for the upload.
  if (FAILED(size) && (size != HR_UPLOAD_MESSAGE_TOO_LARGE || !FLAGS_enable_mbox_logging)) {
    FRAME_FAIL_NO_ASSERT(size);
  }
  FRAME_CHECK_HR(PrepareMessageForConversionToMime(working));
  // Reached with a failed size only when records are on. The success code lets Translate go on to
  // convert, and Translate puts the too-large error back afterwards.
  if (FAILED(size)) FRAME_SUCCEEDED(kConvertForRecordOnly);
  FRAME_RETURN();
}

HRESULT EmailMessageTranslator::PostProcessing(MemoryStream* mime) {
  FRAME_BEGIN("EmailMessageTranslator::PostProcessing", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(mime != nullptr);
  FRAME_CHECK_HR_NO_ASSERT(ValidateMimeSize(mime));
  FRAME_RETURN();
}

HRESULT EmailMessageTranslator::PrepareMessageForConversionToMime(IMessage* working) {
  FRAME_BEGIN("EmailMessageTranslator::PrepareMessageForConversionToMime", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(working != nullptr);
  if (!cache_) FRAME_FAIL(HR_INVALID_STATE);
  // Exchange senders need the address book; without one the fallback
  // below still gives the message a sender.
  if (address_book_) {
    FRAME_CHECK_HR(RecipientHelper::FixRecipientProps(user_domain_.get(), address_cache_.get(), address_book_.get(),
                                                      working));
  }
  FRAME_CHECK_HR(RecipientHelper::FixRecipientTable(true, false, user_domain_.get(), address_cache_.get(),
                                                    address_book_.get(), working));
  FRAME_CHECK_HR(EnsureClientSubmitTime(working));
  FRAME_CHECK_HR(FixMessageHeaders(working));
  RefPtr<CalendarNamedPropTags> calendar;
  FRAME_CHECK_HR(cache_->GetCalendarNamedPropTags(calendar.Receive()));
  FRAME_CHECK_HR(FixMeetingInvitations(working, calendar.get()));

  bool found = false;
  LONG flags = 0;
  FRAME_CHECK_HR(GetPropertyLong(working, PR_MESSAGE_FLAGS, &found, &flags));
  CoTaskMemStringW address;
  CoTaskMemStringW name;
  if (found && (flags & MSGFLAG_UNSENT) != 0) {
    FRAME_CHECK_HR(address.Assign(user_address_.get()));
    FRAME_CHECK_HR(name.Assign(user_address_.get()));
  } else {
    FRAME_CHECK_HR(address.Format(u"unknown@%s", user_domain_.get()));
    FRAME_CHECK_HR(name.Assign(u"Unknown Sender"));
  }
  FRAME_CHECK_HR(RecipientHelper::EnsureSenderProps(address.get(), name.get(), working));
  FRAME_CHECK_HR(RecipientHelper::EnsureSentRepresentingProps(address.get(), name.get(), working));

  SizedSPropTagArray<2> receipts{2, {PR_READ_RECEIPT_REQUESTED, PR_NON_RECEIPT_NOTIFICATION_REQUESTED}};
  // Left in place, these could put a receipt request into the MIME, and opening the migrated mail
  // could then send notices to people who wrote long ago.
  FRAME_CHECK_HR(working->DeleteProps(receipts.get(), nullptr));
  FRAME_RETURN();
}

HRESULT GroupMessageTranslator::CopyMessage(IMAPIFolder* folder, IMessage* source, IMessage** working) {
  FRAME_BEGIN("GroupMessageTranslator::CopyMessage", TRACE_CAT_EMAIL);
  if (working != nullptr) *working = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(source != nullptr);
  FRAME_CHECK_ARG(working != nullptr);
  RefPtr<IMessage> copy;
  FRAME_CHECK_HR(folder->CreateMessage(nullptr, 0, copy.Receive()));
  // With no interfaces or properties excluded, the whole message is copied, recipients and
  // attachments included. Later changes go to the copy and leave the source alone.
  FRAME_CHECK_HR(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, copy.get(), 0, nullptr));
  *working = copy.Detach();
  FRAME_RETURN();
}

HRESULT GroupMessageTranslator::DeleteMessage(IMAPIFolder* folder, IMessage* working) {
  FRAME_BEGIN("GroupMessageTranslator::DeleteMessage", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(working != nullptr);
  SBinaryPtr entry_id;
  bool found = false;
  const HRESULT hr = GetPropertyBinary(working, PR_ENTRYID, &found, &entry_id);
  // An unsaved copy has no entry id: nothing to delete.
  if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && !found)) FRAME_RETURN();
  FRAME_CHECK_HR(hr);
  // Only borrows the bytes held by entry_id, which must stay alive until the delete call has
  // returned.
  SBinary id{entry_id.cb, entry_id.lpb};
  FRAME_CHECK_HR(DeleteMessageFromFolderByEntryId(false, &id, folder));
  FRAME_RETURN();
}

// An existing submit time is left untouched. Otherwise the first date found is written: an item
// delivered on 3 May and created on 9 May gets 3 May, and the current time is used only when the
// item has neither date. A read that fails outright ends the search with its error.
HRESULT EnsureClientSubmitTime(IMessage* message) {
  FRAME_BEGIN("EnsureClientSubmitTime", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  bool found = false;
  FILETIME time{};
  FRAME_CHECK_HR(GetPropertyTime(message, PR_CLIENT_SUBMIT_TIME, &found, &time));
  if (found) FRAME_RETURN();
  // The item's own dates come first: a received item keeps the day it came.
  FRAME_CHECK_HR(GetPropertyTime(message, PR_MESSAGE_DELIVERY_TIME, &found, &time));
  if (!found) FRAME_CHECK_HR(GetPropertyTime(message, PR_CREATION_TIME, &found, &time));
  if (!found) GetSystemTimeAsFileTime(&time);
  FRAME_CHECK_HR(SetPropertyTime(message, PR_CLIENT_SUBMIT_TIME, &time));
  FRAME_RETURN();
}

HRESULT FixMessageHeaders(IMessage* message) {
  FRAME_BEGIN("FixMessageHeaders", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  SizedSPropTagArray<kHeaderTagCount> tags{kHeaderTagCount, {}};
  for (ULONG i = 0; i < kHeaderTagCount; ++i) tags.aulPropTag[i] = kHeaderTags[i];
  ULONG count = 0;
  MAPIBufferPtr values;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, tags.get(), &count, &values));
  // The loop below pairs props[i] with kHeaderTags[i], which holds only if one value came back for
  // each requested tag, in the same order.
  if (count != kHeaderTagCount || values.get() == nullptr) FRAME_FAIL(E_FAIL);
  auto* props = static_cast<SPropValue*>(values.get());
  SPropValue changed[kHeaderTagCount];
  ULONG changed_count = 0;
  for (ULONG i = 0; i < kHeaderTagCount; ++i) {
    // A property the message lacks comes back with a changed type in its tag, so it is skipped
    // here before its value is taken for a string pointer.
    if (props[i].ulPropTag != kHeaderTags[i] || props[i].Value.lpszW == nullptr) continue;
    bool touched = false;
    // A line break inside a value could end the header line early in the MIME text. Each character
    // is replaced where it stands, so the length stays the same: a subject of "a", CR, LF, "b"
    // becomes "a", two spaces, "b".
    for (char16_t* c = props[i].Value.lpszW; *c != u'\0'; ++c) {
      if (*c == u'\r' || *c == u'\n') {
        *c = u' ';
        touched = true;
      }
    }
    // Copies the structure but not the text, which still lies in the buffer held by values; that
    // buffer must live until SetProps returns.
    if (touched) changed[changed_count++] = props[i];
  }
  if (changed_count != 0) FRAME_CHECK_HR(message->SetProps(changed_count, changed, nullptr));
  FRAME_RETURN();
}

HRESULT FixMeetingInvitations(IMessage* message, CalendarNamedPropTags* tags) {
  FRAME_BEGIN("FixMeetingInvitations", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  int kind = kMessageKindUnknown;
  FRAME_CHECK_HR(GetMessageKind(message, &kind));
  // Other kinds, meeting cancellations and responses included, pass through unchanged.
  if (kind != kMessageKindMeetingRequest) FRAME_RETURN();
  bool found = false;
  LONG status = 0;
  // Keeps the property's id and forces the type to PT_LONG, so that the read and the write below
  // use the same tag.
  const ULONG tag = CHANGE_PROP_TYPE(tags->PR_APPOINTMENT_INTENDED_BUSY_STATUS, PT_LONG);
  FRAME_CHECK_HR(GetPropertyLong(message, tag, &found, &status));
  // Only a missing status is filled in. A status that is present is kept, even when it is 0.
  if (!found) FRAME_CHECK_HR(SetPropertyLong(message, tag, kBusyStatusBusy));
  FRAME_RETURN();
}
