// The mail service's labels (batches of the label fetch, excluded labels,
// the labels a message uploads with) and the source adapters the upload
// path walks: descriptions, the support object, a remembered fetch
// failure, folder paths, times, and a failing folder move.
#include "imapfetch/imap_fetch_fixture.h"
#include "migration_db/error_code_text.h"
#include "outputlog/engine_fixture.h"

namespace {

using fake_imap::Action;
using imapfetch::FakeImapServer;
using imapfetch::Folder;
using imapfetch::LoggedCommand;
using imapfetch::Message;
using imapfetch::FakeMessage;
using imapfetch::ImapFetchTest;
using imapfetch::NumberedFolder;
using imapfetch::TakeLabels;

// Opens one labelled folder through the real connection code. The configuration and the store are
// members, so they outlive OpenAllMail and stay alive while a test works with the folder it
// returned.
class LabelsTest : public ImapFetchTest {
 protected:
  // Alice's All Mail on the mail service (the server) with the messages.
  RefPtr<IMAPFolderWrapper> OpenAllMail(FakeImapServer* server, const std::vector<Message>& messages,
                                        void (*adjust)(ServerMigrationParams*)) {
    // Alice's entry in the configuration has an empty password, so this one is not what signs her
    // in: the server checks her token for the mail scope against the fake cloud.
    server->AddUser(kAlice, "unused");
    Folder all_mail{"All Mail", {"\\HasNoChildren", "\\AllMail"}, messages};
    server->AddFolder(kAlice, all_mail);
    server->CheckTokensWith(&cloud_, {kMailScope});
    EXPECT_TRUE(server->Start());
    config_ = Config("LOCALHOST", server->port(), 0, u"Letro IMAP", {{kAlice, ""}}, adjust);
    // 0x0A contains the 0x08 bit, so the message iterator walks this folder in windows. It is set
    // before the store is opened with this configuration.
    config_->params()->imap_search_caps = 0x0A;
    // A test may call this more than once. Dropping the earlier store first means that a failed
    // Store cannot leave the old one behind for the check below.
    store_.Release();
    EXPECT_EQ(S_OK, Store(config_.get(), kAlice, &store_));
    if (!store_) return RefPtr<IMAPFolderWrapper>();
    return OpenFolder(store_.get(), "All Mail");
  }

  // Declared before the configuration and the store and therefore destroyed after them, so the
  // server is still there when the connection is let go.
  FakeImapServer server_;
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPStoreWrapper> store_;
};

void ExcludeWork(ServerMigrationParams* params) { params->excluded_folders = {u"Work"}; }
void ExcludeInbox(ServerMigrationParams* params) { params->excluded_folders = {u"INBOX"}; }
// The excluded name matches no label in the test, so what is removed under this setting is removed
// by the path prefix alone.
void PrefixArchive(ServerMigrationParams* params) {
  params->excluded_folders = {u"Nothing"};
  params->imap_path_prefix = u"Archive";
}

TEST_F(LabelsTest, LabelsOf120MessagesAreFetchedInBatchesOf50) {
  std::vector<Message> messages;
  // Keep is not under the excluded Work, so the labels have to be fetched and compared but all 120
  // messages stay.
  for (uint32_t uid = 1; uid <= 120; ++uid) messages.push_back(FakeMessage(uid, {}, {"Keep"}));
  RefPtr<IMAPFolderWrapper> folder = OpenAllMail(&server_, messages, ExcludeWork);
  ASSERT_TRUE(folder);
  // The label fetches happen inside this call, before any message is handed out, because the
  // exclusion has to know the labels to decide which messages remain.
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 120));
  std::vector<size_t> batches;
  for (const LoggedCommand& fetch : FetchesOf(server_, "X-LT-LABELS")) {
    ASSERT_FALSE(fetch.arguments.empty());
    // The first argument is the UID set, and a list of n single UIDs has n - 1 commas. The count
    // thus also relies on UIDs being listed one by one: a range such as 1:50 would count as 1.
    batches.push_back(static_cast<size_t>(std::count(fetch.arguments[0].begin(), fetch.arguments[0].end(), ',')) + 1);
  }
  EXPECT_EQ((std::vector<size_t>{50, 50, 20}), batches);
  int32_t count = 0;
  EXPECT_EQ(S_OK, folder->GetMessageCount(&count));
  EXPECT_EQ(120, count);
}

TEST_F(LabelsTest, ExcludedLabelsRemoveTheirMessages) {
  struct Case {
    void (*adjust)(ServerMigrationParams*);
    std::vector<std::vector<std::string>> labels;  // of UIDs 1, 2, 3
    std::vector<uint32_t> walked;
  };
  // The second case shows that a label must match in letter case and as a whole path part: neither
  // "work" nor "Workshop" falls under Work, and a message without labels stays too. Expected UIDs
  // run from the highest down, as the walk does.
  const Case cases[] = {
      // Work/Projects is under the excluded Work; the next UID goes on.
      {ExcludeWork, {{"Work/Projects"}, {"Other"}, {"\\Inbox", "Work"}}, {2}},
      {ExcludeWork, {{"work"}, {}, {"Workshop"}}, {3, 2, 1}},
      // \Inbox is no system name (they are compared exactly), so Inbox is
      // looked up exactly in the excluded set and stays.
      {ExcludeInbox, {{"\\Inbox"}, {"INBOX"}, {"inbox"}}, {3, 1}},
      // A label outside the path prefix removes its message.
      {PrefixArchive, {{"Archive/2019"}, {"Elsewhere"}, {"Archive/Old/2018"}}, {3, 1}},
  };
  for (const Case& c : cases) {
    // Each case gets a server of its own, so no folder or message of an earlier case can show up
    // in the walk.
    FakeImapServer server;
    std::vector<Message> messages;
    for (uint32_t uid = 1; uid <= 3; ++uid) messages.push_back(FakeMessage(uid, {}, c.labels[uid - 1]));
    RefPtr<IMAPFolderWrapper> folder = OpenAllMail(&server, messages, c.adjust);
    ASSERT_TRUE(folder);
    // The failure text reads the first label of UID 1, so a new case must give that message at
    // least one label.
    EXPECT_EQ(c.walked, WalkMessages(folder.get()).uids) << c.labels[0][0];
    // Folder and store are released before this round's server goes out of scope; store_ is a
    // member and would otherwise outlive it.
    folder.Release();
    store_.Release();
  }
}

TEST_F(LabelsTest, AMessageUploadsWithItsLabelsButNotStarred) {
  RefPtr<IMAPFolderWrapper> folder =
      OpenAllMail(&server_, {FakeMessage(1, {}, {"Starred", "Work", "Receipts"}),
                   FakeMessage(2, {}, {"\\Inbox", "\\Important", "Work/Projects", "&AOQ-rger", "\\Starred"})},
                  nullptr);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 2));
  std::vector<std::vector<std::string>> labels;
  for (bool has = true; has;) {
    RefPtr<IMAPMessageWrapper> message;
    ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
    // The label texts are task memory that the caller has to free. TakeLabels copies them to
    // UTF-8, frees each one and empties the list.
    LabelList list;
    EXPECT_EQ(S_OK, message->FetchLabels(&list));
    labels.push_back(TakeLabels(&list));
    ASSERT_EQ(S_OK, folder->MoveNext(&has));
  }
  // UID 2 comes first because the walk starts at the highest UID. Starred goes with or without its
  // backslash, and the last label takes its place: Starred, Work, Receipts becomes Receipts, Work.
  // The order of the server is therefore not a promise to callers.
  const std::vector<std::vector<std::string>> expected = {{"Inbox", "Important", "Work/Projects", "ärger"},
                                                          {"Receipts", "Work"}};
  EXPECT_EQ(expected, labels);
}

// A labels answer whose UID passes 32 bits would hand its labels to another
// message (2^32 + 1 to UID 1, which the excluded Work would then remove):
// the folder fails, named, with no message left to hand out.
TEST_F(LabelsTest, ALabelsAnswerWithAUidBeyond32BitsFailsTheFolder) {
  RefPtr<IMAPFolderWrapper> folder =
      OpenAllMail(&server_, {FakeMessage(1, {}, {"Keep"}), FakeMessage(2, {}, {"Keep"})}, ExcludeWork);
  ASSERT_TRUE(folder);
  // The second line of the answer is in order and its message would stay, yet one number out of
  // range is enough to give up the whole folder.
  server_.Script({"UID FETCH", "", Action::kUntagged,
                  "* 1 FETCH (UID 4294967297 X-LT-LABELS (Work))\r\n* 2 FETCH (UID 2 X-LT-LABELS (Keep))\r\n", 1});
  // Comparing the texts of the codes instead of the numbers makes a mismatch readable in the test
  // output.
  EXPECT_EQ(ErrorCodeText(kImapCountBeyondBounds),
            ErrorCodeText(folder->InitWithMessageFilter(nullptr, nullptr, 1, 2)));
  int32_t count = -1;
  // The result is left unchecked because the folder has already failed. The count may stay at -1
  // or be written as 0; either way no message is on offer.
  folder->GetMessageCount(&count);
  EXPECT_LE(count, 0);
  // The message to the user must name the UID as the server sent it, not cut to 32 bits, where it
  // would read 1.
  EXPECT_TRUE(output_.Shows("Failure: Folder \"All Mail\" of user=" + std::string(kAlice) +
                            " is not migrated: the server answered a number beyond 32 bits (UID 4294967297), a "
                            "protocol error of the server."))
      << ::testing::PrintToString(output_.shown());
}

// Walks plain folders of the password user "ann" through the adapter interfaces that the upload
// path uses, instead of calling the folder wrapper directly.
class AdaptersTest : public ImapFetchTest {
 protected:
  void SetUp() override {
    ImapFetchTest::SetUp();
    server_.AddUser("ann", "pw");
  }
  // The first call also starts the server, through FakeConfig; later calls in the same test reuse
  // the running one, so two configurations can point at the same folders.
  RefPtr<IMAPMigrationConfig> AnnConfig(void (*adjust)(ServerMigrationParams*) = nullptr) {
    return FakeConfig(&server_, 0x0A, adjust);
  }
  // The first message of the folder through the adapters.
  RefPtr<IMigrationMessage> FirstMessage(IMAPFolderWrapper* folder, RefPtr<IMAPMigrationMessageIterator>* iterator) {
    // The iterator goes back to the caller together with the message and still stands on it, so a
    // test can move on from there.
    RefPtr<IMigrationMessage> message;
    EXPECT_EQ(S_OK, IMAPMigrationMessageIterator::CreateInstance(folder, nullptr, nullptr, nullptr,
                                                                 iterator->Receive()));
    bool has = false;
    // Reset puts the new iterator on its first message and tells whether there is one, so it has
    // to come before GetCurrent.
    EXPECT_EQ(S_OK, (*iterator)->Reset(&has));
    EXPECT_TRUE(has);
    EXPECT_EQ(S_OK, (*iterator)->GetCurrent(false, message.Receive()));
    return message;
  }

  // A message walk of ann's folder Box of `count` messages (kept in box_).
  void WalkOfBox(uint32_t count, RefPtr<IMAPMigrationMessageIterator>* iterator) {
    // The iterator is only created here; the test calls Reset itself. The ASSERT macros return
    // from this helper alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    server_.AddFolder("ann", NumberedFolder("Box", count));
    config_ = AnnConfig();
    ASSERT_EQ(S_OK, Store(config_.get(), "ann", &store_));
    box_ = OpenFolder(store_.get(), "Box");
    ASSERT_TRUE(box_);
    ASSERT_EQ(S_OK, IMAPMigrationMessageIterator::CreateInstance(box_.get(), nullptr, nullptr, nullptr,
                                                                 iterator->Receive()));
  }

  // Members are destroyed from the last to the first: the folder, then its store, then the
  // configuration, and the server at the end.
  FakeImapServer server_;
  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPStoreWrapper> store_;
  RefPtr<IMAPFolderWrapper> box_;
};

TEST_F(LabelsTest, ARefusedLabelsFetchFailsTheMessagesLabelsAlone) {
  RefPtr<IMAPFolderWrapper> folder = OpenAllMail(&server_, {FakeMessage(1, {}, {"Work"})}, nullptr);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 1));
  RefPtr<IMAPMessageWrapper> message;
  ASSERT_EQ(S_OK, folder->GetCurrent(message.Receive()));
  // Scripted only after the message is in hand, so the refusal meets the request that FetchLabels
  // sends and not the opening of the folder.
  server_.Script({"UID FETCH", "1", Action::kNo, "no labels today", 1});
  LabelList refused;
  EXPECT_TRUE(FAILED(message->FetchLabels(&refused)));
  // A failed fetch leaves the list empty, so the caller has no label texts to free.
  EXPECT_EQ(0u, refused.GetCount());
  LabelList labels;
  // The script covers one command, so this second try reaches the real labels. The refusal is not
  // remembered by the message, and folder and message stay usable after it.
  EXPECT_EQ(S_OK, message->FetchLabels(&labels));
  EXPECT_EQ(std::vector<std::string>{"Work"}, TakeLabels(&labels));
}

TEST_F(AdaptersTest, DescriptionSupportAndMessageKey) {
  // 258 is 0x0102, whose two low bytes differ and so reveal the byte order of the key. 4294967295
  // is the highest 32-bit number and would show as -1 if a step treated UIDs as signed.
  Folder sent{"Sent", {}, {FakeMessage(258), FakeMessage(4294967295u)}};
  server_.AddFolder("ann", sent);
  RefPtr<IMAPMigrationConfig> config = AnnConfig();
  RefPtr<IMAPStoreWrapper> store;
  ASSERT_EQ(S_OK, Store(config.get(), "ann", &store));
  RefPtr<IMAPFolderWrapper> folder = OpenFolder(store.get(), "Sent");
  ASSERT_TRUE(folder);
  RefPtr<IMAPMigrationMessageIterator> iterator;
  RefPtr<IMigrationMessage> message = FirstMessage(folder.get(), &iterator);
  ASSERT_TRUE(message);
  CoTaskMemStringW description;
  EXPECT_EQ(S_OK, message->GetEmailFriendlyDescription(true, u"Sent", description.Receive()));
  EXPECT_EQ(u"Sent:4294967295", std::u16string(description.get()));
  // With the flag off and no folder name, the description is the bare UID without the colon.
  EXPECT_EQ(S_OK, message->GetEmailFriendlyDescription(false, u"", description.Receive()));
  EXPECT_EQ(u"4294967295", std::u16string(description.get()));
  int32_t type = -1;
  EXPECT_EQ(S_OK, message->GetMessageType(&type));
  EXPECT_EQ(kMigrationMessageTypeMail, type);
  CoTaskMemStringW header;
  // Success with a null string: a caller has to test the string itself and not only the code.
  EXPECT_EQ(S_OK, message->GetMessageIdMimeHeader(header.Receive()));
  EXPECT_TRUE(header.IsNull());

  RefPtr<IMAPMigrationSupport> support;
  ASSERT_EQ(S_OK, IMAPMigrationSupport::CreateInstance(support.Receive()));
  EXPECT_EQ(E_INVALIDARG, support->SetPropertyGuid(nullptr, 0, nullptr));
  // Property number 1 is refused and, as the lookup below shows, leaves no entry in the database;
  // number 0 with the same message is accepted.
  EXPECT_EQ(E_FAIL, support->SetPropertyGuid(message.get(), 1, nullptr));
  // Starts as true so that the false checked below must have been written by the lookup.
  bool has = true;
  EXPECT_EQ(S_OK, folder->user_db()->HasMessageId(u"Sent", 4294967295u, &has));
  EXPECT_FALSE(has);
  // The accepted call is what records the message: the user's database then knows the pair of
  // folder name and UID, which it did not a moment before.
  EXPECT_EQ(S_OK, support->SetPropertyGuid(message.get(), 0, nullptr));
  EXPECT_EQ(S_OK, folder->user_db()->HasMessageId(u"Sent", 4294967295u, &has));
  EXPECT_TRUE(has);
  EXPECT_EQ(S_OK, support->SetCustomCategory(message.get(), u"Failed"));

  EXPECT_EQ(S_OK, iterator->MoveNext(&has));
  ASSERT_TRUE(has);
  const BYTE* id = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(S_OK, iterator->GetCurrentId(&id, &length));
  ASSERT_EQ(4u, length);
  // The key is the UID in four bytes, lowest first: 258 becomes 02 01 00 00. WalkMessages in the
  // fixture puts UIDs together in the same order.
  EXPECT_EQ((std::vector<BYTE>{0x02, 0x01, 0x00, 0x00}), std::vector<BYTE>(id, id + 4));
  RefPtr<IMigrationMessage> second;
  ASSERT_EQ(S_OK, iterator->GetCurrent(false, second.Receive()));
  BinaryValue key;
  EXPECT_EQ(S_OK, second->GetMessageId(&key));
  // The message and the iterator must give the same key, since one may be used to look up what was
  // stored under the other.
  EXPECT_EQ(BinaryValue(id, 4), key);
  EXPECT_EQ(S_OK, iterator->MoveNext(&has));
  EXPECT_FALSE(has);
  // After the last message there is no current one, and asking for its id is an error instead of a
  // repeat of the last id.
  EXPECT_EQ(E_UNEXPECTED, iterator->GetCurrentId(&id, &length));
}

TEST_F(AdaptersTest, ARetryReturnsTheRememberedFailureAndAMoveFetchesAgain) {
  RefPtr<IMAPMigrationMessageIterator> iterator;
  ASSERT_NO_FATAL_FAILURE(WalkOfBox(2, &iterator));
  bool has = false;
  ASSERT_EQ(S_OK, iterator->Reset(&has));
  // Scripted once and after Reset, so that it meets the fetch made by the first GetCurrent.
  server_.Script({"UID FETCH", "", Action::kNo, "no flags today", 1});
  RefPtr<IMigrationMessage> message;
  const HRESULT failed = iterator->GetCurrent(false, message.Receive());
  EXPECT_TRUE(FAILED(failed));
  const size_t fetches = server_.CountOf("UID FETCH");
  // With the retry argument true, the iterator answers from memory: the same code, no message and,
  // by the unchanged count, no further request to the server.
  EXPECT_EQ(failed, iterator->GetCurrent(true, message.Receive()));
  EXPECT_FALSE(message);
  EXPECT_EQ(fetches, server_.CountOf("UID FETCH"));
  ASSERT_EQ(S_OK, iterator->MoveNext(&has));
  ASSERT_TRUE(has);
  // The remembered failure belongs to one message. After the move the same argument leads to a
  // real fetch, and exactly one command is added to the count.
  EXPECT_EQ(S_OK, iterator->GetCurrent(true, message.Receive()));
  EXPECT_EQ(fetches + 1, server_.CountOf("UID FETCH"));
}

TEST_F(AdaptersTest, FolderPathsTimesAndTheStoreWalk) {
  server_.AddFolder("ann", NumberedFolder("Archive/2019", 1));
  // The raw name is modified UTF-7: APw is base64 for the UTF-16 unit 00FC, so the folder shows as
  // "Entwürfe" in the paths below.
  server_.AddFolder("ann", NumberedFolder("Entw&APw-rfe", 1));
  RefPtr<IMAPMigrationConfig> plain = AnnConfig();
  RefPtr<IMAPMigrationStore> store;
  ASSERT_EQ(S_OK, IMAPMigrationStore::CreateInstance(u"ann", plain.get(), store.Receive()));
  EXPECT_EQ(kMigrationStoreTypeImap, store->GetStoreType());
  RefPtr<IMigrationFolder> root;
  // The IMAP store offers no root folder to descend from. Folders are reached through the
  // underlying store and the folder iterator.
  EXPECT_EQ(E_NOTIMPL, store->GetRootFolder(root.Receive()));
  RefPtr<IMAPStoreWrapper> wrapper;
  ASSERT_EQ(S_OK, store->GetUnderlyingStore(wrapper.Receive()));
  RefPtr<IMAPMigrationFolderIterator> folders;
  ASSERT_EQ(S_OK, IMAPMigrationFolderIterator::CreateInstance(wrapper.get(), folders.Receive()));
  int32_t count = 0;
  EXPECT_EQ(S_OK, folders->GetFolderCount(&count));
  // The two folders added above and INBOX, which the user has without the test adding it.
  EXPECT_EQ(3, count);

  RefPtr<IMAPMigrationConfig> prefixed = AnnConfig([](ServerMigrationParams* params) {
    params->imap_path_prefix = u"Archive";
  });
  // This store serves only to compute paths. It is asked about folders that came from the walk of
  // the first store, so any difference between the two paths comes from the prefix in its
  // configuration.
  RefPtr<IMAPMigrationStore> under_prefix;
  ASSERT_EQ(S_OK, IMAPMigrationStore::CreateInstance(u"ann", prefixed.get(), under_prefix.Receive()));
  std::vector<std::pair<std::string, std::string>> paths;
  bool has = false;
  ASSERT_EQ(S_OK, folders->Reset(&has));
  RefPtr<IMigrationFolder> entwuerfe;
  while (has) {
    RefPtr<IMigrationFolder> folder;
    ASSERT_EQ(S_OK, folders->GetCurrent(folder.Receive()));
    bool under_root = false;
    CoTaskMemStringW plain_path;
    CoTaskMemStringW prefixed_path;
    ASSERT_EQ(S_OK, store->GetFullFolderPath(folder.get(), &under_root, plain_path.Receive()));
    EXPECT_TRUE(under_root);
    ASSERT_EQ(S_OK, under_prefix->GetFullFolderPath(folder.get(), &under_root, prefixed_path.Receive()));
    paths.emplace_back(Utf16ToUtf8(plain_path.get()), Utf16ToUtf8(prefixed_path.get()));
    // Keeps the folder for the checks after the loop; the local holder gives it up at the end of
    // this round.
    if (paths.back().first == "Entwürfe") entwuerfe.Assign(folder.get());
    ASSERT_EQ(S_OK, folders->MoveNext(&has));
  }
  // Under the prefix "Archive", "Archive/2019" shrinks to "2019", while names outside the prefix
  // come back whole and are not refused. The comparison also fixes the order of the walk.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Archive/2019", "2019"}, {"Entwürfe", "Entwürfe"}, {"INBOX", "INBOX"}};
  EXPECT_EQ(expected, paths);
  IMAPIFolder* mapi_folder = nullptr;
  EXPECT_EQ(E_NOTIMPL, entwuerfe->GetUnderlyingFolder(&mapi_folder));

  // A message without a Date: the sent and received times are the clock's.
  FixedClock clock(TestNowTicks());
  // The clock has to be in place before the message is asked for its times, since both fall back
  // to it.
  SetSystemClock(&clock);
  RefPtr<IMigrationMessageIterator> messages;
  ASSERT_EQ(S_OK, IMAPMigrationFolder::GetFilteredMessagesIterator(entwuerfe.get(), nullptr, nullptr, nullptr,
                                                                   messages.Receive()));
  ASSERT_EQ(S_OK, messages->Reset(&has));
  RefPtr<IMigrationMessage> message;
  ASSERT_EQ(S_OK, messages->GetCurrent(false, message.Receive()));
  FILETIME sent{};
  FILETIME received{};
  EXPECT_EQ(S_OK, message->GetMessageSentTime(&sent));
  EXPECT_EQ(S_OK, message->GetMessageReceivedTime(&received));
  // The test's clock is a local object and only its address was handed over, so it is taken out
  // once both times have been read.
  SetSystemClock(nullptr);
  EXPECT_EQ(TestNowTicks(), FileTimeToTicks(sent));
  EXPECT_EQ(TestNowTicks(), FileTimeToTicks(received));
}

TEST_F(AdaptersTest, AFailingFolderMoveEndsTheWalkWithItsCode) {
  RefPtr<IMAPMigrationMessageIterator> first;
  ASSERT_NO_FATAL_FAILURE(WalkOfBox(3, &first));
  bool has = false;
  ASSERT_EQ(S_OK, first->Reset(&has));
  // A second walk over the same folder frees the first one's window.
  RefPtr<IMAPMigrationMessageIterator> second;
  // Creating the iterator is enough, it needs no Reset: both share the one window of box_. A
  // folder can therefore serve a single message walk at a time.
  ASSERT_EQ(S_OK, IMAPMigrationMessageIterator::CreateInstance(box_.get(), nullptr, nullptr, nullptr,
                                                               second.Receive()));
  EXPECT_EQ(E_UNEXPECTED, first->MoveNext(&has));
  // The flag was true after Reset and must be cleared along with the error, so that a loop which
  // tests only the flag ends as well.
  EXPECT_FALSE(has);
  // A null output is reported as a bad argument, not as the broken walk, although this iterator
  // has already lost its window.
  EXPECT_EQ(E_INVALIDARG, first->MoveNext(nullptr));
  RefPtr<IMAPMigrationMessageIterator> none;
  EXPECT_EQ(E_INVALIDARG, IMAPMigrationMessageIterator::CreateInstance(nullptr, nullptr, nullptr, nullptr,
                                                                       none.Receive()));
}

}  // namespace
