// Flags of the migration engine that the database layer reads.
#pragma once

#include "commandlineflags/flags.h"

// When false, a run creates the master database file once and then records
// nothing: the no-op database objects stand in for the real ones.
DECLARE_bool(enable_error_reports);
