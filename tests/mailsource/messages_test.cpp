// The MAPI message wrapper and the two message walks.
#include "mailsource/mailsource_support.h"
#include "mapi_utilities/message_iterators.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mivex/mapi_migration/mapi_migration_message_iterator.h"
#include "utilities/core/co_task_mem_string.h"

namespace mailsource {
namespace {

using mapiprops::AddFolder;

// Pairs the wrapper under test with the subject read straight from the MAPI message, so a lookup
// by subject does not depend on the wrapper's own subject reader.
class MessagesTest : public MailSourceTest {
 protected:
  // Every message of the folder, wrapped, with its subject.
  std::vector<std::pair<std::string, RefPtr<MapiMigrationMessage>>> Messages(IMAPIFolder* folder) {
    std::vector<std::pair<std::string, RefPtr<MapiMigrationMessage>>> messages;
    RefPtr<IMessageIterator> walk;
    EXPECT_EQ(S_OK, CreateFolderMessageIterator(folder, nullptr, nullptr, walk.Receive()));
    bool has_current = false;
    // This walk starts before its first message, so one MoveNext is needed to reach it. The
    // migration iterators differ: their Reset already lands on the first item.
    EXPECT_EQ(S_OK, walk->MoveNext(&has_current));
    while (has_current) {
      RefPtr<IMessage> message;
      EXPECT_EQ(S_OK, walk->GetCurrent(true, message.Receive()));
      RefPtr<MapiMigrationMessage> wrapped;
      EXPECT_EQ(S_OK, MapiMigrationMessage::CreateInstance(message.get(), wrapped.Receive()));
      // The subject is read from the raw message, while the wrapper is moved into the list and is
      // empty afterwards.
      messages.emplace_back(TextOf(message.get(), PR_SUBJECT_W), std::move(wrapped));
      EXPECT_EQ(S_OK, walk->MoveNext(&has_current));
    }
    return messages;
  }
  // With several messages of one subject the first in walk order wins. No match records a failure
  // and returns null, which callers must check before they use the result.
  RefPtr<MapiMigrationMessage> BySubject(IMAPIFolder* folder, const std::string& subject) {
    for (auto& [text, message] : Messages(folder)) {
      // The list is a temporary that lives as long as the loop, so the wrapper can be moved out of
      // it instead of copied.
      if (text == subject) return std::move(message);
    }
    ADD_FAILURE() << "no message " << subject;
    return RefPtr<MapiMigrationMessage>();
  }
  // Takes the getter as a member pointer, so one helper serves each reader that returns an
  // allocated string; the holder frees that string on return.
  static std::string Text(IMigrationMessage* message, HRESULT (IMigrationMessage::*read)(char16_t**)) {
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, (message->*read)(text.Receive()));
    return Utf8(text.get());
  }
};

TEST_F(MessagesTest, PstMessagesNameTheirAttachmentsAndSenders) {
  RefPtr<IMsgStore> store = OpenPst("outlook-mail.pst");
  RefPtr<IMAPIFolder> inbox = FolderAt(store.get(), {u"Inbox"});
  RefPtr<MapiMigrationMessage> attached = BySubject(inbox.get(), "Multiple attachments");
  ASSERT_TRUE(attached);
  // Names come in brackets, one after the other with no separator between them.
  EXPECT_EQ("[text file.txt][Sunset.jpg][Blue hills.jpg]", Text(attached.get(), &IMigrationMessage::GetAttachmentNames));
  int32_t type = -1;
  EXPECT_EQ(S_OK, attached->GetMessageType(&type));
  EXPECT_EQ(kMigrationMessageTypeMail, type);

  RefPtr<IMAPIFolder> sent = FolderAt(store.get(), {u"Sent Items"});
  auto sent_messages = Messages(sent.get());
  ASSERT_EQ(6u, sent_messages.size());
  for (auto& [subject, message] : sent_messages) {
    // With both a name and an address the sender reads as name<address>.
    EXPECT_EQ("Saqib Razzaq<saqib.razzaq@xp.local>", Text(message.get(), &IMigrationMessage::GetSender)) << subject;
    // The Internet-origin bit of PR_MESSAGE_FLAGS is not a deleted mark.
    bool found = false;
    // Starts at zero, so a message without flags passes the deleted check too.
    uint32_t flags = 0;
    EXPECT_EQ(S_OK, message->GetMessageFlags(&found, &flags));
    EXPECT_EQ(0u, flags & kMessageFlagDeleted) << subject;
    BinaryValue id;
    EXPECT_EQ(S_OK, message->GetMessageId(&id));
    EXPECT_GT(id.size(), 0u);
  }
  EXPECT_EQ(8u, Messages(inbox.get()).size());
}

TEST_F(MessagesTest, LocalMessagesSenderRecipientsFlagsAndTypes) {
  RefPtr<IMsgStore> store = NewMailbox("messages.db");
  RefPtr<IMAPIFolder> inbox = FolderAt(store.get(), {u"Inbox"});
  const struct {
    const char16_t* subject;
    const char16_t* name;
    const char16_t* address;
    const char16_t* message_class;
    const char* sender;
    int32_t type;
  } kCases[] = {
      {u"both", u"Ann", u"ann@lab.example", u"IPM.Note", "Ann<ann@lab.example>", kMigrationMessageTypeMail},
      {u"name only", u"Ann", nullptr, u"IPM.Schedule.Meeting.Request", "Ann", kMigrationMessageTypeMail},
      {u"neither", nullptr, nullptr, u"IPM.Appointment", "Unknown Sender", kMigrationMessageTypeCalendar},
      {u"address only", nullptr, u"ann@lab.example", u"IPM.Contact", "Unknown Sender", kMigrationMessageTypeContact},
      {u"task", nullptr, nullptr, u"IPM.Task", "Unknown Sender", kMigrationMessageTypeOther},
  };
  for (const auto& c : kCases) {
    // 0x2000 is the Internet-origin bit. It is written along with the read bit so that the flag
    // check below can show it does not come back.
    std::vector<SPropValue> props = {TextProp(PR_SUBJECT_W, c.subject), TextProp(PR_MESSAGE_CLASS_W, c.message_class),
                                     LongProp(PR_MESSAGE_FLAGS, 0x2000 | MSGFLAG_READ)};
    // Missing values are left out of the list rather than set to empty text, so the wrapper meets
    // a property that is absent.
    if (c.name != nullptr) props.push_back(TextProp(PR_SENT_REPRESENTING_NAME_W, c.name));
    if (c.address != nullptr) props.push_back(TextProp(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, c.address));
    SaveMessage(inbox.get(), props);
    // Messages of earlier cases stay in the Inbox, so each case finds its own by a subject that no
    // other case uses.
    RefPtr<MapiMigrationMessage> message = BySubject(inbox.get(), Utf8(c.subject));
    ASSERT_TRUE(message);
    EXPECT_EQ(c.sender, Text(message.get(), &IMigrationMessage::GetSender)) << Utf8(c.subject);
    EXPECT_EQ("Unknown Recipients", Text(message.get(), &IMigrationMessage::GetRecipientList));
    int32_t type = -1;
    EXPECT_EQ(S_OK, message->GetMessageType(&type));
    EXPECT_EQ(c.type, type) << Utf8(c.subject);
    bool found = false;
    uint32_t flags = 0;
    EXPECT_EQ(S_OK, message->GetMessageFlags(&found, &flags));
    EXPECT_TRUE(found);
    // The attachment bit is masked out, so only the read bit may remain whatever the store reports
    // for attachments.
    EXPECT_EQ(static_cast<uint32_t>(MSGFLAG_READ), flags & ~static_cast<uint32_t>(MSGFLAG_HASATTACH));
    EXPECT_EQ("", Text(message.get(), &IMigrationMessage::GetAttachmentNames));
    LabelList labels;
    // Labels and a MIME stream are not offered by this wrapper, and callers have to expect
    // E_NOTIMPL from both.
    EXPECT_EQ(E_NOTIMPL, message->FetchLabels(&labels));
    RefPtr<IStream> mime;
    EXPECT_EQ(E_NOTIMPL, message->GetMimeStream(mime.Receive()));
  }
}

TEST_F(MessagesTest, ReverseWalkYieldsTheGatheredMessagesLastFirst) {
  RefPtr<IMsgStore> store = NewMailbox("reverse.db");
  RefPtr<IMAPIFolder> folder = AddFolder(Subtree(store.get()).get(), u"Posts");
  // The saving order is the reference: the reverse walk has to give "third" first.
  for (const char16_t* subject : {u"first", u"second", u"third"}) SaveMessage(folder.get(), {TextProp(PR_SUBJECT_W, subject)});
  RefPtr<IMessageIterator> walk;
  ASSERT_EQ(S_OK, CreateFolderMessageIterator(folder.get(), nullptr, nullptr, walk.Receive()));
  RefPtr<RMapiMigrationMessageIterator> reverse;
  // The forward walk is passed in fresh, with no MoveNext before it, so the reverse walk can
  // gather from its start.
  ASSERT_EQ(S_OK, RMapiMigrationMessageIterator::CreateInstance(folder.get(), walk.get(), reverse.Receive()));
  int32_t count = 0;
  EXPECT_EQ(S_OK, reverse->GetMessageCount(&count));
  EXPECT_EQ(3, count);
  // The second round shows that Reset goes back to the last message after a finished walk and
  // gives the same list again.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> subjects;
    bool has_current = false;
    ASSERT_EQ(S_OK, reverse->Reset(&has_current));
    while (has_current) {
      RefPtr<IMigrationMessage> message;
      ASSERT_EQ(S_OK, reverse->GetCurrent(false, message.Receive()));
      subjects.push_back(Text(message.get(), &IMigrationMessage::GetMessageSubject));
      // The id is a borrowed pointer and is not freed here; it is compared before MoveNext changes
      // the current item.
      const BYTE* id = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(S_OK, reverse->GetCurrentId(&id, &length));
      BinaryValue identity;
      EXPECT_EQ(S_OK, message->GetMessageId(&identity));
      EXPECT_EQ(BinaryValue(id, length), identity);
      ASSERT_EQ(S_OK, reverse->MoveNext(&has_current));
    }
    EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), subjects);
  }
}

// Null sources are refused with E_INVALIDARG, whereas a real message that lacks its key gives
// E_FAIL.
TEST_F(MessagesTest, NullArgumentsAndMissingRecordKey) {
  RefPtr<MapiMigrationMessage> message;
  EXPECT_EQ(E_INVALIDARG, MapiMigrationMessage::CreateInstance(nullptr, message.Receive()));
  RefPtr<MapiMigrationMessageIterator> walk;
  EXPECT_EQ(E_INVALIDARG, MapiMigrationMessageIterator::CreateInstance(nullptr, walk.Receive()));
  RefPtr<IMsgStore> store = NewMailbox("args.db");
  RefPtr<IMAPIFolder> inbox = FolderAt(store.get(), {u"Inbox"});
  // An unsaved message has no record key.
  RefPtr<IMessage> unsaved;
  // SaveChanges is left out on purpose, since saving would give the message its record key.
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, unsaved.Receive()));
  EXPECT_EQ(E_FAIL, MapiMigrationMessage::CreateInstance(unsaved.get(), message.Receive()));
  EXPECT_FALSE(message);
  // Exactly one trace line is expected, so the two null calls above must not log this failure.
  EXPECT_EQ(1u, trace_.LinesWith("Failure in fetching PR_RECORD_KEY").size());
}

}  // namespace
}  // namespace mailsource
