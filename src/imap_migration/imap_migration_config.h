// The configuration of a run whose source is an IMAP server: on top of the
// users, tasks and statuses of every run, each user's IMAP password, whether
// the administrator logs on for the users, and the registry of the users'
// estimation databases that an estimation pass leaves for the migration pass
// that follows it. Read by every per-user task; the passwords are filled
// before any task runs and only read afterwards, the estimation registry is
// used by all users' threads under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "migration/engine/server_migration_config.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"

class IMAPMigrationDB;
class ServerMigrationParams;

class IMAPMigrationConfig : public ServerMigrationConfig {
 public:
  // Checks the parameters (source server, destination domain and server
  // type set; security 0, 1 or 2; port 0 for the default or 1..65535: any
  // other value is output message 70 naming it), spells excluded "inbox"
  // folders "INBOX", cleans the path prefix in place and creates the
  // configuration (InitServerMigrationConfig). E_INVALIDARG for bad
  // parameters; nothing is created then.
  static HRESULT CreateInstance(ServerMigrationParams* params, IMAPMigrationConfig** config);

  // The source registry's factories of the IMAP slot: the server type made a
  // long name and capability bits of -1 given the type's defaults, then
  // CreateInstance; and the user-file connector over an IMAP configuration.
  static HRESULT CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config);

  // Removes enclosing single or double quotes, then one final ".", "/" or
  // "\", and spells "inbox" (any case) "INBOX". An empty prefix stays empty.
  static HRESULT CleanupPathPrefix(std::u16string* prefix);

  // A copy of the user's password (exact name); E_FAIL for an unknown user.
  // The caller wipes it.
  HRESULT GetPasswordForUser(const char16_t* user, char16_t** password);
  // Stores the password (null as empty), wiping one stored before.
  HRESULT AddUserInfo(const char16_t* user, const char16_t* password);
  // The administrator logs on for the users: an administrator id and
  // password are given and the server type is exactly a long name whose
  // default bits allow it ("Cyrus IMAP"), or it is "Dovecot IMAP", whose
  // master users act for the users the same way.
  bool IsAdminLoginEnabled();

  HRESULT CreateTaskList(std::u16string* error_text) override;
  // The base lines, then the server type, port, security, path prefix and
  // administrator id; never a password.
  HRESULT LogConfig() override;

  // Runs an estimation pass with the estimation state around it: running
  // and not finished while it runs; finished (and no longer running) only
  // when the pass succeeded and the aggregated counts are ready.
  HRESULT RunEstimationPass(const std::function<HRESULT()>& pass);
  bool estimation_running();
  bool estimation_finished();

  // The user's estimation database with a new reference; S_FALSE (null)
  // when none is registered.
  HRESULT GetEstimationDb(const char16_t* user, IMAPMigrationDB** database);
  // Registers the user's estimation database (replacing one registered
  // before); its files are deleted when the configuration goes.
  HRESULT AddEstimationDb(const char16_t* user, IMAPMigrationDB* database);

 protected:
  IMAPMigrationConfig();
  // Releases the estimation databases and deletes their files and journals,
  // wipes the passwords, then the base's clean-up.
  ~IMAPMigrationConfig() override;

 private:
  std::map<std::u16string, CoTaskMemStringW> passwords_;
  CriticalSection estimation_lock_;
  std::map<std::u16string, RefPtr<IMAPMigrationDB>> estimation_dbs_;
  bool estimation_finished_ = false;
  bool estimation_running_ = false;
};
