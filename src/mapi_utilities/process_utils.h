// Which known host program the code runs in, by the executable's file name
// (the calendar synchronisation behaves differently inside some of them).
#pragma once

#include "platform/hresult.h"

// The kind of the running executable: 1 "Outlook.exe", 2 the BlackBerry
// desktop managers, 3 "BlackBerryAgent.exe", 4 "calhelper.exe",
// 5 "DesktopMgr.exe", 6 "msiexec.exe", 7 "BlackBerryMailStoreSrvr.exe", 0 any
// other program.
HRESULT DetectProcessKind(int* kind);
// The kind detected on first use and kept for the process.
HRESULT GetProcessKind(int* kind);
// The kind of an executable file name (no folder), compared without regard to case.
int ProcessKindOfName(const char16_t* file_name);
