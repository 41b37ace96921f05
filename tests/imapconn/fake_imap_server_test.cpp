// The scripted IMAP server: what it lists and in which order, XLIST marks,
// the labels attribute, XOAUTH2 against the fake cloud's tokens, the
// Cyrus-style administrator tree, scripted NO, BAD and dropped connections,
// and no STARTTLS. Driven by libetpan, or by raw lines where libetpan has no
// parser (the labels attribute).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/login_support.h"
#include "fakes/imap/fake_imap_server.h"
#include "imapconn/imap_test_support.h"

namespace {

using fake_imap::Action;
using fake_imap::FakeImapServer;
using fake_imap::Folder;
using imapconn::Session;

// A plain client that sends one line and reads up to the tagged answer.
class RawClient {
 public:
  // Connects to loopback and consumes the greeting line, so that the first command's answer does
  // not begin with it. Callers test connected() before relying on the client.
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ten seconds without data make recv fail, so a silent server ends in a failed expectation
    // instead of a hanging test.
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (connected_) ReadUntil("\r\n");
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  // Sends "<tag> <command>" and returns everything up to the tagged line.
  std::string Command(const std::string& tag, const std::string& command) {
    const std::string line = tag + " " + command + "\r\n";
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test program.
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) return std::string();
    // The line break in front of the tag restricts the match to the start of a line, so the same
    // letters inside an answer do not end it early.
    return ReadUntil("\r\n" + tag + " ");
  }

 private:
  // Collects bytes until the line that holds the marker is complete, and returns everything up to
  // its end. Bytes that arrived beyond it stay in received_ for the next call.
  std::string ReadUntil(const std::string& marker) {
    for (;;) {
      // The added line break lets the marker match on the very first line too. It also shifts
      // positions by two: with "c OK done\r\n" and the marker "\r\nc ", at is 0, the search below
      // starts at 2, the line ends at 9 and 11 bytes are returned.
      const size_t at = ("\r\n" + received_).find(marker);
      if (at != std::string::npos) {
        const size_t end = received_.find("\r\n", at + marker.size() - 2);
        // The tag may arrive before the rest of its line, in which case more has to be read.
        if (end != std::string::npos) {
          std::string answer = received_.substr(0, end + 2);
          received_.erase(0, end + 2);
          return answer;
        }
      }
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      // The peer closed, or the time ran out: what has arrived is returned without the tagged
      // line, so a caller looking for "OK" does not find it there.
      if (n <= 0) return received_;
      received_.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

class FakeImapServerTest : public testing::Test {
 protected:
  // libetpan's network time-out is a global: ten seconds, set here before any session connects.
  void SetUp() override { mailstream_network_delay = {10, 0}; }

  // Connects and logs in, which leaves one LOGIN in the server's command log; tests that count
  // commands have to include it.
  void Connect(Session* session, const std::string& user = "ann", const std::string& password = "pw") {
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session->get(), "127.0.0.1", server_.port()));
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session->get(), user.c_str(), password.c_str()));
  }
  // Owns the libetpan list for the length of the call: the names are copied into strings before
  // the list is freed. A failed LIST is reported and gives an empty vector.
  std::vector<std::string> List(Session* session, const char* reference, const char* pattern) {
    clist* list = nullptr;
    EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_list(session->get(), reference, pattern, &list));
    std::vector<std::string> names = list != nullptr ? imapconn::ListNames(list) : std::vector<std::string>();
    if (list != nullptr) mailimap_list_result_free(list);
    return names;
  }

  FakeImapServer server_;
};

TEST_F(FakeImapServerTest, ListAnswersInTheOrderSetWithFlagsAndPatterns) {
  server_.AddUser("ann", "pw");
  for (const char* name : {"Drafts", "Sent Items", "Archive", "Archive/2023", "Entw&APw-rfe"}) {
    // Archive alone is marked as not selectable, which the flag check below relies on.
    server_.AddFolder("ann", Folder{name, {std::string(name) == "Archive" ? "\\Noselect" : "\\HasNoChildren"}, {}});
  }
  ASSERT_TRUE(server_.Start());
  Session session;
  Connect(&session);
  // INBOX comes first although no folder of that name was added; the others keep the order in
  // which they were added.
  EXPECT_EQ((std::vector<std::string>{"INBOX", "Drafts", "Sent Items", "Archive", "Archive/2023", "Entw&APw-rfe"}),
            List(&session, "", "*"));
  // "%" stops at the delimiter, so "Archive/2023" drops out here.
  EXPECT_EQ((std::vector<std::string>{"INBOX", "Drafts", "Sent Items", "Archive", "Entw&APw-rfe"}),
            List(&session, "", "%"));
  // Reference and pattern are joined: "Archive/" and "%" act as "Archive/%".
  EXPECT_EQ((std::vector<std::string>{"Archive/2023"}), List(&session, "Archive/", "%"));
  clist* list = nullptr;
  ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_list(session.get(), "", "Archive", &list));
  auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(clist_begin(list)));
  EXPECT_EQ('/', entry->mb_delimiter);
  ASSERT_NE(nullptr, entry->mb_flag);
  // libetpan keeps the selectability mark in its own field, apart from the list of other flags.
  EXPECT_EQ(MAILIMAP_MBX_LIST_SFLAG_NOSELECT, entry->mb_flag->mbf_sflag);
  mailimap_list_result_free(list);
  // The request log keeps every command with its arguments.
  const std::vector<fake_imap::LoggedCommand> commands = server_.Commands();
  // One LOGIN and four LIST commands: three through the helper and one made directly. Index 3 is
  // therefore the LIST with the "Archive/" reference.
  ASSERT_EQ(5u, commands.size());
  EXPECT_EQ("LOGIN", commands[0].command);
  EXPECT_EQ("LIST", commands[2].command);
  EXPECT_EQ((std::vector<std::string>{"Archive/", "%"}), commands[3].arguments);
  EXPECT_EQ(1u, server_.CountOf("LOGIN"));
  // A wildcard match in the test's own terms.
  EXPECT_TRUE(fake_imap::MatchesPattern("user/ann/Sent", "user/ann*", '/'));
  // "%" would have to cover "/Sent", which contains the delimiter; in the next line it only has to
  // cover the final "a".
  EXPECT_FALSE(fake_imap::MatchesPattern("user/ann/Sent", "user/ann%", '/'));
  EXPECT_TRUE(fake_imap::MatchesPattern("user/anna", "user/ann%", '/'));
  struct Case {
    const char* name;
    const char* pattern;
    char delimiter;
    bool matches;
  };
  // In "a/b/x/c" the "%" would need to span "b/x", which only "*" may do. With '\0' there is no
  // hierarchy, so "%" covers "a/b" whole. "a*b" fails on "abc" because the pattern must use up the
  // entire name.
  for (const Case& c : {Case{"a/b/c", "a/%/c", '/', true}, Case{"a/b/x/c", "a/%/c", '/', false},
                        Case{"a/b/x/c", "a/*/c", '/', true}, Case{"a/b", "%", '/', false},
                        Case{"a/b", "%", '\0', true}, Case{"abc", "a*b", '/', false}, Case{"", "*", '/', true},
                        Case{"", "%", '/', true}, Case{"abc", "", '/', false}}) {
    EXPECT_EQ(c.matches, fake_imap::MatchesPattern(c.name, c.pattern, c.delimiter)) << c.name << " " << c.pattern;
  }
  // A name 50,000 levels deep is matched in one pass: the LIST answer that
  // carries it must not outlast the client's read time-out.
  std::string deep = "d";
  // Gives a name of 100,001 characters: the first "d" and 50,000 times "/d".
  for (int level = 0; level < 50000; ++level) deep += "/d";
  EXPECT_TRUE(fake_imap::MatchesPattern(deep, "*", '/'));
  EXPECT_FALSE(fake_imap::MatchesPattern(deep, "%", '/'));
  EXPECT_TRUE(fake_imap::MatchesPattern(deep, "d/*/d", '/'));
}

TEST_F(FakeImapServerTest, XlistMarksAllMailSpamAndTrash) {
  server_.AddUser("ann", "pw");
  // Adding INBOX explicitly gives it its mark; the expected answer still lists it only once.
  server_.AddFolder("ann", Folder{"INBOX", {"\\Inbox"}, {}});
  server_.AddFolder("ann", Folder{"All Mail", {"\\HasNoChildren", "\\AllMail"}, {}});
  server_.AddFolder("ann", Folder{"Important", {"\\Important"}, {}});
  server_.AddFolder("ann", Folder{"Spam", {"\\Spam"}, {}});
  server_.AddFolder("ann", Folder{"Trash", {"\\Trash"}, {}});
  ASSERT_TRUE(server_.Start());
  Session session;
  Connect(&session);
  clist* list = nullptr;
  ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_xlist(session.get(), "", "*", &list));
  std::vector<std::string> marks;
  for (clistiter* it = clist_begin(list); it != nullptr; it = clist_next(it)) {
    auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
    std::string flags = std::string(entry->mb_name) + ":";
    if (entry->mb_flag != nullptr) {
      for (clistiter* f = clist_begin(entry->mb_flag->mbf_oflags); f != nullptr; f = clist_next(f)) {
        auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
        // Marks libetpan has no constant for arrive as extension flags, without their backslash,
        // which is why "\\AllMail" is expected as "AllMail".
        if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT) flags += std::string(" ") + flag->of_flag_ext;
      }
    }
    marks.push_back(flags);
  }
  mailimap_list_result_free(list);
  EXPECT_EQ((std::vector<std::string>{"INBOX: Inbox", "All Mail: HasNoChildren AllMail", "Important: Important",
                                      "Spam: Spam", "Trash: Trash"}),
            marks);
}

TEST_F(FakeImapServerTest, UidFetchAnswersTheLabelsAttributeAndSearchTheUids) {
  server_.AddUser("ann", "pw");
  Folder all{"All Mail", {"\\AllMail"}, {}};
  // The UIDs 7 and 9 differ from the sequence numbers 1 and 2, so an answer that mixes the two up
  // would show.
  all.messages.push_back({7, "Subject: a\r\n\r\nx\r\n", {"\\Inbox", "Work", "My Label"}, {}});
  all.messages.push_back({9, "Subject: b\r\n\r\ny\r\n", {}, {"\\Deleted"}});
  server_.AddFolder("ann", all);
  ASSERT_TRUE(server_.Start());
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  EXPECT_NE(std::string::npos, client.Command("a", "LOGIN ann pw").find("a OK"));
  EXPECT_NE(std::string::npos, client.Command("b", "SELECT \"All Mail\"").find("* 2 EXISTS"));
  // A label with a space comes quoted, the others bare, and a message without labels still gets an
  // empty list.
  EXPECT_NE(std::string::npos, client.Command("c", "UID FETCH 1:* (X-LT-LABELS)")
                                   .find("* 1 FETCH (UID 7 X-LT-LABELS (\\Inbox Work \"My Label\"))\r\n"
                                         "* 2 FETCH (UID 9 X-LT-LABELS ())\r\nc OK"));
  // The size counts line breaks as two bytes: 12 for the subject line, 2 for the blank line and 3
  // for the body make 17.
  EXPECT_NE(std::string::npos, client.Command("d", "UID FETCH 9 (FLAGS RFC822.SIZE BODY.PEEK[])")
                                   .find("* 2 FETCH (UID 9 FLAGS (\\Deleted) RFC822.SIZE 17 BODY[] {17}\r\n"
                                         "Subject: b\r\n\r\ny\r\n)"));
  // The range 1:8 takes in UID 7 and leaves out 9.
  EXPECT_NE(std::string::npos, client.Command("e", "UID SEARCH UID 1:8").find("* SEARCH 7\r\ne OK"));
  // UID 9 carries \Deleted, so only 7 remains.
  EXPECT_NE(std::string::npos, client.Command("f", "UID SEARCH UNDELETED").find("* SEARCH 7\r\nf OK"));
  EXPECT_NE(std::string::npos, client.Command("g", "UID SEARCH SINCE 1-Jan-2020").find("* SEARCH 7 9\r\ng OK"));
  // A search key the server does not handle is answered with BAD, not with an empty result that a
  // test could mistake for no matches.
  EXPECT_NE(std::string::npos, client.Command("h", "UID SEARCH KEYWORD x").find("h BAD"));
}

class FakeImapOAuthTest : public LoginTest {};

TEST_F(FakeImapOAuthTest, Xoauth2TakesOnlyATokenTheCloudGrantedThatUserForAnImapScope) {
  mailstream_network_delay = {10, 0};
  // A login fetches its token on its first request.
  MakeLogin(kAlice, kMailScope);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  // Taken before the next MakeLogin sets up the calendar login, whose token AccessToken() returns
  // afterwards.
  const std::string mail_token = AccessToken();
  MakeLogin(kAlice, kCalendarScope);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  const std::string calendar_token = AccessToken();
  ASSERT_FALSE(mail_token.empty());
  ASSERT_FALSE(calendar_token.empty());
  FakeImapServer server;
  // The server checks tokens against the fixture's cloud and accepts the mail scope only.
  server.CheckTokensWith(&cloud_, {kMailScope});
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* user;
    std::string token;
    int expected;
  };
  // Beside the accepted row, each row spoils one thing: the user, the scope, or the token itself.
  const Case cases[] = {
      {kAlice, mail_token, MAILIMAP_NO_ERROR},
      {kBob, mail_token, MAILIMAP_ERROR_LOGIN},
      {kAlice, calendar_token, MAILIMAP_ERROR_LOGIN},
      {kAlice, "made-up-token", MAILIMAP_ERROR_LOGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.token);
    Session session;
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", server.port()));
    EXPECT_EQ(c.expected, mailimap_oauth2_authenticate(session.get(), c.user, c.token.c_str()));
    if (c.expected == MAILIMAP_NO_ERROR) {
      clist* list = nullptr;
      EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_list(session.get(), "", "*", &list));
      // No folders were added to this server, so a user let in by token sees INBOX alone.
      EXPECT_EQ(std::vector<std::string>{"INBOX"}, imapconn::ListNames(list));
      mailimap_list_result_free(list);
    }
  }
  // A server that knows no cloud takes no token.
  FakeImapServer alone;
  ASSERT_TRUE(alone.Start());
  Session session;
  ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", alone.port()));
  // This is the token accepted above, so the refusal comes from the server having no cloud to ask.
  EXPECT_EQ(MAILIMAP_ERROR_LOGIN, mailimap_oauth2_authenticate(session.get(), kAlice, mail_token.c_str()));
}

TEST_F(FakeImapServerTest, CyrusTreeShowsTheAdministratorEveryUsersFolders) {
  server_.AddCyrusTree("cyrus-admin", "admin-pw", {{"ann", {"Sent", "Drafts"}}, {"anna", {"x"}}, {"bob", {}}});
  ASSERT_TRUE(server_.Start());
  Session session;
  Connect(&session, "cyrus-admin", "admin-pw");
  // The pattern becomes "user/ann*", a match on plain text that takes in "user/anna" and her
  // folder as well.
  EXPECT_EQ((std::vector<std::string>{"user/ann", "user/ann/Sent", "user/ann/Drafts", "user/anna", "user/anna/x"}),
            List(&session, "user/ann", "*"));
  // The closing slash in the reference keeps anna out, but it also leaves out "user/ann" itself.
  EXPECT_EQ((std::vector<std::string>{"user/ann/Sent", "user/ann/Drafts"}), List(&session, "user/ann/", "*"));
  ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "user/ann"));
}

TEST_F(FakeImapServerTest, ScriptedNoBadAndDroppedConnectionsThenNormalAnswers) {
  server_.AddUser("ann", "pw");
  server_.AddFolder("ann", Folder{"Sent", {}, {}});
  server_.AddFolder("ann", Folder{"Drafts", {}, {}});
  ASSERT_TRUE(server_.Start());
  // The last number is how often the entry applies: 1 is used up after one match, while the -1
  // further down keeps applying.
  server_.Script({"SELECT", "Sent", Action::kDrop, "", 1});
  server_.Script({"SELECT", "Drafts", Action::kNo, "Mailbox is locked", 1});
  server_.Script({"LIST", "", Action::kBad, "Try again", 1});
  {
    Session session;
    Connect(&session);
    // NO and BAD leave the connection open, so this one session goes through both and then selects
    // Drafts normally. The drop comes last because it ends the session.
    EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "Drafts"));
    clist* list = nullptr;
    EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_list(session.get(), "", "*", &list));
    EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "Drafts"));  // the script is used up
    EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "Sent"));
  }
  // The next connection selects Sent: the drop happened once.
  Session again;
  Connect(&again);
  EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_select(again.get(), "Sent"));
  // The session in the block above and this one.
  EXPECT_EQ(2u, server_.connections());
  // Dropping every select: each connection loses it.
  server_.Script({"SELECT", "", Action::kDrop, "", -1});
  for (int i = 0; i < 2; ++i) {
    Session session;
    Connect(&session);
    EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "INBOX"));
  }
  // Two more sessions from the loop, each of which logged in before losing its connection at
  // SELECT.
  EXPECT_EQ(4u, server_.connections());
  // This session was opened before the last script was set, so scripts also reach connections
  // already in use.
  EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_select(again.get(), "Drafts"));
}

TEST_F(FakeImapServerTest, NoStartTlsAndNoLoginAfterItsRefusal) {
  server_.AddUser("ann", "pw");
  ASSERT_TRUE(server_.Start());
  Session session;
  ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", server_.port()));
  // XLIST is checked first to show that the capability list was really read, which gives the
  // missing STARTTLS below its meaning.
  ASSERT_TRUE(mailimap_has_extension(session.get(), const_cast<char*>("XLIST")));
  EXPECT_FALSE(mailimap_has_extension(session.get(), const_cast<char*>("STARTTLS")));
  EXPECT_NE(MAILIMAP_NO_ERROR, mailimap_socket_starttls(session.get()));
  EXPECT_EQ(0u, server_.CountOf("LOGIN"));
  // Allows for a client that sends the command and is refused as well as for one that gives up
  // without sending it.
  EXPECT_LE(server_.CountOf("STARTTLS"), 1u);
  // Wrong password and unknown user are refused; a literal password is read.
  Session wrong;
  ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(wrong.get(), "127.0.0.1", server_.port()));
  EXPECT_EQ(MAILIMAP_ERROR_LOGIN, mailimap_login(wrong.get(), "ann", "nope"));
  // Sent on the same session as the wrong password, so a refused login leaves the connection
  // usable.
  EXPECT_EQ(MAILIMAP_ERROR_LOGIN, mailimap_login(wrong.get(), "zed", "pw"));
  RawClient raw(server_.port());
  // "{2+}" announces two bytes that follow without waiting for the server's go-ahead, so the line
  // and the password "pw" can go out in a single send.
  EXPECT_NE(std::string::npos, raw.Command("a", "LOGIN ann {2+}\r\npw").find("a OK"));
}

}  // namespace
