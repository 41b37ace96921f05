// Reading a mailbox whose mails carry large attachments: what the PST back
// end keeps of the objects it read stays within a fixed number of bytes,
// whatever the attachments weigh.
#include <filesystem>
#include <fstream>

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_mailbox_builder.h"
#include "pst_test_support.h"
#include "support/peak_memory.h"

using namespace pst_test;

namespace {

std::string WriteMailbox(const TempFolder& temp, size_t mails, size_t blocks) {
  const std::string path = (temp.path() / "mailbox.pst").string();
  std::ofstream(path, std::ios::binary) << MailboxPst(mails, blocks);
  return path;
}

}  // namespace

// The built mailbox opens through the provider: every mail in the Inbox
// with its attachment's bytes.
TEST(PstMemory, TheBuiltMailboxReadsBack) {
  TempFolder temp;
  const std::string path = WriteMailbox(temp, 25, 3);
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::map<std::string, size_t> counts = FolderCounts(store.get());
  EXPECT_EQ((std::map<std::string, size_t>{{"Inbox", 25}}), counts);
  const std::string expected = AttachmentBytes(3);
  size_t read = 0;
  for (const std::string& id : AllMessages(store.get())) {
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
    RefPtr<IMessage> message(static_cast<IMessage*>(object));
    IAttach* raw = nullptr;
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &raw));
    RefPtr<IAttach> attach(raw);
    EXPECT_EQ(expected, BinaryProp(attach.get(), PR_ATTACH_DATA_BIN));
    EXPECT_EQ("data.bin", StringProp(attach.get(), PR_ATTACH_LONG_FILENAME_W));
    ++read;
  }
  EXPECT_EQ(25u, read);
}

// Reading every mail with its attachment keeps at most a few megabytes of
// what was read: attachments of 820 KB are kept until newer reads push them
// out, those of 1.2 MB are never kept and read again when asked for, with
// the same bytes.
TEST(PstMemory, TheObjectsKeptAfterReadingStayWithinTheirBytes) {
  for (size_t blocks : {100, 150}) {
    SCOPED_TRACE(blocks);
    TempFolder temp;
    const std::string path = WriteMailbox(temp, 40, blocks);
    std::unique_ptr<PstStoreBase> base;
    ASSERT_EQ(S_OK, PstStoreBase::Open(path, &base));
    const std::string expected = AttachmentBytes(blocks);
    std::vector<int64_t> folders, mails;
    ASSERT_EQ(S_OK, base->Children(0x8022, MAPI_FOLDER, -1, &folders));
    ASSERT_EQ(1u, folders.size());
    ASSERT_EQ(S_OK, base->Children(folders[0], MAPI_MESSAGE, -1, &mails));
    ASSERT_EQ(40u, mails.size());
    std::vector<int64_t> all_attachments;
    for (int64_t mail : mails) {
      PropMap props;
      ASSERT_EQ(S_OK, base->LoadProps(mail, &props));
      std::vector<int64_t> attachments;
      ASSERT_EQ(S_OK, base->Children(mail, MAPI_ATTACH, -1, &attachments));
      ASSERT_EQ(1u, attachments.size());
      ASSERT_EQ(S_OK, base->LoadProps(attachments[0], &props));
      ASSERT_EQ(1u, props.count(PROP_ID(PR_ATTACH_DATA_BIN)));
      EXPECT_TRUE(props[PROP_ID(PR_ATTACH_DATA_BIN)].blobs[0] == expected);
      EXPECT_LE(base->CachedPropsBytes(), PstStoreBase::kPropsCacheBytes);
      all_attachments.push_back(attachments[0]);
    }
    EXPECT_GT(base->CachedPropsBytes(), 0u);
    PropMap again;
    ASSERT_EQ(S_OK, base->LoadSomeProps(all_attachments.front(), {PROP_ID(PR_ATTACH_DATA_BIN)}, &again));
    EXPECT_TRUE(again[PROP_ID(PR_ATTACH_DATA_BIN)].blobs[0] == expected);
    EXPECT_LE(base->CachedPropsBytes(), PstStoreBase::kPropsCacheBytes);
  }
}

namespace {

// The service's limit before conversion, as a run sets it.
constexpr int64_t kLoadBound = 26214400;

HRESULT SetLoadBound(IMsgStore* store, int64_t bytes) {
  SPropValue value{};
  value.ulPropTag = PR_MAX_MESSAGE_LOAD_BYTES;
  value.Value.li.QuadPart = bytes;
  return store->SetProps(1, &value, nullptr);
}

// PR_MAX_MESSAGE_LOAD_BYTES as the store gives it; -1 without it.
int64_t LoadBoundOf(IMsgStore* store) {
  SPropTagArray tags{1, {PR_MAX_MESSAGE_LOAD_BYTES}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = store->GetProps(&tags, 0, &count, &values);
  const bool found = hr == S_OK && count == 1 && values[0].ulPropTag == PR_MAX_MESSAGE_LOAD_BYTES;
  const int64_t bound = found ? values[0].Value.li.QuadPart : -1;
  MAPIFreeBuffer(values);
  return bound;
}

// The number of attachments of an opened message.
size_t AttachmentCount(IMessage* message) {
  RefPtr<IMAPITable> table;
  if (FAILED(message->GetAttachmentTable(0, table.Receive()))) return 0;
  ULONG count = 0;
  return SUCCEEDED(table->GetRowCount(0, &count)) ? count : 0;
}

}  // namespace

// A mail that holds far more than a run may load for it is refused before
// it fills memory, whatever it declares: twelve attachments of 8.3 MB stored
// apart, and 45 attachments that all name one stored 8.3 MB value, each mail
// declaring 1 KB (PR_MESSAGE_SIZE), its attachments their true size or
// none. With the store bound to the service's limit (25 MB), the open fails
// as too big and the process rises by less than 100 MB; a mail of two such
// attachments, within the bound, opens whole. The bound is a setting of the
// opened store, never written to the file.
TEST(PstMemory, AMessageAboveTheLoadBoundIsRefusedBeforeItFillsMemory) {
  struct Case {
    const char* name;
    size_t attachments;
    bool separate_values;
    int64_t attachment_size;  // negative: the true size
    HRESULT expected;
  };
  const Case cases[] = {
      {"twelve stored apart", 12, true, -1, MAPI_E_TOO_BIG},
      {"twelve stored apart, sizes not declared", 12, true, 0, MAPI_E_TOO_BIG},
      {"45 naming one value", 45, false, -1, MAPI_E_TOO_BIG},
      {"45 naming one value, sizes not declared", 45, false, 0, MAPI_E_TOO_BIG},
      {"two, within the bound", 2, true, -1, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::string path = (temp.path() / "mailbox.pst").string();
    MailboxShape shape;
    shape.mails = 2;
    shape.blocks = 1021;  // 8.3 MB
    shape.attachments_per_mail = c.attachments;
    shape.separate_values = c.separate_values;
    shape.message_size = 1024;
    shape.attachment_size = c.attachment_size;
    std::ofstream(path, std::ios::binary) << MailboxPstOf(shape);
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    ASSERT_EQ(S_OK, SetLoadBound(store.get(), kLoadBound));
    EXPECT_EQ(kLoadBound, LoadBoundOf(store.get()));
    const std::vector<std::string> mails = AllMessages(store.get());
    ASSERT_EQ(2u, mails.size());
    PeakMemory peak;
    for (const std::string& id : mails) {
      IUnknown* object = nullptr;
      EXPECT_EQ(c.expected, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      if (c.expected == S_OK && message) {
        EXPECT_EQ(c.attachments, AttachmentCount(message.get()));
      }
    }
    EXPECT_LT(peak.GrowthBytes(), uint64_t{100} << 20);
    store.Release();
    EXPECT_FALSE(std::filesystem::exists(path + ".vxoverlay"));
  }
}
