// Turns a page name and its parameters into an HTML document: the ten report
// pages by name, the two navigation flows (main: runs, users, folders, items;
// error: errors and the users, folders and items that have them), the check
// of a page's parameters against every page before it in its flow, and the
// breadcrumb row that links back along the flow.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "migration/reports/html_element.h"
#include "migration/reports/page_handler.h"
#include "migration/reports/page_url.h"
#include "platform/hresult.h"

class PageController {
 public:
  using Flow = std::vector<std::u16string>;

  PageController();
  virtual ~PageController();
  PageController(const PageController&) = delete;
  PageController& operator=(const PageController&) = delete;

  // The page's HTML as a task-memory text. S_OK with the page, S_FALSE with
  // the "Invalid Page" or "Invalid Parameters" page in its place, a failure
  // with no text. Runs under the crash translator; an exception is reported
  // and thrown on.
  HRESULT GetPage(std::u16string_view name, const PageParameters& parameters, char16_t** html);
  // The same page as UTF-8 text, the way a server sends it, in place of what
  // *html held (its memory is used again); empty after a failure.
  HRESULT GetPageUtf8(std::u16string_view name, const PageParameters& parameters, std::string* html);
  // The same as a document the caller owns.
  HRESULT Get(std::u16string_view name, const PageParameters& parameters, HtmlElement** document);

  // The first flow (main, then error) that holds the name and the name's
  // position in it; S_OK with no flow when neither does.
  HRESULT CalculateFlowAndPosition(std::u16string_view name, const Flow** flow, size_t* position) const;
  // A "tr" of one cell per page of the flow up to this one; empty for
  // "main.html".
  HRESULT GetBreadcrumbTableRow(std::u16string_view name, const PageParameters& parameters, HtmlElement** row);
  // S_OK when every page of the flow up to this one accepts the parameters;
  // E_INVALIDARG when one does not, E_NOINTERFACE for a page of no flow.
  HRESULT DoParameterValidation(std::u16string_view name, const PageParameters& parameters);

 protected:
  // Takes the page and puts it in the table under the name in place of the
  // page there.
  void SetPage(const std::u16string& name, PageHandler* page);

 private:
  PageHandler* FindPage(std::u16string_view name) const;
  HRESULT GetInFrame(std::u16string_view name, const PageParameters& parameters, HtmlElement** document);
  HRESULT BuildPage(std::u16string_view name, PageHandler* page, const PageParameters& parameters,
                    RefPtr<HtmlElement>* document);
  // Writes the page's document out. An empty one stands for a missing
  // out-parameter.
  using PageSink = std::function<HRESULT(const HtmlElement& document)>;
  // Under the crash translator: an exception is reported and thrown on.
  HRESULT GetPageInFrame(std::u16string_view name, const PageParameters& parameters, const PageSink& take);
  HRESULT RenderPageInFrame(std::u16string_view name, const PageParameters& parameters, const PageSink& take);

  std::map<std::u16string, PageHandler*, std::less<>> pages_;
  Flow main_flow_;
  Flow error_flow_;
};
