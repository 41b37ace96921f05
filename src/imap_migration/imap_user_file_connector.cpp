/*
 * Turns a run's user-list file into parallel in-memory lists of IMAP users, passwords and
 * destinations for the checks made before a migration. CreateInstance copies what it needs from
 * the configuration and leaves the connector initialised; Connect then reads and parses the file
 * through an IMAPMigrationSource and fills users_. The getters do not look at the state: they hand
 * out pointers into users_, which Connect fills and which live no longer than the connector.
 * Failures reach the outcome text through SetFailure.
 */
#include "imap_migration/imap_user_file_connector.h"

#include <new>

#include "imap_migration/imap_migration_config.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

ImapUserFileConnector::~ImapUserFileConnector() = default;

HRESULT ImapUserFileConnector::CreateInstance(IMAPMigrationConfig* config, ImapUserFileConnector** connector) {
  FRAME_BEGIN("ImapUserFileConnector::CreateInstance", TRACE_CAT_MIGRATION);
  // Cleared before the arguments are checked, so a caller finds null after a failure.
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr && connector != nullptr);
  RefPtr<ImapUserFileConnector> created(new (std::nothrow) ImapUserFileConnector());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The path is a copy: Connect opens the file named when the connector was made, even if the
  // parameters change afterwards.
  created->user_list_file_ = config->params()->user_list_file;
  FRAME_CHECK_HR(created->set_current_state(kConnectorInitialized));
  created->administrator_login_ = config->IsAdminLoginEnabled();
  created->config_.Assign(config);
  *connector = created.Detach();
  FRAME_RETURN();
}

HRESULT ImapUserFileConnector::CreateForRegistry(ServerMigrationConfig* config, IValidationConnector** connector) {
  FRAME_BEGIN("ImapUserFileConnector::CreateForRegistry", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(connector != nullptr);
  // The cast gives null for a null configuration as well as for one of another kind, so the single
  // check below covers both.
  IMAPMigrationConfig* imap_config = dynamic_cast<IMAPMigrationConfig*>(config);
  FRAME_CHECK_ARG(imap_config != nullptr);
  ImapUserFileConnector* created = nullptr;
  FRAME_CHECK_HR(CreateInstance(imap_config, &created));
  *connector = created;
  FRAME_RETURN();
}

void ImapUserFileConnector::SetFailure(HRESULT hr, const std::u16string& text) {
  if (text.empty()) {
    SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
    return;
  }
  // The outcome takes over a task-memory string, hence the copy and its Detach. If the copy fails,
  // the original code and its stock message are reported, not the lack of memory.
  CoTaskMemStringW copy;
  if (FAILED(CoTaskMemStrDup(text.c_str(), copy.Receive()))) {
    SetOutcome(hr, MigrationDiagnosticsMessages::GetErrorMessage(hr));
    return;
  }
  SetOutcome(hr, copy.Detach());
}

HRESULT ImapUserFileConnector::Connect() {
  FRAME_BEGIN("ImapUserFileConnector::Connect", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorInitialized) FRAME_FAIL_NO_ASSERT(E_UNEXPECTED);
  if (IsCancelled()) {
    SetFailure(E_ABORT, std::u16string());
    FRAME_FAIL_NO_ASSERT(E_ABORT);
  }
  RefPtr<IMAPMigrationSource> source;
  const HRESULT created = IMAPMigrationSource::CreateInstance(user_list_file_.c_str(), u"", config_.get(),
                                                              administrator_login_, source.Receive());
  // A success without a source counts as a failure too: S_OK with a null source becomes E_FAIL, so
  // the code reported is a failing one.
  if (FAILED(created) || !source) {
    const HRESULT hr = FAILED(created) ? created : E_FAIL;
    SetFailure(hr, std::u16string());
    FRAME_FAIL_NO_ASSERT(hr);
  }
  std::u16string text;
  std::u16string error_text;
  HRESULT hr = source->ReadMigrationFile(&text, &error_text);
  // Parsing runs only after a successful read, so hr and error_text both belong to the first step
  // that failed. An empty error_text makes SetFailure use the code's own message.
  if (SUCCEEDED(hr)) hr = source->ParseCsvData(text, &users_, &error_text);
  if (FAILED(hr)) {
    SetFailure(hr, error_text);
    FRAME_FAIL_NO_ASSERT(hr);
  }
  SetOutcome(S_OK, nullptr);
  // The three lists are parallel: index i means the same user in each, and the validator pairs
  // users with passwords that way.
  if (users_.imap_users.size() != users_.passwords.size() ||
      users_.imap_users.size() != users_.destinations.size()) {
    FRAME_FAIL(E_UNEXPECTED);
  }
  FRAME_CHECK_HR(set_current_state(kConnectorConnected));
  FRAME_RETURN();
}

// Goes back to created, not initialised, so a later Connect is refused. The parsed lists stay in
// users_.
HRESULT ImapUserFileConnector::Disconnect() { return set_current_state(kConnectorCreated); }

HRESULT ImapUserFileConnector::GetVorlixUsers(const std::vector<std::u16string>** destinations) {
  if (destinations == nullptr) return E_INVALIDARG;
  *destinations = &users_.destinations;
  return S_OK;
}

HRESULT ImapUserFileConnector::GetFirstVorlixUser(const char16_t** destination) {
  if (destination == nullptr) return E_INVALIDARG;
  *destination = nullptr;
  if (users_.destinations.empty()) return E_FAIL;
  *destination = users_.destinations.front().c_str();
  return S_OK;
}

// Both pointers lead into the first entries of users_, so the caller must not free them or use
// them after the connector is gone.
HRESULT ImapUserFileConnector::GetFirstImapUserAndPassword(const char16_t** imap_user, const char16_t** password) {
  if (imap_user == nullptr || password == nullptr) return E_INVALIDARG;
  *imap_user = nullptr;
  *password = nullptr;
  if (users_.imap_users.empty()) return E_FAIL;
  if (users_.passwords.empty()) return E_INVALIDARG;
  *imap_user = users_.imap_users.front().c_str();
  *password = users_.passwords.front().c_str();
  return S_OK;
}

HRESULT ImapUserFileConnector::GetImapUsersAndPasswords(const std::vector<std::u16string>** imap_users,
                                                        const std::vector<std::u16string>** passwords) {
  if (imap_users == nullptr || passwords == nullptr) return E_INVALIDARG;
  *imap_users = &users_.imap_users;
  *passwords = &users_.passwords;
  return S_OK;
}

HRESULT ImapUserFileConnector::GetIMAPMigrationConfig(IMAPMigrationConfig** config) {
  if (config == nullptr) return E_INVALIDARG;
  *config = nullptr;
  if (!config_) return HR_INVALID_STATE;
  // The caller gets its own reference to the same configuration object, not a copy, and must
  // release it.
  config_->AddRef();
  *config = config_.get();
  return S_OK;
}
