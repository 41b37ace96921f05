// Runs of damaged PST files of every data type: what the file still holds
// goes up, and each item or folder it cannot give fails alone, counted and
// named in the console and the output log, and fails its user (exit 3).
// The files are the shared fixtures damaged as disks, copies and cut-short
// transfers damage them; readpst on the same files reads what the run must
// migrate.
#include <gtest/gtest.h>

#include <regex>

#include "endtoend/endtoend_fixture.h"

namespace endtoend {
namespace {

constexpr int kExitUsersFailed = 3;
// The cause the output log gives an item or folder of a damaged file.
constexpr char kDamaged[] = ": the data its source file holds for it is damaged.";
// The subject of the message each damaged copy loses.
constexpr char kLostSubject[] = "check sent date of this message";

class PstSalvageTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  }

  // A run of every data type for one user of the damaged fixture.
  ProgramRun RunDamaged(const std::string& user, const std::string& fixture) {
    const std::string path = PstOf(user, fixture);
    fs::create_directories(PstBase() + "/" + user);
    fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/damaged/" + fixture, path);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    world_.AddUser(Address(user));
    return Mivex(AllDataPstArgs(user));
  }

  std::string OutputLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(StatusFolder())) {
      if (entry.path().filename().string().rfind("Output-", 0) == 0) text += FileText(entry.path().string());
    }
    return text;
  }
  size_t Contacts(const std::string& user) { return world_.people().ContactBodies(Address(user)).size(); }
  size_t CalendarItems(const std::string& user) {
    size_t events = 0;
    for (const std::string& id : world_.calendar().CalendarIdsOf(Address(user))) {
      events += world_.calendar().EventIds(id).size();
    }
    return events;
  }
  // The subjects of the user's mail in the cloud.
  std::multiset<std::string> Subjects(const std::string& user) const {
    std::multiset<std::string> subjects;
    static const std::regex kSubject("(^|\r?\n)Subject: ([^\r\n]*)");
    for (const std::string& mime : CloudMime(user)) {
      std::smatch match;
      subjects.insert(std::regex_search(mime, match, kSubject) ? match[2].str() : "<none>");
    }
    return subjects;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

// One message whose block cannot be read fails alone: the other 13 mails,
// the contact and the calendar item go up; the console counts the one
// failure in its folder and the output log gives its cause.
TEST_F(PstSalvageTest, AnUnreadableMessageFailsAlone) {
  const ProgramRun run = RunDamaged("mel", "message-block.pst");
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(13u, CloudMime("mel").size()) << run.output;
  EXPECT_EQ(1u, Contacts("mel")) << run.output;
  EXPECT_EQ(1u, CalendarItems("mel")) << run.output;
  EXPECT_EQ(1u, Count(run.output, "Failure: Migrating 1 / 8 messages from folder Inbox for store=mel:message-block")) << run.output;
  EXPECT_NE(std::string::npos, OutputLog().find(std::string("Failure: 1 message of folder Inbox for store=mel:message-block") + kDamaged))
      << OutputLog();
  EXPECT_TRUE(std::regex_search(run.output, std::regex("Mail: +13 migrated, 1 failed"))) << run.output;
  EXPECT_EQ(1u, Count(run.output, std::string("Failure: message '") + kLostSubject +
                                      "' of folder Inbox for store=mel:message-block Error: 8004011b"))
      << run.output;
}

// A folder whose block cannot be read fails, named, and fails its user; the
// Inbox, the contact and the calendar item go up, and so do the folder's own
// 6 mails, read through their own blocks, under "Recovered items".
TEST_F(PstSalvageTest, AnUnreadableFolderFailsAloneAndNamed) {
  const ProgramRun run = RunDamaged("fay", "folder-block.pst");
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(14u, CloudMime("fay").size()) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("Success: Migrated 6 messages from folder Recovered items for store=fay:folder-block"))
      << run.output;
  EXPECT_EQ(1u, Contacts("fay")) << run.output;
  EXPECT_EQ(1u, CalendarItems("fay")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Success: Migrated 8 messages from folder Inbox for store=fay:folder-block"))
      << run.output;
  EXPECT_EQ(1u, Count(run.output, "Failure: folder ")) << run.output;
  EXPECT_NE(std::string::npos, OutputLog().find("Failure: folder ")) << OutputLog();
}

// A message its folder lists but whose blocks fail their checksum is never
// taken for one deleted: it is counted failed, named, and fails its user.
TEST_F(PstSalvageTest, AMessageThatCannotBeOpenedIsCountedAndFailsItsUser) {
  const ProgramRun run = RunDamaged("sam", "stale-checksum.pst");
  EXPECT_EQ(kExitUsersFailed, run.exit_code) << run.output;
  EXPECT_EQ(13u, CloudMime("sam").size()) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Success: Migrated 7 messages from folder Inbox")) << run.output;
  EXPECT_EQ(1u, Count(run.output, "Failure: Migrating 1 / 8 messages from folder Inbox for store=sam:stale-checksum")) << run.output;
  EXPECT_NE(std::string::npos, OutputLog().find(std::string("Failure: 1 message of folder Inbox for store=sam:stale-checksum") + kDamaged))
      << OutputLog();
  EXPECT_TRUE(std::regex_search(run.output, std::regex("Mail: +13 migrated, 1 failed"))) << run.output;
  // Named by the subject its folder's table keeps, in the console and the
  // output log.
  const std::string named = std::string("Failure: message '") + kLostSubject +
                            "' of folder Inbox for store=sam:stale-checksum Error: 8004011b";
  EXPECT_EQ(1u, Count(run.output, named)) << run.output;
  EXPECT_EQ(1u, Count(OutputLog(), named)) << OutputLog();
}

// A file cut short of its header's end is read as far as it goes: every
// mail readpst reads from it goes up.
TEST_F(PstSalvageTest, ACutShortFileGivesUpWhatItHolds) {
  const ProgramRun run = RunDamaged("tia", "truncated.pst");
  EXPECT_EQ(31u, CloudMime("tia").size()) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("the PST file is damaged")) << run.output;
  EXPECT_EQ(std::string::npos, OutputLog().find("the PST file is damaged")) << OutputLog();
}

}  // namespace
}  // namespace endtoend
