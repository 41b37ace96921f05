/*
 * Stores profiles, their services, store providers and section properties in one SQLite file. Open
 * hands out one shared object per path, and OpenFile either creates the schema or checks the
 * format row before that object is used. A method that writes takes lock_, calls Begin, runs its
 * statements while hr is good and ends in Finish, which commits or rolls back. The listing methods
 * take the same lock and run a single SELECT. Logon and Logoff keep counts in memory, and those
 * counts decide whether DeleteProfile removes the rows or only marks the profile.
 */
#include "mapi/profile/profile_database.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "mapi/exports/mapi_trace.h"
#include "mapi/local_store/store_sql.h"
#include "platform/known_folders.h"

namespace {

// Written to the info table at creation and compared at each later opening, so changing it makes
// existing files fail with MAPI_E_CORRUPT_DATA.
constexpr const char* kFormatName = "vorlix-profiles-1";

// The INSERT statements for services, providers and sections name no columns, so they depend on
// the column order given here. NOCASE lets SQLite match profile names without regard to ASCII
// case. The sections table has no rowid: its rows lie in primary key order, which keeps the
// properties of one section together.
constexpr const char* kSchema[] = {
    "CREATE TABLE info(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE profiles(name TEXT PRIMARY KEY COLLATE NOCASE, deleted INTEGER NOT NULL DEFAULT 0,"
    " created INTEGER NOT NULL)",
    "CREATE TABLE services(uid BLOB PRIMARY KEY, profile TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL,"
    " display TEXT NOT NULL, ordinal INTEGER NOT NULL)",
    "CREATE TABLE providers(uid BLOB PRIMARY KEY, profile TEXT NOT NULL COLLATE NOCASE, service BLOB NOT NULL,"
    " mdb_provider BLOB NOT NULL, display TEXT NOT NULL, ordinal INTEGER NOT NULL)",
    "CREATE TABLE sections(profile TEXT NOT NULL COLLATE NOCASE, section BLOB NOT NULL, prop INTEGER NOT NULL,"
    " type INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(profile, section, prop)) WITHOUT ROWID",
};

std::mutex g_open_lock;
// The map is never deleted, so it stays usable while other statics are destroyed at exit. Its weak
// pointers do not keep a database open: the connection closes with its last user, and the next
// Open builds a new one.
std::map<std::string, std::weak_ptr<ProfileDatabase>>& OpenDatabases() {
  static auto* databases = new std::map<std::string, std::weak_ptr<ProfileDatabase>>();
  return *databases;
}

std::string NewUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  uint8_t bytes[16];
  GuidToBytes(guid, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 16);
}

}  // namespace

// Returns an empty string when the configuration folder cannot be determined; Open turns that into
// MAPI_E_NOT_FOUND.
std::string ProfileDatabase::DefaultPath() {
  std::string folder;
  if (FAILED(GetKnownFolderPath(KnownFolder::kUserConfig, &folder))) return std::string();
  return JoinPath(JoinPath(folder, "vorlix-calvane"), "profiles.db");
}

HRESULT ProfileDatabase::Open(std::shared_ptr<ProfileDatabase>* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  out->reset();
  const std::string path = DefaultPath();
  if (path.empty()) return MAPI_E_NOT_FOUND;
  // Held until the file is open and entered in the map, so two threads cannot both create the file
  // or end up with two connections to it.
  std::lock_guard<std::mutex> guard(g_open_lock);
  auto& open = OpenDatabases();
  // A path seen for the first time gets an empty weak pointer here, and one whose users are gone
  // has an expired one. Both lock to null and lead to a fresh opening.
  if (auto found = open[path].lock()) {
    *out = std::move(found);
    return S_OK;
  }
  std::shared_ptr<ProfileDatabase> database(new ProfileDatabase());
  const HRESULT hr = database->OpenFile(path);
  if (FAILED(hr)) return hr;
  open[path] = database;
  *out = std::move(database);
  return S_OK;
}

ProfileDatabase::~ProfileDatabase() {
  // Prepared statements must be finalized before SQLite closes their connection. db_ is still null
  // when OpenFile gave up before attaching it.
  statements_.reset();
  if (db_) db_->Close();
}

// Traces the failure and returns hr unchanged, so that callers can return the call itself. It
// serves open and journal errors as well as bad content.
HRESULT ProfileDatabase::Corrupt(HRESULT hr, const char* what) {
  MapiTrace("Profile database %s is not usable (%s, 0x%08x)", path_.c_str(), what, static_cast<unsigned>(hr));
  return hr;
}

HRESULT ProfileDatabase::OpenFile(const std::string& path) {
  path_ = path;
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists) {
    // A folder that is already there is not an error for create_directories.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return E_ACCESSDENIED;
  }
  db_.Attach(new SqliteDatabase());
  statements_ = std::make_unique<StatementCache>(db_.get());
  // CREATE is asked for only when the file was missing, so a file that vanishes after the stat
  // gives an error instead of an empty database without a schema.
  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
  HRESULT hr = AsStoreError(db_->Open(path.c_str(), flags));
  // Waits up to 5000 ms for a lock held by another process before a statement fails as busy.
  if (SUCCEEDED(hr)) hr = AsStoreError(db_->Exec("PRAGMA busy_timeout=5000"));
  if (FAILED(hr)) return Corrupt(hr, "open");
  if (!exists) {
    // SQLite cannot switch to or from the write-ahead log inside a transaction, so this comes
    // before Begin.
    if (FAILED(hr = UseWriteAheadLog())) return Corrupt(hr, "journal");
    if (FAILED(hr = Begin())) return hr;
    for (const char* statement : kSchema) {
      // After the first failure the remaining statements are skipped and Finish rolls back. The
      // tables and the format row are committed together, so a schema is never left half built.
      if (SUCCEEDED(hr)) hr = db_->Exec(statement);
    }
    if (SUCCEEDED(hr)) hr = Sql(db_.get(), "INSERT INTO info VALUES('format', ?)").BindText(kFormatName).Run();
    return Finish(hr);
  }
  // An existing file must be one of ours, else it is left untouched. The
  // query ends before the journal is switched, which no open statement allows.
  {
    Sql format(db_.get(), "SELECT value FROM info WHERE key = 'format'");
    hr = format.Next();
    // Next fails when there is no info table and gives S_FALSE when the table has no format row.
    // Both count as a foreign file, as does a different format name.
    if (FAILED(hr) || hr == S_FALSE || format.Text(0) != kFormatName) {
      return Corrupt(MAPI_E_CORRUPT_DATA, "format");
    }
  }
  hr = UseWriteAheadLog();
  return FAILED(hr) ? Corrupt(hr, "journal") : S_OK;
}

HRESULT ProfileDatabase::UseWriteAheadLog() {
  // A commit in the rollback journal syncs the journal twice, the folder and
  // the file; in the write-ahead log it syncs the log once, and a reader
  // needs no look for a journal left behind. synchronous stays FULL: a
  // profile written is on disk when the call returns. The mode stays with
  // the file, so only its first opening switches it. A file another process
  // holds in the rollback journal cannot switch: it keeps that journal.
  if (FAILED(db_->SetJournal(SqliteJournal::kWal))) {
    MapiTrace("Profile database %s keeps its rollback journal", path_.c_str());
  }
  return AsStoreError(db_->Exec("PRAGMA synchronous = FULL"));
}

// IMMEDIATE takes the write lock at the start, so no other process can change what a method has
// just checked before it writes. Each successful Begin must be followed by Finish, or the
// connection stays inside the transaction.
HRESULT ProfileDatabase::Begin() { return AsStoreError(db_->Exec("BEGIN IMMEDIATE")); }

// Takes the result of the work so far and returns the result of the whole transaction: the first
// error if there was one, else that of the commit.
HRESULT ProfileDatabase::Finish(HRESULT hr) {
  if (FAILED(hr)) {
    db_->Exec("ROLLBACK");
    if (hr == MAPI_E_CORRUPT_DATA) Corrupt(hr, "content");
    return hr;
  }
  const HRESULT committed = AsStoreError(db_->Exec("COMMIT"));
  // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then fail.
  if (FAILED(committed)) db_->Exec("ROLLBACK");
  return committed;
}

// The caller must hold lock_. A missing profile is a success with both flags false, and a profile
// marked deleted sets both to true. The outputs are not touched on failure.
HRESULT ProfileDatabase::ProfileState(const std::string& name, bool* exists, bool* deleted) {
  Sql query(statements_.get(), "SELECT deleted FROM profiles WHERE name = ?");
  query.BindText(name);
  const HRESULT hr = query.Next();
  if (FAILED(hr)) return hr;
  *exists = hr == S_OK;
  *deleted = *exists && query.Int(0) != 0;
  return S_OK;
}

HRESULT ProfileDatabase::CreateProfile(const std::string& name) {
  if (name.empty()) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  bool exists = false, deleted = false;
  hr = ProfileState(name, &exists, &deleted);
  // A row marked deleted also blocks the name, since name is the primary key and the old rows are
  // still in use.
  if (SUCCEEDED(hr) && exists) hr = MAPI_E_NO_ACCESS;
  if (SUCCEEDED(hr)) {
    hr = Sql(statements_.get(), "INSERT INTO profiles(name, deleted, created) VALUES(?, 0, strftime('%s','now'))")
             .BindText(name)
             .Run();
  }
  return Finish(hr);
}

// Runs inside the caller's transaction and under its lock. The first failing DELETE stops the
// rest, and the caller's Finish then restores the rows already removed.
HRESULT ProfileDatabase::PurgeProfile(const std::string& name) {
  static const char* const kPurge[] = {
      "DELETE FROM sections WHERE profile = ?", "DELETE FROM providers WHERE profile = ?",
      "DELETE FROM services WHERE profile = ?", "DELETE FROM profiles WHERE name = ?"};
  HRESULT hr = S_OK;
  for (const char* sql : kPurge) {
    if (SUCCEEDED(hr)) hr = Sql(statements_.get(), sql).BindText(name).Run();
  }
  return hr;
}

HRESULT ProfileDatabase::DeleteProfile(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  bool exists = false, deleted = false;
  hr = ProfileState(name, &exists, &deleted);
  if (SUCCEEDED(hr) && (!exists || deleted)) hr = MAPI_E_NOT_FOUND;
  if (SUCCEEDED(hr)) {
    // Only sessions of this process are counted. With one logged on, the rows must stay readable
    // for it, so the profile is just marked and Logoff purges it later.
    const auto in_use = logons_.find(FoldCase(name));
    if (in_use != logons_.end() && in_use->second > 0) {
      hr = Sql(statements_.get(), "UPDATE profiles SET deleted = 1 WHERE name = ?").BindText(name).Run();
    } else {
      hr = PurgeProfile(name);
    }
  }
  return Finish(hr);
}

HRESULT ProfileDatabase::ListProfiles(std::vector<std::string>* names) {
  names->clear();
  std::lock_guard<std::mutex> guard(lock_);
  // The table keeps its implicit rowid, so the names come in order of creation.
  Sql query(statements_.get(), "SELECT name FROM profiles WHERE deleted = 0 ORDER BY rowid");
  HRESULT hr = S_OK;
  while ((hr = query.Next()) == S_OK) names->push_back(query.Text(0));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ProfileDatabase::CheckProfile(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  bool exists = false, deleted = false;
  const HRESULT hr = ProfileState(name, &exists, &deleted);
  if (FAILED(hr)) return hr;
  return exists && !deleted ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT ProfileDatabase::Logon(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  bool exists = false, deleted = false;
  const HRESULT hr = ProfileState(name, &exists, &deleted);
  if (FAILED(hr)) return hr;
  if (!exists || deleted) return MAPI_E_LOGON_FAILED;
  // Counted under the folded name, so logons that spell the name in different case share one
  // count.
  ++logons_[FoldCase(name)];
  return S_OK;
}

HRESULT ProfileDatabase::Logoff(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = logons_.find(FoldCase(name));
  if (found == logons_.end()) return MAPI_E_INVALID_PARAMETER;
  // With two sessions the first logoff takes the count from 2 to 1 and returns here. The second
  // takes it to 0, drops the entry and goes on to purge the profile if it was marked deleted.
  if (--found->second > 0) return S_OK;
  logons_.erase(found);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  bool exists = false, deleted = false;
  hr = ProfileState(name, &exists, &deleted);
  if (SUCCEEDED(hr) && exists && deleted) hr = PurgeProfile(name);
  return Finish(hr);
}

HRESULT ProfileDatabase::AddService(const std::string& profile, const std::string& name,
                                    const std::string& display_name, std::string* uid) {
  std::lock_guard<std::mutex> guard(lock_);
  *uid = NewUid();
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  bool exists = false, deleted = false;
  hr = ProfileState(profile, &exists, &deleted);
  // Only a missing row is refused. A profile marked deleted still accepts services, as its
  // sessions go on until the last logoff.
  if (SUCCEEDED(hr) && !exists) hr = MAPI_E_NOT_FOUND;
  if (SUCCEEDED(hr)) {
    // The ordinal is one above the highest in the whole table, not just in this profile: with 1, 2
    // and 5 present the new row gets 6, and in an empty table COALESCE makes it 1.
    hr = Sql(statements_.get(),
             "INSERT INTO services VALUES(?, ?, ?, ?, (SELECT COALESCE(MAX(ordinal), 0) + 1 FROM services))")
             .BindBlob(*uid)
             .BindText(profile)
             .BindText(name)
             .BindText(display_name)
             .Run();
  }
  return Finish(hr);
}

HRESULT ProfileDatabase::DeleteService(const std::string& profile, const std::string& uid) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  Sql find(statements_.get(), "SELECT 1 FROM services WHERE profile = ? AND uid = ?");
  hr = find.BindText(profile).BindBlob(uid).Next();
  if (hr == S_FALSE) hr = MAPI_E_NOT_FOUND;
  if (SUCCEEDED(hr)) {
    // This must run before the providers are deleted, because the subquery finds their sections
    // through the provider rows.
    hr = Sql(statements_.get(),
             "DELETE FROM sections WHERE profile = ? AND section IN (SELECT uid FROM providers WHERE service = ?)")
             .BindText(profile)
             .BindBlob(uid)
             .Run();
  }
  if (SUCCEEDED(hr)) hr = Sql(statements_.get(), "DELETE FROM providers WHERE service = ?").BindBlob(uid).Run();
  if (SUCCEEDED(hr)) {
    hr = Sql(statements_.get(), "DELETE FROM sections WHERE profile = ? AND section = ?").BindText(profile).BindBlob(uid).Run();
  }
  if (SUCCEEDED(hr)) hr = Sql(statements_.get(), "DELETE FROM services WHERE uid = ?").BindBlob(uid).Run();
  return Finish(hr);
}

HRESULT ProfileDatabase::ListServices(const std::string& profile, std::vector<ServiceRow>* services) {
  services->clear();
  std::lock_guard<std::mutex> guard(lock_);
  Sql query(statements_.get(), "SELECT uid, name, display FROM services WHERE profile = ? ORDER BY ordinal");
  query.BindText(profile);
  HRESULT hr = S_OK;
  while ((hr = query.Next()) == S_OK) services->push_back({query.Blob(0), query.Text(1), query.Text(2)});
  return FAILED(hr) ? hr : S_OK;
}

// Takes no lock itself: ListServices locks lock_, and a std::mutex must not be locked twice by one
// thread.
HRESULT ProfileDatabase::FindService(const std::string& profile, const std::string& uid, ServiceRow* service) {
  std::vector<ServiceRow> services;
  const HRESULT hr = ListServices(profile, &services);
  if (FAILED(hr)) return hr;
  for (ServiceRow& row : services) {
    if (row.uid == uid) {
      *service = std::move(row);
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT ProfileDatabase::SetProviders(const std::string& profile, const std::string& service_uid,
                                      const std::vector<ProviderRow>& providers) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  // The old rows go in the same transaction as the new ones arrive, so a failed insert brings the
  // old providers back. An empty list just removes them.
  hr = Sql(statements_.get(), "DELETE FROM providers WHERE service = ?").BindBlob(service_uid).Run();
  for (const ProviderRow& row : providers) {
    if (FAILED(hr)) break;
    hr = Sql(statements_.get(),
             "INSERT INTO providers VALUES(?, ?, ?, ?, ?, (SELECT COALESCE(MAX(ordinal), 0) + 1 FROM providers))")
             .BindBlob(row.uid)
             .BindText(profile)
             .BindBlob(service_uid)
             .BindBlob(row.mdb_provider)
             .BindText(row.display_name)
             .Run();
  }
  return Finish(hr);
}

HRESULT ProfileDatabase::ListProviders(const std::string& profile, std::vector<ProviderRow>* providers) {
  providers->clear();
  std::lock_guard<std::mutex> guard(lock_);
  Sql query(statements_.get(),
            "SELECT uid, service, mdb_provider, display FROM providers WHERE profile = ? ORDER BY ordinal");
  query.BindText(profile);
  HRESULT hr = S_OK;
  while ((hr = query.Next()) == S_OK) {
    ProviderRow row{query.Blob(0), query.Blob(1), query.Blob(2), query.Text(3)};
    // Callers copy and compare these as 16-byte UIDs, so a row with any other length fails the
    // whole listing instead of being passed on.
    if (row.uid.size() != 16 || row.service_uid.size() != 16 || row.mdb_provider.size() != 16) {
      return Corrupt(MAPI_E_CORRUPT_DATA, "provider");
    }
    providers->push_back(std::move(row));
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ProfileDatabase::ReadSection(const std::string& profile, const std::string& section, PropMap* props) {
  props->clear();
  std::lock_guard<std::mutex> guard(lock_);
  Sql query(statements_.get(), "SELECT prop, type, value FROM sections WHERE profile = ? AND section = ?");
  query.BindText(profile).BindBlob(section);
  HRESULT hr = S_OK;
  while ((hr = query.Next()) == S_OK) {
    PropVal value;
    // The type is stored beside the value and selects how the blob is decoded. One unreadable
    // property fails the whole read, so callers never take a partial section for a success.
    if (FAILED(DeserializePropVal(static_cast<ULONG>(query.Int(1)), query.Blob(2), &value)) ||
        !IsSupportedType(value.type)) {
      return Corrupt(MAPI_E_CORRUPT_DATA, "section");
    }
    (*props)[static_cast<ULONG>(query.Int(0))] = std::move(value);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ProfileDatabase::WriteSection(const std::string& profile, const std::string& section, const PropMap& changed,
                                      const std::vector<ULONG>& removed) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  // Removals run before the writes, so an id named in both lists ends up with its new value.
  // Removing an id that is not stored is no error.
  for (ULONG id : removed) {
    if (FAILED(hr)) break;
    hr = Sql(statements_.get(), "DELETE FROM sections WHERE profile = ? AND section = ? AND prop = ?")
             .BindText(profile)
             .BindBlob(section)
             .Bind(id)
             .Run();
  }
  for (const auto& [id, value] : changed) {
    if (FAILED(hr)) break;
    // The primary key is profile, section and prop without the type, so a value written with a new
    // type replaces the old one.
    hr = Sql(statements_.get(), "INSERT OR REPLACE INTO sections VALUES(?, ?, ?, ?, ?)")
             .BindText(profile)
             .BindBlob(section)
             .Bind(id)
             .Bind(value.type)
             .BindBlob(SerializePropVal(value))
             .Run();
  }
  return Finish(hr);
}
