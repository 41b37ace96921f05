/*
 * Follows one data type of a store through its passes: each start, success or failure sets the
 * state, sends a line to the output writer and records a time. The folders of all passes stay in
 * one list. A start marks where its own folders begin, and a parallel list holds each folder's
 * pass number, so the outcome is judged by the latest pass while items are counted over all of
 * them. SetMigrationStart must therefore run before the folders of its pass are added. BuildXml
 * turns the states into the objects that the XML table maps.
 */
#include "migration/engine/data_migration_status.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>

#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_status_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/common_data.h"

namespace {

// The output messages of one data type: start, success, failure.
struct DataTypeMessages {
  unsigned start;
  unsigned success;
  unsigned failure;
};

// The name a folder is known by from pass to pass.
std::u16string_view NameOf(const FolderMigrationStatus* folder) {
  // Folders without a name share the empty key. The view borrows the folder's own text.
  const char16_t* name = folder->folder_name();
  return name != nullptr ? std::u16string_view(name) : std::u16string_view();
}

// The default case is e-mail, since CreateInstance admits no type beyond the three.
DataTypeMessages MessagesOf(int32_t data_type) {
  switch (data_type) {
    case kMigrationDataCalendar:
      return {13, 14, 25};
    case kMigrationDataContacts:
      return {11, 12, 24};
    default:
      return {15, 16, 26};
  }
}

// Compares for equality, so a mask that joins several types is refused.
bool IsDataType(int32_t data_type) {
  return data_type == kMigrationDataCalendar || data_type == kMigrationDataContacts ||
         data_type == kMigrationDataEmail;
}

}  // namespace

DataMigrationStatus::DataMigrationStatus() = default;
// The header only forward-declares the time and text types, so the members owning them are
// destroyed here, where the types are complete.
DataMigrationStatus::~DataMigrationStatus() = default;

// The out pointer is cleared before the other arguments are checked, so every failure leaves it
// null; on success the caller owns the object.
HRESULT DataMigrationStatus::CreateInstance(int32_t data_type, const char16_t* store_name,
                                            const char16_t* destination, DataMigrationStatus** out) {
  FRAME_BEGIN("DataMigrationStatus::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(IsDataType(data_type));
  FRAME_CHECK_ARG(store_name != nullptr && store_name[0] != u'\0');
  FRAME_CHECK_ARG(destination != nullptr && destination[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<DataMigrationStatus> status(new (std::nothrow) DataMigrationStatus());
  if (!status) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(status->store_name_.Assign(store_name));
  FRAME_CHECK_HR(status->destination_.Assign(destination));
  status->data_type_ = data_type;
  status->state_ = kMigrationStateNotStarted;
  *out = status.Detach();
  FRAME_RETURN();
}

HRESULT DataMigrationStatus::SetMigrationStart() {
  FRAME_BEGIN("DataMigrationStatus::SetMigrationStart", TRACE_CAT_MIGRATION);
  DumpBeforeUpdate();
  FRAME_CHECK_HR(SetTimeNow(&start_time_));
  // With 4 folders from the first pass this becomes 4, so SetMigrationSuccess looks only at index
  // 4 and above after the second pass.
  latest_pass_first_folder_ = folders_.GetCount();
  ++passes_;
  // Leaving the failed state is what lets a retry succeed: SetMigrationSuccess turns back while
  // the state is still failed.
  state_ = kMigrationStateInProgress;
  failure_ = S_OK;
  NotifyGlobalOutputWriter(MessagesOf(data_type_).start, store_name_.get());
  FRAME_RETURN();
}

HRESULT DataMigrationStatus::SetMigrationSuccess() {
  FRAME_BEGIN("DataMigrationStatus::SetMigrationSuccess", TRACE_CAT_MIGRATION);
  if (state_ == kMigrationStateFail) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The step of store %s ended failed; it is not reported migrated.",
                store_name_.get());
    FRAME_RETURN();
  }
  // The first failed folder of this pass decides the step's code; later ones are not looked at.
  for (unsigned i = latest_pass_first_folder_; i < folders_.GetCount(); ++i) {
    if (folders_[i]->state() != kMigrationStateFail) continue;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Folder %s of store %s failed; the step ends failed.", folders_[i]->folder_name(),
                store_name_.get());
    // Sets the state, the line and the end time itself, so nothing of the success path below may
    // run after it.
    FRAME_CHECK_HR(SetMigrationFailure(folders_[i]->failure()));
    FRAME_RETURN();
  }
  DumpBeforeUpdate();
  state_ = kMigrationStateSuccess;
  NotifyGlobalOutputWriter(MessagesOf(data_type_).success, store_name_.get());
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

HRESULT DataMigrationStatus::SetMigrationFailure(HRESULT failure) {
  FRAME_BEGIN("DataMigrationStatus::SetMigrationFailure", TRACE_CAT_MIGRATION);
  const HRESULT code = FailureCodeOf(failure);
  DumpBeforeUpdate();
  state_ = kMigrationStateFail;
  // The converted code, not the argument, is both kept and printed.
  failure_ = code;
  NotifyGlobalOutputWriter(MessagesOf(data_type_).failure, store_name_.get(), destination_.get(),
                           static_cast<uint32_t>(code));
  FRAME_CHECK_HR(SetTimeNow(&end_time_));
  FRAME_RETURN();
}

// Example: in pass 1 "Inbox" has 10 items, 6 migrated, 1 failed, 3 not attempted; pass 2 offers
// the other 4 and migrates them. The first entry adds 6 to success and total, the second 4 to
// each: 10 of 10, no failures. Had pass 2 never reached the folder, the result would be 6 migrated
// and 4 failures of 10.
ItemCounts DataMigrationStatus::SeenItems() const {
  // A folder without an entry counts as pass 0, before any started pass.
  const auto pass_of = [this](unsigned index) { return index < folder_passes_.size() ? folder_passes_[index] : 0u; };
  // The latest pass that reached each folder.
  std::unordered_map<std::u16string_view, unsigned> latest;
  // Must finish before the counting loop, because a later entry decides whether an earlier one of
  // the same name is outdated.
  for (unsigned i = 0; i < folders_.GetCount(); ++i) {
    if (folders_[i] == nullptr) continue;
    unsigned& pass = latest[NameOf(folders_[i])];
    pass = std::max(pass, pass_of(i));
  }
  ItemCounts seen;
  for (unsigned i = 0; i < folders_.GetCount(); ++i) {
    const FolderMigrationStatus* folder = folders_[i];
    if (folder == nullptr) continue;
    seen.success += folder->success_count();
    // An outdated entry adds only its successes; its other items are offered again by the later
    // entry and would count twice.
    if (pass_of(i) < latest[NameOf(folder)]) {
      seen.total += folder->success_count();
      continue;
    }
    // What the folder's end left unattempted fails with it.
    seen.temporary_failures += folder->failed_count() + folder->not_attempted_count();
    // Keeps the total from falling below the items handled: 5 announced with 4 migrated and 3
    // failed counts as 7.
    seen.total += std::max(folder->total_count(), folder->success_count() + folder->failed_count());
  }
  return seen;
}

HRESULT DataMigrationStatus::AddFolderMigrationStatus(FolderMigrationStatus** folder) {
  FRAME_BEGIN("DataMigrationStatus::AddFolderMigrationStatus", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && *folder != nullptr);
  DumpBeforeUpdate();
  // Done before ownership moves, so a failure here leaves the folder with the caller.
  FRAME_CHECK_HR(SetRoot(*folder, root()));
  OwnedPtr<FolderMigrationStatus> held(*folder);
  const HRESULT hr = folders_.Append(held);
  if (FAILED(hr)) {
    held.Detach();  // the caller keeps it
    FRAME_FAIL(hr);
  }
  // Reached only after a successful append, which keeps the two lists the same length. A folder
  // added before any start gets pass 0.
  folder_passes_.resize(folders_.GetCount(), 0);
  folder_passes_.back() = passes_;
  *folder = nullptr;
  FRAME_RETURN();
}

// Stops at the first folder that fails. Folders added later get their root in
// AddFolderMigrationStatus.
HRESULT DataMigrationStatus::RecursiveSetRoot(MigrationUserStatus* root) {
  FRAME_BEGIN("DataMigrationStatus::RecursiveSetRoot", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(root != nullptr);
  for (FolderMigrationStatus* folder : folders_) FRAME_CHECK_HR(SetRoot(folder, root));
  FRAME_RETURN();
}

HRESULT DataMigrationStatus::BuildXml() {
  FRAME_BEGIN("DataMigrationStatus::BuildXml", TRACE_CAT_MIGRATION);
  // The folders' results are not looked at; only the state text decides what this call returns.
  for (FolderMigrationStatus* folder : folders_) folder->BuildXml();
  FRAME_CHECK_HR(SetStateValue(state_, &migration_status_));
  FRAME_RETURN();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The members are mapped by their offsets, hence the silenced offsetof warning around this
// function. The failure code and the pass numbers are not in the table, so they stay in memory
// only.
const XmlParsingTable* DataMigrationStatus::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"MigrationStatus", u"", u"", MAPPED_MEMBER(DataMigrationStatus, migration_status_)),
      XmlRepeatedChildElementNode(u"FolderList", u"", u"", MAPPED_MEMBER(DataMigrationStatus, folders_)),
      XmlChildElementNode(u"StartTime", u"", u"", MAPPED_MEMBER(DataMigrationStatus, start_time_)),
      XmlChildElementNode(u"EndTime", u"", u"", MAPPED_MEMBER(DataMigrationStatus, end_time_)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop
