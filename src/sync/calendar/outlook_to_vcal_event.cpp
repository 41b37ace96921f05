#include "sync/calendar/outlook_to_vcal_event.h"

#include <new>

#include "utilities/commandlineflags/flags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/global_object_id_helper.h"
#include "sync/calendar/outlook_to_vcal_event_internal.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/core/byte_buffer.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

DEFINE_bool(ignore_failure_to_read_guests_can_invite_others, true,
            u"Ignore MAPI_E_UNEXPECTED_TYPE (0x80040304) when trying to read PR_MEETING_GUESTS_CAN_INVITE_OTHERS.");

namespace {

constexpr ULONG PR_RESPONSE_REQUESTED = PROP_TAG(PT_BOOLEAN, 0x0063);

// Outlook busy status and sensitivity values.
constexpr LONG kBusyFree = 0;
constexpr LONG kBusyBusy = 2;
constexpr LONG kBusyWorkingElsewhere = 4;
constexpr LONG kSensitivityConfidential = 3;

// The service's words by index.
constexpr uint32_t kOpaque = 0;
constexpr uint32_t kTransparent = 1;
constexpr uint32_t kVisibilityConfidential = 0;
constexpr uint32_t kVisibilityDefault = 1;
constexpr uint32_t kVisibilityPrivate = 2;

}  // namespace

HRESULT ReadOptionalProperty(FunctionFrame* frame, IMAPIProp* prop, ULONG tag, MAPIBufferPtr* holder, bool* found) {
  *found = false;
  const HRESULT hr = ReadOneProperty(frame, prop, tag, holder);
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  *found = static_cast<const SPropValue*>(holder->get())->ulPropTag == tag;
  return S_OK;
}

HRESULT OutlookToVCalEvent::Translate(CalSyncController* controller, IMessage* appointment,
                                      IMAPIFolder* forwarded_mail_folder, const char16_t* calendar_id, bool is_new,
                                      NamedPropCache* cache, OutlookToVCalEvent** out) {
  FRAME_BEGIN("OutlookToVCalEvent::Translate", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(controller != nullptr);
  FRAME_CHECK_ARG(appointment != nullptr);
  FRAME_CHECK_ARG(calendar_id != nullptr);
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<OutlookToVCalEvent> translator(new (std::nothrow) OutlookToVCalEvent());
  if (!translator) FRAME_FAIL(E_OUTOFMEMORY);
  translator->controller_.Assign(controller);
  translator->is_new_ = is_new;
  translator->message_.Assign(appointment);
  translator->forwarded_mail_folder_.Assign(forwarded_mail_folder);
  FRAME_CHECK_HR(cache->GetCalendarNamedPropTags(translator->calendar_tags_.Receive()));
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(translator->sync_tags_.Receive()));
  FRAME_CHECK_HR(translator->calendar_id_.Assign(calendar_id));
  FRAME_CHECK_HR(translator->TranslateAll());
  *out = translator.Detach();
  FRAME_RETURN();
}

CoTaskMemStringW OutlookToVCalEvent::Describe(IMessage* message) {
  CoTaskMemStringW text;
  if (FAILED(GetCalendarEventFriendlyDescription(message, calendar_tags_.get(), text.Receive())) || text.IsNull()) {
    text.Assign(u"");
  }
  return text;
}

HRESULT OutlookToVCalEvent::TranslateAll() {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateAll", TRACE_CAT_CALENDAR);
  bool user_is_organizer = false;
  FRAME_CHECK_HR(TranslateCommon(false, message_.get(), &event_, &start_time_zone_, &end_time_zone_,
                                 &user_is_organizer));
  user_is_organizer_ = user_is_organizer;
  bool found = false;
  bool recurring = false;
  FRAME_CHECK_HR(GetPropertyBool(message_.get(), calendar_tags_->PR_APPOINTMENT_RECURRING, &found, &recurring));
  is_recurring_ = found && recurring;
  if (is_recurring_) FRAME_CHECK_HR(TranslateRecurrenceAll());
  // The master's times in the master's own zones, whatever the exceptions had.
  FRAME_CHECK_HR(TranslateTimes(message_.get(), &event_, start_time_zone_.get(), end_time_zone_.get()));
  // The rule once the start's form is known.
  if (is_recurring_) FRAME_CHECK_HR(TranslateRecurrenceRule());
  FRAME_CHECK_HR(TranslateReminder(false, message_.get(), &event_));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateCommon(bool inherit, IMessage* message, CalendarEvent* event,
                                            CoTaskMemStringW* start_zone, CoTaskMemStringW* end_zone,
                                            bool* user_is_organizer) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateCommon", TRACE_CAT_CALENDAR);
  *user_is_organizer = false;
  FRAME_CHECK_HR(event->SetSendCalendarNotifications(false));
  FRAME_CHECK_HR(GenerateUIDIfNeeded(message_.get()));
  FRAME_CHECK_HR(TranslateLocation(inherit, message, event));
  FRAME_CHECK_HR(TranslateColorId(inherit, message, event));
  FRAME_CHECK_HR(TranslateSubject(inherit, message, event));
  FRAME_CHECK_HR(TranslateStartEndTimeZone(inherit, message, event, start_zone, end_zone));
  bool organizer = false;
  FRAME_CHECK_HR(TranslateRecipients(inherit, message, event, &organizer));
  FRAME_CHECK_HR(TranslateDescription(inherit, message, event, organizer));
  FRAME_CHECK_HR(TranslateBusyStatus(inherit, message, event));
  FRAME_CHECK_HR(TranslateSensitivity(inherit, message, event));
  FRAME_CHECK_HR(TranslateMeetingWorkplace(inherit, message, event));
  if (!organizer) FRAME_CHECK_HR(TranslateReplyTime(message, event));
  FRAME_CHECK_HR(TranslateResponseRequested(inherit, message, event));
  FRAME_CHECK_HR(TranslatePrivateCopy(inherit, organizer, message, event));
  if (!inherit) FRAME_CHECK_HR(TranslateOriginalEvent(message, event));
  FRAME_CHECK_HR(TranslateGuestsCanInviteOthersField(inherit, message, event));
  FRAME_CHECK_HR(TranslateGuestsCanModifyField(message, event));
  FRAME_CHECK_HR(TranslateGuestsCanSeeOtherGuests(inherit, message, event));
  *user_is_organizer = organizer;
  FRAME_RETURN();
}

// ---- Identity ------------------------------------------------------------------

HRESULT OutlookToVCalEvent::GenerateUIDIfNeeded(IMessage* message) {
  FRAME_BEGIN("OutlookToVCalEvent::GenerateUIDIfNeeded", TRACE_CAT_CALENDAR);
  GlobalObjectIdHelper existing;
  FRAME_CHECK_HR(existing.TryInitializeFromMessage(message, calendar_tags_.get()));
  if (frame_.result() == S_OK) FRAME_RETURN();
  GlobalObjectIdHelper created;
  FRAME_CHECK_HR(created.CreateNewOutlookUid());
  ByteBuffer bytes;
  FRAME_CHECK_HR(created.WriteCleanGlobalId(&bytes));
  SPropValue values[2]{};
  values[0].ulPropTag = calendar_tags_->PR_MEETING_GLOBAL_OBJECT_ID;
  values[1].ulPropTag = calendar_tags_->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID;
  for (SPropValue& value : values) {
    value.Value.bin.cb = static_cast<ULONG>(bytes.GetSize());
    value.Value.bin.lpb = const_cast<BYTE*>(bytes.GetData());
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, message->SetProps(2, values, nullptr)));
  FRAME_CHECK_HR(SaveObjectChanges(message, KEEP_OPEN_READWRITE));
  CoTaskMemStringW uid;
  FRAME_CHECK_HR(created.GetVCalUid(uid.Receive()));
  CoTaskMemStringW description = Describe(message);
  TRACE_FRAME(TRACE_LEVEL_WARNING, u"UID property missing. Created UID %s for event %s", uid.get(),
              description.get());
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateUID(IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateUID", TRACE_CAT_CALENDAR);
  GlobalObjectIdHelper helper;
  FRAME_CHECK_HR(helper.TryInitializeFromMessage(message, calendar_tags_.get()));
  if (frame_.result() != S_OK) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW uid;
  FRAME_CHECK_HR(helper.GetVCalUid(uid.Receive()));
  FRAME_CHECK_HR(SetStringMember(&event->iCalUID, uid.get()));
  FRAME_RETURN();
}

HRESULT TryGetSequenceNumber(IMessage* message, CalendarNamedPropTags* tags, LONG* number) {
  FRAME_BEGIN("TryGetSequenceNumber", TRACE_CAT_CALENDAR);
  if (number != nullptr) *number = 0;
  FRAME_CHECK_ARG(message != nullptr && tags != nullptr && number != nullptr);
  bool found = false;
  FRAME_CHECK_HR(GetPropertyLong(message, tags->PR_VORLIX_ORIGINAL_APPOINTMENT_SEQUENCE, &found, number));
  if (!found) FRAME_CHECK_HR(GetPropertyLong(message, tags->PR_APPOINTMENT_APPOINTMENT_SEQUENCE, &found, number));
  FRAME_SUCCEEDED(found ? S_OK : S_FALSE);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateSequenceNumber(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateSequenceNumber", TRACE_CAT_CALENDAR);
  LONG own = 0;
  FRAME_CHECK_HR(TryGetSequenceNumber(message, calendar_tags_.get(), &own));
  const bool found = frame_.result() == S_OK;
  if (!inherit) {
    if (found) FRAME_CHECK_HR(event->SetSequence(static_cast<uint32_t>(own)));
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  LONG master = 0;
  FRAME_CHECK_HR(TryGetSequenceNumber(message_.get(), calendar_tags_.get(), &master));
  uint32_t number = static_cast<uint32_t>(own);
  if (number < static_cast<uint32_t>(master)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Exception has lower sequence number %d than recurrence %d",
                static_cast<int>(own), static_cast<int>(master));
    number = static_cast<uint32_t>(master);
  }
  FRAME_CHECK_HR(event->SetSequence(number));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateOriginalEvent(IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateOriginalEvent", TRACE_CAT_CALENDAR);
  GlobalObjectIdHelper helper;
  FRAME_CHECK_HR(helper.TryInitializeFromMessage(message, calendar_tags_.get()));
  if (frame_.result() != S_OK) FRAME_FAIL(E_FAIL);
  bool clean = true;
  FRAME_CHECK_HR(helper.IsClean(&clean));
  if (clean) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  CoTaskMemStringW event_id;
  FRAME_CHECK_HR(helper.GetVCalEventId(event_id.Receive()));
  bool found = false;
  CoTaskMemStringW instance_text;
  FRAME_CHECK_HR(
      GetPropertyString(message, sync_tags_->PR_ORIGINAL_INSTANCE_DATETIME, &found, instance_text.Receive()));
  DateTime original;
  if (found) {
    FRAME_CHECK_HR(original.SetRFC3339Internal(instance_text.get(), false));
  } else {
    FRAME_CHECK_HR(helper.GetInstanceDateAsDateTime(&original));
  }
  FRAME_CHECK_HR(SetStringMember(&event->recurringEventId, event_id.get()));
  FRAME_CHECK_HR(event->SetOriginalStartDateTime(&original));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::GetInheritedBool(bool inherit, IMessage* message, ULONG tag, bool* found, bool* value) {
  FRAME_BEGIN("OutlookToVCalEvent::GetInheritedBool", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(GetPropertyBool(message, tag, found, value));
  if (!*found && inherit) FRAME_CHECK_HR(GetPropertyBool(message_.get(), tag, found, value));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::GetInheritedLong(bool inherit, IMessage* message, ULONG tag, bool* found, LONG* value) {
  FRAME_BEGIN("OutlookToVCalEvent::GetInheritedLong", TRACE_CAT_CALENDAR);
  FRAME_CHECK_HR(GetPropertyLong(message, tag, found, value));
  if (!*found && inherit) FRAME_CHECK_HR(GetPropertyLong(message_.get(), tag, found, value));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslatePrivateCopy(bool inherit, bool user_is_organizer, IMessage* message,
                                                 CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslatePrivateCopy", TRACE_CAT_CALENDAR);
  bool found = false;
  bool invited = false;
  FRAME_CHECK_HR(GetInheritedBool(inherit, message, calendar_tags_->PR_APPOINTMENT_F_INVITED, &found, &invited));
  LONG state_flags = 0;
  FRAME_CHECK_HR(
      GetInheritedLong(inherit, message, calendar_tags_->PR_APPOINTMENT_STATE_FLAGS, &found, &state_flags));
  const bool meeting = found && state_flags != 0;
  bool private_copy = (is_new_ && !user_is_organizer) || (user_is_organizer && meeting && !invited);
  bool kept = false;
  FRAME_CHECK_HR(GetPropertyBool(message_.get(), sync_tags_->PR_VCAL_PRIVATE_COPY, &found, &kept));
  if (found) private_copy = private_copy || kept;
  if (!controller_->IsCalendarFanOutEnabled()) private_copy = true;
  if (private_copy && !controller_->IsPrivateCopyImportDisabled()) event->import = true;
  if (is_new_ || private_copy) FRAME_CHECK_HR(TranslateUID(message_.get(), event));
  FRAME_CHECK_HR(TranslateSequenceNumber(inherit, message, event));
  FRAME_RETURN();
}

// ---- Scalar fields ---------------------------------------------------------------

HRESULT OutlookToVCalEvent::TranslateStringField(bool inherit, IMessage* message, ULONG tag,
                                                 CountedStringW CalendarEvent::*member, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateStringField", TRACE_CAT_CALENDAR);
  MAPIBufferPtr holder;
  bool found = false;
  FRAME_CHECK_HR(ReadOptionalProperty(&frame_, message, tag, &holder, &found));
  if (found) {
    FRAME_CHECK_HR(SetStringMember(&(event->*member), static_cast<const SPropValue*>(holder.get())->Value.lpszW));
  } else if (inherit && !(event_.*member).IsNull()) {
    FRAME_CHECK_HR(SetStringMember(&(event->*member), (event_.*member).get()));
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateLocation(bool inherit, IMessage* message, CalendarEvent* event) {
  return TranslateStringField(inherit, message, calendar_tags_->PR_APPOINTMENT_LOCATION, &CalendarEvent::location,
                              event);
}

HRESULT OutlookToVCalEvent::TranslateColorId(bool inherit, IMessage* message, CalendarEvent* event) {
  return TranslateStringField(inherit, message, calendar_tags_->PR_VORLIX_CALENDAR_EVENT_COLOR_ID,
                              &CalendarEvent::colorId, event);
}

HRESULT OutlookToVCalEvent::TranslateSubject(bool inherit, IMessage* message, CalendarEvent* event) {
  return TranslateStringField(inherit, message, PR_SUBJECT_W, &CalendarEvent::summary, event);
}

HRESULT OutlookToVCalEvent::GetMessageBusyStatus(bool inherit, IMessage* message, LONG* status) {
  FRAME_BEGIN("OutlookToVCalEvent::GetMessageBusyStatus", TRACE_CAT_CALENDAR);
  *status = kBusyBusy;
  bool found = false;
  LONG value = 0;
  FRAME_CHECK_HR(GetInheritedLong(inherit, message, calendar_tags_->PR_APPOINTMENT_BUSY_STATUS, &found, &value));
  if (found) *status = value;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateBusyStatus(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateBusyStatus", TRACE_CAT_CALENDAR);
  LONG status = kBusyBusy;
  FRAME_CHECK_HR(GetMessageBusyStatus(inherit, message, &status));
  if (status < kBusyFree || status > kBusyWorkingElsewhere) {
    // The service keeps Outlook's value only for the five known states.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unexpected outlook busy status value of %d", static_cast<int>(status));
    FRAME_CHECK_HR(event->SetTransparency(kOpaque));
    FRAME_RETURN();
  }
  const bool free = status == kBusyFree || status == kBusyWorkingElsewhere;
  FRAME_CHECK_HR(event->SetTransparency(free ? kTransparent : kOpaque));
  FRAME_CHECK_HR(event->SetOutlookBusyStatus(static_cast<uint32_t>(status)));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateSensitivity(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateSensitivity", TRACE_CAT_CALENDAR);
  bool found = false;
  LONG sensitivity = 0;
  FRAME_CHECK_HR(GetInheritedLong(inherit, message, PR_SENSITIVITY, &found, &sensitivity));
  uint32_t visibility = kVisibilityDefault;
  switch (sensitivity) {
    case 0:
      break;
    case 1:
    case 2:
      visibility = kVisibilityPrivate;
      break;
    case kSensitivityConfidential:
      visibility = kVisibilityConfidential;
      break;
    default:
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unexpected outlook sensitivity value of %d", static_cast<int>(sensitivity));
      break;
  }
  FRAME_CHECK_HR(event->SetVisibility(visibility));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateMeetingWorkplace(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateMeetingWorkplace", TRACE_CAT_CALENDAR);
  const ULONG tag = calendar_tags_->PR_APPOINTMENT_MEETING_WORKSPACE_URL;
  bool found = false;
  CoTaskMemStringW url;
  FRAME_CHECK_HR(GetPropertyString(message, tag, &found, url.Receive()));
  if (!found && inherit) FRAME_CHECK_HR(GetPropertyString(message_.get(), tag, &found, url.Receive()));
  if (found) FRAME_CHECK_HR(event->SetMeetingWorkplace(url.get()));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateReplyTime(IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateReplyTime", TRACE_CAT_CALENDAR);
  bool found = false;
  FILETIME time{};
  FRAME_CHECK_HR(GetPropertyTime(message, calendar_tags_->PR_APPOINTMENT_APPOINTMENT_REPLY_TIME, &found, &time));
  DateTime reply;
  if (found) FRAME_CHECK_HR(reply.SetFILETIMEUtc(time));
  FRAME_CHECK_HR(event->SetEventReplyTime(&reply));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateResponseRequested(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateResponseRequested", TRACE_CAT_CALENDAR);
  bool found = false;
  bool requested = true;
  FRAME_CHECK_HR(GetInheritedBool(inherit, message, PR_RESPONSE_REQUESTED, &found, &requested));
  FRAME_CHECK_HR(event->SetResponseRequested(found ? requested : true));
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateGuestsCanInviteOthersField(bool inherit, IMessage* message,
                                                                CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateGuestsCanInviteOthersField", TRACE_CAT_CALENDAR);
  const ULONG tag = calendar_tags_->PR_MEETING_GUESTS_CAN_INVITE_OTHERS;
  bool found = false;
  bool value = false;
  HRESULT hr = GetPropertyBool(message, tag, &found, &value);
  if (FAILED(hr) && hr != MAPI_E_UNEXPECTED_TYPE) FRAME_FAIL(hr);
  if (SUCCEEDED(hr) && !found && inherit) {
    hr = GetPropertyBool(message_.get(), tag, &found, &value);
    if (FAILED(hr) && hr != MAPI_E_UNEXPECTED_TYPE) FRAME_FAIL(hr);
  }
  if (hr == MAPI_E_UNEXPECTED_TYPE) {
    if (!FLAGS_ignore_failure_to_read_guests_can_invite_others) FRAME_FAIL(hr);
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"Failed to read PR_MEETING_GUESTS_CAN_INVITE_OTHERS for the event, considering it empty.");
    found = false;
  }
  if (found) event->guestsCanInviteOthers = value;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateGuestsCanModifyField(IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateGuestsCanModifyField", TRACE_CAT_CALENDAR);
  bool found = false;
  bool value = false;
  FRAME_CHECK_HR_NO_ASSERT(GetPropertyBool(message, calendar_tags_->PR_VORLIX_GUESTS_CAN_MODIFY, &found, &value));
  if (found) event->guestsCanModify = value;
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateGuestsCanSeeOtherGuests(bool inherit, IMessage* message,
                                                             CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateGuestsCanSeeOtherGuests", TRACE_CAT_CALENDAR);
  bool found = false;
  bool value = false;
  FRAME_CHECK_HR_NO_ASSERT(
      GetInheritedBool(inherit, message, calendar_tags_->PR_VORLIX_GUESTS_CAN_SEE_OTHER_GUESTS, &found, &value));
  if (found) event->guestsCanSeeOtherGuests = value;
  FRAME_RETURN();
}
