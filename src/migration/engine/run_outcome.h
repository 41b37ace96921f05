// What a run did, user by user: how many users ended succeeded or failed
// and the items of each data type migrated, failed and skipped. Tasks add
// their user from any thread as they end; the console prints the closing
// summary from it and the program's exit code says whether a user failed.
// A public-folder run counts its folders as users and their posts as mail,
// and besides them the folders that map to no group but hold posts, which
// did not migrate.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "migration_db/db_objects/user_aggregation_task.h"

// The items of one data type over every user of the run.
struct RunItemTotals {
  int64_t migrated = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
};

// One user's items of each data type in the run.
struct UserItemCounts {
  ItemCounts email;
  ItemCounts calendar;
  ItemCounts contacts;
};

class RunOutcome {
 public:
  // The counts of the user's database for the run.
  static UserItemCounts CountsOf(const UserAggregationTask& totals);
  // Raises the counts to what the folders saw: a database that could not
  // record every item (a full disk) must not make the summary count fewer
  // items migrated or failed than the console's folder lines showed.
  static void RaiseTo(const ItemCounts& seen, ItemCounts* counts);
  // Whether any item of a selected data type (kDataType* bits) failed.
  static bool HasFailedItems(const UserItemCounts& counts, int32_t data_types);

  // One user's end; `counts` (null when none are known) adds its items. A
  // user failed by the disk under the databases (IsDiskFailure) gives the
  // run its cause.
  void AddUser(bool failed, const UserItemCounts* counts, HRESULT result = S_OK);
  // The first disk failure a user ended with (S_OK when none): the cause the
  // run records as its result.
  HRESULT disk_failure() const;

  // A public folder that maps to no group, holding `posts` items (below 0:
  // a number that could not be read, counted as a folder with posts).
  void AddUnmappedFolder(int64_t posts);

  int32_t users_succeeded() const;
  int32_t users_failed() const;
  // The unmapped folders that hold posts (posts left behind: each a folder
  // that did not migrate) and their posts.
  int32_t unmapped_folders_with_posts() const;
  int64_t unmapped_posts() const;
  RunItemTotals email() const;
  RunItemTotals calendar() const;
  RunItemTotals contacts() const;

  // The closing block of the console: the users, then one line per
  // selected data type, then where the output log, the status files, the
  // databases and the trace are (an empty place is left out).
  struct Places {
    std::u16string output_log;
    std::u16string status_files;
    std::u16string databases;
    std::u16string trace;
  };
  std::u16string SummaryText(int32_t data_types, const Places& places) const;
  // The closing block of a public-folder run: the folders, their posts,
  // then the places as above.
  std::u16string PublicFolderSummaryText(const Places& places) const;

 private:
  mutable std::mutex lock_;
  int32_t succeeded_ = 0;
  int32_t failed_ = 0;
  HRESULT disk_failure_ = S_OK;
  RunItemTotals email_;
  RunItemTotals calendar_;
  RunItemTotals contacts_;
  int32_t unmapped_with_posts_ = 0;
  int64_t unmapped_posts_ = 0;
};
