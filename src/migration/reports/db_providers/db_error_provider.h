// The error data (type 6): the errors of a run at item, user and run level,
// from the master database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_object_error.h"
#include "migration/reports/db_providers/migration_data_provider.h"

class ErrorDataProvider : public MigrationDataProvider {
 public:
  const std::vector<std::u16string>& GetColumnTitles() const override;

  std::u16string error_code;
  std::u16string severity;
  std::u16string summary;
  std::u16string description;
  int32_t users_affected = 0;
  int32_t messages_affected = 0;
  // The users' count links to the list of the users with the error; the
  // history's users succeeded later and have no such list.
  bool users_listed = true;

 protected:
  HRESULT BuildCells(const PageParameters& parameters) override;
};

class DbErrorProvider : public ErrorDataProvider {
 public:
  // The item errors of run "run_id" (of all runs for 0 or less).
  virtual HRESULT GetErrorDataList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list);
  // The users' own failures and the runs' failures, of run "run_id"; 0 reads
  // all runs together, one row per error code (the users as their latest run
  // left them), a negative run id none.
  virtual HRESULT GetErrorUserList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list);
  virtual HRESULT GetErrorRunList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list);
  // All runs together ("run_id" 0), one row per code: the errors of runs
  // whose users succeeded in a later run, history rather than a failure
  // that holds; none for a single run.
  virtual HRESULT GetErrorHistoryList(const PageParameters& parameters, ProviderList<DbErrorProvider>* list);
  // The item error "error_id" (bound) of run "run_id" (all runs for 0 or
  // less); S_OK and no object when there is none.
  virtual HRESULT GetErrorData(const PageParameters& parameters, DbErrorProvider** error);

  static HRESULT Create(const DbObjectError& row, DbErrorProvider** error);

 private:
  // Reads every row of the prepared statement into the list.
  static HRESULT ReadErrors(SqliteStatement* statement, ProviderList<DbErrorProvider>* list);
  // The rows of a run-filtered view, or of the aggregate view for run 0;
  // without a run-filtered view a single run has none.
  HRESULT GetRunFilteredList(const PageParameters& parameters, const char* view, const char* aggregate_view,
                             ProviderList<DbErrorProvider>* list);
};
