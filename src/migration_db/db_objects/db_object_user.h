// The row of ViewMessageUserRollUp: one run's item counts of a user.
#pragma once

#include <cstdint>
#include <string>

#include "migration_db/db_objects/db_object.h"

// Columns: 0 the run id, then total, uploaded, temporary failures and
// permanent failures, for mail (1-4), calendar items (5-8) and contacts (9-12).
class DbObjectMessageUser : public DbObject {
 public:
  static constexpr int kColumnCount = 13;

  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t column(int index) const { return columns_[index]; }

 private:
  int32_t columns_[kColumnCount] = {};
};

// A row of ViewUserDetails or ViewUserAggregateDetails: 17 columns.
class DbObjectUser : public DbObject {
 public:
  // The four counts of one kind of item, from columns 4, 8 and 12 on.
  struct Counts {
    int32_t migrated = 0;
    int32_t failed = 0;
    int32_t failed_permanently = 0;
    int32_t not_processed = 0;
  };

  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  std::u16string user_name;      // column 0
  int32_t migration_id = 0;      // column 1
  int32_t migration_status = 0;  // column 2
  std::u16string error_code;     // column 3
  Counts email;                  // columns 4-7
  Counts calendar;               // columns 8-11
  Counts contacts;               // columns 12-15
  int32_t active = 0;            // column 16
};
