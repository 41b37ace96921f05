// The wizard sheet's model: the settings record it owns, its seven pages in
// order, the active page and the state of the Back, Next and Cancel buttons.
// Pages reach the settings only through the sheet, because LoadSettings
// replaces the record.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/wizard_workers.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class PageModel;
class WizardPrompts;
class UiDispatcher;
class DesktopOpener;
class ProfileSource;
class StaticLink;
class WizardClock;

// The output page's run state, which decides the cancel question.
enum class OutputState { kNotStarted = 0, kRunning = 1, kFinished = 3 };

struct WizardButtons {
  bool back = false;
  bool next = false;
  bool cancel = true;
  std::u16string cancel_caption = u"Cancel";
  bool back_shown = true;
  bool next_shown = true;
  std::u16string next_caption = u"&Next >";
};

struct WizardPorts {
  WizardPrompts* prompts = nullptr;
  UiDispatcher* dispatcher = nullptr;
  DesktopOpener* opener = nullptr;
  ProfileSource* profiles = nullptr;
  WizardClock* clock = nullptr;  // null: the steady clock
};

class ExchangeUISheet {
 public:
  ExchangeUISheet(const char16_t* title, const WizardPorts& ports);
  ~ExchangeUISheet();
  ExchangeUISheet(const ExchangeUISheet&) = delete;
  ExchangeUISheet& operator=(const ExchangeUISheet&) = delete;

  // Replaces the record by the saved settings (an empty record when they
  // cannot be read), then lets the flags migrate_to_kestrum and
  // enable_hidden_folders_migration win when given on the command line.
  HRESULT LoadSettings();
  MigrationConfigurationData* Settings() const { return settings_.get(); }
  // Hands the record out (the sheet then holds none) and takes one back.
  MigrationConfigurationData* TakeSettings();
  void PutSettings(MigrationConfigurationData* settings);

  // The pages in order; the sheet does not own them.
  void AddPage(PageModel* page) { pages_.push_back(page); }
  size_t PageCount() const { return pages_.size(); }
  PageModel* Page(size_t index) const { return index < pages_.size() ? pages_[index] : nullptr; }
  size_t ActiveIndex() const { return active_; }
  PageModel* ActivePage() const { return Page(active_); }
  // Shows a page (its OnSetActive runs).
  void SetActivePage(size_t index);

  // The buttons, as the pages set them.
  const WizardButtons& Buttons() const { return buttons_; }
  void SetWizardButtons(bool back, bool next);
  void SetCancel(bool enabled, const std::u16string& caption);
  void ShowWizardButtons(bool back, bool next);
  void SetNextCaption(const std::u16string& caption) { buttons_.next_caption = caption; }

  // The user's buttons: Next and Back ask the active page (a hidden or
  // disabled button does nothing); Cancel asks its question and closes the
  // sheet on Yes.
  void Next();
  void Back();
  void Cancel();
  bool Closed() const { return closed_; }
  void Close() { closed_ = true; }

  // What stops a run in progress (the output page sets it).
  void SetStopRun(std::function<void()> stop) { stop_run_ = std::move(stop); }
  void StopRun() {
    if (stop_run_) stop_run_();
  }

  // Runs the task on the UI thread later, unless the sheet is gone by then.
  // Any thread.
  void PostToUi(std::function<void()> task);
  // Starts a worker thread that the sheet owns and joins.
  bool StartWorker(std::function<void()> body) { return workers_.Start(std::move(body)); }
  // Waits for every worker (the wizard ends).
  void JoinWorkers() { workers_.JoinAll(); }
  size_t RunningWorkers() { return workers_.Running(); }

  // The timers of the log-file links: each registered link's OnTimer runs
  // every period of the wizard clock; RunTimers (UI thread) runs those due.
  void AddTimer(StaticLink* link, uint64_t period_ms);
  void RemoveTimer(StaticLink* link);
  void RunTimers();
  uint64_t NowMs() const;

  OutputState GetOutputState() const { return output_state_; }
  void SetOutputState(OutputState state) { output_state_ = state; }

  const std::u16string& Title() const { return title_; }
  const WizardPorts& Ports() const { return ports_; }

 private:
  std::u16string title_;
  WizardPorts ports_;
  OwnedPtr<MigrationConfigurationData> settings_;
  std::vector<PageModel*> pages_;
  size_t active_ = 0;
  WizardButtons buttons_;
  OutputState output_state_ = OutputState::kNotStarted;
  bool closed_ = false;
  std::function<void()> stop_run_;
  struct Timer {
    StaticLink* link;
    uint64_t period_ms;
    uint64_t due_ms;
  };
  std::vector<Timer> timers_;
  // Posted tasks hold a weak copy: they do nothing once the sheet is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  WizardWorkers workers_;
};
