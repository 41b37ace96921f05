// The run data (type 0): the list of runs and one run's totals, from the
// master database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration/reports/db_providers/migration_data_provider.h"

class RunDataProvider : public MigrationDataProvider {
 public:
  const std::vector<std::u16string>& GetColumnTitles() const override;

  int32_t run_id = 0;
  std::u16string description;
  std::u16string error_code;
  int32_t total_users = 0;
  int32_t failed_users = 0;
  int32_t total_mails = 0;
  int32_t failed_mails = 0;
  int32_t migrated_mails = 0;
  int32_t mail_seconds = 0;  // from the first mail's start to the last one's end
  int32_t total_calendar_events = 0;
  int32_t failed_calendar_events = 0;
  int32_t total_contacts = 0;
  int32_t failed_contacts = 0;
  int32_t total_errors = 0;
  int32_t migrated_calendar_events = 0;
  int32_t migrated_contacts = 0;

 protected:
  HRESULT BuildCells(const PageParameters& parameters) override;
};

class DbRunProvider : public RunDataProvider {
 public:
  // Every run of Migrations, then the entry "Aggregate" (run id 0), which is
  // there even when the table cannot be read.
  virtual HRESULT GetRunDataList(const PageParameters& parameters, ProviderList<DbRunProvider>* list);
  // The totals of run "run_id" (every run for 0 or less); S_OK and no object
  // when there is no such run.
  virtual HRESULT GetRunData(const PageParameters& parameters, DbRunProvider** run);
  // Whether GetRunData finds run "run_id" (above 0), without adding up its
  // totals: the run's view is there and Migrations holds the run.
  virtual HRESULT HasRun(const PageParameters& parameters, bool* found);
};
