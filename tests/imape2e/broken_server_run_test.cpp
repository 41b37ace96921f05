// Whole runs against a scripted server that cuts its connection in the
// middle of answers (inside a folder name's literal in LIST, inside a SEARCH
// answer, inside a message's literal), plain and over TLS: the run ends by
// itself, within the engine's retries, with every message imported once.
// A server that goes down at the end of a folder leaves every message of
// the folder counted once.
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/imap/fake_imap_server.h"
#include "imape2e/imap_e2e_fixture.h"

namespace {

using fake_imap::Action;
using imape2e::ImapE2ETest;

// The scripted server, plain (security 0) or over TLS (1).
class ScriptedServerTest : public ImapE2ETest {
 protected:
  virtual int security() const = 0;

  // "ann" on the fake: the folders (raw names) with their message counts;
  // each message's subject names the folder by its index in the list.
  // A folder named in `claimed` answers that count on SELECT in place of
  // its own.
  std::string Serve(const std::vector<std::pair<std::string, uint32_t>>& folders = {{"INBOX", 3}, {"Work", 2}},
                    const std::map<std::string, int64_t>& claimed = {}) {
    const std::string user = "ann" + suffix_;
    server_.AddUser(user, Password("ann"));
    for (size_t i = 0; i < folders.size(); ++i) {
      fake_imap::Folder folder{folders[i].first, {}, {}};
      if (const auto found = claimed.find(folders[i].first); found != claimed.end()) {
        folder.claimed_exists = found->second;
      }
      for (uint32_t uid = 1; uid <= folders[i].second; ++uid) {
        folder.messages.push_back(Message(uid, MessageText(user, "folder" + std::to_string(i), uid)));
      }
      server_.AddFolder(user, folder);
    }
    cloud_.AddUser(Destination("ann"));
    if (security() == 1) {
      EXPECT_TRUE(server_.UseTls(shared_->root + "/a_cert.pem", shared_->root + "/a_key.pem"));
    }
    EXPECT_TRUE(server_.Start());
    return user;
  }

  static fake_imap::Message Message(uint32_t uid, const std::string& text) {
    fake_imap::Message message;
    message.uid = uid;
    message.bytes = text;
    return message;
  }

  // A number beyond 32 bits in an answer about Box: a count in its SELECT
  // answer (libetpan would read 2^32 as no message, 2^32 + 1 as one of
  // three) or a UID its search answers (2^32 + 1 would be read as UID 1).
  // Box fails, named, nothing of it goes up, INBOX's messages do, and the
  // user fails: exit code 3, never a success with messages left behind.
  void ExpectBoxFailsAndTheUser(int64_t exists, const char* search_answer, const std::string& named) {
    const std::string user = Serve({{"INBOX", 2}, {"Box", 3}},
                                   exists >= 0 ? std::map<std::string, int64_t>{{"Box", exists}}
                                               : std::map<std::string, int64_t>{});
    // Box is searched before INBOX, which goes last.
    if (search_answer != nullptr) server_.Script({"UID SEARCH", "", Action::kUntagged, search_answer, 1});
    std::string out;
    const int code = RunOn(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(),
                           UserFile({Line("ann")}), {}, &out);
    EXPECT_EQ(3, code) << out << OutputLog();
    EXPECT_EQ(6, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination("ann") +
                                "'"));
    EXPECT_NE(std::string::npos,
              OutputLog().find("Failure: Folder \"Box\" of user=" + user +
                               " is not migrated: the server answered a number beyond 32 bits (" + named +
                               "), a protocol error of the server."))
        << OutputLog();
    const std::map<std::string, int> expected = {{user + " folder0 1", 1}, {user + " folder0 2", 1}};
    EXPECT_EQ(expected, Copies("ann")) << OutputLog();
  }

  fake_imap::FakeImapServer server_;
};

class BrokenServerRunTest : public ScriptedServerTest, public ::testing::WithParamInterface<int> {
 protected:
  int security() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, BrokenServerRunTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "Tls" : "Plain"; });

TEST_P(BrokenServerRunTest, CutsInsideLiteralsAndAnswersEndTheRunWithEveryMessageOnce) {
  const std::string user = Serve();
  server_.Script({"LIST", "", Action::kCut, "* LIST () \"/\" INBOX\r\n* LIST () \"/\" {4}\r\nWo", 1});
  server_.Script({"UID SEARCH", "", Action::kCut, "* SEARCH 1 2", 1});
  server_.Script({"UID FETCH", "2", Action::kCut, "* 2 FETCH (UID 2 BODY[] {158}\r\n0123456789", 1});
  std::string out;
  const int code = RunOn(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(),
                         UserFile({Line("ann")}), {}, &out);
  EXPECT_EQ(0, code) << out << OutputLog();
  const std::map<std::string, int> copies = Copies("ann");
  EXPECT_EQ(5u, copies.size()) << OutputLog();
  for (const auto& [subject, count] : copies) EXPECT_EQ(1, count) << subject;
  // Each cut was met (the scripts are used up) and the run connected again.
  EXPECT_GE(server_.connections(), 4u);
}

// A server that never greets: the user fails after one wait (three seconds
// here), connected once, and the console says the server did not answer.
TEST_P(BrokenServerRunTest, AServerThatNeverGreetsFailsTheUserAfterOneWait) {
  server_.WithholdGreeting();
  Serve();
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  RunOn(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(), UserFile({Line("ann")}),
        {"--answer-wait", "3"}, &out);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(6, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination("ann") +
                              "'"));
  const std::string log = OutputLog();
  const std::string said = "did not answer within 3 seconds while connecting/logging in as 'ann" + suffix_ + "'";
  EXPECT_NE(std::string::npos, log.find(said)) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  EXPECT_EQ(std::string::npos, log.find("Unknown error")) << log;
  EXPECT_EQ(1u, server_.connections()) << log;
  EXPECT_LT(seconds, 30.0);
}

// Folders whose names cannot name one folder each (or that are 50,000
// levels deep, 100 KB) fail by themselves: the
// run does not report success, and every other folder's messages arrive
// once under their own label; nothing of a refused folder is imported.
// (Before, both NUL names shared one database key and one folder's message
// was never imported while the user's run succeeded.)
TEST_P(BrokenServerRunTest, RefusedFolderNamesFailTheRunAndTheOtherFoldersGoUpOnce) {
  std::string deep = "d";
  for (int level = 0; level < 50000; ++level) deep += "/d";
  const std::string user = Serve({{"INBOX", 1},
                                  {"a", 1},
                                  {"&AGE-", 1},
                                  {"caf\xC3\xA9", 1},
                                  {"caf&AOk-", 1},
                                  {"box&AAA-a", 1},
                                  {"box&AAA-b", 1},
                                  {deep, 1}});
  std::string out;
  RunOn(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(), UserFile({Line("ann")}), {}, &out);
  // The user's run failed (status 6), with the refusal's code.
  EXPECT_EQ(6, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" + Destination("ann") +
                              "'"));
  EXPECT_NE(std::string::npos, OutputLog().find("Error: 8007007b")) << OutputLog();
  // Each refused folder is named on the console (escaped) with its reason.
  EXPECT_NE(std::string::npos, OutputLog().find("Failure: Folder \"box\\u0000a\" of user=" + user +
                                                " is not migrated: it holds the character U+0000."))
      << OutputLog();
  EXPECT_NE(std::string::npos, OutputLog().find("\" of user=" + user +
                                                " is not migrated: it is longer or deeper than a label may be."))
      << OutputLog();
  const std::map<std::string, int> copies = Copies("ann");
  const std::map<std::string, int> expected = {
      {user + " folder0 1", 1}, {user + " folder1 1", 1}, {user + " folder3 1", 1}};
  EXPECT_EQ(expected, copies) << OutputLog();
  EXPECT_EQ(std::vector<std::string>{"INBOX"}, LabelsOf("ann", user + " folder0 1"));
  EXPECT_EQ(std::vector<std::string>{"a"}, LabelsOf("ann", user + " folder1 1"));
  EXPECT_EQ(std::vector<std::string>{"caf\xC3\xA9"}, LabelsOf("ann", user + " folder3 1"));
}

TEST_P(BrokenServerRunTest, ACountOfTwoTo32FailsTheFolderNamedAndTheUser) {
  ExpectBoxFailsAndTheUser(4294967296, nullptr, "4294967296 EXISTS");
}

TEST_P(BrokenServerRunTest, ACountOfTwoTo32PlusOneFailsTheFolderNamedAndTheUser) {
  ExpectBoxFailsAndTheUser(4294967297, nullptr, "4294967297 EXISTS");
}

TEST_P(BrokenServerRunTest, AUidBeyond32BitsInASearchFailsTheFolderNamedAndTheUser) {
  ExpectBoxFailsAndTheUser(-1, "* SEARCH 1 4294967297\r\n", "SEARCH 4294967297");
}

}  // namespace

namespace {

// A server that goes down at the end of a folder: the connection is cut
// after an answer (or inside one) and every later connection is closed
// unanswered, so the engine's retries cannot reach it again. The summary
// counts the folder's three messages, each once: what arrived is migrated,
// what did not is failed (never left out because no later try reached the
// folder), and the user fails only when a message did not arrive.
struct GoneServerCase {
  const char* name;
  const char* argument;  // the UID set of the FETCH the cut follows
  fake_imap::Action action;
  int security;
  bool estimate;
  int code;
  const char* users;
  const char* mail;
  int arrived;
};

const GoneServerCase kGoneServerCases[] = {
    {"AfterTheLastMessage", "1", Action::kAnswerThenCut, 0, false, 0, "Summary: 1 users succeeded, 0 users failed.",
     "  Mail:      3 migrated, 0 failed, 0 skipped", 3},
    {"AfterTheLastMessageTls", "1", Action::kAnswerThenCut, 1, false, 0,
     "Summary: 1 users succeeded, 0 users failed.", "  Mail:      3 migrated, 0 failed, 0 skipped", 3},
    {"AfterTheLastMessageEstimated", "1", Action::kAnswerThenCut, 0, true, 0,
     "Summary: 1 users succeeded, 0 users failed.", "  Mail:      3 migrated, 0 failed, 0 skipped", 3},
    {"AfterTheFirstMessage", "3", Action::kAnswerThenCut, 0, false, 3, "Summary: 0 users succeeded, 1 users failed.",
     "  Mail:      1 migrated, 2 failed, 0 skipped", 1},
    {"AfterTheFirstMessageEstimated", "3", Action::kAnswerThenCut, 0, true, 3,
     "Summary: 0 users succeeded, 1 users failed.", "  Mail:      1 migrated, 2 failed, 0 skipped", 1},
    {"AfterTheFlagsOfTheFolder", "1:3", Action::kAnswerThenCut, 0, false, 3,
     "Summary: 0 users succeeded, 1 users failed.", "  Mail:      0 migrated, 3 failed, 0 skipped", 0},
    {"InsideTheLastMessage", "1", Action::kCut, 0, false, 3, "Summary: 0 users succeeded, 1 users failed.",
     "  Mail:      2 migrated, 1 failed, 0 skipped", 2},
};

void PrintTo(const GoneServerCase& c, std::ostream* out) { *out << c.name; }

class GoneServerRunTest : public ScriptedServerTest, public ::testing::WithParamInterface<GoneServerCase> {
 protected:
  int security() const override { return GetParam().security; }
};

TEST_P(GoneServerRunTest, EveryMessageOfTheFolderIsCountedOnce) {
  const GoneServerCase& c = GetParam();
  const std::string user = Serve({{"INBOX", 3}});
  // Inside the answer: the message's whole text, its closing and tagged
  // line lost.
  const std::string last = MessageText(user, "folder0", 1);
  const std::string text =
      c.action == Action::kCut ? "* 1 FETCH (UID 1 BODY[] {" + std::to_string(last.size()) + "}\r\n" + last : "";
  server_.Script({"UID FETCH", c.argument, c.action, text, 1, 0, true});
  std::string out;
  const int code = RunOn(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(),
                         UserFile({Line("ann")}), {"--estimate", c.estimate ? "1" : "0"}, &out);
  EXPECT_EQ(c.code, code) << out;
  EXPECT_NE(std::string::npos, out.find(std::string(c.users) + "\n")) << out;
  EXPECT_NE(std::string::npos, out.find(std::string(c.mail) + "\n")) << out;
  const std::map<std::string, int> copies = Copies("ann");
  EXPECT_EQ(static_cast<size_t>(c.arrived), copies.size()) << out;
  for (const auto& [subject, count] : copies) EXPECT_EQ(1, count) << subject;
  EXPECT_EQ(c.code == 0 ? 5 : 6, ChildMasterInt("SELECT MigrationStatus FROM MigrationUsers WHERE Username = '" +
                                                Destination("ann") + "'"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, GoneServerRunTest, ::testing::ValuesIn(kGoneServerCases),
                         [](const ::testing::TestParamInfo<GoneServerCase>& info) { return info.param.name; });

}  // namespace
