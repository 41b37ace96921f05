// Reading a mailbox whose mails carry large attachments: what the PST back
// end keeps of the objects it read stays within a fixed number of bytes,
// whatever the attachments weigh.
#include <fstream>

#include "mapi/objects/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_mailbox_builder.h"
#include "pst_test_support.h"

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
