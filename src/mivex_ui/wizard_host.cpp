/*
 * Builds the wizard's sheet and pages, picks the page it opens on, and takes it all down again in
 * a fixed order. CreateInstance makes the sheet first because every page is constructed with it,
 * and the review page before the diagnostics, estimation and output pages, which also take a
 * pointer to it. Each page accessor casts one slot of pages_ without a check, so the class put in
 * a slot there and the cast for that index must change together.
 */
#include "mivex_ui/wizard_host.h"

#include <new>

#include "mapi_utilities/outlook_helpers.h"
#include "mivex_ui/authentication_dialog.h"
#include "mivex_ui/domain_input_dialog.h"
#include "mivex_ui/estimation_dialog.h"
#include "mivex_ui/migration_diagnostics_dialog.h"
#include "mivex_ui/migration_option_dialog.h"
#include "mivex_ui/migration_output_dialog.h"
#include "mivex_ui/review_dialog.h"
#include "mivex_ui/wizard_texts.h"
#include "utilities/core/function_frame.h"

WizardHost::~WizardHost() {
  // A run in progress is asked to stop and every worker is joined while the
  // pages they post to still stand.
  if (sheet_) {
    // The accessors return null for an empty slot, which happens when CreateInstance gives up half
    // way and its unique_ptr runs this destructor.
    if (MigrationDiagnosticsDialog* diagnostics = Diagnostics()) {
      // During a run this button is the abort, so it is clicked only in state kRunning.
      if (diagnostics->GetState() == MigrationDiagnosticsDialog::RunState::kRunning) diagnostics->Click(
          MigrationDiagnosticsDialog::kRerun);
    }
    if (EstimationDialog* estimation = Estimation()) estimation->StopEstimation();
    if (MigrationOutputDialog* output = Output()) output->StopMigration();
    // Joining comes after the stop requests; the other way round it would wait for a run nobody
    // had asked to stop.
    sheet_->JoinWorkers();
  }
  // Pages go before the sheet, the last one first.
  for (size_t i = std::size(pages_); i > 0; --i) pages_[i - 1].reset();
}

HRESULT WizardHost::CreateInstance(const WizardStart& start, WizardHost** out) {
  FRAME_BEGIN("WizardHost::CreateInstance", TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  std::unique_ptr<WizardHost> host(new (std::nothrow) WizardHost());
  if (!host) FRAME_FAIL(E_OUTOFMEMORY);
  host->sheet_.reset(new (std::nothrow) ExchangeUISheet(kWizardTitle, start.ports));
  if (!host->sheet_) FRAME_FAIL(E_OUTOFMEMORY);
  ExchangeUISheet* sheet = host->sheet_.get();
  // A failed load does not end the creation as long as a settings record exists; it only leaves
  // settings_complete_ false, which leads to Step 1.
  const HRESULT load = sheet->LoadSettings();
  if (sheet->Settings() == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  host->settings_complete_ = SUCCEEDED(load) && SUCCEEDED(sheet->Settings()->HasRequiredFields());

  const bool desktop_outlook_2016 = start.mapi_initialized && start.outlook_kind == OUTLOOK_VER_2016;
  // With the store library bound and outlook_kind at OUTLOOK_VER_2016 this is false unless
  // layer_opens_servers is set; with the library not bound it is true for any kind.
  const bool server_way = start.layer_opens_servers || !desktop_outlook_2016;
  host->pages_[kStep1Page].reset(new (std::nothrow) DomainInputDialog(sheet, start.mapi_initialized, server_way));
  host->pages_[kStep2Page].reset(new (std::nothrow) AuthenticationDialog(sheet));
  host->pages_[kStep3Page].reset(new (std::nothrow) MigrationOptionDialog(sheet));
  ReviewDialog* review = new (std::nothrow) ReviewDialog(sheet);
  host->pages_[kReviewPage].reset(review);
  if (review == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  host->pages_[kDiagnosticsPage].reset(new (std::nothrow) MigrationDiagnosticsDialog(sheet, review));
  host->pages_[kEstimationPage].reset(new (std::nothrow) EstimationDialog(sheet, review));
  host->pages_[kOutputPage].reset(new (std::nothrow) MigrationOutputDialog(sheet, review));
  // Pages are added in slot order, so the sheet's page numbers agree with WizardPageIndex.
  for (const std::unique_ptr<PageModel>& page : host->pages_) {
    if (!page) FRAME_FAIL(E_OUTOFMEMORY);
    sheet->AddPage(page.get());
  }

  const bool exchange = MigrationConfigurationData::SwitchOr(sheet->Settings()->is_exchange, true);
  // Complete settings for an Exchange source still open on Step 1 when MAPI is not initialised;
  // for another source they open on the review page either way.
  const bool open_on_review = host->settings_complete_ && (!exchange || start.mapi_initialized);
  sheet->SetActivePage(open_on_review ? kReviewPage : kStep1Page);
  *out = host.release();
  FRAME_RETURN();
}

DomainInputDialog* WizardHost::Step1() const { return static_cast<DomainInputDialog*>(pages_[kStep1Page].get()); }
AuthenticationDialog* WizardHost::Step2() const {
  return static_cast<AuthenticationDialog*>(pages_[kStep2Page].get());
}
MigrationOptionDialog* WizardHost::Step3() const {
  return static_cast<MigrationOptionDialog*>(pages_[kStep3Page].get());
}
ReviewDialog* WizardHost::Review() const { return static_cast<ReviewDialog*>(pages_[kReviewPage].get()); }
MigrationDiagnosticsDialog* WizardHost::Diagnostics() const {
  return static_cast<MigrationDiagnosticsDialog*>(pages_[kDiagnosticsPage].get());
}
EstimationDialog* WizardHost::Estimation() const {
  return static_cast<EstimationDialog*>(pages_[kEstimationPage].get());
}
MigrationOutputDialog* WizardHost::Output() const {
  return static_cast<MigrationOutputDialog*>(pages_[kOutputPage].get());
}
