/*
 * Defines the migration flags and their defaults: error reports on, secure data logging off.
 */
#include "migration_db/migration_engine_flags.h"

DEFINE_bool(enable_error_reports, true, u"To enable logging failures in DataBase for error reporting.");
DEFINE_bool(log_secure_data, false, u"Whether to log secure data (email contents) or not.");
DEFINE_string(vorlix_admin, u"", u"Vorlix Tessaly admin email id");
