#include "sync/calendar/outlook_to_vcal_calendar.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/wintz.h"

namespace {

// The calendar prefix the controller records on a folder.
constexpr ULONG kCalendarPrefixTag = PROP_TAG(PT_UNICODE, 0x6855);
constexpr ULONG kCommentTag = PROP_TAG(PT_UNICODE, 0x3004);  // PR_COMMENT_W
constexpr int kCalendarFolderKind = 1;
constexpr uint32_t kAccessRoleOwner = 4;

// An optional text of the folder; a store without support counts as absent.
HRESULT ReadOptionalText(IMAPIFolder* folder, ULONG tag, bool* found, CoTaskMemStringW* text) {
  const HRESULT hr = GetPropertyString(folder, tag, found, text->Receive());
  if (hr == MAPI_E_NO_SUPPORT) {
    *found = false;
    return S_OK;
  }
  return hr;
}

}  // namespace

HRESULT OutlookToVCalCalendar::Translate(IMAPIFolder* folder, const char16_t* user, NamedPropCache* cache,
                                         OutlookToVCalCalendar** out) {
  FRAME_BEGIN("OutlookToVCalCalendar::Translate", TRACE_CAT_CALENDAR);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && user != nullptr && cache != nullptr && out != nullptr);
  int kind = 0;
  FRAME_CHECK_HR(GetFolderKind(folder, &kind));
  if (kind != kCalendarFolderKind) FRAME_RETURN();
  OwnedPtr<OutlookToVCalCalendar> translator(new (std::nothrow) OutlookToVCalCalendar());
  if (!translator) FRAME_FAIL(E_OUTOFMEMORY);
  translator->owner_ = true;
  translator->folder_.Assign(folder);
  FRAME_CHECK_HR(translator->user_.Assign(user));
  FRAME_CHECK_HR(cache->GetCalendarNamedPropTags(translator->calendar_tags_.Receive()));
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(translator->sync_tags_.Receive()));
  translator->TranslateAll();
  *out = translator.Detach();
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT OutlookToVCalCalendar::TranslateAll() {
  FRAME_BEGIN("OutlookToVCalCalendar::TranslateAll", TRACE_CAT_CALENDAR);
  IMAPIFolder* folder = folder_.get();
  bool found = false;
  CoTaskMemStringW text;
  FRAME_CHECK_HR(ReadOptionalText(folder, sync_tags_->PR_VD_ETAG, &found, &text));
  if (found) FRAME_CHECK_HR(calendar_.etag.Assign(text.get()));
  FRAME_CHECK_HR(ReadOptionalText(folder, sync_tags_->PR_CAL_EMAIL, &found, &text));
  if (found) FRAME_CHECK_HR(calendar_.id.Assign(text.get()));
  if (owner_) FRAME_CHECK_HR(calendar_.SetAccessLevel(kAccessRoleOwner));
  FRAME_CHECK_HR(calendar_.SetHidden(false));
  FRAME_CHECK_HR(calendar_.SetSelected(true));
  FRAME_CHECK_HR(ReadOptionalText(folder, kCommentTag, &found, &text));
  if (found) FRAME_CHECK_HR(calendar_.description.Assign(text.get()));
  // A machine zone without an Olson id leaves the calendar's zone unset (the
  // service then keeps its own); the summary is still sent.
  CoTaskMemStringW zone;
  const HRESULT zone_hr = WinTZ::TryGetCurrentOlsonId(zone.Receive());
  if (zone_hr == S_OK && !zone.IsNull() && zone.get()[0] != u'\0') {
    FRAME_CHECK_HR(calendar_.timeZone.Assign(zone.get()));
  } else {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The machine's time zone has no Olson id (hr=0x%.8x).",
                static_cast<unsigned>(zone_hr));
  }
  CoTaskMemStringW summary;
  FRAME_CHECK_HR(summary.AppendChar(u'\0'));
  FRAME_CHECK_HR(ReadOptionalText(folder, kCalendarPrefixTag, &found, &text));
  if (found) {
    FRAME_CHECK_HR(summary.Append(text.get()));
    FRAME_CHECK_HR(summary.AppendChar(u'/'));
  }
  FRAME_CHECK_HR(ReadOptionalText(folder, PR_DISPLAY_NAME_W, &found, &text));
  if (found) {
    FRAME_CHECK_HR(summary.Append(text.get()));
    FRAME_CHECK_HR(calendar_.summary.Assign(summary.get()));
  }
  FRAME_RETURN();
}
