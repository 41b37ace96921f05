// Step 3 of the wizard: which data to migrate, the date limits of e-mail
// and calendar, the user-list file (or the folder-list file of public
// folders) and, for calendar migrations of a subset of users, the file of
// all users and resources; "Advanced Options" opens AdvancedOptionsDialog.
#pragma once

#include <string>

#include "mivex_ui/calendar_day.h"
#include "mivex_ui/page_model.h"

class MigrationOptionDialog : public PageModel {
 public:
  enum Id {
    kTitle = 1073,
    kEmail = 1013,
    kEmailAll = 1219,
    kEmailStart = 1113,
    kEmailThrough = 1220,
    kEmailEnd = 1139,
    kCalendar = 1015,
    kCalendarAll = 1221,
    kCalendarStart = 1222,
    kCalendarThrough = 1223,
    kCalendarEnd = 1224,
    kContacts = 1076,
    kPublicFolders = 1251,
    kUserListLabel = 1066,
    kUserList = 1067,
    kUserListBrowse = 1068,
    kUserListHelp = 1240,
    kSubset = 1246,
    kAllUsersLabel = 1204,
    kAllUsers = 1205,
    kAllUsersBrowse = 1206,
    kAllUsersHelp = 1248,
    kAdvanced = 1250,
    kSummary = 1255,
    kHelpLink = 1125,
  };

  explicit MigrationOptionDialog(ExchangeUISheet* sheet);
  static std::span<const ControlSpec> Table();

  void LoadFromSettings();
  HRESULT SaveToSettings();
  // The control rules: what may be chosen with the source and the archive
  // switch, and which fields go with which boxes.
  void RefreshControls();

  void OnInitDialog() override;
  void OnSetActive() override;
  int OnWizardBack() override;
  int OnWizardNext() override;

 protected:
  void OnClicked(int id) override;

 private:
  void PushToControls();
  // False (after its box) when a date picker holds no day of its range.
  bool PullFromControls();
  void RefreshSummary();

  bool email_ = true;
  bool contacts_ = true;
  bool calendar_ = true;
  bool public_folders_ = false;
  bool subset_ = false;
  bool all_email_dates_ = true;
  bool all_calendar_dates_ = true;
  CalendarDay email_start_, email_end_, calendar_start_, calendar_end_;
  std::u16string user_list_;
  std::u16string all_users_;
};
