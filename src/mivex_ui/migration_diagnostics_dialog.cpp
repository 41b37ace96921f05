/*
 * Runs connection and validation checks on a worker thread and shows their progress and results in
 * a wizard page. Showing the page or pressing the rerun button posts StartTests, whose worker
 * calls RunDiagnostics; that creates up to two providers, fills in the row titles and hands each
 * provider to DoValidations. Results travel back as closures posted to the UI thread, and
 * TestsDone closes the run. The two threads share the atomic flags for abort and success, and the
 * provider references guarded by provider_lock_. OnWizardNext then prepares the configuration that
 * was checked and decides which page follows.
 */
#include "mivex_ui/migration_diagnostics_dialog.h"

#include <array>

#include "migration/diagnostics/migration_diagnostics.h"
#include "migration/engine/migration_main.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/review_dialog.h"
#include "mivex_ui/run_texts.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using D = MigrationDiagnosticsDialog;
using K = ControlKind;
using M = MigrationConfigurationData;

constexpr size_t kFixedControls = 6;

// Builds the control table at compile time: six fixed entries, then description, result and help
// link for each row, 6 + 3 * 12 = 42 in all.
constexpr std::array<ControlSpec, kFixedControls + 3 * D::kRows> MakeControls() {
  std::array<ControlSpec, kFixedControls + 3 * D::kRows> controls{};
  controls[0] = {D::kStatusTitle, K::kLabel, nullptr, nullptr, nullptr, nullptr};
  controls[1] = {D::kResultLine, K::kLabel, nullptr, nullptr, nullptr, nullptr};
  controls[2] = {D::kExhaustive, K::kCheckBox, u"Include exhaustive user validations. This can take a while.",
                 nullptr, nullptr, nullptr};
  controls[3] = {D::kErrorLabel, K::kLabel, u"Error Details:", nullptr, nullptr, nullptr};
  controls[4] = {D::kErrorBox, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr};
  controls[5] = {D::kRerun, K::kButton, u"Rer&un Tests", nullptr, nullptr, nullptr};
  for (int row = 0; row < D::kRows; ++row) {
    // Row 2 starts at index 6 + 2 * 3 = 12 and gets the ids 10002, 10014 and 10026. The three id
    // blocks are 12 apart, so raising kRows without moving them would make ids collide.
    const size_t at = kFixedControls + static_cast<size_t>(row) * 3;
    controls[at] = {D::kFirstDescription + row, K::kLabel, nullptr, nullptr, nullptr, nullptr};
    controls[at + 1] = {D::kFirstResult + row, K::kLabel, nullptr, nullptr, nullptr, nullptr};
    controls[at + 2] = {D::kFirstHelp + row, K::kLink, u"Help", nullptr, nullptr, nullptr};
  }
  return controls;
}

constexpr auto kControls = MakeControls();

// Constructing a std::u16string from a null pointer is undefined, so a missing text is replaced
// here; the fallback itself must not be null.
std::u16string TextOr(const char16_t* text, const char16_t* fallback) {
  return text != nullptr ? std::u16string(text) : std::u16string(fallback);
}

}  // namespace

MigrationDiagnosticsDialog::MigrationDiagnosticsDialog(ExchangeUISheet* sheet, ReviewDialog* review)
    : PageModel(sheet, 133, u"Validating Settings", kControls), review_(review) {}

std::span<const ControlSpec> MigrationDiagnosticsDialog::Table() { return kControls; }

// Creates each row's help link with an empty text and hides it; PostOutcomes later gives the link
// its failure text and shows it.
void MigrationDiagnosticsDialog::OnInitDialog() {
  state_ = RunState::kIdle;
  SetCheck(kExhaustive, false);
  for (int row = 0; row < kRows; ++row) {
    AddLink(kFirstHelp + row)->SetTextTarget(u"", kErrorBox);
    ShowDlgItem(kFirstHelp + row, false);
  }
}

// Also re-arms run_when_shown_. The help links are merely hidden and keep their old text until the
// next failure in that row replaces it.
void MigrationDiagnosticsDialog::ResetRows() {
  for (int row = 0; row < kRows; ++row) {
    SetControlText(kFirstDescription + row, u"");
    SetControlText(kFirstResult + row, u"");
    ShowDlgItem(kFirstHelp + row, false);
  }
  SetControlText(kErrorBox, u"");
  state_ = RunState::kIdle;
  aborted_ = false;
  all_succeeded_ = true;
  run_when_shown_ = true;
}

void MigrationDiagnosticsDialog::OnSetActive() {
  EnableDlgItem(kRerun, true);
  ShowDlgItem(kRerun, true);
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetNextCaption(u"&Start");
  sheet_->SetWizardButtons(true, true);
  for (int row = 0; row < kRows; ++row) {
    ShowDlgItem(kFirstDescription + row, true);
    ShowDlgItem(kFirstResult + row, true);
  }
  // The start is posted, so it happens after this activation. A run still in progress when the
  // user comes back is left alone.
  if (run_when_shown_ && state_ != RunState::kRunning) sheet_->PostToUi([this] { StartTests(); });
}

// Gives the Next button back the caption that OnSetActive changed to "Start". OnWizardNext also
// calls this directly before it jumps to the output page.
void MigrationDiagnosticsDialog::OnKillActive() {
  ShowDlgItem(kRerun, false);
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetNextCaption(u"&Next >");
}

void MigrationDiagnosticsDialog::StartTests() {
  // Two starts can be queued, for example by an activation and a click; the second one ends here.
  if (state_ == RunState::kRunning) return;
  sheet_->SetWizardButtons(false, false);
  State(kRerun).caption = u"&Abort Tests";
  SetControlText(kStatusTitle, kDiagnosticsRunning);
  SetControlText(kResultLine, u"");
  // Has to come before the change to kRunning, because ResetRows sets the state to idle. It also
  // clears the abort and failure flags of the finished run, without which RunDiagnostics would
  // return at once after an abort.
  if (state_ == RunState::kDone) ResetRows();
  state_ = RunState::kRunning;
  // The settings are read here on the UI thread and handed to the worker as two plain values. A
  // missing source number counts as 0, so pst_only is then false.
  const M* settings = sheet_->Settings();
  const bool exchange = M::SwitchOr(settings->is_exchange, true);
  const bool pst_only = M::NumberOr(settings->mivex_source, 0) == 2;
  const bool started = sheet_->StartWorker([this, exchange, pst_only] {
    RefPtr<ServerMigrationConfig> config = review_->Config();
    RunDiagnostics(config.get(), exchange, pst_only);
    // Posted after RunDiagnostics has returned, and so after all row updates of this run have been
    // posted.
    sheet_->PostToUi([this] { TestsDone(); });
  });
  // Without a worker nobody would post TestsDone, and the page would stay in kRunning with its
  // wizard buttons disabled.
  if (!started) TestsDone();
}

void MigrationDiagnosticsDialog::TestsDone() {
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetWizardButtons(true, true);
  EnableDlgItem(kRerun, true);
  State(kRerun).caption = u"Rer&un Tests";
  // The user may have left the page during the run; the button is then kept hidden, and
  // OnSetActive shows it on return.
  ShowDlgItem(kRerun, sheet_->ActivePage() == this);
  SetControlText(kStatusTitle, kDiagnosticsDone);
  SetControlText(kResultLine, all_succeeded_ ? kDiagnosticsSucceeded : kDiagnosticsFailed);
  state_ = RunState::kDone;
}

// One button serves two purposes: outside a run it starts the tests with the current choice of
// exhaustive checks, during a run it aborts them.
void MigrationDiagnosticsDialog::OnClicked(int id) {
  if (id != kRerun) return;
  if (state_ != RunState::kRunning) {
    exhaustive_ = IsChecked(kExhaustive);
    State(kRerun).caption = u"&Abort Tests";
    sheet_->PostToUi([this] { StartTests(); });
    return;
  }
  // The flag must be set before the lock is taken. RunDiagnostics tests it again under the same
  // lock before creating providers, so either it creates none, or they already exist here and get
  // cancelled.
  aborted_ = true;
  SetControlText(kStatusTitle, kDiagnosticsAborting);
  {
    std::lock_guard<std::mutex> guard(provider_lock_);
    if (source_) source_->Cancel();
    if (destination_) destination_->Cancel();
  }
  // Stays disabled until TestsDone enables it, so one run gets a single abort request.
  EnableDlgItem(kRerun, false);
}

void MigrationDiagnosticsDialog::PostRow(int row, const std::u16string& description, const std::u16string& result) {
  // The texts are captured by value, because the worker's strings may be gone by the time the
  // closure runs.
  sheet_->PostToUi([this, row, description, result] {
    SetControlText(kFirstDescription + row, description);
    SetControlText(kFirstResult + row, result);
  });
}

void MigrationDiagnosticsDialog::PostOutcomes(const ValidationTextList* outcomes, int first_row, unsigned count) {
  // Each group has 6 / 2 = 3 rows, so a fourth outcome has no row and is dropped. For the
  // validators of column 1, first_row is 9 and the last row reached is 11.
  for (unsigned i = 0; i < count && i < static_cast<unsigned>(kRowsPerProvider / 2); ++i) {
    const char16_t* text = outcomes != nullptr && i < outcomes->GetCount() ? (*outcomes)[i] : nullptr;
    const std::u16string outcome = TextOr(text, kInternalError);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "Success" followed by more text still passes.
    const bool success = outcome.rfind(u"Success", 0) == 0;
    const int row = first_row + static_cast<int>(i);
    sheet_->PostToUi([this, row, outcome, success] {
      SetControlText(kFirstResult + row, success ? outcome : std::u16string(kFailed));
      ShowDlgItem(kFirstHelp + row, !success);
      if (success) return;
      Link(kFirstHelp + row)->SetTextTarget(outcome, kErrorBox);
      // The details pane lists every failed check with its reason as the
      // checks end (the console prints them too); a check's help link shows
      // its own reason alone.
      std::u16string details = State(kErrorBox).text;
      if (!details.empty()) details += u"\r\n";
      // The error box and description are read inside the closure, on the UI thread, so each
      // failure sees what earlier closures wrote. The description comes from PostRow, whose
      // closures were posted before the checks began.
      const std::u16string& description = State(kFirstDescription + row).text;
      details += description.empty() ? outcome : description + u": " + outcome;
      SetControlText(kErrorBox, details);
    });
  }
}

void MigrationDiagnosticsDialog::DoValidations(IValidationProvider* provider, int column) {
  FRAME_BEGIN("MigrationDiagnosticsDialog::DoValidations", TRACE_CAT_MIGRATION);
  provider->SetErrorLogging(exhaustive_);
  const ValidationTextList* titles = nullptr;
  const ValidationTextList* outcomes = nullptr;
  HRESULT hr = MigrationDiagnostics::RunValidationStep(provider, kValidationStepConnect);
  // The outcomes are fetched before hr is examined, so the rows show the reasons even when
  // connecting failed.
  if (SUCCEEDED(provider->GetConnectorDescriptions(&titles)) &&
      SUCCEEDED(provider->GetConnectorErrorDescriptions(&outcomes)) && titles != nullptr) {
    PostOutcomes(outcomes, column * kRowsPerProvider, titles->GetCount());
  }
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"Failed to initiate connections for validation.");
    // Ends this provider's checks alone; RunDiagnostics still goes on to the next column.
    all_succeeded_ = false;
    return;
  }
  // The flag is looked at between steps; a step already under way is left to the Cancel calls in
  // OnClicked.
  if (aborted_) return;
  hr = MigrationDiagnostics::RunValidationStep(provider, kValidationStepValidate);
  // Cleared so that the connector lists cannot be posted into the validator rows if the next calls
  // deliver nothing.
  titles = nullptr;
  outcomes = nullptr;
  if (SUCCEEDED(provider->GetValidatorDescriptions(&titles)) &&
      SUCCEEDED(provider->GetValidatorErrorDescriptions(&outcomes)) && titles != nullptr) {
    PostOutcomes(outcomes, column * kRowsPerProvider + kRowsPerProvider / 2, titles->GetCount());
  }
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"Failed to initiate validations.");
    all_succeeded_ = false;
    return;
  }
  if (aborted_) return;
  if (FAILED(MigrationDiagnostics::RunValidationStep(provider, kValidationStepDisconnect))) {
    TRACE_FRAME(TRACE_LEVEL_FATAL, u"Failed to uninitialize validation provider.");
    all_succeeded_ = false;
  }
}

void MigrationDiagnosticsDialog::RunDiagnostics(ServerMigrationConfig* config, bool exchange, bool pst_only) {
  FRAME_BEGIN("MigrationDiagnosticsDialog::RunDiagnostics", TRACE_CAT_MIGRATION);
  if (aborted_ || config == nullptr) return;
  // Second references that keep the providers alive while their steps run without the lock.
  // Holding the lock through a step would block the abort in OnClicked until that step ended.
  RefPtr<IValidationProvider> providers[2];
  {
    std::lock_guard<std::mutex> guard(provider_lock_);
    if (aborted_) return;
    source_.Release();
    destination_.Release();
    const HRESULT hr = MigrationDiagnostics::CreateValidationProviders(config, exchange, pst_only, source_.Receive(),
                                                                      destination_.Receive());
    if (FAILED(hr)) {
      TRACE_FRAME(TRACE_LEVEL_FATAL, u"The validation providers were not created: 0x%08x", hr);
      all_succeeded_ = false;
      return;
    }
    providers[0].Assign(source_.get());
    providers[1].Assign(destination_.get());
  }
  // Lists the titles of both providers as not started before the first check runs. The first
  // validator of column 1 lands in row 1 * 6 + 3 + 0 = 9; a provider that is null leaves its rows
  // blank.
  for (int column = 0; column < 2; ++column) {
    IValidationProvider* provider = providers[column].get();
    if (provider == nullptr) continue;
    const ValidationTextList* connectors = nullptr;
    const ValidationTextList* validators = nullptr;
    provider->GetConnectorDescriptions(&connectors);
    provider->GetValidatorDescriptions(&validators);
    const std::pair<const ValidationTextList*, int> groups[] = {{connectors, 0}, {validators, kRowsPerProvider / 2}};
    for (const auto& [titles, offset] : groups) {
      for (unsigned i = 0; titles != nullptr && i < titles->GetCount() && i < kRowsPerProvider / 2; ++i) {
        PostRow(column * kRowsPerProvider + offset + static_cast<int>(i), TextOr((*titles)[i], u""), kNotStarted);
      }
    }
  }
  // With neither provider there was nothing to check, and that counts as a failure.
  if (!providers[1] && !providers[0]) all_succeeded_ = false;
  for (int column = 0; column < 2; ++column) {
    if (aborted_) break;
    if (providers[column]) DoValidations(providers[column].get(), column);
  }
  for (RefPtr<IValidationProvider>& provider : providers) provider.Release();
  // OnClicked may be cancelling through these members at this moment, so they are released under
  // the lock; afterwards its null tests skip them.
  std::lock_guard<std::mutex> guard(provider_lock_);
  source_.Release();
  destination_.Release();
}

// The user may change settings on earlier pages, so the tests run again when this page is next
// shown.
int MigrationDiagnosticsDialog::OnWizardBack() {
  run_when_shown_ = true;
  return 0;
}

int MigrationDiagnosticsDialog::OnWizardNext() {
  WizardPrompts* prompts = sheet_->Ports().prompts;
  if (!all_succeeded_ || aborted_) {
    // After a failed or aborted run the user has to agree to go on; with no prompts to ask
    // through, the answer counts as no.
    if (prompts == nullptr || !prompts->AskYesNo(kDiagnosticsContinueQuestion, kWizardTitle)) return -1;
  }
  exhaustive_ = IsChecked(kExhaustive);
  RefPtr<ServerMigrationConfig> config = review_->Config();
  std::u16string error;
  if (!config || FAILED(MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error))) {
    review_->ShowPreparationFailure(error);
    return -1;
  }
  // Reached once preparation has succeeded: coming back to this page then does not repeat the
  // tests by itself.
  run_when_shown_ = false;
  review_->SetMigrationPrepared(true);
  // A real migration skips the pages in between and goes straight to the output page. The -1 stops
  // the wizard's own step forward, which would otherwise compete with SetActivePage.
  if (review_->Migrate() && !review_->Estimate()) {
    OnKillActive();
    sheet_->SetActivePage(kOutputPage);
    return -1;
  }
  return 0;
}
