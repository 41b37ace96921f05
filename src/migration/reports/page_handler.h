// The interface of a report page, the breadcrumb cell and link that every page
// builds the same way, and the link of a page class for any caller.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "migration/reports/html_element.h"
#include "migration/reports/page_url.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

// A report page. It keeps no state: every operation works from the request's
// parameters. Out-parameters are cleared on entry and set only on success.
class PageHandler : public RefCounted {
 public:
  // Whether the parameters are enough for this page alone (the pages before
  // it in its flow check theirs).
  virtual HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) = 0;
  // A task-memory text.
  virtual HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) = 0;
  // Appends the page's content to the body.
  virtual HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) = 0;
  // The page's cell of a breadcrumb row: its label as text when it is the
  // page shown, else a link to it followed by ">".
  virtual HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) = 0;
  // A task-memory text.
  virtual HRESULT GetUrl(const PageParameters& parameters, char16_t** url) = 0;

  // The link of page class T for the parameters; empty when it cannot be
  // built (traced).
  template <typename T>
  static std::u16string Url(const PageParameters& parameters) {
    RefPtr<PageHandler> page(new (std::nothrow) T());
    return UrlOf(page.get(), parameters);
  }

 protected:
  // The breadcrumb cell of this page with the label, in a frame named
  // function; the link comes from the page's own GetUrl, so a derived page
  // that links elsewhere changes it.
  HRESULT MakeBreadcrumbNode(const char* function, bool is_current, const PageParameters& parameters,
                             std::u16string_view label, HtmlNode** node);

 private:
  static std::u16string UrlOf(PageHandler* page, const PageParameters& parameters);
};

// The five page operations, as each page class that implements them all
// declares them.
#define PAGE_HANDLER_OPERATIONS                                                                          \
  HRESULT IsParamsValid(const PageParameters& parameters, bool* valid) override;                          \
  HRESULT GetPageTitle(const PageParameters& parameters, char16_t** title) override;                      \
  HRESULT GetPage(HtmlElement* body, const PageParameters& parameters) override;                          \
  HRESULT GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) override; \
  HRESULT GetUrl(const PageParameters& parameters, char16_t** url) override

// The check of a page that needs a text parameter: valid when the parameter
// is there and not empty, else "Missing parameter : <name>" is traced (in a
// frame named function).
HRESULT CheckRequiredText(const char* function, const PageParameters& parameters, const char16_t* name,
                          bool* valid);

// A task-memory copy of the text.
HRESULT CopyToTaskMemory(std::u16string_view text, char16_t** out);
// The page operations that give a text: a task-memory copy of the text, or of
// BuildPageUrl of the page, in a frame named function.
HRESULT GivePageText(const char* function, std::u16string_view text, char16_t** out);
HRESULT GivePageUrl(const char* function, ReportPage page, const PageParameters& parameters, char16_t** url);
