// The closing of runs that never recorded their result (the process was
// killed): at the start of a run, each such run is marked interrupted and
// each of its users that had not ended gets what its database holds for
// that run, so that the reports count everything that reached the cloud.
#pragma once

#include "platform/hresult.h"

class IMigrationMasterDb;

// Every unfinished run of the master database: its unended users' counts
// from their databases (a user whose database cannot be read keeps none)
// and status "Migration failed" with HR_RUN_INTERRUPTED, then the run's
// result HR_RUN_INTERRUPTED. The first failure of the master database ends
// it. Called before the new run is added.
HRESULT CloseUnfinishedRuns(IMigrationMasterDb* master);
