// The run configuration of an Exchange or PST migration: the users, tasks and
// statuses of every run, plus the administrator session and store that the
// provider's Init builds, the session's address book and the table of id
// mappings that the calendar translation rewrites attendees with.
#pragma once

#include <string>

#include "migration/engine/server_migration_config.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class IAddrBook;
class IMAPISession;
class IMsgStore;

class MivexConfig : public ServerMigrationConfig {
 public:
  // Needs an Outlook profile name, or a source server and administrator, or
  // a PST base folder, and the destination domain (E_INVALIDARG). An e-mail
  // end date is moved one day on in the parameters so that its whole day is
  // included. A PST run's base folder must be a directory: otherwise message
  // 61 and E_FAIL. The configuration gets a new MivexProvider.
  static HRESULT CreateInstance(ServerMigrationParams* params, MivexConfig** config);
  // The source registry's factory of the Exchange/PST slot.
  static HRESULT CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config);

  // A counted copy of the administrator session (null when none).
  HRESULT GetAdminSession(IMAPISession** session);
  // Keeps the session and opens its address book (replacing the earlier
  // one); the address book's failure is the result. E_INVALIDARG for null.
  HRESULT SetAdminSession(IMAPISession* session);
  HRESULT SetAdminStore(IMsgStore* store);
  // Borrowed; null until set.
  IMsgStore* admin_store() const { return admin_store_.get(); }
  IAddrBook* address_book() const { return address_book_.get(); }

  bool IncludesDistributionLists() override { return false; }
  bool TranslateConflictingEvents() override;
  const IdMappingTable* GetIdMappings() override { return &id_mappings_; }
  // Exchange runs: the base's estimation. PST runs count every PST file of
  // the user through the entity; the selected types' totals join the
  // aggregated counts, and the master row goes 1, then 2 or 3.
  HRESULT ProcessEstimation(ServerMigrationTask* task, UserEstimation** user_estimation) override;
  // The id mappings first (when the run names an id-mapping file), then the
  // users of the user-list file or of the user names.
  HRESULT CreateTaskList(std::u16string* error_text) override;
  // Reads the id-mapping file into the table.
  HRESULT CreateIdMappings(std::u16string* error_text);
  // The base lines, then the super administrator, translated attendees, the
  // PST base folder and the Exchange server's version; never a password.
  HRESULT LogConfig() override;

 protected:
  MivexConfig();
  ~MivexConfig() override;

 private:
  RefPtr<IMAPISession> admin_session_;
  RefPtr<IMsgStore> admin_store_;
  RefPtr<IAddrBook> address_book_;
  IdMappingTable id_mappings_;
};
