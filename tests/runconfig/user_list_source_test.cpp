// The user-list source: reading the file (encodings, missing and empty
// files), the name list, the tasks and status objects made per user, and
// the refusal of bad user lists before anything is made.
#include <filesystem>

#include "migration/migration_main_flags.h"
#include "runconfig/source_fixture.h"

namespace {

using UserListSourceTest = SourceFixture;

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
      {"UTF-8 without the mark reads as Windows-1252", "caf\xC3\xA9", u"caf\u00C3\u00A9"},
      {"Windows-1252 euro sign", "\x80", u"\u20AC"},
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
  const std::string path = WriteFile("users.csv", kBadList);
  RefPtr<ServerMigrationParams> params = Params(u"", path);
  RefPtr<TestSourceConfig> config = Config(params.get());
  std::u16string error;
  EXPECT_TRUE(FAILED(Prepare(config.get(), &error)));
  const std::u16string file = Utf8ToUtf16(path);
  const std::u16string lines[] = {
      file + u", line 5: repeats the source user of line 2",
      file + u", line 7: repeats the destination address of line 4",
      file + u", line 9: \"DN:\" line without a comma",
      file + u", line 10: the line holds separators only",
  };
  std::vector<std::string> expected;
  std::u16string expected_error;
  for (const std::u16string& line : lines) {
    expected.push_back(MessageText(74, line.c_str()));
    expected_error += (expected_error.empty() ? u"" : u"\n") + line;
  }
  EXPECT_EQ(output_.shown(), expected);
  EXPECT_EQ(error, expected_error);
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
  EXPECT_EQ(StatusFiles().size(), 3u);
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
