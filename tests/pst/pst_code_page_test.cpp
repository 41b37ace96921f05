// 8-bit strings of a PST in the code page their object names, else in that
// of the message a part belongs to, else in the store's, else Windows-1252.
#include <gtest/gtest.h>

#include <fstream>

#include "mapi/objects/mapi_tags.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_file_builder.h"
#include "pst_test_support.h"

namespace {

using namespace pst_test;

constexpr uint16_t kPtString8 = 0x001E;
constexpr uint16_t kMessageCodePage = 0x3FFD;
constexpr uint32_t kMessageNid = 0x200024;
// "Привет" in Windows-1251.
const std::string kCyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";

// A property context of records whose values on the heap follow in order.
std::string Context(const std::vector<std::pair<std::string, std::string>>& records_and_values) {
  std::string records;
  std::vector<std::string> items = {TreeHeader(2, 6, HeapId(1)), ""};
  for (const auto& [record, value] : records_and_values) {
    records += record;
    if (!value.empty()) items.push_back(value);
  }
  items[1] = records;
  return HeapBlock(0xBC, HeapId(0), items);
}

// A store (record key, maybe a code page), its root and IPM subtree
// folders, and one message whose subject and only recipient's name are
// kCyrillic1251 as 8-bit strings, the message naming code_page (none for 0).
std::string StoreFile(uint32_t store_code_page, uint32_t message_code_page) {
  PstFileBuilder file;
  std::vector<std::pair<std::string, std::string>> store = {
      {PropRecord(PROP_ID(PR_RECORD_KEY), PT_BINARY, HeapId(2)), std::string(16, '\x5A')}};
  if (store_code_page != 0) store.push_back({PropRecord(kMessageCodePage, PT_LONG, store_code_page), ""});
  file.AddNode(0x21, file.AddBlock(Context(store)));
  const uint64_t folder = file.AddBlock(Context({{PropRecord(0x3001, kPtString8, HeapId(2)), "Top"}}));
  file.AddNode(0x122, folder);
  file.AddNode(0x8022, folder);
  std::vector<std::pair<std::string, std::string>> message = {
      {PropRecord(PROP_ID(PR_SUBJECT_W), kPtString8, HeapId(2)), kCyrillic1251}};
  if (message_code_page != 0) message.push_back({PropRecord(kMessageCodePage, PT_LONG, message_code_page), ""});
  // The recipients table: row id and display name (8-bit) per row.
  const uint16_t ends[4] = {8, 8, 8, 9};
  const uint64_t recipients = file.AddBlock(HeapBlock(
      0x7C, HeapId(0),
      {TableInfo({{0x67F20003, 0, 4, 0}, {0x3001001E, 4, 4, 1}}, ends, HeapId(1), HeapId(3)),
       TreeHeader(4, 4, HeapId(2)), Le(1, 4) + Le(0, 4), Le(1, 4) + Le(HeapId(4), 4) + "\xC0", kCyrillic1251}));
  const uint64_t subnodes = file.AddBlock(SubnodeBlock({{0x692, {recipients, 0}}}), true);
  file.AddNode(kMessageNid, file.AddBlock(Context(message)), subnodes);
  return file.Build();
}

std::string Text(const PropMap& props, ULONG tag) {
  const auto found = props.find(PROP_ID(tag));
  return found == props.end() || found->second.blobs.empty() ? std::string() : found->second.blobs[0];
}

TEST(PstCodePages, EightBitStringsFollowTheNearestCodePageNamed) {
  struct Case {
    uint32_t store;
    uint32_t message;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1251, "Привет"},        // the message's
      {1251, 0, "Привет"},        // the store's
      {1251, 54321, "Привет"},    // a code page no converter knows: the store's
      {1252, 1251, "Привет"},     // the message's over the store's
      {0, 0, "Ïðèâåò"},           // Windows-1252
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.store << "/" << c.message);
    const std::filesystem::path path = temp.path() / "code-page.pst";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << StoreFile(c.store, c.message);
    std::unique_ptr<PstStoreBase> base;
    ASSERT_EQ(S_OK, PstStoreBase::Open(path.string(), &base));
    PropMap props;
    ASSERT_EQ(S_OK, base->LoadProps(kMessageNid, &props));
    EXPECT_EQ(c.expected, Text(props, PR_SUBJECT_W));
    // The recipient row names no code page: its message's decides.
    std::vector<int64_t> recipients;
    ASSERT_EQ(S_OK, base->Children(kMessageNid, MAPI_MAILUSER, -1, &recipients));
    ASSERT_EQ(1u, recipients.size());
    ASSERT_EQ(S_OK, base->LoadProps(recipients[0], &props));
    EXPECT_EQ(c.expected, Text(props, PR_DISPLAY_NAME_W));
  }
}

}  // namespace
