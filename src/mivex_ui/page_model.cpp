/*
 * Holds the state of wizard pages and modal dialogs as data, apart from any window. A control
 * table fills a map of states by id; the methods for user actions check the thread, change that
 * state and then call a hook such as OnClicked, so a hook sees the new values. Questions and
 * messages go through the sheet's prompts port, which may be null. LogBuffer guards its text and
 * view with its own lock.
 */
#include "mivex_ui/page_model.h"

#include <algorithm>
#include <cassert>

#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"

namespace {

// One shared scratch state, reset on each call: a write to an unknown id is lost at the next
// lookup that fails.
ControlState& Unknown() {
  static ControlState unknown;
  unknown = ControlState();
  return unknown;
}

// An entry without a caption still creates its control; an id listed twice shares one state, and
// the later non-null caption wins.
void FillFromTable(std::span<const ControlSpec> table, std::map<int, ControlState>* controls) {
  for (const ControlSpec& spec : table) {
    ControlState& state = (*controls)[spec.id];
    if (spec.caption != nullptr) state.caption = spec.caption;
  }
}

}  // namespace

// ---- LogBuffer -----------------------------------------------------------------

void LogBuffer::Append(const std::u16string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t old_length = text_.size();
  // Must be worked out before the text grows, since the old length is what tells whether the caret
  // stood at the end.
  const bool caret_at_end = selection_start_ == old_length && selection_end_ == old_length;
  text_ += text;
  if (caret_at_end) {
    selection_start_ = selection_end_ = text_.size();
    const size_t lines = LineCount();
    first_visible_line_ = lines > visible_lines_ ? lines - visible_lines_ : 0;
  }
  // Otherwise the selection and the first visible line stay where they were.
}

// Clamps to the text and never runs backwards: with 10 characters, (4, 50) becomes 4 to 10 and (8,
// 3) an empty selection at 8.
void LogBuffer::Select(size_t start, size_t end) {
  std::lock_guard<std::mutex> guard(lock_);
  selection_start_ = std::min(start, text_.size());
  selection_end_ = std::min(std::max(end, selection_start_), text_.size());
}

void LogBuffer::ScrollTo(size_t first_line) {
  std::lock_guard<std::mutex> guard(lock_);
  // Line numbers start at 0, so with 3 lines a request for 9 gives 2; an empty log gives 0.
  first_visible_line_ = std::min(first_line, LineCount() == 0 ? 0 : LineCount() - 1);
}

std::u16string LogBuffer::Text() const {
  std::lock_guard<std::mutex> guard(lock_);
  return text_;
}
size_t LogBuffer::SelectionStart() const {
  std::lock_guard<std::mutex> guard(lock_);
  return selection_start_;
}
size_t LogBuffer::SelectionEnd() const {
  std::lock_guard<std::mutex> guard(lock_);
  return selection_end_;
}
size_t LogBuffer::FirstVisibleLine() const {
  std::lock_guard<std::mutex> guard(lock_);
  return first_visible_line_;
}

// Takes no lock, because Append and ScrollTo call it while holding lock_, which the same thread
// cannot lock twice. A final line break opens no further line: "a\nb" and "a\nb\n" both count 2.
size_t LogBuffer::LineCount() const {
  if (text_.empty()) return 0;
  size_t lines = static_cast<size_t>(std::count(text_.begin(), text_.end(), u'\n'));
  if (text_.back() != u'\n') ++lines;
  return lines;
}

// ---- PageModel -------------------------------------------------------------------

PageModel::PageModel(ExchangeUISheet* sheet, int dialog_id, const char16_t* title,
                     std::span<const ControlSpec> controls)
    : sheet_(sheet), dialog_id_(dialog_id), title_(title), table_(controls) {
  FillFromTable(table_, &controls_);
}

const ControlState& PageModel::Control(int id) const {
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : Unknown();
}

ControlState& PageModel::State(int id) {
  const auto found = controls_.find(id);
  // An unknown id stops a debug build here; with asserts off the caller writes to the scratch
  // state instead.
  assert(found != controls_.end());
  return found != controls_.end() ? found->second : Unknown();
}

void PageModel::CheckOnUiThread() const {
  const UiDispatcher* dispatcher = sheet_ != nullptr ? sheet_->Ports().dispatcher : nullptr;
  // Without a sheet or a dispatcher there is no thread to compare with, and the check passes.
  assert(dispatcher == nullptr || dispatcher->IsUiThread());
  (void)dispatcher;
}

void PageModel::SetText(int id, const std::u16string& text) {
  CheckOnUiThread();
  State(id).text = text;
  OnTextChanged(id);
}

// Sets the whole group, so exactly the given member ends up checked; an id in no group is simply
// checked. No hook is called here, which leaves that to SetChecked.
void PageModel::CheckRadio(int id) {
  for (const std::vector<int>& group : radio_groups_) {
    if (std::find(group.begin(), group.end(), id) == group.end()) continue;
    for (int member : group) State(member).checked = member == id;
    return;
  }
  State(id).checked = true;
}

void PageModel::SetChecked(int id, bool checked) {
  CheckOnUiThread();
  ControlState& state = State(id);
  // A disabled control or an unchanged value ends here without OnClicked, so choosing the radio
  // button already checked has no effect.
  if (!state.enabled || state.checked == checked) return;
  if (checked) {
    CheckRadio(id);
  } else {
    state.checked = false;
  }
  OnClicked(id);
}

void PageModel::Select(int id, int index) {
  CheckOnUiThread();
  ControlState& state = State(id);
  if (!state.enabled) return;
  // An index outside the items clears the selection and the text, and the hook below still runs.
  if (index < 0 || static_cast<size_t>(index) >= state.items.size()) {
    state.selection = -1;
    state.text.clear();
  } else {
    state.selection = index;
    state.text = state.items[static_cast<size_t>(index)];
  }
  OnSelectionChanged(id);
}

void PageModel::Click(int id) {
  CheckOnUiThread();
  const ControlState& state = Control(id);
  if (!state.enabled || !state.visible) return;
  OnClicked(id);
}

// True lets the sheet close. Once a run has started and is no longer in progress, the close-window
// question set as the default applies.
bool PageModel::OnQueryCancel() {
  WizardPrompts* prompts = sheet_->Ports().prompts;
  // Read once, so the answer is acted on for the same state the question was about.
  const OutputState state = sheet_->GetOutputState();
  const char16_t* text = kCloseWindowQuestion;
  const char16_t* caption = kProductCaption;
  if (state == OutputState::kNotStarted) {
    text = kCancelSetupQuestion;
    caption = kCancelSetupCaption;
  } else if (state == OutputState::kRunning) {
    text = kCancelRunQuestion;
    caption = kCancelRunCaption;
  }
  // With no prompts port nobody can confirm, so the cancel is refused.
  if (prompts == nullptr || !prompts->AskYesNo(text, caption)) return false;
  if (state != OutputState::kRunning) return true;
  // A run is in progress: ask it to stop; the sheet stays until it has ended.
  sheet_->StopRun();
  sheet_->SetCancel(false, sheet_->Buttons().cancel_caption);
  return false;
}

void PageModel::AppendOutput(const std::u16string& text) { log_.Append(text); }

int PageModel::ShowInvalidParameter(const std::u16string& text) {
  if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(text, kInvalidParameterCaption);
  // Returned whether or not a message could be shown, so the caller still gets the failure value.
  return -1;
}

void PageModel::ShowError(const std::u16string& text) {
  if (WizardPrompts* prompts = sheet_->Ports().prompts) prompts->ShowMessage(text, kErrorCaption);
}

void PageModel::BrowseForFile(std::u16string* text) {
  WizardPrompts* prompts = sheet_->Ports().prompts;
  if (text == nullptr || prompts == nullptr) return;
  // A trailing slash marks a folder: "/data/" is passed as the starting folder with no file name,
  // while "/data/a.csv" is passed whole as the file.
  const bool folder = !text->empty() && text->back() == u'/';
  std::u16string chosen;
  if (prompts->ChooseFile(folder ? *text : u"", folder ? u"" : *text, &chosen)) {
    *text = chosen;
  } else if (folder) {
    // When no file is chosen, a folder is cleared so it cannot stay behind as the file's path; a
    // file path entered earlier is kept.
    text->clear();
  }
}

// ---- ModalDialogModel -------------------------------------------------------------

ModalDialogModel::ModalDialogModel(int dialog_id, const char16_t* title, std::span<const ControlSpec> controls)
    : dialog_id_(dialog_id), title_(title), table_(controls) {
  FillFromTable(table_, &controls_);
}

const ControlState& ModalDialogModel::Control(int id) const {
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : Unknown();
}

// Same lookup rule as PageModel::State, down to the shared scratch state.
ControlState& ModalDialogModel::State(int id) {
  const auto found = controls_.find(id);
  assert(found != controls_.end());
  return found != controls_.end() ? found->second : Unknown();
}
