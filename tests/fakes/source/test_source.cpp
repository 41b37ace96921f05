/*
 * Supplies the engine with a source that needs no mail server. A registration puts three factories
 * into a registry slot; the configuration factory checks the run's parameters, makes the provider
 * and gives it a copy of the process-wide default mailbox. The provider then turns each pair of
 * user names into an entity, and the user-list reader fills the task list. Since the default
 * mailbox is copied when a configuration is made, it has to be set before that point.
 */
#include "fakes/source/test_source.h"

#include "fakes/source/test_source_entity.h"
#include "fakes/source/test_source_validation.h"
#include <mutex>
#include <new>

#include "migration/engine/migration_params.h"
#include "utilities/core/function_frame.h"

namespace {

// Held for the write in SetDefaultMailbox and the copy in CreateInstance, so that a configuration
// made on another thread cannot start with a half-written spec.
std::mutex default_mailbox_lock;
TestMailboxSpec default_mailbox;

}  // namespace

void TestSourceConfig::SetDefaultMailbox(const TestMailboxSpec& spec) {
  std::lock_guard<std::mutex> guard(default_mailbox_lock);
  default_mailbox = spec;
}

HRESULT TestSourceProvider::CreateInstance(TestSourceProvider** provider) {
  if (provider == nullptr) return E_INVALIDARG;
  *provider = new (std::nothrow) TestSourceProvider();
  return *provider != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Clears the output before checking the rest, so a refused call leaves null behind. Empty names
// are refused just like null ones.
HRESULT TestSourceProvider::CreateMigrationEntity(const char16_t* source_user, const char16_t* destination_user,
                                                  MigrationConfig* config, IMigrationEntity** entity) {
  if (entity != nullptr) *entity = nullptr;
  if (source_user == nullptr || source_user[0] == u'\0' || destination_user == nullptr ||
      destination_user[0] == u'\0' || config == nullptr || entity == nullptr) {
    return E_INVALIDARG;
  }
  // An entity factory takes over completely: it gets the checked arguments, and neither mailbox
  // nor user_mailboxes is looked at.
  if (entity_factory) return entity_factory(source_user, destination_user, config, entity);
  // The lookup is by the exact source name. With only "anna" in user_mailboxes, "anna" gets her
  // own spec while "Anna" and "bob" get the common mailbox.
  const auto own = user_mailboxes.find(source_user);
  TestSourceEntity* created = nullptr;
  const HRESULT hr = TestSourceEntity::CreateInstance(source_user, destination_user, config,
                                                      own != user_mailboxes.end() ? own->second : mailbox, &created);
  *entity = created;
  return hr;
}

HRESULT TestSourceProvider::Init(MigrationConfig* /*config*/) {
  init_count_.fetch_add(1);
  return init_result;
}

HRESULT TestSourceProvider::Cleanup() {
  cleanup_count_.fetch_add(1);
  return cleanup_result;
}

HRESULT TestSourceConfig::CreateInstance(ServerMigrationParams* params, TestSourceConfig** config) {
  FRAME_BEGIN("TestSourceConfig::CreateInstance", TRACE_CAT_MIGRATION);
  if (config != nullptr) *config = nullptr;
  FRAME_CHECK_ARG(config != nullptr);
  RefPtr<TestSourceConfig> created(new (std::nothrow) TestSourceConfig());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The parameters are checked before a provider exists. A refusal returns with *config still
  // null, and the holder lets go of the unfinished object.
  FRAME_CHECK_HR_NO_ASSERT(created->InitServerMigrationConfig(params));
  FRAME_CHECK_HR(TestSourceProvider::CreateInstance(created->provider_.Receive()));
  FRAME_CHECK_HR(created->SetProvider(created->provider_.get()));
  {
    // The spec is copied, so a later SetDefaultMailbox does not reach this configuration; its
    // mailbox can still be changed through test_provider().
    std::lock_guard<std::mutex> guard(default_mailbox_lock);
    created->provider_->mailbox = default_mailbox;
  }
  *config = created.Detach();
  FRAME_RETURN();
}

// Goes through a local of the derived type because a TestSourceConfig** does not convert to the
// ServerMigrationConfig** that the registry's factory signature asks for.
HRESULT TestSourceConfig::CreateForRegistry(ServerMigrationParams* params, ServerMigrationConfig** config) {
  if (config != nullptr) *config = nullptr;
  if (config == nullptr) return E_INVALIDARG;
  TestSourceConfig* created = nullptr;
  const HRESULT hr = CreateInstance(params, &created);
  if (SUCCEEDED(hr)) *config = created;
  return hr;
}

HRESULT TestSourceConfig::CreateTaskList(std::u16string* error_text) {
  FRAME_BEGIN("TestSourceConfig::CreateTaskList", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(error_text != nullptr);
  error_text->clear();
  RefPtr<TestSourceUserList> source;
  FRAME_CHECK_HR(TestSourceUserList::CreateInstance(this, source.Receive()));
  const HRESULT hr = source->CreateTaskList(task_list(), error_text);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}

HRESULT TestSourceUserList::CreateInstance(ServerMigrationConfig* config, TestSourceUserList** source) {
  if (source != nullptr) *source = nullptr;
  if (config == nullptr || config->params() == nullptr || source == nullptr) return E_INVALIDARG;
  TestSourceUserList* created = new (std::nothrow) TestSourceUserList();
  if (created == nullptr) return E_OUTOFMEMORY;
  const ServerMigrationParams* params = config->params();
  // The file wins over the names: with both given, the names are passed on as empty, so the reader
  // has a single input.
  created->SetFields(config, params->user_list_file, params->user_list_file.empty() ? params->user_names : u"");
  *source = created;
  return S_OK;
}

HRESULT TestSourceUserList::ProcessCsvData(const std::u16string& text, MigrationTaskList* tasks,
                                           std::u16string* error_text) {
  return ProcessUserListText(text, tasks, error_text);
}

HRESULT TestSourceUserList::ProcessMigrationUserList(MigrationTaskList* tasks, std::u16string* error_text) {
  return ProcessUserNameList(tasks, error_text);
}

ScopedTestSourceRegistration::ScopedTestSourceRegistration(MigrationSourceSlot slot) : slot_(slot) {
  MigrationSourceFactories factories;
  factories.create_config = &TestSourceConfig::CreateForRegistry;
  factories.create_user_file_connector = &TestSourceUserFileConnector::CreateForRegistry;
  factories.create_validation_provider = &TestSourceDiagnostics::CreateForRegistry;
  // The slot's earlier factories are received in previous_, which the destructor needs to put them
  // back.
  MigrationSourceRegistry::Register(slot_, factories, &previous_);
}

// Registrations nested on one slot must end in reverse order, as each one puts back what it found
// when it began.
ScopedTestSourceRegistration::~ScopedTestSourceRegistration() { MigrationSourceRegistry::Register(slot_, previous_); }
