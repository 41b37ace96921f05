#include "pst_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "mapi/objects/mapi_tags.h"
#include "pst_salvage_walk.h"
#include "platform/code_page.h"

namespace pst_test {

namespace {

std::vector<std::string> g_trace_lines;
void CollectTraceLine(const char* line) { g_trace_lines.emplace_back(line); }

}  // namespace

TraceCapture::TraceCapture() {
  g_trace_lines.clear();
  SetWalkTraceForward(&CollectTraceLine);
  MAPISetTraceSink(&CollectTraceLine);
}

TraceCapture::~TraceCapture() { Stop(); }

void TraceCapture::Stop() {
  SetWalkTraceForward(nullptr);
  MAPISetTraceSink(nullptr);
}

const std::vector<std::string>& TraceCapture::lines() const { return g_trace_lines; }

TempFolder::TempFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // A parameterised test's names hold slashes: one folder, not a tree whose
  // top would be left behind.
  std::string name = "pst-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path FixturePath(const std::string& name) {
  // The shared fixtures sit beside the project; a checkout elsewhere names
  // them in MIVEX_SHARED_FIXTURES.
  const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
  return std::filesystem::path(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) / "pst" / name;
}

std::string TempFolder::CopyFixture(const std::string& name, const std::string& as) const {
  const std::filesystem::path target = path_ / (as.empty() ? name : as);
  std::filesystem::copy_file(FixturePath(name), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return target.string();
}

std::string StringProp(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return std::string();
  std::string text = Utf16ToUtf8(value->Value.lpszW);
  MAPIFreeBuffer(value);
  return text;
}

std::string BinaryProp(IMAPIProp* prop, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return std::string();
  std::string bytes(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return bytes;
}

LONG LongProp(IMAPIProp* prop, ULONG tag, LONG fallback) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(prop, tag, &value))) return fallback;
  const LONG number = value->Value.l;
  MAPIFreeBuffer(value);
  return number;
}

HRESULT OpenById(IMsgStore* store, const std::string& entry_id, ULONG flags, IUnknown** out) {
  ULONG type = 0;
  return store->OpenEntry(static_cast<ULONG>(entry_id.size()), reinterpret_cast<const ENTRYID*>(entry_id.data()),
                          nullptr, flags, &type, out);
}

RefPtr<IMAPIFolder> OpenFolder(IMsgStore* store, const std::string& entry_id) {
  IUnknown* object = nullptr;
  EXPECT_EQ(S_OK, OpenById(store, entry_id, MAPI_MODIFY, &object));
  return RefPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(object));
}

RefPtr<IMAPIFolder> Subtree(IMsgStore* store) {
  return OpenFolder(store, BinaryProp(store, PR_IPM_SUBTREE_ENTRYID));
}

std::vector<std::string> EntryIds(IMAPITable* table) {
  std::vector<std::string> ids;
  SPropTagArray columns{1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table, &columns, nullptr, nullptr, 0, &rows));
  for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
    const SBinary& bin = rows->aRow[i].lpProps[0].Value.bin;
    ids.emplace_back(reinterpret_cast<const char*>(bin.lpb), bin.cb);
  }
  FreeProws(rows);
  return ids;
}

std::vector<std::string> ChildFolders(IMAPIFolder* folder) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, folder->GetHierarchyTable(0, table.Receive()));
  return table ? EntryIds(table.get()) : std::vector<std::string>();
}

std::vector<std::string> Contents(IMAPIFolder* folder) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, folder->GetContentsTable(0, table.Receive()));
  return table ? EntryIds(table.get()) : std::vector<std::string>();
}

std::map<std::string, size_t> FolderCounts(IMsgStore* store) {
  std::map<std::string, size_t> counts;
  std::function<void(IMAPIFolder*, const std::string&)> walk = [&](IMAPIFolder* folder, const std::string& prefix) {
    for (const std::string& id : ChildFolders(folder)) {
      RefPtr<IMAPIFolder> child = OpenFolder(store, id);
      const std::string path = prefix + StringProp(child.get(), PR_DISPLAY_NAME_W);
      counts[path] = Contents(child.get()).size();
      walk(child.get(), path + "/");
    }
  };
  RefPtr<IMAPIFolder> subtree = Subtree(store);
  if (subtree) walk(subtree.get(), "");
  return counts;
}

std::vector<std::string> AllMessages(IMsgStore* store) {
  std::vector<std::string> messages;
  std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
    for (const std::string& id : Contents(folder)) messages.push_back(id);
    for (const std::string& id : ChildFolders(folder)) walk(OpenFolder(store, id).get());
  };
  RefPtr<IMAPIFolder> subtree = Subtree(store);
  if (subtree) walk(subtree.get());
  return messages;
}

void PrintTo(const MessageRecord& record, std::ostream* out) {
  *out << '"' << record.subject << "\" from \"" << record.sender_name << "\" <" << record.sender_address << "> {";
  for (const auto& [name, bytes] : record.attachments) *out << " \"" << name << "\":" << bytes.size();
  *out << " }";
}

}  // namespace pst_test
