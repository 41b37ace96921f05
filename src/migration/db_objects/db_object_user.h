// The row of ViewMessageUserRollUp: one run's item counts of a user.
#pragma once

#include <cstdint>

#include "migration/db_objects/db_object.h"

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
