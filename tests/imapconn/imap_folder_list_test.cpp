// The folder list of a connection and the folders it hands out: the order
// (sent mail first, INBOX last), folders that cannot be selected or lie
// outside the path prefix left out, the mail service's three folders from
// XLIST, all folders on the one login, each folder selected again before
// it is read, and one reconnect when the server drops a select.
#include <algorithm>

#include "imapconn/imap_store_fixture.h"

namespace {

using fake_imap::Action;
using fake_imap::FakeImapServer;
using fake_imap::Folder;
using fake_imap::Message;
using imapconn::ImapStoreTest;

using Walked = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Runs the ordering function on plain name lists, with no connection. The names between sent mail
// and INBOX have to keep their given order, as Drafts before Archive shows in the first row.
TEST(FolderOrderTest, SentGoesFirstAndInboxLast) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> ordered;
  };
  // An earlier position alone does not win: for sent mail, Sent the second name goes first. The
  // row with Inbox shows that INBOX is found whatever its case.
  const Case cases[] = {
      {{"Drafts", "INBOX", "Sent Items", "Archive"}, {"Sent Items", "Drafts", "Archive", "INBOX"}},
      {{"Inbox", "Outbox", "Sent"}, {"Sent", "Outbox", "Inbox"}},
      // Found by the substring when no name matches exactly.
      {{"INBOX", "My Sent Mail"}, {"My Sent Mail", "INBOX"}},
      // The first exact match after INBOX ends the search.
      {{"INBOX.Sent", "INBOX", "Sent Items"}, {"INBOX.Sent", "Sent Items", "INBOX"}},
      {{"sent mail", "Sent"}, {"Sent", "sent mail"}},
      {{"Drafts", "Archive"}, {"Drafts", "Archive"}},
      {{"INBOX"}, {"INBOX"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ordered;
    // The function returns positions in the input, not names, so each one is mapped back before
    // comparing. For Inbox, Outbox, Sent the positions are 2, 1, 0. A dropped or repeated position
    // makes the lists differ.
    for (size_t index : SentFirstInboxLastOrder(c.names)) ordered.push_back(c.names[index]);
    EXPECT_EQ(c.ordered, ordered);
  }
}

class ImapFolderListTest : public ImapStoreTest {
 protected:
  // A connection of "ann" to the fake with folders Drafts and Sent.
  void ConnectToDraftsAndSent(FakeImapServer* server, RefPtr<IMAPStoreWrapper>* store) {
    // A failed ASSERT in this helper returns from the helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop before using an empty store.
    FillFake(server, {"Drafts", "Sent"});
    ASSERT_TRUE(server->Start());
    // Built after Start because the configuration takes the port from the running server. The
    // explicit user list replaces the Dovecot user that Config would otherwise add.
    config_ = Config("127.0.0.1", server->port(), 0, u"Dovecot IMAP", {{"ann", "pw"}});
    ASSERT_EQ(S_OK, Store(config_.get(), "ann", store));
  }
  // Held by the fixture so that the configuration outlives the helper that makes it, since the
  // store is created from its raw pointer.
  RefPtr<IMAPMigrationConfig> config_;

  // A fake account "ann" with one message of its own in each folder.
  void FillFake(FakeImapServer* server, const std::vector<std::string>& folders) {
    server->AddUser("ann", "pw");
    uint32_t uid = 1;
    for (const std::string& name : folders) {
      // Each message's subject is its folder's raw name, so a read from the wrong folder shows up
      // in the subjects. UIDs run on across folders: Drafts gets 1 and Sent gets 2. INBOX is not
      // added here, yet the walks expect it, empty.
      server->AddFolder("ann", Folder{name, {}, {Message{uid++, MessageText(name), {}, {}}}});
    }
  }
};

TEST_F(ImapFolderListTest, InstanceAWalksEveryFolderOnOneLoginAndReadsEachFolderAgain) {
  for (const char* folder : {"Drafts", "Sent", "Archive/2023", "Entwürfe"}) {
    ASSERT_TRUE(shared_->a.CreateMailbox(user_, folder));
    // The subject names the folder, which lets every later read be matched to the wrapper it came
    // from.
    ASSERT_TRUE(shared_->a.SaveMessage(user_, folder, MessageText(std::string("in ") + folder)));
  }
  ASSERT_TRUE(shared_->a.SaveMessage(user_, "INBOX", MessageText("in INBOX")));
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", shared_->a.plain_port());
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), user_, &store));

  std::vector<RefPtr<IMAPFolderWrapper>> kept;
  Walked walked;
  // Starts without Reset, unlike Walk, so it also checks that a new store already stands on its
  // first folder. MoveNext clears the flag after the last one.
  for (bool has = true; has;) {
    RefPtr<IMAPFolderWrapper> folder;
    ASSERT_EQ(S_OK, store->GetCurrent(folder.Receive()));
    std::u16string name;
    ASSERT_EQ(S_OK, folder->GetFolderName(&name));
    // Read at once, while this folder is the selected one; the next GetCurrent moves the selection
    // on the shared connection.
    walked.emplace_back(Utf16ToUtf8(name), imapconn::SubjectsOf(folder->folder()));
    // Keeps the wrapper alive past MoveNext, so that five wrappers share the one login when they
    // are read again below.
    kept.push_back(std::move(folder));
    ASSERT_EQ(S_OK, store->MoveNext(&has));
  }
  // The \Noselect parent "Archive" is gone; sent mail first, INBOX last.
  ASSERT_EQ(5u, walked.size());
  EXPECT_EQ("Sent", walked.front().first);
  EXPECT_EQ("INBOX", walked.back().first);
  std::vector<std::string> names;
  for (const auto& [name, subjects] : walked) {
    names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"in " + name}), subjects);
  }
  // Sorted because the test fixes just the first and last places; the order of the three folders
  // between them is left to the server.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Archive/2023", "Drafts", "Entwürfe", "INBOX", "Sent"}), names);
  int32_t count = 0;
  EXPECT_EQ(S_OK, store->GetFolderCount(&count));
  EXPECT_EQ(5, count);
  RefPtr<IMAPFolderWrapper> past_the_end;
  EXPECT_EQ(E_FAIL, store->GetCurrent(past_the_end.Receive()));

  // Each wrapper, used after the others' selects, reads its own mail again.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    // Going backwards starts at INBOX, the folder selected last, and then needs the selection
    // moved for each of the other four.
    ASSERT_EQ(S_OK, (*it)->EnsureSelected());
    std::u16string name;
    ASSERT_EQ(S_OK, (*it)->GetFolderName(&name));
    EXPECT_EQ((std::vector<std::string>{"in " + Utf16ToUtf8(name)}), imapconn::SubjectsOf((*it)->folder()));
  }
  kept.clear();
  store.Release();
  // Polls until one login is logged and then demands exactly one, so a second login already in the
  // log fails the test.
  EXPECT_TRUE(WaitForLogins(shared_->a, 1));
  EXPECT_TRUE(trace_.LinesWith("Reconnecting to IMAP server.").empty());
}

// Handed to Config as its adjust callback, which runs after the defaults are set and before the
// configuration is created from the parameters.
void InboxPrefix(ServerMigrationParams* params) { params->imap_path_prefix = u"INBOX"; }

TEST_F(ImapFolderListTest, InstanceBListsTheFoldersUnderItsInboxPrefix) {
  for (const char* folder : {"INBOX.Sent", "INBOX.Entwürfe"}) {
    ASSERT_TRUE(shared_->b.CreateMailbox(user_, folder));
    ASSERT_TRUE(shared_->b.SaveMessage(user_, folder, MessageText(std::string("in ") + folder)));
  }
  // The empty user list makes Config fall back to the test's own Dovecot user.
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", shared_->b.plain_port(), 0, u"Dovecot IMAP", {}, InboxPrefix);
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), user_, &store));
  // The shown names have a slash where this server uses a dot, while the subjects keep the dotted
  // names they were saved with. INBOX itself belongs to the prefix and is empty, as nothing was
  // saved there.
  const Walked walked = Walk(store.get());
  const Walked expected = {
      {"INBOX/Sent", {"in INBOX.Sent"}},
      {"INBOX/Entwürfe", {"in INBOX.Entwürfe"}},
      {"INBOX", {}},
  };
  EXPECT_EQ(expected, walked);
}

TEST_F(ImapFolderListTest, FakeOrderIsKeptAroundSentAndInbox) {
  FakeImapServer server;
  FillFake(&server, {"Drafts", "Sent Items", "Archive/2023", "Entw&APw-rfe", "Elsewhere"});
  // A parent that cannot be selected, added beside its child Archive/2023: the child must stay in
  // the list and the parent must not.
  server.AddFolder("ann", Folder{"Archive", {"\\Noselect"}, {}});
  ASSERT_TRUE(server.Start());
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", server.port(), 0, u"Dovecot IMAP", {{"ann", "pw"}});
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
  // FolderNames gives the server's encoded names, whereas GetFolderName, used by Walk, gives the
  // decoded one: Entw&APw-rfe here is Entwürfe at index 3 below.
  EXPECT_EQ((std::vector<std::string>{"Sent Items", "Drafts", "Archive/2023", "Entw&APw-rfe", "Elsewhere", "INBOX"}),
            store->FolderNames());
  const Walked walked = Walk(store.get());
  ASSERT_EQ(6u, walked.size());
  EXPECT_EQ("Entwürfe", walked[3].first);
  EXPECT_EQ((std::vector<std::string>{"Entw&APw-rfe"}), walked[3].second);
  // Six folders were selected and read on the login made when the store was created.
  EXPECT_EQ(1u, server.CountOf("LOGIN"));
  EXPECT_EQ(1u, server.connections());
}

TEST_F(ImapFolderListTest, MailServiceKeepsAllMailSpamAndTrashFromXlist) {
  FakeImapServer server;
  server.AddUser(kAlice, "unused");
  server.AddFolder(kAlice, Folder{"All Mail", {"\\HasNoChildren", "\\AllMail"}, {}});
  server.AddFolder(kAlice, Folder{"Important", {"\\Important"}, {}});
  server.AddFolder(kAlice, Folder{"Spam", {"\\Spam"}, {}});
  server.AddFolder(kAlice, Folder{"Trash", {"\\Trash"}, {}});
  server.AddFolder(kAlice, Folder{"Bin", {"\\Trash"}, {}});
  server.CheckTokensWith(&cloud_, {kMailScope});
  ASSERT_TRUE(server.Start());
  // The host differs in case alone from the one the fixture sets for the mail service. The
  // password is empty because this account signs in with a token, which the fake checks against
  // the cloud.
  RefPtr<IMAPMigrationConfig> config = Config("LOCALHOST", server.port(), 0, u"Letro IMAP", {{kAlice, ""}});
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), kAlice, &store));
  // Trash and Bin both carry the \Trash flag, and just the first is kept. Important is left out,
  // and so is INBOX.
  EXPECT_EQ((std::vector<std::string>{"All Mail", "Spam", "Trash"}), store->FolderNames());
  EXPECT_EQ((std::vector<int32_t>{kImapFolderAllMail, kImapFolderSpam, kImapFolderTrash}), store->folder_kinds());
  EXPECT_EQ(0u, server.CountOf("LIST"));
  std::vector<std::pair<bool, bool>> marks;
  for (bool has = true; has;) {
    RefPtr<IMAPFolderWrapper> folder;
    ASSERT_EQ(S_OK, store->GetCurrent(folder.Receive()));
    marks.emplace_back(folder->is_spam, folder->is_trash);
    ASSERT_EQ(S_OK, store->MoveNext(&has));
  }
  EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}), marks);
}

TEST_F(ImapFolderListTest, DroppedSelectReconnectsOnceAndTheWalkGoesOn) {
  FakeImapServer server;
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_NO_FATAL_FAILURE(ConnectToDraftsAndSent(&server, &store));
  // Armed after the store is connected, so the drop hits the walk's first select: Sent comes first
  // in the order. The final 1 limits it to one drop, so the select after the reconnect succeeds.
  server.Script({"SELECT", "Sent", Action::kDrop, "", 1});
  const Walked walked = Walk(store.get());
  const Walked expected = {{"Sent", {"Sent"}}, {"Drafts", {"Drafts"}}, {"INBOX", {}}};
  EXPECT_EQ(expected, walked);
  // One login from creating the store and one from the reconnect; Drafts and INBOX then use the
  // second connection.
  EXPECT_EQ(2u, server.CountOf("LOGIN"));
  EXPECT_EQ(2u, server.connections());
  EXPECT_EQ(1u, trace_.LinesWith("Reconnecting to IMAP server.").size());
}

TEST_F(ImapFolderListTest, SelectsDroppedEveryTimeLoseTheConnection) {
  FakeImapServer server;
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_NO_FATAL_FAILURE(ConnectToDraftsAndSent(&server, &store));
  // With no folder named and -1 as the count, every SELECT is dropped, including the one repeated
  // after a reconnect.
  server.Script({"SELECT", "", Action::kDrop, "", -1});
  RefPtr<IMAPFolderWrapper> folder;
  EXPECT_EQ(kImapConnectionLost, store->GetCurrent(folder.Receive()));
  EXPECT_FALSE(folder);
  // One reconnect per failed select, never a connection of libetpan's own.
  EXPECT_EQ(2u, server.CountOf("LOGIN"));
  bool has = false;
  // Losing the connection on one folder does not block the walk: the position still moves on.
  ASSERT_EQ(S_OK, store->MoveNext(&has));
  EXPECT_EQ(kImapConnectionLost, store->GetCurrent(folder.Receive()));
  // The second GetCurrent again gets one reconnect of its own: login 1 came from creating the
  // store, 2 from the first folder, 3 from this one.
  EXPECT_EQ(3u, server.CountOf("LOGIN"));
  EXPECT_EQ(server.connections(), server.CountOf("LOGIN"));
}

}  // namespace
