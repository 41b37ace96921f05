// The user data (type 1): the users of a run and one user, from the master
// database.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_object_user.h"
#include "migration/reports/db_providers/migration_data_provider.h"

class UserDataProvider : public MigrationDataProvider {
 public:
  const std::vector<std::u16string>& GetColumnTitles() const override;

  // The text of a migration status; unknown values read "Ready for Migration".
  static const char16_t* GetStatusText(int32_t status);

  std::u16string user_name;
  std::u16string status_text;
  std::u16string error_code;
  int32_t total_emails = 0;
  int32_t processed_emails = 0;
  int32_t failed_emails = 0;
  int32_t total_calendar_events = 0;
  int32_t processed_calendar_events = 0;
  int32_t failed_calendar_events = 0;
  int32_t total_contacts = 0;
  int32_t processed_contacts = 0;
  int32_t failed_contacts = 0;

  // The cells of BuildCells written straight, without a node per cell.
  HRESULT WriteRow(HtmlUtf8TextWriter* writer, uint32_t columns, RowLinks* links) override;

 protected:
  HRESULT BuildCells(const PageParameters& parameters) override;

 private:
  bool HasFailedItems() const;
  // The page the user's name links to.
  ReportPage SummaryPage(const PageParameters& parameters) const;
  // The counts of the columns after the error code, in column order.
  std::array<int32_t, 9> Counts() const;
};

class DbUserProvider : public UserDataProvider {
 public:
  // The users of run "run_id" (every user over all runs for 0 or less).
  // With a non-empty "error_id", the users that failed with that error code
  // in the run (in any run for 0 or less): an item error of that code or the
  // user's own result. Otherwise, with "show" exactly "all" every user, with
  // any other "show" the users with failed items or status 6.
  virtual HRESULT GetUserDataList(const PageParameters& parameters, ProviderList<DbUserProvider>* list);
  // The user "user_id" of run "run_id" (over all runs for 0 or less); S_OK
  // and no object when there is none.
  virtual HRESULT GetUserData(const PageParameters& parameters, DbUserProvider** user);

  static HRESULT Create(const DbObjectUser& row, DbUserProvider** user);
};
