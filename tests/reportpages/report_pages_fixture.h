// The fixture of the page tests: the sample databases in the test's own
// folders (local time in UTC), a trace of every level and category, the
// providers registered, and pages rendered in-process by a page controller
// from a link as the server receives it, then parsed by an HTML parser.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "sample_reports.h"
#include "support/rendered_page.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"

class ReportPagesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Splits and decodes the link as the server does and renders the page.
  std::unique_ptr<RenderedPage> Render(const std::string& link);
  // The link of the first "a" whose text is the text on the page, or "".
  static std::string LinkNamed(const RenderedPage& page, const std::string& text);

  // Renders the page and expects S_OK and one table row per user, named in
  // the first column.
  std::unique_ptr<RenderedPage> ExpectUserRows(const std::string& link, const std::set<std::string>& users);

  size_t TraceCount(const std::string& text) const { return trace_.LinesWith(text).size(); }

  TempFolder temp_;
  TraceCapture trace_;
  SampleReportRuns runs_;
};

std::set<std::string> TextSet(const std::vector<std::string>& texts);

// The sample's names in UTF-8.
std::string Utf8(const char16_t* text);
