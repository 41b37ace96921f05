// IMAP runs end to end through the run program: Dovecot into the fake
// cloud with TLS, instance B's prefix, estimation with migration, bad user
// lists, the size limit, a session dropped mid-run, and kills with resume.
#include <algorithm>
#include <random>
#include <thread>

#include "imap_migration/imap_migration_db.h"
#include "imape2e/imap_e2e_fixture.h"

namespace {

using imape2e::ImapE2ETest;
using imape2e::MailboxSpec;

// Eleven messages in all, nine of which are expected in the cloud: 3 + 2 + 2 + 1 + 1 from the
// first five folders. The one message each in Trash and Junk must stay behind. The counts 9 and 18
// in the tests below rest on this table, so a change here changes them too.
const MailboxSpec kMailbox = {{"INBOX", 3}, {"Sent", 2},       {"Archive/2019", 2}, {"Entwürfe", 1},
                              {"台北/日本語", 1}, {"Trash", 1}, {"Junk", 1}};

// Adds one check to the fixture: that a destination holds what a run of kMailbox should leave
// there.
class ImapRunTest : public ImapE2ETest {
 protected:
  // What the fake holds of the user after a run of kMailbox.
  void ExpectMigrated(const std::string& name, const std::string& user, const std::string& shown_prefix = "") {
    SCOPED_TRACE(name);
    const std::map<std::string, int> copies = Copies(name);
    // Copies is keyed by subject, so this counts distinct messages; the loop after it rules out a
    // second copy of one.
    EXPECT_EQ(9u, copies.size());
    for (const auto& [subject, count] : copies) EXPECT_EQ(1, count) << subject;
    // LabelsOf needs the exact subject, which MessageText builds as login, folder name and number,
    // with one blank between them.
    const std::string in = user + " " + shown_prefix;
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(std::vector<std::string>{"INBOX"}, LabelsOf(name, in + "INBOX " + std::to_string(n)));
    // The folder Sent becomes the system label, which LabelsOf shows by its id SENT and not by the
    // folder's name.
    for (int n = 1; n <= 2; ++n) EXPECT_EQ(std::vector<std::string>{"SENT"}, LabelsOf(name, in + "Sent " + std::to_string(n)));
    EXPECT_EQ(std::vector<std::string>{"Archive/2019"}, LabelsOf(name, in + "Archive/2019 1"));
    EXPECT_EQ(std::vector<std::string>{"Entwürfe"}, LabelsOf(name, in + "Entwürfe 1"));
    EXPECT_EQ(std::vector<std::string>{"台北/日本語"}, LabelsOf(name, in + "台北/日本語 1"));
    // Subjects carry the source folder's name, so a message from a skipped folder would show
    // itself here whatever label it had been given.
    for (const auto& [subject, count] : copies) {
      EXPECT_EQ(std::string::npos, subject.find("Trash")) << subject;
      EXPECT_EQ(std::string::npos, subject.find("Junk")) << subject;
    }
  }
};

TEST_F(ImapRunTest, DovecotOverTlsIntoTheFakeCloudAndARerunImportsNothing) {
  const std::string ann = Source("ann");
  const std::string bob = Source("bob");
  Fill(&shared_->a, ann, kMailbox);
  Fill(&shared_->a, bob, kMailbox);
  const std::string list = UserFile({Line("ann"), Line("bob")});
  std::string out;
  // The run must succeed before anything else is worth checking, since the rerun further down
  // builds on what this one leaves in the child folder.
  ASSERT_EQ(0, Run(shared_->a, 1, list, {}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("message store bound: no")) << out;
  ExpectMigrated("ann", ann);
  ExpectMigrated("bob", bob);
  size_t imports = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // rfind with position 0 is a test for "starts with"; requests other than uploads are passed
    // over.
    if (request.path.rfind("/upload/", 0) != 0) continue;
    ++imports;
    // The mail client names its gzip support after the agent.
    EXPECT_EQ(0u, request.HeaderValue("User-Agent").rfind("VorlixIMAPMigration-Dovecot IMAP/1.0.0.0", 0))
        << request.HeaderValue("User-Agent");
  }
  // Two users with nine messages each. Upload requests are counted, not stored messages, so an
  // upload sent a second time would also break this.
  EXPECT_EQ(18u, imports);
  // Status 5 is a user who succeeded; a failed one has 6.
  EXPECT_EQ(2, ChildMasterInt("SELECT COUNT(*) FROM MigrationUsers WHERE MigrationStatus = 5"));
  for (const char* name : {"ann", "bob"}) {
    const std::vector<std::string> files = StatusFilesOf(name);
    ASSERT_EQ(1u, files.size()) << name;
    EXPECT_NE(std::string::npos, FileText(files[0]).find("<MigrationStatus value=\"Success\"/>")) << name;
    EXPECT_TRUE(ParsesAsXml(files[0]));
  }
  // Forgets the first run's requests, so that the loop below sees the rerun's alone. The stored
  // messages are still there, which is why the counts after it remain nine.
  cloud_.ClearRequests();
  ASSERT_EQ(0, Run(shared_->a, 1, list, {}, &out)) << out;
  for (const fake_cloud::Request& request : cloud_.Requests()) EXPECT_NE(0u, request.path.rfind("/upload/", 0));
  EXPECT_EQ(9u, cloud_.Messages(Destination("ann")).size());
  EXPECT_EQ(9u, cloud_.Messages(Destination("bob")).size());
}

TEST_F(ImapRunTest, InstanceBWithInboxPrefixGivesTheSameLabels) {
  const std::string ann = Source("ann");
  MailboxSpec mailbox;
  for (const auto& [folder, count] : kMailbox) {
    // INBOX keeps its name and every other folder goes below it: "Archive/2019" becomes
    // "INBOX.Archive/2019", and the next line turns that into "INBOX.Archive.2019".
    std::string name = folder == "INBOX" ? folder : "INBOX." + folder;
    for (char& c : name) c = c == '/' ? '.' : c;
    mailbox.emplace_back(name, count);
  }
  // Fill puts the folder name it is given into the subjects, so the messages are looked up below
  // by their dotted names.
  Fill(&shared_->b, ann, mailbox);
  std::string out;
  ASSERT_EQ(0, Run(shared_->b, 0, UserFile({Line("ann")}), {"--prefix", "INBOX"}, &out)) << out;
  const std::map<std::string, int> copies = Copies("ann");
  EXPECT_EQ(9u, copies.size());
  EXPECT_EQ(std::vector<std::string>{"INBOX"}, LabelsOf("ann", ann + " INBOX 1"));
  EXPECT_EQ(std::vector<std::string>{"SENT"}, LabelsOf("ann", ann + " INBOX.Sent 1"));
  // The subject has the server's name of the folder, while the label has lost the prefix and has
  // "/" between its levels, as in the runs on instance A.
  EXPECT_EQ(std::vector<std::string>{"Archive/2019"}, LabelsOf("ann", ann + " INBOX.Archive.2019 1"));
  EXPECT_EQ(std::vector<std::string>{"Entwürfe"}, LabelsOf("ann", ann + " INBOX.Entwürfe 1"));
  EXPECT_EQ(std::vector<std::string>{"台北/日本語"}, LabelsOf("ann", ann + " INBOX.台北.日本語 1"));
}

TEST_F(ImapRunTest, EstimationAndMigrationInOneRunCountWhatIsImported) {
  const std::string ann = Source("ann");
  Fill(&shared_->a, ann, kMailbox);
  std::string out;
  ASSERT_EQ(0, Run(shared_->a, 0, UserFile({Line("ann")}), {"--estimate", "1"}, &out)) << out;
  EXPECT_EQ(9u, cloud_.Messages(Destination("ann")).size());
  // The query needs no WHERE, as the list has one user. The total is nine and not eleven: the
  // estimate leaves out Trash and Junk just as the import does.
  EXPECT_EQ(9, ChildMasterInt("SELECT EmailTotalCount FROM MigrationUsers"));
  EXPECT_EQ(9, ChildMasterInt("SELECT EmailSuccessCount FROM MigrationUsers"));
  // Once the run has ended, no database with "-estimation" in its name may be in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(ChildImapDbFolder())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("-estimation")) << entry.path();
  }
}

TEST_F(ImapRunTest, LineWithoutPasswordFailsTheRunBeforeAnyUser) {
  Source("ann");
  Source("bob");
  // The second line lacks the "#password" part, and no administrator is given who could log in for
  // bob.
  const std::string list = UserFile({Line("ann"), "bob" + suffix_ + ",bob"});
  std::string out;
  // Exit code 1 means that the run did not complete; a failed user in a completed run would give
  // 3.
  EXPECT_EQ(1, Run(shared_->a, 0, list, {}, &out)) << out;
  EXPECT_NE(std::string::npos, OutputLog().find("Failure: Invalid migration user list " + list + ", line 2")) << OutputLog();
  // Ann's line is valid, yet nothing of hers may go up either: one bad line refuses the whole
  // list.
  for (const fake_cloud::Request& request : cloud_.Requests()) EXPECT_EQ(std::string::npos, request.path.find("/upload/"));
  EXPECT_TRUE(StatusFilesOf("ann").empty());
}

// Administrator login as the README shows it: on a Dovecot-type run the
// administrator is a master user of the server, and on a Cyrus-type run a
// Dovecot master user stands for the Cyrus administrator. Users listed
// without passwords are migrated through sessions the administrator opens
// for them.
TEST_F(ImapRunTest, AdministratorLoginMigratesUsersListedWithoutPasswords) {
  for (const std::string type : {"dovecot", "cyrus"}) {
    SCOPED_TRACE(type);
    // Both passes share one suffix, one cloud and one child folder, so the type in the names keeps
    // their users apart.
    const std::string ann_name = "ann-" + type;
    const std::string bob_name = "bob-" + type;
    const std::string ann = Source(ann_name);
    const std::string bob = Source(bob_name);
    Fill(&shared_->a, ann, {{"INBOX", 2}, {"Work", 1}});
    Fill(&shared_->a, bob, {{"INBOX", 1}});
    const std::string master = "master-" + type + suffix_;
    ASSERT_TRUE(shared_->a.AddMasterUser(master, "master-pw"));
    std::string out;
    // The lines hold only login and destination; the password comes from the administrator's
    // arguments.
    EXPECT_EQ(0, Run(shared_->a, 0, UserFile({ann + "," + ann_name, bob + "," + bob_name}),
                     {"--server-type", type, "--admin-id", master, "--admin-password", "master-pw"}, &out))
        << out;
    for (const auto& [name, count] : {std::pair<std::string, size_t>{ann_name, 3}, {bob_name, 1}}) {
      SCOPED_TRACE(name);
      const std::map<std::string, int> copies = Copies(name);
      EXPECT_EQ(count, copies.size()) << OutputLog();
      for (const auto& [subject, copies_of] : copies) EXPECT_EQ(1, copies_of) << subject;
      // Selected by name, because the second pass finds the first pass's users in the same
      // database.
      EXPECT_EQ(5, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination(name) +
                                  "'"));
    }
    EXPECT_EQ(std::vector<std::string>{"Work"}, LabelsOf(ann_name, ann + " Work 1"));
  }
}

TEST_F(ImapRunTest, WrongPasswordFailsThatUserOnly) {
  const std::string ann = Source("ann");
  const std::string bob = Source("bob");
  Fill(&shared_->a, ann, {{"INBOX", 2}});
  Fill(&shared_->a, bob, {{"INBOX", 2}});
  std::string out;
  // Bob's line is written by hand, since Line would give his right password. The exit code is not
  // looked at; the two statuses below tell the users apart.
  Run(shared_->a, 0, UserFile({Line("ann"), bob + "#wrong,bob"}), {}, &out);
  EXPECT_NE(std::string::npos, OutputLog().find("Failure: Invalid username/password for id " + bob)) << OutputLog();
  EXPECT_EQ(6, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination("bob") + "'"));
  EXPECT_EQ(5, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination("ann") + "'"));
  EXPECT_EQ(2u, cloud_.Messages(Destination("ann")).size());
  EXPECT_TRUE(cloud_.Messages(Destination("bob")).empty());
}

// A user list saved as UTF-8 without a byte order mark: a password beyond
// ASCII, and one that ends in a blank, reach Dovecot exactly as written.
TEST_F(ImapRunTest, Utf8ListWithoutByteOrderMarkLogsInNonAsciiPasswordsExactly) {
  // The accounts are made here and not by Source, which would give them the fixture's plain
  // passwords.
  const std::string ann = "ann" + suffix_;
  const std::string bob = "bob" + suffix_;
  const std::string ann_password = "P\xC3\xA4ssw\xC3\xB6rd-\xE2\x82\xAC-\xE6\x97\xA5";
  const std::string bob_password = "trailing blank ";
  ASSERT_TRUE(shared_->a.AddUser(ann, ann_password));
  ASSERT_TRUE(shared_->a.AddUser(bob, bob_password));
  cloud_.AddUser(Destination("ann"));
  // Bob's line has no destination column, so his whole login, suffix included, serves as the
  // destination name.
  cloud_.AddUser(Destination(bob));
  Fill(&shared_->a, ann, {{"INBOX", 2}});
  Fill(&shared_->a, bob, {{"INBOX", 1}});
  // Bob's password comes last on its line, so its closing blank stands right before the line
  // break, where trimming the line would lose it.
  const std::string list = UserFile({ann + "#" + ann_password + ",ann", bob + "#" + bob_password});
  ASSERT_NE(0, FileText(list).rfind("\xEF\xBB\xBF", 0));
  std::string out;
  EXPECT_EQ(0, Run(shared_->a, 0, list, {}, &out)) << out << OutputLog();
  EXPECT_EQ(std::string::npos, OutputLog().find("Invalid username/password")) << OutputLog();
  EXPECT_EQ(2u, Copies("ann").size());
  EXPECT_EQ(1u, cloud_.Messages(Destination(bob)).size());
}

TEST_F(ImapRunTest, OversizeMessageFailsUnrecordedAndIsReportedAgain) {
  const std::string ann = Source("ann");
  ASSERT_TRUE(shared_->a.SaveMessage(ann, "INBOX", MessageText(ann, "INBOX", 1)));
  // The body is filled in lines of 78 bytes until 153,600 is reached, which takes 1,970 lines or
  // 153,660 bytes, well over the limit of 100,000 set below.
  ASSERT_TRUE(shared_->a.SaveMessage(ann, "INBOX", MessageText(ann, "INBOX", 2, 150 * 1024)));
  const std::string list = UserFile({Line("ann")});
  const std::vector<std::string> limit = {"--size-limit", "100000"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::string out;
    Run(shared_->a, 0, list, limit, &out);
    // Still one after the second run: the small message is not imported again.
    EXPECT_EQ(1u, cloud_.Messages(Destination("ann")).size()) << out;
    // The highest MigrationId is the latest run, so each pass checks its own count. The second
    // must report the large message as failed again.
    EXPECT_EQ(1, ChildMasterInt("SELECT EmailFailCount FROM MigrationUsers WHERE MigrationId = "
                                "(SELECT MAX(MigrationId) FROM Migrations)"));
  }
  // Its text was never fetched; only the small message is recorded.
  EXPECT_EQ(std::string::npos, shared_->a.Log().find("150 KB never"));
  RefPtr<IMAPMigrationDB> database;
  ASSERT_EQ(S_OK, IMAPMigrationDB::CreateInstance(ann.c_str(), ChildImapDbFolder().c_str(), database.Receive()));
  uint32_t recorded = 0;
  EXPECT_EQ(S_OK, database->GetMessageCountInFolder(u"INBOX", &recorded));
  // One after two runs: a failed message leaves no record, which is why the next run tries it
  // again.
  EXPECT_EQ(1u, recorded);
}

TEST_F(ImapRunTest, KickedSessionIsResumedAndEachMessageGoesOnce) {
  const std::string ann = Source("ann");
  Fill(&shared_->a, ann, {{"INBOX", 100}, {"Sent", 20}});
  const std::string out_file = folder_.File("kick.txt");
  // Start returns as soon as the child has taken the guard, so the test goes on while the
  // migration runs.
  const pid_t child = Start(shared_->a, 0, UserFile({Line("ann")}), {}, out_file);
  ASSERT_GT(child, 0);
  // Waits for five stored messages so that the kick falls into a running import, but for no more
  // than 400 turns of 10 ms, about four seconds.
  for (int i = 0; i < 400 && cloud_.MessageCount(Destination("ann")) < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string conf = shared_->a.config_path();
  const char* argv[] = {"/usr/bin/doveadm", "-c", conf.c_str(), "kick", ann.c_str(), nullptr};
  EXPECT_EQ(0, dovecot_test::RunProgram(argv, "", ""));
  // The same process must recover and end with success; no second run helps it.
  EXPECT_EQ(0, Wait(child)) << FileText(out_file);
  const std::map<std::string, int> copies = Copies("ann");
  EXPECT_EQ(120u, copies.size()) << OutputLog();
  for (const auto& [subject, count] : copies) EXPECT_EQ(1, count) << subject;
}

TEST_F(ImapRunTest, KilledThreeTimesThenRunToTheEnd) {
  constexpr int kUsers = 4;
  constexpr int kPerFolder = 50;
  const MailboxSpec mailbox = {{"INBOX", kPerFolder}, {"Work", kPerFolder}, {"Sent", kPerFolder}};
  std::vector<std::string> lines;
  std::vector<std::string> names;
  for (int i = 1; i <= kUsers; ++i) {
    const std::string name = "user" + std::to_string(i);
    Fill(&shared_->a, Source(name), mailbox);
    lines.push_back(Line(name));
    names.push_back(name);
  }
  const std::string list = UserFile(lines);
  const auto stored = [&] {
    size_t total = 0;
    for (const std::string& name : names) total += cloud_.MessageCount(Destination(name));
    return total;
  };
  // The seed is printed and recorded so that a failing run's upload targets can be drawn again;
  // the timing of the kills still varies.
  const unsigned seed = std::random_device()();
  std::printf("kill seed %u\n", seed);
  RecordProperty("kill_seed", static_cast<int>(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> uploads(10, 150);
  int kills = 0;
  for (int round = 1; round <= 3; ++round) {
    // The target counts from what is already stored: with 120 messages there and 40 drawn, the
    // kill comes at 160 or soon after.
    const size_t target = stored() + static_cast<size_t>(uploads(random));
    const std::string out = folder_.File("kill" + std::to_string(round) + ".txt");
    const pid_t child = Start(shared_->a, 0, list, {}, out);
    ASSERT_GT(child, 0);
    bool exited = false;
    int status = 0;
    while (stored() < target) {
      // A child that finishes early would leave the target out of reach and the loop without end.
      // This call also reaps it, so it must be neither killed nor waited for afterwards.
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!exited) {
      ASSERT_EQ(0, kill(child, SIGKILL));
      // A child ended by a signal is reported as 128 plus the signal's number, here 137.
      EXPECT_EQ(128 + SIGKILL, Wait(child));
      ++kills;
    }
  }
  std::string out;
  ASSERT_EQ(0, Run(shared_->a, 0, list, {}, &out)) << out;
  int duplicates = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::map<std::string, int> copies = Copies(name);
    EXPECT_EQ(static_cast<size_t>(3 * kPerFolder), copies.size());
    int twice = 0;
    for (const auto& [subject, count] : copies) twice += count - 1;
    // A kill may cost each user one message imported twice, as an upload can reach the cloud
    // without the run living to record it. Losing a message is not allowed, as the count of 150
    // above shows.
    EXPECT_LE(twice, kills);
    duplicates += twice;
    EXPECT_EQ(std::vector<std::string>{"Work"}, LabelsOf(name, name + suffix_ + " Work 7"));
    // The IMAP database is named after the source login with a leading underscore, the one opened
    // below after the destination address.
    RefPtr<SqliteDatabase> imap_db = OpenTestDatabase(ChildImapDbFolder() + "/_" + name + suffix_ + ".db");
    ASSERT_TRUE(imap_db);
    EXPECT_EQ("ok", QueryText(imap_db.get(), "PRAGMA integrity_check"));
    RefPtr<SqliteDatabase> user_db = OpenTestDatabase(ChildDbFolder() + "/" + Destination(name));
    ASSERT_TRUE(user_db);
    EXPECT_EQ("ok", QueryText(user_db.get(), "PRAGMA integrity_check"));
  }
  std::printf("kills %d, messages imported twice %d\n", kills, duplicates);
  RefPtr<SqliteDatabase> master = OpenTestDatabase(ChildDbFolder() + "/migration_db.db");
  ASSERT_TRUE(master);
  EXPECT_EQ("ok", QueryText(master.get(), "PRAGMA integrity_check"));
  // Covers every status file in the folder, whichever run left it there.
  for (const auto& entry : std::filesystem::directory_iterator(ChildStatusFolder())) {
    if (entry.path().filename().string().rfind("Status-", 0) == 0) {
      EXPECT_TRUE(ParsesAsXml(entry.path().string())) << entry.path();
    }
  }
  // Compared with the total so far and not with 600, since the kills may have left second copies.
  // One more run must add nothing.
  const size_t before = stored();
  ASSERT_EQ(0, Run(shared_->a, 0, list, {}, &out)) << out;
  EXPECT_EQ(before, stored());
}

}  // namespace
