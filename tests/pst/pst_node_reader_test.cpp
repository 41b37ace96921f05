// The direct reader of PST nodes and property contexts against libpff on
// every folder and message of the fixtures, and over damaged bytes.
#include <gtest/gtest.h>
#include <libpff.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "mapi/objects/mapi_types.h"
#include "mapi/objects/prop_value.h"
#include "mapi/pst/pst_message_parts.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
#include "pst_file_builder.h"
#include "pst_test_support.h"

namespace {

using pst_test::FixturePath;

// id -> (type, bytes)
using Props = std::map<uint16_t, std::pair<uint16_t, std::string>>;

bool Supported(uint32_t type) { return IsSupportedType(type); }

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record set of an item as libpff reads it, supported types only.
Props LibraryProps(libpff_item_t* item, int record_set = 0) {
  Props props;
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, record_set, &set, nullptr) != 1) return props;
  int count = 0;
  libpff_record_set_get_number_of_entries(set, &count, nullptr);
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1) continue;
    uint32_t entry_type = 0, value_type = 0;
    size_t size = 0;
    if (libpff_record_entry_get_entry_type(entry, &entry_type, nullptr) == 1 &&
        libpff_record_entry_get_value_type(entry, &value_type, nullptr) == 1 && IsSupportedType(value_type) &&
        libpff_record_entry_get_data_size(entry, &size, nullptr) == 1) {
      std::string bytes(size, '\0');
      if (size == 0 ||
          libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(bytes.data()), size, nullptr) == 1) {
        props[static_cast<uint16_t>(entry_type)] = {static_cast<uint16_t>(value_type), bytes};
      }
    }
    libpff_record_entry_free(&entry, nullptr);
  }
  libpff_record_set_free(&set, nullptr);
  return props;
}

// A message's recipient rows and attachments as libpff reads them, with
// the message embedded in an attachment, by the attachment's place.
struct Parts {
  std::vector<Props> recipients, attachments;
  std::map<size_t, std::pair<Props, Parts>> embedded;
  bool operator==(const Parts&) const = default;
};

Parts LibraryParts(libpff_item_t* message) {
  Parts parts;
  libpff_item_t* recipients = nullptr;
  int rows = 0;
  if (libpff_message_get_recipients(message, &recipients, nullptr) == 1) {
    libpff_item_get_number_of_record_sets(recipients, &rows, nullptr);
    for (int i = 0; i < rows; ++i) parts.recipients.push_back(LibraryProps(recipients, i));
    libpff_item_free(&recipients, nullptr);
  }
  int count = 0;
  if (libpff_message_get_number_of_attachments(message, &count, nullptr) != 1) count = 0;
  for (int i = 0; i < count; ++i) {
    libpff_item_t* attachment = nullptr;
    if (libpff_message_get_attachment(message, i, &attachment, nullptr) != 1) continue;
    parts.attachments.push_back(LibraryProps(attachment));
    int type = 0;
    libpff_item_t* embedded = nullptr;
    if (libpff_attachment_get_type(attachment, &type, nullptr) == 1 && type == LIBPFF_ATTACHMENT_TYPE_ITEM &&
        libpff_attachment_get_item(attachment, &embedded, nullptr) == 1) {
      parts.embedded[parts.attachments.size() - 1] = {LibraryProps(embedded), LibraryParts(embedded)};
      libpff_item_free(&embedded, nullptr);
    }
    libpff_item_free(&attachment, nullptr);
  }
  return parts;
}

// A folder's subfolders, messages and associated messages as libpff lists
// them, by the folder's NID.
using Lists = std::map<uint32_t, std::vector<std::vector<uint32_t>>>;

// Every folder and message below the root with libpff's properties.
void WalkLibrary(libpff_item_t* folder, std::map<uint32_t, Props>* items, Lists* lists_of = nullptr,
                 std::map<uint32_t, Parts>* parts = nullptr) {
  uint32_t id = 0;
  libpff_item_get_identifier(folder, &id, nullptr);
  (*items)[id] = LibraryProps(folder);
  using Count = int (*)(libpff_item_t*, int*, libpff_error_t**);
  using Get = int (*)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**);
  const std::tuple<Count, Get, bool> lists[] = {
      {&libpff_folder_get_number_of_sub_folders, &libpff_folder_get_sub_folder, true},
      {&libpff_folder_get_number_of_sub_messages, &libpff_folder_get_sub_message, false},
      {&libpff_folder_get_number_of_sub_associated_contents, &libpff_folder_get_sub_associated_content, false}};
  for (const auto& [count_of, get, recurse] : lists) {
    int count = 0;
    std::vector<uint32_t> listed;
    if (count_of(folder, &count, nullptr) != 1) count = 0;
    for (int i = 0; i < count; ++i) {
      libpff_item_t* child = nullptr;
      if (get(folder, i, &child, nullptr) != 1) continue;
      uint32_t listed_id = 0;
      libpff_item_get_identifier(child, &listed_id, nullptr);
      listed.push_back(listed_id);
      if (recurse) {
        WalkLibrary(child, items, lists_of, parts);
      } else {
        (*items)[listed_id] = LibraryProps(child);
        if (parts != nullptr) (*parts)[listed_id] = LibraryParts(child);
      }
      libpff_item_free(&child, nullptr);
    }
    if (lists_of != nullptr) (*lists_of)[id].push_back(listed);
  }
}

std::map<uint32_t, Props> LibraryItems(const std::string& path, Lists* lists = nullptr,
                                       std::map<uint32_t, Parts>* parts = nullptr) {
  std::map<uint32_t, Props> items;
  libpff_file_t* file = nullptr;
  libpff_file_initialize(&file, nullptr);
  if (libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, nullptr) == 1) {
    libpff_item_t* root = nullptr;
    if (libpff_file_get_root_folder(file, &root, nullptr) == 1) {
      WalkLibrary(root, &items, lists, parts);
      libpff_item_free(&root, nullptr);
    }
    libpff_file_close(file, nullptr);
  }
  libpff_file_free(&file, nullptr);
  return items;
}

Props PropsOf(const std::vector<PstStoredProp>& stored) {
  Props props;
  for (const PstStoredProp& prop : stored) props[prop.id] = {prop.type, prop.bytes};
  return props;
}

HRESULT ReaderProps(PstNodeReader* reader, uint32_t nid, Props* props) {
  props->clear();
  PstNode node;
  HRESULT hr = reader->FindNode(nid, &node);
  std::vector<PstStoredProp> stored;
  if (SUCCEEDED(hr)) hr = ReadPropertyContext(reader, node, &Supported, &stored);
  *props = PropsOf(stored);
  return hr;
}

// A message's recipients table, attachments and embedded messages read by
// the direct reader from the message's node.
HRESULT ReaderParts(PstNodeReader* reader, const PstNode& message, Parts* parts) {
  *parts = Parts{};
  std::vector<PstTableRow> rows;
  HRESULT hr = ReadRecipientRows(reader, message, &Supported, &rows);
  if (FAILED(hr)) return hr;
  for (const PstTableRow& row : rows) parts->recipients.push_back(PropsOf(row.cells));
  std::vector<PstNode> attachments;
  if (FAILED(hr = ReadAttachmentNodes(reader, message, &attachments))) return hr;
  for (const PstNode& attachment : attachments) {
    std::vector<PstStoredProp> stored;
    PstNode embedded;
    if (FAILED(hr = ReadPropertyContext(reader, attachment, &Supported, &stored)) ||
        FAILED(hr = ReadEmbeddedMessageNode(reader, attachment, &embedded))) {
      return hr;
    }
    parts->attachments.push_back(PropsOf(stored));
    if (hr == S_FALSE) continue;
    auto& [props, inner] = parts->embedded[parts->attachments.size() - 1];
    if (FAILED(hr = ReadPropertyContext(reader, embedded, &Supported, &stored)) ||
        FAILED(hr = ReaderParts(reader, embedded, &inner))) {
      return hr;
    }
    props = PropsOf(stored);
  }
  return S_OK;
}

HRESULT ReaderParts(PstNodeReader* reader, uint32_t nid, Parts* parts) {
  *parts = Parts{};
  PstNode message;
  const HRESULT hr = reader->FindNode(nid, &message);
  return FAILED(hr) ? hr : ReaderParts(reader, message, parts);
}

std::unique_ptr<PstNodeReader> OpenMemory(std::string_view bytes, HRESULT* hr) {
  std::unique_ptr<PstNodeReader> reader;
  *hr = PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader);
  return reader;
}

class PstNodeReaderFixtures : public testing::TestWithParam<const char*> {};

TEST_P(PstNodeReaderFixtures, EveryFolderAndMessageReadsAsLibpffReadsIt) {
  const std::string path = FixturePath(GetParam()).string();
  Lists lists;
  const std::map<uint32_t, Props> expected = LibraryItems(path, &lists);
  ASSERT_GT(expected.size(), 3u);
  std::unique_ptr<PstByteSource> source;
  ASSERT_EQ(PstFileBytes::Open(path, &source), S_OK);
  std::unique_ptr<PstNodeReader> reader;
  ASSERT_EQ(PstNodeReader::Open(std::move(source), &reader), S_OK);
  size_t values = 0;
  for (const auto& [nid, props] : expected) {
    SCOPED_TRACE(testing::Message() << "NID 0x" << std::hex << nid);
    Props read;
    ASSERT_EQ(ReaderProps(reader.get(), nid, &read), S_OK);
    EXPECT_EQ(read.size(), props.size());
    for (const auto& [id, value] : props) {
      const auto found = read.find(id);
      if (found == read.end()) {
        ADD_FAILURE() << "property 0x" << std::hex << id << " missing";
        continue;
      }
      EXPECT_EQ(found->second.first, value.first) << std::hex << id;
      EXPECT_EQ(found->second.second, value.second) << std::hex << id << " type " << value.first;
      ++values;
    }
  }
  EXPECT_GT(values, expected.size() * 5);
  // Subfolders, messages, associated messages: the rows of the folder's
  // hierarchy, contents and associated contents tables.
  size_t listed = 0;
  for (const auto& [folder, listed_by_library] : lists) {
    SCOPED_TRACE(testing::Message() << "folder 0x" << std::hex << folder);
    ASSERT_EQ(listed_by_library.size(), 3u);
    for (uint32_t table = 0; table < 3; ++table) {
      PstNode node;
      std::vector<uint32_t> ids;
      const uint32_t nid = (folder & ~0x1Fu) | (0x0D + table);
      if (SUCCEEDED(reader->FindNode(nid, &node))) {
        EXPECT_EQ(ReadTableRowIds(reader.get(), node, &ids), S_OK);
      }
      EXPECT_EQ(ids, listed_by_library[table]) << table;
      listed += ids.size();
    }
  }
  EXPECT_GE(listed + 1, expected.size());
}

// What the reader reads of a node: its properties and, for a message, its
// recipients, attachments and embedded messages.
struct NodeRead {
  Props props;
  Parts parts;
  bool operator==(const NodeRead&) const = default;
};

HRESULT ReadNode(PstNodeReader* reader, uint32_t nid, NodeRead* read) {
  HRESULT hr = ReaderProps(reader, nid, &read->props);
  if (SUCCEEDED(hr)) hr = ReaderParts(reader, nid, &read->parts);
  return hr;
}

// Reads every NID of items from a damaged copy: each read either fails or
// gives exactly the undamaged values (pages and blocks carry checksums, so
// damage is never read as other values); never a crash or a read outside
// the bytes (ASan).
void ExpectFailsOrSame(std::string_view damaged, const std::map<uint32_t, NodeRead>& undamaged, size_t* read_ok) {
  HRESULT hr = S_OK;
  std::unique_ptr<PstNodeReader> reader = OpenMemory(damaged, &hr);
  if (FAILED(hr)) return;
  for (const auto& [nid, expected] : undamaged) {
    NodeRead read;
    if (SUCCEEDED(ReadNode(reader.get(), nid, &read))) {
      EXPECT_EQ(read, expected) << "NID 0x" << std::hex << nid;
      ++*read_ok;
    }
  }
}

// Whether the byte lies in a page of the node or block tree: 512 bytes
// whose type (twice at 496) is a tree's and whose checksum holds.
bool InTreePage(const std::string& bytes, uint64_t at) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (uint64_t page = at >= 511 ? at - 511 : 0; page <= at && page + 512 <= bytes.size(); ++page) {
    if ((data[page + 496] & 0xFE) != 0x80 || data[page + 497] != data[page + 496]) continue;
    uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | data[page + 500 + i];
    if (stored == PstChecksum(data + page, 496)) return true;
  }
  return false;
}

std::map<uint32_t, NodeRead> UndamagedProps(const std::string& bytes, const std::vector<uint32_t>& nids) {
  HRESULT hr = S_OK;
  std::unique_ptr<PstNodeReader> reader = OpenMemory(bytes, &hr);
  EXPECT_EQ(hr, S_OK);
  std::map<uint32_t, NodeRead> read;
  for (uint32_t nid : nids) EXPECT_EQ(ReadNode(reader.get(), nid, &read[nid]), S_OK);
  return read;
}

TEST(PstNodeReaderDamaged, CutCopiesFailOrReadTheSameValues) {
  const std::string bytes = ReadWhole(FixturePath("dist-list.pst"));
  ASSERT_GT(bytes.size(), 128u * 1024);
  std::vector<uint32_t> nids;
  for (const auto& [nid, props] : LibraryItems(FixturePath("dist-list.pst").string())) nids.push_back(nid);
  const std::map<uint32_t, NodeRead> undamaged = UndamagedProps(bytes, nids);
  size_t read_ok = 0;
  for (const size_t cut : {size_t{0}, size_t{100}, size_t{563}, size_t{1024}, size_t{64 * 1024}, bytes.size() / 2,
                           bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    ExpectFailsOrSame(std::string_view(bytes).substr(0, cut), undamaged, &read_ok);
  }
  HRESULT hr = S_OK;
  EXPECT_EQ(OpenMemory(std::string_view(bytes).substr(0, 563), &hr), nullptr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA);
  size_t read_from_first_kb = 0;
  ExpectFailsOrSame(std::string_view(bytes).substr(0, 1024), undamaged, &read_from_first_kb);
  EXPECT_EQ(read_from_first_kb, 0u);
  // The second half of the file holds some of the nodes' blocks.
  EXPECT_LT(read_ok, 2 * nids.size());
}

TEST(PstNodeReaderDamaged, ChangedBytesFailOrReadTheSameValues) {
  const std::string bytes = ReadWhole(FixturePath("dist-list.pst"));
  std::vector<uint32_t> nids;
  for (const auto& [nid, props] : LibraryItems(FixturePath("dist-list.pst").string())) nids.push_back(nid);
  const std::map<uint32_t, NodeRead> undamaged = UndamagedProps(bytes, nids);
  size_t read_ok = 0, copies = 0;
  std::string damaged = bytes;
  for (size_t at = 7; at < bytes.size(); at += 1021, ++copies) {
    SCOPED_TRACE(at);
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    ExpectFailsOrSame(damaged, undamaged, &read_ok);
    damaged[at] = bytes[at];
  }
  // Most changed bytes lie where no read of these nodes looks.
  EXPECT_GT(read_ok, copies * nids.size() / 2);
  EXPECT_LT(read_ok, copies * nids.size());
}

// Records the ranges of bytes read.
class RecordingBytes : public PstByteSource {
 public:
  RecordingBytes(std::string_view bytes, std::vector<std::pair<uint64_t, size_t>>* ranges)
      : bytes_(bytes), ranges_(ranges) {}
  bool ReadAt(uint64_t offset, size_t size, uint8_t* out) override {
    ranges_->emplace_back(offset, size);
    return bytes_.ReadAt(offset, size, out);
  }
  uint64_t Size() override { return bytes_.Size(); }

 private:
  PstMemoryBytes bytes_;
  std::vector<std::pair<uint64_t, size_t>>* ranges_;
};

TEST(PstNodeReaderDamaged, ChangedBytesOfMessageTablesFailOrReadTheSameValues) {
  const std::string bytes = ReadWhole(FixturePath("outlook-mail.pst"));
  std::map<uint32_t, Parts> parts;
  LibraryItems(FixturePath("outlook-mail.pst").string(), nullptr, &parts);
  // A message with recipients and one with an embedded message.
  std::vector<uint32_t> nids;
  for (const auto& [nid, of] : parts) {
    if (!of.recipients.empty() && nids.empty()) nids.push_back(nid);
  }
  for (const auto& [nid, of] : parts) {
    if (!of.embedded.empty() && nids.size() == 1 && nid != nids[0]) nids.push_back(nid);
  }
  ASSERT_EQ(nids.size(), 2u);
  // Every byte those reads look at is a candidate: pages, blocks, trailers.
  std::vector<std::pair<uint64_t, size_t>> ranges;
  {
    std::unique_ptr<PstNodeReader> reader;
    ASSERT_EQ(PstNodeReader::Open(std::make_unique<RecordingBytes>(bytes, &ranges), &reader), S_OK);
    for (uint32_t nid : nids) {
      NodeRead read;
      ASSERT_EQ(ReadNode(reader.get(), nid, &read), S_OK);
    }
  }
  std::set<uint64_t> looked_at;
  for (const auto& [offset, size] : ranges) {
    for (size_t i = 0; i < size; i += 1 + size / 24) looked_at.insert(offset + i);
  }
  const std::map<uint32_t, NodeRead> undamaged = UndamagedProps(bytes, nids);
  ASSERT_EQ(undamaged.at(nids[0]).parts, parts.at(nids[0]));
  size_t read_ok = 0, read_in_tree_pages = 0;
  std::string damaged = bytes;
  for (const uint64_t at : looked_at) {
    SCOPED_TRACE(at);
    damaged[at] = static_cast<char>(damaged[at] ^ 0x44);
    // A tree page is read past its failed checksum, entry by entry: its
    // damage may pass unseen, but never as other values.
    ExpectFailsOrSame(damaged, undamaged, InTreePage(bytes, at) ? &read_in_tree_pages : &read_ok);
    damaged[at] = bytes[at];
  }
  // Padding and header bytes may change unseen; checked bytes may not.
  EXPECT_GT(looked_at.size(), 100u);
  EXPECT_LT(read_ok, looked_at.size() * nids.size() / 2);
}

// A seed file reads as expected, and with each of its bytes changed in
// turn, fails or reads the same; only bytes no read looks at (padding,
// unchecked header fields) may change unseen.
void ExpectReadsWhateverByteChanges(const std::string& bytes, const std::map<uint32_t, NodeRead>& expected) {
  std::vector<uint32_t> nids;
  for (const auto& [nid, read] : expected) nids.push_back(nid);
  EXPECT_EQ(UndamagedProps(bytes, nids), expected);
  size_t read_ok = 0, read_in_tree_pages = 0;
  std::string damaged = bytes;
  for (size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
    // A tree page is read past its failed checksum, entry by entry: its
    // damage may pass unseen, but never as other values.
    const bool tree_page = InTreePage(bytes, at);
    ExpectFailsOrSame(damaged, expected, tree_page ? &read_in_tree_pages : &read_ok);
    damaged[at] = bytes[at];
  }
  EXPECT_GT(read_ok, 0u);
  EXPECT_LT(read_ok, bytes.size() / 2);
}

// The fuzzing seeds: a minimal file whose store node holds a long, a
// string on the heap and a binary in a subnode; unencoded and permuted.
class PstNodeReaderSeeds : public testing::TestWithParam<const char*> {};

TEST_P(PstNodeReaderSeeds, ValuesOnTheHeapInlineAndInSubnodes) {
  const std::string bytes = ReadWhole(std::filesystem::path(PST_NODE_SEEDS) / GetParam());
  ASSERT_FALSE(bytes.empty());
  std::string binary;
  for (char c = 0; c < 40; ++c) binary.push_back(c);
  const Props expected = {{0x0E07, {PT_LONG, std::string("\x09\0\0\0", 4)}},
                          {0x0FFF, {PT_BINARY, binary}},
                          {0x3001, {PT_UNICODE, std::string("T\0i\0n\0y\0", 8)}}};
  ExpectReadsWhateverByteChanges(bytes, {{0x21, NodeRead{expected, {}}}});
}

// The store's properties and the name-to-id map's streams, which a store
// reads when it opens.
TEST_P(PstNodeReaderFixtures, StoreAndNameMapReadAsLibpffReadsThem) {
  const std::string path = FixturePath(GetParam()).string();
  libpff_file_t* file = nullptr;
  ASSERT_EQ(libpff_file_initialize(&file, nullptr), 1);
  ASSERT_EQ(libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, nullptr), 1);
  libpff_item_t* store = nullptr;
  libpff_item_t* map = nullptr;
  ASSERT_EQ(libpff_file_get_message_store(file, &store, nullptr), 1);
  ASSERT_EQ(libpff_file_get_name_to_id_map(file, &map, nullptr), 1);
  const Props store_props = LibraryProps(store);
  const Props map_props = LibraryProps(map);
  libpff_item_free(&store, nullptr);
  libpff_item_free(&map, nullptr);
  libpff_file_close(file, nullptr);
  libpff_file_free(&file, nullptr);
  std::unique_ptr<PstByteSource> source;
  ASSERT_EQ(PstFileBytes::Open(path, &source), S_OK);
  std::unique_ptr<PstNodeReader> reader;
  ASSERT_EQ(PstNodeReader::Open(std::move(source), &reader), S_OK);
  EXPECT_EQ(reader->FileEnd(), std::filesystem::file_size(path));
  Props read;
  ASSERT_EQ(ReaderProps(reader.get(), 0x21, &read), S_OK);
  EXPECT_EQ(read, store_props);
  EXPECT_TRUE(read.count(0x0FF9));  // the record key
  ASSERT_EQ(ReaderProps(reader.get(), 0x61, &read), S_OK);
  EXPECT_EQ(read, map_props);
  EXPECT_TRUE(read.count(0x0002) && read.count(0x0003));  // GUIDs, entries
}

// Recipient rows hold a value for every column of the table, attachments
// and embedded messages are read in the table's order, as libpff reads them.
TEST_P(PstNodeReaderFixtures, RecipientsAttachmentsAndEmbeddedMessagesReadAsLibpffReadsThem) {
  const std::string path = FixturePath(GetParam()).string();
  std::map<uint32_t, Parts> expected;
  LibraryItems(path, nullptr, &expected);
  ASSERT_FALSE(expected.empty());
  std::unique_ptr<PstByteSource> source;
  ASSERT_EQ(PstFileBytes::Open(path, &source), S_OK);
  std::unique_ptr<PstNodeReader> reader;
  ASSERT_EQ(PstNodeReader::Open(std::move(source), &reader), S_OK);
  size_t recipients = 0, attachments = 0, embedded = 0;
  for (const auto& [nid, parts] : expected) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << nid);
    Parts read;
    ASSERT_EQ(ReaderParts(reader.get(), nid, &read), S_OK);
    EXPECT_EQ(read.recipients, parts.recipients);
    EXPECT_EQ(read.attachments, parts.attachments);
    EXPECT_EQ(read.embedded, parts.embedded);
    recipients += parts.recipients.size();
    attachments += parts.attachments.size();
    // Embedded messages at every depth.
    const std::function<void(const Parts&)> count = [&](const Parts& of) {
      embedded += of.embedded.size();
      for (const auto& [at, inner] : of.embedded) count(inner.second);
    };
    count(parts);
  }
  if (GetParam() == std::string("outlook-mail.pst")) {
    EXPECT_GE(recipients, 14u);
    EXPECT_GE(attachments, 30u);
    EXPECT_GE(embedded, 4u);
  }
}

// The fuzzing seed of message tables: a message whose subnodes hold a
// recipients table (rows on the heap, one name in the table's subnode), an
// attachments table (rows in its subnode) and an attachment embedding a
// message.
std::string MessageSeed() {
  using namespace pst_test;
  PstFileBuilder file;
  const auto context = [](const std::vector<std::string>& records, std::vector<std::string> values) {
    std::string joined;
    for (const std::string& record : records) joined += record;
    std::vector<std::string> items = {TreeHeader(2, 6, HeapId(1)), joined};
    items.insert(items.end(), values.begin(), values.end());
    return HeapBlock(0xBC, HeapId(0), items);
  };
  constexpr uint32_t kLongName = 0x883F, kAttachmentRows = 0x81F, kAttachment = 0x8025, kEmbedded = 0x8044;
  const uint64_t embedded = file.AddBlock(context({PropRecord(0x0037, PT_UNICODE, HeapId(2))}, {Utf16("Inner")}));
  const uint64_t attachment_subnodes = file.AddBlock(SubnodeBlock({{kEmbedded, {embedded, 0}}}), true);
  const uint64_t attachment = file.AddBlock(
      context({PropRecord(0x3701, PT_OBJECT, HeapId(2)), PropRecord(0x3705, PT_LONG, ATTACH_EMBEDDED_MSG)},
              {Le(kEmbedded, 4) + Le(64, 4)}));
  const uint16_t recipient_ends[4] = {16, 16, 16, 17};
  const std::string recipient_rows = Le(1, 4) + Le(1, 4) + Le(HeapId(4), 4) + Le(MAPI_TO, 4) + "\xF0" +
                                     Le(2, 4) + Le(2, 4) + Le(kLongName, 4) + Le(MAPI_CC, 4) + "\xB0";
  const uint64_t recipients = file.AddBlock(HeapBlock(
      0x7C, HeapId(0),
      {TableInfo({{0x67F20003, 0, 4, 0}, {0x67F30003, 4, 4, 1}, {0x3001001F, 8, 4, 2}, {0x0C150003, 12, 4, 3}},
                 recipient_ends, HeapId(1), HeapId(3)),
       TreeHeader(4, 4, HeapId(2)), Le(1, 4) + Le(0, 4) + Le(2, 4) + Le(1, 4), recipient_rows, Utf16("Ann")}));
  const uint64_t long_name = file.AddBlock(Utf16("Bob Example"));
  const uint16_t attachment_ends[4] = {8, 8, 8, 9};
  const uint64_t attachments = file.AddBlock(
      HeapBlock(0x7C, HeapId(0),
                {TableInfo({{0x67F20003, 0, 4, 0}, {0x0E200003, 4, 4, 1}}, attachment_ends, HeapId(1), kAttachmentRows),
                 TreeHeader(4, 4, HeapId(2)), Le(kAttachment, 4) + Le(0, 4)}));
  const uint64_t attachment_rows = file.AddBlock(Le(kAttachment, 4) + Le(100, 4) + "\xC0");
  const uint64_t message = file.AddBlock(
      context({PropRecord(0x0037, PT_UNICODE, HeapId(2)), PropRecord(0x0E07, PT_LONG, 1)}, {Utf16("Hello")}));
  // A table's values kept outside its heap are in the table's own subnodes.
  const uint64_t recipient_subnodes = file.AddBlock(SubnodeBlock({{kLongName, {long_name, 0}}}), true);
  const uint64_t attachment_table_subnodes = file.AddBlock(SubnodeBlock({{kAttachmentRows, {attachment_rows, 0}}}), true);
  const uint64_t message_subnodes = file.AddBlock(SubnodeBlock({{0x671, {attachments, attachment_table_subnodes}},
                                                                {0x692, {recipients, recipient_subnodes}},
                                                                {kAttachment, {attachment, attachment_subnodes}}}),
                                                  true);
  file.AddNode(0x200024, message, message_subnodes);
  return file.Build();
}

TEST(PstNodeReaderSeeds, MessageTablesAndAnEmbeddedMessage) {
  using pst_test::Le;
  using pst_test::Utf16;
  const std::string bytes = MessageSeed();
  // The committed seed is this file (set the variable to write it there).
  if (const char* out = std::getenv("MIVEX_WRITE_PST_SEED"); out != nullptr) std::ofstream(out, std::ios::binary) << bytes;
  EXPECT_EQ(ReadWhole(std::filesystem::path(PST_NODE_SEEDS) / "message"), bytes);
  NodeRead expected;
  expected.props = {{0x0037, {PT_UNICODE, Utf16("Hello")}}, {0x0E07, {PT_LONG, Le(1, 4)}}};
  expected.parts.recipients = {
      {{0x67F2, {PT_LONG, Le(1, 4)}}, {0x67F3, {PT_LONG, Le(1, 4)}}, {0x3001, {PT_UNICODE, Utf16("Ann")}},
       {0x0C15, {PT_LONG, Le(MAPI_TO, 4)}}},
      {{0x67F2, {PT_LONG, Le(2, 4)}}, {0x67F3, {PT_LONG, Le(2, 4)}}, {0x3001, {PT_UNICODE, Utf16("Bob Example")}},
       {0x0C15, {PT_LONG, Le(MAPI_CC, 4)}}}};
  // The object value is not a stored type; the method is.
  expected.parts.attachments = {{{0x3705, {PT_LONG, Le(ATTACH_EMBEDDED_MSG, 4)}}}};
  expected.parts.embedded[0] = {{{0x0037, {PT_UNICODE, Utf16("Inner")}}}, Parts{}};
  ExpectReadsWhateverByteChanges(bytes, {{0x200024, expected}});
}

INSTANTIATE_TEST_SUITE_P(Seeds, PstNodeReaderSeeds, testing::Values("plain", "permute"));

TEST(PstNodeReaderDamaged, FormatsLeftToLibpffAreDeclined) {
  std::string bytes = ReadWhole(FixturePath("dist-list.pst"));
  struct Case {
    size_t at;
    char value;
    HRESULT expected;
  };
  const Case cases[] = {
      {0, 'X', MAPI_E_CORRUPT_DATA},        // not a PST
      {10, 14, MAPI_E_NO_SUPPORT},          // an ANSI file
      {10, 36, MAPI_E_NO_SUPPORT},          // 4 KB pages
      {513, 2, MAPI_E_NO_SUPPORT},          // cyclic encoding
      {512, 0, MAPI_E_CORRUPT_DATA},        // no sentinel
  };
  for (const Case& c : cases) {
    std::string changed = bytes;
    changed[c.at] = c.value;
    HRESULT hr = S_OK;
    EXPECT_EQ(OpenMemory(changed, &hr), nullptr) << c.at;
    EXPECT_EQ(hr, c.expected) << c.at;
  }
}

// The file's bytes as the reader takes them: small reads come from windows
// of the file kept in memory, across window edges, past more windows than
// are kept, and up to the file's end and not beyond; large ones straight
// from the file.
TEST(PstFileBytesTest, ReadsGiveTheFileBytesAcrossWindowsAndStopAtItsEnd) {
  TempFolder temp;
  constexpr size_t kWindow = PstFileBytes::kWindowBytes;
  std::string content((PstFileBytes::kWindows + 3) * kWindow + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  const std::string path = (temp.path() / "bytes.pst").string();
  std::ofstream(path, std::ios::binary) << content;
  std::unique_ptr<PstByteSource> source;
  ASSERT_EQ(PstFileBytes::Open(path, &source), S_OK);
  ASSERT_EQ(source->Size(), content.size());
  const auto read = [&](uint64_t offset, size_t size) {
    std::string out(size, '?');
    return source->ReadAt(offset, size, reinterpret_cast<uint8_t*>(out.data())) ? out : std::string("(failed)");
  };
  const uint64_t end = content.size();
  const struct {
    uint64_t offset;
    size_t size;
  } within[] = {
      {0, 512},           {kWindow - 100, 200},     {3 * kWindow - 8, 16}, {kWindow / 2, kWindow / 2},
      {5 * kWindow, 1},   {2 * kWindow, 3 * kWindow}, {end - 100, 100},      {end - 612, 612},
      {0, kWindow},       {end - kWindow, kWindow}, {kWindow - 1, 2},      {0, 0},
  };
  // Every window read in turn, twice, so that the kept ones are read over.
  for (int round = 0; round < 2; ++round) {
    for (uint64_t at = 0; at + 64 <= end; at += kWindow - 32) {
      ASSERT_EQ(read(at, 64), content.substr(at, 64)) << at;
    }
    for (const auto& c : within) EXPECT_EQ(read(c.offset, c.size), content.substr(c.offset, c.size)) << c.offset;
  }
  EXPECT_EQ(read(end - 10, 11), "(failed)");
  EXPECT_EQ(read(end, 1), "(failed)");
  EXPECT_EQ(read(end + kWindow, 8), "(failed)");
  EXPECT_EQ(read(end - kWindow, kWindow + 1), "(failed)");
  // What could not be read leaves the rest as it was.
  EXPECT_EQ(read(end - 100, 100), content.substr(end - 100));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PstNodeReaderFixtures,
                         testing::Values("outlook-mail.pst", "dist-list.pst", "sample-contacts.pst", "passworded.pst"));

}  // namespace
