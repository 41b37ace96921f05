/*
 * Exercises saving, opening, deleting and querying messages and folders through the MAPI
 * interfaces, on a store that StoreFixture supplies. Helpers build the data: SaveNew and
 * SaveEmbeddedChain save messages and hand back entry ids, and the tests reopen by those ids to
 * see what was really stored. An edit passes from embedded message to attachment to outer message,
 * and reaches later openings once the outermost SaveChanges has run. Other tests drop the
 * fixture's store, damage the file or kill a process during a save, then open the file again; they
 * must release folders and store first, so that nothing holds the file.
 */
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "store_test_support.h"

namespace {

// A text value of the object, empty when it has none.
std::u16string TextOf(IMAPIProp* prop, ULONG tag) {
  // Any failure of HrGetOneProp reads as an empty string, so a caller can't tell a missing
  // property from an empty one. The text is copied into a string before the buffer that holds it
  // is freed.
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return std::u16string();
  std::u16string text(value->Value.lpszW);
  MAPIFreeBuffer(value);
  return text;
}

// Saves a message with a subject and a number in property 0x6100, the pair the restriction and
// table tests select on. KEEP_OPEN_READWRITE leaves the object usable, since its entry id is read
// after the save. The checks are EXPECT, because ASSERT can't be used in a function that returns a
// value.
std::string SaveNew(IMAPIFolder* folder, const std::u16string& subject, LONG number) {
  IMessage* raw = nullptr;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(message.get(), PR_SUBJECT_W, subject));
  EXPECT_EQ(S_OK, StoreFixture::SetLong(message.get(), PROP_TAG(PT_LONG, 0x6100), number));
  EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  return StoreFixture::EntryId(message.get());
}

// Opens a new contents table for each call, so the count doesn't depend on how an older table
// follows changes.
ULONG ContentCount(IMAPIFolder* folder) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  ULONG count = 0;
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  return count;
}

TEST_F(StoreFixture, SavingAfterAnotherInstanceNeedsForceSave) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string id = SaveNew(inbox.get(), u"first", 1);
  // Both openings start from the same saved state. The save through a then makes b out of date,
  // which is the conflict under test.
  RefPtr<IMessage> a = OpenMessage(id, MAPI_MODIFY);
  RefPtr<IMessage> b = OpenMessage(id, MAPI_MODIFY);
  ASSERT_EQ(S_OK, SetUnicode(a.get(), PR_SUBJECT_W, u"from a"));
  ASSERT_EQ(S_OK, a->SaveChanges(0));
  ASSERT_EQ(S_OK, SetUnicode(b.get(), PR_SUBJECT_W, u"from b"));
  // The refusal must leave b open with its own subject still set: the next call saves that same
  // object with FORCE_SAVE, and the reread expects "from b" in place of "from a".
  EXPECT_EQ(MAPI_E_OBJECT_CHANGED, b->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(S_OK, b->SaveChanges(FORCE_SAVE));
  RefPtr<IMessage> reread = OpenMessage(id, 0);
  LPSPropValue subject = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(reread.get(), PR_SUBJECT_W, &subject));
  EXPECT_EQ(std::u16string(u"from b"), std::u16string(subject->Value.lpszW));
  MAPIFreeBuffer(subject);
  // The message was opened with flags 0, without MAPI_MODIFY, so the refusal comes at the property
  // change and not first at a save.
  EXPECT_EQ(MAPI_E_NO_ACCESS, SetUnicode(reread.get(), PR_SUBJECT_W, u"read-only"));

  // Saving a message deleted meanwhile.
  RefPtr<IMessage> stale = OpenMessage(id, MAPI_MODIFY);
  // The SBinary only points into id, so id must outlive the call. The const_cast is there because
  // the structure's field is a non-const pointer.
  SBinary bin{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(const_cast<char*>(id.data()))};
  ENTRYLIST list{1, &bin};
  ASSERT_EQ(S_OK, inbox->DeleteMessages(&list, 0, nullptr, 0));
  EXPECT_EQ(MAPI_E_OBJECT_DELETED, stale->SaveChanges(0));
}

TEST_F(StoreFixture, AnUnsavedMessageLeavesNothing) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  {
    // The inner scope matters: the last reference goes at its end without a SaveChanges, and only
    // then is the folder counted.
    IMessage* raw = nullptr;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
    RefPtr<IMessage> message(raw);
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"never saved"));
  }
  EXPECT_EQ(0u, ContentCount(inbox.get()));
}

// A message in folder whose attachment embeds a message, and so on for
// levels levels ("level 0" outermost); the top message's entry id.
std::string SaveEmbeddedChain(IMAPIFolder* folder, int levels) {
  IMessage* raw = nullptr;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> top(raw);
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(top.get(), PR_SUBJECT_W, u"level 0"));
  // Each level embeds the next; saves go inner to outer.
  std::vector<RefPtr<IMessage>> chain;
  // Runs parallel to chain: index 0 holds the attachment on the top message and chain index 0 the
  // message inside it, "level 1". Both lists keep their objects open until the saves below.
  std::vector<RefPtr<IAttach>> attachments;
  // A borrowed pointer to the message that gets the next attachment. The references are held by
  // top and chain; growth of the vector moves its RefPtrs but not the messages, so the pointer
  // stays good.
  IMessage* current = top.get();
  for (int level = 1; level <= levels; ++level) {
    IAttach* attach = nullptr;
    ULONG number = 0;
    EXPECT_EQ(S_OK, current->CreateAttach(nullptr, 0, &number, &attach));
    attachments.emplace_back(attach);
    void* inner = nullptr;
    // MAPI_CREATE makes a new embedded message in the attachment's data object. It becomes
    // current, so the next round nests one level deeper.
    EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &inner));
    chain.emplace_back(static_cast<IMessage*>(inner));
    current = chain.back().get();
    EXPECT_EQ(S_OK, StoreFixture::SetUnicode(current, PR_SUBJECT_W, u"level " + Utf8ToUtf16(std::to_string(level))));
  }
  // A save of an embedded message goes into its attachment, and a save of the attachment into the
  // message around it, so the outer ones have to come later. With levels 3 the order is "level 3",
  // its attachment, "level 2", its attachment, "level 1", its attachment, then top. In the
  // opposite order the outer saves would miss what lies within.
  for (int level = levels - 1; level >= 0; --level) {
    EXPECT_EQ(S_OK, chain[static_cast<size_t>(level)]->SaveChanges(0));
    EXPECT_EQ(S_OK, attachments[static_cast<size_t>(level)]->SaveChanges(0));
  }
  EXPECT_EQ(S_OK, top->SaveChanges(KEEP_OPEN_READWRITE));
  return StoreFixture::EntryId(top.get());
}

TEST_F(StoreFixture, AThreeDeepEmbeddedMessageSavesAndReopens) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string id = SaveEmbeddedChain(inbox.get(), 3);

  RefPtr<IMessage> reopened = OpenMessage(id, 0);
  // Steps down one level per round, from the top message to "level 3", while reopened keeps the
  // top itself open.
  RefPtr<IMessage> walk;
  walk.Assign(reopened.get());
  for (int level = 1; level <= 3; ++level) {
    IAttach* attach = nullptr;
    ASSERT_EQ(S_OK, walk->OpenAttach(0, nullptr, 0, &attach));
    // The attachment is released at the end of each round, but walk goes on to use the message
    // opened from it. An embedded message therefore has to work after its attachment interface is
    // gone.
    RefPtr<IAttach> holder(attach);
    void* inner = nullptr;
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &inner));
    walk.Attach(static_cast<IMessage*>(inner));
    LPSPropValue subject = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(walk.get(), PR_SUBJECT_W, &subject));
    EXPECT_EQ(u"level " + Utf8ToUtf16(std::to_string(level)), std::u16string(subject->Value.lpszW));
    MAPIFreeBuffer(subject);
  }
}

// Opened again before anything is written, a message is copied from the
// image the store read last; each opening still edits an image of its own,
// its embedded messages included, and none of it reaches a later opening.
TEST_F(StoreFixture, EachOpeningOfAMessageEditsItsOwnImage) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string id = SaveEmbeddedChain(inbox.get(), 1);
  const auto subject_of = [](IMessage* message) { return TextOf(message, PR_SUBJECT_W); };
  // Results come back through pointers because ASSERT needs a function returning void. A failed
  // ASSERT leaves only the lambda, not the test, which is why each caller checks the embedded
  // message afterwards.
  const auto embedded_of = [](IMessage* message, RefPtr<IAttach>* attach, RefPtr<IMessage>* embedded) {
    IAttach* raw = nullptr;
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, MAPI_MODIFY, &raw));
    attach->Attach(raw);
    void* inner = nullptr;
    ASSERT_EQ(S_OK, raw->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, &inner));
    embedded->Attach(static_cast<IMessage*>(inner));
  };
  // The first opening reads the file, the next ones copy what it read.
  RefPtr<IMessage> first = OpenMessage(id, MAPI_MODIFY);
  RefPtr<IMessage> second = OpenMessage(id, MAPI_MODIFY);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(S_OK, SetUnicode(first.get(), PR_SUBJECT_W, u"first's"));
  EXPECT_EQ(u"level 0", subject_of(second.get()));
  RefPtr<IAttach> attach;
  RefPtr<IMessage> embedded;
  embedded_of(second.get(), &attach, &embedded);
  ASSERT_TRUE(embedded);
  ASSERT_EQ(S_OK, SetUnicode(embedded.get(), PR_SUBJECT_W, u"second's inner"));
  // These two saves carry the edit up into second's image and stop there, as second itself is not
  // saved. The third opening below must still find "level 1" inside.
  ASSERT_EQ(S_OK, embedded->SaveChanges(0));
  ASSERT_EQ(S_OK, attach->SaveChanges(0));

  RefPtr<IMessage> third = OpenMessage(id, MAPI_MODIFY);
  ASSERT_TRUE(third);
  EXPECT_EQ(u"level 0", subject_of(third.get()));
  RefPtr<IAttach> third_attach;
  RefPtr<IMessage> third_embedded;
  embedded_of(third.get(), &third_attach, &third_embedded);
  ASSERT_TRUE(third_embedded);
  EXPECT_EQ(u"level 1", subject_of(third_embedded.get()));
  // The first opening is checked last: it changed its own subject, yet its embedded message must
  // show neither that change nor the one saved into second.
  RefPtr<IAttach> first_attach;
  RefPtr<IMessage> first_embedded;
  embedded_of(first.get(), &first_attach, &first_embedded);
  ASSERT_TRUE(first_embedded);
  EXPECT_EQ(u"level 1", subject_of(first_embedded.get()));
}

// What a reader sees of a message: subject, flags and how many recipients
// and attachments its tables list.
struct MessageLook {
  std::u16string subject;
  LONG flags = 0;
  ULONG recipients = 0;
  ULONG attachments = 0;
  // Compares all four fields; C++20 derives != from it, which EXPECT_NE below relies on.
  bool operator==(const MessageLook&) const = default;
};

// Reads through the open object, so it shows unsaved changes of that opening too. A message
// without a subject gives an empty one, which is how the DeleteProps case below differs from
// "level 0".
MessageLook LookOf(IMessage* message) {
  MessageLook look;
  LPSPropValue value = nullptr;
  if (SUCCEEDED(HrGetOneProp(message, PR_SUBJECT_W, &value))) look.subject = value->Value.lpszW;
  MAPIFreeBuffer(value);
  look.flags = StoreFixture::LongOf(message, PR_MESSAGE_FLAGS);
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, message->GetRecipientTable(0, &raw));
  RefPtr<IMAPITable> recipients(raw);
  EXPECT_EQ(S_OK, recipients->GetRowCount(0, &look.recipients));
  // raw can be used again, since the RefPtr above has already taken the first table.
  EXPECT_EQ(S_OK, message->GetAttachmentTable(0, &raw));
  RefPtr<IMAPITable> attachments(raw);
  EXPECT_EQ(S_OK, attachments->GetRowCount(0, &look.attachments));
  return look;
}

// An opened attachment reads the message's image where it lies until it is
// changed: a change stays with the opening that made it until it is saved,
// and a change of the message meanwhile (one that drops the attachment
// too) leaves what the other openings read as it was.
TEST_F(StoreFixture, AnOpenedAttachmentKeepsWhatItReadUntilItIsSaved) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  std::string id;
  {
    // The scope releases message and attachment once they are saved, so the openings below start
    // from the stored state and not from these objects.
    IMessage* raw = nullptr;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
    RefPtr<IMessage> message(raw);
    IAttach* attach = nullptr;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach));
    RefPtr<IAttach> held(attach);
    ASSERT_EQ(S_OK, SetUnicode(attach, PR_ATTACH_FILENAME_W, u"stored.txt"));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    id = EntryId(message.get());
  }
  const auto name_of = [](IMAPIProp* prop) { return TextOf(prop, PR_ATTACH_FILENAME_W); };
  // Opens attachment number 0 of a message. Where the result is passed straight to name_of, the
  // temporary RefPtr lives to the end of the full expression, long enough for the name to be read.
  const auto open = [](IMessage* message, ULONG flags) {
    IAttach* raw = nullptr;
    EXPECT_EQ(S_OK, message->OpenAttach(0, nullptr, flags, &raw));
    return RefPtr<IAttach>(raw);
  };
  RefPtr<IMessage> message = OpenMessage(id, MAPI_MODIFY);
  ASSERT_TRUE(message);
  RefPtr<IAttach> editing = open(message.get(), MAPI_MODIFY);
  RefPtr<IAttach> reading = open(message.get(), 0);
  ASSERT_TRUE(editing && reading);
  ASSERT_EQ(S_OK, SetUnicode(editing.get(), PR_ATTACH_FILENAME_W, u"edited.txt"));
  EXPECT_EQ(u"edited.txt", name_of(editing.get()));
  EXPECT_EQ(u"stored.txt", name_of(reading.get()));
  // Even a new opening through the same message gets "stored.txt", as the edit belongs to the
  // editing object until its SaveChanges.
  EXPECT_EQ(u"stored.txt", name_of(open(message.get(), 0).get()));

  // The message drops the attachment: the openings still read theirs.
  ASSERT_EQ(S_OK, message->DeleteAttach(0, 0, nullptr, 0));
  EXPECT_EQ(u"stored.txt", name_of(reading.get()));
  EXPECT_EQ(u"edited.txt", name_of(editing.get()));
  // The message's own table reflects the deletion at once, before the message is saved, while the
  // two open attachments keep their names.
  EXPECT_EQ(0u, LookOf(message.get()).attachments);

  // Saved, the edited one is the message's again; the reading one is not
  // changed by it.
  ASSERT_EQ(S_OK, editing->SaveChanges(0));
  EXPECT_EQ(1u, LookOf(message.get()).attachments);
  // Saving puts the attachment back under number 0, the number the deletion had freed, so open
  // finds it again.
  EXPECT_EQ(u"edited.txt", name_of(open(message.get(), 0).get()));
  EXPECT_EQ(u"stored.txt", name_of(reading.get()));
  // Until here the edit lived only in this opening of the message. This save takes it to the file,
  // which the reopening then confirms.
  ASSERT_EQ(S_OK, message->SaveChanges(0));
  RefPtr<IMessage> reopened = OpenMessage(id, 0);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(u"edited.txt", name_of(open(reopened.get(), 0).get()));
}

// Openings of one message share what the store read until one of them
// changes it: each kind of change, made while the store still keeps the
// image and after it moved on to another message, leaves the other opening
// and a later one (unless the change went to the file) as they were.
TEST_F(StoreFixture, EveryKindOfChangeStaysWithTheOpeningThatMadeIt) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string id = SaveEmbeddedChain(inbox.get(), 1);
  // Exists so that the second round can make the store read a different message and give up the
  // image it keeps.
  const std::string other = SaveNew(inbox.get(), u"other", 2);
  struct Change {
    const char* name;
    // True for a change that takes effect in the store without SaveChanges. A later opening is
    // then bound to see it, so that check is left out.
    bool reaches_file;
    std::function<HRESULT(IMessage*)> make;
  };
  const std::vector<Change> changes = {
      {"SetProps", false, [](IMessage* m) { return SetUnicode(m, PR_SUBJECT_W, u"changed"); }},
      {"DeleteProps", false,
       [](IMessage* m) {
         SPropTagArray tags{1, {PR_SUBJECT_W}};
         return m->DeleteProps(&tags, nullptr);
       }},
      {"SetReadFlag", true,
       [](IMessage* m) {
         // Toggles instead of setting a fixed state, because this change lasts into the second
         // round. If the first round marks the message read, the second finds MSGFLAG_READ and
         // clears it; setting it again would change nothing and fail the EXPECT_NE.
         return m->SetReadFlag((LongOf(m, PR_MESSAGE_FLAGS) & MSGFLAG_READ) != 0 ? CLEAR_READ_FLAG : 0);
       }},
      {"ModifyRecipients", false,
       [](IMessage* m) {
         // The values live on the stack and the list only points at them, so they need to last for
         // the ModifyRecipients call and no longer.
         SPropValue values[2] = {};
         values[0].ulPropTag = PR_DISPLAY_NAME_W;
         values[0].Value.lpszW = const_cast<char16_t*>(u"Ann");
         values[1].ulPropTag = PR_RECIPIENT_TYPE;
         values[1].Value.l = MAPI_TO;
         // ADRLIST ends in an array of variable length, so its size for one entry comes from
         // CbNewADRLIST. The vector owns the bytes, and no MAPIFreeBuffer is due.
         std::vector<char> buffer(CbNewADRLIST(1));
         auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
         list->cEntries = 1;
         list->aEntries[0] = ADRENTRY{0, 2, values};
         return m->ModifyRecipients(MODRECIP_ADD, list);
       }},
      {"DeleteAttach", false, [](IMessage* m) { return m->DeleteAttach(0, 0, nullptr, 0); }},
      {"CreateAttach", false,
       [](IMessage* m) {
         IAttach* raw = nullptr;
         ULONG number = 0;
         HRESULT hr = m->CreateAttach(nullptr, 0, &number, &raw);
         if (FAILED(hr)) return hr;
         RefPtr<IAttach> attach(raw);
         // Saves the attachment into its message but not the message itself. The message already
         // has one from SaveEmbeddedChain, so its table should list two.
         return attach->SaveChanges(0);
       }},
  };
  // Twelve runs in all, the six changes once with the store's kept image in place and once after
  // it has read another message.
  for (const bool store_moved_on : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (store_moved_on ? " after another message" : ""));
      // The expected look is read afresh for each change, because SetReadFlag alters the stored
      // message and a look taken once would be out of date for the cases after it.
      RefPtr<IMessage> reference = OpenMessage(id, 0);
      ASSERT_TRUE(reference);
      const MessageLook before = LookOf(reference.get());
      reference.Release();
      // Both are opened before the change is made, so they start from the same image and any
      // sharing between them would show in watching.
      RefPtr<IMessage> changing = OpenMessage(id, MAPI_MODIFY);
      RefPtr<IMessage> watching = OpenMessage(id, MAPI_MODIFY);
      ASSERT_TRUE(changing && watching);
      if (store_moved_on) {
        // The message is dropped again at once. Opening it is enough to make the store read
        // something else.
        ASSERT_TRUE(OpenMessage(other, 0));
      }
      ASSERT_EQ(S_OK, change.make(changing.get()));
      // Guards the test itself: a change without a visible effect would let the comparisons below
      // pass for nothing.
      EXPECT_NE(before, LookOf(changing.get()));
      EXPECT_EQ(before, LookOf(watching.get()));
      if (!change.reaches_file) {
        RefPtr<IMessage> later = OpenMessage(id, 0);
        ASSERT_TRUE(later);
        EXPECT_EQ(before, LookOf(later.get()));
      }
    }
  }
}

// A message opens with at most 32 levels of embedded messages below it;
// one nested deeper is refused as a whole (a source whose message embeds
// itself would otherwise be read without end).
TEST_F(StoreFixture, EmbeddedMessagesOpenUpTo32LevelsDeep) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string deepest = SaveEmbeddedChain(inbox.get(), 32);
  // Saving 33 levels is expected to succeed, since the limit applies when a message is opened. The
  // top message isn't counted, so 32 levels mean 33 messages in all.
  const std::string deeper = SaveEmbeddedChain(inbox.get(), 33);
  EXPECT_TRUE(OpenMessage(deepest, 0));
  IUnknown* object = nullptr;
  ULONG type = 0;
  // Calls OpenEntry directly to see the error code, which the RefPtr from OpenMessage doesn't
  // carry. The object pointer has to stay null, so that no half-read message gets out.
  EXPECT_EQ(MAPI_E_TOO_COMPLEX, store_->OpenEntry(static_cast<ULONG>(deeper.size()),
                                                  reinterpret_cast<const ENTRYID*>(deeper.data()), nullptr, 0, &type,
                                                  &object));
  EXPECT_EQ(nullptr, object);
}

// An attachment that cannot be read is left out; the message opens with
// its other parts.
TEST_F(StoreFixture, AnAttachmentThatCannotBeReadIsLeftOut) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  // The order counts: "kept.txt" is saved first and "lost.txt" second, and the fault below is set
  // for the second child.
  for (const char16_t* name : {u"kept.txt", u"lost.txt"}) {
    IAttach* attach = nullptr;
    ULONG number = 0;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach));
    RefPtr<IAttach> holder(attach);
    ASSERT_EQ(S_OK, SetUnicode(attach, PR_ATTACH_FILENAME_W, name));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  const std::string id = EntryId(message.get());
  message.Release();

  // The fault is placed below the MAPI interfaces, in the StoreFile, which knows objects by
  // number. ParseEntryId turns the entry id into the message's number, and Children lists its
  // attachments.
  StoreFile* file = dynamic_cast<LocalStore*>(store_.get())->file();
  int64_t message_object = 0;
  ASSERT_TRUE(ParseEntryId(file->uid(), static_cast<ULONG>(id.size()), id.data(), &message_object));
  std::vector<int64_t> attachments;
  ASSERT_EQ(S_OK, file->Children(message_object, MAPI_ATTACH, -1, &attachments));
  ASSERT_EQ(2u, attachments.size());
  ASSERT_EQ(S_OK, file->AddFault("LoadAttachment", MAPI_E_CORRUPT_DATA, 1, attachments[1], 0));
  RefPtr<IMessage> reopened = OpenMessage(id, 0);
  ASSERT_TRUE(reopened);
  IMAPITable* table = nullptr;
  ASSERT_EQ(S_OK, reopened->GetAttachmentTable(0, &table));
  RefPtr<IMAPITable> holder(table);
  ULONG count = 0;
  ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
  EXPECT_EQ(1u, count);
  IAttach* attach = nullptr;
  // Number 0 must still open the attachment that could be read; the name shows that the right one
  // was left out.
  ASSERT_EQ(S_OK, reopened->OpenAttach(0, nullptr, 0, &attach));
  RefPtr<IAttach> kept(attach);
  LPSPropValue name = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(attach, PR_ATTACH_FILENAME_W, &name));
  EXPECT_EQ(std::u16string(u"kept.txt"), std::u16string(name->Value.lpszW));
  MAPIFreeBuffer(name);
}

TEST_F(StoreFixture, FolderOperationsGiveTheirCodes) {
  RefPtr<IMAPIFolder> parent = NewFolder(u"Parent");
  IMAPIFolder* raw = nullptr;
  // Folder names collide without regard to case: "PARENT" is refused beside "Parent", and with
  // OPEN_IF_EXISTS "parent" opens the existing folder, as the equal entry ids show.
  EXPECT_EQ(MAPI_E_COLLISION, root_->CreateFolder(FOLDER_GENERIC, u"PARENT", nullptr, nullptr, 0, &raw));
  ASSERT_EQ(S_OK, root_->CreateFolder(FOLDER_GENERIC, u"parent", nullptr, nullptr, OPEN_IF_EXISTS, &raw));
  RefPtr<IMAPIFolder> same(raw);
  EXPECT_EQ(EntryId(parent.get()), EntryId(same.get()));
  ASSERT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, u"Child", nullptr, nullptr, 0, &raw));
  RefPtr<IMAPIFolder> child(raw);
  const std::string parent_id = EntryId(parent.get());
  const auto* parent_entry = reinterpret_cast<const ENTRYID*>(parent_id.data());
  const ULONG cb = static_cast<ULONG>(parent_id.size());
  // The refusals come in steps. Without flags the subfolder Child stops the deletion; with
  // DEL_FOLDERS the message saved next stops it; with both flags it goes through further down.
  EXPECT_EQ(MAPI_E_HAS_FOLDERS, root_->DeleteFolder(cb, parent_entry, 0, nullptr, 0));
  SaveNew(parent.get(), u"in parent", 1);
  EXPECT_EQ(MAPI_E_HAS_MESSAGES, root_->DeleteFolder(cb, parent_entry, 0, nullptr, DEL_FOLDERS));
  // Never into its own subtree.
  EXPECT_EQ(MAPI_E_FOLDER_CYCLE, root_->CopyFolder(cb, parent_entry, nullptr, child.get(), nullptr, 0, nullptr, FOLDER_MOVE));
  ASSERT_EQ(S_OK, root_->CopyFolder(cb, parent_entry, nullptr, root_.get(), u"Copy", 0, nullptr, COPY_SUBFOLDERS));
  EXPECT_EQ(S_OK, root_->DeleteFolder(cb, parent_entry, 0, nullptr, DEL_FOLDERS | DEL_MESSAGES));
  // OPEN_IF_EXISTS would create an empty folder if the copy were absent, so the count of 1 below
  // proves both that "Copy" is there and that its message outlived the deletion of the source.
  ASSERT_EQ(S_OK, root_->CreateFolder(FOLDER_GENERIC, u"copy", nullptr, nullptr, OPEN_IF_EXISTS, &raw));
  RefPtr<IMAPIFolder> copy(raw);
  EXPECT_EQ(1u, ContentCount(copy.get()));
}

// The restriction keeps only a pointer to value, which has to outlive it. The property tested is
// the one named by the value's own tag.
SRestriction PropertyTest(ULONG relop, SPropValue* value) {
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty.relop = relop;
  r.res.resProperty.ulPropTag = value->ulPropTag;
  r.res.resProperty.lpProp = value;
  return r;
}

TEST_F(StoreFixture, RestrictionsMatchEachOperator) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  SaveNew(inbox.get(), u"Hello World", 1);
  SaveNew(inbox.get(), u"hello there", 2);
  SaveNew(inbox.get(), u"Other", 3);
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> bare(raw);
  ASSERT_EQ(S_OK, bare->SaveChanges(0));  // no subject and no number

  SPropValue two{};
  two.ulPropTag = PROP_TAG(PT_LONG, 0x6100);
  two.Value.l = 2;
  SPropValue hello{};
  hello.ulPropTag = PR_SUBJECT_W;
  hello.Value.lpszW = const_cast<char16_t*>(u"HELLO WORLD");
  SPropValue part{};
  part.ulPropTag = PR_SUBJECT_W;
  // Lower case on purpose: an exact prefix matches "hello there" alone, and ignoring case adds
  // "Hello World". The upper-case value above likewise matches a full string only when case is
  // ignored.
  part.Value.lpszW = const_cast<char16_t*>(u"hello");
  auto content = [](ULONG fuzzy, SPropValue* value) {
    SRestriction r{};
    r.rt = RES_CONTENT;
    r.res.resContent.ulFuzzyLevel = fuzzy;
    r.res.resContent.ulPropTag = value->ulPropTag;
    r.res.resContent.lpProp = value;
    return r;
  };
  SRestriction exist{};
  exist.rt = RES_EXIST;
  exist.res.resExist.ulPropTag = PR_SUBJECT_W;
  SRestriction bitmask{};
  bitmask.rt = RES_BITMASK;
  bitmask.res.resBitMask.relBMR = BMR_NEZ;
  bitmask.res.resBitMask.ulPropTag = PROP_TAG(PT_LONG, 0x6100);
  // Bit 0 is set in 1 and 3 but not in 2, so BMR_NEZ selects two messages. The one without the
  // number isn't counted.
  bitmask.res.resBitMask.ulMask = 1;
  // GE 2 selects the numbers 2 and 3, and exist the three messages with a subject. AND therefore
  // gives 2 rows and OR gives 3, with the bare message in neither.
  SRestriction pair[2] = {PropertyTest(RELOP_GE, &two), exist};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, pair};
  SRestriction either{};
  either.rt = RES_OR;
  either.res.resOr = {2, pair};
  SRestriction ne = PropertyTest(RELOP_NE, &two);
  SRestriction negated{};
  negated.rt = RES_NOT;
  negated.res.resNot.lpRes = &ne;

  // Each case copies its SRestriction, but the pointers inside still lead to the locals above,
  // which must stay in scope until the loop is done.
  struct Case {
    const char* name;
    SRestriction restriction;
    ULONG rows;
  } cases[] = {
      {"LT", PropertyTest(RELOP_LT, &two), 1},  {"LE", PropertyTest(RELOP_LE, &two), 2},
      {"GT", PropertyTest(RELOP_GT, &two), 1},  {"GE", PropertyTest(RELOP_GE, &two), 2},
      {"EQ", PropertyTest(RELOP_EQ, &two), 1},
      {"NE skips the absent", PropertyTest(RELOP_NE, &two), 2},
      {"EQ string ignores case", PropertyTest(RELOP_EQ, &hello), 1},
      {"content full is exact", content(FL_FULLSTRING, &hello), 0},
      {"content full ignorecase", content(FL_FULLSTRING | FL_IGNORECASE, &hello), 1},
      {"content prefix", content(FL_PREFIX, &part), 1},
      {"content prefix ignorecase", content(FL_PREFIX | FL_IGNORECASE, &part), 2},
      {"content substring", content(FL_SUBSTRING, &part), 1},
      {"exist", exist, 3},
      {"bitmask", bitmask, 2},
      {"and", both, 2},
      {"or", either, 3},
      {"not", negated, 2},  // NOT(NE 2): the item with 2 and the one without the property
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMAPITable* table_raw = nullptr;
    ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &table_raw));
    RefPtr<IMAPITable> table(table_raw);
    // TBL_BATCH lets the table put off the work until the result is needed, here at GetRowCount,
    // so an error might show only there.
    ASSERT_EQ(S_OK, table->Restrict(&c.restriction, TBL_BATCH));
    ULONG count = 0;
    ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
    EXPECT_EQ(c.rows, count);
  }
  IMAPITable* table_raw = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &table_raw));
  RefPtr<IMAPITable> table(table_raw);
  SRestriction regex = PropertyTest(RELOP_RE, &hello);
  // Flags 0 and not TBL_BATCH, so the refusal of the operator has to come from Restrict itself.
  EXPECT_EQ(MAPI_E_TOO_COMPLEX, table->Restrict(&regex, 0));
}

TEST_F(StoreFixture, StampingDuringARestrictedWalkYieldsEachItemOnce) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  for (LONG i = 0; i < 250; ++i) SaveNew(inbox.get(), u"item", i);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  const ULONG stamp = PROP_TAG(PT_LONG, 0x6101);
  SRestriction unstamped{};
  SRestriction exist{};
  exist.rt = RES_EXIST;
  exist.res.resExist.ulPropTag = stamp;
  unstamped.rt = RES_NOT;
  unstamped.res.resNot.lpRes = &exist;
  // Laid out like an SPropTagArray, the count first and then the tags. Their order fixes the
  // columns of each row: entry id in props[0], number in props[1].
  ULONG columns[] = {2, PR_ENTRYID, PROP_TAG(PT_LONG, 0x6100)};
  ASSERT_EQ(S_OK, table->SetColumns(reinterpret_cast<SPropTagArray*>(columns), 0));
  ASSERT_EQ(S_OK, table->Restrict(&unstamped, 0));
  std::vector<int> seen(250, 0);
  // Each stamp takes a row out of the restriction while the walk goes on. After the first 100 only
  // 150 rows still match; a cursor that went by position would start at the 101st of those and
  // skip 100 items.
  while (true) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, table->QueryRows(100, 0, &rows));
    const ULONG count = rows->cRows;
    for (ULONG r = 0; r < count; ++r) {
      const SPropValue* props = rows->aRow[r].lpProps;
      // The numbers run from 0 to 249, so each serves as the index of its own counter. A skipped
      // item would leave 0 and a repeated one 2.
      seen[static_cast<size_t>(props[1].Value.l)]++;
      std::string id(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
      RefPtr<IMessage> message = OpenMessage(id, MAPI_MODIFY);
      ASSERT_EQ(S_OK, SetLong(message.get(), stamp, 1));  // now outside the restriction
      ASSERT_EQ(S_OK, message->SaveChanges(0));
    }
    // The count was copied beforehand because rows is gone after this line, and the end of the
    // walk is judged from it.
    FreeProws(rows);
    if (count == 0) break;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(1, seen[i]) << i;
  MapiStoreCounters counters{};
  ASSERT_EQ(S_OK, MAPIGetStoreCounters(store_.get(), &counters));
  // The calls return 100, 100, 50 and 0 rows: the empty one that ends the loop is counted as a
  // call and adds no rows.
  EXPECT_EQ(4u, counters.query_rows_calls);
  EXPECT_EQ(250u, counters.query_rows_rows);
}

TEST_F(StoreFixture, ACorruptOrForeignFileIsCorruptData) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  for (LONG i = 0; i < 50; ++i) SaveNew(inbox.get(), std::u16string(400, u'x'), i);
  // Folder, root and store are all let go before the file is cut, so that no open store works on
  // it or writes to it again.
  inbox.Release();
  root_.Release();
  store_.Release();
  const auto size = std::filesystem::file_size(path_);
  std::filesystem::resize_file(path_, size / 2);
  RefPtr<IMsgStore> reopened;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, OpenLocalMsgStore(path_.c_str(), 0, reopened.Receive()));

  const std::string text = (folder_ / "text.db").string();
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the file is opened as a store.
  std::ofstream(text) << "not a store at all, but long enough to be read as a header................";
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, OpenLocalMsgStore(text.c_str(), 0, reopened.Receive()));
  const std::string missing = (folder_ / "missing.db").string();
  EXPECT_EQ(MAPI_E_NOT_FOUND, OpenLocalMsgStore(missing.c_str(), 0, reopened.Receive()));
  // Opening with flags 0 must not create the file as a side effect of failing.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A page overwritten in the middle of the file, the length unchanged: the
// check at the opening reads every page, the values' continuation pages
// included.
TEST_F(StoreFixture, APageOverwrittenInsideTheFileIsCorruptDataAtTheOpening) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  for (LONG i = 0; i < 50; ++i) SaveNew(inbox.get(), std::u16string(3000, u'x'), i);
  inbox.Release();
  root_.Release();
  store_.Release();
  RefPtr<IMsgStore> reopened;
  // Opens the undamaged file first, so the later failure can only come from the overwritten page.
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), 0, reopened.Receive()));
  reopened.Release();
  const auto size = std::filesystem::file_size(path_);
  ASSERT_GT(size, 64u * 4096u);
  {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Integer division rounds the middle down to a multiple of 4096. A file of 274432 bytes has
    // its middle at 137216, which gives page 33 and offset 135168, so exactly one page is
    // replaced. Opening with in and out together keeps the rest of the file.
    file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    const std::string garbage(4096, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
  }
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, OpenLocalMsgStore(path_.c_str(), 0, reopened.Receive()));
}

TEST_F(StoreFixture, AChildKilledInsideSaveChangesLeavesTheLastSavedState) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  const std::string id = SaveNew(inbox.get(), u"saved", 1);
  // Released before the fork, so that the child doesn't inherit an open store and the parent has
  // none open while the child writes.
  inbox.Release();
  root_.Release();
  store_.Release();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RefPtr<IMsgStore> store;
    if (FAILED(OpenLocalMsgStore(path_.c_str(), 0, store.Receive()))) _exit(2);
    // The hook runs inside SaveChanges. SIGKILL can't be caught, so no destructor or rollback runs
    // in the child and recovery is left to the next opening.
    dynamic_cast<LocalStore*>(store.get())->file()->SetSaveHook([] { raise(SIGKILL); });
    RefPtr<IMessage> message;
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (FAILED(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()), nullptr,
                                MAPI_MODIFY, &type, &object))) {
      _exit(3);
    }
    message.Attach(static_cast<IMessage*>(object));
    SetUnicode(message.get(), PR_SUBJECT_W, u"half written");
    message->SaveChanges(0);
    // Reached only if the save came back without the kill. The child leaves by _exit with its own
    // code for each failure, so it doesn't run the parent's exit handlers, and WIFSIGNALED below
    // turns out false.
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  // Opened into the fixture's own store_, which OpenMessage uses. The subject must be "saved",
  // with no trace of the interrupted write.
  ASSERT_EQ(S_OK, OpenLocalMsgStore(path_.c_str(), 0, store_.Receive()));
  RefPtr<IMessage> message = OpenMessage(id, 0);
  LPSPropValue subject = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(message.get(), PR_SUBJECT_W, &subject));
  EXPECT_EQ(std::u16string(u"saved"), std::u16string(subject->Value.lpszW));
  MAPIFreeBuffer(subject);
}

}  // namespace
