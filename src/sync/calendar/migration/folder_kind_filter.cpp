/*
 * Selects folders by comparing each one's kind with the kind a filter was made for, and starts the
 * filtered walk at the store's IPM root. The three factories allocate their own filter and share
 * one helper for the argument and memory checks.
 */
#include "sync/calendar/migration/folder_kind_filter.h"

#include <new>

#include "mapi_utilities/mapi_object_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// The callers do the allocation, since the filters' constructors are not accessible here, and pass
// null when it failed. Ownership of created passes to this function: it ends up in *out or is
// deleted.
template <typename Filter>
HRESULT CreateFilter(const char* name, Filter* created, Filter** out) {
  FRAME_BEGIN(name, TRACE_CAT_GENERIC);
  if (out == nullptr) {
    delete created;
    FRAME_FAIL(E_INVALIDARG);
  }
  *out = nullptr;
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *out = created;
  FRAME_RETURN();
}

}  // namespace

HRESULT FolderKindFilter::CreateInstance(int kind, FolderKindFilter** out) {
  return CreateFilter("FolderKindFilter::CreateInstance",
                      out != nullptr ? new (std::nothrow) FolderKindFilter(kind) : nullptr, out);
}

HRESULT CalendarFolderFilter::CreateInstance(CalendarFolderFilter** out) {
  return CreateFilter("CalendarFolderFilter::CreateInstance",
                      out != nullptr ? new (std::nothrow) CalendarFolderFilter() : nullptr, out);
}

HRESULT ContactFolderFilter::CreateInstance(ContactFolderFilter** out) {
  return CreateFilter("ContactFolderFilter::CreateInstance",
                      out != nullptr ? new (std::nothrow) ContactFolderFilter() : nullptr, out);
}

bool FolderKindFilter::IncludeFolder(IMAPIFolder* folder) {
  int kind = kFolderKindUnknown;
  // A folder whose kind cannot be read is left out, not reported as an error.
  return folder != nullptr && SUCCEEDED(GetFolderKind(folder, &kind)) && kind == kind_;
}

HRESULT CreateFilteredSubtreeIterator(IMsgStore* store, IFolderFilter* filter, IFolderIterator** out) {
  FRAME_BEGIN("CreateFilteredSubtreeIterator", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(store != nullptr && filter != nullptr && out != nullptr);
  RefPtr<IMAPIFolder> root;
  FRAME_CHECK_HR(GetIPMRootFolder(store, root.Receive()));
  FRAME_CHECK_HR(CreateFilteredFoldersRecursiveIterator(root.get(), false, filter, out));
  FRAME_RETURN();
}
