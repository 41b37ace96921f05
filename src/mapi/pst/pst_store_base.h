// A PST file as the base of a store, read by the direct node reader where
// it can and through libpff (opened when first needed) where it cannot:
// folders and messages keep their NIDs as ids; recipients, attachments and
// embedded messages get ids (from 2^32 up) when first listed. Every read of
// the file runs under one lock.
#pragma once

#include <libpff.h>

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapi/pst/pst_name_map.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
#include "mapi/pst/pst_provider.h"
#include "mapi/local_store/store_base.h"
#include "mapi/local_store/store_file.h"

// The folder that holds the IPM subtree when the store names none.
constexpr int64_t kPstSubtreeNid = 0x8022;
constexpr int64_t kPstRootNid = 0x122;
// The folder, found in no file, that offers the messages of a damaged file
// that its folders no longer give: their folder's contents table, or the
// folder itself or one above it, cannot be read.
constexpr int64_t kPstRecoveredNid = 0x7FFFFFE2;  // below the ids of an overlay
constexpr const char* kPstRecoveredName = "Recovered items";
// Beside it, the contacts and the calendar items among those messages, in
// folders of their kind, so that the contacts and calendar steps migrate
// them as they would from the file's own Contacts and Calendar folders.
constexpr int64_t kPstRecoveredContactsNid = 0x7FFFFFC2;
constexpr const char* kPstRecoveredContactsName = "Recovered contacts";
constexpr int64_t kPstRecoveredCalendarNid = 0x7FFFFFA2;
constexpr const char* kPstRecoveredCalendarName = "Recovered calendar items";

class PstStoreBase : public StoreBase {
 public:
  // MAPI_E_CORRUPT_DATA for a file libpff cannot read as a PST or whose
  // store, root folder or record key is missing.
  static HRESULT Open(const std::string& path, std::unique_ptr<PstStoreBase>* out);
  ~PstStoreBase() override;

  std::string RecordKey() const override { return record_key_; }
  int64_t RootId() const override { return kPstRootNid; }
  HRESULT GetObject(int64_t id, ObjectRow* row) override;
  HRESULT Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) override;
  HRESULT LoadProps(int64_t id, PropMap* props) override;
  HRESULT LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props) override;
  // An attachment not among the objects kept gives only these values: its
  // data is not read for its size or its name.
  HRESULT LoadSomeProps(int64_t id, const std::vector<ULONG>& ids, PropMap* props) override;
  int64_t OwnerOf(int64_t id) override;
  HRESULT FindName(const NamedKey& key, ULONG* id) override { return names_.Find(key, id); }
  HRESULT GetName(ULONG id, NamedKey* key) override { return names_.Get(id, key); }
  ULONG HighestNameId() const override { return names_.Highest(); }
  bool CarriesUnnamedId(ULONG id) override;
  HRESULT DefaultReceiveFolder(int64_t* id) override;
  // The row of the parent's hierarchy, contents or associated contents
  // table that lists the object.
  HRESULT ListedValues(int64_t parent, int64_t id, PropMap* props) override;
  // Values are read as stored, never larger than in the file but for the
  // widening of text to UTF-8 (at most three bytes for one 8-bit character).
  uint64_t MaxMessageBytes() const override { return 4 * file_size_ + (uint64_t{1} << 20); }
  // Of a message whose data, or one of whose parts' data, was read with one
  // changed bit set back: the line that says so.
  std::vector<std::string> ReadNotes(int64_t id) override;

  // The stored password CRC (PR_PST_PASSWORD), 0 when the file has none.
  uint32_t PasswordCrc() const;
  // How many bytes of objects' properties stay read, at most (about).
  static constexpr size_t kPropsCacheBytes = size_t{4} << 20;
  size_t CachedPropsBytes();

  // libpff's decoding of a message's compressed RTF as libpff hands it out:
  // the body followed by zero padding (tests compare with it); S_FALSE when
  // the message has none.
  HRESULT LibraryRtfBody(int64_t message_id, std::string* rtf);

 private:
  // A libpff item shared by the objects read from it (every recipient row
  // of a message reads the one recipients item).
  using SharedItem = std::shared_ptr<libpff_item_t>;
  struct Part {
    int64_t owner = 0;   // the folder message it belongs to
    int64_t parent = 0;
    ULONG kind = 0;      // MAPI_MAILUSER, MAPI_ATTACH or MAPI_MESSAGE
    ULONG number = 0;    // attachment number or recipient row
    SharedItem item;     // attachment, recipients or message read by libpff
    int record_set = 0;
    // Read by the direct reader instead: the node of an attachment or an
    // embedded message, or a recipient row's values.
    bool direct = false;
    PstNode node;
  };
  static Part LibraryPart(int64_t owner, int64_t parent, ULONG kind, ULONG number, SharedItem item,
                          int record_set = 0);
  static Part DirectPart(int64_t owner, int64_t parent, ULONG kind, ULONG number, const PstNode& node);
  // A folder's subfolders, messages and associated messages, read together
  // the first time any is asked for (the file is never written), each with
  // the outcome of reading it.
  struct FolderLists {
    std::vector<int64_t> folders, messages, associated;
    HRESULT folders_hr = S_OK, messages_hr = S_OK, associated_hr = S_OK;
    // The warning of each subfolder left out of folders for a loop, told
    // again to every reader whose listing fails for it.
    std::vector<std::string> loop_lines;
  };

  // Notes, when it goes, the message whose read it watched as repaired if
  // the node reader set back a bit of a block meanwhile.
  class RepairWatch {
   public:
    RepairWatch(PstStoreBase* base, int64_t id);
    ~RepairWatch();
    RepairWatch(const RepairWatch&) = delete;
    RepairWatch& operator=(const RepairWatch&) = delete;

   private:
    PstStoreBase* base_;
    int64_t id_;
    uint64_t before_;
  };

  PstStoreBase() = default;
  HRESULT OpenFile(const std::string& path);
  // libpff's reading of the file, opened when first needed: for what the
  // direct reader declines or cannot read at all.
  HRESULT OpenLibrary();
  HRESULT LoadNameMap();
  // The folder or message with this NID, kept open among the last few.
  HRESULT TopItem(int64_t id, libpff_item_t** item);
  // The values of an item's record set; 8-bit strings in the code page
  // the values name, else in code_page.
  HRESULT ReadRecordSet(libpff_item_t* item, int record_set, unsigned code_page, PropMap* props);
  // The properties of a folder or message read by the direct reader; a
  // failure when it has none or declines the node.
  HRESULT ReadNodeProps(int64_t id, PropMap* props, const PstContextScope& scope = {});
  // The properties of a node's property context, within scope.
  HRESULT ReadContextProps(const PstNode& node, unsigned code_page, PropMap* props,
                           const PstContextScope& scope = {});
  // The code page of the 8-bit strings of a part whose values name none:
  // that of the message it belongs to (parent or above), else the store's.
  unsigned PartCodePage(int64_t parent);
  // The properties of the node with this NID (the store's, the name map's).
  HRESULT ReadNidProps(uint32_t nid, PropMap* props, const PstContextScope& scope = {});
  // The properties of a folder, message or part, read when not among the
  // last read; valid until the next read. An object too large to keep is
  // read into uncached, which *props then points at, and so are one read
  // for some of its values only (scope.ids) and an attachment. MAPI_E_TOO_BIG for an object
  // whose values pass scope.max_bytes.
  HRESULT CachedProps(int64_t id, const PropMap** props, PropMap* uncached, const PstContextScope& scope = {});
  HRESULT LoadStoreProps();
  // The folder the store names as its IPM subtree (0: none).
  int64_t SubtreeId() const;
  // Whether the file holds the folder or message with this NID.
  bool NodeExists(int64_t nid);
  HRESULT WalkParents();
  // After the walk: the messages of the file that no readable folder gives
  // (none lists them, or the folder listing them cannot be opened), found
  // in the node tree, moved to the recovered folder (when damage was met).
  void RecoverMessages();
  // The lists of the folder with this NID, read from its item when first
  // asked for.
  HRESULT ListFolder(int64_t id, libpff_item_t* folder, const FolderLists** lists);
  // A folder's lists read by the direct reader from its tables, each with
  // the outcome of reading its table; MAPI_E_NO_SUPPORT when the direct
  // reader does not read the folder.
  HRESULT ReadNodeLists(int64_t id, FolderLists* found);
  HRESULT KeepLists(int64_t id, FolderLists found, const FolderLists** lists);
  // Whether folder is id or one of the folders above it.
  bool IsAncestorOrSelf(int64_t folder, int64_t id) const;
  HRESULT ListParts(int64_t parent, ULONG kind, std::vector<int64_t>* ids);
  // A message's recipients or attachments read by the direct reader from
  // its subnodes, with each recipient's values in rows when rows is given;
  // a failure when it cannot read them.
  HRESULT ReadNodeParts(int64_t parent, int64_t owner, ULONG kind, std::vector<Part>* parts,
                        std::vector<PropMap>* rows);
  // The values of a recipient the direct reader listed, read from its
  // table when not among the last read.
  HRESULT RecipientRow(int64_t id, const Part& part, const PropMap** props, PropMap* uncached);
  // Keeps the values read for the object among the last read (within the
  // cache's bytes) and points *props at them, or at uncached.
  void KeepProps(int64_t id, PropMap read, bool keep, const PropMap** props, PropMap* uncached);
  // The part with this id, nullptr for a folder or a message of the file.
  Part* FindPart(int64_t id);
  // The libpff message behind a folder message or an embedded one.
  HRESULT MessageItem(int64_t id, libpff_item_t** item);
  int64_t AddPart(Part part);
  // MAPI_E_TOO_COMPLEX when the message embedded in the attachment is the
  // message that holds it or one above that (a chain without end).
  HRESULT CheckNotAncestor(int64_t attach, const PstNode& embedded);

  std::recursive_mutex lock_;
  libpff_file_t* file_ = nullptr;
  std::unique_ptr<PstNodeReader> nodes_;
  std::string path_;
  uint64_t file_size_ = 0;
  // The code page of 8-bit strings whose object names none.
  unsigned store_code_page_ = 1252;
  std::string record_key_;
  PropMap store_props_;
  PstNameMap names_;
  // The folders and messages last asked for, the most recent first.
  static constexpr size_t kOpenItems = 32;
  std::list<std::pair<int64_t, libpff_item_t*>> open_items_;
  std::map<int64_t, FolderLists> folder_lists_;
  std::unordered_map<int64_t, PropMap> props_cache_;
  std::deque<std::pair<int64_t, size_t>> props_cache_order_;  // id, bytes; oldest first
  size_t props_cache_bytes_ = 0;
  // Named-property ids that objects read so far carry and the name map
  // does not assign.
  std::set<ULONG> unnamed_ids_;
  std::unordered_map<int64_t, int64_t> parent_of_;
  bool parents_walked_ = false;
  // A folder's list or values could not be read on the walk.
  bool damage_seen_ = false;
  std::vector<int64_t> recovered_;
  // The recovered folders that hold any of them, with their messages.
  std::map<int64_t, std::vector<int64_t>> recovered_folders_;
  // The recovered folder for a recovered message, by its class.
  int64_t RecoveredFolderFor(int64_t nid);
  // How many of them the node tree gives to each folder.
  std::map<int64_t, size_t> recovered_from_;
  // Every part read so far, by its id less kFirstPart, so that an id handed
  // out stays valid for the store's life; a part keeps where it lies in the
  // file, never its values (a recipient's go among the last read).
  static constexpr int64_t kFirstPart = int64_t{1} << 32;
  std::deque<Part> parts_;
  // The folder messages whose data (their own or a part's) was repaired.
  std::set<int64_t> repaired_messages_;
  struct PartsKeyHash {
    size_t operator()(const std::pair<int64_t, ULONG>& key) const {
      return std::hash<int64_t>()(key.first) ^ (std::hash<ULONG>()(key.second) << 1);
    }
  };
  // Each object's list of its parts of a kind: ids given together, so the
  // first and how many.
  struct PartRange {
    int64_t first = 0;
    size_t count = 0;
  };
  std::unordered_map<std::pair<int64_t, ULONG>, PartRange, PartsKeyHash> listed_parts_;
};
