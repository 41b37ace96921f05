// The profile database: profiles, their message services, store providers
// and profile sections, in one SQLite file of the configuration folder
// ("$XDG_CONFIG_HOME/vorlix-calvane/profiles.db"). One connection per file
// serves the whole process; every call is one transaction under its lock.
// Which profiles are in use is known per process: a profile deleted while
// logged on is hidden at once and its rows go at its last logoff.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapi/objects/prop_value.h"
#include "mapi/local_store/statement_cache.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

struct ServiceRow {
  std::string uid;  // 16 bytes
  std::string name;
  std::string display_name;
};

struct ProviderRow {
  std::string uid;          // 16 bytes, also the provider's section
  std::string service_uid;  // 16 bytes
  std::string mdb_provider; // 16 bytes: the kind of store
  std::string display_name;
};

class ProfileDatabase {
 public:
  // The database of the current configuration folder, created when missing.
  // MAPI_E_CORRUPT_DATA (traced with the file's path) for a file that is not
  // a profile database; the file is then left as it is.
  static HRESULT Open(std::shared_ptr<ProfileDatabase>* out);
  static std::string DefaultPath();
  ~ProfileDatabase();

  const std::string& path() const { return path_; }

  // MAPI_E_NO_ACCESS when the name is taken (also by a deleted profile still
  // in use).
  HRESULT CreateProfile(const std::string& name);
  HRESULT DeleteProfile(const std::string& name);
  HRESULT ListProfiles(std::vector<std::string>* names);
  // MAPI_E_NOT_FOUND for no such (visible) profile.
  HRESULT CheckProfile(const std::string& name);
  HRESULT Logon(const std::string& name);
  HRESULT Logoff(const std::string& name);

  HRESULT AddService(const std::string& profile, const std::string& name, const std::string& display_name,
                     std::string* uid);
  // Removes the service, its providers and their sections.
  HRESULT DeleteService(const std::string& profile, const std::string& uid);
  HRESULT ListServices(const std::string& profile, std::vector<ServiceRow>* services);
  HRESULT FindService(const std::string& profile, const std::string& uid, ServiceRow* service);
  // Replaces the service's store providers.
  HRESULT SetProviders(const std::string& profile, const std::string& service_uid,
                       const std::vector<ProviderRow>& providers);
  HRESULT ListProviders(const std::string& profile, std::vector<ProviderRow>* providers);

  HRESULT ReadSection(const std::string& profile, const std::string& section, PropMap* props);
  HRESULT WriteSection(const std::string& profile, const std::string& section, const PropMap& changed,
                       const std::vector<ULONG>& removed);

 private:
  ProfileDatabase() = default;
  HRESULT OpenFile(const std::string& path);
  // The connection's journal: the write-ahead log, each commit synced.
  HRESULT UseWriteAheadLog();
  HRESULT Begin();
  HRESULT Finish(HRESULT hr);
  HRESULT PurgeProfile(const std::string& name);
  HRESULT ProfileState(const std::string& name, bool* exists, bool* deleted);
  HRESULT Corrupt(HRESULT hr, const char* what);

  std::string path_;
  std::mutex lock_;
  RefPtr<SqliteDatabase> db_;
  std::unique_ptr<StatementCache> statements_;
  std::map<std::u16string, int> logons_;  // by folded name
};
