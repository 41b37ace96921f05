// The closing of runs that a killed process left open, on a real master
// database: a run whose users had all ended gets its result and the last
// user's end, a run cut off during a user is interrupted, a run that only
// missed its end time gets one, and no run stays open.
#include <gtest/gtest.h>

#include <string>

#include "migration_db/master_migration_db.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/unfinished_runs.h"
#include "runconfig/source_fixture.h"

namespace {

constexpr int64_t kNow = 1800000000;

// One user of a run as the killed process left it.
struct LeftUser {
  const char16_t* name;
  int32_t status;
  HRESULT result;
  int64_t mail_end;  // 0: none recorded
};

// One run as the killed process left it, and what closing it must give.
struct LeftRun {
  const char* name;
  std::vector<LeftUser> users;
  bool result_recorded;  // S_OK recorded, end time missing
  const char* expected_result;
  int64_t expected_end;
};

class UnfinishedRunsTest : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    ASSERT_EQ(MasterMigrationDbImpl::CreateInstance(master_.Receive()), S_OK);
  }

  int32_t AddRun(const LeftRun& run) {
    int32_t id = 0;
    EXPECT_EQ(master_->AddMigration(Utf8ToUtf16(run.name).c_str(), 1700000000, &id), S_OK);
    for (const LeftUser& user : run.users) {
      EXPECT_EQ(master_->AddMigrationUser(id, user.name), S_OK);
      EXPECT_EQ(master_->UpdateMigrationUserStatus(id, user.name, user.status, user.result, nullptr), S_OK);
      if (user.mail_end != 0) {
        EXPECT_EQ(master_->SetEmailMigrationEndTime(id, user.name, user.mail_end), S_OK);
      }
    }
    if (run.result_recorded) {
      EXPECT_EQ(master_->SetMigrationStatus(id, S_OK), S_OK);
    }
    return id;
  }

  std::string RunText(int32_t id, const char* column) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
    if (!database) return "<no database>";
    const std::string sql = std::string("SELECT CAST(") + column + " AS TEXT) FROM Migrations WHERE MigrationId = " +
                            std::to_string(id);
    return QueryText(database.get(), sql.c_str());
  }
  std::string UserCode(int32_t id, const char16_t* user) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
    if (!database) return "<no database>";
    const std::string sql = "SELECT ErrorCode || '/' || MigrationStatus FROM MigrationUsers WHERE MigrationId = " +
                            std::to_string(id) + " AND Username = '" + Utf16ToUtf8(user) + "'";
    return QueryText(database.get(), sql.c_str());
  }

  RefPtr<IMigrationMasterDb> master_;
};

TEST_F(UnfinishedRunsTest, EveryRunGetsTheResultItsUsersReachedAndAnEnd) {
  const HRESULT items_failed = HR_ITEMS_FAILED;
  const std::vector<LeftRun> runs = {
      {"all users ended",
       {{u"a", kUserStatusMigrationSucceeded, S_OK, 1700000100},
        {u"b", kUserStatusMigrationFailed, items_failed, 1700000200}},
       false, "0x00000000", 1700000200},
      {"killed during a user",
       {{u"a", kUserStatusMigrationSucceeded, S_OK, 1700000300}, {u"b", kUserStatusMigrationRunning, S_OK, 0}},
       false, "0x80040123", 1700000300},
      {"killed before any user started",
       {{u"a", kUserStatusAdded, S_OK, 0}, {u"b", kUserStatusAdded, S_OK, 0}},
       false, "0x80040123", kNow},
      {"all ended without a mail end", {{u"a", kUserStatusMigrationFailed, items_failed, 0}}, false, "0x00000000",
       kNow},
      {"killed before its users were listed", {}, false, "0x80040123", kNow},
      {"result recorded, end missing", {{u"a", kUserStatusMigrationSucceeded, S_OK, 1700000400}}, true,
       "0x00000000", 1700000400},
  };
  std::vector<int32_t> ids;
  for (const LeftRun& run : runs) ids.push_back(AddRun(run));
  // A run that closed itself keeps what it wrote.
  int32_t closed = 0;
  ASSERT_EQ(master_->AddMigration(u"closed", 1700000000, &closed), S_OK);
  ASSERT_EQ(master_->SetMigrationStatus(closed, MakeHresult(0x80070005)), S_OK);
  ASSERT_EQ(master_->SetMigrationEndTime(closed, 1700000500), S_OK);

  ASSERT_EQ(CloseUnfinishedRuns(master_.get(), kNow), S_OK);

  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(RunText(ids[i], "ErrorCode"), runs[i].expected_result);
    EXPECT_EQ(RunText(ids[i], "EndTime"), std::to_string(runs[i].expected_end));
  }
  EXPECT_EQ(RunText(closed, "ErrorCode"), "0x80070005");
  EXPECT_EQ(RunText(closed, "EndTime"), "1700000500");
  // Users that had ended keep their own outcome; only the one cut off is
  // interrupted.
  EXPECT_EQ(UserCode(ids[0], u"a"), "0x00000000/5");
  EXPECT_EQ(UserCode(ids[0], u"b"), "0x80040120/6");
  EXPECT_EQ(UserCode(ids[1], u"a"), "0x00000000/5");
  EXPECT_EQ(UserCode(ids[1], u"b"), "0x80040123/6");
  EXPECT_EQ(UserCode(ids[2], u"a"), "0x80040123/6");

  // Nothing is left open for the next run to close again.
  std::vector<UnfinishedRun> left;
  std::vector<UnfinishedRunUser> users;
  ASSERT_EQ(master_->GetUnfinishedRuns(&left, &users), S_OK);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(users.empty());
  ASSERT_EQ(CloseUnfinishedRuns(master_.get(), kNow + 60), S_OK);
  EXPECT_EQ(RunText(ids[2], "EndTime"), std::to_string(kNow));
}

}  // namespace
