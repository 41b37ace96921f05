// The model of one wizard page (the page base every page derives from): the
// state of its controls keyed by control id (visible, enabled, text,
// checked, items, selection, caption), the input a view or a test sends
// (SetText, SetChecked, Select, Click), the sheet's calls (set active, kill
// active, Next, Back, the cancel question), the field-error box, the file
// chooser, and the thread-safe log buffer of the estimation and output pages.
// A static table per page lists its controls for the view.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/hresult.h"

class ExchangeUISheet;
class StaticLink;

enum class ControlKind {
  kLabel,
  kEdit,
  kPasswordEdit,
  kNumericEdit,
  kReadOnlyText,
  kCheckBox,
  kRadio,
  kButton,
  kDropDown,
  kLink,
  kHelpIcon,
  kDatePicker,
  kProgress,
};

// One row of a page's control table. The caption marks its mnemonic with "&".
struct ControlSpec {
  int id;
  ControlKind kind;
  const char16_t* caption;
  const char16_t* cue;
  const char16_t* tooltip;
  const char16_t* help;
};

struct ControlState {
  bool visible = true;
  bool enabled = true;
  std::u16string text;
  bool checked = false;
  std::vector<std::u16string> items;
  int selection = -1;  // -1: nothing selected
  std::u16string caption;
  int value = 0;  // a progress bar's position (0-100)
};

// A multi-line log box: appends keep the reader's place unless the caret
// was at the end, in which case the box follows the new text.
class LogBuffer {
 public:
  explicit LogBuffer(size_t visible_lines = 10) : visible_lines_(visible_lines) {}
  // Safe from any thread. With a line limit the oldest whole lines go once
  // the text holds more lines than the limit.
  void Append(const std::u16string& text);
  void SetMaxLines(size_t max_lines);
  void Clear();
  // The reader moves the caret or scrolls.
  void Select(size_t start, size_t end);
  void ScrollTo(size_t first_line);

  std::u16string Text() const;
  size_t SelectionStart() const;
  size_t SelectionEnd() const;
  size_t FirstVisibleLine() const;

 private:
  size_t LineCount() const;

  mutable std::mutex lock_;
  std::u16string text_;
  size_t selection_start_ = 0;
  size_t selection_end_ = 0;
  size_t first_visible_line_ = 0;
  size_t visible_lines_;
  size_t max_lines_ = 0;  // 0: no limit
  size_t line_breaks_ = 0;
};

class PageModel {
 public:
  PageModel(ExchangeUISheet* sheet, int dialog_id, const char16_t* title, std::span<const ControlSpec> controls);
  virtual ~PageModel();
  PageModel(const PageModel&) = delete;
  PageModel& operator=(const PageModel&) = delete;

  int DialogId() const { return dialog_id_; }
  const std::u16string& Title() const { return title_; }
  std::span<const ControlSpec> ControlTable() const { return table_; }
  // The published state of a control of the table (an unknown id is a
  // programming error and answers an empty state).
  const ControlState& Control(int id) const;

  // Input from the view (UI thread only). Typing into a field; checking a
  // box or radio (a radio unchecks the rest of its group), which runs the
  // click handler when the state changes; choosing a list entry (-1: none);
  // clicking a button or link.
  void SetText(int id, const std::u16string& text);
  void SetChecked(int id, bool checked);
  void Select(int id, int index);
  void Click(int id);

  // The sheet's calls. The page is initialised when first shown; Next and
  // Back answer 0 to move on, -1 to stay.
  void EnsureInitialised() {
    if (initialised_) return;
    initialised_ = true;
    OnInitDialog();
  }
  virtual void OnInitDialog() {}
  virtual void OnSetActive() {}
  virtual void OnKillActive() {}
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardBack() { return 0; }
  // The cancel question by the output page's state; true closes the sheet.
  virtual bool OnQueryCancel();

  // The page's log box, appended to from worker threads.
  virtual void AppendOutput(const std::u16string& text);
  LogBuffer& Log() { return log_; }
  // Output texts from any thread: queued under the page's output lock; the
  // first text of an empty queue posts one drain to the UI thread, which
  // hands everything queued by then to AppendOutput at once.
  void QueueOutput(const std::u16string& text);
  // The number of drains posted so far.
  size_t OutputPosts() const;

  // Makes the control a link (its click goes to the link); UI thread.
  StaticLink* AddLink(int id);
  // The link model of a control made a link by the page (null otherwise).
  StaticLink* Link(int id) const;
  ExchangeUISheet* Sheet() const { return sheet_; }
  // The radio groups the page declared (checking one unchecks the others).
  const std::vector<std::vector<int>>& RadioGroups() const { return radio_groups_; }

 protected:
  ControlState& State(int id);
  void EnableDlgItem(int id, bool enable) { State(id).enabled = enable; }
  void ShowDlgItem(int id, bool show) { State(id).visible = show; }
  bool IsChecked(int id) const { return Control(id).checked; }
  void SetCheck(int id, bool checked) { State(id).checked = checked; }
  void SetControlText(int id, const std::u16string& text) { State(id).text = text; }
  // Declares a radio group (checking one unchecks the others).
  void AddRadioGroup(std::vector<int> ids) { radio_groups_.push_back(std::move(ids)); }
  void CheckRadio(int id);

  // A box captioned "Invalid parameter" with the text; answers -1 (stay).
  int ShowInvalidParameter(const std::u16string& text);
  // A box with the caption "Error".
  void ShowError(const std::u16string& text);
  // The file chooser over a field's text: a text ending in "/" is the
  // folder to start in (and is emptied on cancel); any other text is the
  // proposed name (kept on cancel).
  void BrowseForFile(std::u16string* text);

  // Handlers the input runs.
  virtual void OnClicked(int /*id*/) {}
  virtual void OnSelectionChanged(int /*id*/) {}
  virtual void OnTextChanged(int /*id*/) {}

  ExchangeUISheet* sheet_;

 private:
  void CheckOnUiThread() const;

  int dialog_id_;
  std::u16string title_;
  std::span<const ControlSpec> table_;
  std::map<int, ControlState> controls_;
  std::vector<std::vector<int>> radio_groups_;
  LogBuffer log_;
  bool initialised_ = false;
  std::map<int, std::unique_ptr<StaticLink>> links_;
  mutable std::mutex output_lock_;
  std::u16string pending_output_;
  size_t output_posts_ = 0;

  friend class StaticLink;
};

// A small modal dialog shown through WizardPrompts::RunModal: its controls
// and, on OK, whether the values are acceptable (false keeps it open).
class ModalDialogModel {
 public:
  ModalDialogModel(int dialog_id, const char16_t* title, std::span<const ControlSpec> controls);
  virtual ~ModalDialogModel() = default;
  int DialogId() const { return dialog_id_; }
  const std::u16string& Title() const { return title_; }
  std::span<const ControlSpec> ControlTable() const { return table_; }
  const ControlState& Control(int id) const;
  void SetText(int id, const std::u16string& text) { State(id).text = text; }
  void SetChecked(int id, bool checked) { State(id).checked = checked; }
  // OK pressed: checks and takes the values; false leaves the dialog open
  // (a message was shown through `prompts`).
  virtual bool OnOk(class WizardPrompts* prompts) = 0;

 protected:
  ControlState& State(int id);

 private:
  int dialog_id_;
  std::u16string title_;
  std::span<const ControlSpec> table_;
  std::map<int, ControlState> controls_;
};
