// A message walk that leaves out the messages the user's database records as
// uploaded in the folder by an earlier run. Mailboxes whose messages are not
// stamped when they are migrated resume through it: without the stamp the
// fetcher offers every message again, and this walk drops the ones already
// done, so a second run imports nothing twice. With stamps it drops the
// messages a stopped run recorded but did not stamp. The count it gives is
// that of the messages it will offer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "migration/engine/migration_source_i.h"
#include "migration_db/migration_user_db_i.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class MigratedMessageFilter : public IMigrationMessageIterator {
 public:
  // Reads the folder's recorded uploads from the user's database at once,
  // then walks the inner messages once to learn which of them are recorded
  // (no walk when the folder has none); inner and user_db required
  // (E_INVALIDARG). A message whose identity cannot be read
  // is kept: the uploader reports its fetch failure.
  static HRESULT CreateInstance(IMigrationMessageIterator* inner, IMigrationUserDb* user_db, int32_t folder_id,
                                IMigrationMessageIterator** out);

  HRESULT Reset(bool* has_current) override;
  HRESULT MoveNext(bool* has_current) override;
  HRESULT GetCurrent(bool read_only, IMigrationMessage** message) override;
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override;
  HRESULT GetMessageCount(int32_t* count) override;
  // The inner walk's, for the message it is on.
  HRESULT GetCurrentDeclaredSize(bool* found, uint64_t* size) override {
    return inner_->GetCurrentDeclaredSize(found, size);
  }
  HRESULT GetCurrentSubject(std::u16string* subject) override { return inner_->GetCurrentSubject(subject); }

 private:
  MigratedMessageFilter() = default;
  ~MigratedMessageFilter() override = default;

  // From the inner walk's current position, moves past recorded messages.
  HRESULT SkipMigrated(bool* has_current);

  // Whether the inner walk's current message is one of the recorded ones.
  bool CurrentIsMigrated();

  RefPtr<IMigrationMessageIterator> inner_;
  // The identities (as bytes) of the recorded messages of the folder; kept
  // by identity, not position, so a table that changes between the first
  // walk and the upload still leaves out the right messages.
  std::unordered_set<std::string> migrated_;
  int32_t count_ = 0;
};
