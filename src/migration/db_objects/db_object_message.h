// The row of ViewMessageErrorRollUp: how many items of a run failed with one
// error code.
#pragma once

#include <cstdint>

#include "migration/db_objects/db_object.h"

class DbObjectMessageError : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t id() const { return id_; }
  // Points into the row.
  const char16_t* error_code() const { return error_code_; }
  int32_t count() const { return count_; }

 private:
  int32_t id_ = 0;                        // column 0
  const char16_t* error_code_ = nullptr;  // column 1
  int32_t count_ = 0;                     // column 2
};
