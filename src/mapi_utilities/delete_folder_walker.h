// The walker that marks every message of a folder tree read without sending
// read receipts, and can delete the messages too (all of them, or those a
// restriction selects).
#pragma once

#include "mapi_utilities/mapi_helpers.h"
#include "utilities/core/holders.h"

class SyncNamedPropTags;

// Asked before each folder and each batch of messages.
class IWalkCancellation {
 public:
  virtual bool IsCancelled() = 0;

 protected:
  ~IWalkCancellation() = default;
};

class DeleteFolderWalker : public FolderWalker<void*, 0> {
 public:
  DeleteFolderWalker();
  ~DeleteFolderWalker() override;

  // Restriction and columns are given together or not at all; columns begin
  // with PR_ENTRYID. The tag table (may be null) labels trace lines; the
  // cancellation check (may be null) is not owned. Call once before Walk.
  HRESULT Initialize(bool delete_messages, const SRestriction* restriction, const SPropTagArray* columns,
                     SyncNamedPropTags* tag_table, IWalkCancellation* cancellation);

  HRESULT TryDoWork(IMAPIFolder* folder, void* context, void** child_context) override;

  // The work for one folder: read flags set with receipts suppressed (the
  // whole folder in one call when nothing is selected), then the selected
  // messages deleted, 100 at a time. 0x800704C7 when cancelled.
  static HRESULT ProcessFolderMessages(bool clear_read_flags, bool delete_messages, IMAPIFolder* folder,
                                       const SRestriction* restriction, const SPropTagArray* columns,
                                       SyncNamedPropTags* tag_table, IWalkCancellation* cancellation);

 private:
  RefPtr<SyncNamedPropTags> tag_table_;
  IWalkCancellation* cancellation_ = nullptr;
  bool clear_read_flags_ = true;
  const SRestriction* restriction_ = nullptr;
  const SPropTagArray* columns_ = nullptr;
  bool delete_messages_ = false;
};

// Marks every message of the folder and its subfolders read, receipts
// suppressed; deletes nothing.
HRESULT DisableReadReceiptsInFolderAndSubfolders(IMAPIFolder* folder);
