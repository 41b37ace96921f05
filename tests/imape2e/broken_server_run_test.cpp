// Whole runs against a scripted server that cuts its connection in the
// middle of answers (inside a folder name's literal in LIST, inside a SEARCH
// answer, inside a message's literal), plain and over TLS: the run ends by
// itself, within the engine's retries, with every message imported once.
#include <map>
#include <string>

#include "fakes/imap/fake_imap_server.h"
#include "imape2e/imap_e2e_fixture.h"

namespace {

using fake_imap::Action;
using imape2e::ImapE2ETest;

class BrokenServerRunTest : public ImapE2ETest, public ::testing::WithParamInterface<int> {
 protected:
  int security() const { return GetParam(); }

  // "ann" on the fake: INBOX with three messages, Work with two.
  std::string Serve() {
    const std::string user = "ann" + suffix_;
    server_.AddUser(user, Password("ann"));
    fake_imap::Folder inbox{"INBOX", {}, {}};
    fake_imap::Folder work{"Work", {}, {}};
    for (uint32_t uid = 1; uid <= 3; ++uid) inbox.messages.push_back(Message(uid, MessageText(user, "INBOX", uid)));
    for (uint32_t uid = 1; uid <= 2; ++uid) work.messages.push_back(Message(uid, MessageText(user, "Work", uid)));
    server_.AddFolder(user, inbox);
    server_.AddFolder(user, work);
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

  fake_imap::FakeImapServer server_;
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

}  // namespace
