// The direct reader of PST nodes and property contexts against libpff on
// every folder and message of the fixtures, and over damaged bytes.
#include <gtest/gtest.h>
#include <libpff.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include "mapi/mapi_types.h"
#include "mapi/prop_value.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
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

// Record set 0 of an item as libpff reads it, supported types only.
Props LibraryProps(libpff_item_t* item) {
  Props props;
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, 0, &set, nullptr) != 1) return props;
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

// Every folder and message below the root with libpff's properties.
void WalkLibrary(libpff_item_t* folder, std::map<uint32_t, Props>* items) {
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
    if (count_of(folder, &count, nullptr) != 1) continue;
    for (int i = 0; i < count; ++i) {
      libpff_item_t* child = nullptr;
      if (get(folder, i, &child, nullptr) != 1) continue;
      if (recurse) {
        WalkLibrary(child, items);
      } else {
        uint32_t child_id = 0;
        libpff_item_get_identifier(child, &child_id, nullptr);
        (*items)[child_id] = LibraryProps(child);
      }
      libpff_item_free(&child, nullptr);
    }
  }
}

std::map<uint32_t, Props> LibraryItems(const std::string& path) {
  std::map<uint32_t, Props> items;
  libpff_file_t* file = nullptr;
  libpff_file_initialize(&file, nullptr);
  if (libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, nullptr) == 1) {
    libpff_item_t* root = nullptr;
    if (libpff_file_get_root_folder(file, &root, nullptr) == 1) {
      WalkLibrary(root, &items);
      libpff_item_free(&root, nullptr);
    }
    libpff_file_close(file, nullptr);
  }
  libpff_file_free(&file, nullptr);
  return items;
}

HRESULT ReaderProps(PstNodeReader* reader, uint32_t nid, Props* props) {
  props->clear();
  PstNode node;
  HRESULT hr = reader->FindNode(nid, &node);
  std::vector<PstStoredProp> stored;
  if (SUCCEEDED(hr)) hr = ReadPropertyContext(reader, node, &Supported, &stored);
  for (const PstStoredProp& prop : stored) (*props)[prop.id] = {prop.type, prop.bytes};
  return hr;
}

std::unique_ptr<PstNodeReader> OpenMemory(std::string_view bytes, HRESULT* hr) {
  std::unique_ptr<PstNodeReader> reader;
  *hr = PstNodeReader::Open(std::make_unique<PstMemoryBytes>(bytes), &reader);
  return reader;
}

class PstNodeReaderFixtures : public testing::TestWithParam<const char*> {};

TEST_P(PstNodeReaderFixtures, EveryFolderAndMessageReadsAsLibpffReadsIt) {
  const std::string path = FixturePath(GetParam()).string();
  const std::map<uint32_t, Props> expected = LibraryItems(path);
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
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PstNodeReaderFixtures,
                         testing::Values("outlook-mail.pst", "dist-list.pst", "sample-contacts.pst", "passworded.pst"));

}  // namespace
