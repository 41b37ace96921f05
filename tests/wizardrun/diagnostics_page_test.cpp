// The diagnostics page over the test source's scripted provider and the
// destination's real checks against the fake cloud.
#include <condition_variable>
#include <fstream>

#include "wizardrun/wizardrun_fixture.h"

namespace {

using D = MigrationDiagnosticsDialog;
using M = MigrationConfigurationData;

// Drives the wizard from the review page into the diagnostics page, then reads each check's
// outcome from the page's controls. The source's scripted counters and the cloud's request count
// show which checks really ran, whatever the rows say. Page() goes through host_, so a test must
// call OpenOnReview before using the helpers. Results arrive through the dispatcher, so rows are
// stable only after Done().
class DiagnosticsPageTest : public WizardRunTest {
 protected:
  D* Page() const { return host_->Diagnostics(); }
  // Waits for the state first and then lets queued work settle, so late row updates are in place.
  // Before a second run the state must have left kDone, or the old run would satisfy the wait.
  bool Done() {
    return DrainUntil([this] { return Page()->GetState() == D::RunState::kDone; }) && DrainIdle();
  }
  std::u16string Description(int row) const { return Page()->Control(D::kFirstDescription + row).text; }
  std::u16string Result(int row) const { return Page()->Control(D::kFirstResult + row).text; }
  bool HelpShown(int row) const { return Page()->Control(D::kFirstHelp + row).visible; }
};

TEST_F(DiagnosticsPageTest, APstOnlyRunLeavesTheSourceRowsEmpty) {
  WizardHost* host = OpenOnReview(2);
  M::SetNumber(&host->Sheet()->Settings()->mivex_source, 2);
  M::SetText(&host->Sheet()->Settings()->psts_folder_path, U16(folder_.path()).c_str());
  host->Sheet()->SetActivePage(kReviewPage);
  // The three choices are diagnostics, estimation and migration, in that order.
  Choose(true, true, true);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kDiagnosticsPage);
  ASSERT_TRUE(Done());
  // The source's checks fill the first rows and the destination's start at row 6.
  for (int row = 0; row < D::kRowsPerProvider; ++row) {
    EXPECT_TRUE(Description(row).empty()) << row;
    EXPECT_TRUE(Result(row).empty()) << row;
  }
  EXPECT_EQ(Description(6), u"Connecting to Vorlix Tessaly server");
  EXPECT_EQ(Description(7), u"Reading file with the list of users");
  EXPECT_EQ(Description(9), u"Validating OAuth credentials");
  EXPECT_EQ(Description(10), u"Validating Vorlix Tessaly user configuration information");
  // rfind with position 0 can match only at the start, so 0 means the text begins with "Success";
  // more text may follow it.
  for (int row : {6, 7, 9, 10}) {
    EXPECT_EQ(Result(row).rfind(u"Success", 0), 0u) << row;
    EXPECT_FALSE(HelpShown(row));
  }
  // Empty rows alone could hide a check that ran, so the source's own counter must also show no
  // connection.
  EXPECT_EQ(TestSourceDiagnostics::counters()->connects.load(), 0);
  EXPECT_EQ(Page()->Control(D::kStatusTitle).text, kDiagnosticsDone);
  EXPECT_EQ(Page()->Control(D::kResultLine).text, kDiagnosticsSucceeded);
  EXPECT_EQ(Page()->Control(D::kRerun).caption, u"Rer&un Tests");
  EXPECT_EQ(host->Sheet()->Buttons().next_caption, u"&Start");
  EXPECT_TRUE(host->Sheet()->Buttons().next);
}

TEST_F(DiagnosticsPageTest, AFailingDestinationCheckShowsItsTextBehindHelp) {
  WizardHost* host = OpenOnReview(1);
  // A user the destination does not know.
  std::ofstream(user_list_, std::ios::app) << "ghost\r\n";
  Choose(true, false, true);
  host->Sheet()->Next();
  ASSERT_TRUE(Done());
  EXPECT_EQ(Description(0), u"Reading file with the list of users");
  EXPECT_EQ(Description(1), u"Connecting to the test source");
  EXPECT_EQ(Description(3), u"Validating the test source");
  EXPECT_EQ(Result(1), u"Success");
  EXPECT_EQ(Description(10), u"Validating Vorlix Tessaly user configuration information");
  EXPECT_EQ(Result(10), kFailed);
  ASSERT_TRUE(HelpShown(10));
  EXPECT_FALSE(HelpShown(9));
  // The details pane names the failed check and its reason without a click.
  const std::u16string listed = Page()->Control(D::kErrorBox).text;
  // The listing puts the check's description and a colon before the reason, which tells several
  // failures apart.
  EXPECT_EQ(listed.rfind(u"Validating Vorlix Tessaly user configuration information: ", 0), 0u) << Utf16ToUtf8(listed);
  EXPECT_NE(listed.find(u"ghost"), std::u16string::npos) << Utf16ToUtf8(listed);
  Page()->Click(D::kFirstHelp + 10);
  const std::u16string details = Page()->Control(D::kErrorBox).text;
  EXPECT_NE(details.find(u"ghost"), std::u16string::npos) << Utf16ToUtf8(details);
  EXPECT_EQ(Page()->Control(D::kResultLine).text, kDiagnosticsFailed);
  // Next asks first; No keeps the page.
  prompts_.answer_yes = false;
  // The answer is set before this call because the question is asked and answered inside Next().
  host->Sheet()->Next();
  EXPECT_EQ(prompts_.questions.back().text, kDiagnosticsContinueQuestion);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kDiagnosticsPage);
  EXPECT_FALSE(host->Review()->MigrationPrepared());
}

TEST_F(DiagnosticsPageTest, AnAbortDuringTheSourceChecksNeverRunsTheDestination) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  TestSourceDiagnostics::Script script;
  // Holds the source's connect check open so that the abort lands in the middle of it. The wait
  // gives up the lock while it sleeps, which lets the test read the flag, and the 30 second limit
  // keeps a failing test from hanging.
  script.on_connect = [&] {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
  };
  TestSourceDiagnostics::SetScript(script);
  WizardHost* host = OpenOnReview(1);
  Choose(true, false, true);
  host->Sheet()->Next();
  ASSERT_TRUE(DrainUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return entered;
  }));
  // Counted while the source check is still held, so any increase by the end would come from a
  // destination check that should not have started.
  const size_t requests_before = cloud_.RequestCount();
  EXPECT_EQ(Page()->Control(D::kRerun).caption, u"&Abort Tests");
  // One button serves both purposes: it aborts while the checks run and reruns them afterwards.
  Page()->Click(D::kRerun);
  EXPECT_EQ(Page()->Control(D::kStatusTitle).text, kDiagnosticsAborting);
  EXPECT_FALSE(Page()->Control(D::kRerun).enabled);
  {
    // The flag is set under the mutex so the waiting check cannot miss it, and the block ends
    // before the notify because the woken thread needs that mutex.
    std::lock_guard<std::mutex> guard(lock);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(Done());
  EXPECT_TRUE(Page()->Aborted());
  EXPECT_EQ(Result(1), kFailed);
  for (int row = 6; row < D::kRows; ++row) {
    // A row without a description has no check in this run, so only described rows must say that
    // they were not started.
    if (!Description(row).empty()) {
      EXPECT_EQ(Result(row), kNotStarted) << row;
    }
  }
  EXPECT_EQ(cloud_.RequestCount(), requests_before);
  // The abort also stops the source's own later checks, not just the destination's.
  EXPECT_EQ(TestSourceDiagnostics::counters()->validates.load(), 0);
  // Next asks whether to go on anyway; Yes prepares the run.
  prompts_.answer_yes = true;
  host->Sheet()->Next();
  EXPECT_EQ(prompts_.questions.back().text, kDiagnosticsContinueQuestion);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  ASSERT_TRUE(OutputFinished());
  // An aborted diagnosis does not bar the migration: the user's 120 items all arrive.
  EXPECT_EQ(Stored(1), 120u);
}

TEST_F(DiagnosticsPageTest, RerunClearsTheRowsAndBackFromEstimationDoesNotRerun) {
  WizardHost* host = OpenOnReview(1);
  // The wizard was opened for one user; the second is in the list but unknown to the destination
  // until AddDestinationUser, so row 10 fails first and passes on the rerun.
  std::ofstream(user_list_, std::ios::app) << "u2\r\n";
  Choose(true, true, false);
  host->Sheet()->Next();
  ASSERT_TRUE(Done());
  ASSERT_EQ(Result(10), kFailed);
  Page()->Click(D::kFirstHelp + 10);
  ASSERT_FALSE(Page()->Control(D::kErrorBox).text.empty());
  // The cause mended, the rerun starts from empty rows.
  AddDestinationUser(Address(2));
  Page()->Click(D::kRerun);
  // Runs what the click queued instead of waiting with Done(), because the cleared rows can be
  // seen only while the new run is still going.
  ASSERT_TRUE(dispatcher_.RunQueued());
  EXPECT_EQ(Page()->GetState(), D::RunState::kRunning);
  for (int row = 0; row < D::kRows; ++row) {
    EXPECT_TRUE(Result(row).empty()) << row;
    EXPECT_FALSE(HelpShown(row)) << row;
  }
  EXPECT_TRUE(Page()->Control(D::kErrorBox).text.empty());
  ASSERT_TRUE(Done());
  EXPECT_EQ(Result(10).rfind(u"Success", 0), 0u);
  EXPECT_EQ(Page()->Control(D::kResultLine).text, kDiagnosticsSucceeded);
  const int connects = TestSourceDiagnostics::counters()->connects.load();
  // One connection for the first run and one for the rerun.
  EXPECT_EQ(connects, 2);

  // On to the estimation, and back: the checks do not run again.
  host->Sheet()->Next();
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kEstimationPage);
  ASSERT_TRUE(DrainUntil([host] { return !host->Estimation()->Estimating(); }));
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kDiagnosticsPage);
  // Settles the queue first, so a rerun started by the return would already show in the state and
  // the counter.
  ASSERT_TRUE(DrainIdle());
  EXPECT_EQ(Page()->GetState(), D::RunState::kDone);
  EXPECT_EQ(TestSourceDiagnostics::counters()->connects.load(), connects);
  // Leaving for the review page and coming back does.
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  host->Sheet()->Next();
  ASSERT_TRUE(Done());
  // Entering from the review page starts a fresh run, which makes three connections in all.
  EXPECT_EQ(TestSourceDiagnostics::counters()->connects.load(), connects + 1);
  EXPECT_EQ(StoredAll(2), 0u);
}

}  // namespace
