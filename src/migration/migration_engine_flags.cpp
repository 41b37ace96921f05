/*
 * Defines the recording switch, which is on by default.
 */
#include "migration/migration_engine_flags.h"

DEFINE_bool(enable_error_reports, true, u"Record the progress of each run in the migration databases for the reports.");
