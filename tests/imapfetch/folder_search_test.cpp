// The folder search over the scripted server: the search keys each
// capability bit gives, the windows of the message iterator, the filters
// (migrated UIDs, the estimation database, the mail service's labels), a new
// UIDVALIDITY, messages above the size limit, and a lost connection.
#include <algorithm>

#include "imapfetch/imap_fetch_fixture.h"
#include "utilities/date_time.h"

namespace {

using fake_imap::Action;
using imapfetch::FakeImapServer;
using imapfetch::Folder;
using imapfetch::LoggedCommand;
using imapfetch::Message;
using imapfetch::FakeMessage;
using imapfetch::ImapFetchTest;
using imapfetch::NumberedFolder;
using imapfetch::SizeLimitFlag;

// Checks which searches and fetches a folder sends to a scripted IMAP server, and which messages
// its cursor then hands out. A test loads a user and folders into the server, opens a store and a
// folder through a config aimed at it, and either walks the folder in one call or steps the cursor
// itself. Results are compared from both sides: the UIDs, counts and codes the folder returns, and
// the commands the server logged. Trace and console lines show reconnects and warnings.
// InitWithMessageFilter must come before the cursor calls, and each new call searches again, which
// is how newly recorded UIDs or a changed mailbox take effect.
DateTime DateOf(uint16_t year, uint16_t month, uint16_t day) {
  DateTime date;
  EXPECT_EQ(S_OK, date.SetSYSTEMTIME(SYSTEMTIME{year, month, 0, day, 12, 0, 0, 0}));
  return date;
}

// The totals an estimation pass leaves (the engine's estimation sets them).
struct EstimationTotals : IMAPMigrationConfig {
  // The member pointers are named through the derived type, which satisfies the access check for
  // protected members, yet have the type of the base that declares them. They can therefore be
  // applied to a plain config, and no EstimationTotals object is made. The count is added before
  // the totals are marked ready.
  static void Set(ServerMigrationConfig* config, uint32_t mail) {
    (config->*(&EstimationTotals::AddAggregatedCount))(kDataTypeEmail, mail);
    (config->*(&EstimationTotals::SetAggregatedCountsReady))();
  }
};

std::vector<uint32_t> Descending(uint32_t high, uint32_t low = 1) {
  std::vector<uint32_t> uids;
  // The uid > 0 test matters when low is 0: the unsigned counter would otherwise wrap below zero
  // and never stop. Descending(3) gives 3, 2, 1 and Descending(0) gives an empty list.
  for (uint32_t uid = high; uid >= low && uid > 0; --uid) uids.push_back(uid);
  return uids;
}

class FolderSearchTest : public ImapFetchTest {
 protected:
  // "ann" with the folder, its store and the folder opened.
  RefPtr<IMAPFolderWrapper> Open(const Folder& folder, int32_t caps,
                                 void (*adjust)(ServerMigrationParams*) = nullptr) {
    // A test may have added "ann" with another folder already. Adding her again must keep that
    // folder, as the test that switches between "Box" and "Other" depends on it.
    server_.AddUser("ann", "pw");
    server_.AddFolder("ann", folder);
    config_ = FakeConfig(&server_, caps, adjust);
    EXPECT_EQ(S_OK, Store(config_.get(), "ann", &store_));
    if (!store_) return RefPtr<IMAPFolderWrapper>();
    return OpenFolder(store_.get(), folder.name);
  }

  // Members are destroyed in reverse order, so the store goes first, then the config, and the
  // server they talk to last. Keep this order when adding members.
  FakeImapServer server_;
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPStoreWrapper> store_;
};

TEST_F(FolderSearchTest, SearchKeysFollowTheCapabilityBitsInOrder) {
  const DateTime june5 = DateOf(2023, 6, 5);
  struct Case {
    int32_t caps;
    const DateTime* start;
    const DateTime* end;
    std::vector<std::string> searches;
  };
  // Bit 0x08 gives the sequence range, 0x02 UNDELETED, 0x04 the dates and 0x01 the size split;
  // with no key at all the search is ALL. The size bit doubles the search: SMALLER 35882578 takes
  // sizes up to 35882577 and LARGER 35882577 takes the rest, so a message falls in exactly one of
  // the two.
  const Case cases[] = {
      {0x0A, nullptr, nullptr, {"1:3 UNDELETED"}},
      {0x00, nullptr, nullptr, {"ALL"}},
      {0x0F,
       &june5,
       nullptr,
       {"1:3 UNDELETED OR (ON 5-Jun-2023) (SINCE 5-Jun-2023) SMALLER 35882578",
        "1:3 UNDELETED OR (ON 5-Jun-2023) (SINCE 5-Jun-2023) LARGER 35882577"}},
      {0x04, nullptr, &june5, {"OR (ON 5-Jun-2023) (BEFORE 5-Jun-2023)"}},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps its command log free of the searches of the cases before.
    FakeImapServer server;
    server.AddUser("ann", "pw");
    server.AddFolder("ann", NumberedFolder("Box", 3));
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, c.caps);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    ASSERT_EQ(S_OK, folder->InitWithMessageFilter(c.start, c.end, 1, 3));
    EXPECT_EQ(c.searches, Searches(server)) << c.caps;
  }
}

TEST_F(FolderSearchTest, AnEmptyAnswerIsAnEmptyListNotAnError) {
  Folder folder = NumberedFolder("Box", 2);
  // With every message deleted, the UNDELETED key that 0x0A adds makes the server answer with no
  // UIDs at all.
  for (Message& message : folder.messages) message.flags = {"\\Deleted"};
  RefPtr<IMAPFolderWrapper> opened = Open(folder, 0x0A);
  ASSERT_TRUE(opened);
  ASSERT_EQ(S_OK, opened->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  int32_t count = -1;
  EXPECT_EQ(S_OK, opened->GetMessageCount(&count));
  EXPECT_EQ(0, count);
  bool has = true;
  // An empty list still answers its count with 0 but has nothing to step through. After Clear()
  // there is no list any more, and then even the count is refused.
  EXPECT_EQ(E_UNEXPECTED, opened->MoveNext(&has));
  opened->Clear();
  EXPECT_EQ(E_UNEXPECTED, opened->GetMessageCount(&count));
  EXPECT_EQ(E_UNEXPECTED, opened->Reset());
}

TEST_F(FolderSearchTest, WindowsOf2000FromTheHighestDown) {
  struct Case {
    uint32_t total;
    int32_t caps;
    std::vector<std::string> windows;  // searched once for the count, once for the walk
  };
  // Windows are cut from the top: 4500 gives 2501:4500, then 501:2500, and the remainder 1:500.
  // With 2001 messages the last window holds one and is written "1", not "1:1". Without bit 0x08
  // one ALL covers everything, and an empty folder is not searched at all.
  const Case cases[] = {
      {4500, 0x08, {"2501:4500", "501:2500", "1:500"}},
      {4500, 0x00, {"ALL"}},
      {2000, 0x08, {"1:2000"}},
      {2001, 0x08, {"2:2001", "1"}},
      {0, 0x08, {}},
  };
  for (const Case& c : cases) {
    FakeImapServer server;
    server.AddUser("ann", "pw");
    server.AddFolder("ann", NumberedFolder("Box", c.total));
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, c.caps);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    const imapfetch::MessageWalk walk = WalkMessages(folder.get());
    EXPECT_EQ(S_OK, walk.result);
    EXPECT_EQ(static_cast<int32_t>(c.total), walk.count);
    EXPECT_EQ(Descending(c.total), walk.uids) << c.total;
    std::vector<std::string> expected = c.windows;
    // The counting pass finishes before the walk starts, so the log holds the full window list
    // twice in a row rather than each window doubled.
    expected.insert(expected.end(), c.windows.begin(), c.windows.end());
    EXPECT_EQ(expected, Searches(server)) << c.total << " caps " << c.caps;
  }
}

TEST_F(FolderSearchTest, AWindowWithNothingLeftIsSkipped) {
  // The top window's messages are all deleted, so the server filters it
  // empty; the walk goes straight to the next window.
  Folder folder = NumberedFolder("Box", 2003);
  // Index 3 is message 4, so the deleted ones fill the top window 4:2003 exactly and messages 1 to
  // 3 make up the next one.
  for (size_t i = 3; i < folder.messages.size(); ++i) folder.messages[i].flags = {"\\Deleted"};
  RefPtr<IMAPFolderWrapper> opened = Open(folder, 0x0A);
  ASSERT_TRUE(opened);
  const imapfetch::MessageWalk walk = WalkMessages(opened.get());
  EXPECT_EQ(S_OK, walk.result);
  EXPECT_EQ(3, walk.count);
  EXPECT_EQ(Descending(3), walk.uids);
}

TEST_F(FolderSearchTest, RecordedUidsAreSkippedAndAnUnstartedFolderIsNotLookedUpByUid) {
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 5), 0x0A);
  ASSERT_TRUE(folder);
  imapfetch::MessageWalk walk = WalkMessages(folder.get());
  EXPECT_EQ(Descending(5), walk.uids);
  // Nothing is recorded for this folder yet, so no UID needs a lookup of its own and none of the
  // per-message trace lines may appear.
  EXPECT_TRUE(trace_.LinesWith("NOT already migrated").empty());

  ASSERT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", 2));
  ASSERT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", 4));
  // The second walk searches again, and only then do the records count: 4 and 2 drop out of both
  // the count and the UIDs.
  walk = WalkMessages(folder.get());
  EXPECT_EQ(3, walk.count);
  EXPECT_EQ((std::vector<uint32_t>{5, 3, 1}), walk.uids);
  EXPECT_FALSE(trace_.LinesWith("Message with UID 4 in Box already migrated.").empty());
}

TEST_F(FolderSearchTest, ANewUidValidityOffersTheFolderAgain) {
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 3), 0x0A);
  ASSERT_TRUE(folder);
  for (uint32_t uid = 1; uid <= 3; ++uid) ASSERT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", uid));
  EXPECT_TRUE(WalkMessages(folder.get()).uids.empty());
  // The folder is let go before its store. The records of UIDs 1 to 3 must outlast both, since the
  // warning below still counts them.
  folder.Release();
  store_.Release();

  // The UIDs are again 1 to 3, but a UID identifies a message only together with its UIDVALIDITY.
  // Under the new value 2 the old records say nothing about these messages, so all three are
  // offered.
  Folder renumbered = NumberedFolder("Box", 3);
  renumbered.uid_validity = 2;
  server_.AddFolder("ann", renumbered);
  ASSERT_EQ(S_OK, Store(config_.get(), "ann", &store_));
  folder = OpenFolder(store_.get(), "Box");
  ASSERT_TRUE(folder);
  EXPECT_EQ(Descending(3), WalkMessages(folder.get()).uids);
  // The console says the folder goes up again, and how many arrive twice.
  EXPECT_TRUE(output_.Shows("Warning: The IMAP server renumbered folder \"Box\" of user=ann (its UIDVALIDITY "
                            "changed): all its messages are sent again, and the 3 migrated before arrive a second "
                            "time."));
}

TEST_F(FolderSearchTest, UidValidityIsCheckedAgainWhenTheFolderIsSelectedAgain) {
  server_.AddUser("ann", "pw");
  server_.AddFolder("ann", NumberedFolder("Other", 1));
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 3), 0x0A);
  ASSERT_TRUE(folder);
  for (uint32_t uid = 1; uid <= 3; ++uid) ASSERT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", uid));
  EXPECT_TRUE(WalkMessages(folder.get()).uids.empty());
  // The same session: the mailbox is renumbered while another is selected.
  Folder renumbered = NumberedFolder("Box", 3);
  renumbered.uid_validity = 2;
  server_.AddFolder("ann", renumbered);
  EXPECT_TRUE(WalkMessages(folder.get()).uids.empty());  // the old selection: the records hold
  // Opening "Other" moves the session's selection away from "Box". The next walk has to select
  // "Box" again, and that is when the new UIDVALIDITY is seen.
  RefPtr<IMAPFolderWrapper> other = OpenFolder(store_.get(), "Other");
  ASSERT_TRUE(other);
  EXPECT_EQ(Descending(3), WalkMessages(folder.get()).uids);
  EXPECT_EQ(1u, trace_.LinesWith("UIDVALIDITY of folder Box changed from 1 to 2").size());
  const std::vector<std::string> shown = output_.shown();
  // rfind with position 0 tests whether the line starts with the text. Exactly one match means the
  // warning is not repeated for one change.
  EXPECT_EQ(1, std::count_if(shown.begin(), shown.end(), [](const std::string& line) {
              return line.rfind("Warning: The IMAP server renumbered folder \"Box\"", 0) == 0;
            }));
}

TEST_F(FolderSearchTest, AMigrationAfterAnEstimationReadsTheEstimationByPosition) {
  server_.AddUser("ann", "pw");
  server_.AddFolder("ann", NumberedFolder("Box", 6));
  config_ = FakeConfig(&server_, 0x0A);
  imapfetch::MessageWalk estimated;
  // The store and folder are local to the callback, so they are gone before the pass returns.
  // Checks inside it use EXPECT because ASSERT returns without a value, which a callback returning
  // HRESULT does not allow.
  ASSERT_EQ(S_OK, config_->RunEstimationPass([&]() -> HRESULT {
    RefPtr<IMAPStoreWrapper> store;
    const HRESULT hr = Store(config_.get(), "ann", &store);
    if (FAILED(hr)) return hr;
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    if (!folder) return E_FAIL;
    // Recording UID 3 leaves five of the six messages, so a total taken from the estimation (5)
    // can be told from the server's own (6).
    EXPECT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", 3));
    estimated = WalkMessages(folder.get());
    EstimationTotals::Set(config_.get(), static_cast<uint32_t>(estimated.count));
    return S_OK;
  }));
  EXPECT_EQ(5, estimated.count);
  // Noted before the migration's store is opened; the count must be the same at the end, which
  // proves that the walk took its UIDs from the estimation and did not search the server.
  const size_t searches = Searches(server_).size();
  ASSERT_EQ(S_OK, Store(config_.get(), "ann", &store_));
  RefPtr<IMAPFolderWrapper> folder = OpenFolder(store_.get(), "Box");
  ASSERT_TRUE(folder);
  EXPECT_EQ(5u, folder->GetTotalMessageCount());
  const imapfetch::MessageWalk migrated = WalkMessages(folder.get());
  EXPECT_EQ(S_OK, migrated.result);
  EXPECT_EQ(5, migrated.count);
  EXPECT_EQ((std::vector<uint32_t>{6, 5, 4, 2, 1}), migrated.uids);
  EXPECT_EQ(searches, Searches(server_).size());
}

TEST_F(FolderSearchTest, MessagesAboveTheLimitAreCountedHandedOutAndFailWithoutTheirText) {
  const SizeLimitFlag limit(10000);
  for (int32_t caps : {0x09, 0x08}) {
    FakeImapServer server;
    server.AddUser("ann", "pw");
    Folder folder = NumberedFolder("Box", 3);
    // The limit itself is allowed: message 1 at 10000 bytes passes and message 2 at 10001 is too
    // large. Message 3 keeps its small text.
    folder.messages[0].bytes.resize(10000, 'x');
    folder.messages[1].bytes.resize(10001, 'y');
    server.AddFolder("ann", folder);
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, caps);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> opened = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(opened);
    RefPtr<IMAPMigrationMessageIterator> iterator;
    ASSERT_EQ(S_OK, IMAPMigrationMessageIterator::CreateInstance(opened.get(), nullptr, nullptr, nullptr,
                                                                 iterator.Receive()));
    int32_t count = 0;
    EXPECT_EQ(S_OK, iterator->GetMessageCount(&count));
    // The oversize message is part of the count, so it turns up as a failure instead of silently
    // going missing.
    EXPECT_EQ(3, count) << caps;
    std::vector<std::pair<uint32_t, HRESULT>> outcomes;
    bool has = false;
    ASSERT_EQ(S_OK, iterator->Reset(&has));
    while (has) {
      RefPtr<IMigrationMessage> message;
      ASSERT_EQ(S_OK, iterator->GetCurrent(false, message.Receive()));
      IMAPMigrationMessage* imap = IMAPMigrationMessage::FromInterface(message.get());
      ASSERT_NE(nullptr, imap);
      char* bytes = nullptr;
      size_t length = 0;
      const HRESULT hr = imap->GetMimeStream(&bytes, &length);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(S_OK, imap->FreeMimeOutput(bytes));
      } else {
        EXPECT_EQ(nullptr, bytes);
      }
      RefPtr<IMAPMessageWrapper> wrapper;
      // The underlying message is available even when its text was refused, so the failure can be
      // tied to a UID.
      ASSERT_EQ(S_OK, imap->GetUnderlyingMessage(wrapper.Receive()));
      outcomes.emplace_back(wrapper->uid(), hr);
      ASSERT_EQ(S_OK, iterator->MoveNext(&has));
    }
    const std::vector<std::pair<uint32_t, HRESULT>> expected = {{3, S_OK}, {2, kMessageTooLarge}, {1, S_OK}};
    EXPECT_EQ(expected, outcomes) << caps;
    // With the size bit or without it (then the size the window's flags
    // read declares counts), the oversize message's text is never asked for.
    EXPECT_EQ(0u, FetchesOf(server, "UID FETCH 2 BODY").size()) << caps;
    EXPECT_EQ(1u, FetchesOf(server, "UID FETCH 1 BODY").size()) << caps;
  }
}

TEST_F(FolderSearchTest, AFlagsReadThatLosesTheConnectionReconnectsOnceAndTheWalkGoesOn) {
  struct Case {
    const char* what;
    std::vector<fake_imap::Scripted> scripts;
    bool first_fails;           // the window's read failed its first message
    size_t message_3_at;        // among the texts read
    size_t flags_reads;         // window reads and a message's own reads
  };
  // With the window's read dropped, it is sent twice and all five texts arrive, message 3 at index
  // 2. With it refused, message 5 fails and the other four read their own flags, message 3 twice
  // because of the drop: 1 + 4 + 1 = 6 reads, with message 3 now at index 1.
  const Case cases[] = {
      {"the window's read is dropped", {{"UID FETCH", "1:5", Action::kDrop, "", 1}}, false, 2, 2},
      {"the window's read is refused, then a message's own read is dropped",
       {{"UID FETCH", "1:5", Action::kNo, "no flags today", 1}, {"UID FETCH", "3", Action::kDrop, "", 1}},
       true,
       1,
       6},
  };
  for (const Case& c : cases) {
    FakeImapServer server;
    server.AddUser("ann", "pw");
    server.AddFolder("ann", NumberedFolder("Box", 5));
    RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0A);
    RefPtr<IMAPStoreWrapper> store;
    ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
    RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Box");
    ASSERT_TRUE(folder);
    ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 5));
    for (const fake_imap::Scripted& script : c.scripts) server.Script(script);
    // The trace is shared by all cases while the server is new for each, so reconnects are counted
    // from here but logins from zero: one to open the store and one after the drop.
    const size_t reconnects = trace_.LinesWith("Reconnecting to IMAP server.").size();
    if (c.first_fails) {
      RefPtr<IMAPMessageWrapper> first;
      EXPECT_TRUE(FAILED(folder->GetCurrent(first.Receive()))) << c.what;
      EXPECT_FALSE(first) << c.what;
      bool has = false;
      // A failed GetCurrent must not stick the cursor: moving on works and the next message can be
      // read.
      ASSERT_EQ(S_OK, folder->MoveNext(&has));
      ASSERT_TRUE(has);
    }
    const std::vector<std::string> texts = imapfetch::ReadFromCursor(folder.get()).texts;
    ASSERT_EQ(c.first_fails ? 4u : 5u, texts.size()) << c.what;
    EXPECT_NE(std::string::npos, texts[c.message_3_at].find("Subject: message 3")) << c.what;
    EXPECT_EQ(2u, server.CountOf("LOGIN")) << c.what;
    EXPECT_EQ(reconnects + 1, trace_.LinesWith("Reconnecting to IMAP server.").size()) << c.what;
    EXPECT_EQ(c.flags_reads, FetchesOf(server, "FLAGS").size()) << c.what;
  }
}

TEST_F(FolderSearchTest, OneFlagsReadAWindowThenOneTextFetchAMessage) {
  Folder box = NumberedFolder("Box", 6);
  box.messages[0].flags = {"\\Seen"};
  box.messages[1].flags = {"\\Flagged", "\\Answered"};
  box.messages[3].flags = {"\\Draft", "$Forwarded"};
  box.messages[4].flags = {"\\Deleted", "\\Seen", "\\Flagged"};
  box.messages[5].flags = {"Work"};
  // Bit 0x08 alone leaves out UNDELETED, so the deleted message 5 stays in the walk and its flags
  // can be checked.
  RefPtr<IMAPFolderWrapper> folder = Open(box, 0x08);
  ASSERT_TRUE(folder);
  // A recorded UID leaves a gap: the read names two ranges.
  ASSERT_EQ(S_OK, folder->user_db()->AddMessageId(u"Box", 3));
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 6));
  struct Expected {
    uint32_t uid;
    uint32_t flags;
    int32_t status;
  };
  // Seen is 0x1, draft 0x8 and deleted 0x2000, so message 5 gives 0x2001. Flagged only sets status
  // 2, as message 2 shows with flags 0x0. Answered, $Forwarded and Work leave no mark in either
  // value.
  const Expected expected[] = {{6, 0x0, 0}, {5, 0x2001, 2}, {4, 0x8, 0}, {2, 0x0, 2}, {1, 0x1, 0}};
  size_t index = 0;
  // After a successful search the cursor already stands on the first message, so the loop starts
  // with has set. The bound check inside stops it before an extra message could index past the
  // expected list.
  for (bool has = true; has; ++index) {
    RefPtr<IMAPMessageWrapper> message;
    ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
    ASSERT_LT(index, std::size(expected));
    EXPECT_EQ(expected[index].uid, message->uid());
    bool found = false;
    uint32_t flags = 0xFFFF;
    int32_t status = -1;
    EXPECT_EQ(S_OK, message->GetMessageFlags(&found, &flags));
    EXPECT_TRUE(found);
    EXPECT_EQ(expected[index].flags, flags) << message->uid();
    EXPECT_EQ(S_OK, message->GetMessageStatus(&found, &status));
    EXPECT_EQ(expected[index].status, status) << message->uid();
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(S_OK, message->GetMime(&text, &length));
    EXPECT_NE(std::string::npos, std::string(text, length).find("body " + std::to_string(message->uid())));
    EXPECT_EQ(S_OK, message->FreeMimeOutput(text));
    ASSERT_EQ(S_OK, folder->MoveNext(&has));
  }
  EXPECT_EQ(std::size(expected), index);
  const std::vector<LoggedCommand> reads = FetchesOf(server_, "FLAGS");
  ASSERT_EQ(1u, reads.size());
  ASSERT_FALSE(reads[0].arguments.empty());
  EXPECT_EQ("1:2,4:6", reads[0].arguments[0]);
  EXPECT_EQ(std::size(expected), FetchesOf(server_, "BODY").size());
  // One flags read plus five texts makes six fetches in total, so asking each message for its
  // flags and status sent nothing more.
  EXPECT_EQ(1 + std::size(expected), server_.CountOf("UID FETCH"));
}

TEST_F(FolderSearchTest, ATextFetchThatLosesTheConnectionIsConnectionLost) {
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 2), 0x0A);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  RefPtr<IMAPMessageWrapper> message;
  ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
  // Scripted after GetCurrent, so the flags are already in and the drop hits the text fetch.
  // Unlike a flags read, which reconnects by itself, this one reports the loss to the caller and
  // leaves the text pointer null.
  server_.Script({"UID FETCH", "2", Action::kDrop, "", 1});
  char* text = nullptr;
  size_t length = 0;
  EXPECT_EQ(kImapConnectionLost, message->GetMime(&text, &length));
  EXPECT_EQ(nullptr, text);
}

// The upload's next pass over a folder whose connection broke: the selection
// still looks current, so the search is the first to find out. It reconnects
// once and the pass goes on; a search the server refuses is no lost
// connection and is reported with the drivers' code for a failed search.
TEST_F(FolderSearchTest, TheNextPassAfterALostConnectionReconnectsOnceAtItsSearch) {
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 3), 0x0A);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
  {
    // The inner scope releases the message whose fetch failed before the next pass begins.
    RefPtr<IMAPMessageWrapper> message;
    ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
    server_.Script({"UID FETCH", "3", Action::kDrop, "", 1});
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(kImapConnectionLost, message->GetMime(&text, &length));
  }
  // Both counts are taken after the break, so the single reconnect and login expected below belong
  // to the search.
  const size_t reconnects = trace_.LinesWith("Reconnecting to IMAP server.").size();
  const size_t logins = server_.CountOf("LOGIN");
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
  EXPECT_EQ(reconnects + 1, trace_.LinesWith("Reconnecting to IMAP server.").size());
  EXPECT_EQ(logins + 1, server_.CountOf("LOGIN"));
  // Message 3 lost its text fetch but was never recorded as migrated, so the new pass offers it
  // again along with the other two.
  EXPECT_EQ(3u, imapfetch::ReadFromCursor(folder.get()).texts.size());

  server_.Script({"UID SEARCH", "", Action::kNo, "not now", 1});
  // A refusal comes back as a failed search over a connection that still works. It must not be
  // classed as a connection loss, and both the reconnect and login counts stay where they were.
  EXPECT_EQ(LibetpanHresult(ImapProtocolToDriverCode(MAILIMAP_ERROR_UID_SEARCH)),
            folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
  EXPECT_FALSE(IsLibetpanConnectionLoss(ImapProtocolToDriverCode(MAILIMAP_ERROR_UID_SEARCH)));
  EXPECT_EQ(reconnects + 1, trace_.LinesWith("Reconnecting to IMAP server.").size());
  EXPECT_EQ(logins + 1, server_.CountOf("LOGIN"));
}

TEST_F(FolderSearchTest, BadArgumentsAndAnUnreadableFetchAnswer) {
  RefPtr<IMAPFolderWrapper> folder = Open(NumberedFolder("Box", 2), 0x0A);
  ASSERT_TRUE(folder);
  // No search has run yet, so the cursor calls give E_UNEXPECTED. A null output pointer is checked
  // before that state and gives E_INVALIDARG even here.
  EXPECT_EQ(E_UNEXPECTED, folder->Reset());
  bool has = false;
  EXPECT_EQ(E_INVALIDARG, folder->MoveNext(nullptr));
  EXPECT_EQ(E_UNEXPECTED, folder->MoveNext(&has));
  EXPECT_EQ(E_INVALIDARG, folder->GetCurrent(nullptr));
  RefPtr<IMAPMessageWrapper> message;
  EXPECT_EQ(E_UNEXPECTED, folder->GetCurrent(message.Receive()));
  EXPECT_EQ(E_INVALIDARG, folder->GetFolderName(nullptr));
  EXPECT_EQ(E_INVALIDARG, IMAPMessageWrapper::CreateInstance(nullptr, 1, u"Box", nullptr, nullptr, false,
                                                            message.Receive()));

  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  // The highest UID is current, so this is message 2, the one the scripted labels answer further
  // down is meant for.
  ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
  EXPECT_EQ(E_INVALIDARG, message->FetchLabels(nullptr));
  char* text = nullptr;
  EXPECT_EQ(E_INVALIDARG, message->GetMime(&text, nullptr));
  EXPECT_EQ(E_INVALIDARG, message->FreeMimeOutput(nullptr));
  EXPECT_EQ(E_INVALIDARG, message->GetMessageFlags(nullptr, nullptr));
  char16_t* subject = nullptr;
  EXPECT_EQ(E_FAIL, message->GetMessageSubject(&subject));  // before GetMime
  FILETIME time{};
  EXPECT_EQ(E_NOTIMPL, message->GetMessageReceivedTime(&time));

  // A labels answer libetpan cannot read: the failure report, no crash.
  server_.Script({"UID FETCH", "2", Action::kRaw, "* 2 FETCH (UID 2 X-LT-LABELS Work)\r\n", 1});
  const int shown = output_.CountStartingWith("");
  LabelList labels;
  const HRESULT hr = message->FetchLabels(&labels);
  EXPECT_TRUE(FAILED(hr));
  // The list must stay empty after the failure, so the caller never sees labels from a half-read
  // answer.
  EXPECT_EQ(0u, labels.GetCount());
  EXPECT_EQ(shown + 1, output_.CountStartingWith(""));
  EXPECT_FALSE(trace_.LinesWith("IMAP Error:").empty());
}

}  // namespace
