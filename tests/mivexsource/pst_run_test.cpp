// PST runs of the console driver into the fake cloud: every store of every
// user with its labels, user agent, status messages and master rows; runs
// that resume and restart; the estimation; discovery on disk; and users that
// fail alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "migration/email/migration_email_upload_listener.h"
#include "mivex/mapi_migration/email/migration_email_upload_controller.h"
#include "mivexsource/mivex_run_fixture.h"
#include "mivexsource/pst_item_snapshot.h"
#include "support/faulty_file_system.h"
#include "utilities/core/co_task_mem_string.h"

namespace exchange_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kOutlookMails = 14;
// A limit that refuses four of the outlook-mail fixture's mails as too large.
constexpr int32_t kLoggingFlagsLimit = 60000;

class PstRunTest : public MivexRunTest {
 protected:
  // The labels' names of each stored message of the user.
  std::multiset<std::string> StoredLabels(const std::string& user) const {
    std::map<std::string, std::string> names;
    for (const auto& [name, id] : cloud_.Labels(Address(user))) names[id] = name;
    std::multiset<std::string> labels;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
      for (const std::string& id : message.label_ids) {
        if (names.count(id) != 0) labels.insert(names[id]);
      }
    }
    return labels;
  }
  // The text of the newest estimation report.
  std::string EstimationReport() const {
    fs::path newest;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (entry.path().filename().string().find("EstimationReport") == std::string::npos) continue;
      if (newest.empty() || fs::last_write_time(entry.path()) >= fs::last_write_time(newest)) newest = entry.path();
    }
    std::ifstream in(newest);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Counts a scripted calendar count's calls; answers `count` items.
  void ScriptCalendarCount(std::atomic<int>* calls, uint32_t count) {
    MapiUserStepRegistry::Update([calls, count](MapiUserSteps* steps) {
      steps->count_calendar = [calls, count](const MapiUserContext&, uint32_t* out) {
        ++*calls;
        *out = count;
        return S_OK;
      };
    });
  }
};

TEST_F(PstRunTest, EveryStoreGoesUpOnceWithItsLabelsAndResumes) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  CopyPst("outlook-mail.pst", "bob/Archive/2010.pst");
  CopyPst("sample-contacts.pst", "bob/contacts.pst");
  Users(u"alice,bob");
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());

  for (const std::string user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(kOutlookMails, Stored(user));
    EXPECT_EQ(5, UserRow(user, "MigrationStatus"));
    EXPECT_EQ(static_cast<int32_t>(kOutlookMails), UserRow(user, "EmailSuccessCount"));
    const std::vector<std::string> agents = MailUserAgents(user);
    ASSERT_FALSE(agents.empty());
    // The transport adds its own note after the product's agent.
    for (const std::string& agent : agents) EXPECT_EQ(0u, agent.rfind("VorlixMivex-PST/1.0.0.0", 0)) << agent;
  }
  // Each folder's mail under the store's prefix; the prefix's own labels
  // are made before the folders below them.
  const std::multiset<std::string> alice = StoredLabels("alice");
  EXPECT_EQ(8u, alice.count("outlook-mail/Inbox"));
  EXPECT_EQ(6u, alice.count("outlook-mail/Sent Items"));
  const std::multiset<std::string> bob = StoredLabels("bob");
  EXPECT_EQ(8u, bob.count("Archive/2010/Inbox"));
  EXPECT_EQ(6u, bob.count("Archive/2010/Sent Items"));
  const std::vector<std::string> bob_labels = LabelNames("bob");
  const auto at = [&](const std::string& name) {
    return std::find(bob_labels.begin(), bob_labels.end(), name) - bob_labels.begin();
  };
  ASSERT_LT(at("Archive/2010/Inbox"), static_cast<ptrdiff_t>(bob_labels.size()));
  EXPECT_LT(at("Archive"), at("Archive/2010"));
  EXPECT_LT(at("Archive/2010"), at("Archive/2010/Inbox"));
  for (const char* store : {"alice:outlook-mail", "bob:Archive/2010", "bob:contacts"}) {
    EXPECT_EQ(1, MessageCount(std::string("Start: Now migrating store=") + store));
    EXPECT_EQ(1, MessageCount(std::string("Success: Migrated store=") + store + " to Vorlix user="));
  }
  EXPECT_EQ(3u, TraceCount("Creating a new migration GUID"));
  EXPECT_TRUE(Profiles().empty());

  // Every message is stamped: the second run imports nothing.
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(kOutlookMails, Stored("alice"));
  EXPECT_EQ(kOutlookMails, Stored("bob"));
  EXPECT_EQ(5, UserRow("alice", "MigrationStatus"));
  EXPECT_EQ(3u, TraceCount("Creating a new migration GUID"));

  // A forced restart stamps new GUIDs and imports everything again.
  FLAGS_force_restart = true;
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(2 * kOutlookMails, Stored("alice"));
  EXPECT_EQ(2 * kOutlookMails, Stored("bob"));
  EXPECT_EQ(6u, TraceCount("Creating a new migration GUID"));
  EXPECT_EQ(static_cast<int32_t>(kOutlookMails), UserRow("bob", "EmailSuccessCount"));
}

// The logging flags never change which mail migrates: the same mailbox
// with and without mbox logging and category marking migrates the same
// mails and fails the same ones as too large. With mbox logging each
// too-large mail is a record of the account's mbox file, whole; with
// category marking each carries the failure category in the PST.
TEST_F(PstRunTest, LoggingFlagsChangeNotWhichMailMigrates) {
  constexpr ULONG kCategoriesTag = 0x80DB101F;
  const int32_t saved_limit = FLAGS_max_msg_size_before_conversion_in_bytes;
  const bool saved_mbox = FLAGS_enable_mbox_logging;
  const bool saved_category = FLAGS_category_marking_enabled;
  FLAGS_max_msg_size_before_conversion_in_bytes = kLoggingFlagsLimit;
  const struct {
    const char* user;
    bool mbox;
    bool category;
  } kRuns[] = {{"plain", false, false}, {"mbox", true, false}, {"category", false, true}, {"both", true, true}};
  std::multiset<std::string> plain_stored;
  int32_t plain_failed = -1;
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.user);
    FLAGS_enable_mbox_logging = run.mbox;
    FLAGS_category_marking_enabled = run.category;
    const std::string pst = CopyPst("outlook-mail.pst", std::string(run.user) + "/outlook-mail.pst");
    Users(WideText(run.user));
    int32_t failed_users = -1;
    ASSERT_TRUE(MigrationMain::RunConsoleMigration(&failed_users));
    EXPECT_EQ(1, failed_users);
    std::multiset<std::string> stored;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(run.user))) {
      const size_t at = message.bytes.find("Subject: ");
      stored.insert(at == std::string::npos ? "" : message.bytes.substr(at + 9, message.bytes.find("\r\n", at) - at - 9));
    }
    const int32_t failed = UserRow(run.user, "EmailFailCount");
    EXPECT_EQ(static_cast<int32_t>(stored.size()), UserRow(run.user, "EmailSuccessCount"));
    if (plain_failed < 0) {
      ASSERT_GT(failed, 0);
      ASSERT_FALSE(stored.empty());
      plain_stored = stored;
      plain_failed = failed;
    }
    EXPECT_EQ(plain_stored, stored);
    EXPECT_EQ(plain_failed, failed);

    // The mbox file holds each failed mail once, converted whole: none of
    // them went up.
    std::string mbox;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      if (entry.path().filename() == Address(run.user) + ".mbox") mbox = ReadFileBytes(entry.path().string());
    }
    int32_t records = 0;
    const std::string separator = "From " + Address(run.user) + " ";
    for (size_t at = mbox.find(separator); at != std::string::npos; at = mbox.find("\r\n" + separator, at + 1)) {
      ++records;
      const size_t subject = mbox.find("\r\nSubject: ", at);
      ASSERT_NE(std::string::npos, subject);
      const std::string text = mbox.substr(subject + 11, mbox.find("\r\n", subject + 11) - subject - 11);
      EXPECT_EQ(0u, stored.count(text)) << text;
    }
    EXPECT_EQ(run.mbox ? failed : 0, records);
    // The category is set on the failed items alone.
    int32_t marked = 0;
    for (const auto& [item, props] : ItemsOf(pst)) {
      const auto categories = props.find(kCategoriesTag);
      if (categories != props.end() && categories->second.find("Migration-Failed|") != std::string::npos) ++marked;
    }
    EXPECT_EQ(run.category ? failed : 0, marked);
  }
  FLAGS_max_msg_size_before_conversion_in_bytes = saved_limit;
  FLAGS_enable_mbox_logging = saved_mbox;
  FLAGS_category_marking_enabled = saved_category;
}

TEST_F(PstRunTest, EstimationCountsTheMailAndTheCalendarOnlyWhenSelected) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  Users(u"alice");
  std::atomic<int> calendar_counts{0};
  ScriptCalendarCount(&calendar_counts, 3);
  FLAGS_enable_estimation = true;
  FLAGS_enable_migration = false;
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(0u, Stored("alice"));
  EXPECT_EQ(0, calendar_counts.load());
  EXPECT_EQ(1u, TraceCount("Estimating PST:alice:outlook-mail"));
  std::string report = EstimationReport();
  EXPECT_NE(std::string::npos, report.find("<StoreName>alice:outlook-mail</StoreName>")) << report;
  EXPECT_NE(std::string::npos, report.find("<TotalCount value=\"14\"/>\n        <StartTime>")) << report;
  EXPECT_EQ(std::string::npos, report.find("CalendarEstimationStatus")) << report;

  // With the calendar selected the scripted count joins the e-mail count.
  FLAGS_enable_calendar_migration = true;
  FLAGS_enable_id_mapping = false;
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(1, calendar_counts.load());
  report = EstimationReport();
  EXPECT_NE(std::string::npos, report.find("<TotalCount value=\"14\"/>\n        <StartTime>")) << report;
  EXPECT_NE(std::string::npos, report.find("<CalendarEstimationStatus>\n        <EstimationStatus value=\"Success\"/>\n"
                                           "        <TotalCount value=\"3\"/>"))
      << report;
}

}  // namespace
}  // namespace exchange_test

namespace exchange_test {
namespace {

class PstRunFailureTest : public PstRunTest {
 protected:
  // A copy of the fixture cut to half its length.
  // A copy cut to its first pages: the store's trees and values are lost,
  // so the file is refused as damaged (one cut later is read as far as it
  // goes).
  void CutPst(const std::string& fixture, const std::string& relative) {
    const std::string path = CopyPst(fixture, relative);
    fs::resize_file(path, 4096);
  }
  std::string ErrorOf(const std::string& user) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
    if (!database) return std::string();
    return QueryText(database.get(), ("SELECT ErrorCode FROM MigrationUsers WHERE Username = '" + Address(user) +
                                      "' AND MigrationId = (SELECT MAX(MigrationId) FROM Migrations)")
                                         .c_str());
  }
};

TEST_F(PstRunTest, DiscoveryFollowsTheNamingAndFolderRules) {
  CopyPst("sample-contacts.pst", "alice/Archive.PST");
  CopyPst("sample-contacts.pst", "alice/archive.pst.bak");
  CopyPst("sample-contacts.pst", "alice/.old/hidden.pst");
  CopyPst("sample-contacts.pst", "elsewhere/linked.pst");
  fs::create_directory_symlink(fs::path(Base()) / "elsewhere", fs::path(Base()) / "alice" / "link");
  fs::create_directories(fs::path(Base()) / "carol");
  Users(u"alice,carol");
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(1, MessageCount("Start: Now migrating store=alice:Archive"));
  EXPECT_EQ(1, MessageCount("Start: Now migrating store="));
  EXPECT_EQ(5, UserRow("alice", "MigrationStatus"));
  // An empty folder holds no PST file: the user fails, with its sentence.
  EXPECT_EQ(6, UserRow("carol", "MigrationStatus"));
  EXPECT_EQ(1, MessageCount("Failure: no PST file found for user carol."));
  EXPECT_EQ(0u, Stored("carol"));
  EXPECT_FALSE(fs::exists(fs::path(Base()) / "elsewhere" / "linked.pst.vxoverlay"));
  EXPECT_FALSE(fs::exists(fs::path(Base()) / "alice" / ".old" / "hidden.pst.vxoverlay"));
}

TEST_F(PstRunTest, UsersSharingALongPrefixRunInParallelWithTheirOwnProfiles) {
  const std::u16string prefix(60, u'p');
  std::u16string names;
  for (int i = 0; i < 25; ++i) {
    const std::u16string name = prefix + Utf8ToUtf16(std::to_string(10 + i));
    CopyPst("sample-contacts.pst", Utf16ToUtf8(name) + "/c.pst");
    names += (names.empty() ? u"" : u",") + name;
  }
  Users(names);
  FLAGS_num_threads = 25;
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(25, MasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5"));
  std::set<std::string> profiles;
  const std::string mark = "Creating temporary profile=";
  for (const std::string& line : trace_.LinesWith(mark)) profiles.insert(line.substr(line.find(mark) + mark.size()));
  EXPECT_EQ(25u, profiles.size());
  for (const std::string& profile : profiles) {
    EXPECT_EQ(0u, profile.rfind(Utf16ToUtf8(prefix.substr(0, 50)) + "-", 0)) << profile;
  }
  EXPECT_TRUE(Profiles().empty());
}

TEST_F(PstRunFailureTest, ACorruptSecondStoreFailsTheUserAfterTheFirst) {
  CopyPst("outlook-mail.pst", "bob/Archive/2010.pst");
  CutPst("sample-contacts.pst", "bob/contacts.pst");
  Users(u"bob");
  // The run itself completes; the user's failure is in its rows.
  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(kOutlookMails, Stored("bob"));
  EXPECT_EQ(1, MessageCount("Success: Migrated store=bob:Archive/2010 to Vorlix user="));
  EXPECT_EQ(1, MessageCount("Failure: While migrating store=bob:contacts to Vorlix user=bob@corp.example Error: "
                            "80040122"));
  EXPECT_EQ(6, UserRow("bob", "MigrationStatus"));
  EXPECT_EQ("0x80040122", ErrorOf("bob"));
}

TEST_F(PstRunFailureTest, BadNamesUnreadableFoldersAndCorruptFilesFailOnlyTheirUsers) {
  // A decoy where ".." would lead.
  const std::string decoy = folder_.File("decoy.pst");
  fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/sample-contacts.pst", decoy);
  fs::permissions(decoy, fs::perms::owner_write, fs::perm_options::add);
  CopyPst("sample-contacts.pst", "good1/a.pst");
  CopyPst("outlook-mail.pst", "good2/mail.pst");
  CopyPst("sample-contacts.pst", "locked/a.pst");
  CutPst("sample-contacts.pst", "corrupt/a.pst");
  Users(u"good1,..,../x,a/b,locked,corrupt,good2");
  FaultyFileSystem faults;
  faults.LimitToPathsUnder(Base() + "/locked");
  faults.FailNth(FileOp::kList, 1, EACCES, true);
  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(5, UserRow("good1", "MigrationStatus"));
  EXPECT_EQ(5, UserRow("good2", "MigrationStatus"));
  EXPECT_EQ(kOutlookMails, Stored("good2"));
  for (const char* user : {"..", "../x", "a/b"}) {
    EXPECT_TRUE(output_.Shows(std::string("Failure: Folder does not exist in base location for user=") + user))
        << user;
  }
  EXPECT_EQ("0x80070005", ErrorOf("locked"));
  EXPECT_EQ(6, UserRow("locked", "MigrationStatus"));
  EXPECT_EQ(1u, TraceCount("Cannot read folder=" + Base() + "/locked for user=locked"));
  EXPECT_EQ("0x80040122", ErrorOf("corrupt"));
  EXPECT_EQ(6, UserRow("corrupt", "MigrationStatus"));
  EXPECT_EQ("0x80070057", ErrorOf(".."));
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("decoy.pst.")) << entry.path();
  }
}

// A store whose folder tree loops, between two sound users: all three of
// its mails go up once, the loop is told once naming its folder, and every
// user succeeds, since nothing was left behind.
TEST_F(PstRunFailureTest, ALoopingFolderTreeIsToldOnceAndMigratesAllItsMail) {
  CopyPst("outlook-mail.pst", "first/mail.pst");
  CopyPst("crafted/cycle.pst", "looped/cycle.pst");
  CopyPst("outlook-mail.pst", "last/mail.pst");
  Users(u"first,looped,last");
  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  EXPECT_EQ(5, UserRow("first", "MigrationStatus"));
  EXPECT_EQ(5, UserRow("last", "MigrationStatus"));
  EXPECT_EQ(kOutlookMails, Stored("first"));
  EXPECT_EQ(kOutlookMails, Stored("last"));
  EXPECT_EQ(3u, Stored("looped"));
  EXPECT_EQ(5, UserRow("looped", "MigrationStatus"));
  EXPECT_EQ(1, MessageCount("Warning: the folder tree of store=looped:cycle loops (a folder lists a folder that holds "
                            "it) at folder 'Sub'; every folder was walked once, the repeated listing left out."));
  EXPECT_EQ(1u, TraceCount("The subfolders of folder 'Sub' are left out: the folder tree loops there."));
}

TEST_F(PstRunFailureTest, AFailedContactsCountKeepsTheStoreEstimationFailed) {
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  Users(u"alice");
  const HRESULT kContactsFailure = MakeHresult(0x80040600);
  MapiUserStepRegistry::Update([&](MapiUserSteps* steps) {
    steps->count_contacts = [&](const MapiUserContext&, uint32_t*) { return kContactsFailure; };
  });
  FLAGS_enable_contact_migration = true;
  FLAGS_enable_estimation = true;
  FLAGS_enable_migration = false;
  EXPECT_TRUE(MigrationMain::RunConsoleMigration());
  const std::string report = EstimationReport();
  // The good e-mail count after it does not make the store a success.
  EXPECT_NE(std::string::npos, report.find("<StoreName>alice:outlook-mail</StoreName>\n      <EstimationStatus "
                                           "value=\"Fail\"/>"))
      << report;
  EXPECT_NE(std::string::npos, report.find("<TotalCount value=\"14\"/>")) << report;
  EXPECT_EQ(1u, TraceCount("Fail: While doing estimation for store=alice:outlook-mail. Error:80040600"));
}

}  // namespace
}  // namespace exchange_test
