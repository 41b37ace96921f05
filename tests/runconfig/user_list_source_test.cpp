// The user-list source: reading the file (encodings, missing and empty
// files), the name list, the tasks and status objects made per user, and
// the refusal of bad user lists before anything is made.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "migration_db/error_code_text.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "runconfig/source_fixture.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

class UserListSourceTest : public SourceFixture {
 protected:
  // Prepares a run over the user-list file, which must be refused with one
  // message 74 "<file>, line N: <reason>" per bad line (and the same lines in
  // the error text); the configuration for further checks.
  RefPtr<TestSourceConfig> PrepareRefusedList(const std::string& path, const std::vector<std::u16string>& reasons) {
    RefPtr<ServerMigrationParams> params = Params(u"", path);
    RefPtr<TestSourceConfig> config = Config(params.get());
    std::u16string error;
    EXPECT_TRUE(FAILED(Prepare(config.get(), &error)));
    std::vector<std::string> expected;
    std::u16string expected_error;
    for (const std::u16string& reason : reasons) {
      const std::u16string line = Utf8ToUtf16(path) + u", " + reason;
      expected.push_back(MessageText(74, line.c_str()));
      expected_error += (expected_error.empty() ? u"" : u"\n") + line;
    }
    EXPECT_EQ(output_.shown(), expected);
    EXPECT_EQ(error, expected_error);
    return config;
  }
};

// Reads the file through the test source's reader.
HRESULT ReadFile(TestSourceConfig* config, std::u16string* text, std::u16string* error) {
  RefPtr<TestSourceUserList> source;
  const HRESULT hr = TestSourceUserList::CreateInstance(config, source.Receive());
  if (FAILED(hr)) return hr;
  return source->ReadMigrationFile(text, error);
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

TEST_F(UserListSourceTest, FileEncodings) {
  const EncodingCase cases[] = {
      {"byte-order mark only", "\xEF\xBB\xBF", u""},
      {"EF BB alone is ANSI", "\xEF\xBB", u"\u00EF\u00BB"},
      {"UTF-8 after the mark", "\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00E9"},
      {"UTF-8 without the mark", "caf\xC3\xA9", u"caf\u00E9"},
      {"not UTF-8: Windows-1252 euro sign", "\x80", u"\u20AC"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<ServerMigrationParams> params = Params(u"", WriteFile("users.csv", c.bytes));
    RefPtr<TestSourceConfig> config = Config(params.get());
    std::u16string text;
    std::u16string error;
    ASSERT_EQ(ReadFile(config.get(), &text, &error), S_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(error.empty());
  }
  EXPECT_EQ(trace_.LinesWith("UTF-8 Byte Order Mark detected in CSV").size(), 2u);
}

TEST_F(UserListSourceTest, FileOfOnlyTheByteOrderMarkHasNoUsers) {
  RefPtr<ServerMigrationParams> params = Params(u"", WriteFile("users.csv", "\xEF\xBB\xBF"));
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_TRUE(FAILED(config->CreateTaskList(&error)));
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
}

TEST_F(UserListSourceTest, MissingFileGivesMessage4AndTheSystemText) {
  const std::string path = folder_.File("absent.csv");
  RefPtr<ServerMigrationParams> params = Params(u"", path);
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_EQ(config->CreateTaskList(&error), HR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<uint32_t>(HR_FILE_NOT_FOUND), 0x80070002u);
  EXPECT_EQ(Utf16ToUtf8(error), "Migration user file error: No such file or directory");
  EXPECT_EQ(output_.shown(), std::vector<std::string>{MessageText(4, Utf8ToUtf16(path).c_str())});
  EXPECT_EQ(trace_.LinesWith("Invalid migration user file " + path + ".").size(), 1u);
}

TEST_F(UserListSourceTest, EmptyFileGivesMessage4AndFails) {
  const std::string path = WriteFile("users.csv", "");
  RefPtr<ServerMigrationParams> params = Params(u"", path);
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_EQ(config->CreateTaskList(&error), E_FAIL);
  EXPECT_EQ(error, kUserListEmptyErrorText);
  EXPECT_EQ(output_.shown(), std::vector<std::string>{MessageText(4, Utf8ToUtf16(path).c_str())});
}

TEST_F(UserListSourceTest, FolderInPlaceOfTheFileFails) {
  std::filesystem::create_directory(folder_.File("folder.csv"));
  RefPtr<ServerMigrationParams> params = Params(u"", folder_.File("folder.csv"));
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_TRUE(FAILED(config->CreateTaskList(&error)));
  EXPECT_EQ(Utf16ToUtf8(error).rfind("Migration user file error: ", 0), 0u);
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
}

TEST_F(UserListSourceTest, FileUsersGetTasksAndMessage6) {
  const std::string path = WriteFile("users.csv", "# users\r\nalice\r\nbob;robert@other.example\r\n");
  RefPtr<ServerMigrationParams> params = Params(u"", path);
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  ASSERT_EQ(config->CreateTaskList(&error), S_OK);
  ASSERT_EQ(config->task_list()->GetCount(), 2u);
  EXPECT_EQ(std::u16string((*config->task_list())[0]->GetDestinationAddress()), u"alice@example.com");
  EXPECT_EQ(std::u16string((*config->task_list())[1]->GetDestinationAddress()), u"robert@other.example");
  EXPECT_EQ(config->user_status_count(), 2u);
  EXPECT_EQ(output_.shown(), std::vector<std::string>{MessageText(6, Utf8ToUtf16(path).c_str())});
  EXPECT_EQ(trace_.LinesWith("source_user:bob vorlix_user:robert@other.example").size(), 1u);
}

TEST_F(UserListSourceTest, NameListUsersGetTasksAndMessage31) {
  RefPtr<ServerMigrationParams> params = Params(u"a,b:c");
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  ASSERT_EQ(config->CreateTaskList(&error), S_OK);
  ASSERT_EQ(config->task_list()->GetCount(), 3u);
  const char16_t* addresses[] = {u"a@example.com", u"b@example.com", u"c@example.com"};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string((*config->task_list())[i]->GetDestinationAddress()), addresses[i]);
  }
  EXPECT_EQ(output_.shown(), std::vector<std::string>{MessageText(31)});
}

TEST_F(UserListSourceTest, PublicFolderRunTracesNoSourceUserLine) {
  FLAGS_enable_public_folder_migration = true;
  RefPtr<ServerMigrationParams> params = Params(u"PublicFolder_DummyUser");
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  ASSERT_EQ(config->CreateTaskList(&error), S_OK);
  EXPECT_EQ(config->task_list()->GetCount(), 1u);
  EXPECT_TRUE(trace_.LinesWith("source_user:").empty());
}

// One bad line of each reason among good, blank and comment lines (CRLF).
constexpr char kBadList[] =
    "# users of the run\r\n"      // 1
    "alice,alice@example.com\r\n"  // 2
    "\r\n"                         // 3
    "bob\r\n"                      // 4
    "alice,alice2@example.com\r\n"  // 5: repeated source
    "   \r\n"                      // 6
    "robert,BOB@Example.com\r\n"   // 7: repeated destination in other case
    "# a comment\r\n"              // 8
    "DN:/o=Org/cn=Carol\r\n"       // 9: "DN:" without a comma
    ";,\r\n"                       // 10: separators only
    "dave;dave@example.com\r\n";   // 11

TEST_F(UserListSourceTest, BadLinesFailTheListBeforeAnythingIsMade) {
  RefPtr<TestSourceConfig> config = PrepareRefusedList(WriteFile("users.csv", kBadList),
                                                       {u"line 5: repeats the source user of line 2",
                                                        u"line 7: repeats the destination address of line 4",
                                                        u"line 9: \"DN:\" line without a comma",
                                                        u"line 10: the line holds separators only"});
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
  config.Release();
  EXPECT_TRUE(StatusFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(MasterPath()));
}

TEST_F(UserListSourceTest, WithoutTheBadLinesEveryUserGetsATaskAndAStatus) {
  std::string good;
  int line = 0;
  std::string text = kBadList;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    ++line;
    if (line != 5 && line != 7 && line != 9 && line != 10) good += text.substr(start, end + 2 - start);
    start = end + 2;
  }
  RefPtr<ServerMigrationParams> params = Params(u"", WriteFile("users.csv", good));
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  ASSERT_EQ(Prepare(config.get(), &error), S_OK);
  EXPECT_EQ(config->task_list()->GetCount(), 3u);
  EXPECT_EQ(config->user_status_count(), 3u);
  EXPECT_EQ(MasterInt("SELECT COUNT(*) FROM MigrationUsers"), 3);
  ASSERT_EQ(config->Cleanup(), S_OK);
  // Each status file is named by the destination address, whatever form
  // the list wrote ("bob" alone, "dave;dave@example.com").
  std::vector<std::string> users;
  for (const std::string& name : StatusFiles()) users.push_back(name.substr(0, name.find('-', 7)));
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"Status-alice@example.com", "Status-bob@example.com",
                                             "Status-dave@example.com"}));
}

// A line that holds more than a source and a destination is refused with
// its number: no part of it is dropped in silence, nothing is made.
TEST_F(UserListSourceTest, ALineOfMoreThanTwoFieldsIsRefusedByItsNumber) {
  RefPtr<TestSourceConfig> config = PrepareRefusedList(
      WriteFile("users.csv", "erin\r\nalice bob,carol@example.com\r\nfay,fay;x@example.com\r\n"),
      {u"line 2: the line holds more than a source user and a destination (separated by one comma, blank, ':' "
       u"or ';')",
       u"line 3: the line holds more than a source user and a destination (separated by one comma, blank, ':' "
       u"or ';')"});
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
}

// A file of random bytes, lines of control characters or of bytes that are
// no text, and destinations that are not addresses: each bad line fails
// with its number and a reason, never with its bytes; nothing is made.
TEST_F(UserListSourceTest, GarbledLinesFailByNumberWithoutTheirBytes) {
  std::string garbled = "\xEF\xBB\xBF";                     // UTF-8: bad bytes become U+FFFD
  garbled += "ann\r\n";                                      // 1: good
  garbled += "b\x1b[31mob\r\n";                              // 2: an escape sequence
  garbled += "\xC3\x28\xFF\xFEzz\r\n";                      // 3: not UTF-8
  garbled += "carl, carl@x.example\r\n";                     // 4: good
  garbled += "dora, <dora>@@x\r\n";                          // 5: not an address
  garbled += "eve\xC2\x9B" "2J\r\n";                           // 6: a C1 control (CSI)
  RefPtr<TestSourceConfig> config = PrepareRefusedList(WriteFile("users.csv", garbled),
                                                       {u"line 2: the line is not readable text",
                                                        u"line 3: the line is not readable text",
                                                        u"line 5: the destination is not an e-mail address",
                                                        u"line 6: the line is not readable text"});
  for (const std::string& shown : output_.shown()) {
    for (const unsigned char c : shown) {
      EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << "a raw byte was echoed";
    }
    EXPECT_EQ(std::string::npos, shown.find("\xEF\xBF\xBD")) << "a replaced byte was echoed";
  }
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
}

// A run whose master database cannot be opened (a folder stands in its
// place) fails its preparation; the console names the cause and the code,
// and the causes of a read-only database, a full disk and the PST failures
// read as such.
TEST_F(UserListSourceTest, FailedPreparationPrintsItsCause) {
  SetSqliteRetrySleep([](uint32_t) {});
  CoTaskMemStringW databases;
  ASSERT_EQ(MigrationDb::GetMigrationDbPath(databases.Receive()), S_OK);
  std::filesystem::create_directories(Utf16ToUtf8(databases.get()) + "/migration_db.db/in-the-way");
  RefPtr<ServerMigrationParams> params = Params(u"", WriteFile("users.csv", "ann\r\n"));
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  const HRESULT hr = Prepare(config.get(), &error);
  SetSqliteRetrySleep(nullptr);
  EXPECT_EQ(hr, HresultFromSqlite(SQLITE_CANTOPEN));
  const size_t before = output_.shown().size();
  MigrationMain::PrintRunFailureCause(hr, error);
  ASSERT_EQ(output_.shown().size(), before + 1);
  EXPECT_EQ(output_.shown().back(), "Error: unable to open database file (0x80be000e).\r\n");

  const struct {
    HRESULT code;
    const char* cause;
  } causes[] = {
      {HresultFromSqlite(SQLITE_READONLY), "attempt to write a readonly database"},
      {HresultFromSqlite(SQLITE_FULL), "database or disk is full"},
      {HR_PST_PASSWORD_PROTECTED, "the PST file is protected by a password"},
      {HR_PST_DAMAGED, "the PST file is damaged"},
      {HR_FILE_NOT_FOUND, "The system cannot find the file specified."},
  };
  for (const auto& c : causes) EXPECT_EQ(ErrorCauseText(c.code), c.cause) << std::hex << c.code;
}

TEST_F(UserListSourceTest, RepeatedNameInTheNameListIsRefused) {
  RefPtr<ServerMigrationParams> params = Params(u"a,b:A");
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_EQ(config->CreateTaskList(&error), E_FAIL);
  EXPECT_EQ(output_.shown(),
            std::vector<std::string>{MessageText(74, u"--migration_usernames, name 3: repeats the source user of name 1")});
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(config->user_status_count(), 0u);
}

// The id-mapping file keeps every line in file order, so the later line of a
// repeated source is the one that stays in the mapping.
TEST_F(UserListSourceTest, IdMappingFileRepeatingASourceKeepsTheLaterLine) {
  RefPtr<ServerMigrationParams> params =
      Params(u"", WriteFile("ids.csv", "room1,first@example.com\r\nroom2,r2\r\nroom1,second@example.com\r\n"));
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string text;
  std::u16string error;
  ASSERT_EQ(ReadFile(config.get(), &text, &error), S_OK);
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad;
  ASSERT_EQ(UserListReader::ParseCsvData(text, UserListParseOptions{}, &entries, &bad, &error), S_OK);
  IdMappingTable mappings;
  for (const UserListEntry& entry : entries) mappings[entry.source] = entry.destination;
  EXPECT_EQ(mappings.size(), 2u);
  EXPECT_EQ(mappings[u"room1"], u"second@example.com");
  EXPECT_TRUE(bad.empty());
}

}  // namespace
