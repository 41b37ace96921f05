// The status tree of one user of a run and its status file
// "Status/Status-<destination user>-<time>-p<pid>.log" under the migration
// log path. The file is rewritten when an update comes more than 60 seconds
// after the last write, and once more when the user's migration ends.
#pragma once

#include <cstdint>

#include "migration_db/db_objects/user_aggregation_task.h"
#include "migration/engine/migration_store_status.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "platform/ref_counted.h"
#include "utilities/xml_parser.h"

class MemoryStream;
struct StringValueObject;

class MigrationUserStatus : public RefCounted {
 public:
  // Seconds that must pass after a write before an update writes again.
  static constexpr int64_t kDumpIntervalSeconds = 60;

  MigrationUserStatus();
  // Writes the file once when no Cleanup ran.
  ~MigrationUserStatus() override;

  // Both names required. Creates the Status folder and names the file after
  // the destination user; nothing is written yet.
  static HRESULT CreateInstance(const char16_t* source_user, const char16_t* destination_user,
                                MigrationUserStatus** out);

  // Takes the store status over (the caller's pointer is cleared); the
  // caller may keep using it as a borrowed pointer.
  HRESULT AddMigrationStoreStatus(MigrationStoreStatus** store);
  HRESULT SetMigrationStart();
  // The end of the user's migration: the state, the messages, and the final
  // write, made even after a Cleanup wrote the file; a failed write is
  // traced and never fails the call.
  HRESULT SetMigrationSuccess();
  HRESULT SetMigrationFailure(HRESULT code);
  // Back to "Not Started": the user was not migrated as its estimation failed.
  HRESULT SetMigrationFailureWhileEstimation(HRESULT code);
  HRESULT SetMigrationMessageStoreFailure(HRESULT code);

  // Writes the file when more than 60 seconds passed since the last write;
  // the failure of that write is traced and returned.
  HRESULT DumpOnTimeout();
  // Writes the file now; a failure is traced with the path and returned.
  HRESULT DumpCurrentStatus();
  // The first call writes the file; later calls do nothing. Always S_OK.
  HRESULT Cleanup();
  // Refreshes every written text of the tree.
  HRESULT BuildXml();
  // The document in a new memory stream.
  HRESULT GetXmlStream(MemoryStream** stream);

  // Whether a store, or a data type of a store, ended failed: a step that
  // said so fails the user even when its result did not carry it.
  bool AnyStepFailed() const;
  // The items of one data type (kMigrationData*) over every store and
  // folder, as the folders counted them for the console: uploaded, failed
  // (all as temporary failures) and the folders' expected totals; a step
  // tried again counts each item once (DataMigrationStatus::SeenItems).
  ItemCounts SeenItems(int32_t data_type) const;

  const char16_t* status_file_path() const { return path_.get(); }
  const char16_t* source_user() const { return source_user_.get(); }
  int32_t state() const { return state_; }
  unsigned store_count() const { return stores_.GetCount(); }

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();

 private:
  // The write of the user's end (see SetMigrationSuccess).
  void WriteFinalState();

  CoTaskMemStringW path_;
  OwnedPtr<StringValueObject> migration_status_;
  OwnedPtrArray<MigrationStoreStatus> stores_;
  CoTaskMemStringW destination_user_;
  CoTaskMemStringW source_user_;
  // The names as the status file shows them (AssignShownName).
  CoTaskMemStringW shown_destination_user_;
  CoTaskMemStringW shown_source_user_;
  int32_t state_ = 0;
  bool cleaned_up_ = false;
  int64_t last_write_seconds_ = 0;
};

// A user status is freed by its last Release, also when a generic walk
// deletes one.
template <>
struct OwnedPtrDeleter<MigrationUserStatus> {
  static void Delete(MigrationUserStatus* status) { status->Release(); }
};
