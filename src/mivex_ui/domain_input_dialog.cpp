/*
 * Runs the page that chooses where mail comes from: Exchange by server, profile or PST folder, an
 * IMAP server, or Letro. Values travel from the settings record through the members to the
 * controls in LoadFromSettings and PushToControls, and back through PullFromControls and
 * SaveToSettings when Next is pressed. In between, clicks mostly change controls, and
 * ApplySourceVisibility decides from the radio buttons which groups are shown and enabled. The
 * rows of the type list match the rows of kImapServerTypes, and much of the IMAP code relies on
 * that.
 */
#include "mivex_ui/domain_input_dialog.h"

#include <cstdlib>
#include <iterator>

#include "imap_migration/imap_server_types.h"
#include "imap_migration/imap_settings.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/imap_capabilities_dialog.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

using D = DomainInputDialog;
using K = ControlKind;

// The two drop-downs have no entries here: the constructor fills the server types, and
// FillProfileNamesCombo fetches the profiles.
constexpr ControlSpec kControls[] = {
    {D::kUseRecent, K::kCheckBox, u"&Use my most recent migration settings", nullptr, nullptr, nullptr},
    {1146, K::kLabel, u"Server Type:", nullptr, nullptr, nullptr},
    {D::kSourceExchange, K::kRadio, u"&Exchange", nullptr, nullptr, nullptr},
    {D::kSourceImap, K::kRadio, u"&IMAP", nullptr, nullptr, nullptr},
    {D::kSourceLetro, K::kRadio, u"&Letro", nullptr, nullptr, nullptr},
    {D::kWayServer, K::kRadio, u"Specify Exchange &server details", nullptr, nullptr, nullptr},
    {D::kWayProfile, K::kRadio, u"Specify a &profile to use for migration", nullptr, nullptr, nullptr},
    {D::kWayPst, K::kRadio, u"Specify a &folder with PST files", nullptr, nullptr, nullptr},
    {D::kProfileLink, K::kLink,
     u"When using Microsoft Outlook 2016 or newer, an Outlook profile is required for migrating from Microsoft "
     u"Exchange. <a>Learn how to set up a profile</a>.",
     nullptr, nullptr, nullptr},
    {D::kServerLabel, K::kLabel, u"&Hostname/IP Address:", nullptr, nullptr, nullptr},
    {D::kServer, K::kEdit, nullptr, u"exch.mydomain.com", nullptr, nullptr},
    {D::kAdminLabel, K::kLabel, u"&Admin username:", nullptr, nullptr, nullptr},
    {D::kAdmin, K::kEdit, nullptr, u"admin", nullptr, nullptr},
    {D::kProfileLabel, K::kLabel, u"Outlook Admin &Profile:", nullptr, nullptr, nullptr},
    {D::kProfileList, K::kDropDown, nullptr, nullptr, nullptr, nullptr},
    {D::kPstLabel, K::kLabel, u"Folder with PST &files:", nullptr, nullptr, nullptr},
    {D::kPstFolder, K::kEdit, nullptr, u"/srv/pst-migration/", nullptr, nullptr},
    {D::kPstBrowse, K::kButton, u"...", nullptr, nullptr, nullptr},
    {D::kTypeLabel, K::kLabel, u"IMAP Server &type:", nullptr, nullptr, nullptr},
    {D::kTypeList, K::kDropDown, nullptr, nullptr, nullptr, nullptr},
    {D::kImapHostLabel, K::kLabel, u"&Hostname/IP Address:", nullptr, nullptr, nullptr},
    {D::kImapHost, K::kEdit, nullptr, u"imap.mydomain.com", nullptr, nullptr},
    {D::kSecurityLabel, K::kLabel, u"IMAP Security:", nullptr, nullptr, nullptr},
    {D::kSecurityNone, K::kRadio, u"&None", nullptr, nullptr, nullptr},
    {D::kSecuritySsl, K::kRadio, u"SS&L", nullptr, nullptr, nullptr},
    {D::kSecurityStartTls, K::kRadio, u"STARTTL&S", nullptr, nullptr, nullptr},
    {D::kPortLabel, K::kLabel, u"IMAP P&ort:", nullptr, nullptr, nullptr},
    {D::kPort, K::kNumericEdit, nullptr, nullptr, nullptr, nullptr},
    {D::kPrefixLabel, K::kLabel, u"IMAP Path P&refix:", nullptr, nullptr, nullptr},
    {D::kPrefix, K::kEdit, nullptr, nullptr,
     u"If your IMAP folder structure is like \"INBOX.INBOX\", \"INBOX.Sent Items\" etc, specify \"INBOX\" as Path "
     u"Prefix.",
     nullptr},
    {D::kCapsLabel, K::kLabel, u"IMAP Server Capabilities:", nullptr, nullptr, nullptr},
    {D::kCapsButton, K::kButton, u"[&Click here to set]", nullptr, nullptr, nullptr},
    {D::kImapAdminLabel, K::kLabel, u"IMAP A&dmin User:", nullptr, nullptr, nullptr},
    {D::kImapAdmin, K::kEdit, nullptr, nullptr, nullptr, nullptr},
    {D::kImapPasswordLabel, K::kLabel, u"IMAP Admin Pass&word:", nullptr, nullptr, nullptr},
    {D::kImapPassword, K::kPasswordEdit, nullptr, nullptr, nullptr, nullptr},
    {D::kLetroText, K::kReadOnlyText,
     u"No additional details are required for Letro.\nYou may click 'Next' to continue.", nullptr, nullptr, nullptr},
    {D::kHelpServer, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Choose this option to connect to an Exchange Server on your network. Enter the server's host name (for "
     u"example exch.mydomain.com) and an admin user name; the admin user must have Receive As permission on the "
     u"Exchange Server."},
    {D::kHelpProfile, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Choose this option if the utility fails to connect to your Exchange Server with the Specify Exchange "
     u"server details option. Pick the Outlook Admin Profile of an administrator mailbox."},
    {D::kHelpPst, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Choose this option to migrate data from PST files. Create a folder that holds only the PST files to "
     u"migrate."},
    {D::kHelpPrefix, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"Enter the IMAP namespace that is common to all of the folders you're migrating."},
    {D::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

// Covers the fields of all three ways at once, so picking another way does not hide the fields of
// the rest.
constexpr int kExchangeControls[] = {D::kWayServer, D::kWayProfile,  D::kWayPst,      D::kHelpServer,
                                     D::kHelpProfile, D::kHelpPst,   D::kAdminLabel,  D::kAdmin,
                                     D::kProfileLabel, D::kProfileList, D::kPstLabel, D::kPstFolder,
                                     D::kPstBrowse,  D::kServerLabel, D::kServer,     D::kProfileLink};
// Leaves out the administrator and capability controls, because their visibility also depends on
// the chosen server type; ShowImapTypeControls handles them.
constexpr int kImapControls[] = {D::kSecurityLabel, D::kSecurityNone, D::kSecuritySsl, D::kSecurityStartTls,
                                 D::kPortLabel,     D::kPort,         D::kPrefixLabel, D::kPrefix,
                                 D::kHelpPrefix,    D::kTypeLabel,    D::kTypeList,    D::kImapHostLabel,
                                 D::kImapHost};
// The fields that stay disabled until a server type is chosen. The type list itself is not among
// them, or no type could ever be picked.
constexpr int kImapFields[] = {D::kImapHostLabel, D::kImapHost, D::kSecurityLabel, D::kSecurityNone,
                               D::kSecuritySsl,   D::kSecurityStartTls, D::kPortLabel, D::kPort,
                               D::kPrefixLabel,   D::kPrefix,   D::kCapsLabel,     D::kCapsButton};
constexpr int kImapAdminControls[] = {D::kImapAdminLabel, D::kImapAdmin, D::kImapPasswordLabel, D::kImapPassword};
constexpr int kCapsControls[] = {D::kCapsLabel, D::kCapsButton};
// Indexed by security_: 0 is none, 1 is SSL, 2 is STARTTLS. PullFromControls maps the radios back
// to the same numbers, so the order must stay as it is.
constexpr int kSecurityRadios[] = {D::kSecurityNone, D::kSecuritySsl, D::kSecurityStartTls};

// The last row of the type table, the one type that shows the capabilities button. A row appended
// after it would take over that role.
constexpr size_t kOtherRow = kImapServerTypeCount - 1;
constexpr int kSslPort = 993;
constexpr int kPlainPort = 143;
constexpr size_t kMaxProfileName = 260;

std::u16string TextOf(const CoTaskMemStringW& text) { return text.get() != nullptr ? text.get() : u""; }

// The row of a type's display name, or -1.
int RowOfType(const std::u16string& name) {
  // Compares with the display name, the text the drop-down holds, and needs an exact match.
  for (size_t i = 0; i < kImapServerTypeCount; ++i) {
    if (name == kImapServerTypes[i].long_name) return static_cast<int>(i);
  }
  return -1;
}

// A decimal number of the port field: digits with blanks around them.
bool ParseInteger(const std::u16string& text, long* value) {
  std::string digits;
  for (char16_t c : text) {
    // Characters beyond ASCII are refused before the cast to char, which would otherwise cut them
    // to some other character.
    if (c > 0x7F) return false;
    digits += static_cast<char>(c);
  }
  // A field that is empty or holds only blanks is refused here.
  const size_t first = digits.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const char* start = digits.c_str() + first;
  char* end = nullptr;
  // strtol sets errno only on failure, so an old value has to be cleared for the overflow test to
  // mean anything. A sign is accepted: "-5" yields -5, which the port range then refuses.
  errno = 0;
  *value = std::strtol(start, &end, 10);
  if (end == start || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything but blanks after the digits makes the text invalid, as in "143x".
  return *end == '\0';
}

}  // namespace

// The starting source and way follow what is available: without MAPI the page begins with IMAP,
// and without server details with the profile way. LoadFromSettings applies the same two limits to
// the saved values.
DomainInputDialog::DomainInputDialog(ExchangeUISheet* sheet, bool mapi_initialized, bool server_details_allowed)
    : PageModel(sheet, 102, u"Step 1 of 3 : Server Details", kControls),
      mapi_initialized_(mapi_initialized),
      server_details_allowed_(server_details_allowed),
      source_(mapi_initialized ? kExchange : kImap),
      way_(server_details_allowed ? kByServer : kByProfile) {
  AddRadioGroup({kSourceExchange, kSourceImap, kSourceLetro});
  AddRadioGroup({kWayServer, kWayProfile, kWayPst});
  AddRadioGroup({kSecurityNone, kSecuritySsl, kSecurityStartTls});
  // Filled in table order, so a selection index can be used directly as a row of kImapServerTypes.
  std::vector<std::u16string>& types = State(kTypeList).items;
  for (const ImapServerType& type : kImapServerTypes) types.emplace_back(type.long_name);
}

std::span<const ControlSpec> DomainInputDialog::Table() { return kControls; }

int DomainInputDialog::TypeIndex() const { return RowOfType(imap_type_); }

// Leaves source_, way_ and use_recent_ alone. LoadFromSettings sets source_ on each run but way_
// only for Exchange, so way_ otherwise keeps its last value.
void DomainInputDialog::ResetMembers() {
  server_.clear();
  admin_.clear();
  profile_.clear();
  pst_folder_.clear();
  imap_host_.clear();
  imap_type_.clear();
  prefix_.clear();
  imap_admin_.clear();
  imap_password_.clear();
  security_ = 0;
  port_ = kPlainPort;
  caps_ = 0;
}

// Clears the members first and then fills only those of the saved source, so nothing from an
// earlier source shows up in the other fields.
void DomainInputDialog::LoadFromSettings() {
  const MigrationConfigurationData* settings = sheet_->Settings();
  ResetMembers();
  const bool exchange = MigrationConfigurationData::SwitchOr(settings->is_exchange, true);
  // An unset switch counts as Exchange, but without MAPI even a record saved for Exchange opens as
  // IMAP.
  source_ = exchange && mapi_initialized_ ? kExchange : kImap;
  // Letro is saved as an IMAP source with this short name as its server type, and the name is all
  // that tells the two apart on loading.
  if (source_ == kImap && TextOf(settings->imap_server_type) == kImapServerTypes[kLetroImapServerType].short_name) {
    source_ = kLetro;
  }
  if (source_ == kExchange) {
    way_ = static_cast<int>(MigrationConfigurationData::NumberOr(settings->mivex_source, kByServer));
    // An unknown number falls back to the server way. The next line must come second, because that
    // fallback may itself be unavailable; the profile way then takes its place.
    if (way_ != kByProfile && way_ != kByPstFolder) way_ = kByServer;
    if (!server_details_allowed_ && way_ == kByServer) way_ = kByProfile;
    if (way_ == kByServer) {
      admin_ = TextOf(settings->exchange_admin);
      server_ = TextOf(settings->server_name);
    } else if (way_ == kByProfile) {
      profile_ = TextOf(settings->exchange_profile_name);
    } else {
      pst_folder_ = TextOf(settings->psts_folder_path);
    }
  } else if (source_ == kImap) {
    security_ = static_cast<int>(MigrationConfigurationData::NumberOr(settings->imap_security_type, 0));
    port_ = static_cast<int>(MigrationConfigurationData::NumberOr(settings->imap_port_number, kPlainPort));
    prefix_ = TextOf(settings->imap_path_prefix);
    // The same setting holds the Exchange server's name when that source is saved; is_exchange
    // decides which field it is loaded into.
    imap_host_ = TextOf(settings->server_name);
    imap_type_ = TextOf(settings->imap_server_type);
    imap_admin_ = TextOf(settings->imap_admin_user);
    imap_password_ = TextOf(settings->imap_admin_password);
    // Capabilities chosen in the dialog are kept; a type's default stands
    // in only when none were saved.
    const int row = TypeIndex();
    // Tests whether a value was saved, not whether it is nonzero, so a saved 0 is kept. Without
    // one and without a known type, caps_ stays 0 from the reset.
    if (settings->imap_search_caps) {
      caps_ = settings->imap_search_caps->value;
    } else if (row >= 0) {
      caps_ = static_cast<uint32_t>(kImapServerTypes[row].default_caps);
    }
  }
  PushToControls();
}

// Copies the members to the controls. ApplySourceVisibility has to come last, because it reads the
// radio buttons and the type selection set here.
void DomainInputDialog::PushToControls() {
  SetCheck(kUseRecent, use_recent_);
  CheckRadio(source_ == kExchange ? kSourceExchange : source_ == kImap ? kSourceImap : kSourceLetro);
  CheckRadio(way_ == kByServer ? kWayServer : way_ == kByProfile ? kWayProfile : kWayPst);
  SetControlText(kServer, server_);
  SetControlText(kAdmin, admin_);
  SetControlText(kPstFolder, pst_folder_);
  SetControlText(kImapHost, imap_host_);
  // A number outside 0 to 2 selects no security: a saved 5 gives index 0 instead of reading past
  // the array.
  CheckRadio(kSecurityRadios[security_ >= 0 && security_ <= 2 ? security_ : 0]);
  SetControlText(kPort, std::u16string(Utf8ToUtf16(std::to_string(port_))));
  SetControlText(kPrefix, prefix_);
  SetControlText(kImapAdmin, imap_admin_);
  SetControlText(kImapPassword, imap_password_);
  ControlState& types = State(kTypeList);
  // A saved type missing from the table gives -1 and an empty text, which keeps the IMAP fields
  // disabled until a type is picked.
  types.selection = TypeIndex();
  types.text = types.selection >= 0 ? imap_type_ : u"";
  ControlState& profiles = State(kProfileList);
  profiles.selection = -1;
  profiles.text.clear();
  for (size_t i = 0; i < profiles.items.size(); ++i) {
    if (profiles.items[i] == profile_) {
      profiles.selection = static_cast<int>(i);
      profiles.text = profile_;
    }
  }
  // Without a match the first profile is preselected, but only in the control; profile_ keeps the
  // saved name until Next accepts the list's choice.
  if (profiles.selection < 0 && !profiles.items.empty()) {
    profiles.selection = 0;
    profiles.text = profiles.items[0];
  }
  EnableDlgItem(kSourceExchange, mapi_initialized_);
  ApplySourceVisibility();
}

// Fails only on a bad IMAP port, after showing the message. The other members have been updated by
// then, while port_ keeps its earlier value. The profile is not read here; OnWizardNext takes it
// from the list.
bool DomainInputDialog::PullFromControls() {
  use_recent_ = IsChecked(kUseRecent);
  source_ = IsChecked(kSourceExchange) ? kExchange : IsChecked(kSourceLetro) ? kLetro : kImap;
  // The server radio counts only where server details are allowed. If no usable radio is checked,
  // way_ stays as it was.
  if (server_details_allowed_ && IsChecked(kWayServer)) {
    way_ = kByServer;
  } else {
    way_ = IsChecked(kWayProfile) ? kByProfile : IsChecked(kWayPst) ? kByPstFolder : way_;
  }
  server_ = Control(kServer).text;
  admin_ = Control(kAdmin).text;
  pst_folder_ = Control(kPstFolder).text;
  imap_host_ = Control(kImapHost).text;
  security_ = IsChecked(kSecuritySsl) ? 1 : IsChecked(kSecurityStartTls) ? 2 : 0;
  prefix_ = Control(kPrefix).text;
  imap_admin_ = Control(kImapAdmin).text;
  imap_password_ = Control(kImapPassword).text;
  // The text counts only with a selected row, so an empty imap_type_ means that no type was
  // chosen.
  imap_type_ = Control(kTypeList).selection >= 0 ? Control(kTypeList).text : u"";
  // The port is parsed for IMAP alone, so bad text left in the hidden field cannot stop the other
  // sources.
  if (source_ == kImap) {
    long port = 0;
    if (!ParseInteger(Control(kPort).text, &port)) {
      ShowInvalidParameter(kNotAnInteger);
      return false;
    }
    // Keeps the port within 1 to 65535: 0, -5 and 65536 all parse but are refused. The cast to int
    // is then exact.
    if (port < 1 || port > 65535) {
      ShowInvalidParameter(kInvalidPort);
      return false;
    }
    port_ = static_cast<int>(port);
  }
  return true;
}

// Writes the members for the chosen source only, and for Exchange only the fields of the chosen
// way. Settings of the ways and sources not chosen stay in the record unless they share a field,
// as server_name does.
HRESULT DomainInputDialog::SaveToSettings() {
  FRAME_BEGIN("DomainInputDialog::SaveToSettings", TRACE_CAT_MIGRATION);
  MigrationConfigurationData* s = sheet_->Settings();
  using M = MigrationConfigurationData;
  FRAME_CHECK_HR(M::SetSwitch(&s->is_exchange, source_ == kExchange));
  if (source_ == kImap) {
    FRAME_CHECK_HR(M::SetNumber(&s->imap_security_type, static_cast<uint32_t>(security_)));
    FRAME_CHECK_HR(M::SetNumber(&s->imap_port_number, static_cast<uint32_t>(port_)));
    FRAME_CHECK_HR(M::SetText(&s->imap_path_prefix, prefix_.c_str()));
    FRAME_CHECK_HR(M::SetText(&s->server_name, imap_host_.c_str()));
    FRAME_CHECK_HR(M::SetText(&s->imap_server_type, imap_type_.c_str()));
    // Once stored, this value takes precedence over the type's default the next time the page
    // loads.
    FRAME_CHECK_HR(M::SetNumber(&s->imap_search_caps, caps_));
    // The administrator goes with the types it logs in for; the fields of
    // another type are hidden, and what they still hold is not kept.
    const bool admin = ImapServerTypeTakesAdminLogin(imap_type_);
    FRAME_CHECK_HR(M::SetText(&s->imap_admin_user, admin ? imap_admin_.c_str() : u""));
    FRAME_CHECK_HR(s->SetImapAdminPassword(admin ? imap_password_.c_str() : u""));
  } else if (source_ == kLetro) {
    // This source has no fields of its own, so fixed values are stored: its known host, SSL, port
    // 993, no prefix and no administrator. They replace the IMAP values saved before.
    std::u16string host;
    FRAME_CHECK_HR(ImapSettings::GetLetroImapHost(&host));
    FRAME_CHECK_HR(M::SetNumber(&s->imap_security_type, 1));
    FRAME_CHECK_HR(M::SetNumber(&s->imap_port_number, kSslPort));
    FRAME_CHECK_HR(M::SetText(&s->imap_path_prefix, u""));
    FRAME_CHECK_HR(M::SetText(&s->server_name, host.c_str()));
    // Must stay the short name, since LoadFromSettings compares with it to recognise this source.
    FRAME_CHECK_HR(M::SetText(&s->imap_server_type, kImapServerTypes[kLetroImapServerType].short_name));
    FRAME_CHECK_HR(M::SetNumber(&s->imap_search_caps, static_cast<uint32_t>(
                                                          kImapServerTypes[kLetroImapServerType].default_caps)));
    FRAME_CHECK_HR(M::SetText(&s->imap_admin_user, u""));
    FRAME_CHECK_HR(s->SetImapAdminPassword(u""));
  } else {
    FRAME_CHECK_HR(M::SetNumber(&s->mivex_source, static_cast<uint32_t>(way_)));
    if (way_ == kByProfile) {
      FRAME_CHECK_HR(M::SetText(&s->exchange_profile_name, profile_.c_str()));
    } else if (way_ == kByPstFolder) {
      FRAME_CHECK_HR(M::SetText(&s->psts_folder_path, pst_folder_.c_str()));
    } else {
      FRAME_CHECK_HR(M::SetText(&s->exchange_admin, admin_.c_str()));
      FRAME_CHECK_HR(M::SetText(&s->server_name, server_.c_str()));
    }
  }
  FRAME_RETURN();
}

// The order matters: loading supplies the profile_ that the list is searched for, and the last
// push shows the selection, since the list may still have been empty during the first.
void DomainInputDialog::OnInitDialog() {
  LoadFromSettings();
  FillProfileCombo();
  PushToControls();
}

// Rereads the record each time the page is shown, so edits not saved by Next are dropped.
void DomainInputDialog::OnSetActive() {
  sheet_->SetWizardButtons(false, true);
  LoadFromSettings();
}

// Undoes the button state that OnSetActive set for this page.
void DomainInputDialog::OnKillActive() { sheet_->SetWizardButtons(true, true); }

// Pulls the controls, checks only what the chosen source needs, then saves. The record is written
// only after the checks pass; a failed save returns -1. Letro has nothing to check.
int DomainInputDialog::OnWizardNext() {
  if (!PullFromControls()) return -1;
  if (source_ == kExchange && way_ == kByProfile) {
    const ControlState& list = Control(kProfileList);
    // An empty choice would only fail later, at the review.
    if (list.selection < 0 || list.text.empty() || list.text.size() > kMaxProfileName) {
      return ShowInvalidParameter(kInvalidSourceServer);
    }
    // Taken over only after the check above, so an unusable choice never replaces the saved name.
    profile_ = list.text;
    std::u16string version;
    // The version serves the trace line alone. The call's result is not looked at, and without a
    // profile source the text stays empty, so neither holds up Next.
    if (ProfileSource* profiles = sheet_->Ports().profiles) profiles->GetServerVersionText(profile_.c_str(), &version);
    TRACE_LINE("DomainInputDialog::OnWizardNext", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION,
               u"\tExchange Server version information: %s\r\n", version.c_str());
  } else if (source_ == kExchange && way_ == kByServer) {
    if (server_.empty()) return ShowInvalidParameter(kInvalidSourceServer);
    if (admin_.empty()) return ShowInvalidParameter(kInvalidAdminUser);
  } else if (source_ == kExchange && way_ == kByPstFolder) {
    if (pst_folder_.empty()) return ShowInvalidParameter(kInvalidPstFolder);
  } else if (source_ == kImap) {
    if (imap_type_.empty()) return ShowInvalidParameter(kInvalidImapType);
    if (imap_host_.empty()) return ShowInvalidParameter(kInvalidSourceServer);
    // The console asks for a missing administrator password; here its
    // field is on the page.
    if (ImapServerTypeTakesAdminLogin(imap_type_) && !imap_admin_.empty() && imap_password_.empty()) {
      // Only a name without a password is refused; leaving both empty is accepted.
      return ShowInvalidParameter(kMissingImapAdminPassword);
    }
  }
  if (FAILED(SaveToSettings())) return -1;
  return 0;
}

// Shows the whole group first and then lets ApplyServerDetailsAllowed hide part of it. The other
// way round, the loop would bring the hidden fields back.
void DomainInputDialog::ShowExchangeControls(bool show) {
  for (int id : kExchangeControls) ShowDlgItem(id, show);
  if (show) ApplyServerDetailsAllowed();
}

// Shows either the server fields or the link about profiles, never both. It must run only while
// the Exchange group is visible, because it can show controls as well as hide them.
void DomainInputDialog::ApplyServerDetailsAllowed() {
  for (int id : {static_cast<int>(kWayServer), static_cast<int>(kHelpServer), static_cast<int>(kServerLabel),
                 static_cast<int>(kServer), static_cast<int>(kAdminLabel), static_cast<int>(kAdmin)}) {
    ShowDlgItem(id, server_details_allowed_);
  }
  ShowDlgItem(kProfileLink, !server_details_allowed_);
}

void DomainInputDialog::ShowImapTypeControls() {
  const int row = Control(kTypeList).selection;
  // The row is -1 while nothing is selected, so the range test has to come before the table is
  // indexed.
  const bool admin = row >= 0 && static_cast<size_t>(row) < kImapServerTypeCount && kImapServerTypes[row].admin_login;
  for (int id : kImapAdminControls) ShowDlgItem(id, admin);
  for (int id : kCapsControls) ShowDlgItem(id, row == static_cast<int>(kOtherRow));
}

// The administrator and capability controls are outside the main list. Showing leaves them to the
// selected type; hiding must switch them off explicitly.
void DomainInputDialog::ShowImapControls(bool show) {
  for (int id : kImapControls) ShowDlgItem(id, show);
  if (show) {
    ShowImapTypeControls();
  } else {
    for (int id : kImapAdminControls) ShowDlgItem(id, false);
    for (int id : kCapsControls) ShowDlgItem(id, false);
  }
}

// With no type selected the fields are disabled but remain visible, so the user can see what the
// type will unlock.
void DomainInputDialog::EnableImapFields() {
  const bool selected = Control(kTypeList).selection >= 0;
  for (int id : kImapFields) EnableDlgItem(id, selected);
  for (int id : kImapAdminControls) EnableDlgItem(id, selected);
}

void DomainInputDialog::ApplySourceVisibility() {
  // Asks the radio buttons rather than source_, because a click changes them at once while source_
  // follows only when the controls are pulled.
  const int source = IsChecked(kSourceExchange) ? kExchange : IsChecked(kSourceLetro) ? kLetro : kImap;
  for (int id : kExchangeControls) EnableDlgItem(id, source == kExchange);
  // Enables the whole IMAP group; EnableImapFields then disables most of it again if no type is
  // selected, so it has to run after this.
  for (int id : kImapControls) EnableDlgItem(id, source == kImap);
  EnableDlgItem(kTypeList, source == kImap);
  EnableDlgItem(kTypeLabel, source == kImap);
  if (source == kExchange) {
    ShowImapControls(false);
    ShowDlgItem(kLetroText, false);
    ShowExchangeControls(true);
  } else if (source == kImap) {
    EnableImapFields();
    ShowExchangeControls(false);
    ShowImapControls(true);
    ShowDlgItem(kLetroText, false);
  } else {
    // The loops above do not cover these two groups, so they are disabled here separately.
    for (int id : kImapAdminControls) EnableDlgItem(id, false);
    for (int id : kCapsControls) EnableDlgItem(id, false);
    ShowExchangeControls(false);
    ShowImapControls(false);
    ShowDlgItem(kLetroText, true);
  }
}

// A failed fetch is only traced. The page stays usable, and the other sources do not need the
// list.
void DomainInputDialog::FillProfileCombo() {
  const HRESULT hr = FillProfileNamesCombo();
  if (FAILED(hr)) {
    TRACE_LINE("DomainInputDialog::FillProfileCombo", TRACE_LEVEL_FATAL, TRACE_CAT_MIGRATION,
               u"Error while trying to fetch Profile List, Error:%08x:", static_cast<uint32_t>(hr));
  }
}

HRESULT DomainInputDialog::FillProfileNamesCombo() {
  FRAME_BEGIN("DomainInputDialog::FillProfileNamesCombo", TRACE_CAT_MIGRATION);
  ControlState& list = State(kProfileList);
  // Profiles are fetched only while the list is empty; later calls just work out the selection
  // again.
  if (list.items.empty()) {
    ProfileSource* source = sheet_->Ports().profiles;
    if (source == nullptr) FRAME_FAIL(E_UNEXPECTED);
    std::vector<std::string> names;
    FRAME_CHECK_HR_NO_ASSERT(source->GetAllProfiles(&names));
    for (const std::string& name : names) {
      std::u16string wide;
      // The names arrive as bytes in the ANSI code page and are converted so that they can be
      // compared with profile_ and shown.
      FRAME_CHECK_HR(CodePageToUtf16(CP_ACP, name, &wide));
      list.items.push_back(wide);
    }
  }
  // Starts with the first entry, or -1 for an empty list, and lets a match with the saved name
  // override it. With three entries and a match on the last, the selection moves from 0 to 2.
  list.selection = list.items.empty() ? -1 : 0;
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (!profile_.empty() && list.items[i] == profile_) list.selection = static_cast<int>(i);
  }
  list.text = list.selection >= 0 ? list.items[static_cast<size_t>(list.selection)] : u"";
  FRAME_RETURN();
}

void DomainInputDialog::OpenHelp(const char16_t* path) {
  std::u16string url;
  DesktopOpener* opener = sheet_->Ports().opener;
  // Without an opener or an address the click does nothing and shows no message.
  if (opener != nullptr && SUCCEEDED(GetHelpArticleUrl(path, &url))) opener->Open(url);
}

void DomainInputDialog::OnClicked(int id) {
  switch (id) {
    case kUseRecent: {
      // Keeps what was typed: if the reload fails, LoadFromSettings is not reached and the members
      // still hold these values.
      PullFromControls();
      if (!IsChecked(kUseRecent)) {
        // Unticking the box empties the record, so the load below shows the defaults.
        sheet_->Settings()->Clear();
      } else {
        // A failed reload keeps the record as it was.
        OwnedPtr<MigrationConfigurationData> previous(sheet_->TakeSettings());
        if (FAILED(sheet_->LoadSettings())) {
          // Gives the old record back to the sheet; Detach releases it first, so the local owner
          // does not free it as well.
          sheet_->PutSettings(previous.Detach());
          ShowError(kFailedSavedSettings);
          use_recent_ = false;
          SetCheck(kUseRecent, false);
          return;
        }
      }
      use_recent_ = IsChecked(kUseRecent);
      LoadFromSettings();
      return;
    }
    case kSourceExchange:
    case kSourceImap:
    case kSourceLetro:
      ApplySourceVisibility();
      return;
    case kSecurityNone:
    case kSecurityStartTls:
      // Choosing a security kind writes its usual port, 143 here and 993 for SSL, over whatever
      // was typed. Only the control changes; port_ follows at the next pull.
      SetControlText(kPort, u"143");
      return;
    case kSecuritySsl:
      SetControlText(kPort, u"993");
      return;
    case kWayProfile:
      // Gives the fetch another chance if the list is still empty after an earlier failure.
      FillProfileCombo();
      return;
    case kPstBrowse: {
      WizardPrompts* prompts = sheet_->Ports().prompts;
      std::u16string chosen;
      if (prompts != nullptr && prompts->ChooseFolder(u"Browse for PST root folder", Control(kPstFolder).text, &chosen)) {
        pst_folder_ = chosen;
        SetControlText(kPstFolder, chosen);
      }
      return;
    }
    case kCapsButton: {
      ImapCapabilitiesDialog dialog(caps_);
      WizardPrompts* prompts = sheet_->Ports().prompts;
      // The capabilities change only when the dialog is accepted; otherwise caps_ keeps its value.
      if (prompts != nullptr && prompts->RunModal(&dialog)) caps_ = dialog.Caps();
      return;
    }
    case kProfileLink:
      OpenHelp(kHelpOutlookProfilePath);
      return;
    case kHelpLink:
      OpenHelp(kHelpStep1Path);
      return;
    default:
      return;
  }
}

// Adopts a newly chosen server type. Only the type list matters here; a change in the profile list
// is read when Next is pressed.
void DomainInputDialog::OnSelectionChanged(int id) {
  if (id != kTypeList) return;
  const int row = Control(kTypeList).selection;
  imap_type_ = row >= 0 ? Control(kTypeList).text : u"";
  EnableImapFields();
  if (row >= 0) {
    // A new type replaces the capabilities and the path prefix with its own defaults, including
    // values set by hand. Host, port and security stay as they are.
    caps_ = static_cast<uint32_t>(kImapServerTypes[row].default_caps);
    prefix_ = kImapServerTypes[row].default_path_prefix;
    SetControlText(kPrefix, prefix_);
  }
  // Runs last so that the administrator and capability controls match the new row.
  ShowImapTypeControls();
}
