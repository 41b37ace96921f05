// The folder data (type 2): the folders of a user's database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_object_folder.h"
#include "migration/reports/db_providers/migration_data_provider.h"

class FolderDataProvider : public MigrationDataProvider {
 public:
  const std::vector<std::u16string>& GetColumnTitles() const override;

  int32_t folder_id = 0;
  std::u16string folder_name;
  std::u16string type_name;    // "EMail", "Calendar", "Contacts" or empty
  int32_t folder_type = -1;    // 0 mail, 1 calendar, 2 contacts; -1 another
  std::u16string status_text;  // "failed" or "passed"
  int32_t total = 0;
  int32_t processed = 0;
  int32_t failed = 0;

 protected:
  HRESULT BuildCells(const PageParameters& parameters) override;
};

class DbFolderProvider : public FolderDataProvider {
 public:
  // The folders of the user "user_id" in run "run_id" (all runs for 0 or
  // less). A user whose database is missing or whose name is refused has
  // none.
  virtual HRESULT GetFolderDataList(const PageParameters& parameters, ProviderList<DbFolderProvider>* list);
  // The folder "folder_id"; S_OK and no object when there is none.
  virtual HRESULT GetFolderData(const PageParameters& parameters, DbFolderProvider** folder);

  static HRESULT Create(const DbObjectFolder& row, DbFolderProvider** folder);
};
