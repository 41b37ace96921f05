/*
 * Gives a test a source validation provider whose connector and validator answer scripted codes,
 * placed after a connector that really reads and parses the run's user list. SetScript stores a
 * script together with a new counters object; CreateForRegistry copies both under one lock and
 * builds the provider from the copies. The scripted parts share that counters object, so a test
 * can read afterwards what they were asked to do. Both connectors accept Connect only in the
 * initialized state, which their CreateInstance sets, and the user list's destinations are filled
 * by a successful Connect.
 */
#include "fakes/source/test_source_validation.h"

#include <new>
#include <utility>

#include "fakes/source/test_source.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/user_list_reader.h"
#include "utilities/core/task_mem_text.h"

namespace {

// Guards current_script and current_counters as a pair, so that a provider is not built from one
// script and counted under another.
std::mutex script_lock;
TestSourceDiagnostics::Script current_script;
// Made at start-up so that counters() is not null before the first SetScript.
std::shared_ptr<ValidationCounters> current_counters = std::make_shared<ValidationCounters>();

// The member pointer picks which counter goes up; without a counters object the call does nothing,
// so scripted objects can be made with null counters.
void Count(const std::shared_ptr<ValidationCounters>& counters, std::atomic<int> ValidationCounters::*counter) {
  if (counters) (counters.get()->*counter).fetch_add(1);
}

// "Success", else the code's message.
char16_t* MessageOf(HRESULT hr) { return SUCCEEDED(hr) ? nullptr : MigrationDiagnosticsMessages::GetErrorMessage(hr); }

}  // namespace

// The out pointer is cleared before the arguments are checked, so a caller that passes one sees
// null after any failure. The RefPtr drops the new object if the state change fails; Detach passes
// the reference to the caller.
HRESULT ScriptedConnector::CreateInstance(const char16_t* title, int32_t type, HRESULT connect_result,
                                          std::shared_ptr<ValidationCounters> counters, ScriptedConnector** out) {
  if (out != nullptr) *out = nullptr;
  if (title == nullptr || out == nullptr) return E_INVALIDARG;
  RefPtr<ScriptedConnector> created(new (std::nothrow) ScriptedConnector());
  if (!created) return E_OUTOFMEMORY;
  created->title_ = title;
  created->type_ = type;
  created->connect_result_ = connect_result;
  created->counters_ = std::move(counters);
  const HRESULT hr = created->set_current_state(kConnectorInitialized);
  if (SUCCEEDED(hr)) *out = created.Detach();
  return hr;
}

const char16_t* ScriptedConnector::GetTitle() {
  Count(counters_, &ValidationCounters::titles);
  return title_.c_str();
}

// The count goes up even for a call that is then refused. The hook runs before the state and the
// cancel flag are read, so a cancel made inside it already turns this same call into E_ABORT.
HRESULT ScriptedConnector::Connect() {
  Count(counters_, &ValidationCounters::connects);
  if (on_connect_) on_connect_();
  // After a success the state is connected, so a repeated Connect ends here and leaves the earlier
  // outcome as it was.
  if (current_state() != kConnectorInitialized) return HR_INVALID_STATE;
  // Cancellation wins over the scripted code, even a scripted failure.
  const HRESULT hr = IsCancelled() ? E_ABORT : connect_result_;
  SetOutcome(hr, MessageOf(hr));
  if (FAILED(hr)) return hr;
  return set_current_state(kConnectorConnected);
}

// Goes back to created, not initialized, so a Connect straight after it answers HR_INVALID_STATE.
HRESULT ScriptedConnector::Disconnect() {
  Count(counters_, &ValidationCounters::disconnects);
  return set_current_state(kConnectorCreated);
}

HRESULT ScriptedValidator::CreateInstance(const char16_t* title, HRESULT validate_result,
                                          std::shared_ptr<ValidationCounters> counters, ScriptedValidator** out) {
  if (out != nullptr) *out = nullptr;
  if (title == nullptr || out == nullptr) return E_INVALIDARG;
  // A plain pointer is enough here: nothing after the allocation returns a failure, so there is no
  // path that has to release the object.
  ScriptedValidator* created = new (std::nothrow) ScriptedValidator();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->title_ = title;
  created->validate_result_ = validate_result;
  created->counters_ = std::move(counters);
  *out = created;
  return S_OK;
}

const char16_t* ScriptedValidator::GetTitle() {
  Count(counters_, &ValidationCounters::titles);
  return title_.c_str();
}

// The connector is neither stored nor referenced; the call is only counted, and Validate gives the
// same answer with or without it.
HRESULT ScriptedValidator::AttachConnector(IValidationConnector* /*connector*/) {
  Count(counters_, &ValidationCounters::attaches);
  return S_OK;
}

HRESULT ScriptedValidator::Validate(bool error_logging) {
  Count(counters_, &ValidationCounters::validates);
  // Stored before the result is chosen, so last_error_logging() shows the flag of a cancelled call
  // too.
  last_error_logging_.store(error_logging);
  const HRESULT hr = IsCancelled() ? E_ABORT : validate_result_;
  SetOutcome(hr, MessageOf(hr));
  return hr;
}

HRESULT TestSourceUserFileConnector::CreateInstance(ServerMigrationConfig* config, TestSourceUserFileConnector** out) {
  if (out != nullptr) *out = nullptr;
  // Params are checked here because Connect dereferences them without a check of its own.
  if (config == nullptr || config->params() == nullptr || out == nullptr) return E_INVALIDARG;
  RefPtr<TestSourceUserFileConnector> created(new (std::nothrow) TestSourceUserFileConnector());
  if (!created) return E_OUTOFMEMORY;
  created->config_.Assign(config);
  const HRESULT hr = created->set_current_state(kConnectorInitialized);
  if (SUCCEEDED(hr)) *out = created.Detach();
  return hr;
}

// The local is needed because a pointer to a derived pointer does not convert to
// IValidationConnector**; the assignment does the upcast.
HRESULT TestSourceUserFileConnector::CreateForRegistry(ServerMigrationConfig* config, IValidationConnector** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  TestSourceUserFileConnector* created = nullptr;
  const HRESULT hr = CreateInstance(config, &created);
  if (SUCCEEDED(hr)) *out = created;
  return hr;
}

// Params are read now, not at creation, so the list reflects the config at the time of the check.
// The entries go into locals first, and destinations_ is touched only after the whole parse has
// succeeded.
HRESULT TestSourceUserFileConnector::Connect() {
  if (current_state() != kConnectorInitialized) return HR_INVALID_STATE;
  if (IsCancelled()) {
    SetOutcome(E_ABORT, MessageOf(E_ABORT));
    return E_ABORT;
  }
  const ServerMigrationParams* params = config_->params();
  UserListParseOptions options;
  options.refuse_repeats = true;
  options.domain = params->destination_domain;
  std::vector<UserListEntry> entries;
  std::vector<UserListBadLine> bad_lines;
  std::u16string error_text;
  HRESULT hr = S_OK;
  // A file path takes precedence: user_names is parsed only when no file is named.
  if (!params->user_list_file.empty()) {
    RefPtr<TestSourceUserList> reader;
    hr = TestSourceUserList::CreateInstance(config_.get(), reader.Receive());
    std::u16string text;
    // Each step runs only if the one before succeeded, so hr and error_text describe the first
    // failure.
    if (SUCCEEDED(hr)) hr = reader->ReadMigrationFile(&text, &error_text);
    if (SUCCEEDED(hr)) hr = UserListReader::ParseCsvData(text, options, &entries, &bad_lines, &error_text);
  } else {
    hr = UserListReader::ParseNameList(params->user_names, options, &entries, &bad_lines);
  }
  if (FAILED(hr)) {
    char16_t* message = nullptr;
    // The reader's own text is preferred. The name list branch supplies none, and the copy itself
    // can fail; both cases fall back to the message of the code.
    if (error_text.empty() || FAILED(CoTaskMemStrDup(error_text.c_str(), &message))) message = MessageOf(hr);
    SetOutcome(hr, message);
    return hr;
  }
  // Cleared first so that a later successful Connect replaces the list instead of adding to it.
  destinations_.clear();
  for (const UserListEntry& entry : entries) {
    destinations_.push_back(entry.destination);
  }
  SetOutcome(S_OK, nullptr);
  return set_current_state(kConnectorConnected);
}

HRESULT TestSourceUserFileConnector::Disconnect() { return set_current_state(kConnectorCreated); }

// Hands out the address of the member, not a copy: it is valid while the connector lives, and its
// content changes with the next successful Connect. Before one it is an empty list, still with
// S_OK.
HRESULT TestSourceUserFileConnector::GetVorlixUsers(const std::vector<std::u16string>** users) {
  if (users == nullptr) return E_INVALIDARG;
  *users = &destinations_;
  return S_OK;
}

// The address points into the first stored string. An empty list gives E_FAIL and null, where
// GetVorlixUsers would answer S_OK.
HRESULT TestSourceUserFileConnector::GetFirstVorlixUser(const char16_t** address) {
  if (address == nullptr) return E_INVALIDARG;
  *address = nullptr;
  if (destinations_.empty()) return E_FAIL;
  *address = destinations_.front().c_str();
  return S_OK;
}

void TestSourceDiagnostics::SetScript(const Script& script) {
  std::lock_guard<std::mutex> guard(script_lock);
  current_script = script;
  // A new object instead of a reset to zero: providers made earlier keep counting into the one
  // they already hold and cannot disturb the new numbers.
  current_counters = std::make_shared<ValidationCounters>();
}

std::shared_ptr<ValidationCounters> TestSourceDiagnostics::counters() {
  std::lock_guard<std::mutex> guard(script_lock);
  return current_counters;
}

HRESULT TestSourceDiagnostics::CreateForRegistry(ServerMigrationConfig* config, IValidationProvider** provider) {
  if (provider != nullptr) *provider = nullptr;
  if (config == nullptr || provider == nullptr) return E_INVALIDARG;
  Script script;
  std::shared_ptr<ValidationCounters> counters;
  {
    // The lock covers only the copying, so the provider is built, and the test's hook later runs,
    // without holding it.
    std::lock_guard<std::mutex> guard(script_lock);
    script = current_script;
    counters = current_counters;
  }
  if (!script.create) return E_FAIL;
  RefPtr<BaseValidationProvider> created;
  HRESULT hr = BaseValidationProvider::CreateInstance(created.Receive());
  IValidationConnector* user_list = nullptr;
  if (SUCCEEDED(hr)) hr = TestSourceUserFileConnector::CreateForRegistry(config, &user_list);
  if (SUCCEEDED(hr)) hr = created->AddToConnectors(&user_list);
  // AddToConnectors gets the address of the pointer and may change it, hence the null check.
  // Whatever reference the local still holds is dropped here, whether the add succeeded or not.
  if (user_list != nullptr) user_list->Release();
  ScriptedConnector* connector = nullptr;
  if (SUCCEEDED(hr)) {
    hr = ScriptedConnector::CreateInstance(u"Connecting to the test source", kConnectorExchangeServer,
                                           script.connect_result, counters, &connector);
  }
  // Set before the add, because the reference is given up a few lines below and connector is not
  // used after that.
  if (SUCCEEDED(hr)) connector->set_on_connect(script.on_connect);
  // Null if an earlier step failed, so the release below is skipped.
  IValidationConnector* as_connector = connector;
  if (SUCCEEDED(hr)) hr = created->AddToConnectors(&as_connector);
  if (as_connector != nullptr) as_connector->Release();
  ScriptedValidator* validator = nullptr;
  if (SUCCEEDED(hr)) hr = ScriptedValidator::CreateInstance(u"Validating the test source", script.validate_result,
                                                            counters, &validator);
  IValidator* as_validator = validator;
  if (SUCCEEDED(hr)) hr = created->AddToValidators(&as_validator);
  if (as_validator != nullptr) as_validator->Release();
  // On failure the RefPtr keeps the provider and releases it on return, and the caller is left
  // with the null set at the top.
  if (SUCCEEDED(hr)) *provider = created.Detach();
  return hr;
}
