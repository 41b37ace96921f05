/*
 * Moves three texts between the settings record, the page's members and its controls. Showing the
 * page runs LoadFromSettings, which fills the members and pushes them to the controls. Next runs
 * the other way: PullFromControls, then the checks, then SaveToSettings. The members are the only
 * link between the two halves, so a save without a pull before it would store old values.
 */
#include "mivex_ui/authentication_dialog.h"

#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/email_address.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/one_off_utilities.h"

namespace {

using A = AuthenticationDialog;
using K = ControlKind;

constexpr ControlSpec kControls[] = {
    {A::kDomainLabel, K::kLabel, u"Vorlix Tessaly &domain name:", nullptr, nullptr, nullptr},
    {A::kDomain, K::kEdit, nullptr, u"yourdomain.example", nullptr, nullptr},
    {A::kAdminLabel, K::kLabel, u"Vorlix Tessaly &admin user:", nullptr, nullptr, nullptr},
    {A::kAdmin, K::kEdit, nullptr, u"admin@yourdomain.example", nullptr, nullptr},
    {A::kAdminHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"The administrator user is used when migrating events to resource calendars and when migrating email and "
     u"public folders. This user needs to be a super administrator on Vorlix Tessaly."},
    {A::kServiceAccountLink, K::kLink,
     u"To create service account credentials, <a>authorize KOLVA for your account</a>.", nullptr, nullptr, nullptr},
    {A::kKeyFileLabel, K::kLabel, u"Service account &credentials file:", nullptr, nullptr, nullptr},
    {A::kKeyFile, K::kEdit, nullptr, nullptr, nullptr, nullptr},
    {A::kKeyFileBrowse, K::kButton, u"...", nullptr, nullptr, nullptr},
    {A::kKeyFileHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Service account credentials let KOLVA securely access user data without needing the target users' "
     u"passwords. Authorize KOLVA for your account"},
    {A::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

// Turns an unset setting into an empty string, because a std::u16string must not be built from a
// null pointer.
std::u16string TextOf(const CoTaskMemStringW& text) { return text.get() != nullptr ? text.get() : u""; }

}  // namespace

AuthenticationDialog::AuthenticationDialog(ExchangeUISheet* sheet)
    : PageModel(sheet, 112, u"Step 2 of 3: User and Domain information", kControls) {}

std::span<const ControlSpec> AuthenticationDialog::Table() { return kControls; }

// Overwrites the members and the controls together, so text typed but not yet saved by Next is
// replaced by what the record holds.
void AuthenticationDialog::LoadFromSettings() {
  const MigrationConfigurationData* settings = sheet_->Settings();
  key_file_ = TextOf(settings->service_account_json_path);
  domain_ = TextOf(settings->vorlix_domain);
  admin_ = TextOf(settings->vorlix_calvane_admin_user);
  PushToControls();
}

// Reads the members, not the controls; PullFromControls must have run for the typed text to be
// stored.
HRESULT AuthenticationDialog::SaveToSettings() {
  FRAME_BEGIN("AuthenticationDialog::SaveToSettings", TRACE_CAT_MIGRATION);
  MigrationConfigurationData* s = sheet_->Settings();
  using M = MigrationConfigurationData;
  FRAME_CHECK_HR(M::SetText(&s->service_account_json_path, key_file_.c_str()));
  // The wizard sets up only the JSON key form; a saved e-mail and key path
  // form would make the settings name two accounts.
  FRAME_CHECK_HR(M::SetText(&s->service_account_email, nullptr));
  FRAME_CHECK_HR(M::SetText(&s->service_account_key_path, nullptr));
  FRAME_CHECK_HR(M::SetText(&s->vorlix_domain, domain_.c_str()));
  FRAME_CHECK_HR(M::SetText(&s->vorlix_calvane_admin_user, admin_.c_str()));
  FRAME_RETURN();
}

void AuthenticationDialog::PushToControls() {
  SetControlText(kKeyFile, key_file_);
  SetControlText(kDomain, domain_);
  SetControlText(kAdmin, admin_);
}

void AuthenticationDialog::PullFromControls() {
  key_file_ = Control(kKeyFile).text;
  domain_ = Control(kDomain).text;
  admin_ = Control(kAdmin).text;
}

void AuthenticationDialog::OnInitDialog() { LoadFromSettings(); }

void AuthenticationDialog::OnSetActive() {
  sheet_->SetWizardButtons(true, true);
  LoadFromSettings();
}

// The checks run in the order key file, administrator, domain, and the first failure is the one
// reported. The members already hold the typed text by then, but the record is untouched until all
// three pass. A failed save returns -1.
int AuthenticationDialog::OnWizardNext() {
  PullFromControls();
  if (key_file_.empty()) return ShowInvalidParameter(kInvalidKeyFile);
  // An empty and a malformed address give the same message.
  if (admin_.empty() || !IsValidEmailAddress(admin_.c_str())) return ShowInvalidParameter(kInvalidSuperAdmin);
  if (domain_.empty()) return ShowInvalidParameter(kInvalidDomain);
  if (FAILED(SaveToSettings())) return -1;
  return 0;
}

void AuthenticationDialog::OnClicked(int id) {
  if (id == kKeyFileBrowse) {
    // Browsing starts from the path already in the field, or from the downloads folder when the
    // field is empty. If that folder cannot be found, the path stays empty and browsing goes ahead
    // anyway.
    std::u16string path = Control(kKeyFile).text;
    if (path.empty()) {
      CoTaskMemStringW downloads;
      if (SUCCEEDED(GetDownloadsFolderPath(downloads)) && downloads.get() != nullptr) path = downloads.get();
    }
    BrowseForFile(&path);
    // Only the control changes here; key_file_ follows when Next pulls the controls.
    SetControlText(kKeyFile, path);
    return;
  }
  // Only the two links map to an article. Another id leaves this null, and the test below then
  // makes the click do nothing.
  const char16_t* article = id == kServiceAccountLink ? kHelpServiceAccountPath
                            : id == kHelpLink         ? kHelpStep2Path
                                                      : nullptr;
  DesktopOpener* opener = sheet_->Ports().opener;
  std::u16string url;
  if (article != nullptr && opener != nullptr && SUCCEEDED(GetHelpArticleUrl(article, &url))) opener->Open(url);
}
