// The status of one store of a user (a mailbox, a PST file, an IMAP
// account): its state, times and the statuses of its three data types.
#pragma once

#include <cstdint>

#include "migration/engine/base_migration_status.h"
#include "migration/engine/data_migration_status.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/xml_parser.h"

struct RFC3339DateTimeElement;
struct StringValueObject;

class MigrationStoreStatus : public BaseMigrationStatus {
 public:
  MigrationStoreStatus();
  ~MigrationStoreStatus() override;

  // Both names required. Creates the e-mail, contacts and calendar statuses.
  static HRESULT CreateInstance(const char16_t* store_name, const char16_t* destination,
                                MigrationStoreStatus** out);

  // A store named as a PST store is ("user:path") also reports its start
  // and end to the output log; a mailbox named by its user does not.
  HRESULT SetMigrationStart();
  // The store's success, unless it failed: a store that already ended
  // failed stays so and says nothing more, and one a data type of which
  // ended failed ends failed with that step's code instead. No "Success:
  // Migrated store=" line ever follows a failure of the same store.
  HRESULT SetMigrationSuccess();
  HRESULT SetMigrationFailure(HRESULT code);

  HRESULT RecursiveSetRoot(MigrationUserStatus* root) override;
  // Refreshes the data types' texts and the state text before a write.
  HRESULT BuildXml();

  // The data statuses the listeners update (borrowed).
  DataMigrationStatus* contacts_status() const { return contacts_.get(); }
  DataMigrationStatus* calendar_status() const { return calendar_.get(); }
  DataMigrationStatus* email_status() const { return email_.get(); }
  int32_t state() const { return state_; }
  const char16_t* store_name() const { return store_name_.get(); }
  const char16_t* destination() const { return destination_.get(); }

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();

 private:
  bool NamedAsFile() const;

  CoTaskMemStringW store_name_;
  // The name as the status file shows it; store_name_ keys the databases.
  CoTaskMemStringW shown_name_;
  CoTaskMemStringW destination_;
  OwnedPtr<StringValueObject> migration_status_;
  OwnedPtr<DataMigrationStatus> contacts_;
  OwnedPtr<DataMigrationStatus> calendar_;
  OwnedPtr<DataMigrationStatus> email_;
  OwnedPtr<RFC3339DateTimeElement> start_time_;
  OwnedPtr<RFC3339DateTimeElement> end_time_;
  int32_t state_ = 0;
};
