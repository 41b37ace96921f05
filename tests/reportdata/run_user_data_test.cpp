// The run and user data over the sample written by the real database writer.
#include <gtest/gtest.h>

#include <algorithm>

#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/db_providers/db_user_provider.h"
#include "migration_db/master_migration_db.h"
#include "report_data_fixture.h"
#include "support/sqlite_query.h"

namespace {

// Checks the run and user providers against a sample of two runs, from the rows they read to the
// HTML cells they build. The setup writes the sample before each test, and two helpers turn a
// provider call into something easy to compare: a sorted list of names, or one run that is null
// when the id is unknown. Tests that need odd data change the master database first and query the
// provider afterwards, so the order of those steps matters. EmptyMasterTest leaves the sample out
// and covers a missing and an empty database.
class RunUserDataTest : public ReportDataTest {
 protected:
  void SetUp() override {
    ReportDataTest::SetUp();
    WriteSample();
  }

  // Sorted by bytes, so the expected lists below must follow that order: '5' comes before '<', and
  // '<' before 'b'. Duplicates stay in the vector, so a user listed twice fails a comparison.
  // EXPECT is used because ASSERT can't stand in a function that returns a value.
  std::vector<std::string> UserNames(const PageParameters& parameters) {
    ProviderList<DbUserProvider> users;
    EXPECT_EQ(S_OK, Provider<DbUserProvider>(kDataTypeUser)->GetUserDataList(parameters, &users));
    std::vector<std::string> names;
    for (const auto& user : users) names.push_back(Utf16ToUtf8(user->user_name));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Null means that no run has this id. The call must answer S_OK even then, which keeps a missing
  // run apart from a failed query. Id 0 asks for the aggregate.
  RefPtr<DbRunProvider> Run(int32_t run_id) {
    RefPtr<DbRunProvider> run;
    EXPECT_EQ(S_OK, Provider<DbRunProvider>(kDataTypeRun)->GetRunData({{u"run_id", FormatInt(run_id)}}, run.Receive()));
    return run;
  }
};

TEST_F(RunUserDataTest, TheRunListEndsWithTheAggregate) {
  ProviderList<DbRunProvider> runs;
  ASSERT_EQ(S_OK, Provider<DbRunProvider>(kDataTypeRun)->GetRunDataList({}, &runs));
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ(runs_.first_run, runs[0]->run_id);
  EXPECT_EQ(u"Sample run 1", runs[0]->description);
  EXPECT_EQ(runs_.second_run, runs[1]->run_id);
  EXPECT_EQ(0, runs[2]->run_id);
  EXPECT_EQ(u"Aggregate", runs[2]->description);
}

TEST_F(RunUserDataTest, RunTotalsAndTheirCells) {
  RefPtr<DbRunProvider> first = Run(runs_.first_run);
  ASSERT_TRUE(first);
  EXPECT_EQ(100, first->migrated_mails);
  // 100 mails in 8 seconds; the other run has no mail time at all.
  const std::vector<std::string> cells = CellTexts(first.get(), {});
  ASSERT_EQ(16u, cells.size());
  // 100 mails * 60 / 8 seconds = 750. CellTexts gives the bare text, without the markup and line
  // ends that Cells returns below.
  EXPECT_EQ("750", cells[8]);  // mails per minute
  EXPECT_EQ("", cells[2]);  // succeeded: no error link
  RefPtr<DbRunProvider> second = Run(runs_.second_run);
  ASSERT_TRUE(second);
  const std::vector<std::string> html = Cells(second.get(), {{u"run_id", u"2"}});
  ASSERT_EQ(16u, html.size());
  EXPECT_EQ("\u2014\n", html[8]);  // too short to measure
  EXPECT_EQ("<a href=\"error_list.html?run_id=2\">0x80070005\n</a>\n", html[2]);
  // Both counts link to the same page and differ in show: 'all' for six users, 'fail' for four.
  // The ampersand is escaped because the link stands in an HTML attribute.
  EXPECT_EQ("<a href=\"user_list.html?run_id=2&amp;show=all\">6\n</a>\n", html[3]);
  EXPECT_EQ("<a href=\"user_list.html?run_id=2&amp;show=fail\">4\n</a>\n", html[4]);
  EXPECT_GT(second->total_errors, 0);
  // Built from the provider's own total, which keeps the sample's error count out of the test; the
  // check above rules out zero.
  EXPECT_EQ("<a href=\"error_list.html?run_id=2\">" + std::to_string(second->total_errors) + "\n</a>\n", html[15]);
  // The cells moved into the list; a second rendering builds them again.
  EXPECT_EQ(0u, second->GetCellCount());
  EXPECT_EQ(16u, Cells(second.get(), {}).size());
  // No such run: S_OK and nothing; the aggregate counts every user once.
  EXPECT_FALSE(Run(99));
  RefPtr<DbRunProvider> aggregate = Run(0);
  ASSERT_TRUE(aggregate);
  EXPECT_EQ(u"Aggregate", aggregate->description);
  EXPECT_EQ(7, aggregate->total_users);
}

TEST_F(RunUserDataTest, ShowAllListsEveryUserAndAnyOtherValueTheFailedOnes) {
  const std::string run = std::to_string(runs_.second_run);
  const std::u16string run_id = Utf8ToUtf16(run);
  const std::vector<std::string> all = {"50%off&show=all#x@example.com", "<img src=x onerror=\"document.title='x'\">",
                                        "bob@example.com", "carol@example.com", "dom/ann:x", "o'brien@example.com"};
  const std::vector<std::string> failed = {"50%off&show=all#x@example.com",
                                           "<img src=x onerror=\"document.title='x'\">", "bob@example.com",
                                           "carol@example.com"};
  EXPECT_EQ(all, UserNames({{u"run_id", run_id}, {u"show", u"all"}}));
  EXPECT_EQ(failed, UserNames({{u"run_id", run_id}, {u"show", u"fail"}}));
  // The comparison with 'all' is case-sensitive, so 'ALL' is treated like other values and gives
  // the failed users.
  EXPECT_EQ(failed, UserNames({{u"run_id", run_id}, {u"show", u"ALL"}}));
  EXPECT_EQ(7u, UserNames({{u"run_id", u"0"}, {u"show", u"all"}}).size());
}

TEST_F(RunUserDataTest, UsersFailedWithAnErrorAreThoseWithThatCode) {
  const std::u16string run_id = FormatInt(runs_.second_run);
  // Item errors of bob and of the two users whose own result is it too.
  EXPECT_EQ((std::vector<std::string>{"50%off&show=all#x@example.com", "<img src=x onerror=\"document.title='x'\">",
                                      "bob@example.com"}),
            UserNames({{u"run_id", run_id}, {u"error_id", u"0x80041066"}}));
  // A user-level failure without failed items.
  EXPECT_EQ(std::vector<std::string>{"carol@example.com"},
            UserNames({{u"run_id", run_id}, {u"error_id", u"0x80041007"}}));
  EXPECT_EQ(std::vector<std::string>{"bob@example.com"}, UserNames({{u"run_id", u"0"}, {u"error_id", u"0x8004106a"}}));
  // The second run has this error, but the search stays within the run asked for, so the first
  // gives nothing.
  EXPECT_TRUE(UserNames({{u"run_id", FormatInt(runs_.first_run)}, {u"error_id", u"0x80041066"}}).empty());
  // The quotes are part of the value compared, and no error code equals it. Were the text pasted
  // into the statement, '1'='1' would hold for each row and names would come back. UserNames
  // expects S_OK, so this is no match rather than a failed query.
  EXPECT_TRUE(UserNames({{u"run_id", run_id}, {u"error_id", u"0x80041066' or '1'='1"}}).empty());
}

TEST_F(RunUserDataTest, UserCells) {
  const PageParameters parameters = {{u"run_id", FormatInt(runs_.second_run)}, {u"show", u"fail"}};
  ProviderList<DbUserProvider> users;
  ASSERT_EQ(S_OK, Provider<DbUserProvider>(kDataTypeUser)->GetUserDataList(parameters, &users));
  for (const auto& user : users) {
    const std::vector<std::string> cells = Cells(user.get(), parameters);
    ASSERT_EQ(12u, cells.size());
    if (user->user_name == kSampleFailedUser) {
      // Kept for its status 6; nothing failed, and like every user it links
      // to its summary.
      EXPECT_EQ("<a href=\"user_summary.html?run_id=2&amp;show=fail&amp;user_id=carol%40example.com\">carol@example.com\n</a>\n",
                cells[0]);
      EXPECT_EQ("Migration failed\n", cells[1]);
      EXPECT_EQ("<font color=\"red\">Failed with \n  <a href=\"error_list.html?run_id=2\">0x80041007\n  </a>\n</font>\n",
                cells[2]);
    } else if (user->user_name == kSampleQueryUser) {
      // In the link the name is percent-encoded: % becomes %25, & %26, = %3D, # %23 and @ %40.
      // Left as it is, the # would end the query and '&show=all' would read as a parameter of its
      // own. The visible text needs HTML escaping alone, which here changes just the &.
      EXPECT_EQ("<a href=\"user_summary.html?run_id=2&amp;show=fail&amp;user_id=50%25off%26show%3Dall%23x%40example.com\">"
                "50%off&amp;show=all#x@example.com\n</a>\n",
                cells[0]);
    } else if (user->user_name == kSampleMarkupUser) {
      EXPECT_EQ(std::string::npos, cells[0].find("<img")) << cells[0];
    }
  }
}

TEST_F(RunUserDataTest, OneUserIsFoundByItsBoundName) {
  DbUserProvider* provider = Provider<DbUserProvider>(kDataTypeUser);
  // The elements of a braced list need one common type here, hence the explicit std::u16string
  // around the literal for the aggregate.
  for (const std::u16string& run_id : {FormatInt(runs_.second_run), std::u16string(u"0")}) {
    RefPtr<DbUserProvider> user;
    ASSERT_EQ(S_OK, provider->GetUserData({{u"run_id", run_id}, {u"user_id", kSampleObrien}}, user.Receive()));
    ASSERT_TRUE(user);
    EXPECT_EQ(kSampleObrien, user->user_name);
    EXPECT_EQ(u"Migration succeeded", user->status_text);
    EXPECT_EQ(2, user->total_emails);
  }
  RefPtr<DbUserProvider> none;
  EXPECT_EQ(S_OK, provider->GetUserData({{u"run_id", u"2"}, {u"user_id", u"x' or '1'='1"}}, none.Receive()));
  EXPECT_FALSE(none);
}

TEST_F(RunUserDataTest, StatusTextsAndUnknownStatus) {
  RefPtr<IMigrationMasterDb> master;
  ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master.Receive()));
  ASSERT_EQ(S_OK, master->AddMigrationUser(runs_.second_run, u"nine@example.com"));
  // 9 lies outside the known statuses 0 to 6. It is stored without an error, and the provider
  // shows the text of status 0 for it.
  ASSERT_EQ(S_OK, master->UpdateMigrationUserStatus(runs_.second_run, u"nine@example.com", 9, nullptr));
  master.Release();
  RefPtr<DbUserProvider> user;
  ASSERT_EQ(S_OK, Provider<DbUserProvider>(kDataTypeUser)
                      ->GetUserData({{u"run_id", u"2"}, {u"user_id", u"nine@example.com"}}, user.Receive()));
  ASSERT_TRUE(user);
  EXPECT_EQ(u"Ready for Migration", user->status_text);
  const char16_t* expected[] = {u"Ready for Migration", u"Estimation started", u"Estimation succeeded",
                                u"Estimation failed",   u"Migration started",  u"Migration succeeded",
                                u"Migration failed",    u"Ready for Migration"};
  // Index 7 stands for status -1: the last entry of the table repeats the text of status 0, the
  // fallback for a negative value.
  for (int32_t status = 0; status < 8; ++status) {
    EXPECT_EQ(std::u16string(expected[status]), UserDataProvider::GetStatusText(status == 7 ? -1 : status));
  }
}

TEST_F(RunUserDataTest, AWronglyTypedColumnEndsTheListWithTheRowsBeforeIt) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
  ASSERT_TRUE(database);
  // A status held as text, on a user in the middle of the run's users.
  ASSERT_EQ(S_OK, database->Exec("INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus) "
                                 "VALUES (2, 'm@example.com', 'x')"));
  // The rows the view yields before the bad one, in the order it yields them.
  std::vector<std::string> before;
  {
    // The inner block destroys the statement before Close: SQLite reports a connection as busy
    // while a prepared statement is open on it.
    SqliteStatement statement;
    // SQLite can keep 'x' as text in a column meant for numbers. typeof reports how a value is
    // stored, so the bad row is recognised without reading its status as a number.
    ASSERT_EQ(S_OK, statement.PrepareQuery(database.get(),
                                           "select Username, typeof(MigrationStatus) from ViewUserDetails where "
                                           "MigrationId = 2"));
    bool done = false;
    while (SUCCEEDED(statement.Step(&done)) && !done) {
      const char16_t* name = nullptr;
      const char16_t* type = nullptr;
      ASSERT_EQ(S_OK, statement.GetColumnOrNull(0, &name));
      ASSERT_EQ(S_OK, statement.GetColumnOrNull(1, &type));
      if (std::u16string(type) == u"text") break;
      before.push_back(Utf16ToUtf8(name));
    }
  }
  ASSERT_EQ(S_OK, database->Close());
  ASSERT_FALSE(before.empty());
  // The run now has seven users, six from the sample and the planted one. Fewer than seven names
  // show that the loop stopped at the bad row instead of passing it.
  ASSERT_LT(before.size(), 7u);
  ProviderList<DbUserProvider> users;
  ASSERT_EQ(S_OK, Provider<DbUserProvider>(kDataTypeUser)->GetUserDataList({{u"run_id", u"2"}, {u"show", u"all"}}, &users));
  std::vector<std::string> names;
  // UserNames would sort the names; here the order of the view matters too.
  for (const auto& user : users) names.push_back(Utf16ToUtf8(user->user_name));
  EXPECT_EQ(before, names);
}

// The check of a run id answers as GetRunData does, without its totals.
TEST_F(RunUserDataTest, HasRunFindsExactlyTheRunsThatGetRunDataFinds) {
  DbRunProvider* provider = Provider<DbRunProvider>(kDataTypeRun);
  const struct {
    int32_t run_id;
    bool found;
  } cases[] = {{runs_.first_run, true}, {runs_.second_run, true}, {runs_.second_run + 1, false}, {0, false},
               {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_id);
    const PageParameters parameters = {{u"run_id", FormatInt(c.run_id)}};
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails.
    bool found = !c.found;
    ASSERT_EQ(S_OK, provider->HasRun(parameters, &found));
    EXPECT_EQ(c.found, found);
    // Id 0 is left out: HasRun answers false for it, while GetRunData returns the aggregate.
    if (c.run_id > 0) {
      EXPECT_EQ(c.found, static_cast<bool>(Run(c.run_id)));
    }
  }
  EXPECT_EQ(E_INVALIDARG, provider->HasRun({{u"run_id", u"1"}}, nullptr));
  // Without the run view GetRunData finds nothing, and neither does the check.
  RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
  ASSERT_TRUE(database);
  // The tables keep the run's data; with the view gone, both calls still answer S_OK and report no
  // run.
  ASSERT_EQ(S_OK, database->Exec("DROP VIEW ViewRunDetails"));
  bool found = true;
  ASSERT_EQ(S_OK, provider->HasRun({{u"run_id", FormatInt(runs_.first_run)}}, &found));
  EXPECT_FALSE(found);
  EXPECT_FALSE(Run(runs_.first_run));
}

class EmptyMasterTest : public ReportDataTest {};

TEST_F(EmptyMasterTest, AMissingMasterFileFailsTheRunAndUserQueries) {
  const PageParameters parameters = {{u"run_id", u"1"}, {u"show", u"all"}, {u"user_id", u"a@example.com"}};
  ProviderList<DbRunProvider> runs;
  EXPECT_EQ(HR_FILE_NOT_FOUND, Provider<DbRunProvider>(kDataTypeRun)->GetRunDataList(parameters, &runs));
  RefPtr<DbRunProvider> run;
  EXPECT_EQ(HR_FILE_NOT_FOUND, Provider<DbRunProvider>(kDataTypeRun)->GetRunData(parameters, run.Receive()));
  // Starts true to show that HasRun clears it even on failure.
  bool found = true;
  EXPECT_EQ(HR_FILE_NOT_FOUND, Provider<DbRunProvider>(kDataTypeRun)->HasRun(parameters, &found));
  EXPECT_FALSE(found);
  ProviderList<DbUserProvider> users;
  EXPECT_EQ(HR_FILE_NOT_FOUND, Provider<DbUserProvider>(kDataTypeUser)->GetUserDataList(parameters, &users));
  RefPtr<DbUserProvider> user;
  EXPECT_EQ(HR_FILE_NOT_FOUND, Provider<DbUserProvider>(kDataTypeUser)->GetUserData(parameters, user.Receive()));
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(run);
}

TEST_F(EmptyMasterTest, AnEmptyMigrationsTableGivesOnlyTheAggregate) {
  RefPtr<IMigrationMasterDb> master;
  // Creating the writer is enough to make a database with an empty Migrations table; no run is
  // added before its release.
  ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master.Receive()));
  master.Release();
  ProviderList<DbRunProvider> runs;
  ASSERT_EQ(S_OK, Provider<DbRunProvider>(kDataTypeRun)->GetRunDataList({}, &runs));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(0, runs[0]->run_id);
  EXPECT_EQ(u"Aggregate", runs[0]->description);
  // The aggregate of nothing has no mail time: no rate to show.
  RefPtr<DbRunProvider> aggregate;
  ASSERT_EQ(S_OK, Provider<DbRunProvider>(kDataTypeRun)->GetRunData({}, aggregate.Receive()));
  ASSERT_TRUE(aggregate);
  // Cell 8 is the mail rate, which reads 750 for the first sample run.
  EXPECT_EQ(u"\u2014", Utf8ToUtf16(CellTexts(aggregate.get(), {})[8]));
}

}  // namespace
