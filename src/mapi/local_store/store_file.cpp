#include "mapi/local_store/store_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "mapi/exports/mapi_trace.h"
#include "platform/code_page.h"
#include "mapi/local_store/store_sql.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

// How many overlays this process has made: an opening that found none looks
// for its own again only when this changed.
std::atomic<uint64_t>& OverlaysMade() {
  static std::atomic<uint64_t> made{0};
  return made;
}

constexpr const char* kFormatName = "vorlix-local-store-1";
constexpr const char* kOverlayFormatName = "vorlix-store-overlay-1";

// An overlay adds to the local schema the base object each row stands for
// (0 for the overlay's own objects), deletion marks (bit 1 the object is
// deleted, bit 2 its base recipients and attachments are replaced), the
// base properties deleted and the property id of each of its own names.
constexpr const char* kOverlaySchema =
    "ALTER TABLE objects ADD COLUMN base_nid INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE objects ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE deleted_props(object INTEGER NOT NULL, prop INTEGER NOT NULL, PRIMARY KEY(object, prop))"
    " WITHOUT ROWID;"
    "ALTER TABLE names ADD COLUMN prop INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX names_prop ON names(prop);";
constexpr int64_t kDeletedObject = 1;
// A read of some values names at most this many ids in one statement; a
// longer list reads all of the object's values.
constexpr size_t kMostIdsAskedTogether = 64;
constexpr int64_t kReplacedChildren = 2;

constexpr const char* kSchema =
    "CREATE TABLE store_info(key TEXT PRIMARY KEY, value BLOB);"
    "CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " assoc INTEGER NOT NULL, number INTEGER NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,"
    " version INTEGER NOT NULL);"
    "CREATE INDEX objects_parent ON objects(parent, kind, id);"
    "CREATE TABLE props(object INTEGER NOT NULL, prop INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(object, prop)) WITHOUT ROWID;"
    "CREATE TABLE names(id INTEGER PRIMARY KEY AUTOINCREMENT, guid BLOB NOT NULL, kind INTEGER NOT NULL,"
    " lid INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(guid, kind, lid, name));"
    "CREATE TABLE faults(operation TEXT NOT NULL, code INTEGER NOT NULL, remaining INTEGER NOT NULL,"
    " object INTEGER NOT NULL, tag INTEGER NOT NULL);";

}  // namespace

int64_t CurrentFiletime() {
  using namespace std::chrono;
  const int64_t unix100ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return unix100ns + 116444736000000000LL;
}

StoreFile::~StoreFile() {
  // A store's held names are written at its close; what cannot be written
  // now is given again by a later opening (no value was written under it).
  if (db_ && !base_ && HoldsNames()) Writable();
  statements_.reset();
  if (db_) db_->Close();
}

HRESULT StoreFile::OpenFile(const std::string& path, bool create, bool wal) {
  statements_.reset();
  db_.Attach(new SqliteDatabase());
  statements_ = std::make_unique<StatementCache>(db_.get());
  state_ = CachedState{};
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  HRESULT hr = db_->Open(path.c_str(), flags);
  if (FAILED(hr)) return AsStoreError(hr);
  hr = db_->Exec("PRAGMA busy_timeout=5000");
  // The connection opens in the persistent rollback journal. An overlay
  // keeps a rollback journal, deleted after each commit: switching a file to
  // WAL rewrites and syncs its header, and every open would switch it back
  // and forth although a read writes nothing. Its commits sync
  // (synchronous=FULL). A store's commits append to its write-ahead log
  // without a sync (synchronous=NORMAL): a commit is in the file once it
  // returns, whatever happens to the process (a killed migration keeps
  // every stamp it wrote), and the log is synced at each checkpoint, so the
  // file stays sound; only a power loss can take back the last commits, and
  // a stamp taken back means its message is migrated again.
  if (SUCCEEDED(hr)) hr = db_->Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  if (SUCCEEDED(hr)) hr = db_->Exec(wal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
  if (SUCCEEDED(hr)) changes_ = StoreChangeCounter(path);
  return AsStoreError(hr);
}

HRESULT StoreFile::Create(const std::string& path, std::unique_ptr<StoreFile>* out) {
  out->reset();
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return MAPI_E_COLLISION;
  std::unique_ptr<StoreFile> store(new StoreFile());
  HRESULT hr = store->OpenFile(path, true, true);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CoCreateGuid(&store->uid_))) return hr;
  if (FAILED(hr = store->Begin())) return hr;
  hr = store->CreateSchema(false);
  int64_t root = 0;
  if (SUCCEEDED(hr)) hr = store->NewObject(0, MAPI_FOLDER, false, 0, &root);
  if (SUCCEEDED(hr) && root != kRootFolderId) hr = MAPI_E_CORRUPT_DATA;
  if (FAILED(hr)) {
    store->Rollback();
    return hr;
  }
  if (FAILED(hr = store->Commit())) return hr;
  store->path_ = path;
  store->held_names_ = HeldNamesOf(path);
  *out = std::move(store);
  return S_OK;
}

HRESULT StoreFile::CreateSchema(bool overlay) {
  uint8_t uid[16];
  GuidToBytes(uid_, uid);
  HRESULT hr = S_OK;
  // The wrapper runs one statement per call.
  std::string schema = kSchema;
  if (overlay) schema += kOverlaySchema;
  for (size_t start = 0; SUCCEEDED(hr) && start < schema.size();) {
    const size_t end = schema.find(';', start);
    hr = db_->Exec(schema.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (SUCCEEDED(hr)) {
    hr = Sql(statements_.get(), "INSERT INTO store_info VALUES('format', ?)")
             .BindText(overlay ? kOverlayFormatName : kFormatName)
             .Run();
  }
  if (SUCCEEDED(hr)) {
    hr = Sql(statements_.get(), "INSERT INTO store_info VALUES('uid', ?)")
             .BindBlob(std::string(reinterpret_cast<const char*>(uid), 16))
             .Run();
  }
  // The overlay's own objects take ids the base does not use.
  if (SUCCEEDED(hr) && overlay) {
    hr = Sql(statements_.get(), "INSERT INTO sqlite_sequence(name, seq) VALUES('objects', ?)").Bind(kOverlayFirstId - 1).Run();
  }
  return hr;
}

namespace {
// "<path>.aside-YYYYMMDDTHHMMSSZ", a name no other overlay takes.
std::string AsideName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &parts);
  std::string name = path + ".aside-" + stamp;
  struct stat info;
  for (int n = 2; ::stat(name.c_str(), &info) == 0; ++n) name = path + ".aside-" + stamp + "-" + std::to_string(n);
  return name;
}

// The whole file checked once (PRAGMA quick_check), so that damage shows at
// its opening and not halfway through some later call. The check reads every
// page once, through a page cache of a few pages that it reuses: the
// connection's own cache would take a fresh buffer for each of its first
// thousands of pages, and a mapping of the file would be faulted in page by
// page and then unmapped (an unmapping stalls every thread of the process),
// each costing more than the read calls. The connection's cache is as it was
// after it.
bool IsSoundFile(SqliteDatabase* db) {
  bool sized = false;
  int64_t cache_size = 0;
  {
    Sql size(db, "PRAGMA cache_size");
    sized = size.Next() == S_OK;
    if (sized) cache_size = size.Int(0);
  }
  db->Exec("PRAGMA cache_size=64");
  bool sound = false;
  {
    Sql check(db, "PRAGMA quick_check");
    sound = check.Next() == S_OK && check.Text(0) == "ok";
  }
  if (sized) db->Exec(("PRAGMA cache_size=" + std::to_string(cache_size)).c_str());
  return sound;
}

// The reason an existing overlay cannot serve the base with this record
// key, or null when it can.
const char* OverlayMismatch(SqliteDatabase* db, const std::string& record_key) {
  if (!IsSoundFile(db)) return "damaged";
  Sql format(db, "SELECT value FROM store_info WHERE key='format'");
  if (format.Next() != S_OK || format.Text(0) != kOverlayFormatName) return "not an overlay";
  Sql uid(db, "SELECT value FROM store_info WHERE key='uid'");
  if (uid.Next() != S_OK || uid.Blob(0) != record_key) return "made for another file";
  return nullptr;
}
}  // namespace

HRESULT StoreFile::OpenOverlay(const std::string& path, std::unique_ptr<StoreBase> base,
                               std::unique_ptr<StoreFile>* out) {
  out->reset();
  if (base == nullptr) return MAPI_E_INVALID_PARAMETER;
  const std::string record_key = base->RecordKey();
  if (record_key.size() != 16) return MAPI_E_CORRUPT_DATA;
  std::unique_ptr<StoreFile> store(new StoreFile());
  store->uid_ = GuidFromBytes(reinterpret_cast<const uint8_t*>(record_key.data()));
  store->id_bytes_ = 4;
  store->root_id_ = base->RootId();
  store->base_ = std::move(base);
  store->held_names_ = HeldNamesOf(path);
  struct stat info;
  bool exists = ::stat(path.c_str(), &info) == 0;
  HRESULT hr = S_OK;
  if (exists) {
    const char* reason = "not a regular file";
    if (S_ISREG(info.st_mode)) {
      hr = store->OpenFile(path, false, false);
      reason = FAILED(hr) ? "unreadable" : OverlayMismatch(store->db_.get(), record_key);
    }
    if (reason != nullptr) {
      store->statements_.reset();
      if (store->db_) store->db_->Close();
      store->db_.Release();
      const std::string aside = AsideName(path);
      if (::rename(path.c_str(), aside.c_str()) != 0) return HresultFromErrno(errno);
      for (const char* suffix : {"-journal", "-wal", "-shm"}) ::rename((path + suffix).c_str(), (aside + suffix).c_str());
      MapiTrace("Warning: the overlay %s is %s; it was set aside as %s and is not applied", path.c_str(), reason,
                aside.c_str());
      exists = false;
    }
  }
  store->overlay_path_ = path;
  if (!exists) {
    // Made by the first write; until then the base alone is read.
    store->changes_ = StoreChangeCounter(path);
  } else if (FAILED(hr = store->SettleOverlayNames())) {
    return hr;
  }
  *out = std::move(store);
  return S_OK;
}

HRESULT StoreFile::Open(const std::string& path, std::unique_ptr<StoreFile>* out) {
  out->reset();
  struct stat info;
  // SQLite would create a missing file (and retries files it cannot open).
  if (::stat(path.c_str(), &info) != 0) return MAPI_E_NOT_FOUND;
  if (!S_ISREG(info.st_mode)) return MAPI_E_CORRUPT_DATA;
  std::unique_ptr<StoreFile> store(new StoreFile());
  HRESULT hr = store->OpenFile(path, false, true);
  if (FAILED(hr)) return hr;
  if (!IsSoundFile(store->db_.get())) return MAPI_E_CORRUPT_DATA;
  bool exists = false;
  if (FAILED(store->db_->DoesTableExist("store_info", &exists)) || !exists) return MAPI_E_CORRUPT_DATA;
  Sql format(store->db_.get(), "SELECT value FROM store_info WHERE key='format'");
  if (format.Next() != S_OK || format.Text(0) != kFormatName) return MAPI_E_CORRUPT_DATA;
  Sql uid(store->db_.get(), "SELECT value FROM store_info WHERE key='uid'");
  if (uid.Next() != S_OK) return MAPI_E_CORRUPT_DATA;
  const std::string bytes = uid.Blob(0);
  if (bytes.size() != 16) return MAPI_E_CORRUPT_DATA;
  store->uid_ = GuidFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()));
  ObjectRow root;
  if (FAILED(store->GetObject(kRootFolderId, &root)) || root.kind != MAPI_FOLDER) return MAPI_E_CORRUPT_DATA;
  store->path_ = path;
  store->held_names_ = HeldNamesOf(path);
  *out = std::move(store);
  return S_OK;
}

HRESULT StoreFile::Writable() {
  if (!base_) return WriteStoreHeldNames();
  const bool opened = !db_;
  if (!opened) {
    // Names held in memory are written by the next write that is not
    // inside a transaction already.
    bool open = false;
    if (HeldIds().empty() || FAILED(db_->GetExplicitTransactionOpen(&open)) || open) return S_OK;
  }
  HRESULT hr = opened ? OpenFile(overlay_path_, true, false) : S_OK;
  // Another opening of the same base may make it at the same time: the
  // schema is made once, under the file's write lock.
  if (SUCCEEDED(hr)) hr = AsStoreError(db_->Exec("BEGIN IMMEDIATE"));
  bool made = false;
  if (SUCCEEDED(hr)) hr = db_->DoesTableExist("store_info", &made);
  if (SUCCEEDED(hr) && !made) hr = CreateSchema(true);
  std::vector<std::pair<ULONG, NamedKey>> written;
  if (SUCCEEDED(hr)) hr = WriteHeldNames(&written);
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    if (opened) {
      statements_.reset();
      if (db_) db_->Close();
      db_.Release();
    }
    return AsStoreError(hr);
  }
  DropHeldNames(written);
  // Committed: the other openings of this process may now find it.
  if (!made) OverlaysMade().fetch_add(1);
  return S_OK;
}

HRESULT StoreFile::WriteStoreHeldNames() {
  // Names held in memory are written by the next write that is not inside
  // a transaction already, in one transaction of their own before it.
  bool open = false;
  if (!db_ || !HoldsNames() || FAILED(db_->GetExplicitTransactionOpen(&open)) || open) return S_OK;
  HRESULT hr = Sql(statements_.get(), "BEGIN IMMEDIATE").Run();
  std::vector<std::pair<ULONG, NamedKey>> written;
  if (SUCCEEDED(hr)) hr = WriteHeldNames(&written);
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    return AsStoreError(hr);
  }
  DropHeldNames(written);
  return S_OK;
}

HRESULT StoreFile::Begin() {
  const HRESULT hr = Writable();
  if (FAILED(hr)) return hr;
  // Prepared once per connection, as every save begins and commits one.
  return Sql(statements_.get(), "BEGIN IMMEDIATE").Run();
}
HRESULT StoreFile::Commit() {
  if (!db_) return S_OK;
  // What the transaction wrote is seen by other connections from now on.
  ChangeMark mark(this);
  return Sql(statements_.get(), "COMMIT").Run();
}
StoreFile::ReadSnapshot::ReadSnapshot(StoreFile* file) : file_(file) {
  bool open = false;
  if (!file_->db_ || FAILED(file_->db_->GetExplicitTransactionOpen(&open)) || open) return;
  began_ = SUCCEEDED(Sql(file_->statements_.get(), "BEGIN").Run());
}

StoreFile::ReadSnapshot::~ReadSnapshot() {
  // A read's end; a fault counted down meanwhile is kept with it.
  if (began_ && FAILED(Sql(file_->statements_.get(), "COMMIT").Run())) file_->Rollback();
}

void StoreFile::Rollback() {
  if (!db_) return;
  // It may take back a setting or a fault written inside the transaction.
  ChangeMark mark(this, true);
  bool open = false;
  if (SUCCEEDED(db_->GetExplicitTransactionOpen(&open)) && open) db_->Exec("ROLLBACK");
}

void StoreFile::Changed(bool state_write) {
  if (!changes_) {
    state_.loaded = false;
    return;
  }
  const uint64_t before = changes_->fetch_add(1);
  // A write of this connection that leaves the settings and faults alone
  // keeps what was read of them, unless another connection wrote since they
  // were read (its mark moved the count on too). An overlay's state also
  // follows its rows and names: it is read again after any write.
  if (state_write || base_ || !state_.loaded || state_.seen != before) {
    state_.loaded = false;
    return;
  }
  state_.seen = before + 1;
}

HRESULT StoreFile::LoadState() {
  if (!db_) {
    // An overlay not made yet, unless another opening made it meanwhile.
    // Until then the two count their changes apart, so the file is looked
    // for again only after this process made some overlay: not on every
    // read, which would cost a lookup of its path each time.
    const uint64_t made_count = OverlaysMade().load();
    if (state_.loaded && state_.seen == made_count) return S_OK;
    struct stat info;
    bool made = false;
    if (::stat(overlay_path_.c_str(), &info) != 0 || FAILED(OpenFile(overlay_path_, false, false)) ||
        FAILED(db_->DoesTableExist("store_info", &made)) || !made) {
      statements_.reset();
      if (db_) db_->Close();
      db_.Release();
      state_ = CachedState{};
      state_.loaded = true;
      state_.seen = made_count;
      state_.overlay_empty = true;
      return S_OK;
    }
  }
  const uint64_t now = changes_ ? changes_->load() : 0;
  if (state_.loaded && state_.seen == now) return S_OK;
  CachedState state;
  state.seen = now;
  Sql settings(statements_.get(), "SELECT name, value FROM settings");
  HRESULT hr;
  while ((hr = settings.Next()) == S_OK) state.settings[settings.Text(0)] = settings.Int(1);
  if (FAILED(hr)) return hr;
  Sql faults(statements_.get(), "SELECT EXISTS(SELECT 1 FROM faults WHERE remaining>0)");
  if (FAILED(hr = faults.Next())) return hr;
  state.faults_armed = hr == S_OK && faults.Int(0) != 0;
  if (base_) {
    Sql rows(statements_.get(),
             "SELECT EXISTS(SELECT 1 FROM objects) OR EXISTS(SELECT 1 FROM props) OR"
             " EXISTS(SELECT 1 FROM deleted_props) OR EXISTS(SELECT 1 FROM names)");
    if (FAILED(hr = rows.Next())) return hr;
    state.overlay_empty = hr == S_OK && rows.Int(0) == 0;
    Sql names(statements_.get(), "SELECT prop FROM names");
    while ((hr = names.Next()) == S_OK) state.own_name_ids.insert(static_cast<ULONG>(names.Int(0)));
    if (FAILED(hr)) return hr;
  }
  state.loaded = true;
  state_ = std::move(state);
  return S_OK;
}

HRESULT StoreFile::BaseOnly(bool* only) {
  *only = false;
  if (!base_) return S_OK;
  const HRESULT hr = LoadState();
  if (FAILED(hr)) return hr;
  *only = state_.overlay_empty;
  return S_OK;
}

HRESULT StoreFile::NewObject(int64_t parent, ULONG kind, bool associated, ULONG number, int64_t* id) {
  *id = 0;
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  const int64_t now = CurrentFiletime();
  Sql insert(statements_.get(), "INSERT INTO objects(parent, kind, assoc, number, created, modified, version) VALUES(?,?,?,?,?,?,1)");
  HRESULT hr = insert.Bind(parent).Bind(kind).Bind(associated ? 1 : 0).Bind(number).Bind(now).Bind(now).Run();
  if (FAILED(hr)) return hr;
  Sql last(statements_.get(), "SELECT last_insert_rowid()");
  if (last.Next() != S_OK) return MAPI_E_CALL_FAILED;
  *id = last.Int(0);
  return S_OK;
}

bool StoreFile::IsBaseId(int64_t id) const {
  return base_ != nullptr && id != 0 && (id < kOverlayFirstId || id >= (int64_t{1} << 32));
}

HRESULT StoreFile::DeletionOf(int64_t id, int64_t* bits) {
  *bits = 0;
  Sql query(statements_.get(), "SELECT deleted FROM objects WHERE id=?");
  query.Bind(id);
  const HRESULT hr = query.Next();
  if (hr == S_OK) *bits = query.Int(0);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::EnsureShadow(int64_t id) {
  ChangeMark mark(this);
  Sql query(statements_.get(), "SELECT 1 FROM objects WHERE id=?");
  query.Bind(id);
  HRESULT hr = query.Next();
  if (hr != S_FALSE) return FAILED(hr) ? hr : S_OK;
  ObjectRow row;
  if (FAILED(hr = base_->GetObject(id, &row))) return hr;
  return Sql(statements_.get(),
             "INSERT INTO objects(id, parent, kind, assoc, number, created, modified, version, base_nid, deleted)"
             " VALUES(?,?,?,?,?,?,?,?,?,0)")
      .Bind(id)
      .Bind(row.parent)
      .Bind(row.kind)
      .Bind(row.associated ? 1 : 0)
      .Bind(row.number)
      .Bind(row.created)
      .Bind(row.modified)
      .Bind(row.version)
      .Bind(id)
      .Run();
}

HRESULT StoreFile::GetObject(int64_t id, ObjectRow* row) {
  *row = ObjectRow{};
  bool base_only = false;
  HRESULT hr = BaseOnly(&base_only);
  if (FAILED(hr)) return hr;
  if (base_only) return IsBaseId(id) ? base_->GetObject(id, row) : MAPI_E_NOT_FOUND;
  Sql query(statements_.get(), base_ ? "SELECT parent, kind, assoc, number, created, modified, version, deleted FROM objects"
                               " WHERE id=?"
                             : "SELECT parent, kind, assoc, number, created, modified, version FROM objects WHERE id=?");
  query.Bind(id);
  hr = query.Next();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return IsBaseId(id) ? base_->GetObject(id, row) : MAPI_E_NOT_FOUND;
  if (base_ && (query.Int(7) & kDeletedObject) != 0) return MAPI_E_NOT_FOUND;
  row->id = id;
  row->parent = query.Int(0);
  row->kind = static_cast<ULONG>(query.Int(1));
  row->associated = query.Int(2) != 0;
  row->number = static_cast<ULONG>(query.Int(3));
  row->created = query.Int(4);
  row->modified = query.Int(5);
  row->version = query.Int(6);
  return S_OK;
}

HRESULT StoreFile::SetParent(int64_t id, int64_t parent) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  if (IsBaseId(id)) {
    const HRESULT hr = EnsureShadow(id);
    if (FAILED(hr)) return hr;
  }
  return Sql(statements_.get(), "UPDATE objects SET parent=? WHERE id=?").Bind(parent).Bind(id).Run();
}

HRESULT StoreFile::Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) {
  ids->clear();
  bool base_only = false;
  HRESULT hr = BaseOnly(&base_only);
  if (FAILED(hr)) return hr;
  if (base_only) return IsBaseId(parent) ? base_->Children(parent, kind, associated, ids) : S_OK;
  if (IsBaseId(parent)) {
    // The base's children, less those deleted or moved away; the parts of a
    // message whose parts were replaced come only from the overlay.
    const int64_t owner = base_->OwnerOf(parent);
    const bool part = kind == MAPI_MAILUSER || kind == MAPI_ATTACH || owner != parent;
    int64_t owner_bits = 0;
    if (part && FAILED(hr = DeletionOf(owner, &owner_bits))) return hr;
    if ((owner_bits & kReplacedChildren) == 0) {
      std::vector<int64_t> base_ids;
      if (FAILED(hr = base_->Children(parent, kind, associated, &base_ids))) return hr;
      for (int64_t child : base_ids) {
        if (!part) {
          Sql shadow(statements_.get(), "SELECT parent, deleted FROM objects WHERE id=?");
          shadow.Bind(child);
          if (FAILED(hr = shadow.Next())) return hr;
          if (hr == S_OK && (shadow.Int(0) != parent || (shadow.Int(1) & kDeletedObject) != 0)) continue;
        }
        ids->push_back(child);
      }
    }
  }
  const size_t from_base = ids->size();
  Sql query(statements_.get(), base_ ? "SELECT id FROM objects WHERE parent=? AND kind=? AND (?<0 OR assoc=?)"
                               " AND (deleted & 1)=0 ORDER BY id"
                             : "SELECT id FROM objects WHERE parent=? AND kind=? AND (?<0 OR assoc=?) ORDER BY id");
  query.Bind(parent).Bind(kind).Bind(associated).Bind(associated);
  while ((hr = query.Next()) == S_OK) {
    const int64_t child = query.Int(0);
    if (std::find(ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(from_base), child) ==
        ids->begin() + static_cast<std::ptrdiff_t>(from_base)) {
      ids->push_back(child);
    }
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::ChildRows(int64_t parent, ULONG kind, std::vector<ObjectRow>* rows) {
  rows->clear();
  HRESULT hr = S_OK;
  if (base_) {
    // Merged with the base's children: one by one.
    std::vector<int64_t> ids;
    if (FAILED(hr = Children(parent, kind, -1, &ids))) return hr;
    for (int64_t id : ids) {
      ObjectRow row;
      if (FAILED(hr = GetObject(id, &row))) return hr;
      rows->push_back(row);
    }
    return S_OK;
  }
  Sql query(statements_.get(),
            "SELECT id, assoc, number, created, modified, version FROM objects WHERE parent=? AND kind=? ORDER BY id");
  query.Bind(parent).Bind(kind);
  while ((hr = query.Next()) == S_OK) {
    ObjectRow row;
    row.id = query.Int(0);
    row.parent = parent;
    row.kind = kind;
    row.associated = query.Int(1) != 0;
    row.number = static_cast<ULONG>(query.Int(2));
    row.created = query.Int(3);
    row.modified = query.Int(4);
    row.version = query.Int(5);
    rows->push_back(row);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::LoadProps(int64_t id, PropMap* props) { return LoadPropsOf(id, nullptr, props); }

HRESULT StoreFile::LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props) {
  HRESULT hr = LoadPropsOf(id, nullptr, props, max_bytes);
  if (FAILED(hr) || max_bytes == UINT64_MAX) return hr;
  // The overlay's own values are counted once read.
  if (SerializedPropMapSize(*props) <= max_bytes) return S_OK;
  props->clear();
  return MAPI_E_TOO_BIG;
}

HRESULT StoreFile::LoadSomeProps(int64_t id, const std::vector<ULONG>& ids, PropMap* props) {
  return LoadPropsOf(id, &ids, props);
}

namespace {
// The values of a query's rows (prop, type, value) into props, over what
// props holds.
HRESULT ReadPropRows(Sql* query, PropMap* props) {
  HRESULT hr;
  while ((hr = query->Next()) == S_OK) {
    PropVal value;
    const HRESULT parsed = DeserializePropVal(static_cast<ULONG>(query->Int(1)), query->Blob(2), &value);
    if (FAILED(parsed)) return parsed;
    (*props)[static_cast<ULONG>(query->Int(0))] = std::move(value);
  }
  return FAILED(hr) ? hr : S_OK;
}
}  // namespace

HRESULT StoreFile::LoadPropsOf(int64_t id, const std::vector<ULONG>* ids, PropMap* props, uint64_t max_bytes) {
  props->clear();
  bool base_only = false;
  HRESULT hr = BaseOnly(&base_only);
  if (FAILED(hr)) return hr;
  const bool from_base = base_ && (id == 0 || IsBaseId(id));
  const auto load_base = [&] {
    if (ids != nullptr) return base_->LoadSomeProps(id, *ids, props);
    return max_bytes == UINT64_MAX ? base_->LoadProps(id, props) : base_->LoadPropsWithin(id, max_bytes, props);
  };
  if (base_only) return from_base ? load_base() : S_OK;
  if (from_base) {
    if (FAILED(hr = load_base())) return hr;
    // A value the base object carries at the id of one of the overlay's own
    // names (an id the base's name map does not assign) has no name of its
    // own: the overlay's name owns the id.
    for (ULONG own : state_.own_name_ids) {
      if (props->erase(own) != 0) {
        MapiTrace("The base object 0x%llX carries a value at 0x%X, the id of one of the overlay's names; it is not shown",
                  static_cast<unsigned long long>(id), static_cast<unsigned>(own));
      }
    }
    Sql deleted(statements_.get(), "SELECT prop FROM deleted_props WHERE object=?");
    deleted.Bind(id);
    while ((hr = deleted.Next()) == S_OK) props->erase(static_cast<ULONG>(deleted.Int(0)));
    if (FAILED(hr)) return hr;
  }
  if (ids != nullptr && !from_base && !ids->empty() && ids->size() <= kMostIdsAskedTogether) {
    // Only the rows asked for, in one statement: the object's other rows (a
    // body, an attachment's data) are not read. The list is padded to a
    // power of two (repeating an id), so a few statement texts serve.
    size_t slots = 4;
    while (slots < ids->size()) slots *= 2;
    std::string sql = "SELECT prop, type, value FROM props WHERE object=? AND prop IN (?";
    for (size_t i = 1; i < slots; ++i) sql += ",?";
    sql += ")";
    Sql query(statements_.get(), sql.c_str());
    query.Bind(id);
    for (size_t i = 0; i < slots; ++i) query.Bind((*ids)[std::min(i, ids->size() - 1)]);
    return ReadPropRows(&query, props);
  }
  Sql query(statements_.get(), "SELECT prop, type, value FROM props WHERE object=?");
  query.Bind(id);
  return ReadPropRows(&query, props);
}

HRESULT StoreFile::ReplaceProps(int64_t id, const PropMap& props) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  if (!base_ || (id != 0 && !IsBaseId(id))) return ReplaceOwnProps(id, props);
  HRESULT hr = Sql(statements_.get(), "DELETE FROM props WHERE object=?").Bind(id).Run();
  if (SUCCEEDED(hr)) {
    // Only what differs from the base is kept; base values not in props
    // are marked deleted.
    PropMap original;
    if (SUCCEEDED(hr = Sql(statements_.get(), "DELETE FROM deleted_props WHERE object=?").Bind(id).Run())) {
      hr = base_->LoadProps(id, &original);
    }
    for (const auto& [prop_id, value] : original) {
      if (FAILED(hr)) break;
      const auto wanted = props.find(prop_id);
      if (wanted == props.end()) {
        hr = Sql(statements_.get(), "INSERT INTO deleted_props(object, prop) VALUES(?,?)").Bind(id).Bind(prop_id).Run();
      }
    }
    for (const auto& [prop_id, value] : props) {
      if (FAILED(hr)) break;
      const auto same = original.find(prop_id);
      if (same == original.end() || !(same->second == value)) hr = SetProp(id, prop_id, value);
    }
  }
  return hr;
}

HRESULT StoreFile::ReplaceOwnProps(int64_t id, const PropMap& props) {
  // Only the rows that change are written: a save that changes one value
  // (a stamp) rewrites that row, not the pages of the body and the other
  // values beside it.
  std::map<ULONG, std::pair<int64_t, std::string>> stored;
  Sql query(statements_.get(), "SELECT prop, type, value FROM props WHERE object=?");
  query.Bind(id);
  HRESULT hr;
  while ((hr = query.Next()) == S_OK) stored[static_cast<ULONG>(query.Int(0))] = {query.Int(1), query.Blob(2)};
  if (FAILED(hr)) return hr;
  hr = S_OK;
  for (const auto& [prop_id, row] : stored) {
    if (props.count(prop_id) != 0) continue;
    hr = Sql(statements_.get(), "DELETE FROM props WHERE object=? AND prop=?").Bind(id).Bind(prop_id).Run();
    if (FAILED(hr)) return hr;
  }
  for (const auto& [prop_id, value] : props) {
    std::string bytes = SerializePropVal(value);
    const auto same = stored.find(prop_id);
    if (same != stored.end() && same->second.first == static_cast<int64_t>(value.type) && same->second.second == bytes) {
      continue;
    }
    hr = Sql(statements_.get(), "INSERT OR REPLACE INTO props(object, prop, type, value) VALUES(?,?,?,?)")
             .Bind(id)
             .Bind(prop_id)
             .Bind(value.type)
             .BindBlob(bytes)
             .Run();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT StoreFile::SetProp(int64_t id, ULONG prop_id, const PropVal& value) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  if (base_) {
    const HRESULT hr =
        Sql(statements_.get(), "DELETE FROM deleted_props WHERE object=? AND prop=?").Bind(id).Bind(prop_id).Run();
    if (FAILED(hr)) return hr;
  }
  return Sql(statements_.get(), "INSERT OR REPLACE INTO props(object, prop, type, value) VALUES(?,?,?,?)")
      .Bind(id)
      .Bind(prop_id)
      .Bind(value.type)
      .BindBlob(SerializePropVal(value))
      .Run();
}

HRESULT StoreFile::DeleteProp(int64_t id, ULONG prop_id) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  const HRESULT hr = Sql(statements_.get(), "DELETE FROM props WHERE object=? AND prop=?").Bind(id).Bind(prop_id).Run();
  if (FAILED(hr) || !base_ || (id != 0 && !IsBaseId(id))) return hr;
  return Sql(statements_.get(), "INSERT OR IGNORE INTO deleted_props(object, prop) VALUES(?,?)").Bind(id).Bind(prop_id).Run();
}

HRESULT StoreFile::Touch(int64_t id, int64_t now, bool bump_version) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  if (IsBaseId(id)) {
    const HRESULT hr = EnsureShadow(id);
    if (FAILED(hr)) return hr;
  }
  return Sql(statements_.get(), "UPDATE objects SET modified=?, version=version+? WHERE id=?")
      .Bind(now)
      .Bind(bump_version ? 1 : 0)
      .Bind(id)
      .Run();
}

HRESULT StoreFile::DeleteTree(int64_t id) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this);
  if (IsBaseId(id)) {
    // A base folder or message is marked deleted; a part of a message marks
    // the message's base parts as replaced (parts are only ever replaced
    // all together, when the message is saved).
    const int64_t owner = base_->OwnerOf(id);
    HRESULT hr = EnsureShadow(owner);
    if (FAILED(hr)) return hr;
    const int64_t bit = owner == id ? kDeletedObject : kReplacedChildren;
    if (FAILED(hr = Sql(statements_.get(), "UPDATE objects SET deleted=deleted|? WHERE id=?").Bind(bit).Bind(owner).Run())) {
      return hr;
    }
    if (owner != id) return S_OK;
    if (FAILED(hr = Sql(statements_.get(), "DELETE FROM props WHERE object=?").Bind(id).Run())) return hr;
    // The overlay's own objects below it go with it.
    Sql children(statements_.get(), "SELECT id FROM objects WHERE parent=? AND base_nid=0");
    children.Bind(id);
    std::vector<int64_t> own;
    while ((hr = children.Next()) == S_OK) own.push_back(children.Int(0));
    if (FAILED(hr)) return hr;
    for (int64_t child : own) {
      if (FAILED(hr = DeleteOverlayTree(child))) return hr;
    }
    return S_OK;
  }
  return DeleteOverlayTree(id);
}

HRESULT StoreFile::DeleteOverlayTree(int64_t id) {
  ChangeMark mark(this);
  std::vector<int64_t> pending{id};
  while (!pending.empty()) {
    const int64_t current = pending.back();
    pending.pop_back();
    Sql children(statements_.get(), "SELECT id FROM objects WHERE parent=?");
    children.Bind(current);
    HRESULT hr;
    while ((hr = children.Next()) == S_OK) pending.push_back(children.Int(0));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Sql(statements_.get(), "DELETE FROM props WHERE object=?").Bind(current).Run())) return hr;
    if (FAILED(hr = Sql(statements_.get(), "DELETE FROM objects WHERE id=?").Bind(current).Run())) return hr;
  }
  return S_OK;
}

HRESULT StoreFile::GetSetting(const char* name, int64_t fallback, int64_t* value) {
  *value = fallback;
  const HRESULT hr = LoadState();
  if (FAILED(hr)) return hr;
  const auto found = state_.settings.find(name);
  if (found != state_.settings.end()) *value = found->second;
  return S_OK;
}

HRESULT StoreFile::PutSetting(const char* name, int64_t value) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this, true);
  return Sql(statements_.get(), "INSERT OR REPLACE INTO settings(name, value) VALUES(?,?)").BindText(name).Bind(value).Run();
}

HRESULT StoreFile::AddFault(const char* operation, HRESULT code, int count, int64_t object, ULONG tag) {
  if (const HRESULT writable = Writable(); FAILED(writable)) return writable;
  ChangeMark mark(this, true);
  return Sql(statements_.get(), "INSERT INTO faults(operation, code, remaining, object, tag) VALUES(?,?,?,?,?)")
      .BindText(operation)
      .Bind(code)
      .Bind(count)
      .Bind(object)
      .Bind(tag)
      .Run();
}

HRESULT StoreFile::CheckFault(const char* operation, int64_t object, ULONG tag) {
  // Every read checks; almost always nothing is armed.
  if (FAILED(LoadState()) || !state_.faults_armed) return S_OK;
  Sql find(statements_.get(),
           "SELECT rowid, code FROM faults WHERE operation=? AND remaining>0 AND (object=0 OR object=?)"
           " AND (tag=0 OR tag=?) ORDER BY rowid LIMIT 1");
  find.BindText(operation).Bind(object).Bind(tag);
  const HRESULT hr = find.Next();
  if (hr != S_OK) return S_OK;
  const int64_t rowid = find.Int(0);
  const auto code = static_cast<HRESULT>(find.Int(1));
  ChangeMark mark(this, true);
  Sql(statements_.get(), "UPDATE faults SET remaining=remaining-1 WHERE rowid=?").Bind(rowid).Run();
  MapiTrace("Injected failure of %s: 0x%08X", operation, static_cast<uint32_t>(code));
  return code;
}
