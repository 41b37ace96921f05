// The master migration database as the engine sees it: runs, their users,
// the users' states and counts, and the texts of the error codes; and the
// no-op form that stands in when error reports are switched off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/ref_counted.h"

class UserAggregationTask;

// MigrationStatus of a user's row.
constexpr int32_t kUserStatusAdded = 0;
constexpr int32_t kUserStatusEstimationRunning = 1;
constexpr int32_t kUserStatusEstimationSucceeded = 2;
constexpr int32_t kUserStatusEstimationFailed = 3;
constexpr int32_t kUserStatusMigrationRunning = 4;
constexpr int32_t kUserStatusMigrationSucceeded = 5;
constexpr int32_t kUserStatusMigrationFailed = 6;

// A run that is not closed (see GetUnfinishedRuns).
struct UnfinishedRun {
  int32_t migration_id = 0;
  // The run recorded its result and only its end time is missing.
  bool has_result = false;
  // Users of the run, and those of them that ended (succeeded or failed).
  int32_t users = 0;
  int32_t ended_users = 0;
  // The latest end of a user's mail step, the last step of a user; 0 when
  // no user recorded one.
  int64_t last_user_end = 0;
};

// A user of a run that has no result (see GetUnfinishedRuns).
struct UnfinishedRunUser {
  int32_t migration_id = 0;
  std::u16string user_name;
  int32_t status = kUserStatusAdded;
};

class IMigrationMasterDb : public RefCounted {
 public:
  // The runs without a result or without an end time (a killed run, or one
  // that stopped before its end), and the users of those without a result;
  // both in id order.
  virtual HRESULT GetUnfinishedRuns(std::vector<UnfinishedRun>* runs, std::vector<UnfinishedRunUser>* users) = 0;
  virtual HRESULT AddMigration(const char16_t* display_name, int64_t start_time, int32_t* migration_id) = 0;
  virtual HRESULT SetMigrationEndTime(int32_t migration_id, int64_t end_time) = 0;
  virtual HRESULT SetMigrationStatus(int32_t migration_id, HRESULT result) = 0;
  virtual HRESULT AddMigrationUser(int32_t migration_id, const char16_t* user_name) = 0;
  // Removes the user's rows of every run, with their error rows.
  virtual HRESULT DeleteMigrationUser(const char16_t* user_name) = 0;
  // Sets the status and the result; with counts also the twelve item counts
  // and one error row per error code, all in one transaction.
  virtual HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status,
                                            HRESULT result, UserAggregationTask* counts) = 0;
  virtual HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status,
                                            UserAggregationTask* counts) = 0;
  virtual HRESULT SetEmailMigrationStartTime(int32_t migration_id, const char16_t* user_name, int64_t time) = 0;
  virtual HRESULT SetEmailMigrationEndTime(int32_t migration_id, const char16_t* user_name, int64_t time) = 0;
  virtual HRESULT AddMigrationUserError(int32_t migration_id, const char16_t* error_code, const char16_t* user_name,
                                        int32_t count) = 0;
  virtual HRESULT AddError(const char16_t* error_code, int32_t error_type, const char16_t* description,
                           const char16_t* details) = 0;
  virtual HRESULT StartTxn() = 0;
  virtual HRESULT CommitTxn() = 0;
  virtual HRESULT RollbackTxn() = 0;
};

// Succeeds at everything without touching a file; a new run's id is 1.
class MasterMigrationDbDummy : public IMigrationMasterDb {
 public:
  static HRESULT CreateInstance(IMigrationMasterDb** master_db);

  HRESULT GetUnfinishedRuns(std::vector<UnfinishedRun>* runs, std::vector<UnfinishedRunUser>* users) override;
  HRESULT AddMigration(const char16_t* display_name, int64_t start_time, int32_t* migration_id) override;
  HRESULT SetMigrationEndTime(int32_t migration_id, int64_t end_time) override;
  HRESULT SetMigrationStatus(int32_t migration_id, HRESULT result) override;
  HRESULT AddMigrationUser(int32_t migration_id, const char16_t* user_name) override;
  HRESULT DeleteMigrationUser(const char16_t* user_name) override;
  HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status, HRESULT result,
                                    UserAggregationTask* counts) override;
  HRESULT UpdateMigrationUserStatus(int32_t migration_id, const char16_t* user_name, int32_t status,
                                    UserAggregationTask* counts) override;
  HRESULT SetEmailMigrationStartTime(int32_t migration_id, const char16_t* user_name, int64_t time) override;
  HRESULT SetEmailMigrationEndTime(int32_t migration_id, const char16_t* user_name, int64_t time) override;
  HRESULT AddMigrationUserError(int32_t migration_id, const char16_t* error_code, const char16_t* user_name,
                                int32_t count) override;
  HRESULT AddError(const char16_t* error_code, int32_t error_type, const char16_t* description,
                   const char16_t* details) override;
  HRESULT StartTxn() override;
  HRESULT CommitTxn() override;
  HRESULT RollbackTxn() override;

 private:
  MasterMigrationDbDummy() = default;
};
