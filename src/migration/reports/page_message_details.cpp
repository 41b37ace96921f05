/*
 * Turns page parameters into the title, link, breadcrumb and body of a single item's page. The
 * folder type picks the provider, the provider reads the item, and the item supplies the details
 * list and the texts of two tables. The breadcrumb reads the item on its own and tolerates its
 * absence, while the body fails without it. The body's layout sits in a free function that takes
 * an item already read, so it does not depend on how the item was found.
 */
#include "migration/reports/page_message_details.h"

#include "migration/reports/page_providers.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"

namespace {

// A read-only text area of 15 rows and 60 columns holding the text.
HtmlElement* MakeTextArea(const std::u16string& text) {
  HtmlElement* area = new (std::nothrow) HtmlElement(u"textarea");
  HtmlElement* content = new (std::nothrow) HtmlElement(u"", text);
  // Both allocations are tried before either is checked, so whichever one succeeded has to be
  // released here.
  if (area == nullptr || content == nullptr) {
    if (area != nullptr) area->Release();
    if (content != nullptr) content->Release();
    return nullptr;
  }
  area->SetAttribute(u"rows", u"15");
  area->SetAttribute(u"cols", u"60");
  area->SetAttribute(u"readonly", u"readonly");
  area->AddChild(content);
  return area;
}

// A one-row table of two titled text areas, appended to the body.
HRESULT AppendTextAreaTable(HtmlElement* body, const std::u16string& left_title, const std::u16string& left,
                            const std::u16string& right_title, const std::u16string& right) {
  RefPtr<HtmlElement> table(MakeTable(1, 0, 1, 2, u"", {left_title, right_title}));
  HtmlElement* left_area = MakeTextArea(left);
  HtmlElement* right_area = MakeTextArea(right);
  // The areas are handed to the cells before anything is checked, and this function never releases
  // them itself; on failure the RefPtr drops only the table.
  SetCell(table.get(), 1, 1, {left_area});
  SetCell(table.get(), 1, 2, {right_area});
  if (!table || left_area == nullptr || right_area == nullptr) return E_OUTOFMEMORY;
  body->AddChild(table.Detach());
  return S_OK;
}

}  // namespace

HRESULT PageMessageDetails::IsParamsValid(const PageParameters& parameters, bool* valid) {
  // Only the message id is required here; a bad folder type surfaces later, in GetPage.
  return CheckRequiredText("PageMessageDetails::IsParamsValid", parameters, kParamMessageId, valid);
}

HRESULT PageMessageDetails::GetPageTitle(const PageParameters& /*parameters*/, char16_t** title) {
  return GivePageText("PageMessageDetails::GetPageTitle", u"Message Details", title);
}

HRESULT PageMessageDetails::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  FRAME_BEGIN("PageMessageDetails::GetBreadcrumbNode", TRACE_CAT_MIGRATION);
  if (node != nullptr) *node = nullptr;
  FRAME_CHECK_ARG(node != nullptr);
  // The item is read with the row class of its own folder type; a type
  // without items, or an item that is not there, leaves the label bare.
  std::u16string label = u"Subject: ";
  ItemDataProvider* provider = GetItemProvider(GetFolderType(parameters));
  if (provider != nullptr) {
    RefPtr<ItemDataProvider> item;
    // A failed read fails the breadcrumb too; only a successful read that yields no item is
    // tolerated.
    FRAME_CHECK_HR(provider->GetItemData(parameters, item.Receive()));
    if (item) label += GetItemLabelText(*item);
  }
  FRAME_CHECK_HR(MakeBreadcrumbNode("PageMessageDetails::GetBreadcrumbNode", is_current, parameters, label, node));
  FRAME_RETURN();
}

HRESULT PageMessageDetails::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageMessageDetails::GetUrl", ReportPage::kMessageDetails, parameters, url);
}

HRESULT PageMessageDetails::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageMessageDetails::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  const int32_t folder_type = GetFolderType(parameters);
  ItemDataProvider* provider = GetItemProvider(folder_type);
  if (provider == nullptr) {
    std::u16string text;
    FormatWide(&text, u"Unexpected folder type : %d", folder_type);
    char16_t* error_text = nullptr;
    // The text is an extra: if it cannot be copied, the call still fails with E_INVALIDARG. An
    // absent folder_type reads as -1 and so ends up here as well.
    if (SUCCEEDED(CoTaskMemStrDup(text.c_str(), &error_text))) frame_.SetErrorText(error_text);
    FRAME_FAIL(E_INVALIDARG);
  }
  RefPtr<ItemDataProvider> item;
  FRAME_CHECK_HR(provider->GetItemData(parameters, item.Receive()));
  // A read can succeed without an item; the null is then refused as E_INVALIDARG by the callee's
  // argument check.
  FRAME_CHECK_HR(PageMessageGetPageGeneric(body, parameters, item.get()));
  FRAME_RETURN();
}

HRESULT PageMessageGetPageGeneric(HtmlElement* body, const PageParameters& parameters, ItemDataProvider* item) {
  FRAME_BEGIN("PageMessageGetPageGeneric", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr && item != nullptr);
  // The parts go straight into the body, so a later failure leaves the earlier ones there.
  FRAME_CHECK_HR(AppendDetailsList(body, item, parameters));
  FRAME_CHECK_HR(AppendTextAreaTable(body, u"Error Message", item->GetErrorMessage(), u"Error Description",
                                     item->GetErrorDescription()));
  FRAME_CHECK_HR(AppendTextAreaTable(body, u"Request", item->GetRequest(), u"Response", item->GetResponse()));
  FRAME_RETURN();
}
