// Joining the store layer's virtual environment when its MIME converter
// cannot be created in this process: first a just-in-time module of the
// install ("jitv.so" beside the library), then the install's launcher
// ("../Client/AppVLP"), which starts this program again with
// --appvlp_virtualized. A Linux install is never virtualised, so on a sound
// install the converter works at once and nothing else runs.
#pragma once

#include "platform/hresult.h"

constexpr HRESULT E_VIRTUALIZATION_UNAVAILABLE = MakeHresult(0x803710D5);
constexpr HRESULT E_APPVLP_LAUNCH_FAILED = MakeHresult(0x803703EB);

class AppVIntegration {
 public:
  // S_OK: this process can use the store layer; S_FALSE: a virtualised copy
  // was started and this process must end; a failure otherwise.
  static HRESULT TryVirtualizeIfNeeded();
  static HRESULT InitializeJITVirtualization();
  // S_OK when the launcher ended with exit code 0 within the wait (10 s).
  static HRESULT LaunchVirtualized();
  // The launcher wait in milliseconds (tests); 0 restores 10 s.
  static void SetLaunchWaitForTesting(int milliseconds);
};
