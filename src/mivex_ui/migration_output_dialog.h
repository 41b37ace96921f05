// The output page: shown for the first time it starts the migration of the
// prepared run on a worker thread, shows the engine's output messages and,
// when an estimation ran before, one progress bar per data type fed by
// MivexUIEventListener. It links to the trace file and to the reports
// server. The worker posts every page update to the UI thread; the sheet's
// cancel stops the run's tasks and "E&xit" closes the sheet once the worker
// has ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "mivex_ui/page_model.h"
#include "mivex_ui/run_tasks.h"

class ReviewDialog;

class MigrationOutputDialog : public PageModel {
 public:
  enum Id {
    kContactsText = 1136,
    kContactsBar = 1133,
    kContactsTotal = 1143,
    kCalendarText = 1137,
    kCalendarBar = 1134,
    kCalendarTotal = 1144,
    kEmailText = 1138,
    kEmailBar = 1135,
    kEmailTotal = 1145,
    kSettingsLink = 1111,
    kOutput = 1021,
    kLogLabel = 1140,
    kLogLink = 1141,
    kReportsLabel = 1207,
    kReportsLink = 1229,
    kHelpLink = 1127,
  };
  static constexpr size_t kMaxOutputLines = 5000;

  MigrationOutputDialog(ExchangeUISheet* sheet, ReviewDialog* review);
  static std::span<const ControlSpec> Table();

  // The worker's body.
  void InitiateMigration();
  // The end of the run, on the UI thread.
  void OnMigrationFinished();
  // From the listener (any thread): the bar and "<Type> (<n>%)".
  void SetEmailProgress(uint8_t percent);
  void SetCalendarProgress(uint8_t percent);
  void SetContactsProgress(uint8_t percent);

  // Asks the run's tasks to stop (the sheet's cancel, the wizard's end); any
  // thread.
  void StopMigration() {
    busy_ = true;
    tasks_.StopAll();
  }

  bool Busy() const { return busy_; }
  bool ProgressShown() const { return progress_shown_; }
  bool MigrationSucceeded() const { return succeeded_; }

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  void AppendOutput(const std::u16string& text) override;

 protected:
  void OnClicked(int id) override;

 private:
  void PostProgress(int bar, int text, const char16_t* format, uint8_t percent);
  void ShowBox(const std::u16string& text, const std::u16string& caption);

  ReviewDialog* review_;
  bool exchange_layout_ = true;
  uint32_t users_at_a_time_ = 25;
  std::atomic<bool> progress_shown_{false};
  std::atomic<bool> succeeded_{false};
  std::atomic<bool> busy_{false};
  RunTasks tasks_;
};
