/*
 * Builds the summary page: a run selector, a link to the errors when the run itself failed, and
 * the user, item and error counts, some of them linked to the list pages. The run list fills the
 * selector, while the single run from GetRunData supplies the figures. GetPage puts everything
 * into one table and adds it to the body as its last step. A run id of 0 stands for the summary
 * over all runs, and the other methods treat it the same way.
 */
#include "migration/reports/page_main.h"

#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/page_error_list.h"
#include "migration/reports/page_providers.h"
#include "migration/reports/page_user_list.h"
#include "platform/win_format.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// Runs in the browser when another option is chosen. Choosing the option with value 7 loads
// main.html?run_id=7; other parameters of the current address are not carried over.
constexpr char16_t kRunSelectScript[] = u"location.href='main.html?run_id='+this.options[this.selectedIndex].value";

// The run selector: one option per run, the one shown selected.
HRESULT MakeRunSelector(const ProviderList<DbRunProvider>& runs, int32_t shown_run, HtmlElement** form) {
  *form = nullptr;
  RefPtr<HtmlElement> created(new (std::nothrow) HtmlElement(u"form", u"Select Migration Run ID :"));
  HtmlElement* select = new (std::nothrow) HtmlElement(u"select");
  if (!created || select == nullptr) {
    if (select != nullptr) select->Release();
    return E_OUTOFMEMORY;
  }
  // The select joins the form before its options are made, so a failed allocation in the loop
  // frees the form, the select and the options added so far.
  created->AddChild(select);
  select->SetAttribute(u"name", u"run_id");
  select->SetAttribute(u"onchange", kRunSelectScript);
  for (const RefPtr<DbRunProvider>& run : runs) {
    HtmlElement* option = new (std::nothrow) HtmlElement(u"option", run->description);
    if (option == nullptr) return E_OUTOFMEMORY;
    option->SetAttribute(u"value", FormatInt(run->run_id));
    // No option is marked when the list has no entry with the shown id, and a browser then
    // normally displays the first one.
    if (run->run_id == shown_run) option->SetAttribute(u"selected", u"selected");
    select->AddChild(option);
  }
  *form = created.Detach();
  return S_OK;
}

// "<label>" holding a link, as a list line.
HtmlElement* MakeLinkLine(std::u16string_view label, std::u16string_view href, int32_t count) {
  // The caller receives the line with its reference and must add it to a parent or release it. On
  // failure the result is null and whichever half was created is released.
  HtmlElement* line = new (std::nothrow) HtmlElement(u"li", label);
  HtmlElement* link = MakeLink(href, FormatInt(count));
  if (line == nullptr || link == nullptr) {
    if (line != nullptr) line->Release();
    if (link != nullptr) link->Release();
    return nullptr;
  }
  line->AddChild(link);
  return line;
}

// The user list's link for the run with "show" set.
std::u16string UserListUrl(const PageParameters& parameters, const char16_t* show) {
  // Works on a copy because the request's parameters are shared and read-only. A "show" value
  // already in the request is overwritten, so the two user links on the page differ even when the
  // request carries one.
  PageParameters p = parameters;
  p[kParamShow] = show;
  return PageHandler::Url<PageUserList>(p);
}

}  // namespace

HRESULT PageMain::IsParamsValid(const PageParameters& parameters, bool* valid) {
  FRAME_BEGIN("PageMain::IsParamsValid", TRACE_CAT_MIGRATION);
  // Cleared first, so a missing provider or a failed HasRun below leaves the answer at false.
  if (valid != nullptr) *valid = false;
  FRAME_CHECK_ARG(valid != nullptr);
  const int32_t run_id = GetRunId(parameters);
  // Run 0 is accepted without asking the database. A negative id such as -3 is rejected without
  // asking it too; only a positive id is looked up with HasRun.
  if (run_id == 0) {
    *valid = true;
    FRAME_RETURN();
  }
  if (run_id < 0) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"Missing parameter : %s", kParamRunId);
    FRAME_RETURN();
  }
  DbRunProvider* provider = GetProvider<DbRunProvider>(kDataTypeRun);
  if (provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  bool found = false;
  FRAME_CHECK_HR(provider->HasRun(parameters, &found));
  // An unknown run is an invalid parameter, not a failure: the call succeeds with *valid false. A
  // failed lookup returns its own error code instead.
  if (!found) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"%d is not a valid value for parameter %s", run_id, kParamRunId);
    FRAME_RETURN();
  }
  *valid = true;
  FRAME_RETURN();
}

HRESULT PageMain::GetPageTitle(const PageParameters& parameters, char16_t** title) {
  const int32_t run_id = GetRunId(parameters);
  std::u16string text = u"Summary View for Migration";
  if (run_id != 0) FormatWide(&text, u" Run Id %d", run_id);
  return GivePageText("PageMain::GetPageTitle", text, title);
}

HRESULT PageMain::GetBreadcrumbNode(bool is_current, const PageParameters& parameters, HtmlNode** node) {
  const int32_t run_id = GetRunId(parameters);
  // Run 0 gives "Summary (Aggregate)" and run 7 gives "Summary (Run Id 7)".
  const std::u16string label = run_id == 0 ? u"Summary (Aggregate)" : u"Summary (Run Id " + FormatInt(run_id) + u")";
  return MakeBreadcrumbNode("PageMain::GetBreadcrumbNode", is_current, parameters, label, node);
}

HRESULT PageMain::GetUrl(const PageParameters& parameters, char16_t** url) {
  return GivePageUrl("PageMain::GetUrl", ReportPage::kMain, parameters, url);
}

HRESULT PageMain::GetPage(HtmlElement* body, const PageParameters& parameters) {
  FRAME_BEGIN("PageMain::GetPage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(body != nullptr);
  DbRunProvider* provider = GetProvider<DbRunProvider>(kDataTypeRun);
  if (provider == nullptr) FRAME_FAIL(E_UNEXPECTED);
  ProviderList<DbRunProvider> runs;
  FRAME_CHECK_HR(provider->GetRunDataList(parameters, &runs));
  RefPtr<DbRunProvider> run;
  FRAME_CHECK_HR(provider->GetRunData(parameters, run.Receive()));
  // The figures below are read straight from run, so a successful call that gives no run must end
  // here.
  if (!run) FRAME_FAIL(E_INVALIDARG);

  // Cells are numbered from 1. Those filled below reach row 3 and column 4, the 3 and 4 passed
  // here, so a new row or column needs these numbers raised too.
  RefPtr<HtmlElement> table(MakeTable(0, 100, 3, 4, u"", {}));
  if (!table) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<HtmlElement> selector;
  FRAME_CHECK_HR(MakeRunSelector(runs, GetRunId(parameters), selector.Receive()));
  // Detach passes the selector's reference to the table, which owns it from here on.
  SetCell(table.get(), 1, 1, {selector.Detach()});

  // The cell beside the selector is filled only when the run has an error code; otherwise it is
  // left as MakeTable made it.
  if (IsErrorCodeText(run->error_code)) {
    RefPtr<HtmlElement> failure(new (std::nothrow) HtmlElement(u"font", u"Failed with "));
    if (!failure) FRAME_FAIL(E_OUTOFMEMORY);
    failure->SetAttribute(u"color", u"red");
    HtmlElement* link = MakeLink(PageHandler::Url<PageErrorList>(parameters), run->error_code);
    if (link == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
    // The link has no owner until this call, so no early return may be placed between making it
    // and adding it.
    failure->AddChild(link);
    SetCell(table.get(), 1, 2, {failure.Detach()});
  }

  RefPtr<HtmlElement> users(new (std::nothrow) HtmlElement(u"ul"));
  if (!users) FRAME_FAIL(E_OUTOFMEMORY);
  HtmlElement* all_users = MakeLinkLine(u"Total Users :", UserListUrl(parameters, u"all"), run->total_users);
  HtmlElement* failed_users = MakeLinkLine(u"Failed Users :", UserListUrl(parameters, u"fail"), run->failed_users);
  users->AddChild(all_users);
  users->AddChild(failed_users);
  // A line that was created already belongs to the list, so leaving here frees it together with
  // the list.
  if (all_users == nullptr || failed_users == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  SetCell(table.get(), 2, 1, {users.Detach()});

  std::u16string rate;
  // The temporary rate text lives until the end of this statement, which keeps its c_str pointer
  // valid while FormatWide reads it.
  FormatWide(&rate, u"Rate : %s mails / min", FormatRatePerMinute(run->migrated_mails, run->mail_seconds).c_str());
  // Mail has a third line for the rate, which calendar entries and contacts do not have.
  HtmlElement* mails = MakeList({u"Total Mail Messages Migrated: " + FormatInt(run->migrated_mails),
                                 u"Failed Messages : " + FormatInt(run->failed_mails), rate});
  HtmlElement* events = MakeList({u"Total Calendar Entries Migrated : " + FormatInt(run->migrated_calendar_events),
                                  u"Failed Entries : " + FormatInt(run->failed_calendar_events)});
  HtmlElement* contacts = MakeList({u"Total Contacts Migrated : " + FormatInt(run->migrated_contacts),
                                    u"Failed Contacts : " + FormatInt(run->failed_contacts)});
  SetCell(table.get(), 2, 2, {mails});
  SetCell(table.get(), 2, 3, {events});
  SetCell(table.get(), 2, 4, {contacts});
  // The lists are already in the table's cells, so on failure the ones that were created go away
  // with the table.
  if (mails == nullptr || events == nullptr || contacts == nullptr) FRAME_FAIL(E_OUTOFMEMORY);

  RefPtr<HtmlElement> errors(new (std::nothrow) HtmlElement(u"ul"));
  if (!errors) FRAME_FAIL(E_OUTOFMEMORY);
  // Uses the same error list link as the failure cell, but is shown for every run, even when the
  // count is 0.
  HtmlElement* total_errors =
      MakeLinkLine(u"Total Errors :", PageHandler::Url<PageErrorList>(parameters), run->total_errors);
  if (total_errors == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  errors->AddChild(total_errors);
  SetCell(table.get(), 3, 1, {errors.Detach()});

  // The table reaches the body only after every cell is built, so an earlier failure leaves the
  // body without a half-filled summary.
  body->AddChild(table.Detach());
  FRAME_RETURN();
}
