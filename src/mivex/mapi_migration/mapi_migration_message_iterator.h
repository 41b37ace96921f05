// The message walks of the MAPI source: one over a folder's contents table
// (columns PR_ENTRYID and PR_RECORD_KEY, the record key being the identity)
// and one that gathers the entry ids of a walk once and hands the messages
// out from the last to the first (public-folder posts).
#pragma once

#include <string>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/message_iterators.h"
#include "migration/engine/migration_source_i.h"
#include "utilities/core/holders.h"

class MapiMigrationMessageIterator : public IMigrationMessageIterator {
 public:
  static HRESULT CreateInstance(IMessageIterator* walk, MapiMigrationMessageIterator** out);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(bool read_only, IMigrationMessage** message) override;
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override;
  HRESULT GetMessageCount(int32_t* count) override;
  // PR_MESSAGE_SIZE of the current row, when the walk's columns hold it.
  HRESULT GetCurrentDeclaredSize(bool* found, uint64_t* size) override;
  // PR_SUBJECT_W of the current row, when the walk's columns hold it.
  HRESULT GetCurrentSubject(std::u16string* subject) override;

 private:
  MapiMigrationMessageIterator() = default;
  // The current row's PR_RECORD_KEY (second column); E_FAIL without it.
  HRESULT CurrentRecordKey(const SBinary** key);

  RefPtr<IMessageIterator> walk_;
};

class RMapiMigrationMessageIterator : public IMigrationMessageIterator {
 public:
  // Walks the given walk once from its start, opening each message
  // read-only and keeping its entry id; a message that cannot be opened
  // ends the gathering with its failure.
  static HRESULT CreateInstance(IMAPIFolder* folder, IMessageIterator* walk, RMapiMigrationMessageIterator** out);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  // read_only is not looked at: the message is opened for changes.
  HRESULT GetCurrent(bool read_only, IMigrationMessage** message) override;
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override;
  HRESULT GetMessageCount(int32_t* count) override;

 private:
  RMapiMigrationMessageIterator() = default;
  bool HasPosition() const { return position_ >= 0 && position_ < static_cast<int32_t>(entry_ids_.size()); }

  RefPtr<IMAPIFolder> folder_;
  std::vector<std::string> entry_ids_;
  int32_t position_ = 0;
};
