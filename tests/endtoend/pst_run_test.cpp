// PST runs of the real program into the fake cloud: the mail once with its
// labels and the migrated header, resumption by the stamps, the mail,
// calendar items and contacts of a real mixed PST, an estimation that leaves
// the PST alone, and runs killed with SIGKILL and run to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <set>

#include "endtoend/endtoend_fixture.h"
#include "pst/pst_mime_records.h"

namespace endtoend {
namespace {

constexpr size_t kFixtureMails = 14;
constexpr char kMigratedHeader[] = "X-Vorlix-Migrated: true";
constexpr char kMixedFixture[] = "mixed-sent-calendar-contacts.pst";

// The subjects of a PST's mail as readpst, the independent reader, writes it
// out (a mailbox file per mail folder) into the folder out.
std::multiset<std::string> ReadpstSubjects(const std::string& pst, const std::string& out) {
  fs::create_directories(out);
  EXPECT_EQ(0, pst_test::RunReadpst({"-q", "-o", out, pst}));
  std::multiset<std::string> subjects;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() != ".mbox") continue;
    for (const pst_test::MessageRecord& record : pst_test::RecordsOfMbox(FileText(entry.path().string()))) {
      subjects.insert(record.subject);
    }
  }
  return subjects;
}

class PstRunTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  // Every stored message of the user carries labels and the migrated header.
  void ExpectLabelledAndMarked(const std::string& user) const {
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
      EXPECT_FALSE(message.label_ids.empty()) << user << ": " << message.id;
      EXPECT_NE(std::string::npos, message.bytes.find(kMigratedHeader)) << user << ": " << message.id;
    }
  }
  // The user's mail compared with the source's: the differences.
  std::vector<std::string> Differences(const std::string& user) const {
    std::vector<std::string> report;
    CompareMail(SourceMail(), CloudMime(user), &report);
    return report;
  }
};

TEST_F(PstRunTest, MailArrivesOnceWithLabelsAndARerunImportsNothing) {
  ASSERT_EQ(kFixtureMails, SourceMail().size());
  AddPstUser("alice");
  const ProgramRun first = Mivex(PstArgs("alice"));
  ASSERT_EQ(0, first.exit_code) << first.output;
  EXPECT_EQ(std::vector<std::string>(), Differences("alice"));
  EXPECT_EQ(kFixtureMails, cloud_.Messages(Address("alice")).size());
  ExpectLabelledAndMarked("alice");
  // The folders' labels were made for the user.
  EXPECT_FALSE(cloud_.Labels(Address("alice")).empty());
  EXPECT_NE(std::string::npos, first.output.find("Success: Migrated user=alice")) << first.output;

  const int imports = TotalImports();
  const ProgramRun second = Mivex(PstArgs("alice"));
  ASSERT_EQ(0, second.exit_code) << second.output;
  EXPECT_EQ(imports, TotalImports());
  EXPECT_EQ(kFixtureMails, cloud_.Messages(Address("alice")).size());
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

// Without the stamps the user's database decides: the second run offers
// nothing the first one uploaded, and the PST is not written to.
TEST_F(PstRunTest, WithoutStampsTwoRunsImportTheMailOnce) {
  AddPstUser("alice");
  std::vector<std::string> args = PstArgs("alice");
  args.push_back("-noenable_mail_status_on_mapi");
  const ProgramRun first = Mivex(args);
  ASSERT_EQ(0, first.exit_code) << first.output;
  EXPECT_EQ(kFixtureMails, cloud_.Messages(Address("alice")).size());
  const int imports = TotalImports();
  EXPECT_EQ(static_cast<int>(kFixtureMails), imports);

  const ProgramRun second = Mivex(args);
  ASSERT_EQ(0, second.exit_code) << second.output;
  EXPECT_EQ(imports, TotalImports());
  EXPECT_EQ(std::vector<std::string>(), Differences("alice"));
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

// A service whose every answer body comes late: each import's answer is read
// with the configured time-outs, so no finished import is taken for a
// time-out and sent again, and every mail is stored once.
TEST_F(PstRunTest, SlowAnswersStoreEachMailOnce) {
  const std::vector<std::string> users = {"s1", "s2", "s3", "s4"};
  std::string list;
  for (const std::string& user : users) {
    AddPstUser(user);
    list += (list.empty() ? "" : ",") + user;
  }
  cloud_.SetAnswerPause(40);
  const ProgramRun run = Mivex(PstArgs(list));
  cloud_.SetAnswerPause(0);
  ASSERT_EQ(0, run.exit_code) << run.output;
  const std::map<std::string, int> requests = ImportRequests();
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    EXPECT_EQ(kFixtureMails, cloud_.Messages(Address(user)).size());
    EXPECT_EQ(std::vector<std::string>(), Differences(user));
    ASSERT_EQ(1u, requests.count(Address(user)));
    EXPECT_EQ(static_cast<int>(kFixtureMails), requests.at(Address(user)));
  }
  EXPECT_EQ(std::string::npos, TraceText().find("timeout (")) << "a step waited out its time-out";
}

// The real mixed PST (sent mail, a weekly series with its exceptions,
// contacts) with every data type: the cloud holds each of its 31 mails (with
// the subjects readpst reads), 9 calendar items and 21 contacts once, and a
// second run uploads nothing.
TEST_F(PstRunTest, TheMixedPstGoesUpOnceWholeAndARerunUploadsNothing) {
  AddPstUser("bob", kMixedFixture);
  // The source is read from a copy of its own: the user's file gets the
  // run's overlay.
  const std::string source = folder_.File("source/") + kMixedFixture;
  fs::create_directories(folder_.File("source"));
  fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMixedFixture, source);
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
  const auto expect_each_item_once = [&] {
    CloudCopyCheck check;
    std::string error;
    ASSERT_TRUE(CheckCloudCopy(cloud_.BaseUrl(), Address("bob"), {source}, &check, &error)) << error;
    EXPECT_EQ(31u, check.messages);
    EXPECT_EQ(9u, check.calendar_items);
    EXPECT_EQ(21u, check.contacts);
    // The file holds neither contact pictures nor distribution lists.
    EXPECT_EQ(0u, check.photos);
    EXPECT_EQ(0u, check.distribution_lists);
    EXPECT_EQ(std::vector<std::string>(), check.mail_report);
    EXPECT_EQ(std::vector<std::string>(), check.calendar_report);
    EXPECT_EQ(std::vector<std::string>(), check.contact_report);
    EXPECT_EQ(std::vector<std::string>(), check.photo_report);
    EXPECT_EQ(std::vector<std::string>(), check.group_report);
  };

  const ProgramRun first = Mivex(AllDataPstArgs("bob"));
  ASSERT_EQ(0, first.exit_code) << first.output;
  expect_each_item_once();
  std::multiset<std::string> subjects;
  for (const std::string& mime : CloudMime("bob")) subjects.insert(pst_test::RecordOfMessage(mime).subject);
  EXPECT_EQ(ReadpstSubjects(source, folder_.File("readpst")), subjects);

  const size_t before = cloud_.Requests().size();
  const ProgramRun second = Mivex(AllDataPstArgs("bob"));
  ASSERT_EQ(0, second.exit_code) << second.output;
  const std::vector<fake_cloud::Request> requests = cloud_.Requests();
  std::vector<std::string> uploads;
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].verb != "GET" && requests[i].path != "/token") {
      uploads.push_back(requests[i].verb + " " + requests[i].path);
    }
  }
  EXPECT_EQ(std::vector<std::string>(), uploads);
  expect_each_item_once();
}

// An estimation only reads the PST: every data type counted, and nothing
// beside the file (no overlay); the migration that follows makes the overlay
// with its first stamp.
TEST_F(PstRunTest, EstimationLeavesNothingBesideThePstAndTheMigrationStampsIt) {
  AddPstUser("alice");
  const fs::path overlay = PstOf("alice") + ".vxoverlay";
  const std::string before = FileText(PstOf("alice"));
  const ProgramRun estimation =
      Mivex(PstRunArgs("alice", {"-noenable_id_mapping", "-enable_estimation", "-noenable_migration"}));
  ASSERT_EQ(0, estimation.exit_code) << estimation.output;
  EXPECT_NE(std::string::npos, estimation.output.find("Estimated contacts = 1, calendar items = 1, emails = 14."))
      << estimation.output;
  EXPECT_EQ(0u, cloud_.Messages(Address("alice")).size());
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(fs::path(PstOf("alice")).parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{kMailFixture}, beside);
  EXPECT_TRUE(FileText(PstOf("alice")) == before);

  const ProgramRun migration = Mivex(PstArgs("alice"));
  ASSERT_EQ(0, migration.exit_code) << migration.output;
  EXPECT_EQ(kFixtureMails, cloud_.Messages(Address("alice")).size());
  EXPECT_TRUE(fs::is_regular_file(overlay));
  EXPECT_TRUE(FileText(PstOf("alice")) == before);
}

TEST_F(PstRunTest, RunsKilledThreeTimesThenRunToTheEndHoldEveryMailWithFewDuplicates) {
  const std::vector<std::string> users = {"u1", "u2", "u3", "u4", "u5"};
  std::string list;
  for (const std::string& user : users) {
    AddPstUser(user);
    list += (list.empty() ? "" : ",") + user;
  }
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::cout << "kill seed: " << seed << std::endl;
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937 random(seed);
  const int total = static_cast<int>(users.size() * kFixtureMails);
  int kills = 0;
  for (int round = 0; round < 3; ++round) {
    const int start = TotalImports();
    // Somewhere in what is left, leaving some for the later rounds.
    const int left = std::max(1, total - start - 4);
    const int after = std::uniform_int_distribution<int>(1, std::max(1, left / 2))(random);
    bool killed = false;
    const ProgramRun run = Mivex(PstArgs(list), [&](pid_t child) {
      if (!killed && TotalImports() >= start + after) {
        kill(child, SIGKILL);
        killed = true;
      }
    });
    std::cout << "round " << round + 1 << ": kill after " << after << " imports, "
              << (killed ? "killed" : "ended by itself") << " (exit " << run.exit_code << ")" << std::endl;
    if (killed) {
      ++kills;
      EXPECT_EQ(128 + SIGKILL, run.exit_code);
    }
  }
  const ProgramRun last = Mivex(PstArgs(list));
  ASSERT_EQ(0, last.exit_code) << last.output;

  const std::map<std::string, int> requests = ImportRequests();
  int duplicates = 0;
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    const std::map<std::string, int> copies = CopiesOf(user);
    int extra = 0;
    for (const SampleMessage& message : SourceMail()) {
      const std::string key = SourceKey(message);
      const int held = copies.count(key) != 0 ? copies.at(key) : 0;
      EXPECT_GE(held, 1) << key;
      extra += std::max(0, held - 1);
    }
    EXPECT_EQ(copies.size(), SourceMail().size()) << "a message the source does not have";
    // A kill between an import and its stamp leaves one twice.
    EXPECT_LE(extra, kills);
    const int posted = requests.count(Address(user)) != 0 ? requests.at(Address(user)) : 0;
    EXPECT_EQ(static_cast<int>(kFixtureMails) + extra, posted);
    duplicates += extra;
    ExpectLabelledAndMarked(user);
  }
  std::cout << "kills: " << kills << ", mails held twice (from the request log): " << duplicates << std::endl;
  RecordProperty("duplicates", std::to_string(duplicates));
  // Every item is stamped: one more run imports nothing.
  const int imports = TotalImports();
  const ProgramRun check = Mivex(PstArgs(list));
  ASSERT_EQ(0, check.exit_code) << check.output;
  EXPECT_EQ(imports, TotalImports());
  EXPECT_EQ(std::vector<std::string>(), InvalidDatabases());
}

}  // namespace
}  // namespace endtoend
