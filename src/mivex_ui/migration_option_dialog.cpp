/*
 * Lets the user choose what to migrate, for which dates and from which list files, and keeps those
 * choices in the sheet's settings. Data moves in a circle: LoadFromSettings fills the members and
 * the controls, RefreshControls applies the rules between the controls, PullFromControls reads
 * them back and SaveToSettings stores the members. Saving does not look at the controls, so the
 * pull has to come first. Both wizard directions pull and save, but only OnWizardNext checks that
 * the choices fit together.
 */
#include "mivex_ui/migration_option_dialog.h"

#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/advanced_options_dialog.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/wizard_help.h"
#include "mivex_ui/wizard_ports.h"
#include "mivex_ui/wizard_texts.h"
#include "utilities/core/function_frame.h"

namespace {

using O = MigrationOptionDialog;
using K = ControlKind;

// The caption of kUserListLabel is a starting value; RefreshControls switches it between accounts
// and folders.
constexpr ControlSpec kControls[] = {
    {O::kTitle, K::kLabel, u"Select the data you wish to migrate", nullptr, nullptr, nullptr},
    {O::kEmail, K::kCheckBox, u"&Email messages", nullptr, nullptr, nullptr},
    {O::kEmailAll, K::kCheckBox, u"&All", nullptr, nullptr, nullptr},
    {O::kEmailStart, K::kDatePicker, nullptr, nullptr, nullptr, nullptr},
    {O::kEmailThrough, K::kLabel, u"Through", nullptr, nullptr, nullptr},
    {O::kEmailEnd, K::kDatePicker, nullptr, nullptr, nullptr, nullptr},
    {O::kCalendar, K::kCheckBox, u"&Calendar", nullptr, nullptr, nullptr},
    {O::kCalendarAll, K::kCheckBox, u"A&ll", nullptr, nullptr, nullptr},
    {O::kCalendarStart, K::kDatePicker, nullptr, nullptr, nullptr, nullptr},
    {O::kCalendarThrough, K::kLabel, u"Through", nullptr, nullptr, nullptr},
    {O::kCalendarEnd, K::kDatePicker, nullptr, nullptr, nullptr, nullptr},
    {O::kContacts, K::kCheckBox, u"Contacts", nullptr, nullptr, nullptr},
    {O::kPublicFolders, K::kCheckBox, u"&Public Folders", nullptr, nullptr, nullptr},
    {O::kUserListLabel, K::kLabel, u"File of accounts to migrate:", nullptr, nullptr, nullptr},
    {O::kUserList, K::kEdit, nullptr, u"/srv/migration/userlist.csv", nullptr, nullptr},
    {O::kUserListBrowse, K::kButton, u"...", nullptr, nullptr, nullptr},
    {O::kUserListHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"The location of the CSV file that specifies the users you want to migrate. A badly formatted file makes the "
     u"migration fail and may corrupt data."},
    {O::kSubset, K::kCheckBox, u"I am migrating a &subset of users", nullptr, nullptr, nullptr},
    {O::kAllUsersLabel, K::kLabel, u"File of all users and &resources:", nullptr, nullptr, nullptr},
    {O::kAllUsers, K::kEdit, nullptr, nullptr, nullptr, nullptr},
    {O::kAllUsersBrowse, K::kButton, u"...", nullptr, nullptr, nullptr},
    {O::kAllUsersHelp, K::kHelpIcon, nullptr, nullptr, nullptr,
     u"The format of this CSV should be similar to the Exchange user migration CSV - the Exchange resource email is "
     u"followed by the Vorlix Tessaly email. Give one mapping per line."},
    {O::kAdvanced, K::kButton, u"Advanced &Options", nullptr, nullptr, nullptr},
    {O::kSummary, K::kReadOnlyText, nullptr, nullptr, nullptr, nullptr},
    {O::kHelpLink, K::kLink, u"Help", nullptr, nullptr, nullptr},
};

// An unset setting holds a null pointer, which becomes an empty string here.
std::u16string TextOf(const CoTaskMemStringW& text) { return text.get() != nullptr ? text.get() : u""; }

// A saved date, or today for an empty or unreadable one.
CalendarDay DayOf(const CoTaskMemStringW& text) {
  CalendarDay day;
  return CalendarDay::Parse(TextOf(text), &day) ? day : CalendarDay::Today();
}

}  // namespace

MigrationOptionDialog::MigrationOptionDialog(ExchangeUISheet* sheet)
    : PageModel(sheet, 107, u"Step 3 of 3 : Migration Settings", kControls) {}

std::span<const ControlSpec> MigrationOptionDialog::Table() { return kControls; }

// For switches that were never set, email, calendar and contacts start ticked and public folders
// unticked.
void MigrationOptionDialog::LoadFromSettings() {
  using M = MigrationConfigurationData;
  const M* s = sheet_->Settings();
  email_ = M::SwitchOr(s->is_migrate_email, true);
  calendar_ = M::SwitchOr(s->is_migrate_calendar, true);
  contacts_ = M::SwitchOr(s->is_migrate_contacts, true);
  public_folders_ = M::SwitchOr(s->is_migrate_public_folders, false);
  user_list_ = TextOf(s->migration_user_list_filename);
  // "All" needs both dates to be missing. If a start is saved without an end, the box is off and
  // DayOf puts today in the end picker.
  all_email_dates_ = !M::Filled(s->email_migration_start_date) && !M::Filled(s->email_migration_end_date);
  all_calendar_dates_ = !M::Filled(s->calendar_migration_start_date) && !M::Filled(s->calendar_migration_end_date);
  email_start_ = DayOf(s->email_migration_start_date);
  email_end_ = DayOf(s->email_migration_end_date);
  calendar_start_ = DayOf(s->calendar_migration_start_date);
  calendar_end_ = DayOf(s->calendar_migration_end_date);
  all_users_ = TextOf(s->id_mapping_filename);
  // The subset choice has no setting of its own and is derived: a mapping file that is named and
  // differs from the user list means a subset. An empty name, or the same file in both fields,
  // gives false.
  subset_ = !all_users_.empty() && all_users_ != user_list_;
  // The controls must hold the loaded values before RefreshControls runs, since its rules read the
  // check boxes and not the members.
  PushToControls();
  RefreshControls();
}

// Copies the members as they are, without applying the rules between them; a call to
// RefreshControls has to follow.
void MigrationOptionDialog::PushToControls() {
  SetCheck(kEmail, email_);
  SetCheck(kCalendar, calendar_);
  SetCheck(kContacts, contacts_);
  SetCheck(kPublicFolders, public_folders_);
  SetCheck(kSubset, subset_);
  SetCheck(kEmailAll, all_email_dates_);
  SetCheck(kCalendarAll, all_calendar_dates_);
  SetControlText(kEmailStart, email_start_.Text());
  SetControlText(kEmailEnd, email_end_.Text());
  SetControlText(kCalendarStart, calendar_start_.Text());
  SetControlText(kCalendarEnd, calendar_end_.Text());
  SetControlText(kUserList, user_list_);
  SetControlText(kAllUsers, all_users_);
}

bool MigrationOptionDialog::PullFromControls() {
  email_ = IsChecked(kEmail);
  calendar_ = IsChecked(kCalendar);
  contacts_ = IsChecked(kContacts);
  public_folders_ = IsChecked(kPublicFolders);
  subset_ = IsChecked(kSubset);
  all_email_dates_ = IsChecked(kEmailAll);
  all_calendar_dates_ = IsChecked(kCalendarAll);
  user_list_ = Control(kUserList).text;
  all_users_ = Control(kAllUsers).text;
  // Each day is parsed straight into its member, so an unreadable third picker leaves the first
  // two already updated. Nothing is saved then, because both callers stop on false. All four
  // pickers are read, including disabled ones.
  for (auto [id, day] : {std::pair{kEmailStart, &email_start_}, std::pair{kEmailEnd, &email_end_},
                         std::pair{kCalendarStart, &calendar_start_}, std::pair{kCalendarEnd, &calendar_end_}}) {
    if (!CalendarDay::Parse(Control(id).text, day)) {
      ShowInvalidParameter(kInvalidDateRange);
      return false;
    }
  }
  return true;
}

// Works from top to bottom, as later steps read boxes that earlier ones may have cleared. Ticking
// public folders, for instance, clears email, calendar and contacts, which clears both "All"
// boxes, disables the date pickers and hides the subset fields. The members are not touched; they
// follow at the next PullFromControls.
void MigrationOptionDialog::RefreshControls() {
  using M = MigrationConfigurationData;
  const M* s = sheet_->Settings();
  const bool exchange = M::SwitchOr(s->is_exchange, true);
  const bool archive = M::SwitchOr(s->is_migrate_to_kestrum, false);
  const bool folders_allowed = exchange && !archive;
  EnableDlgItem(kPublicFolders, folders_allowed);
  // Disabling is not enough: PullFromControls reads disabled boxes too, so a tick left behind
  // would be saved.
  if (!folders_allowed) SetCheck(kPublicFolders, false);
  const bool folders = IsChecked(kPublicFolders);
  EnableDlgItem(kEmail, !folders);
  // Works one way: unticking public folders enables email again but does not tick it.
  if (folders) SetCheck(kEmail, false);
  // With a source other than Exchange, or with the archive switch on, email is the one kind of
  // data left to choose.
  const bool others_allowed = exchange && !folders && !archive;
  for (int id : {static_cast<int>(kCalendar), static_cast<int>(kContacts)}) {
    EnableDlgItem(id, others_allowed);
    if (!others_allowed) SetCheck(id, false);
  }
  struct DateRow {
    int box, all, start, through, end;
  };
  for (const DateRow& row : {DateRow{kEmail, kEmailAll, kEmailStart, kEmailThrough, kEmailEnd},
                             DateRow{kCalendar, kCalendarAll, kCalendarStart, kCalendarThrough, kCalendarEnd}}) {
    const bool on = IsChecked(row.box);
    EnableDlgItem(row.all, on);
    // Unticking email and ticking it again therefore leaves "All" off and the date pickers
    // enabled.
    if (!on) SetCheck(row.all, false);
    const bool pickers = on && !IsChecked(row.all);
    for (int id : {row.start, row.through, row.end}) EnableDlgItem(id, pickers);
  }
  // Read after the rules above, which may just have cleared the calendar box.
  const bool calendar = IsChecked(kCalendar);
  ShowDlgItem(kSubset, calendar);
  if (!calendar) SetCheck(kSubset, false);
  const bool subset = IsChecked(kSubset);
  for (int id : {static_cast<int>(kAllUsersLabel), static_cast<int>(kAllUsers), static_cast<int>(kAllUsersBrowse),
                 static_cast<int>(kAllUsersHelp)}) {
    // Hiding the field keeps its text, so all_users_ may be filled although subset_ is false;
    // SaveToSettings and OnWizardNext both allow for that.
    ShowDlgItem(id, subset);
  }
  SetControlText(kUserListLabel, folders ? u"File of folders to migrate:" : u"File of accounts to migrate:");
  // Keeps the label's caption equal to the text just set, so both give the same wording.
  State(kUserListLabel).caption = Control(kUserListLabel).text;
}

HRESULT MigrationOptionDialog::SaveToSettings() {
  FRAME_BEGIN("MigrationOptionDialog::SaveToSettings", TRACE_CAT_MIGRATION);
  using M = MigrationConfigurationData;
  M* s = sheet_->Settings();
  FRAME_CHECK_HR(M::SetSwitch(&s->is_migrate_email, email_));
  FRAME_CHECK_HR(M::SetSwitch(&s->is_migrate_calendar, calendar_));
  FRAME_CHECK_HR(M::SetSwitch(&s->is_migrate_contacts, contacts_));
  FRAME_CHECK_HR(M::SetSwitch(&s->is_migrate_public_folders, public_folders_));
  FRAME_CHECK_HR(M::SetText(&s->migration_user_list_filename, user_list_.c_str()));
  // A null text stands for "no limit". With both dates of a pair stored this way, LoadFromSettings
  // ticks "All" again.
  FRAME_CHECK_HR(M::SetText(&s->email_migration_start_date, all_email_dates_ ? nullptr : email_start_.Text().c_str()));
  FRAME_CHECK_HR(M::SetText(&s->email_migration_end_date, all_email_dates_ ? nullptr : email_end_.Text().c_str()));
  FRAME_CHECK_HR(
      M::SetText(&s->calendar_migration_start_date, all_calendar_dates_ ? nullptr : calendar_start_.Text().c_str()));
  FRAME_CHECK_HR(
      M::SetText(&s->calendar_migration_end_date, all_calendar_dates_ ? nullptr : calendar_end_.Text().c_str()));
  // Without a subset an empty name is stored whatever the hidden field holds, and the next load
  // then finds no subset.
  FRAME_CHECK_HR(M::SetText(&s->id_mapping_filename, subset_ ? all_users_.c_str() : u""));
  FRAME_RETURN();
}

// Built from the saved settings, so edits on this page that have not been saved yet play no part
// in it.
void MigrationOptionDialog::RefreshSummary() {
  SetControlText(kSummary, AdvancedOptionsDialog::BuildOptionsSummary(sheet_->Settings()));
}

void MigrationOptionDialog::OnInitDialog() {
  LoadFromSettings();
  RefreshSummary();
}

// Loads again at each activation, since the rules depend on settings such as the source, which may
// have changed while another page was shown.
void MigrationOptionDialog::OnSetActive() {
  sheet_->SetWizardButtons(true, true);
  LoadFromSettings();
  RefreshSummary();
}

// Going back keeps the choices but skips the checks of OnWizardNext; an unreadable date or a
// failed save still holds the user here.
int MigrationOptionDialog::OnWizardBack() {
  if (!PullFromControls()) return -1;
  return FAILED(SaveToSettings()) ? -1 : 0;
}

int MigrationOptionDialog::OnWizardNext() {
  if (!PullFromControls()) return -1;
  // The order of the dates matters only for a range in use. Equal days pass, so a range of a
  // single day is allowed.
  if (email_ && !all_email_dates_ && email_start_.Ordinal() > email_end_.Ordinal()) {
    return ShowInvalidParameter(kInvalidDateRange);
  }
  if (!email_ && !contacts_ && !calendar_ && !public_folders_) return ShowInvalidParameter(kNothingToMigrate);
  if (calendar_ && !all_calendar_dates_ && calendar_start_.Ordinal() > calendar_end_.Ordinal()) {
    return ShowInvalidParameter(kInvalidDateRange);
  }
  // RefreshControls already clears these boxes when the switch is on; the test here covers the
  // values actually about to be saved.
  if (MigrationConfigurationData::SwitchOr(sheet_->Settings()->is_migrate_to_kestrum, false) &&
      (contacts_ || calendar_ || public_folders_)) {
    return ShowInvalidParameter(kOnlyEmailToKestrum);
  }
  // Public folders may go on without a list file; the other kinds of data need one.
  if (user_list_.empty() && !public_folders_) return ShowInvalidParameter(kInvalidUserList);
  if (calendar_) {
    // The question depends on the mapping field: empty asks about identical addresses, filled with
    // a subset asks about the file of all users, and filled without a subset asks about the user
    // file.
    const char16_t* question = all_users_.empty() ? kIdenticalAddressesQuestion
                               : subset_           ? kAllUsersFileQuestion
                                                   : kUsersFileQuestion;
    WizardPrompts* prompts = sheet_->Ports().prompts;
    // Without prompts the question cannot be answered, and the page stays as if the user had said
    // no.
    if (prompts == nullptr || !prompts->AskYesNo(question, kProductCaption)) return -1;
  }
  return FAILED(SaveToSettings()) ? -1 : 0;
}

void MigrationOptionDialog::OnClicked(int id) {
  switch (id) {
    // These are the boxes whose state RefreshControls reads. Contacts is absent because no other
    // control depends on it.
    case kEmail:
    case kEmailAll:
    case kCalendar:
    case kCalendarAll:
    case kSubset:
    case kPublicFolders:
      RefreshControls();
      return;
    case kUserListBrowse:
    case kAllUsersBrowse: {
      const int field = id == kUserListBrowse ? kUserList : kAllUsers;
      // The current path goes in and the chosen one comes back through the same string.
      std::u16string text = Control(field).text;
      BrowseForFile(&text);
      SetControlText(field, text);
      return;
    }
    case kAdvanced: {
      AdvancedOptionsDialog dialog(sheet_->Settings());
      WizardPrompts* prompts = sheet_->Ports().prompts;
      // The dialog was given the sheet's own settings, which the rules read as well, so they are
      // applied again once it is accepted. The page is not reloaded, as that would discard edits
      // not yet saved.
      if (prompts != nullptr && prompts->RunModal(&dialog)) RefreshControls();
      RefreshSummary();
      return;
    }
    case kHelpLink: {
      std::u16string url;
      DesktopOpener* opener = sheet_->Ports().opener;
      // Without an opener or an address the click does nothing.
      if (opener != nullptr && SUCCEEDED(GetHelpArticleUrl(kHelpStep3Path, &url))) opener->Open(url);
      return;
    }
    default:
      return;
  }
}
