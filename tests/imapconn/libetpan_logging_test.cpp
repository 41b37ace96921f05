// The protocol capture: per thread, per direction, never the secret of a
// login, written only when the level is traced, and nothing from libetpan's
// own process-wide debugging.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "auth/login_support.h"
#include "fakes/imap/fake_imap_server.h"
#include "imap_migration/libetpan_logging.h"
#include "imapconn/imap_test_support.h"

namespace {

using imapconn::Base64;
using imapconn::Joined;
using imapconn::Session;

// Pieces fed straight to the logger, as libetpan feeds it.
TEST(LibetpanLoggerTest, DirectionsMaskAndReplacementDecideWhatIsKept) {
  // The logger takes a pointer and a length, so the calls below pass sizeof minus 1 to leave out
  // the array's closing zero.
  const char received[] = "* OK ready\r\n";
  const char sent[] = "1 NOOP\r\n";
  const char secret[] = "2 LOGIN ann hunter2\r\n";
  // Six calls, of which two can be kept: plain data received and plain data sent. The secret is
  // fed as private data, as a parse error and as an info line, so masking the private type alone
  // would not pass.
  auto feed = [&] {
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_INFO_RECEIVED, "<<<<<<< read <<<<<<\n", 20, nullptr);
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_DATA_RECEIVED, received, sizeof(received) - 1, nullptr);
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_DATA_SENT, sent, sizeof(sent) - 1, nullptr);
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE, secret, sizeof(secret) - 1, nullptr);
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_ERROR_PARSE, secret, sizeof(secret) - 1, nullptr);
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_INFO_SENT, secret, 20, nullptr);
  };
  struct Case {
    uint32_t mask;
    std::string expected;
  };
  // Bit 1 of the mask keeps what the server sends and bit 2 what the client sends. A kept call
  // adds two pieces, a heading and the data, so mask 3 gives four pieces.
  const Case cases[] = {
      {1, "IMAP Server Response: |* OK ready\r\n|"},
      {2, "IMAP Client Request: |1 NOOP\r\n|"},
      {3, "IMAP Server Response: |* OK ready\r\n|IMAP Client Request: |1 NOOP\r\n|"},
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // Lives for one round of the loop, so the next mask starts with an empty capture.
    EnableLibetpanLogging capture(c.mask);
    feed();
    EXPECT_EQ(c.expected, Joined(capture));
  }
  // Without a capture nothing is kept anywhere; a nested capture takes the
  // thread over, and once it ends the outer one gets nothing more.
  feed();
  EnableLibetpanLogging outer(3);
  feed();
  {
    EnableLibetpanLogging inner(1);
    feed();
    // Two pieces, by the inner mask of 1; the outer mask of 3 has no say while the inner capture
    // is active.
    EXPECT_EQ(2u, inner.pieces().size());
  }
  feed();
  // The four pieces come from the one feed before the inner capture. Had the outer capture
  // received the later feeds too, there would be more.
  EXPECT_EQ(4u, outer.pieces().size());
}

TEST(LibetpanLoggerTest, TraceWritesOnlyWhenTheLevelIsOnAndPiecesUpToAZeroByte) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  struct Case {
    uint32_t levels;
    unsigned level;
    bool written;
  };
  // The first two rows trace at the same level with that level on and off. The third turns every
  // level off and still expects output, because TRACE_LEVEL_ALWAYS does not depend on the mask.
  const Case cases[] = {
      {0xFF, TRACE_LEVEL_ERROR, true},
      {0xFF & ~TRACE_LEVEL_ERROR, TRACE_LEVEL_ERROR, false},
      {0, TRACE_LEVEL_ALWAYS, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    TraceCapture trace;
    // The index is raised here, giving each case a trace folder of its own, so text from one case
    // cannot satisfy the checks of the next.
    ASSERT_TRUE(trace.Start(folder.path() + "/" + std::to_string(index++), c.levels));
    EnableLibetpanLogging capture(1);
    // The full 19 bytes are passed, including the zero and the word behind it, so the logger does
    // receive "hidden"; it is the written trace that ends the piece at the zero.
    const char with_zero[] = "* OK visible\0hidden";
    LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_DATA_RECEIVED, with_zero, sizeof(with_zero) - 1, nullptr);
    capture.Trace(c.level);
    EnableLibetpanLogging empty(3);
    empty.Trace(c.level);  // nothing captured: nothing written
    const std::string text = trace.Text();
    EXPECT_EQ(c.written, text.find("Begin Libetpan Trace") != std::string::npos);
    // The data fed has no line end, so the break after "visible" is added when the piece is
    // written.
    EXPECT_EQ(c.written, text.find("IMAP Server Response: \r\n* OK visible\r\n") != std::string::npos);
    EXPECT_EQ(c.written, text.find("End Libetpan Trace") != std::string::npos);
    EXPECT_EQ(std::string::npos, text.find("hidden"));
    // Looks for a second Begin after the first, which would mean that the empty capture had
    // written its frame as well.
    const size_t first = text.find("Begin Libetpan Trace");
    if (first != std::string::npos) {
      EXPECT_EQ(std::string::npos, text.find("Begin Libetpan Trace", first + 1));
    }
  }
  EXPECT_EQ(E_INVALIDARG, SetLibetpanStreamLogger(nullptr));
}

// A search the server answers BAD, captured both ways and written at level
// E: Begin, the request, the response, End. The same search answered OK is
// not written by its caller; with level E off nothing is written at all.
TEST(LibetpanCaptureTest, FailedSearchIsWrittenWithRequestAndResponse) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  fake_imap::FakeImapServer server;
  server.AddUser("ann", "pw");
  ASSERT_TRUE(server.Start());
  // The final 1 makes the fake answer BAD to one search; the next search is answered normally
  // unless the script is armed again.
  server.Script({"UID SEARCH", "", fake_imap::Action::kBad, "Unsupported search criteria", 1});
  for (uint32_t levels : {0xFFu, 0xFFu & ~TRACE_LEVEL_ERROR}) {
    SCOPED_TRACE(levels);
    TraceCapture trace;
    ASSERT_TRUE(trace.Start(folder.path() + "/" + std::to_string(levels), levels));
    Session session;
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", server.port()));
    // Has to follow the connect, which creates the stream that the logger is attached to.
    ASSERT_EQ(S_OK, SetLibetpanStreamLogger(session->imap_stream));
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session.get(), "ann", "pw"));
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "INBOX"));
    mailimap_search_key* key = mailimap_search_key_new_all();
    clist* found = nullptr;
    int searched = MAILIMAP_NO_ERROR;
    {
      // Opened after login and select, so the capture starts with the search itself.
      EnableLibetpanLogging capture(3);
      searched = mailimap_uid_search(session.get(), nullptr, key, &found);
      // The capture does not write by itself; the caller does so on failure. Both rounds of the
      // loop get here, and the trace level alone decides whether text appears.
      if (searched != MAILIMAP_NO_ERROR) capture.Trace(TRACE_LEVEL_ERROR);
    }
    // The result list stays null when the search fails, so it is freed only if it was set.
    if (found != nullptr) mailimap_search_result_free(found);
    mailimap_search_key_free(key);
    const std::string text = trace.Text();
    if (levels == 0xFF) {
      ASSERT_NE(MAILIMAP_NO_ERROR, searched);
      const size_t begin = text.find("Begin Libetpan Trace");
      const size_t request = text.find(" UID SEARCH ALL\r\n");
      const size_t response = text.find(" BAD Unsupported search criteria\r\n");
      // Checks that the request line directly follows its heading. The heading with its line end
      // is 23 characters: if it starts at 100, its line end is at 121, and both sides give 123.
      // The response heading below is one character longer, hence 24.
      EXPECT_EQ(text.rfind("IMAP Client Request: \r\n", request) + 23, text.rfind("\r\n", request) + 2);
      EXPECT_EQ(text.rfind("IMAP Server Response: \r\n", response) + 24, text.rfind("\r\n", response) + 2);
      const size_t end = text.find("End Libetpan Trace");
      ASSERT_NE(std::string::npos, begin);
      EXPECT_LT(begin, request);
      EXPECT_LT(request, response);
      EXPECT_LT(response, end);
      // Needed besides the comparison above, because npos is larger than any position and a
      // missing End would pass it.
      EXPECT_NE(std::string::npos, end);
      // The first round used up the scripted BAD. Arming it again makes the second round's search
      // fail too, and that round uses it up, so the search after the loop is answered OK.
      server.Script({"UID SEARCH", "", fake_imap::Action::kBad, "Unsupported search criteria", 1});
    } else {
      EXPECT_EQ(std::string::npos, text.find("Libetpan Trace"));
      EXPECT_EQ(std::string::npos, text.find("UID SEARCH"));
    }
  }
  // Answered OK: nothing to write.
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder.path() + "/ok"));
  Session session;
  ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", server.port()));
  ASSERT_EQ(S_OK, SetLibetpanStreamLogger(session->imap_stream));
  ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session.get(), "ann", "pw"));
  ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_select(session.get(), "INBOX"));
  mailimap_search_key* key = mailimap_search_key_new_all();
  clist* found = nullptr;
  {
    EnableLibetpanLogging capture(3);
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_uid_search(session.get(), nullptr, key, &found));
    // The traffic was captured, so the missing trace text below comes from Trace not being called
    // and not from an empty capture.
    EXPECT_FALSE(capture.pieces().empty());
  }
  mailimap_search_result_free(found);
  mailimap_search_key_free(key);
  EXPECT_EQ(std::string::npos, trace.Text().find("Libetpan Trace"));
}

// Every level on, every direction captured over a LOGIN (Dovecot, plain and
// STARTTLS), a failed LOGIN, an XOAUTH2 login with a token of the fake cloud
// and a second connection of the same user: neither the password, nor the
// token, nor their base64 forms reach the trace; libetpan's own debug file
// is never written and its process-wide switches stay off.
class CaptureSecretsTest : public LoginTest {};

TEST_F(CaptureSecretsTest, NoSecretEverReachesTheTrace) {
  std::string error;
  dovecot_test::SharedInstances* shared = dovecot_test::Shared(&error);
  ASSERT_NE(nullptr, shared) << error;
  mailstream_network_delay = {10, 0};
  const std::string user = "secrets-" + std::to_string(getpid());
  const std::string password = "Zq9-secret-" + std::to_string(getpid());
  ASSERT_TRUE(shared->a.AddUser(user, password));
  // Set before the STARTTLS rounds, whose handshake with Dovecot has to accept a certificate of
  // the test's own CA.
  setenv("SSL_CERT_FILE", shared->ca_file.c_str(), 1);

  MakeLogin(kAlice);
  ASSERT_EQ(S_OK, GetItems(kAlice).hr);
  // Fetched before any capture starts, because both the XOAUTH2 login and the search for secrets
  // need its exact value.
  const std::string token = AccessToken();
  ASSERT_FALSE(token.empty());
  fake_imap::FakeImapServer server;
  server.CheckTokensWith(&cloud_, {kMailScope});
  ASSERT_TRUE(server.Start());

  const std::filesystem::path before = std::filesystem::current_path();
  // The debug file is looked for in the folder the test runs in, so the run moves to the test's
  // own folder, where no file of another run can lie. The working directory belongs to the whole
  // process and is put back after the rounds.
  std::filesystem::current_path(folder_.path());
  for (int round = 0; round < 2; ++round) {
    for (bool starttls : {false, true}) {
      // The wrong password contains the right one, so a failed login that leaked its argument
      // would also be found by the search for the password.
      for (const std::string& tried : {password, std::string("wrong-") + password}) {
        Session session;
        ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
                  mailimap_socket_connect(session.get(), "127.0.0.1", shared->a.plain_port()));
        ASSERT_EQ(S_OK, SetLibetpanStreamLogger(session->imap_stream));
        EnableLibetpanLogging capture(3);
        if (starttls) {
          ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_socket_starttls(session.get()));
        }
        // The result is not checked here because one of the two passwords must fail; the captured
        // answer below tells which outcome came.
        mailimap_login(session.get(), user.c_str(), tried.c_str());
        clist* list = nullptr;
        // Sends an ordinary command after the login, whose LIST text is looked for in the trace at
        // the end. After a failed login it is refused, and then there is no list to free.
        if (mailimap_list(session.get(), "", "*", &list) == MAILIMAP_NO_ERROR) mailimap_list_result_free(list);
        capture.Trace(TRACE_LEVEL_ALWAYS);
        // The login's answer is captured, after STARTTLS too (the logger
        // stays on the stream).
        EXPECT_NE(std::string::npos, Joined(capture).find(tried == password ? " OK [CAPABILITY" : " NO ")) << starttls;
      }
    }
    Session session;
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED, mailimap_socket_connect(session.get(), "127.0.0.1", server.port()));
    ASSERT_EQ(S_OK, SetLibetpanStreamLogger(session->imap_stream));
    EnableLibetpanLogging capture(3);
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_oauth2_authenticate(session.get(), kAlice, token.c_str()));
    capture.Trace(TRACE_LEVEL_ALWAYS);
  }
  std::filesystem::current_path(before);

  // The XOAUTH2 string as it is before base64, needed to look for its encoded form. The literal is
  // split after \x01 because the "a" of "auth" is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string raw = "user=" + std::string(kAlice) + "\x01" "auth=Bearer " + token + "\x01\x01";
  std::string text;
  for (const std::string& line : trace_.LinesWith("")) text += line + "\n";
  // This check and the next prove that captures were written; without them an empty trace would
  // pass the search for secrets.
  EXPECT_NE(std::string::npos, text.find("Begin Libetpan Trace"));
  EXPECT_NE(std::string::npos, text.find("LIST"));
  imapconn::ExpectNoSecretInTrace(text, {password, token, Base64(raw), Base64(password), Base64(token)},
                                  folder_.path());
}

// Two users searching at once on their own threads each capture only their
// own traffic.
TEST(LibetpanCaptureTest, TwoThreadsCaptureOnlyTheirOwnTraffic) {
  fake_imap::FakeImapServer server;
  for (const char* user : {"ann", "bob"}) {
    server.AddUser(user, "pw");
    // The folder name serves as a marker: each LIST answer carries it, so a piece that lands in
    // the wrong capture can be recognised.
    server.AddFolder(user, fake_imap::Folder{std::string("Only-") + user, {}, {}});
  }
  ASSERT_TRUE(server.Start());
  mailstream_network_delay = {10, 0};
  // Counts the threads that are logged in. Each waits until it reads 2, so the captures run at the
  // same time and not one after the other.
  std::atomic<int> ready{0};
  auto run = [&](std::string user, std::string* captured) {
    Session session;
    if (mailimap_socket_connect(session.get(), "127.0.0.1", server.port()) != MAILIMAP_NO_ERROR_NON_AUTHENTICATED ||
        FAILED(SetLibetpanStreamLogger(session->imap_stream)) ||
        mailimap_login(session.get(), user.c_str(), "pw") != MAILIMAP_NO_ERROR) {
      return false;
    }
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    // Created on the thread that runs the session, since a capture receives the traffic of its own
    // thread.
    EnableLibetpanLogging capture(3);
    // Fifty rounds make it likely that the two threads' answers overlap, which a single LIST might
    // not.
    for (int i = 0; i < 50; ++i) {
      clist* list = nullptr;
      if (mailimap_list(session.get(), "", "*", &list) != MAILIMAP_NO_ERROR) return false;
      mailimap_list_result_free(list);
    }
    *captured = Joined(capture);
    return true;
  };
  // Starts both threads, gives each up to a minute, and then checks that each text holds its own
  // marker and not the other's.
  imapconn::ExpectEachThreadCapturesItsOwnFolder(run);
}

}  // namespace
