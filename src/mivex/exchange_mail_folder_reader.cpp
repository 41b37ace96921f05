/*
 * Lists the mail folders of a mailbox, marking the root and the junk folder. The reader first
 * fetches the junk folder's id and the root's facts, then gives the root's id and the excluded
 * names to a filter that steers a recursive walk. Each folder the walk delivers is read once more
 * to fill its entry. Folders are recognised by comparing entry ids byte for byte, so ids are kept
 * as strings that may hold zero bytes.
 */
#include "mivex/exchange_mail_folder_reader.h"

#include <cstring>
#include <new>

#include "mapi/mapi_interfaces.h"
#include "mapi/mapi_tags.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

constexpr char16_t kMailContainerClass[] = u"IPF.Note";

// The folder's values that decide whether it is visited and how it counts.
struct FolderFacts {
  std::string entry_id;
  std::string parent_entry_id;
  std::u16string display_name;
  std::u16string container_class;
};

std::string BytesOf(const SPropValue& value) {
  return std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
}

// GetProps answers in the order of the requested tags and still succeeds when a property is
// missing, putting an error tag in that slot. Each slot's tag is therefore compared before its
// value is read. Only the entry id is required; the other fields stay empty when absent.
HRESULT ReadFacts(IMAPIFolder* folder, FolderFacts* facts) {
  SizedSPropTagArray<4> tags{4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTAINER_CLASS_W}};
  ULONG count = 0;
  MAPIBufferPtr values;
  const HRESULT hr =
      folder->GetProps(tags.get(), MAPI_UNICODE, &count, reinterpret_cast<LPSPropValue*>(values.Receive()));
  if (FAILED(hr)) return hr;
  const auto* props = static_cast<const SPropValue*>(values.get());
  if (count != 4 || props[0].ulPropTag != PR_ENTRYID) return E_FAIL;
  facts->entry_id = BytesOf(props[0]);
  if (props[1].ulPropTag == PR_PARENT_ENTRYID) facts->parent_entry_id = BytesOf(props[1]);
  if (props[2].ulPropTag == PR_DISPLAY_NAME_W) facts->display_name = props[2].Value.lpszW;
  if (props[3].ulPropTag == PR_CONTAINER_CLASS_W) facts->container_class = props[3].Value.lpszW;
  return S_OK;
}

// Visits the root, and below it mail folders only; a top-level folder whose
// name the run excludes is left out with everything below it.
class MailFolderFilter : public IFolderFilter {
 public:
  // The root id is copied, but the excluded names are kept by pointer, so the caller's list must
  // outlive the filter.
  MailFolderFilter(std::string root_entry_id, const std::vector<std::u16string>* excluded)
      : root_entry_id_(std::move(root_entry_id)), excluded_(excluded) {}

  bool IncludeFolder(IMAPIFolder* folder) override {
    FolderFacts facts;
    // A folder that cannot be read is left out without failing the walk, whereas a read failure in
    // ReadMailFolders ends the whole listing.
    if (FAILED(ReadFacts(folder, &facts))) return false;
    // The root passes before its class is looked at; otherwise a root of another class would be
    // turned away.
    if (facts.entry_id == root_entry_id_) return true;
    // A folder without a container class counts as a mail folder.
    if (!facts.container_class.empty() && facts.container_class != kMailContainerClass) return false;
    // Names are compared only for direct children of the root. Excluding "Archive" drops a
    // top-level "archive" but keeps "Projects/Archive".
    if (facts.parent_entry_id != root_entry_id_) return true;
    for (const std::u16string& name : *excluded_) {
      if (AreStringsEqualNoCase(name.c_str(), facts.display_name.c_str())) return false;
    }
    return true;
  }

 private:
  std::string root_entry_id_;
  const std::vector<std::u16string>* excluded_;
};

}  // namespace

HRESULT MailboxFolderWalkReader::CreateInstance(IMailFolderReader** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) MailboxFolderWalkReader();
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MailboxFolderWalkReader::ReadMailFolders(IMsgStore* store, const std::vector<std::u16string>& excluded_top_level,
                                                 std::vector<MailFolderEntry>* folders) {
  FRAME_BEGIN("MailboxFolderWalkReader::ReadMailFolders", TRACE_CAT_MIGRATION);
  if (folders != nullptr) folders->clear();
  FRAME_CHECK_ARG(store != nullptr && folders != nullptr);
  bool has_junk = false;
  ENTRYIDPtr junk_id;
  FRAME_CHECK_HR(GetAdditionalRenFolderEntryIdUsingIndex(store, 4, &has_junk, &junk_id));
  // The length is passed explicitly because an entry id is binary, and a zero byte would cut it
  // short.
  const std::string junk(has_junk ? reinterpret_cast<const char*>(junk_id.get()) : "", has_junk ? junk_id.size() : 0);
  if (!has_junk) TRACE_FRAME(TRACE_LEVEL_INFO, u"Mailbox does not have %s folder", u"Junk");
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetIPMRootFolder(store, root.Receive()));
  FolderFacts root_facts;
  FRAME_CHECK_HR(ReadFacts(root.get(), &root_facts));
  RefPtr<IFolderFilter> filter(new (std::nothrow) MailFolderFilter(root_facts.entry_id, &excluded_top_level));
  if (!filter) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<IFolderIterator> walk;
  FRAME_CHECK_HR(CreateFilteredFoldersRecursiveIterator(root.get(), true, filter.get(), walk.Receive()));
  // Entries gather in a local list that is swapped in after the whole walk, so an error halfway
  // leaves the caller with the empty list made at the start, not a partial one.
  std::vector<MailFolderEntry> found;
  for (;;) {
    bool has_current = false;
    FRAME_CHECK_HR(walk->MoveNext(&has_current));
    if (!has_current) break;
    RefPtr<IMAPIFolder> folder;
    FRAME_CHECK_HR(walk->GetCurrent(folder.Receive()));
    FolderFacts facts;
    FRAME_CHECK_HR(ReadFacts(folder.get(), &facts));
    MailFolderEntry entry;
    entry.display_name = std::move(facts.display_name);
    entry.is_root = facts.entry_id == root_facts.entry_id;
    // Without a junk folder no entry gets this type, and the missing folder is no error.
    if (has_junk && facts.entry_id == junk) entry.folder_type = kMailFolderTypeJunkEmail;
    found.push_back(std::move(entry));
  }
  folders->swap(found);
  FRAME_RETURN();
}
