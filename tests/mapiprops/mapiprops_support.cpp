/*
 * Gives each test its own settings, registry file and trace, binds the message-store library, and
 * builds stores, folders and messages through it. The order matters: the surroundings are prepared
 * before MapiInit, and MapiCleanup runs before they are taken away. Stores are opened through
 * functions looked up in the bound module, and the folder and message helpers work on the objects
 * those stores return. The helpers report most failures as gtest expectations and still return, so
 * a caller can be handed an empty pointer or string.
 */
#include "mapiprops_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "mapi/local_store/local_objects.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/store_library.h"

namespace mapiprops {

namespace {

// Function must match the real signature of the export, because the cast from a plain address
// cannot check it.
template <typename Function>
Function Export(const char* name) {
  void* address = nullptr;
  EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), name, &address)) << name;
  return reinterpret_cast<Function>(address);
}

// The environment variable wins at run time; without it the path compiled in under the same name
// is used.
std::filesystem::path FixturePath(const std::string& name) {
  const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
  return std::filesystem::path(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) / "pst" / name;
}

// The caller owns the result and frees it with MAPIFreeBuffer. A property that is absent or cannot
// be read gives null without failing the test.
LPSPropValue ReadOne(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(Mapi().HrGetOneProp(prop, tag, &value))) return nullptr;
  return value;
}

}  // namespace

const MapiEntryPoints& Mapi() { return MAPISubsystem::Functions(); }

void BoundTest::SetUp() {
  PrepareFolder();
  Bind();
}

void BoundTest::PrepareFolder() {
  ASSERT_TRUE(folder_.ok());
  // The 1 replaces a value that is already set, so settings go to the test's folder whatever the
  // surrounding environment says.
  setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  const std::string registry = folder_.File("registry");
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, registry);
  ASSERT_TRUE(trace_.Start(folder_.path()));
  ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
  ResetOutlookCachesForTesting();
}

void BoundTest::Bind() { ASSERT_EQ(S_OK, MapiInit(&init_flags_)); }

void BoundTest::TearDown() {
  // init_flags_ starts at 0 and is filled by MapiInit, so a test that never got as far as binding
  // skips the cleanup.
  if (init_flags_ != 0) {
    EXPECT_EQ(S_OK, MapiCleanup(&init_flags_));
  }
  trace_.Stop();
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  ResetOutlookCachesForTesting();
  unsetenv("XDG_CONFIG_HOME");
}

// The file is opened twice: first directly, to create it and write the limits, then by the bound
// library, whose object is returned.
RefPtr<IMsgStore> BoundTest::NewStore(const std::string& name, const std::map<std::string, int64_t>& limits) {
  const std::string path = folder_.File(name);
  {
    // The inner block ends before the second open, so the direct store is released and the library
    // finds the limits already in the file.
    RefPtr<IMsgStore> created;
    EXPECT_EQ(S_OK, OpenLocalMsgStore(path.c_str(), MAPI_CREATE, created.Receive()));
    // This store comes from the OpenLocalMsgStore called directly, not from the bound module,
    // which is what lets the cast reach its file.
    auto* local = dynamic_cast<LocalStore*>(created.get());
    for (const auto& [setting, value] : limits) EXPECT_EQ(S_OK, local->file()->PutSetting(setting.c_str(), value));
  }
  using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
  RefPtr<IMsgStore> store;
  // Flags 0 instead of MAPI_CREATE: the file has to exist by now.
  EXPECT_EQ(S_OK, Export<OpenFn>("OpenLocalMsgStore")(path.c_str(), 0, store.Receive()));
  return store;
}

RefPtr<IMsgStore> BoundTest::OpenPst(const std::string& fixture) {
  const std::string path = folder_.File(fixture);
  // The test works on a copy, so names or messages it adds never reach the shared fixture.
  std::filesystem::copy_file(FixturePath(fixture), path);
  // copy_file carries over the permissions of the source, so a read-only fixture would give a copy
  // that cannot be written.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  SPropValue section{};
  section.ulPropTag = PR_PST_PATH_A;
  section.Value.lpszA = const_cast<char*>(path.c_str());
  RefPtr<IMsgStore> store;
  EXPECT_EQ(S_OK, Export<decltype(&OpenPstMsgStore)>("OpenPstMsgStore")(1, &section, 0, store.Receive()));
  return store;
}

MapiStoreCounters BoundTest::Counters(IMsgStore* store) {
  MapiStoreCounters counters{};
  EXPECT_EQ(S_OK, Export<decltype(&MAPIGetStoreCounters)>("MAPIGetStoreCounters")(store, &counters));
  return counters;
}

RefPtr<IMAPIFolder> RootOf(IMsgStore* store) {
  ULONG type = 0;
  IUnknown* root = nullptr;
  // In MAPI an empty entry id passed to a store's OpenEntry means the root folder.
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, &root));
  return RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(root));
}

// The parameter is the general IMAPIProp, but the cast below is unchecked, so the object passed
// must really be a container.
RefPtr<IMAPIFolder> OpenFolder(IMAPIProp* container, const std::string& entry_id) {
  ULONG type = 0;
  IUnknown* object = nullptr;
  EXPECT_EQ(S_OK, static_cast<IMAPIContainer*>(container)->OpenEntry(
                      static_cast<ULONG>(entry_id.size()), reinterpret_cast<const ENTRYID*>(entry_id.data()),
                      &IID_IMAPIFolder, MAPI_MODIFY, &type, &object));
  return RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(object));
}

// Looks at direct children only and opens the first one whose name matches exactly.
RefPtr<IMAPIFolder> ChildFolder(IMAPIFolder* parent, const std::u16string& name) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, parent->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  SRowSetPtr rows;
  EXPECT_EQ(S_OK, Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.Receive()));
  for (ULONG i = 0; rows.get() != nullptr && i < rows.get()->cRows; ++i) {
    const SPropValue* values = rows.get()->aRow[i].lpProps;
    // A row without the property carries an error value in that column, and its union then holds a
    // code instead of a string. The tag is therefore compared before lpszW is read.
    if (values[1].ulPropTag == PR_DISPLAY_NAME_W && name == values[1].Value.lpszW) {
      return OpenFolder(parent, std::string(reinterpret_cast<const char*>(values[0].Value.bin.lpb),
                                            values[0].Value.bin.cb));
    }
  }
  return RefPtr<IMAPIFolder>();
}

RefPtr<IMAPIFolder> AddFolder(IMAPIFolder* parent, const std::u16string& name) {
  IMAPIFolder* folder = nullptr;
  EXPECT_EQ(S_OK, parent->CreateFolder(FOLDER_GENERIC, name.c_str(), nullptr, nullptr, 0, &folder));
  return RefPtr<IMAPIFolder>(folder);
}

std::string AddMessage(IMAPIFolder* folder, const std::u16string& subject, bool associated) {
  RefPtr<IMessage> message;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, associated ? MAPI_ASSOCIATED : 0, message.Receive()));
  SPropValue values[2]{};
  values[0].ulPropTag = PR_SUBJECT_W;
  values[0].Value.lpszW = const_cast<char16_t*>(subject.c_str());
  // Flags of 0 leave MSGFLAG_READ clear, so the message starts out unread. They are set before the
  // first save.
  values[1].ulPropTag = PR_MESSAGE_FLAGS;
  values[1].Value.l = 0;
  EXPECT_EQ(S_OK, message->SetProps(2, values, nullptr));
  EXPECT_EQ(S_OK, message->SaveChanges(0));
  // The id is read after SaveChanges, because a new message need not have an entry id before it is
  // saved.
  return EntryIdOf(message.get());
}

std::string EntryIdOf(IMAPIProp* prop) {
  LPSPropValue value = ReadOne(prop, PR_ENTRYID);
  if (value == nullptr) return std::string();
  std::string bytes(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  Mapi().MAPIFreeBuffer(value);
  return bytes;
}

std::string DisplayName(IMAPIProp* prop) {
  LPSPropValue value = ReadOne(prop, PR_DISPLAY_NAME_W);
  if (value == nullptr) return std::string();
  std::string name = Utf16ToUtf8(value->Value.lpszW);
  Mapi().MAPIFreeBuffer(value);
  return name;
}

LONG MessageFlags(IMAPIProp* prop) {
  LPSPropValue value = ReadOne(prop, PR_MESSAGE_FLAGS);
  // A failed read gives -1, which has every bit set, so a test of a single flag would succeed on
  // it; compare with -1 where that matters.
  const LONG flags = value != nullptr ? value->Value.l : -1;
  Mapi().MAPIFreeBuffer(value);
  return flags;
}

// Opens a table for each call, so the count reflects deletions made since the last one. Flags 0
// selects the ordinary contents, without associated messages.
ULONG ContentCount(IMAPIFolder* folder) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, table.Receive()));
  ULONG count = 0;
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  return count;
}

}  // namespace mapiprops
