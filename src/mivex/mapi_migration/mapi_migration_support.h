// Writes the migration state into MAPI source items: the GUID stamp of a
// migrated message and the categories of failed ones.
//
// A stamp is never forced over a newer version of the item: when the save
// finds that another client changed the item since it was opened, the item
// is opened again from its entry id, only the stamp is set on that fresh
// copy and it is saved normally (three tries), so the other client's change
// survives.
#pragma once

#include <map>

#include "mapi/objects/mapi_interfaces.h"
#include "migration/engine/migration_source_i.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/holders.h"

// The key of the migration-GUID stamp.
constexpr int32_t kMigrationGuidKey = 0;
// Outlook's categories (multi-valued text).
constexpr ULONG PR_OUTLOOK_CATEGORIES = PROP_TAG(PT_MV_UNICODE, 0x80DB);
// Saves of one stamp after the item was found changed.
constexpr int kStampSaveAttempts = 3;

class MapiMigrationSupport : public IMigrationSupport {
 public:
  // store is where a changed item is opened again; without it a stamp on an
  // item changed meanwhile fails with MAPI_E_OBJECT_CHANGED.
  static HRESULT CreateInstance(NamedPropCache* cache, IMsgStore* store, MapiMigrationSupport** out);
  static HRESULT CreateInstance(NamedPropCache* cache, MapiMigrationSupport** out) {
    return CreateInstance(cache, nullptr, out);
  }

  HRESULT SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* guid) override;
  HRESULT SetCustomCategory(IMigrationMessage* message, const char16_t* category) override;
  HRESULT ClearCustomCategory(IMigrationMessage* message, const char16_t* category) override;

 private:
  MapiMigrationSupport() = default;
  // Opens the item again from its entry id, sets only the stamp and saves.
  HRESULT StampFreshCopy(IMessage* stale, ULONG tag, const GUID* guid);

  std::map<int32_t, ULONG> tags_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<IMsgStore> store_;
};
