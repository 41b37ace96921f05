// The database objects of a run, real or no-op as the flag
// enable_error_reports asks.
#pragma once

#include "migration_db/migration_master_db_i.h"
#include "migration_db/migration_user_db_i.h"

// With error reports on, the master database itself; with them off, the
// master database file is still created (or checked) once per call and the
// no-op form is handed out.
HRESULT CreateMigrationMasterDb(IMigrationMasterDb** master_db);
// The user's database in the folder, or the no-op form with error reports off.
HRESULT CreateMigrationUserDb(const char16_t* folder, const char16_t* user_name, IMigrationUserDb** user_db);

// The same with the choice given (a run's parameters carry their own).
HRESULT CreateMigrationMasterDb(bool error_reports, IMigrationMasterDb** master_db);
HRESULT CreateMigrationUserDb(bool error_reports, const char16_t* folder, const char16_t* user_name,
                              IMigrationUserDb** user_db);
