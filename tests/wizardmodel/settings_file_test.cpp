// The saved settings file: its exact form, reading it back in any order and
// case, completeness, the fill of the run's parameters and flags, the
// command-line overrides, the protected password and the failure paths.
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "mivex_ui/settings/password_manager.h"
#include "mivex_ui/exchange_ui_sheet.h"
#include "platform/task_memory.h"
#include "support/faulty_file_system.h"
#include "utilities/core/holders.h"
#include "wizard_fixture.h"

namespace {

using M = MigrationConfigurationData;

// Every member set, in the file's order.
const char* const kFullElements[] = {
    "<ExchangeProfileName>Admin Profile</ExchangeProfileName>",
    "<PstsFolderPath>/srv/pst/</PstsFolderPath>",
    "<ServerName>imap.corp.example</ServerName>",
    "<ExchangeAdmin>exadmin</ExchangeAdmin>",
    "<VorlixDomain>corp.example</VorlixDomain>",
    "<ServiceAccountEmail>sa@project.example</ServiceAccountEmail>",
    "<ServiceAccountKeyPath>/keys/sa.p12</ServiceAccountKeyPath>",
    "<ServiceAccountJsonPath>/keys/sa.json</ServiceAccountJsonPath>",
    "<MigrationUserListFilename>/lists/users.csv</MigrationUserListFilename>",
    "<IsMigrateEmail value=\"true\"/>",
    "<IsMigratePublicFolders value=\"false\"/>",
    "<IsMigrateToKestrum value=\"false\"/>",
    "<IsMigrateHiddenFolders value=\"true\"/>",
    "<IsMigrateContacts value=\"false\"/>",
    "<IsMigrateDeletedMessages value=\"true\"/>",
    "<IsMigrateCalendar value=\"true\"/>",
    "<IsMigrateJunkEmails value=\"true\"/>",
    "<EmailMigrationStartDate>2020-01-01</EmailMigrationStartDate>",
    "<EmailMigrationEndDate>2020-12-31</EmailMigrationEndDate>",
    "<CalendarMigrationStartDate>2021-02-03</CalendarMigrationStartDate>",
    "<CalendarMigrationEndDate>2021-04-05</CalendarMigrationEndDate>",
    "<NumUsersToRunInParallel value=\"40\"/>",
    "<ExcludeTopLevelFolders>Old, Archive</ExcludeTopLevelFolders>",
    "<IsExchange value=\"false\"/>",
    "<MivexSource value=\"1\"/>",
    "<IMAPSecurityType value=\"1\"/>",
    "<IMAPPortNumber value=\"993\"/>",
    "<IMAPPathPrefix>INBOX</IMAPPathPrefix>",
    "<IMAPServerType>Cyrus IMAP</IMAPServerType>",
    "<VorlixCalvaneAdminUser>admin@corp.example</VorlixCalvaneAdminUser>",
    "<IdMappingFilename>/lists/all.csv</IdMappingFilename>",
    "<IMAPSearchCaps value=\"63\"/>",
    "<IMAPAdminUser>cyrus</IMAPAdminUser>",
};

// The values match kFullElements one for one, and the golden test compares the two, so a new
// member needs its entry in that list, here and in Dump. The ASSERT ends only this helper when it
// fails; the calling test would run on with an unfilled record.
void FillFull(M* s) {
  ASSERT_EQ(M::SetText(&s->exchange_profile_name, u"Admin Profile"), S_OK);
  M::SetText(&s->psts_folder_path, u"/srv/pst/");
  M::SetText(&s->server_name, u"imap.corp.example");
  M::SetText(&s->exchange_admin, u"exadmin");
  M::SetText(&s->vorlix_domain, u"corp.example");
  M::SetText(&s->service_account_email, u"sa@project.example");
  M::SetText(&s->service_account_key_path, u"/keys/sa.p12");
  M::SetText(&s->service_account_json_path, u"/keys/sa.json");
  M::SetText(&s->migration_user_list_filename, u"/lists/users.csv");
  M::SetSwitch(&s->is_migrate_email, true);
  M::SetSwitch(&s->is_migrate_public_folders, false);
  M::SetSwitch(&s->is_migrate_to_kestrum, false);
  M::SetSwitch(&s->is_migrate_hidden_folders, true);
  M::SetSwitch(&s->is_migrate_contacts, false);
  M::SetSwitch(&s->is_migrate_deleted_messages, true);
  M::SetSwitch(&s->is_migrate_calendar, true);
  M::SetSwitch(&s->is_migrate_junk_emails, true);
  M::SetText(&s->email_migration_start_date, u"2020-01-01");
  M::SetText(&s->email_migration_end_date, u"2020-12-31");
  M::SetText(&s->calendar_migration_start_date, u"2021-02-03");
  M::SetText(&s->calendar_migration_end_date, u"2021-04-05");
  M::SetNumber(&s->num_users_to_run_in_parallel, 40);
  M::SetText(&s->exclude_top_level_folders, u"Old, Archive");
  M::SetSwitch(&s->is_exchange, false);
  M::SetNumber(&s->mivex_source, 1);
  M::SetNumber(&s->imap_security_type, 1);
  M::SetNumber(&s->imap_port_number, 993);
  M::SetText(&s->imap_path_prefix, u"INBOX");
  M::SetText(&s->imap_server_type, u"Cyrus IMAP");
  M::SetText(&s->vorlix_calvane_admin_user, u"admin@corp.example");
  M::SetText(&s->id_mapping_filename, u"/lists/all.csv");
  M::SetNumber(&s->imap_search_caps, 63);
  M::SetText(&s->imap_admin_user, u"cyrus");
  // The password has no element in kFullElements. It is set here so that the golden test can prove
  // that saving leaves it out of the file.
  s->SetImapAdminPassword(u"s3cret-imap");
}

// Every member of two records, as text, for comparison.
std::string Dump(const M& s) {
  std::string out;
  // An unset text comes out of U8 as "(unset)", the same word the two lambdas below use for a null
  // pointer.
  auto text = [&](const char* name, const CoTaskMemStringW& value) { out += std::string(name) + "=" + U8(value) + ";"; };
  // A switch has three states, and a false one must not look like one that was never set:
  // is_exchange gives "exchange=false;" when set to false and "exchange=(unset);" when its pointer
  // is null.
  auto sw = [&](const char* name, const OwnedPtr<BooleanValueObject>& value) {
    out += std::string(name) + "=" + (value ? (value->value ? "true" : "false") : "(unset)") + ";";
  };
  // An unset number stays distinct from 0 in the same way: port 993 gives "port=993;", a null
  // pointer "port=(unset);".
  auto num = [&](const char* name, const OwnedPtr<M::Number>& value) {
    out += std::string(name) + "=" + (value ? std::to_string(value->value) : "(unset)") + ";";
  };
  text("profile", s.exchange_profile_name);
  text("pst", s.psts_folder_path);
  text("server", s.server_name);
  text("exadmin", s.exchange_admin);
  text("domain", s.vorlix_domain);
  text("sa", s.service_account_email);
  text("key", s.service_account_key_path);
  text("json", s.service_account_json_path);
  text("users", s.migration_user_list_filename);
  sw("email", s.is_migrate_email);
  sw("pf", s.is_migrate_public_folders);
  sw("kestrum", s.is_migrate_to_kestrum);
  sw("hidden", s.is_migrate_hidden_folders);
  sw("contacts", s.is_migrate_contacts);
  sw("deleted", s.is_migrate_deleted_messages);
  sw("calendar", s.is_migrate_calendar);
  sw("junk", s.is_migrate_junk_emails);
  text("es", s.email_migration_start_date);
  text("ee", s.email_migration_end_date);
  text("cs", s.calendar_migration_start_date);
  text("ce", s.calendar_migration_end_date);
  num("threads", s.num_users_to_run_in_parallel);
  text("exclude", s.exclude_top_level_folders);
  sw("exchange", s.is_exchange);
  num("source", s.mivex_source);
  num("security", s.imap_security_type);
  num("port", s.imap_port_number);
  text("prefix", s.imap_path_prefix);
  text("type", s.imap_server_type);
  text("admin", s.vorlix_calvane_admin_user);
  text("idmap", s.id_mapping_filename);
  num("caps", s.imap_search_caps);
  text("imapadmin", s.imap_admin_user);
  // The password counts in the comparison too, so a record that is compared with one read from a
  // plain file must have its own password cleared first.
  text("password", s.imap_admin_password);
  return out;
}

// Loads the saved file into a record (the result of the load beside it).
std::unique_ptr<M, void (*)(M*)> Load(HRESULT* hr) {
  M* loaded = nullptr;
  *hr = M::LoadConfigDataFromFile(&loaded);
  // The caller owns the record, also after a failed load, which still hands one out. The result
  // code is written before the return, so a test may use the record within one statement and check
  // hr in the next.
  return {loaded, [](M* m) { delete m; }};
}

// Writes to the path that LoadConfigDataFromFile's tests read from. When the path can't be had,
// that error is returned and nothing is written.
HRESULT Save(const M& record) {
  CoTaskMemStringW path;
  const HRESULT hr = M::GetConfigFilePath(&path);
  return FAILED(hr) ? hr : record.SaveToFile(path.get());
}

class SettingsFileTest : public WizardFixture {};

TEST_F(SettingsFileTest, AFullRecordWritesTheGoldenFileWithoutSecrets) {
  M record;
  FillFull(&record);
  ASSERT_EQ(Save(record), S_OK);
  // The expected text is put together by hand instead of by the writer, so a change in indent,
  // line ends, element order or the XML declaration fails the test.
  std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MigrationConfiguration>\n";
  for (const char* element : kFullElements) expected += std::string("  ") + element + "\n";
  expected += "</MigrationConfiguration>\n";
  std::string written = ReadConfig();
  // A UTF-8 byte order mark is accepted but not required. Searching backwards from position 0 can
  // match only at the very start, so the same bytes further on would stay and fail the comparison.
  if (written.rfind("\xEF\xBB\xBF", 0) == 0) written.erase(0, 3);
  EXPECT_EQ(written, expected);
  // Checked on its own so that a password in the file is reported as such, not just as a
  // difference in a long text.
  EXPECT_EQ(written.find("s3cret-imap"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
  // The mask drops the file type bits that stat puts beside the permissions: a regular file with
  // mode 0100600 leaves 0600, read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(ConfigFolder().c_str(), &info), 0);
  // The folder needs the execute bit as well, since without it the owner could not reach the file
  // inside; group and others get nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsFileTest, ElementsInAnyOrderAndCaseReadBackTheSameRecord) {
  M record;
  FillFull(&record);
  // The file written below has no password element and Dump prints the password, so the record to
  // compare with must not hold one.
  record.SetImapAdminPassword(nullptr);
  std::vector<std::string> elements(std::begin(kFullElements), std::end(kFullElements));
  // The fixed seed gives the same order on each run with a given standard library, so a failure
  // can be repeated.
  std::mt19937 shuffle(62);
  std::shuffle(elements.begin(), elements.end(), shuffle);
  std::string body;
  for (std::string element : elements) {
    // Lower-case element names (both tags) and attribute names.
    for (size_t at = 0; (at = element.find('<', at)) != std::string::npos; ++at) {
      // An opening tag's name starts one character after '<', a closing tag's two. In
      // "<ServerName>" at position 0 the name starts at 1; in "</ServerName>" the slash is skipped
      // as well.
      const size_t name = element[at + 1] == '/' ? at + 2 : at + 1;
      // Stops at the end of the name, so the texts and attribute values keep their case:
      // "<IsExchange value=" becomes "<isexchange value=", and "Admin Profile" between its tags is
      // left alone.
      for (size_t i = name; i < element.size() && element[i] != '>' && element[i] != ' ' && element[i] != '/'; ++i) {
        element[i] = static_cast<char>(tolower(element[i]));
      }
    }
    // Elements that carry text have no such attribute and pass unchanged. The leading space is
    // part of the 7 characters searched for and replaced, so the attribute stays separated from
    // the element name.
    const size_t value = element.find(" value=");
    if (value != std::string::npos) element.replace(value, 7, " VALUE=");
    body += element;
  }
  WriteConfig(Document(body));
  HRESULT hr = E_FAIL;
  auto loaded = Load(&hr);
  ASSERT_EQ(hr, S_OK);
  // Comparing the dumps covers the members in one check, and the failure message shows by name
  // which one differs.
  EXPECT_EQ(Dump(*loaded), Dump(record));
}

TEST_F(SettingsFileTest, AMissingServerTypeReadsOtherImapServer) {
  WriteConfig(Document("<VorlixDomain>corp.example</VorlixDomain>"));
  HRESULT hr = E_FAIL;
  auto loaded = Load(&hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(U8(loaded->imap_server_type), "Other IMAP Server");
  // This tests the pointer, not the value: a switch missing from the file stays unset and is not
  // turned into false. The port on the next line likewise stays unset, and its default comes in
  // when the parameters are filled.
  EXPECT_FALSE(loaded->is_exchange);
  EXPECT_FALSE(loaded->imap_port_number);
}

TEST_F(SettingsFileTest, CompletenessFollowsTheSourceKind) {
  // The domain and one form of credentials, which most cases share. The user list is kept apart so
  // that cases can leave it out.
  const std::string common =
      "<VorlixDomain>d.example</VorlixDomain><ServiceAccountJsonPath>/k.json</ServiceAccountJsonPath>";
  const std::string users = "<MigrationUserListFilename>/u.csv</MigrationUserListFilename>";
  // Security type 0 is a valid value and counts as given, while port 0 does not, as the "imap port
  // 0" case shows.
  const std::string imap =
      "<IsExchange value=\"false\"/><ServerName>imap.example</ServerName><IMAPPortNumber value=\"143\"/>"
      "<IMAPSecurityType value=\"0\"/>";
  // IsExchange picks the source first, then MivexSource: 1 needs the profile name, 2 the PST
  // folder, 0 the server together with the admin user. Exchange with no MivexSource at all passes
  // without these. With IsExchange false or unset, the IMAP server, port and security type are
  // needed.
  struct Case {
    const char* name;
    std::string elements;
    // The answer expected from HasRequiredFields, not from the load. The credentials are either
    // the JSON path alone or the e-mail with its key path; the JSON path plus an e-mail fails.
    // With mail, contacts and calendar switched off nothing is left to migrate, unless public
    // folders are on, and then the user list may be missing too.
    HRESULT expected;
  } const cases[] = {
      {"imap complete", common + users + imap, S_OK},
      {"imap fields missing", common + users + "<IsExchange value=\"false\"/>", E_FAIL},
      {"imap port 0", common + users + "<IsExchange value=\"false\"/><ServerName>h</ServerName>"
                                       "<IMAPPortNumber value=\"0\"/><IMAPSecurityType value=\"0\"/>", E_FAIL},
      {"unset IsExchange counts as IMAP", common + users, E_FAIL},
      {"exchange without source", common + users + "<IsExchange value=\"true\"/>", S_OK},
      {"profile filled", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"1\"/>"
                                          "<ExchangeProfileName>P</ExchangeProfileName>", S_OK},
      {"profile empty", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"1\"/>", E_FAIL},
      {"pst filled", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"2\"/>"
                                      "<PstsFolderPath>/p/</PstsFolderPath>", S_OK},
      {"pst empty", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"2\"/><PstsFolderPath/>", E_FAIL},
      {"server and admin", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"0\"/>"
                                            "<ServerName>x</ServerName><VorlixCalvaneAdminUser>a@d.example"
                                            "</VorlixCalvaneAdminUser>", S_OK},
      {"server without admin", common + users + "<IsExchange value=\"true\"/><MivexSource value=\"0\"/>"
                                                "<ServerName>x</ServerName>", E_FAIL},
      {"no domain", "<ServiceAccountJsonPath>/k.json</ServiceAccountJsonPath>" + users + imap, E_FAIL},
      {"json and e-mail", common + users + imap + "<ServiceAccountEmail>s@x</ServiceAccountEmail>", E_FAIL},
      {"e-mail and key form", "<VorlixDomain>d</VorlixDomain><ServiceAccountEmail>s@x</ServiceAccountEmail>"
                              "<ServiceAccountKeyPath>/k.p12</ServiceAccountKeyPath>" + users + imap, S_OK},
      {"e-mail without key", "<VorlixDomain>d</VorlixDomain><ServiceAccountEmail>s@x</ServiceAccountEmail>" +
                                 users + imap, E_FAIL},
      {"no user list", common + imap, E_FAIL},
      {"nothing to migrate", common + users + imap + "<IsMigrateEmail value=\"false\"/>"
                                                     "<IsMigrateContacts value=\"false\"/>"
                                                     "<IsMigrateCalendar value=\"false\"/>", E_FAIL},
      {"public folders only, no list", common + imap + "<IsMigrateEmail value=\"false\"/>"
                                                       "<IsMigrateContacts value=\"false\"/>"
                                                       "<IsMigrateCalendar value=\"false\"/>"
                                                       "<IsMigratePublicFolders value=\"true\"/>", S_OK},
  };
  for (const Case& c : cases) {
    WriteConfig(Document(c.elements));
    HRESULT hr = E_FAIL;
    auto loaded = Load(&hr);
    // An incomplete file is no load error: reading gives S_OK in each case, and completeness is
    // asked for separately. A failed load ends the test here, because the check after it would say
    // nothing about the rules.
    ASSERT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(loaded->HasRequiredFields(), c.expected) << c.name;
  }
}

TEST_F(SettingsFileTest, TheFillSetsEveryFieldAndFlag) {
  M record;
  FillFull(&record);
  RefPtr<ServerMigrationParams> params;
  ASSERT_EQ(ServerMigrationParams::CreateInstance(params.Receive()), S_OK);
  ASSERT_EQ(record.FillServerMigrationParams(params.get()), S_OK);
  // The record's texts go away; the flags keep their own copies.
  record.Clear();
  // The fill writes a value to both the parameters and the global flag, so a row holds the two
  // with their common text. The flags are read when the table is built, after the record was
  // cleared, so a flag that pointed into the record would show up here.
  struct Row {
    const char* name;
    // The rows "email start" and "exclude" repeat the expected text here, so they test the flag
    // alone. The user list appears twice because the fill also gives it to the public folder
    // mapping, even with public folders switched off.
    std::string field;
    const char16_t* flag;
    const char* expected;
  } const rows[] = {
      {"profile", U8(params->outlook_profile), FLAGS_exchange_profile_name, "Admin Profile"},
      {"pst", U8(params->pst_base_folder), FLAGS_pst_base_folder, "/srv/pst/"},
      {"server", U8(params->source_server), FLAGS_source_server, "imap.corp.example"},
      {"exadmin", U8(params->source_admin), FLAGS_exchange_admin_login, "exadmin"},
      {"domain", U8(params->destination_domain), FLAGS_vorlix_domain, "corp.example"},
      {"sa", U8(params->service_account_email), FLAGS_service_account_email, "sa@project.example"},
      {"key", U8(params->service_account_key_path), FLAGS_service_account_key_path, "/keys/sa.p12"},
      {"json", U8(params->service_account_json_path), FLAGS_service_account_json_path, "/keys/sa.json"},
      {"users", U8(params->user_list_file), FLAGS_filename, "/lists/users.csv"},
      {"pf file", U8(params->public_folder_mapping_file), FLAGS_public_folder_mapping_file, "/lists/users.csv"},
      {"prefix", U8(params->imap_path_prefix), FLAGS_imap_path_prefix, "INBOX"},
      {"type", U8(params->imap_server_type), FLAGS_imap_server_type, "Cyrus IMAP"},
      {"admin", U8(params->destination_admin), FLAGS_vorlix_admin, "admin@corp.example"},
      {"idmap", U8(params->id_mapping_file), FLAGS_id_mapping_file, "/lists/all.csv"},
      {"imapadmin", U8(params->imap_admin_id), FLAGS_imap_admin_id, "cyrus"},
      {"password", U8(params->imap_admin_password), FLAGS_imap_admin_password, "s3cret-imap"},
      {"email start", "2020-01-01", FLAGS_email_migration_start_date, "2020-01-01"},
      {"exclude", "Old, Archive", FLAGS_exclude_top_level_folders, "Old, Archive"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.field, row.expected) << row.name;
    // A flag that was never set is null and must not reach the conversion on the next line.
    ASSERT_NE(row.flag, nullptr) << row.name;
    EXPECT_EQ(Utf16ToUtf8(row.flag), row.expected) << row.name;
  }
  // Contacts are switched off in the record, so their bit has to be missing from the set.
  EXPECT_EQ(params->data_types, kDataTypeEmail | kDataTypeCalendar);
  EXPECT_FALSE(FLAGS_enable_contact_migration);
  EXPECT_TRUE(FLAGS_enable_calendar_migration && FLAGS_enable_email_migration);
  // Deleted messages and junk mail are not data types of their own; their switches become bits of
  // this separate set.
  EXPECT_EQ(params->extra_mail_folders, kExtraFoldersDeletedItems | kExtraFoldersJunkMail);
  EXPECT_TRUE(params->hidden_folders && FLAGS_enable_hidden_folders_migration);
  EXPECT_EQ(params->imap_security, 1);
  EXPECT_EQ(FLAGS_imap_port, 993);
  EXPECT_EQ(params->imap_search_caps, 63);
  EXPECT_EQ(params->source_kind, 1);
  EXPECT_EQ(FLAGS_num_threads, 40);
  // IMAP is switched on because is_exchange is set to false in the record.
  EXPECT_TRUE(FLAGS_enable_imap);
  // The list is split at the comma and the space after it is dropped: "Old, Archive" gives "Old"
  // and "Archive", not " Archive".
  EXPECT_EQ(params->excluded_folders, (std::vector<std::u16string>{u"Old", u"Archive"}));
  SYSTEMTIME start{};
  ASSERT_EQ(params->calendar_start_date.GetSYSTEMTIME(&start), S_OK);
  // Year, month and day are packed into one number so that a single check covers them: 2021 *
  // 10000 + 2 * 100 + 3 = 20210203.
  EXPECT_EQ(start.wYear * 10000 + start.wMonth * 100 + start.wDay, 20210203);
}

TEST_F(SettingsFileTest, UnsetMembersFillTheirDefaults) {
  M record;
  RefPtr<ServerMigrationParams> params;
  ASSERT_EQ(ServerMigrationParams::CreateInstance(params.Receive()), S_OK);
  ASSERT_EQ(record.FillServerMigrationParams(params.get()), S_OK);
  // Mail, calendar and contacts count as on while their switches are unset. Public folders,
  // checked below, count as off.
  EXPECT_EQ(params->data_types, kDataTypeEmail | kDataTypeCalendar | kDataTypeContacts);
  EXPECT_TRUE(FLAGS_enable_email_migration);
  EXPECT_EQ(FLAGS_num_threads, 25);
  EXPECT_EQ(params->imap_port, 143);
  EXPECT_EQ(params->imap_security, 0);
  EXPECT_EQ(params->imap_search_caps, 0);
  // An unset is_exchange does not switch IMAP on here, although HasRequiredFields treats the same
  // state as an IMAP source. The two rules differ, so a change to one must not be carried over to
  // the other.
  EXPECT_FALSE(FLAGS_enable_imap);
  EXPECT_FALSE(params->public_folders);
  EXPECT_EQ(params->source_kind, kSourceKindNone);
  EXPECT_TRUE(params->email_start_date.unset() && params->calendar_end_date.unset());
  // Filling the same parameters again with an explicit false shows that this value, and not the
  // missing one, turns the flag on.
  M::SetSwitch(&record.is_exchange, false);
  ASSERT_EQ(record.FillServerMigrationParams(params.get()), S_OK);
  EXPECT_TRUE(FLAGS_enable_imap);
}

TEST_F(SettingsFileTest, AKestrumFlagOnTheCommandLineOverridesTheSavedValue) {
  WriteConfig(Document("<IsMigrateToKestrum value=\"false\"/><IsMigrateHiddenFolders value=\"true\"/>"));
  Flag* kestrum = FindFlag(u"migrate_to_kestrum");
  ASSERT_NE(kestrum, nullptr);
  // The flag's value and its given mark are global and outlast this test, so both are kept here
  // and put back at the end.
  const bool saved_value = FLAGS_migrate_to_kestrum;
  const bool saved_given = kestrum->given;
  {
    ExchangeUISheet sheet(u"t", ports_);
    // The flag holds true but is marked as not given, so the false from the file has to win. The
    // value of a flag alone must not override a saved setting.
    kestrum->given = false;
    FLAGS_migrate_to_kestrum = true;
    ASSERT_EQ(sheet.LoadSettings(), S_OK);
    EXPECT_FALSE(sheet.Settings()->is_migrate_to_kestrum->value);
    // With the mark set, a second load of the same file takes the flag's true over the saved
    // false.
    kestrum->given = true;
    ASSERT_EQ(sheet.LoadSettings(), S_OK);
    EXPECT_TRUE(sheet.Settings()->is_migrate_to_kestrum->value);
    // The override touches its own member only; the other switch keeps the value from the file.
    EXPECT_TRUE(sheet.Settings()->is_migrate_hidden_folders->value);
  }
  kestrum->given = saved_given;
  FLAGS_migrate_to_kestrum = saved_value;
}

TEST_F(SettingsFileTest, ThePasswordComesBackOnlyForItsUserAndUnchangedBytes) {
  PasswordManager passwords;
  // An empty user or an empty password is refused, so neither call stores anything that could
  // affect the checks below.
  EXPECT_EQ(passwords.SetAdminPassword(u"", u"x"), E_INVALIDARG);
  EXPECT_EQ(passwords.SetAdminPassword(u"cyrus", u""), E_INVALIDARG);
  ASSERT_EQ(passwords.SetAdminPassword(u"cyrus", u"s3cret-imap"), S_OK);
  const std::string file = Document("<IMAPAdminUser>cyrus</IMAPAdminUser>");
  WriteConfig(file);
  HRESULT hr = E_FAIL;
  // The record lives until the end of this statement, long enough to copy its password, and hr is
  // already set when the next line reads it.
  EXPECT_EQ(U8(Load(&hr)->imap_admin_password), "s3cret-imap");
  EXPECT_EQ(hr, S_OK);

  // The stored password belongs to cyrus. For another user the load leaves the password unset but
  // still succeeds, since the rest of the settings is good.
  WriteConfig(Document("<IMAPAdminUser>someone-else</IMAPAdminUser>"));
  EXPECT_EQ(U8(Load(&hr)->imap_admin_password), "(unset)");
  EXPECT_EQ(hr, S_OK);

  // One changed byte of the stored blob.
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &key),
            ERROR_SUCCESS);
  std::vector<BYTE> blob;
  DWORD type = 0;
  ASSERT_EQ(key.QueryRawValue(u"AdminPassword", &type, &blob), ERROR_SUCCESS);
  ASSERT_FALSE(blob.empty());
  // Flips the lowest bit of the middle byte and keeps the length, so the damage can't be noticed
  // by size: a blob of 100 bytes changes at index 50. The check above makes sure that there is a
  // byte to change.
  blob[blob.size() / 2] ^= 0x01;
  ASSERT_EQ(key.SetRawValue(u"AdminPassword", type, blob), ERROR_SUCCESS);
  // The file names cyrus again. With the other user still in it, the password would be missing for
  // that reason and the changed blob would go untested.
  WriteConfig(file);
  EXPECT_EQ(U8(Load(&hr)->imap_admin_password), "(unset)");
  EXPECT_EQ(hr, S_OK);
  char16_t* out = nullptr;
  // Asked directly, the manager reports the damage as an error and leaves the output null, while
  // the load above turns the same failure into an unset password.
  EXPECT_TRUE(FAILED(passwords.GetAdminPassword(u"cyrus", &out)));
  EXPECT_EQ(out, nullptr);
}

TEST_F(SettingsFileTest, BadFilesGiveAnEmptyRecord) {
  struct Case {
    const char* name;
    std::string content;
  } const cases[] = {
      {"junk", "this is no xml at all <<<"},
      {"dtd", "<?xml version=\"1.0\"?>\n<!DOCTYPE MigrationConfiguration [<!ENTITY x \"boom\">]>\n"
              "<MigrationConfiguration><VorlixDomain>&x;</VorlixDomain></MigrationConfiguration>\n"},
  };
  // The first content is not XML. The second is well formed but declares an entity, and the domain
  // must stay unset instead of becoming "boom".
  for (const Case& c : cases) {
    WriteConfig(c.content);
    // Starts as S_OK so that the failure checked below can only come from the load.
    HRESULT hr = S_OK;
    auto loaded = Load(&hr);
    EXPECT_TRUE(FAILED(hr)) << c.name;
    // A failed load still hands out a record, so its callers can go on with empty settings and
    // must free it as usual.
    ASSERT_NE(loaded, nullptr) << c.name;
    EXPECT_EQ(U8(loaded->vorlix_domain), "(unset)") << c.name;
  }
  EXPECT_FALSE(trace_.LinesWith("Unable to parse given xml").empty());
  // The file has to go first, because create_directories fails where a regular file has the name.
  // The folder then put in its place gives a path that exists but can't be read as a file.
  std::filesystem::remove(ConfigPath());
  std::filesystem::create_directories(ConfigPath());
  HRESULT hr = S_OK;
  auto loaded = Load(&hr);
  EXPECT_TRUE(FAILED(hr));
  ASSERT_NE(loaded, nullptr);
  // Without a place for the record the call is refused with an error code; this is the one failure
  // here that can't hand out an empty record.
  EXPECT_EQ(M::LoadConfigDataFromFile(nullptr), E_INVALIDARG);
}

}  // namespace
