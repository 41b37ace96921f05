// The Exchange and PST source's provider: Init builds the run's
// administrator session (and store) by the run's source kind and hands them to
// the configuration; Cleanup logs the session off. Per-user entities are the
// Exchange and PST entity's, which this source does not build yet.
#pragma once

#include "migration/engine/migration_provider_i.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class IMAPISession;
class IMsgStore;

class MivexProvider : public IMigrationProvider {
 public:
  static HRESULT CreateInstance(MivexProvider** provider);

  // E_INVALIDARG for an empty user or a null configuration; E_NOTIMPL
  // otherwise.
  HRESULT CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                MigrationConfig* config, IMigrationEntity** entity) override;
  // Nothing once initialised. Source kind 0 logs on with a temporary profile
  // for the source server and administrator; kind 1 with the Outlook profile
  // (a public-folder run gives it no server or administrator); kind 2 (PST)
  // needs no session, but has no public folders (E_FAIL); any other kind is
  // E_FAIL. The configuration's results for the session and the store do not
  // count.
  HRESULT Init(MigrationConfig* config) override;
  // Releases the store and logs the session off; always S_OK.
  HRESULT Cleanup() override;

  // Borrowed; null until Init (the store stays null in PST runs).
  IMAPISession* session() const { return session_.get(); }
  IMsgStore* admin_store() const { return admin_store_.get(); }
  bool initialized() const { return initialized_; }

 private:
  MivexProvider() = default;
  ~MivexProvider() override;

  RefPtr<IMAPISession> session_;
  RefPtr<IMsgStore> admin_store_;
  bool initialized_ = false;
};
