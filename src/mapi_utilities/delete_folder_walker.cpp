/*
 * Marks the messages of a folder read without receipts and, if asked, deletes them. Initialize
 * stores the settings, and during a walk TryDoWork passes them with each folder to the static
 * ProcessFolderMessages, which does the work. Without a selection the marking is one call for the
 * whole folder; otherwise messages are handled in batches. Failed marking or deleting is traced
 * and does not stop the walk, while cancellation and failed reading return an error.
 */
#include "mapi_utilities/delete_folder_walker.h"

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

constexpr ULONG SUPPRESS_RECEIPT = 0x1;
// Sizes the array of entry ids on the stack; a larger batch is refused before the array is filled.
constexpr ULONG kMaxBatchRows = 100;

bool IsCancelled(IWalkCancellation* cancellation) { return cancellation != nullptr && cancellation->IsCancelled(); }

}  // namespace

DeleteFolderWalker::DeleteFolderWalker() = default;
DeleteFolderWalker::~DeleteFolderWalker() = default;

HRESULT DeleteFolderWalker::Initialize(bool delete_messages, const SRestriction* restriction,
                                       const SPropTagArray* columns, SyncNamedPropTags* tag_table,
                                       IWalkCancellation* cancellation) {
  FRAME_BEGIN("DeleteFolderWalker::Initialize", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG((restriction == nullptr) == (columns == nullptr));
  delete_messages_ = delete_messages;
  // Restriction and columns are kept as plain pointers, so the caller must keep them alive until
  // the walk has ended.
  restriction_ = restriction;
  columns_ = columns;
  tag_table_.Assign(tag_table);
  cancellation_ = cancellation;
  clear_read_flags_ = true;
  FRAME_RETURN();
}

HRESULT DeleteFolderWalker::TryDoWork(IMAPIFolder* folder, void*, void**) {
  return ProcessFolderMessages(clear_read_flags_, delete_messages_, folder, restriction_, columns_, tag_table_.get(),
                               cancellation_);
}

HRESULT DeleteFolderWalker::ProcessFolderMessages(bool clear_read_flags, bool delete_messages, IMAPIFolder* folder,
                                                  const SRestriction* restriction, const SPropTagArray* columns,
                                                  SyncNamedPropTags* tag_table, IWalkCancellation* cancellation) {
  FRAME_BEGIN("DeleteFolderWalker::ProcessFolderMessages", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(folder != nullptr);
  if (IsCancelled(cancellation)) FRAME_FAIL_NO_ASSERT(HR_CANCELLED);
  CoTaskMemStringW name;
  FRAME_CHECK_HR(GetPropertyString(folder, PR_DISPLAY_NAME_W, name.Receive()));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Processing folder: %s", name.get());
  RefPtr<IMessageIterator> messages;
  FRAME_CHECK_HR(CreateFolderMessageIterator(folder, columns, restriction, messages.Receive()));
  if (restriction == nullptr && columns == nullptr && clear_read_flags) {
    // Every message of the folder in one call.
    const HRESULT hr = folder->SetReadFlags(nullptr, 0, nullptr, SUPPRESS_RECEIPT);
    if (hr != S_OK) TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to clear msg flags with 0x%.8x", static_cast<unsigned>(hr));
    // The batches below must not mark the messages a second time; they are needed only for
    // deleting.
    clear_read_flags = false;
    if (!delete_messages) FRAME_RETURN();
  }
  for (;;) {
    bool has_current = false;
    FRAME_CHECK_HR(messages->MoveNextBatch(&has_current));
    if (!has_current) FRAME_RETURN();
    SRowSet* batch = nullptr;
    FRAME_CHECK_HR(messages->GetCurrentBatch(&batch));
    if (batch->cRows > kMaxBatchRows) FRAME_FAIL(E_UNEXPECTED);
    SBinary entry_ids[kMaxBatchRows];
    for (ULONG i = 0; i < batch->cRows; ++i) {
      const SRow& row = batch->aRow[i];
      if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) FRAME_FAIL(E_UNEXPECTED);
      // Copies only the length and pointer; the id bytes stay in the batch, which must remain
      // valid until both calls below are done.
      entry_ids[i] = row.lpProps[0].Value.bin;
      if (tag_table != nullptr && row.cValues > 1 && row.lpProps[1].ulPropTag == tag_table->PR_OXA_MESSAGE_ID) {
        TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Processing message %I64d", row.lpProps[1].Value.li.QuadPart);
      }
    }
    // Asked after reading but before changing anything, so a cancelled run leaves this batch
    // untouched while earlier batches stay processed.
    if (IsCancelled(cancellation)) FRAME_FAIL_NO_ASSERT(HR_CANCELLED);
    ENTRYLIST list{batch->cRows, entry_ids};
    // Marking comes before deleting, because deleting an unread message can send its sender a
    // not-read report.
    if (clear_read_flags) {
      const HRESULT hr = folder->SetReadFlags(&list, 0, nullptr, SUPPRESS_RECEIPT);
      if (hr != S_OK) TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to clear msg flags with 0x%.8x", static_cast<unsigned>(hr));
    }
    if (delete_messages) {
      const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
      if (hr != S_OK) TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to delete messages 0x%.8x", static_cast<unsigned>(hr));
    }
  }
}

HRESULT DisableReadReceiptsInFolderAndSubfolders(IMAPIFolder* folder) {
  FRAME_BEGIN("DisableReadReceiptsInFolderAndSubfolders", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(folder != nullptr);
  DeleteFolderWalker walker;
  // With no restriction, no columns and no deleting, each folder takes the single-call path and
  // returns before any batch is read.
  FRAME_CHECK_HR(walker.Initialize(false, nullptr, nullptr, nullptr, nullptr));
  FRAME_CHECK_HR(walker.Walk(folder, nullptr));
  FRAME_RETURN();
}
