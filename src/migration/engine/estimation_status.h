// The counts of one estimated store: its state, and per data type the total
// and the counts of the folders.
#pragma once

#include <cstdint>

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/simple_value_object.h"
#include "utilities/xml_parser.h"

struct RFC3339DateTimeElement;
struct StringValueObject;

// One estimated folder: added in progress and at once ended.
struct FolderEstimationStatus {
  CoTaskMemStringW folder_name;
  OwnedPtr<StringValueObject> folder_status;
  OwnedPtr<SimpleValueObject<unsigned int>> total_count;
  int32_t state = 1;

  FolderEstimationStatus();
  ~FolderEstimationStatus();
  FolderEstimationStatus(const FolderEstimationStatus&) = delete;
  FolderEstimationStatus& operator=(const FolderEstimationStatus&) = delete;

  // A non-empty name is required.
  static HRESULT CreateInstance(const char16_t* folder_name, FolderEstimationStatus** out);
  HRESULT SetTotalMessages(uint32_t count);
  HRESULT SetStatusSuccess();
  HRESULT SetStatusFailed(HRESULT code);
  HRESULT BuildXml();

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// One estimated data type of a store.
struct DataEstimationStatus {
  OwnedPtr<StringValueObject> estimation_status;
  OwnedPtrArray<FolderEstimationStatus> folders;
  OwnedPtr<SimpleValueObject<unsigned int>> total_count;
  OwnedPtr<RFC3339DateTimeElement> start_time;
  OwnedPtr<RFC3339DateTimeElement> end_time;
  int32_t state = 0;

  DataEstimationStatus();
  ~DataEstimationStatus();
  DataEstimationStatus(const DataEstimationStatus&) = delete;
  DataEstimationStatus& operator=(const DataEstimationStatus&) = delete;

  HRESULT SetEstimationStart();
  HRESULT SetEstimationSuccess();
  HRESULT SetEstimationFailure();
  HRESULT SetTotalMessages(uint32_t count);
  // Takes the folder over (the caller's pointer is cleared).
  HRESULT AddFolderEstimationStatus(FolderEstimationStatus** folder);
  HRESULT BuildXml();

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// One estimated store. The data-type arguments are kMigrationDataCalendar,
// ...Contacts or ...Email.
struct StoreEstimation {
  CoTaskMemStringW store_name;
  OwnedPtr<StringValueObject> estimation_status;
  OwnedPtr<DataEstimationStatus> contacts;
  OwnedPtr<DataEstimationStatus> calendar;
  OwnedPtr<DataEstimationStatus> email;
  int32_t state = 0;
  // The data-type bits that were estimated; the others leave no element.
  int32_t estimated_types = 0;

  StoreEstimation();
  ~StoreEstimation();
  StoreEstimation(const StoreEstimation&) = delete;
  StoreEstimation& operator=(const StoreEstimation&) = delete;

  // A non-empty name is required.
  static HRESULT CreateInstance(const char16_t* store_name, StoreEstimation** out);

  HRESULT SetEstimationStart();
  HRESULT SetEstimationSuccess();
  HRESULT SetEstimationFailure(HRESULT code);
  HRESULT AddDataEstimationType(int32_t data_type);
  HRESULT SetDataEstimationStart(int32_t data_type);
  HRESULT SetDataEstimationSuccess(int32_t data_type);
  HRESULT SetDataEstimationFailure(int32_t data_type);
  HRESULT SetTotalDataItems(int32_t data_type, uint32_t count);
  // A folder of the type: failed with a non-zero code (no count), otherwise
  // a success with the count.
  HRESULT AddFolderEstimationStatus(int32_t data_type, const char16_t* folder_name, uint32_t count, HRESULT code);
  // The type's data estimation (borrowed), or null for another type.
  DataEstimationStatus* GetDataEstimationStatus(int32_t data_type) const;
  // Refreshes the texts; the data estimations of types never estimated are
  // destroyed, so the tree is written once.
  HRESULT BuildXml();

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};
