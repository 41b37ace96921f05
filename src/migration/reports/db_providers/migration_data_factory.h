// The process-wide registry of the report data providers, by data type.
#pragma once

#include <cstdint>
#include <map>

#include "migration/reports/db_providers/migration_data_provider.h"
#include "platform/ref_counted.h"

class MigrationDataFactory : public RefCounted {
 public:
  // The process-wide factory, made on the first call and released at exit.
  // The caller gets no reference of its own.
  static MigrationDataFactory* GetInstance();

  // Takes the provider. A type registered already ends the process with
  // exit code 1 after an error trace.
  void RegisterProviderInst(int32_t type, MigrationDataProvider* provider);
  // The provider of the type, or null; no reference is added.
  MigrationDataProvider* GetProviderInst(int32_t type) const;

 private:
  MigrationDataFactory() = default;
  ~MigrationDataFactory() override;

  std::map<int32_t, MigrationDataProvider*> providers_;
};

// Creates and registers the seven providers, by type from 0 to 6; only the
// first call in the process does anything.
void RegisterDataProviders();
