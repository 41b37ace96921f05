// Public folders into groups through the driver's public-folder runner: the
// mapping by file and by group name, thirty folders on the runner, the
// order of the posts, the size limit, calendar folders, status files, the
// run's result and bad input.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "migration_db/error_code_text.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_params.h"
#include "mivex/group_migration_task.h"
#include "mivex/groups_migration.h"
#include "publicfolders/public_folders_fixture.h"
#include "vorlix/transport/vdata_status.h"

namespace publicfolders_test {
namespace {

constexpr HRESULT kApiNotEnabled = MakeHresult(0x80041069);
constexpr HRESULT kMessageRefused = MakeHresult(0x8004106B);

std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(code));
  return text;
}

std::vector<PostSpec> Posts(const std::u16string& folder, int count) {
  std::vector<PostSpec> posts;
  for (int i = 1; i <= count; ++i) posts.push_back({folder + u" post " + Utf8ToUtf16(std::to_string(i))});
  return posts;
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GroupsMigrationTest : public PublicFoldersTest {
 protected:
  // Folders "Team 01" .. "Team <count>", each with its posts, and a group
  // for each in the directory.
  std::vector<FolderSpec> Teams(int count, int posts) {
    std::vector<FolderSpec> folders;
    for (int i = 1; i <= count; ++i) {
      folders.push_back({{TeamName(i)}, u"IPF.Note", Posts(TeamName(i), posts)});
      cloud_.AddGroup(exchange_test::kDomain, "g" + std::to_string(i), Utf8(TeamName(i)), TeamAddress(i));
    }
    return folders;
  }
  std::vector<std::string> Archive(const std::string& address) const {
    return Subjects(cloud_.GroupArchive(address));
  }
};

TEST_F(GroupsMigrationTest, ThirtyFoldersMappedByFileRunOnTwentyFiveThreadsAndAllEnd) {
  std::vector<FolderSpec> folders = Teams(30, 3);
  // A calendar folder is not handed out (even when mapped), its IPF.Note
  // child is.
  folders.push_back({{u"Events"}, u"IPF.Appointment", {{u"calendar item"}}});
  folders.push_back({{u"Events", u"Notes"}, u"IPF.Note", {{u"notes post"}}});
  cloud_.AddGroup(exchange_test::kDomain, "ev", "Events", "events@corp.example");
  cloud_.AddGroup(exchange_test::kDomain, "nt", "Notes", "notes@corp.example");
  WritePublicFolders(folders);
  // Paths in another case than the folders' names, blanks around the fields.
  std::string mapping = "# folder,group\n";
  for (int i = 1; i <= 30; ++i) mapping += " team " + Utf8(TeamName(i)).substr(5) + " , " + TeamAddress(i) + "\n";
  mapping += "EVENTS,events@corp.example\nevents/NOTES,notes@corp.example\n";
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile(mapping)));

  EXPECT_EQ(1u, TraceCount("Starting Public Folders TaskRunner with 25 num_threads"));
  for (int i = 1; i <= 30; ++i) {
    const std::string name = Utf8(TeamName(i));
    // The folder's table walked from its last row to its first.
    EXPECT_EQ((std::vector<std::string>{name + " post 3", name + " post 2", name + " post 1"}),
              Archive(TeamAddress(i)))
        << name;
    EXPECT_EQ(1u, StatusFiles(TeamAddress(i)).size()) << name;
  }
  EXPECT_TRUE(Archive("events@corp.example").empty());
  EXPECT_EQ((std::vector<std::string>{"notes post"}), Archive("notes@corp.example"));
  EXPECT_EQ(1u, TraceCount("Found Public Folder Events"));  // Events/Notes only
  EXPECT_EQ(1u, TraceCount("Found Public Folder Events/Notes"));

  // A rerun finds every post stamped: nothing goes up twice.
  const size_t requests = ArchiveRequests();
  EXPECT_EQ(91u, requests);
  StartRunClock();
  ASSERT_EQ(S_OK, Run(MappingFile(mapping)));
  EXPECT_EQ(requests, ArchiveRequests());
  EXPECT_EQ(3u, Archive(TeamAddress(30)).size());
}

TEST_F(GroupsMigrationTest, WithoutAMappingFileFoldersMapByGroupNameInAnyCase) {
  WritePublicFolders({{{u"sales"}, u"IPF.Note", Posts(u"sales", 2)},
                      {{u"Support"}, u"IPF.Note", Posts(u"Support", 1)},
                      {{u"Unknown"}, u"IPF.Note", Posts(u"Unknown", 1)},
                      {{u"Support", u"Old"}, nullptr, Posts(u"Old", 1)}});
  cloud_.AddGroup(exchange_test::kDomain, "s", "SALES", "sales@corp.example");
  cloud_.AddGroup(exchange_test::kDomain, "u", "support", "support@corp.example");
  cloud_.AddGroup(exchange_test::kDomain, "o", "OLD", "old@corp.example");
  // Another domain's group of the same name is not listed.
  cloud_.AddGroup("other.example", "x", "Unknown", "unknown@other.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run());

  EXPECT_EQ((std::vector<std::string>{"sales post 2", "sales post 1"}), Archive("sales@corp.example"));
  EXPECT_EQ((std::vector<std::string>{"Support post 1"}), Archive("support@corp.example"));
  // A folder without a container class is handed out too; the match is on
  // the display name, not the path.
  EXPECT_EQ((std::vector<std::string>{"Old post 1"}), Archive("old@corp.example"));
  EXPECT_TRUE(cloud_.GroupArchive("unknown@other.example").empty());
  EXPECT_EQ(1u, TraceCount("Found SALES group with email sales@corp.example."));
  EXPECT_EQ(1u, TraceCount("No mapping for Public Folder Unknown"));
  EXPECT_EQ(4u, ArchiveRequests());
}

TEST_F(GroupsMigrationTest, APostOverTheLimitIsRecordedTooLargeAndNotPosted) {
  EXPECT_EQ(16777216, FLAGS_max_groups_msg_size_in_bytes);
  EXPECT_EQ(16777216, FLAGS_max_groups_mime_size_in_bytes);
  WritePublicFolders({{{u"Big"}, u"IPF.Note", {{u"small", 100}, {u"huge", 16777217}, {u"last"}}}});
  cloud_.AddGroup(exchange_test::kDomain, "b", "Big", "big@corp.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile("Big,big@corp.example\n")));

  EXPECT_EQ((std::vector<std::string>{"last", "small"}), Archive("big@corp.example"));
  EXPECT_EQ(2u, ArchiveRequests());
  // A post goes up with its attachment.
  EXPECT_NE(std::string::npos, cloud_.GroupArchive("big@corp.example").back().find("large.bin"));
  const std::vector<std::string> files = StatusFiles("big@corp.example");
  ASSERT_EQ(1u, files.size());
  const std::string status = ReadAll(StatusFolder() + "/" + files[0]);
  // Recorded in the folder's status: three posts, two migrated, the folder
  // not complete.
  EXPECT_NE(std::string::npos, status.find("<FolderStatus value=\"Fail\"/>")) << status;
  EXPECT_NE(std::string::npos, status.find("<TotalCount value=\"3\"/>")) << status;
  EXPECT_NE(std::string::npos, status.find("<SuccessCount value=\"2\"/>")) << status;
}

TEST_F(GroupsMigrationTest, TwoFoldersOfOneGroupLeaveTwoStatusFiles) {
  WritePublicFolders({{{u"Sales"}, u"IPF.Note", Posts(u"Sales", 1)},
                      {{u"Sales", u"Archive"}, u"IPF.Note", Posts(u"Archive", 1)}});
  cloud_.AddGroup(exchange_test::kDomain, "s", "Sales", "sales@corp.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile("Sales,sales@corp.example\nSales/Archive,sales@corp.example\n")));

  std::vector<std::string> subjects = Archive("sales@corp.example");
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ((std::vector<std::string>{"Archive post 1", "Sales post 1"}), subjects);
  const std::vector<std::string> files = StatusFiles("sales@corp.example");
  ASSERT_EQ(2u, files.size());
  // The repeat gets "-2" before ".log"; each file tells its own folder.
  const std::string& first = files[0].size() < files[1].size() ? files[0] : files[1];
  const std::string& repeat = files[0].size() < files[1].size() ? files[1] : files[0];
  EXPECT_EQ(first.substr(0, first.size() - 4) + "-2.log", repeat);
  std::vector<std::string> sources;
  for (const std::string& file : files) {
    const std::string text = ReadAll(StatusFolder() + "/" + file);
    const size_t start = text.find("<SourceUser>");
    ASSERT_NE(std::string::npos, start) << text;
    sources.push_back(text.substr(start + 12, text.find("</SourceUser>") - start - 12));
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ((std::vector<std::string>{"Archive", "Sales"}), sources);
}

TEST_F(GroupsMigrationTest, AFailingFolderMakesTheRunReturnItsCode) {
  struct Case {
    const char* name;
    std::vector<int> refused;  // of the three folders, those whose archive answers 403
  };
  const Case cases[] = {
      {"one of three", {2}},
      {"every folder", {1, 2, 3}},
      {"none", {}},
  };
  int first_team = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fresh store and groups of its own.
    std::vector<FolderSpec> folders;
    std::string mapping;
    for (int i = first_team; i < first_team + 3; ++i) {
      folders.push_back({{TeamName(i)}, u"IPF.Note", Posts(TeamName(i), 2)});
      cloud_.AddGroup(exchange_test::kDomain, "g" + std::to_string(i), Utf8(TeamName(i)), TeamAddress(i));
      mapping += Utf8(TeamName(i)) + "," + TeamAddress(i) + "\n";
    }
    WritePublicFolders(folders);
    for (int refused : c.refused) {
      cloud_.Script("POST", ArchivePath(TeamAddress(first_team + refused - 1)),
                    fake_cloud::Response::Status(403, "{\"error\":{\"code\":403,\"message\":\"forbidden\"}}"));
    }
    StartRunClock();
    const HRESULT result = Run(MappingFile(mapping));
    EXPECT_EQ(c.refused.empty() ? S_OK : kApiNotEnabled, result) << Hex(result);
    for (int n = 1; n <= 3; ++n) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), n) != c.refused.end();
      // A refused folder ends at its first post; the others all went up.
      EXPECT_EQ(refused ? 0u : 2u, cloud_.GroupArchive(TeamAddress(first_team + n - 1)).size()) << n;
    }
    first_team += 3;
  }
}

}  // namespace
}  // namespace publicfolders_test
