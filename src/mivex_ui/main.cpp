// Mivex: migrates an organisation's mail, calendars and contacts into the
// cloud. Start-up (tracer, crash reporting), the run of the application
// object and shut-down; the exit code is the run's.
#include "imap_migration/imap_source_registration.h"
#include "migration/diagnostics/migration_diagnostics.h"
#include "sync/calendar/migration/calendar_migration_step.h"
#include "sync/calendar/migration/sync_item_count.h"
#include "sync/contacts/migration/contact_item_count.h"
#include "sync/contacts/migration/people_migration_step.h"
#include "mivex/mivex_source_registration.h"
#include "mivex_ui/gtk/gtk_wizard_front_end.h"
#include "mivex_ui/mivex_ui_app.h"
#include "platform/process_heap.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/tracer.h"

int main(int argc, char** argv) {
  KeepFreedBuffersForReuse();
  if (FAILED(CreateGlobalTracer())) return kMivexExitSetUpFailed;
  CrashReporter reporter;
  PublishCrashReporter(&reporter);
  SetStructuredExceptionHook(&OnStructuredException);
  SetUncaughtExceptionHook(&OnUncaughtException);
  (void)reporter.Install();
  int exit_code = kMivexExitSetUpFailed;
  // The sources and the diagnostics this program carries.
  if (SUCCEEDED(RegisterExchangeMigrationSource()) && SUCCEEDED(RegisterImapMigrationSource())) {
    MigrationDiagnostics::Register();
    // Calendar and contact counts of Exchange and PST users, and their
    // contacts and calendar steps (the latter also for resources).
    RegisterCalendarCount();
    RegisterCalendarMigrationStep();
    RegisterContactCount();
    RegisterPeopleMigrationStep();
    // The wizard's window toolkit; the display is opened only in wizard mode.
    GtkWizardFrontEnd wizard;
    MivexUIApp app(&wizard);
    exit_code = app.InitInstance(argc, argv);
  }
  PublishCrashReporter(nullptr);
  DestroyGlobalTracer();
  return exit_code;
}
