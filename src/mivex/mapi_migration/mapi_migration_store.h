// A MAPI message store seen as a mailbox of the mail source: its IPM
// subtree is the root, and folder paths are the display names below it.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/holders.h"

class MapiMigrationStore : public IMigrationStore {
 public:
  // Fails when the store has no IPM subtree.
  static HRESULT CreateInstance(IMsgStore* store, MapiMigrationStore** out);

  int32_t GetStoreType() override { return kMigrationStoreTypeMapi; }
  HRESULT GetRootFolder(IMigrationFolder** root) override;
  HRESULT GetFullFolderPath(IMigrationFolder* folder, bool* under_root, char16_t** path) override;
  // The root gives the empty path and under_root true.
  static HRESULT GetFullFolderPath(IMsgStore* store, IMAPIFolder* root, IMAPIFolder* folder, bool* under_root,
                                   char16_t** path);

  IMsgStore* store() const { return store_.get(); }

 private:
  MapiMigrationStore() = default;

  RefPtr<IMsgStore> store_;
  RefPtr<MapiMigrationFolder> root_;
};
