// What the wizard's model asks of the world around it: message boxes,
// questions and file choosers (WizardPrompts), the UI thread
// (UiDispatcher), the desktop's "open" of an address (DesktopOpener) and the
// store layer's profile names (ProfileSource). The window toolkit's view
// implements them; tests replace them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/hresult.h"

class ModalDialogModel;

class WizardPrompts {
 public:
  virtual ~WizardPrompts() = default;
  // A message box with an OK button.
  virtual void ShowMessage(const std::u16string& text, const std::u16string& caption) = 0;
  // A question with Yes and No, No being the default; true for Yes.
  virtual bool AskYesNo(const std::u16string& text, const std::u16string& caption) = 0;
  // The file-open chooser, starting in `folder` (empty: wherever it likes)
  // with `proposed` as the file name; true with the full chosen path.
  virtual bool ChooseFile(const std::u16string& folder, const std::u16string& proposed, std::u16string* chosen) = 0;
  // The folder chooser with its title, starting at `start`.
  virtual bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string* chosen) = 0;
  // Shows a small modal dialog over its model; true when it ended with OK
  // and the dialog's OnOk accepted its values (OnOk refusing keeps it open).
  virtual bool RunModal(ModalDialogModel* dialog) = 0;
};

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs the task on the UI thread, later.
  virtual void Post(std::function<void()> task) = 0;
  virtual bool IsUiThread() const = 0;
};

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens an address (a help article, a file) with the desktop's handler.
  virtual HRESULT Open(const std::u16string& address) = 0;
};

class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  // The names of the profiles of the store layer's profile store.
  virtual HRESULT GetAllProfiles(std::vector<std::string>* names) = 0;
  // The server version a profile recorded, as text for the trace.
  virtual HRESULT GetServerVersionText(const char16_t* profile, std::u16string* text) = 0;
};

// The profile store of the bound message-store library (Mivex::GetAllProfiles).
ProfileSource* GetStoreProfileSource();
