// Runs over crafted PSTs whose items a first glance would lose: every item
// of an Inbox whose mail a writer stamped in the future, left without a
// class or gave an odd one is migrated or named.
#include <gtest/gtest.h>

#include <set>

#include "endtoend/endtoend_fixture.h"
#include "pst/pst_mime_records.h"

namespace endtoend {
namespace {

constexpr char kFutureFixture[] = "crafted/future-and-classless.pst";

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

}  // namespace
}  // namespace endtoend
