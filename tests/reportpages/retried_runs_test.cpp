// The pages over runs that try the same items again, two of them killed:
// over all runs every item counts once, in the state of its latest run, so
// that the run summary, the user list, the user's page and the user's
// database give the same numbers; and the errors the user's later success
// left behind are history, listed apart and not counted.
#include <string>
#include <vector>

#include "migration_db/migration_db.h"
#include "report_pages_fixture.h"
#include "support/sqlite_query.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

class RetriedRunsPagesTest : public ReportPagesTest {
 protected:
  void SetUp() override {
    ReportPagesTest::SetUp();
    ASSERT_EQ(S_OK, WriteSampleRetriedRuns(&retried_));
  }

  // The cells of the user's row in a user list (empty when not listed).
  std::vector<std::string> UserRow(const std::string& link, const char16_t* user) {
    const auto page = Render(link);
    EXPECT_EQ(S_OK, page->result());
    const std::string rows = "//table[@border='1']/tbody/tr[td]";
    for (size_t row = 1; row <= page->Count(rows); ++row) {
      const std::string cells = "(" + rows + ")[" + std::to_string(row) + "]/td";
      if (page->Text(cells + "[1]") == Utf8(user)) return page->Texts(cells);
    }
    return {};
  }

  // A count of the user's database.
  static int32_t UserDbInt(const char16_t* user, const std::string& sql) {
    CoTaskMemStringW databases;
    if (FAILED(MigrationDb::GetMigrationDbPath(databases.Receive()))) return -1;
    RefPtr<SqliteDatabase> database = OpenTestDatabase(Utf16ToUtf8(databases.get()) + "/" + Utf8(user));
    return database ? QueryInt(database.get(), sql.c_str()) : -1;
  }

  SampleRetriedRuns retried_;
};

// Columns of a user row: 4-6 mail total, processed, failed; 7-9 calendar.
constexpr size_t kMailTotal = 3;
constexpr size_t kMailFailed = 5;
constexpr size_t kCalendarTotal = 6;
constexpr size_t kCalendarProcessed = 7;
constexpr size_t kCalendarFailed = 8;

TEST_F(RetriedRunsPagesTest, EveryPageCountsEachItemOnceInItsLatestState) {
  // The database: 24 events, each uploaded by its latest run.
  const std::string latest_events =
      "SELECT COUNT(*) FROM ViewLatestMessages m JOIN Folders f ON f.FolderId = m.FolderId WHERE f.FolderType = 1";
  ASSERT_EQ(kSampleRetriedEvents, UserDbInt(kSampleRetriedUser, latest_events));
  ASSERT_EQ(kSampleRetriedEvents, UserDbInt(kSampleRetriedUser, latest_events + " AND m.MigrationStatus = 2"));

  // The aggregate user list: the same, the user not failed.
  const std::vector<std::string> row = UserRow("user_list.html?run_id=0&show=all", kSampleRetriedUser);
  ASSERT_EQ(12u, row.size());
  EXPECT_EQ("Migration succeeded", row[1]);
  EXPECT_EQ(std::to_string(kSampleRetriedMails), row[kMailTotal]);
  EXPECT_EQ("0", row[kMailFailed]);
  EXPECT_EQ(std::to_string(kSampleRetriedEvents), row[kCalendarTotal]);
  EXPECT_EQ(std::to_string(kSampleRetriedEvents), row[kCalendarProcessed]);
  EXPECT_EQ("0", row[kCalendarFailed]);
  EXPECT_TRUE(UserRow("user_list.html?run_id=0&show=fail", kSampleRetriedUser).empty());

  // The user's page over all runs: its details and its folder table agree.
  const auto summary = Render("user_summary.html?run_id=0&show=all&user_id=dana%40example.com");
  ASSERT_EQ(S_OK, summary->result());
  EXPECT_EQ("Total Calendar Events : " + std::to_string(kSampleRetriedEvents),
            summary->Text("//ul/li[starts-with(normalize-space(.), 'Total Calendar Events')]"));
  EXPECT_EQ("Failed Calendar Events : 0",
            summary->Text("//ul/li[starts-with(normalize-space(.), 'Failed Calendar Events')]"));
  const std::string calendar_row = "//table[@border='1']/tbody/tr[normalize-space(td[1])='Calendar']/td";
  EXPECT_EQ(std::to_string(kSampleRetriedEvents), summary->Text("(" + calendar_row + ")[4]"));
  EXPECT_EQ("0", summary->Text("(" + calendar_row + ")[6]"));

  // The aggregate summary adds up the aggregate user list.
  const auto all = Render("user_list.html?run_id=0&show=all");
  ASSERT_EQ(S_OK, all->result());
  int64_t events = 0;
  int64_t failed_events = 0;
  int64_t mails_failed = 0;
  const std::string rows = "//table[@border='1']/tbody/tr[td]";
  for (size_t i = 1; i <= all->Count(rows); ++i) {
    const std::string cells = "(" + rows + ")[" + std::to_string(i) + "]/td";
    events += std::stoll(all->Text(cells + "[8]"));
    failed_events += std::stoll(all->Text(cells + "[9]"));
    mails_failed += std::stoll(all->Text(cells + "[6]"));
  }
  const auto main = Render("main.html?run_id=0");
  ASSERT_EQ(S_OK, main->result());
  EXPECT_EQ((std::vector<std::string>{"Total Calendar Entries Migrated : " + std::to_string(events - failed_events),
                                      "Failed Entries : " + std::to_string(failed_events)}),
            main->Texts("/html/body/table/tbody/tr[2]/td[3]/ul/li"));
  EXPECT_EQ("Failed Messages : " + std::to_string(mails_failed),
            main->Text("/html/body/table/tbody/tr[2]/td[2]/ul/li[2]"));
  const size_t failed_users = Render("user_list.html?run_id=0&show=fail")->Count(rows);
  EXPECT_EQ(std::to_string(failed_users), main->Text("//li[starts-with(., 'Failed Users :')]/a"));
}

TEST_F(RetriedRunsPagesTest, EachRunStillShowsWhatItDid) {
  struct RunCase {
    int32_t run;
    const char* status;
    int events;
    int failed;
  };
  const RunCase cases[] = {
      {retried_.first, "Migration failed", kSampleRetriedEvents, 6},
      {retried_.killed, "Migration failed", 6, 1},
      {retried_.killed_again, "Migration failed", 0, 0},
      {retried_.last, "Migration succeeded", 1, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.run);
    const std::vector<std::string> row =
        UserRow("user_list.html?run_id=" + std::to_string(c.run) + "&show=all", kSampleRetriedUser);
    ASSERT_EQ(12u, row.size());
    EXPECT_EQ(c.status, row[1]);
    EXPECT_EQ(std::to_string(c.events), row[kCalendarTotal]);
    EXPECT_EQ(std::to_string(c.failed), row[kCalendarFailed]);
  }
  // A killed run is closed with its code, on its own page.
  const auto killed = Render("main.html?run_id=" + std::to_string(retried_.killed));
  ASSERT_EQ(S_OK, killed->result());
  EXPECT_EQ("Failed with 0x80040123", killed->Text("//font[@color='red']"));
}

TEST_F(RetriedRunsPagesTest, ErrorsOfRunsWhoseUserSucceededLaterAreHistoryNotCurrentErrors) {
  const auto page = Render("error_list.html?run_id=0");
  ASSERT_EQ(S_OK, page->result());
  ASSERT_EQ((std::vector<std::string>{"Run Level Errors", "User Level Errors", "Message Level Errors",
                                      "Earlier Errors (history: their users succeeded in a later run)"}),
            page->Texts("/html/body/h4"));
  // Tables in heading order; the first cell of a row is its code.
  const std::string run_rows = "(/html/body/table[@border='1'])[1]/tbody/tr[td]";
  const std::string user_rows = "(/html/body/table[@border='1'])[2]/tbody/tr[td]";
  const std::string item_rows = "(/html/body/table[@border='1'])[3]/tbody/tr[td]";
  const std::string history_rows = "(/html/body/table[@border='1'])[4]/tbody/tr[td]";
  // The user finished after the kills: the killed runs are history, the
  // sample's failed run (whose users have not run again) still holds.
  EXPECT_EQ((std::vector<std::string>{"0x80070005"}), page->Texts(run_rows + "/td[1]"));
  const std::vector<std::string> user_codes = page->Texts(user_rows + "/td[1]");
  EXPECT_EQ(TextSet(user_codes).size(), user_codes.size());
  EXPECT_EQ(0u, TextSet(user_codes).count("0x80040123"));
  // The history: the two killed runs one row naming their one user (no link:
  // nobody is failed with it now), the first run's failed events and code.
  EXPECT_EQ(TextSet({"0x80040120", "0x80040123", "0x8004106a"}), TextSet(page->Texts(history_rows + "/td[1]")));
  const std::string interrupted = history_rows + "[normalize-space(td[1])='0x80040123']";
  EXPECT_EQ("Run interrupted", page->Text(interrupted + "/td[3]"));
  EXPECT_EQ("1", page->Text(interrupted + "/td[5]"));
  EXPECT_EQ(0u, page->Count(interrupted + "/td[5]/a"));
  EXPECT_EQ("7", page->Text(history_rows + "[normalize-space(td[1])='0x8004106a']/td[6]"));
  // The current item errors are the other sample users' alone.
  for (const std::string& messages : page->Texts(item_rows + "[normalize-space(td[1])='0x8004106a']/td[6]")) {
    EXPECT_EQ("2", messages);
  }

  // The summary's total counts what still holds: the rows of the current
  // lists, users and messages, and the failed run.
  int64_t current = static_cast<int64_t>(page->Count(run_rows));
  for (const std::string& users : page->Texts(user_rows + "/td[5]")) current += std::stoll(users);
  for (const std::string& messages : page->Texts(item_rows + "/td[6]")) current += std::stoll(messages);
  const auto main = Render("main.html?run_id=0");
  ASSERT_EQ(S_OK, main->result());
  EXPECT_EQ(std::to_string(current), main->Text("//li[starts-with(., 'Total Errors :')]/a"));

  // A killed run's own list names it once, with its user.
  const auto killed = Render("error_list.html?run_id=" + std::to_string(retried_.killed));
  ASSERT_EQ(S_OK, killed->result());
  EXPECT_EQ((std::vector<std::string>{"0x80040123"}), killed->Texts(run_rows + "/td[1]"));
  EXPECT_EQ((std::vector<std::string>{"0x80040123"}), killed->Texts(user_rows + "/td[1]"));
}

}  // namespace
