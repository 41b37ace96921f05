// Step 2 of the wizard: the cloud domain, the cloud administrator and the
// service account's JSON key file through which every request is
// authorised. Only Next writes the settings; the page rereads them each
// time it is shown.
#pragma once

#include <string>

#include "mivex_ui/page_model.h"

class AuthenticationDialog : public PageModel {
 public:
  enum Id {
    kDomainLabel = 1001,
    kDomain = 1007,
    kAdminLabel = 1202,
    kAdmin = 1203,
    kAdminHelp = 1247,
    kServiceAccountLink = 1263,
    kKeyFileLabel = 1061,
    kKeyFile = 1062,
    kKeyFileBrowse = 1259,
    kKeyFileHelp = 1239,
    kHelpLink = 1123,
  };

  explicit AuthenticationDialog(ExchangeUISheet* sheet);
  static std::span<const ControlSpec> Table();

  void LoadFromSettings();
  HRESULT SaveToSettings();

  void OnInitDialog() override;
  void OnSetActive() override;
  int OnWizardNext() override;

 protected:
  void OnClicked(int id) override;

 private:
  void PushToControls();
  void PullFromControls();

  std::u16string admin_;
  std::u16string key_file_;
  std::u16string domain_;
};
