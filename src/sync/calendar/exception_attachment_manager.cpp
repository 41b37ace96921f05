/*
 * Works from a snapshot of a master's attachment table, taken by CreateInstance, to the live
 * attachments. Finding and deleting share one path: ExceptionNumberAt picks the rows that count as
 * exceptions, the attachment is opened by its number, then its embedded message, and the replace
 * time in that message decides. Creating runs from CreateAttach through the marker and time
 * properties to a new embedded message. Times in the message are UTC, while those on the
 * attachment are wall-clock times of the zone, so the two conversion helpers must not be swapped.
 */
#include "sync/calendar/exception_attachment_manager.h"

#include <iterator>
#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

// A point in time the zone can place: UTC, zoned or a date (not floating,
// relative or unset).
bool IsAnchored(const DateTime* value) {
  return value != nullptr && !value->unset() &&
         (value->kind() == DateTime::kUtc || value->kind() == DateTime::kZoned ||
          value->kind() == DateTime::kDateOnly);
}

// The instant as a UTC FILETIME. The zone is needed to place a date-only value, which stands for
// midnight there: 15 March 2024 in Europe/Berlin becomes 14 March, 23:00 UTC.
HRESULT ToUtcFileTime(const char16_t* zone, const DateTime* value, FILETIME* out) {
  DateTime utc;
  const HRESULT hr = value->GetDateTimeInUTCTime(zone, &utc);
  return FAILED(hr) ? hr : utc.GetFILETIME(out);
}

// The same instant as a clock in the zone shows it, packed into a FILETIME that therefore is not
// UTC: 09:00 UTC with a zone one hour ahead is stored as 10:00.
HRESULT ToZoneFileTime(const char16_t* zone, const DateTime* value, FILETIME* out) {
  DateTime local;
  const HRESULT hr = value->GetDateTimeInSpecifiedTimezone(zone, &local);
  return FAILED(hr) ? hr : local.GetFILETIME(out);
}

// The exception message's replace time (found false when it is missing or
// of another type).
HRESULT ReadReplaceTime(FunctionFrame* frame, IMessage* message, ULONG tag, bool* found, FILETIME* time) {
  *found = false;
  MAPIBufferPtr holder;
  const HRESULT hr = ReadOneProperty(frame, message, tag, &holder);
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  const auto* value = static_cast<const SPropValue*>(holder.get());
  // The type is checked before the union is read, because MAPI marks a property it cannot return
  // with PT_ERROR in the tag, and the union then holds an error code instead of a time.
  if (PROP_TYPE(value->ulPropTag) != PT_SYSTIME) return S_OK;
  *time = value->Value.ft;
  *found = true;
  return S_OK;
}

// Opens the message stored in the attachment's data object. The flags are the caller's choice of
// access: 0 for reading, MAPI_MODIFY for editing, and MAPI_CREATE with MAPI_MODIFY to make the
// message of a new attachment.
HRESULT OpenEmbeddedMessage(FunctionFrame* frame, IAttach* attach, ULONG flags, RefPtr<IMessage>* message) {
  const HRESULT hr =
      attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, flags, reinterpret_cast<void**>(message->Receive()));
  return FAILED(hr) ? ReportExtendedError(frame, attach, hr) : hr;
}

// The replace time of an exception: its embedded message opened with the
// flags, and the time read from it (found false when it has none).
HRESULT ReadExceptionTime(FunctionFrame* frame, IAttach* attach, ULONG flags, ULONG tag, RefPtr<IMessage>* message,
                          bool* found, FILETIME* time) {
  const HRESULT hr = OpenEmbeddedMessage(frame, attach, flags, message);
  return FAILED(hr) ? hr : ReadReplaceTime(frame, message->get(), tag, found, time);
}

}  // namespace

HRESULT ExceptionAttachmentManager::CreateInstance(IMessage* master, CalendarNamedPropTags* tags,
                                                   ExceptionAttachmentManager** out) {
  FRAME_BEGIN("ExceptionAttachmentManager::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(master != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<ExceptionAttachmentManager> manager(new (std::nothrow) ExceptionAttachmentManager());
  if (!manager) FRAME_FAIL(E_OUTOFMEMORY);
  if (Mapi().HrQueryAllRows == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, master, master->GetAttachmentTable(MAPI_UNICODE, table.Receive())));
  // The order of these columns is a contract with IsRowCalendarException and ExceptionNumberAt,
  // which address the values by position and not by tag.
  SizedSPropTagArray<3> columns{3, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACHMENT_FLAGS}};
  FRAME_CHECK_HR(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, manager->rows_.Receive()));
  manager->master_.Assign(master);
  manager->tags_.Assign(tags);
  *out = manager.Detach();
  FRAME_RETURN();
}

// Judges a row by its values alone, without opening the attachment. A row of an unexpected shape
// is answered with S_OK and false, so that one odd row does not end a walk over the table.
HRESULT ExceptionAttachmentManager::IsRowCalendarException(const SRow* row, bool* is_exception) {
  FRAME_BEGIN("ExceptionAttachmentManager::IsRowCalendarException", TRACE_CAT_GENERIC);
  if (is_exception != nullptr) *is_exception = false;
  FRAME_CHECK_ARG(row != nullptr);
  FRAME_CHECK_ARG(is_exception != nullptr);
  if (row->cValues < 3 || row->lpProps == nullptr) FRAME_RETURN();
  const SPropValue* values = row->lpProps;
  if (values[0].ulPropTag != PR_ATTACH_NUM || values[1].ulPropTag != PR_ATTACH_METHOD) FRAME_RETURN();
  // Attachments of another method end here, whatever their flags are. Among embedded messages with
  // flags, 0x2 and 0x3 qualify, while 0x0 and 0x1 do not.
  if (values[1].Value.l != static_cast<LONG>(ATTACH_EMBEDDED_MSG)) FRAME_RETURN();
  // An embedded message without flags counts; with flags only when marked.
  *is_exception = values[2].ulPropTag != PR_ATTACHMENT_FLAGS || (values[2].Value.l & afException) != 0;
  FRAME_RETURN();
}

// Expects loaded rows and an index below cRows; the loop conditions in FindException and
// DeleteAllExceptions ensure both.
HRESULT ExceptionAttachmentManager::ExceptionNumberAt(ULONG index, ULONG* number) const {
  *number = kNoException;
  bool is_exception = false;
  const SRow& row = rows_.get()->aRow[index];
  const HRESULT hr = IsRowCalendarException(&row, &is_exception);
  // IsRowCalendarException has already confirmed that value 0 is PR_ATTACH_NUM. OpenAttach and
  // DeleteAttach want this number, which need not equal the row's index.
  if (SUCCEEDED(hr) && is_exception) *number = static_cast<ULONG>(row.lpProps[0].Value.l);
  return hr;
}

// Walks the snapshot, opening each candidate and its message, until a replace time falls in the
// wanted minute. The callers differ in what they take: TryFindException wants both open objects,
// while TryDeleteException passes null for them and uses only the number. Objects that are not
// handed out are released on the way.
HRESULT ExceptionAttachmentManager::FindException(const char16_t* zone, const DateTime* original_start,
                                                  ULONG* number, IAttach** attach, IMessage** message) {
  FRAME_BEGIN("ExceptionAttachmentManager::FindException", TRACE_CAT_GENERIC);
  if (number != nullptr) *number = 0;
  if (attach != nullptr) *attach = nullptr;
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(original_start != nullptr);
  FRAME_CHECK_ARG(number != nullptr);
  FILETIME wanted_time{};
  FRAME_CHECK_HR(ToUtcFileTime(zone, original_start, &wanted_time));
  // Integer division cuts both times down to whole minutes, so seconds do not matter: 09:00:00 and
  // 09:00:59 match, 09:00:59 and 09:01:00 do not.
  const uint64_t wanted = FileTimeToTicks(wanted_time) / kTicksPerMinute;
  const SRowSet* rows = rows_.get();
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    ULONG attach_number = 0;
    FRAME_CHECK_HR(ExceptionNumberAt(i, &attach_number));
    if (attach_number == kNoException) continue;
    RefPtr<IAttach> opened;
    const HRESULT hr = master_->OpenAttach(attach_number, nullptr, MAPI_MODIFY, opened.Receive());
    if (FAILED(hr)) {
      // A damaged attachment never hides the exceptions after it.
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Open attachment %u failed with 0x%x", static_cast<unsigned>(attach_number),
                  static_cast<unsigned>(hr));
      ReportExtendedError(&frame_, master_.get(), hr);
      continue;
    }
    RefPtr<IMessage> embedded;
    bool found = false;
    FILETIME replace_time{};
    FRAME_CHECK_HR(ReadExceptionTime(&frame_, opened.get(), MAPI_MODIFY, tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME,
                                     &embedded, &found, &replace_time));
    // An exception without a replace time cannot be tied to an instance, so the search passes over
    // it.
    if (!found || FileTimeToTicks(replace_time) / kTicksPerMinute != wanted) continue;
    *number = attach_number;
    // Detach moves the reference to the caller, who has to release it. Otherwise the RefPtr would
    // release the object at the end of the loop body.
    if (attach != nullptr) *attach = opened.Detach();
    if (message != nullptr) *message = embedded.Detach();
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::TryFindException(const char16_t* zone, const DateTime* original_start,
                                                     IAttach** attach, IMessage** message) {
  FRAME_BEGIN("ExceptionAttachmentManager::TryFindException", TRACE_CAT_GENERIC);
  if (attach != nullptr) *attach = nullptr;
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(original_start != nullptr);
  FRAME_CHECK_ARG(attach != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  ULONG number = 0;
  FRAME_CHECK_HR(FindException(zone, original_start, &number, attach, message));
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::TryDeleteException(const char16_t* zone, const DateTime* original_start) {
  FRAME_BEGIN("ExceptionAttachmentManager::TryDeleteException", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(original_start != nullptr);
  ULONG number = 0;
  // With null outputs FindException releases the attachment and its message before it returns, so
  // neither is still held open when DeleteAttach runs.
  HRESULT hr = FindException(zone, original_start, &number, nullptr, nullptr);
  FRAME_CHECK_HR(hr);
  // S_FALSE passes the success check too, so S_OK is compared explicitly. Otherwise a search
  // without a match would go on to delete attachment 0, the value that number starts with.
  if (hr == S_OK) {
    FRAME_CHECK_HR(ReportExtendedError(&frame_, master_.get(), master_->DeleteAttach(number, 0, nullptr, 0)));
  } else {
    FRAME_SUCCEEDED(S_FALSE);
  }
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::DeleteAllExceptions() {
  FRAME_BEGIN("ExceptionAttachmentManager::DeleteAllExceptions", TRACE_CAT_GENERIC);
  const SRowSet* rows = rows_.get();
  // Deleting inside the loop does not disturb it: the rows are a snapshot, and the remaining
  // attachments keep their numbers while the master is open.
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    ULONG attach_number = 0;
    FRAME_CHECK_HR(ExceptionNumberAt(i, &attach_number));
    if (attach_number == kNoException) continue;
    RefPtr<IAttach> opened;
    FRAME_CHECK_HR(ReportExtendedError(&frame_, master_.get(),
                                       master_->OpenAttach(attach_number, nullptr, 0, opened.Receive())));
    RefPtr<IMessage> embedded;
    bool found = false;
    FILETIME replace_time{};
    FRAME_CHECK_HR(ReadExceptionTime(&frame_, opened.get(), 0, tags_->PR_APPOINTMENT_EXCEPTION_REPLACE_TIME,
                                     &embedded, &found, &replace_time));
    // IsRowCalendarException also accepts embedded messages that have no flags at all. The replace
    // time is the second test, which keeps an ordinary attached message from being deleted.
    if (!found) continue;
    FRAME_CHECK_HR(ReportExtendedError(&frame_, master_.get(), master_->DeleteAttach(attach_number, 0, nullptr, 0)));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Builds from the outside in, because the message lives inside the attachment. On failure both
// outputs stay null and the local references are released. To keep the exception, the caller saves
// from the inside out: message, attachment, master.
HRESULT ExceptionAttachmentManager::CreateExceptionMessage(const char16_t* zone, const DateTime* original_start,
                                                           const DateTime* start, const DateTime* end,
                                                           IAttach** attach, IMessage** message) {
  FRAME_BEGIN("ExceptionAttachmentManager::CreateExceptionMessage", TRACE_CAT_GENERIC);
  if (attach != nullptr) *attach = nullptr;
  if (message != nullptr) *message = nullptr;
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(original_start != nullptr);
  FRAME_CHECK_ARG(start != nullptr);
  FRAME_CHECK_ARG(end != nullptr);
  FRAME_CHECK_ARG(attach != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  ULONG number = 0;
  RefPtr<IAttach> created;
  FRAME_CHECK_HR(ReportExtendedError(&frame_, master_.get(),
                                     master_->CreateAttach(&IID_IAttachment, 0, &number, created.Receive())));
  FRAME_CHECK_HR(UpdateAttachmentProperties(zone, start, end, created.get()));
  FRAME_CHECK_HR(SetNewAttachmentProperties(created.get()));
  RefPtr<IMessage> embedded;
  FRAME_CHECK_HR(OpenEmbeddedMessage(&frame_, created.get(), MAPI_CREATE | MAPI_MODIFY, &embedded));
  FRAME_CHECK_HR(SetNewMessageProperties(zone, embedded.get(), original_start, start, end));
  *attach = created.Detach();
  *message = embedded.Detach();
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::UpdateAttachmentProperties(const char16_t* zone, const DateTime* start,
                                                               const DateTime* end, IAttach* attach) {
  FRAME_BEGIN("ExceptionAttachmentManager::UpdateAttachmentProperties", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(IsAnchored(start));
  FRAME_CHECK_ARG(IsAnchored(end));
  FRAME_CHECK_ARG(attach != nullptr);
  FILETIME local_start{};
  FILETIME local_end{};
  FRAME_CHECK_HR(ToZoneFileTime(zone, start, &local_start));
  FRAME_CHECK_HR(ToZoneFileTime(zone, end, &local_end));
  const SPropValue values[] = {TimePropValue(PR_EXCEPTION_STARTTIME, local_start), TimePropValue(PR_EXCEPTION_ENDTIME, local_end)};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, attach, attach->SetProps(2, values, nullptr)));
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::SetNewAttachmentProperties(IAttach* attach) {
  FRAME_BEGIN("ExceptionAttachmentManager::SetNewAttachmentProperties", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(attach != nullptr);
  // The flag and the method written here are what IsRowCalendarException looks for later, so the
  // two places must change together.
  const SPropValue values[] = {BoolPropValue(PR_ATTACHMENT_HIDDEN, true), LongPropValue(PR_ATTACHMENT_FLAGS, afException),
                               LongPropValue(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG), LongPropValue(PR_ATTACHMENT_LINKID, 0)};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, attach, attach->SetProps(4, values, nullptr)));
  FRAME_RETURN();
}

HRESULT ExceptionAttachmentManager::SetNewMessageProperties(const char16_t* zone, IMessage* message,
                                                            const DateTime* original_start, const DateTime* start,
                                                            const DateTime* end) {
  FRAME_BEGIN("ExceptionAttachmentManager::SetNewMessageProperties", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(zone != nullptr);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(original_start != nullptr);
  FRAME_CHECK_ARG(start != nullptr);
  FRAME_CHECK_ARG(end != nullptr);
  FILETIME replaced{};
  FILETIME utc_start{};
  FILETIME utc_end{};
  FRAME_CHECK_HR(ToUtcFileTime(zone, original_start, &replaced));
  FRAME_CHECK_HR(ToUtcFileTime(zone, start, &utc_start));
  FRAME_CHECK_HR(ToUtcFileTime(zone, end, &utc_end));
  SPropValue message_class{};
  message_class.ulPropTag = PR_MESSAGE_CLASS_W;
  message_class.Value.lpszW = const_cast<char16_t*>(kExceptionMessageClass);
  const CalendarNamedPropTags& tags = *tags_;
  // The replace time is the key by which FindException recognises this exception later, so it
  // holds the original start and not the new one. The new start and end are repeated in several
  // properties that must agree with each other. The reminder time is the start itself, without any
  // lead.
  const SPropValue values[] = {message_class,
                               TimePropValue(tags.PR_APPOINTMENT_EXCEPTION_REPLACE_TIME, replaced),
                               BoolPropValue(tags.PR_APPOINTMENT_F_EXCEPTIONAL_BODY, true),
                               TimePropValue(tags.PR_APPOINTMENT_APPOINTMENT_START_WHOLE, utc_start),
                               TimePropValue(tags.PR_APPOINTMENT_APPOINTMENT_END_WHOLE, utc_end),
                               TimePropValue(tags.PR_COMMON_COMMON_START, utc_start),
                               TimePropValue(tags.PR_COMMON_COMMON_END, utc_end),
                               TimePropValue(PR_START_DATE, utc_start),
                               TimePropValue(PR_END_DATE, utc_end),
                               TimePropValue(tags.PR_APPOINTMENT_CLIP_START, utc_start),
                               TimePropValue(tags.PR_APPOINTMENT_CLIP_END, utc_end),
                               TimePropValue(tags.PR_COMMON_REMINDER_TIME, utc_start)};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message,
                                     message->SetProps(static_cast<ULONG>(std::size(values)), values, nullptr)));
  FRAME_RETURN();
}
