// Saves of a message already in the store write what changed and keep the
// rest where it is: a stamp set on a large message appends a few pages to
// the log, its attachments keep their rows, and whatever did change (a value
// removed, an attachment edited or added, a recipient) reads back after
// reopening. A folder's counts come when asked for, alone or with other
// values.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "store_test_support.h"

namespace {

constexpr ULONG kStampTag = PROP_TAG(PT_LONG, 0x6101);
constexpr ULONG kNoteTag = PROP_TAG(PT_UNICODE, 0x6102);
constexpr size_t kBodyChars = 128 * 1024;  // stored as UTF-8: 32 pages

HRESULT SetBinary(IMAPIProp* prop, ULONG tag, const std::string& bytes) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin.cb = static_cast<ULONG>(bytes.size());
  value.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  return HrSetOneProp(prop, &value);
}

std::u16string ReadUnicode(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return u"<missing>";
  std::u16string text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

std::string ReadBinary(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return "<missing>";
  std::string bytes(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return bytes;
}

// The attachments of a message as its contents: data of each, in order.
std::vector<std::string> AttachmentData(IMessage* message) {
  std::vector<std::string> data;
  for (ULONG number = 0; number < 8; ++number) {
    IAttach* raw = nullptr;
    if (FAILED(message->OpenAttach(number, nullptr, 0, &raw))) continue;
    RefPtr<IAttach> attach(raw);
    data.push_back(ReadBinary(attach.get(), PR_ATTACH_DATA_BIN));
  }
  return data;
}

HRESULT AddAttachment(IMessage* message, const std::string& bytes) {
  IAttach* raw = nullptr;
  ULONG number = 0;
  HRESULT hr = message->CreateAttach(nullptr, 0, &number, &raw);
  if (FAILED(hr)) return hr;
  RefPtr<IAttach> attach(raw);
  if (FAILED(hr = SetBinary(attach.get(), PR_ATTACH_DATA_BIN, bytes))) return hr;
  return attach->SaveChanges(0);
}

class PartialSaveTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    inbox_ = NewFolder(u"Inbox");
    IMessage* raw = nullptr;
    ASSERT_EQ(S_OK, inbox_->CreateMessage(nullptr, 0, &raw));
    RefPtr<IMessage> message(raw);
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"large"));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, std::u16string(kBodyChars, u'b')));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), kNoteTag, u"note"));
    ASSERT_EQ(S_OK, AddAttachment(message.get(), "first attachment"));
    ASSERT_EQ(S_OK, AddAttachment(message.get(), "second attachment"));
    ASSERT_EQ(S_OK, message->SaveChanges(0));
    entry_id_ = EntryId(message.get());
  }
  void TearDown() override {
    inbox_.Release();
    StoreFixture::TearDown();
  }

  // The ids of the file's attachment rows, read through a connection of
  // its own.
  std::vector<int64_t> AttachmentRows() {
    std::vector<int64_t> ids;
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT id FROM objects WHERE kind=? ORDER BY id", -1, &statement,
                                            nullptr));
    sqlite3_bind_int(statement, 1, MAPI_ATTACH);
    while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ids;
  }
  uintmax_t LogBytes() const {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path_ + "-wal", error);
    return error ? 0 : size;
  }

  RefPtr<IMAPIFolder> inbox_;
  std::string entry_id_;
};

TEST_F(PartialSaveTest, AStampOnALargeMessageWritesAFewPagesAndKeepsItsParts) {
  const std::vector<int64_t> parts = AttachmentRows();
  ASSERT_EQ(2u, parts.size());
  const uintmax_t before = LogBytes();
  ASSERT_GT(before, kBodyChars);  // the body went through the log once
  {
    RefPtr<IMessage> message = OpenMessage(entry_id_, MAPI_MODIFY);
    ASSERT_EQ(S_OK, SetLong(message.get(), kStampTag, 1));
    ASSERT_EQ(S_OK, message->SaveChanges(0));
  }
  // Rewriting the body would append its 32 pages again; the stamp, the size
  // and the object's row take a handful.
  EXPECT_LT(LogBytes() - before, 16u * 4096u);
  EXPECT_EQ(parts, AttachmentRows());

  RefPtr<IMessage> reread = OpenMessage(entry_id_, 0);
  EXPECT_EQ(1, LongOf(reread.get(), kStampTag));
  // The body is too large to read as a value; it still counts in the size.
  EXPECT_GT(LongOf(reread.get(), PR_MESSAGE_SIZE), static_cast<LONG>(kBodyChars));
  EXPECT_EQ(u"note", ReadUnicode(reread.get(), kNoteTag));
  EXPECT_EQ((std::vector<std::string>{"first attachment", "second attachment"}), AttachmentData(reread.get()));
}

struct EditCase {
  const char* name;
  std::function<HRESULT(IMessage*)> edit;
  std::u16string note;
  std::vector<std::string> attachments;
  bool parts_kept;
};

TEST_F(PartialSaveTest, WhatASaveChangedReadsBackAfterReopening) {
  const std::vector<EditCase> cases = {
      {"nothing", [](IMessage*) { return S_OK; }, u"note", {"first attachment", "second attachment"}, true},
      {"a value changed",
       [](IMessage* m) { return SetUnicode(m, kNoteTag, u"changed"); },
       u"changed",
       {"first attachment", "second attachment"},
       true},
      {"a value removed",
       [](IMessage* m) {
         ULONG tags[2] = {1, kNoteTag};
         return m->DeleteProps(reinterpret_cast<SPropTagArray*>(tags), nullptr);
       },
       u"<missing>",
       {"first attachment", "second attachment"},
       true},
      {"an attachment edited",
       [](IMessage* m) {
         IAttach* raw = nullptr;
         HRESULT hr = m->OpenAttach(1, nullptr, MAPI_MODIFY, &raw);
         if (FAILED(hr)) return hr;
         RefPtr<IAttach> attach(raw);
         if (FAILED(hr = SetBinary(attach.get(), PR_ATTACH_DATA_BIN, "edited"))) return hr;
         return attach->SaveChanges(0);
       },
       u"note",
       {"first attachment", "edited"},
       false},
      {"an attachment added",
       [](IMessage* m) { return AddAttachment(m, "third attachment"); },
       u"note",
       {"first attachment", "second attachment", "third attachment"},
       false},
      {"an attachment deleted",
       [](IMessage* m) { return m->DeleteAttach(0, 0, nullptr, 0); },
       u"note",
       {"second attachment"},
       false},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::vector<int64_t> parts = AttachmentRows();
    {
      RefPtr<IMessage> message = OpenMessage(entry_id_, MAPI_MODIFY);
      ASSERT_EQ(S_OK, c.edit(message.get()));
      ASSERT_EQ(S_OK, message->SaveChanges(0));
    }
    RefPtr<IMessage> reread = OpenMessage(entry_id_, 0);
    EXPECT_EQ(c.note, ReadUnicode(reread.get(), kNoteTag));
    EXPECT_EQ(u"large", ReadUnicode(reread.get(), PR_SUBJECT_W));
    EXPECT_EQ(c.attachments, AttachmentData(reread.get()));
    EXPECT_EQ(c.parts_kept, parts == AttachmentRows());
  }
}

// A message read before another save of it has no say over what it did not
// change only while it is current: a forced save of the stale one writes
// its whole image, values and parts; a current one writes what it changed,
// also on a second save of a message kept open.
TEST_F(PartialSaveTest, AStaleMessageForcedToSaveWritesItsWholeImage) {
  RefPtr<IMessage> stale = OpenMessage(entry_id_, MAPI_MODIFY);
  {
    RefPtr<IMessage> other = OpenMessage(entry_id_, MAPI_MODIFY);
    ASSERT_EQ(S_OK, SetUnicode(other.get(), kNoteTag, u"from the other"));
    ASSERT_EQ(S_OK, other->DeleteAttach(0, 0, nullptr, 0));
    ASSERT_EQ(S_OK, other->SaveChanges(0));
  }
  ASSERT_EQ(S_OK, SetLong(stale.get(), kStampTag, 5));
  EXPECT_EQ(MAPI_E_OBJECT_CHANGED, stale->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, stale->SaveChanges(FORCE_SAVE | KEEP_OPEN_READWRITE));
  {
    RefPtr<IMessage> reread = OpenMessage(entry_id_, 0);
    EXPECT_EQ(5, LongOf(reread.get(), kStampTag));
    EXPECT_EQ(u"note", ReadUnicode(reread.get(), kNoteTag));
    EXPECT_EQ((std::vector<std::string>{"first attachment", "second attachment"}), AttachmentData(reread.get()));
  }
  // Now current: a second save removes the stamp and changes the note.
  ULONG tags[2] = {1, kStampTag};
  ASSERT_EQ(S_OK, stale->DeleteProps(reinterpret_cast<SPropTagArray*>(tags), nullptr));
  ASSERT_EQ(S_OK, SetUnicode(stale.get(), kNoteTag, u"second save"));
  ASSERT_EQ(S_OK, stale->SaveChanges(0));
  RefPtr<IMessage> reread = OpenMessage(entry_id_, 0);
  LPSPropValue missing = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(reread.get(), kStampTag, &missing));
  MAPIFreeBuffer(missing);
  EXPECT_EQ(u"second save", ReadUnicode(reread.get(), kNoteTag));
  EXPECT_EQ(u"large", ReadUnicode(reread.get(), PR_SUBJECT_W));
  EXPECT_EQ((std::vector<std::string>{"first attachment", "second attachment"}), AttachmentData(reread.get()));
}

TEST_F(PartialSaveTest, AFolderCountsItsMessagesWhenACountIsAskedFor) {
  // A second message, read; the large one stays unread.
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox_->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> read(raw);
  ASSERT_EQ(S_OK, SetLong(read.get(), PR_MESSAGE_FLAGS, MSGFLAG_READ));
  ASSERT_EQ(S_OK, read->SaveChanges(0));

  ULONG asked[4] = {3, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT, PR_CONTENT_UNREAD};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(S_OK, inbox_->GetProps(reinterpret_cast<SPropTagArray*>(asked), 0, &count, &values));
  ASSERT_EQ(3u, count);
  EXPECT_EQ(std::u16string(u"Inbox"), std::u16string(values[0].Value.lpszW));
  EXPECT_EQ(2, values[1].Value.l);
  EXPECT_EQ(1, values[2].Value.l);
  MAPIFreeBuffer(values);

  // Asked without counts: the name alone; with all values: counts included.
  EXPECT_EQ(u"Inbox", ReadUnicode(inbox_.get(), PR_DISPLAY_NAME_W));
  EXPECT_EQ(1, LongOf(inbox_.get(), PR_CONTENT_UNREAD));
  count = 0;
  values = nullptr;
  ASSERT_EQ(S_OK, inbox_->GetProps(nullptr, 0, &count, &values));
  bool has_count = false;
  for (ULONG i = 0; i < count; ++i) {
    has_count = has_count || (values[i].ulPropTag == PR_CONTENT_COUNT && values[i].Value.l == 2);
  }
  EXPECT_TRUE(has_count);
  MAPIFreeBuffer(values);
}

}  // namespace
