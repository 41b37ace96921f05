// The estimation page: runs the estimation pass of the prepared run on a
// worker thread, shows how many users were estimated (bar and text) and the
// estimated numbers of contacts, events and e-mails, and links to the
// estimation report and the trace file. With "Migrate" checked and items
// found it moves on to the output page by itself.
//
// The worker never touches the page: every update is a closure posted to
// the UI thread. Every way out of the worker ends with the same end step
// (estimating cleared, the previous output page back, Back enabled unless
// the wizard was cancelled, which then closes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "migration/engine/server_migration_config.h"
#include "mivex_ui/page_model.h"
#include "mivex_ui/run_tasks.h"

class ReviewDialog;

class EstimationDialog : public PageModel {
 public:
  enum Id {
    kUserCount = 1166,
    kProgress = 1165,
    kContactsLabel = 1151,
    kContacts = 1152,
    kEventsLabel = 1153,
    kEvents = 1154,
    kEmailsLabel = 1155,
    kEmails = 1156,
    kReportLink = 1150,
    kOutput = 1180,
    kLogLabel = 1185,
    kLogLink = 1186,
    kHelpLink = 1187,
  };
  static constexpr size_t kMaxOutputLines = 5000;

  EstimationDialog(ExchangeUISheet* sheet, ReviewDialog* review);
  static std::span<const ControlSpec> Table();

  // The estimation report's preparation step (tests make it fail).
  using ReportStep = std::function<HRESULT(ServerMigrationConfig*)>;
  void SetInitEstimationReport(ReportStep step) { init_report_ = std::move(step); }

  // The worker's body.
  void Estimate();
  // "Estimated %I64u user(s) out of %I64u." into the count text (UI thread).
  HRESULT WriteEstimatedUserCount(uint64_t estimated, uint64_t total);
  // Empties the counts and the output box; the bar back to 0.
  void ClearEstimation();
  // From the listener (any thread): the count and, when not -1, the bar.
  void PostEstimated(uint64_t estimated, uint64_t total, int percent);

  bool Estimating() const { return estimating_; }
  // Asks the estimation's tasks to stop (the wizard ends); any thread.
  void StopEstimation() { tasks_.StopAll(); }

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  void AppendOutput(const std::u16string& text) override;

 private:
  // Step 9 of every way out, on the UI thread.
  void EndEstimation(bool items_found);
  void ShowBox(const std::u16string& text);

  ReviewDialog* review_;
  ReportStep init_report_;
  bool estimating_ = false;
  bool exchange_layout_ = true;
  std::atomic<bool> cancel_requested_{false};
  RunTasks tasks_;
};
