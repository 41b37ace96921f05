// The upload controller: folder kinds and skips under the path prefix, the
// excluded folders and the folder options; the header fixes over message
// bytes; the size limit; the mail service's labels.
#include <map>

#include "imapsource/imap_source_fixture.h"

namespace {

using imapsource::FakeImapServer;
using imapsource::Folder;
using imapsource::FolderAction;
using imapsource::ImapSourceTest;
using imapsource::Message;
using imapsource::StreamBytes;

void InboxPrefix(ServerMigrationParams* params) { params->imap_path_prefix = u"INBOX"; }
void ExcludeArchive(ServerMigrationParams* params) { params->excluded_folders = {u"Archive"}; }
void ExcludeSpamAnyCase(ServerMigrationParams* params) { params->excluded_folders = {u"sPaM"}; }
// Sets both the switch and the text. The tests that pass this function expect "Mail/" in front of
// a message's own label and of the label given to archived mail alike.
void LabelPrefixMail(ServerMigrationParams* params) {
  params->label_prefix = true;
  params->custom_label_prefix = u"Mail";
}

using ControllerTest = ImapSourceTest;

// The folders are created with their full server names, while the expected paths have lost the
// "INBOX." prefix and use "/" between levels: "INBOX.Archive.2019" comes back as "Archive/2019".
// INBOX itself is expected too, although the loop below does not create it.
TEST_F(ControllerTest, InstanceBWithInboxPrefixGivesKindsAndSkipsByFolderOptions) {
  for (const char* folder : {"INBOX.Sent", "INBOX.Archive", "INBOX.Archive.2019", "INBOX.Deleted Items",
                             "INBOX.Junk", "INBOX.Junk E-mail"}) {
    ASSERT_TRUE(shared_->b.CreateMailbox(user_, folder)) << folder;
  }
  RefPtr<IMAPMigrationConfig> config =
      Config("127.0.0.1", shared_->b.plain_port(), 0, u"Dovecot IMAP", {}, InboxPrefix);
  ASSERT_TRUE(config);
  struct Case {
    uint32_t options;
    FolderAction deleted;
    FolderAction junk;
  };
  // Without its option bit a special folder is skipped, and setting the bit brings it in. The kind
  // stays the same either way (4 for deleted items, 5 for junk), so the bits change the skip and
  // not the classification.
  const Case cases[] = {
      {0, {4, true}, {5, true}},
      {kImapFolderOptionDeletedItems, {4, false}, {5, true}},
      {kImapFolderOptionJunk, {4, true}, {5, false}},
      {kImapFolderOptionDeletedItems | kImapFolderOptionJunk, {4, false}, {5, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RefPtr<IMAPEmailUploadController> controller = Controller(config.get(), user_, c.options);
    ASSERT_TRUE(controller);
    EXPECT_EQ(c.options, controller->GetFolderOptions());
    std::map<std::string, FolderAction> actions;
    // Collecting into a map makes the comparison independent of the order in which the folders are
    // walked.
    for (const auto& [path, action] : Actions(controller.get())) actions[path] = action;
    // "Junk E-mail" stays an ordinary folder of kind 0 in all four cases: the junk rule matches
    // "Junk" here, not names that merely begin with it.
    const std::map<std::string, FolderAction> expected = {
        {"Sent", {2, false}},           {"Archive", {0, false}}, {"Archive/2019", {0, false}},
        {"Deleted Items", c.deleted},   {"Junk", c.junk},        {"Junk E-mail", {0, false}},
        {"INBOX", {1, false}},
    };
    EXPECT_EQ(expected, actions);
  }
}

// The excluded name is held against the first level of the path, so "Archive" also takes out
// "Archive/2019". Case matters on this server, which leaves "archive/2019" in with kind 0. On the
// mail service the comparison ignores case, as ExcludedSpamInAnyCaseSkipsTheSpamFolder checks.
TEST_F(ControllerTest, ExcludedTopLevelFolderIsComparedExactlyOffTheMailService) {
  FakeImapServer server;
  server.AddUser("ann", "pw");
  for (const char* name : {"Archive/2019", "archive/2019", "Archive"}) server.AddFolder("ann", Folder{name, {}, {}});
  RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0F, ExcludeArchive);
  ASSERT_TRUE(config);
  RefPtr<IMAPEmailUploadController> controller = Controller(config.get(), "ann");
  ASSERT_TRUE(controller);
  std::map<std::string, FolderAction> actions;
  for (const auto& [path, action] : Actions(controller.get())) actions[path] = action;
  EXPECT_TRUE(actions["Archive/2019"].skip);
  EXPECT_TRUE(actions["Archive"].skip);
  EXPECT_EQ((FolderAction{0, false}), actions["archive/2019"]);
  EXPECT_EQ((FolderAction{1, false}), actions["INBOX"]);
}

class MailServiceTest : public ImapSourceTest {
 protected:
  // Alice on the mail service with All Mail, Spam and Trash.
  RefPtr<IMAPEmailUploadController> MailService(const std::vector<Message>& all_mail,
                                                const std::vector<Message>& spam,
                                                void (*adjust)(ServerMigrationParams*) = nullptr) {
    // The folders have to be in place before the server starts and the controller is made. The
    // user list given to Config carries an empty password for Alice, because logins here go by
    // tokens that the server checks with cloud_.
    server_.AddUser(kAlice, "unused");
    server_.AddFolder(kAlice, Folder{"All Mail", {"\\HasNoChildren", "\\AllMail"}, all_mail});
    server_.AddFolder(kAlice, Folder{"Spam", {"\\HasNoChildren", "\\Spam"}, spam});
    server_.AddFolder(kAlice, Folder{"Trash", {"\\HasNoChildren", "\\Trash"}, {}});
    server_.CheckTokensWith(&cloud_, {kMailScope});
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // here and the callers stop on an empty controller instead.
    EXPECT_TRUE(server_.Start());
    config_ = Config("LOCALHOST", server_.port(), 0, u"Letro IMAP", {{kAlice, ""}}, adjust);
    if (!config_) return RefPtr<IMAPEmailUploadController>();
    // The search capabilities are set on the finished config but before Controller is called with
    // it, so the controller is created with this value already in place.
    config_->params()->imap_search_caps = 0x0A;
    return Controller(config_.get(), kAlice, 0, IMAPMigration::LabelPrefixOf(config_.get()));
  }

  // The flags come in by value because GetLetroLabels takes a pointer to them; whatever it does to
  // them stays in this copy, and each call starts from the flags the test named.
  std::vector<std::string> LabelsOf(IMAPEmailUploadController* controller, const std::string& path,
                                    uint32_t flags) {
    RefPtr<IMigrationFolder> folder;
    RefPtr<IMigrationMessage> message = FirstMessage(controller, path, &folder);
    // The marker text makes a missing message differ from a message with no labels, which gives an
    // empty list.
    if (!message) return {"<no message>"};
    LabelList labels;
    EXPECT_EQ(S_OK, controller->GetLetroLabels(message.get(), folder.get(), &flags, &labels));
    return imapfetch::TakeLabels(&labels);
  }

  // Members are destroyed in reverse order, so config_ lets go of its reference before the server
  // it points to goes away. Keep the server declared first.
  FakeImapServer server_;
  RefPtr<IMAPMigrationConfig> config_;
};

TEST_F(MailServiceTest, AllMailWithoutLabelsIsArchivedAndSpamIsSpam) {
  RefPtr<IMAPEmailUploadController> controller =
      MailService({imapfetch::FakeMessage(1)}, {imapfetch::FakeMessage(7)});
  ASSERT_TRUE(controller);
  EXPECT_TRUE(controller->IsLetroSource());
  EXPECT_TRUE(controller->UsesMessageLabels());
  // The archived label stands in for a missing place: a message in All Mail with neither a label
  // nor the inbox flag gets it, read or unread. With the inbox flag the message already has a
  // place and the list stays empty.
  EXPECT_EQ(std::vector<std::string>{"Migrated/Archived"}, LabelsOf(controller.get(), "All Mail", 0));
  EXPECT_EQ(std::vector<std::string>{"Migrated/Archived"}, LabelsOf(controller.get(), "All Mail", kLabelFlagUnread));
  EXPECT_EQ(std::vector<std::string>{}, LabelsOf(controller.get(), "All Mail", kLabelFlagInbox));
  EXPECT_EQ(std::vector<std::string>{"spam"}, LabelsOf(controller.get(), "Spam", 0));
}

TEST_F(MailServiceTest, LabelPrefixGoesInFrontOfEveryLabel) {
  // Message 2 carries the label "Work" and message 1 carries none. LabelsOf looks at the first
  // message of the walk, so the result below belongs to message 2 and has no archived label.
  RefPtr<IMAPEmailUploadController> controller =
      MailService({imapfetch::FakeMessage(1), imapfetch::FakeMessage(2, {}, {"Work"})}, {}, LabelPrefixMail);
  ASSERT_TRUE(controller);
  EXPECT_EQ(std::u16string(u"Mail"), controller->GetLabelPrefix());
  // The walk goes from the highest UID down: the labelled message first.
  EXPECT_EQ(std::vector<std::string>{"Mail/Work"}, LabelsOf(controller.get(), "All Mail", kLabelFlagUnread));
}

TEST_F(MailServiceTest, ArchivedLabelTakesThePrefixForAnUnreadMessage) {
  RefPtr<IMAPEmailUploadController> controller = MailService({imapfetch::FakeMessage(1)}, {}, LabelPrefixMail);
  ASSERT_TRUE(controller);
  EXPECT_EQ(std::vector<std::string>{"Mail/Migrated/Archived"},
            LabelsOf(controller.get(), "All Mail", kLabelFlagUnread));
}

// "sPaM" has to match the folder "Spam" here, in contrast to the exact comparison on other
// servers. All Mail serves as the control that the exclusion hits nothing else.
TEST_F(MailServiceTest, ExcludedSpamInAnyCaseSkipsTheSpamFolder) {
  RefPtr<IMAPEmailUploadController> controller = MailService({}, {}, ExcludeSpamAnyCase);
  ASSERT_TRUE(controller);
  std::map<std::string, FolderAction> actions;
  for (const auto& [path, action] : Actions(controller.get())) actions[path] = action;
  EXPECT_TRUE(actions["Spam"].skip);
  EXPECT_FALSE(actions["All Mail"].skip);
}

// ---- header fixes ----------------------------------------------------------

class FixedClock : public SystemClock {
 public:
  // SystemTimeToFileTime ignores wDayOfWeek, so a test may leave the weekday unset. The conversion
  // happens once, and each later reading of the clock gives the same ticks.
  explicit FixedClock(const SYSTEMTIME& time) {
    FILETIME file_time{};
    SystemTimeToFileTime(&time, &file_time);
    ticks_ = FileTimeToTicks(file_time);
  }
  uint64_t NowTicks() override { return ticks_; }

 private:
  uint64_t ticks_ = 0;
};

// The stream receives just the added fields, not the message itself. A message that needs no fix
// therefore gives an empty string, and the caller has to put the original bytes behind the result.
std::string Fixed(const std::string& mime) {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, MemoryStream::CreateInstance(stream.Receive()));
  EXPECT_EQ(S_OK, IMAPEmailUploadController::FixFields(stream.get(), mime, u"dest@tessaly.test"));
  return StreamBytes(stream.get());
}

TEST(HeaderFixes, MissingFieldsAreWrittenInFrontByTheSharedMatcher) {
  SYSTEMTIME now{};
  now.wYear = 2024;
  now.wMonth = 3;
  now.wDay = 5;
  now.wHour = 7;
  now.wMinute = 8;
  now.wSecond = 9;
  FixedClock clock(now);
  // The clock is a local object handed over by address, so it must be taken out again before the
  // test returns. The checks in the loop are EXPECTs, which lets a failing row still reach that
  // reset.
  SetSystemClock(&clock);
  // The weekday is worked out from the date: now.wDayOfWeek stays 0, which would be Sunday, yet 5
  // March 2024 gives "Tue".
  const std::string date = "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n";
  const std::string from = "From: dest@tessaly.test\r\n";
  struct Case {
    const char* name;
    std::string mime;
    std::string written;
  };
  // Added fields come in the fixed order To, From, Date. A field counts when its whole name
  // matches at the start of an unfolded header line, in any case and with a blank allowed before
  // the colon. So "Reply-To" does not stand for "To", a "From:" on a folded line belongs to the
  // subject, and a "Date:" after the blank line is body. Without a blank line the header has no
  // end, and nothing is written.
  const Case cases[] = {
      {"complete", "To: b\r\nFrom: a\r\nDate: x\r\n\r\nbody", ""},
      {"reply-to is not to", "Reply-To: r\r\nFrom: a\r\nDate: x\r\n\r\nbody", "To: \r\n"},
      {"lower-case from", "To: b\r\nfrom: a\r\nDate: x\r\n\r\nbody", ""},
      {"blank before colon", "TO : b\r\nFrom: a\r\nDATE: x\r\n\r\nbody", ""},
      {"only x-original-from", "To: b\r\nX-Original-From: a\r\nDate: x\r\n\r\nbody", from},
      {"only resent-date", "To: b\r\nFrom: a\r\nResent-Date: x\r\n\r\nbody", date},
      {"no date", "To: b\r\nFrom: a\r\n\r\nDate: in the body\r\n", date},
      {"field on a folded line", "To: b\r\nSubject: s\r\n From: a\r\nDate: x\r\n\r\nbody", from},
      {"nothing", "Subject: s\r\n\r\nbody", "To: \r\n" + from + date},
      {"no blank line", "Subject: s\r\nno body", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, Fixed(c.mime));
  }
  // Drops the pointer to the local clock before it goes out of scope; otherwise later tests in the
  // same process would read a destroyed object.
  SetSystemClock(nullptr);
}

TEST(HeaderFixes, DateLineHasEnglishNamesAndRefusesBadFields) {
  SYSTEMTIME time{};
  time.wYear = 1999;
  time.wMonth = 12;
  time.wDay = 31;
  // FormatDateLine is called directly here, without a conversion through file time, so the weekday
  // has to be filled in: 5 is Friday.
  time.wDayOfWeek = 5;
  time.wHour = 23;
  time.wMinute = 59;
  time.wSecond = 58;
  std::string line;
  ASSERT_EQ(S_OK, IMAPEmailUploadController::FormatDateLine(time, &line));
  EXPECT_EQ("Date: Fri, 31 Dec 1999 23:59:58 +0000\r\n", line);
  time.wMonth = 13;
  EXPECT_EQ(E_FAIL, IMAPEmailUploadController::FormatDateLine(time, &line));
  // A refused time also empties the output, so the good line from the call before does not survive
  // as a stale result.
  EXPECT_EQ("", line);
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, MemoryStream::CreateInstance(stream.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::FixFields(stream.get(), "", u"a@b"));
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::FixFields(nullptr, "To: a\r\n\r\n", u"a@b"));
}

// ---- translation and the size limit ----------------------------------------

TEST_F(ControllerTest, TranslationKeepsTheBytesAndRefusesOneByteAboveTheLimitUnfetched) {
  const size_t limit = kDefaultMaxMessageSizeAfterConversion;
  const std::string head = "From: a@example.test\r\nTo: b@example.test\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
                           "Subject: big\r\n\r\n";
  // The body is filled up so that head and body together are exactly the limit. Message 1 sits on
  // the limit, and the extra "y" puts message 2 one byte above it.
  std::string body(limit - head.size(), 'x');
  // Breaks the body into lines of 76 characters and a CRLF: the first break takes positions 76 and
  // 77, the next 154 and 155. The bytes are overwritten, not inserted, so the total size does not
  // change.
  for (size_t i = 76; i < body.size(); i += 78) {
    body[i] = '\r';
    body[i + 1] = '\n';
  }
  FakeImapServer server;
  server.AddUser("ann", "pw");
  Folder inbox{"INBOX", {}, {}};
  inbox.messages.push_back(Message{1, head + body, {}, {}});
  inbox.messages.push_back(Message{2, head + body + "y", {}, {}});
  inbox.messages.push_back(Message{3, "Subject: small\r\n\r\nbody\r\n", {}, {}});
  server.AddFolder("ann", inbox);
  RefPtr<IMAPMigrationConfig> config = FakeConfig(&server, 0x0F);
  ASSERT_TRUE(config);
  RefPtr<IMAPEmailUploadController> controller = Controller(config.get(), "ann");
  ASSERT_TRUE(controller);
  RefPtr<IMigrationFolder> folder;
  RefPtr<IMigrationMessageIterator> walk;
  // The walk runs from the highest UID down, so the steps below meet message 3 (small), then 2
  // (above the limit), then 1 (at the limit). The walk is kept for the two MoveNext calls that
  // follow.
  RefPtr<IMigrationMessage> small = imapsource::ImapSourceTest::FirstMessage(controller.get(), "INBOX", &folder, &walk);
  ASSERT_TRUE(small);
  RefPtr<MemoryStream> mime;
  ASSERT_EQ(S_OK, controller->TranslateMessage(folder.get(), small.get(), mime.Receive()));
  const std::string small_bytes = StreamBytes(mime.get());
  EXPECT_EQ(0u, small_bytes.find("To: \r\nFrom: dest@tessaly.test\r\nDate: "));
  // The original is 24 bytes long, so finding it at size minus 24 proves that it ends the result
  // unchanged, behind the three added fields.
  EXPECT_EQ(small_bytes.size() - 24, small_bytes.find("Subject: small\r\n\r\nbody\r\n"));

  bool has = false;
  ASSERT_EQ(S_OK, walk->MoveNext(&has));
  ASSERT_TRUE(has);
  RefPtr<IMigrationMessage> above;
  ASSERT_EQ(S_OK, walk->GetCurrent(false, above.Receive()));
  // Emptied first, so that the check after the refused call shows that no stream was handed out
  // and not a leftover of the small message.
  mime.Release();
  EXPECT_EQ(kMessageTooLarge, controller->TranslateMessage(folder.get(), above.get(), mime.Receive()));
  EXPECT_FALSE(mime);
  // The refusal must come before the download: no BODY fetch may name message 2. The blanks around
  // the number keep it from matching inside a longer one.
  for (const auto& fetch : FetchesOf(server, "BODY")) EXPECT_EQ(std::string::npos, fetch.line.find(" 2 ")) << fetch.line;

  ASSERT_EQ(S_OK, walk->MoveNext(&has));
  ASSERT_TRUE(has);
  RefPtr<IMigrationMessage> at_limit;
  ASSERT_EQ(S_OK, walk->GetCurrent(false, at_limit.Receive()));
  ASSERT_EQ(S_OK, controller->TranslateMessage(folder.get(), at_limit.get(), mime.Receive()));
  ASSERT_TRUE(mime);
  // The head already has From, To and Date, so no field is added and the size stays at the limit.
  // A message of exactly the limit is accepted.
  EXPECT_EQ(limit, mime->GetSize());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both of these very large texts.
  EXPECT_TRUE(StreamBytes(mime.get()) == head + body);
}

TEST_F(ControllerTest, BadArgumentsAreRefusedBeforeAnyConnection) {
  RefPtr<IMAPMigrationConfig> config = Config("127.0.0.1", shared_->a.plain_port());
  ASSERT_TRUE(config);
  const GUID guid{};
  RefPtr<IMAPEmailUploadController> controller;
  // Each of the four calls spoils one argument and keeps the others usable: the second string, the
  // third string, the GUID pointer, then the first string. One controller variable serves them
  // all, so the check after them covers each call.
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::CreateInstance(u"u", u"", u"d", nullptr, &guid, nullptr, nullptr,
                                                                    0, config.get(), controller.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::CreateInstance(u"u", u"a@d", u"", nullptr, &guid, nullptr,
                                                                    nullptr, 0, config.get(), controller.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::CreateInstance(u"u", u"a@d", u"d", nullptr, nullptr, nullptr,
                                                                    nullptr, 0, config.get(), controller.Receive()));
  EXPECT_EQ(E_INVALIDARG, IMAPEmailUploadController::CreateInstance(u"", u"a@d", u"d", nullptr, &guid, nullptr,
                                                                    nullptr, 0, config.get(), controller.Receive()));
  EXPECT_FALSE(controller);
  // Names are matched without regard to case and with an inbox prefix allowed, but as a whole:
  // "inbox.SENT" is the sent folder, while the subfolder "Sent/2019" is an ordinary one.
  EXPECT_EQ(kSpecialFolderDrafts, IMAPEmailUploadController::FolderKindOfName(u"Work In Progress"));
  EXPECT_EQ(kSpecialFolderSentItems, IMAPEmailUploadController::FolderKindOfName(u"inbox.SENT"));
  EXPECT_EQ(kSpecialFolderNone, IMAPEmailUploadController::FolderKindOfName(u"Sent/2019"));
}

}  // namespace
