// The console driver's flags: the usage text, the flag checks with their
// messages, the trace of every flag and the secrets that never show.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/engine/migration_params.h"
#include "runconfig/runconfig_fixture.h"
#include "support/file_probe.h"

namespace {

using FlagsTest = RunConfigFixture;

// Runs the console entry's static methods on flag variables that the tests assign directly, then
// compares messages, parameters, trace text and a child process's exit code with what is expected.
// Messages are caught by a RecordingOutputWriter, parameters come back through an out pointer, and
// traces are read from disk with ReadText. The flags and the global output writer belong to the
// whole process: the table test resets the flags before a row, and a test that installs its own
// writer puts output_ back before that writer goes out of scope.
std::string ReadText(const std::string& path) {
  // Binary mode keeps line endings as stored, which matters because the traces are searched for
  // \r\n. A file that cannot be opened gives an empty string and no error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(FlagsTest, UsageTextEqualsItsGoldenLines) {
  EXPECT_EQ(Utf16ToUtf8(MigrationMain::GetUsageText()), ReadText(RUNCONFIG_GOLDEN_DIR "/usage.txt"));
}

// The flags of a complete Exchange run that passes every check.
void SetValidRun() {
  // Server and admin login count as a source only together; the "no source" row clears both and
  // gets message 88.
  FLAGS_source_server = u"mail.example.com";
  FLAGS_exchange_admin_login = u"admin";
  FLAGS_vorlix_admin = u"admin@example.com";
  FLAGS_vorlix_domain = u"example.com";
  // The JSON path alone is a whole service-account form. E-mail and key path stay unset here,
  // since adding them to it is refused with message 85.
  FLAGS_service_account_json_path = u"/keys/account.json";
  // Needed because calendars are on by default: without a mapping file the check fails with
  // message 77, unless id mapping is declined.
  FLAGS_id_mapping_file = u"ids.csv";
  FLAGS_filename = u"users.csv";
}

// One row of the table: what it changes on top of SetValidRun, and what the check must then show
// and return.
struct FlagSetCase {
  const char* name;
  std::function<void()> set;
  // Compared as a whole with what was shown, so order and number count; an empty list means that
  // nothing may be shown.
  std::vector<std::string> messages;
  bool result;
  // Whether a successful check hands out parameters (not when there is
  // nothing to run).
  bool hands_out_params = true;
};

TEST_F(FlagsTest, FlagSetsGiveTheirMessagesInOrder) {
  // The usage text is shown through message 47, the same carrier as the flag names, so rows that
  // expect it end with this string.
  const std::string usage = MessageText(47, MigrationMain::GetUsageText().c_str());
  const FlagSetCase cases[] = {
      {"valid run", [] {}, {}, true},
      {"all data types off",
       [] {
         // With all three types off the check still returns true, but shows message 1 and leaves
         // the parameters null.
         FLAGS_enable_contact_migration = false;
         FLAGS_enable_calendar_migration = false;
         FLAGS_enable_email_migration = false;
       },
       {MessageText(1)},
       true,
       false},
      {"nothing to run", [] { FLAGS_enable_migration = false; }, {MessageText(78)}, false},
      {"public folders only", [] {
         // A public-folder run passes without user migration and needs no id mapping file,
         // although the calendar flag is still on.
         FLAGS_enable_migration = false;
         FLAGS_enable_public_folder_migration = true;
         FLAGS_id_mapping_file = u"";
       }, {}, true},
      {"calendar without id mapping", [] { FLAGS_id_mapping_file = u""; }, {MessageText(77)}, false},
      {"id mapping declined", [] {
         FLAGS_id_mapping_file = u"";
         FLAGS_enable_id_mapping = false;
       }, {}, true},
      {"empty vorlix_admin",
       [] { FLAGS_vorlix_admin = u""; },
       {MessageText(9), MessageText(47, u"--vorlix_admin"), MessageText(84), MessageText(47, u"--vorlix_admin"), usage},
       false},
      {"vorlix_admin not an address",
       [] { FLAGS_vorlix_admin = u"admin"; },
       {MessageText(84), MessageText(47, u"--vorlix_admin"), usage},
       false},
      {"empty domain", [] { FLAGS_vorlix_domain = u""; }, {MessageText(9), MessageText(47, u"--vorlix_domain"), usage},
       false},
      {"both service-account forms",
       [] {
         // The JSON path from SetValidRun is still set, so these two lines complete the second
         // form beside the first.
         FLAGS_service_account_email = u"svc@example.com";
         FLAGS_service_account_key_path = u"/keys/key.p12";
       },
       {MessageText(85), usage},
       false},
      {"no source",
       [] {
         FLAGS_source_server = u"";
         FLAGS_exchange_admin_login = u"";
       },
       {MessageText(88), usage},
       false},
      // One list of IMAP server types: its short and long names are taken
      // in any case, anything else is refused with the list.
      {"IMAP server type by its short name",
       [] {
         FLAGS_enable_imap = true;
         FLAGS_imap_server_type = u"SunMail";
       },
       {},
       true},
      {"IMAP server type by its long name",
       [] {
         FLAGS_enable_imap = true;
         FLAGS_imap_server_type = u"other imap server";
       },
       {},
       true},
      {"unknown IMAP server type",
       [] {
         FLAGS_enable_imap = true;
         // The value holds a real escape character, which starts a terminal control sequence. The
         // expected message spells it out as the four characters \x1b, so the terminal shows it
         // instead of obeying it.
         FLAGS_imap_server_type = u"bogus\x1b[2J";
       },
       {MessageText(47, u"Error: -imap_server_type 'bogus\\x1b[2J' is not known: use one of exchange, groupwise, "
                        u"letro, cyrus, courier, dovecot, zimbra, sunmail or other."),
        usage},
       false},
      {"bad start date",
       [] { FLAGS_email_migration_start_date = u"2024-13-40"; },
       {MessageText(9), MessageText(47, u"--email_migration_start_date")},
       false},
      // A range that ends before it starts would run and move nothing: both
      // ranges are checked and named, with the wizard's sentence.
      {"swapped mail and calendar dates",
       [] {
         // The mail range is one day the wrong way round. The calendar range crosses a year: 01-01
         // comes before 12-31, so a comparison that ignored the year would let it pass. No usage
         // text follows a date error.
         FLAGS_email_migration_start_date = u"2024-03-02";
         FLAGS_email_migration_end_date = u"2024-03-01";
         FLAGS_calendar_migration_start_date = u"2019-01-01";
         FLAGS_calendar_migration_end_date = u"2018-12-31";
       },
       {MessageText(47, u"Error: Invalid date range. Please specify valid start and end dates. "
                        u"-email_migration_start_date is after -email_migration_end_date."),
        MessageText(47, u"Error: Invalid date range. Please specify valid start and end dates. "
                        u"-calendar_migration_start_date is after -calendar_migration_end_date.")},
       false},
      {"one day's mail",
       [] {
         // Equal dates are a valid range of one day; a start is refused when it lies after the
         // end, not when it meets it.
         FLAGS_email_migration_start_date = u"2024-03-01";
         FLAGS_email_migration_end_date = u"2024-03-01";
       },
       {},
       true},
      {"swapped calendar dates without calendars",
       [] {
         // The same order is refused while calendars are on; a range is not checked for a data
         // type that is off.
         FLAGS_enable_calendar_migration = false;
         FLAGS_calendar_migration_start_date = u"2024-03-02";
         FLAGS_calendar_migration_end_date = u"2024-03-01";
       },
       {},
       true},
  };
  for (const FlagSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: reset, valid run, then the row's change. SetValidRun assigns seven flags,
    // so without the reset a row's enable_migration = false would carry over into the rows after
    // it.
    ResetAllFlags();
    SetValidRun();
    c.set();
    RecordingOutputWriter output;
    SetGlobalOutputWriter(&output);
    // Starts as null so that a check which hands out nothing can be told from one that does.
    ServerMigrationParams* params = nullptr;
    EXPECT_EQ(MigrationMain::ParamsFromFlags(&params), c.result);
    // The local writer dies at the end of this pass, so the global pointer must leave it before
    // then.
    SetGlobalOutputWriter(&output_);
    EXPECT_EQ(output.shown(), c.messages);
    // Success alone does not promise parameters: for "all data types off" this is true && false,
    // so the pointer must still be null.
    EXPECT_EQ(params != nullptr, c.result && c.hands_out_params);
    // The caller owns the reference it was handed and has to give it back.
    if (params != nullptr) params->Release();
  }
}

// A console run with every data type switched off says that no migration is
// enabled and ends as a success: the entry adds no failure message and the
// run never gets as far as the source or the destination.
TEST_F(FlagsTest, ConsoleRunWithoutADataTypeEndsWithoutFailing) {
  SetValidRun();
  FLAGS_enable_contact_migration = false;
  FLAGS_enable_calendar_migration = false;
  FLAGS_enable_email_migration = false;
  // The source is missing as well, which would bring message 88. Expecting message 1 alone shows
  // that the data types are looked at first.
  FLAGS_source_server = u"";
  FLAGS_exchange_admin_login = u"";
  RecordingOutputWriter output;
  SetGlobalOutputWriter(&output);
  const bool succeeded = MigrationMain::RunConsoleMigration();
  SetGlobalOutputWriter(&output_);
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(output.shown(), std::vector<std::string>{MessageText(1)});
}

TEST_F(FlagsTest, ParametersCopyTheFlags) {
  SetValidRun();
  FLAGS_enable_contact_migration = false;
  FLAGS_email_migration_start_date = u"2024-02-03";
  // Splitting at the commas gives " Archive ", "", " Old " and "". The names are trimmed and the
  // empty pieces dropped, so two folders remain.
  FLAGS_exclude_top_level_folders = u" Archive ,, Old ,";
  FLAGS_enable_label_prefixes = false;
  FLAGS_filename = u"";
  ServerMigrationParams* raw = nullptr;
  ASSERT_TRUE(MigrationMain::ParamsFromFlags(&raw));
  RefPtr<ServerMigrationParams> params(raw);
  EXPECT_EQ(params->data_types, kDataTypeCalendar | kDataTypeEmail);
  EXPECT_EQ(params->source_kind, kSourceKindExchangeServer);
  EXPECT_FALSE(params->email_start_date.unset());
  // A date flag that was not given stays unset in the parameters instead of being filled with a
  // default day.
  EXPECT_TRUE(params->email_end_date.unset());
  ASSERT_EQ(params->excluded_folders.size(), 2u);
  EXPECT_EQ(params->excluded_folders[0], u"Archive");
  EXPECT_EQ(params->excluded_folders[1], u"Old");
  EXPECT_FALSE(params->label_prefix);
  // Neither the retry count nor the key password checked below is set in this test, so both show
  // the values that hold when the flags are not given.
  EXPECT_EQ(params->retry_count, 10);
  // No user list: nothing is made up (the run is refused later); only a
  // public-folder run migrates its pseudo-user.
  EXPECT_EQ(params->user_names, u"");
  EXPECT_EQ(params->service_account_key_password, u"plumwiderk");
  // The other flags keep their values, so the user list is still empty and the pseudo-user can
  // come from this switch alone.
  FLAGS_enable_public_folder_migration = true;
  ServerMigrationParams* public_raw = nullptr;
  ASSERT_TRUE(MigrationMain::ParamsFromFlags(&public_raw));
  RefPtr<ServerMigrationParams> public_params(public_raw);
  EXPECT_EQ(public_params->user_names, u"PublicFolder_DummyUser");
}

TEST_F(FlagsTest, SourceKindAndServiceAccountTables) {
  struct {
    const char16_t* server;
    const char16_t* admin;
    const char16_t* profile;
    const char16_t* pst;
    // The first match decides: server with admin login gives 0, else a profile 1, else a PST
    // folder 2, else 3. A server without a login does not count, as the second and fourth rows
    // show.
    int32_t kind;
  } kinds[] = {
      {u"s", u"a", u"p", u"f", 0}, {u"s", u"", u"p", u"f", 1}, {u"", u"a", u"", u"f", 2}, {u"s", u"", u"", u"", 3}};
  for (const auto& k : kinds) {
    // A pass assigns all four flags, so nothing is left from the row before and no reset is
    // needed.
    FLAGS_source_server = k.server;
    FLAGS_exchange_admin_login = k.admin;
    FLAGS_exchange_profile_name = k.profile;
    FLAGS_pst_base_folder = k.pst;
    EXPECT_EQ(MigrationMain::GetMigrationSourceKind(), k.kind);
  }
  struct {
    const char16_t* json;
    const char16_t* email;
    const char16_t* key;
    // True for exactly one whole form: JSON alone, or e-mail with key. A JSON path with a stray
    // e-mail is refused although the path alone would do.
    bool valid;
  } accounts[] = {{u"j", u"", u"", true},  {u"", u"e", u"k", true},  {u"j", u"e", u"", false},
                  {u"", u"e", u"", false}, {u"", u"", u"k", false}, {u"", u"", u"", false}};
  for (const auto& a : accounts) {
    FLAGS_service_account_json_path = a.json;
    FLAGS_service_account_email = a.email;
    FLAGS_service_account_key_path = a.key;
    EXPECT_EQ(MigrationMain::AreServiceAccountFlagsValid(), a.valid);
  }
}

TEST_F(FlagsTest, TraceAllFlagsLeavesOutBothPasswords) {
  FLAGS_imap_admin_password = u"imap-secret-1";
  // Assigning the variable does not mark the flag as given, so the mark is set by hand; the trace
  // adds a note to given flags.
  FindFlag(u"imap_admin_password")->given = true;
  FLAGS_service_account_key_password = u"key-secret-2";
  FindFlag(u"service_account_key_password")->given = true;
  FLAGS_vorlix_domain = u"example.com";
  FindFlag(u"vorlix_domain")->given = true;
  MigrationMain::TraceAllFlags();
  // The writer is detached and the trace stopped before the files are read, so that the search
  // sees finished files.
  SetGlobalOutputWriter(nullptr);
  trace_.Stop();
  std::string trace;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    // rfind with position 0 asks whether the name starts with "Trace-"; other files in the folder
    // are passed over.
    if (entry.path().filename().string().rfind("Trace-", 0) == 0) trace += ReadText(entry.path().string());
  }
  EXPECT_EQ(trace.find("imap-secret-1"), std::string::npos);
  EXPECT_EQ(trace.find("key-secret-2"), std::string::npos);
  // Even the names of the two password flags stay out of the trace, not just their values.
  EXPECT_EQ(trace.find("imap_admin_password"), std::string::npos);
  EXPECT_EQ(trace.find("service_account_key_password"), std::string::npos);
  EXPECT_NE(trace.find("\tvorlix_domain: example.com\r\n\t\t(This was set in the command line)"), std::string::npos);
  EXPECT_NE(trace.find("\tnum_threads: 25\r\n"), std::string::npos);
  // Every other flag is written once.
  for (const Flag* flag = FlagListHead; flag != nullptr; flag = flag->next) {
    // The tab before and the colon after the name keep it from matching as part of a longer flag
    // name.
    const std::string name = Utf16ToUtf8(flag->name);
    if (name == "imap_admin_password" || name == "service_account_key_password") continue;
    EXPECT_NE(trace.find("\t" + name + ": "), std::string::npos) << name;
  }
  EXPECT_NE(trace.find("\tenable_imap: False\r\n"), std::string::npos);
}

// A program given both passwords on its command line scrubs them: its
// /proc/self/cmdline no longer holds them, while its flags still do.
TEST_F(FlagsTest, ScrubbedSecretsLeaveTheProcessList) {
  // A separate process is needed because the command line to be scrubbed is the one a program was
  // started with.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The two passwords use the two spellings: value after "=" in the same argument, and value as
    // the next argument.
    execl(SECRET_ARGS_PROBE_PATH, SECRET_ARGS_PROBE_PATH, "--imap_admin_password=first-secret",
          "-service_account_key_password", "second-secret", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the test program's exit handlers
    // in the copy, and 127 makes the parent's last check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit code exists only after a normal exit; a probe killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
