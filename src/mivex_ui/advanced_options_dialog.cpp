/*
 * Edits six migration settings through a modal dialog and also turns the same settings into a
 * readable summary. The constructor copies the record into the controls, and OnOk checks the user
 * count before it writes anything back. The static summary reads a record directly and needs no
 * dialog. Both readers use the same fallbacks (25 users, switches off), so an unset value looks
 * the same in the dialog and in the summary. The record is held by plain pointer and must outlive
 * the dialog.
 */
#include "mivex_ui/advanced_options_dialog.h"

#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/code_page.h"

namespace {

using O = AdvancedOptionsDialog;
using K = ControlKind;

// Stands in for an unset user count in the constructor and in BuildOptionsSummary; separate values
// there would let the two disagree.
constexpr uint32_t kDefaultUsersAtATime = 25;
constexpr int kMinUsers = 1;
constexpr int kMaxUsers = 200;

constexpr ControlSpec kControls[] = {
    {O::kUsersAtATime, K::kNumericEdit, u"&Migrate", nullptr, nullptr, nullptr},
    {O::kUsersHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Select this option to set the number of users this client can migrate simultaneously. If you do not specify "
     u"a value, the utility defaults to 25 users. If you are using Microsoft\u00ae Windows Server, 25-50 users is an "
     u"optimal setting."},
    {O::kDeleted, K::kCheckBox, u"Migrate &deleted emails", nullptr, nullptr, nullptr},
    {O::kJunk, K::kCheckBox, u"Migrate &junk emails", nullptr, nullptr, nullptr},
    {O::kHidden, K::kCheckBox, u"Migrate &hidden folders", nullptr, nullptr, nullptr},
    {O::kExcluded, K::kEdit,
     u"Do not migrate mail from these top-level folders. Subfolders are not supported.  Enter comma-separated list "
     u"or leave empty:",
     u"Excluded Mail, Old emails, Not important", nullptr, nullptr},
    {O::kExcludedHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Select this option to exclude specific top-level folders from migration. Any folder at the same level as the "
     u"Inbox is a top-level folder. Enter a comma-separated list of top-level folder names. Subfolder names are "
     u"ignored."},
    {O::kKestrum, K::kCheckBox, u"Migrate to Vorlix &Kestrum", nullptr, nullptr, nullptr},
    {O::kKestrumHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Select this option to migrate email to Vorlix Kestrum instead of Letro. Only email can be migrated when this "
     u"option is selected."},
};

// A whole decimal number of at most a few digits, blanks around it allowed.
bool ParseSmallNumber(const std::u16string& text, int* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  size_t digits = 0;
  long number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    // Nine digits keep the number at 999,999,999 or less, which fits a 32-bit int, so the cast
    // below loses nothing. Leading zeros count too: "0000000025" has ten digits and is refused.
    if (++digits > 9) return false;
    number = number * 10 + (text[i] - u'0');
    ++i;
  }
  while (i < text.size() && text[i] == u' ') ++i;
  // Refuses a text without digits and one with anything left over. "25 x" stops at the x with i =
  // 3 of 4, and "-5" stops before its first digit. The output is written only after this test.
  if (digits == 0 || i != text.size()) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

AdvancedOptionsDialog::AdvancedOptionsDialog(MigrationConfigurationData* settings)
    : ModalDialogModel(138, u"Advanced Options", kControls), settings_(settings) {
  using M = MigrationConfigurationData;
  SetText(kUsersAtATime,
          Utf8ToUtf16(std::to_string(M::NumberOr(settings->num_users_to_run_in_parallel, kDefaultUsersAtATime))));
  SetChecked(kDeleted, M::SwitchOr(settings->is_migrate_deleted_messages, false));
  SetChecked(kJunk, M::SwitchOr(settings->is_migrate_junk_emails, false));
  SetText(kExcluded, settings->exclude_top_level_folders.get() != nullptr ? settings->exclude_top_level_folders.get()
                                                                           : u"");
  SetChecked(kKestrum, M::SwitchOr(settings->is_migrate_to_kestrum, false));
  SetChecked(kHidden, M::SwitchOr(settings->is_migrate_hidden_folders, false));
}

bool AdvancedOptionsDialog::OnOk(WizardPrompts* prompts) {
  int users = 0;
  // The parser accepts numbers outside the allowed range, so the limits are tested here: " 25 "
  // passes as 25, while "0" and "201" parse but are refused.
  if (!ParseSmallNumber(Control(kUsersAtATime).text, &users) || users < kMinUsers || users > kMaxUsers) {
    // Without prompts only the message is dropped; the input is still refused.
    if (prompts != nullptr) prompts->ShowMessage(kUsersAtATimeRange, kProductCaption);
    return false;
  }
  using M = MigrationConfigurationData;
  // The setters run in this order and the chain ends at the first failure, which becomes a false
  // result.
  return SUCCEEDED(M::SetNumber(&settings_->num_users_to_run_in_parallel, static_cast<uint32_t>(users))) &&
         SUCCEEDED(M::SetSwitch(&settings_->is_migrate_deleted_messages, Control(kDeleted).checked)) &&
         SUCCEEDED(M::SetSwitch(&settings_->is_migrate_junk_emails, Control(kJunk).checked)) &&
         SUCCEEDED(M::SetText(&settings_->exclude_top_level_folders, Control(kExcluded).text.c_str())) &&
         SUCCEEDED(M::SetSwitch(&settings_->is_migrate_to_kestrum, Control(kKestrum).checked)) &&
         SUCCEEDED(M::SetSwitch(&settings_->is_migrate_hidden_folders, Control(kHidden).checked));
}

// A null record gives an empty text; any other gives at least the closing line. With only the
// kestrum switch on and 30 users, the result is "Migrate to Vorlix Kestrum", a line break, then
// "Migrate 30 accounts at a time."
std::u16string AdvancedOptionsDialog::BuildOptionsSummary(const MigrationConfigurationData* settings) {
  using M = MigrationConfigurationData;
  std::u16string summary;
  if (settings == nullptr) return summary;
  if (M::SwitchOr(settings->is_migrate_to_kestrum, false)) summary += u"Migrate to Vorlix Kestrum\r\n";
  if (M::SwitchOr(settings->is_migrate_hidden_folders, false)) summary += u"Migrate hidden folders.\r\n";
  if (M::SwitchOr(settings->is_migrate_deleted_messages, false)) summary += u"Migrate deleted messages.\r\n";
  if (M::SwitchOr(settings->is_migrate_junk_emails, false)) summary += u"Migrate junk messages.\r\n";
  // The raw pointer is appended below, so it must sit behind this check.
  if (M::Filled(settings->exclude_top_level_folders)) {
    summary += u"Exclude folders: ";
    summary += settings->exclude_top_level_folders.get();
    summary += u"\r\n";
  }
  // The closing sentence carries no line break, so the summary does not end in an empty line.
  summary += u"Migrate " +
             Utf8ToUtf16(std::to_string(M::NumberOr(settings->num_users_to_run_in_parallel, kDefaultUsersAtATime))) +
             u" accounts at a time.";
  return summary;
}
