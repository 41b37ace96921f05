// The closing of runs that never recorded their result or their end (the
// process was killed): at the start of a run, each such run gets the result
// its users reached and an end time, so that no run stays open and the
// reports count everything that reached the cloud.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

class IMigrationMasterDb;

// What the console says of a run closed as interrupted, after "Info: Run
// <id> ended without recording its result; ".
inline constexpr char16_t kInterruptedRunCause[] =
    u"the cause is unknown (the process was stopped or killed, or the disk of the migration databases could not "
    u"take it). It is closed as interrupted; what it migrated is counted.";

// Every unfinished run of the master database. A run without a result whose
// users had all ended (succeeded or failed) before the process died
// finished its work: its result is S_OK, as a run that got to record it.
// Any other run without a result is interrupted: its unended users get
// their counts from their databases (a user whose database cannot be read
// keeps none) and status "Migration failed" with HR_RUN_INTERRUPTED, and
// the run's result is HR_RUN_INTERRUPTED, and the console says so with
// the cause unknown. Every unfinished run then gets an
// end time: the latest end its users recorded, or now_seconds when none
// did. The first failure of the master database ends it. Called before the
// new run is added.
HRESULT CloseUnfinishedRuns(IMigrationMasterDb* master, int64_t now_seconds);
