// What the administrator is told at the end of a run: the exit code (0 when
// every user succeeded, 3 when the run completed with failed users, 1 when
// the run itself failed), the closing summary, the users' status files and
// master-database rows, and the refusal of a run without a user list.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "endtoend/endtoend_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"

namespace endtoend {
namespace {

constexpr int kExitUsersFailed = 3;
constexpr char kCalendarFixture[] = "mixed-sent-calendar-contacts.pst";

class RunOutcomeTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  // The text of the user's status files of the run (one per run), named by
  // the user's destination address whatever the list wrote.
  std::vector<std::string> StatusFiles(const std::string& user) const {
    std::vector<std::string> texts;
    if (!fs::exists(StatusFolder())) return texts;
    for (const auto& entry : fs::directory_iterator(StatusFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Status-" + Address(user) + "-", 0) == 0) texts.push_back(FileText(entry.path().string()));
    }
    return texts;
  }

  // The user's state in the status file's top element.
  static std::string UserState(const std::string& status_file) {
    std::smatch match;
    static const std::regex kState("</VorlixUser>\\s*<MigrationStatus value=\"([^\"]*)\"");
    return std::regex_search(status_file, match, kState) ? match[1].str() : "<no state>";
  }

  // MigrationStatus and ErrorCode of the user's row of the last run.
  std::pair<int, std::string> MasterRow(const std::string& user) const {
    RefPtr<SqliteDatabase> master = OpenTestDatabase(DbFolder() + "/migration_db.db");
    if (!master) return {-1, "<no master database>"};
    const std::string where = "FROM MigrationUsers WHERE Username = '" + Address(user) +
                              "' AND MigrationId = (SELECT MAX(MigrationId) FROM Migrations)";
    return {QueryInt(master.get(), ("SELECT MigrationStatus " + where).c_str()),
            QueryText(master.get(), ("SELECT IFNULL(ErrorCode, '') " + where).c_str())};
  }
  // The counts of a data type ("Cal", "Contact") of the user's row of the
  // last run: total, success, failed and (of those) failed permanently.
  std::vector<int> MasterCounts(const std::string& user, const std::string& type) const {
    RefPtr<SqliteDatabase> master = OpenTestDatabase(DbFolder() + "/migration_db.db");
    if (!master) return {};
    std::vector<int> counts;
    for (const char* column : {"TotalCount", "SuccessCount", "FailCount", "FailPermanent"}) {
      counts.push_back(QueryInt(master.get(), ("SELECT IFNULL(" + type + column +
                                               ", -1) FROM MigrationUsers WHERE Username = '" + Address(user) +
                                               "' AND MigrationId = (SELECT MAX(MigrationId) FROM Migrations)")
                                                  .c_str()));
    }
    return counts;
  }
  std::vector<int> MasterCalendarCounts(const std::string& user) const { return MasterCounts(user, "Cal"); }

  // The migrated, failed and skipped counts of the summary's line of the
  // label ("Calendar:"); empty when the line is missing.
  static std::vector<int> SummaryCounts(const std::string& output, const std::string& label) {
    std::smatch match;
    const std::regex line(label + " +([0-9]+) migrated, ([0-9]+) failed, ([0-9]+) skipped");
    if (!std::regex_search(output, match, line)) return {};
    return {std::stoi(match[1].str()), std::stoi(match[2].str()), std::stoi(match[3].str())};
  }

  fake_cloud::CalendarService calendar_{&cloud_};
};

// All users succeed: exit 0 and a summary that counts them; one user of two
// fails: the run completes with exit 3, the failed user named; the summary
// counts both and says where the files are.
TEST_F(RunOutcomeTest, ExitCodeAndSummaryTellSucceededFromFailedUsers) {
  AddPstUser("alice");
  const ProgramRun good = Mivex(PstArgs("alice"));
  EXPECT_EQ(0, good.exit_code) << good.output;
  EXPECT_NE(std::string::npos, good.output.find("Summary: 1 users succeeded, 0 users failed.")) << good.output;
  const size_t mails = SourceMail().size();
  EXPECT_NE(std::string::npos, good.output.find("Mail:      " + std::to_string(mails) + " migrated, 0 failed"))
      << good.output;
  // Only the selected data type has a line.
  EXPECT_EQ(std::string::npos, good.output.find("Calendar:")) << good.output;
  for (const char* place : {"Output log:", "Status files:", "Databases:", "Trace:"}) {
    EXPECT_NE(std::string::npos, good.output.find(place)) << place;
  }
  EXPECT_NE(std::string::npos, good.output.find(DbFolder())) << good.output;
  // Logs, status files and databases are all under the program's one folder.
  EXPECT_EQ(fs::path(DbFolder()).parent_path(), fs::path(StatusFolder()).parent_path());
  EXPECT_TRUE(fs::exists(DbFolder() + "/migration_db.db"));
  EXPECT_FALSE(fs::exists(fs::path(StatusFolder()).parent_path().parent_path() / "Mivex"));

  // bob has no PST folder: his migration fails, alice's rerun succeeds.
  cloud_.AddUser(Address("bob"));
  const ProgramRun mixed = Mivex(PstArgs("alice,bob"));
  EXPECT_EQ(kExitUsersFailed, mixed.exit_code) << mixed.output;
  EXPECT_NE(std::string::npos, mixed.output.find("Summary: 1 users succeeded, 1 users failed.")) << mixed.output;
  EXPECT_NE(std::string::npos, mixed.output.find("Failure: While migrating user=bob")) << mixed.output;
  EXPECT_EQ(std::string::npos, mixed.output.find("Failure: An error has occurred.")) << mixed.output;
}

// The users' final states are on disk: the status file of a user who
// succeeded ends "Success", of one who failed "Fail" (never "In Progress"),
// and the master database agrees.
TEST_F(RunOutcomeTest, StatusFilesAndMasterDatabaseHoldTheUsersFinalState) {
  AddPstUser("alice");
  cloud_.AddUser(Address("bob"));
  const ProgramRun run = Mivex(PstArgs("alice,bob"));
  ASSERT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  const std::vector<std::string> alice = StatusFiles("alice");
  ASSERT_EQ(1u, alice.size());
  EXPECT_EQ("Success", UserState(alice[0])) << alice[0];
  const std::vector<std::string> bob = StatusFiles("bob");
  ASSERT_EQ(1u, bob.size());
  EXPECT_EQ("Fail", UserState(bob[0])) << bob[0];
  EXPECT_EQ(5, MasterRow("alice").first);
  EXPECT_EQ(6, MasterRow("bob").first);
}

// A PST user whose calendar items all fail (the service refuses every
// event; calendar is the only data type selected) is a failed user
// everywhere: the console, the status file, the master database, the exit
// code; and no failure carries a success code.
TEST_F(RunOutcomeTest, FailedCalendarItemsFailTheUser) {
  AddPstUser("carol", kCalendarFixture);
  cloud_.AddRoute("POST", "/calendar/v3/calendars/*", [](const fake_cloud::Request&, fake_cloud::FakeCloud&) {
    return fake_cloud::Response::Status(400, R"({"error":{"code":400,"message":"Invalid event"}})")
        .WithHeader("Content-Type", "application/json");
  });
  const ProgramRun run = Mivex(
      PstRunArgs("carol", {"-noenable_contact_migration", "-noenable_email_migration", "-noenable_id_mapping"}));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Success: Migrated user=carol")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=carol")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Summary: 0 users succeeded, 1 users failed.")) << run.output;
  // Calendar is the only data type selected, and the only line.
  EXPECT_TRUE(std::regex_search(run.output, std::regex("Calendar: +0 migrated"))) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Mail:")) << run.output;
  // No failure is reported with a success code.
  EXPECT_EQ(std::string::npos, run.output.find("Error: 00000000")) << run.output;
  const std::vector<std::string> status = StatusFiles("carol");
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ("Fail", UserState(status[0])) << status[0];
  const auto [state, code] = MasterRow("carol");
  EXPECT_EQ(6, state);
  EXPECT_NE("", code);
  EXPECT_NE("0x00000000", code);
}

// A mailbox whose main calendar holds one appointment and whose second
// calendar "Team" holds two.
std::string TwoCalendarMailbox() {
  const auto appointment = [](const std::string& subject, const std::string& start, const std::string& end) {
    const std::string kAppointment = "{\"guid\": \"{00062002-0000-0000-C000-000000000046}\", ";
    return "{\"properties\": [{\"tag\": \"0x001A001F\", \"value\": \"IPM.Appointment\"}, "
           "{\"tag\": \"0x0037001F\", \"value\": \"" + subject + "\"}, "
           "{\"tag\": \"0x00600040\", \"value\": \"" + start + "\"}, "
           "{\"tag\": \"0x00610040\", \"value\": \"" + end + "\"}, " +
           kAppointment + "\"lid\": 33293, \"type\": \"PT_SYSTIME\", \"value\": \"" + start + "\"}, " +
           kAppointment + "\"lid\": 33294, \"type\": \"PT_SYSTIME\", \"value\": \"" + end + "\"}, " +
           kAppointment + "\"lid\": 33285, \"type\": \"PT_LONG\", \"value\": 2}, " +
           kAppointment + "\"lid\": 33301, \"type\": \"PT_BOOLEAN\", \"value\": false}]}";
  };
  const std::string kCalendarClass = "\"properties\": [{\"tag\": \"0x3613001F\", \"value\": \"IPF.Appointment\"}]";
  return "{\"default_folders\": true, \"folders\": [{\"name\": \"Top of Information Store\", \"folders\": ["
         "{\"name\": \"Calendar\", " + kCalendarClass + ", \"messages\": [" +
         appointment("Dentist", "2024-03-14T08:30:00Z", "2024-03-14T09:15:00Z") +
         "], \"folders\": [{\"name\": \"Team\", " + kCalendarClass + ", \"messages\": [" +
         appointment("Standup", "2024-03-15T09:00:00Z", "2024-03-15T09:15:00Z") + ", " +
         appointment("Retrospective", "2024-03-15T14:00:00Z", "2024-03-15T15:00:00Z") + "]}]}]}]}\n";
}

// A calendar folder the service cannot take as a whole (the making of its
// calendar is refused, so none of its items is even tried) counts all the
// same: its items are failed items of the user, who fails on the console,
// in the status file and in the master database; the summary's calendar
// line counts them. The items stay for the next run, which migrates them.
TEST_F(RunOutcomeTest, AWhollyFailedCalendarFolderCountsItsItemsAndFailsTheUser) {
  const std::string store = folder_.File("two-calendars.db");
  ASSERT_EQ("", ImportMailboxStore(MAPISTORE_TOOL, TwoCalendarMailbox(), folder_.File("two-calendars.json"), store));
  WriteLab(store, {"erin"});
  calendar_.AddUser(Address("admin"));
  calendar_.AddUser(Address("erin"));
  constexpr char kCalendars[] = "/calendar/v3/calendars";
  cloud_.Script("POST", kCalendars,
                fake_cloud::Response::Status(400, R"({"error":{"code":400,"message":"Invalid calendar"}})")
                    .WithHeader("Content-Type", "application/json"));
  const std::vector<std::string> args = {"-nouse_gui", "-nowait", "-source_server", "EX01",
                                         "-exchange_admin_login", "admin", "-migration_usernames", "erin",
                                         "-vorlix_domain", kDomain, "-vorlix_admin", Address("admin"),
                                         "-service_account_json_path", KeyPath(), "-noenable_contact_migration",
                                         "-noenable_email_migration", "-noenable_id_mapping"};
  const ProgramRun run = Mivex(args);
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  size_t creations = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    if (request.verb == "POST" && request.path == kCalendars) ++creations;
  }
  EXPECT_EQ(1u, creations);
  EXPECT_EQ(1u, calendar_.EventIds(Address("erin")).size());
  EXPECT_NE(std::string::npos, run.output.find("Failure: Migrating 2 / 2 messages from folder Team")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=erin")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Summary: 0 users succeeded, 1 users failed.")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Calendar:  1 migrated, 2 failed, 0 skipped")) << run.output;
  const std::vector<std::string> status = StatusFiles("erin");
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ("Fail", UserState(status[0])) << status[0];
  // The folder is in the status file, failed, with both items named.
  static const std::regex kTeamFolder(
      "<FolderName>Team</FolderName>\\s*<FolderStatus value=\"Fail\"/>\\s*<TotalCount value=\"2\"/>\\s*"
      "<SuccessCount value=\"0\"/>\\s*<FailCount value=\"2\"/>");
  EXPECT_TRUE(std::regex_search(status[0], kTeamFolder)) << status[0];
  for (const char* subject : {"Standup", "Retrospective"}) {
    EXPECT_NE(std::string::npos, status[0].find(std::string("<MessageSubject>") + subject)) << subject;
  }
  const auto [state, code] = MasterRow("erin");
  EXPECT_EQ(6, state);
  EXPECT_NE("", code);
  EXPECT_NE("0x00000000", code);
  // The service's answer to the calendar (400) is one a retry would get
  // again: the items failed permanently, as an item refused so would.
  EXPECT_EQ((std::vector<int>{3, 1, 2, 2}), MasterCalendarCounts("erin"));

  // The service takes the calendar now: the rerun makes it and migrates
  // the folder's two items, and the main calendar's item is not sent again.
  const ProgramRun rerun = Mivex(args);
  EXPECT_EQ(0, rerun.exit_code) << rerun.output;
  EXPECT_NE(std::string::npos, rerun.output.find("Calendar:  2 migrated, 0 failed, 0 skipped")) << rerun.output;
  EXPECT_EQ(1u, calendar_.EventIds(Address("erin")).size());
  size_t events = 0;
  for (const std::string& id : calendar_.CalendarIdsOf(Address("erin"))) events += calendar_.EventIds(id).size();
  EXPECT_EQ(3u, events);
}

// A key the service refuses ends the calendar and contacts steps at their
// first request; what they did not reach is counted all the same: every
// calendar item and contact is failed on the console, in the summary, in
// the status file and in the master database the reports read, never
// skipped, and no code is shown with the text of success. The next run
// with a good key migrates them all.
TEST_F(RunOutcomeTest, ARefusedKeyCountsTheCalendarItemsAndContactsNotReached) {
  AddPstUser("dora", kCalendarFixture);
  calendar_.AddUser(Address("dora"));
  cloud_.Script("POST", "/token",
                fake_cloud::Response::Status(400, R"({"error":"invalid_grant","error_description":"Bad"})")
                    .WithHeader("Content-Type", "application/json"),
                1000);
  const std::vector<std::string> args = PstRunArgs("dora", {"-noenable_email_migration", "-noenable_id_mapping"});
  const ProgramRun run = Mivex(args);
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=dora")) << run.output;
  const std::vector<int> calendar = SummaryCounts(run.output, "Calendar:");
  const std::vector<int> contacts = SummaryCounts(run.output, "Contacts:");
  ASSERT_EQ(3u, calendar.size()) << run.output;
  ASSERT_EQ(3u, contacts.size()) << run.output;
  EXPECT_EQ(0, calendar[0]);
  EXPECT_GE(calendar[1], 2) << run.output;
  EXPECT_EQ(0, calendar[2]) << run.output;
  EXPECT_EQ(0, contacts[0]);
  EXPECT_GE(contacts[1], 2) << run.output;
  EXPECT_EQ(0, contacts[2]) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Error: 00000000")) << run.output;
  EXPECT_TRUE(calendar_.EventIds(Address("dora")).empty());

  const std::vector<std::string> status = StatusFiles("dora");
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ("Fail", UserState(status[0])) << status[0];
  EXPECT_EQ(std::string::npos, status[0].find("VDSTATUS_OK")) << status[0];
  EXPECT_NE(std::string::npos, status[0].find("Not attempted: the upload ended")) << status[0];
  // The master database, which the reports read, counts the same items
  // failed; none of them permanently, so the next run offers them.
  EXPECT_EQ((std::vector<int>{calendar[1], 0, calendar[1], 0}), MasterCounts("dora", "Cal"));
  EXPECT_EQ((std::vector<int>{contacts[1], 0, contacts[1], 0}), MasterCounts("dora", "Contact"));

  cloud_.ClearScripts();
  const ProgramRun rerun = Mivex(args);
  EXPECT_EQ(0, rerun.exit_code) << rerun.output;
  EXPECT_EQ((std::vector<int>{calendar[1], 0, 0}), SummaryCounts(rerun.output, "Calendar:")) << rerun.output;
  EXPECT_EQ((std::vector<int>{contacts[1], 0, 0}), SummaryCounts(rerun.output, "Contacts:")) << rerun.output;
}

// A run with neither a user-list file nor user names is refused before it
// starts (no pseudo-user is migrated); the run failed itself: exit 1.
TEST_F(RunOutcomeTest, RunWithoutUserListIsRefused) {
  AddPstUser("alice");
  const std::vector<std::string> args = {"-nouse_gui", "-nowait", "-pst_base_folder", PstBase(),
                                         "-vorlix_domain", kDomain, "-vorlix_admin", Address("admin"),
                                         "-service_account_json_path", KeyPath(),
                                         "-noenable_contact_migration", "-noenable_calendar_migration"};
  const ProgramRun run = Mivex(args);
  EXPECT_EQ(1, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: Source for migration user list is not specified!"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("PublicFolder_DummyUser")) << run.output;
  EXPECT_EQ(std::string::npos, TraceText().find("PublicFolder_DummyUser"));
  EXPECT_EQ(0, TotalImports());
}

// Diagnostics of a run that names its users on the command line read those
// users (no "user list is not specified"); the checks' outcome is printed
// with its reason.
TEST_F(RunOutcomeTest, DiagnosticsTakeTheUserNamesOfTheCommandLine) {
  AddPstUser("alice");
  std::vector<std::string> args = PstArgs("alice");
  args.push_back("-run_diagnostics");
  const ProgramRun run = Mivex(args);
  EXPECT_EQ(std::string::npos, run.output.find("Source for migration user list is not specified")) << run.output;
  EXPECT_NE(std::string::npos, TraceText().find("Reading file with the list of users -- Success"));
  EXPECT_NE(std::string::npos, run.output.find("Diagnostics start.")) << run.output;
  if (run.exit_code != 0) {
    // A check that failed says which and why on the console.
    EXPECT_NE(std::string::npos, run.output.find("Diagnostics ended with failures.")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Error reported: ")) << run.output;
  }
}

// A PST file protected by a password and one cut to its first pages fail
// their users with a code of their own, and the output log says what is
// wrong in words.
TEST_F(RunOutcomeTest, PasswordedAndDamagedPstFilesNameTheirCause) {
  AddPstUser("pat", "passworded.pst");
  AddPstUser("dan");
  const std::string damaged = PstOf("dan");
  // Cut down to its first pages: the store's trees and values are lost (a
  // file cut later is read as far as it goes).
  fs::resize_file(damaged, 4096);
  const ProgramRun run = Mivex(PstArgs("pat,dan"));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  const struct {
    const char* user;
    const char* code;
    const char* words;
  } cases[] = {
      {"pat", "80040121", "the PST file is protected by a password"},
      {"dan", "80040122", "the PST file is damaged"},
  };
  std::string output_log;
  for (const auto& entry : fs::directory_iterator(StatusFolder())) {
    if (entry.path().filename().string().rfind("Output-", 0) == 0) output_log += FileText(entry.path().string());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_NE(std::string::npos,
              run.output.find(std::string("Failure: While migrating user=") + c.user + " to Vorlix user=" + Address(c.user) +
                              " Error: " + c.code))
        << run.output;
    EXPECT_NE(std::string::npos, output_log.find(std::string(": ") + c.words + ".")) << output_log;
    EXPECT_EQ(6, MasterRow(c.user).first);
    EXPECT_EQ(std::string("0x") + c.code, MasterRow(c.user).second);
  }
}

// A user whose estimation fails (a PST protected by a password, a user with
// no PST at all) is not dropped from the run: it fails its migration with
// the same line as a run without estimation, the summary and the exit code
// count it, and so does the reports' run view; a run that only estimates
// fails those users by their estimation.
TEST_F(RunOutcomeTest, AUserWhoseEstimationFailsIsStillRunAndCounted) {
  AddPstUser("alice");
  AddPstUser("pat", "passworded.pst");
  world_.AddUser(Address("zoe"));
  const char* failed_users[] = {"pat", "zoe"};
  // The failure line of each user without the estimation.
  const ProgramRun plain = Mivex(PstArgs("alice,pat,zoe"));
  ASSERT_EQ(kExitUsersFailed, plain.exit_code) << plain.output;
  std::map<std::string, std::string> lines;
  for (const char* user : failed_users) {
    std::smatch match;
    const std::regex line(std::string("Failure: While migrating user=") + user + " [^\n]*");
    ASSERT_TRUE(std::regex_search(plain.output, match, line)) << plain.output;
    lines[user] = match[0].str();
  }
  std::vector<std::string> args = PstArgs("alice,pat,zoe");
  args.insert(args.end(), {"-force_restart", "-enable_estimation"});
  const ProgramRun estimated = Mivex(args);
  EXPECT_EQ(kExitUsersFailed, estimated.exit_code) << estimated.output;
  EXPECT_NE(std::string::npos, estimated.output.find("Summary: 1 users succeeded, 2 users failed.")) << estimated.output;
  RefPtr<SqliteDatabase> master = OpenTestDatabase(DbFolder() + "/migration_db.db");
  ASSERT_TRUE(master);
  const std::string last_run = " FROM ViewRunDetails WHERE MigrationId = (SELECT MAX(MigrationId) FROM Migrations)";
  EXPECT_EQ(2, QueryInt(master.get(), ("SELECT FailedUsers" + last_run).c_str()));
  EXPECT_EQ(3, QueryInt(master.get(), ("SELECT TotalUsers" + last_run).c_str()));
  for (const char* user : failed_users) {
    SCOPED_TRACE(user);
    EXPECT_NE(std::string::npos, estimated.output.find(lines[user])) << estimated.output;
    EXPECT_EQ(6, MasterRow(user).first);
  }
  EXPECT_EQ(5, MasterRow("alice").first);

  args.push_back("-noenable_migration");
  const ProgramRun only = Mivex(args);
  EXPECT_EQ(kExitUsersFailed, only.exit_code) << only.output;
  EXPECT_NE(std::string::npos, only.output.find("Failure: While estimating")) << only.output;
  EXPECT_EQ(2, QueryInt(master.get(), ("SELECT FailedUsers" + last_run).c_str()));
  for (const char* user : failed_users) EXPECT_EQ(3, MasterRow(user).first) << user;
}

}  // namespace
}  // namespace endtoend
