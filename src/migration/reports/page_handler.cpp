/*
 * Holds what the report pages share: copying text into task memory, checking a required text
 * parameter, and building links and breadcrumb cells. GivePageUrl builds an address and passes it
 * to GivePageText, which copies it through CopyToTaskMemory. MakeBreadcrumbNode and UrlOf come
 * back to a page's virtual GetUrl, so a derived page changes its links by overriding that one
 * method.
 */
#include "migration/reports/page_handler.h"

#include "utilities/core/printable_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT CopyToTaskMemory(std::u16string_view text, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // A view need not end in a null character and may have a null data pointer when empty. The
  // string copy gives AssignN a valid, terminated buffer in both cases.
  const std::u16string copy(text);
  CoTaskMemStringW created;
  const HRESULT hr = created.AssignN(copy.c_str(), static_cast<unsigned>(copy.size()));
  if (FAILED(hr)) return hr;
  *out = created.Detach();
  return S_OK;
}

HRESULT GivePageText(const char* function, std::u16string_view text, char16_t** out) {
  FRAME_BEGIN(function, TRACE_CAT_MIGRATION);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_HR(CopyToTaskMemory(text, out));
  FRAME_RETURN();
}

HRESULT CheckRequiredText(const char* function, const PageParameters& parameters, const char16_t* name,
                          bool* valid) {
  FRAME_BEGIN(function, TRACE_CAT_MIGRATION);
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr && name != nullptr);
  const auto found = parameters.find(name);
  // A missing parameter and an empty one are treated alike. The call itself still succeeds, with
  // *valid left false, so callers must look at both results.
  if (found == parameters.end() || found->second.empty()) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Missing parameter : %s", name);
    FRAME_RETURN();
  }
  *valid = true;
  FRAME_RETURN();
}

HRESULT GivePageUrl(const char* function, ReportPage page, const PageParameters& parameters, char16_t** url) {
  return GivePageText(function, BuildPageUrl(page, parameters), url);
}

HRESULT PageHandler::MakeBreadcrumbNode(const char* function, bool is_current, const PageParameters& parameters,
                                        std::u16string_view label, HtmlNode** node) {
  FRAME_BEGIN(function, TRACE_CAT_MIGRATION);
  if (node != nullptr) *node = nullptr;
  FRAME_CHECK_ARG(node != nullptr);
  // The page being shown gets plain text, and its address is never built, so a failing GetUrl
  // cannot affect this case.
  if (is_current) {
    HtmlElement* cell = new (std::nothrow) HtmlElement(u"td", label);
    if (cell == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    *node = cell;
    FRAME_RETURN();
  }
  CoTaskMemStringW url;
  // GetUrl is called on the actual page object. PageErrorUserSummary, for example, gets an
  // error-flow link here without a breadcrumb method of its own.
  FRAME_CHECK_HR(GetUrl(parameters, url.Receive()));
  RefPtr<HtmlElement> cell(new (std::nothrow) HtmlElement(u"td"));
  HtmlElement* link = MakeLink(url.get(), label);
  HtmlElement* separator = new (std::nothrow) HtmlElement(u"", u">");
  if (!cell || link == nullptr || separator == nullptr) {
    // Until they are added to the cell, the link and separator are raw pointers with no owner, so
    // they are released by hand. The cell is released by its RefPtr.
    if (link != nullptr) link->Release();
    if (separator != nullptr) separator->Release();
    FRAME_FAIL(E_OUTOFMEMORY);
  }
  cell->AddChild(link);
  cell->AddChild(separator);
  *node = cell.Detach();
  FRAME_RETURN();
}

std::u16string PageHandler::UrlOf(PageHandler* page, const PageParameters& parameters) {
  CoTaskMemStringW url;
  // A null page means the allocation in Url failed. The IsNull test matters because building a
  // string from a null pointer is undefined. Callers get an empty link and no error code.
  if (page == nullptr || FAILED(page->GetUrl(parameters, url.Receive())) || url.IsNull()) {
    TRACE_LINE("PageHandler::Url", TRACE_LEVEL_ERROR, TRACE_CAT_MIGRATION, u"Failed to get URL with params: %s",
               MakePrintable(FormatParameters(parameters)).c_str());
    return std::u16string();
  }
  return std::u16string(url.get());
}
