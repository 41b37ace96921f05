/*
 * Walks the messages of one folder that pass the date filter, from the highest message numbers
 * down, loading one window of numbers into the folder wrapper at a time. CreateInstance counts the
 * matches; Reset then starts at the top, and MoveNext goes through the loaded window before it
 * asks MoveToNextNonEmptyRange for a lower one. The loaded window is state of the shared folder
 * wrapper, so filtering or clearing that folder elsewhere during a walk would disturb it.
 */
#include <new>
#include <vector>

#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_message_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"
#include "imap_migration/imap_search_keys.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

IMAPMigrationMessageIterator::~IMAPMigrationMessageIterator() { folder_.Release(); }

// Gives the lowest number of the window that ends at top. Subtracting kWindowSize - 1 makes the
// window hold exactly kWindowSize numbers: if the size were 100, a total of 250 would give
// 151..250, then 51..150, then 1..50. Without the range search capability, everything from 1 to
// top is one window.
uint32_t IMAPMigrationMessageIterator::WindowLow(uint32_t top, int32_t search_caps) {
  if ((search_caps & kImapSearchRange) != 0 && top > kWindowSize) return top - (kWindowSize - 1);
  return 1;
}

HRESULT IMAPMigrationMessageIterator::CreateInstance(IMAPFolderWrapper* folder, const void* migration_guid,
                                                     const DateTime* start, const DateTime* end,
                                                     IMAPMigrationMessageIterator** iterator) {
  FRAME_BEGIN("IMAPMigrationMessageIterator::CreateInstance", TRACE_CAT_MIGRATION);
  if (iterator != nullptr) *iterator = nullptr;
  FRAME_CHECK_ARG(folder != nullptr && iterator != nullptr);
  // The holder drops the half-built iterator if counting fails; Detach passes it to the caller
  // only at the end.
  RefPtr<IMAPMigrationMessageIterator> created(new (std::nothrow) IMAPMigrationMessageIterator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->folder_.Assign(folder);
  created->migration_guid_ = migration_guid;
  created->start_ = start;
  created->end_ = end;
  created->next_top_ = folder->GetTotalMessageCount();
  FRAME_CHECK_HR_NO_ASSERT(created->InitMessageCount());
  *iterator = created.Detach();
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessageIterator::InitMessageCount() {
  FRAME_BEGIN("IMAPMigrationMessageIterator::InitMessageCount", TRACE_CAT_MIGRATION);
  message_count_ = 0;
  const uint32_t total = folder_->GetTotalMessageCount();
  if (folder_->estimation_finished()) {
    // The estimation's UIDs are already filtered: nothing is searched now.
    message_count_ = static_cast<int32_t>(total);
    FRAME_RETURN();
  }
  for (uint32_t top = total; top > 0;) {
    const uint32_t low = WindowLow(top, folder_->search_caps());
    FRAME_CHECK_HR_NO_ASSERT(folder_->InitWithMessageFilter(start_, end_, low, top));
    TRACE_LINE("IMAPMigrationMessageIterator::InitMessageCount", TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION,
               u"Imap message iterator iterated between %d and %d", static_cast<int32_t>(low),
               static_cast<int32_t>(top));
    int32_t count = 0;
    FRAME_CHECK_HR(folder_->GetMessageCount(&count));
    message_count_ += count;
    folder_->Clear();
    // low is at least 1, so this reaches 0 after the window that starts at 1 and ends the loop
    // without wrapping.
    top = low - 1;
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessageIterator::MoveToNextNonEmptyRange(bool* found) {
  FRAME_BEGIN("IMAPMigrationMessageIterator::MoveToNextNonEmptyRange", TRACE_CAT_MIGRATION);
  *found = false;
  while (next_top_ > 0) {
    const uint32_t low = WindowLow(next_top_, folder_->search_caps());
    FRAME_CHECK_HR_NO_ASSERT(folder_->InitWithMessageFilter(start_, end_, low, next_top_));
    // Lowered before the count is looked at, so the next call goes on below this window whether or
    // not it held messages.
    next_top_ = low - 1;
    int32_t count = 0;
    FRAME_CHECK_HR(folder_->GetMessageCount(&count));
    // A window with messages stays loaded, because GetCurrent and MoveNext read from it; only
    // empty ones are cleared.
    if (count > 0) {
      *found = true;
      break;
    }
    folder_->Clear();
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessageIterator::Reset(bool* has_current) {
  FRAME_BEGIN("IMAPMigrationMessageIterator::Reset", TRACE_CAT_MIGRATION);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  has_remembered_ = false;
  // Set first, so that a failure below leaves the iterator ended rather than standing on a cleared
  // folder.
  ended_ = true;
  folder_->Clear();
  if (message_count_ == 0) FRAME_RETURN();
  next_top_ = folder_->GetTotalMessageCount();
  FRAME_CHECK_HR_NO_ASSERT(MoveToNextNonEmptyRange(has_current));
  ended_ = !*has_current;
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessageIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("IMAPMigrationMessageIterator::MoveNext", TRACE_CAT_MIGRATION);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  if (ended_) FRAME_RETURN();
  has_remembered_ = false;
  FRAME_CHECK_HR_NO_ASSERT(folder_->MoveNext(has_current));
  // The loaded window is used up, but a lower one with messages may remain.
  if (!*has_current) FRAME_CHECK_HR_NO_ASSERT(MoveToNextNonEmptyRange(has_current));
  ended_ = !*has_current;
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT IMAPMigrationMessageIterator::GetCurrent(bool retry, IMigrationMessage** message) {
  if (message != nullptr) *message = nullptr;
  if (message == nullptr) return E_INVALIDARG;
  if (retry && has_remembered_) return remembered_;
  RefPtr<IMAPMessageWrapper> wrapper;
  HRESULT hr = folder_->GetCurrent(wrapper.Receive());
  IMAPMigrationMessage* created = nullptr;
  if (SUCCEEDED(hr)) hr = IMAPMigrationMessage::CreateInstance(wrapper.get(), &created);
  // Only a first attempt stores its result. A later call with retry returns that code without
  // asking the folder again, until Reset or MoveNext forgets it.
  if (!retry) {
    has_remembered_ = true;
    remembered_ = hr;
  }
  if (SUCCEEDED(hr)) *message = created;
  return hr;
}

HRESULT IMAPMigrationMessageIterator::GetCurrentId(const BYTE** id, uint32_t* length) {
  if (id != nullptr) *id = nullptr;
  if (length != nullptr) *length = 0;
  if (id == nullptr || length == nullptr) return E_INVALIDARG;
  uint32_t uid = 0;
  if (ended_ || FAILED(folder_->GetCurrentUid(&uid))) return E_UNEXPECTED;
  // Lowest byte first, whatever the machine's byte order: UID 0x01020304 becomes 04 03 02 01. The
  // bytes live in this iterator, and the next successful call overwrites them.
  for (int i = 0; i < 4; ++i) current_id_[i] = static_cast<BYTE>((uid >> (8 * i)) & 0xFF);
  *id = current_id_;
  *length = 4;
  return S_OK;
}

HRESULT IMAPMigrationMessageIterator::GetMessageCount(int32_t* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = message_count_;
  return S_OK;
}
