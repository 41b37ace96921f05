// A one-mail store whose store-wide nodes or folder tables are damaged (the
// block's heap header changed, checksums made whole): the mail is still
// read, in its own folder or, where no folder lists it any more, in the
// "Recovered items" folder found from the node tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"
#include "pst_item_damage.h"
#include "pst_mailbox_builder.h"
#include "pst_salvage_walk.h"
#include "pst_test_support.h"
#include "pst_tools.h"

namespace pst_test {
namespace {

struct RecoveredCase {
  const char* test_name;
  uint32_t nid;    // the node whose block is damaged
  bool recovered;  // the mail is offered in "Recovered items"
};

// The names of the IPM subtree's subfolders.
std::vector<std::string> SubtreeFolders(const std::string& path) {
  std::vector<std::string> names;
  RefPtr<IMsgStore> store;
  if (FAILED(OpenPst(path, &store))) return names;
  LPSPropValue subtree = nullptr;
  if (FAILED(HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &subtree))) return names;
  ULONG type = 0;
  IUnknown* object = nullptr;
  const HRESULT hr = store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<const ENTRYID*>(subtree->Value.bin.lpb),
                                      &IID_IMAPIFolder, 0, &type, &object);
  MAPIFreeBuffer(subtree);
  if (FAILED(hr)) return names;
  RefPtr<IMAPIFolder> folder(static_cast<IMAPIFolder*>(object));
  RefPtr<IMAPITable> hierarchy;
  if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Receive()))) return names;
  SPropTagArray columns{1, {PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  if (FAILED(HrQueryAllRows(hierarchy.get(), &columns, nullptr, nullptr, 0, &rows))) return names;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    if (rows->aRow[i].lpProps[0].ulPropTag == PR_DISPLAY_NAME_W) {
      names.push_back(Utf16ToUtf8(rows->aRow[i].lpProps[0].Value.lpszW));
    }
  }
  FreeProws(rows);
  return names;
}

// cp1251.pst with every occurrence of the id from in the one block of the
// node changed to to (checksums made whole), written into temp; empty when
// the node or the id is not found.
std::string Cp1251Renamed(const TempFolder& temp, uint32_t node, uint32_t from, uint32_t to) {
  const std::string source = temp.CopyFixture("crafted/cp1251.pst", "source.pst");
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string renamed = WithTableRowRenamed(bytes, node, from, to);
  if (renamed.empty()) return renamed;
  const std::string name = "renamed-" + std::to_string(node) + "-" + std::to_string(to) + ".pst";
  const std::string path = (temp.path() / name).string();
  std::ofstream(path, std::ios::binary) << renamed;
  return path;
}

// The file's one mail is read, nothing fails, and the IPM subtree holds
// these folders.
void ExpectTheMailReadIn(const std::string& path, const std::vector<std::string>& folders) {
  const SalvageWalk walk = WalkPstFile(path);
  EXPECT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(1u, walk.mails);
  EXPECT_TRUE(walk.failed_items.empty());
  EXPECT_TRUE(walk.failed_folders.empty());
  EXPECT_EQ(folders, SubtreeFolders(path));
}

class PstRecoveredItems : public testing::TestWithParam<RecoveredCase> {};

TEST_P(PstRecoveredItems, TheMailIsReadWhereverItsFolderListsAreLost) {
  const RecoveredCase& c = GetParam();
  TempFolder temp;
  const std::string source = temp.CopyFixture("crafted/cp1251.pst", "source.pst");
  const std::string path = (temp.path() / "damaged.pst").string();
  ASSERT_TRUE(WriteItemBlockDamaged(source, c.nid, path));

  const SalvageWalk walk = WalkPstFile(path);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(1u, walk.mails);
  EXPECT_TRUE(walk.failed_items.empty());
  const std::vector<std::string> folders = SubtreeFolders(path);
  const bool offered = std::find(folders.begin(), folders.end(), "Recovered items") != folders.end();
  EXPECT_EQ(c.recovered, offered);
  EXPECT_EQ(1, ReadpstMailCount(path, (temp.path() / "readpst").string()));
}

// cp1251.pst: store 0x21, name map 0x61, IPM subtree 0x8022 with its
// hierarchy table 0x802D, Inbox 0x8042 with its hierarchy table 0x804D and
// its contents table 0x804E.
INSTANTIATE_TEST_SUITE_P(
    Damaged, PstRecoveredItems,
    testing::Values(RecoveredCase{"NameMap", 0x61, false}, RecoveredCase{"SubtreeFolder", 0x8022, false},
                    RecoveredCase{"SubtreeHierarchy", 0x802D, true}, RecoveredCase{"InboxContents", 0x804E, true},
                    RecoveredCase{"InboxHierarchy", 0x804D, false}),
    [](const testing::TestParamInfo<RecoveredCase>& info) { return std::string(info.param.test_name); });

// The IPM subtree's hierarchy table lists the message in place of the
// Inbox: the message is no subfolder, and, as no folder lists it any more,
// it is offered in the recovered folder.
TEST(PstRecoveredItems, AMessageListedAsASubfolderIsLeftOutAndRecovered) {
  TempFolder temp;
  const std::string path = Cp1251Renamed(temp, 0x802D, 0x8042, 0x200024);
  ASSERT_FALSE(path.empty());
  ExpectTheMailReadIn(path, {"Recovered items"});
}

// The Inbox's own property block is damaged, its table of messages sound:
// the Inbox fails, named, and its mail,
// read through its own blocks alone, is offered in the recovered folder.
class PstUnopenableFolder : public testing::TestWithParam<BlockChecksum> {};

TEST_P(PstUnopenableFolder, ItsMailIsRecoveredAndTheFolderFailsNamed) {
  TempFolder temp;
  const std::string source = temp.CopyFixture("crafted/cp1251.pst", "source.pst");
  const std::string path = (temp.path() / "damaged.pst").string();
  ASSERT_TRUE(WriteItemBlockDamaged(source, 0x8042, path, GetParam()));

  const SalvageWalk walk = WalkPstFile(path);
  ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
  EXPECT_EQ(1u, walk.mails);
  EXPECT_TRUE(walk.failed_items.empty());
  // Its values unread, the Inbox is named by its entry id (its NID last).
  ASSERT_EQ(1u, walk.failed_folders.size());
  EXPECT_NE(std::string::npos, walk.failed_folders[0].find("42800000: 8004011b")) << walk.failed_folders[0];
  const std::vector<std::string> folders = SubtreeFolders(path);
  EXPECT_NE(folders.end(), std::find(folders.begin(), folders.end(), "Recovered items"));
  // readpst reads no mail the walk does not.
  const int readpst = ReadpstMailCount(path, (temp.path() / "readpst").string());
  ASSERT_GE(readpst, 0);
  EXPECT_LE(static_cast<size_t>(readpst), walk.mails);
}

INSTANTIATE_TEST_SUITE_P(Damaged, PstUnopenableFolder,
                         testing::Values(BlockChecksum::kMadeWhole, BlockChecksum::kLeftStale),
                         [](const testing::TestParamInfo<BlockChecksum>& info) {
                           return std::string(info.param == BlockChecksum::kMadeWhole ? "ChecksumsMadeWhole"
                                                                                      : "BlockChecksumStale");
                         });

// The Inbox's own property block is damaged and a folder below it holds
// mail too: no walk reaches that folder through the Inbox, so its mail is
// offered in the recovered folder with the Inbox's.
TEST(PstRecoveredItems, TheMailOfAFolderBelowAnUnopenableOneIsRecoveredToo) {
  TempFolder temp;
  MailboxShape shape;
  shape.mails = 2;
  shape.archive_mails = 3;
  const std::string source = (temp.path() / "source.pst").string();
  std::ofstream(source, std::ios::binary) << MailboxPstOf(shape);
  ASSERT_EQ(5u, WalkPstFile(source).mails);
  // With no mail directly in the Inbox, only below it, the same holds.
  shape.mails = 0;
  const std::string nested = (temp.path() / "nested.pst").string();
  std::ofstream(nested, std::ios::binary) << MailboxPstOf(shape);

  for (const auto& [whole, mails] : {std::pair{source, 5u}, std::pair{nested, 3u}}) {
    SCOPED_TRACE(whole);
    const std::string path = whole + ".damaged";
    ASSERT_TRUE(WriteItemBlockDamaged(whole, 0x8042, path));
    const SalvageWalk walk = WalkPstFile(path);
    ASSERT_EQ(0, walk.store_error) << std::hex << walk.store_error;
    EXPECT_EQ(mails, walk.mails);
    EXPECT_TRUE(walk.failed_items.empty());
    ASSERT_EQ(1u, walk.failed_folders.size());
    EXPECT_NE(std::string::npos, walk.failed_folders[0].find("42800000: 8004011b")) << walk.failed_folders[0];
    const std::vector<std::string> folders = SubtreeFolders(path);
    EXPECT_NE(folders.end(), std::find(folders.begin(), folders.end(), "Recovered items"));
  }
}

// The store's own values name, as its IPM subtree, a folder the file does
// not hold or an item that is no folder (bytes changed behind whole
// checksums): the folders are read below the subtree of the usual NID, as
// when the store names none, and the mail is read in its Inbox.
TEST(PstRecoveredItems, ASubtreeEntryIdThatNamesNoFolderIsReadAsMissing) {
  TempFolder temp;
  for (const uint32_t named : {0x8FE2u, 0x200024u}) {
    SCOPED_TRACE(named);
    const std::string path = Cp1251Renamed(temp, 0x21, 0x8022, named);
    ASSERT_FALSE(path.empty());
    ExpectTheMailReadIn(path, {"Inbox"});
  }
}

TEST(PstRecoveredItems, AnUndamagedFileHasNoRecoveredFolder) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("crafted/cp1251.pst", "whole.pst");
  EXPECT_EQ(std::vector<std::string>{"Inbox"}, SubtreeFolders(path));
}

}  // namespace
}  // namespace pst_test
