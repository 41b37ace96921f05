/*
 * Turns the wizard's settings into a readable summary and, on Next, into a prepared run.
 * OnSetActive writes the summary and the boxes, clicks are copied back into the choice members by
 * ReadChoices, and OnWizardNext builds the configuration and picks the page that follows. Once
 * prepared_ is set the page becomes a read-only view and Back leads to the output page. The
 * configuration is shared with other threads under config_lock_; the choice members and prepared_
 * have no lock.
 */
#include "mivex_ui/review_dialog.h"

#include "migration/engine/imap_server_type_table.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/settings/password_manager.h"
#include "mivex_ui/advanced_options_dialog.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/gui_output_writer.h"
#include "mivex_ui/run_texts.h"
#include "mivex_ui/static_link.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using R = ReviewDialog;
using K = ControlKind;
using M = MigrationConfigurationData;

// Stands as the user name of a public folder run, where PrepareMigration clears the user list
// file.
constexpr char16_t kPublicFolderUser[] = u"PublicFolder_DummyUser";

// Rows with a null caption get their text at run time, mostly from FillSummary. A control named in
// the code below needs its row here, because the page model answers an unknown id with an empty
// state.
constexpr ControlSpec kControls[] = {
    {R::kSource, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kSourceLabel, K::kLabel, nullptr, nullptr, nullptr, nullptr},
    {R::kSourceValue, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kEditStep1, K::kLink, u"edit", nullptr, nullptr, nullptr},
    {R::kDomain, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kAdminLabel, K::kLabel, u"Administrator:", nullptr, nullptr, nullptr},
    {R::kAdmin, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kKeyPath, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kEditStep2, K::kLink, u"edit", nullptr, nullptr, nullptr},
    {R::kDataList, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kFileLabel, K::kLabel, nullptr, nullptr, nullptr, nullptr},
    {R::kFile, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kEmailRange, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kCalendarRange, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kEditStep3, K::kLink, u"edit", nullptr, nullptr, nullptr},
    {R::kOptions, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {R::kEditOptions, K::kLink, u"edit", nullptr, nullptr, nullptr},
    {R::kMigrateAll, K::kCheckBox, u"Migrate all data (including previously migrated data)", nullptr, nullptr,
     nullptr},
    {R::kMigrateAllHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Enable this option to re-migrate all of your data, or leave this unchecked to continue migrating from where "
     u"you left off last time.\n<b>Warning:</b> this can cause duplicate data in Vorlix Calendar and Contacts "
     u"unless the existing data was deleted first."},
    {R::kSaveSettings, K::kCheckBox, u"Save settings", nullptr, nullptr, nullptr},
    {R::kSaveSettingsHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Select this option to save your settings in a configuration file. You can use these settings the next time "
     u"you run KOLVA."},
    {R::kRunDiagnostics, K::kCheckBox, u"Run Diagnostics", nullptr, nullptr, nullptr},
    {R::kEstimate, K::kCheckBox, u"Estimate", nullptr, nullptr, nullptr},
    {R::kMigrate, K::kCheckBox, u"Migrate", nullptr, nullptr, nullptr},
    {R::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

constexpr int kEditLinks[] = {R::kEditStep1, R::kEditStep2, R::kEditStep3, R::kEditOptions};
constexpr int kRunChoices[] = {R::kRunDiagnostics, R::kEstimate, R::kMigrate};

// A std::u16string must not be built from a null pointer, so an unset text becomes an empty one.
std::u16string TextOf(const CoTaskMemStringW& text) { return text.get() != nullptr ? text.get() : u""; }

// The stored texts are shown as they are, without being parsed as dates. A start of 2020-01-01
// with no end gives "On or after 2020-01-01"; with neither end the range is unlimited.
std::u16string DateRange(const CoTaskMemStringW& start, const CoTaskMemStringW& end) {
  const bool has_start = M::Filled(start);
  const bool has_end = M::Filled(end);
  std::u16string text;
  if (has_start && has_end) {
    FormatWide(&text, u"%s  to  %s", start.get(), end.get());
  } else if (has_start) {
    FormatWide(&text, u"On or after %s", start.get());
  } else if (has_end) {
    FormatWide(&text, u"On or before %s", end.get());
  } else {
    text = u"None (Migrate All)";
  }
  return text;
}

}  // namespace

ReviewDialog::ReviewDialog(ExchangeUISheet* sheet)
    : PageModel(sheet, 110, u"Review Vorlix Tessaly Migration for Microsoft", kControls) {}

// Covers a configuration that no worker has released, so that its Cleanup still runs.
ReviewDialog::~ReviewDialog() { ReleaseConfig(); }

std::span<const ControlSpec> ReviewDialog::Table() { return kControls; }

// The reference is taken under the lock, so a release on another thread cannot free the object
// between the read and the count. It keeps the object alive but does not hold off Cleanup, which
// ReleaseConfig runs whoever else holds a reference.
RefPtr<ServerMigrationConfig> ReviewDialog::Config() {
  std::lock_guard<std::mutex> guard(config_lock_);
  RefPtr<ServerMigrationConfig> copy;
  copy.Assign(config_.get());
  return copy;
}

// Moving the pointer out under the lock lets one caller win: a second call finds null and does
// nothing. Cleanup then runs outside the lock, so a slow one does not block Config().
void ReviewDialog::ReleaseConfig() {
  RefPtr<ServerMigrationConfig> config;
  {
    std::lock_guard<std::mutex> guard(config_lock_);
    config.Attach(config_.Detach());
  }
  if (config) config->Cleanup();
}

void ReviewDialog::OnInitDialog() {
  std::u16string url;
  // Without an address the help control is not made a link, and the page works on without it.
  if (SUCCEEDED(GetHelpArticleUrl(kHelpStep4Path, &url))) AddLink(kHelpLink)->SetTarget(url);
  for (int id : kEditLinks) AddLink(id);
}

// The defaults for unset switches are those FillServerMigrationParams uses, so the summary shows
// what the run will do: mail, calendar and contacts count as on, public folders as off.
bool ReviewDialog::FillSummary() {
  const M* s = sheet_->Settings();
  const bool exchange = M::SwitchOr(s->is_exchange, true);
  const bool email = M::SwitchOr(s->is_migrate_email, true);
  const bool calendar = M::SwitchOr(s->is_migrate_calendar, true);
  const bool contacts = M::SwitchOr(s->is_migrate_contacts, true);
  const bool public_folders = M::SwitchOr(s->is_migrate_public_folders, false);

  if (exchange) {
    // An unset source counts as 0 and takes the last branch, the server login. There an admin
    // "adm" and a server "mail01" are shown as "adm@mail01".
    const uint32_t kind = M::NumberOr(s->mivex_source, 0);
    if (kind == 1) {
      SetControlText(kSource, u"Microsoft\u00ae Exchange Server");
      SetControlText(kSourceLabel, u"Profile Name:");
      SetControlText(kSourceValue, TextOf(s->exchange_profile_name));
    } else if (kind == 2) {
      SetControlText(kSource, u"PST Files");
      SetControlText(kSourceLabel, u"PST base folder path:");
      SetControlText(kSourceValue, TextOf(s->psts_folder_path));
    } else {
      SetControlText(kSource, u"Microsoft\u00ae Exchange Server");
      SetControlText(kSourceLabel, u"Server:");
      SetControlText(kSourceValue, TextOf(s->exchange_admin) + u"@" + TextOf(s->server_name));
    }
  } else {
    SetControlText(kSource, u"IMAP");
    SetControlText(kSourceLabel, u"Server:");
    std::u16string value = TextOf(s->server_name);
    // The administrator goes in front of the server only when the server type takes such a login
    // and a user is filled in; otherwise the server name stands alone.
    if (ImapServerTypeTakesAdminLogin(TextOf(s->imap_server_type)) && M::Filled(s->imap_admin_user)) {
      value = TextOf(s->imap_admin_user) + u"@" + value;
    }
    SetControlText(kSourceValue, value);
  }

  std::u16string data;
  const std::pair<bool, const char16_t*> kinds[] = {
      {email, u"Email"}, {calendar, u"Calendar"}, {contacts, u"Contacts"}, {public_folders, u"Public Folders"}};
  // The separator is added before each name but the first, so email and contacts alone give
  // "Email, Contacts".
  for (const auto& [on, name] : kinds) {
    if (!on) continue;
    if (!data.empty()) data += u", ";
    data += name;
  }
  SetControlText(kDataList, data);
  SetControlText(kDomain, TextOf(s->vorlix_domain));
  SetControlText(kAdmin, TextOf(s->vorlix_calvane_admin_user));
  SetControlText(kKeyPath, TextOf(s->service_account_json_path));
  // One setting holds the file in both modes; for public folders PrepareMigration passes it on as
  // the mapping file instead of the user list.
  SetControlText(kFileLabel, public_folders ? u"Folder list filename:" : u"User list filename:");
  SetControlText(kFile, TextOf(s->migration_user_list_filename));
  SetControlText(kEmailRange, DateRange(s->email_migration_start_date, s->email_migration_end_date));
  SetControlText(kCalendarRange, DateRange(s->calendar_migration_start_date, s->calendar_migration_end_date));
  // The calendar range is hidden for an IMAP source, while a data kind that is switched off only
  // greys its range.
  ShowDlgItem(kCalendarRange, exchange);
  EnableDlgItem(kEmailRange, email);
  EnableDlgItem(kCalendarRange, calendar);
  SetControlText(kOptions, public_folders ? u"None" : AdvancedOptionsDialog::BuildOptionsSummary(s));
  EnableDlgItem(kOptions, !public_folders);
  return true;
}

// Has two modes. Before a run is prepared the summary and boxes are written afresh on each visit,
// so changes made on earlier pages show up; afterwards the page only locks its controls and leaves
// their contents alone.
void ReviewDialog::OnSetActive() {
  if (prepared_) {
    // A run was started from this wizard: look, do not touch.
    for (int id : kEditLinks) ShowDlgItem(id, false);
    for (int id : kRunChoices) ShowDlgItem(id, false);
    EnableDlgItem(kMigrateAll, false);
    sheet_->ShowWizardButtons(true, false);
    sheet_->SetWizardButtons(true, false);
    return;
  }
  FillSummary();
  for (int id : kEditLinks) ShowDlgItem(id, true);
  EnableDlgItem(kMigrateAll, true);
  // SetCheck writes the state directly and does not run OnClicked, so restoring the boxes here
  // cannot start a save.
  SetCheck(kMigrateAll, migrate_all_);
  EnableDlgItem(kSaveSettings, true);
  SetCheck(kSaveSettings, false);
  for (int id : kRunChoices) ShowDlgItem(id, true);
  SetCheck(kRunDiagnostics, run_diagnostics_);
  SetCheck(kEstimate, estimate_);
  SetCheck(kMigrate, migrate_);
  const bool public_folders = M::SwitchOr(sheet_->Settings()->is_migrate_public_folders, false);
  EnableDlgItem(kRunDiagnostics, !public_folders);
  EnableDlgItem(kEstimate, !public_folders);
  // A public folder run has neither diagnostics nor estimation, which leaves Migrate as the one
  // choice that can be checked.
  if (public_folders) {
    SetCheck(kRunDiagnostics, false);
    SetCheck(kEstimate, false);
  }
  // Copies the boxes back because the public folder case may just have cleared two of them;
  // without this Estimate() and RunDiagnostics() would still answer the old values.
  ReadChoices();
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetNextCaption(u"&Next >");
  sheet_->SetWizardButtons(true, true);
}

// Undoes the button state of the read-only mode, so that the next page does not inherit it.
// Repeating it is harmless.
void ReviewDialog::OnKillActive() {
  sheet_->ShowWizardButtons(true, true);
  sheet_->SetNextCaption(u"&Next >");
  sheet_->SetWizardButtons(true, true);
}

// The save box is left out because checking it is an action, not a choice that the run reads
// later.
void ReviewDialog::ReadChoices() {
  migrate_all_ = IsChecked(kMigrateAll);
  estimate_ = IsChecked(kEstimate);
  migrate_ = IsChecked(kMigrate);
  run_diagnostics_ = IsChecked(kRunDiagnostics);
}

void ReviewDialog::ShowPreparationFailure(const std::u16string& engine_text) {
  if (!engine_text.empty()) ShowError(engine_text);
  ShowError(kInitFailedText);
}

// Runs again on each Next, so a changed setting always reaches a new configuration. The old one is
// released first, which means that after a failure none is held.
bool ReviewDialog::PrepareMigration() {
  FRAME_BEGIN("ReviewDialog::PrepareMigration", TRACE_CAT_MIGRATION);
  ReleaseConfig();
  // Engine messages from now on go to this page, which shows none.
  GuiOutputWriter::SetCurrentPage(this);
  RefPtr<ServerMigrationParams> params;
  HRESULT hr = ServerMigrationParams::CreateInstance(params.Receive());
  // Filling also writes the process-wide flags, so the trace of the flags below has to come after
  // it.
  if (SUCCEEDED(hr)) hr = sheet_->Settings()->FillServerMigrationParams(params.get());
  if (FAILED(hr)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The run's parameters could not be filled: 0x%08x", hr);
    ShowError(kInitFailedText);
    return false;
  }
  MigrationMain::TraceAllFlags();
  // With a list file "folders.csv" the mapping file becomes "folders.csv", the user list becomes
  // empty and the dummy user is the run's single user.
  if (params->public_folders) {
    if (!params->user_list_file.empty()) params->public_folder_mapping_file = params->user_list_file;
    params->user_list_file.clear();
    params->user_names = kPublicFolderUser;
  }
  const bool imap = !M::SwitchOr(sheet_->Settings()->is_exchange, true);
  RefPtr<ServerMigrationConfig> config;
  std::u16string error;
  hr = MigrationMain::CreateConfigInstance(params.get(), imap, config.Receive(), &error);
  // Stricter than FAILED: a success code other than S_OK is also treated as a failure.
  if (hr != S_OK) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The run's configuration could not be created: 0x%08x", hr);
    ShowError(error.empty() ? std::u16string(kInitFailedText) : error);
    return false;
  }
  // The new configuration is published only when complete; until then Config() answers null to
  // other threads.
  std::lock_guard<std::mutex> guard(config_lock_);
  config_ = std::move(config);
  return true;
}

// Answers 0 only when diagnostics come next. In the other successful case it jumps to a page
// itself and answers -1, so that the sheet does not move on a second time.
int ReviewDialog::OnWizardNext() {
  ReadChoices();
  if (!PrepareMigration()) {
    ShowError(kInitFailedText);
    return -1;
  }
  RefPtr<ServerMigrationConfig> config = Config();
  // The flag too: the sources read the flag when they decide whether a new
  // migration GUID replaces the stored one, and an old GUID would leave
  // every stamped item out of the re-migration.
  config->params()->force_restart = migrate_all_;
  // Both writes must follow PrepareMigration, because filling the parameters sets them back to
  // false.
  FLAGS_force_restart = migrate_all_;
  config->LogConfig();
  // Diagnostics alone are not enough to go on; at least one of the other two must be checked.
  if (!estimate_ && !migrate_) {
    ShowError(kCheckEstimateOrMigrate);
    return -1;
  }
  // Leaves before the final preparation, so prepared_ stays false and the page can still be edited
  // on return.
  if (run_diagnostics_) return 0;
  std::u16string error;
  if (FAILED(MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error))) {
    ShowPreparationFailure(error);
    return -1;
  }
  // Set only after the preparation succeeded, since it locks this page. Estimation goes first when
  // both are checked; with Migrate alone the output page follows directly.
  prepared_ = true;
  OnKillActive();
  sheet_->SetActivePage(estimate_ ? kEstimationPage : kOutputPage);
  return -1;
}

int ReviewDialog::OnWizardBack() {
  if (!prepared_) return 0;
  sheet_->SetActivePage(kOutputPage);
  return -1;
}

// Both the third step and the options are edited on the same page. The default case serves the
// choice boxes and is harmless for other controls, as it only copies their state.
void ReviewDialog::OnClicked(int id) {
  switch (id) {
    case kEditStep1:
      sheet_->SetActivePage(kStep1Page);
      return;
    case kEditStep2:
      sheet_->SetActivePage(kStep2Page);
      return;
    case kEditStep3:
    case kEditOptions:
      sheet_->SetActivePage(kStep3Page);
      return;
    case kSaveSettings:
      // Unchecking the box saves nothing and undoes nothing.
      if (IsChecked(kSaveSettings)) SaveSettings();
      return;
    default:
      ReadChoices();
      return;
  }
}

// The XML has no element for the IMAP administrator's password, so that goes separately to the
// password manager, after the file is written.
void ReviewDialog::SaveSettings() {
  FRAME_BEGIN("ReviewDialog::SaveSettings", TRACE_CAT_MIGRATION);
  const M* s = sheet_->Settings();
  CoTaskMemStringW path;
  if (FAILED(M::GetConfigFilePath(&path))) {
    ShowError(kFailedSavedSettings);
    return;
  }
  if (FAILED(s->SaveToFile(path.get()))) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Failed to write to XML config file.");
    std::u16string text;
    FormatWide(&text, kFailedToWriteFile, path.get());
    ShowError(text);
    return;
  }
  if (M::Filled(s->imap_admin_user) && M::Filled(s->imap_admin_password)) {
    PasswordManager passwords;
    if (FAILED(passwords.SetAdminPassword(s->imap_admin_user.get(), s->imap_admin_password.get()))) {
      ShowError(kFailedToSavePassword);
      return;
    }
  }
  // Reached only when everything was saved. After a failure the box stays enabled for another try,
  // and OnSetActive enables it again on the next visit before a run is prepared.
  EnableDlgItem(kSaveSettings, false);
}
