// How a PST store answers reads: any object opens whatever was listed
// before it, a store sees what another opening of the same PST wrote, and a
// session that only reads leaves the overlay file as it was.
#include <libpff.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "mapi/local_store/local_objects.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/pst/pst_store_base.h"
#include "pst_mailbox_builder.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The entry id of the subfolder with this display name.
std::string ChildNamed(IMsgStore* store, IMAPIFolder* folder, const std::string& name) {
  for (const std::string& id : ChildFolders(folder)) {
    RefPtr<IMAPIFolder> child = OpenFolder(store, id);
    if (child && StringProp(child.get(), PR_DISPLAY_NAME_W) == name) return id;
  }
  return std::string();
}

}  // namespace

// The root and the subtree are listed before anything asked for the parent
// of a folder further down; that folder still opens afterwards, with its
// parent.
TEST(PstStoreReads, AFolderDeepDownOpensAfterItsAncestorsWereListed) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  std::string sub_inbox;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    RefPtr<IMAPIFolder> subtree = Subtree(store.get());
    RefPtr<IMAPIFolder> inbox = OpenFolder(store.get(), ChildNamed(store.get(), subtree.get(), "Inbox"));
    ASSERT_TRUE(inbox);
    sub_inbox = ChildNamed(store.get(), inbox.get(), "SubInbox");
    ASSERT_FALSE(sub_inbox.empty());
  }
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  RefPtr<IMAPIFolder> root = OpenFolder(store.get(), std::string());
  ASSERT_TRUE(root);
  EXPECT_FALSE(ChildFolders(root.get()).empty());
  EXPECT_FALSE(ChildFolders(Subtree(store.get()).get()).empty());
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, OpenById(store.get(), sub_inbox, 0, &object));
  RefPtr<IMAPIFolder> folder(static_cast<IMAPIFolder*>(object));
  EXPECT_EQ("SubInbox", StringProp(folder.get(), PR_DISPLAY_NAME_W));
  const std::string parent = BinaryProp(folder.get(), PR_PARENT_ENTRYID);
  RefPtr<IMAPIFolder> inbox = OpenFolder(store.get(), parent);
  EXPECT_EQ("Inbox", inbox ? StringProp(inbox.get(), PR_DISPLAY_NAME_W) : std::string());
}

// Two openings of one PST share its overlay: what one writes (properties,
// folders, settings, armed failures), the other reads at once, although it
// had read the overlay empty before.
TEST(PstStoreReads, WhatOneOpeningWritesTheOtherReads) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  RefPtr<IMsgStore> writer, reader;
  ASSERT_EQ(S_OK, OpenPst(path, &writer));
  ASSERT_EQ(S_OK, OpenPst(path, &reader));
  RefPtr<IMAPIFolder> seen = Subtree(reader.get());
  const ULONG tag = PROP_TAG(PT_BINARY, 0x6701);
  EXPECT_EQ("", BinaryProp(seen.get(), tag));
  const std::vector<std::string> before = ChildFolders(seen.get());

  RefPtr<IMAPIFolder> subtree = Subtree(writer.get());
  std::string guid("fedcba9876543210", 16);
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin.cb = 16;
  value.Value.bin.lpb = reinterpret_cast<LPBYTE>(guid.data());
  ASSERT_EQ(S_OK, HrSetOneProp(subtree.get(), &value));
  RefPtr<IMAPIFolder> added;
  ASSERT_EQ(S_OK, subtree->CreateFolder(FOLDER_GENERIC, u"Migrated", nullptr, nullptr,
                                        MAPI_UNICODE, added.Receive()));

  EXPECT_EQ(guid, BinaryProp(Subtree(reader.get()).get(), tag));
  const std::vector<std::string> after = ChildFolders(Subtree(reader.get()).get());
  EXPECT_EQ(before.size() + 1, after.size());

  StoreFile* writes = dynamic_cast<LocalStore*>(writer.get())->file();
  StoreFile* reads = dynamic_cast<LocalStore*>(reader.get())->file();
  int64_t limit = 0;
  ASSERT_EQ(S_OK, reads->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(kDefaultValueLimit, limit);
  EXPECT_EQ(S_OK, reads->CheckFault("GetProps", 0, 0));
  ASSERT_EQ(S_OK, writes->PutSetting("value_limit", 123));
  ASSERT_EQ(S_OK, reads->GetSetting("value_limit", kDefaultValueLimit, &limit));
  EXPECT_EQ(123, limit);
  // Armed once through one: the other hits it, then neither does.
  ASSERT_EQ(S_OK, writes->AddFault("GetProps", E_FAIL, 1, 0, 0));
  EXPECT_EQ(E_FAIL, reads->CheckFault("GetProps", 0, 0));
  EXPECT_EQ(S_OK, writes->CheckFault("GetProps", 0, 0));
  EXPECT_EQ(S_OK, reads->CheckFault("GetProps", 0, 0));
}

// Opening the PST and reading every folder and message writes nothing: no
// overlay is made until the first write, and once one is, a reading
// session leaves its bytes the same and no write-ahead log beside it.
TEST(PstStoreReads, ReadingLeavesTheOverlayUntouched) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  const std::string overlay = path + ".vxoverlay";
  const auto read_everything = [&] {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    const std::map<std::string, size_t> counts = FolderCounts(store.get());
    EXPECT_EQ(8u, counts.at("Inbox"));
    for (const std::string& id : AllMessages(store.get())) {
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      ULONG count = 0;
      LPSPropValue values = nullptr;
      EXPECT_TRUE(SUCCEEDED(message->GetProps(nullptr, 0, &count, &values)));
      MAPIFreeBuffer(values);
    }
    // A name looked up without creating it.
    const GUID set = {0x6C0FFEE1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID*>(&set);
    name.ulKind = MNID_ID;
    name.Kind.lID = 7;
    LPMAPINAMEID names[1] = {&name};
    LPSPropTagArray tags = nullptr;
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, store->GetIDsFromNames(1, names, 0, &tags));
    MAPIFreeBuffer(tags);
  };
  read_everything();
  EXPECT_FALSE(std::filesystem::exists(overlay));
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    EXPECT_FALSE(std::filesystem::exists(overlay));
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_LONG, 0x6702);
    value.Value.l = 7;
    ASSERT_EQ(S_OK, HrSetOneProp(Subtree(store.get()).get(), &value));
    EXPECT_TRUE(std::filesystem::exists(overlay));
  }
  const std::string created = FileBytes(overlay);
  ASSERT_FALSE(created.empty());
  read_everything();
  EXPECT_EQ(created, FileBytes(overlay));
  EXPECT_FALSE(std::filesystem::exists(overlay + "-wal"));
}

// Every folder below the root lists the subfolders and messages libpff
// lists for it, search folders (whose results live in a table of their
// own) among them.
TEST(PstStoreReads, EveryFolderListsWhatLibpffLists) {
  size_t search_folders = 0;
  for (const char* fixture : {"outlook-mail.pst", "dist-list.pst", "sample-contacts.pst"}) {
    SCOPED_TRACE(fixture);
    const std::string path = FixturePath(fixture).string();
    std::unique_ptr<PstStoreBase> base;
    ASSERT_EQ(S_OK, PstStoreBase::Open(path, &base));
    libpff_file_t* file = nullptr;
    ASSERT_EQ(1, libpff_file_initialize(&file, nullptr));
    ASSERT_EQ(1, libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, nullptr));
    std::vector<int64_t> pending = {base->RootId()};
    while (!pending.empty()) {
      const int64_t folder = pending.back();
      pending.pop_back();
      SCOPED_TRACE(testing::Message() << "folder 0x" << std::hex << folder);
      std::vector<int64_t> folders, messages;
      ASSERT_EQ(S_OK, base->Children(folder, MAPI_FOLDER, -1, &folders));
      ASSERT_EQ(S_OK, base->Children(folder, MAPI_MESSAGE, 0, &messages));
      libpff_item_t* item = nullptr;
      ASSERT_EQ(1, libpff_file_get_item_by_identifier(file, static_cast<uint32_t>(folder), &item, nullptr));
      int library_folders = -1, library_messages = -1;
      EXPECT_EQ(1, libpff_folder_get_number_of_sub_folders(item, &library_folders, nullptr));
      EXPECT_EQ(1, libpff_folder_get_number_of_sub_messages(item, &library_messages, nullptr));
      libpff_item_free(&item, nullptr);
      EXPECT_EQ(static_cast<size_t>(library_folders), folders.size());
      EXPECT_EQ(static_cast<size_t>(library_messages), messages.size());
      if ((folder & 0x1F) == 0x03) ++search_folders;
      pending.insert(pending.end(), folders.begin(), folders.end());
    }
    libpff_file_close(file, nullptr);
    libpff_file_free(&file, nullptr);
  }
  EXPECT_GE(search_folders, 4u);
}

// Sub's hierarchy lists Projects, its own parent, again: every folder is
// walked once under the folder that first lists it, whichever folder is
// opened first, and Sub's list of subfolders fails with the loop named in
// the trace.
TEST(PstStoreReads, AFolderTreeThatLoopsShowsEachFolderOnce) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("crafted/cycle.pst", "cycle.pst");
  std::string sub_id;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    RefPtr<IMAPIFolder> subtree = Subtree(store.get());
    RefPtr<IMAPIFolder> projects = OpenFolder(store.get(), ChildNamed(store.get(), subtree.get(), "Projects"));
    ASSERT_TRUE(projects);
    sub_id = ChildNamed(store.get(), projects.get(), "Sub");
    ASSERT_FALSE(sub_id.empty());
  }
  // A new opening that asks for Sub before anything else.
  std::vector<std::string> trace;
  static std::vector<std::string>* sink = nullptr;
  sink = &trace;
  MAPISetTraceSink([](const char* line) { sink->emplace_back(line); });
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, OpenById(store.get(), sub_id, 0, &object));
  RefPtr<IMAPIFolder> sub(static_cast<IMAPIFolder*>(object));
  RefPtr<IMAPITable> table;
  ASSERT_EQ(S_OK, sub->GetHierarchyTable(0, table.Receive()));
  LPSRowSet rows = nullptr;
  SPropTagArray columns{1, {PR_ENTRYID}};
  const auto loop_lines = [&] {
    return std::count_if(trace.begin(), trace.end(),
                         [](const std::string& line) { return line.find("a loop in its folder tree") != std::string::npos; });
  };
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, &rows));
  FreeProws(rows);
  const auto first = loop_lines();
  EXPECT_GT(first, 0);
  // Every later listing (another step's walk) fails the same way and hears
  // why, though the store found the loop long before.
  table.Release();
  ASSERT_EQ(S_OK, sub->GetHierarchyTable(0, table.Receive()));
  rows = nullptr;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, HrQueryAllRows(table.get(), &columns, nullptr, nullptr, 0, &rows));
  FreeProws(rows);
  EXPECT_GT(loop_lines(), first);
  MAPISetTraceSink(nullptr);

  // Each folder under the folder that first lists it, with its one mail.
  const std::string projects_id = BinaryProp(sub.get(), PR_PARENT_ENTRYID);
  RefPtr<IMAPIFolder> projects = OpenFolder(store.get(), projects_id);
  ASSERT_TRUE(projects);
  EXPECT_EQ("Projects", StringProp(projects.get(), PR_DISPLAY_NAME_W));
  EXPECT_EQ(BinaryProp(Subtree(store.get()).get(), PR_ENTRYID), BinaryProp(projects.get(), PR_PARENT_ENTRYID));
  EXPECT_EQ(std::vector<std::string>{sub_id}, ChildFolders(projects.get()));
  std::map<std::string, size_t> mails;
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  for (const std::string& id : ChildFolders(subtree.get())) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store.get(), id);
    mails[StringProp(folder.get(), PR_DISPLAY_NAME_W)] = Contents(folder.get()).size();
  }
  mails["Projects/Sub"] = Contents(sub.get()).size();
  EXPECT_EQ((std::map<std::string, size_t>{{"Inbox", 1}, {"Projects", 1}, {"Projects/Sub", 1}}), mails);
}

// A mail whose second attachment is listed but cannot be read opens with
// its readable parts, and every opening of it (the walk's, the
// translation's) hears which part was left out; the other mails tell of
// nothing.
TEST(PstStoreReads, EveryOpeningOfAMailHearsOfTheAttachmentLeftOut) {
  TempFolder temp;
  const std::string path = (temp.path() / "attachments.pst").string();
  std::ofstream(path, std::ios::binary) << MailboxPstWithDamagedAttachment(3, 1, 2);
  static std::vector<std::string>* sink = nullptr;
  std::vector<std::string> trace;
  sink = &trace;
  MAPISetTraceSink([](const char* line) { sink->emplace_back(line); });
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  std::map<std::string, std::vector<size_t>> heard;  // subject: lines per opening
  for (const std::string& id : AllMessages(store.get())) {
    for (int opening = 0; opening < 2; ++opening) {
      trace.clear();
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      RefPtr<IMAPITable> attachments;
      ASSERT_EQ(S_OK, message->GetAttachmentTable(0, attachments.Receive()));
      ULONG count = 0;
      ASSERT_EQ(S_OK, attachments->GetRowCount(0, &count));
      EXPECT_EQ(1u, count);
      const size_t left_out = static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
        return line.find("Attachment 1 of message") != std::string::npos && line.find("left out") != std::string::npos;
      }));
      heard[StringProp(message.get(), PR_SUBJECT_W)].push_back(left_out);
    }
  }
  MAPISetTraceSink(nullptr);
  const std::map<std::string, std::vector<size_t>> expected = {
      {"Mail 1", {0, 0}}, {"Mail 2", {1, 1}}, {"Mail 3", {0, 0}}};
  EXPECT_EQ(expected, heard);
}
