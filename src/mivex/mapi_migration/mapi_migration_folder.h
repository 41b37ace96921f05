// A MAPI folder seen as a folder of the mail source.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/holders.h"

class MapiMigrationFolder : public IMigrationFolder {
 public:
  static HRESULT CreateInstance(IMAPIFolder* folder, MapiMigrationFolder** out);

  HRESULT GetUnderlyingFolder(IMAPIFolder** folder) override;

 private:
  MapiMigrationFolder() = default;

  RefPtr<IMAPIFolder> folder_;
};
