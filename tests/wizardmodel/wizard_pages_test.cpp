// The sheet and its first three pages driven through the model: where the
// wizard opens, Step 1's source and type rules, the recent-settings box,
// the capabilities, the field checks of all three steps, Step 3's control
// rules and questions, the cancel question and a save that fails.
#include <cerrno>

#include "mivex_ui/advanced_options_dialog.h"
#include "mivex_ui/authentication_dialog.h"
#include "mivex_ui/domain_input_dialog.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "mivex_ui/imap_capabilities_dialog.h"
#include "mivex_ui/migration_option_dialog.h"
#include "mivex_ui/wizard_texts.h"
#include "support/faulty_file_system.h"
#include "wizard_fixture.h"

namespace {

using D = DomainInputDialog;
using A = AuthenticationDialog;
using O = MigrationOptionDialog;

// Drives the wizard through its model: a test writes a settings file, opens a host, moves the
// sheet with Next, Back or SetActivePage, and compares controls, the settings record and the
// recorded boxes with what it expects. The pages share the one record that the sheet's Settings
// returns, so a value typed on a page is often checked there after the sheet has moved on. Many
// table rows open a new host, which replaces the last one. The recordings in the prompts grow
// through a test, so checks look at the newest entry.
const std::string kComplete =
    "<VorlixDomain>d.example</VorlixDomain><ServiceAccountJsonPath>/k.json</ServiceAccountJsonPath>"
    "<MigrationUserListFilename>/u.csv</MigrationUserListFilename>";
// This must follow kComplete, because constants in one file are built in order. Neither text names
// an administrator, yet a file with these values counts as complete; a test that leaves Step 2 by
// Next has to type one.
const std::string kImapComplete = kComplete +
                                  "<IsExchange value=\"false\"/><ServerName>imap.example</ServerName>"
                                  "<IMAPPortNumber value=\"143\"/><IMAPSecurityType value=\"0\"/>";

class WizardPagesTest : public WizardFixture {
 protected:
  std::u16string LastMessage() const { return prompts_.messages.empty() ? u"" : prompts_.messages.back().text; }
  // Step 1 on IMAP with a type chosen and a host typed.
  D* ImapStep1(int type_row) {
    // Each call opens a new host with MAPI off. The type is chosen before the server's name is
    // typed, because the IMAP fields stay disabled until there is a type.
    WizardHost* host = Open(false);
    D* step1 = host->Step1();
    step1->SetChecked(D::kSourceImap, true);
    step1->Select(D::kTypeList, type_row);
    step1->SetText(D::kImapHost, u"imap.example");
    return step1;
  }
};

TEST_F(WizardPagesTest, TheWizardOpensOnReviewOnlyForASettingsFileItCanRun) {
  // Rows two and three use the same file and differ only in MAPI, which shows that complete
  // Exchange settings lead to Review only when MAPI has started. The last row lacks the key path
  // and the user list.
  struct Case {
    const char* name;
    std::string elements;
    bool mapi;
    size_t page;
  } const cases[] = {
      {"complete imap", kImapComplete, false, kReviewPage},
      {"complete exchange without mapi", kComplete + "<IsExchange value=\"true\"/>", false, kStep1Page},
      {"complete exchange with mapi", kComplete + "<IsExchange value=\"true\"/>", true, kReviewPage},
      {"incomplete", "<VorlixDomain>d.example</VorlixDomain>", true, kStep1Page},
  };
  for (const Case& c : cases) {
    WriteConfig(Document(c.elements));
    WizardHost* host = Open(c.mapi);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Sheet()->ActiveIndex(), c.page) << c.name;
    EXPECT_EQ(host->Sheet()->PageCount(), 7u);
  }
}

TEST_F(WizardPagesTest, BadSettingsOpenAnEmptyStep1) {
  // The first text is not XML at all. The second is well formed but carries a DOCTYPE, and it must
  // be turned down just the same.
  for (const std::string& content : {std::string("junk <<"), std::string("<?xml version=\"1.0\"?><!DOCTYPE x []><x/>")}) {
    WriteConfig(content);
    WizardHost* host = Open(true);
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep1Page);
    EXPECT_FALSE(host->SettingsComplete());
    EXPECT_EQ(host->Step1()->Control(D::kServer).text, u"");
  }
  EXPECT_FALSE(trace_.LinesWith("Unable to parse given xml").empty());
}

TEST_F(WizardPagesTest, Step1ShowsTheControlsOfTheSourceWayAndType) {
  // A row lists only the controls it cares about; an id in neither list is not checked. Rows two
  // and three open with kind 8, and the saved way 0 of row three still comes out as the profile
  // way.
  struct Case {
    const char* name;
    bool mapi;
    int kind;
    std::string saved;
    int type_row;  // -1: none chosen
    int expect_source;
    int expect_way;
    std::vector<int> visible;
    std::vector<int> hidden;
  } const cases[] = {
      {"exchange server way", true, 6, "", -1, D::kExchange, D::kByServer, {D::kServer, D::kAdmin, D::kWayServer},
       {D::kProfileLink, D::kTypeList, D::kLetroText}},
      {"kind 8 hides the server way", true, 8, "", -1, D::kExchange, D::kByProfile, {D::kProfileLink, D::kWayProfile},
       {D::kServer, D::kAdmin, D::kWayServer}},
      {"kind 8 opens a saved way 0 as 1", true, 8, "<IsExchange value=\"true\"/><MivexSource value=\"0\"/>", -1,
       D::kExchange, D::kByProfile, {D::kProfileList}, {D::kWayServer}},
      {"no mapi opens on imap (a file without a type reads Other)", false, 6, "", -1, D::kImap, D::kByServer,
       {D::kTypeList, D::kPort, D::kCapsButton}, {D::kServer, D::kImapAdmin}},
      {"cyrus shows the admin fields", false, 6, "", 3, D::kImap, D::kByServer, {D::kImapAdmin, D::kImapPassword},
       {D::kCapsButton}},
      {"other shows the capabilities", false, 6, "", 8, D::kImap, D::kByServer, {D::kCapsButton},
       {D::kImapAdmin}},
      {"letro", false, 6, "<IsExchange value=\"false\"/><IMAPServerType>letro</IMAPServerType>", -1, D::kLetro,
       D::kByServer, {D::kLetroText}, {D::kTypeList, D::kServer, D::kImapHost}},
  };
  for (const Case& c : cases) {
    // An empty saved text still writes a file with a bare root element, and such a file gives the
    // type Other. That differs from having no file, which leaves the type unchosen, as the end of
    // this test shows.
    WriteConfig(Document(c.saved));
    WizardHost* host = Open(c.mapi, c.kind);
    D* step1 = host->Step1();
    if (c.type_row >= 0) step1->Select(D::kTypeList, c.type_row);
    EXPECT_EQ(step1->Source(), c.expect_source) << c.name;
    EXPECT_EQ(step1->Way(), c.expect_way) << c.name;
    for (int id : c.visible) EXPECT_TRUE(step1->Control(id).visible) << c.name << " " << id;
    for (int id : c.hidden) EXPECT_FALSE(step1->Control(id).visible) << c.name << " " << id;
    EXPECT_EQ(step1->Control(D::kSourceExchange).enabled, c.mapi) << c.name;
  }
  // Without a type the IMAP fields are disabled; a type fills its prefix.
  std::filesystem::remove(ConfigPath());
  D* step1 = Open(false)->Step1();
  EXPECT_FALSE(step1->Control(D::kImapHost).enabled);
  step1->SetChecked(D::kSourceExchange, true);
  EXPECT_TRUE(step1->Control(D::kSourceImap).checked);
  step1->Select(D::kTypeList, 3);
  EXPECT_TRUE(step1->Control(D::kImapHost).enabled);
  EXPECT_EQ(step1->Control(D::kPrefix).text, u"INBOX");
  EXPECT_EQ(step1->Caps(), 0x3Fu);
}

// A store layer that opens an organisation by server name (this program's,
// which reports kind 8) keeps the server way and a saved server and
// administrator, as the console's lab command line takes them.
TEST_F(WizardPagesTest, ALayerThatOpensServersKeepsTheServerWayAtKind8) {
  WriteConfig(Document("<IsExchange value=\"true\"/><MivexSource value=\"0\"/><ServerName>EX01</ServerName>"
                       "<ExchangeAdmin>admin</ExchangeAdmin>"));
  // Kind 8 alone would turn the saved way 0 into the profile way, as the table above has it. The
  // third argument makes the difference: the server way stays, and the saved server and
  // administrator reach their fields.
  D* step1 = Open(true, 8, true)->Step1();
  EXPECT_EQ(step1->Way(), D::kByServer);
  for (int id : {D::kWayServer, D::kServer, D::kAdmin}) EXPECT_TRUE(step1->Control(id).visible) << id;
  EXPECT_FALSE(step1->Control(D::kProfileLink).visible);
  EXPECT_EQ(step1->Control(D::kServer).text, u"EX01");
  EXPECT_EQ(step1->Control(D::kAdmin).text, u"admin");
}

TEST_F(WizardPagesTest, SecurityChoicesSetThePort) {
  D* step1 = ImapStep1(5);
  step1->SetChecked(D::kSecuritySsl, true);
  EXPECT_EQ(step1->Control(D::kPort).text, u"993");
  step1->SetChecked(D::kSecurityNone, true);
  EXPECT_EQ(step1->Control(D::kPort).text, u"143");
  // SSL is chosen again to bring the port back to 993. Without this the field would already hold
  // 143 from the step before, and the check after STARTTLS would pass even if that choice did
  // nothing.
  step1->SetChecked(D::kSecuritySsl, true);
  step1->SetChecked(D::kSecurityStartTls, true);
  EXPECT_EQ(step1->Control(D::kPort).text, u"143");
}

TEST_F(WizardPagesTest, PortsOutsideTheirRangeKeepThePage) {
  // Text that is not a whole number, the empty text included, gets one message; numbers that parse
  // but lie outside the range get the other. For example 70000 is read as a number and then
  // refused, since 65535 is the highest port accepted.
  struct Case {
    const char16_t* port;
    const char16_t* message;
  } const cases[] = {{u"abc", kNotAnInteger}, {u"0", kInvalidPort}, {u"-1", kInvalidPort},
                     {u"70000", kInvalidPort}, {u"", kNotAnInteger}};
  for (const Case& c : cases) {
    D* step1 = ImapStep1(5);
    step1->SetText(D::kPort, c.port);
    host_->Sheet()->Next();
    EXPECT_EQ(host_->Sheet()->ActiveIndex(), kStep1Page) << U8(c.port);
    EXPECT_EQ(LastMessage(), c.message) << U8(c.port);
    EXPECT_EQ(prompts_.messages.back().caption, kInvalidParameterCaption);
  }
  D* step1 = ImapStep1(5);
  step1->SetText(D::kPort, u"65535");
  host_->Sheet()->Next();
  EXPECT_EQ(host_->Sheet()->ActiveIndex(), kStep2Page);
  EXPECT_EQ(host_->Sheet()->Settings()->imap_port_number->value, 65535u);
}

TEST_F(WizardPagesTest, LetroWritesItsFixedValues) {
  WizardHost* host = Open(false);
  host->Step1()->SetChecked(D::kSourceLetro, true);
  // The type list and both server fields are hidden for this source, so Next has to fill the
  // record from fixed values. The capabilities come to 14, which is 8 + 4 + 2.
  host->Sheet()->Next();
  ASSERT_EQ(host->Sheet()->ActiveIndex(), kStep2Page);
  const MigrationConfigurationData* s = host->Sheet()->Settings();
  EXPECT_EQ(U8(s->server_name), "imap.letro.vorlix.example");
  EXPECT_EQ(U8(s->imap_server_type), "letro");
  EXPECT_EQ(s->imap_port_number->value, 993u);
  EXPECT_EQ(s->imap_security_type->value, 1u);
  EXPECT_EQ(s->imap_search_caps->value, 14u);
  EXPECT_FALSE(s->is_exchange->value);
}

TEST_F(WizardPagesTest, CapabilitiesOfOtherServersSurviveBackNextAndASave) {
  D* step1 = ImapStep1(8);
  // Type row 8 starts with 0xA, which is 8 + 2. After the scripted dialog the value is 0x3, which
  // is 2 + 1, so one bit went off and another came on.
  EXPECT_EQ(step1->Caps(), 0xAu);
  prompts_.modal = [](ModalDialogModel* dialog) {
    dialog->SetChecked(ImapCapabilitiesDialog::kByDeleted, false);
    dialog->SetChecked(ImapCapabilitiesDialog::kBySize, true);
    dialog->SetChecked(ImapCapabilitiesDialog::kByDeleted, true);
    dialog->SetChecked(ImapCapabilitiesDialog::kByRange, false);
  };
  step1->Click(D::kCapsButton);
  EXPECT_EQ(step1->Caps(), 0x3u);
  ExchangeUISheet* sheet = host_->Sheet();
  sheet->Next();
  ASSERT_EQ(sheet->ActiveIndex(), kStep2Page);
  sheet->Back();
  ASSERT_EQ(sheet->ActiveIndex(), kStep1Page);
  EXPECT_EQ(step1->Caps(), 0x3u);
  sheet->Next();
  CoTaskMemStringW path;
  ASSERT_EQ(MigrationConfigurationData::GetConfigFilePath(&path), S_OK);
  ASSERT_EQ(sheet->Settings()->SaveToFile(path.get()), S_OK);
  EXPECT_NE(ReadConfig().find("<IMAPSearchCaps value=\"3\"/>"), std::string::npos);
  // A new wizard on the saved file keeps them too.
  D* reopened = Open(false)->Step1();
  EXPECT_EQ(reopened->Caps(), 0x3u);
  // Cancel in the dialog changes nothing.
  prompts_.modal_ok = false;
  reopened->Click(D::kCapsButton);
  EXPECT_EQ(reopened->Caps(), 0x3u);
}

TEST_F(WizardPagesTest, TheRecentSettingsBoxClearsAndReloads) {
  WriteConfig(Document(kImapComplete + "<VorlixCalvaneAdminUser>a@d.example</VorlixCalvaneAdminUser>"
                                       "<IsMigrateContacts value=\"false\"/>"));
  WizardHost* host = Open(false);
  ExchangeUISheet* sheet = host->Sheet();
  // The file is complete, so the wizard opens on Review and has to be moved to Step 1 first.
  sheet->SetActivePage(kStep1Page);
  D* step1 = host->Step1();
  EXPECT_EQ(step1->Control(D::kImapHost).text, u"imap.example");
  step1->SetChecked(D::kUseRecent, true);
  EXPECT_TRUE(step1->Control(D::kUseRecent).checked);
  // Unchecking clears the whole record, not just this page: Steps 2 and 3 are visited next to see
  // that their fields went blank too.
  step1->SetChecked(D::kUseRecent, false);
  EXPECT_EQ(step1->Control(D::kImapHost).text, u"");
  sheet->SetActivePage(kStep2Page);
  EXPECT_EQ(host->Step2()->Control(A::kDomain).text, u"");
  EXPECT_EQ(host->Step2()->Control(A::kAdmin).text, u"");
  sheet->SetActivePage(kStep3Page);
  // The file turned contacts off. The box is checked now because a cleared record falls back to
  // the default, which is on.
  EXPECT_TRUE(host->Step3()->Control(O::kContacts).checked);
  EXPECT_EQ(host->Step3()->Control(O::kUserList).text, u"");
  // A reload that fails keeps the record and unchecks the box.
  std::filesystem::remove(ConfigPath());
  sheet->SetActivePage(kStep1Page);
  // A value put straight into the record plays the part of the user's work. If the failed reload
  // cleared or replaced the record, this domain would be gone.
  MigrationConfigurationData::SetText(&sheet->Settings()->vorlix_domain, u"kept.example");
  step1->SetChecked(D::kUseRecent, true);
  EXPECT_EQ(LastMessage(), kFailedSavedSettings);
  EXPECT_EQ(prompts_.messages.back().caption, kErrorCaption);
  EXPECT_FALSE(step1->Control(D::kUseRecent).checked);
  EXPECT_EQ(U8(sheet->Settings()->vorlix_domain), "kept.example");
}

TEST_F(WizardPagesTest, ProfilesComeFromTheProfileSource) {
  WriteConfig(Document("<IsExchange value=\"true\"/><MivexSource value=\"1\"/>"
                       "<ExchangeProfileName>Lab Organisation</ExchangeProfileName>"));
  WizardHost* host = Open(true);
  D* step1 = host->Step1();
  EXPECT_EQ(step1->Control(D::kProfileList).items.size(), 2u);
  EXPECT_EQ(step1->Control(D::kProfileList).text, u"Lab Organisation");
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep2Page);
  EXPECT_EQ(U8(host->Sheet()->Settings()->exchange_profile_name), "Lab Organisation");
  EXPECT_FALSE(trace_.LinesWith("Exchange Server version information: Full = 15.1.2507.6").empty());
  // An empty profile store: nothing to choose, Next refused.
  profiles_.names.clear();
  WriteConfig(Document("<IsExchange value=\"true\"/><MivexSource value=\"1\"/>"));
  host = Open(true);
  host->Sheet()->Next();
  EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep1Page);
  EXPECT_EQ(LastMessage(), kInvalidSourceServer);
}

TEST_F(WizardPagesTest, Step2ChecksInOrderAndKeepsOnlyTheJsonForm) {
  // kImapComplete already holds the JSON key path, so this file carries both forms of the service
  // account at once.
  WriteConfig(Document(kImapComplete + "<ServiceAccountEmail>sa@p.example</ServiceAccountEmail>"
                                       "<ServiceAccountKeyPath>/k.p12</ServiceAccountKeyPath>"));
  WizardHost* host = Open(false);
  ExchangeUISheet* sheet = host->Sheet();
  sheet->SetActivePage(kStep2Page);
  A* step2 = host->Step2();
  // Where several fields are bad, the message is for the first one checked: key file, then
  // administrator, then domain. Row two leaves both the administrator and the domain empty and
  // must complain of the administrator. Row four fails for the space after the @ sign.
  struct Case {
    const char16_t* key;
    const char16_t* admin;
    const char16_t* domain;
    const char16_t* message;
  } const cases[] = {
      {u"", u"a@b.example", u"d.example", kInvalidKeyFile},
      {u"/k.json", u"", u"", kInvalidSuperAdmin},
      {u"/k.json", u"no-at-sign", u"d.example", kInvalidSuperAdmin},
      {u"/k.json", u"a@b c.example", u"", kInvalidSuperAdmin},
      {u"/k.json", u"a@b.example", u"", kInvalidDomain},
  };
  for (const Case& c : cases) {
    step2->SetText(A::kKeyFile, c.key);
    step2->SetText(A::kAdmin, c.admin);
    step2->SetText(A::kDomain, c.domain);
    sheet->Next();
    EXPECT_EQ(sheet->ActiveIndex(), kStep2Page);
    EXPECT_EQ(LastMessage(), c.message) << U8(c.admin);
  }
  // Back keeps nothing typed here.
  step2->SetText(A::kDomain, u"typed.example");
  sheet->Back();
  // The domain still comes from the file: neither the refused moves above, the last with an empty
  // domain, nor Back wrote to the record.
  EXPECT_EQ(U8(sheet->Settings()->vorlix_domain), "d.example");
  sheet->Next();
  ASSERT_EQ(sheet->ActiveIndex(), kStep2Page);
  EXPECT_EQ(step2->Control(A::kDomain).text, u"d.example");
  // A key file chosen over the saved e-mail form leaves only the JSON form.
  step2->SetText(A::kKeyFile, u"");
  prompts_.file_answer = u"/home/keys/new.json";
  // With the field empty, browsing starts in Downloads under HOME, which SetUp pointed at the
  // test's folder.
  step2->Click(A::kKeyFileBrowse);
  EXPECT_EQ(prompts_.file_requests.back().first, Utf8ToUtf16(folder_.path() + "/Downloads/"));
  EXPECT_EQ(step2->Control(A::kKeyFile).text, u"/home/keys/new.json");
  step2->SetText(A::kAdmin, u"a@b.example");
  sheet->Next();
  ASSERT_EQ(sheet->ActiveIndex(), kStep3Page);
  const MigrationConfigurationData* s = sheet->Settings();
  EXPECT_EQ(U8(s->service_account_json_path), "/home/keys/new.json");
  // Both fields must be null and not merely empty, which is what "(unset)" tells apart.
  EXPECT_EQ(U8(s->service_account_email), "(unset)");
  EXPECT_EQ(U8(s->service_account_key_path), "(unset)");
  EXPECT_EQ(s->HasRequiredFields(), S_OK);
}

TEST_F(WizardPagesTest, BrowsingFromAFolderEmptiesTheFieldOnCancel) {
  WizardHost* host = Open(false);
  host->Sheet()->SetActivePage(kStep2Page);
  A* step2 = host->Step2();
  // A text ending in a slash is taken as a folder to start in, and an empty answer, meaning
  // Cancel, leaves the field empty. A full file path is offered as the file name instead, and
  // Cancel then keeps it.
  step2->SetText(A::kKeyFile, u"/srv/keys/");
  prompts_.file_answer.clear();
  step2->Click(A::kKeyFileBrowse);
  EXPECT_EQ(prompts_.file_requests.back().first, u"/srv/keys/");
  EXPECT_EQ(step2->Control(A::kKeyFile).text, u"");
  step2->SetText(A::kKeyFile, u"/srv/keys/a.json");
  step2->Click(A::kKeyFileBrowse);
  EXPECT_EQ(prompts_.file_requests.back().second, u"/srv/keys/a.json");
  EXPECT_EQ(step2->Control(A::kKeyFile).text, u"/srv/keys/a.json");
}

TEST_F(WizardPagesTest, Step3ControlRulesFollowSourceArchiveAndBoxes) {
  // calendar_enabled serves for two checks, because a calendar box that is disabled must also be
  // unchecked. In the archive row only e-mail stays available of the three, although the source is
  // Exchange.
  struct Case {
    const char* name;
    std::string saved;
    int click;  // a box to check first, or 0
    bool folders_enabled, email_enabled, calendar_enabled, subset_visible;
    const char16_t* label;
  } const cases[] = {
      {"exchange", "<IsExchange value=\"true\"/>", 0, true, true, true, true, u"File of accounts to migrate:"},
      {"public folders", "<IsExchange value=\"true\"/>", O::kPublicFolders, true, false, false, false,
       u"File of folders to migrate:"},
      {"imap", "<IsExchange value=\"false\"/>", 0, false, true, false, false, u"File of accounts to migrate:"},
      {"archive", "<IsExchange value=\"true\"/><IsMigrateToKestrum value=\"true\"/>", 0, false, true, false, false,
       u"File of accounts to migrate:"},
  };
  for (const Case& c : cases) {
    WriteConfig(Document(c.saved));
    WizardHost* host = Open(true);
    host->Sheet()->SetActivePage(kStep3Page);
    O* step3 = host->Step3();
    if (c.click != 0) step3->SetChecked(c.click, true);
    EXPECT_EQ(step3->Control(O::kPublicFolders).enabled, c.folders_enabled) << c.name;
    EXPECT_EQ(step3->Control(O::kEmail).enabled, c.email_enabled) << c.name;
    EXPECT_EQ(step3->Control(O::kCalendar).enabled, c.calendar_enabled) << c.name;
    EXPECT_EQ(step3->Control(O::kCalendar).checked, c.calendar_enabled) << c.name;
    EXPECT_EQ(step3->Control(O::kSubset).visible, c.subset_visible) << c.name;
    EXPECT_EQ(step3->Control(O::kUserListLabel).text, c.label) << c.name;
  }
  // "All" disables the pickers; unchecking it enables them.
  O* step3 = host_->Step3();
  step3->SetChecked(O::kEmail, true);
  EXPECT_FALSE(step3->Control(O::kEmailStart).enabled);
  step3->SetChecked(O::kEmailAll, false);
  EXPECT_TRUE(step3->Control(O::kEmailStart).enabled);
  // Today comes from FixedDayClock and the UTC zone, so the default date is the same on any
  // machine.
  EXPECT_EQ(step3->Control(O::kEmailStart).text, u"2024-05-01");
}

TEST_F(WizardPagesTest, Step3ChecksDatesQuestionsAndSavesOnBack) {
  WriteConfig(Document(kImapComplete));
  WizardHost* host = Open(true);
  ExchangeUISheet* sheet = host->Sheet();
  sheet->SetActivePage(kStep1Page);
  sheet->Next();
  // This second Next is refused, because the file has no administrator, and the sheet stays on
  // Step 2. The third one, after the field is filled, reaches Step 3.
  sheet->Next();
  // Step 2 has no admin yet.
  host->Step2()->SetText(A::kAdmin, u"a@d.example");
  sheet->Next();
  ASSERT_EQ(sheet->ActiveIndex(), kStep3Page);
  O* step3 = host->Step3();
  step3->SetChecked(O::kEmailAll, false);
  step3->SetText(O::kEmailStart, u"2024-02-02");
  step3->SetText(O::kEmailEnd, u"2024-02-01");
  sheet->Next();
  EXPECT_EQ(LastMessage(), kInvalidDateRange);
  // This end is later than the start, so the order is fine; the date itself is too far ahead.
  step3->SetText(O::kEmailEnd, u"3001-01-01");
  sheet->Next();
  EXPECT_EQ(LastMessage(), kInvalidDateRange);
  // A range of a single day is valid. The refusal that follows comes from switching e-mail off,
  // which leaves nothing to migrate for this IMAP source.
  step3->SetText(O::kEmailEnd, u"2024-02-02");
  step3->SetChecked(O::kEmail, false);
  sheet->Next();
  EXPECT_EQ(LastMessage(), kNothingToMigrate);
  step3->SetChecked(O::kEmail, true);
  // All is unchecked again so that the two dates count and are saved; the only thing left to
  // refuse is the empty user list.
  step3->SetChecked(O::kEmailAll, false);
  step3->SetText(O::kUserList, u"");
  sheet->Next();
  EXPECT_EQ(LastMessage(), kInvalidUserList);
  EXPECT_EQ(sheet->ActiveIndex(), kStep3Page);
  step3->SetText(O::kUserList, u"/u2.csv");
  sheet->Next();
  ASSERT_EQ(sheet->ActiveIndex(), kReviewPage);
  EXPECT_EQ(U8(sheet->Settings()->email_migration_start_date), "2024-02-02");
  EXPECT_EQ(U8(sheet->Settings()->email_migration_end_date), "2024-02-02");
  // Back from Step 3 keeps what was typed there.
  sheet->SetActivePage(kStep3Page);
  step3->SetText(O::kUserList, u"/u3.csv");
  sheet->Back();
  EXPECT_EQ(U8(sheet->Settings()->migration_user_list_filename), "/u3.csv");
}

TEST_F(WizardPagesTest, CalendarMigrationsAskAboutTheirAddresses) {
  // The all-users file and the subset box together choose the question: no file gives the
  // identical-addresses one, a file with the box checked asks about the all-users file, and a file
  // without it asks about the users file.
  struct Case {
    const char16_t* all_users;
    bool subset;
    const char16_t* question;
  } const cases[] = {{u"", false, kIdenticalAddressesQuestion},
                     {u"/all.csv", true, kAllUsersFileQuestion},
                     {u"/all.csv", false, kUsersFileQuestion}};
  for (const Case& c : cases) {
    WriteConfig(Document(kComplete + "<IsExchange value=\"true\"/>"));
    WizardHost* host = Open(true);
    host->Sheet()->SetActivePage(kStep3Page);
    O* step3 = host->Step3();
    step3->SetChecked(O::kSubset, c.subset);
    step3->SetText(O::kAllUsers, c.all_users);
    prompts_.answer_yes = false;
    host->Sheet()->Next();
    ASSERT_FALSE(prompts_.questions.empty());
    EXPECT_EQ(prompts_.questions.back().text, c.question);
    EXPECT_EQ(prompts_.questions.back().caption, kProductCaption);
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kStep3Page);
    prompts_.answer_yes = true;
    host->Sheet()->Next();
    EXPECT_EQ(host->Sheet()->ActiveIndex(), kReviewPage);
    // The mapping file is stored only when the subset box is checked. In row three "/all.csv" was
    // typed, yet the record gets an empty text, which is set and not null.
    EXPECT_EQ(U8(host->Sheet()->Settings()->id_mapping_filename), c.subset ? "/all.csv" : "");
  }
}

TEST_F(WizardPagesTest, AdvancedOptionsRefuseUsersOutsideTheRangeAndSummarise) {
  WriteConfig(Document("<IsExchange value=\"true\"/>"));
  WizardHost* host = Open(true);
  host->Sheet()->SetActivePage(kStep3Page);
  O* step3 = host->Step3();
  // 25 is a default that the summary shows although the record holds no number.
  EXPECT_EQ(step3->Control(O::kSummary).text, u"Migrate 25 accounts at a time.");
  for (const char16_t* users : {u"0", u"201", u"x"}) {
    prompts_.modal = [users](ModalDialogModel* dialog) { dialog->SetText(AdvancedOptionsDialog::kUsersAtATime, users); };
    step3->Click(O::kAdvanced);
    EXPECT_EQ(LastMessage(), kUsersAtATimeRange);
    // A refused number must not reach the record. 0 and 201 lie just outside the range, and 200 is
    // accepted below.
    EXPECT_FALSE(host->Sheet()->Settings()->num_users_to_run_in_parallel);
  }
  prompts_.modal = [](ModalDialogModel* dialog) {
    dialog->SetText(AdvancedOptionsDialog::kUsersAtATime, u"200");
    dialog->SetChecked(AdvancedOptionsDialog::kKestrum, true);
    dialog->SetChecked(AdvancedOptionsDialog::kHidden, true);
    dialog->SetChecked(AdvancedOptionsDialog::kDeleted, true);
    dialog->SetChecked(AdvancedOptionsDialog::kJunk, true);
    dialog->SetText(AdvancedOptionsDialog::kExcluded, u"Old");
  };
  step3->Click(O::kAdvanced);
  EXPECT_EQ(step3->Control(O::kSummary).text,
            u"Migrate to Vorlix Kestrum\r\nMigrate hidden folders.\r\nMigrate deleted messages.\r\n"
            u"Migrate junk messages.\r\nExclude folders: Old\r\nMigrate 200 accounts at a time.");
  // The archive allows e-mail only.
  EXPECT_FALSE(step3->Control(O::kCalendar).enabled);
  EXPECT_FALSE(step3->Control(O::kPublicFolders).enabled);
}

TEST_F(WizardPagesTest, CancelAsksByTheOutputPageState) {
  struct Case {
    OutputState state;
    const char16_t* text;
    const char16_t* caption;
    bool closes;
  } const cases[] = {{OutputState::kNotStarted, kCancelSetupQuestion, kCancelSetupCaption, true},
                     {OutputState::kRunning, kCancelRunQuestion, kCancelRunCaption, false},
                     {OutputState::kFinished, kCloseWindowQuestion, kProductCaption, true}};
  for (const Case& c : cases) {
    WizardHost* host = Open(false);
    ExchangeUISheet* sheet = host->Sheet();
    sheet->SetActivePage(kStep2Page);
    sheet->SetOutputState(c.state);
    bool stopped = false;
    sheet->SetStopRun([&stopped] { stopped = true; });
    prompts_.answer_yes = false;
    sheet->Cancel();
    EXPECT_EQ(prompts_.questions.back().text, c.text);
    EXPECT_EQ(prompts_.questions.back().caption, c.caption);
    EXPECT_FALSE(sheet->Closed());
    prompts_.answer_yes = true;
    // Yes closes the sheet unless a run is going; in that case it calls the stop function, leaves
    // the sheet open and disables Cancel.
    sheet->Cancel();
    EXPECT_EQ(sheet->Closed(), c.closes);
    EXPECT_EQ(stopped, c.state == OutputState::kRunning);
    if (c.state == OutputState::kRunning) {
      EXPECT_FALSE(sheet->Buttons().cancel);
    }
  }
  // Yes before a run wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(WizardPagesTest, AFailedSaveKeepsTheOldFileWhole) {
  MigrationConfigurationData first;
  MigrationConfigurationData::SetText(&first.vorlix_domain, u"old.example");
  CoTaskMemStringW path;
  ASSERT_EQ(MigrationConfigurationData::GetConfigFilePath(&path), S_OK);
  ASSERT_EQ(first.SaveToFile(path.get()), S_OK);
  const std::string before = ReadConfig();
  MigrationConfigurationData second;
  MigrationConfigurationData::SetText(&second.vorlix_domain, u"new.example");
  {
    FaultyFileSystem faulty;
    // Only writes under the settings folder fail, so files elsewhere are not touched by the fault.
    // The first write there reports a full disk, and SaveToFile must return that same error as an
    // HRESULT.
    faulty.LimitToPathsUnder(ConfigFolder());
    faulty.FailNth(FileOp::kWrite, 1, ENOSPC, true);
    EXPECT_EQ(second.SaveToFile(path.get()), HresultFromErrno(ENOSPC));
  }
  EXPECT_EQ(ReadConfig(), before);
  EXPECT_EQ(std::filesystem::directory_iterator(ConfigFolder())->path().filename(), "config_file.xml");
}

TEST_F(WizardPagesTest, TheLogBoxFollowsTheEndOrKeepsTheReadersPlace) {
  // The box shows two lines. Three lines are appended, so the first visible one is 3 - 2 = 1,
  // counting from 0; the final line break does not count as a further line.
  LogBuffer log(2);
  log.Append(u"one\ntwo\nthree\n");
  EXPECT_EQ(log.FirstVisibleLine(), 1u);
  EXPECT_EQ(log.SelectionStart(), log.Text().size());
  // Selecting "one" and scrolling to the top moves the reader away from the end. Text added after
  // that must leave both the selection and the first visible line alone, where the first Append
  // followed the end.
  log.Select(0, 3);
  log.ScrollTo(0);
  log.Append(u"four\n");
  EXPECT_EQ(log.SelectionStart(), 0u);
  EXPECT_EQ(log.SelectionEnd(), 3u);
  EXPECT_EQ(log.FirstVisibleLine(), 0u);
  EXPECT_EQ(log.Text(), u"one\ntwo\nthree\nfour\n");
}

}  // namespace
