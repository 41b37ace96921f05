// A store keeps its settings and armed failures in memory; what a
// transaction wrote and then rolled back is not among them.
#include "store_test_support.h"

TEST_F(StoreFixture, SettingsAndFailuresReadFromMemoryFollowCommitsAndRollbacks) {
  StoreFile* file = dynamic_cast<LocalStore*>(store_.get())->file();
  int64_t limit = 0;
  ASSERT_EQ(S_OK, file->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(kDefaultValueLimit, limit);
  EXPECT_EQ(S_OK, file->CheckFault("GetProps", 0, 0));

  ASSERT_EQ(S_OK, file->PutSetting("value_limit", 456));
  ASSERT_EQ(S_OK, file->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(456, limit);

  ASSERT_EQ(S_OK, file->Begin());
  ASSERT_EQ(S_OK, file->PutSetting("value_limit", 789));
  ASSERT_EQ(S_OK, file->AddFault("GetProps", E_FAIL, 1, 0, 0));
  ASSERT_EQ(S_OK, file->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(789, limit);
  file->Rollback();
  ASSERT_EQ(S_OK, file->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(456, limit);
  EXPECT_EQ(S_OK, file->CheckFault("GetProps", 0, 0));

  // Armed twice in a committed transaction: hit twice, then no more.
  ASSERT_EQ(S_OK, file->Begin());
  ASSERT_EQ(S_OK, file->AddFault("GetProps", E_FAIL, 2, 0, 0));
  ASSERT_EQ(S_OK, file->Commit());
  EXPECT_EQ(E_FAIL, file->CheckFault("GetProps", 0, 0));
  EXPECT_EQ(E_FAIL, file->CheckFault("GetProps", 0, 0));
  EXPECT_EQ(S_OK, file->CheckFault("GetProps", 0, 0));
}
