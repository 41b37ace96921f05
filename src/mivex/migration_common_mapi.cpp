// The MAPI forms of one user's work: the pipeline of one message store, the
// calendar of a resource, and the counts of a store for the estimation.
#include "mapi/objects/mapi_interfaces.h"
#include "migration/engine/base_migration_task.h"
#include "migration/email/migration_email_upload_listener.h"
#include "migration/engine/mapi_user_steps.h"
#include "migration/engine/migration_common.h"
#include "migration/engine/migration_config.h"
#include "migration/engine/migration_db_listener.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_source_i.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/migration_store_status.h"
#include "mapi_utilities/store_warnings.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "vorlix/mail/letro_api_connection.h"

namespace {

// The order matters: config is tested before its params are asked for. The label prefix is not
// tested, so it may be null here, and code that uses it has to allow for that.
bool InputsComplete(const MapiUserInputs& inputs) {
  return !IsEmpty(inputs.user_agent) && inputs.store != nullptr && inputs.converter != nullptr &&
         inputs.address_book != nullptr && inputs.migration_guid != nullptr && inputs.login != nullptr &&
         inputs.config != nullptr && inputs.config->params() != nullptr && inputs.store_status != nullptr &&
         inputs.user_db != nullptr && inputs.task != nullptr;
}

// A data type whose step nobody registered: traced, and never a success.
HRESULT StepNotRegistered(const char16_t* step, const char16_t* user) {
  // Writes the trace line and returns the failure in one go, so a caller can return this call
  // directly in place of the step's own result.
  TRACE_LINE("MigrationCommon::MigrateMapiUser", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
             u"No %s step is registered for the MAPI source; %s is not migrated.",
        step, user != nullptr ? user : u"");
  return E_NOTIMPL;
}

// The mail client of one user; closed when the holder goes unless handed on.
class MailClientHolder {
 public:
  ~MailClientHolder() { Reset(); }
  LetroApiConnection** Receive() { return &client_; }
  // After this the holder is empty, so neither Reset nor the destructor touches the client, and
  // whoever receives it has to see to its end.
  LetroApiConnection* Detach() {
    LetroApiConnection* client = client_;
    client_ = nullptr;
    return client;
  }
  void Reset() {
    // The result of closing is dropped because the client is deleted in any case. An empty holder
    // passes through here without effect, so Reset may be called more than once.
    if (client_ != nullptr) (void)client_->CloseConnection();
    delete client_;
    client_ = nullptr;
  }

 private:
  LetroApiConnection* client_ = nullptr;
};

// The common objects of one store: domain, named properties, notifier.
HRESULT PrepareContext(const char16_t* source_user, const char16_t* destination, const MapiUserInputs& inputs,
                       CoTaskMemStringW* domain, RefPtr<NamedPropCache>* named_props,
                       RefPtr<EventNotifier>* notifier, MapiUserContext* context) {
  // Each step runs only if the one before it succeeded, and the context is not touched unless all
  // of them did. The domain, the property cache and the notifier stay in the caller's holders,
  // which must be kept until the work with the context is over.
  HRESULT hr = GetEmailDomain(destination, domain->Receive());
  if (SUCCEEDED(hr)) hr = NamedPropCache::CreateInstance(inputs.store, named_props->Receive());
  if (SUCCEEDED(hr)) hr = inputs.config->GetMigrationEventNotifier(notifier->Receive());
  // A configuration can succeed without giving a notifier; that is turned into a failure here, so
  // code after this point need not test for null.
  if (SUCCEEDED(hr) && !*notifier) hr = HR_INVALID_STATE;
  if (FAILED(hr)) return hr;
  context->source_user = source_user;
  context->destination = destination;
  context->domain = domain->get();
  context->label_prefix = inputs.label_prefix;
  context->user_agent = inputs.user_agent;
  context->store = inputs.store;
  context->converter = inputs.converter;
  context->address_book = inputs.address_book;
  // The GUID is copied by value, so the context does not depend on the caller's pointer for it.
  // The address cache is not set here; the user migration adds it afterwards.
  context->migration_guid = *inputs.migration_guid;
  context->login = inputs.login;
  context->config = inputs.config;
  context->store_status = inputs.store_status;
  context->user_db = inputs.user_db;
  context->task = inputs.task;
  context->notifier = notifier->get();
  context->named_props = named_props->get();
  return S_OK;
}

// The one report of a loop in the store's folder tree, naming the folders
// whose subfolders were left out for it.
void ReportFolderLoop(const StoreWarningScope& warnings, const char16_t* store_name) {
  if (!warnings.saw_folder_loop()) return;
  std::u16string names;
  for (const std::u16string& name : warnings.loop_folders()) {
    // Puts the separator before every name but the first: folders A and B become 'A', 'B'.
    names += (names.empty() ? u"'" : u", '") + name + u"'";
  }
  std::u16string line = u"Warning: the folder tree of store=" + std::u16string(store_name != nullptr ? store_name : u"") +
                        u" loops (a folder lists a folder that holds it)";
  // The loop may be known without any folder name, and the sentence then has to read well without
  // this part.
  if (!names.empty()) line += u" at folder " + names;
  line += u"; every folder was walked once, the repeated listing left out.";
  TRACE_LINE("MigrationCommon::MigrateMapiUser", TRACE_LEVEL_WARNING, TRACE_CAT_MIGRATION, u"%s", line.c_str());
  // The same line goes to the trace and to the global output writer, so both tell of the loop in
  // the same words.
  NotifyGlobalOutputWriter(kOutputMessageText, line.c_str());
}

// Names each folder a step's walk passed over because it could not be
// opened and no walk named yet; the first such folder's failure, S_OK when
// there was none. Its items are lost to this run, so its user fails.
HRESULT ReportUnreadFolders(const StoreWarningScope& warnings) {
  HRESULT first = S_OK;
  for (const UnreadFolder& folder : warnings.unread_folders()) {
    // Keeps the first failure and ignores later ones: E_ACCESSDENIED followed by E_FAIL gives
    // E_ACCESSDENIED. This stands before the test of named on purpose, because a folder that was
    // already reported must still make the user fail.
    if (first == S_OK) first = folder.result;
    if (folder.named) continue;
    TRACE_LINE("MigrationCommon::MigrateMapiUser", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION,
               u"The folder '%s' could not be opened (Error:%08x); it is not migrated.", folder.name.c_str(),
               static_cast<uint32_t>(folder.result));
    NotifyGlobalOutputWriter(47, UnreadFolderLine(u"folder " + folder.name, folder.result).c_str());
  }
  return first;
}

}  // namespace

// Runs the selected steps of one user in a fixed frame: check the inputs, fill the context, open
// the mail client, build the e-mail pipeline, run the steps, then report what the walks noted. A
// failure before the steps run returns at once and moves no data; a failure of the steps is held
// back until the client is closed and the folder reports are written.
HRESULT MigrationCommon::MigrateMapiUser(const char16_t* source_user, const char16_t* destination,
                                         const MapiUserInputs& inputs) {
  FRAME_BEGIN("MigrationCommon::MigrateMapiUser", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(source_user) && !IsEmpty(destination) && InputsComplete(inputs));
  // Has to follow the check above, which proves that config is not null.
  FRAME_CHECK_ARG(!inputs.config->IncludesDistributionLists());
  const ServerMigrationParams* run = inputs.config->params();
  const MapiUserSteps registered = MapiUserStepRegistry::Get();

  // These holders are declared before the context that is filled from them, so on every return
  // path they are destroyed after it.
  CoTaskMemStringW domain;
  RefPtr<NamedPropCache> named_props;
  RefPtr<EventNotifier> notifier;
  MapiUserContext context;
  FRAME_CHECK_HR(PrepareContext(source_user, destination, inputs, &domain, &named_props, &notifier, &context));
  // The client is opened for every user, with or without e-mail. The holder closes it on each
  // early return below.
  MailClientHolder client;
  FRAME_CHECK_HR(LetroApiConnection::CreateInstance(inputs.login, destination, inputs.user_agent,
                                                    run->archive_destination, run->log_secure_data,
                                                    client.Receive()));
  RefPtr<ExchangeAddressCache> address_cache;
  FRAME_CHECK_HR(ExchangeAddressCache::CreateInstance(address_cache.Receive()));
  // Only this path gives the context an address cache; steps called for a resource or a count have
  // to manage without one.
  context.address_cache = address_cache.get();

  // The e-mail pipeline is built before any data moves, when e-mail is
  // selected and the MAPI mail source has registered its controller.
  const bool email_selected = (run->data_types & kDataTypeEmail) != 0;
  RefPtr<IEmailUploadController> controller;
  RefPtr<IMigrationSupport> support;
  RefPtr<MigrationDbListener> db_listener;
  RefPtr<MigrationEmailUploadListener> listener;
  // With e-mail selected but no controller registered, nothing is built and nothing fails yet. The
  // controller stays null, and the e-mail step reports that when it is run.
  if (email_selected && registered.create_email_controller) {
    FRAME_CHECK_HR(registered.create_email_controller(context, controller.Receive(), support.Receive()));
    // A registered function may succeed and still leave one of the two empty. The listener below
    // is built on the support object, so both are required.
    if (!controller || !support) FRAME_FAIL(E_UNEXPECTED);
    RefPtr<IMigrationStore> store;
    // The database listener needs the store as the mail source sees it, which only the controller
    // can give; that fixes the order of controller, database listener and upload listener.
    FRAME_CHECK_HR(controller->GetStore(store.Receive()));
    FRAME_CHECK_HR(MigrationDbListener::CreateInstance(inputs.config->migration_id(),
                                                       inputs.store_status->store_name(), store.get(),
                                                       inputs.user_db, db_listener.Receive()));
    FRAME_CHECK_HR(MigrationEmailUploadListener::CreateInstance(inputs.migration_guid, inputs.store_status,
                                                                notifier.get(), inputs.config, support.get(),
                                                                db_listener.get(), listener.Receive()));
  }

  // The three steps capture the locals of this method by reference, so they may run only inside
  // the RunUserSteps call below and must not be kept beyond it.
  UserSteps steps;
  steps.contacts = [&]() {
    return registered.migrate_contacts ? registered.migrate_contacts(context)
                                       : StepNotRegistered(u"contacts", source_user);
  };
  steps.calendar = [&]() {
    return registered.migrate_calendar ? registered.migrate_calendar(context)
                                       : StepNotRegistered(u"calendar", source_user);
  };
  steps.email = [&]() {
    // Reached without a controller only when none was registered, since a failed creation has
    // already ended the method.
    if (!controller) return StepNotRegistered(u"e-mail", source_user);
    // The client leaves the holder here, so the e-mail step can be run only once per user; a
    // second run would be handed a null client.
    return MigrateEmail(inputs.task, run->retry_count, controller.get(), listener.get(), client.Detach());
  };
  // The store's warnings while its steps run: a loop in its folder tree is
  // walked around by every step and told once, here.
  StoreWarningScope store_warnings;
  // The warning scope above must exist before this call, or the loops and unread folders met by
  // the steps would not be in it for the reports below.
  HRESULT result = RunUserSteps(inputs.task, run->data_types, steps);
  // Closes the client if the e-mail step was not run. If it was, the holder is already empty and
  // this does nothing.
  client.Reset();
  ReportFolderLoop(store_warnings, inputs.store_status->store_name());
  // Called even when the steps have failed, so that the folders left out are named in any case.
  const HRESULT unread = ReportUnreadFolders(store_warnings);
  // Only a plain S_OK gives way to the folder failure. If the steps already failed, their own
  // result says more about the run and is kept.
  if (result == S_OK && FAILED(unread)) result = unread;
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

// Moves the calendar of a resource and nothing else. It shares the input check and the context
// with the user migration, but opens no mail client, builds no e-mail pipeline and calls the
// registered step directly rather than through RunUserSteps.
HRESULT MigrationCommon::MigrateMapiResource(const char16_t* resource, const char16_t* destination,
                                             const MapiUserInputs& inputs) {
  FRAME_BEGIN("MigrationCommon::MigrateMapiResource", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(!IsEmpty(resource) && !IsEmpty(destination) && InputsComplete(inputs));
  const ServerMigrationParams* run = inputs.config->params();
  // Tested before any object is created, so a run without an administrator stops with a clear
  // trace line and not somewhere inside the calendar step.
  if (run->destination_admin.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"A resource calendar needs the destination administrator.");
    FRAME_FAIL_NO_ASSERT(HR_INVALID_STATE);
  }
  FRAME_CHECK_ARG(!inputs.config->IncludesDistributionLists());
  CoTaskMemStringW domain;
  RefPtr<NamedPropCache> named_props;
  RefPtr<EventNotifier> notifier;
  MapiUserContext context;
  FRAME_CHECK_HR(PrepareContext(resource, destination, inputs, &domain, &named_props, &notifier, &context));
  // A run without calendars is a success with nothing done. The context is prepared before this
  // test, so a bad destination or store still shows as a failure.
  if ((run->data_types & kDataTypeCalendar) == 0) FRAME_RETURN();
  const MapiUserSteps registered = MapiUserStepRegistry::Get();
  const HRESULT result = registered.migrate_resource_calendar ? registered.migrate_resource_calendar(context)
                                                              : StepNotRegistered(u"resource calendar", resource);
  if (FAILED(result)) FRAME_FAIL_NO_ASSERT(result);
  FRAME_SUCCEEDED(result);
  FRAME_RETURN();
}

namespace {

// The estimation context of one store.
MapiUserContext CountContext(IMsgStore* store, const GUID* migration_guid, const char16_t* destination,
                             MigrationConfig* config, IMigrationUserDb* user_db, StoreEstimation* estimation) {
  // Fills only what counting needs. There is no converter, address book, login, task or notifier
  // in it, so a registered count must not rely on them. The destination also stands in as the
  // source user, because a count is not given one.
  MapiUserContext context;
  context.source_user = destination;
  context.destination = destination;
  context.store = store;
  context.migration_guid = *migration_guid;
  context.config = config;
  context.user_db = user_db;
  context.store_estimation = estimation;
  return context;
}

// Without a registered count the output is not written, so the caller's earlier 0 stands next to
// E_NOTIMPL and must not be read as an empty store.
HRESULT RegisteredCount(const MapiCount& count, const char16_t* name, const MapiUserContext& context,
                        uint32_t* out) {
  if (!count) return StepNotRegistered(name, context.destination);
  return count(context, out);
}

}  // namespace

// Counts through the same controller that a migration would use, so both see the store through the
// same mail source. The controller is made here and passed to the overload that takes one, which
// does the counting and fills the estimation.
HRESULT MigrationCommon::GetEmailCount(IMsgStore* store, const GUID* migration_guid, const char16_t* destination,
                                       MigrationConfig* config, IMigrationUserDb* user_db,
                                       StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetEmailCount", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && migration_guid != nullptr && !IsEmpty(destination) && config != nullptr &&
                  user_db != nullptr && estimation != nullptr && count != nullptr);
  const MapiUserSteps registered = MapiUserStepRegistry::Get();
  if (!registered.create_email_controller) FRAME_FAIL_NO_ASSERT(StepNotRegistered(u"e-mail count", destination));
  // Declared before the context and the controller, so the domain text outlives both.
  CoTaskMemStringW domain;
  FRAME_CHECK_HR(GetEmailDomain(destination, domain.Receive()));
  MapiUserContext context = CountContext(store, migration_guid, destination, config, user_db, estimation);
  context.domain = domain.get();
  RefPtr<IEmailUploadController> controller;
  // No support object is asked for, since a count writes no marks into messages. A registered
  // function must therefore accept null as its third argument.
  FRAME_CHECK_HR(registered.create_email_controller(context, controller.Receive(), nullptr));
  if (!controller) FRAME_FAIL(E_UNEXPECTED);
  FRAME_CHECK_HR_NO_ASSERT(GetEmailCount(controller.get(), config->migration_id(), user_db, estimation, count));
  FRAME_RETURN();
}

HRESULT MigrationCommon::GetCalendarCount(IMsgStore* store, const GUID* migration_guid, const char16_t* destination,
                                          MigrationConfig* config, IMigrationUserDb* user_db,
                                          StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetCalendarCount", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && migration_guid != nullptr && !IsEmpty(destination) && config != nullptr &&
                  user_db != nullptr && estimation != nullptr && count != nullptr);
  const MapiUserContext context = CountContext(store, migration_guid, destination, config, user_db, estimation);
  // The registered function is called directly with the context; no controller and no e-mail
  // domain are needed for this count.
  FRAME_CHECK_HR_NO_ASSERT(
      RegisteredCount(MapiUserStepRegistry::Get().count_calendar, u"calendar count", context, count));
  FRAME_RETURN();
}

HRESULT MigrationCommon::GetContactCount(IMsgStore* store, const GUID* migration_guid, MigrationConfig* config,
                                         IMigrationUserDb* user_db, StoreEstimation* estimation, uint32_t* count) {
  FRAME_BEGIN("MigrationCommon::GetContactCount", TRACE_CAT_MIGRATION);
  if (count != nullptr) *count = 0;
  FRAME_CHECK_ARG(store != nullptr && migration_guid != nullptr && config != nullptr && user_db != nullptr &&
                  estimation != nullptr && count != nullptr);
  // This count has no destination, so an empty text takes its place as both source user and
  // destination. If no contacts count is registered, the trace line consequently names no user.
  const MapiUserContext context = CountContext(store, migration_guid, u"", config, user_db, estimation);
  FRAME_CHECK_HR_NO_ASSERT(
      RegisteredCount(MapiUserStepRegistry::Get().count_contacts, u"contacts count", context, count));
  FRAME_RETURN();
}
