#include "mapi/pst/pst_store_base.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdio>
#include <deque>

#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/exports/mapi_trace_line.h"
#include "mapi/objects/prop_object.h"
#include "mapi/pst/pst_message_parts.h"
#include "mapi/pst/pst_property_context.h"
#include "mapi/pst/pst_values.h"
#include "platform/code_page.h"

namespace {

// NID types of the objects a store shows.
constexpr int64_t kNidTypeNormalFolder = 0x02;
constexpr int64_t kNidTypeSearchFolder = 0x03;
constexpr int64_t kNidTypeNormalMessage = 0x04;
constexpr int64_t kNidTypeAssocMessage = 0x08;
// The nodes of the store's properties and of the name-to-id map.
constexpr uint32_t kPstStoreNid = 0x21;
constexpr uint32_t kPstNameMapNid = 0x61;

bool IsFolderNid(int64_t id) {
  const int64_t type = id & 0x1F;
  return type == kNidTypeNormalFolder || type == kNidTypeSearchFolder;
}
bool IsMessageNid(int64_t id) {
  const int64_t type = id & 0x1F;
  return type == kNidTypeNormalMessage || type == kNidTypeAssocMessage;
}
bool IsRecoveredFolder(int64_t id) {
  return id == kPstRecoveredNid || id == kPstRecoveredContactsNid || id == kPstRecoveredCalendarNid;
}
const char* RecoveredFolderName(int64_t id) {
  return id == kPstRecoveredContactsNid   ? kPstRecoveredContactsName
         : id == kPstRecoveredCalendarNid ? kPstRecoveredCalendarName
                                          : kPstRecoveredName;
}
bool IsTopNid(int64_t id) { return id > 0 && id < (int64_t{1} << 32) && (IsFolderNid(id) || IsMessageNid(id)); }

// Owns one libpff item.
class Item {
 public:
  Item() = default;
  ~Item() {
    if (p_ != nullptr) libpff_item_free(&p_, nullptr);
  }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  libpff_item_t** out() { return &p_; }
  libpff_item_t* get() const { return p_; }
  libpff_item_t* release() {
    libpff_item_t* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  libpff_item_t* p_ = nullptr;
};

// Shares an item among the objects read from it; freed with the last.
std::shared_ptr<libpff_item_t> Share(libpff_item_t* item) {
  return std::shared_ptr<libpff_item_t>(item, [](libpff_item_t* p) { libpff_item_free(&p, nullptr); });
}

HRESULT ItemId(libpff_item_t* item, int64_t* id) {
  uint32_t nid = 0;
  if (libpff_item_get_identifier(item, &nid, nullptr) != 1) return MAPI_E_CORRUPT_DATA;
  *id = nid;
  return S_OK;
}

const std::string* BlobOf(const PropMap& props, ULONG tag) {
  const auto found = props.find(PROP_ID(tag));
  if (found == props.end() || found->second.blobs.empty()) return nullptr;
  return &found->second.blobs[0];
}

// One stored entry as the property of its type; an entry whose bytes do not
// fit the type is left out.
void AddStoredValue(uint32_t entry_type, uint32_t value_type, std::string&& bytes, unsigned code_page,
                    PropMap* props) {
  PropVal value;
  if (!PstValueFromBytes(value_type, std::move(bytes), &value, code_page)) return;
  // A stored subject may start with U+0001 and a character giving the
  // length of its prefix ("RE: "); the subject is the text after them.
  if ((entry_type & 0xFFFF) == PROP_ID(PR_SUBJECT_W) && !value.blobs.empty() && value.blobs[0].size() >= 2 &&
      value.blobs[0][0] == '\x01') {
    value.blobs[0].erase(0, 2);
  }
  (*props)[entry_type & 0xFFFF] = std::move(value);
}

bool IsStoredType(uint32_t type) { return IsSupportedType(type); }

// The values that may name the code page of an object's 8-bit strings, the
// most trusted first: PR_MESSAGE_CODEPAGE, PR_INTERNET_CPID, and the code
// page a store gives for itself.
constexpr uint16_t kCodePageIds[] = {0x3FFD, 0x3FDE, 0x66C3};

bool KnownCodePage(int64_t code_page) {
  // UTF-16 cannot hold 8-bit strings.
  if (code_page <= 0 || code_page > 0xFFFF || code_page == 1200 || code_page == 1201) return false;
  std::u16string ignored;
  return SUCCEEDED(CodePageToUtf16(static_cast<unsigned>(code_page), "", &ignored));
}

// The code page the first known of the values names; fallback when none.
// find(id, &value) gives a PT_LONG value by its id.
template <typename Find>
unsigned ChooseCodePage(const Find& find, unsigned fallback) {
  for (const uint16_t id : kCodePageIds) {
    int64_t code_page = 0;
    if (find(id, &code_page) && KnownCodePage(code_page)) return static_cast<unsigned>(code_page);
  }
  return fallback;
}

unsigned CodePageOf(const PropMap& props, unsigned fallback) {
  return ChooseCodePage(
      [&](uint16_t id, int64_t* value) {
        const auto found = props.find(id);
        if (found == props.end() || found->second.type != PT_LONG || found->second.ints.empty()) return false;
        *value = found->second.ints[0];
        return true;
      },
      fallback);
}

// Stored values as properties, 8-bit strings in the code page they name or
// else in fallback; the values' bytes are taken over.
void AddStoredValues(std::vector<PstStoredProp>&& stored, unsigned fallback, PropMap* props) {
  const unsigned code_page = ChooseCodePage(
      [&](uint16_t id, int64_t* value) {
        for (const PstStoredProp& prop : stored) {
          PropVal number;
          if (prop.id == id && prop.type == PT_LONG && PstValueFromBytes(PT_LONG, prop.bytes, &number)) {
            *value = number.ints[0];
            return true;
          }
        }
        return false;
      },
      fallback);
  for (PstStoredProp& prop : stored) AddStoredValue(prop.id, prop.type, std::move(prop.bytes), code_page, props);
}

int64_t IntOf(const PropMap& props, ULONG tag, int64_t fallback) {
  const auto found = props.find(PROP_ID(tag));
  if (found == props.end() || found->second.ints.empty()) return fallback;
  return found->second.ints[0];
}

}  // namespace

PstStoreBase::~PstStoreBase() {
  parts_.clear();
  for (auto& [id, item] : open_items_) libpff_item_free(&item, nullptr);
  if (file_ != nullptr) {
    libpff_file_close(file_, nullptr);
    libpff_file_free(&file_, nullptr);
  }
}

HRESULT PstStoreBase::Open(const std::string& path, std::unique_ptr<PstStoreBase>* out) {
  out->reset();
  std::unique_ptr<PstStoreBase> base(new PstStoreBase());
  HRESULT hr = base->OpenFile(path);
  if (FAILED(hr)) return hr;
  *out = std::move(base);
  return S_OK;
}

HRESULT PstStoreBase::OpenFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  path_ = path;
  // The file is read straight from its bytes where the format allows;
  // without the direct reader, libpff reads it all.
  std::unique_ptr<PstByteSource> bytes;
  if (SUCCEEDED(PstFileBytes::Open(path, &bytes)) && FAILED(PstNodeReader::Open(std::move(bytes), &nodes_))) {
    nodes_.reset();
  }
  HRESULT hr = S_OK;
  std::error_code error;
  file_size_ = std::filesystem::file_size(path, error);
  if (error) return MAPI_E_CORRUPT_DATA;
  if (nodes_ != nullptr) {
    nodes_->SetWarningSink([this](const std::string& line) {
      MapiTrace("Warning: the PST %s: %s", path_.c_str(), line.c_str());
    });
    // A file shorter than its header says has lost its end: it is read as
    // far as it goes, and the objects whose blocks lay past the end fail.
    if (file_size_ < nodes_->FileEnd()) {
      MapiTrace("Warning: the PST %s holds %llu of the %llu bytes its header gives; what lay past its end cannot be read",
                path_.c_str(), static_cast<unsigned long long>(file_size_),
                static_cast<unsigned long long>(nodes_->FileEnd()));
    }
  } else if (FAILED(hr = OpenLibrary())) {
    return hr;
  }
  if (FAILED(hr = LoadStoreProps())) return hr;
  int64_t root_id = kPstRootNid;
  PstNode root_node;
  if (nodes_ == nullptr || FAILED(nodes_->FindNode(kPstRootNid, &root_node))) {
    Item root;
    if (FAILED(hr = OpenLibrary())) return hr;
    if (libpff_file_get_root_folder(file_, root.out(), nullptr) != 1) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr = ItemId(root.get(), &root_id))) return hr;
  }
  parent_of_[root_id] = 0;
  return LoadNameMap();
}

HRESULT PstStoreBase::OpenLibrary() {
  if (file_ != nullptr) return S_OK;
  if (libpff_file_initialize(&file_, nullptr) != 1) return E_OUTOFMEMORY;
  if (libpff_file_open(file_, path_.c_str(), LIBPFF_OPEN_READ, nullptr) != 1) {
    libpff_file_free(&file_, nullptr);
    file_ = nullptr;
    return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

HRESULT PstStoreBase::ReadRecordSet(libpff_item_t* item, int record_set, unsigned code_page, PropMap* props) {
  props->clear();
  std::vector<PstStoredProp> stored;
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, record_set, &set, nullptr) != 1) return MAPI_E_CORRUPT_DATA;
  int count = 0;
  HRESULT hr = S_OK;
  if (libpff_record_set_get_number_of_entries(set, &count, nullptr) != 1) hr = MAPI_E_CORRUPT_DATA;
  for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1) {
      hr = MAPI_E_CORRUPT_DATA;
      break;
    }
    uint32_t entry_type = 0, value_type = 0;
    size_t size = 0;
    if (libpff_record_entry_get_entry_type(entry, &entry_type, nullptr) == 1 &&
        libpff_record_entry_get_value_type(entry, &value_type, nullptr) == 1 && IsSupportedType(value_type) &&
        libpff_record_entry_get_data_size(entry, &size, nullptr) == 1) {
      PstStoredProp prop;
      prop.id = static_cast<uint16_t>(entry_type);
      prop.type = static_cast<uint16_t>(value_type);
      prop.bytes.assign(size, '\0');
      if (size == 0 ||
          libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(prop.bytes.data()), size, nullptr) == 1) {
        stored.push_back(std::move(prop));
      }
    }
    libpff_record_entry_free(&entry, nullptr);
  }
  libpff_record_set_free(&set, nullptr);
  if (SUCCEEDED(hr)) AddStoredValues(std::move(stored), code_page, props);
  return hr;
}

HRESULT PstStoreBase::LoadStoreProps() {
  HRESULT hr = S_OK;
  if (FAILED(ReadNidProps(kPstStoreNid, &store_props_))) {
    Item store;
    if (FAILED(hr = OpenLibrary())) return hr;
    if (libpff_file_get_message_store(file_, store.out(), nullptr) != 1) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr = ReadRecordSet(store.get(), 0, CP_WINDOWS_1252, &store_props_))) return hr;
  }
  store_code_page_ = CodePageOf(store_props_, CP_WINDOWS_1252);
  const std::string* key = BlobOf(store_props_, PR_RECORD_KEY);
  if (key == nullptr || key->size() != 16) return MAPI_E_CORRUPT_DATA;
  record_key_ = *key;
  const GUID uid = GuidFromBytes(reinterpret_cast<const uint8_t*>(record_key_.data()));
  store_props_[PROP_ID(PR_PST_PATH_W)] = MakeUnicode(path_);
  // An entry id changed by damage (its store part, its length or its NID)
  // would leave every folder unreachable: it is read as a missing one.
  const std::string* named_subtree = BlobOf(store_props_, PR_IPM_SUBTREE_ENTRYID);
  int64_t named_nid = 0;
  if (named_subtree != nullptr &&
      !(ParseEntryId(uid, static_cast<ULONG>(named_subtree->size()), named_subtree->data(), &named_nid, 4) &&
        IsTopNid(named_nid) && IsFolderNid(named_nid) && NodeExists(named_nid))) {
    MapiTrace("Warning: the PST %s: its IPM subtree entry id names no folder of the file", path_.c_str());
    store_props_.erase(PROP_ID(PR_IPM_SUBTREE_ENTRYID));
  }
  if (store_props_.count(PROP_ID(PR_IPM_SUBTREE_ENTRYID)) == 0) {
    if (NodeExists(kPstSubtreeNid)) {
      MapiTrace("The PST %s names no IPM subtree; the root's child folder 0x%X holds it", path_.c_str(),
                static_cast<unsigned>(kPstSubtreeNid));
      store_props_[PROP_ID(PR_IPM_SUBTREE_ENTRYID)] = MakeBinary(MakeEntryId(uid, kPstSubtreeNid, 4));
    }
  }
  return S_OK;
}

HRESULT PstStoreBase::LoadNameMap() {
  PropMap props;
  HRESULT hr = ReadNidProps(kPstNameMapNid, &props);
  if (hr == MAPI_E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) {
    Item map;
    int found = 0;
    if (FAILED(OpenLibrary()) || (found = libpff_file_get_name_to_id_map(file_, map.out(), nullptr)) == -1 ||
        (found == 1 && FAILED(ReadRecordSet(map.get(), 0, store_code_page_, &props)))) {
      // Without the map the items still read: their named properties go
      // without names, as values at ids past the map's are.
      MapiTrace("Warning: the PST %s: its name-to-id map cannot be read; named properties are read without their "
                "names",
                path_.c_str());
      return S_OK;
    }
    if (found == 0) return S_OK;
  }
  auto stream = [&](ULONG id) {
    const std::string* bytes = BlobOf(props, PROP_TAG(PT_BINARY, id));
    return bytes == nullptr ? std::string() : *bytes;
  };
  names_.Load(stream(0x0002), stream(0x0003), stream(0x0004));
  return S_OK;
}

uint32_t PstStoreBase::PasswordCrc() const {
  return static_cast<uint32_t>(IntOf(store_props_, PR_PST_PASSWORD, 0));
}

HRESULT PstStoreBase::TopItem(int64_t id, libpff_item_t** item) {
  *item = nullptr;
  if (!IsTopNid(id)) return MAPI_E_NOT_FOUND;
  for (auto it = open_items_.begin(); it != open_items_.end(); ++it) {
    if (it->first == id) {
      // The most recent first.
      open_items_.splice(open_items_.begin(), open_items_, it);
      *item = open_items_.front().second;
      return S_OK;
    }
  }
  Item opened;
  const HRESULT hr = OpenLibrary();
  if (FAILED(hr)) return hr;
  const int got = libpff_file_get_item_by_identifier(file_, static_cast<uint32_t>(id), opened.out(), nullptr);
  if (got != 1) {
    // Only an object the file does not hold is not found; one its node
    // tree holds that cannot be read is damaged, never taken for gone, and
    // so is one the node tree cannot be searched for (a page on the way
    // fails its checksum): only the direct reader's own answer, or libpff's
    // where the direct reader does not read the file, says it is not there.
    PstNode node;
    const HRESULT listed =
        nodes_ != nullptr ? nodes_->FindNode(static_cast<uint32_t>(id), &node) : MAPI_E_NOT_FOUND;
    return got == 0 && listed == MAPI_E_NOT_FOUND ? MAPI_E_NOT_FOUND : MAPI_E_CORRUPT_DATA;
  }
  if (open_items_.size() >= kOpenItems) {
    libpff_item_free(&open_items_.back().second, nullptr);
    open_items_.pop_back();
  }
  open_items_.emplace_front(id, opened.release());
  *item = open_items_.front().second;
  return S_OK;
}

HRESULT PstStoreBase::ListFolder(int64_t id, libpff_item_t* folder, const FolderLists** lists) {
  *lists = nullptr;
  const auto listed = folder_lists_.find(id);
  if (listed != folder_lists_.end()) {
    *lists = &listed->second;
    return S_OK;
  }
  // The walk from the root places every folder before any list is kept.
  if (!parents_walked_) {
    const HRESULT hr = WalkParents();
    if (FAILED(hr)) return hr;
    const auto walked = folder_lists_.find(id);
    if (walked != folder_lists_.end()) {
      *lists = &walked->second;
      return S_OK;
    }
  }
  // Each table is read on its own: a damaged hierarchy table loses the
  // subfolders, never the folder's messages. What the direct reader cannot
  // read, libpff reads where it can.
  FolderLists direct;
  const bool read_direct = SUCCEEDED(ReadNodeLists(id, &direct));
  if (read_direct && SUCCEEDED(direct.folders_hr) && SUCCEEDED(direct.messages_hr) &&
      SUCCEEDED(direct.associated_hr)) {
    return KeepLists(id, std::move(direct), lists);
  }
  FolderLists found;
  if (folder == nullptr) {
    const HRESULT hr = TopItem(id, &folder);
    if (FAILED(hr) && !read_direct) return hr;
    if (FAILED(hr)) return KeepLists(id, std::move(direct), lists);
  }
  using Count = int (*)(libpff_item_t*, int*, libpff_error_t**);
  using Get = int (*)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**);
  const auto read = [&](Count count_of, Get get, std::vector<int64_t>* ids) -> HRESULT {
    int count = 0;
    if (count_of(folder, &count, nullptr) != 1) return MAPI_E_CORRUPT_DATA;
    for (int i = 0; i < count; ++i) {
      Item child;
      int64_t child_id = 0;
      if (get(folder, i, child.out(), nullptr) != 1) return MAPI_E_CORRUPT_DATA;
      const HRESULT hr = ItemId(child.get(), &child_id);
      if (FAILED(hr)) return hr;
      if (!IsTopNid(child_id)) continue;
      ids->push_back(child_id);
    }
    return S_OK;
  };
  found.folders_hr = read(&libpff_folder_get_number_of_sub_folders, &libpff_folder_get_sub_folder, &found.folders);
  found.messages_hr =
      read(&libpff_folder_get_number_of_sub_messages, &libpff_folder_get_sub_message, &found.messages);
  // A search folder has no table of associated contents.
  if ((id & 0x1F) != kNidTypeSearchFolder) {
    found.associated_hr = read(&libpff_folder_get_number_of_sub_associated_contents,
                               &libpff_folder_get_sub_associated_content, &found.associated);
  }
  if (read_direct) {
    // The tables the direct reader read stand, and so do those it found
    // damaged (libpff, which reads without checking, would list what the
    // changed bytes make of them); libpff fills in the others.
    const auto take = [](std::vector<int64_t>* from, HRESULT from_hr, std::vector<int64_t>* to, HRESULT* to_hr) {
      if (FAILED(from_hr) && from_hr != MAPI_E_CORRUPT_DATA) return;
      *to = std::move(*from);
      *to_hr = from_hr;
    };
    take(&direct.folders, direct.folders_hr, &found.folders, &found.folders_hr);
    take(&direct.messages, direct.messages_hr, &found.messages, &found.messages_hr);
    take(&direct.associated, direct.associated_hr, &found.associated, &found.associated_hr);
  }
  return KeepLists(id, std::move(found), lists);
}

bool PstStoreBase::IsAncestorOrSelf(int64_t folder, int64_t id) const {
  // Parents are claimed once and never form a loop; the bound guards the
  // walk all the same.
  int64_t at = id;
  for (size_t steps = 0; at != 0 && steps <= parent_of_.size(); ++steps) {
    if (at == folder) return true;
    const auto parent = parent_of_.find(at);
    if (parent == parent_of_.end()) return false;
    at = parent->second;
  }
  return false;
}

HRESULT PstStoreBase::KeepLists(int64_t id, FolderLists found, const FolderLists** lists) {
  // Each object belongs to the first folder that lists it (the walk from
  // the root lists shallow folders first). A folder that lists one of its
  // own ancestors, or a subfolder placed elsewhere, loops: the entry is left
  // out and its list of subfolders fails, so the loop shows as that
  // folder's failure while every folder is still walked once.
  for (auto* ids : {&found.folders, &found.messages, &found.associated}) {
    std::vector<int64_t> kept;
    for (int64_t child : *ids) {
      // A damaged table may list an object of the other kind: a folder's
      // subfolders are folders and its contents messages.
      if (ids == &found.folders ? !IsFolderNid(child) : !IsMessageNid(child)) {
        MapiTrace("Warning: the PST %s lists 0x%llX among the %s of folder 0x%llX; it is left out", path_.c_str(),
                  static_cast<unsigned long long>(child), ids == &found.folders ? "subfolders" : "messages",
                  static_cast<unsigned long long>(id));
        damage_seen_ = true;
        continue;
      }
      const auto placed = parent_of_.find(child);
      if ((placed != parent_of_.end() && placed->second != id) || IsAncestorOrSelf(child, id)) {
        char line[600];
        std::snprintf(line, sizeof(line),
                      "Warning: the PST %s lists 0x%llX again in folder 0x%llX (a loop in its folder tree); it is left out",
                      path_.c_str(), static_cast<unsigned long long>(child), static_cast<unsigned long long>(id));
        if (ids == &found.folders) {
          // Told when the subfolders are asked for (below), whoever walked
          // the tree first.
          found.loop_lines.emplace_back(line);
          if (SUCCEEDED(found.folders_hr)) found.folders_hr = MAPI_E_CORRUPT_DATA;
        } else {
          MapiTraceLine(line);
        }
        continue;
      }
      parent_of_[child] = id;
      kept.push_back(child);
    }
    *ids = std::move(kept);
  }
  const FolderLists& kept = folder_lists_[id] = std::move(found);
  *lists = &kept;
  return S_OK;
}

HRESULT PstStoreBase::ReadNodeLists(int64_t id, FolderLists* found) {
  *found = FolderLists{};
  if (nodes_ == nullptr || !IsTopNid(id) || !IsFolderNid(id)) return MAPI_E_NO_SUPPORT;
  // The hierarchy, contents and associated contents tables have the
  // folder's NID with their own types; a search folder has no third one.
  // Each table's outcome is its list's own.
  constexpr uint32_t kTableTypes[] = {0x0D, 0x0E, 0x0F};
  std::vector<int64_t>* lists[] = {&found->folders, &found->messages, &found->associated};
  HRESULT* outcomes[] = {&found->folders_hr, &found->messages_hr, &found->associated_hr};
  const size_t tables = (id & 0x1F) == kNidTypeSearchFolder ? 2 : 3;
  for (size_t t = 0; t < tables; ++t) {
    PstNode node;
    std::vector<uint32_t> rows;
    HRESULT hr = nodes_->FindNode((static_cast<uint32_t>(id) & ~0x1Fu) | kTableTypes[t], &node);
    // A search folder keeps its results in a table of another type and
    // lists no subfolders or messages of its own when it has neither table.
    if (hr == MAPI_E_NOT_FOUND && tables == 2) continue;
    if (SUCCEEDED(hr)) hr = ReadTableRowIds(nodes_.get(), node, &rows);
    for (size_t r = 0; SUCCEEDED(hr) && r < rows.size(); ++r) {
      // Each row's object must be in the file, as libpff requires. One the
      // node tree cannot be searched for (a damaged page on the way) stays
      // listed: it fails when opened, named, and the rest of the table is
      // read.
      PstNode child;
      hr = nodes_->FindNode(rows[r], &child);
      if (hr == MAPI_E_CORRUPT_DATA) hr = S_OK;
      if (SUCCEEDED(hr) && IsTopNid(rows[r])) lists[t]->push_back(rows[r]);
    }
    if (FAILED(hr)) {
      lists[t]->clear();
      *outcomes[t] = hr;
    }
  }
  return S_OK;
}

HRESULT PstStoreBase::WalkParents() {
  if (parents_walked_) return S_OK;
  parents_walked_ = true;
  int64_t root_id = kPstRootNid;
  Item root;
  PstNode root_node;
  if (nodes_ == nullptr || FAILED(nodes_->FindNode(kPstRootNid, &root_node))) {
    HRESULT hr = OpenLibrary();
    if (FAILED(hr)) return hr;
    if (libpff_file_get_root_folder(file_, root.out(), nullptr) != 1) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr = ItemId(root.get(), &root_id))) return hr;
  }
  // Every folder below the root, each once, level by level, so that each
  // is placed under the shallowest folder that lists it; a damaged or
  // crafted file may list a folder again anywhere.
  std::set<int64_t> seen{root_id};
  std::deque<int64_t> pending{root_id};
  const int64_t subtree = SubtreeId();
  while (!pending.empty()) {
    const int64_t folder_id = pending.front();
    pending.pop_front();
    const FolderLists* lists = nullptr;
    if (SUCCEEDED(ListFolder(folder_id, folder_id == root_id ? root.get() : nullptr, &lists))) {
      for (int64_t sub_id : lists->folders) {
        if (seen.insert(sub_id).second) pending.push_back(sub_id);
      }
      if (FAILED(lists->folders_hr) || FAILED(lists->messages_hr)) damage_seen_ = true;
    } else {
      damage_seen_ = true;
    }
    // The IPM subtree belongs below the root even when the root's list of
    // subfolders is lost: the folders below it are walked all the same.
    if (pending.empty() && subtree != 0 && parent_of_.count(subtree) == 0 && seen.insert(subtree).second) {
      PstNode node;
      if (nodes_ != nullptr && SUCCEEDED(nodes_->FindNode(static_cast<uint32_t>(subtree), &node))) {
        MapiTrace("Warning: the PST %s: its root folder does not list the IPM subtree 0x%llX; it is read below the root",
                  path_.c_str(), static_cast<unsigned long long>(subtree));
        parent_of_[subtree] = root_id;
        pending.push_back(subtree);
        damage_seen_ = true;
      }
    }
  }
  RecoverMessages();
  return S_OK;
}

void PstStoreBase::RecoverMessages() {
  // A folder whose own values do not check out stays a failed folder,
  // named when it is opened; the messages it holds are read through their
  // own blocks, so those are offered with the messages no folder lists.
  if (nodes_ == nullptr) return;
  const int64_t subtree = SubtreeId();
  std::set<int64_t> unopenable;
  for (const auto& [folder, lists] : folder_lists_) {
    if (folder == kPstRootNid || folder == subtree || (lists.messages.empty() && lists.folders.empty())) continue;
    PropMap props;
    if (ReadNodeProps(folder, &props) == MAPI_E_CORRUPT_DATA) unopenable.insert(folder);
  }
  // A walk never reaches the folders below one it cannot open: their
  // messages are offered here as well.
  std::set<int64_t> lost = unopenable;
  std::vector<std::pair<int64_t, int64_t>> below_unopenable;
  for (const auto& [folder, lists] : folder_lists_) {
    if (unopenable.count(folder) != 0) continue;
    int64_t above = folder;
    for (size_t depth = 0; depth < parent_of_.size(); ++depth) {
      const auto parent = parent_of_.find(above);
      if (parent == parent_of_.end()) break;
      above = parent->second;
      if (unopenable.count(above) == 0) continue;
      lost.insert(folder);
      if (!lists.messages.empty()) below_unopenable.emplace_back(folder, above);
      break;
    }
  }
  // A node tree page read past its failed checksum is damage too: a
  // message whose entry there lost its NID is found under another one, no
  // folder lists, and is offered here, read through its own blocks.
  if (!unopenable.empty() || nodes_->Salvaged()) damage_seen_ = true;
  if (!damage_seen_) return;
  // The node tree lists every message with its folder, whatever the
  // folders' tables say. Its folder is never taken from the tree: a parent
  // NID read from a damaged page could name any folder.
  PstNode taken;
  for (const int64_t folder : {kPstRecoveredNid, kPstRecoveredContactsNid, kPstRecoveredCalendarNid}) {
    if (SUCCEEDED(nodes_->FindNode(static_cast<uint32_t>(folder), &taken))) return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> messages;
  nodes_->ListNodes(static_cast<uint8_t>(kNidTypeNormalMessage), &messages);
  for (const auto& [nid, folder] : messages) {
    const auto placed = parent_of_.find(nid);
    if (placed != parent_of_.end() && lost.count(placed->second) == 0) continue;
    recovered_.push_back(nid);
    ++recovered_from_[folder];
  }
  if (recovered_.empty()) return;
  const int64_t above = subtree != 0 && parent_of_.count(subtree) != 0 ? subtree : kPstRootNid;
  for (int64_t nid : recovered_) recovered_folders_[RecoveredFolderFor(nid)].push_back(nid);
  for (const auto& [folder, held] : recovered_folders_) {
    parent_of_[folder] = above;
    for (int64_t nid : held) parent_of_[nid] = folder;
    folder_lists_[folder].messages = held;
    MapiTrace("Warning: the PST %s: %zu messages that no readable folder holds are offered in the folder \"%s\"",
              path_.c_str(), held.size(), RecoveredFolderName(folder));
  }
  // Each message has one folder: those taken from a folder that cannot be
  // opened, or from one below it, are no longer its own.
  for (int64_t folder : lost) {
    std::erase_if(folder_lists_[folder].messages,
                  [&](int64_t nid) { return IsRecoveredFolder(parent_of_.at(nid)); });
  }
  for (const auto& [folder, above] : below_unopenable) {
    MapiTrace("Warning: the PST %s: folder 0x%llX lies below folder 0x%llX, which cannot be opened; its messages are "
              "among them",
              path_.c_str(), static_cast<unsigned long long>(folder), static_cast<unsigned long long>(above));
  }
}

int64_t PstStoreBase::RecoveredFolderFor(int64_t nid) {
  // Only the class is read; a message whose class cannot be read is
  // offered with the mail, and fails there, named, when it is opened.
  const std::vector<uint32_t> wanted = {PROP_ID(PR_MESSAGE_CLASS_W)};
  PstContextScope scope;
  scope.ids = &wanted;
  PropMap props;
  if (FAILED(ReadNodeProps(nid, &props, scope))) return kPstRecoveredNid;
  const std::string* found = BlobOf(props, PR_MESSAGE_CLASS_W);
  std::string message_class = found != nullptr ? *found : std::string();
  for (char& c : message_class) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto is = [&](const std::string& kind) {
    return message_class == kind || message_class.rfind(kind + ".", 0) == 0;
  };
  if (is("ipm.contact") || is("ipm.distlist")) return kPstRecoveredContactsNid;
  if (is("ipm.appointment")) return kPstRecoveredCalendarNid;
  return kPstRecoveredNid;
}

int64_t PstStoreBase::OwnerOf(int64_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const Part* part = FindPart(id);
  return part == nullptr ? id : part->owner;
}

PstStoreBase::Part* PstStoreBase::FindPart(int64_t id) {
  if (id < kFirstPart || id - kFirstPart >= static_cast<int64_t>(parts_.size())) return nullptr;
  return &parts_[static_cast<size_t>(id - kFirstPart)];
}

HRESULT PstStoreBase::GetObject(int64_t id, ObjectRow* row) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RepairWatch watch(this, id);
  *row = ObjectRow{};
  row->id = id;
  row->version = 1;
  if (const Part* part = FindPart(id); part != nullptr) {
    row->parent = part->parent;
    row->kind = part->kind;
    row->number = part->number;
    return S_OK;
  }
  // The object must be in the file: a node the direct reader finds, or an
  // item libpff opens when the node tree cannot be read.
  if (!IsTopNid(id)) return MAPI_E_NOT_FOUND;
  if (IsRecoveredFolder(id)) {
    if (FAILED(WalkParents()) || recovered_folders_.count(id) == 0) return MAPI_E_NOT_FOUND;
    row->parent = parent_of_.at(id);
    row->kind = MAPI_FOLDER;
    return S_OK;
  }
  PstNode node;
  HRESULT hr = nodes_ == nullptr ? MAPI_E_NO_SUPPORT : nodes_->FindNode(static_cast<uint32_t>(id), &node);
  if (hr == MAPI_E_NOT_FOUND) return hr;
  libpff_item_t* item = nullptr;
  if (FAILED(hr) && FAILED(hr = TopItem(id, &item))) return hr;
  if (parent_of_.count(id) == 0 && FAILED(hr = WalkParents())) return hr;
  const auto parent = parent_of_.find(id);
  // An item no folder lists (an orphan of a damaged file) is not shown.
  if (parent == parent_of_.end()) return MAPI_E_NOT_FOUND;
  row->parent = parent->second;
  row->kind = IsFolderNid(id) ? MAPI_FOLDER : MAPI_MESSAGE;
  row->associated = (id & 0x1F) == kNidTypeAssocMessage;
  const PropMap* props = nullptr;
  PropMap uncached;
  if (FAILED(hr = CachedProps(id, &props, &uncached))) return hr;
  row->created = IntOf(*props, PR_CREATION_TIME, 0);
  row->modified = IntOf(*props, PR_LAST_MODIFICATION_TIME, row->created);
  return S_OK;
}

HRESULT PstStoreBase::Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RepairWatch watch(this, parent);
  ids->clear();
  if (kind == MAPI_MAILUSER || kind == MAPI_ATTACH || (kind == MAPI_MESSAGE && FindPart(parent) != nullptr)) {
    return ListParts(parent, kind, ids);
  }
  if (!IsTopNid(parent) || !IsFolderNid(parent)) return S_OK;
  const FolderLists* lists = nullptr;
  HRESULT hr = ListFolder(parent, nullptr, &lists);
  if (FAILED(hr)) return hr == MAPI_E_NOT_FOUND ? S_OK : hr;
  if (kind == MAPI_FOLDER) {
    // Every step that lists the folder hears why its listing fails.
    for (const std::string& line : lists->loop_lines) MapiTraceLine(line.c_str());
    // The recovered folder is offered even where the other subfolders of
    // the folder above it are lost.
    for (const auto& [folder, held] : recovered_folders_) {
      if (parent_of_.at(folder) == parent) ids->push_back(folder);
    }
    if (FAILED(lists->folders_hr) && ids->empty()) return lists->folders_hr;
    if (FAILED(lists->folders_hr)) {
      std::string offered;
      for (const int64_t folder : *ids) {
        offered += std::string(offered.empty() ? "" : ", ") + "\"" + RecoveredFolderName(folder) + "\"";
      }
      MapiTrace("Warning: the PST %s: the subfolders of folder 0x%llX cannot be listed (error %08x); only the "
                "recovered folders %s are offered below it",
                path_.c_str(), static_cast<unsigned long long>(parent), static_cast<unsigned>(lists->folders_hr),
                offered.c_str());
      return S_OK;
    }
    ids->insert(ids->begin(), lists->folders.begin(), lists->folders.end());
  } else if (kind == MAPI_MESSAGE) {
    if (associated <= 0) {
      // A folder whose contents cannot be listed, and whose messages the
      // node tree gave to the recovered folder, lists none itself.
      if (FAILED(lists->messages_hr) && recovered_from_.count(parent) != 0) {
        MapiTrace("Warning: the PST %s: the messages of folder 0x%llX cannot be listed (error %08x); the %zu the file "
                  "holds for it are offered in the folder \"%s\"",
                  path_.c_str(), static_cast<unsigned long long>(parent), static_cast<unsigned>(lists->messages_hr),
                  recovered_from_.at(parent), kPstRecoveredName);
      } else if (FAILED(lists->messages_hr)) {
        return lists->messages_hr;
      } else {
        *ids = lists->messages;
      }
    }
    if (associated != 0) {
      if (FAILED(lists->associated_hr)) return lists->associated_hr;
      ids->insert(ids->end(), lists->associated.begin(), lists->associated.end());
    }
  }
  return S_OK;
}

HRESULT PstStoreBase::MessageItem(int64_t id, libpff_item_t** item) {
  *item = nullptr;
  if (const Part* part = FindPart(id); part != nullptr) {
    if (part->kind != MAPI_MESSAGE) return MAPI_E_NOT_FOUND;
    // A message the direct reader found has no libpff item.
    if (part->item == nullptr) return MAPI_E_NO_SUPPORT;
    *item = part->item.get();
    return S_OK;
  }
  if (!IsMessageNid(id)) return MAPI_E_NOT_FOUND;
  return TopItem(id, item);
}

PstStoreBase::Part PstStoreBase::LibraryPart(int64_t owner, int64_t parent, ULONG kind, ULONG number,
                                             SharedItem item, int record_set) {
  Part part;
  part.owner = owner;
  part.parent = parent;
  part.kind = kind;
  part.number = number;
  part.item = std::move(item);
  part.record_set = record_set;
  return part;
}

PstStoreBase::Part PstStoreBase::DirectPart(int64_t owner, int64_t parent, ULONG kind, ULONG number,
                                            const PstNode& node) {
  Part part = LibraryPart(owner, parent, kind, number, nullptr);
  part.direct = true;
  part.node = node;
  return part;
}

HRESULT PstStoreBase::CheckNotAncestor(int64_t attach, const PstNode& embedded) {
  const auto same = [&](const PstNode& node) {
    return node.data == embedded.data && node.subnodes == embedded.subnodes;
  };
  int64_t at = attach;
  for (const Part* part = FindPart(at); part != nullptr; part = FindPart(at)) {
    if (part->kind == MAPI_MESSAGE && part->direct && same(part->node)) break;
    at = part->parent;
  }
  PstNode top;
  if (FindPart(at) == nullptr &&
      (!IsTopNid(at) || FAILED(nodes_->FindNode(static_cast<uint32_t>(at), &top)) || !same(top))) {
    return S_OK;
  }
  MapiTrace("The PST %s: message 0x%llX holds itself as an embedded message", path_.c_str(),
            static_cast<unsigned long long>(OwnerOf(attach)));
  return MAPI_E_TOO_COMPLEX;
}

unsigned PstStoreBase::PartCodePage(int64_t parent) {
  // The nearest message above: a folder message or an embedded one.
  int64_t at = parent;
  for (const Part* part = FindPart(at); part != nullptr && part->kind != MAPI_MESSAGE; part = FindPart(at)) {
    at = part->parent;
  }
  const PropMap* props = nullptr;
  PropMap uncached;
  return SUCCEEDED(CachedProps(at, &props, &uncached)) ? CodePageOf(*props, store_code_page_) : store_code_page_;
}

int64_t PstStoreBase::AddPart(Part part) {
  const int64_t id = kFirstPart + static_cast<int64_t>(parts_.size());
  parts_.push_back(std::move(part));
  return id;
}

HRESULT PstStoreBase::ReadNodeParts(int64_t parent, int64_t owner, ULONG kind, std::vector<Part>* parts,
                                    std::vector<PropMap>* rows) {
  parts->clear();
  if (rows != nullptr) rows->clear();
  PstNode message;
  HRESULT hr = S_OK;
  if (const Part* part = FindPart(parent); part != nullptr) {
    if (!part->direct || part->kind != MAPI_MESSAGE) return MAPI_E_NO_SUPPORT;
    message = part->node;
  } else if (nodes_ == nullptr || !IsTopNid(parent) || !IsMessageNid(parent)) {
    return MAPI_E_NO_SUPPORT;
  } else if (FAILED(hr = nodes_->FindNode(static_cast<uint32_t>(parent), &message))) {
    return hr;
  }
  if (kind == MAPI_MAILUSER) {
    std::vector<PstTableRow> read;
    if (FAILED(hr = ReadRecipientRows(nodes_.get(), message, &IsStoredType, &read))) return hr;
    for (size_t i = 0; i < read.size(); ++i) {
      parts->push_back(DirectPart(owner, parent, MAPI_MAILUSER, static_cast<ULONG>(i), PstNode{}));
    }
    if (rows == nullptr) return S_OK;
    const unsigned code_page = PartCodePage(parent);
    rows->resize(read.size());
    for (size_t i = 0; i < read.size(); ++i) AddStoredValues(std::move(read[i].cells), code_page, &(*rows)[i]);
    return S_OK;
  }
  std::vector<PstNode> attachments;
  if (FAILED(hr = ReadAttachmentNodes(nodes_.get(), message, &attachments))) return hr;
  for (size_t i = 0; i < attachments.size(); ++i) {
    parts->push_back(DirectPart(owner, parent, MAPI_ATTACH, static_cast<ULONG>(i), attachments[i]));
  }
  return S_OK;
}

HRESULT PstStoreBase::ListParts(int64_t parent, ULONG kind, std::vector<int64_t>* ids) {
  const auto listed = listed_parts_.find({parent, kind});
  if (listed != listed_parts_.end()) {
    ids->resize(listed->second.count);
    for (size_t i = 0; i < ids->size(); ++i) (*ids)[i] = listed->second.first + static_cast<int64_t>(i);
    return S_OK;
  }
  const int64_t owner = OwnerOf(parent);
  std::vector<int64_t> found;
  HRESULT hr = S_OK;
  if (kind == MAPI_MESSAGE && FindPart(parent)->direct) {
    // The message embedded in an attachment the direct reader read.
    const Part& attach = *FindPart(parent);
    PstNode embedded;
    if (attach.kind == MAPI_ATTACH) hr = ReadEmbeddedMessageNode(nodes_.get(), attach.node, &embedded);
    if (FAILED(hr)) return hr;
    if (attach.kind == MAPI_ATTACH && hr == S_OK) {
      if (FAILED(hr = CheckNotAncestor(parent, embedded))) return hr;
      found.push_back(AddPart(DirectPart(owner, parent, MAPI_MESSAGE, 0, embedded)));
    }
  } else if (kind == MAPI_MESSAGE) {
    // The message embedded in an attachment.
    const Part& attach = *FindPart(parent);
    int type = 0;
    Item embedded;
    if (attach.kind == MAPI_ATTACH && libpff_attachment_get_type(attach.item.get(), &type, nullptr) == 1 &&
        type == LIBPFF_ATTACHMENT_TYPE_ITEM &&
        libpff_attachment_get_item(attach.item.get(), embedded.out(), nullptr) == 1) {
      found.push_back(AddPart(LibraryPart(owner, parent, MAPI_MESSAGE, 0, Share(embedded.release()))));
    }
  } else if (std::vector<Part> read; SUCCEEDED(hr = ReadNodeParts(parent, owner, kind, &read, nullptr))) {
    for (Part& part : read) found.push_back(AddPart(std::move(part)));
  } else if (FindPart(parent) != nullptr && FindPart(parent)->direct) {
    // A message the direct reader found has no libpff item to fall back on.
    return hr;
  } else if (hr == MAPI_E_CORRUPT_DATA) {
    // A table or subnode tree whose blocks do not check out is damaged:
    // libpff, which reads without checking, would hand out the changed
    // bytes as recipients or attachments, or fewer of them.
    MapiTrace("The PST %s: the %s of message 0x%llX do not check out; they cannot be read", path_.c_str(),
              kind == MAPI_MAILUSER ? "recipients" : "attachments", static_cast<unsigned long long>(parent));
    return hr;
  } else {
    // What the direct reader declines (a format it leaves to libpff),
    // libpff reads.
    libpff_item_t* message = nullptr;
    if (FAILED(hr = MessageItem(parent, &message))) return hr == MAPI_E_NOT_FOUND ? S_OK : hr;
    if (kind == MAPI_MAILUSER) {
      Item recipients;
      const int has = libpff_message_get_recipients(message, recipients.out(), nullptr);
      if (has == -1) return MAPI_E_CORRUPT_DATA;
      int count = 0;
      if (has == 1 && libpff_item_get_number_of_record_sets(recipients.get(), &count, nullptr) != 1) {
        return MAPI_E_CORRUPT_DATA;
      }
      // Every row reads its record set of the one recipients item, so the
      // item's table is read once for all of them.
      const SharedItem shared = count > 0 ? Share(recipients.release()) : nullptr;
      for (int i = 0; i < count; ++i) {
        found.push_back(AddPart(LibraryPart(owner, parent, MAPI_MAILUSER, static_cast<ULONG>(i), shared, i)));
      }
    } else {
      int count = 0;
      if (libpff_message_get_number_of_attachments(message, &count, nullptr) != 1) count = 0;
      for (int i = 0; i < count; ++i) {
        Item attach;
        if (libpff_message_get_attachment(message, i, attach.out(), nullptr) != 1) return MAPI_E_CORRUPT_DATA;
        found.push_back(AddPart(LibraryPart(owner, parent, MAPI_ATTACH, static_cast<ULONG>(i), Share(attach.release()))));
      }
    }
  }
  listed_parts_[{parent, kind}] = PartRange{found.empty() ? 0 : found.front(), found.size()};
  *ids = std::move(found);
  return S_OK;
}

PstStoreBase::RepairWatch::RepairWatch(PstStoreBase* base, int64_t id)
    : base_(base), id_(id), before_(base->nodes_ != nullptr ? base->nodes_->BlockRepairs() : 0) {}

PstStoreBase::RepairWatch::~RepairWatch() {
  if (base_->nodes_ == nullptr || base_->nodes_->BlockRepairs() == before_) return;
  const int64_t owner = base_->OwnerOf(id_);
  if (IsTopNid(owner) && IsMessageNid(owner)) base_->repaired_messages_.insert(owner);
}

std::vector<std::string> PstStoreBase::ReadNotes(int64_t id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int64_t owner = OwnerOf(id);
  if (repaired_messages_.count(owner) == 0) return {};
  char line[160];
  std::snprintf(line, sizeof(line), "Message 0x%llX was read with one changed bit of its data set back from its "
                "checksum", static_cast<unsigned long long>(owner));
  return {line};
}

HRESULT PstStoreBase::LoadProps(int64_t id, PropMap* props) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RepairWatch watch(this, id);
  props->clear();
  if (id == 0) {
    *props = store_props_;
    return S_OK;
  }
  const PropMap* cached = nullptr;
  PropMap uncached;
  const HRESULT hr = CachedProps(id, &cached, &uncached);
  if (FAILED(hr)) return hr;
  if (cached == &uncached) *props = std::move(uncached);
  else *props = *cached;
  return S_OK;
}

HRESULT PstStoreBase::LoadPropsWithin(int64_t id, uint64_t max_bytes, PropMap* props) {
  if (id == 0) return StoreBase::LoadPropsWithin(id, max_bytes, props);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RepairWatch watch(this, id);
  props->clear();
  const PropMap* cached = nullptr;
  PropMap uncached;
  PstContextScope scope;
  scope.max_bytes = max_bytes;
  const HRESULT hr = CachedProps(id, &cached, &uncached, scope);
  if (FAILED(hr)) return hr;
  if (cached == &uncached) *props = std::move(uncached);
  else *props = *cached;
  return S_OK;
}

HRESULT PstStoreBase::LoadSomeProps(int64_t id, const std::vector<ULONG>& ids, PropMap* props) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RepairWatch watch(this, id);
  props->clear();
  const PropMap* all = &store_props_;
  PropMap uncached;
  if (id != 0) {
    PstContextScope scope;
    const Part* part = FindPart(id);
    if (part != nullptr && part->kind == MAPI_ATTACH) scope.ids = &ids;
    const HRESULT hr = CachedProps(id, &all, &uncached, scope);
    if (FAILED(hr)) return hr;
  }
  for (ULONG prop_id : ids) {
    const auto found = all->find(prop_id);
    if (found != all->end()) props->emplace(prop_id, found->second);
  }
  return S_OK;
}

namespace {
// What a property map takes in memory, about.
size_t PropMapBytes(const PropMap& props) {
  size_t bytes = 0;
  for (const auto& [id, value] : props) bytes += 64 + SerializedPropValSize(value);
  return bytes;
}
}  // namespace

namespace {
// Whether the values fit in max_bytes (as a property context's read counts
// them: the bytes of each value).
bool WithinBytes(const PropMap& props, uint64_t max_bytes) {
  return max_bytes == UINT64_MAX || SerializedPropMapSize(props) <= max_bytes;
}

// Only the values with the scope's ids (every value without ids).
void KeepScopeIds(const PstContextScope& scope, PropMap* props) {
  if (scope.ids == nullptr) return;
  for (auto it = props->begin(); it != props->end();) {
    if (std::find(scope.ids->begin(), scope.ids->end(), it->first) == scope.ids->end()) it = props->erase(it);
    else ++it;
  }
}
}  // namespace

HRESULT PstStoreBase::CachedProps(int64_t id, const PropMap** props, PropMap* uncached, const PstContextScope& scope) {
  *props = nullptr;
  // The file is never written: what was read stays true. The last objects
  // read are kept, up to a number of bytes, since a table row, an open and
  // a conversion each read the same object again; an object larger than
  // that (an attachment's data) is handed out in uncached and read again
  // when asked for again.
  const auto cached = props_cache_.find(id);
  if (cached != props_cache_.end()) {
    // A recipient's values come whole, as read with its table.
    const Part* part = FindPart(id);
    const bool recipient = part != nullptr && part->direct && part->kind == MAPI_MAILUSER;
    if (!recipient && !WithinBytes(cached->second, scope.max_bytes)) return MAPI_E_TOO_BIG;
    *props = &cached->second;
    return S_OK;
  }
  PropMap read;
  HRESULT hr = S_OK;
  const Part* part = FindPart(id);
  const bool attachment = part != nullptr && part->kind == MAPI_ATTACH;
  if (part != nullptr && part->direct) {
    // A recipient row is read with its table; attachments and embedded
    // messages are property contexts.
    if (part->kind == MAPI_MAILUSER) return RecipientRow(id, *part, props, uncached);
    if (FAILED(hr = ReadContextProps(part->node, PartCodePage(part->parent), &read, scope))) return hr;
  } else if (part != nullptr) {
    if (FAILED(hr = ReadRecordSet(part->item.get(), part->record_set, PartCodePage(part->parent), &read))) {
      return hr;
    }
    if (part->kind == MAPI_ATTACH) {
      // An embedded message is opened as an object, never read as bytes.
      int type = 0;
      if (libpff_attachment_get_type(part->item.get(), &type, nullptr) == 1 &&
          type == LIBPFF_ATTACHMENT_TYPE_ITEM) {
        read.erase(PROP_ID(PR_ATTACH_DATA_BIN));
      }
    }
  } else if (recovered_folders_.count(id) != 0) {
    read[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(RecoveredFolderName(id));
    read[PROP_ID(PR_CONTAINER_CLASS_W)] = MakeUnicode(id == kPstRecoveredContactsNid   ? "IPF.Contact"
                                                      : id == kPstRecoveredCalendarNid ? "IPF.Appointment"
                                                                                       : "IPF.Note");
  } else if (FAILED(hr = ReadNodeProps(id, &read, scope))) {
    // What the direct reader leaves to libpff (a format it does not read,
    // a node it cannot find), libpff reads. A folder or message whose data
    // does not check out (a block whose checksum its bytes no longer match)
    // is damaged: libpff, which reads without checking, would hand out the
    // changed bytes as its values.
    if (hr == MAPI_E_TOO_BIG) return hr;
    libpff_item_t* item = nullptr;
    if (hr == MAPI_E_CORRUPT_DATA) {
      MapiTrace("The PST %s: the data of 0x%llX does not check out; it cannot be read", path_.c_str(),
                static_cast<unsigned long long>(id));
    } else if (SUCCEEDED(hr = TopItem(id, &item))) {
      hr = ReadRecordSet(item, 0, store_code_page_, &read);
    }
    // The root and the IPM subtree only hold the folders below them: a
    // damaged one is shown with a name of its own, so that its folders
    // still read.
    if (FAILED(hr) && (id == kPstRootNid || id == SubtreeId())) {
      MapiTrace("Warning: the PST %s: the values of its %s folder 0x%llX cannot be read; the folders below it are "
                "read all the same",
                path_.c_str(), id == kPstRootNid ? "root" : "IPM subtree", static_cast<unsigned long long>(id));
      read.clear();
      read[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(id == kPstRootNid ? "" : "Top of Personal Folders");
      hr = S_OK;
    }
    if (FAILED(hr)) return hr;
  }
  // What libpff read whole is bounded after the read.
  KeepScopeIds(scope, &read);
  if (!WithinBytes(read, scope.max_bytes)) return MAPI_E_TOO_BIG;
  for (const auto& [prop_id, value] : read) {
    NamedKey name;
    if (prop_id >= 0x8000 && names_.Get(prop_id, &name) != S_OK) unnamed_ids_.insert(prop_id);
  }
  // An attachment's values (its data) are read for the image of its
  // message, which keeps them: a copy here would only be thrown out again.
  KeepProps(id, std::move(read), scope.ids == nullptr && !attachment, props, uncached);
  return S_OK;
}

void PstStoreBase::KeepProps(int64_t id, PropMap read, bool keep, const PropMap** props, PropMap* uncached) {
  const size_t bytes = PropMapBytes(read);
  if (bytes > kPropsCacheBytes / 4 || !keep) {
    *uncached = std::move(read);
    *props = uncached;
    return;
  }
  while (!props_cache_order_.empty() && props_cache_bytes_ + bytes > kPropsCacheBytes) {
    props_cache_.erase(props_cache_order_.front().first);
    props_cache_bytes_ -= props_cache_order_.front().second;
    props_cache_order_.pop_front();
  }
  *props = &props_cache_.emplace(id, std::move(read)).first->second;
  props_cache_order_.emplace_back(id, bytes);
  props_cache_bytes_ += bytes;
}

HRESULT PstStoreBase::RecipientRow(int64_t id, const Part& part, const PropMap** props, PropMap* uncached) {
  // The table gives every row at once: the rows of the recipients listed
  // with this one are kept beside it, since a message's recipients are
  // read together. The file is never written: the table read again is the
  // one listed.
  std::vector<Part> parts;
  std::vector<PropMap> rows;
  const int64_t parent = part.parent;
  const ULONG number = part.number;
  HRESULT hr = ReadNodeParts(parent, part.owner, MAPI_MAILUSER, &parts, &rows);
  if (FAILED(hr)) return hr;
  if (number >= rows.size()) return MAPI_E_NOT_FOUND;
  const auto listed = listed_parts_.find({parent, MAPI_MAILUSER});
  const int64_t first = id - number;
  if (listed != listed_parts_.end() && listed->second.first == first && listed->second.count == rows.size()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i == number || props_cache_.count(first + static_cast<int64_t>(i)) != 0) continue;
      const PropMap* kept = nullptr;
      PropMap dropped;
      KeepProps(first + static_cast<int64_t>(i), std::move(rows[i]), true, &kept, &dropped);
    }
  }
  KeepProps(id, std::move(rows[number]), true, props, uncached);
  return S_OK;
}

HRESULT PstStoreBase::ReadNodeProps(int64_t id, PropMap* props, const PstContextScope& scope) {
  props->clear();
  if (!IsTopNid(id)) return MAPI_E_NO_SUPPORT;
  return ReadNidProps(static_cast<uint32_t>(id), props, scope);
}

HRESULT PstStoreBase::ReadNidProps(uint32_t nid, PropMap* props, const PstContextScope& scope) {
  props->clear();
  if (nodes_ == nullptr) return MAPI_E_NO_SUPPORT;
  PstNode node;
  const HRESULT hr = nodes_->FindNode(nid, &node);
  if (FAILED(hr)) return hr;
  return ReadContextProps(node, store_code_page_, props, scope);
}

HRESULT PstStoreBase::ReadContextProps(const PstNode& node, unsigned code_page, PropMap* props,
                                       const PstContextScope& scope) {
  props->clear();
  std::vector<PstStoredProp> stored;
  const HRESULT hr = ReadPropertyContext(nodes_.get(), node, &IsStoredType, &stored, scope);
  if (FAILED(hr)) return hr;
  AddStoredValues(std::move(stored), code_page, props);
  return S_OK;
}

size_t PstStoreBase::CachedPropsBytes() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return props_cache_bytes_;
}

bool PstStoreBase::CarriesUnnamedId(ULONG id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return unnamed_ids_.count(id) != 0;
}

bool PstStoreBase::NodeExists(int64_t nid) {
  libpff_item_t* item = nullptr;
  PstNode node;
  return (nodes_ != nullptr && SUCCEEDED(nodes_->FindNode(static_cast<uint32_t>(nid), &node))) ||
         SUCCEEDED(TopItem(nid, &item));
}

int64_t PstStoreBase::SubtreeId() const {
  const std::string* entry = BlobOf(store_props_, PR_IPM_SUBTREE_ENTRYID);
  int64_t subtree = 0;
  const GUID uid = GuidFromBytes(reinterpret_cast<const uint8_t*>(record_key_.data()));
  if (entry == nullptr || !ParseEntryId(uid, static_cast<ULONG>(entry->size()), entry->data(), &subtree, 4)) return 0;
  return subtree;
}

HRESULT PstStoreBase::DefaultReceiveFolder(int64_t* id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *id = 0;
  const int64_t subtree = SubtreeId();
  if (subtree == 0) return MAPI_E_NOT_FOUND;
  std::vector<int64_t> folders;
  HRESULT hr = Children(subtree, MAPI_FOLDER, -1, &folders);
  if (FAILED(hr)) return hr;
  for (int64_t folder : folders) {
    PropMap props;
    if (FAILED(hr = LoadProps(folder, &props))) return hr;
    const std::string* name = BlobOf(props, PR_DISPLAY_NAME_W);
    const std::string* container = BlobOf(props, PR_CONTAINER_CLASS_W);
    // A folder without a container class holds mail (older files write none).
    if (name != nullptr && *name == "Inbox" && (container == nullptr || *container == "IPF.Note")) {
      MapiTrace("The PST %s names no receive folder; using its Inbox folder 0x%X", path_.c_str(),
                static_cast<unsigned>(folder));
      *id = folder;
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT PstStoreBase::ListedValues(int64_t parent, int64_t id, PropMap* props) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  props->clear();
  if (nodes_ == nullptr || !IsTopNid(parent) || !IsFolderNid(parent) || !IsTopNid(id)) return MAPI_E_NO_SUPPORT;
  // The hierarchy, contents and associated contents tables have the
  // folder's NID with their own types.
  const uint32_t table_type = IsFolderNid(id) ? 0x0D : (id & 0x1F) == kNidTypeAssocMessage ? 0x0F : 0x0E;
  PstNode table;
  std::vector<PstTableRow> rows;
  HRESULT hr = nodes_->FindNode((static_cast<uint32_t>(parent) & ~0x1Fu) | table_type, &table);
  if (FAILED(hr) || FAILED(hr = ReadTableRows(nodes_.get(), table, &IsStoredType, &rows))) return hr;
  for (PstTableRow& row : rows) {
    if (row.id != static_cast<uint32_t>(id)) continue;
    AddStoredValues(std::move(row.cells), store_code_page_, props);
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT PstStoreBase::LibraryRtfBody(int64_t message_id, std::string* rtf) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  rtf->clear();
  libpff_item_t* message = nullptr;
  HRESULT hr = MessageItem(message_id, &message);
  if (FAILED(hr)) return hr;
  size_t size = 0;
  const int has = libpff_message_get_rtf_body_size(message, &size, nullptr);
  if (has == 0) return S_FALSE;
  if (has != 1) return MAPI_E_CORRUPT_DATA;
  std::string bytes(size, '\0');
  if (libpff_message_get_rtf_body(message, reinterpret_cast<uint8_t*>(bytes.data()), size, nullptr) != 1) {
    return MAPI_E_CORRUPT_DATA;
  }
  *rtf = std::move(bytes);
  return S_OK;
}
