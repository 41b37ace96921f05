// The page controller itself: the flows, the breadcrumb row, the outcome
// counter of a page that is not shown as asked, and an exception that
// escapes a page.
#include <stdexcept>
#include <string>

#include "migration/reports/page_controller.h"
#include "migration/reports/page_main.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "report_pages_fixture.h"
#include "utilities/core/crash_reporter.h"
#include "utilities/core/function_frame.h"

namespace {

TEST_F(ReportPagesTest, EachPageHasItsFlowAndPosition) {
  struct FlowCase {
    const char16_t* name;
    bool in_error_flow;
    size_t position;
  };
  const FlowCase cases[] = {
      {u"main.html", false, 0},           {u"user_list.html", false, 1},
      {u"user_summary.html", false, 2},   {u"folder_details.html", false, 3},
      {u"message_deatils.html", false, 4}, {u"error_list.html", true, 1},
      {u"error_user_list.html", true, 2}, {u"error_user_summary.html", true, 3},
      {u"error_folder_details.html", true, 4}, {u"error_message_deatils.html", true, 5},
  };
  PageController controller;
  // The lookup hands out a pointer that tells the two flows apart, so one page of each flow is
  // looked up first and the cases are compared with those two pointers.
  const PageController::Flow* main_flow = nullptr;
  size_t position = 9;
  ASSERT_EQ(S_OK, controller.CalculateFlowAndPosition(u"main.html", &main_flow, &position));
  ASSERT_NE(nullptr, main_flow);
  const PageController::Flow* error_flow = nullptr;
  ASSERT_EQ(S_OK, controller.CalculateFlowAndPosition(u"error_list.html", &error_flow, &position));
  ASSERT_NE(nullptr, error_flow);
  EXPECT_NE(main_flow, error_flow);
  // The error flow starts with main.html as well, which is why error_list.html stands at position
  // 1 there. Looked up by name, main.html itself belongs to the main flow, at 0.
  EXPECT_EQ(u"main.html", error_flow->front());
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    const PageController::Flow* flow = nullptr;
    ASSERT_EQ(S_OK, controller.CalculateFlowAndPosition(c.name, &flow, &position));
    EXPECT_EQ(c.in_error_flow ? error_flow : main_flow, flow);
    EXPECT_EQ(c.position, position);
  }
  // Unknown and differently cased names are in no flow.
  for (const char16_t* name : {u"foo.html", u"Main.html", u"", u"main.html?run_id=0"}) {
    // Preset to a real flow, so the null check proves that the lookup clears the pointer. An
    // unknown name is not a failed call: the result is S_OK and only the null flow tells, while
    // DoParameterValidation turns the same name into E_NOINTERFACE.
    const PageController::Flow* flow = main_flow;
    EXPECT_EQ(S_OK, controller.CalculateFlowAndPosition(name, &flow, &position));
    EXPECT_EQ(nullptr, flow);
    EXPECT_EQ(E_NOINTERFACE, controller.DoParameterValidation(name, {{u"run_id", u"0"}}));
  }
}

TEST_F(ReportPagesTest, AnItemThatIsNotThereLeavesItsLabelBare) {
  PageController controller;
  const PageParameters parameters = {{u"run_id", u"2"},      {u"show", u"fail"},       {u"user_id", kSampleBob},
                                     {u"folder_id", u"1"},   {u"folder_type", u"0"}, {u"message_id", u"999"}};
  HtmlElement* row = nullptr;
  ASSERT_EQ(S_OK, controller.GetBreadcrumbTableRow(u"message_deatils.html", parameters, &row));
  // One cell for each page of the flow up to the asked one: message_deatils.html is at position 4,
  // so there are five cells and the item's label is in cell 4.
  ASSERT_EQ(5u, row->GetChildCount());
  EXPECT_EQ(u"Subject: ", static_cast<const HtmlElement*>(row->GetChild(4))->text());
  // The row is the caller's to release, before the pointer is reused for the next call.
  row->Release();
  // The main page has an empty row.
  ASSERT_EQ(S_OK, controller.GetBreadcrumbTableRow(u"main.html", parameters, &row));
  EXPECT_EQ(0u, row->GetChildCount());
  row->Release();
}

// TraceCount looks at the whole trace of the test, so the expected numbers grow: foo.html and then
// main.html without run_id both end in S_FALSE (0x00000001) and bring one counter to 1 and 2, and
// E_INVALIDARG (0x80070057) starts its own. The total of 3 shows that the first page, which gave
// S_OK, added nothing.
TEST_F(ReportPagesTest, PagesNotShownAsAskedAreCounted) {
  constexpr char kFalseCounter[] = "FUNC_EPILOG_TELEMETRY: HR_0x00000001_PageController__GetPage";
  constexpr char kFailureCounter[] = "FUNC_EPILOG_TELEMETRY: HR_0x80070057_PageController__GetPage";
  EXPECT_EQ(S_OK, Render("main.html?run_id=0")->result());
  EXPECT_EQ(0u, TraceCount("FUNC_EPILOG_TELEMETRY"));
  EXPECT_EQ(S_FALSE, Render("foo.html")->result());
  EXPECT_EQ(1u, TraceCount(kFalseCounter));
  EXPECT_EQ(S_FALSE, Render("main.html")->result());
  EXPECT_EQ(2u, TraceCount(kFalseCounter));
  EXPECT_EQ(E_INVALIDARG,
            Render("message_deatils.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1&folder_type=3&"
                   "message_id=3")
                ->result());
  EXPECT_EQ(1u, TraceCount(kFailureCounter));
  EXPECT_EQ(3u, TraceCount("FUNC_EPILOG_TELEMETRY"));
}

TEST_F(ReportPagesTest, TheCounterNameKeepsOnlyLettersAndDigits) {
  struct NameCase {
    const char* function;
    HRESULT result;
    const char* counter;
  };
  // Neighbouring replaced characters are not merged into one underscore: "::" becomes two and
  // ">::" becomes three.
  const NameCase cases[] = {
      {"PageMain::GetPage", E_OUTOFMEMORY, "HR_0x8007000e_PageMain__GetPage"},
      {"ThreadPool<class TaskRunnerThread>::Run", S_FALSE, "HR_0x00000001_ThreadPool_class_TaskRunnerThread___Run"},
      // Each byte of a UTF-8 character is replaced.
      {"F\xc3\xbcnf-2.x", E_FAIL, "HR_0x80004005_F__nf_2_x"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.function);
    {
      FunctionFrame frame(c.function, __FILE__, __LINE__, TRACE_CAT_MIGRATION);
      frame.SetSucceeded(c.result, __LINE__);
      frame.AddFrameToCounterStat();
    }
    // The carriage return ends the match right after the name, so a counter that only begins with
    // the expected text is not counted.
    EXPECT_EQ(1u, TraceCount(std::string("FUNC_EPILOG_TELEMETRY: ") + c.counter + "\r"));
  }
}

// A page whose parameter check throws.
class ThrowingPage : public PageMain {
 public:
  HRESULT IsParamsValid(const PageParameters&, bool*) override { throw std::runtime_error("page fault"); }
};

class ControllerWithThrowingPage : public PageController {
 public:
  // Replaces only the main page. The test asks for user_list.html and still meets the exception,
  // because that request also runs the check of main.html, the page before it in the flow.
  ControllerWithThrowingPage() { SetPage(u"main.html", new ThrowingPage()); }
};

struct UncaughtReport {
  std::string function;
  std::string source;
  int line = 0;
  int calls = 0;
};
// The hook is a plain function pointer without a context argument, so what it receives is kept in
// a global.
UncaughtReport g_report;

void RecordUncaught(const char* function, const char* source_path, int line) {
  g_report.function = function;
  g_report.source = source_path;
  g_report.line = line;
  ++g_report.calls;
}

TEST_F(ReportPagesTest, AnExceptionInAPageIsReportedAndThrownOn) {
  g_report = UncaughtReport();
  SetUncaughtExceptionHook(&RecordUncaught);
  ControllerWithThrowingPage controller;
  char16_t* html = nullptr;
  EXPECT_THROW(controller.GetPage(u"user_list.html", {{u"run_id", u"0"}, {u"show", u"all"}}, &html),
               std::runtime_error);
  // Reached even if nothing was thrown, since EXPECT_THROW does not leave the test. Otherwise the
  // hook could stay set for later tests.
  SetUncaughtExceptionHook(nullptr);
  EXPECT_EQ(nullptr, html);
  EXPECT_EQ(1, g_report.calls);
  EXPECT_EQ("PageController::GetPage", g_report.function);
  EXPECT_EQ("migration/reports/page_controller", g_report.source);
  EXPECT_EQ(121, g_report.line);
}

}  // namespace
