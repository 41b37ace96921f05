/*
 * Walks a folder's contents table and opens its messages. CreateInstance sets up the table with
 * its columns and filter; MoveNext then fetches batches into rows_ and moves row_ through them,
 * and the GetCurrent methods read from that position. A new iterator stands before the first row,
 * so a move has to come before any read of the current row. The two factory functions check their
 * arguments and choose normal or associated contents, and ForEachRemainingMessage drives any
 * iterator to its end.
 */
#include "mapi_utilities/message_iterators.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Needed because the walk reads the entry id from lpProps[0] without searching the row.
bool StartsWithEntryId(const SPropTagArray* columns) {
  return columns != nullptr && columns->cValues >= 1 && columns->aulPropTag[0] == PR_ENTRYID;
}

}  // namespace

HRESULT FolderMessageIterator::CreateInstance(IMAPIFolder* folder, bool associated, const SPropTagArray* columns,
                                              const SRestriction* restriction, FolderMessageIterator** out) {
  FRAME_BEGIN("FolderMessageIterator::CreateInstance", TRACE_CAT_GENERIC);
  // Cleared before the checks, so the caller finds null after any failure.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(columns != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(StartsWithEntryId(columns));
  RefPtr<FolderMessageIterator> iterator(new (std::nothrow) FolderMessageIterator());
  if (!iterator) FRAME_FAIL(E_OUTOFMEMORY);
  iterator->folder_.Assign(folder);
  // MAPI_DEFERRED_ERRORS, like TBL_BATCH below, lets the provider put off work and its errors. A
  // success here therefore does not prove that the table can be read; the failure may first show
  // in MoveNext.
  const ULONG flags = MAPI_UNICODE | MAPI_DEFERRED_ERRORS | (associated ? MAPI_ASSOCIATED : 0);
  FRAME_CHECK_HR(folder->GetContentsTable(flags, iterator->table_.Receive()));
  FRAME_CHECK_HR(iterator->table_->SetColumns(columns, TBL_BATCH));
  if (restriction != nullptr) FRAME_CHECK_HR(iterator->table_->Restrict(restriction, TBL_BATCH));
  *out = iterator.Detach();
  FRAME_RETURN();
}

HRESULT FolderMessageIterator::Reset() {
  FRAME_BEGIN("FolderMessageIterator::Reset", TRACE_CAT_GENERIC);
  // With no batch held, the next MoveNext starts with a fresh query, which the seek below makes
  // begin at the first row.
  rows_.Free();
  row_ = 0;
  FRAME_CHECK_HR(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  FRAME_RETURN();
}

HRESULT FolderMessageIterator::MoveNext(bool* has_current) {
  FRAME_BEGIN("FolderMessageIterator::MoveNext", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(has_current != nullptr);
  *has_current = false;
  // No batch held means a new or reset iterator: the first row is fetched and must not be stepped
  // over. Otherwise the walk steps past the row it stands on.
  if (rows_.get() == nullptr) {
    row_ = 0;
    FRAME_CHECK_HR(table_->QueryRows(kBatchRows, 0, rows_.Receive()));
  } else {
    ++row_;
  }
  // Loops until a usable row or the end is found. With 250 rows the queries return 100, 100, 50
  // and then 0 rows: after row 99 of the first batch row_ becomes 100, which is not below cRows,
  // so the next batch is fetched and row_ starts at 0 again.
  for (;;) {
    // An empty batch is the end of the table; it stays held, so the walk
    // stays over until Reset.
    if (rows_.get() == nullptr || rows_.get()->cRows == 0) FRAME_RETURN();
    const SRowSet& batch = *rows_.get();
    if (row_ >= batch.cRows) {
      row_ = 0;
      // Freeing the batch ends the life of the row and entry id pointers handed out from it.
      rows_.Free();
      FRAME_CHECK_HR(table_->QueryRows(kBatchRows, 0, rows_.Receive()));
      continue;
    }
    const SRow& row = batch.aRow[row_];
    // MAPI reports a column it cannot supply under the same property id with type PT_ERROR, so
    // PR_ENTRYID (0x0FFF0102) would arrive as 0x0FFF000A and fail this comparison.
    if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_ENTRYID) {
      *has_current = true;
      FRAME_RETURN();
    }
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Row %d of %d of the content table is missing property PR_ENTRYID.",
                static_cast<int>(row_), static_cast<int>(batch.cRows));
    ++row_;
  }
}

HRESULT FolderMessageIterator::MoveNextBatch(bool* has_current) {
  FRAME_BEGIN("FolderMessageIterator::MoveNextBatch", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(has_current != nullptr);
  *has_current = false;
  // Moves to the last row of the batch, so that the step in MoveNext leaves it: with 100 rows row_
  // becomes 99, then 100, and the next batch is fetched. With no batch held this is a plain
  // MoveNext to the first one; with the empty end batch the walk stays over.
  if (rows_.get() != nullptr && rows_.get()->cRows > 0) row_ = rows_.get()->cRows - 1;
  FRAME_CHECK_HR(MoveNext(has_current));
  FRAME_RETURN();
}

// After the end the held batch has 0 rows, so row_ 0 is already out of range and the answer is
// E_FAIL. On failure *row is left untouched.
HRESULT FolderMessageIterator::CurrentRow(SRow** row) {
  if (rows_.get() == nullptr || row_ >= rows_.get()->cRows) return E_FAIL;
  SRow& current = rows_.get()->aRow[row_];
  if (current.cValues == 0 || current.lpProps[0].ulPropTag != PR_ENTRYID) return E_UNEXPECTED;
  *row = &current;
  return S_OK;
}

HRESULT FolderMessageIterator::GetCurrent(bool read_only, IMessage** message) {
  FRAME_BEGIN("FolderMessageIterator::GetCurrent", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(message != nullptr);
  *message = nullptr;
  // Points into the held batch, so it is used before any further move and is not freed here.
  SBinary* entry_id = nullptr;
  FRAME_CHECK_HR(GetCurrentEntryId(&entry_id));
  ULONG type = 0;
  IUnknown* object = nullptr;
  FRAME_CHECK_HR(folder_->OpenEntry(entry_id->cb, reinterpret_cast<const ENTRYID*>(entry_id->lpb), &IID_IMessage,
                                    read_only ? 0 : MAPI_MODIFY, &type, &object));
  // The entry may turn out to be another kind of object; its reference is then released before
  // failing, as the caller receives nothing.
  if (type != MAPI_MESSAGE) {
    if (object != nullptr) object->Release();
    FRAME_FAIL(MAPI_E_NOT_FOUND);
  }
  *message = static_cast<IMessage*>(object);
  FRAME_RETURN();
}

// The iterator keeps ownership of the batch. It holds every fetched row, including those MoveNext
// skips for lacking an entry id, and at the end of the table it is an empty set, not an error.
HRESULT FolderMessageIterator::GetCurrentBatch(SRowSet** rows) {
  FRAME_BEGIN("FolderMessageIterator::GetCurrentBatch", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(rows != nullptr);
  *rows = nullptr;
  if (rows_.get() == nullptr) FRAME_FAIL_NO_ASSERT(E_UNEXPECTED);
  *rows = rows_.get();
  FRAME_RETURN();
}

HRESULT FolderMessageIterator::GetCurrentEntryId(SBinary** entry_id) {
  FRAME_BEGIN("FolderMessageIterator::GetCurrentEntryId", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(entry_id != nullptr);
  *entry_id = nullptr;
  SRow* row = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(CurrentRow(&row));
  *entry_id = &row->lpProps[0].Value.bin;
  FRAME_RETURN();
}

HRESULT FolderMessageIterator::GetCurrentRow(SRow** row) {
  FRAME_BEGIN("FolderMessageIterator::GetCurrentRow", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(row != nullptr);
  *row = nullptr;
  FRAME_CHECK_HR_NO_ASSERT(CurrentRow(row));
  FRAME_RETURN();
}

// Asks the table itself, so the count does not depend on the position and is not reduced by rows
// that MoveNext skips.
HRESULT FolderMessageIterator::GetMessageCount(ULONG* count) {
  FRAME_BEGIN("FolderMessageIterator::GetMessageCount", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(count != nullptr);
  *count = 0;
  FRAME_CHECK_HR(table_->GetRowCount(0, count));
  FRAME_RETURN();
}

HRESULT CreateFolderMessageIterator(IMAPIFolder* folder, const SPropTagArray* columns,
                                    const SRestriction* restriction, IMessageIterator** out) {
  FRAME_BEGIN("CreateFolderMessageIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(columns == nullptr || StartsWithEntryId(columns));
  // A filter without columns is refused; the default column set serves only the unfiltered walk.
  FRAME_CHECK_ARG(restriction == nullptr || columns != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  const SPropTagArray entry_id_only{1, {PR_ENTRYID}};
  // A local of the concrete type is needed because the address of an IMessageIterator pointer
  // cannot be passed as FolderMessageIterator**.
  FolderMessageIterator* iterator = nullptr;
  FRAME_CHECK_HR(FolderMessageIterator::CreateInstance(folder, false, columns != nullptr ? columns : &entry_id_only,
                                                       restriction, &iterator));
  *out = iterator;
  FRAME_RETURN();
}

HRESULT CreateAssociatedFolderRestrictMessageIterator(IMAPIFolder* folder, const SPropTagArray* columns,
                                                      const SRestriction* restriction, IMessageIterator** out) {
  FRAME_BEGIN("CreateAssociatedFolderRestrictMessageIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(folder != nullptr);
  FRAME_CHECK_ARG(columns != nullptr);
  FRAME_CHECK_ARG(restriction != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(StartsWithEntryId(columns));
  FolderMessageIterator* iterator = nullptr;
  FRAME_CHECK_HR(FolderMessageIterator::CreateInstance(folder, true, columns, restriction, &iterator));
  *out = iterator;
  FRAME_RETURN();
}

// Moves before it opens, so a new iterator yields its first message. After a failure the iterator
// stays on the failing message, and another call would go on with the one after it.
HRESULT ForEachRemainingMessage(IMessageIterator* items, const std::function<HRESULT(IMessage* message)>& each) {
  if (items == nullptr || !each) return E_INVALIDARG;
  for (;;) {
    bool has_current = false;
    HRESULT hr = items->MoveNext(&has_current);
    if (FAILED(hr)) return hr;
    if (!has_current) return S_OK;
    // Declared inside the loop, so the walk's reference is dropped before the next message is
    // opened.
    RefPtr<IMessage> message;
    hr = items->GetCurrent(true, message.Receive());
    if (SUCCEEDED(hr)) hr = each(message.get());
    if (FAILED(hr)) return hr;
  }
}
