/*
 * Runs the migration once on a worker thread and shows its progress, totals and output. The first
 * activation starts InitiateMigration, which sets up event reporting, runs the engine and finally
 * posts OnMigrationFinished to the UI thread. Changes to progress and totals, as well as message
 * boxes, are posted there too, since their callers may be on the worker. The sheet's output state
 * guards against a second start: it goes from not started to running to finished.
 */
#include "mivex_ui/migration_output_dialog.h"

#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_params.h"
#include "migration/engine/run_outcome.h"
#include "migration/engine/server_migration_config.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/gui_output_writer.h"
#include "mivex_ui/mivex_ui_event_listener.h"
#include "mivex_ui/review_dialog.h"
#include "mivex_ui/run_texts.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using O = MigrationOutputDialog;
using K = ControlKind;
using M = MigrationConfigurationData;

constexpr ControlSpec kControls[] = {
    {O::kContactsText, K::kLabel, u"Contacts (0%)", nullptr, nullptr, nullptr},
    {O::kContactsBar, K::kProgress, nullptr, nullptr, nullptr, nullptr},
    {O::kContactsTotal, K::kLabel, u"Total: 0", nullptr, nullptr, nullptr},
    {O::kCalendarText, K::kLabel, u"Calendar (0%)", nullptr, nullptr, nullptr},
    {O::kCalendarBar, K::kProgress, nullptr, nullptr, nullptr, nullptr},
    {O::kCalendarTotal, K::kLabel, u"Total: 0", nullptr, nullptr, nullptr},
    {O::kEmailText, K::kLabel, u"Email (0%)", nullptr, nullptr, nullptr},
    {O::kEmailBar, K::kProgress, nullptr, nullptr, nullptr, nullptr},
    {O::kEmailTotal, K::kLabel, u"Total: 0", nullptr, nullptr, nullptr},
    {O::kSettingsLink, K::kLink, u"Migration settings", nullptr, nullptr, nullptr},
    {O::kOutput, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {O::kLogLabel, K::kLabel, u"Log file:", nullptr, nullptr, nullptr},
    {O::kLogLink, K::kLink, nullptr, nullptr, nullptr, nullptr},
    {O::kReportsLabel, K::kLabel, u"Error Reports:", nullptr, nullptr, nullptr},
    {O::kReportsLink, K::kLink, u"Show", nullptr, nullptr, nullptr},
    {O::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

// The text, bar and total of one kind of data, grouped because they are shown and enabled
// together.
constexpr int kEmailControls[] = {O::kEmailText, O::kEmailBar, O::kEmailTotal};
constexpr int kCalendarControls[] = {O::kCalendarText, O::kCalendarBar, O::kCalendarTotal};
constexpr int kContactsControls[] = {O::kContactsText, O::kContactsBar, O::kContactsTotal};

}  // namespace

MigrationOutputDialog::MigrationOutputDialog(ExchangeUISheet* sheet, ReviewDialog* review)
    : PageModel(sheet, 108, u"Output", kControls), review_(review) {
  Log().SetMaxLines(kMaxOutputLines);
  // Later updates change the text of these labels, so it starts out equal to the caption and reads
  // "Email (0%)" before the first report.
  for (int id : {kContactsText, kCalendarText, kEmailText, kContactsTotal, kCalendarTotal, kEmailTotal}) {
    State(id).text = Control(id).caption;
  }
}

std::span<const ControlSpec> MigrationOutputDialog::Table() { return kControls; }

void MigrationOutputDialog::OnInitDialog() {
  MakeHelpLink(this, kHelpLink, kHelpMigrationPath);
  std::u16string path;
  MakeTraceFileLink(this, kLogLink, &path);
  SetControlText(kLogLink, path);
  AddLink(kReportsLink)->SetTarget(kReportsServerTarget);
  SetControlText(kReportsLink, u"Show");
  // Gets no target, because OnClicked handles this link by returning to the review page.
  AddLink(kSettingsLink);
  // What the sheet's cancel (and the wizard's end) does while a run goes on.
  sheet_->SetStopRun([this] { StopMigration(); });
}

void MigrationOutputDialog::OnSetActive() {
  sheet_->ShowWizardButtons(false, false);
  // The user can leave through the settings link and come back; the run goes on or has ended, and
  // must not start again.
  if (sheet_->GetOutputState() != OutputState::kNotStarted) return;
  const M* settings = sheet_->Settings();
  // Read on the UI thread and kept in members for the worker. A missing number of parallel users
  // counts as 25.
  exchange_layout_ = M::SwitchOr(settings->is_exchange, true);
  users_at_a_time_ = M::NumberOr(settings->num_users_to_run_in_parallel, 25);
  for (int id : kContactsControls) ShowDlgItem(id, exchange_layout_);
  for (int id : kCalendarControls) ShowDlgItem(id, exchange_layout_);
  // Set before the start is posted, so another activation in between already finds the run marked
  // as running.
  sheet_->SetOutputState(OutputState::kRunning);
  sheet_->PostToUi([this] {
    sheet_->ShowWizardButtons(false, false);
    busy_ = true;
    if (!sheet_->StartWorker([this] { InitiateMigration(); })) {
      ShowBox(kInternalError, kWizardTitle);
      // ShowBox posts as well, so the end is queued behind the message. Without this call the
      // sheet would stay in the running state.
      sheet_->PostToUi([this] { OnMigrationFinished(); });
    }
  });
}

// Leaving the page does not stop the run; it just brings the wizard buttons back for the other
// pages.
void MigrationOutputDialog::OnKillActive() { sheet_->ShowWizardButtons(true, true); }

void MigrationOutputDialog::OnClicked(int id) {
  if (id == kSettingsLink) sheet_->SetActivePage(kReviewPage);
}

void MigrationOutputDialog::AppendOutput(const std::u16string& text) { Log().Append(text); }

// May be called from the worker: the texts are copied into the closure, and the call returns
// without waiting for the user to close the box.
void MigrationOutputDialog::ShowBox(const std::u16string& text, const std::u16string& caption) {
  sheet_->PostToUi([this, text, caption] {
    if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(text, caption);
  });
}

void MigrationOutputDialog::PostProgress(int bar, int text, const char16_t* format, uint8_t percent) {
  std::u16string shown;
  FormatWide(&shown, format, static_cast<int>(percent));
  sheet_->PostToUi([this, bar, text, shown, percent] {
    // Reports can arrive late or out of order. With 40 on the bar, a 35 is dropped, so neither the
    // bar nor its text moves backwards.
    if (percent < Control(bar).value) return;
    State(bar).value = percent;
    SetControlText(text, shown);
  });
}

void MigrationOutputDialog::SetEmailProgress(uint8_t percent) {
  // The doubled percent sign prints one, so 42 gives "Email (42%)".
  PostProgress(kEmailBar, kEmailText, u"Email (%d%%)", percent);
}
void MigrationOutputDialog::SetCalendarProgress(uint8_t percent) {
  PostProgress(kCalendarBar, kCalendarText, u"Calendar (%d%%)", percent);
}
void MigrationOutputDialog::SetContactsProgress(uint8_t percent) {
  PostProgress(kContactsBar, kContactsText, u"Contacts (%d%%)", percent);
}

// The worker's body. Setup failures leave the block through break, so the code after the loop runs
// on each path: it restores the output page and posts the end of the run.
void MigrationOutputDialog::InitiateMigration() {
  FRAME_BEGIN("MigrationOutputDialog::InitiateMigration", TRACE_CAT_MIGRATION);
  succeeded_ = false;
  RefPtr<ServerMigrationConfig> config = review_->Config();
  PageModel* previous = GuiOutputWriter::SetCurrentPage(this);
  RefPtr<EventNotifier> notifier;
  RefPtr<MivexUIEventListener> listener;
  do {
    // The chain stops at the first step that fails and keeps its text, so later steps never run on
    // a missing config or notifier.
    const char16_t* failure = nullptr;
    if (!config || FAILED(config->InitiateMasterDb())) {
      failure = u"Failed to initiate master database.";
    } else if (FAILED(EventNotifier::CreateInstance(notifier.Receive()))) {
      failure = u"Failed to create event notifier.";
    } else if (FAILED(config->SetMigrationEventNotifier(notifier.get()))) {
      failure = u"Failed to set event notifier in migration config.";
    }
    uint32_t email_total = 0;
    // Reading the email count doubles as a test of whether counts are available. If it fails, the
    // migration still runs, but without a listener and with the progress controls hidden.
    const bool progress = failure == nullptr && SUCCEEDED(config->GetAggregatedItemCount(kDataTypeEmail, &email_total));
    if (failure == nullptr && progress) {
      if (FAILED(MivexUIEventListener::CreateInstance(this, config.get(), listener.Receive()))) {
        failure = u"Failed to create event listener.";
      } else if (FAILED(notifier->Register(listener.get()))) {
        failure = u"Failed to register event listener.";
      }
    }
    if (failure != nullptr) {
      // The trace gets the exact step that failed, while the user sees a general message.
      TRACE_FRAME(TRACE_LEVEL_FATAL, u"%s", failure);
      ShowBox(kInternalError, kWizardTitle);
      break;
    }
    progress_shown_ = progress;
    const int32_t types = config->params()->data_types;
    uint32_t totals[3] = {0, 0, 0};
    // The order matches the ids in the closure below: index 0 is contacts, 1 calendar, 2 email.
    // Kinds that were not selected keep a total of 0, and one failed count leaves all three labels
    // unchanged.
    const int32_t order[3] = {kDataTypeContacts, kDataTypeCalendar, kDataTypeEmail};
    bool totals_read = progress;
    for (int i = 0; i < 3 && totals_read; ++i) {
      if ((types & order[i]) != 0 && FAILED(config->GetAggregatedItemCount(order[i], &totals[i]))) {
        totals_read = false;
      }
    }
    const bool exchange = exchange_layout_;
    // Everything is captured by value, as the worker goes on at once. std::to_array matters here:
    // capturing the plain array this way would store a pointer into the worker's stack.
    sheet_->PostToUi([this, types, progress, exchange, totals_read, totals = std::to_array(totals)] {
      for (int id : kEmailControls) {
        EnableDlgItem(id, (types & kDataTypeEmail) != 0);
        ShowDlgItem(id, progress);
      }
      for (int id : kCalendarControls) {
        EnableDlgItem(id, (types & kDataTypeCalendar) != 0);
        ShowDlgItem(id, progress && exchange);
      }
      for (int id : kContactsControls) {
        EnableDlgItem(id, (types & kDataTypeContacts) != 0);
        ShowDlgItem(id, progress && exchange);
      }
      if (!totals_read) return;
      const int ids[3] = {kContactsTotal, kCalendarTotal, kEmailTotal};
      for (int i = 0; i < 3; ++i) {
        std::u16string text;
        FormatWide(&text, u"Total: %lu", static_cast<unsigned long>(totals[i]));
        SetControlText(ids[i], text);
      }
    });

    MigrationMain::PrintLocalTime(u"Start");
    // Taken before the run begins, and given up by the Clear call in OnMigrationFinished.
    tasks_.Take(config.get());
    const HRESULT hr = MigrationMain::RunMigration(config.get(), false, true, static_cast<int32_t>(users_at_a_time_));
    // The run closes as on the console: its cause when it failed, then the
    // users and items that succeeded and failed, and where the records are.
    if (FAILED(hr)) MigrationMain::PrintRunFailureCause(hr, std::u16string());
    // The counts are printed after failed runs as well, but not for public folders.
    if (!config->params()->public_folders) MigrationMain::PrintRunSummary(*config->run_outcome(), types);
    if (FAILED(hr)) {
      ShowBox(kMigrationFailed, kErrorCaption);
    } else {
      succeeded_ = true;
    }
    // Comes after the last use of the run's outcome and parameters. The local reference still
    // holds the config until this method ends.
    review_->ReleaseConfig();
    notifier->NotifyAll(kEventRunEnded);
    MigrationMain::PrintLocalTime(u"End");
  } while (false);
  // Reached on success and on failure alike, so the writer does not keep pointing at this page.
  GuiOutputWriter::SetCurrentPage(previous);
  sheet_->PostToUi([this] { OnMigrationFinished(); });
}

void MigrationOutputDialog::OnMigrationFinished() {
  TRACE_LINE("MigrationOutputDialog::OnMigrationFinished", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
             u"OnMigrationFinished message handler!");
  sheet_->SetOutputState(OutputState::kFinished);
  busy_ = false;
  tasks_.Clear();
  sheet_->SetCancel(true, u"E&xit");
  // When progress was shown, the page itself tells that the run is over, so the box appears just
  // for a successful run without it. A failed run has already had its message from
  // InitiateMigration.
  if (!progress_shown_ && succeeded_) {
    if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(kMigrationCompleted, kWizardTitle);
  }
}
