// The protocol capture over the real connection: a failed command is
// written at level E with its request and answer, nothing else is; the
// secret of a login (a password or an access token) never reaches the
// trace, over LOGIN, STARTTLS, XOAUTH2 and a reconnect; two users' threads
// capture only their own traffic; libetpan's own debug file never appears.
#include <openssl/evp.h>

#include <filesystem>
#include <future>

#include "imap_migration/imap_session_open.h"
#include "imapconn/imap_store_fixture.h"

namespace {

using fake_imap::Action;
using fake_imap::FakeImapServer;
using fake_imap::Folder;
using imapconn::Base64;
using imapconn::ImapStoreTest;

// Reaches through the folder's driver session to the raw mailimap handle, so a test can send
// commands on the very connection the wrapper uses. The cast holds only for a folder of libetpan's
// IMAP driver with an open session, which is why the callers run EnsureSelected first.
mailimap* SessionOf(IMAPFolderWrapper* folder) {
  return static_cast<imap_session_state_data*>(folder->folder()->fld_session->sess_data)->imap_session;
}

// A UID SEARCH ALL on the folder's session under a capture of both
// directions; a failure is reported as every IMAP operation reports it.
HRESULT SearchAll(IMAPFolderWrapper* folder) {
  // Selecting comes before the capture is set up, so a SELECT sent here is not part of the
  // captured exchange.
  HRESULT hr = folder->EnsureSelected();
  if (FAILED(hr)) return hr;
  mailimap_search_key* key = mailimap_search_key_new_all();
  clist* found = nullptr;
  EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
  const int r = mailimap_uid_search(SessionOf(folder), nullptr, key, &found);
  // The capture is handed over while it is still in scope, because the report writes its text.
  // After a successful search nobody asks for the text and it is dropped.
  if (r != MAILIMAP_NO_ERROR) hr = ReportLibetpanFailure(r, &capture);
  // The result list stays null when the search fails, while the key belongs to this function on
  // both paths.
  if (found != nullptr) mailimap_search_result_free(found);
  mailimap_search_key_free(key);
  return hr;
}

// Level E on or off, every other level and category on.
class ImapCaptureTest : public ImapStoreTest, public testing::WithParamInterface<bool> {};

// Runs one good and one refused search in both variants, so the level mask is the only difference
// between a written capture and silence.
TEST_P(ImapCaptureTest, FailedSearchIsWrittenWithRequestAndAnswerOnlyAtLevelE) {
  const bool errors_traced = GetParam();
  trace_.Stop();
  TraceCapture trace;
  // The conditional binds more loosely than the bit operators: the mask is either 0xFF or 0xFF
  // with just the error bit cleared.
  ASSERT_TRUE(trace.Start(folder_.path(), errors_traced ? 0xFF : 0xFF & ~TRACE_LEVEL_ERROR));
  SetOtherString(kLetroImapHostValueName, "localhost");
  FakeImapServer server;
  server.AddUser("ann", "pw");
  ASSERT_TRUE(server.Start());
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", server.port(), 0, u"Dovecot IMAP", {{"ann", "pw"}});
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
  RefPtr<IMAPFolderWrapper> inbox;
  ASSERT_EQ(S_OK, store->GetCurrent(inbox.Receive()));
  // What the login and the folder list wrote (level 0, always).
  const std::string before = "Z-marker-before-search";
  // Written at the level that is always on, so the marker is found in both variants and cuts off
  // whatever the login traced.
  TRACE_LINE("test", TRACE_LEVEL_ALWAYS, TRACE_CAT_MIGRATION, u"Z-marker-before-search");
  EXPECT_EQ(S_OK, SearchAll(inbox.get()));
  // Scripted only after the first search, so that one succeeds and the refusal meets the second.
  server.Script({"UID SEARCH", "", Action::kBad, "search refused here", 1});
  EXPECT_TRUE(FAILED(SearchAll(inbox.get())));
  const std::string text = trace.Text();
  const size_t start = text.find(before);
  ASSERT_NE(std::string::npos, start);
  const std::string after = text.substr(start);
  if (!errors_traced) {
    // Neither the frame lines nor the pieces of the capture.
    EXPECT_EQ(std::string::npos, after.find("Libetpan Trace"));
    EXPECT_EQ(std::string::npos, after.find("UID SEARCH"));
    EXPECT_EQ(std::string::npos, after.find("search refused here"));
    return;
  }
  // One capture only: the successful search wrote nothing.
  const size_t begin = after.find("Begin Libetpan Trace");
  ASSERT_NE(std::string::npos, begin);
  // Each SearchAll has its own capture, so a frame from the successful search would show up as a
  // second "Begin" line.
  EXPECT_EQ(std::string::npos, after.find("Begin Libetpan Trace", begin + 1));
  size_t at = begin;
  // The position moves on to each hit, so the pieces must appear in this order and not merely
  // somewhere in the text.
  for (const char* piece : {"IMAP Client Request: ", "UID SEARCH ALL", "IMAP Server Response: ",
                            "BAD search refused here", "End Libetpan Trace"}) {
    const size_t next = after.find(piece, at);
    ASSERT_NE(std::string::npos, next) << piece;
    at = next;
  }
  EXPECT_NE(std::string::npos, after.find("IMAP Error: "));
}

INSTANTIATE_TEST_SUITE_P(LevelE, ImapCaptureTest, testing::Bool());

// The token of a logged XOAUTH2 command line (its base64 argument decoded).
std::string TokenOfAuthenticate(const FakeImapServer& server, std::string* encoded) {
  for (const fake_imap::LoggedCommand& command : server.Commands()) {
    // Needs both the mechanism and the initial response; an AUTHENTICATE without the latter
    // carries no token to decode.
    if (command.command != "AUTHENTICATE" || command.arguments.size() < 2) continue;
    *encoded = command.arguments[1];
    // Base64 turns 4 characters into 3 bytes, so a buffer of the encoded size is always large
    // enough.
    std::string raw(encoded->size(), '\0');
    // EVP_DecodeBlock counts padding as zero bytes: "YQ==" gives length 3, not 1. The extra zeros
    // at the end do no harm, as the token is cut at the \x01 that follows it.
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                       reinterpret_cast<const unsigned char*>(encoded->data()),
                                       static_cast<int>(encoded->size()));
    if (length < 0) return std::string();
    raw.resize(static_cast<size_t>(length));
    const size_t bearer = raw.find("auth=Bearer ");
    if (bearer == std::string::npos) return std::string();
    // 12 is the length of "auth=Bearer ". With the match at 20 and the \x01 at 40, the token is
    // the 40 - 20 - 12 = 8 characters from 32.
    return raw.substr(bearer + 12, raw.find('\x01', bearer) - bearer - 12);
  }
  return std::string();
}

// Switches the logging of secure data on, so the test below shows that login secrets stay out even
// then.
void SecureDataLogged(ServerMigrationParams* params) { params->log_secure_data = true; }

TEST_F(ImapStoreTest, NoSecretReachesTheTraceOverEveryLoginAndAReconnect) {
  TrustTestCa();
  const std::filesystem::path before = std::filesystem::current_path();
  // A debug file written to the working directory would land in the test's own folder, which is
  // passed to the final check.
  std::filesystem::current_path(folder_.path());
  // An outer capture of both directions stands around every login.
  EnableLibetpanLogging outer(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
  for (int32_t security : {kImapSecurityNone, kImapSecurityStartTls}) {
    RefPtr<IMAPMigrationConfig> config =
        Config("localhost", shared_->a.plain_port(), security, u"Dovecot IMAP", {}, SecureDataLogged);
    RefPtr<IMAPStoreWrapper> store;
    EXPECT_EQ(S_OK, Store(config.get(), user_, &store));
    // The refused password contains the real one, so a trace of the failed login would give away
    // both.
    config = Config("localhost", shared_->a.plain_port(), security, u"Dovecot IMAP", {{user_, "wrong-" + password_}},
                    SecureDataLogged);
    EXPECT_EQ(MakeHresult(0x80042009), Store(config.get(), user_, &store));
  }
  FakeImapServer server;
  server.AddUser(kAlice, "unused");
  server.AddFolder(kAlice, Folder{"All Mail", {"\\AllMail"}, {}});
  server.AddUser("ann", "ann-Secret-77");
  server.AddFolder("ann", Folder{"Sent", {}, {}});
  server.CheckTokensWith(&cloud_, {kMailScope});
  ASSERT_TRUE(server.Start());
  {
    RefPtr<IMAPMigrationConfig> config =
        Config("LOCALHOST", server.port(), 0, u"Letro IMAP", {{kAlice, ""}}, SecureDataLogged);
    RefPtr<IMAPStoreWrapper> store;
    EXPECT_EQ(S_OK, Store(config.get(), kAlice, &store));
  }
  {
    RefPtr<IMAPMigrationConfig> config =
        Config("127.0.0.1", server.port(), 0, u"Dovecot IMAP", {{"ann", "ann-Secret-77"}}, SecureDataLogged);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    // The connection drops at the first SELECT of the folder, after the login has succeeded, which
    // forces the wrapper to reconnect inside the inner capture.
    server.Script({"SELECT", "Sent", Action::kDrop, "", 1});
    EnableLibetpanLogging around_reconnect(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    RefPtr<IMAPFolderWrapper> sent;
    EXPECT_EQ(S_OK, store->GetCurrent(sent.Receive()));
    around_reconnect.Trace(TRACE_LEVEL_ALWAYS);
    // One login from opening the store and one from the reconnect; the token user came in by
    // AUTHENTICATE and does not count here.
    EXPECT_EQ(2u, server.CountOf("LOGIN"));
  }
  // Must come before the trace text is read below, or the outer capture would escape the check.
  outer.Trace(TRACE_LEVEL_ALWAYS);
  std::filesystem::current_path(before);

  std::string encoded;
  const std::string token = TokenOfAuthenticate(server, &encoded);
  // An empty string is found in every text, so the search for the token needs a real one.
  ASSERT_FALSE(token.empty());
  const std::string text = AllTraceText();
  // Shows that protocol traffic did reach the trace; without it, the absence of secrets would
  // prove nothing.
  EXPECT_NE(std::string::npos, text.find("Begin Libetpan Trace"));
  EXPECT_NE(std::string::npos, text.find("XLIST"));
  imapconn::ExpectNoSecretInTrace(text,
                                  {password_, "wrong-" + password_, "ann-Secret-77", token, encoded, Base64(password_),
                                   Base64(token), Base64("ann-Secret-77")},
                                  folder_.path());
}

TEST_F(ImapStoreTest, TwoUsersThreadsCaptureOnlyTheirOwnTraffic) {
  FakeImapServer server;
  // Each user owns a folder carrying their name, such as Only-ann, so a LIST answer tells whose
  // traffic it is.
  for (const char* user : {"ann", "bob"}) {
    server.AddUser(user, "pw");
    server.AddFolder(user, Folder{std::string("Only-") + user, {}, {}});
  }
  ASSERT_TRUE(server.Start());
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", server.port(), 0, u"Dovecot IMAP", {{"ann", "pw"}, {"bob", "pw"}});
  std::atomic<int> ready{0};
  auto run = [&](std::string user, std::string* captured) {
    RefPtr<IMAPStoreWrapper> store;
    RefPtr<IMAPFolderWrapper> folder;
    if (FAILED(IMAPStoreWrapper::CreateInstance(Utf8ToUtf16(user).c_str(), config.get(), store.Receive())) ||
        FAILED(store->GetCurrent(folder.Receive()))) {
      return false;
    }
    // Each thread counts itself in and then spins until both are connected, so the two captures
    // run at the same time.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
    // Repeated rounds give the two threads many chances to interleave while both captures are
    // active.
    for (int i = 0; i < 30; ++i) {
      clist* list = nullptr;
      if (FAILED(folder->EnsureSelected()) ||
          mailimap_list(SessionOf(folder.get()), "", "*", &list) != MAILIMAP_NO_ERROR) {
        return false;
      }
      mailimap_list_result_free(list);
    }
    *captured = imapconn::Joined(capture);
    return true;
  };
  imapconn::ExpectEachThreadCapturesItsOwnFolder(run);
}

}  // namespace
