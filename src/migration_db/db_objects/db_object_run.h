// The rows of the run views: a run of the Migrations table, and one run's
// totals (or those of every run together) as the reports show them.
#pragma once

#include <cstdint>
#include <string>

#include "utilities/commandlineflags/flags.h"
#include "migration_db/db_objects/db_object.h"

DECLARE_string(reporting_aggregation);

// A row of Migrations. A column of an unexpected type reads as 0 or empty;
// the row is always read.
class DbObjectRunSummary : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t migration_id = 0;   // column 0
  std::u16string display_name;  // column 1
  int32_t start_time = 0;     // column 2
  int32_t end_time = 0;       // column 3
};

// A row of ViewRunDetails or ViewRunAggregate. A column of an unexpected
// type reads as 0 or empty; the row is always read.
class DbObjectRun : public DbObject {
 public:
  // Columns 3 to 14, in order.
  enum Count {
    kTotalUsers,
    kFailedUsers,
    kTotalMails,
    kFailedMails,
    kMigratedMails,
    kTotalCalendarEvents,
    kFailedCalendarEvents,
    kMigratedCalendarEvents,
    kTotalContacts,
    kFailedContacts,
    kMigratedContacts,
    kMailMigrationSeconds,
    kCountColumns
  };

  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t count(Count which) const { return counts_[which]; }

  int32_t run_id = 0;          // column 0
  std::u16string description;  // column 1
  std::u16string error_code;   // column 2

 private:
  int32_t counts_[kCountColumns] = {};
};
