/*
 * Turns one depth-first walk of a mailbox into a list of entry ids in upload order, and opens the
 * folders from that list one at a time. The walk asks the filter about folders, the filter asks
 * the controller's rules, and failures wait in the filter until Reset moves them into the same
 * list. Reset has to run before MoveNext and GetCurrent have anything to give. Counting uses the
 * same walk and filter but leaves the list alone.
 */
#include "mivex/mapi_migration/mapi_migration_folder_iterator.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/store_warnings.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/migration_output_writer.h"
#include "mivex/mapi_migration/email/migration_email_upload_controller.h"
#include "mivex/mapi_migration/mapi_migration_folder.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/http/http_client.h"

namespace {

// Keeps position_ + 1 in MoveNext from overflowing a signed 32-bit integer.
constexpr int32_t kLastPosition = 0x7FFFFFFF;

// The folder's entry id, or empty when it cannot be read.
std::string EntryIdOf(IMAPIFolder* folder) {
  SBinaryPtr entry_id;
  if (FAILED(GetPropertyBinary(folder, PR_ENTRYID, &entry_id))) return std::string();
  // An entry id is binary and may contain zero bytes, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(entry_id.lpb), entry_id.cb);
}

}  // namespace

HRESULT EmailFolderFilter::CreateInstance(MigrationEmailUploadController* controller, EmailFolderFilter** out) {
  FRAME_BEGIN("EmailFolderFilter::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(controller != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<EmailFolderFilter> created(new (std::nothrow) EmailFolderFilter());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->controller_.Assign(controller);
  *out = created.Detach();
  FRAME_RETURN();
}

// False stands both for a folder the rules skip and for one whose rules failed. Only the second is
// remembered, which is how the iterator can report it later.
bool EmailFolderFilter::IncludeFolder(IMAPIFolder* folder) {
  bool skip = false;
  const HRESULT hr = controller_->ShouldSkipEmailFolder(folder, &skip);
  if (SUCCEEDED(hr)) return !skip;
  Remember(folder, hr, false);
  return false;
}

// Network errors count as a lost source: the answer is false and nothing is remembered, because
// the fault is not this folder's.
bool EmailFolderFilter::SubfoldersFailed(IMAPIFolder* folder, HRESULT result) {
  if (result == HR_SOURCE_CONNECTION_LOST || IsNetworkError(result)) return false;
  Remember(folder, result, true);
  return true;
}

// There is no folder object to read from here, so the name and entry id come from the parent's
// hierarchy row.
bool EmailFolderFilter::SubfolderFailed(IMAPIFolder*, const SRow& row, HRESULT result) {
  if (result == HR_SOURCE_CONNECTION_LOST || IsNetworkError(result)) return false;
  // The answer stays true with recording off, so that a counting walk goes on past the same
  // folders as a recording one.
  if (!recording_) return true;
  UnreadFolder unread = UnreadFolderOf(row, result);
  FolderRuleFailure failure;
  failure.entry_id = std::move(unread.entry_id);
  failure.name = std::move(unread.name);
  failure.result = result;
  failure.unopened = true;
  failures_.push_back(std::move(failure));
  return true;
}

// The result must be a failure code, since GetCurrent tells these records from real folders by it.
// An unreadable entry id or name is left empty; the record is kept all the same.
void EmailFolderFilter::Remember(IMAPIFolder* folder, HRESULT result, bool subfolders) {
  if (!recording_) return;
  FolderRuleFailure failure;
  failure.entry_id = EntryIdOf(folder);
  CoTaskMemStringW name;
  if (SUCCEEDED(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive())) && !name.IsNull()) {
    failure.name = name.get();
  }
  failure.result = result;
  failure.subfolders = subfolders;
  failures_.push_back(std::move(failure));
}

std::vector<FolderRuleFailure> EmailFolderFilter::TakeFailures() {
  std::vector<FolderRuleFailure> taken;
  // The swap empties failures_, so a failure is handed out once.
  taken.swap(failures_);
  return taken;
}

HRESULT MapiMigrationFolderIterator::CreateInstance(MigrationEmailUploadController* controller, IMAPIFolder* root,
                                                    MapiMigrationFolderIterator** out) {
  FRAME_BEGIN("MapiMigrationFolderIterator::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(controller != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationFolderIterator> created(new (std::nothrow) MapiMigrationFolderIterator());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<EmailFolderFilter> filter;
  FRAME_CHECK_HR(EmailFolderFilter::CreateInstance(controller, filter.Receive()));
  RefPtr<IFolderIterator> walk;
  // The walk and the iterator must share this one filter object: the walk fills its failure list
  // and Reset empties it.
  FRAME_CHECK_HR(CreateFilteredFoldersRecursiveIterator(root, true, filter.get(), walk.Receive()));
  created->root_.Assign(root);
  FRAME_CHECK_HR(created->Init(walk.get(), filter.get(), controller));
  *out = created.Detach();
  FRAME_RETURN();
}

// Does not set root_, which CreateInstance assigns beforehand; Reset refuses to run without it.
HRESULT MapiMigrationFolderIterator::Init(IFolderIterator* walk, EmailFolderFilter* filter,
                                          MigrationEmailUploadController* controller) {
  FRAME_BEGIN("MapiMigrationFolderIterator::Init", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(walk != nullptr);
  FRAME_CHECK_ARG(filter != nullptr);
  FRAME_CHECK_ARG(controller != nullptr);
  walk_.Assign(walk);
  filter_.Assign(filter);
  controller_.Assign(controller);
  position_ = -1;
  FRAME_RETURN();
}

void MapiMigrationFolderIterator::AppendFailures(std::vector<FolderRuleFailure>* order) {
  for (FolderRuleFailure& failure : filter_->TakeFailures()) order->push_back(std::move(failure));
}

// Finishes the whole walk before it offers a folder, because Sent Items may be met last and still
// has to come first. A walk of Inbox, Projects, Deleted Items, Sent Items becomes Sent Items,
// Inbox, Projects, Deleted Items.
HRESULT MapiMigrationFolderIterator::Reset(bool* has_current) {
  FRAME_BEGIN("MapiMigrationFolderIterator::Reset", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  if (!walk_ || !root_) FRAME_FAIL(HR_INVALID_STATE);
  // order_ is refilled only after the walk has ended, so a Reset that fails on the way leaves an
  // empty list, not half of one.
  order_.clear();
  position_ = -1;
  // Failures left over from an earlier walk are discarded next, or they would be listed again in
  // the new order.
  filter_->SetRecording(true);
  (void)filter_->TakeFailures();
  std::vector<FolderRuleFailure> others;
  // Indexed by special-folder kind, so the four kinds set aside below must not exceed
  // kSpecialFolderJunkEmail.
  std::vector<FolderRuleFailure> set_aside[kSpecialFolderJunkEmail + 1];
  FRAME_CHECK_HR(walk_->Reset());
  bool walking = false;
  FRAME_CHECK_HR(walk_->MoveNext(&walking));
  while (walking) {
    // Folders the rules could not judge were met before this one.
    AppendFailures(&others);
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(walk_->GetCurrent(folder.Receive()));
    int32_t kind = kSpecialFolderNone;
    FRAME_CHECK_HR(controller_->IsSpecialFolder(folder.get(), &kind));
    FolderRuleFailure entry;
    entry.entry_id = EntryIdOf(folder.get());
    // GetCurrent could not reopen a folder without its entry id, so the whole Reset fails instead
    // of losing the folder silently.
    if (entry.entry_id.empty()) FRAME_FAIL(E_FAIL);
    // Only the folder itself is set aside. Its subfolders, unless they are of one of these kinds
    // themselves, stay among the others in walk order.
    if (kind == kSpecialFolderSentItems || kind == kSpecialFolderInbox || kind == kSpecialFolderDeletedItems ||
        kind == kSpecialFolderJunkEmail) {
      set_aside[kind].push_back(std::move(entry));
    } else {
      others.push_back(std::move(entry));
    }
    FRAME_CHECK_HR(walk_->MoveNext(&walking));
  }
  // Failures met after the last folder, or in a walk that gave no folder, are not picked up by the
  // loop.
  AppendFailures(&others);
  for (int32_t kind : {kSpecialFolderSentItems, kSpecialFolderInbox}) {
    for (FolderRuleFailure& entry : set_aside[kind]) order_.push_back(std::move(entry));
  }
  for (FolderRuleFailure& entry : others) order_.push_back(std::move(entry));
  for (int32_t kind : {kSpecialFolderDeletedItems, kSpecialFolderJunkEmail}) {
    for (FolderRuleFailure& entry : set_aside[kind]) order_.push_back(std::move(entry));
  }
  // Steps from -1 to the first entry; with an empty list has_current stays false.
  FRAME_CHECK_HR(MoveNext(has_current));
  FRAME_RETURN();
}

// At the end the position stays on the last entry and has_current is false: with three entries and
// position 2, 2 + 1 is not below 3. The caller must go by has_current, as GetCurrent would answer
// the last entry again.
HRESULT MapiMigrationFolderIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("MapiMigrationFolderIterator::MoveNext", TRACE_CAT_EMAIL);
  if (has_current != nullptr) *has_current = false;
  FRAME_CHECK_ARG(has_current != nullptr);
  if (position_ != kLastPosition && static_cast<size_t>(position_ + 1) < order_.size()) {
    ++position_;
    *has_current = true;
  }
  FRAME_RETURN();
}

HRESULT MapiMigrationFolderIterator::GetCurrent(IMigrationFolder** folder) {
  FRAME_BEGIN("MapiMigrationFolderIterator::GetCurrent", TRACE_CAT_EMAIL);
  if (folder != nullptr) *folder = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(position_ >= 0 && static_cast<size_t>(position_) < order_.size());
  const FolderRuleFailure& entry = order_[static_cast<size_t>(position_)];
  // Entries of real folders keep the default S_OK. A failed entry returns its own code and leaves
  // the position unchanged, so the caller can go on with MoveNext.
  if (FAILED(entry.result)) {
    if (entry.unopened) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The folder '%s' could not be opened (Error:%08x); it is not migrated.",
                  entry.name.c_str(), static_cast<uint32_t>(entry.result));
      // Named to the administrator, once for the store whichever steps met
      // it: the mailbox is incomplete.
      if (StoreWarningScope::ClaimUnreadFolderNaming(entry.entry_id, entry.name, entry.result)) {
        NotifyGlobalOutputWriter(47, UnreadFolderLine(u"folder " + entry.name, entry.result).c_str());
      }
    } else if (entry.subfolders) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The subfolders of folder '%s' could not be listed (Error:%08x).",
                  entry.name.c_str(), static_cast<uint32_t>(entry.result));
    } else {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"The folder rules could not be checked for folder '%s' (Error:%08x).",
                  entry.name.c_str(), static_cast<uint32_t>(entry.result));
    }
    FRAME_FAIL_NO_ASSERT(entry.result);
  }
  ULONG type = 0;
  RefPtr<IUnknown> opened;
  FRAME_CHECK_HR(root_->OpenEntry(static_cast<ULONG>(entry.entry_id.size()),
                                  reinterpret_cast<const ENTRYID*>(entry.entry_id.data()), &IID_IMAPIFolder,
                                  MAPI_MODIFY, &type, opened.Receive()));
  // The object is cast to IMAPIFolder below, so an entry id that opens as another type has to stop
  // here.
  if (type != MAPI_FOLDER) FRAME_FAIL(E_FAIL);
  MapiMigrationFolder* wrapped = nullptr;
  FRAME_CHECK_HR(MapiMigrationFolder::CreateInstance(static_cast<IMAPIFolder*>(opened.get()), &wrapped));
  *folder = wrapped;
  FRAME_RETURN();
}

// Moves walk_ but neither order_ nor position_, so counting between two MoveNext calls does not
// disturb the upload order.
HRESULT MapiMigrationFolderIterator::GetFolderCount(int32_t* count) {
  FRAME_BEGIN("MapiMigrationFolderIterator::GetFolderCount", TRACE_CAT_EMAIL);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(count != nullptr);
  if (!walk_) FRAME_FAIL(HR_INVALID_STATE);
  int walked = 0;
  // Failures met while counting must not enter the list, where a later Reset or a reader of the
  // filter would take them for new ones.
  filter_->SetRecording(false);
  const HRESULT hr = walk_->GetFolderCount(&walked);
  filter_->SetRecording(true);
  // Checked only after recording is back on; an earlier return would leave the filter silent for
  // later walks.
  FRAME_CHECK_HR(hr);
  *count = walked;
  FRAME_RETURN();
}
