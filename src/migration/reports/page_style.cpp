#include "migration/reports/page_style.h"

#include <new>

#include "migration/reports/page_url.h"

namespace {

// A cell that may wrap its text makes the browser break every cell into
// lines, once for the narrowest and once for the widest a column may be,
// before it can size a table's columns; on a list of ten thousand users that
// took about as long again as the rest of the layout. The user lists' cells
// (an address, a status, an error code, numbers) keep their text on one line.
constexpr std::u16string_view kListStyle = u"td{white-space:nowrap}";

}  // namespace

std::u16string_view GetPageStyle(std::u16string_view name) {
  for (const ReportPage page : {ReportPage::kUserList, ReportPage::kErrorUserList}) {
    if (name == GetPageName(page)) return kListStyle;
  }
  return {};
}

HRESULT AddPageStyle(std::u16string_view name, HtmlElement* document) {
  const std::u16string_view style = GetPageStyle(name);
  if (style.empty() || document == nullptr) return S_OK;
  auto* head = dynamic_cast<HtmlElement*>(document->GetChild(0));
  if (head == nullptr || head->name() != u"head") return S_OK;
  HtmlElement* element = new (std::nothrow) HtmlElement(u"style", style);
  if (element == nullptr) return E_OUTOFMEMORY;
  head->AddChild(element);
  return S_OK;
}
