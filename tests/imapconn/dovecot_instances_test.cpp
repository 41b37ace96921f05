// The shared Dovecot pair: both instances answer on 127.0.0.1, A in plain
// text, with STARTTLS and with implicit TLS, B with its "INBOX." prefix;
// doveadm fills mailboxes that a raw libetpan session then sees.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "imapconn/imap_test_support.h"

namespace {

using imapconn::Session;

// Exercises a pair of Dovecot instances through libetpan sessions, doveadm, the server log and the
// file system. The fixture adds nothing to its base, from which the instances, the user, the
// password and the scratch folder come. Mailboxes are filled through the instance helpers first,
// and a separate session or a doveadm fetch then shows what was stored. The configuration test
// looks at generated text only and connects to nothing.
class DovecotInstancesTest : public imapconn::DovecotTest {};

TEST_F(DovecotInstancesTest, EachWayOfConnectingToALogsInOnlyWithTheRightPassword) {
  setenv("SSL_CERT_FILE", shared_->ca_file.c_str(), 1);
  enum class Way { kPlain, kStartTls, kImplicitTls };
  for (Way way : {Way::kPlain, Way::kStartTls, Way::kImplicitTls}) {
    for (bool right_password : {true, false}) {
      // The tens digit is the way and the units digit the password: 21 is implicit TLS with the
      // right password, 10 is STARTTLS with the wrong one.
      SCOPED_TRACE(static_cast<int>(way) * 10 + right_password);
      Session session;
      int connected = way == Way::kImplicitTls
                          ? mailimap_ssl_connect(session.get(), "127.0.0.1", shared_->a.tls_port())
                          : mailimap_socket_connect(session.get(), "127.0.0.1", shared_->a.plain_port());
      ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, connected);
      // Has to come before the login, or the password would travel in plain text and the log would
      // not show TLS.
      if (way == Way::kStartTls) {
        ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_socket_starttls(session.get()));
      }
      const std::string password = right_password ? password_ : "wrong";
      EXPECT_EQ(right_password ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_LOGIN,
                mailimap_login(session.get(), user_.c_str(), password.c_str()));
    }
  }
  // Dovecot saw the TLS logins as secured and the failures as such. Its log
  // process writes the lines after the answers went out, so the log is read
  // again until they are all there (or a deadline passes).
  size_t secured = 0;
  size_t failed = 0;
  // A steady clock keeps the wait at 20 seconds even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    // Every pass reads the log from the start, so the counts begin at zero again; otherwise one
    // TLS login seen in two passes would count as two.
    secured = 0;
    failed = 0;
    for (const std::string& line : LogLinesOfUser(shared_->a)) {
      // Both words are needed: the successful plain login also writes a "Login:" line and must not
      // count.
      if (line.find("Login:") != std::string::npos && line.find("TLS") != std::string::npos) ++secured;
      if (line.find("auth failed") != std::string::npos || line.find("Password mismatch") != std::string::npos) {
        ++failed;
      }
    }
    // Three ways with two passwords give six logins: two succeed over TLS, one succeeds in plain
    // text and three fail.
    if (secured >= 2 && failed >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(2u, secured);
  // A lower bound only, because two wordings are counted and one refused login can leave more than
  // one line.
  EXPECT_GE(failed, 3u);
}

TEST_F(DovecotInstancesTest, BothInstancesListWhatDoveadmCreatedWithTheirOwnSeparator) {
  const std::string message = "From: a@example.test\r\nSubject: one\r\n\r\nbody\r\n";
  // Only the child is created, yet the listing below expects its parent "Archive" as well.
  ASSERT_TRUE(shared_->a.CreateMailbox(user_, "Archive/2023"));
  // doveadm takes the name in UTF-8, while IMAP shows it in modified UTF-7: ü is U+00FC, whose
  // bytes 00 FC become "&APw-".
  ASSERT_TRUE(shared_->a.CreateMailbox(user_, "Entwürfe"));
  ASSERT_TRUE(shared_->a.SaveMessage(user_, "Entwürfe", message));
  ASSERT_TRUE(shared_->b.CreateMailbox(user_, "INBOX.Sent"));
  ASSERT_TRUE(shared_->b.SaveMessage(user_, "INBOX.Sent", message));
  // Saved twice, so B's expected count of 2 differs from A's 1.
  ASSERT_TRUE(shared_->b.SaveMessage(user_, "INBOX.Sent", message));

  struct Case {
    const dovecot_test::DovecotInstance* instance;
    char separator;
    std::vector<std::string> names;
    const char* filled;
    uint32_t count;
  };
  const Case cases[] = {
      {&shared_->a, '/', {"Archive", "Archive/2023", "Entw&APw-rfe", "INBOX"}, "Entw&APw-rfe", 1},
      {&shared_->b, '.', {"INBOX", "INBOX.Sent"}, "INBOX.Sent", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled);
    EXPECT_EQ(c.separator, c.instance->separator());
    Session session;
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
              mailimap_socket_connect(session.get(), "127.0.0.1", c.instance->plain_port()));
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session.get(), user_.c_str(), password_.c_str()));
    clist* list = nullptr;
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_list(session.get(), "", "*", &list));
    char delimiter = 0;
    std::vector<std::string> names = imapconn::ListNames(list, &delimiter);
    mailimap_list_result_free(list);
    // The order of a LIST answer is up to the server, so the names are sorted to match the tables,
    // which are in byte order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(c.separator, delimiter);
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_select(session.get(), c.filled));
    // libetpan fills this from the EXISTS line of the SELECT just made.
    EXPECT_EQ(c.count, session->imap_selection_info->sel_exists);
  }
}

TEST_F(DovecotInstancesTest, ConfigurationKeepsToLoopbackAndToTheRightUsers) {
  const dovecot_test::InstanceOptions a = dovecot_test::InstanceA("/x/cert.pem", "/x/key.pem");
  // The last argument chooses between the layout for root and the one for an ordinary account;
  // 20002 is the TLS port, as the check of "ssl = yes" below shows.
  const std::string as_root = dovecot_test::ConfigText(a, "/tmp/f", 20001, 20002, true);
  // B gets 0 as its TLS port, and its text is expected to say "ssl = no".
  const std::string as_user = dovecot_test::ConfigText(dovecot_test::InstanceB(), "/tmp/f", 20003, 0, false);
  for (const std::string& text : {as_root, as_user}) {
    EXPECT_NE(std::string::npos, text.find("listen = 127.0.0.1\n"));
    EXPECT_NE(std::string::npos, text.find("scheme=PLAIN"));
    EXPECT_EQ(std::string::npos, text.find("0.0.0.0"));
    EXPECT_EQ(std::string::npos, text.find("*:"));
  }
  const passwd* dovecot = getpwnam("dovecot");
  ASSERT_NE(nullptr, dovecot);
  EXPECT_NE(std::string::npos, as_root.find("default_internal_user = dovecot\n"));
  EXPECT_NE(std::string::npos, as_root.find("default_login_user = dovenull\n"));
  EXPECT_NE(std::string::npos, as_root.find("mail_uid = dovecot\n"));
  // Dovecot refuses mail users whose uid is below this limit, so it has to admit the dovecot
  // account. The entry is read before getpwuid is called below, since such calls may reuse the
  // same static storage.
  EXPECT_NE(std::string::npos, as_root.find("first_valid_uid = " + std::to_string(dovecot->pw_uid) + "\n"));
  EXPECT_NE(std::string::npos, as_root.find("maildir:~/Maildir:LAYOUT=fs\n"));
  EXPECT_NE(std::string::npos, as_root.find("separator = /\n"));
  EXPECT_NE(std::string::npos, as_root.find("port = 20002\n    ssl = yes\n"));
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(nullptr, me);
  // A process without root cannot switch accounts, so both internal users must be the one it
  // already runs as.
  EXPECT_NE(std::string::npos, as_user.find(std::string("default_internal_user = ") + me->pw_name + "\n"));
  EXPECT_NE(std::string::npos, as_user.find(std::string("default_login_user = ") + me->pw_name + "\n"));
  EXPECT_NE(std::string::npos, as_user.find("chroot =\n"));
  // The line break right after the path shows that no LAYOUT=fs follows, unlike in A's text.
  EXPECT_NE(std::string::npos, as_user.find("maildir:~/Maildir\n"));
  EXPECT_NE(std::string::npos, as_user.find("separator = .\n  prefix = INBOX.\n"));
  EXPECT_NE(std::string::npos, as_user.find("ssl = no\n"));
}

// The instances' users, homes and mail belong to the account the server runs
// them as; as root that is "dovecot", never root.
TEST_F(DovecotInstancesTest, MailIsStoredAsTheServersMailUser) {
  // Delivering a message first makes sure the Maildir exists when its owner is looked up.
  ASSERT_TRUE(shared_->a.SaveMessage(user_, "INBOX", "Subject: x\r\n\r\ny\r\n"));
  struct stat info {};
  ASSERT_EQ(0, stat((shared_->a.folder() + "/home/" + user_ + "/Maildir").c_str(), &info));
  const passwd* dovecot = getpwnam("dovecot");
  ASSERT_NE(nullptr, dovecot);
  // Without root, the server can only store mail as the account running the test.
  EXPECT_EQ(geteuid() == 0 ? dovecot->pw_uid : geteuid(), info.st_uid);
}

// Messages saved in one go arrive in their order, on both layouts and under a
// name IMAP would encode; a mailbox that does not exist fails the save.
TEST_F(DovecotInstancesTest, MessagesSavedTogetherKeepTheirOrder) {
  struct Case {
    dovecot_test::DovecotInstance* instance;
    const char* mailbox;
  };
  const Case cases[] = {{&shared_->a, "Work"}, {&shared_->a, "Entwürfe"}, {&shared_->b, "INBOX.Sent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailbox);
    ASSERT_TRUE(c.instance->CreateMailbox(user_, c.mailbox));
    std::vector<std::string> messages;
    std::vector<std::string> expected;
    // The bodies grow from 40,000 to 160,000 bytes, so a single save carries 400,000 bytes besides
    // the headers.
    for (int n = 1; n <= 4; ++n) {
      // Written the way doveadm prints the field, so fetched lines can be compared whole.
      expected.push_back("hdr.subject: number " + std::to_string(n));
      messages.push_back("From: a@example.test\r\nSubject: number " + std::to_string(n) + "\r\n\r\n" +
                         std::string(static_cast<size_t>(n) * 40000, 'x') + "\r\n");
    }
    ASSERT_TRUE(c.instance->SaveMessages(user_, c.mailbox, messages));
    const std::string conf = c.instance->config_path();
    const std::string out = folder_.File("fetch.txt");
    // The output path is the same for every row; removing the file keeps an earlier row's result
    // from being read again.
    std::remove(out.c_str());
    // The array ends in a null pointer, as exec-style calls require, and borrows the text of conf
    // and user_, which must stay alive during the run.
    const char* argv[] = {"/usr/bin/doveadm", "-c", conf.c_str(), "fetch", "-u", user_.c_str(),
                          "hdr.subject", "mailbox", c.mailbox, nullptr};
    ASSERT_EQ(0, dovecot_test::RunProgram(argv, "", out));
    std::ifstream fetched(out);
    std::vector<std::string> subjects;
    for (std::string line; std::getline(fetched, line);) {
      // rfind with position 0 tests for a prefix, so other lines of the output are skipped.
      if (line.rfind("hdr.subject:", 0) == 0) subjects.push_back(line);
    }
    EXPECT_EQ(expected, subjects);
  }
  EXPECT_FALSE(shared_->a.SaveMessages(user_, "Missing", {"Subject: x\r\n\r\ny\r\n"}));
}

}  // namespace
