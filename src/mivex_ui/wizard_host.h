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

// What the program's start knows when the wizard opens.
struct WizardStart {
  bool mapi_initialized = false;  // the message-store library is bound
  int outlook_kind = 0;           // GetOutlookVersion's kind; 8 hides the server way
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
  static HRESULT CreateInstance(const WizardStart& start, WizardHost** out);
  ~WizardHost();

  ExchangeUISheet* Sheet() { return sheet_.get(); }
  // Whether the saved settings were read and complete at the start.
  bool SettingsComplete() const { return settings_complete_; }
  DomainInputDialog* Step1() const;
  AuthenticationDialog* Step2() const;
  MigrationOptionDialog* Step3() const;

 private:
  WizardHost() = default;

  std::unique_ptr<ExchangeUISheet> sheet_;
  std::unique_ptr<PageModel> pages_[7];
  bool settings_complete_ = false;
};
