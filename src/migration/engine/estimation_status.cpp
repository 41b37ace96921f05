/*
 * Keeps the estimate of one store on three levels: the store, its three data types and the folders
 * of each. StoreEstimation finds the object of a data type, changes it, and then sends the
 * matching numbered message, as only the store knows its name. AddDataEstimationType collects the
 * types that take part. BuildXml turns the states into mapped objects and deletes the types that
 * were not collected, so it belongs after all of these calls.
 */
#include "migration/engine/estimation_status.h"

#include <new>

#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_status_common.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/common_data.h"

namespace {

// The output messages of one data type: start, total, failure.
struct EstimationMessages {
  unsigned start;
  unsigned total;
  unsigned failure;
};

// The default case is e-mail. The callers look up the data object first, so an unknown type is
// refused before it gets here.
EstimationMessages EstimationMessagesOf(int32_t data_type) {
  switch (data_type) {
    case kMigrationDataCalendar:
      return {51, 54, 57};
    case kMigrationDataContacts:
      return {50, 53, 56};
    default:
      return {52, 55, 58};
  }
}

// The member is replaced only once the new value exists; a failed creation leaves the earlier
// count in place.
HRESULT SetCount(uint32_t count, OwnedPtr<SimpleValueObject<unsigned int>>* member) {
  SimpleValueObject<unsigned int>* created = nullptr;
  const HRESULT hr = SimpleValueObject<unsigned int>::CreateInstance(count, &created);
  if (SUCCEEDED(hr)) member->Reset(created);
  return hr;
}

}  // namespace

// ---- FolderEstimationStatus ------------------------------------------------

FolderEstimationStatus::FolderEstimationStatus() = default;
FolderEstimationStatus::~FolderEstimationStatus() = default;

// Clears the out pointer before checking the name, so a failure never leaves an old value there.
// The caller owns the result.
HRESULT FolderEstimationStatus::CreateInstance(const char16_t* folder_name, FolderEstimationStatus** out) {
  FRAME_BEGIN("FolderEstimationStatus::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<FolderEstimationStatus> folder(new (std::nothrow) FolderEstimationStatus());
  if (!folder) FRAME_FAIL(E_OUTOFMEMORY);
  // Kept as shown: the source's name reaches the console and the status file.
  FRAME_CHECK_HR(AssignShownName(folder_name, &folder->folder_name));
  // A folder starts in progress, not as not started; SetStatusSuccess or SetStatusFailed settles
  // it.
  folder->state = kMigrationStateInProgress;
  *out = folder.Detach();
  FRAME_RETURN();
}

// Call it before SetStatusSuccess, which prints the count stored here.
HRESULT FolderEstimationStatus::SetTotalMessages(uint32_t count) {
  FRAME_BEGIN("FolderEstimationStatus::SetTotalMessages", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetCount(count, &total_count));
  FRAME_RETURN();
}

HRESULT FolderEstimationStatus::SetStatusSuccess() {
  FRAME_BEGIN("FolderEstimationStatus::SetStatusSuccess", TRACE_CAT_MIGRATION);
  state = kMigrationStateSuccess;
  // A folder whose count was never set is reported with 0 items.
  NotifyGlobalOutputWriter(62, folder_name.get(), total_count ? static_cast<int32_t>(total_count->value) : 0);
  FRAME_RETURN();
}

// The code goes into the message only. The folder keeps just the failed state, so the XML cannot
// tell why it failed.
HRESULT FolderEstimationStatus::SetStatusFailed(HRESULT code) {
  FRAME_BEGIN("FolderEstimationStatus::SetStatusFailed", TRACE_CAT_MIGRATION);
  state = kMigrationStateFail;
  NotifyGlobalOutputWriter(63, folder_name.get(), static_cast<uint32_t>(code));
  FRAME_RETURN();
}

// The XML table maps folder_status, not the number in state; a state changed after this call shows
// only after the next one.
HRESULT FolderEstimationStatus::BuildXml() {
  FRAME_BEGIN("FolderEstimationStatus::BuildXml", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetStateValue(state, &folder_status));
  FRAME_RETURN();
}

const XmlParsingTable* FolderEstimationStatus::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"FolderName", u"", u"", MAPPED_MEMBER(FolderEstimationStatus, folder_name)),
      XmlChildElementNode(u"FolderStatus", u"", u"", MAPPED_MEMBER(FolderEstimationStatus, folder_status)),
      XmlChildElementNode(u"TotalCount", u"", u"", MAPPED_MEMBER(FolderEstimationStatus, total_count)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- DataEstimationStatus ----------------------------------------------------

DataEstimationStatus::DataEstimationStatus() = default;
DataEstimationStatus::~DataEstimationStatus() = default;

// Sends no message, as this object does not know its store; StoreEstimation does that after the
// call.
HRESULT DataEstimationStatus::SetEstimationStart() {
  FRAME_BEGIN("DataEstimationStatus::SetEstimationStart", TRACE_CAT_MIGRATION);
  state = kMigrationStateInProgress;
  // The state has already changed when the time cannot be set; the caller gets the failure and
  // sends no start line.
  FRAME_CHECK_HR(SetTimeNow(&start_time));
  FRAME_RETURN();
}

HRESULT DataEstimationStatus::SetEstimationSuccess() {
  FRAME_BEGIN("DataEstimationStatus::SetEstimationSuccess", TRACE_CAT_MIGRATION);
  state = kMigrationStateSuccess;
  FRAME_CHECK_HR(SetTimeNow(&end_time));
  FRAME_RETURN();
}

// A failed estimate gets an end time too, just like a successful one.
HRESULT DataEstimationStatus::SetEstimationFailure() {
  FRAME_BEGIN("DataEstimationStatus::SetEstimationFailure", TRACE_CAT_MIGRATION);
  state = kMigrationStateFail;
  FRAME_CHECK_HR(SetTimeNow(&end_time));
  FRAME_RETURN();
}

// The total is given by the caller, not summed from the folders, so the two agree only if the
// caller makes them agree.
HRESULT DataEstimationStatus::SetTotalMessages(uint32_t count) {
  FRAME_BEGIN("DataEstimationStatus::SetTotalMessages", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetCount(count, &total_count));
  FRAME_RETURN();
}

// On success the list owns the folder and the caller's pointer is null; on failure the pointer is
// unchanged and the caller still owns the folder.
HRESULT DataEstimationStatus::AddFolderEstimationStatus(FolderEstimationStatus** folder) {
  FRAME_BEGIN("DataEstimationStatus::AddFolderEstimationStatus", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder != nullptr && *folder != nullptr);
  OwnedPtr<FolderEstimationStatus> held(*folder);
  const HRESULT hr = folders.Append(held);
  if (FAILED(hr)) {
    held.Detach();  // the caller keeps it
    FRAME_FAIL(hr);
  }
  *folder = nullptr;
  FRAME_RETURN();
}

// A state that cannot be set ends the call before the folders are refreshed. The folders' own
// results are not looked at.
HRESULT DataEstimationStatus::BuildXml() {
  FRAME_BEGIN("DataEstimationStatus::BuildXml", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetStateValue(state, &estimation_status));
  for (FolderEstimationStatus* folder : folders) folder->BuildXml();
  FRAME_RETURN();
}

// The list and the count are mapped side by side, so the folders' details and the type's total are
// separate entries.
const XmlParsingTable* DataEstimationStatus::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"EstimationStatus", u"", u"", MAPPED_MEMBER(DataEstimationStatus, estimation_status)),
      XmlRepeatedChildElementNode(u"FolderList", u"", u"", MAPPED_MEMBER(DataEstimationStatus, folders)),
      XmlChildElementNode(u"TotalCount", u"", u"", MAPPED_MEMBER(DataEstimationStatus, total_count)),
      XmlChildElementNode(u"StartTime", u"", u"", MAPPED_MEMBER(DataEstimationStatus, start_time)),
      XmlChildElementNode(u"EndTime", u"", u"", MAPPED_MEMBER(DataEstimationStatus, end_time)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- StoreEstimation ---------------------------------------------------------

StoreEstimation::StoreEstimation() = default;
StoreEstimation::~StoreEstimation() = default;

// A store name is required, because every message of the store, its types and their totals carries
// it.
HRESULT StoreEstimation::CreateInstance(const char16_t* store_name, StoreEstimation** out) {
  FRAME_BEGIN("StoreEstimation::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store_name != nullptr && store_name[0] != u'\0');
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<StoreEstimation> store(new (std::nothrow) StoreEstimation());
  if (!store) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(store->store_name.Assign(store_name));
  // All three types get an object at once, whether or not they will be estimated, so that the
  // lookup finds them until BuildXml drops the unused ones. If one cannot be made, the local
  // holder frees the store and those already made.
  for (OwnedPtr<DataEstimationStatus>* data : {&store->email, &store->contacts, &store->calendar}) {
    data->Reset(new (std::nothrow) DataEstimationStatus());
    if (!*data) FRAME_FAIL(E_OUTOFMEMORY);
  }
  *out = store.Detach();
  FRAME_RETURN();
}

// The store level keeps a state but records no time; only the data types have start and end times.
HRESULT StoreEstimation::SetEstimationStart() {
  FRAME_BEGIN("StoreEstimation::SetEstimationStart", TRACE_CAT_MIGRATION);
  state = kMigrationStateInProgress;
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"In progress: Now estimating store:%s", store_name.get());
  NotifyGlobalOutputWriter(49, store_name.get());
  FRAME_RETURN();
}

HRESULT StoreEstimation::SetEstimationSuccess() {
  FRAME_BEGIN("StoreEstimation::SetEstimationSuccess", TRACE_CAT_MIGRATION);
  state = kMigrationStateSuccess;
  TRACE_FRAME(TRACE_LEVEL_ALWAYS, u"Success: Estimation successful for store=%s", store_name.get());
  NotifyGlobalOutputWriter(59, store_name.get());
  FRAME_RETURN();
}

// The same code goes to the trace and to the output message, and is not kept in the store.
HRESULT StoreEstimation::SetEstimationFailure(HRESULT code) {
  FRAME_BEGIN("StoreEstimation::SetEstimationFailure", TRACE_CAT_MIGRATION);
  state = kMigrationStateFail;
  TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail: While doing estimation for store=%s. Error:%08x", store_name.get(),
              static_cast<uint32_t>(code));
  NotifyGlobalOutputWriter(38, store_name.get(), static_cast<uint32_t>(code));
  FRAME_RETURN();
}

// Types are bits of one mask, so adding a type twice changes nothing. Estimating a type does not
// add it: without this call BuildXml deletes its counts and folders.
HRESULT StoreEstimation::AddDataEstimationType(int32_t data_type) {
  estimated_types |= data_type;
  return S_OK;
}

// Gives a borrowed pointer. It is null for an unknown type, for several types joined in one value,
// and for a type that BuildXml has dropped; the methods below turn that null into an argument
// error.
DataEstimationStatus* StoreEstimation::GetDataEstimationStatus(int32_t data_type) const {
  switch (data_type) {
    case kMigrationDataCalendar:
      return calendar.get();
    case kMigrationDataContacts:
      return contacts.get();
    case kMigrationDataEmail:
      return email.get();
    default:
      return nullptr;
  }
}

// The line is sent only after the start was recorded, so a failure leaves the output without it.
HRESULT StoreEstimation::SetDataEstimationStart(int32_t data_type) {
  FRAME_BEGIN("StoreEstimation::SetDataEstimationStart", TRACE_CAT_MIGRATION);
  DataEstimationStatus* data = GetDataEstimationStatus(data_type);
  FRAME_CHECK_ARG(data != nullptr);
  FRAME_CHECK_HR(data->SetEstimationStart());
  NotifyGlobalOutputWriter(EstimationMessagesOf(data_type).start, store_name.get());
  FRAME_RETURN();
}

// Sends no line: a data type has messages for its start, total and failure only, and the total
// comes from SetTotalDataItems.
HRESULT StoreEstimation::SetDataEstimationSuccess(int32_t data_type) {
  FRAME_BEGIN("StoreEstimation::SetDataEstimationSuccess", TRACE_CAT_MIGRATION);
  DataEstimationStatus* data = GetDataEstimationStatus(data_type);
  FRAME_CHECK_ARG(data != nullptr);
  FRAME_CHECK_HR(data->SetEstimationSuccess());
  FRAME_RETURN();
}

HRESULT StoreEstimation::SetDataEstimationFailure(int32_t data_type) {
  FRAME_BEGIN("StoreEstimation::SetDataEstimationFailure", TRACE_CAT_MIGRATION);
  DataEstimationStatus* data = GetDataEstimationStatus(data_type);
  FRAME_CHECK_ARG(data != nullptr);
  FRAME_CHECK_HR(data->SetEstimationFailure());
  // Names the store alone; this method is given no error code to report.
  NotifyGlobalOutputWriter(EstimationMessagesOf(data_type).failure, store_name.get());
  FRAME_RETURN();
}

// Stores and reports the total but leaves the state alone, so SetDataEstimationSuccess is still
// needed to end the type.
HRESULT StoreEstimation::SetTotalDataItems(int32_t data_type, uint32_t count) {
  FRAME_BEGIN("StoreEstimation::SetTotalDataItems", TRACE_CAT_MIGRATION);
  DataEstimationStatus* data = GetDataEstimationStatus(data_type);
  FRAME_CHECK_ARG(data != nullptr);
  FRAME_CHECK_HR(data->SetTotalMessages(count));
  NotifyGlobalOutputWriter(EstimationMessagesOf(data_type).total, store_name.get(), static_cast<int32_t>(count));
  FRAME_RETURN();
}

// Records a finished folder in one call: creates it, settles its state, reports it and hands it to
// its data type. The count is used only when the code is S_OK.
HRESULT StoreEstimation::AddFolderEstimationStatus(int32_t data_type, const char16_t* folder_name, uint32_t count,
                                                   HRESULT code) {
  FRAME_BEGIN("StoreEstimation::AddFolderEstimationStatus", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(folder_name != nullptr && folder_name[0] != u'\0');
  DataEstimationStatus* data = GetDataEstimationStatus(data_type);
  FRAME_CHECK_ARG(data != nullptr);
  FolderEstimationStatus* created = nullptr;
  FRAME_CHECK_HR(FolderEstimationStatus::CreateInstance(folder_name, &created));
  OwnedPtr<FolderEstimationStatus> folder(created);
  // Anything but S_OK counts as failed, even another success code such as S_FALSE. Such a folder
  // gets no count object at all.
  if (code != S_OK) {
    folder->SetStatusFailed(code);
  } else {
    // The count must be set first, because the success line reads it: with 12 items the other
    // order would print 0.
    FRAME_CHECK_HR(folder->SetTotalMessages(count));
    FRAME_CHECK_HR(folder->SetStatusSuccess());
  }
  // The list takes a plain pointer by address and clears it when it takes the folder over, so the
  // holder lets go first. Otherwise both would own the folder after a success.
  FolderEstimationStatus* handed = folder.Detach();
  const HRESULT hr = data->AddFolderEstimationStatus(&handed);
  folder.Reset(handed);  // still held when the list refused it
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}

// Call it once all types have been added. It is not a mere refresh, as it frees the data objects
// whose bit is missing from the mask.
HRESULT StoreEstimation::BuildXml() {
  FRAME_BEGIN("StoreEstimation::BuildXml", TRACE_CAT_MIGRATION);
  FRAME_CHECK_HR(SetStateValue(state, &estimation_status));
  const struct {
    int32_t type;
    OwnedPtr<DataEstimationStatus>* member;
  } kinds[] = {{kMigrationDataContacts, &contacts}, {kMigrationDataCalendar, &calendar}, {kMigrationDataEmail, &email}};
  for (const auto& kind : kinds) {
    // With only contacts and e-mail added, the calendar object is freed here and later calls for
    // the calendar fail. A type added after such a drop has no object any more, which is why the
    // other branch tests for one.
    if ((estimated_types & kind.type) == 0) {
      kind.member->Reset();
    } else if (*kind.member) {
      (*kind.member)->BuildXml();
    }
  }
  FRAME_RETURN();
}

// The three data members are separate elements, each named after its type. The mask of estimated
// types is not mapped; it shows only in which of the three objects are left after BuildXml.
const XmlParsingTable* StoreEstimation::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"StoreName", u"", u"", MAPPED_MEMBER(StoreEstimation, store_name)),
      XmlChildElementNode(u"EstimationStatus", u"", u"", MAPPED_MEMBER(StoreEstimation, estimation_status)),
      XmlChildElementNode(u"ContactEstimationStatus", u"", u"", MAPPED_MEMBER(StoreEstimation, contacts)),
      XmlChildElementNode(u"CalendarEstimationStatus", u"", u"", MAPPED_MEMBER(StoreEstimation, calendar)),
      XmlChildElementNode(u"EmailEstimationStatus", u"", u"", MAPPED_MEMBER(StoreEstimation, email)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
