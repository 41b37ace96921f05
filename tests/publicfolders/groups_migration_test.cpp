// Public folders into groups through the driver's public-folder runner: the
// mapping by file and by group name, thirty folders on the runner, the
// order of the posts, the size limit, calendar folders, status files, the
// run's result and bad input.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "migration_db/error_code_text.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "mivex/group_migration_task.h"
#include "mivex/groups_migration.h"
#include "publicfolders/public_folders_fixture.h"
#include "vorlix/transport/vdata_status.h"

namespace publicfolders_test {
namespace {

// Expected in the failure line of a folder whose archive answers 403: that answer ends the folder
// at its first post, with this code.
constexpr HRESULT kApiNotEnabled = MakeHresult(0x80041069);
constexpr HRESULT kMessageRefused = MakeHresult(0x8004106B);
// Expected for a folder whose upload ran to its end while its posts were refused one by one (404).
// The code belongs to the folder, not to a single post.
constexpr HRESULT kItemsFailed = MakeHresult(0x80040120);

// Eight lowercase digits, padded with zeros, so that the result can be searched for in console
// text: kItemsFailed gives "80040120". The cast is needed because HRESULT is signed and %x takes
// an unsigned value.
std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(code));
  return text;
}

// Numbers the posts from 1 in table order, so Posts(u"Sales", 2) gives "Sales post 1" and "Sales
// post 2"; a count of 0 gives an empty folder. The tests tell the upload order and the source
// folder from these subjects.
std::vector<PostSpec> Posts(const std::u16string& folder, int count) {
  std::vector<PostSpec> posts;
  for (int i = 1; i <= count; ++i) posts.push_back({folder + u" post " + Utf8ToUtf16(std::to_string(i))});
  return posts;
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// A file that cannot be opened gives empty text, so a wrong path shows up as a failed search in
// the caller and not here.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds the helpers the tests share: one makes matching folders and groups, the other reads back
// what a group received. Each test still writes its store and starts its run itself.
class GroupsMigrationTest : public PublicFoldersTest {
 protected:
  // Folders "Team 01" .. "Team <count>", each with its posts, and a group
  // for each in the directory.
  std::vector<FolderSpec> Teams(int count, int posts) {
    std::vector<FolderSpec> folders;
    for (int i = 1; i <= count; ++i) {
      folders.push_back({{TeamName(i)}, u"IPF.Note", Posts(TeamName(i), posts)});
      // The group is in the directory at once, but the folder is only returned: the caller may
      // append more folders and must then pass the list to WritePublicFolders.
      cloud_.AddGroup(exchange_test::kDomain, "g" + std::to_string(i), Utf8(TeamName(i)), TeamAddress(i));
    }
    return folders;
  }
  // The order of the subjects matters: several tests compare it with the folder's rows taken from
  // last to first.
  std::vector<std::string> Archive(const std::string& address) const {
    return Subjects(cloud_.GroupArchive(address));
  }
};

// Of the 32 folders 31 are handed out, more than the 25 threads, so the run can only end well if
// threads that finish a folder take up another.
TEST_F(GroupsMigrationTest, ThirtyFoldersMappedByFileRunOnTwentyFiveThreadsAndAllEnd) {
  std::vector<FolderSpec> folders = Teams(30, 3);
  // A calendar folder is not handed out (even when mapped), its IPF.Note
  // child is.
  folders.push_back({{u"Events"}, u"IPF.Appointment", {{u"calendar item"}}});
  // A name of two parts makes a child folder; the mapping file reaches it by its path,
  // "events/NOTES".
  folders.push_back({{u"Events", u"Notes"}, u"IPF.Note", {{u"notes post"}}});
  cloud_.AddGroup(exchange_test::kDomain, "ev", "Events", "events@corp.example");
  cloud_.AddGroup(exchange_test::kDomain, "nt", "Notes", "notes@corp.example");
  WritePublicFolders(folders);
  // Paths in another case than the folders' names, blanks around the fields.
  std::string mapping = "# folder,group\n";
  // substr(5) drops "Team " and keeps the number, so folder "Team 01" is written as " team 01 , "
  // and its address: another case and stray blanks in one line.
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
    // One folder per address here, hence one status file; two folders sharing an address are
    // tested further down.
    EXPECT_EQ(1u, StatusFiles(TeamAddress(i)).size()) << name;
  }
  EXPECT_TRUE(Archive("events@corp.example").empty());
  EXPECT_EQ((std::vector<std::string>{"notes post"}), Archive("notes@corp.example"));
  // The text searched for is also the start of the "Events/Notes" line, so a count of 1 means that
  // Events itself has no such line; a count of 2 would mean the calendar folder was handed out.
  EXPECT_EQ(1u, TraceCount("Found Public Folder Events"));  // Events/Notes only
  EXPECT_EQ(1u, TraceCount("Found Public Folder Events/Notes"));

  // A rerun finds every post stamped: nothing goes up twice.
  const size_t requests = ArchiveRequests();
  // 30 folders of 3 posts make 90, and the one post of Events/Notes makes 91; the calendar item
  // adds none.
  EXPECT_EQ(91u, requests);
  StartRunClock();
  ASSERT_EQ(S_OK, Run(MappingFile(mapping)));
  EXPECT_EQ(requests, ArchiveRequests());
  EXPECT_EQ(3u, Archive(TeamAddress(30)).size());
}

TEST_F(GroupsMigrationTest, WithoutAMappingFileFoldersMapByGroupNameInAnyCase) {
  // Covers a folder and group that differ in case, a folder with no group in the domain, and a
  // child folder without a container class.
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
  // The trace shows the directory's spelling, "SALES", although the folder is named "sales".
  EXPECT_EQ(1u, TraceCount("Found SALES group with email sales@corp.example."));
  EXPECT_EQ(1u, TraceCount("No mapping for Public Folder Unknown"));
  // Two posts of sales, one of Support and one of Old; the post of Unknown is never sent, not even
  // to the other domain's group.
  EXPECT_EQ(4u, ArchiveRequests());
}

TEST_F(GroupsMigrationTest, APostOverTheLimitIsRecordedTooLargeAndNotPosted) {
  // Both limits are pinned at 16 * 1024 * 1024 bytes because the sizes below are chosen around
  // them; a changed default should fail here first.
  EXPECT_EQ(16777216, FLAGS_max_groups_msg_size_in_bytes);
  EXPECT_EQ(16777216, FLAGS_max_groups_mime_size_in_bytes);
  // 16777217 is one byte over the limit. The huge post lies between two that fit, so that the run
  // has to get past it.
  WritePublicFolders({{{u"Big"}, u"IPF.Note", {{u"small", 100}, {u"huge", 16777217}, {u"last"}}}});
  cloud_.AddGroup(exchange_test::kDomain, "b", "Big", "big@corp.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile("Big,big@corp.example\n")));

  // The rows are taken from the last to the first, so "small" comes after "huge": its arrival
  // shows that the oversized post did not end the folder.
  EXPECT_EQ((std::vector<std::string>{"last", "small"}), Archive("big@corp.example"));
  // Two requests for three posts: the huge one was held back before sending, not sent and refused.
  EXPECT_EQ(2u, ArchiveRequests());
  // A post goes up with its attachment.
  EXPECT_NE(std::string::npos, cloud_.GroupArchive("big@corp.example").back().find("large.bin"));
  const std::vector<std::string> files = StatusFiles("big@corp.example");
  ASSERT_EQ(1u, files.size());
  const std::string status = ReadAll(StatusFolder() + "/" + files[0]);
  // Recorded in the folder's status: three posts, two migrated, the folder
  // not complete.
  EXPECT_NE(std::string::npos, status.find("<FolderStatus value=\"Fail\"/>")) << status;
  // The total includes the post that was held back, which is why it differs from the success count
  // and the folder is marked as failed.
  EXPECT_NE(std::string::npos, status.find("<TotalCount value=\"3\"/>")) << status;
  EXPECT_NE(std::string::npos, status.find("<SuccessCount value=\"2\"/>")) << status;
}

TEST_F(GroupsMigrationTest, TwoFoldersOfOneGroupLeaveTwoStatusFiles) {
  WritePublicFolders({{{u"Sales"}, u"IPF.Note", Posts(u"Sales", 1)},
                      {{u"Sales", u"Archive"}, u"IPF.Note", Posts(u"Archive", 1)}});
  cloud_.AddGroup(exchange_test::kDomain, "s", "Sales", "sales@corp.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile("Sales,sales@corp.example\nSales/Archive,sales@corp.example\n")));

  // Sorted because the two folders may run at the same time, so the order in which their posts
  // reach the shared group is not fixed.
  std::vector<std::string> subjects = Archive("sales@corp.example");
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ((std::vector<std::string>{"Archive post 1", "Sales post 1"}), subjects);
  const std::vector<std::string> files = StatusFiles("sales@corp.example");
  ASSERT_EQ(2u, files.size());
  // The repeat gets "-2" before ".log"; each file tells its own folder.
  const std::string& first = files[0].size() < files[1].size() ? files[0] : files[1];
  // The repeat is told by its length, as "-2" makes its name two characters longer; the order of
  // the listing is not relied on.
  const std::string& repeat = files[0].size() < files[1].size() ? files[1] : files[0];
  // Taking off 4 characters removes ".log", so "name.log" is expected to have the repeat
  // "name-2.log".
  EXPECT_EQ(first.substr(0, first.size() - 4) + "-2.log", repeat);
  std::vector<std::string> sources;
  for (const std::string& file : files) {
    const std::string text = ReadAll(StatusFolder() + "/" + file);
    const size_t start = text.find("<SourceUser>");
    ASSERT_NE(std::string::npos, start) << text;
    // 12 is the length of "<SourceUser>"; what is cut out is the text between the opening and the
    // closing tag.
    sources.push_back(text.substr(start + 12, text.find("</SourceUser>") - start - 12));
  }
  // Either folder may have got the plain file name, so only the set of source names is checked.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ((std::vector<std::string>{"Archive", "Sales"}), sources);
}

TEST_F(GroupsMigrationTest, AFailingFolderFailsAloneAndTheRunCountsIt) {
  struct Case {
    const char* name;
    std::vector<int> refused;  // of the three folders, those whose archive answers 403
  };
  const Case cases[] = {
      {"one of three", {2}},
      {"every folder", {1, 2, 3}},
      {"none", {}},
  };
  // Moves on by three after each case, giving teams 1 to 3, 4 to 6 and 7 to 9. The cloud lives
  // through the whole test, so reused groups would still hold the posts and scripted answers of
  // earlier cases.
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
      // The refused numbers count from 1 within the case: with first_team 1, number 2 is Team 02;
      // in the second case, with first_team 4, it is Team 05.
      cloud_.Script("POST", ArchivePath(TeamAddress(first_team + refused - 1)),
                    fake_cloud::Response::Status(403, "{\"error\":{\"code\":403,\"message\":\"forbidden\"}}"));
    }
    StartRunClock();
    // The run itself completes; its folders' ends are its outcome's.
    ASSERT_EQ(S_OK, Run(MappingFile(mapping)));
    // Failed, succeeded and migrated for the three cases: 1, 2 and 4; then 3, 0 and 0; then 0, 3
    // and 6. A run in which every folder fails still returns S_OK.
    EXPECT_EQ(static_cast<int32_t>(c.refused.size()), Outcome().users_failed());
    EXPECT_EQ(static_cast<int32_t>(3 - c.refused.size()), Outcome().users_succeeded());
    EXPECT_EQ(static_cast<int64_t>(2 * (3 - c.refused.size())), Outcome().email().migrated);
    for (int n = 1; n <= 3; ++n) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), n) != c.refused.end();
      const std::string name = Utf8(TeamName(first_team + n - 1));
      // A refused folder ends at its first post; the others all went up.
      EXPECT_EQ(refused ? 0u : 2u, cloud_.GroupArchive(TeamAddress(first_team + n - 1)).size()) << n;
      EXPECT_EQ(refused ? 1 : 0, MessageCount("Failure: While migrating user=" + name + " to Vorlix user=" +
                                              TeamAddress(first_team + n - 1) + " Error: " + Hex(kApiNotEnabled)))
          << n;
      EXPECT_EQ(refused ? 0 : 1, MessageCount("Success: Migrated user=" + name + " to ")) << n;
    }
    first_team += 3;
  }
}

TEST_F(GroupsMigrationTest, AFolderWhosePostsWereAllRefusedFailsAndNoSuccessFollows) {
  // The groups do not exist: every post is answered 404, a failure of that
  // post alone, so the folder's upload itself ends well.
  WritePublicFolders({{{u"Inbox"}, u"IPF.Note", Posts(u"Inbox", 4)},
                      {{u"Sales"}, u"IPF.Note", Posts(u"Sales", 2)},
                      {{u"Support"}, u"IPF.Note", Posts(u"Support", 3)}});
  // Only Support has a group in the directory. The two grp- addresses stand in the mapping file
  // alone, and the run takes them as they are until their posts are answered.
  cloud_.AddGroup(exchange_test::kDomain, "s", "Support", "support@corp.example");
  StartRunClock();

  ASSERT_EQ(S_OK, Run(MappingFile("Inbox,grp-inbox@corp.example\nSales,grp-sales@corp.example\n"
                                  "Support,support@corp.example\n")));

  EXPECT_EQ(2, Outcome().users_failed());
  EXPECT_EQ(1, Outcome().users_succeeded());
  EXPECT_EQ(3, Outcome().email().migrated);
  // Four posts of Inbox and two of Sales. Unlike a 403, a 404 does not stop the folder, so each
  // post is tried and counted.
  EXPECT_EQ(6, Outcome().email().failed);
  EXPECT_EQ(0, Outcome().email().skipped);
  for (const char* name : {"Inbox", "Sales"}) {
    SCOPED_TRACE(name);
    const std::string group = std::string("grp-") + (name[0] == 'I' ? "inbox" : "sales") + "@corp.example";
    EXPECT_EQ(1, MessageCount(std::string("Failure: While migrating user=") + name + " to Vorlix user=" + group +
                              " Error: " + Hex(kItemsFailed)));
    EXPECT_EQ(0, MessageCount(std::string("Success: Migrated user=") + name + " to "));
    const std::vector<std::string> files = StatusFiles(group);
    ASSERT_EQ(1u, files.size());
    const std::string status = ReadAll(StatusFolder() + "/" + files[0]);
    EXPECT_NE(std::string::npos, status.find("<MigrationStatus value=\"Fail\"/>")) << status;
  }
  EXPECT_EQ(1, MessageCount("Success: Migrated user=Support to Vorlix user=support@corp.example"));
  EXPECT_EQ(3u, Archive("support@corp.example").size());
}

TEST_F(GroupsMigrationTest, FoldersThatMapToNoGroupAreNamedWithThePostsTheyLeave) {
  struct Case {
    const char* name;
    bool mapping_file;
    const char* why_inbox;
    const char* why_empty;
  };
  const Case cases[] = {
      {"name matching", false, "no group of the domain is named Inbox", "no group of the domain is named Empty"},
      {"mapping file", true, "the mapping file does not name it", "the mapping file does not name it"},
  };
  cloud_.AddGroup(exchange_test::kDomain, "s", "Sales", "sales@corp.example");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that the Sales post counts as migrated both times; a second
    // run over the same store would not post it again.
    WritePublicFolders({{{u"Inbox"}, u"IPF.Note", Posts(u"Inbox", 3)},
                        {{u"Empty"}, u"IPF.Note", {}},
                        {{u"Sales"}, u"IPF.Note", Posts(u"Sales", 1)}});
    StartRunClock();

    // An empty path stands for no mapping file and makes the run match folders by group name.
    ASSERT_EQ(S_OK, Run(c.mapping_file ? MappingFile("Sales,sales@corp.example\n") : std::string()));

    EXPECT_TRUE(output_.Shows(std::string("Failure: Public folder Inbox maps to no group (") + c.why_inbox +
                              "): its 3 posts were not migrated."))
        << ::testing::PrintToString(output_.shown());
    // An unmapped folder without posts loses nothing, so it is reported as information and stays
    // out of the count of folders that left posts behind.
    EXPECT_TRUE(output_.Shows(std::string("Info: Public folder Empty maps to no group (") + c.why_empty +
                              "); it holds no posts."))
        << ::testing::PrintToString(output_.shown());
    // Only the folder that holds posts left something behind.
    EXPECT_EQ(1, Outcome().unmapped_folders_with_posts());
    EXPECT_EQ(3, Outcome().unmapped_posts());
    // Unmapped folders are counted apart: Inbox and Empty are neither succeeded nor failed.
    EXPECT_EQ(1, Outcome().users_succeeded());
    EXPECT_EQ(0, Outcome().users_failed());
    // With an empty argument the text ends after the posts line, so it can be compared whole; the
    // console run's summary goes on with its status files.
    const std::string summary = Utf8(Outcome().PublicFolderSummaryText({}));
    EXPECT_EQ(
        "Summary: 1 public folders succeeded, 0 public folders failed, 1 public folders with posts mapped to no "
        "group.\n  Posts:     1 migrated, 0 failed, 0 skipped, 3 not migrated (mapped to no group)\n",
        summary);
  }
}

// The console's public-folder run: its summary, and the number of folders
// that failed or left posts behind, which makes the program's exit code 3.
TEST_F(GroupsMigrationTest, AConsoleRunEndsWithItsSummaryAndCountsEveryFolderThatLeftPostsBehind) {
  WritePublicFolders({{{u"Inbox"}, u"IPF.Note", Posts(u"Inbox", 2)},
                      {{u"Sales"}, u"IPF.Note", Posts(u"Sales", 2)},
                      {{u"Old"}, u"IPF.Note", Posts(u"Old", 3)}});
  cloud_.AddGroup(exchange_test::kDomain, "s", "Sales", "sales@corp.example");
  StartRunClock();
  const std::u16string mapping =
      Utf8ToUtf16(MappingFile("Inbox,grp-inbox@corp.example\nSales,sales@corp.example\n"));
  // These strings are named because the flags are set from c_str(), and such a pointer is good
  // only while its string lives, which must be until the run is over.
  const std::u16string domain = Utf8ToUtf16(exchange_test::kDomain);
  const std::u16string admin = Utf8ToUtf16(kAdmin);
  const std::u16string key = Utf8ToUtf16(key_path_);
  FLAGS_source_server = u"EX01";
  FLAGS_exchange_admin_login = u"admin";
  FLAGS_vorlix_domain = domain.c_str();
  FLAGS_vorlix_admin = admin.c_str();
  FLAGS_service_account_json_path = key.c_str();
  FLAGS_enable_public_folder_migration = true;
  FLAGS_public_folder_mapping_file = mapping.c_str();
  FLAGS_enable_contact_migration = false;
  FLAGS_enable_calendar_migration = false;
  FLAGS_wait = false;

  int32_t failed = 0;
  // True although folders fail: the run itself completed, and the failures are told only through
  // the count.
  ASSERT_TRUE(MigrationMain::RunConsoleMigration(&failed)) << ::testing::PrintToString(output_.shown());

  // Inbox failed, Old left its posts: two; Sales went up.
  EXPECT_EQ(2, failed);
  EXPECT_EQ(2u, Archive("sales@corp.example").size());
  std::string summary;
  for (const std::string& text : output_.shown()) {
    // rfind with position 0 tests for a prefix. Should several texts match, the last one shown is
    // kept; with none the summary stays empty and the check below fails.
    if (text.rfind("Summary:", 0) == 0) summary = text;
  }
  // Only the beginning is compared, up to "Status files:", since what follows is not fixed by the
  // test.
  EXPECT_EQ(0u, summary.rfind("Summary: 1 public folders succeeded, 1 public folders failed, 1 public folders "
                              "with posts mapped to no group.\n  Posts:     2 migrated, 2 failed, 0 skipped, 3 not "
                              "migrated (mapped to no group)\n  Status files:",
                              0))
      << summary;
  EXPECT_EQ(1, MessageCount("Failure: Public folder Old maps to no group (the mapping file does not name it): its "
                            "3 posts were not migrated."));
}

}  // namespace
}  // namespace publicfolders_test
