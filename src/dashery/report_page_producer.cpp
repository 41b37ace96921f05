#include "dashery/report_page_producer.h"

#include "migration/reports/page_controller.h"
#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

HRESULT ProduceReportPage(std::u16string_view page_name, const PageParameters& parameters, std::string* body) {
  FRAME_BEGIN("HttpServer::ProduceReportPage", TRACE_CAT_MIGRATION);
  if (body != nullptr) body->clear();
  FRAME_CHECK_ARG(body != nullptr);
  PageController controller;
  CoTaskMemStringW html;
  const HRESULT hr = controller.GetPage(page_name, parameters, html.Receive());
  FRAME_CHECK_HR_NO_ASSERT(hr);
  if (html.IsNull() || html.get()[0] == u'\0') FRAME_FAIL_NO_ASSERT(E_FAIL);
  *body = Utf16ToUtf8(html.get());
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
