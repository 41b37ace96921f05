// The wizard's prompts as a test sees them: every box, question, file
// request and beep recorded, the answers scripted.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mivex_ui/page_model.h"
#include "mivex_ui/wizard_ports.h"

// Holds copies, so a test can read them after the prompt has returned.
struct Shown {
  std::u16string text;
  std::u16string caption;
};

// Calls are recorded before they are answered, so refused requests show up too.
class RecordingPrompts final : public WizardPrompts {
 public:
  void ShowMessage(const std::u16string& text, const std::u16string& caption) override {
    messages.push_back({text, caption});
  }
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
    questions.push_back({text, caption});
    return answer_yes;
  }
  bool ChooseFile(const std::u16string& folder, const std::u16string& proposed, std::u16string* chosen) override {
    file_requests.push_back({folder, proposed});
    // An empty answer plays the user cancelling, and *chosen is left untouched.
    if (file_answer.empty()) return false;
    *chosen = file_answer;
    return true;
  }
  bool ChooseFolder(const std::u16string& title, const std::u16string& start, std::u16string* chosen) override {
    // The title goes second, so that the first of each pair is the folder for both kinds of
    // request.
    file_requests.push_back({start, title});
    if (file_answer.empty()) return false;
    *chosen = file_answer;
    return true;
  }
  bool RunModal(ModalDialogModel* dialog) override {
    // Without a callback the dialog counts as cancelled.
    if (!modal) return false;
    modal(dialog);
    // The callback edits the dialog first; OnOk then gets this recorder, so prompts it raises
    // through it are recorded as well. With modal_ok false OnOk is not called.
    return modal_ok && dialog->OnOk(this);
  }

  void Beep() override { ++beeps; }

  // The texts of the boxes shown, in order.
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> texts;
    for (const Shown& shown : messages) texts.push_back(shown.text);
    return texts;
  }

  std::vector<Shown> messages;
  std::vector<Shown> questions;
  std::vector<std::pair<std::u16string, std::u16string>> file_requests;
  bool answer_yes = true;
  std::u16string file_answer;
  std::function<void(ModalDialogModel*)> modal;
  bool modal_ok = true;
  int beeps = 0;
};
