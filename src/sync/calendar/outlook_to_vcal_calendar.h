// An Outlook calendar folder as a calendar of the service's model: the tie
// (etag and id kept on the folder), the owner's role, visibility, the
// folder's comment, the machine's time zone and the summary ("<prefix>/<name>"
// when the controller recorded a prefix on the folder).
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "vorlix/calendar/vcalendar_data.h"

class OutlookToVCalCalendar {
 public:
  // A translator for a calendar folder; none (S_OK) for any other folder.
  // Translation failures are traced and leave the members set before them.
  static HRESULT Translate(IMAPIFolder* folder, const char16_t* user, NamedPropCache* cache,
                           OutlookToVCalCalendar** out);
  ~OutlookToVCalCalendar() = default;

  HRESULT TranslateAll();
  const Calendar& calendar() const { return calendar_; }
  Calendar* mutable_calendar() { return &calendar_; }

 private:
  OutlookToVCalCalendar() = default;

  RefPtr<IMAPIFolder> folder_;
  CoTaskMemStringW user_;
  bool owner_ = false;
  Calendar calendar_;
  RefPtr<CalendarNamedPropTags> calendar_tags_;
  RefPtr<SyncNamedPropTags> sync_tags_;
};
