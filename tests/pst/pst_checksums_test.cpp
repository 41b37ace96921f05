// The fuzzer's checksum repair: a whole file comes out byte for byte as it
// went in; a changed block comes out whole, read with its change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fuzz/pst_checksums.h"
#include "mapi/objects/mapi_types.h"
#include "mapi/pst/pst_node_reader.h"
#include "mapi/pst/pst_property_context.h"
#include "pst_file_builder.h"
#include "pst_test_support.h"

namespace {

using namespace pst_test;

std::string WholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Fix(std::string* bytes) { FixPstChecksums(reinterpret_cast<uint8_t*>(bytes->data()), bytes->size()); }

// Real files of two producers: pages, blocks and the header's CRCs.
TEST(PstChecksums, WholeFilesComeOutUnchanged) {
  for (const char* fixture : {"outlook-mail.pst", "dist-list.pst", "mixed-sent-calendar-contacts.pst"}) {
    SCOPED_TRACE(fixture);
    const std::string bytes = WholeFile(FixturePath(fixture));
    ASSERT_FALSE(bytes.empty());
    std::string fixed = bytes;
    Fix(&fixed);
    EXPECT_TRUE(fixed == bytes);
  }
}

TEST(PstChecksums, AChangedBlockReadsWithItsChangeOnceRepaired) {
  PstFileBuilder file;
  const uint64_t context = file.AddBlock(HeapBlock(
      0xBC, HeapId(0), {TreeHeader(2, 6, HeapId(1)), PropRecord(0x0037, PT_UNICODE, HeapId(2)), Utf16("Hello")}));
  file.AddNode(0x200024, context);
  std::string bytes = file.Build();
  const size_t at = bytes.find(Utf16("Hello"));
  ASSERT_NE(std::string::npos, at);
  bytes[at] = 'K';  // two bits: beyond what the checksum sets back
  const auto read = [](const std::string& input, std::vector<PstStoredProp>* props) {
    std::unique_ptr<PstNodeReader> reader;
    HRESULT hr = PstNodeReader::Open(std::make_unique<PstMemoryBytes>(input), &reader);
    PstNode node;
    if (SUCCEEDED(hr)) hr = reader->FindNode(0x200024, &node);
    if (SUCCEEDED(hr)) hr = ReadPropertyContext(reader.get(), node, [](uint32_t) { return true; }, props);
    return hr;
  };
  std::vector<PstStoredProp> props;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, read(bytes, &props));
  Fix(&bytes);
  ASSERT_EQ(S_OK, read(bytes, &props));
  ASSERT_EQ(1u, props.size());
  EXPECT_EQ(Utf16("Kello"), props[0].bytes);
}

}  // namespace
