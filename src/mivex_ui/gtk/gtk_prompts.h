// The wizard's prompts on GTK, each modal to the wizard's window: message
// boxes (a stop icon for errors), Yes/No questions with No as the default,
// the file and folder choosers, the small modal dialogs built from their
// control tables, and the desktop's beep.
#pragma once

#include <gtk/gtk.h>

#include "mivex_ui/wizard_ports.h"

class GtkPrompts final : public WizardPrompts {
 public:
  // `parent` may be null (no window yet) and may be set later.
  explicit GtkPrompts(GtkWindow* parent = nullptr) : parent_(parent) {}
  void SetParent(GtkWindow* parent) { parent_ = parent; }

  void ShowMessage(const std::u16string& text, const std::u16string& caption) override;
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;
  bool ChooseFile(const std::u16string& folder, const std::u16string& proposed, std::u16string* chosen) override;
  bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string* chosen) override;
  bool RunModal(ModalDialogModel* dialog) override;
  void Beep() override;

 private:
  GtkWindow* parent_;
};

// A message box with an OK button and a stop icon, captioned as given, over
// the window (null: none); returns when it was closed.
void ShowStopMessage(GtkWindow* parent, const std::u16string& text, const std::u16string& caption);
