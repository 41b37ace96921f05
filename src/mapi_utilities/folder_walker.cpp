// The members of FolderWalker<void *, 0> (mapi_helpers.h).
#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/mapi_logging.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

namespace {

// The entry id as binary text, "unknown" when the text cannot be built.
CoTaskMemStringW EntryIdText(const SBinary& entry_id) {
  CoTaskMemStringW text;
  if (FAILED(AppendSBinaryToString(&entry_id, text))) text.Assign(u"unknown");
  return text;
}

}  // namespace

// Does no work and fails, so a walk that ends up in this version stops at its first folder with
// E_FAIL.
template <typename Context, int StopOnError>
HRESULT FolderWalker<Context, StopOnError>::DoWork(IMAPIFolder*, Context, Context*) {
  FRAME_BEGIN("FolderWalker<void *,0>::DoWork", TRACE_CAT_GENERIC);
  FRAME_FAIL(E_FAIL);
}

// Walk calls the work only through this step, which adds nothing of its own here.
template <typename Context, int StopOnError>
HRESULT FolderWalker<Context, StopOnError>::TryDoWork(IMAPIFolder* folder, Context context, Context* child_context) {
  return DoWork(folder, context, child_context);
}

// Does the work on a folder, then calls itself for each subfolder. The result of the work steers
// the walk: S_OK goes down, another success code such as S_FALSE skips the subfolders but counts
// as success, and a failure is returned.
template <typename Context, int StopOnError>
HRESULT FolderWalker<Context, StopOnError>::Walk(IMAPIFolder* folder, Context context) {
  FRAME_BEGIN("FolderWalker<void *,0>::Walk", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(folder != nullptr);
  // Filled by the work on this folder and passed to each of its direct subfolders; it starts as a
  // null pointer for void*.
  Context child_context{};
  const HRESULT work = TryDoWork(folder, context, &child_context);
  FRAME_CHECK_HR(work);
  if (work != S_OK) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  RefPtr<IMAPITable> table;
  FRAME_CHECK_HR(folder->GetHierarchyTable(MAPI_UNICODE, table.Receive()));
  const auto query_all = MAPISubsystem::Functions().HrQueryAllRows;
  if (query_all == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  SPropTagArray columns{1, {PR_ENTRYID}};
  SRowSetPtr rows;
  // Reads the full list before any subfolder is visited; the zero sets no limit on the rows.
  FRAME_CHECK_HR(query_all(table.get(), &columns, nullptr, nullptr, 0, rows.Receive()));
  const ULONG count = rows.get() != nullptr ? rows.get()->cRows : 0;
  for (ULONG i = 0; i < count; ++i) {
    const SRow& row = rows.get()->aRow[i];
    if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
      TRACE_LINE(frame_.function(), TRACE_LEVEL_ERROR, TRACE_CAT_STORE, u"Item in folder didn't return valid entry id");
      continue;
    }
    const SBinary& entry_id = row.lpProps[0].Value.bin;
    ULONG type = 0;
    IUnknown* raw = nullptr;
    HRESULT hr = folder->OpenEntry(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), &IID_IMAPIFolder,
                                   MAPI_MODIFY, &type, &raw);
    // Takes over the reference from OpenEntry, so each way out of this loop turn releases the
    // object.
    RefPtr<IUnknown> object(raw);
    if (FAILED(hr)) {
      // Asked of the parent folder, since OpenEntry was called on it and it holds the error
      // details.
      ReportExtendedError(&frame_, folder, hr);
      TRACE_LINE(frame_.function(), TRACE_LEVEL_ERROR, TRACE_CAT_STORE, u"Error 0x%08x traversing folder with ID %ls.",
                 static_cast<unsigned>(hr), EntryIdText(entry_id).get());
      // With stop_on_error_ clear, a subfolder's failure is only traced, so Walk can return S_OK
      // although subtrees were left out.
      if (stop_on_error_) FRAME_FAIL(hr);
      continue;
    }
    if (type != MAPI_FOLDER) continue;
    hr = Walk(static_cast<IMAPIFolder*>(object.get()), child_context);
    if (FAILED(hr)) {
      TRACE_LINE(frame_.function(), TRACE_LEVEL_ERROR, TRACE_CAT_STORE, u"Error 0x%08x walking folder with ID %ls.",
                 static_cast<unsigned>(hr), EntryIdText(entry_id).get());
      if (stop_on_error_) FRAME_FAIL(hr);
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// The member bodies are in a .cpp file, so this instantiation is what lets other sources link
// against them.
template class FolderWalker<void*, 0>;
