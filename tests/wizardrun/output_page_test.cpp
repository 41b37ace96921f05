// The output page: the migration from the wizard, its progress bars, the
// cancel of a run and "Migrate all data".
#include "migration/engine/migration_main_flags.h"
#include "wizardrun/wizardrun_fixture.h"

namespace {

using O = MigrationOutputDialog;
using M = MigrationConfigurationData;

class OutputPageTest : public WizardRunTest {};

TEST_F(OutputPageTest, AfterEstimationEveryItemGoesOnceAndTheBarsFill) {
  WizardHost* host = OpenOnReview(5);
  // Calendar too: it has no items, so its bar fills when the run ends.
  M::SetSwitch(&host->Sheet()->Settings()->is_migrate_calendar, true);
  host->Sheet()->SetActivePage(kReviewPage);
  Choose(false, true, true);
  host->Sheet()->Next();
  ASSERT_TRUE(DrainUntil([host] { return host->Sheet()->ActiveIndex() == kOutputPage; }));
  EXPECT_EQ(host->Sheet()->GetOutputState(), OutputState::kRunning);
  EXPECT_FALSE(host->Sheet()->Buttons().next_shown);
  EXPECT_FALSE(host->Sheet()->Buttons().back_shown);
  ASSERT_TRUE(OutputFinished());
  O* page = host->Output();
  EXPECT_TRUE(page->ProgressShown());
  EXPECT_EQ(StoredAll(5), 600u);
  EXPECT_FALSE(AnyTwice(5));
  EXPECT_EQ(page->Control(O::kEmailBar).value, 100);
  EXPECT_EQ(page->Control(O::kEmailText).text, u"Email (100%)");
  EXPECT_EQ(page->Control(O::kEmailTotal).text, u"Total: 600");
  EXPECT_TRUE(page->Control(O::kEmailBar).visible);
  EXPECT_EQ(page->Control(O::kCalendarBar).value, 100);
  EXPECT_EQ(page->Control(O::kCalendarTotal).text, u"Total: 0");
  EXPECT_FALSE(page->Control(O::kContactsBar).enabled);
  EXPECT_EQ(host->Sheet()->Buttons().cancel_caption, u"E&xit");
  EXPECT_TRUE(host->Sheet()->Buttons().cancel);
  // With bars there is no closing box; the box shows the engine's lines.
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_NE(page->Log().Text().find(u"End"), std::u16string::npos);
  // The run's configuration went with the worker.
  EXPECT_FALSE(host->Review()->Config());
}

TEST_F(OutputPageTest, WithoutEstimationThereAreNoBarsAndABoxAtTheEnd) {
  WizardHost* host = OpenOnReview(1);
  Choose(false, false, true);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  ASSERT_TRUE(OutputFinished());
  O* page = host->Output();
  EXPECT_FALSE(page->ProgressShown());
  for (int id : {O::kEmailBar, O::kCalendarBar, O::kContactsBar}) EXPECT_FALSE(page->Control(id).visible) << id;
  EXPECT_EQ(prompts_.Texts(), std::vector<std::u16string>{kMigrationCompleted});
  EXPECT_EQ(Stored(1), 120u);
  // The page closes with the run's summary, as the console does.
  const std::u16string log = page->Log().Text();
  EXPECT_NE(log.find(u"Summary: 1 users succeeded, 0 users failed."), std::u16string::npos) << Utf16ToUtf8(log);
  EXPECT_NE(log.find(u"  Mail:      120 migrated, 0 failed, 0 skipped"), std::u16string::npos) << Utf16ToUtf8(log);
  EXPECT_NE(log.find(u"  Output log:"), std::u16string::npos) << Utf16ToUtf8(log);
  // Exit asks to close the window.
  host->Sheet()->Cancel();
  EXPECT_EQ(prompts_.questions.back().text, kCloseWindowQuestion);
  EXPECT_TRUE(host->Sheet()->Closed());
}

TEST_F(OutputPageTest, CancelDuringTheRunStopsItAndExitComesAfterTheWorker) {
  TestSourceConfig::SetDefaultMailbox(SlowMailbox(3, 40, 10));
  WizardHost* host = OpenOnReview(5);
  Choose(false, false, true);
  host->Sheet()->Next();
  ASSERT_TRUE(DrainUntil([this] { return StoredAll(5) >= 30; }));
  host->Sheet()->Cancel();
  EXPECT_EQ(prompts_.questions.back().text, kCancelRunQuestion);
  EXPECT_EQ(prompts_.questions.back().caption, kCancelRunCaption);
  EXPECT_FALSE(host->Sheet()->Buttons().cancel);
  EXPECT_TRUE(host->Output()->Busy());
  EXPECT_NE(host->Sheet()->Buttons().cancel_caption, u"E&xit");
  EXPECT_FALSE(host->Sheet()->Closed());
  ASSERT_TRUE(OutputFinished());
  EXPECT_EQ(host->Sheet()->Buttons().cancel_caption, u"E&xit");
  EXPECT_TRUE(host->Sheet()->Buttons().cancel);
  EXPECT_FALSE(host->Output()->Busy());
  EXPECT_LT(StoredAll(5), 600u);
  EXPECT_FALSE(AnyTwice(5));
  host->Sheet()->Cancel();
  EXPECT_TRUE(host->Sheet()->Closed());
}

TEST_F(OutputPageTest, MigrateAllDataSendsEveryStampedItemAgain) {
  TestMailboxSpec spec = Mailbox(3, 40);
  spec.stamps = std::make_shared<TestMailboxStamps>();
  TestSourceConfig::SetDefaultMailbox(spec);
  const auto run = [this](bool migrate_all) {
    OpenOnReview(1);
    Choose(false, false, true);
    host_->Review()->SetChecked(ReviewDialog::kMigrateAll, migrate_all);
    host_->Sheet()->Next();
    EXPECT_TRUE(OutputFinished());
    EXPECT_EQ(FLAGS_force_restart, migrate_all);
    host_.reset();
  };
  run(false);
  EXPECT_EQ(Stored(1), 120u);
  // Resumed: every item is stamped.
  run(false);
  EXPECT_EQ(Stored(1), 120u);
  // Everything again, although every item carries the old stamp.
  run(true);
  EXPECT_EQ(Stored(1), 240u);
}

}  // namespace
