// A message read from a base is held to the bytes the base says one message
// can take: a source whose parts all repeat one large value (a damaged or
// hostile file) fails that message alone.
#include <filesystem>
#include <memory>

#include "store_test_support.h"

namespace {

// A read-only base of one folder and two messages of attachments that each
// hold 100 KB: the first has 2, the second 20; one message may take 1 MB.
class RepeatingBase : public TestStoreBase {
 public:
  static constexpr int64_t kRoot = 1;
  static constexpr int64_t kFew = 2;
  static constexpr int64_t kMany = 3;
  static constexpr int64_t kFirstAttachment = 100;
  static constexpr size_t kValueBytes = 100 * 1024;

  std::string RecordKey() const override { return std::string(16, '\x43'); }
  int64_t RootId() const override { return kRoot; }
  HRESULT GetObject(int64_t id, ObjectRow* row) override {
    *row = ObjectRow{};
    row->id = id;
    row->version = 1;
    if (id == kRoot) {
      row->kind = MAPI_FOLDER;
    } else if (id == kFew || id == kMany) {
      row->parent = kRoot;
      row->kind = MAPI_MESSAGE;
    } else if (id >= kFirstAttachment && id < kFirstAttachment + 2 * Attachments(kMany)) {
      row->parent = id < kFirstAttachment + Attachments(kMany) ? kMany : kFew;
      row->kind = MAPI_ATTACH;
      row->number = static_cast<ULONG>((id - kFirstAttachment) % Attachments(kMany));
    } else {
      return MAPI_E_NOT_FOUND;
    }
    return S_OK;
  }
  HRESULT Children(int64_t parent, ULONG kind, int associated, std::vector<int64_t>* ids) override {
    ids->clear();
    if (parent == kRoot && kind == MAPI_MESSAGE && associated <= 0) *ids = {kFew, kMany};
    if ((parent == kFew || parent == kMany) && kind == MAPI_ATTACH) {
      const int64_t first = kFirstAttachment + (parent == kMany ? 0 : Attachments(kMany));
      for (int64_t i = 0; i < Attachments(parent); ++i) ids->push_back(first + i);
    }
    return S_OK;
  }
  HRESULT LoadProps(int64_t id, PropMap* props) override {
    props->clear();
    if (id == kRoot) (*props)[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode("Root");
    if (id == kFew || id == kMany) (*props)[PROP_ID(PR_SUBJECT_W)] = MakeUnicode(id == kFew ? "few" : "many");
    if (id >= kFirstAttachment) {
      (*props)[PROP_ID(PR_ATTACH_METHOD)] = MakeLong(ATTACH_BY_VALUE);
      (*props)[PROP_ID(PR_ATTACH_DATA_BIN)] = MakeBinary(std::string(kValueBytes, 'a'));
    }
    return S_OK;
  }
  uint64_t MaxMessageBytes() const override { return 1024 * 1024; }

 private:
  static int64_t Attachments(int64_t message) { return message == kMany ? 20 : 2; }
};

TEST_F(StoreFixture, AMessagePastItsBasesBytesFailsAlone) {
  LocalStore* raw = nullptr;
  ASSERT_EQ(S_OK,
            LocalStore::OpenOverlay((folder_ / "overlay.db").string(), std::make_unique<RepeatingBase>(), &raw));
  RefPtr<IMsgStore> store(static_cast<IMsgStore*>(raw));
  const auto open = [&](int64_t id, IUnknown** object) {
    const std::string entry_id = raw->EntryIdOf(id);
    ULONG type = 0;
    return store->OpenEntry(static_cast<ULONG>(entry_id.size()), reinterpret_cast<const ENTRYID*>(entry_id.data()),
                            nullptr, 0, &type, object);
  };
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, open(RepeatingBase::kFew, &object));
  RefPtr<IMessage> few(static_cast<IMessage*>(object));
  IMAPITable* table = nullptr;
  ASSERT_EQ(S_OK, few->GetAttachmentTable(0, &table));
  RefPtr<IMAPITable> attachments(table);
  ULONG count = 0;
  ASSERT_EQ(S_OK, attachments->GetRowCount(0, &count));
  EXPECT_EQ(2u, count);
  object = nullptr;
  EXPECT_EQ(MAPI_E_TOO_COMPLEX, open(RepeatingBase::kMany, &object));
  EXPECT_EQ(nullptr, object);
}

// A reader's bound (PR_MAX_MESSAGE_LOAD_BYTES) tighter than the base's
// refuses a message as too big, not as damaged; without it, or with a
// looser one, the base's bound holds again. The bound is a setting of the
// opened store: it reads back and is never written to the overlay.
TEST_F(StoreFixture, AReadersBoundRefusesALargerMessageAsTooBig) {
  LocalStore* raw = nullptr;
  const std::filesystem::path overlay = folder_ / "overlay.db";
  ASSERT_EQ(S_OK, LocalStore::OpenOverlay(overlay.string(), std::make_unique<RepeatingBase>(), &raw));
  RefPtr<IMsgStore> store(static_cast<IMsgStore*>(raw));
  const auto open = [&](int64_t id) {
    const std::string entry_id = raw->EntryIdOf(id);
    ULONG type = 0;
    IUnknown* object = nullptr;
    const HRESULT hr = store->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                        reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, 0, &type, &object);
    if (object != nullptr) object->Release();
    return hr;
  };
  struct Case {
    int64_t bound;  // 0: the setting removed
    HRESULT few, many;
  };
  const Case cases[] = {
      {150 * 1024, MAPI_E_TOO_BIG, MAPI_E_TOO_BIG},
      {300 * 1024, S_OK, MAPI_E_TOO_BIG},
      {0, S_OK, MAPI_E_TOO_COMPLEX},
      {8 * 1024 * 1024, S_OK, MAPI_E_TOO_COMPLEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    if (c.bound == 0) {
      SPropTagArray tags{1, {PR_MAX_MESSAGE_LOAD_BYTES}};
      ASSERT_EQ(S_OK, store->DeleteProps(&tags, nullptr));
    } else {
      SPropValue value{};
      value.ulPropTag = PR_MAX_MESSAGE_LOAD_BYTES;
      value.Value.li.QuadPart = c.bound;
      ASSERT_EQ(S_OK, store->SetProps(1, &value, nullptr));
    }
    SPropTagArray tags{1, {PR_MAX_MESSAGE_LOAD_BYTES}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    store->GetProps(&tags, 0, &count, &values);
    ASSERT_EQ(1u, count);
    if (c.bound == 0) EXPECT_EQ(PROP_TAG(PT_ERROR, 0x66F0), values[0].ulPropTag);
    else EXPECT_EQ(c.bound, values[0].Value.li.QuadPart);
    MAPIFreeBuffer(values);
    EXPECT_EQ(c.few, open(RepeatingBase::kFew));
    EXPECT_EQ(c.many, open(RepeatingBase::kMany));
  }
  EXPECT_FALSE(std::filesystem::exists(overlay));
}

}  // namespace
