// The driver's run: the configuration of a run through the source registry,
// its preparation, the estimation and migration passes and the console run
// that strings them together.
#include <atomic>

#include "migration_db/error_code_text.h"
#include "migration/engine/migration_common.h"
#include "migration_db/migration_db.h"
#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration_db/migration_master_db_i.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/migration_provider_i.h"
#include "migration/engine/migration_source_registry.h"
#include "migration/engine/run_outcome.h"
#include "migration/engine/server_migration_config.h"
#include "migration/engine/server_migration_task.h"
#include "migration/engine/task_list_run.h"
#include "migration_db/db_objects/db_connection.h"
#include "platform/system_time.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/tracer.h"
#include "utilities/threading/task_runner.h"

namespace {

// Replaces the text of the preparation when it ends with HR_REPORT_VIEW_FILE_UNREADABLE. The
// registered sign is written as an escape, so the literal does not depend on the source file's
// encoding.
constexpr char16_t kReportViewsText[] =
    u"Failed to load SQL files to initialize migration database. Please reinstall Vorlix Tessaly Migration for "
    u"Microsoft\u00AE Exchange.";

// Atomic, so that setting it and reading it on different threads is no data race.
// RunConsoleMigration loads it once into a local, and so tests and calls the same pointer.
std::atomic<DiagnosticsStep> diagnostics_step{nullptr};

// Each source needs one of: a profile, server and administrator, a PST folder.
bool HasMailboxSource(const ServerMigrationParams& params) {
  // A server without an administrator is no source by itself: with no profile and no PST folder
  // either, the result is false.
  return !params.outlook_profile.empty() || (!params.source_server.empty() && !params.source_admin.empty()) ||
         !params.pst_base_folder.empty();
}

// What the run needs besides the checked parameters.
bool HasRunRequirements(const ServerMigrationParams& params, bool imap) {
  // Comes first because a public-folder run needs no users, and needs a mailbox source even when
  // the IMAP flag is set.
  if (params.public_folders) return HasMailboxSource(params);
  if (params.user_list_file.empty() && params.user_names.empty()) return false;
  // The IMAP administrator is not required here; only the server and its type are.
  if (imap) return !params.source_server.empty() && !params.imap_server_type.empty();
  return HasMailboxSource(params);
}

HRESULT ProviderOf(ServerMigrationConfig* config, IMigrationProvider** provider) {
  return config->GetProvider(provider);
}

}  // namespace

void MigrationMain::SetDiagnosticsStep(DiagnosticsStep step) { diagnostics_step.store(step); }

HRESULT MigrationMain::PrintLocalTime(const char16_t* label) {
  // The null test must come first, since the second test reads the label's first character.
  if (label == nullptr || label[0] == u'\0') return E_INVALIDARG;
  FILETIME now{};
  FILETIME local{};
  SYSTEMTIME fields{};
  GetSystemTimeAsFileTime(&now);
  HRESULT hr = FileTimeToLocalFileTime(&now, &local);
  // The time is shifted to local time before it is split into fields. When either conversion
  // fails, no line is printed; the run's own calls ignore that result, so a missing time line does
  // not stop a migration.
  if (SUCCEEDED(hr)) hr = FileTimeToSystemTime(&local, &fields);
  if (FAILED(hr)) return hr;
  NotifyGlobalOutputWriter(3, label, fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute,
                           fields.wSecond);
  return S_OK;
}

HRESULT MigrationMain::CreateConfigInstance(ServerMigrationParams* params, bool imap, ServerMigrationConfig** config,
                                            std::u16string* error_text) {
  FRAME_BEGIN("MigrationMain::CreateConfigInstance", TRACE_CAT_MIGRATION);
  // Both outputs are cleared before the arguments are checked, so a refused call leaves no stale
  // configuration or text with the caller.
  if (config != nullptr) *config = nullptr;
  if (error_text != nullptr) error_text->clear();
  FRAME_CHECK_ARG(params != nullptr && !params->destination_domain.empty() && config != nullptr &&
                  error_text != nullptr);
  const bool json = !params->service_account_json_path.empty();
  const bool email = !params->service_account_email.empty();
  const bool key = !params->service_account_key_path.empty();
  // Exactly one way to name the service account passes. JSON alone passes; JSON with an e-mail
  // fails, and so does an e-mail without a key path.
  FRAME_CHECK_ARG(json ? !email && !key : email && key);
  // HasRunRequirements would refuse this case too, but testing it first gives missing users
  // message 8 and leaves message 9 for a missing source.
  if (!params->public_folders && params->user_list_file.empty() && params->user_names.empty()) {
    NotifyGlobalOutputWriter(8);
    NotifyGlobalOutputWriterLines(GetUsageText());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  if (!HasRunRequirements(*params, imap)) {
    NotifyGlobalOutputWriter(9);
    NotifyGlobalOutputWriterLines(GetUsageText());
    FRAME_FAIL_NO_ASSERT(E_FAIL);
  }
  FRAME_CHECK_HR_NO_ASSERT(MigrationSourceRegistry::CreateConfig(
      imap ? kMigrationSourceImap : kMigrationSourceExchangePst, params, config));
  FRAME_RETURN();
}

HRESULT MigrationMain::PrepareConfigInstanceForMigration(ServerMigrationConfig* config, std::u16string* error_text) {
  FRAME_BEGIN("MigrationMain::PrepareConfigInstanceForMigration", TRACE_CAT_MIGRATION);
  if (error_text != nullptr) error_text->clear();
  FRAME_CHECK_ARG(config != nullptr && error_text != nullptr);
  RefPtr<IMigrationProvider> provider;
  HRESULT hr = ProviderOf(config, provider.Receive());
  // From here each step runs only if the one before it succeeded, and the first failure becomes
  // the result.
  if (SUCCEEDED(hr)) hr = provider->Init(config);
  if (SUCCEEDED(hr)) hr = config->Cleanup();
  std::u16string text;
  // Tested before the task list is created, so a wrong password ends the run with a text naming
  // the key file. Only this one code stops the run here; other results of the check let the
  // preparation go on.
  if (SUCCEEDED(hr) && MigrationCommon::CheckServiceAccountKey(*config->params()) == HR_LOGIN_KEY_PASSWORD_REFUSED) {
    hr = HR_LOGIN_KEY_PASSWORD_REFUSED;
    text = u"The service account's key file " + MakePrintable(config->params()->service_account_key_path) +
           u" could not be opened with the password that -service_account_key_password gives";
  }
  // The call may leave its own explanation in the text, which reaches the administrator unless the
  // report-view text replaces it.
  if (SUCCEEDED(hr)) hr = config->CreateTaskList(&text);
  if (SUCCEEDED(hr)) hr = config->InitiateMasterDb();
  if (hr == HR_REPORT_VIEW_FILE_UNREADABLE) text = kReportViewsText;
  // The text is handed out on success as well as on failure, so a caller must judge by the result
  // and not by whether a text is present.
  if (!text.empty()) error_text->swap(text);
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MigrationMain::ProcessMigration(MigrationTaskList* tasks, int32_t thread_count) {
  FRAME_BEGIN("MigrationMain::ProcessMigration", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(tasks != nullptr);
  PrintLocalTime(u"Migration start");
  HRESULT hr = S_OK;
  // An empty list is a success: no runner is created, yet both time lines are still printed.
  if (tasks->GetCount() == 0) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"No users to migrate, exiting now!");
  } else {
    // With 3 users and 25 threads asked for this gives 3; with 300 users and 500 threads, the cap
    // of 200 applies.
    const uint32_t threads = RunnerThreadCount(tasks->GetCount(), thread_count);
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Starting TaskRunner with %I64u num_threads", static_cast<uint64_t>(threads));
    RefPtr<BaseTaskRunner> runner;
    hr = SimpleTaskRunner::CreateInstance(threads, runner.Receive());
    if (SUCCEEDED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Queueing %d user tasks.", static_cast<int>(tasks->GetCount()));
      // Holds plain pointers into the configuration's task list, so that list must stay alive and
      // unchanged until the wait is over.
      std::vector<TaskBase*> order;
      for (ServerMigrationTask* task : *tasks) order.push_back(task);
      BaseTaskRunner* queue = runner.get();
      hr = QueueTasksAndWait(order, [queue](TaskBase* task) { return queue->TryRunTask(task); });
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Shutting the TaskRunner down.");
      // The runner is shut down even when queueing or waiting failed. A failed shutdown becomes
      // the result only if nothing failed earlier, so the first cause is kept.
      const HRESULT shut = runner->Shutdown();
      if (SUCCEEDED(hr)) hr = shut;
    }
  }
  PrintLocalTime(u"Migration end");
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MigrationMain::RunPublicFoldersMigration(ServerMigrationConfig* config) {
  FRAME_BEGIN("MigrationMain::RunPublicFoldersMigration", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(config != nullptr);
  RefPtr<IMigrationProvider> provider;
  FRAME_CHECK_HR(ProviderOf(config, provider.Receive()));
  // From here failures are carried in hr instead of returning at once, so that each of them
  // reaches the Cleanup below.
  HRESULT hr = provider->Init(config);
  MigrationSourceFactories factories;
  // Looks in the Exchange/PST slot whatever source the configuration was created from, since that
  // is where the public-folder runner is registered.
  if (SUCCEEDED(hr)) hr = MigrationSourceRegistry::Get(kMigrationSourceExchangePst, &factories);
  if (SUCCEEDED(hr) && factories.run_public_folders == nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"No public-folder migration is built into this program.");
    hr = E_NOTIMPL;
  }
  if (SUCCEEDED(hr)) hr = factories.run_public_folders(config);
  // RunMigration calls Cleanup again after this method, so a provider has to bear two calls in one
  // public-folder run.
  provider->Cleanup();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MigrationMain::RunMigration(ServerMigrationConfig* config, bool estimate, bool migrate,
                                    int32_t thread_count) {
  FRAME_BEGIN("MigrationMain::RunMigration", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(config != nullptr && config->params() != nullptr);
  RefPtr<IMigrationProvider> provider;
  FRAME_CHECK_HR(ProviderOf(config, provider.Receive()));
  HRESULT hr = S_OK;
  // Public folders exclude both other passes, so estimate and migrate have no effect in this
  // branch.
  if (config->params()->public_folders) {
    hr = RunPublicFoldersMigration(config);
  } else {
    if (estimate) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Estimating using %d threads", thread_count);
      RefPtr<EventNotifier> notifier;
      hr = EventNotifier::CreateInstance(notifier.Receive());
      // The notifier is attached before the report and the count are started.
      if (SUCCEEDED(hr)) hr = config->SetEstimationEventNotifier(notifier.get());
      if (SUCCEEDED(hr)) hr = config->InitEstimationReport();
      if (SUCCEEDED(hr)) hr = config->InitAggregatedCount(thread_count);
      if (SUCCEEDED(hr)) {
        const int32_t types = config->params()->data_types;
        uint32_t counts[3] = {0, 0, 0};
        // The order matches the arguments of message 46: contacts, calendar, email. A type that is
        // not selected keeps its zero, so an email-only run with 120 messages reports 0, 0 and
        // 120.
        const int32_t order[3] = {kDataTypeContacts, kDataTypeCalendar, kDataTypeEmail};
        for (int i = 0; i < 3; ++i) {
          if ((types & order[i]) != 0) config->GetAggregatedItemCount(order[i], &counts[i]);
        }
        NotifyGlobalOutputWriter(46, counts[0], counts[1], counts[2]);
      }
      // When a migration follows, no user is added here, so the estimation alone does not decide
      // who failed. Without one, any result but S_OK counts the user as failed, other success
      // codes included.
      if (SUCCEEDED(hr) && !migrate) {
        // A run that only estimates ends its users here: a user whose
        // estimation failed is a failed user of the run.
        for (ServerMigrationTask* task : *config->task_list()) {
          config->run_outcome()->AddUser(task->estimation_result() != S_OK, nullptr);
        }
      }
    }
    if (SUCCEEDED(hr) && migrate) {
      TRACE_FRAME(TRACE_LEVEL_INFO, u"Migrating using %d threads", thread_count);
      // The provider was already initialized once in the preparation; the migration pass
      // initializes it again, and the single Cleanup below follows whether or not that worked.
      hr = provider->Init(config);
      if (SUCCEEDED(hr)) hr = ProcessMigration(config->task_list(), thread_count);
    }
  }
  // Runs after a failure too, so that the master database holds the cause. A result that cannot be
  // recorded does not change what this method returns.
  RecordRunResult(config, hr);
  provider->Cleanup();
  if (FAILED(hr)) FRAME_FAIL_NO_ASSERT(hr);
  FRAME_RETURN();
}

HRESULT MigrationMain::RecordRunResult(ServerMigrationConfig* config, HRESULT hr) {
  FRAME_BEGIN("MigrationMain::RecordRunResult", TRACE_CAT_MIGRATION);
  // Without a master database there is nothing to write to, and that is not a failure.
  if (config->master_db() == nullptr) FRAME_RETURN();
  // A run whose users the disk under the databases failed records that as
  // its cause, when the master database can still take it.
  const HRESULT disk = config->run_outcome() != nullptr ? config->run_outcome()->disk_failure() : S_OK;
  // The disk failure only takes the place of a success: a run that ended with S_OK while a full
  // disk stopped a user records the disk's code, but a run that failed by itself keeps its own
  // code.
  const HRESULT result = SUCCEEDED(hr) && disk != S_OK ? disk : hr;
  const HRESULT recorded = config->master_db()->SetMigrationStatus(config->migration_id(), result);
  if (FAILED(recorded)) {
    // The next run closes it as interrupted, its cause unknown.
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The run's result 0x%.8x could not be recorded.", static_cast<uint32_t>(result));
    FRAME_FAIL_NO_ASSERT(recorded);
  }
  FRAME_RETURN();
}

bool MigrationMain::RunConsoleMigration(int32_t* failed_users) {
  // Set before any early return, so false with a count of zero means that the run stopped before
  // its users' results were read.
  if (failed_users != nullptr) *failed_users = 0;
  FRAME_BEGIN("MigrationMain::RunConsoleMigration", TRACE_CAT_MIGRATION);
  RefPtr<ServerMigrationParams> params;
  if (!ParamsFromFlags(params.Receive())) return false;
  if (params.get() == nullptr) return true;  // no data type selected: nothing to run
  RefPtr<ServerMigrationConfig> config;
  std::u16string error_text;
  // No cause is printed here, because CreateConfigInstance sends its own messages for missing
  // users or a missing source and never fills the text.
  if (FAILED(CreateConfigInstance(params.get(), FLAGS_enable_imap, config.Receive(), &error_text))) return false;
  RefPtr<EventNotifier> notifier;
  // The notifier goes on the configuration before the preparation creates the task list, and the
  // first of these three calls that fails skips the others.
  if (FAILED(EventNotifier::CreateInstance(notifier.Receive())) ||
      FAILED(config->SetMigrationEventNotifier(notifier.get())) || FAILED(config->LogConfig())) {
    return false;
  }
  if (FLAGS_run_diagnostics) {
    PrintLocalTime(u"Diagnostics start.");
    const DiagnosticsStep step = diagnostics_step.load();
    // Starts as a failure, so that asking for diagnostics when no step is set ends the run instead
    // of passing it unchecked.
    HRESULT hr = E_NOTIMPL;
    if (step == nullptr) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"No diagnostics are built into this program.");
    } else {
      hr = step(config.get(), !FLAGS_enable_imap, params->pst_base_folder.size() > 0);
    }
    if (FAILED(hr)) {
      PrintLocalTime(u"Diagnostics ended with failures.");
      return false;
    }
    PrintLocalTime(u"Diagnostics ended.");
  }
  const HRESULT prepared = PrepareConfigInstanceForMigration(config.get(), &error_text);
  if (FAILED(prepared)) {
    PrintRunFailureCause(prepared, error_text);
    return false;
  }
  const HRESULT hr = RunMigration(config.get(), FLAGS_enable_estimation, FLAGS_enable_migration, FLAGS_num_threads);
  // The empty text makes the printed cause come from the code alone, as RunMigration hands back no
  // text.
  if (FAILED(hr)) PrintRunFailureCause(hr, std::u16string());
  const RunOutcome& outcome = *config->run_outcome();
  // Printed even when the run failed, so the administrator sees how far it got. A run that only
  // estimates gets no summary; its item counts came with message 46.
  if (params->public_folders || FLAGS_enable_migration) {
    PrintRunSummary(outcome, params->data_types, params->public_folders);
  }
  // A public folder that maps to no group but holds posts left them behind:
  // it counts as a folder that failed.
  if (failed_users != nullptr) *failed_users = outcome.users_failed() + outcome.unmapped_folders_with_posts();
  // Reports only whether the run itself worked. Single users can fail while this is true, so a
  // caller who cares must look at failed_users too.
  return SUCCEEDED(hr);
}

void MigrationMain::PrintRunFailureCause(HRESULT hr, const std::u16string& text) {
  std::u16string line = u"Error: ";
  if (!text.empty()) {
    line += text;
  } else {
    const std::string cause = ErrorCauseText(hr);
    // A code without a known meaning still gives a full line: "Error: the run failed", followed by
    // the code in brackets.
    line += cause.empty() ? u"the run failed" : Utf8ToUtf16(cause);
  }
  line += u" (" + ErrorCodeTextWide(hr) + u").";
  // The cause may be of several lines the program composed (the user list's
  // refused lines, their names escaped one by one).
  NotifyGlobalOutputWriterLines(line);
}

void MigrationMain::PrintRunSummary(const RunOutcome& outcome, int32_t data_types, bool public_folders) {
  // Each place is filled only if its path can be found. One that cannot stays empty, and the
  // summary is printed all the same.
  RunOutcome::Places places;
  if (MigrationOutputWriter* writer = GetGlobalOutputWriter(); writer != nullptr) {
    places.output_log = writer->output_log_path();
  }
  CoTaskMemStringW log_path;
  if (SUCCEEDED(MigrationCommon::GetMigrationLogPath(log_path.Receive()))) {
    places.status_files = JoinPath(log_path.get(), kStatusFolderName);
  }
  CoTaskMemStringW databases;
  if (SUCCEEDED(MigrationDb::GetMigrationDbPath(databases.Receive()))) places.databases = databases.get();
  CoTaskMemStringW trace;
  if (SUCCEEDED(GetTraceFilePath(trace.Receive()))) places.trace = trace.get();
  // The selected data types matter only to the users' summary; the public-folder text is made
  // without them.
  NotifyGlobalOutputWriterLines(public_folders ? outcome.PublicFolderSummaryText(places)
                                               : outcome.SummaryText(data_types, places));
}
