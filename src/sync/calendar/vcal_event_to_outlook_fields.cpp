// The single-field steps of the event-to-appointment translation: subject,
// location, colour, description (HTML or plain), busy status, sensitivity,
// meeting workspace, response-requested flag, private-copy mark, the
// attachment flag and the fixed properties every downloaded appointment gets.
#include <cstring>
#include <string_view>

#include "mapi/mime/mime_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/calendar_translator.h"
#include "sync/calendar/vcal_event_to_outlook.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr unsigned kUtf8CodePage = 65001;
// These busy values are written to the item as they are. Other numbers can still reach it, because
// TranslateBusyStatus also passes on a value kept with the event.
constexpr LONG kBusyFree = 0;
constexpr LONG kBusyTentative = 1;
constexpr LONG kBusyBusy = 2;
constexpr LONG kBusyWorkingElsewhere = 4;
// The service's numbers for transparency and visibility. In both groups 0 is a real value (opaque,
// confidential), so a missing field must not be read as 0; the steps below use kUnknown for it.
constexpr uint32_t kOpaque = 0;
constexpr uint32_t kTransparent = 1;
constexpr uint32_t kVisibilityConfidential = 0;
constexpr uint32_t kVisibilityDefault = 1;
constexpr uint32_t kVisibilityPrivate = 2;
constexpr uint32_t kVisibilityPublic = 3;

// ASCII letters only, which is enough for tag names and link schemes; digits and accented letters
// end a run of letters.
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "<" followed by "!" or a letter anywhere in the text.
bool HasTagOpening(std::u16string_view text) {
  // "a < b" does not match because a space follows the sign, while "<b>" and "<!--" do. A closing
  // tag alone, such as "</b>", does not match either. The size test covers a "<" at the very end.
  for (size_t at = text.find(u'<'); at != std::u16string_view::npos; at = text.find(u'<', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == u'!' || IsAsciiLetter(text[at + 1]))) return true;
  }
  return false;
}

// "<", one or more letters, then ":" or "." or "/" and a letter, anywhere in
// the text. A run of letters cannot hold a "<", so every character is looked
// at a bounded number of times.
bool HasBracketedLink(std::u16string_view text) {
  // A colon or dot right after the letters is enough, as in "<mailto:"; only the slash needs a
  // letter behind it. That keeps "<br/>" a tag, since ">" follows its slash.
  for (size_t at = text.find(u'<'); at != std::u16string_view::npos; at = text.find(u'<', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && IsAsciiLetter(text[end])) ++end;
    // Skips a "<" with no letter after it, and a run of letters that reaches the end of the text,
    // where there is no next character to read.
    if (end == at + 1 || end >= text.size()) continue;
    const char16_t next = text[end];
    if (next == u':' || next == u'.') return true;
    if (next == u'/' && end + 1 < text.size() && IsAsciiLetter(text[end + 1])) return true;
  }
  return false;
}

bool IsBlank(const CountedStringW& text) { return text.IsNull() || text.get()[0] == u'\0'; }

}  // namespace

// The tests run in order of strength. An entity decides for HTML even if a bracketed link is
// present; after that a tag-like opening is needed, and one bracketed link anywhere outweighs it.
// So "<b>Hi</b>" is HTML, "a < b" is not, and "<b>" together with "<mailto:" is plain text.
bool ContainsHtmlMarkup(const char16_t* text) {
  if (text == nullptr) return true;
  // The view measures the string, so null has to be dealt with before this line.
  const std::u16string_view view(text);
  for (const char16_t* entity : {u"&lt;", u"&amp;", u"&#39;", u"&quot;"}) {
    if (view.find(entity) != std::u16string_view::npos) return true;
  }
  if (!HasTagOpening(view)) return false;
  return !HasBracketedLink(view);
}

// Writes the summary, or a placeholder when a private event in a read-only calendar arrives
// without one. All conditions must hold; a blank summary in a writable calendar gets no
// placeholder.
HRESULT VCalEventToOutlook::TranslateSubject(const CalendarEvent* event, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSubject", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr);
  const char16_t* subject = event->summary.get();
  if (IsBlank(event->summary) && event->read_only_calendar && event->visibility &&
      event->visibility->value == kVisibilityPrivate) {
    // Only an explicit opaque value gives the busy text; a missing or different transparency takes
    // the other one.
    if (event->transparency && event->transparency->value == kOpaque) {
      subject = u"Private Event - Busy";
    } else {
      subject = u"Private Event - Free";
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Displaying subject for Private Free event.");
    }
  }
  FRAME_CHECK_HR(SetPropertyStringEmpty(item, PR_SUBJECT_W, subject));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateLocation(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                              IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateLocation", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  FRAME_CHECK_HR(SetPropertyStringEmpty(item, tags->PR_APPOINTMENT_LOCATION, event->location.get()));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateColorId(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                             IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateColorId", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  FRAME_CHECK_HR(SetPropertyStringEmpty(item, tags->PR_VORLIX_CALENDAR_EVENT_COLOR_ID, event->colorId.get()));
  FRAME_RETURN();
}

// Line breaks have no effect in HTML, so each becomes a <br>. A carriage return without a line
// feed is kept. The caller owns the returned string.
HRESULT VCalEventToOutlook::SanitizeIncomingDescription(const char16_t* text, char16_t** out) {
  FRAME_BEGIN("VCalEventToOutlook::SanitizeIncomingDescription", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr && out != nullptr);
  CoTaskMemStringW breaks;
  // The pair has to be replaced before the single line feed. "a\r\nb" becomes "a<br>b"; in the
  // other order the carriage return would remain as "a\r<br>b".
  FRAME_CHECK_HR(ReplaceAll(text, u"\r\n", u"<br>", breaks.Receive()));
  FRAME_CHECK_HR(ReplaceAll(breaks.get(), u"\n", u"<br>", out));
  FRAME_RETURN();
}

// Writes the body as UTF-8 HTML bytes or as plain text, depending on ContainsHtmlMarkup, and keeps
// a copy of the incoming text beside it.
HRESULT VCalEventToOutlook::TranslateDescription(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                 IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateDescription", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  // A missing description becomes an empty string here, because ContainsHtmlMarkup answers true
  // for null. The empty string takes the plain path.
  const char16_t* text = event->description.IsNull() ? u"" : event->description.get();
  if (ContainsHtmlMarkup(text)) {
    CoTaskMemStringW html;
    FRAME_CHECK_HR(SanitizeIncomingDescription(text, html.Receive()));
    CoTaskMemStringA utf8;
    FRAME_CHECK_HR(WideToMultiByte(kUtf8CodePage, html.get(), utf8.Receive()));
    // The length is counted in UTF-8 bytes after the conversion, without the terminator; the wide
    // length would be too short for text such as "é", which takes two bytes. The structure only
    // points into utf8, which must stay alive during the write.
    SBinary bytes{static_cast<ULONG>(std::strlen(utf8.get())), reinterpret_cast<BYTE*>(utf8.get())};
    FRAME_CHECK_HR(SetPropertyBinary(item, PR_BODY_HTML, &bytes));
  } else {
    FRAME_CHECK_HR(SetPropertyStringEmpty(item, PR_BODY_W, text));
  }
  // The copy holds the text as received, before the <br> replacement. The code page tells readers
  // of the HTML bytes that they are UTF-8, so it has to change together with the conversion above.
  SPropValue values[2] = {TextPropValue(tags->PR_VORLIX_DESCRIPTION_BACKUP, text),
                          LongPropValue(PR_INTERNET_CPID, static_cast<LONG>(kUtf8CodePage))};
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(2, values, nullptr)));
  FRAME_RETURN();
}

// Derives the busy status from the event's transparency first and, unless that is transparent,
// from the owner's reply. own_status must therefore be the final status, after any merge of
// replies.
HRESULT VCalEventToOutlook::TranslateBusyStatus(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                IMessage* item, LONG own_status) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateBusyStatus", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  // A missing transparency becomes kUnknown, which is logged and then handled like opaque.
  const uint32_t transparency = event->transparency ? event->transparency->value : VCalTransparencyHelper::kUnknown;
  LONG busy = kBusyBusy;
  if (transparency == kTransparent) {
    // The upload sends "working elsewhere" as transparent and keeps the
    // value; it comes back unless the service event was made free since
    // (a kept value that is not transparent). An unreadable kept value
    // simply means free here.
    uint32_t kept = 0;
    // The call is compared with S_OK directly and not checked through the frame, so a failure here
    // does not end the translation. A kept 4 gives 4; a kept 2 gives 0.
    const bool working_elsewhere = event->TryGetOutlookBusyStatus(&kept) == S_OK &&
                                   kept == static_cast<uint32_t>(kBusyWorkingElsewhere);
    busy = working_elsewhere ? kBusyWorkingElsewhere : kBusyFree;
  } else {
    if (transparency != kOpaque) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unexpected vcal transparency value of %I64u",
                  static_cast<uint64_t>(transparency));
    }
    // An event that blocks time still shows as tentative until the owner has accepted or organizes
    // it.
    switch (own_status) {
      case kOutlookResponseNone:
      case kOutlookResponseTentative:
      case kOutlookResponseNotResponded:
        busy = kBusyTentative;
        break;
      case kOutlookResponseOrganized:
      case kOutlookResponseAccepted: {
        uint32_t kept = 0;
        // Here a failing read does end the translation, unlike in the transparent branch. A kept
        // value is taken over unchanged, so 3 is written as 3; without one the event is busy.
        FRAME_CHECK_HR(event->TryGetOutlookBusyStatus(&kept));
        busy = frame_.result() == S_OK ? static_cast<LONG>(kept) : kBusyBusy;
        break;
      }
      // A declined event does not block the owner's time, even though the service marks it opaque.
      case kOutlookResponseDeclined:
        busy = kBusyFree;
        break;
      default:
        busy = kBusyBusy;
        break;
    }
  }
  SPropValue value = LongPropValue(tags->PR_APPOINTMENT_BUSY_STATUS, busy);
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(1, &value, nullptr)));
  FRAME_RETURN();
}

// Maps the visibility to the MAPI sensitivity and to three flags that must agree with it. All four
// are written on each call, so an event that is no longer private loses the earlier marks.
HRESULT VCalEventToOutlook::TranslateSensitivity(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                 IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateSensitivity", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  const uint32_t visibility = event->visibility ? event->visibility->value : VCalVisibilityHelper::kUnknown;
  LONG sensitivity = 0;
  bool is_private = false;
  switch (visibility) {
    // Confidential is 0 on the service side but 3 in MAPI, and private is 2 on both, so the number
    // cannot simply be copied.
    case kVisibilityConfidential:
      sensitivity = 3;
      is_private = true;
      break;
    case kVisibilityPrivate:
      sensitivity = 2;
      is_private = true;
      break;
    case kVisibilityDefault:
    case kVisibilityPublic:
      break;
    // Unknown and missing visibility end here and are written as normal, with a warning only.
    default:
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Unexpected vcal visibility value of %I64u",
                  static_cast<uint64_t>(visibility));
      break;
  }
  SPropValue values[4] = {
      LongPropValue(PR_SENSITIVITY, sensitivity),
      BoolPropValue(PR_ALTERNATE_RECIPIENT_ALLOWED, !is_private),
      BoolPropValue(PR_RECIPIENT_REASSIGNMENT_PROHIBITED, is_private),
      BoolPropValue(tags->PR_COMMON_PRIVATE, is_private),
  };
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item, item->SetProps(4, values, nullptr)));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateMeetingWorkplace(CalendarNamedPropTags* tags, const CalendarEvent* event,
                                                      IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateMeetingWorkplace", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && event != nullptr && item != nullptr);
  const char16_t* url = nullptr;
  FRAME_CHECK_HR(event->TryGetExtendedProperty(kMeetingWorkplaceKey, &url));
  // The pointer decides, not the result code. Without a URL the property is deleted, so that
  // rewriting an existing item does not leave an old workspace link behind.
  if (url != nullptr) {
    FRAME_CHECK_HR(SetPropertyStringEmpty(item, tags->PR_APPOINTMENT_MEETING_WORKSPACE_URL, url));
  } else {
    FRAME_CHECK_HR(DeleteOneProperty(item, tags->PR_APPOINTMENT_MEETING_WORKSPACE_URL));
  }
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslateResponseRequested(const CalendarEvent* event, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslateResponseRequested", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(event != nullptr && item != nullptr);
  bool requested = true;
  FRAME_CHECK_HR(event->TryGetResponseRequested(&requested));
  // S_FALSE passes the check above. The default is set again so that the result does not depend on
  // what the getter left in the variable: without a stored value, a response is requested.
  if (frame_.result() != S_OK) requested = true;
  FRAME_CHECK_HR(SetPropertyBool(item, PR_RESPONSE_REQUESTED, requested));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::TranslatePrivateCopy(SyncNamedPropTags* sync_tags, const CalendarEvent* event,
                                                 IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::TranslatePrivateCopy", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(sync_tags != nullptr && event != nullptr && item != nullptr);
  // The mark is written when false too, which clears it on an item that carried it before.
  FRAME_CHECK_HR(SetPropertyBool(item, sync_tags->PR_VCAL_PRIVATE_COPY, event->privateCopy));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::SetHasAttachment(CalendarNamedPropTags* tags, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::SetHasAttachment", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr);
  bool visible = false;
  FRAME_CHECK_HR(HasVisibleAttachmentsOtherThan(item, kInvitationFileName, &visible));
  // The property says that there are no attachments, hence the negation. An item with only
  // invite.ics gives visible = false and stores true.
  FRAME_CHECK_HR(SetPropertyBool(item, tags->PR_COMMON_SMART_NO_ATTACH, !visible));
  FRAME_RETURN();
}

HRESULT VCalEventToOutlook::SetOutlookProperties(CalendarNamedPropTags* tags, IMessage* item) {
  FRAME_BEGIN("VCalEventToOutlook::SetOutlookProperties", TRACE_CAT_CALENDAR);
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr);
  FRAME_CHECK_HR(SetStaticCalendarProps(item, tags));
  // 1 is MSGFLAG_READ, so a downloaded appointment does not appear unread. The value is written
  // whole and not combined with the flags already on the item.
  FRAME_CHECK_HR(SetPropertyLong(item, PR_MESSAGE_FLAGS, 1));
  FRAME_RETURN();
}
