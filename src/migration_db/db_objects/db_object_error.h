// The row of the Errors table: the text of one error code.
#pragma once

#include <cstdint>
#include <string>

#include "migration_db/db_objects/db_object.h"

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

// A row of ViewErrorCount or ViewErrorCountAggregate.
class DbObjectErrorCount : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t migration_id = 0;  // column 0
  int32_t error_count = 0;   // column 1
};

// A row of the error views (ViewErrorDetails, ViewErrorAggregateDetails,
// ViewErrorUserDetails, ViewErrorRunDetails).
class DbObjectError : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t migration_id = 0;      // column 0
  std::u16string error_code;     // column 1
  std::u16string description;    // column 2
  std::u16string summary;        // column 3
  int32_t severity = 0;          // column 4
  int32_t users_affected = 0;    // column 5
  int32_t messages_affected = 0; // column 6
};
