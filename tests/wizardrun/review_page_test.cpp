// The review page: the summary, the run choices and the preparation of a
// run, over the test source and the fake cloud.
#include "wizardrun/wizardrun_fixture.h"

namespace {

using M = MigrationConfigurationData;
using R = ReviewDialog;

// Adds nothing to WizardRunTest; the subclass only gives these tests their own suite name. Each
// test still starts with new prompts, a new dispatcher and no host.
class ReviewPageTest : public WizardRunTest {};

// OpenOnReview has already filled in a run by profile, so a case sets only what differs from that.
// This is why the "profile" case has an empty function and still expects "test source".
TEST_F(ReviewPageTest, TheSummaryNamesEachSourceWay) {
  struct Case {
    const char* name;
    std::function<void(M*)> set;
    const char16_t* source;
    const char16_t* label;
    const char16_t* value;
    // False for the cases that turn is_exchange off. The range's text is checked in those cases
    // too, since the page fills it in even while the control is hidden.
    bool calendar_range_shown;
  } const cases[] = {
      {"server",
       [](M* s) {
         M::SetNumber(&s->mivex_source, 0);
         M::SetText(&s->exchange_admin, u"admin");
         M::SetText(&s->server_name, u"mail.lab.example");
       },
       u"Microsoft\u00ae Exchange Server", u"Server:", u"admin@mail.lab.example", true},
      {"profile", [](M*) {}, u"Microsoft\u00ae Exchange Server", u"Profile Name:", u"test source", true},
      {"pst",
       [](M* s) {
         M::SetNumber(&s->mivex_source, 2);
         M::SetText(&s->psts_folder_path, u"/srv/pst");
       },
       u"PST Files", u"PST base folder path:", u"/srv/pst", true},
      {"cyrus with its administrator",
       [](M* s) {
         M::SetSwitch(&s->is_exchange, false);
         M::SetText(&s->server_name, u"imap.lab.example");
         M::SetText(&s->imap_server_type, u"Cyrus IMAP");
         M::SetText(&s->imap_admin_user, u"cyradm");
       },
       u"IMAP", u"Server:", u"cyradm@imap.lab.example", false},
      {"another IMAP server ignores an administrator",
       [](M* s) {
         // Differs from the case before only in the server type and keeps the same administrator.
         // The expected value without "cyradm@" therefore shows that the type alone decides
         // whether the name is put in front.
         M::SetSwitch(&s->is_exchange, false);
         M::SetText(&s->server_name, u"imap.lab.example");
         M::SetText(&s->imap_server_type, u"Other IMAP Server");
         M::SetText(&s->imap_admin_user, u"cyradm");
       },
       u"IMAP", u"Server:", u"imap.lab.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces host_, which destroys the previous round's wizard, so no pointer taken
    // from an earlier host may be kept across rounds.
    WizardHost* host = OpenOnReview(1);
    ASSERT_NE(host, nullptr);
    c.set(host->Sheet()->Settings());
    M::SetText(&host->Sheet()->Settings()->email_migration_start_date, u"2024-01-01");
    // The review page is already showing, filled from the settings as they were before c.set.
    // Activating it again makes it read the changed ones.
    host->Sheet()->SetActivePage(kReviewPage);
    R* review = host->Review();
    EXPECT_EQ(review->Control(R::kSource).text, c.source);
    EXPECT_EQ(review->Control(R::kSourceLabel).text, c.label);
    EXPECT_EQ(review->Control(R::kSourceValue).text, c.value);
    EXPECT_EQ(review->Control(R::kDataList).text, u"Email");
    EXPECT_EQ(review->Control(R::kDomain).text, U16(kEngineDomain));
    EXPECT_EQ(review->Control(R::kAdmin).text, U16(kAdministrator));
    EXPECT_EQ(review->Control(R::kFileLabel).text, u"User list filename:");
    EXPECT_EQ(review->Control(R::kFile).text, U16(user_list_));
    EXPECT_EQ(review->Control(R::kEmailRange).text, u"On or after 2024-01-01");
    EXPECT_EQ(review->Control(R::kCalendarRange).text, u"None (Migrate All)");
    EXPECT_EQ(review->Control(R::kCalendarRange).visible, c.calendar_range_shown);
    EXPECT_FALSE(review->Control(R::kCalendarRange).enabled);
    // Neither the fixture nor a case sets the number of accounts, so 25 is what the settings start
    // with.
    EXPECT_EQ(review->Control(R::kOptions).text, u"Migrate 25 accounts at a time.");
    for (int id : {R::kEditStep1, R::kEditStep2, R::kEditStep3, R::kEditOptions}) {
      EXPECT_TRUE(review->Control(id).visible);
    }
  }
}

TEST_F(ReviewPageTest, EditLinksGoBackToTheirStep) {
  WizardHost* host = OpenOnReview(1);
  // Two links share a target: the options are edited on the step 3 page, so four links lead to
  // three pages.
  const std::pair<int, size_t> links[] = {
      {R::kEditStep1, kStep1Page}, {R::kEditStep2, kStep2Page}, {R::kEditStep3, kStep3Page}, {R::kEditOptions, kStep3Page}};
  for (const auto& [id, page] : links) {
    // The click of the round before left the review page, so it has to be shown again before the
    // next link is clicked.
    host->Sheet()->SetActivePage(kReviewPage);
    host->Review()->Click(id);
    EXPECT_EQ(host->Sheet()->ActiveIndex(), page);
    EXPECT_TRUE(host->Review()->Link(id)->visited());
  }
}

TEST_F(ReviewPageTest, PublicFoldersGoStraightToTheOutputPage) {
  WizardHost* host = OpenOnReview(1);
  // Set after OpenOnReview, so the page must be activated once more before the run choices change.
  M::SetSwitch(&host->Sheet()->Settings()->is_migrate_public_folders, true);
  host->Sheet()->SetActivePage(kReviewPage);
  R* review = host->Review();
  // Both choices are forced off and locked while Migrate is on, so Next below can start a run
  // without a call to Choose.
  for (int id : {R::kRunDiagnostics, R::kEstimate}) {
    EXPECT_FALSE(review->Control(id).checked);
    EXPECT_FALSE(review->Control(id).enabled);
  }
  EXPECT_TRUE(review->Control(R::kMigrate).checked);
  EXPECT_EQ(review->Control(R::kFileLabel).text, u"Folder list filename:");
  EXPECT_EQ(review->Control(R::kOptions).text, u"None");
  EXPECT_FALSE(review->Control(R::kOptions).enabled);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  ASSERT_TRUE(OutputFinished());
  // Public folders alone ran (no runner is registered here, so the run
  // failed), never the users' mail.
  EXPECT_EQ(host->Sheet()->Buttons().cancel_caption, u"E&xit");
  ASSERT_FALSE(prompts_.messages.empty());
  EXPECT_EQ(prompts_.messages.back().text, kMigrationFailed);
  EXPECT_EQ(Stored(1), 0u);
}

// With no estimate and no migration chosen, Next must stop before anything is prepared: one error
// box, the same active page, and MigrationPrepared still false.
TEST_F(ReviewPageTest, NeitherEstimateNorMigrateKeepsThePage) {
  WizardHost* host = OpenOnReview(1);
  Choose(false, false, false);
  host->Sheet()->Next();
  ASSERT_FALSE(prompts_.messages.empty());
  EXPECT_EQ(prompts_.messages.back().text, kCheckEstimateOrMigrate);
  EXPECT_EQ(prompts_.messages.back().caption, kErrorCaption);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  EXPECT_FALSE(host->Review()->MigrationPrepared());
}

TEST_F(ReviewPageTest, AMissingUserListShowsTheEnginesTextThenTheGenericOne) {
  WizardHost* host = OpenOnReview(2);
  // WriteSettings made a real list for two users; only the name is now pointed at a file that was
  // never written, so reading the list is what fails.
  M::SetText(&host->Sheet()->Settings()->migration_user_list_filename, U16(folder_.File("missing.csv")).c_str());
  host->Sheet()->SetActivePage(kReviewPage);
  Choose(false, true, true);
  host->Sheet()->Next();
  ASSERT_EQ(prompts_.messages.size(), 2u);
  EXPECT_FALSE(prompts_.messages[0].text.empty());
  // The engine's own wording is not fixed here. The first box must only say something, and
  // something other than the generic text that follows it.
  EXPECT_NE(prompts_.messages[0].text, kInitFailedText);
  EXPECT_EQ(prompts_.messages[1].text, kInitFailedText);
  EXPECT_EQ(prompts_.messages[1].caption, kErrorCaption);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  EXPECT_FALSE(host->Review()->MigrationPrepared());
  // Back and Cancel still work.
  EXPECT_TRUE(host->Sheet()->Buttons().back);
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep3Page);
  EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
}

TEST_F(ReviewPageTest, APreparedRunShowsTheReviewWithoutEditing) {
  WizardHost* host = OpenOnReview(1);
  // Replaces the larger mailbox from SetUp and has to come before Next, which starts the run. One
  // folder of five items is where the 5 stored messages at the end come from.
  TestSourceConfig::SetDefaultMailbox(Mailbox(1, 5));
  Choose(false, false, true);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  ASSERT_TRUE(OutputFinished());
  host->Output()->Click(MigrationOutputDialog::kSettingsLink);
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
  R* review = host->Review();
  for (int id : {R::kEditStep1, R::kEditStep2, R::kEditStep3, R::kEditOptions, R::kRunDiagnostics, R::kEstimate,
                 R::kMigrate}) {
    EXPECT_FALSE(review->Control(id).visible) << id;
  }
  // Unlike the controls in the loop above, this one is checked only for being disabled, not for
  // being hidden.
  EXPECT_FALSE(review->Control(R::kMigrateAll).enabled);
  EXPECT_FALSE(host->Sheet()->Buttons().next_shown);
  // Once a run is prepared, Back from the review returns to the output page. Before that it leads
  // to step 3, as the missing user list test shows.
  host->Sheet()->Back();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kOutputPage);
  EXPECT_EQ(Stored(1), 5u);
}

TEST_F(ReviewPageTest, SaveSettingsWritesTheFileOnce) {
  WizardHost* host = OpenOnReview(1);
  // Checking the box is itself the save. No Next follows, and the file must exist as soon as this
  // call returns.
  host->Review()->SetChecked(R::kSaveSettings, true);
  CoTaskMemStringW path;
  ASSERT_EQ(M::GetConfigFilePath(&path), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Utf16ToUtf8(path.get())));
  // The box locks itself after the save, which is what keeps the file from being written a second
  // time from this page.
  EXPECT_FALSE(host->Review()->Control(R::kSaveSettings).enabled);
  EXPECT_TRUE(prompts_.messages.empty());
}

}  // namespace
