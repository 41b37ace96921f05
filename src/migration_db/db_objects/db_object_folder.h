// The row of the folder views of a user's database.
#pragma once

#include <cstdint>
#include <string>

#include "migration_db/db_objects/db_object.h"

// A row of ViewFolderDetails or ViewFolderAggregateDetails.
class DbObjectFolder : public DbObject {
 public:
  HRESULT DeserializeFromCursor(SqliteStatement* statement) override;
  void Reset() override;

  int32_t migration_id = 0;        // column 0
  int32_t folder_id = 0;           // column 1
  std::u16string folder_name;      // column 2
  int32_t folder_type = 0;         // column 3: 0 mail, 1 calendar, 2 contacts
  int32_t total = 0;               // column 4
  int32_t migrated = 0;            // column 5
  int32_t failed = 0;              // column 6
  int32_t failed_permanently = 0;  // column 7
  int32_t not_processed = 0;       // column 8
};
