/*
 * Holds one user's migration state and the statuses of the user's stores, and writes them as XML
 * to a file named after the destination user. DumpCurrentStatus does the writing for the others:
 * DumpOnTimeout calls it when the interval has passed, Cleanup at most once, and the methods that
 * record an end go through WriteFinalState. The flag cleaned_up_ tells Cleanup, and so the
 * destructor, whether a write is still owed. State changes touch only numbers; the texts in the
 * file are made from them at each write.
 */
#include "migration/engine/migration_user_status.h"

#include <algorithm>
#include <new>
#include <string>

#include "migration_db/error_code_text.h"
#include "migration/engine/data_migration_status.h"
#include "migration/engine/folder_migration_status.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_status_common.h"
#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_utils.h"
#include "vorlix/feed/common_data.h"

MigrationUserStatus::MigrationUserStatus() = default;

// Writes the last state of a user for whom no end was recorded; after a recorded end the flag is
// set and nothing is written here.
MigrationUserStatus::~MigrationUserStatus() { Cleanup(); }

HRESULT MigrationUserStatus::CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                            MigrationUserStatus** out) {
  FRAME_BEGIN("MigrationUserStatus::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(source_user != nullptr && source_user[0] != u'\0');
  FRAME_CHECK_ARG(destination_user != nullptr && destination_user[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  // An early return releases the unfinished object and runs its destructor, which would try to
  // write a file; this is why the flag is set straight after creation and cleared only at the end.
  RefPtr<MigrationUserStatus> status;
  status.Attach(new (std::nothrow) MigrationUserStatus());
  if (!status) FRAME_FAIL(E_OUTOFMEMORY);
  // A half-built status has nothing to write.
  status->cleaned_up_ = true;
  FRAME_CHECK_HR(status->source_user_.Assign(source_user));
  CoTaskMemStringW folder;
  FRAME_CHECK_HR(MigrationCommon::CreateMigrationLogSubfolder(kStatusFolderName, folder.Receive()));
  // The user's name goes through the file-name rules: it names a file
  // directly in the Status folder whatever it holds.
  FRAME_CHECK_HR(MigrationCommon::ConstructFileName(folder.get(), destination_user, status->path_.Receive()));
  // The interval counts from creation, so the first timed write does not come at the first call of
  // DumpOnTimeout.
  status->last_write_seconds_ = GetCurrentUnixSeconds();
  FRAME_CHECK_HR(status->destination_user_.Assign(destination_user));
  // Cleared after the last step that can fail: from here on the destructor owes a write, and the
  // path and both names it needs are set.
  status->cleaned_up_ = false;
  *out = status.Detach();
  FRAME_RETURN();
}

// Takes over the store and nulls the caller's pointer on success. On any failure the pointer is
// left as it was and the store remains the caller's to free.
HRESULT MigrationUserStatus::AddMigrationStoreStatus(MigrationStoreStatus** store) {
  FRAME_BEGIN("MigrationUserStatus::AddMigrationStoreStatus", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(store != nullptr && *store != nullptr);
  // Runs before the append, so a write made here shows the list without the new store. Its result
  // is ignored: a status file that cannot be written does not stop the store from being added.
  DumpOnTimeout();
  // Done while the caller still owns the store, so a failure can return without giving anything
  // back.
  FRAME_CHECK_HR(BaseMigrationStatus::SetRoot(*store, this));
  OwnedPtr<MigrationStoreStatus> held(*store);
  const HRESULT hr = stores_.Append(held);
  if (FAILED(hr)) {
    // Without the Detach the holder would delete the store on return and leave the caller with a
    // dangling pointer.
    held.Detach();  // the caller keeps it
    FRAME_FAIL(hr);
  }
  *store = nullptr;
  FRAME_RETURN();
}

// Writes no file itself; "In Progress" reaches the file with the next write, timed or final.
HRESULT MigrationUserStatus::SetMigrationStart() {
  FRAME_BEGIN("MigrationUserStatus::SetMigrationStart", TRACE_CAT_MIGRATION);
  state_ = kMigrationStateInProgress;
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"In progress: Now migrating user=%s", source_user_.get());
  NotifyGlobalOutputWriter(17, source_user_.get());
  FRAME_RETURN();
}

// Does not look at the stores: the user becomes a success even if one of them failed.
// AnyStepFailed is the query that tells a caller so beforehand.
HRESULT MigrationUserStatus::SetMigrationSuccess() {
  FRAME_BEGIN("MigrationUserStatus::SetMigrationSuccess", TRACE_CAT_MIGRATION);
  state_ = kMigrationStateSuccess;
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Success: Migrated user=%s to Vorlix Account %s", source_user_.get(),
              destination_user_.get());
  NotifyGlobalOutputWriter(18, source_user_.get(), destination_user_.get());
  // Has to follow the state change, since the write makes the file's text from state_ at that
  // moment.
  WriteFinalState();
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::SetMigrationFailure(HRESULT failure) {
  FRAME_BEGIN("MigrationUserStatus::SetMigrationFailure", TRACE_CAT_MIGRATION);
  // One code serves the trace, the output message and the cause line, so a step that failed with
  // S_OK shows the same failure in all three.
  const HRESULT code = FailureCodeOf(failure);
  state_ = kMigrationStateFail;
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: While migrating user=%s. Error: %x", source_user_.get(),
              static_cast<uint32_t>(code));
  NotifyGlobalOutputWriter(19, source_user_.get(), destination_user_.get(), static_cast<uint32_t>(code));
  // The code alone does not tell an administrator what went wrong.
  const std::u16string cause = FailureCauseLine(u"user=" + std::u16string(source_user_.get()), code);
  // An empty line means there is no cause to add, and message 19 then stands alone.
  if (!cause.empty()) NotifyGlobalOutputWriter(47, cause.c_str());
  WriteFinalState();
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::SetMigrationFailureWhileEstimation(HRESULT code) {
  FRAME_BEGIN("MigrationUserStatus::SetMigrationFailureWhileEstimation", TRACE_CAT_MIGRATION);
  // The file will read "Not Started", not "Fail", because only the estimate failed. The failure
  // itself shows in the trace and in message 38, with the code as it was given.
  state_ = kMigrationStateNotStarted;
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: While estimating item counts for user=%s. Error: %x", source_user_.get(),
              static_cast<uint32_t>(code));
  NotifyGlobalOutputWriter(38, source_user_.get(), static_cast<uint32_t>(code));
  WriteFinalState();
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::SetMigrationMessageStoreFailure(HRESULT code) {
  FRAME_BEGIN("MigrationUserStatus::SetMigrationMessageStoreFailure", TRACE_CAT_MIGRATION);
  // Unlike a failed estimate, this counts as a failed migration, and AnyStepFailed does not report
  // it, since that looks only at the stores.
  state_ = kMigrationStateFail;
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: While configuring message store in user=%s. Error: %x",
              source_user_.get(), static_cast<uint32_t>(code));
  NotifyGlobalOutputWriter(41, source_user_.get(), static_cast<uint32_t>(code));
  WriteFinalState();
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::DumpOnTimeout() {
  FRAME_BEGIN("MigrationUserStatus::DumpOnTimeout", TRACE_CAT_MIGRATION);
  const int64_t now = GetCurrentUnixSeconds();
  const int64_t elapsed = now - last_write_seconds_;
  // A span equal to the interval is not yet due. A clock set back is not due either: with the last
  // write at 1000 and the clock at 990 the span is -10, and writes resume once the clock has
  // passed 1000 by more than the interval.
  if (elapsed < 0 || elapsed <= kDumpIntervalSeconds) FRAME_RETURN();
  // A write that fails is tried again only after the next interval.
  last_write_seconds_ = now;
  FRAME_CHECK_HR_NO_ASSERT(DumpCurrentStatus());
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::DumpCurrentStatus() {
  FRAME_BEGIN("MigrationUserStatus::DumpCurrentStatus", TRACE_CAT_MIGRATION);
  // CreateInstance sets the path before it hands the object out, so a null path means a status
  // that was never finished.
  if (path_.IsNull()) FRAME_FAIL(HR_INVALID_STATE);
  RefPtr<MemoryStream> stream;
  // The whole document is built in memory first, so a failure to build it leaves the existing file
  // untouched.
  HRESULT hr = GetXmlStream(stream.Receive());
  // A status file is a report of the run, rewritten as the run goes and made
  // again by the next run: replaced as one step (a killed process leaves the
  // old or the new file whole) but not synced, which would hold the worker
  // thread for the disk at the end of every user.
  if (SUCCEEDED(hr)) hr = XmlUtils::WriterMemoryStreamToFile(stream.get(), path_.get(), WriteDurability::kUnsynced);
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Writing the status file %s failed. Error: 0x%08x", path_.get(),
                static_cast<uint32_t>(hr));
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::Cleanup() {
  FRAME_BEGIN("MigrationUserStatus::Cleanup", TRACE_CAT_MIGRATION);
  if (cleaned_up_) FRAME_RETURN();
  // Set before the write, so a failed write is not tried again by a later Cleanup or the
  // destructor. The failure is traced by DumpCurrentStatus and not returned.
  cleaned_up_ = true;
  DumpCurrentStatus();
  FRAME_RETURN();
}

// Looks at the data types as well as the store, because a failed type reaches the store's state
// only when the store ends: with e-mail failed and the store still in progress the answer is
// already true.
bool MigrationUserStatus::AnyStepFailed() const {
  for (const MigrationStoreStatus* store : stores_) {
    if (store->state() == kMigrationStateFail) return true;
    for (const DataMigrationStatus* data : {store->contacts_status(), store->calendar_status(), store->email_status()}) {
      if (data != nullptr && data->state() == kMigrationStateFail) return true;
    }
  }
  return false;
}

// Adds up the folders of one data type over all stores of the user. Any value other than the
// calendar or contacts bit is counted as e-mail, so a combination of bits does not give a combined
// sum.
ItemCounts MigrationUserStatus::SeenItems(int32_t data_type) const {
  ItemCounts seen;
  for (const MigrationStoreStatus* store : stores_) {
    const DataMigrationStatus* data = data_type == kMigrationDataCalendar   ? store->calendar_status()
                                      : data_type == kMigrationDataContacts ? store->contacts_status()
                                                                            : store->email_status();
    if (data == nullptr) continue;
    for (unsigned i = 0; i < data->folder_count(); ++i) {
      const FolderMigrationStatus* folder = data->folder(i);
      if (folder == nullptr) continue;
      seen.success += folder->success_count();
      // What the folder's end left unattempted fails with it.
      seen.temporary_failures += folder->failed_count() + folder->not_attempted_count();
      // Keeps a folder's total from falling below what was handled: a total of 10 with 8 successes
      // and 4 failures counts as 12. Items not attempted are left out of this comparison.
      seen.total += std::max(folder->total_count(), folder->success_count() + folder->failed_count());
    }
  }
  return seen;
}

// Calls DumpCurrentStatus directly, because Cleanup returns without writing once the flag is set.
// Setting the flag spares the destructor a second write of the same state.
void MigrationUserStatus::WriteFinalState() {
  // An earlier Cleanup (the end of a store's pass) wrote the state of that
  // moment; the user's end is written whatever was written before.
  cleaned_up_ = true;
  DumpCurrentStatus();
}

HRESULT MigrationUserStatus::BuildXml() {
  FRAME_BEGIN("MigrationUserStatus::BuildXml", TRACE_CAT_MIGRATION);
  // Each store refreshes its own texts and those of its data types, so one call here brings the
  // whole tree up to date.
  for (MigrationStoreStatus* store : stores_) store->BuildXml();
  FRAME_CHECK_HR(SetStateValue(state_, &migration_status_));
  FRAME_RETURN();
}

HRESULT MigrationUserStatus::GetXmlStream(MemoryStream** stream) {
  FRAME_BEGIN("MigrationUserStatus::GetXmlStream", TRACE_CAT_MIGRATION);
  if (stream != nullptr) *stream = nullptr;
  FRAME_CHECK_ARG(stream != nullptr);
  // Must come before the serialization: the setters change only the numeric states, and without
  // this step the file would show the texts of the previous write.
  BuildXml();
  FRAME_CHECK_HR(XmlParser::BuildXmlFromObject(this, stream));
  FRAME_RETURN();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// MigrationStatus comes from the text object that BuildXml refreshes, not from state_. The path,
// the write time and the clean-up flag are left out, as they matter only to the running process.
const XmlParsingTable* MigrationUserStatus::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"SourceUser", u"", u"", MAPPED_MEMBER(MigrationUserStatus, source_user_)),
      XmlTextElementNode(u"VorlixUser", u"", u"", MAPPED_MEMBER(MigrationUserStatus, destination_user_)),
      XmlChildElementNode(u"MigrationStatus", u"", u"", MAPPED_MEMBER(MigrationUserStatus, migration_status_)),
      XmlRepeatedChildElementNode(u"StoreList", u"", u"", MAPPED_MEMBER(MigrationUserStatus, stores_)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
#pragma GCC diagnostic pop

// Names the outermost element and ties it to this class; the members inside it come from the table
// above.
const XmlParsingTable* MigrationUserStatus::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<MigrationUserStatus>(u"MigrationUserStatus", u"", u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
