// What is written to a PST store goes to the overlay beside it and lives as
// long as that PST stays at its path; the PST itself is never written.
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "pst_test_support.h"

using namespace pst_test;

namespace {

// Checks that changes written to an opened PST land in a file beside it while the PST's own bytes
// stay the same. WriteChanges makes its changes through MAPI and returns what a later reader
// needs; ExpectChanges takes that record with a store and wants either all of the changes or none.
// The first two tests differ in what lies between those calls: the same path is opened again, or a
// copy elsewhere is opened. The others put a different PST at the path, and compare message sizes
// read from the object with those in the folder's table.
std::string Sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

// Together with the string name this identifies the named property. WriteChanges and ExpectChanges
// must ask for the same pair, or the lookup fails for a reason other than the one under test.
const GUID kMigrationSet = {0x1B2C3D4E, 0x5F60, 0x7182, {0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A}};

// The ids are raw entry id bytes held in strings, so they may contain NULs and need their size.
// The Inbox's id is kept so that ExpectChanges can open the same folder in another store without
// searching by name.
struct Written {
  std::string guid;
  // Stays 0 when the lookup hands back no tags, which the first test's range check then catches.
  ULONG named_id = 0;
  std::string new_message;
  std::string deleted_message;
  std::string inbox;
};

// Writes a GUID on the IPM root, a new named property, a new message in the
// Inbox and deletes one of the Inbox's PST messages.
Written WriteChanges(IMsgStore* store) {
  Written w;
  RefPtr<IMAPIFolder> subtree = Subtree(store);
  // The length is passed explicitly and must match the 16 set in cb below, since ExpectChanges
  // compares the whole string with the value read back.
  w.guid.assign("0123456789abcdef", 16);
  SPropValue value{};
  value.ulPropTag = PROP_TAG(PT_BINARY, 0x6701);
  value.Value.bin.cb = 16;
  value.Value.bin.lpb = reinterpret_cast<LPBYTE>(w.guid.data());
  // MAPI folders take property changes at once, so no SaveChanges follows here, unlike for the
  // message further down.
  EXPECT_EQ(S_OK, HrSetOneProp(subtree.get(), &value));

  MAPINAMEID name{};
  name.lpguid = const_cast<GUID*>(&kMigrationSet);
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = const_cast<char16_t*>(u"MigrationStamp");
  LPMAPINAMEID names[1] = {&name};
  LPSPropTagArray tags = nullptr;
  // MAPI_CREATE gives an unknown name a new id. ExpectChanges asks without it, so that its check
  // can't create the very name it looks for.
  EXPECT_EQ(S_OK, subtree->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
  if (tags != nullptr) w.named_id = PROP_ID(tags->aulPropTag[0]);
  MAPIFreeBuffer(tags);

  for (const std::string& id : ChildFolders(subtree.get())) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store, id);
    if (StringProp(folder.get(), PR_DISPLAY_NAME_W) == "Inbox") w.inbox = id;
  }
  RefPtr<IMAPIFolder> inbox = OpenFolder(store, w.inbox);
  RefPtr<IMessage> message;
  EXPECT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, message.Receive()));
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<char16_t*>(u"Written after migration");
  EXPECT_EQ(S_OK, HrSetOneProp(message.get(), &subject));
  EXPECT_EQ(S_OK, message->SaveChanges(0));
  // Read only after SaveChanges, because a MAPI store need not give a new message its entry id
  // before it is saved.
  w.new_message = BinaryProp(message.get(), PR_ENTRYID);

  // This list is read after the save, so it can hold the new message as well. The entry taken from
  // its front has to be one of the PST's own, as ExpectChanges wants the new message present and
  // the deleted one gone.
  const std::vector<std::string> contents = Contents(inbox.get());
  w.deleted_message = contents.front();
  // Points into the string held by w, which must stay unchanged until DeleteMessages returns.
  SBinary bin{static_cast<ULONG>(w.deleted_message.size()),
              reinterpret_cast<LPBYTE>(w.deleted_message.data())};
  ENTRYLIST list{1, &bin};
  EXPECT_EQ(S_OK, inbox->DeleteMessages(&list, 0, nullptr, 0));
  return w;
}

// Compares ids byte for byte, so the checks rely on a message keeping the same entry id bytes
// after the store is reopened.
bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether every change of w shows in the store.
void ExpectChanges(IMsgStore* store, const Written& w, bool present) {
  RefPtr<IMAPIFolder> subtree = Subtree(store);
  // A missing property is expected to read as an empty string, which the 16 bytes written can't be
  // confused with.
  EXPECT_EQ(present ? w.guid : std::string(), BinaryProp(subtree.get(), PROP_TAG(PT_BINARY, 0x6701)));
  MAPINAMEID name{};
  name.lpguid = const_cast<GUID*>(&kMigrationSet);
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = const_cast<char16_t*>(u"MigrationStamp");
  LPMAPINAMEID names[1] = {&name};
  LPSPropTagArray tags = nullptr;
  // An unknown name gives a warning, not a failure, and tags may still be allocated. That is why
  // the exact code is compared and the array is freed in both cases.
  const HRESULT hr = subtree->GetIDsFromNames(1, names, 0, &tags);
  EXPECT_EQ(present ? S_OK : MAPI_W_ERRORS_RETURNED, hr);
  if (tags != nullptr && present) {
    EXPECT_EQ(w.named_id, PROP_ID(tags->aulPropTag[0]));
  }
  MAPIFreeBuffer(tags);
  RefPtr<IMAPIFolder> inbox = OpenFolder(store, w.inbox);
  const std::vector<std::string> contents = Contents(inbox.get());
  EXPECT_EQ(present, Contains(contents, w.new_message));
  // The reverse of the line above: where the changes must not show, the deleted message has to be
  // back in the list.
  EXPECT_EQ(!present, Contains(contents, w.deleted_message));
}

}  // namespace

TEST(PstOverlay, ChangesSurviveReopeningAndNeverTouchThePst) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  const std::string before = Sha256(path);
  Written written;
  {
    // The inner block releases the store, so the hash below is taken after closing and the second
    // open can't lean on this object.
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    written = WriteChanges(store.get());
    ExpectChanges(store.get(), written, true);
  }
  // Ids of named properties start at 0x8000, below which lie the fixed tags.
  EXPECT_GT(written.named_id, 0x8000u);
  EXPECT_TRUE(std::filesystem::exists(path + ".vxoverlay"));
  EXPECT_EQ(before, Sha256(path));
  RefPtr<IMsgStore> reopened;
  ASSERT_EQ(S_OK, OpenPst(path, &reopened));
  ExpectChanges(reopened.get(), written, true);
  // The new name reads back under its id.
  RefPtr<IMAPIFolder> subtree = Subtree(reopened.get());
  // Only the id half of the tag matters when asking for a name, so the type is left unspecified.
  SPropTagArray ask{1, {PROP_TAG(PT_UNSPECIFIED, written.named_id)}};
  LPSPropTagArray asked = &ask;
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  ASSERT_EQ(S_OK, subtree->GetNamesFromIDs(&asked, nullptr, 0, &count, &names));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(MNID_STRING, names[0]->ulKind);
  EXPECT_EQ(std::u16string(u"MigrationStamp"), std::u16string(names[0]->Kind.lpwstrName));
  MAPIFreeBuffer(names);
}

TEST(PstOverlay, OneStatePerFile) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  // A separate directory lets the copy keep the same file name, leaving the path as the
  // difference.
  std::filesystem::create_directories(temp.path() / "second-user");
  const std::string copy = (temp.path() / "second-user" / "outlook-mail.pst").string();
  Written written;
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    written = WriteChanges(store.get());
  }
  // Copies the PST alone and not the overlay beside it, so the copy must show the fixture's
  // original state.
  std::filesystem::copy_file(path, copy);
  RefPtr<IMsgStore> other;
  ASSERT_EQ(S_OK, OpenPst(copy, &other));
  ExpectChanges(other.get(), written, false);
}

TEST(PstOverlay, ReplacedPstSetsTheOverlayAside) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  {
    RefPtr<IMsgStore> store;
    ASSERT_EQ(S_OK, OpenPst(path, &store));
    WriteChanges(store.get());
  }
  // Puts another PST at the old path while the overlay written for the first one still lies beside
  // it.
  temp.CopyFixture("dist-list.pst", "outlook-mail.pst");
  TraceCapture trace;
  RefPtr<IMsgStore> store;
  const HRESULT hr = OpenPst(path, &store);
  // Stopped before the result is asserted, so the captured lines cover just this one open.
  trace.Stop();
  ASSERT_EQ(S_OK, hr);
  bool warned = false;
  for (const std::string& line : trace.lines()) warned = warned || line.find("set aside") != std::string::npos;
  EXPECT_TRUE(warned);
  size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; whatever follows "aside-" is left open.
    if (entry.path().filename().string().rfind("outlook-mail.pst.vxoverlay.aside-", 0) == 0) ++aside;
  }
  EXPECT_EQ(1u, aside);
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  // The value written for the first PST must not show through the one that replaced it.
  EXPECT_EQ(std::string(), BinaryProp(subtree.get(), PROP_TAG(PT_BINARY, 0x6701)));
}

// Every PST message reads the size the file gives it, in its object and in
// its folder's table; a message changed and saved but kept open still reads
// a size, the one its reopening and the table read.
TEST(PstOverlay, MessageSizesOfPstMessagesAndOfSavedChanges) {
  TempFolder temp;
  const std::string path = temp.CopyFixture("outlook-mail.pst");
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, OpenPst(path, &store));
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  std::string changed_id;
  RefPtr<IMAPIFolder> changed_folder;
  size_t messages = 0;
  // Finds the message's row in a freshly opened contents table and returns its size, or -1 when
  // the row or its size is missing; no real size equals that.
  auto table_size = [](IMAPIFolder* folder, const std::string& entry_id) {
    IMAPITable* raw = nullptr;
    EXPECT_EQ(S_OK, folder->GetContentsTable(0, &raw));
    RefPtr<IMAPITable> table(raw);
    // Laid out like an SPropTagArray: the count, then the tags. Their order makes values[0] the
    // entry id and values[1] the size.
    ULONG columns[3] = {2, PR_ENTRYID, PR_MESSAGE_SIZE};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0, &rows));
    LONG size = -1;
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      // The tag is checked too, because MAPI returns a column without a value under an error type,
      // and its union then holds no size.
      if (std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb) == entry_id &&
          values[1].ulPropTag == PR_MESSAGE_SIZE) {
        size = values[1].Value.l;
      }
    }
    FreeProws(rows);
    return size;
  };
  for (const std::string& folder_id : ChildFolders(subtree.get())) {
    RefPtr<IMAPIFolder> folder = OpenFolder(store.get(), folder_id);
    for (const std::string& id : Contents(folder.get())) {
      IUnknown* object = nullptr;
      ASSERT_EQ(S_OK, OpenById(store.get(), id, 0, &object));
      RefPtr<IMessage> message(static_cast<IMessage*>(object));
      const LONG size = LongProp(message.get(), PR_MESSAGE_SIZE, -1);
      SCOPED_TRACE(StringProp(message.get(), PR_SUBJECT_W));
      EXPECT_GT(size, 0);
      EXPECT_EQ(size, table_size(folder.get(), id));
      ++messages;
      // The first message found is the one changed later; its folder is kept beyond the loop so
      // that its table can be read again.
      if (changed_id.empty()) {
        changed_id = id;
        changed_folder.Assign(folder.get());
      }
    }
  }
  ASSERT_GT(messages, 0u);

  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, OpenById(store.get(), changed_id, MAPI_MODIFY, &object));
  RefPtr<IMessage> message(static_cast<IMessage*>(object));
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<char16_t*>(u"Renamed in the overlay");
  ASSERT_EQ(S_OK, HrSetOneProp(message.get(), &subject));
  // Keeps the object usable after the save, so the next line reads the size from this same message
  // and not from a reopened one.
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  const LONG saved = LongProp(message.get(), PR_MESSAGE_SIZE, -1);
  EXPECT_GT(saved, 0);
  EXPECT_EQ(saved, table_size(changed_folder.get(), changed_id));
  // Opened a second time while the changed message is still held, so that both objects and the
  // table must agree on one size.
  ASSERT_EQ(S_OK, OpenById(store.get(), changed_id, 0, &object));
  RefPtr<IMessage> reopened(static_cast<IMessage*>(object));
  EXPECT_EQ(saved, LongProp(reopened.get(), PR_MESSAGE_SIZE, -1));
}
