// The local back end: one SQLite file per store (WAL), holding the objects
// (folders, messages, attachments, recipients) as a tree, their properties,
// the store's named-property mappings and its settings. The caller holds the
// store lock around every call.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mapi/objects/prop_value.h"
#include "mapi/local_store/statement_cache.h"
#include "mapi/local_store/store_change_counter.h"
#include "mapi/local_store/store_base.h"
#include "utilities/core/holders.h"
#include "utilities/sqlite/sqlite_database.h"

struct ObjectRow {
  int64_t id = 0;
  int64_t parent = 0;
  ULONG kind = 0;  // MAPI_FOLDER, MAPI_MESSAGE, MAPI_ATTACH, MAPI_MAILUSER
  bool associated = false;
  ULONG number = 0;  // attachment number or recipient row id
  int64_t created = 0;
  int64_t modified = 0;
  int64_t version = 0;
};

struct NamedKey {
  GUID guid{};
  ULONG kind = MNID_ID;
  LONG id = 0;
  std::string name;  // UTF-8, MNID_STRING only
};

// Counters the diagnostic export reads.
struct StoreCounters {
  std::atomic<uint64_t> query_rows_calls{0};
  std::atomic<uint64_t> query_rows_rows{0};
  std::atomic<uint64_t> get_ids_from_names{0};
  std::atomic<uint64_t> open_entry{0};
  std::atomic<uint64_t> compare_entry_ids{0};
  std::atomic<uint64_t> save_changes[8] = {};  // by the low three flag bits
};

constexpr int64_t kRootFolderId = 1;
constexpr int64_t kDefaultValueLimit = 32768;
constexpr int64_t kDefaultNameQuota = 8192;

class StoreFile {
 public:
  // A new store (its root folder and a random UID); MAPI_E_COLLISION when the
  // file exists.
  static HRESULT Create(const std::string& path, std::unique_ptr<StoreFile>* out);
  // MAPI_E_NOT_FOUND for a missing file, MAPI_E_CORRUPT_DATA for a file that
  // is not a store of ours or is damaged.
  static HRESULT Open(const std::string& path, std::unique_ptr<StoreFile>* out);
  // An overlay file laid over base, created by the first write (an opening
  // that only reads leaves none behind); one made for another source (a
  // different record key) or damaged is renamed aside with a time stamp and
  // a warning, and a new one is started. The overlay keeps the changes;
  // reads merge base and overlay (overlay wins, deletion marks hide base
  // objects and properties).
  static HRESULT OpenOverlay(const std::string& path, std::unique_ptr<StoreBase> base,
                             std::unique_ptr<StoreFile>* out);
  ~StoreFile();

  std::recursive_mutex& lock() { return lock_; }
  const GUID& uid() const { return uid_; }
  // Bytes of the object id in an entry id: 8 for a local store, 4 (the
  // NID) over a base.
  size_t id_bytes() const { return id_bytes_; }
  int64_t root_id() const { return root_id_; }
  StoreBase* base() const { return base_.get(); }
  StoreCounters& counters() { return counters_; }

  HRESULT Begin();
  HRESULT Commit();
  void Rollback();
  // Reads made while one is held see one state of the file and take its
  // locks once, not once per statement (a message's parts take a dozen).
  // Nothing when a transaction is open already or no file is open.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(StoreFile* file);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    StoreFile* file_;
    bool began_ = false;
  };

  HRESULT NewObject(int64_t parent, ULONG kind, bool associated, ULONG number, int64_t* id);
  // MAPI_E_NOT_FOUND when the object does not exist (deleted).
  HRESULT GetObject(int64_t id, ObjectRow* row);
  HRESULT SetParent(int64_t id, int64_t parent);
  // Children in creation order; associated < 0 takes both kinds of message.
  HRESULT Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids);
  // The rows of Children(parent, kind, -1), in the same order.
  HRESULT ChildRows(int64_t parent, ULONG kind, std::vector<ObjectRow>* rows);
  HRESULT LoadProps(int64_t id, PropMap* props);
  // LoadProps of an object whose values take at most max_bytes; else
  // MAPI_E_TOO_BIG (a base's values larger than that are not read).
  HRESULT LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props);
  // At least the properties with these ids, as LoadProps gives them.
  HRESULT LoadSomeProps(int64_t id, const std::vector<ULONG>& ids, PropMap* props);
  HRESULT ReplaceProps(int64_t id, const PropMap& props);
  HRESULT SetProp(int64_t id, ULONG prop_id, const PropVal& value);
  HRESULT DeleteProp(int64_t id, ULONG prop_id);
  HRESULT Touch(int64_t id, int64_t now, bool bump_version);
  // Deletes the object, its properties and everything below it.
  HRESULT DeleteTree(int64_t id);

  // S_FALSE (*id 0) when the name is unknown and create is false, or the
  // quota is reached. An overlay's own name keeps the id it was given for
  // the life of the overlay: an id the base neither maps nor was seen to
  // carry, given from the top of the range down. A name is no write: while
  // no overlay exists, a new name's id is held in memory (shared by every
  // opening of the overlay in this process) and the write that makes the
  // overlay keeps it there. A store holds its new names the same way until
  // its next write (or its close) writes them all in one transaction, before
  // any value can be written under them: a migration resolves its few
  // hundred names one call each, and a commit each would fill the store's
  // log with the same pages over and over.
  HRESULT FindOrCreateName(const NamedKey& key, bool create, ULONG* id);
  // The transaction of a call that may create names: begun (*began true)
  // unless the names go to memory (a store's, or an overlay's not made yet).
  HRESULT BeginNames(bool* began);
  HRESULT GetName(ULONG id, NamedKey* key);

  // A number that moves on with every write to the file through any
  // connection of this process: what was read at one value is still so
  // while it stays.
  uint64_t ChangeStamp() const { return changes_ ? changes_->load() : 0; }

  HRESULT GetSetting(const char* name, int64_t fallback, int64_t* value);
  HRESULT PutSetting(const char* name, int64_t value);
  // An injected failure: the code of the first armed fault of the operation
  // (counting it down), or S_OK. object and tag 0 match only faults that
  // are not limited to one.
  HRESULT CheckFault(const char* operation, int64_t object, ULONG tag);
  HRESULT AddFault(const char* operation, HRESULT code, int count, int64_t object, ULONG tag);

  // Called inside each save's transaction, before it commits (tests).
  void SetSaveHook(std::function<void()> hook) { save_hook_ = std::move(hook); }
  void RunSaveHook() {
    if (save_hook_) save_hook_();
  }

 private:
  // All properties, or at least those with the listed ids.
  HRESULT LoadPropsOf(int64_t id, const std::vector<ULONG>* ids, PropMap* props, uint64_t max_bytes = UINT64_MAX);
  // ReplaceProps for an object of the file's own (no base values under it).
  HRESULT ReplaceOwnProps(int64_t id, const PropMap& props);
  // What the reads ask about all the time, read once and again only after a
  // change through any connection of this process.
  struct CachedState {
    bool loaded = false;
    uint64_t seen = 0;  // the change count it was read at
    std::map<std::string, int64_t> settings;
    bool faults_armed = false;
    bool overlay_empty = false;  // an overlay that holds no row yet
    std::set<ULONG> own_name_ids;  // the ids of an overlay's own names
  };
  // Marks a write, when it goes out of scope (after the write); state_write
  // for one that may change what CachedState holds of the settings or the
  // faults (or take back such a change).
  class ChangeMark {
   public:
    explicit ChangeMark(StoreFile* file, bool state_write = false) : file_(file), state_write_(state_write) {}
    ~ChangeMark() { file_->Changed(state_write_); }
    ChangeMark(const ChangeMark&) = delete;
    ChangeMark& operator=(const ChangeMark&) = delete;

   private:
    StoreFile* file_;
    bool state_write_;
  };

  StoreFile() = default;
  // wal: the local store's journal; an overlay keeps the rollback journal.
  HRESULT OpenFile(const std::string& path, bool create, bool wal);
  // Before every write: an overlay not made yet is made now (or opened, when
  // another opening of the same base made it meanwhile), and the names held
  // in memory until then are written into it.
  HRESULT Writable();
  // A store's part of it: the names it holds, written when there are any.
  HRESULT WriteStoreHeldNames();
  void Changed(bool state_write);
  HRESULT LoadState();
  // An overlay with nothing in it: reads go straight to the base.
  HRESULT BaseOnly(bool* only);
  HRESULT CreateSchema(bool overlay);
  // An object the base holds (not one of the overlay's own).
  bool IsBaseId(int64_t id) const;
  // The overlay's row for a base object, copied from the base when missing.
  HRESULT EnsureShadow(int64_t id);
  // The overlay's deletion bits of an object (0 without a row).
  HRESULT DeletionOf(int64_t id, int64_t* bits);
  HRESULT DeleteOverlayTree(int64_t id);
  // Brings an overlay's own names in line with its base at opening: a name
  // the base now maps moves its values to the base's id; a name whose id
  // the base now maps or carries (or one numbered by an older overlay after
  // the base's highest id) moves with its values to a new id.
  HRESULT SettleOverlayNames();
  // A free id for a new overlay name, never one in pending (which holds the
  // ids of the held names too); S_FALSE when the range is used up.
  HRESULT NextOverlayNameId(const std::set<ULONG>& pending, ULONG* id);
  // The names given while no overlay existed (see FindOrCreateName).
  struct HeldNames;
  // The held names of the overlay at path (known by its folder's device and
  // inode and its file name).
  static std::shared_ptr<HeldNames> HeldNamesOf(const std::string& path);
  HRESULT FindOrHoldName(const NamedKey& key, bool create, ULONG* id);
  // A store's new name, held in memory until its next write writes it with
  // the others held: the id its row will have (S_FALSE at the quota or the
  // end of the id space).
  HRESULT HoldStoreName(const NamedKey& key, ULONG* id);
  bool HoldsNames() const;
  // The row of a store's name (its id counts the rows from 0x8000).
  static int64_t RowOfNameId(ULONG id);
  std::set<ULONG> HeldIds() const;
  // Writes the held names into the overlay inside the caller's transaction:
  // each at the id it was given. MAPI_E_COLLISION when another program made
  // the overlay meanwhile and gave the name or the id otherwise.
  HRESULT WriteHeldNames(std::vector<std::pair<ULONG, NamedKey>>* written);
  void DropHeldNames(const std::vector<std::pair<ULONG, NamedKey>>& written);
  // Every value and deletion mark of the overlay at property id from now
  // at to.
  HRESULT MoveNameValues(ULONG from, ULONG to);

  RefPtr<SqliteDatabase> db_;
  std::unique_ptr<StatementCache> statements_;  // of db_
  GUID uid_{};
  std::recursive_mutex lock_;
  StoreCounters counters_;
  std::function<void()> save_hook_;
  std::unique_ptr<StoreBase> base_;
  std::string overlay_path_;  // an overlay's file, which may not exist yet
  std::string path_;          // a store's file
  std::shared_ptr<HeldNames> held_names_;  // the file's, shared in this process
  size_t id_bytes_ = 8;
  int64_t root_id_ = kRootFolderId;
  ChangeCounter changes_;
  CachedState state_;
};

int64_t CurrentFiletime();
