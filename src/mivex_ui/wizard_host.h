// The wizard's model as one object: the sheet with its settings record and
// its seven pages in order (Step 1, Step 2, Step 3, review, diagnostics,
// estimation, output). CreateInstance loads the saved settings and opens on
// the review page when they describe a complete run the machine can start,
// else on Step 1. The window toolkit's view draws it; tests drive it.
#pragma once

#include <memory>

#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/page_model.h"
#include "platform/hresult.h"

class DomainInputDialog;
class AuthenticationDialog;
class MigrationOptionDialog;
class ReviewDialog;
class MigrationDiagnosticsDialog;
class EstimationDialog;
class MigrationOutputDialog;

// What the program's start knows when the wizard opens.
struct WizardStart {
  bool mapi_initialized = false;  // the message-store library is bound
  int outlook_kind = 0;           // GetOutlookVersion's kind; 8 hides the server way
  // The bound store layer opens an organisation by its server's name and an
  // administrator (the lab organisation), whatever kind it reports: the
  // server way is offered then too.
  bool layer_opens_servers = false;
  WizardPorts ports;
};

// The page indexes of the sheet.
enum WizardPageIndex : size_t {
  kStep1Page = 0,
  kStep2Page = 1,
  kStep3Page = 2,
  kReviewPage = 3,
  kDiagnosticsPage = 4,
  kEstimationPage = 5,
  kOutputPage = 6,
};

class WizardHost {
 public:
  // The destructor stops a run in progress (the output page's stop, the
  // diagnostics' abort) and joins every worker before the pages go.
  static HRESULT CreateInstance(const WizardStart& start, WizardHost** out);
  ~WizardHost();

  ExchangeUISheet* Sheet() { return sheet_.get(); }
  // Whether the saved settings were read and complete at the start.
  bool SettingsComplete() const { return settings_complete_; }
  DomainInputDialog* Step1() const;
  AuthenticationDialog* Step2() const;
  MigrationOptionDialog* Step3() const;
  ReviewDialog* Review() const;
  MigrationDiagnosticsDialog* Diagnostics() const;
  EstimationDialog* Estimation() const;
  MigrationOutputDialog* Output() const;

 private:
  WizardHost() = default;

  std::unique_ptr<ExchangeUISheet> sheet_;
  std::unique_ptr<PageModel> pages_[7];
  bool settings_complete_ = false;
};
