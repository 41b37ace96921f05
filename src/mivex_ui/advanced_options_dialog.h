// The "Advanced Options" dialog of Step 3: users at a time (1-200), deleted
// and junk e-mail, hidden folders, excluded top-level folders and migration
// to the archive product. It works on the settings record it is given; OK
// writes all six values back, Cancel changes nothing.
#pragma once

#include <string>

#include "mivex_ui/page_model.h"

struct MigrationConfigurationData;

class AdvancedOptionsDialog : public ModalDialogModel {
 public:
  enum Id {
    kUsersAtATime = 1084,
    kUsersHelp = 1243,
    kDeleted = 1077,
    kJunk = 1079,
    kHidden = 1260,
    kExcluded = 1028,
    kExcludedHelp = 1242,
    kKestrum = 1192,
    kKestrumHelp = 1249,
  };

  explicit AdvancedOptionsDialog(MigrationConfigurationData* settings);
  bool OnOk(WizardPrompts* prompts) override;

  // The summary of the advanced options shown by Step 3 and the review.
  static std::u16string BuildOptionsSummary(const MigrationConfigurationData* settings);

 private:
  MigrationConfigurationData* settings_;
};
