// How long one user waits in all for a cloud service that cannot be
// reached, one budget for all the user's steps (the user's task holds it:
// the mail step's requests, the calendar and contacts steps' attempts and
// an event's tries go on it). A streak starts with the first request that
// found no service (no connection, no answer that could be understood, no
// token for want of the token endpoint) and ends with the first answer. Before each wait of
// the streak the bound is checked on the process clock (the time of the
// requests counts as well as the waits): a wait that would pass it is not
// begun, the user is told unreachable once, and the streak's failure is the
// result, which ends the upload and the step. The failure line
// ("Failure: The service could not be reached ...") is said once for each
// failure, by whichever comes first: the try that gives up or the bound.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class UnreachableWait {
 public:
  // A request found no service.
  void Failed(HRESULT failure);
  // Says the last failure for the user, unless it was said already.
  void Tell(const char16_t* user);
  // The last failure was said by another (the upload listener).
  void Told() { told_ = true; }
  // The service answered (whatever it said).
  void Answered();
  // Before a wait of `seconds`: S_OK while no streak runs or the wait stays
  // within the bound (the console is told once per run that a user waits
  // and how long at most); else the streak's failure.
  HRESULT BeforeWait(uint32_t seconds, const char16_t* user);

 private:
  uint64_t since_ticks_ = 0;  // process clock; 0 while no streak runs
  HRESULT failure_ = S_OK;
  bool passed_ = false;
  bool told_ = false;
};
