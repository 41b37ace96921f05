/*
 * Tallies how the users of a run ended and renders the tallies as the closing console text. The
 * static helpers work only on the caller's data: they turn a user's database totals into counts,
 * raise them to what was seen and test them for failures. AddUser and AddUnmappedFolder then add
 * to the shared sums under one mutex. Each accessor locks for itself, so two calls may show
 * different moments, while a summary holds the lock for its whole text and shows one.
 */
#include "migration/engine/run_outcome.h"

#include <algorithm>
#include <utility>

#include "migration/engine/migration_params.h"
#include "platform/code_page.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

int32_t FailedOf(const ItemCounts& counts) { return counts.temporary_failures + counts.permanent_failures; }

// What the total holds beyond successes and failures counts as skipped: total 10 with 6 migrated
// and 3 failed adds 1. A total below that sum adds no skips, so it cannot take away those of
// earlier users. AddUser calls this with the lock held.
void Add(const ItemCounts& counts, RunItemTotals* totals) {
  const int32_t failed = FailedOf(counts);
  totals->migrated += counts.success;
  totals->failed += failed;
  const int32_t rest = counts.total - counts.success - failed;
  if (rest > 0) totals->skipped += rest;
}

std::string ItemCountsText(const char* label, const RunItemTotals& totals) {
  return std::string("  ") + label + " " + std::to_string(totals.migrated) + " migrated, " +
         std::to_string(totals.failed) + " failed, " + std::to_string(totals.skipped) + " skipped";
}

std::u16string ItemLine(const char* label, const RunItemTotals& totals) {
  return Utf8ToUtf16(ItemCountsText(label, totals) + "\n");
}

// Where the run's files are, one line each; an empty place is left out.
std::u16string PlacesText(const RunOutcome::Places& places) {
  std::u16string text;
  const std::pair<const char16_t*, const std::u16string*> lines[] = {
      {u"  Output log:  ", &places.output_log},
      {u"  Status files:", &places.status_files},
      {u"  Databases:   ", &places.databases},
      {u"  Trace:       ", &places.trace},
  };
  for (const auto& [label, place] : lines) {
    if (place->empty()) continue;
    text += label;
    text += u' ';
    text += *place;
    text += u'\n';
  }
  return text;
}

}  // namespace

UserItemCounts RunOutcome::CountsOf(const UserAggregationTask& totals) {
  return UserItemCounts{totals.email(), totals.calendar(), totals.contacts()};
}

// Raises each number and lowers none. With counts of 5 migrated, 2 failed, total 8 and seen 7
// migrated, 4 failed, total 9, the result is 7 migrated, 4 failed, total 11.
void RunOutcome::RaiseTo(const ItemCounts& seen, ItemCounts* counts) {
  counts->success = std::max(counts->success, seen.success);
  // Only the sums of failures are compared, and the shortfall is added as temporary failures; the
  // permanent ones stay as recorded.
  const int32_t unrecorded_failures = FailedOf(seen) - FailedOf(*counts);
  if (unrecorded_failures > 0) counts->temporary_failures += unrecorded_failures;
  // Comes last because it needs the raised numbers: the total must cover successes plus failures,
  // even where both given totals are smaller.
  counts->total = std::max({counts->total, seen.total, counts->success + FailedOf(*counts)});
}

bool RunOutcome::HasFailedItems(const UserItemCounts& counts, int32_t data_types) {
  return ((data_types & kDataTypeEmail) != 0 && FailedOf(counts.email) > 0) ||
         ((data_types & kDataTypeCalendar) != 0 && FailedOf(counts.calendar) > 0) ||
         ((data_types & kDataTypeContacts) != 0 && FailedOf(counts.contacts) > 0);
}

void RunOutcome::AddUser(bool failed, const UserItemCounts* counts, HRESULT result) {
  std::lock_guard<std::mutex> hold(lock_);
  ++(failed ? failed_ : succeeded_);
  // Only the first disk failure is kept; a later one does not replace it.
  if (disk_failure_ == S_OK && IsDiskFailure(result)) disk_failure_ = result;
  // Stands after the user count and the disk failure, so a user without item counts still enters
  // both.
  if (counts == nullptr) return;
  Add(counts->email, &email_);
  Add(counts->calendar, &calendar_);
  Add(counts->contacts, &contacts_);
}

// Three posts add one folder and 3 posts; -1 adds the folder alone, as there is no number to sum;
// 0 changes nothing.
void RunOutcome::AddUnmappedFolder(int64_t posts) {
  std::lock_guard<std::mutex> hold(lock_);
  if (posts == 0) return;
  ++unmapped_with_posts_;
  if (posts > 0) unmapped_posts_ += posts;
}

int32_t RunOutcome::unmapped_folders_with_posts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return unmapped_with_posts_;
}
int64_t RunOutcome::unmapped_posts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return unmapped_posts_;
}

int32_t RunOutcome::users_succeeded() const {
  std::lock_guard<std::mutex> hold(lock_);
  return succeeded_;
}
HRESULT RunOutcome::disk_failure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return disk_failure_;
}
int32_t RunOutcome::users_failed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}
RunItemTotals RunOutcome::email() const {
  std::lock_guard<std::mutex> hold(lock_);
  return email_;
}
RunItemTotals RunOutcome::calendar() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calendar_;
}
RunItemTotals RunOutcome::contacts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return contacts_;
}

// Reads the fields directly because the lock is already held: calling an accessor here would lock
// the same std::mutex twice on one thread.
std::u16string RunOutcome::SummaryText(int32_t data_types, const Places& places) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::u16string text = Utf8ToUtf16("Summary: " + std::to_string(succeeded_) + " users succeeded, " +
                                     std::to_string(failed_) + " users failed.\n");
  if ((data_types & kDataTypeEmail) != 0) text += ItemLine("Mail:     ", email_);
  if ((data_types & kDataTypeCalendar) != 0) text += ItemLine("Calendar: ", calendar_);
  if ((data_types & kDataTypeContacts) != 0) text += ItemLine("Contacts: ", contacts_);
  return text + PlacesText(places);
}

// Uses ItemCountsText instead of ItemLine for the posts, since that line goes on with the unmapped
// posts and ItemLine would end it first.
std::u16string RunOutcome::PublicFolderSummaryText(const Places& places) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::string text = "Summary: " + std::to_string(succeeded_) + " public folders succeeded, " +
                     std::to_string(failed_) + " public folders failed, " + std::to_string(unmapped_with_posts_) +
                     " public folders with posts mapped to no group.\n" + ItemCountsText("Posts:    ", email_) +
                     ", " + std::to_string(unmapped_posts_) + " not migrated (mapped to no group)\n";
  return Utf8ToUtf16(text) + PlacesText(places);
}
