// The folder search and the messages against a server that misbehaves: a
// connection cut in the middle of an answer (inside a literal too), plain and
// over TLS, an answer that stops and never goes on, and literals larger than
// anything the answer may hold. Every case ends by itself, fast.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "imap_migration/imap_literal_follower.h"
#include "imap_migration/libetpan_logging.h"
#include "imap_migration/imap_number_bounds.h"
#include "imap_migration/imap_stream_guard.h"
#include "imap_migration/modified_utf7.h"
#include "migration/email/label_limits.h"
#include "migration_db/error_code_text.h"
#include "imapfetch/imap_fetch_fixture.h"

namespace {

using fake_imap::Action;
using imapfetch::FakeImapServer;
using imapfetch::Folder;
using imapfetch::ImapFetchTest;
using imapfetch::LoggedCommand;
using imapfetch::NumberedFolder;

using Clock = std::chrono::steady_clock;

// How an answer breaks off: the connection closes there, or the server
// stops sending and keeps the connection open.
struct Breakage {
  const char* what;
  Action action;
};
constexpr Breakage kBreakages[] = {{"cut", Action::kCut}, {"hung", Action::kRaw}};

// Each case runs on the plain port and over TLS from the first byte.
class BrokenServerTest : public ImapFetchTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ImapFetchTest::SetUp();
    // A hung read fails after a second here, not libetpan's minutes.
    mailstream_network_delay = {1, 0};
    // The TLS case connects to "localhost" (the name its certificate gives),
    // which is no longer the mail service's host here.
    SetOtherString(kLetroImapHostValueName, "imap.mail.example");
  }

  int security() const { return GetParam(); }

  // "ann" with the folder on the fake (with TLS: the fixture's certificate
  // for localhost, its CA trusted), and a run configuration for it.
  RefPtr<IMAPMigrationConfig> Serve(const Folder& folder, int32_t caps = 0x0A) {
    server_.AddUser("ann", "pw");
    server_.AddFolder("ann", folder);
    if (security() == 1) {
      EXPECT_TRUE(server_.UseTls(shared_->root + "/a_cert.pem", shared_->root + "/a_key.pem"));
      TrustTestCa();
    }
    EXPECT_TRUE(server_.Start());
    RefPtr<IMAPMigrationConfig> config =
        Config(security() == 1 ? "localhost" : "127.0.0.1", server_.port(), security(), u"Dovecot IMAP", {{"ann", "pw"}});
    if (config) config->params()->imap_search_caps = caps;
    return config;
  }

  // The folder served and opened through a store of its own.
  RefPtr<IMAPFolderWrapper> ServeAndOpen(const Folder& folder) {
    config_ = Serve(folder);
    if (!config_ || FAILED(Store(config_.get(), "ann", &store_)) || !store_) return RefPtr<IMAPFolderWrapper>();
    return OpenFolder(store_.get(), folder.name);
  }

  static double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  FakeImapServer server_;
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPStoreWrapper> store_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, BrokenServerTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "Tls" : "Plain"; });

// A body cut ten bytes into its literal, and a body whose answer stops there
// and hangs: the text fetch fails as a lost connection (the engine runs the
// user again), within the read time-out; the next pass reconnects and reads
// every message whole.
TEST_P(BrokenServerTest, ABodyCutOrHungInsideItsLiteralFailsAndTheNextPassReadsEverything) {
  RefPtr<IMAPFolderWrapper> folder = ServeAndOpen(NumberedFolder("Box", 3));
  ASSERT_TRUE(folder);
  for (const Breakage& c : kBreakages) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
    RefPtr<IMAPMessageWrapper> message;
    ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
    ASSERT_EQ(3u, message->uid());
    server_.Script({"UID FETCH", "3", c.action, "* 3 FETCH (UID 3 BODY[] {158}\r\n0123456789", 1});
    char* text = nullptr;
    size_t length = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(kImapConnectionLost, message->GetMime(&text, &length));
    EXPECT_EQ(nullptr, text);
    EXPECT_LT(SecondsSince(start), 5.0);
    ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
    const std::vector<std::string> texts = imapfetch::ReadFromCursor(folder.get()).texts;
    ASSERT_EQ(3u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("body 3\r\n"));
  }
}

// A SEARCH answer cut in the middle of its line, or one that stops and
// hangs: the window's search reconnects once and the window is whole.
TEST_P(BrokenServerTest, ASearchAnswerCutOrHungReconnectsOnceAndTheWindowIsWhole) {
  RefPtr<IMAPFolderWrapper> folder = ServeAndOpen(NumberedFolder("Box", 3));
  ASSERT_TRUE(folder);
  for (const Breakage& c : kBreakages) {
    SCOPED_TRACE(c.what);
    const size_t logins = server_.CountOf("LOGIN");
    server_.Script({"UID SEARCH", "", c.action, "* SEARCH 1 2", 1});
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(logins + 1, server_.CountOf("LOGIN"));
    int32_t count = 0;
    EXPECT_EQ(S_OK, folder->GetMessageCount(&count));
    EXPECT_EQ(3, count);
  }
}

// A LIST answer cut inside a folder name's literal, or hung there: the
// connection is made once more (within the read time-out) and the second
// LIST gives every folder.
TEST_P(BrokenServerTest, AListAnswerCutOrHungInsideANameReconnectsOnceAndListsAll) {
  RefPtr<IMAPMigrationConfig> config = Serve(NumberedFolder("Box", 1));
  for (const Breakage& c : kBreakages) {
    SCOPED_TRACE(c.what);
    server_.Script({"LIST", "", c.action, "* LIST () \"/\" INBOX\r\n* LIST () \"/\" {12}\r\nBo", 1});
    const size_t logins = server_.CountOf("LOGIN");
    const size_t lists = server_.CountOf("LIST");
    RefPtr<IMAPStoreWrapper> store;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(logins + 2, server_.CountOf("LOGIN"));
    EXPECT_EQ(lists + 2, server_.CountOf("LIST"));
    int32_t count = 0;
    EXPECT_EQ(S_OK, store->GetFolderCount(&count));
    EXPECT_EQ(2, count);
  }
}

// A literal declared larger than the largest message (3 GB here) is refused
// when its header arrives: nothing of that size is reserved, the fetch fails
// at once, and the limit itself passes.
TEST_P(BrokenServerTest, ALiteralAboveTheLimitIsRefusedWhenDeclared) {
  imapfetch::SizeLimitFlag limit(100000);
  RefPtr<IMAPFolderWrapper> folder = ServeAndOpen(NumberedFolder("Box", 2));
  ASSERT_TRUE(folder);
  EXPECT_EQ(100000u, ImapLiteralLimit());
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  RefPtr<IMAPMessageWrapper> message;
  ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
  server_.Script({"UID FETCH", "2", Action::kRaw, "* 2 FETCH (UID 2 BODY[] {3000000000}\r\n0123456789", 1});
  char* text = nullptr;
  size_t length = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(kMessageTooLarge, message->GetMime(&text, &length));
  EXPECT_EQ(nullptr, text);
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_FALSE(trace_.LinesWith("announced a literal of 3000000000 bytes").empty());
  // A literal of exactly the limit is read.
  Folder exact = NumberedFolder("Exact", 1);
  exact.messages[0].bytes += std::string(100000 - exact.messages[0].bytes.size(), 'x');
  server_.AddFolder("ann", exact);
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config_.get(), "ann", &store));
  RefPtr<IMAPFolderWrapper> other = OpenFolder(store.get(), "Exact");
  ASSERT_TRUE(other);
  ASSERT_EQ(S_OK, other->InitWithMessageFilter(nullptr, nullptr, 1, 1));
  const std::vector<std::string> texts = imapfetch::ReadFromCursor(other.get()).texts;
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(100000u, texts[0].size());

}

// A server that never greets, and one that greets but never answers the
// login: the user's connection fails after one wait (two seconds here), not
// a second one for the LOGOUT of the session given up, and the console says
// that the server did not answer.
TEST_P(BrokenServerTest, AServerThatNeverAnswersFailsTheConnectionAfterOneWait) {
  mailstream_network_delay = {2, 0};
  struct Case {
    const char* what;
    bool greets;
  };
  for (const Case& c : {Case{"never greets", false}, Case{"never answers LOGIN", true}}) {
    SCOPED_TRACE(c.what);
    FakeImapServer server;
    server.AddUser("ann", "pw");
    if (!c.greets) server.WithholdGreeting();
    server.Script({"LOGIN", "", Action::kHang, "", 1});
    if (security() == 1) {
      ASSERT_TRUE(server.UseTls(shared_->root + "/a_cert.pem", shared_->root + "/a_key.pem"));
      TrustTestCa();
    }
    ASSERT_TRUE(server.Start());
    RefPtr<IMAPMigrationConfig> config = Config(security() == 1 ? "localhost" : "127.0.0.1", server.port(),
                                                security(), u"Dovecot IMAP", {{"ann", "pw"}});
    ASSERT_TRUE(config);
    const size_t shown = output_.shown().size();
    RefPtr<IMAPStoreWrapper> store;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(FAILED(Store(config.get(), "ann", &store)));
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.8);
    EXPECT_LT(waited, 3.5);
    EXPECT_EQ(1u, server.connections());
    EXPECT_EQ(c.greets ? 1u : 0u, server.CountOf("LOGIN"));
    const std::vector<std::string> lines = output_.shown();
    ASSERT_EQ(shown + 1, lines.size()) << AllTraceText();
    EXPECT_NE(std::string::npos, lines.back().find("did not answer within 2 seconds")) << lines.back();
    EXPECT_EQ(std::string::npos, lines.back().find("Unknown error")) << lines.back();
  }
}

// A line without an end (3 GB offered, after a FETCH's first bytes and in a
// LIST answer) is refused once it passes the line limit: the command fails
// as for a cut, the next try reconnects, and the process grows by far less
// than 64 MB meanwhile. A literal's bytes are no line: a body of more than
// the line limit without a line end is read whole.
TEST_P(BrokenServerTest, ALineWithoutEndIsRefusedAtTheLineLimit) {
  imapfetch::SizeLimitFlag limit(2 * kImapLineLimit);
  Folder box = NumberedFolder("Box", 2);
  box.messages[0].bytes += std::string(kImapLineLimit + 1000, 'y');
  RefPtr<IMAPFolderWrapper> folder = ServeAndOpen(box);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  RefPtr<IMAPMessageWrapper> message;
  ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
  ASSERT_EQ(2u, message->uid());
  fake_imap::Scripted endless{"UID FETCH", "2", Action::kEndless, "* 2 FETCH (UID 2 FLAGS (", 1};
  endless.filler_bytes = 3000000000ull;
  server_.Script(endless);
  const size_t logins = server_.CountOf("LOGIN");
  imapfetch::PeakMemory peak;
  char* text = nullptr;
  size_t length = 0;
  EXPECT_EQ(kImapConnectionLost, message->GetMime(&text, &length));
  EXPECT_EQ(nullptr, text);
  EXPECT_LT(peak.GrowthBytes(), 64u * 1024 * 1024);
  EXPECT_FALSE(trace_.LinesWith("sent a line longer than 8388608 bytes").empty()) << AllTraceText();
  // The next pass reconnects and reads both messages, the long body whole.
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  const std::vector<std::string> texts = imapfetch::ReadFromCursor(folder.get()).texts;
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(box.messages[0].bytes.size(), texts[1].size());
  EXPECT_GT(server_.CountOf("LOGIN"), logins);
}

TEST(ImapLiteralFollowerTest, LinesLongerThanTheLineLimitAreRefusedLiteralsAside) {
  struct Case {
    const char* what;
    std::string stream;
    bool passes;
    bool refused_line;
  };
  const Case cases[] = {
      {"a line at the limit (its CR counted)", "* OK abcdefghijklmnopqrstuvwx\r\n* OK\r\n", true, false},
      {"a line one byte over", "* OK abcdefghijklmnopqrstuvwxy\r\n", false, true},
      {"a line that never ends", "* 1 FETCH (FLAGS (xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, true},
      {"a literal longer than a line", "* 1 FETCH (BODY[] {40}\r\n0123456789012345678901234567890123456789)\r\n",
       true, false},
      {"the rest of the line after a literal counts",
       "* 1 FETCH (BODY[] {4}\r\nabcd UID 1 FLAGS (xxxxxxxxxxxxxxxxxxxx))\r\n", false, true},
      {"a literal's line ends are its own", "* 1 FETCH (BODY[] {8}\r\nab\r\ncd\r\n)\r\n", true, false},
      {"a header inside a literal starts none",
       "* 1 FETCH (BODY[] {6}\r\n{40}\r\n 0123456789012345678901234567890123456789)\r\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece = 1; piece <= c.stream.size(); ++piece) {
      ImapLiteralFollower follower(100, 30);
      bool passes = true;
      for (size_t at = 0; at < c.stream.size() && passes; at += piece) {
        passes = follower.Follow(c.stream.data() + at, std::min(piece, c.stream.size() - at));
      }
      ASSERT_EQ(c.passes, passes) << piece;
      EXPECT_EQ(c.refused_line, follower.refused_line()) << piece;
    }
  }
}

}  // namespace

namespace {

using BadAnswerTest = imapfetch::ImapFetchTest;

// A SEARCH answer that names a UID more than once (in one answer, or in
// both the at-most and the above-the-limit answers): every message is
// counted and handed out once.
TEST_F(BadAnswerTest, UidsAnsweredTwiceAreHandedOutOnce) {
  for (int32_t caps : {0x0A, 0x09}) {
    SCOPED_TRACE(caps);
    FakeImapServer server;
    server.AddUser("ann", "pw");
    server.AddFolder("ann", NumberedFolder("Box", 2));
    server.Script({"UID SEARCH", "", Action::kUntagged, "* SEARCH 2 1 2 1\r\n", -1});
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, caps);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    imapfetch::MessageWalk walk = WalkMessages(folder.get());
    EXPECT_EQ(S_OK, walk.result);
    EXPECT_EQ(2, walk.count);
    std::sort(walk.uids.begin(), walk.uids.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), walk.uids);
  }
}

// Folder names that cannot name one folder each: two that decode to a name
// holding NUL, printable ASCII inside a shift, and a name in UTF-8 next to
// its modified UTF-7 spelling, a shift written as two next to the same name
// in one shift (the first listed of such names keeps it), a name deeper than
// any label may be. Each refused folder fails by itself (never
// selected), the others are opened, and no two open under one name.
TEST_F(BadAnswerTest, FolderNamesThatCannotNameOneFolderFailThatFolderAlone) {
  FakeImapServer server;
  server.AddUser("ann", "pw");
  // One name 50,000 levels deep (100 KB), and one just at the limits.
  std::string deep = "d";
  for (int level = 0; level < 50000; ++level) deep += "/d";
  std::string deepest = "L";
  for (size_t level = 2; level <= kMaxLabelLevels; ++level) deepest += "/L";
  for (const std::string& name : {std::string("a"), std::string("&AGE-"), std::string("caf\xC3\xA9"),
                                  std::string("caf&AOk-"), std::string("box&AAA-a"), std::string("box&AAA-b"),
                                  std::string("&AOQ-&AOQ-"), std::string("&AOQA5A-"), deep, deepest}) {
    server.AddFolder("ann", NumberedFolder(name, 1));
  }
  RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0A);
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
  std::map<std::string, HRESULT> results;
  std::set<std::u16string> opened_names;
  ASSERT_EQ(S_OK, store->Reset());
  for (bool has = true; has;) {
    const std::string raw = store->FolderNames()[static_cast<size_t>(results.size())];
    RefPtr<IMAPFolderWrapper> folder;
    results[raw] = store->GetCurrent(folder.Receive());
    if (folder) {
      std::u16string name;
      EXPECT_EQ(S_OK, folder->GetFolderName(&name));
      EXPECT_TRUE(opened_names.insert(name).second) << raw;
    }
    ASSERT_EQ(S_OK, store->MoveNext(&has));
  }
  const std::map<std::string, HRESULT> expected = {
      {"INBOX", S_OK},
      {"a", S_OK},
      {"&AGE-", kImapFolderNameRefused},
      {"caf\xC3\xA9", S_OK},
      {"caf&AOk-", kImapFolderNameRefused},
      {"box&AAA-a", kImapFolderNameRefused},
      {"box&AAA-b", kImapFolderNameRefused},
      {"&AOQ-&AOQ-", S_OK},
      {"&AOQA5A-", kImapFolderNameRefused},
      {deep, kImapFolderNameRefused},
      {deepest, S_OK},
  };
  EXPECT_EQ(expected, results);
  // The console names each refused folder, visibly, and why.
  const std::vector<std::string> shown = output_.shown();
  for (const std::string& line :
       {std::string("Failure: Folder \"box\\u0000a\" of user=ann is not migrated: it holds the character U+0000."),
        std::string("Failure: Folder \"caf\xC3\xA9\" of user=ann is not migrated: an earlier folder is shown under "
                    "the same name."),
        "Failure: Folder \"" + deep.substr(0, 256) +
            "...\" of user=ann is not migrated: it is longer or deeper than a label may be."}) {
    EXPECT_TRUE(output_.Shows(line)) << line;
  }
  EXPECT_EQ(6, std::count_if(shown.begin(), shown.end(),
                             [](const std::string& text) { return text.rfind("Failure: Folder \"", 0) == 0; }));
  // A refused folder is never selected.
  for (const auto& command : server.Commands()) {
    if (command.command == "SELECT" || command.command == "EXAMINE") {
      ASSERT_FALSE(command.arguments.empty());
      EXPECT_EQ(S_OK, expected.at(command.arguments[0])) << command.arguments[0];
    }
  }
}

// Names as the console shows them: control characters and the backslash
// escaped, a long name cut before an escape or a surrogate pair would pass
// the limit.
TEST(VisibleFolderNameTest, ControlCharactersAreEscapedAndLongNamesCut) {
  struct Case {
    std::u16string name;
    size_t max_units;
    std::u16string shown;
  };
  const Case cases[] = {
      {u"Inbox/caf\u00e9", 256, u"Inbox/caf\u00e9"},
      {std::u16string(u"a\0b", 3), 256, u"a\\u0000b"},
      {u"tab\there\x7F\x9F\\", 256, u"tab\\u0009here\\u007F\\u009F\\\\"},
      {u"\u00a0\U0001F4E7", 256, u"\u00a0\U0001F4E7"},
      {u"abcdef", 4, u"abcd..."},
      {u"ab\x01", 6, u"ab..."},
      {u"abc\U0001F4E7", 4, u"abc..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, VisibleFolderName(c.name, c.max_units)) << Utf16ToUtf8(c.shown);
  }
}

// A folder that claims 4294967295 messages, below UIDNEXT 3 or without
// UIDNEXT (then the last message's sequence number is asked for): its
// windows cover two messages, so one search finds both (not two million
// windows).
TEST_F(BadAnswerTest, AnAbsurdCountIsBoundedByUidNextOrTheLastMessage) {
  EXPECT_EQ(2u, BoundedMessageTotal(4294967295u, 3));
  EXPECT_EQ(5u, BoundedMessageTotal(5, 0));
  EXPECT_EQ(0u, BoundedMessageTotal(7, 1));
  for (bool uid_next : {true, false}) {
    SCOPED_TRACE(uid_next);
    FakeImapServer server;
    server.AddUser("ann", "pw");
    Folder box = NumberedFolder("Box", 2);
    box.claimed_exists = 4294967295;
    box.uid_next = uid_next;
    server.AddFolder("ann", box);
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0A);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    EXPECT_EQ(2u, folder->GetTotalMessageCount());
    const imapfetch::MessageWalk walk = WalkMessages(folder.get());
    EXPECT_EQ(S_OK, walk.result);
    EXPECT_EQ(2, walk.count);
    EXPECT_EQ((std::vector<uint32_t>{2, 1}), walk.uids);
    EXPECT_EQ((std::vector<std::string>{"1:2 UNDELETED", "1:2 UNDELETED"}), Searches(server));
    std::vector<std::string> probes;
    for (const LoggedCommand& command : server.Commands()) {
      if (command.command == "SEARCH") probes.push_back(command.arguments.empty() ? "" : command.arguments[0]);
    }
    EXPECT_EQ(uid_next ? std::vector<std::string>{} : std::vector<std::string>{"*"}, probes);
  }
}

// A count beyond 32 bits is the server's protocol error, never a count
// libetpan cut short (2^32 would be 0 messages, 2^32 + 1 one): the folder
// fails, named, and the next folder still opens; 2^32 - 1 is bounded as
// before.
TEST_F(BadAnswerTest, CountsBeyond32BitsFailTheirFolder) {
  struct Case {
    int64_t exists;
    HRESULT result;
    const char* named;
  };
  const Case cases[] = {
      {4294967296, kImapCountBeyondBounds, "4294967296 EXISTS"},
      {4294967297, kImapCountBeyondBounds, "4294967297 EXISTS"},
      {4294967295, S_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exists);
    FakeImapServer server;
    server.AddUser("ann", "pw");
    Folder box = NumberedFolder("Box", 3);
    box.claimed_exists = c.exists;
    server.AddFolder("ann", box);
    server.AddFolder("ann", NumberedFolder("Next", 1));
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0A);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    std::map<std::string, HRESULT> results;
    ASSERT_EQ(S_OK, store->Reset());
    for (bool has = true; has;) {
      const std::string raw = store->FolderNames()[results.size()];
      RefPtr<IMAPFolderWrapper> folder;
      results[raw] = store->GetCurrent(folder.Receive());
      if (raw == "Box" && folder) {
        EXPECT_EQ(3u, folder->GetTotalMessageCount());
      }
      ASSERT_EQ(S_OK, store->MoveNext(&has));
    }
    EXPECT_EQ(ErrorCodeText(c.result), ErrorCodeText(results["Box"]));
    EXPECT_EQ(S_OK, results["Next"]);
    EXPECT_EQ(S_OK, results["INBOX"]);
    if (c.named != nullptr) {
      EXPECT_TRUE(output_.Shows(std::string("Failure: Folder \"Box\" of user=ann is not migrated: the server "
                                            "answered a number beyond 32 bits (") +
                                c.named + "), a protocol error of the server."));
    }
  }
}

// A UID or size beyond 32 bits in the answer of a UID SEARCH, or of the
// UID FETCH that reads a window's flags and sizes, is the server's protocol
// error, never a UID libetpan cut short (2^32 + 1 would name the message of
// UID 1, and it would go up in the place of the one the server meant): the
// folder's walk fails, named, and hands out no message.
TEST_F(BadAnswerTest, UidsBeyond32BitsFailTheirFolder) {
  struct Case {
    const char* command;
    const char* answer;
    const char* named;
  };
  const Case cases[] = {
      {"UID SEARCH", "* SEARCH 2 4294967297\r\n", "SEARCH 4294967297"},
      {"UID SEARCH", "* SEARCH 4294967296 1\r\n", "SEARCH 4294967296"},
      {"UID FETCH", "* 1 FETCH (UID 4294967297 FLAGS (\\Seen) RFC822.SIZE 10)\r\n* 2 FETCH (UID 2 FLAGS ())\r\n",
       "UID 4294967297"},
      {"UID FETCH", "* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 4294967306)\r\n", "RFC822.SIZE 4294967306"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    output_.Clear();
    FakeImapServer server;
    server.AddUser("ann", "pw");
    server.AddFolder("ann", NumberedFolder("Box", 2));
    server.Script({c.command, "", Action::kUntagged, c.answer, 1});
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0A);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    // The window's messages as the upload takes them: the search, then
    // each message with the flags and sizes read at the first.
    HRESULT result = folder->InitWithMessageFilter(nullptr, nullptr, 1, 2);
    std::vector<uint32_t> handed;
    for (bool has = SUCCEEDED(result); has && SUCCEEDED(result);) {
      RefPtr<IMAPMessageWrapper> message;
      result = folder->GetCurrent(message.Receive());
      uint32_t uid = 0;
      if (SUCCEEDED(result) && SUCCEEDED(folder->GetCurrentUid(&uid))) handed.push_back(uid);
      if (SUCCEEDED(result)) result = folder->MoveNext(&has);
    }
    EXPECT_EQ(ErrorCodeText(kImapCountBeyondBounds), ErrorCodeText(result));
    EXPECT_EQ(std::vector<uint32_t>{}, handed);
    EXPECT_TRUE(output_.Shows(std::string("Failure: Folder \"Box\" of user=ann is not migrated: the server answered "
                                          "a number beyond 32 bits (") +
                              c.named + "), a protocol error of the server."))
        << ::testing::PrintToString(output_.shown());
  }
}

TEST(ImapNumberBoundsTest, NumbersTheProtocolHoldsTo32Bits) {
  // A literal whose bytes hold what would be numbers beyond 32 bits
  // outside it.
  const std::string body = "* 4294967296 EXISTS\r\n* SEARCH 99999999999\r\n(UID 4294967296)\r\n";
  const std::string literal = "{" + std::to_string(body.size()) + "}\r\n" + body;
  struct Case {
    std::string received;
    std::string found;
  };
  const Case cases[] = {
      {"* 4294967295 EXISTS\r\n* OK [UIDNEXT 4294967295] x\r\n", ""},
      {"* FLAGS (\\Seen)\r\n* 4294967296 EXISTS\r\n", "4294967296 EXISTS"},
      {"* 00000000000000000007 RECENT\r\n", ""},
      {"* 99999999999999999999999 EXPUNGE\r\n", "99999999999999999999999 EXPUNGE"},
      {"* OK [UIDVALIDITY 4294967296] ok\r\n", "UIDVALIDITY 4294967296"},
      {"* OK [UNSEEN 1] a\r\n* OK [UIDNEXT 18446744073709551617] b\r\n", "UIDNEXT 18446744073709551617"},
      {"a1 OK [uidnext 4294967296] SELECT done\r\n", "uidnext 4294967296"},
      // A text that only mentions a large number is no count.
      {"* OK [ALERT] 4294967296 messages\r\na1 OK SELECT done 99999999999\r\n", ""},
      // SEARCH: each number, never the modifier that may follow them.
      {"* SEARCH 1 2 4294967297\r\na2 OK done\r\n", "SEARCH 4294967297"},
      {"* search 0004294967295 4294967296\r\n", "SEARCH 4294967296"},
      {"* SEARCH 1 4294967295 (MODSEQ 99999999999)\r\n", ""},
      // FETCH: the UID and RFC822.SIZE of the answer's own list.
      {"* 1 FETCH (UID 4294967297 FLAGS (\\Seen))\r\n", "UID 4294967297"},
      {"* 1 FETCH (FLAGS () RFC822.SIZE 4294967296 UID 1)\r\n", "RFC822.SIZE 4294967296"},
      {"* 7 FETCH (UID 3 X-LT-LABELS (UID 99999999999 \"UID 99999999999\") ENVELOPE (\"UID 99999999999\"))\r\n",
       ""},
      {"* 1 FETCH (UID 3 ENVELOPE (\"a \\\" UID 99999999999\" NIL))\r\n", ""},
      // A literal's bytes are data; the answer goes on after them.
      {"* 1 FETCH (UID 2 BODY[] " + literal + ")\r\n", ""},
      {"* 1 FETCH (BODY[] " + literal + " UID 4294967296)\r\n", "UID 4294967296"},
      {"* 1 FETCH (BODY[] {99999999999999999999999}\r\n* 4294967296 EXISTS\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(c.found, FindNumberBeyond32Bits(c.received));
  }
}

// What the numbers are read from: the bytes received, joined whatever the
// reads they came in and without the requests between them, so a number
// that starts a read (as "* 4294967296 EXISTS" does when the server writes
// each line apart) or is split between two reads is found.
TEST(ImapNumberBoundsTest, TheAnswerIsReadAsReceivedWhateverItsReads) {
  EnableLibetpanLogging capture(LIBETPAN_CAPTURE_RESPONSES | LIBETPAN_CAPTURE_REQUESTS);
  for (const auto& [type, text] : std::vector<std::pair<int, std::string>>{
           {MAILSTREAM_LOG_TYPE_DATA_SENT, "a1 SELECT Box\r\n"},
           {MAILSTREAM_LOG_TYPE_DATA_RECEIVED, "* FLAGS ()\r\n"},
           {MAILSTREAM_LOG_TYPE_DATA_RECEIVED, "* 42949"},
           {MAILSTREAM_LOG_TYPE_DATA_RECEIVED, "67296 EXISTS\r\n"},
           {MAILSTREAM_LOG_TYPE_DATA_SENT, "a2 UID SEARCH ALL\r\n"},
           {MAILSTREAM_LOG_TYPE_DATA_RECEIVED, "* SEARCH 1\r\n"}}) {
    LibetpanStreamLogger(nullptr, type, text.data(), text.size(), nullptr);
  }
  EXPECT_EQ("* FLAGS ()\r\n* 4294967296 EXISTS\r\n* SEARCH 1\r\n", capture.ReceivedText());
  EXPECT_EQ("4294967296 EXISTS", FindNumberBeyond32Bits(capture.ReceivedText()));
  EnableLibetpanLogging first_in_read(LIBETPAN_CAPTURE_RESPONSES);
  const std::string exists = "* 4294967296 EXISTS\r\n";
  LibetpanStreamLogger(nullptr, MAILSTREAM_LOG_TYPE_DATA_RECEIVED, exists.data(), exists.size(), nullptr);
  EXPECT_EQ("4294967296 EXISTS", FindNumberBeyond32Bits(first_in_read.ReceivedText()));
}

// The literal watch of the stream guard, fed each answer whole and in
// pieces of every size: the same verdict every time. A header split between
// reads is seen, and so is one that a text line ending in "{N}" would have
// hidden had the watch skipped N bytes after it.
TEST(ImapLiteralFollowerTest, HeadersAboveTheLimitAreRefusedInAnyPieces) {
  struct Case {
    const char* what;
    std::string stream;
    bool passes;
    uint64_t refused_size;
    uint64_t limit = 12;
  };
  const Case cases[] = {
      {"a body at the limit holding a header-like line below the limit",
       std::string("* 1 FETCH (UID 1 BODY[] {12}\r\nabcde{9}\r\nx)\r\n1 OK done\r\n"), true, 0},
      {"a text line that would hide the next header",
       "* OK text {60}\r\n* 2 FETCH (UID 2 BODY[] {3000000000}\r\n0123456789", false, 3000000000u, 100},
      {"a name one byte above the limit", "* LIST () \"/\" {13}\r\n0123456789abc\r\n", false, 13},
      {"a count too long to hold", "* 1 FETCH (BODY[] {99999999999999999999999}\r\n", false, UINT64_MAX},
      {"a declared 3 GB body", "* 2 FETCH (UID 2 BODY[] {3000000000}\r\n0123456789", false, 3000000000u},
      {"a quoted string is no literal", "* LIST () \"/\" \"{99999}\"\r\n1 OK\r\n", true, 0},
      {"two literals at the limit", "* 1 FETCH (BODY[1] {3}\r\nabc BODY[2] {12}\r\n0123456789ab)\r\n", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece = 1; piece <= c.stream.size(); ++piece) {
      ImapLiteralFollower follower(c.limit, kImapLineLimit);
      bool passes = true;
      for (size_t at = 0; at < c.stream.size() && passes; at += piece) {
        passes = follower.Follow(c.stream.data() + at, std::min(piece, c.stream.size() - at));
      }
      ASSERT_EQ(c.passes, passes) << piece;
      EXPECT_EQ(c.refused_size, follower.refused_size()) << piece;
    }
  }
}

}  // namespace
