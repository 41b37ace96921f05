// The database of migrated UIDs: file names (fixed names marked so that
// they never share a file), folders as UTF-16LE bytes, UIDs as 32-bit
// values, windows of stored UIDs, deletion, and the reset of a folder whose
// UIDVALIDITY changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imap_fixture.h"
#include "imap_migration/imap_migration_db.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/digests.h"

namespace {

// Opens real databases in the log folder of the test run and checks them through their own
// methods, through the file system and, for the stored form, through raw SQL. The fixture finds
// the database folder once per test, and the tests open databases by user name in it. UIDs read in
// windows are handed one at a time to a sink that gathers them in the order they arrive. Tests
// that look at the files, or open the same database again, first release their reference to it.
class CollectedUids : public UidSink {
 public:
  HRESULT AddUID(uint32_t uid) override {
    uids.push_back(uid);
    return S_OK;
  }
  std::vector<uint32_t> uids;
};

// Holds the database folder for the tests and turns names into databases or bare file names within
// that folder.
class ImapMigrationDbTest : public ImapFixture {
 protected:
  // The base set-up has to come first: the database folder lies under the log path of the run,
  // which the base fixture prepares.
  void SetUp() override {
    ImapFixture::SetUp();
    CoTaskMemStringW folder;
    ASSERT_EQ(IMAPMigrationDB::GetDbPath(folder.Receive()), S_OK);
    db_folder_ = Utf16ToUtf8(folder.get());
  }

  // A failure is recorded but does not end the test, and the result is then null, so callers
  // assert the pointer before they use it.
  RefPtr<IMAPMigrationDB> Open(const char* name) {
    RefPtr<IMAPMigrationDB> database;
    EXPECT_EQ(IMAPMigrationDB::CreateInstance(name, db_folder_.c_str(), database.Receive()), S_OK);
    return database;
  }

  // Cuts off the folder and the one slash after it, which leaves the bare file name to compare.
  std::string FileName(const std::string& name) {
    std::string path;
    EXPECT_EQ(IMAPMigrationDB::GetDbFileName(name.c_str(), db_folder_.c_str(), &path), S_OK);
    return path.substr(db_folder_.size() + 1);
  }

  // Gives the mark expected in file names: eight lower-case hex digits with leading zeros, so the
  // buffer needs nine characters with the terminator.
  static std::string CrcHex(const std::string& bytes) {
    uint32_t crc = 0;
    Crc32(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<unsigned>(bytes.size()), &crc);
    char hex[9];
    snprintf(hex, sizeof(hex), "%08x", crc);
    return hex;
  }

  std::string db_folder_;
};

TEST_F(ImapMigrationDbTest, FileNames) {
  EXPECT_EQ(db_folder_, ImapLogPath() + "/migration_db");
  EXPECT_TRUE(std::filesystem::is_directory(db_folder_));
  // The backslash and the colon each become a blank, and because the name was changed, the CRC of
  // the unchanged name is added. The next name needs no change and so gets no mark.
  EXPECT_EQ(FileName("dom\\ann:x"), "_dom ann x-" + CrcHex("dom\\ann:x") + ".db");
  EXPECT_EQ(FileName("ann@example.com"), "_ann@example.com.db");
  std::string estimation;
  ASSERT_EQ(IMAPMigrationDB::GetEstimationFileName("ann", &estimation), S_OK);
  // The estimation name brings an underscore of its own, so its file starts with two and cannot be
  // the file of user "ann", which is "_ann.db".
  EXPECT_EQ(FileName(estimation), "__ann-estimation.db");
  ASSERT_EQ(IMAPMigrationDB::GetEstimationFileName("dom/ann", &estimation), S_OK);
  // The CRC is taken over the whole estimation name, with its underscore and suffix, not over the
  // user name alone.
  EXPECT_EQ(FileName(estimation), "__dom ann-estimation-" + CrcHex("_dom/ann-estimation") + ".db");
  EXPECT_NE(FileName("dom\\ann"), FileName("dom/ann"));
  // Both names read "a b" once fixed; the mark on the changed one keeps the two files apart.
  EXPECT_NE(FileName("a:b"), FileName("a b"));
  EXPECT_EQ(FileName("a b"), "_a b.db");
  // A long name is cut at a character boundary so that its journal's name
  // fits 255 bytes, and is marked.
  std::string long_name = "x";
  for (int i = 0; i < 130; ++i) long_name += "\xC3\xA9";  // 261 bytes
  const std::string cut = FileName(long_name);
  // The 8 is the length of "-journal", the suffix of the journal file beside the database.
  EXPECT_LE(cut.size() + 8, 255u);
  // The last 12 characters are "-", eight hex digits and ".db". The CRC covers the full name, so
  // long names that differ only after the cut still get different marks.
  EXPECT_EQ(cut.substr(cut.size() - 12), "-" + CrcHex(long_name) + ".db");
  // A cut in the middle of a two-byte character would leave a broken byte, which would show up
  // here as U+FFFD.
  EXPECT_EQ(Utf8ToUtf16(cut).find(u'\uFFFD'), std::u16string::npos);
  // The longest name that fits: 1 for the underscore + 243 + 3 for ".db" = 247, and with
  // "-journal" 255. One byte more and the name is cut and marked, which again gives 247.
  std::string name_fits(243, 'a');
  EXPECT_EQ(FileName(name_fits), "_" + name_fits + ".db");
  std::string name_too_long(244, 'a');
  EXPECT_EQ(FileName(name_too_long).size(), 255u - 8u);
  std::string out;
  EXPECT_EQ(IMAPMigrationDB::GetDbFileName("", db_folder_.c_str(), &out), E_INVALIDARG);
  EXPECT_EQ(IMAPMigrationDB::GetEstimationFileName("", &out), E_INVALIDARG);
}

TEST_F(ImapMigrationDbTest, UidsOfOneUserAreNotAnothersWhoseNameFixesAlike) {
  RefPtr<IMAPMigrationDB> backslash = Open("dom\\ann");
  RefPtr<IMAPMigrationDB> slash = Open("dom/ann");
  ASSERT_TRUE(backslash && slash);
  ASSERT_EQ(backslash->AddMessageId(u"INBOX", 42), S_OK);
  // Starts as the opposite of the expected answer, so a call that leaves it unset is noticed.
  bool has = true;
  ASSERT_EQ(slash->HasMessageId(u"INBOX", 42, &has), S_OK);
  EXPECT_FALSE(has);
  ASSERT_EQ(backslash->HasMessageId(u"INBOX", 42, &has), S_OK);
  EXPECT_TRUE(has);
}

TEST_F(ImapMigrationDbTest, FoldersAndUids) {
  RefPtr<IMAPMigrationDB> database = Open("ann");
  ASSERT_TRUE(database);
  ASSERT_EQ(database->AddMessageId(u"INBOX", 7), S_OK);
  // Adding a UID a second time succeeds and changes nothing; the count below stays at 1.
  ASSERT_EQ(database->AddMessageId(u"INBOX", 7), S_OK);
  uint32_t count = 0;
  ASSERT_EQ(database->GetMessageCountInFolder(u"INBOX", &count), S_OK);
  EXPECT_EQ(count, 1u);
  bool has = false;
  ASSERT_EQ(database->HasMessageId(u"INBOX", 7, &has), S_OK);
  EXPECT_TRUE(has);
  // Folder names are compared exactly, letter case included.
  ASSERT_EQ(database->HasMessageId(u"Inbox", 7, &has), S_OK);
  EXPECT_FALSE(has);
  // The highest UID reads back as itself.
  ASSERT_EQ(database->AddMessageId(u"Archiv/台北", 4294967295u), S_OK);
  ASSERT_EQ(database->HasMessageId(u"Archiv/台北", 4294967295u, &has), S_OK);
  EXPECT_TRUE(has);
  CollectedUids read;
  // The window 1 to 10 counts positions among the stored UIDs, not UID values; otherwise
  // 4294967295 would lie outside it.
  ASSERT_EQ(database->ProcessMessageIds(u"Archiv/台北", 1, 10, &read), S_OK);
  EXPECT_EQ(read.uids, std::vector<uint32_t>{4294967295u});
  // An unknown folder.
  ASSERT_EQ(database->GetMessageCountInFolder(u"Unknown", &count), S_OK);
  EXPECT_EQ(count, 0u);
  bool started = true;
  ASSERT_EQ(database->HasFolderMigrationStarted(u"Unknown", &started), S_OK);
  EXPECT_FALSE(started);
  ASSERT_EQ(database->HasFolderMigrationStarted(u"INBOX", &started), S_OK);
  EXPECT_TRUE(started);
  EXPECT_EQ(database->AddMessageId(u"", 1), E_INVALIDARG);
  EXPECT_EQ(database->HasMessageId(nullptr, 1, &has), E_INVALIDARG);
  // The folder is stored as its UTF-16LE bytes.
  database.Release();
  RefPtr<SqliteDatabase> raw = OpenTestDatabase(db_folder_ + "/_ann.db");
  ASSERT_TRUE(raw);
  EXPECT_EQ(QueryInt(raw.get(), "SELECT COUNT(*) FROM MigratedMessagesTable WHERE FolderName = "
                                "X'49004E0042004F005800' AND MessageId = 7"),
            1);
  // The column holds the UID as a signed 32-bit value, so 4294967295 is stored as 4294967295 -
  // 2^32 = -1. Code that reads the table directly has to convert it back.
  EXPECT_EQ(QueryInt(raw.get(), "SELECT MessageId FROM MigratedMessagesTable WHERE MessageId < 0"), -1);
}

TEST_F(ImapMigrationDbTest, StoredUidsAreReadInWindows) {
  RefPtr<IMAPMigrationDB> database = Open("_ann-estimation");
  ASSERT_TRUE(database);
  // Inserted from the highest down; read back in ascending order.
  for (uint32_t uid = 2500; uid >= 1; --uid) ASSERT_EQ(database->AddMessageId(u"INBOX", uid * 3), S_OK);
  // The UIDs are multiples of three, so positions and values differ: position 2000 holds 6000. A
  // window taken over values would end much earlier.
  CollectedUids first;
  ASSERT_EQ(database->ProcessMessageIds(u"INBOX", 1, 2000, &first), S_OK);
  ASSERT_EQ(first.uids.size(), 2000u);
  EXPECT_EQ(first.uids.front(), 3u);
  EXPECT_EQ(first.uids.back(), 6000u);
  CollectedUids rest;
  // The window may reach past the end: of the positions 2001 to 4000 only 500 exist, and the call
  // still succeeds.
  ASSERT_EQ(database->ProcessMessageIds(u"INBOX", 2001, 4000, &rest), S_OK);
  ASSERT_EQ(rest.uids.size(), 500u);
  EXPECT_EQ(rest.uids.front(), 6003u);
  EXPECT_EQ(rest.uids.back(), 7500u);
  EXPECT_EQ(database->ProcessMessageIds(u"INBOX", 1, 2, nullptr), E_INVALIDARG);
}

TEST_F(ImapMigrationDbTest, Deletion) {
  RefPtr<IMAPMigrationDB> database = Open("ann");
  ASSERT_TRUE(database);
  const std::u16string file_name = database->file_name();
  database.Release();
  const std::string path = Utf16ToUtf8(file_name);
  ASSERT_TRUE(std::filesystem::exists(path));
  // Makes sure that the journal is absent, so that just one of the two files can be deleted.
  std::filesystem::remove(path + "-journal");
  // The missing journal makes the result E_FAIL, yet the database file is gone. A failure here
  // does not mean that nothing was deleted.
  EXPECT_EQ(IMAPMigrationDB::DeleteDbByFileName(file_name.c_str()), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(path));
  // With neither file there, the result is S_FALSE, which still counts as success.
  EXPECT_EQ(IMAPMigrationDB::DeleteDb("nobody", db_folder_.c_str()), S_FALSE);
  // Both files there: both go.
  database = Open("bob");
  ASSERT_TRUE(database);
  const std::string bob = Utf16ToUtf8(database->file_name());
  database.Release();
  std::ofstream(bob + "-journal") << "journal";
  EXPECT_EQ(IMAPMigrationDB::DeleteDb("bob", db_folder_.c_str()), S_OK);
  EXPECT_FALSE(std::filesystem::exists(bob));
  EXPECT_FALSE(std::filesystem::exists(bob + "-journal"));
  EXPECT_EQ(IMAPMigrationDB::DeleteDbByFileName(u""), E_INVALIDARG);
}

TEST_F(ImapMigrationDbTest, NewUidValidityClearsOnlyThatFolder) {
  RefPtr<IMAPMigrationDB> database = Open("ann");
  ASSERT_TRUE(database);
  bool reset = true;
  // The first value seen for a folder is recorded without a reset, as there is nothing to compare
  // it with.
  ASSERT_EQ(database->CheckUidValidity(u"INBOX", 1000, &reset), S_OK);
  EXPECT_FALSE(reset);
  // Above 2147483647, so the value would not compare equal later if it were stored as signed and
  // not converted back.
  ASSERT_EQ(database->CheckUidValidity(u"Sent", 4000000000u, &reset), S_OK);
  // Both folders get the same UIDs, so the counts below show that clearing goes by folder and not
  // by UID.
  for (uint32_t uid : {1u, 2u, 3u}) {
    ASSERT_EQ(database->AddMessageId(u"INBOX", uid), S_OK);
    ASSERT_EQ(database->AddMessageId(u"Sent", uid), S_OK);
  }
  ASSERT_EQ(database->CheckUidValidity(u"INBOX", 1000, &reset), S_OK);
  EXPECT_FALSE(reset);
  uint32_t count = 0;
  ASSERT_EQ(database->GetMessageCountInFolder(u"INBOX", &count), S_OK);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(database->CheckUidValidity(u"Sent", 4000000000u, &reset), S_OK);
  EXPECT_FALSE(reset);
  ASSERT_EQ(database->CheckUidValidity(u"INBOX", 1001, &reset), S_OK);
  EXPECT_TRUE(reset);
  ASSERT_EQ(database->GetMessageCountInFolder(u"INBOX", &count), S_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(database->GetMessageCountInFolder(u"Sent", &count), S_OK);
  EXPECT_EQ(count, 3u);
  // The new value is kept: seen again, nothing is cleared.
  ASSERT_EQ(database->AddMessageId(u"INBOX", 9), S_OK);
  ASSERT_EQ(database->CheckUidValidity(u"INBOX", 1001, &reset), S_OK);
  EXPECT_FALSE(reset);
  ASSERT_EQ(database->GetMessageCountInFolder(u"INBOX", &count), S_OK);
  EXPECT_EQ(count, 1u);
  // One line for the one change: the later check with 1001 adds none.
  EXPECT_EQ(trace_.LinesWith("UIDVALIDITY of folder INBOX changed from 1000 to 1001").size(), 1u);
  // A reopened database keeps the values.
  database.Release();
  database = Open("ann");
  ASSERT_EQ(database->CheckUidValidity(u"Sent", 4000000000u, &reset), S_OK);
  EXPECT_FALSE(reset);
}

}  // namespace
