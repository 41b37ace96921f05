// The task of one user of a migration run: the task base with the user's
// destination names. Every migration task is of type kUserMigrationTaskType.
#pragma once

#include <string>

#include "utilities/threading/task_base.h"

class MigrationConfig;

class BaseMigrationTask : public TaskBase {
 public:
  // The user's destination e-mail address, borrowed from the task; it names
  // the user in every master-database row.
  virtual const char16_t* GetDestinationAddress() { return destination_address_.c_str(); }
  // A counted reference to the task's configuration; E_INVALIDARG for a null
  // out.
  virtual HRESULT GetMigrationConfig(MigrationConfig** config) = 0;

  // As the user list gave it: a name or an e-mail address.
  const char16_t* destination_user() const { return destination_user_.c_str(); }

 protected:
  BaseMigrationTask() : TaskBase(kUserMigrationTaskType) {}

  std::u16string destination_user_;
  std::u16string destination_address_;
};
