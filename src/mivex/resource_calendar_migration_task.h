// The task of a user-list line whose destination is a resource calendar: it
// migrates only the calendar of the source mailbox, into the resource, with
// the entity marked as a resource (so it logs in as the cloud administrator
// and runs MigrationCommon::MigrateMapiResource). Its estimation counts only
// calendar items. Unlike the ordinary task it keeps the resource's database
// on a forced restart and records its status changes without totals; the
// calendar items its folders counted go into the run's summary, and a
// failed item fails the resource as it fails a user.
#pragma once

#include "migration/engine/server_migration_task.h"

class ResourceCalendarMigrationTask : public ServerMigrationTask {
 public:
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                ServerMigrationConfig* config, ServerMigrationTask** task);

  // A stop asked before the start: 0x80040113 and no status change. An
  // estimation task: the ordinary estimation (calendar only). Otherwise the
  // resource's migration.
  HRESULT DoWork() override;
  bool IsDataTypeSupported(int32_t data_type) override;

 private:
  ResourceCalendarMigrationTask() = default;
  ~ResourceCalendarMigrationTask() override = default;

  HRESULT MigrateResource();
};
