/*
 * Finds the page asked for by name, has its handler fill an HTML tree and delivers the text in
 * UTF-16 or UTF-8. GetPage and GetPageUtf8 differ only in the sink they pass down; GetPageInFrame
 * opens the scopes, RenderPageInFrame calls Get for the tree and gives it to the sink. Get chooses
 * between BuildPage and an error document, which is delivered with S_FALSE. The constructor fills
 * the page table and two flows, the ordered paths from the main page to a detail page, which drive
 * both the parameter check and the breadcrumb.
 */
#include "migration/reports/page_controller.h"

#include <new>
#include <utility>

#include "migration/reports/db_providers/migration_data_provider.h"
#include "migration/reports/html_arena.h"
#include "migration/reports/page_error_folder_details.h"
#include "migration/reports/page_error_list.h"
#include "migration/reports/page_error_message_details.h"
#include "migration/reports/page_error_user_list.h"
#include "migration/reports/page_error_user_summary.h"
#include "migration/reports/page_folder_details.h"
#include "migration/reports/page_main.h"
#include "migration/reports/page_message_details.h"
#include "migration/reports/page_style.h"
#include "migration/reports/page_user_list.h"
#include "migration/reports/page_user_summary.h"
#include "utilities/core/printable_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Where an exception escaping a page is reported from.
constexpr char kGetPageFunction[] = "PageController::GetPage";
constexpr char kGetPageSource[] = "migration/reports/page_controller";
constexpr int kGetPageLine = 121;

// The page of an error instead of the one asked for: the title and the
// body's text.
HRESULT MakeErrorDocument(std::u16string_view title, const std::u16string& text, RefPtr<HtmlElement>* document) {
  // The text may hold parts of the request; it is stored as it is and escaped when the tree is
  // written.
  HtmlElement* body = new (std::nothrow) HtmlElement(u"body", text);
  if (body == nullptr) return E_OUTOFMEMORY;
  // MakeDocument takes the body even when it fails, so nothing is freed here.
  document->Attach(MakeDocument(title, body));
  return *document ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

PageController::PageController() {
  const std::pair<ReportPage, PageHandler*> pages[] = {
      {ReportPage::kMain, new (std::nothrow) PageMain()},
      {ReportPage::kUserList, new (std::nothrow) PageUserList()},
      {ReportPage::kUserSummary, new (std::nothrow) PageUserSummary()},
      {ReportPage::kFolderDetails, new (std::nothrow) PageFolderDetails()},
      {ReportPage::kMessageDetails, new (std::nothrow) PageMessageDetails()},
      {ReportPage::kErrorList, new (std::nothrow) PageErrorList()},
      {ReportPage::kErrorUserList, new (std::nothrow) PageErrorUserList()},
      {ReportPage::kErrorUserSummary, new (std::nothrow) PageErrorUserSummary()},
      {ReportPage::kErrorFolderDetails, new (std::nothrow) PageErrorFolderDetails()},
      {ReportPage::kErrorMessageDetails, new (std::nothrow) PageErrorMessageDetails()},
  };
  // A page that could not be made is missing from the table.
  for (const auto& [page, handler] : pages) {
    // The destructor calls Release on each entry without a null check, so a null handler must stay
    // out of the table.
    if (handler != nullptr) SetPage(GetPageName(page), handler);
  }
  // The order is the path itself: a page's predecessors in its flow are checked and shown as
  // breadcrumbs before it. The user summary, for example, is at position 2, after the main page
  // and the user list.
  for (const ReportPage page : {ReportPage::kMain, ReportPage::kUserList, ReportPage::kUserSummary,
                                ReportPage::kFolderDetails, ReportPage::kMessageDetails}) {
    main_flow_.emplace_back(GetPageName(page));
  }
  for (const ReportPage page : {ReportPage::kMain, ReportPage::kErrorList, ReportPage::kErrorUserList,
                                ReportPage::kErrorUserSummary, ReportPage::kErrorFolderDetails,
                                ReportPage::kErrorMessageDetails}) {
    error_flow_.emplace_back(GetPageName(page));
  }
}

PageController::~PageController() {
  for (const auto& entry : pages_) entry.second->Release();
}

// Takes over the caller's reference without adding one, and releases the page that held the name
// before.
void PageController::SetPage(const std::u16string& name, PageHandler* page) {
  PageHandler*& slot = pages_[name];
  if (slot != nullptr) slot->Release();
  slot = page;
}

PageHandler* PageController::FindPage(std::u16string_view name) const {
  // Unlike the indexing in SetPage, find adds no entry for an unknown name.
  const auto found = pages_.find(name);
  return found == pages_.end() ? nullptr : found->second;
}

HRESULT PageController::GetPage(std::u16string_view name, const PageParameters& parameters, char16_t** html) {
  // Cleared first, so that the caller finds null after any failure.
  if (html != nullptr) *html = nullptr;
  // With a null html the sink stays empty, and RenderPageInFrame rejects it as a bad argument
  // inside its traced frame.
  PageSink take;
  if (html != nullptr) {
    // Runs while the tree is still alive. The text is copied out only if every written node
    // succeeded.
    take = [html](const HtmlElement& document) {
      HtmlWriter writer;
      document.Accept(&writer);
      return FAILED(writer.status()) ? writer.status() : CopyToTaskMemory(writer.GetText(), html);
    };
  }
  return GetPageInFrame(name, parameters, take);
}

HRESULT PageController::GetPageUtf8(std::u16string_view name, const PageParameters& parameters, std::string* html) {
  // The writer appends, so text left from an earlier page has to go first.
  if (html != nullptr) html->clear();
  PageSink take;
  if (html != nullptr) {
    // Written straight into the caller's text, whose memory a server keeps
    // from one page to the next.
    take = [html](const HtmlElement& document) {
      HtmlUtf8Writer writer(html);
      document.Accept(&writer);
      return writer.status();
    };
  }
  const HRESULT hr = GetPageInFrame(name, parameters, take);
  // A failure can come after part of the page was written. S_FALSE is no failure, so the text of
  // an error page stays.
  if (FAILED(hr) && html != nullptr) html->clear();
  return hr;
}

HRESULT PageController::GetPageInFrame(std::u16string_view name, const PageParameters& parameters,
                                       const PageSink& take) {
  // The page's element tree is built, written and dropped in one arena, and
  // its queries share one connection to the master database.
  HtmlArenaScope arena;
  // Both scopes outlast the call below. The tree is a local of RenderPageInFrame and is released
  // when that returns, before its arena closes.
  MasterDatabaseScope master;
  ScopedSeTranslator translator;
  try {
    return RenderPageInFrame(name, parameters, take);
  } catch (...) {
    ReportUncaughtException(kGetPageFunction, kGetPageSource, kGetPageLine);
    // The exception is only reported here; it still reaches the caller and is not turned into an
    // HRESULT.
    throw;
  }
}

HRESULT PageController::RenderPageInFrame(std::u16string_view name, const PageParameters& parameters,
                                          const PageSink& take) {
  FRAME_BEGIN(kGetPageFunction, TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(take != nullptr);
  RefPtr<HtmlElement> document;
  HRESULT hr = Get(name, parameters, document.Receive());
  // Includes S_FALSE: an error document is written like any other page.
  if (SUCCEEDED(hr) && document) {
    const HRESULT written = take(*document);
    // Only a failed write replaces the result. Copying a successful one would turn the S_FALSE of
    // an error page into S_OK.
    if (FAILED(written)) hr = written;
  }
  if (FAILED(hr)) {
    frame_.SetFailed(hr, __LINE__);
  } else {
    FRAME_SUCCEEDED(hr);
  }
  // Error pages count as well as failures.
  if (hr != S_OK) frame_.AddFrameToCounterStat();
  FRAME_RETURN();
}

// An unknown page or bad parameters give a document and S_FALSE; a failing HRESULT means that
// there is no document at all.
HRESULT PageController::Get(std::u16string_view name, const PageParameters& parameters, HtmlElement** document) {
  FRAME_BEGIN("PageController::Get", TRACE_CAT_MIGRATION);
  if (document != nullptr) *document = nullptr;
  FRAME_CHECK_ARG(document != nullptr);
  const std::u16string page_name(name);
  // The page name and the parameters are request text: traced printable.
  TRACE_FRAME(TRACE_LEVEL_INFO, u"%s",
              MakePrintable(u"Page: " + page_name + u" , Parameters: " + FormatParameters(parameters)).c_str());
  RefPtr<HtmlElement> created;
  PageHandler* page = FindPage(name);
  if (page == nullptr) {
    const std::u16string text = u"Page " + page_name + u" not found";
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", MakePrintable(text).c_str());
    FRAME_CHECK_HR(MakeErrorDocument(u"Invalid Page", text, &created));
    // Sets the result without leaving the function, so the error document is still handed over
    // below.
    FRAME_SUCCEEDED(S_FALSE);
  } else if (DoParameterValidation(name, parameters) != S_OK) {
    const std::u16string text = u"Invalid parameters " + FormatParameters(parameters) + u" for page " + page_name;
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%s", MakePrintable(text).c_str());
    FRAME_CHECK_HR(MakeErrorDocument(u"Invalid Parameters", text, &created));
    FRAME_SUCCEEDED(S_FALSE);
  } else {
    // Reached only with parameters accepted by every page on the path, so the handlers below can
    // build on that check.
    FRAME_CHECK_HR(BuildPage(name, page, parameters, &created));
  }
  *document = created.Detach();
  FRAME_RETURN();
}

// Puts the page together in order: title, empty document, style, breadcrumb, then the handler's
// content. The document is returned only when every step succeeded; until then its RefPtr drops it
// on any early exit.
HRESULT PageController::BuildPage(std::u16string_view name, PageHandler* page, const PageParameters& parameters,
                                  RefPtr<HtmlElement>* document) {
  FRAME_BEGIN("PageController::BuildPage", TRACE_CAT_MIGRATION);
  CoTaskMemStringW title;
  FRAME_CHECK_HR(page->GetPageTitle(parameters, title.Receive()));
  HtmlElement* body = new (std::nothrow) HtmlElement(u"body");
  if (body == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  // From here the document owns body. The raw pointer stays usable for as long as the document
  // lives.
  RefPtr<HtmlElement> created(MakeDocument(title.get() != nullptr ? title.get() : u"", body));
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(AddPageStyle(name, created.get()));
  RefPtr<HtmlElement> row;
  FRAME_CHECK_HR(GetBreadcrumbTableRow(name, parameters, row.Receive()));
  // The row is empty for the main page; it is then dropped and no table is added.
  if (row->GetChildCount() > 0) {
    HtmlElement* table = new (std::nothrow) HtmlElement(u"table");
    HtmlElement* table_body = new (std::nothrow) HtmlElement(u"tbody");
    // Neither element is in the tree yet, so whichever was made has to be released by hand.
    if (table == nullptr || table_body == nullptr) {
      if (table != nullptr) table->Release();
      if (table_body != nullptr) table_body->Release();
      FRAME_FAIL(E_OUTOFMEMORY);
    }
    table->SetAttribute(u"border", u"0");
    table->AddChild(table_body);
    // Detach gives the row to the tree; keeping it in the RefPtr too would free it twice.
    table_body->AddChild(row.Detach());
    body->AddChild(table);
  }
  // The handler gets a body that already holds any breadcrumb table, so content it appends comes
  // below it.
  FRAME_CHECK_HR(page->GetPage(body, parameters));
  // Writes the whole tree an extra time just for the trace, so written nodes produce their text
  // here and again in the sink.
  if (Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_VERBOSE, TRACE_CAT_MIGRATION)) {
    HtmlWriter writer;
    created->Accept(&writer);
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"HTML Page:\n%s", writer.GetText().c_str());
  }
  *document = std::move(created);
  FRAME_RETURN();
}

// A name found in neither flow is not an error: the call succeeds with a null flow, which callers
// must test for.
HRESULT PageController::CalculateFlowAndPosition(std::u16string_view name, const Flow** flow,
                                                 size_t* position) const {
  FRAME_BEGIN("PageController::CalculateFlowAndPosition", TRACE_CAT_MIGRATION);
  if (flow != nullptr) *flow = nullptr;
  if (position != nullptr) *position = 0;
  FRAME_CHECK_ARG(flow != nullptr && position != nullptr);
  // The main page stands in both flows and is found in the main one, at position 0. The error user
  // list is found in the error flow, at position 2.
  for (const Flow* candidate : {&main_flow_, &error_flow_}) {
    for (size_t i = 0; i < candidate->size(); ++i) {
      if ((*candidate)[i] == name) {
        *flow = candidate;
        *position = i;
        FRAME_RETURN();
      }
    }
  }
  FRAME_RETURN();
}

HRESULT PageController::GetBreadcrumbTableRow(std::u16string_view name, const PageParameters& parameters,
                                              HtmlElement** row) {
  FRAME_BEGIN("PageController::GetBreadcrumbTableRow", TRACE_CAT_MIGRATION);
  if (row != nullptr) *row = nullptr;
  FRAME_CHECK_ARG(row != nullptr);
  RefPtr<HtmlElement> created(new (std::nothrow) HtmlElement(u"tr"));
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // The main page is the start of both flows: it has no way back.
  if (name != GetPageName(ReportPage::kMain)) {
    const Flow* flow = nullptr;
    size_t position = 0;
    FRAME_CHECK_HR(CalculateFlowAndPosition(name, &flow, &position));
    // Goes from the main page to the requested one, position included, so the user summary gets
    // three steps. Without a flow the row stays empty.
    for (size_t i = 0; flow != nullptr && i <= position; ++i) {
      PageHandler* page = FindPage((*flow)[i]);
      // A page missing from the table loses its breadcrumb only; the others are still shown.
      if (page == nullptr) continue;
      HtmlNode* node = nullptr;
      // The first argument is true for the last step, the page being shown.
      FRAME_CHECK_HR(page->GetBreadcrumbNode(i == position, parameters, &node));
      // The row takes the node; a handler that leaves it null adds nothing.
      created->AddChild(node);
    }
  }
  *row = created.Detach();
  FRAME_RETURN();
}

// Every page on the path must accept the parameters, not just the requested one, because the
// breadcrumb passes the same parameters to each of them. Folder details, at position 3, takes four
// checks. Get shows the same error page for any result but S_OK.
HRESULT PageController::DoParameterValidation(std::u16string_view name, const PageParameters& parameters) {
  FRAME_BEGIN("PageController::DoParameterValidation", TRACE_CAT_MIGRATION);
  const Flow* flow = nullptr;
  size_t position = 0;
  FRAME_CHECK_HR(CalculateFlowAndPosition(name, &flow, &position));
  // A page registered through SetPage under a name outside both flows ends here, though FindPage
  // knows it.
  if (flow == nullptr) FRAME_FAIL_NO_ASSERT(E_NOINTERFACE);
  for (size_t i = 0; i <= position; ++i) {
    PageHandler* page = FindPage((*flow)[i]);
    if (page == nullptr) FRAME_FAIL_NO_ASSERT(E_NOINTERFACE);
    // Starts as false, so a handler that succeeds without setting it counts as a refusal.
    bool valid = false;
    FRAME_CHECK_HR(page->IsParamsValid(parameters, &valid));
    if (!valid) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  FRAME_RETURN();
}
