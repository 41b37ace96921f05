// The engine's driver: the console run from the flags, and the steps the
// wizard shares with it (the configuration of a run through the source
// registry, its preparation, the estimation and migration passes, the local
// time lines); plus the flag handling: the usage text, the flag tests, the
// trace of every flag and the copy of the flags into a run's parameters.
#pragma once

#include <cstdint>
#include <string>

#include "migration/engine/server_migration_task.h"
#include "platform/hresult.h"

class ServerMigrationConfig;
class ServerMigrationParams;
class RunOutcome;

// Checks a prepared configuration before a run (the diagnostics); S_OK lets
// the run go on.
using DiagnosticsStep = HRESULT (*)(ServerMigrationConfig* config, bool exchange_source, bool pst_source);

class MigrationMain {
 public:
  // The usage text, lines joined by "\n" and ending with two empty lines.
  static std::u16string GetUsageText();
  // 0 server and administrator, 1 profile, 2 PST folder, 3 none of these.
  static int32_t GetMigrationSourceKind();
  // The JSON key path alone, or the e-mail with the key path.
  static bool AreServiceAccountFlagsValid();
  // "Flags:" and one raw line per flag but the two passwords; the user-name
  // list with the text after each "#" shown as "<hidden>".
  static void TraceAllFlags();
  // Checks the flags with their output messages and copies them into new
  // parameters; false (nothing handed out) when the run must not go on. True
  // with no parameters when no data type is selected: there is nothing to
  // run, and that is not a failure.
  static bool ParamsFromFlags(ServerMigrationParams** params);

  // The console run: the flags into parameters, the configuration with a
  // migration notifier, the diagnostics when asked, the preparation, and the
  // estimation and/or migration, closed by the run's summary. True when the
  // run succeeded or no data type was selected; `failed_users` (when given)
  // is the number of users whose migration failed (of a public-folder run:
  // the folders that failed or that hold posts but map to no group).
  static bool RunConsoleMigration(int32_t* failed_users = nullptr);
  // The closing block of a migration run (message 47): users succeeded and
  // failed, each selected data type's items, and where the output log,
  // status files, databases and trace are; of a public-folder run the
  // folders and their posts in place of the users and their items.
  static void PrintRunSummary(const RunOutcome& outcome, int32_t data_types, bool public_folders = false);
  // "Error: <cause> (0x........)." (message 47) for a run that failed: the
  // text given, else what the code means (ErrorCauseText).
  static void PrintRunFailureCause(HRESULT hr, const std::u16string& text);
  // Checks the parameters and creates the source's configuration from the
  // source registry (the IMAP slot with the flag, else Exchange/PST). A run
  // other than a public-folder run without a user-list file or user names
  // sends messages 8 and 47 (usage); one that lacks its source sends 9 and
  // 47; both fail with E_FAIL. The error text is cleared and never filled.
  static HRESULT CreateConfigInstance(ServerMigrationParams* params, bool imap, ServerMigrationConfig** config,
                                      std::u16string* error_text);
  // Provider Init, Cleanup, the task list and the master database with the
  // run and its users; a text for the administrator when the report views
  // cannot be loaded.
  static HRESULT PrepareConfigInstanceForMigration(ServerMigrationConfig* config, std::u16string* error_text);
  // The public folders alone, or the estimation (whose failure skips the
  // migration) and/or the migration; then the run's result into the master
  // database and the provider's Cleanup. The first failure is the result.
  static HRESULT RunMigration(ServerMigrationConfig* config, bool estimate, bool migrate, int32_t thread_count);
  // Every task on min(tasks, threads, 200) runner threads, waited for in
  // list order between "Migration start" and "Migration end". The users'
  // results do not change the result.
  static HRESULT ProcessMigration(MigrationTaskList* tasks, int32_t thread_count);
  // The run's result into the master database: the run's own failure, else
  // the disk failure that ended a user (a full disk), else success. One
  // that cannot be written is traced and returned; the next run then closes
  // the run as interrupted, its cause unknown.
  static HRESULT RecordRunResult(ServerMigrationConfig* config, HRESULT hr);
  // The public folders through the runner the Exchange source registered;
  // E_NOTIMPL (traced) when none is. The provider's Cleanup on every way
  // out.
  static HRESULT RunPublicFoldersMigration(ServerMigrationConfig* config);
  // Message 3 with the label and the local date and time; E_INVALIDARG for
  // an empty label.
  static HRESULT PrintLocalTime(const char16_t* label);

  // The diagnostics the console run calls when asked (null: none built in,
  // which fails a run that asks for them).
  static void SetDiagnosticsStep(DiagnosticsStep step);
};

// Copies the values of the password flags and of the user-name list (which
// carries passwords) out of the command line and
// overwrites them in the process's argument memory, so that other users'
// process lists never show them. Called once after the flags are parsed,
// with the program's own argv.
void ScrubSecretArguments(int argc, char** argv);
