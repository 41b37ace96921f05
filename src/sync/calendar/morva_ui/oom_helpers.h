// The Outlook object-model helpers of the calendar-list refresh. The
// refresh posts a message to a kept Outlook window; nothing in this system
// keeps such a window and the program never runs as Outlook, so the object
// model is never available and the refresh answers 0x8007139F.
#pragma once

#include "platform/hresult.h"

class OOMHelpers {
 public:
  // available is true only inside Outlook with a live kept window.
  static HRESULT FindIsOOMAvailable(bool* available);
  static HRESULT RefreshCalendarList();
};
