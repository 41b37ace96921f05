/*
 * Keeps a store in one SQLite database: a tree of objects linked by parent, their properties as
 * typed blobs, named-property ids, settings and planned failures. Create builds the file and Open
 * checks it; both attach db_ through OpenFile, which the other methods need. Rows are read and
 * written through the Sql helper, which reports damage as MAPI_E_CORRUPT_DATA. Apart from Create,
 * the methods that change rows open no transaction, so a caller that wants several changes kept or
 * dropped together puts them between Begin and Commit.
 */
#include "mapi/store_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "mapi/mapi_trace.h"
#include "platform/code_page.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

// Create writes this name and Open compares it exactly, so with another value here the existing
// stores would be refused as MAPI_E_CORRUPT_DATA.
constexpr const char* kFormatName = "vorlix-local-store-1";

// Create cuts this text at each semicolon, so no statement may contain one, and the last must end
// with one: otherwise find gives npos, end + 1 wraps to 0 and the loop starts over. AUTOINCREMENT
// keeps ids of deleted rows from being given out again.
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

// Any SQLite failure reading the file means the file is not a sound store.
HRESULT AsStoreError(HRESULT hr) {
  if (SUCCEEDED(hr)) return hr;
  // The low byte drops SQLite's extended codes: 0x80BE010B would carry 267, a kind of
  // SQLITE_CORRUPT (11), and is mapped too. A busy database, 0x80BE0005, passes unchanged, so
  // callers can tell it from damage.
  const int code = static_cast<int>(static_cast<uint32_t>(hr) & 0xFF);
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80BE0000u &&
      (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_ERROR || code == SQLITE_FORMAT)) {
    return MAPI_E_CORRUPT_DATA;
  }
  return hr;
}

// One statement: prepared at construction, bound by position, stepped.
class Sql {
 public:
  // The first failure stays in hr_: later binds are skipped and Next returns it, so a chain of
  // calls needs only its last result checked.
  Sql(SqliteDatabase* db, const char* sql) { hr_ = statement_.PrepareQuery(db, sql); }
  Sql& Bind(int64_t v) {
    // SQLite numbers parameters from 1, hence the increment before use; binds must come in the
    // order of the question marks.
    if (SUCCEEDED(hr_)) hr_ = statement_.BindArg(++index_, v);
    return *this;
  }
  Sql& BindText(const std::string& text) {
    if (SUCCEEDED(hr_)) hr_ = statement_.BindArg(++index_, Utf8ToUtf16(text).c_str());
    return *this;
  }
  Sql& BindBlob(const std::string& bytes) {
    if (SUCCEEDED(hr_)) hr_ = statement_.BindArg(++index_, static_cast<uint32_t>(bytes.size()), bytes.data());
    return *this;
  }
  // S_OK with a row, S_FALSE at the end.
  HRESULT Next() {
    if (FAILED(hr_)) return AsStoreError(hr_);
    bool done = true;
    hr_ = statement_.Step(&done);
    if (FAILED(hr_)) return AsStoreError(hr_);
    return done ? S_FALSE : S_OK;
  }
  HRESULT Run() {
    const HRESULT hr = Next();
    return FAILED(hr) ? hr : S_OK;
  }
  int64_t Int(int column) {
    int64_t v = 0;
    statement_.GetColumnOrNull(column, &v);
    return v;
  }
  std::string Blob(int column) {
    const void* data = nullptr;
    uint32_t size = 0;
    statement_.GetColumnOrNull(column, &data, &size);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }
  std::string Text(int column) {
    const char16_t* text = nullptr;
    statement_.GetColumnOrNull(column, &text);
    return text == nullptr ? std::string() : Utf16ToUtf8(text);
  }

 private:
  SqliteStatement statement_;
  HRESULT hr_ = S_OK;
  int index_ = 0;
};

}  // namespace

int64_t CurrentFiletime() {
  using namespace std::chrono;
  const int64_t unix100ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  // FILETIME counts 100 ns units from 1601 and the constant is the distance to 1970, so one second
  // past 1970 gives 116444736010000000.
  return unix100ns + 116444736000000000LL;
}

StoreFile::~StoreFile() {
  if (db_) db_->Close();
}

HRESULT StoreFile::OpenFile(const std::string& path, bool create) {
  db_.Attach(new SqliteDatabase());
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  HRESULT hr = db_->Open(path.c_str(), flags);
  if (FAILED(hr)) return AsStoreError(hr);
  // Set before the switch to WAL, which needs a lock, so that the switch can wait up to 5 seconds
  // for another connection. This and synchronous hold for one connection only; WAL mode stays in
  // the file.
  hr = db_->Exec("PRAGMA busy_timeout=5000");
  if (SUCCEEDED(hr)) hr = db_->Exec("PRAGMA journal_mode=WAL");
  if (SUCCEEDED(hr)) hr = db_->Exec("PRAGMA synchronous=FULL");
  return AsStoreError(hr);
}

HRESULT StoreFile::Create(const std::string& path, std::unique_ptr<StoreFile>* out) {
  out->reset();
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return MAPI_E_COLLISION;
  std::unique_ptr<StoreFile> store(new StoreFile());
  HRESULT hr = store->OpenFile(path, true);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CoCreateGuid(&store->uid_))) return hr;
  uint8_t uid[16];
  GuidToBytes(store->uid_, uid);
  // Tables, info rows and the root folder are committed together, so another connection finds
  // either the whole store or none of it.
  if (FAILED(hr = store->Begin())) return hr;
  // The wrapper runs one statement per call.
  const std::string schema = kSchema;
  for (size_t start = 0; SUCCEEDED(hr) && start < schema.size();) {
    const size_t end = schema.find(';', start);
    hr = store->db_->Exec(schema.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (SUCCEEDED(hr)) hr = Sql(store->db_.get(), "INSERT INTO store_info VALUES('format', ?)").BindText(kFormatName).Run();
  if (SUCCEEDED(hr)) {
    hr = Sql(store->db_.get(), "INSERT INTO store_info VALUES('uid', ?)")
             .BindBlob(std::string(reinterpret_cast<const char*>(uid), 16))
             .Run();
  }
  int64_t root = 0;
  if (SUCCEEDED(hr)) hr = store->NewObject(0, MAPI_FOLDER, false, 0, &root);
  // The first id of a fresh AUTOINCREMENT table is 1. Open looks the root up by kRootFolderId, so
  // a root with another id must not be committed.
  if (SUCCEEDED(hr) && root != kRootFolderId) hr = MAPI_E_CORRUPT_DATA;
  if (FAILED(hr)) {
    store->Rollback();
    return hr;
  }
  if (FAILED(hr = store->Commit())) return hr;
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
  HRESULT hr = store->OpenFile(path, false);
  if (FAILED(hr)) return hr;
  // The whole file is checked once, so damage shows here and not halfway
  // through some later call.
  {
    // The result is the one row "ok" for a sound file and rows describing the damage otherwise.
    // The time this takes grows with the file.
    Sql check(store->db_.get(), "PRAGMA quick_check");
    hr = check.Next();
    if (FAILED(hr)) return MAPI_E_CORRUPT_DATA;
    if (hr != S_OK || check.Text(0) != "ok") return MAPI_E_CORRUPT_DATA;
  }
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
  *out = std::move(store);
  return S_OK;
}

// IMMEDIATE takes the write lock here, so a busy database fails at Begin and not at the first
// write of the transaction.
HRESULT StoreFile::Begin() { return AsStoreError(db_->Exec("BEGIN IMMEDIATE")); }
HRESULT StoreFile::Commit() { return AsStoreError(db_->Exec("COMMIT")); }
void StoreFile::Rollback() {
  bool open = false;
  // SQLite ends the transaction by itself on some errors, such as a full disk; the check avoids a
  // ROLLBACK that would then fail.
  if (SUCCEEDED(db_->GetExplicitTransactionOpen(&open)) && open) db_->Exec("ROLLBACK");
}

HRESULT StoreFile::NewObject(int64_t parent, ULONG kind, bool associated, ULONG number, int64_t* id) {
  *id = 0;
  const int64_t now = CurrentFiletime();
  Sql insert(db_.get(), "INSERT INTO objects(parent, kind, assoc, number, created, modified, version) VALUES(?,?,?,?,?,?,1)");
  HRESULT hr = insert.Bind(parent).Bind(kind).Bind(associated ? 1 : 0).Bind(number).Bind(now).Bind(now).Run();
  if (FAILED(hr)) return hr;
  // This is the rowid of the connection's last insert, so no other thread may insert through the
  // same database between the two statements.
  Sql last(db_.get(), "SELECT last_insert_rowid()");
  if (last.Next() != S_OK) return MAPI_E_CALL_FAILED;
  *id = last.Int(0);
  return S_OK;
}

HRESULT StoreFile::GetObject(int64_t id, ObjectRow* row) {
  *row = ObjectRow{};
  Sql query(db_.get(), "SELECT parent, kind, assoc, number, created, modified, version FROM objects WHERE id=?");
  query.Bind(id);
  const HRESULT hr = query.Next();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return MAPI_E_NOT_FOUND;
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
  // The caller must make sure that parent exists and is neither the object nor below it, as
  // neither is checked. An unknown id changes no row and still gives S_OK.
  return Sql(db_.get(), "UPDATE objects SET parent=? WHERE id=?").Bind(parent).Bind(id).Run();
}

HRESULT StoreFile::Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) {
  ids->clear();
  // A negative associated takes both sorts, which is why it is bound twice: -1 passes the first
  // test, while 0 or 1 must equal assoc. Ids grow with each insert, so the order is that of
  // creation.
  Sql query(db_.get(), "SELECT id FROM objects WHERE parent=? AND kind=? AND (?<0 OR assoc=?) ORDER BY id");
  query.Bind(parent).Bind(kind).Bind(associated).Bind(associated);
  HRESULT hr;
  while ((hr = query.Next()) == S_OK) ids->push_back(query.Int(0));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::LoadProps(int64_t id, PropMap* props) {
  props->clear();
  // An id without rows, known or not, gives an empty map and S_OK. A value that cannot be parsed
  // ends the load, with the properties read before it left in props.
  Sql query(db_.get(), "SELECT prop, type, value FROM props WHERE object=?");
  query.Bind(id);
  HRESULT hr;
  while ((hr = query.Next()) == S_OK) {
    PropVal value;
    const HRESULT parsed = DeserializePropVal(static_cast<ULONG>(query.Int(1)), query.Blob(2), &value);
    if (FAILED(parsed)) return parsed;
    (*props)[static_cast<ULONG>(query.Int(0))] = std::move(value);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::ReplaceProps(int64_t id, const PropMap& props) {
  // Outside a transaction, a failure between this DELETE and the last SetProp leaves the object
  // with only part of its properties.
  HRESULT hr = Sql(db_.get(), "DELETE FROM props WHERE object=?").Bind(id).Run();
  for (const auto& [prop_id, value] : props) {
    if (FAILED(hr)) break;
    hr = SetProp(id, prop_id, value);
  }
  return hr;
}

HRESULT StoreFile::SetProp(int64_t id, ULONG prop_id, const PropVal& value) {
  // The key is object and prop id without the type, so a value of a new type replaces the old one.
  // The type has its own column because DeserializePropVal needs it to read the blob.
  return Sql(db_.get(), "INSERT OR REPLACE INTO props(object, prop, type, value) VALUES(?,?,?,?)")
      .Bind(id)
      .Bind(prop_id)
      .Bind(value.type)
      .BindBlob(SerializePropVal(value))
      .Run();
}

HRESULT StoreFile::DeleteProp(int64_t id, ULONG prop_id) {
  return Sql(db_.get(), "DELETE FROM props WHERE object=? AND prop=?").Bind(id).Bind(prop_id).Run();
}

HRESULT StoreFile::Touch(int64_t id, int64_t now, bool bump_version) {
  return Sql(db_.get(), "UPDATE objects SET modified=?, version=version+? WHERE id=?")
      .Bind(now)
      .Bind(bump_version ? 1 : 0)
      .Bind(id)
      .Run();
}

HRESULT StoreFile::DeleteTree(int64_t id) {
  // A stack instead of recursion, so a deep tree costs no call depth. If 5 holds 8 and 9, taking 5
  // pushes both, and the last pushed is next. Parents go before their children, so a failure
  // outside a transaction leaves children whose parent is gone.
  std::vector<int64_t> pending{id};
  while (!pending.empty()) {
    const int64_t current = pending.back();
    pending.pop_back();
    Sql children(db_.get(), "SELECT id FROM objects WHERE parent=?");
    children.Bind(current);
    HRESULT hr;
    while ((hr = children.Next()) == S_OK) pending.push_back(children.Int(0));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Sql(db_.get(), "DELETE FROM props WHERE object=?").Bind(current).Run())) return hr;
    if (FAILED(hr = Sql(db_.get(), "DELETE FROM objects WHERE id=?").Bind(current).Run())) return hr;
  }
  return S_OK;
}

HRESULT StoreFile::FindOrCreateName(const NamedKey& key, bool create, ULONG* id) {
  *id = 0;
  uint8_t guid[16];
  GuidToBytes(key.guid, guid);
  const std::string guid_bytes(reinterpret_cast<const char*>(guid), 16);
  // The half that the kind does not use is stored as 0 or empty, so that stray values in the key
  // neither hide an existing name nor create a second one for it.
  const int64_t lid = key.kind == MNID_ID ? key.id : 0;
  const std::string name = key.kind == MNID_STRING ? key.name : std::string();
  Sql find(db_.get(), "SELECT id FROM names WHERE guid=? AND kind=? AND lid=? AND name=?");
  find.BindBlob(guid_bytes).Bind(key.kind).Bind(lid).BindText(name);
  HRESULT hr = find.Next();
  if (FAILED(hr)) return hr;
  // Row 1 becomes id 0x8000 and row 5 becomes 0x8004; GetName reverses this.
  if (hr == S_OK) {
    *id = static_cast<ULONG>(0x8000 + find.Int(0) - 1);
    return S_OK;
  }
  // S_FALSE with an id of 0 means that there is none: the name is unknown here, or the quota or id
  // space is used up below.
  if (!create) return S_FALSE;
  int64_t quota = 0;
  if (FAILED(hr = GetSetting("name_quota", kDefaultNameQuota, &quota))) return hr;
  Sql count(db_.get(), "SELECT count(*), coalesce(max(id), 0) FROM names");
  if (FAILED(hr = count.Next())) return hr;
  // Ids come from the AUTOINCREMENT sequence, so a number is never reused;
  // the id space ends at 0xFFFE.
  Sql sequence(db_.get(), "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='names'), 0)");
  if (FAILED(hr = sequence.Next())) return hr;
  // At seq 0x7FFD the new row is 0x7FFE and its id 0xFFFD; from seq 0x7FFE on no name is added.
  // The quota counts the rows present instead.
  if (count.Int(0) >= quota || sequence.Int(0) >= 0xFFFE - 0x8000) return S_FALSE;
  hr = Sql(db_.get(), "INSERT INTO names(guid, kind, lid, name) VALUES(?,?,?,?)")
           .BindBlob(guid_bytes)
           .Bind(key.kind)
           .Bind(lid)
           .BindText(name)
           .Run();
  if (FAILED(hr)) return hr;
  Sql last(db_.get(), "SELECT last_insert_rowid()");
  if (last.Next() != S_OK) return MAPI_E_CALL_FAILED;
  *id = static_cast<ULONG>(0x8000 + last.Int(0) - 1);
  return S_OK;
}

HRESULT StoreFile::GetName(ULONG id, NamedKey* key) {
  *key = NamedKey{};
  if (id < 0x8000) return MAPI_E_NOT_FOUND;
  Sql query(db_.get(), "SELECT guid, kind, lid, name FROM names WHERE id=?");
  query.Bind(static_cast<int64_t>(id) - 0x8000 + 1);
  const HRESULT hr = query.Next();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return MAPI_E_NOT_FOUND;
  const std::string guid = query.Blob(0);
  if (guid.size() != 16) return MAPI_E_CORRUPT_DATA;
  key->guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(guid.data()));
  key->kind = static_cast<ULONG>(query.Int(1));
  key->id = static_cast<LONG>(query.Int(2));
  key->name = query.Text(3);
  return S_OK;
}

HRESULT StoreFile::GetSetting(const char* name, int64_t fallback, int64_t* value) {
  *value = fallback;
  Sql query(db_.get(), "SELECT value FROM settings WHERE name=?");
  query.BindText(name);
  const HRESULT hr = query.Next();
  if (hr == S_OK) *value = query.Int(0);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StoreFile::PutSetting(const char* name, int64_t value) {
  return Sql(db_.get(), "INSERT OR REPLACE INTO settings(name, value) VALUES(?,?)").BindText(name).Bind(value).Run();
}

HRESULT StoreFile::AddFault(const char* operation, HRESULT code, int count, int64_t object, ULONG tag) {
  // The count is how many matching calls are to fail; CheckFault takes an object or tag of 0 here
  // as matching any.
  return Sql(db_.get(), "INSERT INTO faults(operation, code, remaining, object, tag) VALUES(?,?,?,?,?)")
      .BindText(operation)
      .Bind(code)
      .Bind(count)
      .Bind(object)
      .Bind(tag)
      .Run();
}

HRESULT StoreFile::CheckFault(const char* operation, int64_t object, ULONG tag) {
  Sql find(db_.get(),
           "SELECT rowid, code FROM faults WHERE operation=? AND remaining>0 AND (object=0 OR object=?)"
           " AND (tag=0 OR tag=?) ORDER BY rowid LIMIT 1");
  find.BindText(operation).Bind(object).Bind(tag);
  const HRESULT hr = find.Next();
  // A failed lookup counts as no match, so it does not itself make the operation fail.
  if (hr != S_OK) return S_OK;
  const int64_t rowid = find.Int(0);
  const auto code = static_cast<HRESULT>(find.Int(1));
  // A fault added with count 2 fails two calls; at 0 the row stays but no longer matches. Inside
  // an open transaction the countdown belongs to it, and a rollback restores it.
  Sql(db_.get(), "UPDATE faults SET remaining=remaining-1 WHERE rowid=?").Bind(rowid).Run();
  MapiTrace("Injected failure of %s: 0x%08X", operation, static_cast<uint32_t>(code));
  return code;
}
