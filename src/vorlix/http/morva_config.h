// Troubleshooting settings of the HTTP transport in the user's settings store:
// the time-outs (seconds in the store, milliseconds here), the request
// throttling switch and the switch back to the older contacts feed. Each is a
// DWORD or four binary bytes; an absent value keeps the default.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class MorvaConfig {
 public:
  // The time-outs in milliseconds and the small-send size in bytes. The first
  // call of the process reads them (once, also under concurrent first calls);
  // later changes of the settings apply after a restart. A value whose
  // milliseconds do not fit an int32 gives the largest int32.
  static HRESULT GetWinHttpTimeouts(int32_t* resolve_ms, int32_t* connect_ms, int32_t* send_ms,
                                    int32_t* small_send_ms, int32_t* small_send_size_bytes, int32_t* receive_ms,
                                    int32_t* receive_headers_ms);

  // "HttpThrottlingEnabled", read on every call; absent keeps the last value
  // seen (true at start). A value of another type fails the call with its
  // read error (0x8007065E).
  static HRESULT GetHttpThrottlingEnabled(bool* enabled);

  // "UnreachableWaitMinutes", read on every call: the minutes a user waits in
  // all for a service that cannot be reached; absent, 0 or unreadable
  // (traced) is the default of 15.
  static uint32_t GetUnreachableWaitMinutes();

  // "UseLegacyContactsAPI" under ContactsSync, read on every call; absent or
  // unreadable (traced) is false.
  static bool IsLegacyContactsAPIEnabled();

  // Reads one time-out (seconds) into *milliseconds; absent or unreadable
  // (traced) keeps the value there. Always S_OK for a given out.
  static HRESULT LoadTimeout(const char16_t* value_name, int32_t* milliseconds);

  // Forgets the loaded time-outs and the throttling switch (tests).
  static void ResetForTesting();
};
