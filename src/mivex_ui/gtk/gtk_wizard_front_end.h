// The wizard mode of the program on GTK: opening the display, the "Error"
// boxes of the start, and RunWizard (the output log, the wizard's model,
// its window and the main loop until the window is gone).
#pragma once

#include <string>

#include "mivex_ui/mivex_ui_app.h"

class GtkWizardFrontEnd final : public WizardFrontEnd {
 public:
  bool Open() override;
  void ShowError(const std::u16string& text) override;
  int RunWizard(bool mapi_initialized, int outlook_kind) override;
};

// The text of the box shown when the output log cannot be opened: the
// Status folder and the system's text of the failure.
std::u16string OutputLogFailureText(HRESULT hr);
