// The review page: a summary of the settings, the save of the settings, the
// run choices (diagnostics, estimation, migration, "Migrate all data") and
// the preparation of the run. It owns the run's configuration for the rest
// of the wizard; the diagnostics, estimation and output pages take counted
// references to it.
#pragma once

#include <mutex>
#include <string>

#include "migration/engine/server_migration_config.h"
#include "mivex_ui/page_model.h"
#include "utilities/core/holders.h"

class ReviewDialog : public PageModel {
 public:
  enum Id {
    kSource = 1102,
    kSourceLabel = 1094,
    kSourceValue = 1095,
    kEditStep1 = 1093,
    kDomain = 1092,
    // The destination's administrator account.
    kAdminLabel = 1290,
    kAdmin = 1291,
    kKeyPath = 1097,
    kEditStep2 = 1098,
    kDataList = 1105,
    kFileLabel = 1099,
    kFile = 1100,
    kEmailRange = 1182,
    kCalendarRange = 1227,
    kEditStep3 = 1106,
    kOptions = 1228,
    kEditOptions = 1107,
    kMigrateAll = 1112,
    kMigrateAllHelp = 1244,
    kSaveSettings = 1149,
    kSaveSettingsHelp = 1245,
    kRunDiagnostics = 1201,
    kEstimate = 1178,
    kMigrate = 1179,
    kHelpLink = 1126,
  };

  explicit ReviewDialog(ExchangeUISheet* sheet);
  ~ReviewDialog() override;
  static std::span<const ControlSpec> Table();

  // Writes the summary controls from the settings; always true.
  bool FillSummary();
  // The parameters from the settings (and the flags), then the source's
  // configuration; false after a box naming the failure.
  bool PrepareMigration();
  // The configuration's Cleanup and its release, when one is held. Any
  // thread (a migration worker releases it when the run ends).
  void ReleaseConfig();

  // A counted reference to the configuration (null when none is held).
  RefPtr<ServerMigrationConfig> Config();
  bool Estimate() const { return estimate_; }
  bool Migrate() const { return migrate_; }
  bool RunDiagnostics() const { return run_diagnostics_; }
  bool MigrateAllData() const { return migrate_all_; }
  bool MigrationPrepared() const { return prepared_; }
  void SetMigrationPrepared(bool prepared) { prepared_ = prepared; }

  // An engine failure as boxes: its own text when there is one, then the
  // generic text.
  void ShowPreparationFailure(const std::u16string& engine_text);

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;
  // The review page shows no output.
  void AppendOutput(const std::u16string&) override {}

 protected:
  void OnClicked(int id) override;

 private:
  void ReadChoices();
  void SaveSettings();

  bool migrate_all_ = false;
  bool estimate_ = true;
  bool migrate_ = true;
  bool run_diagnostics_ = true;
  bool prepared_ = false;
  std::mutex config_lock_;
  RefPtr<ServerMigrationConfig> config_;
};
