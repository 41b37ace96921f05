/*
 * Answers the user database interface without storing anything: lookups report id 1 as found,
 * added records are dropped, and the transaction calls have no effect. The object keeps no state,
 * so calls may come in any order and none of them changes a later answer. Both questions about
 * already migrated items are answered with "none", so a caller that skips migrated items will skip
 * nothing here.
 */
#include "migration_db/migration_user_db_i.h"

#include <new>

#include "utilities/core/function_frame.h"

namespace {

// Every lookup of the no-op database finds id 1.
void Found(bool* found, int32_t* id) {
  // Either output may be null and is then skipped, so the lookups succeed without one.
  if (found != nullptr) *found = true;
  if (id != nullptr) *id = 1;
}

}  // namespace

HRESULT MigrationUserDbDummy::CreateInstance(IMigrationUserDb** user_db) {
  FRAME_BEGIN("MigrationUserDbDummy::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before anything can fail, so the caller also holds null when the allocation fails. The
  // null test is needed because the argument check comes after it.
  if (user_db != nullptr) *user_db = nullptr;
  FRAME_CHECK_ARG(user_db != nullptr);
  MigrationUserDbDummy* created = new (std::nothrow) MigrationUserDbDummy();
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *user_db = created;
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddAndGetFolderId(UserDbFolderRecord*, bool* found, int32_t* folder_id) {
  FRAME_BEGIN("MigrationUserDbDummy::AddAndGetFolderId", TRACE_CAT_MIGRATION);
  Found(found, folder_id);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::GetFolderId(const char16_t*, bool* found, int32_t* folder_id) {
  FRAME_BEGIN("MigrationUserDbDummy::GetFolderId", TRACE_CAT_MIGRATION);
  Found(found, folder_id);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddMessage(UserDbMessageRecord* message) {
  FRAME_BEGIN("MigrationUserDbDummy::AddMessage", TRACE_CAT_MIGRATION);
  // The id goes back through the record and matches the 1 of the lookups, so adding an item and
  // then looking it up gives the same id.
  if (message != nullptr) message->message_run_id = 1;
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::GetMessageRunId(int32_t, int32_t, BinaryValue*, bool* found, int32_t* message_run_id) {
  FRAME_BEGIN("MigrationUserDbDummy::GetMessageRunId", TRACE_CAT_MIGRATION);
  Found(found, message_run_id);
  FRAME_RETURN();
}

// Reports the item as found even the first time it is seen. Unlike AddMessage, it leaves
// message->message_run_id as the caller set it.
HRESULT MigrationUserDbDummy::AddAndGetMessageRunId(UserDbMessageRecord*, bool* found, int32_t* message_run_id) {
  FRAME_BEGIN("MigrationUserDbDummy::AddAndGetMessageRunId", TRACE_CAT_MIGRATION);
  Found(found, message_run_id);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::IsMessageMigrated(int32_t, const BinaryValue&, bool* migrated) {
  FRAME_BEGIN("MigrationUserDbDummy::IsMessageMigrated", TRACE_CAT_MIGRATION);
  // Must agree with the empty set of GetMigratedMessageKeys, since both answer the same question.
  // A null output is an error here, whereas the id lookups accept it.
  if (migrated != nullptr) *migrated = false;
  FRAME_CHECK_ARG(migrated != nullptr);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::GetMigratedMessageKeys(int32_t, std::unordered_set<std::string>* keys) {
  FRAME_BEGIN("MigrationUserDbDummy::GetMigratedMessageKeys", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(keys != nullptr);
  // Keys left over from a previous folder would otherwise pass for migrated items of this one.
  keys->clear();
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddFailedMessage(UserDbFailedMessageRecord*) {
  FRAME_BEGIN("MigrationUserDbDummy::AddFailedMessage", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddFailedEmailMessage(UserDbFailedEmailRecord*) {
  FRAME_BEGIN("MigrationUserDbDummy::AddFailedEmailMessage", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddFailedCalendarMessage(UserDbFailedCalendarRecord*) {
  FRAME_BEGIN("MigrationUserDbDummy::AddFailedCalendarMessage", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::AddFailedContactsMessage(UserDbFailedContactRecord*) {
  FRAME_BEGIN("MigrationUserDbDummy::AddFailedContactsMessage", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::SetMigrationStatusForMessage(UserDbMessageRecord*) {
  FRAME_BEGIN("MigrationUserDbDummy::SetMigrationStatusForMessage", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

// No open transaction is tracked, so a commit or rollback without a start succeeds as well.
HRESULT MigrationUserDbDummy::StartTxn() {
  FRAME_BEGIN("MigrationUserDbDummy::StartTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::CommitTxn() {
  FRAME_BEGIN("MigrationUserDbDummy::CommitTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}

HRESULT MigrationUserDbDummy::RollbackTxn() {
  FRAME_BEGIN("MigrationUserDbDummy::RollbackTxn", TRACE_CAT_MIGRATION);
  FRAME_RETURN();
}
