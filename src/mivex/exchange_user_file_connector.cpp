/*
 * Turns a run's user-list file or its list of user names into two parallel lists, source users and
 * destination users, for the validators. The factories only store the path or the names and mark
 * the connector initialised; reading and parsing wait for Connect, which picks its branch by which
 * of the stored strings is filled. The getters lend the lists without checking the state, so they
 * have users to give only after Connect has run.
 */
#include "mivex/exchange_user_file_connector.h"

#include <new>

#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/output_messages.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/user_list_reader.h"
#include "mivex/mivex_source.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// The message a run without a user-list file or user names gets.
constexpr unsigned kMessageNoUserList = 8;

}  // namespace

ExchangeUserFileConnector::~ExchangeUserFileConnector() = default;

HRESULT ExchangeUserFileConnector::CreateInstance(const char16_t* file_path, ExchangeUserFileConnector** connector) {
  FRAME_BEGIN("ExchangeUserFileConnector::CreateInstance", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(connector != nullptr);
  RefPtr<ExchangeUserFileConnector> created(new (std::nothrow) ExchangeUserFileConnector());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  if (file_path != nullptr) created->file_path_ = file_path;
  FRAME_CHECK_HR(created->set_current_state(kConnectorInitialized));
  *connector = created.Detach();
  FRAME_RETURN();
}

HRESULT ExchangeUserFileConnector::CreateForNames(const char16_t* user_names, const char16_t* domain,
                                                  ExchangeUserFileConnector** connector) {
  FRAME_BEGIN("ExchangeUserFileConnector::CreateForNames", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(connector != nullptr);
  RefPtr<ExchangeUserFileConnector> created;
  // The null path leaves file_path_ empty, which is what makes Connect turn to the names.
  FRAME_CHECK_HR(CreateInstance(nullptr, created.Receive()));
  if (user_names != nullptr) created->user_names_ = user_names;
  if (domain != nullptr) created->domain_ = domain;
  *connector = created.Detach();
  FRAME_RETURN();
}

HRESULT ExchangeUserFileConnector::CreateForConfig(ServerMigrationConfig* config, IValidationConnector** connector) {
  FRAME_BEGIN("ExchangeUserFileConnector::CreateForConfig", TRACE_CAT_MIGRATION);
  if (connector != nullptr) *connector = nullptr;
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr && connector != nullptr);
  const ServerMigrationParams* run = config->params();
  // A plain pointer of the class's own type, because the factories cannot write through an
  // IValidationConnector**; the reference they hand out passes to the caller below.
  ExchangeUserFileConnector* created = nullptr;
  // The file wins when both are given. With neither, a connector with an empty path is still made,
  // and the run hears of the gap from Connect.
  if (run->user_list_file.empty() && !run->user_names.empty()) {
    FRAME_CHECK_HR(CreateForNames(run->user_names.c_str(), run->destination_domain.c_str(), &created));
  } else {
    FRAME_CHECK_HR(CreateInstance(run->user_list_file.c_str(), &created));
  }
  *connector = created;
  FRAME_RETURN();
}

// Falls back to the code's message when the text is null, empty or cannot be copied, and returns
// the code it was given so that callers can report and fail in one statement.
HRESULT ExchangeUserFileConnector::Fail(HRESULT hr, const char16_t* text) {
  CoTaskMemStringW copy;
  if (text == nullptr || text[0] == u'\0' || FAILED(CoTaskMemStrDup(text, copy.Receive()))) {
    copy.Attach(MigrationDiagnosticsMessages::GetErrorMessage(hr));
  }
  SetOutcome(hr, copy.Detach());
  return hr;
}

HRESULT ExchangeUserFileConnector::Connect() {
  FRAME_BEGIN("ExchangeUserFileConnector::Connect", TRACE_CAT_MIGRATION);
  if (current_state() != kConnectorInitialized) FRAME_FAIL_NO_ASSERT(E_UNEXPECTED);
  if (IsCancelled()) FRAME_FAIL_NO_ASSERT(Fail(E_ABORT, nullptr));
  if (file_path_.empty() && !user_names_.empty()) {
    // The run lists its users by name: the same split as the run's own.
    std::vector<std::u16string> names;
    UserListReader::ParseNameList(user_names_, &names);
    for (const std::u16string& name : names) {
      source_users_.push_back(name);
      destination_users_.push_back(UserListReader::MakeDestinationAddress(name, domain_));
    }
    SetOutcome(S_OK, nullptr);
    FRAME_CHECK_HR(set_current_state(kConnectorConnected));
    FRAME_RETURN();
  }
  if (file_path_.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The run names no user-list file and no users.");
    FRAME_FAIL_NO_ASSERT(Fail(HR_INVALID_STATE, GetOutputMessageText(kMessageNoUserList)));
  }
  RefPtr<MivexSource> source;
  const HRESULT created = MivexSource::CreateInstance(file_path_.c_str(), nullptr, nullptr, false, source.Receive());
  // A success code without an object becomes E_FAIL, so that Fail is not handed a success code.
  if (FAILED(created) || !source) FRAME_FAIL_NO_ASSERT(Fail(FAILED(created) ? created : E_FAIL, nullptr));
  std::u16string text;
  std::u16string error_text;
  HRESULT hr = source->ReadMigrationFile(&text, &error_text);
  if (SUCCEEDED(hr)) {
    hr = source->ParseCsvDataWithUserListSeparators(text, &source_users_, &destination_users_, &error_text);
  }
  // Failures of the reading and of the parsing meet here; the parsing is skipped when the reading
  // failed, so error_text comes from the step that failed.
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(Fail(hr, error_text.c_str()));
  SetOutcome(S_OK, nullptr);
  // Entry i of one list belongs to entry i of the other, so lists of unequal length, say 5 and 4,
  // are turned down before the connector counts as connected.
  if (source_users_.size() != destination_users_.size()) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR(set_current_state(kConnectorConnected));
  FRAME_RETURN();
}

HRESULT ExchangeUserFileConnector::Disconnect() { return set_current_state(kConnectorCreated); }

namespace {

HRESULT FirstOf(const std::vector<std::u16string>& list, const char16_t** first) {
  if (first == nullptr) return E_INVALIDARG;
  *first = nullptr;
  // Calling front() on an empty vector is undefined, hence the test first; the pointer handed out
  // is good only while the list stays unchanged.
  if (list.empty()) return E_FAIL;
  *first = list.front().c_str();
  return S_OK;
}

}  // namespace

HRESULT ExchangeUserFileConnector::GetVorlixUsers(const std::vector<std::u16string>** users) {
  if (users == nullptr) return E_INVALIDARG;
  *users = &destination_users_;
  return S_OK;
}

HRESULT ExchangeUserFileConnector::GetFirstVorlixUser(const char16_t** address) {
  return FirstOf(destination_users_, address);
}

HRESULT ExchangeUserFileConnector::GetExchangeUsers(const std::vector<std::u16string>** users) {
  if (users == nullptr) return E_INVALIDARG;
  *users = &source_users_;
  return S_OK;
}

HRESULT ExchangeUserFileConnector::GetFirstExchangeUser(const char16_t** user) { return FirstOf(source_users_, user); }
