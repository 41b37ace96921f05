// The e-mail count of a store for the estimation, with the rows it leaves in
// the user's database.
#include <string>

#include "migration/engine/estimation_status.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_source_i.h"
#include "migration/engine/migration_status_common.h"
#include "migration_db/migration_user_db_i.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// Stands in for the path when a folder has none, because PopulateDb refuses an empty folder name.
constexpr char16_t kRootFolderName[] = u"Root Folder";

// Walks the messages into the database inside the caller's transaction.
HRESULT AddMessageRows(int32_t migration_id, IMigrationUserDb* user_db, const char16_t* folder_name,
                       int32_t folder_id, IMigrationMessageIterator* messages, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::PopulateDb", TRACE_CAT_MIGRATION);
  bool has_current = false;
  FRAME_CHECK_HR(messages->Reset(&has_current));
  uint32_t walked = 0;
  while (has_current) {
    ++walked;
    const BYTE* id = nullptr;
    uint32_t length = 0;
    const HRESULT got = messages->GetCurrentId(&id, &length);
    // An id that cannot be read ends the walk only when the error is a lost source connection or a
    // network error. With any other error the message is logged and gets no row, yet it stays in
    // the count: of five messages whose third id fails that way, four rows are added and the count
    // is 5.
    if (FAILED(got)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Fail:While getting the message id:%d from %s (Error:%08x)", walked,
                  folder_name, static_cast<uint32_t>(got));
      if (MigrationCommon::IsRetryableStepResult(got)) {
        *count = walked;
        FRAME_FAIL_NO_ASSERT(got);
      }
    } else {
      UserDbMessageRecord record;
      record.migration_id = migration_id;
      record.folder_id = folder_id;
      record.message_key = BinaryValue(id, length);
      record.migration_status = kItemStatusListed;
      FRAME_CHECK_HR(user_db->AddMessage(&record));
    }
    FRAME_CHECK_HR(messages->MoveNext(&has_current));
  }
  *count = walked;
  FRAME_RETURN();
}

}  // namespace

// Adds the folder first and then its message rows in one transaction, so the messages are stored
// together or not at all. On failure the count can still be above zero; it tells how far the walk
// came, not how many rows were kept.
HRESULT MigrationCommon::PopulateDb(int32_t migration_id, IMigrationUserDb* user_db, const char16_t* folder_name,
                                    int32_t folder_kind, IMigrationMessageIterator* messages, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::PopulateDb", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(user_db != nullptr && folder_name != nullptr && folder_name[0] != u'\0' && messages != nullptr &&
                  count != nullptr);
  UserDbFolderRecord folder;
  FRAME_CHECK_HR(folder.folder_name.Assign(folder_name));
  folder.folder_type = folder_kind;
  bool found = false;
  int32_t folder_id = 0;
  // The id is needed before the walk because each message row carries it. A failed call and a
  // folder that was not found both leave as E_FAIL, so the database's own error code reaches only
  // this point.
  const HRESULT added = user_db->AddAndGetFolderId(&folder, &found, &folder_id);
  if (FAILED(added) || !found) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Could not add folder to db. Foldername: %s", folder_name);
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR(user_db->StartTxn());
  uint32_t walked = 0;
  const HRESULT hr = AddMessageRows(migration_id, user_db, folder_name, folder_id, messages, &walked);
  *count = walked;
  if (FAILED(hr)) {
    // The rollback's result is dropped so that the caller receives the error that ended the walk.
    user_db->RollbackTxn();
    FRAME_FAIL_NO_ASSERT(hr);
  }
  FRAME_CHECK_HR(user_db->CommitTxn());
  FRAME_RETURN();
}

// Runs PopulateDb for one folder and enters the outcome in the store's estimation. The user's
// database gets the name with the store in front, while the estimation gets the folder path alone.
HRESULT MigrationCommon::EstimateFolder(int32_t migration_id, IMigrationUserDb* user_db, StoreEstimation* store,
                                        const char16_t* path, int32_t folder_kind, int32_t data_type,
                                        IMigrationMessageIterator* messages, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::EstimateFolder", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(user_db != nullptr && store != nullptr && messages != nullptr && count != nullptr);
  const std::u16string folder_path = path == nullptr || path[0] == u'\0' ? kRootFolderName : path;
  // A store named "Archive" with a null path gives "Archive/Root Folder"; a store without a name
  // gives "/Root Folder".
  const std::u16string full_name =
      std::u16string(store->store_name.IsNull() ? u"" : store->store_name.get()) + u"/" + folder_path;
  const HRESULT populated =
      PopulateDb(migration_id, user_db, full_name.c_str(), folder_kind, messages, count);
  // The status is entered before the failure is passed on, since returning first would lose it. If
  // the connection drops at the eighth message, the estimation gets a count of 8 with the failed
  // result although the rows were rolled back. An empty folder gets no status entry.
  if (*count != 0) {
    FRAME_CHECK_HR(store->AddFolderEstimationStatus(data_type, folder_path.c_str(), *count, populated));
  }
  FRAME_CHECK_HR_NO_ASSERT(populated);
  FRAME_RETURN();
}

// Adds up the folder counts of the user's mail. The total is handed out only after the last
// folder, so a failure on the way leaves the caller's count at 0.
HRESULT MigrationCommon::GetEmailCount(IEmailUploadController* controller, int32_t migration_id,
                                       IMigrationUserDb* user_db, StoreEstimation* store, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetEmailCount", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(controller != nullptr && user_db != nullptr && store != nullptr && count != nullptr);
  RefPtr<IMigrationStore> source_store;
  FRAME_CHECK_HR(controller->GetStore(source_store.Receive()));
  RefPtr<IMigrationFolderIterator> folders;
  FRAME_CHECK_HR(controller->GetUploadFolders(folders.Receive()));
  bool has_current = false;
  FRAME_CHECK_HR(folders->Reset(&has_current));
  uint32_t total = 0;
  // The iterator is advanced at the top of each pass but the first, so that every "continue" below
  // still moves on. Advancing at the end of the body instead would make a skipped folder repeat
  // forever.
  for (bool first = true; has_current; first = false) {
    if (!first) {
      FRAME_CHECK_HR(folders->MoveNext(&has_current));
      if (!has_current) break;
    }
    RefPtr<IMigrationFolder> folder;
    // A folder that cannot be fetched is passed over rather than ending the estimation.
    if (FAILED(folders->GetCurrent(folder.Receive())) || !folder) continue;
    int32_t special_kind = 0;
    bool skip = false;
    // A failure to decide on the folder counts as a skip; from here on, errors end the whole
    // count.
    if (FAILED(controller->GetFolderAction(folder.get(), &special_kind, &skip)) || skip) continue;
    RefPtr<IMigrationMessageIterator> messages;
    FRAME_CHECK_HR(controller->GetMessagesForUpload(folder.get(), messages.Receive()));
    bool under_root = false;
    CoTaskMemStringW path;
    FRAME_CHECK_HR(source_store->GetFullFolderPath(folder.get(), &under_root, path.Receive()));
    uint32_t folder_count = 0;
    FRAME_CHECK_HR_NO_ASSERT(EstimateFolder(migration_id, user_db, store, path.get(), kFolderTypeMail,
                                            kMigrationDataEmail, messages.get(), &folder_count));
    total += folder_count;
  }
  *count = total;
  FRAME_RETURN();
}
