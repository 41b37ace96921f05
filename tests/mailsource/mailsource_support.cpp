/*
 * Builds local mailboxes, finds folders and messages in them, and drives the upload controller
 * over them for the mail source tests. Property values made by the small builders go through
 * SaveMessage into a folder, and the walks hand the content back as display names and subjects.
 * Folder lookups start at the IPM subtree and go down by display name, while a message is found
 * again by the entry id that saving it returned. Checks here are EXPECT, so a failed step is
 * recorded and the helper carries on, often with a null or empty result.
 */
#include "mailsource/mailsource_support.h"

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/prop_object.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/module_loader.h"
#include "platform/code_page.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"

namespace mailsource {

using mapiprops::AddFolder;
using mapiprops::EntryIdOf;
using mapiprops::Mapi;

// The weekday stays zero because SystemTimeToFileTime ignores it. A date that does not exist, such
// as 30 February, fails the check, and the ticks then come from a zero FILETIME.
uint64_t Ticks(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME time{};
  time.wYear = static_cast<uint16_t>(year);
  time.wMonth = static_cast<uint16_t>(month);
  time.wDay = static_cast<uint16_t>(day);
  time.wHour = static_cast<uint16_t>(hour);
  time.wMinute = static_cast<uint16_t>(minute);
  time.wSecond = static_cast<uint16_t>(second);
  FILETIME file_time{};
  EXPECT_EQ(S_OK, SystemTimeToFileTime(&time, &file_time));
  return FileTimeToTicks(file_time);
}

uint64_t NowTicks() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FileTimeToTicks(now);
}

// The value borrows the text, so the string has to outlive each use of the value. The const_cast
// is there only because lpszW is declared non-const.
SPropValue TextProp(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<char16_t*>(text);
  return value;
}

SPropValue LongProp(ULONG tag, LONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = number;
  return value;
}

SPropValue TimeProp(ULONG tag, uint64_t ticks) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ft = TicksToFileTime(ticks);
  return value;
}

std::string Utf8(const char16_t* text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }

std::string TextOf(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(Mapi().HrGetOneProp(prop, tag, &value))) return std::string();
  // The whole tag is compared, type included, so a value that came back under another type is not
  // read as a wide string.
  std::string text = value->ulPropTag == tag ? Utf8(value->Value.lpszW) : std::string();
  Mapi().MAPIFreeBuffer(value);
  return text;
}

void MailSourceTest::TearDown() {
  cache_.Release();
  BoundTest::TearDown();
}

RefPtr<IMAPIFolder> MailSourceTest::Subtree(IMsgStore* store) {
  RefPtr<IMAPIFolder> subtree;
  EXPECT_EQ(S_OK, GetIPMRootFolder(store, subtree.Receive()));
  return subtree;
}

// Takes the first row whose name matches exactly, case included. Null stands for a failed table
// read as well as for no match.
RefPtr<IMAPIFolder> MailSourceTest::Child(IMAPIFolder* parent, const std::u16string& name) {
  RefPtr<IMAPITable> table;
  if (FAILED(parent->GetHierarchyTable(0, table.Receive()))) return RefPtr<IMAPIFolder>();
  // The column order decides the row layout: props[0] is the entry id and props[1] the name.
  SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  if (FAILED(Mapi().HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows))) {
    return RefPtr<IMAPIFolder>();
  }
  RefPtr<IMAPIFolder> found;
  for (ULONG i = 0; i < rows->cRows && !found; ++i) {
    const SPropValue* props = rows->aRow[i].lpProps;
    // A column without a value comes back with an error type in its tag, so the tag is checked
    // before the string pointer is read.
    if (props[1].ulPropTag != PR_DISPLAY_NAME_W || name != props[1].Value.lpszW) continue;
    // An entry id is binary and may hold zero bytes, hence the explicit length.
    found = mapiprops::OpenFolder(parent, std::string(reinterpret_cast<const char*>(props[0].Value.bin.lpb),
                                                      props[0].Value.bin.cb));
  }
  Mapi().FreeProws(rows);
  return found;
}

// An empty path gives the IPM subtree itself. The walk stops at the first missing name, but the
// failure text names the last one of the path: for {A, B} it says B even when A is missing.
RefPtr<IMAPIFolder> MailSourceTest::FolderAt(IMsgStore* store, const std::vector<std::u16string>& path) {
  RefPtr<IMAPIFolder> folder = Subtree(store);
  for (const std::u16string& name : path) {
    if (!folder) break;
    folder = Child(folder.get(), name);
  }
  EXPECT_TRUE(folder) << "no folder " << (path.empty() ? std::string() : Utf16ToUtf8(path.back()));
  return folder;
}

RefPtr<IMsgStore> MailSourceTest::NewMailbox(const std::string& name) {
  RefPtr<IMsgStore> store = NewStore(name);
  void* address = nullptr;
  EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "HrValidateIPMSubtree", &address));
  ULONG count = 0;
  LPSPropValue values = nullptr;
  LPMAPIERROR error = nullptr;
  // Runs before the subtree is opened, since the folders below are added under it and the Inbox is
  // looked up there.
  EXPECT_EQ(S_OK, reinterpret_cast<decltype(&HrValidateIPMSubtree)>(address)(store.get(), 0, &count, &values, &error));
  Mapi().MAPIFreeBuffer(values);
  RefPtr<IMAPIFolder> subtree = Subtree(store.get());
  RefPtr<IMAPIFolder> junk = AddFolder(subtree.get(), u"Junk E-mail");
  RefPtr<IMAPIFolder> sync_issues = AddFolder(subtree.get(), u"Sync Issues");
  RefPtr<IMAPIFolder> conflicts = AddFolder(sync_issues.get(), u"Conflicts");
  RefPtr<IMAPIFolder> local = AddFolder(sync_issues.get(), u"Local Failures");
  RefPtr<IMAPIFolder> server = AddFolder(sync_issues.get(), u"Server Failures");
  // Conflicts, Sync Issues, Local Failures, Server Failures, Junk E-mail.
  std::string ids[5] = {EntryIdOf(conflicts.get()), EntryIdOf(sync_issues.get()), EntryIdOf(local.get()),
                        EntryIdOf(server.get()), EntryIdOf(junk.get())};
  // These entries point into the strings of ids, so ids must stay alive and unchanged until
  // SetProps has run.
  SBinary binaries[5];
  for (int i = 0; i < 5; ++i) {
    binaries[i].cb = static_cast<ULONG>(ids[i].size());
    binaries[i].lpb = reinterpret_cast<BYTE*>(ids[i].data());
  }
  // The property carries no names, only positions: index 0 is read as Conflicts and index 4 as
  // Junk E-mail. Reordering ids would register the wrong folders.
  SPropValue ren{};
  ren.ulPropTag = PR_ADDITIONAL_REN_ENTRYIDS;
  ren.Value.MVbin.cValues = 5;
  ren.Value.MVbin.lpbin = binaries;
  RefPtr<IMAPIFolder> inbox = Child(subtree.get(), u"Inbox");
  EXPECT_EQ(S_OK, inbox->SetProps(1, &ren, nullptr));
  return store;
}

// The export is found by name at run time, so nothing checks OpenFn against the real signature;
// the two have to be kept in step by hand.
RefPtr<IMsgStore> MailSourceTest::Reopen(const std::string& name) {
  using OpenFn = HRESULT (*)(const char*, ULONG, IMsgStore**);
  void* address = nullptr;
  EXPECT_EQ(S_OK, GetModuleExport(MAPISubsystem::MapiModule(), "OpenLocalMsgStore", &address));
  RefPtr<IMsgStore> store;
  EXPECT_EQ(S_OK, reinterpret_cast<OpenFn>(address)(folder_.File(name).c_str(), 0, store.Receive()));
  return store;
}

int64_t MailSourceTest::ObjectId(StoreFile* file, const std::string& entry_id) {
  int64_t id = 0;
  EXPECT_TRUE(ParseEntryId(file->uid(), static_cast<ULONG>(entry_id.size()), entry_id.data(), &id));
  return id;
}

// The first call makes cache_ from its store, and later calls reuse it whatever store they pass,
// until it is released.
RefPtr<MigrationEmailUploadController> MailSourceTest::Controller(IMsgStore* store, const ControllerOptions& options) {
  if (!cache_) {
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store, cache_.Receive()));
  }
  DynamicArray<char16_t*> excluded;
  // The array holds pointers into options.excluded, so those strings must live until
  // CreateInstance returns.
  for (const std::u16string& name : options.excluded) excluded.Append(const_cast<char16_t*>(name.c_str()));
  // One tick is 100 ns, so 864000000000 ticks are 86400 seconds, one day.
  const FILETIME run_start =
      TicksToFileTime(options.run_start_ticks != 0 ? options.run_start_ticks : NowTicks() + 864000000000ULL);
  RefPtr<MigrationEmailUploadController> controller;
  EXPECT_EQ(S_OK, MigrationEmailUploadController::CreateInstance(
                      kUserAddress, kUserDomain, nullptr, store, cache_.get(), &kRunGuid, options.start_date,
                      options.end_date, options.extra_mail_folders, &excluded, nullptr, nullptr, nullptr,
                      run_start.dwLowDateTime, run_start.dwHighDateTime, options.hidden_folders,
                      controller.Receive()));
  excluded.Free();
  return controller;
}

// A folder that fails to open still takes its place in the list, and the walk moves on past it, so
// a test can see both the order and the failure.
std::vector<std::string> MailSourceTest::UploadOrder(IEmailUploadController* controller) {
  std::vector<std::string> names;
  RefPtr<IMigrationFolderIterator> folders;
  EXPECT_EQ(S_OK, controller->GetUploadFolders(folders.Receive()));
  if (!folders) return names;
  bool has_current = false;
  EXPECT_EQ(S_OK, folders->Reset(&has_current));
  while (has_current) {
    RefPtr<IMigrationFolder> folder;
    const HRESULT hr = folders->GetCurrent(folder.Receive());
    if (FAILED(hr)) {
      // The mark and eight hex digits need ten bytes with the terminator; E_FAIL, for example,
      // becomes "!80004005".
      char code[16];
      snprintf(code, sizeof(code), "!%08X", static_cast<unsigned>(hr));
      names.push_back(code);
    } else {
      RefPtr<IMAPIFolder> mapi;
      EXPECT_EQ(S_OK, folder->GetUnderlyingFolder(mapi.Receive()));
      names.push_back(mapiprops::DisplayName(mapi.get()));
    }
    EXPECT_EQ(S_OK, folders->MoveNext(&has_current));
  }
  return names;
}

// The vector is a copy, but strings and binaries inside the values are still the caller's. The
// entry id is read after SaveChanges, once the item is in the store.
std::string MailSourceTest::SaveMessage(IMAPIFolder* folder, std::vector<SPropValue> props) {
  RefPtr<IMessage> message;
  EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Receive()));
  EXPECT_EQ(S_OK, message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr));
  EXPECT_EQ(S_OK, message->SaveChanges(0));
  return EntryIdOf(message.get());
}

RefPtr<IMessage> MailSourceTest::OpenMessage(IMsgStore* store, const std::string& entry_id) {
  ULONG type = 0;
  IUnknown* opened = nullptr;
  EXPECT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                   reinterpret_cast<const ENTRYID*>(entry_id.data()), &IID_IMessage, MAPI_MODIFY,
                                   &type, &opened));
  return RefPtr<IMessage>(static_cast<IMessage*>(opened));
}

// The controller takes migration folders, so the MAPI folder is wrapped first. A message that
// could not be fetched adds an empty subject, which keeps one entry for each step of the walk.
std::vector<std::string> MailSourceTest::Offered(IEmailUploadController* controller, IMAPIFolder* folder) {
  std::vector<std::string> subjects;
  RefPtr<MapiMigrationFolder> wrapped;
  EXPECT_EQ(S_OK, MapiMigrationFolder::CreateInstance(folder, wrapped.Receive()));
  RefPtr<IMigrationMessageIterator> messages;
  EXPECT_EQ(S_OK, controller->GetMessagesForUpload(wrapped.get(), messages.Receive()));
  if (!messages) return subjects;
  bool has_current = false;
  EXPECT_EQ(S_OK, messages->Reset(&has_current));
  while (has_current) {
    RefPtr<IMigrationMessage> message;
    EXPECT_EQ(S_OK, messages->GetCurrent(true, message.Receive()));
    CoTaskMemStringW subject;
    if (message) {
      EXPECT_EQ(S_OK, message->GetMessageSubject(subject.Receive()));
    }
    subjects.push_back(Utf8(subject.get()));
    EXPECT_EQ(S_OK, messages->MoveNext(&has_current));
  }
  return subjects;
}

}  // namespace mailsource
