// Messages on Dovecot: flags and status, the sent time of the Date header
// (its offset kept out), folded and undecodable subjects, attachment names
// from the body structure, the date range of the search, and a session the
// server ends between two messages.
#include <poll.h>

#include "imapfetch/imap_fetch_fixture.h"
#include "imap_migration/imap_search_keys.h"
#include "utilities/date_time.h"

namespace {

using imapconn::Session;
using imapfetch::ImapFetchTest;

// Runs the folder and message wrappers against a live Dovecot server and compares what they report
// with mail whose text, flags and dates are known. Append() puts mail on the server over a plain
// libetpan session, Inbox() then opens the same mailbox through a config and a store, and
// Messages() searches it and reads the result. The appends come before the folder is opened and
// searched, since the search fixes the list that is walked. The cursor goes from the highest UID
// down, so expected values stand in the reverse of the append order. The config and store are
// fixture members, so they outlive the folder a test holds.
class DovecotMessagesTest : public ImapFetchTest {
 protected:
  // Appends the text to the user's INBOX on instance A with the flags and
  // the internal date (noon UTC of the day).
  void Append(const std::string& text, std::vector<mailimap_flag*> flags, int day = 6) {
    // The ASSERTs below return from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or a failed login would let the test go
    // on with an incomplete mailbox.
    Session session;
    ASSERT_EQ(MAILIMAP_NO_ERROR_NON_AUTHENTICATED,
              mailimap_socket_connect(session.get(), "127.0.0.1", shared_->a.plain_port()));
    ASSERT_EQ(MAILIMAP_NO_ERROR, mailimap_login(session.get(), user_.c_str(), password_.c_str()));
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    for (mailimap_flag* flag : flags) mailimap_flag_list_add(list, flag);
    mailimap_date_time* date = mailimap_date_time_new(day, 6, 2023, 12, 0, 0, 0);
    // EXPECT rather than ASSERT, so that a refused append still reaches the two frees below.
    // Freeing the list also frees the flags put into it, so a caller passes newly made flags and
    // must not free or reuse them.
    EXPECT_EQ(MAILIMAP_NO_ERROR, mailimap_append(session.get(), "INBOX", list, date, text.data(), text.size()));
    mailimap_flag_list_free(list);
    mailimap_date_time_free(date);
  }

  // The INBOX opened with the capability bits.
  RefPtr<IMAPFolderWrapper> Inbox(int32_t caps) {
    config_ = Config("127.0.0.1", shared_->a.plain_port());
    // The bits go into the parameters before the store is opened from this config, so the store
    // and the folder see the same search capabilities from the start. A null return means the
    // store did not open; callers check for it.
    config_->params()->imap_search_caps = caps;
    EXPECT_EQ(S_OK, Store(config_.get(), user_, &store_));
    if (!store_) return RefPtr<IMAPFolderWrapper>();
    return OpenFolder(store_.get(), "INBOX");
  }

  // Every message of the INBOX, highest UID first, with its text read.
  std::vector<RefPtr<IMAPMessageWrapper>> Messages(IMAPFolderWrapper* folder) {
    std::vector<RefPtr<IMAPMessageWrapper>> messages;
    // The window runs from 1 to the folder's own total, which takes in the whole mailbox without
    // the test passing a number. Null dates leave the range open at both ends.
    EXPECT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, folder->GetTotalMessageCount()));
    int32_t count = 0;
    EXPECT_EQ(S_OK, folder->GetMessageCount(&count));
    // An empty result leaves the cursor without a current message, so it is read only when the
    // count is above zero; otherwise the vector goes back empty.
    if (count > 0) messages = imapfetch::ReadFromCursor(folder).messages;
    return messages;
  }

  static std::string Text(const std::string& header, const std::string& body = "body\r\n") {
    // Each line in the header argument must bring its own CRLF: the single CRLF added after it
    // then forms the blank line that ends the header block.
    return "From: a@example.test\r\nTo: b@example.test\r\n" + header + "\r\n" + body;
  }

  RefPtr<IMAPMigrationConfig> config_;
  RefPtr<IMAPStoreWrapper> store_;
};

uint64_t June6At1015() {
  // The third field is the day of the week, left at 0, and the fourth is the day of the month. No
  // zone is applied, so the ticks stand for 10:15 exactly as written.
  SYSTEMTIME time{2023, 6, 0, 6, 10, 15, 0, 0};
  FILETIME file_time{};
  SystemTimeToFileTime(&time, &file_time);
  return FileTimeToTicks(file_time);
}

TEST_F(DovecotMessagesTest, FlagsStatusAndSentTimes) {
  ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: marked\r\nDate: Tue, 6 Jun 2023 10:15:00 +0200\r\n"),
                                 {mailimap_flag_new_seen(), mailimap_flag_new_flagged(), mailimap_flag_new_deleted()}));
  ASSERT_NO_FATAL_FAILURE(
      Append(Text("Subject: draft\r\nDate: Tue, 6 Jun 2023 10:15:00 -0400\r\n"), {mailimap_flag_new_draft()}));
  ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: undated\r\n"), {}));
  RefPtr<IMAPFolderWrapper> folder = Inbox(0x00);
  ASSERT_TRUE(folder);
  const std::vector<RefPtr<IMAPMessageWrapper>> messages = Messages(folder.get());
  ASSERT_EQ(3u, messages.size());
  // Listed from the last append to the first: undated, draft, marked. Seen gives 0x1 and deleted
  // 0x2000, together 0x2001; flagged adds no flag bit but shows up as status 2. Draft gives 0x8.
  const struct {
    uint32_t flags;
    int32_t status;
    bool dated;
  } expected[] = {{0x0, 0, false}, {0x8, 0, true}, {0x2001, 2, true}};
  for (size_t i = 0; i < 3; ++i) {
    bool found = false;
    uint32_t flags = 0;
    int32_t status = -1;
    EXPECT_EQ(S_OK, messages[i]->GetMessageFlags(&found, &flags));
    EXPECT_TRUE(found);
    EXPECT_EQ(expected[i].flags, flags) << i;
    EXPECT_EQ(S_OK, messages[i]->GetMessageStatus(&found, &status));
    EXPECT_EQ(expected[i].status, status) << i;
    FILETIME sent{};
    // The undated message was appended with an internal date of noon on 6 June, yet E_FAIL is
    // expected: the internal date does not stand in for a missing Date header.
    EXPECT_EQ(expected[i].dated ? S_OK : E_FAIL, messages[i]->GetMessageSentTime(&sent)) << i;
    // Both offsets give the wall-clock time written in the header.
    if (expected[i].dated) {
      // Converted to UTC, the +0200 message would give 08:15 and the -0400 one 14:15; both must
      // give 10:15.
      EXPECT_EQ(June6At1015(), FileTimeToTicks(sent)) << i;
    }
  }
}

TEST_F(DovecotMessagesTest, ASessionEndedBetweenMessagesReconnectsAtTheNextMessage) {
  for (int n = 1; n <= 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: message " + std::to_string(n) + "\r\n"), {}));
  }
  RefPtr<IMAPFolderWrapper> folder = Inbox(0x00);
  ASSERT_TRUE(folder);
  ASSERT_EQ(S_OK, folder->InitWithMessageFilter(nullptr, nullptr, 1, 3));
  RefPtr<IMAPMessageWrapper> first;
  ASSERT_EQ(S_OK, folder->GetCurrent(first.Receive()));  // the window's flags are read here
  char* text = nullptr;
  size_t length = 0;
  ASSERT_EQ(S_OK, first->GetMime(&text, &length));
  // Text from GetMime goes back through FreeMimeOutput of the same message, which must still be
  // alive at that point.
  EXPECT_EQ(S_OK, first->FreeMimeOutput(text));
  const std::string conf = shared_->a.config_path();
  // The array holds pointers into conf and user_, so both must outlive the run; the closing
  // nullptr ends the argument list.
  const char* argv[] = {"/usr/bin/doveadm", "-c", conf.c_str(), "kick", user_.c_str(), nullptr};
  ASSERT_EQ(0, dovecot_test::RunProgram(argv, "", ""));
  // The server's goodbye reaches the session shortly after the kick (a
  // bounded wait: a kick that never lands fails the test, never hangs it).
  const mailimap* session =
      static_cast<const imap_session_state_data*>(folder->folder()->fld_session->sess_data)->imap_session;
  ASSERT_NE(nullptr, session->imap_stream);
  // Polling only waits until the socket is readable and consumes nothing. The goodbye stays in the
  // stream, so the folder's own next command is what discovers that the session is gone.
  pollfd goodbye{mailstream_low_get_fd(mailstream_get_low(session->imap_stream)), POLLIN, 0};
  EXPECT_EQ(1, poll(&goodbye, 1, 5000));
  bool has = false;
  ASSERT_EQ(S_OK, folder->MoveNext(&has));
  ASSERT_TRUE(has);
  // Message 3 was read before the kick and the cursor has moved on, so two texts remain, 2 and
  // then 1. A single reconnect has to serve both.
  const std::vector<std::string> texts = imapfetch::ReadFromCursor(folder.get()).texts;
  ASSERT_EQ(2u, texts.size());
  EXPECT_NE(std::string::npos, texts[0].find("Subject: message 2"));
  EXPECT_NE(std::string::npos, texts[1].find("Subject: message 1"));
  EXPECT_EQ(1u, trace_.LinesWith("Reconnecting to IMAP server.").size());
}

TEST_F(DovecotMessagesTest, SubjectsAreUnfoldedAndBadBytesDoNotStopTheFetch) {
  ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: first line\r\n\tsecond line\r\n"), {}));
  ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: caf\xE9 cr\xE8me\r\n"), {}));
  // This text bypasses Text() so that it ends right after its last header line, with no blank line
  // and no To header. Its sender must still be found, while the recipient list gives E_FAIL.
  ASSERT_NO_FATAL_FAILURE(Append("Subject: no body separator\r\nFrom: c@example.test\r\n", {}));
  RefPtr<IMAPFolderWrapper> folder = Inbox(0x00);
  ASSERT_TRUE(folder);
  const std::vector<RefPtr<IMAPMessageWrapper>> messages = Messages(folder.get());
  ASSERT_EQ(3u, messages.size());
  // The two Latin-1 bytes are not valid UTF-8, and each becomes one U+FFFD while the letters
  // around it survive. In the folded subject, the CRLF and tab together become one space.
  const char16_t* const subjects[] = {u"no body separator", u"caf\uFFFD cr\uFFFDme", u"first line second line"};
  for (size_t i = 0; i < 3; ++i) {
    CoTaskMemStringW subject;
    ASSERT_EQ(S_OK, messages[i]->GetMessageSubject(subject.Receive())) << i;
    EXPECT_EQ(std::u16string(subjects[i]), std::u16string(subject.get())) << i;
  }
  CoTaskMemStringW sender;
  EXPECT_EQ(S_OK, messages[0]->GetSender(sender.Receive()));
  EXPECT_EQ(u"c@example.test", std::u16string(sender.get()));
  CoTaskMemStringW recipients;
  EXPECT_EQ(E_FAIL, messages[0]->GetRecipientList(recipients.Receive()));
  EXPECT_FALSE(trace_.LinesWith("is not UTF-8").empty());
}

TEST_F(DovecotMessagesTest, AttachmentNamesIncludeThoseOfAttachedMessages) {
  const std::string nested =
      "Subject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
      "--in\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
      "--in\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n\r\nbee\r\n"
      "--in--\r\n";
  const std::string outer =
      "Subject: outer\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
      "--out\r\nContent-Type: text/plain\r\n\r\nouter text\r\n"
      "--out\r\nContent-Type: application/pdf; name=\"only-type.pdf\"\r\nContent-Disposition: attachment; "
      "filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n"
      "--out\r\nContent-Type: application/octet-stream; name=\"no-disposition.bin\"\r\n\r\nzz\r\n"
      "--out\r\nContent-Type: message/rfc822\r\n\r\n" + nested + "\r\n--out--\r\n";
  // Text() writes its own From and To lines and the blank line, so the outer message is split at
  // its first blank line: +2 keeps the CRLF of the last header, +4 starts the body after the blank
  // line.
  ASSERT_NO_FATAL_FAILURE(Append(Text(outer.substr(0, outer.find("\r\n\r\n") + 2), outer.substr(outer.find("\r\n\r\n") + 4)), {}));
  ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: plain\r\n"), {}));
  RefPtr<IMAPFolderWrapper> folder = Inbox(0x00);
  ASSERT_TRUE(folder);
  const std::vector<RefPtr<IMAPMessageWrapper>> messages = Messages(folder.get());
  ASSERT_EQ(2u, messages.size());
  CoTaskMemStringW names;
  EXPECT_EQ(S_OK, messages[0]->GetAttachmentNames(names.Receive()));
  // Having no attachments is a success with a null string, not an error and not an empty string.
  EXPECT_TRUE(names.IsNull());
  EXPECT_EQ(S_OK, messages[1]->GetAttachmentNames(names.Receive()));
  ASSERT_FALSE(names.IsNull());
  // For the PDF the disposition's filename wins over the name in its content type. The part that
  // has only a content type name is left out, and b.txt is found inside the attached message.
  EXPECT_EQ(u"a.pdf,b.txt", std::u16string(names.get()));
  int32_t size = 0;
  EXPECT_EQ(S_OK, messages[1]->GetMessageSize(&size));
  EXPECT_GT(size, 500);
}

TEST_F(DovecotMessagesTest, TheDateRangeIncludesItsFirstAndLastDays) {
  for (int day : {4, 5, 6}) {
    ASSERT_NO_FATAL_FAILURE(Append(Text("Subject: day " + std::to_string(day) + "\r\n"), {}, day));
  }
  // Only the date bit is set. These messages have no Date header; IMAP date keys compare the
  // internal date, which Append() set to noon of each day, giving UIDs 1, 2 and 3 for 4, 5 and 6
  // June.
  RefPtr<IMAPFolderWrapper> folder = Inbox(kImapSearchDates);
  ASSERT_TRUE(folder);
  DateTime june5;
  ASSERT_EQ(S_OK, june5.SetSYSTEMTIME(SYSTEMTIME{2023, 6, 0, 5, 0, 0, 0, 0}));
  struct Case {
    const DateTime* start;
    const DateTime* end;
    std::vector<uint32_t> uids;
  };
  // The bound is midnight at the start of 5 June, yet the noon message of that day (UID 2) must be
  // found as an end, as a start and as both. Days are compared whole; the time of day does not
  // count.
  const Case cases[] = {{nullptr, &june5, {2, 1}}, {&june5, nullptr, {3, 2}}, {&june5, &june5, {2}}};
  for (const Case& c : cases) EXPECT_EQ(c.uids, WalkMessages(folder.get(), c.start, c.end).uids);
}

}  // namespace
