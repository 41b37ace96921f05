// PST users the source cannot read at all are failed users with a sentence
// of their own: a folder without a PST (empty, or holding only an offline
// store file) and an offline store file named .pst. The other users of the
// run migrate.
#include <gtest/gtest.h>

#include "endtoend/endtoend_fixture.h"

namespace endtoend {
namespace {

constexpr int kExitUsersFailed = 3;

class PstRefusalRunTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  // A copy of the mail fixture at the path with the header's client magic
  // of an offline store ("SO" in place of "SM").
  void WriteOfflineStore(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes = FileText(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMailFixture);
    ASSERT_GT(bytes.size(), 10u);
    ASSERT_EQ("SM", bytes.substr(8, 2));
    bytes[9] = 'O';
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(PstRefusalRunTest, UsersWithoutAReadablePstFailWithTheirOwnSentence) {
  struct Case {
    std::string user;
    std::function<void()> make;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"empty", [&] { fs::create_directories(PstBase() + "/empty"); }, "no PST file found for user empty"},
      {"offline", [&] { WriteOfflineStore(PstBase() + "/offline/sample.ost"); },
       "no PST file found for user offline"},
      {"renamed", [&] { WriteOfflineStore(PstBase() + "/renamed/mailbox.pst"); },
       "is an offline store file (OST), which this tool does not read"},
  };
  AddPstUser("alice");
  std::string users = "alice";
  for (const Case& c : cases) {
    c.make();
    cloud_.AddUser(Address(c.user));
    users += "," + c.user;
  }
  const ProgramRun run = Mivex(PstArgs(users));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Summary: 1 users succeeded, 3 users failed.")) << run.output;
  EXPECT_EQ(SourceMail().size(), cloud_.Messages(Address("alice")).size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_NE(std::string::npos, run.output.find(c.sentence)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=" + c.user)) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Success: Migrated user=" + c.user)) << run.output;
    EXPECT_TRUE(cloud_.Messages(Address(c.user)).empty());
  }
  // The offline store is never called protected or damaged.
  EXPECT_EQ(std::string::npos, run.output.find("protected by a password")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("the PST file is damaged")) << run.output;
}

}  // namespace
}  // namespace endtoend
