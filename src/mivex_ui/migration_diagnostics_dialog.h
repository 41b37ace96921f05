// The diagnostics page: runs the validation providers of the prepared run
// (the source's, then the destination's) on a worker thread and shows one
// row per connection check and per validation with its result; a failed
// row's "Help" link shows its failure text in the error box. Rows 0-5 belong
// to the source provider, rows 6-11 to the destination; in each, the first
// three rows are the connectors and the last three the validators.
//
// The worker posts every row update to the UI thread. The provider
// references are replaced, used for cancelling and released only under the
// provider lock, because the abort comes from the UI thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "migration/engine/server_migration_config.h"
#include "mivex_ui/page_model.h"
#include "utilities/core/holders.h"
#include "utilities/validation/validation_provider.h"

class ReviewDialog;

class MigrationDiagnosticsDialog : public PageModel {
 public:
  enum Id {
    kStatusTitle = 1195,
    kResultLine = 1196,
    kExhaustive = 1198,
    kErrorLabel = 1200,
    kErrorBox = 1199,
    kRerun = 1197,
    kFirstDescription = 10000,
    kFirstResult = 10012,
    kFirstHelp = 10024,
  };
  static constexpr int kRowsPerProvider = 6;
  static constexpr int kRows = 12;
  enum class RunState { kIdle = 0, kRunning = 1, kDone = 2 };

  MigrationDiagnosticsDialog(ExchangeUISheet* sheet, ReviewDialog* review);
  static std::span<const ControlSpec> Table();

  // The worker's body: new providers, their rows, then each provider's steps
  // unless aborted.
  void RunDiagnostics(ServerMigrationConfig* config, bool exchange, bool pst_only);
  // One provider's three steps, its results into the rows of the column.
  void DoValidations(IValidationProvider* provider, int column);
  // Clears every row and the error box; idle, not aborted, all succeeded.
  void ResetRows();

  RunState GetState() const { return state_; }
  bool AllSucceeded() const { return all_succeeded_; }
  bool Aborted() const { return aborted_; }

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

 protected:
  void OnClicked(int id) override;

 private:
  void StartTests();
  void TestsDone();
  // Row texts from the worker.
  void PostRow(int row, const std::u16string& description, const std::u16string& result);
  // Each outcome as the row's result: a text beginning with "Success" as
  // it is, any other (a missing one is "Internal Error.") as "Failed" with
  // the text behind the row's "Help".
  void PostOutcomes(const ValidationTextList* outcomes, int first_row, unsigned count);

  ReviewDialog* review_;
  RunState state_ = RunState::kIdle;
  bool run_when_shown_ = true;
  bool exhaustive_ = false;
  std::atomic<bool> all_succeeded_{true};
  std::atomic<bool> aborted_{false};
  std::mutex provider_lock_;
  RefPtr<IValidationProvider> source_;
  RefPtr<IValidationProvider> destination_;
};
