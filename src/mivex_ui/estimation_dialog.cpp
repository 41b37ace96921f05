/*
 * Activating the page prepares the master database and the report through the configuration held
 * by the review page, then starts Estimate on a worker. Progress, item counts and message boxes
 * come back as closures posted to the UI thread, and a last posted closure runs EndEstimation,
 * which closes the wizard, moves on or enables the buttons again. The two threads share
 * cancel_requested_ and tasks_: a cancel stops the tasks and raises the flag, but the wizard
 * closes only once the worker has ended.
 */
#include "mivex_ui/estimation_dialog.h"

#include "migration/engine/migration_event_notifier.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/estimation_event_listener.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/gui_output_writer.h"
#include "mivex_ui/review_dialog.h"
#include "mivex_ui/run_texts.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using E = EstimationDialog;
using K = ControlKind;
using M = MigrationConfigurationData;

// kLogLink has no caption here because its text is the trace file path, set in OnInitDialog; the
// read-only count fields are likewise filled at run time.
constexpr ControlSpec kControls[] = {
    {E::kUserCount, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {E::kProgress, K::kProgress, nullptr, nullptr, nullptr, nullptr},
    {E::kContactsLabel, K::kLabel, u"# contacts:", nullptr, nullptr, nullptr},
    {E::kContacts, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {E::kEventsLabel, K::kLabel, u"# events:", nullptr, nullptr, nullptr},
    {E::kEvents, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {E::kEmailsLabel, K::kLabel, u"# emails:", nullptr, nullptr, nullptr},
    {E::kEmails, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {E::kReportLink, K::kLink, u"Detailed estimation report", nullptr, nullptr, nullptr},
    {E::kOutput, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {E::kLogLabel, K::kLabel, u"Log file:", nullptr, nullptr, nullptr},
    {E::kLogLink, K::kLink, nullptr, nullptr, nullptr, nullptr},
    {E::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

}  // namespace

EstimationDialog::EstimationDialog(ExchangeUISheet* sheet, ReviewDialog* review)
    : PageModel(sheet, 114, u"Estimation", kControls), review_(review) {
  Log().SetMaxLines(kMaxOutputLines);
  // This default step can be replaced through SetInitEstimationReport; OnSetActive calls whichever
  // is stored, so a replacement has to be set before the page is activated.
  init_report_ = [](ServerMigrationConfig* config) { return config->InitEstimationReport(); };
}

std::span<const ControlSpec> EstimationDialog::Table() { return kControls; }

// Has to run before OnSetActive, which sets the report path as the parameter of the link added
// here.
void EstimationDialog::OnInitDialog() {
  MakeHelpLink(this, kHelpLink, kHelpMigrationPath);
  AddLink(kReportLink)->SetTarget(kNotepadTarget);
  std::u16string path;
  MakeTraceFileLink(this, kLogLink, &path);
  SetControlText(kLogLink, path);
}

// A formatting failure returns E_FAIL and leaves the text already shown in place.
HRESULT EstimationDialog::WriteEstimatedUserCount(uint64_t estimated, uint64_t total) {
  std::u16string text;
  if (FormatWide(&text, kEstimatedUsersFormat, estimated, total) < 0) return E_FAIL;
  SetControlText(kUserCount, text);
  return S_OK;
}

void EstimationDialog::ClearEstimation() {
  for (int id : {kContacts, kEvents, kEmails, kUserCount}) SetControlText(id, u"");
  // PostEstimated only ever raises the bar, so without this reset a bar left at 100 would not move
  // during the next estimation.
  State(kProgress).value = 0;
  Log().Clear();
}

void EstimationDialog::PostEstimated(uint64_t estimated, uint64_t total, int percent) {
  sheet_->PostToUi([this, estimated, total, percent] {
    // A percent of -1 changes the text only. A value at or below the one shown is ignored, so the
    // bar never runs backwards: with 40 shown, 35 is dropped and 41 is taken.
    if (percent >= 0 && percent > Control(kProgress).value) State(kProgress).value = percent;
    WriteEstimatedUserCount(estimated, total);
  });
}

void EstimationDialog::AppendOutput(const std::u16string& text) { Log().Append(text); }

// For the worker, which must not open a box itself. The text is captured by value because the
// closure may run after the caller has returned; without a prompts port nothing is shown.
void EstimationDialog::ShowBox(const std::u16string& text) {
  sheet_->PostToUi([this, text] {
    if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(text, kWizardTitle);
  });
}

void EstimationDialog::OnSetActive() {
  FRAME_BEGIN("EstimationDialog::OnSetActive", TRACE_CAT_MIGRATION);
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetNextCaption(u"&Migrate");
  // Back and Next stay disabled while the estimation runs; EndEstimation or one of the failure
  // paths below enables them again.
  sheet_->SetWizardButtons(false, false);

  exchange_layout_ = M::SwitchOr(sheet_->Settings()->is_exchange, true);
  for (int id : {kContactsLabel, kContacts, kEventsLabel, kEvents}) ShowDlgItem(id, exchange_layout_);

  RefPtr<ServerMigrationConfig> config = review_->Config();
  // Without a configuration or parameters the mask is 0, which disables all three count fields.
  const int32_t types = config && config->params() != nullptr ? config->params()->data_types : 0;
  EnableDlgItem(kContacts, (types & kDataTypeContacts) != 0);
  EnableDlgItem(kEvents, (types & kDataTypeCalendar) != 0);
  EnableDlgItem(kEmails, (types & kDataTypeEmail) != 0);

  // The steps run in this order and the first failure skips the rest. The trace names the failed
  // step, while the administrator sees only the general internal error.
  CoTaskMemStringW report;
  const char16_t* failure = nullptr;
  if (!config || FAILED(config->InitiateMasterDb())) {
    failure = u"Failed to initialize master database.";
  } else if (FAILED(init_report_(config.get()))) {
    failure = u"Failed to initialize estimation report.";
  } else if (FAILED(config->GetEstimationReportFileName(report.Receive()))) {
    failure = u"Failed to get the log file name.";
  }
  if (failure != nullptr) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", failure);
    if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(kInternalError, kWizardTitle);
    // Nothing runs: the way back stays open.
    sheet_->SetWizardButtons(true, false);
    return;
  }
  Link(kReportLink)->SetParameters(report.get());
  EnableDlgItem(kReportLink, false);
  estimating_ = true;
  // Both resets come before StartWorker, since the worker reads the flag and fills tasks_;
  // clearing them afterwards could lose its tasks.
  cancel_requested_ = false;
  tasks_.Clear();
  if (!sheet_->StartWorker([this] { Estimate(); })) {
    estimating_ = false;
    if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(kInternalError, kWizardTitle);
    sheet_->SetWizardButtons(true, false);
  }
}

// Runs on the worker thread. The do/while(false) body lets each failure leave by break, so that
// the closing steps after it run on every path; items_found stays false unless the counts add up
// to more than 0.
void EstimationDialog::Estimate() {
  FRAME_BEGIN("EstimationDialog::Estimate", TRACE_CAT_MIGRATION);
  RefPtr<ServerMigrationConfig> config = review_->Config();
  PageModel* previous = GuiOutputWriter::SetCurrentPage(this);
  bool items_found = false;
  RefPtr<EventNotifier> notifier;
  RefPtr<EstimationEventListener> listener;
  MigrationMain::PrintLocalTime(u"Start");
  do {
    if (!config) {
      TRACE_FRAME(TRACE_LEVEL_FATAL, u"No configuration to estimate.");
      ShowBox(kInternalError);
      break;
    }
    const uint64_t total = config->task_list()->GetCount();
    sheet_->PostToUi([this, total] {
      if (FAILED(WriteEstimatedUserCount(0, total))) {
        TRACE_LINE("EstimationDialog::Estimate", TRACE_LEVEL_FATAL, TRACE_CAT_MIGRATION,
                   u"Failed to write estimated user count to dialog.");
      }
    });
    const char16_t* failure = nullptr;
    if (FAILED(EventNotifier::CreateInstance(notifier.Receive()))) {
      failure = u"Failed to create event notifier.";
    } else if (FAILED(config->SetEstimationEventNotifier(notifier.get()))) {
      failure = u"Failed to set event notifier in migration config.";
    } else if (FAILED(EstimationEventListener::CreateInstance(this, config.get(), listener.Receive()))) {
      failure = u"Failed to create estimation event listener.";
    } else if (FAILED(notifier->Register(listener.get()))) {
      failure = u"Failed to register estimation event listener.";
    }
    if (failure != nullptr) {
      TRACE_FRAME(TRACE_LEVEL_FATAL, u"%s", failure);
      ShowBox(kInternalError);
      break;
    }
    // Taken before the pass starts, so that StopAll, called from the UI thread on cancel, has the
    // running tasks to stop.
    tasks_.Take(config.get());
    const HRESULT hr = config->InitAggregatedCount(FLAGS_num_threads);
    // A user whose estimation failed stays in the task list (its migration
    // fails with the same cause): the estimation failed for all when no
    // user's succeeded.
    bool any_estimated = false;
    for (ServerMigrationTask* task : *config->task_list()) any_estimated |= task->estimation_result() == S_OK;
    // Both conditions are needed: with three users and one S_OK result the counts are read, but a
    // failed hr leads to the error branch even then.
    if (SUCCEEDED(hr) && any_estimated) {
      const int32_t types = config->params()->data_types;
      const std::pair<int32_t, int> reads[] = {
          {kDataTypeContacts, kContacts}, {kDataTypeCalendar, kEvents}, {kDataTypeEmail, kEmails}};
      // 64 bits wide because each count may fill 32 bits: two counts of 3,000,000,000 add up to
      // 6,000,000,000.
      uint64_t sum = 0;
      bool read_failed = false;
      for (const auto& [type, id] : reads) {
        // Types not chosen for the migration are neither read nor added, so their fields keep
        // their text.
        if ((types & type) == 0) continue;
        uint32_t count = 0;
        if (FAILED(config->GetAggregatedItemCount(type, &count))) {
          // The break leaves only the for loop; the flag carries the failure on to the break that
          // leaves the outer block.
          read_failed = true;
          break;
        }
        sum += count;
        std::u16string text;
        FormatWide(&text, u"%d", static_cast<int>(count));
        // id and text are copied into the closure, which may run when this iteration's locals are
        // gone.
        sheet_->PostToUi([this, id = id, text] { SetControlText(id, text); });
      }
      if (read_failed) break;
      if (sum > 0) {
        items_found = true;
      } else if (!cancel_requested_) {
        ShowBox(kNoItemsToMigrate);
        TRACE_FRAME(TRACE_LEVEL_WARNING, u"No items to migrate.");
      }
    } else if (!cancel_requested_) {
      ShowBox(kEstimationFailedForAll);
      TRACE_FRAME(TRACE_LEVEL_FATAL, u"All tasks have failed, indicating a invalid source server or invalid user ids.");
    }
  } while (false);
  // Step 9, on every way out.
  MigrationMain::PrintLocalTime(u"End");
  // The earlier output page is put back before the end step is posted, because that step may close
  // the sheet or leave this page.
  GuiOutputWriter::SetCurrentPage(previous);
  sheet_->PostToUi([this, items_found] { EndEstimation(items_found); });
}

void EstimationDialog::EndEstimation(bool items_found) {
  estimating_ = false;
  tasks_.Clear();
  // exchange reads and clears the flag in one step, so a cancel is acted on once.
  if (cancel_requested_.exchange(false)) {
    // The administrator cancelled the wizard: it ends now that the worker has.
    sheet_->Close();
    return;
  }
  if (items_found && review_->Migrate()) {
    sheet_->SetWizardButtons(true, true);
    // The move is posted, and the active page is checked again when it runs, because the
    // administrator may have left this page in between.
    sheet_->PostToUi([this] {
      if (sheet_->ActivePage() == this) sheet_->Next();
    });
    return;
  }
  // The report link opens up only when items were found and the wizard stays on this page.
  if (items_found) EnableDlgItem(kReportLink, true);
  sheet_->SetWizardButtons(true, items_found);
}

void EstimationDialog::OnKillActive() {
  sheet_->SetNextCaption(u"&Next >");
  sheet_->SetWizardButtons(true, sheet_->Buttons().next);
}

// Returns 0 to leave the step back to the sheet when the review page's RunDiagnostics is true.
// Otherwise it goes to the review page itself, and -1 keeps the sheet from stepping back as well.
int EstimationDialog::OnWizardBack() {
  ClearEstimation();
  review_->SetMigrationPrepared(false);
  if (review_->RunDiagnostics()) return 0;
  OnKillActive();
  sheet_->SetActivePage(kReviewPage);
  return -1;
}

// While estimating, every path returns false and the sheet stays open. A confirmed cancel disables
// the Cancel button, stops the tasks and leaves the closing to EndEstimation; without a prompts
// port the answer counts as no.
bool EstimationDialog::OnQueryCancel() {
  if (!estimating_) return PageModel::OnQueryCancel();
  WizardPrompts* prompts = sheet_->Ports().prompts;
  if (prompts == nullptr || !prompts->AskYesNo(kCancelSetupQuestion, kCancelSetupCaption)) return false;
  sheet_->SetCancel(false, sheet_->Buttons().cancel_caption);
  tasks_.StopAll();
  cancel_requested_ = true;
  return false;
}
