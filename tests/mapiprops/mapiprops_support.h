// A test bound to the real message-store library (as the program binds it),
// with its settings, profiles and trace file in a folder of its own, and
// helpers that build stores, folders and messages through the bound library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapi/mapi_exports.h"
#include "mapi/mapi_tags.h"
#include "mapi_utilities/mapi_subsystem.h"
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
RefPtr<IMAPIFolder> AddFolder(IMAPIFolder* parent, const std::u16string& name);
// Saves a message with the subject and returns its entry id.
std::string AddMessage(IMAPIFolder* folder, const std::u16string& subject, bool associated = false);
std::string EntryIdOf(IMAPIProp* prop);
std::string DisplayName(IMAPIProp* prop);
LONG MessageFlags(IMAPIProp* prop);
ULONG ContentCount(IMAPIFolder* folder);

// Forwards every call to a real folder; a test replaces single calls.
class FolderDecorator : public IMAPIFolder {
 public:
  explicit FolderDecorator(IMAPIFolder* inner) { inner_.Assign(inner); }
  static RefPtr<FolderDecorator> Wrap(IMAPIFolder* inner) { return RefPtr<FolderDecorator>(new FolderDecorator(inner)); }

  std::function<HRESULT(ULONG, IMAPITable**)> hierarchy_table;
  std::function<HRESULT(ULONG, const ENTRYID*, ULONG, ULONG*, IUnknown**)> open_entry;
  std::function<void(const ENTRYLIST*)> on_delete_messages;
  int contents_table_calls = 0;

  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) override {
    return inner_->GetLastError(hr, flags, error);
  }
  HRESULT SaveChanges(ULONG flags) override { return inner_->SaveChanges(flags); }
  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return inner_->GetProps(tags, flags, count, values);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override { return inner_->GetPropList(flags, tags); }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, void** out) override {
    return inner_->OpenProperty(tag, iid, options, flags, out);
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, LPSPropProblemArray* problems) override {
    return inner_->SetProps(count, values, problems);
  }
  HRESULT DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems) override {
    return inner_->DeleteProps(tags, problems);
  }
  HRESULT CopyTo(ULONG n, const IID* iids, const SPropTagArray* excluded, ULONG ui, void* progress, const IID* iid,
                 void* destination, ULONG flags, LPSPropProblemArray* problems) override {
    return inner_->CopyTo(n, iids, excluded, ui, progress, iid, destination, flags, problems);
  }
  HRESULT CopyProps(const SPropTagArray* tags, ULONG ui, void* progress, const IID* iid, void* destination,
                    ULONG flags, LPSPropProblemArray* problems) override {
    return inner_->CopyProps(tags, ui, progress, iid, destination, flags, problems);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, const GUID* set, ULONG flags, ULONG* count,
                          LPMAPINAMEID** names) override {
    return inner_->GetNamesFromIDs(tags, set, flags, count, names);
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    return inner_->GetIDsFromNames(count, names, flags, tags);
  }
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

  IMAPIFolder* inner() const { return inner_.get(); }

 private:
  RefPtr<IMAPIFolder> inner_;
};

}  // namespace mapiprops
