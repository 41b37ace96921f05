// The roll-up of one user's run: the item counts and error counts that the
// report views of the user's database give for the run, and the counts of
// every item of the user in the state its latest run left it, read so that
// the engine can write them into the master database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migration_db/db_objects/db_connection.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

// Counts of one kind of item.
struct ItemCounts {
  int32_t total = 0;
  int32_t success = 0;
  int32_t temporary_failures = 0;
  int32_t permanent_failures = 0;
};

struct UserErrorCount {
  std::u16string error_code;
  int32_t count = 0;
};

class UserAggregationTask {
 public:
  UserAggregationTask(int32_t migration_id, const char16_t* user_name);
  virtual ~UserAggregationTask();
  UserAggregationTask(const UserAggregationTask&) = delete;
  UserAggregationTask& operator=(const UserAggregationTask&) = delete;

  // OpenConnection, LoadMessageData, LoadErrorData; the first failure ends
  // it and what was read before stays. Then LoadLatestData, whose failure
  // (a database made before its view) only leaves has_latest() false.
  virtual HRESULT DoWork();

  HRESULT OpenConnection();
  // The run's row of ViewMessageUserRollUp; without a row the counts stay 0.
  HRESULT LoadMessageData();
  // The run's rows of ViewMessageErrorRollUp, in row order.
  HRESULT LoadErrorData();
  // The row of ViewMessageUserLatestRollUp: every item once, in the state of
  // its latest run; without items the counts are 0.
  HRESULT LoadLatestData();

  // Raises the run's counts to what the run saw of each kind when its
  // database could not record it all (a full disk): the latest states, when
  // read, rise by the same numbers, and the failures no row records are
  // counted under `code` (none when it is empty). Counts never fall.
  void RaiseRunCounts(const ItemCounts& email, const ItemCounts& calendar, const ItemCounts& contacts,
                      const std::u16string& code);

  int32_t migration_id() const { return migration_id_; }
  const char16_t* user_name() const { return user_name_.c_str(); }
  const ItemCounts& email() const { return email_; }
  const ItemCounts& calendar() const { return calendar_; }
  const ItemCounts& contacts() const { return contacts_; }
  const std::vector<UserErrorCount>& errors() const { return errors_; }
  bool has_latest() const { return has_latest_; }
  const ItemCounts& latest_email() const { return latest_email_; }
  const ItemCounts& latest_calendar() const { return latest_calendar_; }
  const ItemCounts& latest_contacts() const { return latest_contacts_; }

 private:
  int32_t migration_id_;
  std::u16string user_name_;
  ItemCounts email_;
  ItemCounts calendar_;
  ItemCounts contacts_;
  std::vector<UserErrorCount> errors_;
  bool has_latest_ = false;
  ItemCounts latest_email_;
  ItemCounts latest_calendar_;
  ItemCounts latest_contacts_;
  RefPtr<DbConnection> connection_;
};
