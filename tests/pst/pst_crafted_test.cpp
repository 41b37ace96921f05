// Files made to break a reader: every structure is bounded by what the file
// can hold, and each file ends in a clean error of the message or store it
// breaks, never a crash, a hang or memory without end.
#include <functional>

#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/mime/mapi_to_mime.h"
#include "pst_mime_records.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

// Every message below every folder: opened and converted to MIME, each
// outcome by subject (by position when it does not open).
std::map<std::string, HRESULT> ConvertAll(IMsgStore* store) {
  std::map<std::string, HRESULT> outcomes;
  std::function<void(const std::string&)> walk = [&](const std::string& id) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store, id);
    if (!folder) return;
    for (const std::string& message_id : Contents(folder.get())) {
      IUnknown* opened = nullptr;
      HRESULT hr = OpenById(store, message_id, 0, &opened);
      RefPtr<IMessage> message(static_cast<IMessage*>(opened));
      std::string name = "#" + std::to_string(outcomes.size());
      if (SUCCEEDED(hr)) {
        name = StringProp(message.get(), PR_SUBJECT_W);
        std::string mime;
        hr = MessageToMime(message.get(), MimeWriteOptions{}, &mime);
      }
      outcomes[name] = hr;
    }
    for (const std::string& child : ChildFolders(folder.get())) walk(child);
  };
  walk(BinaryProp(store, PR_IPM_SUBTREE_ENTRYID));
  return outcomes;
}

TEST(PstCrafted, HeapTreeBombFailsTheStore) {
  TempFolder temp;
  RefPtr<IMsgStore> store;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, OpenPst(temp.CopyFixture("crafted/bomb8.pst", "bomb8.pst"), &store));
}

TEST(PstCrafted, MessageEmbeddingItselfFailsThatMessageOnly) {
  TempFolder temp;
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(temp.CopyFixture("crafted/embed-loop-1.pst", "embed-loop-1.pst"), &store));
  const std::map<std::string, HRESULT> expected = {{"#0", MAPI_E_TOO_COMPLEX}};
  // The loop is seen where the message first names itself, not 32 levels
  // down.
  TraceCapture trace;
  EXPECT_EQ(expected, ConvertAll(store.get()));
  trace.Stop();
  ASSERT_FALSE(trace.lines().empty());
  EXPECT_NE(std::string::npos, trace.lines()[0].find("holds itself as an embedded message")) << trace.lines()[0];
  // The store stays readable: its folders list and open again.
  EXPECT_FALSE(FolderCounts(store.get()).empty());
}

// An ANSI store whose message names code page 1251: its strings read as
// Cyrillic, as the store shows them and as the MIME carries them.
TEST(PstCrafted, EightBitStringsDecodeInTheMessagesCodePage) {
  TempFolder temp;
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(temp.CopyFixture("crafted/cp1251.pst", "cp1251.pst"), &store));
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  ASSERT_TRUE(subtree);
  std::vector<std::string> messages;
  for (const std::string& folder_id : ChildFolders(subtree.get())) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store.get(), folder_id);
    for (const std::string& id : Contents(folder.get())) messages.push_back(id);
  }
  ASSERT_EQ(1u, messages.size());
  IUnknown* opened = nullptr;
  ASSERT_EQ(S_OK, OpenById(store.get(), messages[0], 0, &opened));
  RefPtr<IMessage> message(static_cast<IMessage*>(opened));
  EXPECT_EQ("Привет, мир", StringProp(message.get(), PR_SUBJECT_W));
  EXPECT_EQ("Текст письма", StringProp(message.get(), PR_BODY_W).substr(0, std::string("Текст письма").size()));
  std::string mime;
  ASSERT_EQ(S_OK, MessageToMime(message.get(), MimeWriteOptions{}, &mime));
  EXPECT_EQ("Привет, мир", RecordOfMessage(mime).subject);
}

}  // namespace
