// The row of the Errors table: the text of one error code.
#pragma once

#include <cstdint>

#include "migration/db_objects/db_object.h"

// Read after DbConnection::PrepareError. Texts point into the row.
class DbObjectErrorInfo : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  const char16_t* error_code() const { return error_code_; }
  const char16_t* description() const { return description_; }
  const char16_t* details() const { return details_; }
  int32_t error_type() const { return error_type_; }

 private:
  const char16_t* error_code_ = nullptr;   // column 0, ErrorCode
  const char16_t* description_ = nullptr;  // column 2, ErrorDesc
  const char16_t* details_ = nullptr;      // column 3, ErrorDetails
  int32_t error_type_ = 0;                 // column 1, ErrorType
};
