// A test bound to the real message-store library (as the program binds it),
// with its settings, profiles and trace file in a folder of its own, and
// helpers that build stores, folders and messages through the bound library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "prop_decorator.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/holders.h"

namespace mapiprops {

const MapiEntryPoints& Mapi();

class BoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points settings, profiles and traces into the test's folder.
  void PrepareFolder();
  void Bind();

  // A new local store through the bound library; limits (for example
  // "name_quota") are written into the file before the library opens it.
  RefPtr<IMsgStore> NewStore(const std::string& name, const std::map<std::string, int64_t>& limits = {});
  // A copy of a shared PST fixture opened through the bound library.
  RefPtr<IMsgStore> OpenPst(const std::string& fixture);
  MapiStoreCounters Counters(IMsgStore* store);

  TempFolder folder_;
  TraceCapture trace_;
  ULONG init_flags_ = 0;
};

RefPtr<IMAPIFolder> RootOf(IMsgStore* store);
RefPtr<IMAPIFolder> OpenFolder(IMAPIProp* container, const std::string& entry_id);
// The child folder of that display name, or null.
RefPtr<IMAPIFolder> ChildFolder(IMAPIFolder* parent, const std::u16string& name);
RefPtr<IMAPIFolder> AddFolder(IMAPIFolder* parent, const std::u16string& name);
// Saves a message with the subject and returns its entry id.
std::string AddMessage(IMAPIFolder* folder, const std::u16string& subject, bool associated = false);
std::string EntryIdOf(IMAPIProp* prop);
std::string DisplayName(IMAPIProp* prop);
LONG MessageFlags(IMAPIProp* prop);
ULONG ContentCount(IMAPIFolder* folder);

// Forwards every call to a real folder; a test replaces single calls.
class FolderDecorator : public PropDecorator<IMAPIFolder> {
 public:
  explicit FolderDecorator(IMAPIFolder* inner) : PropDecorator(inner) {}
  static RefPtr<FolderDecorator> Wrap(IMAPIFolder* inner) { return RefPtr<FolderDecorator>(new FolderDecorator(inner)); }

  std::function<HRESULT(ULONG, IMAPITable**)> hierarchy_table;
  std::function<HRESULT(ULONG, const ENTRYID*, ULONG, ULONG*, IUnknown**)> open_entry;
  std::function<void(const ENTRYLIST*)> on_delete_messages;
  int contents_table_calls = 0;

  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override {
    ++contents_table_calls;
    return inner_->GetContentsTable(flags, table);
  }
  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override {
    return hierarchy_table ? hierarchy_table(flags, table) : inner_->GetHierarchyTable(flags, table);
  }
  HRESULT OpenEntry(ULONG cb, const ENTRYID* id, const IID* iid, ULONG flags, ULONG* type, IUnknown** out) override {
    return open_entry ? open_entry(cb, id, flags, type, out) : inner_->OpenEntry(cb, id, iid, flags, type, out);
  }
  HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) override {
    return inner_->CreateMessage(iid, flags, message);
  }
  HRESULT CopyMessages(const ENTRYLIST* messages, const IID* iid, void* destination, ULONG ui, void* progress,
                       ULONG flags) override {
    return inner_->CopyMessages(messages, iid, destination, ui, progress, flags);
  }
  HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG ui, void* progress, ULONG flags) override {
    if (on_delete_messages) on_delete_messages(messages);
    return inner_->DeleteMessages(messages, ui, progress, flags);
  }
  HRESULT CreateFolder(ULONG type, const char16_t* name, const char16_t* comment, const IID* iid, ULONG flags,
                       IMAPIFolder** folder) override {
    return inner_->CreateFolder(type, name, comment, iid, flags, folder);
  }
  HRESULT CopyFolder(ULONG cb, const ENTRYID* id, const IID* iid, void* destination, const char16_t* name, ULONG ui,
                     void* progress, ULONG flags) override {
    return inner_->CopyFolder(cb, id, iid, destination, name, ui, progress, flags);
  }
  HRESULT DeleteFolder(ULONG cb, const ENTRYID* id, ULONG ui, void* progress, ULONG flags) override {
    return inner_->DeleteFolder(cb, id, ui, progress, flags);
  }
  HRESULT SetReadFlags(const ENTRYLIST* messages, ULONG ui, void* progress, ULONG flags) override {
    return inner_->SetReadFlags(messages, ui, progress, flags);
  }
  HRESULT GetMessageStatus(ULONG cb, const ENTRYID* id, ULONG flags, ULONG* status) override {
    return inner_->GetMessageStatus(cb, id, flags, status);
  }
  HRESULT EmptyFolder(ULONG ui, void* progress, ULONG flags) override {
    return inner_->EmptyFolder(ui, progress, flags);
  }
};

}  // namespace mapiprops
