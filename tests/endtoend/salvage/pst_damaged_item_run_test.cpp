// Runs of every data type over copies of the real mixed PST in which one
// calendar item, or one contact, cannot be read (its property block
// damaged behind checksums made whole): the other items of its folder and
// every other folder go up; the item is counted failed by its step, named
// on the console and in the output log, and fails its user (exit 3). A
// second run offers it again and fails it the same way, uploading nothing
// else. readpst reads the same copy as far as the run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "endtoend/endtoend_fixture.h"
#include "pst/pst_item_damage.h"
#include "pst/pst_tools.h"

namespace endtoend {
namespace {

constexpr char kMixedFixture[] = "mixed-sent-calendar-contacts.pst";
constexpr int kExitUsersFailed = 3;
constexpr size_t kMixedMails = 31;
constexpr size_t kMixedEvents = 9;
constexpr size_t kMixedContacts = 21;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

struct DamagedItemCase {
  const char* test_name;
  const char* message_class;  // of the damaged item
  const char* noun;           // the item in the line that names it
  const char* folder;
  const char* counts_label;  // of the run's closing lines
  size_t events;             // in the cloud after the run
  size_t contacts;
  // What readpst reads of the item's kind from the undamaged file and from
  // the damaged copy differ by one.
  bool readpst_events;
};

// Users with a damaged copy of the mixed PST, and what the cloud holds.
class PstDamagedRunTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  size_t CalendarItems(const std::string& user) {
    size_t events = 0;
    for (const std::string& id : world_.calendar().CalendarIdsOf(Address(user))) {
      events += world_.calendar().EventIds(id).size();
    }
    return events;
  }
  size_t Contacts(const std::string& user) { return world_.people().ContactBodies(Address(user)).size(); }
  std::string OutputLogs() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(StatusFolder())) {
      if (entry.path().filename().string().rfind("Output-", 0) == 0) text += FileText(entry.path().string());
    }
    return text;
  }
  // An undamaged copy of the fixture (the mixed PST unless named) for the
  // test's reads; its path.
  std::string SourceCopy(const char* fixture = kMixedFixture) {
    const std::string source = folder_.File("source.pst");
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + fixture, source);
    fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
    return source;
  }
  // The user's PST: the source with the block of the node damaged; its path.
  std::string AddDamagedUser(const std::string& user, const std::string& source, uint32_t nid) {
    const std::string damaged = pst_test::WithItemBlockDamaged(FileText(source), nid);
    EXPECT_FALSE(damaged.empty()) << nid;
    const std::string path = PstBase() + "/" + user + "/damaged.pst";
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << damaged;
    world_.AddUser(Address(user));
    return path;
  }
};

class PstDamagedItemRunTest : public PstDamagedRunTest, public testing::WithParamInterface<DamagedItemCase> {};

TEST_P(PstDamagedItemRunTest, TheUnreadableItemFailsAloneNamedAndFailsItsUser) {
  const DamagedItemCase& c = GetParam();
  const std::string user = "dee";
  // The item to damage, found in an undamaged copy.
  const std::string source = SourceCopy();
  const pst_test::PstItem item = pst_test::FindItem(source, c.message_class);
  ASSERT_NE(0u, item.nid) << c.message_class;
  ASSERT_FALSE(item.name.empty());
  const std::string path = AddDamagedUser(user, source, item.nid);

  // readpst, the independent reader, loses the same one item of the copy.
  const pst_test::ReadpstCounts whole = pst_test::ReadpstItemCounts(source, folder_.File("readpst-whole"));
  const pst_test::ReadpstCounts read = pst_test::ReadpstItemCounts(path, folder_.File("readpst-damaged"));
  EXPECT_EQ(whole.mails, read.mails);
  EXPECT_EQ(c.readpst_events ? whole.events - 1 : whole.events, read.events);
  EXPECT_EQ(c.readpst_events ? whole.contacts : whole.contacts - 1, read.contacts);

  const std::string named = std::string("Failure: ") + c.noun + " '" + item.name + "' of folder " + c.folder +
                            " for store=" + user + ":damaged Error: 8004011b";
  const std::regex counts(std::string(c.counts_label) + " +" +
                          std::to_string(c.readpst_events ? c.events : c.contacts) + " migrated, 1 failed");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const size_t requests = cloud_.Requests().size();
    const ProgramRun run = Mivex(AllDataPstArgs(user));
    EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
    EXPECT_EQ(kMixedMails, CloudMime(user).size()) << run.output;
    EXPECT_EQ(c.events, CalendarItems(user)) << run.output;
    EXPECT_EQ(c.contacts, Contacts(user)) << run.output;
    EXPECT_EQ(1u, Occurrences(run.output, named)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=" + user)) << run.output;
    // The store that held the failed item never says it was migrated.
    EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
    if (pass == 0) {
      EXPECT_TRUE(std::regex_search(run.output, counts)) << run.output;
      EXPECT_EQ(1u, Occurrences(OutputLogs(), named)) << OutputLogs();
      continue;
    }
    // The second run offers the damaged item again, and nothing goes up.
    EXPECT_TRUE(std::regex_search(run.output, std::regex(std::string(c.counts_label) + " +0 migrated, 1 failed")))
        << run.output;
    const std::vector<fake_cloud::Request> all = cloud_.Requests();
    for (size_t i = requests; i < all.size(); ++i) {
      EXPECT_TRUE(all[i].verb == "GET" || all[i].path == "/token") << all[i].verb << " " << all[i].path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstDamagedItemRunTest,
    testing::Values(
        // One occurrence item of the weekly series: the other 8 go up.
        DamagedItemCase{"CalendarItem", "IPM.Appointment", "calendar item", "Calendar", "Calendar:",
                        kMixedEvents - 1, kMixedContacts, true},
        // One of the 21 contacts: the other 20 go up.
        DamagedItemCase{"Contact", "IPM.Contact", "contact", "Contacts", "Contacts:", kMixedEvents,
                        kMixedContacts - 1, false}),
    [](const testing::TestParamInfo<DamagedItemCase>& info) { return std::string(info.param.test_name); });

// The store's own contacts or calendar folder (the one its default entry id
// names) whose block cannot be read: a run of contacts and calendars names
// it and fails its user; its items, found through their own data, go up
// from the recovered folder of their kind, and the other data type's
// folder goes up whole.
struct DamagedFolderCase {
  const char* test_name;
  const char* folder;
  const char* named;      // the line's start, then ": " and the cause
  const char* recovered;  // the folder its items go up from
};

class PstDamagedFolderRunTest : public PstDamagedRunTest, public testing::WithParamInterface<DamagedFolderCase> {};

TEST_P(PstDamagedFolderRunTest, TheStoresOwnFolderIsNamedAndFailsItsUser) {
  const DamagedFolderCase& c = GetParam();
  const std::string user = "fen";
  const std::string source = SourceCopy();
  const pst_test::PstItem folder = pst_test::FindFolder(source, c.folder);
  ASSERT_NE(0u, folder.nid) << c.folder;
  AddDamagedUser(user, source, folder.nid);

  const ProgramRun run =
      Mivex(PstRunArgs(user, {"-noenable_id_mapping", "-noenable_email_migration"}));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(kMixedEvents, CalendarItems(user)) << run.output;
  EXPECT_EQ(kMixedContacts, Contacts(user)) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, std::string("from folder ") + c.recovered + " for store=" + user + ":damaged"))
      << run.output;
  const std::string named = std::string(c.named) + " for store=" + user + ":damaged: ";
  EXPECT_EQ(1u, Occurrences(run.output, named)) << run.output;
  EXPECT_EQ(1u, Occurrences(OutputLogs(), named)) << OutputLogs();
  // The store's own line agrees with its user: a failure, never a success.
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "Failure: While migrating store=" + user + ":damaged")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, PstDamagedFolderRunTest,
    testing::Values(DamagedFolderCase{"Contacts", "Contacts", "Failure: contacts folder", "Recovered contacts"},
                    DamagedFolderCase{"Calendar", "Calendar", "Failure: calendar folder", "Recovered calendar items"}),
    [](const testing::TestParamInfo<DamagedFolderCase>& info) { return std::string(info.param.test_name); });

// A contacts folder the store does not name as its own (this file's
// default entry id does not resolve; the folder is found by its class)
// whose block cannot be read: the folder walk passes over it, and the run
// names it once and fails its user, with or without the mail step, whose
// own walk meets the same folder. Its one contact, found through its own
// data, goes up from "Recovered contacts".
class PstDamagedSubfolderRunTest : public PstDamagedRunTest, public testing::WithParamInterface<bool> {};

TEST_P(PstDamagedSubfolderRunTest, AFolderTheWalkPassesOverIsNamedOnceAndFailsItsUser) {
  const bool with_mail = GetParam();
  const std::string user = "gil";
  const std::string source = SourceCopy("outlook-mail.pst");
  const pst_test::PstItem folder = pst_test::FindFolder(source, "Contacts");
  ASSERT_NE(0u, folder.nid);
  AddDamagedUser(user, source, folder.nid);

  std::vector<std::string> flags = {"-noenable_id_mapping", "-noenable_calendar_migration"};
  if (!with_mail) flags.push_back("-noenable_email_migration");
  const ProgramRun run = Mivex(PstRunArgs(user, flags));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(1u, Contacts(user)) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "from folder Recovered contacts for store=" + user + ":damaged"))
      << run.output;
  const std::string named = "Failure: folder Contacts: ";
  EXPECT_EQ(1u, Occurrences(run.output, named)) << run.output;
  EXPECT_EQ(1u, Occurrences(OutputLogs(), named)) << OutputLogs();
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated Contacts for store=")) << run.output;
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Damaged, PstDamagedSubfolderRunTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithMail" : "ContactsOnly");
                         });

// The table of subfolders of the file's top folder damaged, its checksum
// stale: no walk finds the Contacts folder any more. A contacts-only run
// names the folder whose subfolders it cannot list, never says the
// Contacts step or the store succeeded, and fails its user; the one
// contact, found through its own data, still goes up from "Recovered
// contacts".
TEST_F(PstDamagedRunTest, AStepWhoseFolderNoWalkFindsSaysSoAndFails) {
  const std::string user = "kit";
  const std::string source = SourceCopy("outlook-mail.pst");
  constexpr uint32_t kTopFolder = 0x8022;  // the IPM subtree's node
  AddDamagedUser(user, source, (kTopFolder & ~0x1Fu) | 0x0D);

  const ProgramRun run = Mivex(
      PstRunArgs(user, {"-noenable_id_mapping", "-noenable_email_migration", "-noenable_calendar_migration"}));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(1u, Contacts(user)) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "Failure: folder ")) << run.output;
  EXPECT_EQ(1u, Occurrences(OutputLogs(), "Failure: folder ")) << OutputLogs();
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated Contacts")) << run.output;
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
}

// The Sent Items folder's contents table damaged: no folder lists its mails
// any more. The run finds them in the file all the same and uploads every
// one under the "Recovered items" folder of the PST, as readpst reads them.
TEST_F(PstDamagedRunTest, MailNoFolderListsGoesUpUnderRecoveredItems) {
  const std::string user = "gil";
  const std::string source = SourceCopy();
  const pst_test::PstItem folder = pst_test::FindFolder(source, "Sent Items");
  ASSERT_NE(0u, folder.nid);
  // The contents table has the folder's NID with its own type.
  const std::string path = AddDamagedUser(user, source, (folder.nid & ~0x1Fu) | 0x0E);
  EXPECT_EQ(static_cast<int>(kMixedMails), pst_test::ReadpstMailCount(path, folder_.File("readpst")));

  const ProgramRun run = Mivex(PstArgs(user));
  EXPECT_EQ(kMixedMails, CloudMime(user).size()) << run.output;
  std::string recovered;
  for (const auto& [name, id] : cloud_.Labels(Address(user))) {
    if (name == "damaged/Recovered items") recovered = id;
  }
  ASSERT_FALSE(recovered.empty()) << run.output;
  for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(user))) {
    EXPECT_NE(message.label_ids.end(), std::find(message.label_ids.begin(), message.label_ids.end(), recovered));
  }
  EXPECT_EQ(0, run.exit_code) << run.output;
}

// The shared copy of the sample contacts whose top folder can no longer
// list its subfolders (one block changed behind checksums made whole):
// readpst reads its 6 contacts, and so does the run, through "Recovered
// contacts": each goes up as a contact, field for field as from the
// undamaged file, and the mail step never takes one for mail. The top
// folder is named once, as a folder whose subfolders cannot be listed, no
// step of the file says it succeeded, and the user fails.
TEST_F(PstDamagedRunTest, ContactsNoFolderListsGoUpAsContacts) {
  const std::string damaged = "hal", whole = "ida";
  AddPstUser(damaged, "damaged/contacts-behind-table.pst");
  const std::string path = PstOf(damaged, "damaged/contacts-behind-table.pst");
  AddPstUser(whole, "sample-contacts.pst");
  constexpr int kContacts = 6;
  EXPECT_EQ(kContacts, pst_test::ReadpstItemCounts(path, folder_.File("readpst")).contacts);

  const ProgramRun run = Mivex(AllDataPstArgs(damaged + "," + whole));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "Failure: folder 'Top of Personal Folders' (its list of subfolders): "))
      << run.output;
  for (const char* step : {"Contacts", "Calendar", "Email"}) {
    EXPECT_EQ(0u, Occurrences(run.output, std::string("Success: Migrated ") + step + " for store=" + damaged))
        << run.output;
  }
  EXPECT_EQ(std::string::npos, run.output.find("Success: Migrated user=" + damaged)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Success: Migrated user=" + whole)) << run.output;
  std::vector<std::string> recovered = world_.people().ContactBodies(Address(damaged));
  std::vector<std::string> expected = world_.people().ContactBodies(Address(whole));
  std::sort(recovered.begin(), recovered.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(static_cast<size_t>(kContacts), expected.size()) << run.output;
  EXPECT_EQ(expected, recovered) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "from folder Recovered contacts for store=" + damaged)) << run.output;
  EXPECT_EQ(0u, Occurrences(run.output, "is not mail")) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex("Contacts: +12 migrated, 0 failed"))) << run.output;
}

// The shared copy of the distribution-list file whose calendar item's
// times no longer translate (a zeroed range behind a stale checksum): the
// item is counted failed and named by its subject, on the console and in
// the output log; the Calendar step never says it succeeded, and the user
// fails. The contact beside it still goes up.
TEST_F(PstDamagedRunTest, ACalendarItemWhoseTimesDoNotTranslateIsNamed) {
  const std::string user = "jem";
  AddPstUser(user, "damaged/calendar-times.pst");
  const pst_test::PstItem item = pst_test::FindItem(SourceCopy("damaged/calendar-times.pst"), "IPM.Appointment");
  ASSERT_NE(0u, item.nid);
  ASSERT_FALSE(item.name.empty());

  const ProgramRun run = Mivex(AllDataPstArgs(user));
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(0u, CalendarItems(user)) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, std::regex("Calendar: +0 migrated, 1 failed"))) << run.output;
  const std::string named = "Failure: calendar item '" + item.name + "' of folder Calendar for store=" + user +
                            ":damaged/calendar-times Error: ";
  EXPECT_EQ(1u, Occurrences(run.output, named)) << run.output;
  EXPECT_EQ(1u, Occurrences(OutputLogs(), named)) << OutputLogs();
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated Calendar for store=")) << run.output;
  EXPECT_EQ(1u, Occurrences(run.output, "Failure: While migrating Calendar for user=" + user)) << run.output;
  EXPECT_EQ(1u, Contacts(user)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Failure: While migrating user=" + user)) << run.output;
  EXPECT_EQ(0u, Occurrences(run.output, "Success: Migrated store=")) << run.output;
}

}  // namespace
}  // namespace endtoend
