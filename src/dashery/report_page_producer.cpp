/*
 * Renders one report page through a PageController that lives just for the call. The body is
 * cleared before the argument check, and a page without text counts as a failure.
 */
#include "dashery/report_page_producer.h"

#include "migration/reports/page_controller.h"
#include "utilities/core/function_frame.h"

HRESULT ProduceReportPage(std::u16string_view page_name, const PageParameters& parameters, std::string* body) {
  FRAME_BEGIN("HttpServer::ProduceReportPage", TRACE_CAT_MIGRATION);
  if (body != nullptr) body->clear();
  FRAME_CHECK_ARG(body != nullptr);
  PageController controller;
  const HRESULT hr = controller.GetPageUtf8(page_name, parameters, body);
  FRAME_CHECK_HR_NO_ASSERT(hr);
  if (body->empty()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
