// Named properties of a store file. A local store numbers its names from
// 0x8000 by their row. An overlay keeps with each of its own names the id it
// gave it, so the id stays what the stamps and settings written under it
// were written with, whatever the base's name map becomes: new ids come
// from the top of the range down, away from the ids a PST's map hands out
// from 0x8000 up and from the ids its items were seen to carry beyond the
// map's end.
#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "mapi/exports/mapi_trace.h"
#include "mapi/local_store/store_file.h"
#include "mapi/local_store/store_sql.h"

namespace {

// Ids run from 0x8000 to 0xFFFE, both included, which makes 32767 of them: row 1 is 0x8000 and row
// 32767 is 0xFFFE.
constexpr ULONG kFirstNameId = 0x8000;
constexpr ULONG kLastNameId = 0xFFFE;

// The same 16 raw bytes serve as the guid blob bound to SQL and as the guid part of the in-memory
// key, so a name compares alike in both places.
std::string GuidBytes(const GUID& guid) {
  uint8_t bytes[16];
  GuidToBytes(guid, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 16);
}

// A name as its row holds it.
HRESULT KeyFromRow(const std::string& guid, int64_t kind, int64_t lid, const std::string& name, NamedKey* key) {
  // GuidFromBytes is handed a bare pointer, so a blob of another length must be turned away before
  // it is read.
  if (guid.size() != 16) return MAPI_E_CORRUPT_DATA;
  key->guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(guid.data()));
  key->kind = static_cast<ULONG>(kind);
  key->id = static_cast<LONG>(lid);
  key->name = name;
  return S_OK;
}

// A name as the held names look it up.
using NameTuple = std::tuple<std::string, ULONG, int64_t, std::string>;
// The field that the kind does not use is blanked, so keys that differ only there count as one
// name: an MNID_ID key with id 5 and a leftover text "x" gives 5 and an empty name. The table is
// searched and filled with values blanked the same way; a change here must be made in
// FindOrCreateName too.
NameTuple TupleOf(const NamedKey& key) {
  return {GuidBytes(key.guid), key.kind, key.kind == MNID_ID ? key.id : 0,
          key.kind == MNID_STRING ? key.name : std::string()};
}

}  // namespace

// Names that have an id but are not in the names table yet. The two maps are each other's inverse
// and must change together under the lock. The order of keys by id is what gives HoldStoreName the
// highest held id.
struct StoreFile::HeldNames {
  mutable std::mutex lock;
  std::map<NameTuple, ULONG> ids;
  std::map<ULONG, NamedKey> keys;
};

// Openings of one file share a HeldNames, so they agree on the ids of unwritten names. The file is
// known by its folder's device and inode plus its file name, which works before the file exists
// and for different spellings of the folder. "a.db" is looked up in ".", "/a.db" in "/".
std::shared_ptr<StoreFile::HeldNames> StoreFile::HeldNamesOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  // A folder that cannot be examined has no identity to share by, so this opening gets a set of
  // its own.
  if (::stat(folder.c_str(), &info) != 0) return std::make_shared<HeldNames>();
  static std::mutex lock;
  static std::map<std::tuple<dev_t, ino_t, std::string>, std::weak_ptr<HeldNames>> all;
  std::lock_guard<std::mutex> guard(lock);
  std::weak_ptr<HeldNames>& slot = all[{info.st_dev, info.st_ino, path.substr(slash + 1)}];
  std::shared_ptr<HeldNames> names = slot.lock();
  if (names == nullptr) {
    // The registry holds weak pointers, so entries outlive their stores until this sweep. The slot
    // being filled is expired as well and must be spared: erasing it would leave the reference
    // dangling for the assignment below.
    for (auto it = all.begin(); it != all.end();) {
      it = it->second.expired() && &it->second != &slot ? all.erase(it) : std::next(it);
    }
    names = std::make_shared<HeldNames>();
    slot = names;
  }
  return names;
}

// Takes the lock itself, so it must not be called with that lock held; FindOrHoldName gathers the
// ids on its own for this reason.
std::set<ULONG> StoreFile::HeldIds() const {
  std::set<ULONG> ids;
  if (!held_names_) return ids;
  std::lock_guard<std::mutex> guard(held_names_->lock);
  for (const auto& [id, key] : held_names_->keys) ids.insert(id);
  return ids;
}

// Looks among the held names and, with create, gives an unknown one an id in memory. S_FALSE means
// not found, quota reached or no id left, with *id at 0; without a held set, a wish to create is a
// failure.
HRESULT StoreFile::FindOrHoldName(const NamedKey& key, bool create, ULONG* id) {
  *id = 0;
  if (!held_names_) return create ? MAPI_E_CALL_FAILED : S_FALSE;
  int64_t quota = 0;
  HRESULT hr = GetSetting("name_quota", kDefaultNameQuota, &quota);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(held_names_->lock);
  const NameTuple tuple = TupleOf(key);
  const auto found = held_names_->ids.find(tuple);
  if (found != held_names_->ids.end()) {
    *id = found->second;
    return S_OK;
  }
  // The quota is measured against the held names alone. FindOrCreateName asks for creation here
  // only while db_ is null, when there is no open table with rows to add.
  if (!create || static_cast<int64_t>(held_names_->ids.size()) >= quota) return S_FALSE;
  std::set<ULONG> held;
  for (const auto& [held_id, held_key] : held_names_->keys) held.insert(held_id);
  ULONG chosen = 0;
  hr = NextOverlayNameId(held, &chosen);
  if (hr != S_OK) return hr;
  held_names_->ids[tuple] = chosen;
  held_names_->keys[chosen] = key;
  *id = chosen;
  return S_OK;
}

// Inserts the held names under the ids already handed out. They stay held afterwards: the list in
// written is what DropHeldNames takes, so a failed write loses no name.
HRESULT StoreFile::WriteHeldNames(std::vector<std::pair<ULONG, NamedKey>>* written) {
  written->clear();
  if (!held_names_) return S_OK;
  {
    // The names are copied so that the lock is free again before any SQL runs.
    std::lock_guard<std::mutex> guard(held_names_->lock);
    written->assign(held_names_->keys.begin(), held_names_->keys.end());
  }
  if (written->empty()) return S_OK;
  ChangeMark mark(this);
  // An overlay keeps each name's id with it; a store's id is its row's.
  const char* find_sql = base_ ? "SELECT prop FROM names WHERE guid=? AND kind=? AND lid=? AND name=?"
                               : "SELECT id FROM names WHERE guid=? AND kind=? AND lid=? AND name=?";
  const char* taken_sql = base_ ? "SELECT EXISTS(SELECT 1 FROM names WHERE prop=?)"
                                : "SELECT EXISTS(SELECT 1 FROM names WHERE id=?)";
  const char* insert_sql = base_ ? "INSERT INTO names(guid, kind, lid, name, prop) VALUES(?,?,?,?,?)"
                                 : "INSERT INTO names(guid, kind, lid, name, id) VALUES(?,?,?,?,?)";
  for (const auto& [id, key] : *written) {
    const auto [guid, kind, lid, name] = TupleOf(key);
    // An overlay's prop column holds the id itself, a store's id column the row number: 0x8002 is
    // written as 0x8002 or as 3.
    const int64_t column = base_ ? static_cast<int64_t>(id) : RowOfNameId(id);
    Sql find(statements_.get(), find_sql);
    find.BindBlob(guid).Bind(kind).Bind(lid).BindText(name);
    HRESULT hr = find.Next();
    if (FAILED(hr)) return hr;
    // The name already stands in the table with this very id, so there is nothing to insert.
    if (hr == S_OK && find.Int(0) == column) continue;
    const bool named_otherwise = hr == S_OK;
    Sql taken(statements_.get(), taken_sql);
    if (FAILED(hr = taken.Bind(column).Next())) return hr;
    // Callers may already use the held id, so it cannot be renumbered here. Both a name stored
    // under another id and an id stored for another name end the write. Inserts made earlier in
    // the loop are not undone by this method.
    if (named_otherwise || taken.Int(0) != 0) {
      MapiTrace("The %s %s was written meanwhile with its name at 0x%X given otherwise; nothing is written",
                base_ ? "overlay" : "store", base_ ? overlay_path_.c_str() : path_.c_str(), static_cast<unsigned>(id));
      return MAPI_E_COLLISION;
    }
    hr = Sql(statements_.get(), insert_sql).BindBlob(guid).Bind(kind).Bind(lid).BindText(name).Bind(column).Run();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Removes just the names listed, so a name held after WriteHeldNames took its copy remains for a
// later write.
void StoreFile::DropHeldNames(const std::vector<std::pair<ULONG, NamedKey>>& written) {
  if (!held_names_ || written.empty()) return;
  std::lock_guard<std::mutex> guard(held_names_->lock);
  for (const auto& [id, key] : written) {
    held_names_->ids.erase(TupleOf(key));
    held_names_->keys.erase(id);
  }
}

bool StoreFile::HoldsNames() const {
  if (!held_names_) return false;
  std::lock_guard<std::mutex> guard(held_names_->lock);
  return !held_names_->keys.empty();
}

// The inverse of kFirstNameId + row - 1: 0x8000 gives 1 and 0x8005 gives 6. The range is not
// checked; an id below 0x8000 gives zero or less.
int64_t StoreFile::RowOfNameId(ULONG id) { return static_cast<int64_t>(id) - kFirstNameId + 1; }

// Gives a name of a plain store its id in memory, chosen so that it matches the row WriteHeldNames
// will insert. held_names_ must be set, which FindOrCreateName checks before the call.
HRESULT StoreFile::HoldStoreName(const NamedKey& key, ULONG* id) {
  *id = 0;
  int64_t quota = 0;
  HRESULT hr = GetSetting("name_quota", kDefaultNameQuota, &quota);
  if (FAILED(hr)) return hr;
  Sql count(statements_.get(), "SELECT count(*) FROM names");
  if (FAILED(hr = count.Next())) return hr;
  const int64_t stored = count.Int(0);
  // Ids come from the AUTOINCREMENT sequence, so a number is never reused
  // (a held name takes the next after the sequence and the other held
  // names); the id space ends at 0xFFFE.
  Sql sequence(statements_.get(), "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='names'), 0)");
  if (FAILED(hr = sequence.Next())) return hr;
  int64_t last_row = sequence.Int(0);
  std::lock_guard<std::mutex> guard(held_names_->lock);
  const NameTuple tuple = TupleOf(key);
  const auto found = held_names_->ids.find(tuple);
  // Another opening may have held the same name since the caller looked, so it is sought again
  // under the lock that also covers the insertion.
  if (found != held_names_->ids.end()) {
    *id = found->second;
    return S_OK;
  }
  // Stored and held names count together, since the held ones will become rows too.
  if (stored + static_cast<int64_t>(held_names_->keys.size()) >= quota) return S_FALSE;
  if (!held_names_->keys.empty()) last_row = std::max(last_row, RowOfNameId(held_names_->keys.rbegin()->first));
  // last_row is the last number taken. At 32766 the new id is 0xFFFE, the last one; at 32767 none
  // is left.
  if (last_row >= static_cast<int64_t>(kLastNameId - kFirstNameId + 1)) return S_FALSE;
  // The new row is last_row + 1, whose id is kFirstNameId + last_row: after row 5 comes row 6 with
  // 0x8005.
  const ULONG chosen = static_cast<ULONG>(kFirstNameId + last_row);
  held_names_->ids[tuple] = chosen;
  held_names_->keys[chosen] = key;
  *id = chosen;
  return S_OK;
}

// Opens a transaction where new names go straight to the table. *began tells the caller whether
// there is one to end; S_OK with false means the names will be held in memory.
HRESULT StoreFile::BeginNames(bool* began) {
  *began = false;
  // A store holds its new names until its next write (Writable).
  if (!base_ && held_names_) return S_OK;
  if (base_) {
    const HRESULT hr = LoadState();
    if (FAILED(hr)) return hr;
    if (!db_) return S_OK;
  }
  const HRESULT hr = Begin();
  *began = SUCCEEDED(hr);
  return hr;
}

// Seeks a name in the base, then in this file's table, then among the held names, and creates it
// last, so a known name keeps its id. S_FALSE covers not found as well as a full quota or id
// range.
HRESULT StoreFile::FindOrCreateName(const NamedKey& key, bool create, ULONG* id) {
  *id = 0;
  const std::string guid_bytes = GuidBytes(key.guid);
  const int64_t lid = key.kind == MNID_ID ? key.id : 0;
  const std::string name = key.kind == MNID_STRING ? key.name : std::string();
  HRESULT hr = S_OK;
  if (base_) {
    if (FAILED(hr = base_->FindName(key, id))) return hr;
    if (hr == S_OK) return S_OK;
    // An overlay another opening made meanwhile is opened here.
    bool base_only = false;
    if (FAILED(hr = BaseOnly(&base_only))) return hr;
    // With db_ null the held names are the only ones besides the base's, and a new one joins them.
    // With db_ open this point is reached only without create, so nothing is held then.
    if (!db_ || (base_only && !create)) return FindOrHoldName(key, create && !db_, id);
  }
  Sql find(statements_.get(), base_ ? "SELECT prop FROM names WHERE guid=? AND kind=? AND lid=? AND name=?"
                                    : "SELECT id FROM names WHERE guid=? AND kind=? AND lid=? AND name=?");
  find.BindBlob(guid_bytes).Bind(key.kind).Bind(lid).BindText(name);
  hr = find.Next();
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    *id = base_ ? static_cast<ULONG>(find.Int(0)) : static_cast<ULONG>(kFirstNameId + find.Int(0) - 1);
    return S_OK;
  }
  // Held in memory by an opening that has not written it yet.
  if (held_names_ && (hr = FindOrHoldName(key, false, id)) != S_FALSE) return hr;
  if (!create) return S_FALSE;
  if (!base_ && held_names_) return HoldStoreName(key, id);
  int64_t quota = 0;
  if (FAILED(hr = GetSetting("name_quota", kDefaultNameQuota, &quota))) return hr;
  ChangeMark mark(this);
  Sql count(statements_.get(), "SELECT count(*) FROM names");
  if (FAILED(hr = count.Next())) return hr;
  if (count.Int(0) >= quota) return S_FALSE;
  ULONG chosen = 0;
  if (base_) {
    // The held ids are passed along so that a row written now cannot take an id already given to
    // an unwritten name.
    hr = NextOverlayNameId(HeldIds(), &chosen);
    if (hr != S_OK) return hr;
  } else {
    // Ids come from the AUTOINCREMENT sequence, so a number is never
    // reused; the id space ends at 0xFFFE.
    Sql sequence(statements_.get(), "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='names'), 0)");
    if (FAILED(hr = sequence.Next())) return hr;
    // The sequence counts deleted rows too, so the range can be used up while the table holds
    // fewer names than that.
    if (sequence.Int(0) >= static_cast<int64_t>(kLastNameId - kFirstNameId + 1)) return S_FALSE;
  }
  Sql insert(statements_.get(), base_ ? "INSERT INTO names(guid, kind, lid, name, prop) VALUES(?,?,?,?,?)"
                                      : "INSERT INTO names(guid, kind, lid, name) VALUES(?,?,?,?)");
  insert.BindBlob(guid_bytes)
           .Bind(key.kind)
           .Bind(lid)
           .BindText(name);
  // The fifth placeholder exists only in the overlay's statement; a store leaves out the id and
  // lets SQLite number the row.
  if (base_) insert.Bind(chosen);
  hr = insert.Run();
  if (FAILED(hr)) return hr;
  if (base_) {
    *id = chosen;
    return S_OK;
  }
  // The rowid belongs to the connection's latest insert, so no other insert may come between.
  Sql last(statements_.get(), "SELECT last_insert_rowid()");
  if (last.Next() != S_OK) return MAPI_E_CALL_FAILED;
  *id = static_cast<ULONG>(kFirstNameId + last.Int(0) - 1);
  return S_OK;
}

// The way back from id to name. A missing name is MAPI_E_NOT_FOUND here, not the S_FALSE of
// FindOrCreateName, and *key is emptied first.
HRESULT StoreFile::GetName(ULONG id, NamedKey* key) {
  *key = NamedKey{};
  if (id < kFirstNameId || id > kLastNameId) return MAPI_E_NOT_FOUND;
  HRESULT hr = S_OK;
  if (base_) {
    // The base's name wins. Whatever else the base answers, failures included, the search goes on
    // in the overlay with the key emptied again.
    if (base_->GetName(id, key) == S_OK) return S_OK;
    *key = NamedKey{};
    bool base_only = false;
    if (FAILED(hr = BaseOnly(&base_only))) return hr;
    if (held_names_) {
      std::lock_guard<std::mutex> guard(held_names_->lock);
      const auto held = held_names_->keys.find(id);
      if (held != held_names_->keys.end()) {
        *key = held->second;
        return S_OK;
      }
    }
    if (base_only) return MAPI_E_NOT_FOUND;
  }
  Sql query(statements_.get(), base_ ? "SELECT guid, kind, lid, name FROM names WHERE prop=?"
                                     : "SELECT guid, kind, lid, name FROM names WHERE id=?");
  query.Bind(base_ ? static_cast<int64_t>(id) : RowOfNameId(id));
  hr = query.Next();
  if (FAILED(hr)) return hr;
  // A store's id without a row may belong to a name that is still waiting to be written.
  if (hr == S_FALSE && !base_ && held_names_) {
    std::lock_guard<std::mutex> guard(held_names_->lock);
    const auto held = held_names_->keys.find(id);
    if (held == held_names_->keys.end()) return MAPI_E_NOT_FOUND;
    *key = held->second;
    return S_OK;
  }
  if (hr == S_FALSE) return MAPI_E_NOT_FOUND;
  return KeyFromRow(query.Blob(0), query.Int(1), query.Int(2), query.Text(3), key);
}

// Picks the highest usable id below those in the overlay's table, so gaps above the lowest one are
// not refilled. It reserves nothing: the caller must store or hold the id before asking again.
// base_ must be set.
HRESULT StoreFile::NextOverlayNameId(const std::set<ULONG>& pending, ULONG* id) {
  *id = 0;
  ULONG start = kLastNameId + 1;
  if (db_) {
    // An empty table gives 65535, one past the last id, so the first try is 0xFFFE. Rows with prop
    // 0 have no id yet, as after the ALTER TABLE in SettleOverlayNames, and would otherwise pull
    // the minimum to 0.
    Sql lowest(statements_.get(), "SELECT coalesce(min(prop), 65535) FROM names WHERE prop<>0");
    const HRESULT hr = lowest.Next();
    if (FAILED(hr)) return hr;
    start = static_cast<ULONG>(lowest.Int(0));
  }
  const ULONG floor = base_->HighestNameId();
  // The decrement follows the comparison, so start itself is not tried and the last try is floor +
  // 1: with start 0xFFF0 and floor 0x8010, ids 0xFFEF down to 0x8011.
  for (ULONG next = start; next-- > floor + 1;) {
    if (next > kLastNameId || pending.count(next) != 0 || base_->CarriesUnnamedId(next)) continue;
    NamedKey mapped;
    if (base_->GetName(next, &mapped) == S_OK) continue;
    *id = next;
    return S_OK;
  }
  return S_FALSE;
}

// Renames an id in both property tables. Where a row under the new id conflicts, REPLACE deletes
// that one and the moved row stays. The names table is left to the caller.
HRESULT StoreFile::MoveNameValues(ULONG from, ULONG to) {
  ChangeMark mark(this);
  HRESULT hr = Sql(statements_.get(), "UPDATE OR REPLACE props SET prop=? WHERE prop=?").Bind(to).Bind(from).Run();
  if (SUCCEEDED(hr)) {
    hr = Sql(statements_.get(), "UPDATE OR REPLACE deleted_props SET prop=? WHERE prop=?").Bind(to).Bind(from).Run();
  }
  return hr;
}

// Brings the overlay's names into line with the base's present name map. Names the base now has
// are merged into its id, names whose id is no longer free get a new one, and the rest stay. The
// changes form one transaction; db_ and base_ must be set.
HRESULT StoreFile::SettleOverlayNames() {
  // An overlay written before names kept their ids numbered them from the
  // base's highest id up, as the base was then: they move, all of them.
  HRESULT hr = S_OK;
  bool legacy = false;
  {
    Sql column(db_.get(), "SELECT count(*) FROM pragma_table_info('names') WHERE name='prop'");
    if (FAILED(hr = column.Next())) return hr;
    // A names table without a prop column is the mark of the older form.
    legacy = column.Int(0) == 0;
  }
  struct Row {
    int64_t row = 0;
    NamedKey key;
    ULONG id = 0;
  };
  std::vector<Row> rows;
  {
    // Both forms yield six columns, so the id source is at index 5 either way. The block ends the
    // statement before the table is altered.
    Sql query(db_.get(), legacy ? "SELECT id, guid, kind, lid, name, id FROM names ORDER BY id"
                                : "SELECT id, guid, kind, lid, name, prop FROM names ORDER BY id");
    while ((hr = query.Next()) == S_OK) {
      Row row;
      row.row = query.Int(0);
      if (FAILED(hr = KeyFromRow(query.Blob(1), query.Int(2), query.Int(3), query.Text(4), &row.key))) return hr;
      // In the older form the id is worked out: with a highest base id of 0x8010, row 3 stands for
      // 0x8013.
      row.id = legacy ? base_->HighestNameId() + static_cast<ULONG>(query.Int(5)) : static_cast<ULONG>(query.Int(5));
      rows.push_back(std::move(row));
    }
    if (FAILED(hr)) return hr;
  }
  std::vector<std::pair<Row, ULONG>> merges;  // with the base's id
  std::vector<Row> moves;
  // Gathers held ids and the present ids of the rows, moving ones included, so a fresh id never
  // meets values that have not moved away yet.
  std::set<ULONG> pending = HeldIds();
  for (Row& row : rows) {
    pending.insert(row.id);
    ULONG mapped = 0;
    NamedKey other;
    if (base_->FindName(row.key, &mapped) == S_OK) {
      merges.emplace_back(row, mapped);
    } else if (legacy || row.id <= base_->HighestNameId() || row.id > kLastNameId ||
               base_->GetName(row.id, &other) == S_OK || base_->CarriesUnnamedId(row.id)) {
      // The id is outside the overlay's part of the range, or the base names it or has items
      // carrying it, so values under it could be taken for the base's property.
      moves.push_back(row);
    }
  }
  // The older form goes on even without names, because the column and index must still be added.
  if (!legacy && merges.empty() && moves.empty()) return S_OK;
  if (FAILED(hr = Begin())) return hr;
  ChangeMark mark(this);
  if (legacy) {
    // Existing rows start with prop 0. Each is then given an id by a move or deleted, so none
    // keeps the 0 after the commit.
    hr = db_->Exec("ALTER TABLE names ADD COLUMN prop INTEGER NOT NULL DEFAULT 0");
    if (SUCCEEDED(hr)) hr = db_->Exec("CREATE INDEX names_prop ON names(prop)");
  }
  // Moves first: a name the base now maps may take an id that another of
  // the overlay's names still holds.
  for (const Row& row : moves) {
    if (FAILED(hr)) break;
    ULONG fresh = 0;
    // The fresh id need not join pending: the UPDATE below puts it in the table, and the next
    // search starts beneath it, so 0xFFFE is followed by 0xFFFD at the highest.
    hr = NextOverlayNameId(pending, &fresh);
    // Running out of ids does not fail the settling; hr takes the result of the deletions and the
    // loop goes on.
    if (hr == S_FALSE) {
      MapiTrace("Warning: the overlay has no free id left for its name at 0x%X; its values are dropped",
                static_cast<unsigned>(row.id));
      hr = Sql(statements_.get(), "DELETE FROM props WHERE prop=?").Bind(row.id).Run();
      if (SUCCEEDED(hr)) hr = Sql(statements_.get(), "DELETE FROM names WHERE id=?").Bind(row.row).Run();
      continue;
    }
    if (SUCCEEDED(hr)) hr = MoveNameValues(row.id, fresh);
    if (SUCCEEDED(hr)) hr = Sql(statements_.get(), "UPDATE names SET prop=? WHERE id=?").Bind(fresh).Bind(row.row).Run();
    if (SUCCEEDED(hr)) {
      MapiTrace("The overlay's name at 0x%X moved to 0x%X, an id its PST does not use", static_cast<unsigned>(row.id),
                static_cast<unsigned>(fresh));
    }
  }
  // Suppose name A at 0x8011 is now the base's 0x8012 while name B still sits at 0x8012. Had A
  // merged first, B's move would have carried A's values off with its own.
  for (const auto& [row, mapped] : merges) {
    if (FAILED(hr)) break;
    hr = MoveNameValues(row.id, mapped);
    if (SUCCEEDED(hr)) hr = Sql(statements_.get(), "DELETE FROM names WHERE id=?").Bind(row.row).Run();
    if (SUCCEEDED(hr)) {
      MapiTrace("The overlay's name at 0x%X is now in its PST's name map at 0x%X; its values moved there",
                static_cast<unsigned>(row.id), static_cast<unsigned>(mapped));
    }
  }
  if (FAILED(hr)) {
    // SQLite rolls back schema changes too, so an older overlay is left without the column and can
    // be settled at a later try.
    Rollback();
    return hr;
  }
  return Commit();
}
