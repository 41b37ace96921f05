// The estimation page and its listener over the real estimation pass.
#include "mivex_ui/estimation_event_listener.h"
#include "wizardrun/wizardrun_fixture.h"

namespace {

using E = EstimationDialog;

// Runs the real estimation from the review page and checks what the page shows, which buttons it
// leaves usable and whether the wizard moves on. Tests change the source's default mailbox before
// StartEstimation, because the run begins inside it. Progress reaches the page only while the test
// drains the dispatcher, so checks made before the first drain see the page as the run starts.
class EstimationPageTest : public WizardRunTest {
 protected:
  // The review page's Next with estimation only (or with migration too).
  EstimationDialog* StartEstimation(int users, bool migrate) {
    WizardHost* host = OpenOnReview(users);
    // Diagnostics are switched off, so Next leads straight to the estimation page.
    Choose(false, true, migrate);
    host->Sheet()->Next();
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kEstimationPage);
    return host->Estimation();
  }
};

TEST_F(EstimationPageTest, ThreeUsersAreCountedWithTheirItems) {
  E* page = StartEstimation(3, false);
  // Nothing has been drained yet, so the page must still count as estimating and keep Back and
  // Next locked.
  EXPECT_TRUE(page->Estimating());
  EXPECT_FALSE(host_->Sheet()->Buttons().back);
  EXPECT_FALSE(host_->Sheet()->Buttons().next);
  EXPECT_EQ(host_->Sheet()->Buttons().next_caption, u"&Migrate");
  ASSERT_TRUE(DrainUntil([page] { return !page->Estimating(); }));
  EXPECT_EQ(page->Control(E::kUserCount).text, u"Estimated 3 user(s) out of 3.");
  EXPECT_EQ(page->Control(E::kProgress).value, 100);
  // Three users with 120 mails each.
  EXPECT_EQ(page->Control(E::kEmails).text, u"360");
  EXPECT_FALSE(page->Control(E::kContacts).enabled);
  EXPECT_FALSE(page->Control(E::kEvents).enabled);
  EXPECT_TRUE(page->Control(E::kReportLink).enabled);
  EXPECT_FALSE(page->Link(E::kReportLink)->parameters().empty());
  // Without "Migrate" the page waits for the administrator.
  EXPECT_EQ(host_->Sheet()->ActiveIndex(), kEstimationPage);
  EXPECT_TRUE(host_->Sheet()->Buttons().back);
  EXPECT_TRUE(host_->Sheet()->Buttons().next);
  EXPECT_TRUE(prompts_.messages.empty());
  // Estimating only counts: nothing may reach the destination.
  EXPECT_EQ(StoredAll(3), 0u);
  // The engine's messages reached the page's box.
  EXPECT_NE(page->Log().Text().find(u"Start"), std::u16string::npos);
}

TEST_F(EstimationPageTest, WithMigrateTheOutputPageFollowsByItself) {
  StartEstimation(2, true);
  ASSERT_TRUE(OutputFinished());
  EXPECT_EQ(host_->Sheet()->ActiveIndex(), kOutputPage);
  // Two users with 120 mails each, and no item stored twice.
  EXPECT_EQ(StoredAll(2), 240u);
  EXPECT_FALSE(AnyTwice(2));
}

TEST_F(EstimationPageTest, NoItemsStayOnThePage) {
  // The second number is the mails for each of the three folders: 3 x 40 gives the 120 used
  // elsewhere, and 3 x 0 gives an empty mailbox.
  TestSourceConfig::SetDefaultMailbox(Mailbox(3, 0));
  E* page = StartEstimation(2, true);
  ASSERT_TRUE(DrainUntil([page] { return !page->Estimating(); }));
  // The move to the output page would come through the queue, so it is emptied before checking
  // that the page stayed.
  ASSERT_TRUE(DrainIdle());
  EXPECT_EQ(prompts_.Texts(), std::vector<std::u16string>{kNoItemsToMigrate});
  EXPECT_EQ(page->Control(E::kEmails).text, u"0");
  EXPECT_EQ(host_->Sheet()->ActiveIndex(), kEstimationPage);
  EXPECT_FALSE(host_->Sheet()->Buttons().next);
  EXPECT_TRUE(host_->Sheet()->Buttons().back);
  EXPECT_FALSE(trace_.LinesWith("No items to migrate.").empty());
}

TEST_F(EstimationPageTest, AFailedEstimationOfEveryUserLeavesBackAndCancelWorking) {
  TestMailboxSpec spec = Mailbox(3, 40);
  // The mailbox does hold mail but counting it fails, which must give a different message from an
  // empty mailbox.
  spec.email_count_result = E_FAIL;
  TestSourceConfig::SetDefaultMailbox(spec);
  E* page = StartEstimation(2, true);
  ASSERT_TRUE(DrainUntil([page] { return !page->Estimating(); }));
  EXPECT_EQ(prompts_.Texts(), std::vector<std::u16string>{kEstimationFailedForAll});
  EXPECT_TRUE(host_->Sheet()->Buttons().back);
  EXPECT_FALSE(host_->Sheet()->Buttons().next);
  EXPECT_TRUE(host_->Sheet()->Buttons().cancel);
  // Back returns to the review page and the run is no longer prepared.
  host_->Sheet()->Back();
  EXPECT_EQ(host_->Sheet()->ActiveIndex(), kReviewPage);
  EXPECT_FALSE(host_->Review()->MigrationPrepared());
  // Leaving the page clears its count, so a later estimation does not start with old figures.
  EXPECT_TRUE(page->Control(E::kUserCount).text.empty());
  host_->Sheet()->Cancel();
  EXPECT_EQ(prompts_.questions.back().text, kCancelSetupQuestion);
  EXPECT_TRUE(host_->Sheet()->Closed());
  EXPECT_EQ(StoredAll(2), 0u);
}

TEST_F(EstimationPageTest, AFailedReportPreparationKeepsBackWorking) {
  WizardHost* host = OpenOnReview(1);
  // The report fails before a worker is started, so the message is there without any draining and
  // no worker may be left running.
  host->Estimation()->SetInitEstimationReport([](ServerMigrationConfig*) { return E_FAIL; });
  Choose(false, true, true);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kEstimationPage);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, kInternalError);
  EXPECT_FALSE(host->Estimation()->Estimating());
  EXPECT_EQ(host->Sheet()->RunningWorkers(), 0u);
  EXPECT_FALSE(trace_.LinesWith("Failed to initialize estimation report.").empty());
  EXPECT_TRUE(host->Sheet()->Buttons().back);
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  EXPECT_EQ(Stored(1), 0u);
}

TEST_F(EstimationPageTest, CancelStopsTheTasksAndTheWizardClosesAfterTheWorker) {
  WizardHost* host = OpenOnReview(30);
  // Thirty users handled one at a time keep the estimation going long enough for the cancel to
  // meet it.
  MigrationConfigurationData::SetNumber(&host->Sheet()->Settings()->num_users_to_run_in_parallel, 1);
  Choose(false, true, true);
  host->Sheet()->Next();
  ASSERT_TRUE(host->Estimation()->Estimating());
  host->Sheet()->Cancel();
  EXPECT_EQ(prompts_.questions.back().text, kCancelSetupQuestion);
  EXPECT_EQ(prompts_.questions.back().caption, kCancelSetupCaption);
  // Cancel is disabled once confirmed, since the wizard closes only after the worker has ended and
  // a second request would have nothing to add.
  EXPECT_FALSE(host->Sheet()->Buttons().cancel);
  ASSERT_TRUE(DrainUntil([host] { return host->Sheet()->Closed(); }));
  EXPECT_FALSE(host->Estimation()->Estimating());
  // The tasks were told to stop: none went on to the output page, and no
  // failure box followed the cancel.
  EXPECT_NE(host->Sheet()->ActiveIndex(), kOutputPage);
  EXPECT_FALSE(trace_.LinesWith("Halting").empty());
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(StoredAll(30), 0u);
}

TEST_F(EstimationPageTest, TheListenerCountsUsersAndHoldsTheBarAtAHundred) {
  WizardHost* host = OpenOnReview(1);
  E* page = host->Estimation();
  // The listener is driven by hand here; no estimation is started, so the page's figures come from
  // these events alone.
  host->Sheet()->SetActivePage(kReviewPage);
  // A configuration without users: the first event fills the bar.
  RefPtr<ServerMigrationParams> params = DiagnosticsParams(u"");
  RefPtr<TestSourceConfig> empty = Config(params.get());
  ASSERT_TRUE(empty);
  RefPtr<EstimationEventListener> listener;
  EXPECT_EQ(EstimationEventListener::CreateInstance(nullptr, empty.get(), listener.Receive()), E_INVALIDARG);
  ASSERT_EQ(EstimationEventListener::CreateInstance(page, empty.get(), listener.Receive()), S_OK);
  // The listener hands its update to the page through the dispatcher, so the controls are read
  // only after a drain.
  listener->Notify(kEventUserEstimated, nullptr);
  ASSERT_TRUE(DrainIdle());
  EXPECT_EQ(page->Control(E::kProgress).value, 100);
  // The text shows the plain counts, 1 out of 0, while the bar avoids dividing by that zero and
  // stands at 100.
  EXPECT_EQ(page->Control(E::kUserCount).text, u"Estimated 1 user(s) out of 0.");
  // Any other event is refused and changes nothing.
  listener->Notify(kEventEmailItemMigrated, nullptr);
  ASSERT_TRUE(DrainIdle());
  EXPECT_EQ(page->Control(E::kUserCount).text, u"Estimated 1 user(s) out of 0.");
  EXPECT_FALSE(trace_.LinesWith("Invalid estimation event code.").empty());
  // 64-bit shares: large counts never wrap.
  EXPECT_EQ(PercentOf(0, 3), 0);
  // The share is cut, not rounded: 100 / 3 gives 33.
  EXPECT_EQ(PercentOf(1, 3), 33);
  EXPECT_EQ(PercentOf(3, 3), 100);
  // More done than expected is held at 100 instead of showing 233.
  EXPECT_EQ(PercentOf(7, 3), 100);
  // The total is exactly twice the count, so the share is 50; the count times 100 would not fit in
  // 32 bits.
  EXPECT_EQ(PercentOf(0xFFFFFFFFull, 0x1FFFFFFFEull), 50);
}

}  // namespace
