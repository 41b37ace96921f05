// Flags of the migration engine read below the console driver: by the
// database layer and by the status files.
#pragma once

#include "utilities/commandlineflags/flags.h"

// When false, a run creates the master database file once and then records
// nothing: the no-op database objects stand in for the real ones.
DECLARE_bool(enable_error_reports);
// When true, message contents (subjects) may appear in the trace; otherwise
// trace lines name them hidden.
DECLARE_bool(log_secure_data);
// The administrator's e-mail address: the account of the directory and
// groups clients' list and read calls.
DECLARE_string(vorlix_admin);
