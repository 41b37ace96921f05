/*
 * Logs a run's administrator on and lends that session and store to the per-user entities. Init
 * picks profile, server and administrator by source kind, has Mivex::ConfigureAdmin log on, and
 * passes the results to the configuration; CreateMigrationEntity hands the same two pointers to
 * each new entity. Init should therefore come first, and Cleanup or the destructor last. In a PST
 * run both pointers stay null.
 */
#include "mivex/mivex_provider.h"

#include <new>

#include "mapi/profile/profile_interfaces.h"
#include "migration/engine/migration_params.h"
#include "mivex/mivex.h"
#include "mivex/mivex_config.h"
#include "mivex/mivex_entity.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

// After a failed Init the flag is still false, so no logoff is tried and the holders are just
// released, the store before its session.
MivexProvider::~MivexProvider() {
  if (initialized_) Cleanup();
  admin_store_.Release();
  session_.Release();
}

HRESULT MivexProvider::CreateInstance(MivexProvider** provider) {
  if (provider == nullptr) return E_INVALIDARG;
  *provider = new (std::nothrow) MivexProvider();
  return *provider != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MivexProvider::CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                             MigrationConfig* config, IMigrationEntity** entity) {
  FRAME_BEGIN("MivexProvider::CreateMigrationEntity", TRACE_CAT_MIGRATION);
  if (entity != nullptr) *entity = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination_user) && config != nullptr && entity != nullptr);
  // The entity needs the Exchange settings, so a configuration of another type is refused with an
  // argument error.
  auto* exchange = dynamic_cast<MivexConfig*>(config);
  FRAME_CHECK_ARG(exchange != nullptr);
  FRAME_CHECK_HR_NO_ASSERT(MivexEntity::CreateInstance(source_user, destination_user, session_.get(),
                                                       admin_store_.get(), exchange, entity));
  FRAME_RETURN();
}

HRESULT MivexProvider::Init(MigrationConfig* config) {
  FRAME_BEGIN("MivexProvider::Init", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr);
  if (initialized_) FRAME_RETURN();
  auto* exchange = dynamic_cast<MivexConfig*>(config);
  FRAME_CHECK_ARG(exchange != nullptr);
  const ServerMigrationParams* run = config->params();
  const char16_t* profile = nullptr;
  const char16_t* server = nullptr;
  const char16_t* admin = nullptr;
  switch (run->source_kind) {
    case kSourceKindExchangeServer:
      server = run->source_server.c_str();
      admin = run->source_admin.c_str();
      break;
    case kSourceKindOutlookProfile:
      profile = run->outlook_profile.c_str();
      // A null server and administrator are fine here, since ConfigureAdmin asks for them just
      // when the profile name is empty.
      if (!run->public_folders) {
        server = run->source_server.c_str();
        admin = run->source_admin.c_str();
      }
      break;
    case kSourceKindPstFolder:
      if (run->public_folders) FRAME_FAIL(E_FAIL);
      initialized_ = true;
      FRAME_RETURN();
    default:
      if (!run->public_folders) {
        char16_t* text = nullptr;
        if (SUCCEEDED(CoTaskMemStrDup(u"What source type is this?", &text))) frame_.SetErrorText(text);
      }
      FRAME_FAIL(E_FAIL);
  }
  admin_store_.Release();
  session_.Release();
  FRAME_CHECK_HR_NO_ASSERT(
      Mivex::ConfigureAdmin(profile, server, admin, session_.Receive(), admin_store_.Receive()));
  (void)exchange->SetAdminSession(session_.get());
  if (admin_store_) (void)exchange->SetAdminStore(admin_store_.get());
  // Set last, so that a failed logon leaves the provider uninitialised and Init can be called
  // again.
  initialized_ = true;
  FRAME_RETURN();
}

HRESULT MivexProvider::Cleanup() {
  initialized_ = false;
  admin_store_.Release();
  // A PST run has no session, so there is nothing to log off.
  if (session_) {
    session_->Logoff(0, 0, 0);
    session_.Release();
  }
  return S_OK;
}
