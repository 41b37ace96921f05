/*
 * Keeps one provider object per data type in a process-wide map that owns them.
 * RegisterDataProviders fills the map once; after that GetProviderInst lends out plain pointers.
 * The map has no lock of its own, so registration has to be finished before other threads look
 * types up.
 */
#include "migration/reports/db_providers/migration_data_factory.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "migration/reports/db_providers/db_error_provider.h"
#include "migration/reports/db_providers/db_folder_provider.h"
#include "migration/reports/db_providers/db_item_provider.h"
#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/db_providers/db_user_provider.h"
#include "utilities/core/tracer.h"

namespace {

// Releases the factory when the process ends.
struct FactoryHolder {
  ~FactoryHolder() {
    if (factory != nullptr) factory->Release();
  }
  MigrationDataFactory* factory = nullptr;
};

}  // namespace

MigrationDataFactory* MigrationDataFactory::GetInstance() {
  static FactoryHolder holder;
  if (holder.factory == nullptr) holder.factory = new MigrationDataFactory();
  return holder.factory;
}

MigrationDataFactory::~MigrationDataFactory() {
  for (auto& [type, provider] : providers_) delete provider;
}

void MigrationDataFactory::RegisterProviderInst(int32_t type, MigrationDataProvider* provider) {
  if (providers_.count(type) != 0) {
    TRACE_LINE("MigrationDataFactory::RegisterProviderInst", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"Already registered provider for type: %d", type);
    // The call took ownership, so the refused object is freed here; the provider registered first
    // keeps its place.
    delete provider;
    std::exit(1);
  }
  providers_[type] = provider;
}

MigrationDataProvider* MigrationDataFactory::GetProviderInst(int32_t type) const {
  const auto found = providers_.find(type);
  return found == providers_.end() ? nullptr : found->second;
}

void RegisterDataProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    MigrationDataFactory* factory = MigrationDataFactory::GetInstance();
    // The position in the array becomes the type key, so the order must match ReportDataType: 0 is
    // the run provider, 3 the mail provider, 6 the error provider.
    MigrationDataProvider* const providers[] = {
        new (std::nothrow) DbRunProvider(),      new (std::nothrow) DbUserProvider(),
        new (std::nothrow) DbFolderProvider(),   new (std::nothrow) DbMailProvider(),
        new (std::nothrow) DbCalendarProvider(), new (std::nothrow) DbContactProvider(),
        new (std::nothrow) DbErrorProvider()};
    for (int32_t type = 0; type < 7; ++type) {
      // A provider that could not be allocated is skipped and its type reads as null from
      // GetProviderInst; the once flag is then spent, so no later call fills the gap.
      if (providers[type] != nullptr) factory->RegisterProviderInst(type, providers[type]);
    }
  });
}
