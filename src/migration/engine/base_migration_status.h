// The base of the store, data-type and folder statuses of a user's status
// tree: each knows the user status at the root of its tree, through which its
// updates rewrite the user's status file.
#pragma once

#include "platform/hresult.h"

class MigrationUserStatus;

class BaseMigrationStatus {
 public:
  BaseMigrationStatus() = default;
  virtual ~BaseMigrationStatus() = default;
  BaseMigrationStatus(const BaseMigrationStatus&) = delete;
  BaseMigrationStatus& operator=(const BaseMigrationStatus&) = delete;

  // Hands the root down to the status's children.
  virtual HRESULT RecursiveSetRoot(MigrationUserStatus* root) = 0;

  // Attaches the status (and its children) to the root; a null root does
  // nothing and succeeds.
  static HRESULT SetRoot(BaseMigrationStatus* status, MigrationUserStatus* root);
  // The root's periodic write; a status without a root writes nothing.
  static HRESULT DumpOnTimeout(BaseMigrationStatus* status);

  MigrationUserStatus* root() const { return root_; }

 protected:
  // Runs the root's periodic write before an update. A failed write has
  // been traced by the root and never stops the update, so the counts of a
  // user whose file cannot be written stay right.
  void DumpBeforeUpdate() { DumpOnTimeout(this); }

 private:
  MigrationUserStatus* root_ = nullptr;
};
