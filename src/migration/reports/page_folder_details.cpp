/*
 * Builds the page of one folder from a folder id and a folder type. The id and type are checked
 * first; GetPage then appends the folder's details and uses the type to choose the item provider
 * whose rows fill the table. The error-flow folder page inherits this code and replaces GetUrl, so
 * links to the page itself must go through that virtual call.
 */
#include "migration/reports/page_folder_details.h"

#include "migration/reports/db_providers/db_folder_provider.h"
#include "migration/reports/page_providers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

// Bad parameters are reported through *valid, not as a failure; the call fails only when valid is
// null.
HRESULT PageFolderDetails::IsParamsValid(const PageParameters& parameters, bool* valid) {
  FRAME_BEGIN("PageFolderDetails::IsParamsValid", TRACE_CAT_MIGRATION);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr);
  // Both checks run, so both faults are traced.
  bool accepted = true;
  // The id must be positive, while the type below may be 0. Id 5 with type 0 is accepted; id 0 or
  // type -1 is rejected.
  if (GetFolderId(parameters) <= 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Invalid parameter : %s", kParamFolderId);
    accepted = false;
  }
  if (GetFolderType(parameters) < 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Invalid parameter : %s", kParamFolderType);
    accepted = false;
  }
  *valid = accepted;
  FRAME_RETURN();
}

HRESULT PageFolderDetails::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  // The title names the user and not the folder. The user id is not checked by this page's
  // IsParamsValid.
  return GivePageText("PageFolderDetails::GetPageTitle", u"Folder Details for " + GetUserId(parameters), title);
}

HRESULT PageFolderDetails::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  // The folder's name; its number only when the folder cannot be read.
  std::u16string label = u"Folder: " + FormatInt(GetFolderId(parameters));
  if (DbFolderProvider* provider = GetProvider<DbFolderProvider>(kDataTypeFolder); provider != nullptr) {
    RefPtr<DbFolderProvider> folder;
    // A failed read, no folder or an empty name is not passed on as an error, so the breadcrumb
    // still appears. Folder 12 named Inbox gives "Folder: Inbox"; if it cannot be read, the label
    // stays "Folder: 12".
    if (SUCCEEDED(provider->GetFolderData(parameters, folder.Receive())) && folder && !folder->folder_name.empty()) {
      label = u"Folder: " + folder->folder_name;
    }
  }
  return MakeBreadcrumbNode("PageFolderDetails::GetBreadcrumbNode", is_current, parameters, label, node);
}

HRESULT PageFolderDetails::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageFolderDetails::GetUrl", ReportPage::kFolderDetails, parameters, url);
}

HRESULT PageFolderDetails::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageFolderDetails::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbFolderProvider* folder_provider = GetProvider<DbFolderProvider>(kDataTypeFolder);
  if (folder_provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  RefPtr<DbFolderProvider> folder;
  FRAME_CHECK_HR(folder_provider->GetFolderData(parameters, folder.Receive()));
  // The read can succeed without finding a folder, and the details list needs one, so this counts
  // as a bad argument.
  if (!folder) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(AppendDetailsList(body, folder.get(), parameters));
  // Folders of other types list no items.
  ItemDataProvider* item_provider = GetItemProvider(GetFolderType(parameters));
  // Having no item provider is a normal end: the folder's details are already in the body and the
  // page is complete without a table.
  if (item_provider == nullptr) FRAME_RETURN();
  ProviderList<ItemDataProvider> items;
  FRAME_CHECK_HR(item_provider->GetItemDataList(parameters, &items));
  FRAME_CHECK_HR(FolderDetailsGetPageGeneric(body, parameters, item_provider, items));
  FRAME_RETURN();
}

// The provider supplies the column titles and the items supply the rows, so both must be of the
// same item kind or the headings will not match the cells.
HRESULT FolderDetailsGetPageGeneric(HtmlElement* body, const PageParameters& parameters,
                                    const ItemDataProvider* provider, const ProviderList<ItemDataProvider>& items) {
  FRAME_BEGIN("FolderDetailsGetPageGeneric", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr && provider != nullptr);
  FRAME_CHECK_HR(AppendRowTable(body, provider->GetColumnTitles(), items, parameters));
  FRAME_RETURN();
}
