// The master database's report views over runs, users and errors with the
// awkward values the writer can leave: counts never set, failure codes in
// either case, codes that are not failures, a run without users and error
// rows of a run that is gone. Each view gives what its definition says, and
// the views that count failed users find them through the partial index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "masterdb_fixture.h"
#include "migration_db/master_migration_db.h"

namespace {

class ReportViewResultsTest : public MasterDbTest {
 protected:
  void SetUp() override {
    MasterDbTest::SetUp();
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::CreateInstance(master_.Receive()));
    int32_t run = 0;
    for (const char16_t* name : {u"first", u"second", u"empty"}) {
      ASSERT_EQ(S_OK, master_->AddMigration(name, 1000, &run));
    }
    ASSERT_EQ(3, run);
    ExecOn(MasterPath(),
           "UPDATE Migrations SET ErrorCode = CASE MigrationId WHEN 1 THEN '0x80040113' WHEN 2 THEN '0x00000001' "
           "END");
    // Run, user, status, then mail, calendar and contacts (total, success,
    // fail, fail permanent), the mail start and end, the code.
    ExecOn(MasterPath(),
           "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus, EmailTotalCount, EmailSuccessCount, "
           "EmailFailCount, EmailFailPermanent, CalTotalCount, CalSuccessCount, CalFailCount, CalFailPermanent, "
           "ContactTotalCount, ContactSuccessCount, ContactFailCount, ContactFailPermanent, EmailMigStartTime, "
           "EmailMigEndTime, ErrorCode) VALUES "
           "(1, 'ann', 5, 10, 8, 2, 1, 4, 4, 0, 0, 2, 2, 0, 0, 100, 150, NULL), "
           "(1, 'bob', 6, 5, 5, 0, 0, NULL, NULL, NULL, NULL, 1, 1, 0, 0, 120, 130, '0X8004106B'), "
           "(1, 'cy', 5, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, NULL, '0xa0000001'), "
           "(1, 'dee', 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 95, '0x7fffffff'), "
           "(2, 'ann', 6, 20, 10, 5, 5, 2, 1, 1, 0, NULL, NULL, NULL, NULL, 200, 260, '0xC0000005'), "
           "(2, 'bob', 5, NULL, NULL, NULL, NULL, 1, 1, 0, 0, 3, 2, 1, 1, 210, 220, NULL), "
           "(2, 'eve', 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, NULL, '')");
    ExecOn(MasterPath(),
           "INSERT INTO MigrationUserErrors (MigrationId, ErrorCode, Username, NumOccurances) VALUES "
           "(1, '0x80041196', 'ann', 3), (1, '0x8004106b', 'bob', NULL), (2, '0x80041196', 'ann', 2), "
           "(9, '0x8004106b', 'zed', 5)");
  }

  RefPtr<IMigrationMasterDb> master_;
};

TEST_F(ReportViewResultsTest, ErrorCountsAddItemErrorsFailedUsersAndAFailedRun) {
  // Run 1: 3 item errors (and one row without a count), bob and cy failed
  // (dee's 0x7... is no failure), the run failed. Run 2: 2 item errors and
  // ann; eve's empty code and the run's 0x0... are no failures. Run 9 has
  // error rows only; run 3 has nothing.
  EXPECT_EQ((std::vector<std::string>{"1|6", "2|3", "9|5"}),
            Rows(MasterPath(), "SELECT * FROM ViewErrorCount ORDER BY MigrationId"));
  for (const char* run : {"1", "2", "9"}) {
    EXPECT_EQ(1u, Rows(MasterPath(), std::string("SELECT * FROM ViewErrorCount WHERE MigrationId = ") + run).size());
  }
  EXPECT_TRUE(Rows(MasterPath(), "SELECT * FROM ViewErrorCount WHERE MigrationId = 3").empty());
  // All runs: the 10 item errors, the users whose latest run failed them
  // (ann's 0xC0000005 and cy's; bob's run 1 code is not his latest) and run 1.
  EXPECT_EQ(std::vector<std::string>{"0|13"}, Rows(MasterPath(), "SELECT * FROM ViewErrorCountAggregate"));
  EXPECT_EQ((std::vector<std::string>{"1|0X8004106B|1", "1|0xa0000001|1", "2|0xC0000005|1"}),
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode, UsersAffected FROM ViewErrorUserDetails ORDER BY 1, 2"));
  EXPECT_EQ(std::vector<std::string>{"1|0x80040113|4"},
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode, UsersAffected FROM ViewErrorRunDetails"));
}

// Errors of runs whose users succeeded in a later run are history: the
// aggregate lists and count leave them out, and the history list names
// them. hal's run 4 was killed (hal left unended, closed as interrupted);
// run 5 finished him. Run 1 keeps its error: ann and cy have not succeeded
// since. bob succeeded in run 2, so his run 1 code and item row are history.
TEST_F(ReportViewResultsTest, ErrorsOfRunsWhoseUsersSucceededLaterAreHistory) {
  int32_t run = 0;
  for (const char16_t* name : {u"killed", u"clean"}) ASSERT_EQ(S_OK, master_->AddMigration(name, 2000, &run));
  ASSERT_EQ(5, run);
  ExecOn(MasterPath(), "UPDATE Migrations SET ErrorCode = CASE MigrationId WHEN 4 THEN '0x80040123' ELSE '0x00000000' "
                       "END WHERE MigrationId IN (4, 5)");
  ExecOn(MasterPath(),
         "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus, ErrorCode) VALUES "
         "(4, 'hal', 6, '0x80040123'), (5, 'hal', 5, '0x00000000')");
  ExecOn(MasterPath(), "INSERT INTO MigrationUserErrors VALUES (4, '0x8004106a', 'hal', 4)");
  // What still holds is what held before runs 4 and 5.
  EXPECT_EQ(std::vector<std::string>{"0|13"}, Rows(MasterPath(), "SELECT * FROM ViewErrorCountAggregate"));
  EXPECT_EQ(std::vector<std::string>{"1|0x80040113|3"},
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode, UsersAffected FROM ViewErrorRunAggregateDetails"));
  EXPECT_EQ((std::vector<std::string>{"0x8004106b|1|5", "0x80041196|1|5"}),
            Rows(MasterPath(), "SELECT ErrorCode, UsersAffected, MessagesAffected FROM ViewErrorAggregateDetails "
                               "ORDER BY ErrorCode"));
  EXPECT_EQ((std::vector<std::string>{"1|0X8004106B|1|0", "4|0x80040123|1|0", "4|0x8004106a|1|4",
                                      "1|0x8004106b|1|0"}),
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode, UsersAffected, MessagesAffected "
                               "FROM ViewErrorHistoryDetails ORDER BY ErrorCode"));
  // Each run's own list still names its errors.
  EXPECT_EQ(std::vector<std::string>{"4|0x80040123|1"},
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode, UsersAffected FROM ViewErrorRunDetails "
                               "WHERE MigrationId = 4"));
  EXPECT_EQ((std::vector<std::string>{"4|6"}), Rows(MasterPath(), "SELECT * FROM ViewErrorCount WHERE MigrationId = 4"));
  // Should hal fail again, run 4's error holds once more.
  ExecOn(MasterPath(), "UPDATE MigrationUsers SET MigrationStatus = 6, ErrorCode = '0x80040120' WHERE MigrationId = 5");
  EXPECT_EQ(std::vector<std::string>{"0|19"}, Rows(MasterPath(), "SELECT * FROM ViewErrorCountAggregate"));
  EXPECT_TRUE(Rows(MasterPath(), "SELECT * FROM ViewErrorHistoryDetails WHERE MigrationId = 4").empty());
}

TEST_F(ReportViewResultsTest, TheAggregateRunCountsEachUserOnceAndAddsEveryRunsMailTime) {
  // Five names; ann (failed items, status 6), bob (status 6, a failed
  // contact) and eve (her estimation failed, status 3) failed. The sums of
  // the aggregate users: 27 mails migrated by all runs, ann's 5 failed and 5
  // unprocessed of her latest run and eve's 7. Counts never set add nothing. Mail time: 150 - 90 and 260 - 200; the
  // run without users adds 0.
  EXPECT_EQ(std::vector<std::string>{"0|Aggregate||5|3|44|5|27|7|1|6|6|1|5|120"},
            Rows(MasterPath(), "SELECT * FROM ViewRunAggregate"));
  EXPECT_EQ((std::vector<std::string>{"1|4|2|19|2|17|60", "2|3|3|27|5|10|60", "3|0|0|0|0|0|0"}),
            Rows(MasterPath(),
                 "SELECT MigrationId, TotalUsers, FailedUsers, TotalMails, FailedMails, MigratedMails, "
                 "MailMigrationSeconds FROM ViewRunDetails ORDER BY MigrationId"));
}

// A user is failed in the aggregate as the user's latest run left it: fay
// failed in run 1 and succeeded in run 2, so she counts in run 1's failed
// users only; gus succeeded in run 1 and failed in run 2. The aggregate
// user list shows the same latest states.
TEST_F(ReportViewResultsTest, TheAggregateRunCountsUsersFailedByTheirLatestRun) {
  ExecOn(MasterPath(),
         "INSERT INTO MigrationUsers (MigrationId, Username, MigrationStatus, EmailTotalCount, EmailSuccessCount, "
         "EmailFailCount, ErrorCode) VALUES (1, 'fay', 6, 4, 2, 2, '0x80040120'), (2, 'fay', 5, 2, 2, 0, NULL), "
         "(1, 'gus', 5, 1, 1, 0, NULL), (2, 'gus', 6, 1, 0, 1, '0x80040120')");
  EXPECT_EQ((std::vector<std::string>{"1|3", "2|4", "3|0"}),
            Rows(MasterPath(), "SELECT MigrationId, FailedUsers FROM ViewRunDetails ORDER BY MigrationId"));
  // ann, bob, eve and gus.
  EXPECT_EQ(std::vector<std::string>{"7|4"}, Rows(MasterPath(), "SELECT TotalUsers, FailedUsers FROM ViewRunAggregate"));
  EXPECT_EQ((std::vector<std::string>{"fay|5", "gus|6"}),
            Rows(MasterPath(), "SELECT Username, MigrationStatus FROM ViewUserAggregateDetails WHERE Username IN "
                               "('fay', 'gus') ORDER BY Username"));
}

TEST_F(ReportViewResultsTest, TheAggregateUserHasTheLatestRunsResultAndItsItemsLatestStates) {
  // In name order: the latest run's status and code. Without the user's
  // latest item states, the items migrated by every run added up and the
  // failed and unprocessed items of the latest run (not processed never
  // below 0): ann's two mails that failed in run 1 are not failed again.
  EXPECT_EQ((std::vector<std::string>{"ann|2|6|0xC0000005|18|0|5|5|5|1|0|0|2|0|0|0|1",
                                      "bob|2|5||5|0|0|0|1|0|0|0|3|0|1|0|1",
                                      "cy|1|5|0xa0000001|3|0|0|0|0|0|0|0|0|0|0|0|1",
                                      "dee|1|5|0x7fffffff|1|0|0|0|0|0|0|0|0|0|0|0|1",
                                      "eve|2|3||0|0|0|7|0|0|0|0|0|0|0|0|1"}),
            Rows(MasterPath(), "SELECT * FROM ViewUserAggregateDetails"));
  EXPECT_EQ(std::vector<std::string>{"bob|2|5||5|0|0|0|1|0|0|0|3|0|1|0|1"},
            Rows(MasterPath(), "SELECT * FROM ViewUserAggregateDetails WHERE Username = 'bob'"));
  // With them (written by the roll-up of bob's latest run): every item once
  // in its latest state, one contact failed for now (not for good); the
  // aggregate run adds up the same figures.
  ExecOn(MasterPath(),
         "INSERT INTO MigrationUserTotals VALUES ('bob', 2, 6, 6, 0, 0, 1, 1, 0, 0, 4, 3, 1, 0)");
  EXPECT_EQ(std::vector<std::string>{"bob|2|5||6|0|0|0|1|0|0|0|3|1|0|0|1"},
            Rows(MasterPath(), "SELECT * FROM ViewUserAggregateDetails WHERE Username = 'bob'"));
  EXPECT_EQ(std::vector<std::string>{"5|3|45|5|28|7|1|6|6|1|5"},
            Rows(MasterPath(), "SELECT TotalUsers, FailedUsers, TotalMails, FailedMails, MigratedMails, "
                               "TotalCalendarEvents, FailedCalendarEvents, MigratedCalendarEvents, TotalContacts, "
                               "FailedContacts, MigratedContacts FROM ViewRunAggregate"));
}

TEST_F(ReportViewResultsTest, FailedUsersAreCountedFromThePartialIndex) {
  // The index holds the failed users only, and the views' test of a code is
  // the index's own, so the planner reads the index instead of every user.
  EXPECT_EQ((std::vector<std::string>{"1|0X8004106B", "1|0xa0000001", "2|0xC0000005"}),
            Rows(MasterPath(), "SELECT MigrationId, ErrorCode FROM MigrationUsers INDEXED BY MigrationUsersFailedIndex "
                               "WHERE (lower(substr(ErrorCode, 3, 1)) BETWEEN '8' AND '9' OR "
                               "lower(substr(ErrorCode, 3, 1)) BETWEEN 'a' AND 'f') ORDER BY 1, 2"));
  for (const char* query : {"SELECT * FROM ViewErrorCount WHERE MigrationId = 1", "SELECT * FROM ViewErrorCountAggregate",
                            "SELECT * FROM ViewErrorUserDetails WHERE MigrationId = 1"}) {
    std::string plan;
    for (const std::string& row : Rows(MasterPath(), std::string("EXPLAIN QUERY PLAN ") + query)) plan += row + "\n";
    EXPECT_NE(std::string::npos, plan.find("MigrationUsersFailedIndex")) << query << "\n" << plan;
  }
}

}  // namespace
