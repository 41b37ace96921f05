// Step 1 of the wizard: the source of the migration (Exchange, IMAP or the
// Letro mail service) and its details. Exchange is reached through server
// and administrator, an Outlook profile or a folder of PST files; IMAP takes
// the server type, security, port, path prefix, search capabilities and, for
// the types where one administrator logs in for every user (Cyrus, Dovecot),
// an administrator account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mivex_ui/page_model.h"

class DomainInputDialog : public PageModel {
 public:
  enum Id {
    kUseRecent = 1112,
    kSourceExchange = 1148,
    kSourceImap = 1147,
    kSourceLetro = 1257,
    kWayServer = 1168,
    kWayProfile = 1169,
    kWayPst = 1170,
    kProfileLink = 1262,
    kServerLabel = 999,
    kServer = 1005,
    kAdminLabel = 1059,
    kAdmin = 1060,
    kProfileLabel = 1171,
    kProfileList = 1172,
    kPstLabel = 1175,
    kPstFolder = 1174,
    kPstBrowse = 1173,
    kTypeLabel = 1192,
    kTypeList = 1193,
    kImapHostLabel = 1000,
    kImapHost = 1006,
    kSecurityLabel = 1157,
    kSecurityNone = 1160,
    kSecuritySsl = 1161,
    kSecurityStartTls = 1162,
    kPortLabel = 1158,
    kPort = 1163,
    kPrefixLabel = 1159,
    kPrefix = 1164,
    kCapsLabel = 1208,
    kCapsButton = 1209,
    kImapAdminLabel = 1215,
    kImapAdmin = 1216,
    kImapPasswordLabel = 1217,
    kImapPassword = 1218,
    kLetroText = 1258,
    kHelpServer = 1236,
    kHelpProfile = 1237,
    kHelpPst = 1238,
    kHelpPrefix = 1241,
    kHelpLink = 1054,
  };
  // Sources and Exchange ways.
  static constexpr int kExchange = 0, kImap = 1, kLetro = 2;
  static constexpr int kByServer = 0, kByProfile = 1, kByPstFolder = 2;

  DomainInputDialog(ExchangeUISheet* sheet, bool mapi_initialized, bool server_details_allowed);
  static std::span<const ControlSpec> Table();

  void LoadFromSettings();
  HRESULT SaveToSettings();
  // Fills the profile list once from the profile store and selects the
  // stored name (the first entry when it is empty or not found).
  HRESULT FillProfileNamesCombo();

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  int OnWizardNext() override;

  int Source() const { return source_; }
  int Way() const { return way_; }
  uint32_t Caps() const { return caps_; }

 protected:
  void OnClicked(int id) override;
  void OnSelectionChanged(int id) override;

 private:
  // Controls <-> members. Pulling fails (after its box) for an IMAP port
  // that is no number or outside 1-65535.
  void PushToControls();
  bool PullFromControls();
  void ResetMembers();

  void ShowExchangeControls(bool show);
  void ShowImapControls(bool show);
  void ShowImapTypeControls();
  void ApplyServerDetailsAllowed();
  void EnableImapFields();
  void ApplySourceVisibility();
  void FillProfileCombo();
  void OpenHelp(const char16_t* path);
  int TypeIndex() const;

  bool mapi_initialized_;
  bool server_details_allowed_;
  int source_;
  int way_;
  bool use_recent_ = false;
  std::u16string server_, admin_, profile_, pst_folder_;
  std::u16string imap_host_, imap_type_, prefix_, imap_admin_, imap_password_;
  int security_ = 0;
  int port_ = 143;
  uint32_t caps_ = 0;
  std::vector<std::u16string> profiles_;
};
