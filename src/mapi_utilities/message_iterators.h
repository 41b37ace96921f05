// Reading a folder's contents table in batches of 100 rows and opening the
// messages one by one. The first column is always PR_ENTRYID; a row without
// it is skipped with a warning. Pointers handed out by GetCurrentBatch,
// GetCurrentEntryId and GetCurrentRow live until the next move or Reset.
#pragma once

#include <functional>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "utilities/core/holders.h"

class IMessageIterator : public RefCounted {
 public:
  virtual HRESULT Reset() = 0;
  virtual HRESULT MoveNext(bool* has_current) = 0;
  // Skips what is left of the current batch.
  virtual HRESULT MoveNextBatch(bool* has_current) = 0;
  // Opens the current message (read-only, or for changes).
  virtual HRESULT GetCurrent(bool read_only, IMessage** message) = 0;
  virtual HRESULT GetCurrentBatch(SRowSet** rows) = 0;
  virtual HRESULT GetCurrentEntryId(SBinary** entry_id) = 0;
  virtual HRESULT GetCurrentRow(SRow** row) = 0;
  virtual HRESULT GetMessageCount(ULONG* count) = 0;
};

// Opens each message the iterator has after its current one (read-only)
// and hands it to `each`; the first failure ends the walk and is answered.
HRESULT ForEachRemainingMessage(IMessageIterator* items, const std::function<HRESULT(IMessage* message)>& each);

// The normal contents. Columns, when given, hold at least one tag and begin
// with PR_ENTRYID (null: {PR_ENTRYID}); a restriction needs columns.
HRESULT CreateFolderMessageIterator(IMAPIFolder* folder, const SPropTagArray* columns,
                                    const SRestriction* restriction, IMessageIterator** out);
// The folder-associated contents; every argument is required.
HRESULT CreateAssociatedFolderRestrictMessageIterator(IMAPIFolder* folder, const SPropTagArray* columns,
                                                      const SRestriction* restriction, IMessageIterator** out);

class FolderMessageIterator : public IMessageIterator {
 public:
  static constexpr LONG kBatchRows = 100;

  static HRESULT CreateInstance(IMAPIFolder* folder, bool associated, const SPropTagArray* columns,
                                const SRestriction* restriction, FolderMessageIterator** out);

  HRESULT Reset() override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT MoveNextBatch(bool* has_current) override;
  HRESULT GetCurrent(bool read_only, IMessage** message) override;
  HRESULT GetCurrentBatch(SRowSet** rows) override;
  HRESULT GetCurrentEntryId(SBinary** entry_id) override;
  HRESULT GetCurrentRow(SRow** row) override;
  HRESULT GetMessageCount(ULONG* count) override;

 private:
  FolderMessageIterator() = default;
  // The current row, or E_FAIL without one and E_UNEXPECTED when its first
  // value is not PR_ENTRYID.
  HRESULT CurrentRow(SRow** row);

  RefPtr<IMAPIFolder> folder_;
  RefPtr<IMAPITable> table_;
  SRowSetPtr rows_;
  uint32_t row_ = 0;
};
