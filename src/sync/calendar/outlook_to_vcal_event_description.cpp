// Description and reminders of an appointment.
#include <cstring>
#include <string_view>

#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/memory_stream.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/outlook_to_vcal_event.h"
#include "sync/calendar/outlook_to_vcal_event_internal.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "utilities/stream_helpers.h"

namespace {

// Both notes are written at the head of a description and later looked for there, so changing a
// word makes texts that carry the old wording get a second note.
constexpr char16_t kOrganizerNote[] =
    u"You added an attachment to this meeting. To view the attachment, open the meeting in Outlook.";
constexpr char16_t kAttendeeNote[] =
    u"This meeting originally contained an attachment. Please contact your organizer for the attachment.";
// Only compared, never written. The spelling must stay as it is: corrected, it would equal
// kOrganizerNote, and a text that begins with this form would get another note on top.
constexpr char16_t kOlderOrganizerNote[] =
    u"You added an atachment to this meeting. To view the attachment, open the meeting in Outlook.";
// On a meeting the user does not organise, an attachment of this name alone does not bring in the
// attendee note.
constexpr char16_t kInviteFileName[] = u"invite.ics";
constexpr char16_t kHtml32Doctype[] = u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">";

// In minutes: 40320 / 1440 is 28 days.
constexpr int32_t kMaxReminderMinutes = 40320;
constexpr uint32_t kPopup = 1;

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The first half of a UTF-16 pair. A text cut right after such a unit would end in half a
// character.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// On S_FALSE the out text stays null, so the caller has to fetch the plain body itself.
HRESULT TrySanitizeOutgoingDescription(const char16_t* html, char16_t** text) {
  FRAME_BEGIN("TrySanitizeOutgoingDescription", TRACE_CAT_CALENDAR);
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(html != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  const std::u16string_view view(html);
  // The length is that of the whole HTML in UTF-16 units, taken before the body is extracted; a
  // text of exactly the limit still passes. The namespace test needs both strings, so an xmlns
  // attribute without a Microsoft schema name is accepted.
  if (view.size() > CalendarEvent::kMaxDescriptionLength ||
      (view.find(u" xmlns:") != std::u16string_view::npos &&
       view.find(u"urn:schemas-microsoft-com:") != std::u16string_view::npos)) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  CoTaskMemStringW result;
  // HTML with this doctype is reduced to what stands between the body tags, after its CR LF pairs
  // are removed: "<BODY>\r\n<P>Hi</P>\r\n</BODY>" gives "<P>Hi</P>". Other HTML goes up unchanged.
  // The search is for the exact text "<BODY>", so a tag in lower case or with attributes counts as
  // no body element.
  if (view.find(kHtml32Doctype) != std::u16string_view::npos) {
    CoTaskMemStringW joined;
    FRAME_CHECK_HR(ReplaceAll(html, u"\r\n", u"", joined.Receive()));
    if (std::u16string_view(joined.get()).find(u"<BODY>") == std::u16string_view::npos) {
      // Outlook's HTML without a body element: the plain body serves.
      FRAME_SUCCEEDED(S_FALSE);
      FRAME_RETURN();
    }
    FRAME_CHECK_HR(result.ExtractBetween(joined.get(), u"<BODY>", u"</BODY>"));
  } else {
    FRAME_CHECK_HR(result.Assign(html));
  }
  *text = result.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT TruncateDescription(const char16_t* text, char16_t** out) {
  FRAME_BEGIN("TruncateDescription", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  const std::u16string_view view(text);
  CoTaskMemStringW result;
  if (view.size() <= CalendarEvent::kMaxDescriptionLength) {
    FRAME_CHECK_HR(result.Assign(text));
    *out = result.Detach();
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  constexpr size_t kMarkerLength = std::size(kNoteTruncatedMarker) - 1;
  // Room is left for the marker and the line break before it. The marker has 44 characters, so
  // with a limit of 1000 the cut keeps 955, and 955 + 1 + 44 is 1000 again. If the last kept unit
  // is a high surrogate, 954 are kept and the result has 999.
  size_t keep = CalendarEvent::kMaxDescriptionLength - kMarkerLength - 1;
  // Never end the kept part inside a surrogate pair.
  if (IsHighSurrogate(view[keep - 1])) --keep;
  FRAME_CHECK_HR(result.AssignN(text, static_cast<unsigned>(keep)));
  FRAME_CHECK_HR(result.AppendChar(u'\n'));
  FRAME_CHECK_HR(result.Append(kNoteTruncatedMarker));
  *out = result.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Sources are tried in order: the backup property, the HTML body, then the plain body.
// plain_text_description_ belongs to the translator and not to one event, so a single exception
// that falls back to plain text sets it for the whole series.
HRESULT OutlookToVCalEvent::GetEventDescription(bool inherit, IMessage* message, char16_t** text) {
  FRAME_BEGIN("OutlookToVCalEvent::GetEventDescription", TRACE_CAT_CALENDAR);
  *text = nullptr;
  bool found = false;
  CoTaskMemStringW result;
  // A backup text wins over both bodies and is returned as stored: it is not sanitised and leaves
  // the plain text flag alone.
  FRAME_CHECK_HR(GetPropertyString(message, calendar_tags_->PR_VORLIX_DESCRIPTION_BACKUP, &found, result.Receive()));
  if (found) {
    *text = result.Detach();
    FRAME_RETURN();
  }
  void* raw = nullptr;
  const HRESULT opened = message->OpenProperty(PR_BODY_HTML, &IID_IStream, 0, 0, &raw);
  if (opened == MAPI_E_NOT_FOUND) {
    // Our stores keep a plain body as it was written, without an HTML copy.
    FRAME_CHECK_HR(GetPropertyString(message, PR_BODY_W, &found, result.Receive()));
    if (found) {
      plain_text_description_ = true;
    } else if (inherit && !event_.description.IsNull()) {
      // This is the master's finished text, which may already begin with an attachment note; the
      // prefix test in TranslateDescription keeps it from getting a second one.
      FRAME_CHECK_HR(result.Assign(event_.description.get()));
    } else {
      FRAME_CHECK_HR(result.Assign(u""));
    }
    *text = result.Detach();
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // Only a missing HTML body leads to the plain one above; another failure to open it ends the
  // translation of the description.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, message, opened));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
  LONG code_page = 0;
  FRAME_CHECK_HR(GetPropertyLong(message, PR_INTERNET_CPID, &found, &code_page));
  CoTaskMemStringW html;
  const unsigned html_code_page = found ? static_cast<unsigned>(code_page) : 0;
  const HRESULT decoded = GetStringFromEncodedStream(stream.get(), html_code_page, html.Receive());
  if (decoded == E_INVALIDARG) {
    // A code page no converter knows: the plain body says the same.
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"The event's HTML description is in code page %u, which cannot be converted. Plain-text format will "
                u"be used for this event: %s",
                html_code_page, description.get());
    plain_text_description_ = true;
    FRAME_CHECK_HR(GetPropertyString(message, PR_BODY_W, &found, result.Receive()));
    if (!found) FRAME_CHECK_HR(result.Assign(u""));
    *text = result.Detach();
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(decoded);
  FRAME_CHECK_HR(TrySanitizeOutgoingDescription(html.get(), result.Receive()));
  // The frame holds the result of the check just above, so another checked call must not come
  // between the two.
  if (frame_.result() == S_FALSE) {
    plain_text_description_ = true;
    // The trace describes the master, even when the body belongs to an exception.
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING,
                u"The event's description generated by Outlook contains HTML code that is not supported by Vorlix "
                u"Calendar. Plain-text format will be used for this event: %s",
                description.get());
    result.Free();
    FRAME_CHECK_HR(GetPropertyString(message, PR_BODY_W, result.Receive()));
  }
  *text = result.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateDescription(bool inherit, IMessage* message, CalendarEvent* event,
                                                 bool user_is_organizer) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateDescription", TRACE_CAT_CALENDAR);
  // The item is left as it is: an invitation file on a received meeting is
  // counted as absent rather than deleted.
  bool has_attachments = false;
  if (user_is_organizer) {
    FRAME_CHECK_HR(HasVisibleAttachments(message, false, nullptr, &has_attachments));
  } else {
    FRAME_CHECK_HR(HasVisibleAttachmentsOtherThan(message, kInviteFileName, &has_attachments));
  }
  CoTaskMemStringW text;
  FRAME_CHECK_HR(GetEventDescription(inherit, message, text.Receive()));
  CoTaskMemStringW description;
  const std::u16string_view view(text.IsNull() ? u"" : text.get());
  // The note goes in front, so a later cut takes the end of the user's text and not the note. All
  // three wordings are tested whatever the user's role, because the text may have got its note
  // under another role. An organiser's "Agenda" becomes the organiser note, an empty line and
  // "Agenda".
  if (has_attachments && !StartsWith(view, kOrganizerNote) && !StartsWith(view, kAttendeeNote) &&
      !StartsWith(view, kOlderOrganizerNote)) {
    FRAME_CHECK_HR(description.Assign(user_is_organizer ? kOrganizerNote : kAttendeeNote));
    FRAME_CHECK_HR(description.Append(u"\n\n"));
    FRAME_CHECK_HR(description.Append(text.IsNull() ? u"" : text.get()));
  } else {
    FRAME_CHECK_HR(description.Assign(text.IsNull() ? u"" : text.get()));
  }
  // With no text and no note the event's description is not set at all, rather than set to an
  // empty string.
  if (description.get()[0] == u'\0') FRAME_RETURN();
  CoTaskMemStringW fitted;
  FRAME_CHECK_HR(TruncateDescription(description.get(), fitted.Receive()));
  // S_OK means the text was cut; S_FALSE, a text that already fitted, needs no warning. The length
  // traced is the one before the cut.
  if (frame_.result() == S_OK) {
    CoTaskMemStringW short_text = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Description of %u characters truncated for event %s",
                static_cast<unsigned>(description.Length()), short_text.get());
  }
  FRAME_CHECK_HR(event->SetDescription(fitted.get()));
  FRAME_RETURN();
}

HRESULT TryMergeOutlookAndVCalReminders(bool reminder_set, int32_t minutes, const char16_t* kept,
                                        OwnedPtrArray<VCalReminder>* reminders) {
  FRAME_BEGIN("TryMergeOutlookAndVCalReminders", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(reminders != nullptr);
  // The merge treats what is in the array as the kept reminders, so a caller that tries again must
  // empty it first.
  if (reminders->GetCount() != 0) FRAME_FAIL(E_FAIL);
  if (kept != nullptr) {
    RefPtr<MemoryStream> stream;
    FRAME_CHECK_HR(GetStreamFromString(kept, stream.Receive()));
    VCalReminderList* parsed = nullptr;
    FRAME_CHECK_HR(JsonParser::ParseObjectFromJson<VCalReminderList>(stream.get(), &parsed));
    OwnedPtr<VCalReminderList> list(parsed);
    FRAME_CHECK_HR(VCalReminderList::CaptureReminders(list.get(), reminders));
  }
  // Outlook's reminder is off, so each popup goes and reminders of other methods stay: popup 10,
  // email 60, popup 30 leaves email 60 and S_OK. With popups alone the array ends empty and the
  // result is S_FALSE.
  if (!reminder_set) {
    unsigned i = 0;
    while (i < reminders->GetCount()) {
      const VCalReminder* reminder = (*reminders)[i];
      if (reminder != nullptr && reminder->method && reminder->method->value == kPopup) {
        OwnedPtr<VCalReminder> removed;
        FRAME_CHECK_HR(reminders->RemoveAt(i, &removed));
        // Removal shifts the later entries down, so the scan starts again; moving on instead would
        // skip the entry that took this place.
        i = 0;
        continue;
      }
      ++i;
    }
    FRAME_SUCCEEDED(reminders->GetCount() == 0 ? S_FALSE : S_OK);
    FRAME_RETURN();
  }
  int32_t largest = 0;
  uint32_t position = 0;
  // The kept reminder that stands for Outlook's is taken out before the new one is added;
  // otherwise a change from 15 to 30 minutes could leave both. The position is used only on S_OK.
  FRAME_CHECK_HR(TryGetOutlookReminder(reminders, &largest, &position));
  if (frame_.result() == S_OK) {
    OwnedPtr<VCalReminder> removed;
    FRAME_CHECK_HR(reminders->RemoveAt(position, &removed));
  }
  VCalReminder* created = nullptr;
  FRAME_CHECK_HR(VCalReminder::CreateInstance(minutes, &created));
  // Owned at once, so the reminder is freed if the append fails.
  OwnedPtr<VCalReminder> outlook(created);
  FRAME_CHECK_HR(reminders->Append(outlook));
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalEvent::TranslateReminder(bool inherit, IMessage* message, CalendarEvent* event) {
  FRAME_BEGIN("OutlookToVCalEvent::TranslateReminder", TRACE_CAT_CALENDAR);
  // The values are read by index below, so the order of these tags must match the uses of
  // present() and values[].
  SizedSPropTagArray<4> columns{4,
                                {calendar_tags_->PR_COMMON_REMINDER_SIGNAL_TIME, calendar_tags_->PR_COMMON_REMINDER_SET,
                                 calendar_tags_->PR_COMMON_REMINDER_DELTA, sync_tags_->PR_ALL_VCAL_REMINDERS}};
  ULONG count = 0;
  MAPIBufferPtr holder;
  FRAME_CHECK_HR(ReadProperties(&frame_, message, columns.get(), &count, &holder));
  if (count != 4) FRAME_FAIL(E_FAIL);
  const auto* values = static_cast<const SPropValue*>(holder.get());
  // MAPI returns a slot for each requested tag and marks a missing property by an error type in
  // its tag, so only a full match means that the value can be read.
  auto present = [&](int i) { return values[i].ulPropTag == columns.aulPropTag[i]; };
  DateTime reminder_time;
  // The signal time is taken for the master only; for an exception it stays unset, and
  // SetOutlookReminder gets null at the end.
  if (!inherit && present(0)) FRAME_CHECK_HR(reminder_time.SetFILETIMEUtc(values[0].Value.ft));
  bool found = false;
  bool reminder_set = false;
  if (present(1)) {
    reminder_set = values[1].Value.b != 0;
  } else if (inherit) {
    FRAME_CHECK_HR(GetPropertyBool(message_.get(), columns.aulPropTag[1], &found, &reminder_set));
    if (!found) reminder_set = false;
  }
  int32_t minutes = 0;
  if (reminder_set) {
    LONG delta = 0;
    if (present(2)) {
      delta = values[2].Value.l;
      found = true;
    } else {
      // The delta falls back separately from the flag, so an exception can switch the reminder on
      // itself and still use the master's minutes.
      FRAME_CHECK_HR(GetPropertyLong(message_.get(), columns.aulPropTag[2], &found, &delta));
    }
    if (found) {
      minutes = delta;
    } else {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Reminder is set, but there's no value for reminder delta.");
      // Without a delta the reminder counts as off, so the merge also drops the kept popups.
      reminder_set = false;
    }
  }
  if (minutes > kMaxReminderMinutes) {
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Limiting reminder of %d minutes for event %s", static_cast<int>(minutes),
                description.get());
    // A reminder of 43200 minutes (30 days) goes up as 40320.
    minutes = kMaxReminderMinutes;
  }
  CoTaskMemStringW kept;
  // An exception's own kept list replaces the master's; the two are not joined.
  if (present(3)) {
    FRAME_CHECK_HR(kept.Assign(values[3].Value.lpszW));
  } else if (inherit) {
    FRAME_CHECK_HR(GetPropertyString(message_.get(), columns.aulPropTag[3], &found, kept.Receive()));
  }
  OwnedPtrArray<VCalReminder> reminders;
  // The result is held back from the frame check so that a failure can be tried again without the
  // kept list. A failure with no kept list is final.
  HRESULT merged = TryMergeOutlookAndVCalReminders(reminder_set, minutes, kept.get(), &reminders);
  if (FAILED(merged) && !kept.IsNull()) {
    // Kept service reminders that no longer parse are left out; Outlook's
    // own reminder still goes up.
    CoTaskMemStringW description = Describe(message_.get());
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Kept reminders of event %s do not parse (0x%08x); they are skipped.",
                description.get(), static_cast<unsigned>(merged));
    // The failed try may have left reminders in the array, and the merge refuses one that is not
    // empty.
    reminders.DeleteAll();
    merged = TryMergeOutlookAndVCalReminders(reminder_set, minutes, nullptr, &reminders);
  }
  FRAME_CHECK_HR(merged);
  // No reminder left is written to the event explicitly, not passed over.
  if (merged == S_FALSE) {
    FRAME_CHECK_HR(event->SetNoReminder());
  } else {
    FRAME_CHECK_HR(event->SetReminders(&reminders));
  }
  FRAME_CHECK_HR(event->SetOutlookReminder(reminder_set && !reminder_time.unset() ? &reminder_time : nullptr));
  FRAME_RETURN();
}
