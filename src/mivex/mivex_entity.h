// The Exchange and PST source's per-user entity: the user's mailbox (opened
// through the run's administrator session) or the user's PST files (mounted
// in a temporary profile of their own), the user's cloud login, migration
// database and status object. It hands each store to the engine's per-user
// order (MigrationCommon::MigrateMapiUser, or MigrateMapiResource for a
// resource calendar) and records each store's outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration/engine/migration_provider_i.h"
#include "platform/guid.h"
#include "utilities/core/holders.h"

class IConverterSession;
class IMAPISession;
class IMigrationUserDb;
class IMsgStore;
class MigrationUserStatus;
class MivexConfig;
class VorlixLogin;

// The user agents of the mail client.
constexpr char16_t kMivexUserAgent[] = u"VorlixMivex/1.0.0.0";
constexpr char16_t kMivexPstUserAgent[] = u"VorlixMivex-PST/1.0.0.0";

// The names of one PST store of a user.
struct PstStoreNames {
  // "user:relative name" (the status and estimation name).
  std::u16string store_name;
  // The path below the user's folder without ".pst", with "/" kept
  // ("Archive/2010"); a path outside the folder is named by its file name.
  std::u16string relative_name;
  // Empty when the run adds no label prefix.
  std::u16string label_prefix;
};

class MivexEntity : public IMigrationEntity {
 public:
  // Both names required; the session and administrator store too unless the
  // run reads PST files. Init runs before the entity is handed out: a
  // failure there is reported (message 41) and no entity is made.
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* destination_user, IMAPISession* session,
                                IMsgStore* admin_store, MivexConfig* config, IMigrationEntity** entity);

  HRESULT Migrate(ServerMigrationTask* task) override;
  HRESULT GetStoreIterator(RefCounted** iterator) override;
  HRESULT GetItemCountToMigrate(int32_t data_type, StoreEstimation* store, uint32_t* count) override;
  HRESULT GetItemCountToMigrateForPst(UserEstimation* user, uint32_t* contacts, uint32_t* calendar,
                                      uint32_t* email) override;

  // Set by the resource-calendar task before Migrate.
  void SetResource(bool resource) { resource_ = resource; }
  // PST runs: the entry ids of the user's stores, in profile order.
  size_t pst_store_count() const { return pst_stores_.size(); }
  const std::u16string& destination_address() const { return destination_address_; }

  // The names of a PST store from its path (see PstStoreNames).
  static HRESULT GetStoreNameAndLetroLabelPrefix(const char16_t* base_folder, const char16_t* custom_prefix,
                                                 bool label_prefix, const char16_t* source_user,
                                                 const char16_t* pst_path, PstStoreNames* names);

 private:
  MivexEntity() = default;
  ~MivexEntity() override;

  HRESULT Init();
  HRESULT ConfigForPstMigration();
  HRESULT ConfigProfileForPst(const std::u16string& profile_name);
  // The store's migration GUID on its IPM root folder: read, or (forced
  // restart, or none yet) created, and written unless the caller only reads
  // the store (an estimation leaves a PST as it found it: no item carries a
  // new GUID yet).
  HRESULT InitStore(IMsgStore* store, bool write, GUID* migration_guid);
  // A PST file of the profile that did not open, and why.
  struct PstStoreFailure {
    HRESULT result = S_OK;
    std::u16string path;
  };
  HRESULT MigratePstUser(IConverterSession* converter, ServerMigrationTask* task);
  // Records a file that did not open as a failed store (messages 64 and
  // 66) and answers its code.
  HRESULT FailUnopenedPstStore(const PstStoreFailure& failure);
  HRESULT OpenPstStore(size_t index, IMsgStore** store);
  HRESULT PstStoreNamesOf(IMsgStore* store, PstStoreNames* names);
  // One store's counts of the selected types; the first failing type
  // decides the result (a later success does not hide it).
  HRESULT CountStore(IMsgStore* store, StoreEstimation* estimation, const GUID* migration_guid, uint32_t* contacts,
                     uint32_t* calendar, uint32_t* email);
  HRESULT CountType(int32_t data_type, IMsgStore* store, const GUID* migration_guid, StoreEstimation* estimation,
                    uint32_t* count);
  bool IsPstRun() const;

  std::u16string source_user_;
  std::u16string profile_name_;
  std::u16string destination_user_;
  RefPtr<IMsgStore> mailbox_;
  std::vector<std::vector<uint8_t>> pst_stores_;
  // Per entry of pst_stores_: how its open went at Init.
  std::vector<PstStoreFailure> pst_store_failures_;
  // The discovered files, in the profile's order.
  std::vector<std::u16string> pst_files_;
  RefPtr<IMAPISession> pst_session_;
  GUID migration_guid_{};
  std::u16string destination_address_;
  MigrationUserStatus* user_status_ = nullptr;
  RefPtr<IMAPISession> session_;
  RefPtr<IMsgStore> admin_store_;
  RefPtr<VorlixLogin> login_;
  RefPtr<MivexConfig> config_;
  RefPtr<IMigrationUserDb> user_db_;
  bool resource_ = false;
};
