// Runs over crafted PSTs whose items a first glance would lose: every item
// of an Inbox whose mail a writer stamped in the future, left without a
// class or gave an odd one is migrated or named.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "endtoend/endtoend_fixture.h"
#include "pst/pst_mailbox_builder.h"
#include "pst/pst_mime_records.h"

namespace endtoend {
namespace {

constexpr char kFutureFixture[] = "crafted/future-and-classless.pst";
constexpr int kExitUsersFailed = 3;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class PstSalvageRunTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  // The user's writable copy of a shared fixture below pst/ (a path such as
  // "crafted/x.pst"); its path.
  std::string AddUserWith(const std::string& user, const std::string& fixture) {
    const std::string path = PstBase() + "/" + user + "/" + fs::path(fixture).filename().string();
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, path);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    world_.AddUser(Address(user));
    return path;
  }

  // The text of the run's output log (the run-th from 0, by name: the
  // names begin with the start time).
  std::string OutputLog(size_t run) const {
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(StatusFolder())) {
      if (entry.path().filename().string().rfind("Output-", 0) == 0) logs.push_back(entry.path().string());
    }
    std::sort(logs.begin(), logs.end());
    return run < logs.size() ? FileText(logs[run]) : std::string();
  }

  std::multiset<std::string> CloudSubjects(const std::string& user) const {
    std::multiset<std::string> subjects;
    for (const std::string& mime : CloudMime(user)) subjects.insert(pst_test::RecordOfMessage(mime).subject);
    return subjects;
  }

  // The numbers of the run's closing "Mail:" line: migrated, failed,
  // skipped; empty when the line is missing.
  static std::vector<int> MailLine(const std::string& output) {
    const size_t at = output.find("Mail:");
    if (at == std::string::npos) return {};
    int migrated = -1, failed = -1, skipped = -1;
    if (std::sscanf(output.c_str() + at, "Mail: %d migrated, %d failed, %d skipped", &migrated, &failed,
                    &skipped) != 3) {
      return {};
    }
    return {migrated, failed, skipped};
  }
};

// The mail written in 2031, and the items of the odd and bare classes, go
// up; the item without a class goes up when it carries a mail, else it is
// named as skipped; the counts add up to the five items, and a second run
// uploads nothing.
TEST_F(PstSalvageRunTest, EveryItemOfAnInboxWithFutureAndClasslessMailIsMigratedOrNamed) {
  AddUserWith("frank", kFutureFixture);
  const ProgramRun run = Mivex(PstArgs("frank"));
  ASSERT_EQ(0, run.exit_code) << run.output;
  const std::multiset<std::string> subjects = CloudSubjects("frank");
  for (const char* subject : {"normal mail", "modified in 2031 (clock of the writing machine ahead)",
                              "odd class IPM.Note.SMIME.MultipartSigned", "class IPM (bare)"}) {
    EXPECT_EQ(1u, subjects.count(subject)) << subject;
  }
  const std::vector<int> counts = MailLine(run.output);
  ASSERT_EQ(3u, counts.size()) << run.output;
  EXPECT_EQ(static_cast<int>(subjects.size()), counts[0]);
  EXPECT_EQ(0, counts[1]);
  EXPECT_EQ(5, counts[0] + counts[2]) << run.output;
  EXPECT_EQ(static_cast<size_t>(counts[2]), Occurrences(run.output, "Skipped: ")) << run.output;
  if (counts[2] > 0) {
    EXPECT_NE(std::string::npos, run.output.find("no message class")) << run.output;
  }

  const int imports = TotalImports();
  const ProgramRun second = Mivex(PstArgs("frank"));
  ASSERT_EQ(0, second.exit_code) << second.output;
  EXPECT_EQ(imports, TotalImports());
}

// A mail whose attachment the file can no longer give (listed, its block
// scrambled) never goes up without it: it counts as failed, is named with
// the cause in the console and the output log, and fails its user; the
// other mails go up. A second run offers it again and fails it the same way.
TEST_F(PstSalvageRunTest, AMailWhoseAttachmentCannotBeReadFailsNamedAndFailsItsUser) {
  const std::string path = PstBase() + "/dora/attachments.pst";
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << pst_test::MailboxPstWithDamagedAttachment(3, 1, 2);
  world_.AddUser(Address("dora"));
  const std::string cause = "a part of the message (an attachment or an embedded message) cannot be read";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const ProgramRun run = Mivex(PstArgs("dora"));
    EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
    EXPECT_EQ((std::multiset<std::string>{"Mail 1", "Mail 3"}), CloudSubjects("dora")) << run.output;
    EXPECT_EQ((std::vector<int>{pass == 0 ? 2 : 0, 1, 0}), MailLine(run.output)) << run.output;
    // The second run offers only the failed mail again.
    const std::string counted = pass == 0 ? "Failure: Migrating 1 / 3 messages from folder Inbox for store=dora:attachments"
                                          : "Failure: Migrating 1 / 1 messages from folder Inbox for store=dora:attachments";
    EXPECT_EQ(1u, Occurrences(run.output, counted)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=dora")) << run.output;
    // Named on a line of its own, its cause told once for the folder.
    EXPECT_EQ(1u, Occurrences(run.output, "Failure: message 'Mail 2' of folder Inbox for store=dora:attachments "
                                          "Error: 8004012a")) << run.output;
    EXPECT_EQ(1u, Occurrences(run.output, cause)) << run.output;
    EXPECT_EQ(1u, Occurrences(OutputLog(pass), "Failure: message 'Mail 2' of folder Inbox")) << OutputLog(pass);
    // Neither the mail step nor the store that held the failed mail says it
    // was migrated.
    EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated Email")) << run.output;
    EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
  }
  EXPECT_NE(std::string::npos, TraceText().find("cannot be read")) << "the store's line reaches the run's trace";
}

// A folder tree that loops (Sub lists Projects, its parent, again) beside
// a contacts folder: every mail and contact goes up once, the loop is told
// once, naming the folder, on the console and in the output log, and no
// step fails, since every step migrated everything.
TEST_F(PstSalvageRunTest, AFolderLoopIsToldOnceAndFailsNoStepThatMigratedEverything) {
  AddUserWith("cyd", "crafted/cycle-with-contacts.pst");
  const ProgramRun run = Mivex(AllDataPstArgs("cyd"));
  EXPECT_EQ(0, run.exit_code) << run.output;
  EXPECT_EQ(3u, CloudMime("cyd").size()) << run.output;
  EXPECT_EQ(2u, world_.people().ContactBodies(Address("cyd")).size()) << run.output;
  const std::string loop = "Warning: the folder tree of store=cyd:cycle-with-contacts loops";
  EXPECT_EQ(1u, Occurrences(run.output, loop)) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "at folder 'Sub'")) << run.output;
  EXPECT_EQ(1u, Occurrences(OutputLog(0), loop)) << OutputLog(0);
  EXPECT_EQ(std::string::npos, run.output.find("Failure")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Success: Migrated user=cyd")) << run.output;
}

}  // namespace
}  // namespace endtoend
