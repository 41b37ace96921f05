// Starting the crash-report sender Faultpost after a dump was written.
#pragma once

#include "platform/hresult.h"

// Where the sender is installed: a setting whose default is the program
// folder "/opt" + "/Vorlix/Vorlix Calvane Migration/Faultpost.exe". Set it
// before the crash reporting is installed; E_INVALIDARG for an empty path,
// 0x8007007A when it is too long.
HRESULT SetFaultpostPath(const char* path);
const char* GetFaultpostPath();

// Prepares the start of the sender, so that a start during a crash allocates
// nothing. LaunchFaultpost prepares itself on first use otherwise.
void PrepareFaultpostLaunch();

// Starts the sender, when it is installed, with three arguments: the dump
// path "<dump folder>/<dump id>.dmp", the product name "Mivex" and the
// version "1.0.0.0". Nobody waits for it and a failing start is not
// reported: S_OK; E_INVALIDARG for a missing folder or id, 0x8007007A when
// the dump path is too long. Allocates
// nothing once prepared.
HRESULT LaunchFaultpost(const char* dump_folder, const char* dump_id);
