/*
 * Wraps a message iterator and hides the messages whose identity bytes the user's database has
 * recorded for the folder. CreateInstance does the costly work up front: it keeps the recorded
 * keys it meets on one walk of the inner iterator and derives the count from that walk. Afterwards
 * Reset and MoveNext move the inner iterator and then step over the hits, so the getters can pass
 * straight through to it. The first walk can leave the inner iterator at its end, so Reset has to
 * come before the first message is read.
 */
#include "mivex/mapi_migration/email/migrated_message_filter.h"

#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT MigratedMessageFilter::CreateInstance(IMigrationMessageIterator* inner, IMigrationUserDb* user_db,
                                              int32_t folder_id, IMigrationMessageIterator** out) {
  FRAME_BEGIN("MigratedMessageFilter::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(inner != nullptr && user_db != nullptr && out != nullptr);
  RefPtr<MigratedMessageFilter> created;
  created.Attach(new (std::nothrow) MigratedMessageFilter());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->inner_.Assign(inner);
  // The folder's recorded uploads, read at once: a folder none of whose
  // messages went up (every folder of a first run) needs no walk to count.
  std::unordered_set<std::string> recorded;
  FRAME_CHECK_HR(user_db->GetMigratedMessageKeys(folder_id, &recorded));
  bool has_current = false;
  if (!recorded.empty()) FRAME_CHECK_HR(inner->Reset(&has_current));
  int32_t skipped = 0;
  while (has_current) {
    const BYTE* id = nullptr;
    uint32_t length = 0;
    if (SUCCEEDED(inner->GetCurrentId(&id, &length)) && length > 0) {
      std::string key(reinterpret_cast<const char*>(id), length);
      // Only keys that are both recorded and met in the folder count, so records of messages no
      // longer there do not lower the total.
      if (recorded.count(key) != 0) {
        created->migrated_.insert(std::move(key));
        ++skipped;
      }
    }
    FRAME_CHECK_HR(inner->MoveNext(&has_current));
  }
  int32_t inner_count = 0;
  FRAME_CHECK_HR(inner->GetMessageCount(&inner_count));
  // With 10 inner messages and 3 skipped the count is 7. It stops at 0 should the folder shrink
  // between the walk and this call.
  created->count_ = inner_count > skipped ? inner_count - skipped : 0;
  if (skipped > 0) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"%d messages of the folder are already migrated and are left out.", skipped);
  }
  *out = created.Detach();
  FRAME_RETURN();
}

bool MigratedMessageFilter::CurrentIsMigrated() {
  const BYTE* id = nullptr;
  uint32_t length = 0;
  if (FAILED(inner_->GetCurrentId(&id, &length)) || length == 0) return false;
  // The key must be built from the bytes and their length exactly as in CreateInstance, or
  // recorded messages would be offered again.
  return migrated_.count(std::string(reinterpret_cast<const char*>(id), length)) != 0;
}

HRESULT MigratedMessageFilter::SkipMigrated(bool* has_current) {
  FRAME_BEGIN("MigratedMessageFilter::SkipMigrated", TRACE_CAT_MIGRATION);
  // Loops because recorded messages can follow one another. The empty-set test comes before the id
  // is read, so a folder without hits costs no id reads.
  while (*has_current && !migrated_.empty() && CurrentIsMigrated()) {
    FRAME_CHECK_HR(inner_->MoveNext(has_current));
  }
  FRAME_RETURN();
}

HRESULT MigratedMessageFilter::Reset(bool* has_current) {
  FRAME_BEGIN("MigratedMessageFilter::Reset", TRACE_CAT_MIGRATION);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  FRAME_CHECK_HR(inner_->Reset(has_current));
  FRAME_CHECK_HR(SkipMigrated(has_current));
  FRAME_RETURN();
}

HRESULT MigratedMessageFilter::MoveNext(bool* has_current) {
  FRAME_BEGIN("MigratedMessageFilter::MoveNext", TRACE_CAT_MIGRATION);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  FRAME_CHECK_HR(inner_->MoveNext(has_current));
  FRAME_CHECK_HR(SkipMigrated(has_current));
  FRAME_RETURN();
}

HRESULT MigratedMessageFilter::GetCurrent(bool read_only, IMigrationMessage** message) {
  return inner_->GetCurrent(read_only, message);
}

HRESULT MigratedMessageFilter::GetCurrentId(const BYTE** id, uint32_t* length) {
  return inner_->GetCurrentId(id, length);
}

HRESULT MigratedMessageFilter::GetMessageCount(int32_t* count) {
  FRAME_BEGIN("MigratedMessageFilter::GetMessageCount", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(count != nullptr);
  *count = count_;
  FRAME_RETURN();
}
