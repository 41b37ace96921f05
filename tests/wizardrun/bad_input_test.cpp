// Bad input through the whole wizard: each shows its cause in a failed row
// or a box, sends nothing twice, and leaves Back and Cancel working.
#include <filesystem>

#include "wizardrun/wizardrun_fixture.h"

namespace {

using D = MigrationDiagnosticsDialog;
using M = MigrationConfigurationData;

class BadInputTest : public WizardRunTest {};

TEST_F(BadInputTest, EachCauseIsNamedAndTheWayOutStaysOpen) {
  struct Case {
    const char* name;
    std::function<void(M*)> arrange;
    int failed_row;
  } const cases[] = {
      {"unreadable user list",
       [this](M* s) {
         // A folder where the file should be: it cannot be read as a list.
         const std::string path = folder_.File("users-folder.csv");
         std::filesystem::create_directories(path);
         M::SetText(&s->migration_user_list_filename, U16(path).c_str());
       },
       0},
      {"unknown administrator",
       [](M* s) { M::SetText(&s->vorlix_calvane_admin_user, u"nobody@tessaly.test"); }, 10},
      {"unreachable cloud", [this](M*) { cloud_.Stop(); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_.messages.clear();
    prompts_.questions.clear();
    WizardHost* host = OpenOnReview(2);
    c.arrange(host->Sheet()->Settings());
    host->Sheet()->SetActivePage(kReviewPage);
    Choose(true, true, true);
    host->Sheet()->Next();
    D* page = host->Diagnostics();
    ASSERT_TRUE(DrainUntil([page] { return page->GetState() == D::RunState::kDone; }));
    ASSERT_TRUE(DrainIdle());
    EXPECT_EQ(page->Control(D::kFirstResult + c.failed_row).text, kFailed);
    ASSERT_TRUE(page->Control(D::kFirstHelp + c.failed_row).visible);
    page->Click(D::kFirstHelp + c.failed_row);
    const std::u16string cause = page->Control(D::kErrorBox).text;
    EXPECT_FALSE(cause.empty());
    EXPECT_NE(cause, kInternalError);
    EXPECT_EQ(page->Control(D::kResultLine).text, kDiagnosticsFailed);
    // Back and Cancel work.
    EXPECT_TRUE(host->Sheet()->Buttons().back);
    host->Sheet()->Back();
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
    host->Sheet()->Cancel();
    EXPECT_EQ(prompts_.questions.back().text, kCancelSetupQuestion);
    EXPECT_TRUE(host->Sheet()->Closed());
    EXPECT_EQ(StoredAll(2), 0u);
    host_.reset();
    if (cloud_.port() == 0) {
      ASSERT_TRUE(cloud_.Start());
    }
  }
}

TEST_F(BadInputTest, AnUnreadableListAfterTheChecksStopsTheRunWithItsText) {
  WizardHost* host = OpenOnReview(2);
  const std::string path = folder_.File("users-folder.csv");
  std::filesystem::create_directories(path);
  M::SetText(&host->Sheet()->Settings()->migration_user_list_filename, U16(path).c_str());
  host->Sheet()->SetActivePage(kReviewPage);
  Choose(true, true, true);
  host->Sheet()->Next();
  ASSERT_TRUE(DrainUntil([host] { return host->Diagnostics()->GetState() == D::RunState::kDone; }));
  // Going on anyway: the preparation fails with the engine's text.
  prompts_.answer_yes = true;
  host->Sheet()->Next();
  ASSERT_EQ(prompts_.messages.size(), 2u);
  EXPECT_FALSE(prompts_.messages[0].text.empty());
  EXPECT_EQ(prompts_.messages[1].text, kInitFailedText);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kDiagnosticsPage);
  EXPECT_FALSE(host->Review()->MigrationPrepared());
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  EXPECT_EQ(StoredAll(2), 0u);
}

TEST_F(BadInputTest, AnUnreachableCloudDuringTheRunSendsNothingTwice) {
  WizardHost* host = OpenOnReview(2);
  Choose(false, true, true);
  host->Sheet()->Next();
  ASSERT_TRUE(DrainUntil([host] { return !host->Estimation()->Estimating(); }));
  // The estimation reads only the source; the cloud goes before the upload.
  cloud_.Stop();
  ASSERT_TRUE(OutputFinished());
  EXPECT_EQ(StoredAll(2), 0u);
  // The page ends with the failed count, as the console does.
  const std::u16string log = host->Output()->Log().Text();
  EXPECT_NE(log.find(u"Summary: 0 users succeeded, 2 users failed."), std::u16string::npos) << Utf16ToUtf8(log);
  EXPECT_EQ(host->Sheet()->Buttons().cancel_caption, u"E&xit");
  host->Sheet()->Cancel();
  EXPECT_TRUE(host->Sheet()->Closed());
}

}  // namespace
