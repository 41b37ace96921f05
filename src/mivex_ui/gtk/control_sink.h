// What a control's binding reads and sends: the control states of a wizard
// page or of a small modal dialog, the input that goes back to that model,
// and the refresh that follows every input (the model may change other
// controls, the buttons or the active page in answer).
#pragma once

#include <functional>
#include <string>

#include "mivex_ui/page_model.h"

class ControlSink {
 public:
  virtual ~ControlSink() = default;
  virtual const ControlState& State(int id) const = 0;
  virtual void SetText(int id, const std::u16string& text) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void Select(int id, int index) = 0;
  virtual void Click(int id) = 0;
  // Whether the control is a link that was opened.
  virtual bool LinkVisited(int /*id*/) const { return false; }
  // The log box of the control, when it is the page's log.
  virtual LogBuffer* LogOf(int /*id*/) { return nullptr; }
  // Opens an address of a help text through the desktop.
  virtual void OpenAddress(const std::u16string& /*address*/) {}
  // Runs after every input.
  virtual void Changed() = 0;
};

// A wizard page: input goes to the page model (which asserts the UI thread).
class PageSink final : public ControlSink {
 public:
  // `log_id`: the control that shows the page's log box (0: none).
  PageSink(PageModel* page, int log_id, std::function<void()> changed)
      : page_(page), log_id_(log_id), changed_(std::move(changed)) {}
  const ControlState& State(int id) const override { return page_->Control(id); }
  void SetText(int id, const std::u16string& text) override { page_->SetText(id, text); }
  void SetChecked(int id, bool checked) override { page_->SetChecked(id, checked); }
  void Select(int id, int index) override { page_->Select(id, index); }
  void Click(int id) override { page_->Click(id); }
  bool LinkVisited(int id) const override;
  LogBuffer* LogOf(int id) override { return id != 0 && id == log_id_ ? &page_->Log() : nullptr; }
  void OpenAddress(const std::u16string& address) override;
  void Changed() override {
    if (changed_) changed_();
  }
  PageModel* Page() const { return page_; }

 private:
  PageModel* page_;
  int log_id_;
  std::function<void()> changed_;
};

// A modal dialog: its model keeps texts and checks until OK.
class ModalSink final : public ControlSink {
 public:
  explicit ModalSink(ModalDialogModel* dialog) : dialog_(dialog) {}
  const ControlState& State(int id) const override { return dialog_->Control(id); }
  void SetText(int id, const std::u16string& text) override { dialog_->SetText(id, text); }
  void SetChecked(int id, bool checked) override { dialog_->SetChecked(id, checked); }
  void Select(int, int) override {}
  void Click(int) override {}
  void Changed() override {}

 private:
  ModalDialogModel* dialog_;
};
