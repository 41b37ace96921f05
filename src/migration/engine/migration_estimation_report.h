// The estimation report of a run: the estimated counts of every user, per
// store and folder, written once into
// "Status/Status-EstimationReport-<time>-p<pid>.log" under the migration log
// path after every user was estimated.
#pragma once

#include <cstdint>

#include "migration/engine/estimation_status.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/xml_parser.h"

class MemoryStream;

// The estimation of one user; the per-user task owns it.
struct UserEstimation {
  CoTaskMemStringW user_name;
  OwnedPtrArray<StoreEstimation> stores;

  UserEstimation();
  ~UserEstimation();
  UserEstimation(const UserEstimation&) = delete;
  UserEstimation& operator=(const UserEstimation&) = delete;

  static HRESULT CreateInstance(const char16_t* user_name, UserEstimation** out);
  // Takes the store over (the caller's pointer is cleared).
  HRESULT AddStoreEstimation(StoreEstimation** store);
  HRESULT BuildXml();

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

class MigrationEstimationReport {
 public:
  MigrationEstimationReport();
  ~MigrationEstimationReport();
  MigrationEstimationReport(const MigrationEstimationReport&) = delete;
  MigrationEstimationReport& operator=(const MigrationEstimationReport&) = delete;

  // Creates the Status folder and fixes the report's path; nothing is
  // written yet.
  static HRESULT CreateInstance(MigrationEstimationReport** out);

  // Borrows the user's estimation, which must outlive the report's last
  // write; the caller's pointer stays.
  HRESULT AddUserEstimation(UserEstimation* user);
  // Forgets every borrowed estimation; called before their owner frees them.
  void RemoveAllUserEstimations() { users_.Free(); }
  unsigned user_estimation_count() const { return users_.GetCount(); }
  // Writes the report (replacing an earlier file). Types never estimated
  // leave no element, and are dropped from the tree by the write.
  HRESULT DumpEstimationReport();
  HRESULT GetEstimationReportFileName(char16_t** path) const;
  HRESULT BuildXml();
  HRESULT GetXmlStream(MemoryStream** stream);

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();

 private:
  // Borrowed: the per-user tasks own the estimations.
  DynamicArray<UserEstimation*> users_;
  CoTaskMemStringW path_;
};
