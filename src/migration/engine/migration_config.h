// The configuration of one migration run as every source shares it: the
// run's parameters, the source's provider, the master database with the
// run's id, the run's start time and the two progress notifiers. Each source
// derives its configuration from ServerMigrationConfig, which adds the users.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class EventNotifier;
class IMigrationMasterDb;
class IMigrationProvider;
class IMigrationUserDb;
class ServerMigrationParams;

// Source user (exact case) to destination address, read from the id-mapping
// file by the Exchange source and handed to the calendar synchronisation.
using IdMappingTable = std::map<std::u16string, std::u16string>;

class MigrationConfig : public RefCounted {
 public:
  // Keeps the parameters (replacing earlier ones) and takes the current UTC
  // time as the run's start. E_INVALIDARG for null parameters or an empty
  // destination domain; nothing is kept then.
  HRESULT Init(ServerMigrationParams* params);

  // Opens the master database (the no-op one when error reports are off,
  // after making sure the file exists and is valid), registers the run under
  // the name "<start time>-p<pid>" and enters the users. Once the run is
  // registered a second call does nothing.
  HRESULT InitiateMasterDb();

  // Replace the held notifier; E_INVALIDARG for null.
  HRESULT SetMigrationEventNotifier(EventNotifier* notifier);
  HRESULT SetEstimationEventNotifier(EventNotifier* notifier);
  // Hand out a counted reference, null when none is held.
  HRESULT GetMigrationEventNotifier(EventNotifier** notifier);
  HRESULT GetEstimationEventNotifier(EventNotifier** notifier);

  // The user's database in the folder, or the no-op one when error reports
  // are off.
  HRESULT CreateUserDb(const char16_t* folder, const char16_t* user_name, IMigrationUserDb** user_db);

  // The provider is set by the source's CreateInstance before any task runs.
  HRESULT SetProvider(IMigrationProvider* provider);
  // A counted reference; E_FAIL when no provider is held.
  HRESULT GetProvider(IMigrationProvider** provider);

  // The source operations, in this order.
  // The UTC start of the run.
  virtual const FILETIME* GetMigrationStartTime() { return &start_time_; }
  // Every configuration answers false.
  virtual bool IncludesDistributionLists() { return false; }
  virtual bool TranslateConflictingEvents() { return false; }
  // Null unless the source read an id-mapping file.
  virtual const IdMappingTable* GetIdMappings() { return nullptr; }
  // Enters every user of the run into the master database.
  virtual HRESULT AddMigrationUsersToDb() = 0;

  // Borrowed; null before Init.
  ServerMigrationParams* params() const { return params_.get(); }
  // Borrowed; null before InitiateMasterDb.
  IMigrationMasterDb* master_db() const { return master_db_.get(); }
  // -1 until the run is registered.
  int32_t migration_id() const { return migration_id_; }

 protected:
  MigrationConfig();
  // Stamps the run's end in the master database when one is held.
  ~MigrationConfig() override;

 private:
  RefPtr<ServerMigrationParams> params_;
  RefPtr<IMigrationProvider> provider_;
  RefPtr<IMigrationMasterDb> master_db_;
  FILETIME start_time_{};
  int32_t migration_id_ = -1;
  RefPtr<EventNotifier> migration_notifier_;
  RefPtr<EventNotifier> estimation_notifier_;
};
