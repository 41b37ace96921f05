/*
 * Checks where the migration databases live and how a user name becomes a file name there. The
 * folder tests run on the fixture, whose setup redirects the log folder before it first asks for
 * the path; the name tests call static functions and need neither folder nor database. The chain
 * under test runs from the user name to a blanked and perhaps marked file name, and then to folder
 * plus name as a UTF-8 path. Names come in as UTF-16, but the checksum and the 255 limit are
 * measured on UTF-8 bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "migration_db/migration_db.h"
#include "migration_db_fixture.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/digests.h"
#include "utilities/core/tracer.h"

namespace {

TEST_F(MigrationDbTest, FolderIsMivexMigrationDbUnderTheLogFolder) {
  char16_t log_folder[260] = {};
  ASSERT_EQ(S_OK, GetLogFolder(log_folder));
  // The expected folder is built twice, from what the log folder call reports and from the
  // fixture's temporary path, so a redirect that failed cannot hide behind two matching answers.
  EXPECT_EQ(JoinPath(log_folder, u"mivex/migration_db_v2"), std::u16string(folder_.get()));
  EXPECT_EQ(temp_.path() + "/logs/mivex/migration_db_v2", folder_utf8_);
  struct stat st;
  ASSERT_EQ(0, stat(folder_utf8_.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::GetMigrationDbPath(nullptr));
  EXPECT_FALSE(trace_.LinesWith("Migration Database path is <" + folder_utf8_ + ">").empty());
}

TEST_F(MigrationDbTest, LogFolderWithTrailingSlashGivesTheSameFolder) {
  RegistryKey product;
  ASSERT_EQ(ERROR_SUCCESS,
            RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product));
  // Setup has already asked for the path once, so this also shows that a later call picks up a
  // changed setting. The slash must not be doubled: "/other/" gives
  // "/other/mivex/migration_db_v2".
  ASSERT_EQ(ERROR_SUCCESS, product.SetString(u"LogFolder", Utf8ToUtf16(temp_.path() + "/other/")));
  CoTaskMemStringW folder;
  ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(folder.Receive()));
  EXPECT_EQ(temp_.path() + "/other/mivex/migration_db_v2", Utf16ToUtf8(folder.get()));
}

// A name the blanking changes ends in "-" and the CRC-32 of the name's own
// UTF-8 bytes; an unchanged name is the file name as it is.
TEST(MigrationDbNameTest, ForbiddenCharactersBecomeBlanksAndMarkTheName) {
  // One blank replaces one character, so nine forbidden characters give nine blanks. Tab, newline
  // and 0x7f count as forbidden too. "/.." is accepted because " .." no longer means the parent
  // folder.
  const struct {
    const char16_t* user;
    const char16_t* file;
    bool marked;
  } cases[] = {
      {u"a/b:c", u"a b c", true},
      {u"a/b", u"a b", true},
      {u"a:b", u"a b", true},
      {u"\\/:*?\"<>|", u"         ", true},
      {u"user@example.com", u"user@example.com", false},
      {u"J\u00F6rg.M\u00FCller@ex\u00E4mple.com", u"J\u00F6rg.M\u00FCller@ex\u00E4mple.com", false},
      {u"\u65E5\u672C/\U0001F600", u"\u65E5\u672C \U0001F600", true},
      {u"tab\there\nnew\x7f", u"tab here new ", true},
      {u"/..", u" ..", true},
      {u"...", u"...", false},
  };
  for (const auto& c : cases) {
    CoTaskMemStringW name;
    EXPECT_EQ(S_OK, MigrationDb::GetDbName(c.user, name.Receive())) << Utf16ToUtf8(c.user);
    ASSERT_FALSE(name.IsNull());
    std::u16string expected = c.file;
    if (c.marked) {
      // The checksum must come from the name before blanking; taken afterwards, names that blank
      // alike would also get the same mark.
      const std::string original = Utf16ToUtf8(c.user);
      uint32_t crc = 0;
      ASSERT_EQ(S_OK, Crc32(reinterpret_cast<const BYTE*>(original.data()), static_cast<unsigned>(original.size()), &crc));
      char mark[16];
      std::snprintf(mark, sizeof(mark), "-%08x", crc);
      expected += Utf8ToUtf16(mark);
    }
    EXPECT_EQ(expected, name.get()) << Utf16ToUtf8(c.user);
  }
}

// Legal addresses that blank alike ("a/b@x" and "a?b@x") get files of their
// own; a marked name cut to fit keeps whole characters and its mark.
TEST(MigrationDbNameTest, NamesThatBlankAlikeKeepApartFiles) {
  const char16_t* users[] = {u"a/b@x.example", u"a?b@x.example", u"a b@x.example", u"a|b@x.example"};
  std::set<std::u16string> files;
  for (const char16_t* user : users) {
    CoTaskMemStringW name;
    ASSERT_EQ(S_OK, MigrationDb::GetDbName(user, name.Receive()));
    files.insert(name.get());
  }
  EXPECT_EQ(std::size(users), files.size());
  // In UTF-8 this is 1 + 300 * 2 = 601 bytes, and the slash forces a mark, so the name is cut
  // rather than refused.
  std::u16string long_name = u"/" + std::u16string(300, u'\u00E9');
  CoTaskMemStringW cut;
  ASSERT_EQ(S_OK, MigrationDb::GetDbName(long_name.c_str(), cut.Receive()));
  const std::string bytes = Utf16ToUtf8(cut.get());
  EXPECT_LE(bytes.size(), 255u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);  // no character cut in two
  // The mark is nine bytes long, a dash and eight hex digits.
  EXPECT_EQ('-', bytes[bytes.size() - 9]);
}

TEST(MigrationDbNameTest, NamesThatWouldLeaveTheFolderOrHitAnotherFileAreRefused) {
  // The longest SQLite suffix, "-journal", has 8 bytes, so 247 + 8 = 255 still fits and 248 does
  // not.
  const std::u16string too_long(248, u'a');
  // SQLite names its side files by adding -journal, -wal or -shm to the database name, so a user
  // called "someone-wal" would collide with the log of "someone".
  const struct {
    const char16_t* user;
    HRESULT expected;
  } cases[] = {
      {u".", E_INVALIDARG},
      {u"..", E_INVALIDARG},
      {u"", E_INVALIDARG},
      {nullptr, E_INVALIDARG},
      {u"migration_db.db", E_INVALIDARG},
      {u"someone-journal", E_INVALIDARG},
      {u"someone-wal", E_INVALIDARG},
      {u"someone-shm", E_INVALIDARG},
      {u"migration_db.db-wal", E_INVALIDARG},
      {too_long.c_str(), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : cases) {
    CoTaskMemStringW name;
    EXPECT_EQ(c.expected, MigrationDb::GetDbName(c.user, name.Receive()));
    EXPECT_TRUE(name.IsNull());
  }
  CoTaskMemStringW fits;
  EXPECT_EQ(S_OK, MigrationDb::GetDbName(std::u16string(247, u'a').c_str(), fits.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::GetDbName(u"a", nullptr));
}

TEST(MigrationDbNameTest, FixUserNameLeavesMultiByteSequencesAlone) {
  std::string text = "\xC3\xA9/\xE2\x80\xA2:\xF0\x9F\x98\x80|";
  // The text is changed in place, byte for byte, so its length stays the same.
  ASSERT_EQ(S_OK, MigrationDb::FixUserNameForFileSystemPath(text.data()));
  EXPECT_EQ("\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x98\x80 ", text);
  char empty[] = "";
  EXPECT_EQ(E_INVALIDARG, MigrationDb::FixUserNameForFileSystemPath(empty));
  EXPECT_EQ(E_INVALIDARG, MigrationDb::FixUserNameForFileSystemPath(nullptr));
}

TEST(MigrationDbNameTest, FileNameIsFolderAndPlainName) {
  CoTaskMemStringA path;
  ASSERT_EQ(S_OK, MigrationDb::GetDbFileName(u"/data/db", u"J\u00F6rg", path.Receive()));
  EXPECT_EQ("/data/db/J\xC3\xB6rg", std::string(path.get()));
  ASSERT_EQ(S_OK, MigrationDb::GetDbFileName(u"/data/db/", u"migration_db.db", path.Receive()));
  EXPECT_EQ("/data/db/migration_db.db", std::string(path.get()));

  for (const char16_t* name : {u"..", u".", u"a/b", u"../x", u""}) {
    EXPECT_EQ(E_INVALIDARG, MigrationDb::GetDbFileName(u"/data/db", name, path.Receive()));
    // The holder still had a path before the loop, so this shows that no stale result survives a
    // refusal.
    EXPECT_TRUE(path.IsNull());
  }
  EXPECT_EQ(E_INVALIDARG, MigrationDb::GetDbFileName(u"", u"a", path.Receive()));
}

}  // namespace
