/*
 * Builds the surroundings of a sync test: JSON text for a mailbox, a store file that an external
 * tool imports from it, and the store opened through the message-store library. The document
 * builders nest, with properties going into messages, messages into folders and folders into a
 * mailbox, whose text ImportStore writes to disk. SetUp has to install the library and start MAPI
 * before a store can be opened, and TearDown ends MAPI and resets the redirections. The lookup
 * helpers then walk folders and messages to give a test its objects.
 */
#include "calsync/sync_host_fixture.h"

#include <fstream>
#include <utility>

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "support/child_process.h"
#include "support/store_library.h"
#include "utilities/stream_helpers.h"

namespace synchost {

namespace {

// The tool's exit status, or -1 when it did not exit normally.
int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), MAPISTORE_TOOL);
  return test_child::RunToExit(std::move(args));
}

// Adds the quotes but escapes nothing, so text must hold no quote mark or backslash; otherwise the
// document is no longer valid JSON.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string TextProp(const char* tag, const std::string& text) {
  return "{\"tag\": " + Quoted(tag) + ", \"value\": " + Quoted(text) + "}";
}
std::string ClassProp(const std::string& message_class) { return TextProp("0x001A001F", message_class); }
std::string TimeProp(const char* tag, const std::string& time) {
  return "{\"tag\": " + Quoted(tag) + ", \"value\": " + Quoted(time) + "}";
}
// A named property has no fixed tag, so the member gives the property set's GUID, the id within
// the set and the type. The id is 33334 for the end and 33333 for the start.
std::string ClipProp(bool end, const std::string& time) {
  return std::string("{\"guid\": \"{00062002-0000-0000-C000-000000000046}\", \"lid\": ") + (end ? "33334" : "33333") +
         ", \"type\": \"PT_SYSTIME\", \"value\": " + Quoted(time) + "}";
}
// Like ClipProp, but the property is identified by a name instead of a number. The value is a GUID
// as text, which is why each run GUID exists both as a constant and as a matching string.
std::string StampProp(const char* guid) {
  return std::string("{\"guid\": \"{56DF58C7-9CB7-4E4B-839D-34F216AC6213}\", \"name\": \"PR_MIGRATED_TO\", ") +
         "\"type\": \"PT_CLSID\", \"value\": " + Quoted(guid) + "}";
}
std::string MessageDoc(const std::string& properties) { return "{\"properties\": [" + properties + "]}"; }
std::string FolderDoc(const std::string& name, const std::string& container_class, const std::string& messages,
                   const std::string& subfolders) {
  return "{\"name\": " + Quoted(name) + ", \"properties\": [" + TextProp("0x3613001F", container_class) +
         "], \"messages\": [" + messages + "], \"folders\": [" + subfolders + "]}";
}
std::string MailboxDoc(const std::string& store_name, const std::string& folders) {
  // The separating comma belongs to the store member, so the document stays valid JSON whether or
  // not that member is there.
  const std::string store =
      store_name.empty() ? "" : "\"store\": {\"properties\": [" + TextProp("0x3001001F", store_name) + "]}, ";
  return "{" + store + "\"default_folders\": true, \"folders\": [{\"name\": \"Top of Information Store\", " +
         "\"folders\": [" + folders + "]}]}";
}

HRESULT EventRecorder::Notify(unsigned event_id, const void* data) {
  std::string text;
  // What data points to depends on the event. It is read as UTF-16 text for ids 8 to 11 only; for
  // another id the cast could read unrelated memory, so that event is kept with empty text.
  if (data != nullptr && (event_id == 8 || event_id == 9 || event_id == 10 || event_id == 11)) {
    text = Utf16ToUtf8(static_cast<const char16_t*>(data));
  }
  events.emplace_back(event_id, text);
  return S_OK;
}

std::vector<unsigned> EventRecorder::ids() const {
  std::vector<unsigned> found;
  for (const auto& event : events) found.push_back(event.first);
  return found;
}

void SyncHostTest::SetUp() {
  MailUploadTest::SetUp();
  // The configuration directory and the registry file are moved into the test's folder before the
  // library is installed and MAPI starts, so those steps work on the test's own settings.
  setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("registry"));
  ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
  ResetOutlookCachesForTesting();
  ASSERT_EQ(S_OK, MapiInit(&init_flags_));
  ASSERT_EQ(S_OK, notifier_->Register(&recorder_));
  PrepareRun(TestMailboxSpec());
}

void SyncHostTest::TearDown() {
  // TearDown runs even when an ASSERT stopped SetUp early. The flags are then still 0 if MapiInit
  // was not reached, and there is nothing to clean up.
  if (init_flags_ != 0) {
    EXPECT_EQ(S_OK, MapiCleanup(&init_flags_));
  }
  SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
  ResetOutlookCachesForTesting();
  // The environment belongs to the whole process, so the variable must not go on pointing into
  // this test's folder.
  unsetenv("XDG_CONFIG_HOME");
  MailUploadTest::TearDown();
}

RefPtr<IMsgStore> SyncHostTest::ImportStore(const std::string& name, const std::string& document) {
  const std::string path = folder_.File(name + ".json");
  // The temporary stream closes at the end of this statement, which puts the document on disk
  // before the tool reads it.
  std::ofstream(path) << document;
  EXPECT_EQ(0, RunTool({"import", path, folder_.File(name + ".db")})) << document;
  return OpenStore(name);
}

// Fetches the opener by its export name and casts it to OpenFn, whose signature must match the
// library's. When the export is absent the test is marked failed but goes on, and the caller gets
// a null store, so tests check the result before using it.
RefPtr<IMsgStore> SyncHostTest::OpenStore(const std::string& name) {
  using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
  void* open = nullptr;
  EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &open));
  RefPtr<IMsgStore> store;
  if (open != nullptr) {
    EXPECT_EQ(S_OK, reinterpret_cast<OpenFn>(open)(folder_.File(name + ".db").c_str(), 0, store.Receive()));
  }
  return store;
}

RefPtr<IMAPIFolder> SyncHostTest::FolderNamed(IMsgStore* store, const std::string& name) {
  RefPtr<IMAPIFolder> folder = FindFolder(store, name);
  if (!folder) ADD_FAILURE() << "no folder " << name;
  return folder;
}

RefPtr<IMAPIFolder> SyncHostTest::FindFolder(IMsgStore* store, const std::string& name) {
  RefPtr<IMAPIFolder> root;
  RefPtr<IFolderIterator> walk;
  // A failure here looks the same as an absent folder, so "no folder" from FolderNamed can also
  // mean that the walk could not start.
  if (FAILED(GetIPMRootFolder(store, root.Receive())) ||
      FAILED(CreateFilteredFoldersRecursiveIterator(root.get(), false, nullptr, walk.Receive()))) {
    return RefPtr<IMAPIFolder>();
  }
  bool has_current = false;
  while (SUCCEEDED(walk->MoveNext(&has_current)) && has_current) {
    RefPtr<IMAPIFolder> folder;
    CoTaskMemStringW display;
    // A folder whose name cannot be read is passed over and the walk goes on. The comparison is
    // exact, including case.
    if (SUCCEEDED(walk->GetCurrent(folder.Receive())) &&
        SUCCEEDED(GetPropertyString(folder.get(), PR_DISPLAY_NAME_W, display.Receive())) &&
        Utf16ToUtf8(display.get()) == name) {
      return folder;
    }
  }
  return RefPtr<IMAPIFolder>();
}

std::vector<RefPtr<IMessage>> SyncHostTest::Messages(IMAPIFolder* folder) {
  std::vector<RefPtr<IMessage>> messages;
  RefPtr<IMessageIterator> walk;
  if (FAILED(CreateFolderMessageIterator(folder, nullptr, nullptr, walk.Receive()))) return messages;
  bool has_current = false;
  while (SUCCEEDED(walk->MoveNext(&has_current)) && has_current) {
    RefPtr<IMessage> message;
    // A message that cannot be opened fails the test but still takes its place as an entry, so the
    // others keep their index.
    EXPECT_EQ(S_OK, walk->GetCurrent(false, message.Receive()));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<std::string> SyncHostTest::Subjects(IMessageIterator* items) {
  std::vector<std::string> subjects;
  bool has_current = false;
  while (SUCCEEDED(items->MoveNext(&has_current)) && has_current) {
    RefPtr<IMessage> message;
    CoTaskMemStringW subject;
    // An item that cannot be opened or has no readable subject is left out without failing the
    // test, so the result can be shorter than the list of items.
    if (SUCCEEDED(items->GetCurrent(true, message.Receive())) &&
        SUCCEEDED(GetPropertyString(message.get(), PR_SUBJECT_W, subject.Receive()))) {
      subjects.push_back(Utf16ToUtf8(subject.get()));
    }
  }
  return subjects;
}

RefPtr<SyncNamedPropTags> SyncHostTest::Tags(IMsgStore* store) {
  RefPtr<SyncNamedPropTags> tags;
  EXPECT_EQ(S_OK, SyncNamedPropTags::CreateInstance(store, tags.Receive()));
  return tags;
}

OwnedPtr<VCalConnection::ResponseData> SyncHostTest::Response(VDSTATUS status, const std::string& body,
                                                             int32_t auth_status) {
  VCalConnection::ResponseData* created = nullptr;
  EXPECT_EQ(S_OK, VCalConnection::ResponseData::CreateInstance(auth_status, &created));
  OwnedPtr<VCalConnection::ResponseData> response(created);
  RefPtr<MemoryStream> stream;
  if (!body.empty()) {
    EXPECT_EQ(S_OK, GetStreamFromString(Utf8ToUtf16(body).c_str(), stream.Receive()));
  }
  EXPECT_EQ(S_OK, response->SetResponseData(status, nullptr, stream.get()));
  return response;
}

}  // namespace synchost
