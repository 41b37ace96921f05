// The PST back end against readpst and libpff as independent readers of the
// same fixture files.
#include <fstream>
#include <iterator>
#include <set>

#include "mapi/mapi_tags.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/mime/rtf_decompress.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HeaderLine(const std::string& message, const std::string& name) {
  const std::string key = "\n" + name + ": ";
  const size_t at = ("\n" + message).find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size() - 1;
  return message.substr(start, message.find('\n', start) - start);
}

// readpst -S: one folder per mail folder, message n in file "n" and its
// attachments in "n-<name>".
std::map<std::string, std::multiset<MessageRecord>> ReadpstRecords(const std::filesystem::path& out,
                                                                   std::map<std::string, std::string>* senders) {
  std::map<std::string, std::multiset<MessageRecord>> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_directory()) continue;
    std::string relative = std::filesystem::relative(entry.path(), out).string();
    relative = relative.substr(relative.find('/') == std::string::npos ? relative.size() : relative.find('/') + 1);
    std::map<std::string, MessageRecord> messages;
    for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
      const std::string name = file.path().filename().string();
      const size_t dash = name.find('-');
      const std::string number = name.substr(0, dash);
      if (!file.is_regular_file() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      if (dash == std::string::npos) {
        const std::string text = ReadFile(file.path());
        std::string subject = HeaderLine(text, "Subject");
        if (!subject.empty() && subject.back() == '\r') subject.pop_back();
        messages[number].subject = subject;
        (*senders)[subject] = HeaderLine(text, "From");
      } else {
        messages[number].attachments[name.substr(dash + 1)] = ReadFile(file.path());
      }
    }
    for (auto& [number, record] : messages) folders[relative].insert(record);
  }
  return folders;
}

MessageRecord OurRecord(IMsgStore* store, const std::string& entry_id, std::string* sender_name,
                        std::string* sender_address) {
  IUnknown* object = nullptr;
  EXPECT_EQ(S_OK, OpenById(store, entry_id, 0, &object));
  RefPtr<IMessage> message(static_cast<IMessage*>(object));
  MessageRecord record;
  record.subject = StringProp(message.get(), PR_SUBJECT_W);
  *sender_name = StringProp(message.get(), PR_SENDER_NAME_W);
  *sender_address = StringProp(message.get(), PR_SENDER_EMAIL_ADDRESS_W);
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, message->GetAttachmentTable(0, table.Receive()));
  SPropTagArray columns{1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, &rows));
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    RefPtr<IAttach> attach;
    EXPECT_EQ(S_OK, message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0,
                                        attach.Receive()));
    std::string name = StringProp(attach.get(), PR_ATTACH_LONG_FILENAME_W);
    if (name.empty()) name = StringProp(attach.get(), PR_ATTACH_FILENAME_W);
    record.attachments[name] = BinaryProp(attach.get(), PR_ATTACH_DATA_BIN);
  }
  FreeProws(rows);
  return record;
}

int64_t NidOf(const std::string& entry_id) {
  int64_t nid = 0;
  for (int i = 0; i < 4; ++i) nid |= static_cast<int64_t>(static_cast<uint8_t>(entry_id[20 + i])) << (8 * i);
  return nid;
}

}  // namespace

TEST(PstReference, DISABLED_OutlookMailFolderTreeAndMessagesMatchReadpst) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::map<std::string, size_t> counts = FolderCounts(store.get());
  EXPECT_EQ(8u, counts.at("Inbox"));
  EXPECT_EQ(0u, counts.at("Inbox/SubInbox"));
  EXPECT_EQ(6u, counts.at("Sent Items"));
  EXPECT_EQ(1u, counts.at("Calendar"));
  EXPECT_EQ(1u, counts.at("Contacts"));

  const std::filesystem::path out = temp.path() / "readpst";
  std::filesystem::create_directories(out);
  ASSERT_EQ(0, RunReadpst({"-q", "-S", "-o", out.string(), path}));
  std::map<std::string, std::string> senders;
  const auto reference = ReadpstRecords(out, &senders);
  ASSERT_FALSE(reference.empty());

  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  for (const auto& [folder_path, records] : reference) {
    // readpst writes calendar and contact items in their own formats.
    if (folder_path != "Inbox" && folder_path != "Sent Items") continue;
    SCOPED_TRACE(folder_path);
    ASSERT_EQ(1u, counts.count(folder_path));
    EXPECT_EQ(records.size(), counts.at(folder_path));
    // The folder's messages, found by walking the names of the path.
    RefPtr<IMAPIFolder> folder;
    folder.Assign(subtree.get());
    size_t start = 0;
    while (start <= folder_path.size()) {
      const size_t end = std::min(folder_path.find('/', start), folder_path.size());
      const std::string part = folder_path.substr(start, end - start);
      for (const std::string& id : ChildFolders(folder.get())) {
        RefPtr<IMAPIFolder> child = OpenFolder(store.get(), id);
        if (StringProp(child.get(), PR_DISPLAY_NAME_W) == part) {
          folder.Assign(child.get());
          break;
        }
      }
      start = end + 1;
    }
    std::multiset<MessageRecord> ours;
    for (const std::string& id : Contents(folder.get())) {
      std::string name, address;
      MessageRecord record = OurRecord(store.get(), id, &name, &address);
      const std::string from = senders[record.subject];
      (void)address;
      EXPECT_FALSE(name.empty());
      EXPECT_NE(std::string::npos, from.find(name)) << from;
      ours.insert(std::move(record));
    }
    EXPECT_EQ(records, ours);
  }
}

TEST(PstReference, DISABLED_CompressedRtfDecodesAsLibpffDoes) {
  size_t compared = 0;
  for (const char* fixture : {"outlook-mail.pst", "dist-list.pst", "sample-contacts.pst"}) {
    SCOPED_TRACE(fixture);
    TempFolder temp;
    const std::string path = temp.CopyFixture(fixture);
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    std::unique_ptr<PstStoreBase> library;
    ASSERT_EQ(S_OK, PstStoreBase::Open(path, &library));
    std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
      for (const std::string& id : Contents(folder)) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
        RefPtr<IMessage> message(static_cast<IMessage*>(object));
        const std::string compressed = BinaryProp(message.get(), PR_RTF_COMPRESSED);
        if (compressed.empty()) continue;
        std::string ours, theirs;
        ASSERT_EQ(S_OK, DecompressRtf(compressed, &ours));
        ASSERT_EQ(S_OK, library->LibraryRtfBody(NidOf(id), &theirs));
        EXPECT_EQ(theirs, ours);
        ++compared;
      }
      for (const std::string& id : ChildFolders(folder)) walk(OpenFolder(store.get(), id).get());
    };
    RefPtr<IMAPIFolder> root = OpenFolder(store.get(), std::string());
    walk(root.get());
  }
  EXPECT_GT(compared, 0u);
}

TEST(PstReference, SubtreeWithoutEntryIdIsFound) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("sample-contacts.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  const std::map<std::string, size_t> counts = FolderCounts(store.get());
  ASSERT_EQ(1u, counts.count("Contacts"));
  EXPECT_EQ(6u, counts.at("Contacts"));
}

TEST(PstReference, DistributionListMembersComeBackUnderTheirNames) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("dist-list.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  static const GUID kAddress = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  ULONG ids[3] = {2, PROP_TAG(PT_UNSPECIFIED, 0x8091), PROP_TAG(PT_UNSPECIFIED, 0x8090)};
  LPSPropTagArray asked = reinterpret_cast<LPSPropTagArray>(ids);
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  ASSERT_EQ(S_OK, subtree->GetNamesFromIDs(&asked, nullptr, 0, &count, &names));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(kAddress, *names[0]->lpguid);
  EXPECT_EQ(0x8054, names[0]->Kind.lID);
  EXPECT_EQ(kAddress, *names[1]->lpguid);
  EXPECT_EQ(0x8055, names[1]->Kind.lID);
  MAPIFreeBuffer(names);

  // And back: the names give the file's ids, and a distribution list holds
  // values under them.
  MAPINAMEID members{const_cast<GUID*>(&kAddress), MNID_ID, {}};
  members.Kind.lID = 0x8055;
  LPMAPINAMEID lookup[1] = {&members};
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(S_OK, subtree->GetIDsFromNames(1, lookup, 0, &tags));
  EXPECT_EQ(0x8090u, PROP_ID(tags->aulPropTag[0]));
  MAPIFreeBuffer(tags);
  bool found = false;
  std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
    for (const std::string& id : Contents(folder)) {
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      LPSPropValue value = nullptr;
      if (StringProp(message.get(), PR_MESSAGE_CLASS_W) == "IPM.DistList" &&
          SUCCEEDED(HrGetOneProp(message.get(), PROP_TAG(PT_MV_BINARY, 0x8090), &value))) {
        found = value->Value.MVbin.cValues > 0;
      }
      MAPIFreeBuffer(value);
    }
    for (const std::string& id : ChildFolders(folder)) walk(OpenFolder(store.get(), id).get());
  };
  walk(subtree.get());
  EXPECT_TRUE(found);
}
