// Walking a tree of folders: a recursive iterator (depth-first, each folder
// before its subfolders, subfolders in hierarchy-table order) and a singleton
// iterator over one folder. A filter decides which folders are handed out;
// with prune, a rejected folder's subtree is skipped as well.
#pragma once

#include <cstddef>
#include <functional>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/store_warnings.h"
#include "utilities/core/holders.h"

class IFolderFilter : public RefCounted {
 public:
  virtual bool IncludeFolder(IMAPIFolder* folder) = 0;
  // A folder (already handed out) whose subfolders cannot be listed: true
  // when the walk goes on without them (the filter keeps the failure),
  // false when the failure ends the walk.
  // By default a folder whose stored data is damaged (MAPI_E_CORRUPT_DATA)
  // is passed over with its subfolders, noted in the store warning scope
  // open on the thread, whose owner names it.
  virtual bool SubfoldersFailed(IMAPIFolder* folder, HRESULT result);
  // A subfolder that folder lists but that cannot be opened, given by its
  // hierarchy row (entry id, then its display name or the error that stands
  // for it): true when the walk goes on without it and its subtree, false
  // when the failure ends the walk. By default a folder whose stored data is
  // damaged (MAPI_E_CORRUPT_DATA) is passed over with a trace and noted in
  // the store warning scope open on the thread, whose owner names it; a
  // filter that names such folders itself keeps the failure.
  virtual bool SubfolderFailed(IMAPIFolder* folder, const SRow& row, HRESULT result);
};

// A subfolder a walk could not open, from its hierarchy row: its entry id,
// and its display name, else "with entry id <hex>".
UnreadFolder UnreadFolderOf(const SRow& row, HRESULT result);

class IFolderIterator : public RefCounted {
 public:
  virtual HRESULT Reset() = 0;
  virtual HRESULT MoveNext(bool* has_current) = 0;
  // The current folder with a new reference.
  virtual HRESULT GetCurrent(IMAPIFolder** folder) = 0;
  // How many folders a full walk hands out.
  virtual HRESULT GetFolderCount(int* count) = 0;
};

// Hands each folder the iterator has after its current one to `each`; the
// first failure ends the walk and is answered.
HRESULT ForEachRemainingFolder(IFolderIterator* folders, const std::function<HRESULT(IMAPIFolder* folder)>& each);

// Parent-first iteration over root and the folders below it; filter may be null.
HRESULT CreateFilteredFoldersRecursiveIterator(IMAPIFolder* root, bool prune, IFolderFilter* filter,
                                               IFolderIterator** out);
HRESULT CreateSingletonFolderIterator(IMAPIFolder* folder, IFolderIterator** out);

// The stack of the walk lives in the object (256 levels, the root at level
// 0), so walking allocates nothing beyond the store's row sets. A tree
// deeper than 255 levels below the root fails with 0x8007139F.
class RecursiveFolderIterator : public IFolderIterator {
 public:
  static constexpr int kMaxLevels = 256;

  // children_first hands each folder out after its subfolders.
  static HRESULT CreateInstance(IMAPIFolder* root, bool prune, bool children_first, IFolderFilter* filter,
                                RecursiveFolderIterator** out);
  HRESULT Init(IMAPIFolder* root, bool prune, bool children_first, IFolderFilter* filter);

  HRESULT Reset() override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(IMAPIFolder** folder) override;
  HRESULT GetFolderCount(int* count) override;

 private:
  struct Level {
    RefPtr<IMAPIFolder> folder;
    RefPtr<IMAPITable> table;
    SRowSetPtr rows;
    int32_t row = -1;
    // The subfolders could not be listed and the walk goes on without them.
    bool listing_failed = false;
    // The store lost the folder's own list of subfolders and offers only
    // the folders it recovered below it: the folder is noted failed once,
    // and the walk goes on through what is offered.
    bool partly_listed = false;
  };

  RecursiveFolderIterator() = default;
  HRESULT PushFolder(IMAPIFolder* folder, bool* accepted, bool* pushed);
  HRESULT PopFolder();
  HRESULT MoveToNextSubFolder(bool* found, IMAPIFolder** subfolder);
  // Whether the walk goes on past a folder whose subfolders cannot be
  // listed (the filter decides, else PassOverUnlistedSubfolders).
  bool SubfoldersFailed(IMAPIFolder* folder, HRESULT result);
  // Notes the folder of the level failed when the listing just made (the
  // store's lines of lost lists of subfolders numbered unlisted_before
  // when it started) told of its own list of subfolders lost (once per
  // level).
  void NoteRecoveredOnly(Level* level, size_t unlisted_before);
  void ReleaseLevels();

  RefPtr<IMAPIFolder> root_;
  bool prune_ = false;
  bool children_first_ = false;
  RefPtr<IFolderFilter> filter_;
  bool returned_after_children_ = false;
  bool not_started_ = true;
  int32_t depth_ = -1;
  Level levels_[kMaxLevels];
};

class SingletonFolderIterator : public IFolderIterator {
 public:
  static HRESULT CreateInstance(IMAPIFolder* folder, SingletonFolderIterator** out);

  HRESULT Reset() override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(IMAPIFolder** folder) override;
  HRESULT GetFolderCount(int* count) override;

 private:
  SingletonFolderIterator() = default;

  RefPtr<IMAPIFolder> folder_;
  bool pending_ = true;
};
