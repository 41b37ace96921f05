// PR_MESSAGE_SIZE of messages: readable before the first save, after a save
// that keeps the message open, in the contents table and after reopening;
// an importer's size is kept; a base that carries no size gets it computed.
#include <map>
#include <memory>

#include "store_test_support.h"

namespace {

// A failed read is recorded and gives -1, which no real size can equal. The number is copied out
// before the buffer that holds it is freed.
LONG MessageSize(IMAPIProp* prop) {
  LPSPropValue value = nullptr;
  const HRESULT hr = HrGetOneProp(prop, PR_MESSAGE_SIZE, &value);
  EXPECT_EQ(S_OK, hr);
  const LONG size = SUCCEEDED(hr) ? value->Value.l : -1;
  MAPIFreeBuffer(value);
  return size;
}

// Reads the size from the folder's contents table rather than from the message. The folder must
// hold exactly one message; any other row count gives -1.
LONG TableSize(IMAPIFolder* folder) {
  IMAPITable* raw = nullptr;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, &raw));
  RefPtr<IMAPITable> table(raw);
  // Laid out like an SPropTagArray: the count first, then the one tag.
  ULONG columns[2] = {1, PR_MESSAGE_SIZE};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0, &rows));
  LONG size = -1;
  // A row without the value carries a PT_ERROR tag in this column, so comparing the whole tag also
  // tells a real size from an error code.
  if (rows != nullptr && rows->cRows == 1 && rows->aRow[0].lpProps[0].ulPropTag == PR_MESSAGE_SIZE) {
    size = rows->aRow[0].lpProps[0].Value.l;
  }
  FreeProws(rows);
  return size;
}

// The size a message counts for each value is the length of the value as
// the file stores it, for every kind of value.
TEST(SerializedSize, MatchesTheStoredForm) {
  PropVal reals;
  reals.type = PT_MV_DOUBLE;
  reals.reals = {1.5, -2.25, 3.0};
  PropVal strings;
  strings.type = PT_MV_UNICODE;
  // An empty string, a short one and one of 70,000 bytes, which is longer than a 16-bit length
  // could express.
  strings.blobs = {"", "one", std::string(70000, 'x')};
  PropVal empty_list;
  empty_list.type = PT_MV_LONG;
  PropVal nothing;
  // Includes the edge forms: an empty binary, a binary of zero bytes, a list without elements and
  // a PropVal left as constructed.
  const PropVal values[] = {MakeLong(7),         MakeBool(true), MakeSystime(132000000000000000LL),
                            MakeBinary(""),      MakeBinary(std::string(5000, '\0')),
                            MakeUnicode("text"), reals,          strings,
                            empty_list,          nothing};
  for (const PropVal& value : values) {
    // One function writes the bytes and the other only counts them, so a change to the stored form
    // has to be made in both.
    EXPECT_EQ(SerializePropVal(value).size(), SerializedPropValSize(value)) << "type " << value.type;
  }
}

TEST_F(StoreFixture, MessageSizeIsReadableInEveryStateAndFollowsTheContent) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"Quarterly"));
  const LONG unsaved = MessageSize(message.get());
  EXPECT_GT(unsaved, 0);

  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  const LONG saved = MessageSize(message.get());
  // A lower bound, not equality: saving may add values to the message, but must not make it
  // smaller.
  EXPECT_GE(saved, unsaved);
  // The open message, its row in the table and a freshly opened copy must give the same number,
  // although each is read by a different route.
  EXPECT_EQ(saved, TableSize(inbox.get()));
  EXPECT_EQ(saved, MessageSize(OpenMessage(EntryId(message.get()), 0).get()));

  // A body of 1,000 characters and an attachment of 1,000 bytes count.
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, std::u16string(1000, u'b')));
  ULONG number = 0;
  IAttach* attach_raw = nullptr;
  ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &number, &attach_raw));
  RefPtr<IAttach> attach(attach_raw);
  const std::string bytes(1000, 'a');
  SPropValue data{};
  data.ulPropTag = PR_ATTACH_DATA_BIN;
  data.Value.bin.cb = static_cast<ULONG>(bytes.size());
  // The property value just points at the string's bytes, so the string has to live until
  // HrSetOneProp returns.
  data.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  ASSERT_EQ(S_OK, HrSetOneProp(attach.get(), &data));
  // The attachment is saved before its message: its changes go to the parent first and reach the
  // store with the parent's own save.
  ASSERT_EQ(S_OK, attach->SaveChanges(0));
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  const LONG grown = MessageSize(message.get());
  // 1,000 characters take at least 1,000 bytes in any encoding, and the attachment adds 1,000
  // more. Being a lower bound, this leaves room for the other properties of the attachment.
  EXPECT_GE(grown, saved + 2000);
  EXPECT_EQ(grown, TableSize(inbox.get()));
  EXPECT_EQ(grown, MessageSize(OpenMessage(EntryId(message.get()), 0).get()));
}

TEST_F(StoreFixture, ImportersMessageSizeIsKept) {
  RefPtr<IMAPIFolder> inbox = NewFolder(u"Inbox");
  IMessage* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &raw));
  RefPtr<IMessage> message(raw);
  // PresetMessageSize is not part of IMessage, so the test has to reach the implementing class.
  auto* local = dynamic_cast<LocalMessage*>(message.get());
  ASSERT_NE(nullptr, local);
  // The preset comes before any content. The size must stay 123456 although the short subject set
  // next would compute to far less, and must hold through the save and a reopening.
  local->PresetMessageSize(123456);
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"Imported"));
  EXPECT_EQ(123456, MessageSize(message.get()));
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(123456, MessageSize(message.get()));
  EXPECT_EQ(123456, MessageSize(OpenMessage(EntryId(message.get()), 0).get()));
}

// A read-only base of one folder and two messages; only the second carries
// its size.
class TwoMessageBase : public TestStoreBase {
 public:
  static constexpr int64_t kRoot = 1;
  static constexpr int64_t kWithoutSize = 2;
  static constexpr int64_t kWithSize = 3;

  std::string RecordKey() const override { return std::string(16, '\x42'); }
  int64_t RootId() const override { return kRoot; }
  HRESULT GetObject(int64_t id, ObjectRow* row) override {
    // The ids run without a gap from the root to the last message, so a range check suffices. A
    // further object would have to extend the range.
    if (id < kRoot || id > kWithSize) return MAPI_E_NOT_FOUND;
    *row = ObjectRow{};
    row->id = id;
    row->parent = id == kRoot ? 0 : kRoot;
    row->kind = id == kRoot ? MAPI_FOLDER : MAPI_MESSAGE;
    row->version = 1;
    return S_OK;
  }
  HRESULT Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) override {
    ids->clear();
    // The messages are listed for the root alone, and a positive associated value leaves the list
    // empty. Clearing it first keeps ids of an earlier call out of the answer.
    if (parent == kRoot && kind == MAPI_MESSAGE && associated <= 0) *ids = {kWithoutSize, kWithSize};
    return S_OK;
  }
  HRESULT LoadProps(int64_t id, PropMap* props) override {
    props->clear();
    if (id == kRoot) (*props)[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode("Root");
    if (id == kWithoutSize || id == kWithSize) (*props)[PROP_ID(PR_SUBJECT_W)] = MakeUnicode(std::string(500, 's'));
    // Any recognisable number will do; read back as 777, it shows that the base's own size was
    // used and not a computed one.
    if (id == kWithSize) (*props)[PROP_ID(PR_MESSAGE_SIZE)] = MakeLong(777);
    return S_OK;
  }
};

TEST_F(StoreFixture, BaseMessageWithoutASizeGetsItComputed) {
  LocalStore* raw = nullptr;
  ASSERT_EQ(S_OK, LocalStore::OpenOverlay((folder_ / "overlay.db").string(), std::make_unique<TwoMessageBase>(), &raw));
  RefPtr<IMsgStore> store(static_cast<IMsgStore*>(raw));
  // Opens by the entry id that the overlay store derives from the base's id, with write access
  // because one of the messages is saved later.
  auto open = [&](int64_t id) {
    const std::string entry_id = raw->EntryIdOf(id);
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                     reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, MAPI_MODIFY, &type,
                                     &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  };
  RefPtr<IMessage> with_size = open(TwoMessageBase::kWithSize);
  ASSERT_TRUE(with_size);
  EXPECT_EQ(777, MessageSize(with_size.get()));
  RefPtr<IMessage> without_size = open(TwoMessageBase::kWithoutSize);
  ASSERT_TRUE(without_size);
  const LONG computed = MessageSize(without_size.get());
  EXPECT_GE(computed, 500);  // the 500-character subject
  // Saving it into the overlay stores the same size.
  ASSERT_EQ(S_OK, without_size->SaveChanges(KEEP_OPEN_READWRITE));
  EXPECT_EQ(computed, MessageSize(without_size.get()));
  EXPECT_EQ(computed, MessageSize(open(TwoMessageBase::kWithoutSize).get()));
}

}  // namespace
