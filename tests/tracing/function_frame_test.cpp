/*
 * Runs framed functions and bare frames under a live tracer, then reads the trace files back and
 * compares message, level mark and source line. A frame writes its closing line as it leaves
 * scope, so the lines are read once the frames have ended. Settings go in before StartTracer so
 * that the new tracer works with them. The framed helpers note the line of their checked step in
 * g_fail_line, which the tests then look for in the trace.
 */
#include "utilities/core/function_frame.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "trace_fixture.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/task_mem_text.h"

namespace {

int g_fail_line = 0;

// The argument check, the assignment and the checked step must stay on consecutive lines: the test
// expects g_fail_line - 2, the argument check, as the last successful line, so a line put between
// them breaks it.
HRESULT Operation(HRESULT step, unsigned category) {
  FRAME_BEGIN("Probe::Operation", category);
  FRAME_CHECK_ARG(category != TRACE_CAT_UI);
  g_fail_line = __LINE__ + 1;
  FRAME_CHECK_HR(step);
  FRAME_RETURN();
}

// The checked step must directly follow the assignment, since __LINE__ + 1 has to name it. A
// failure here closes the frame with a passed-on line, not a failure line.
HRESULT ExpectedFailure(HRESULT step) {
  FRAME_BEGIN("Probe::Expected", TRACE_CAT_GENERIC);
  g_fail_line = __LINE__ + 1;
  FRAME_CHECK_HR_NO_ASSERT(step);
  FRAME_RETURN();
}

// Cuts each line after its first ")> ", so "... @ 12 ()> Enter." becomes "Enter."; every line
// passed in must hold that marker.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.substr(line.find(")> ") + 3));
  return messages;
}

TEST_F(TraceTest, DefaultLevelsWriteExactlyOneFailureLine) {
  StartTracer();
  EXPECT_EQ(Operation(S_OK, TRACE_CAT_GENERIC), S_OK);
  EXPECT_TRUE(TraceFiles().empty());  // success writes nothing
  EXPECT_EQ(Operation(E_FAIL, TRACE_CAT_GENERIC), E_FAIL);
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" E:Generic "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("!Probe::Operation @ " + std::to_string(g_fail_line) + " "), std::string::npos) << lines[0];
  EXPECT_EQ(Messages(lines)[0],
            "Failed with 0x80004005, last successful line = " + std::to_string(g_fail_line - 2) + ".");
}

TEST_F(TraceTest, VerboseFramesShowEntryAndPassedOnErrors) {
  SetSetting(u"Level", TRACE_LEVEL_FATAL | TRACE_LEVEL_ERROR | TRACE_LEVEL_WARNING | TRACE_LEVEL_INFO |
                           TRACE_LEVEL_VERBOSE);
  StartTracer();
  EXPECT_EQ(ExpectedFailure(HR_FILE_NOT_FOUND), HR_FILE_NOT_FOUND);
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Messages(lines),
            (std::vector<std::string>{"Enter.", "FAIL_HR_NO_ASSERT(0x80070002), exiting function",
                                      "Passed on error 0x80070002 to caller."}));
  const std::string at = "@ " + std::to_string(g_fail_line) + " ";
  EXPECT_NE(lines[1].find(" I:Generic "), std::string::npos);
  EXPECT_NE(lines[1].find(at), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" V:Generic "), std::string::npos);
  EXPECT_NE(lines[2].find(at), std::string::npos) << lines[2];
}

TEST_F(TraceTest, FrameOutcomesTable) {
  SetSetting(u"Level", 0xFF);
  StartTracer();
  {
    FunctionFrame frame("Probe::SFalse", __FILE__, 10, TRACE_CAT_GENERIC);
    frame.SetSucceeded(S_FALSE, 11);
  }
  {
    FunctionFrame frame("Probe::Negative", __FILE__, 20, TRACE_CAT_GENERIC);
    frame.SetSucceeded(E_ABORT, 21);  // negative, but no failure line recorded
  }
  {
    FunctionFrame frame("Probe::WithText", __FILE__, 30, TRACE_CAT_GENERIC);
    char16_t* text = nullptr;
    ASSERT_EQ(CoTaskMemStrDup(u"disk full", &text), S_OK);
    frame.SetErrorText(text);
    // No step succeeded before this, so the last successful line is the frame's own start, 30.
    frame.SetFailed(E_OUTOFMEMORY, 31);
  }
  {
    // Category 0 silences a frame even at level 0xFF: neither its entry nor its failure is among
    // the expected messages.
    FunctionFrame silent("Probe::Silent", __FILE__, 40, 0);
    silent.SetFailed(E_FAIL, 41);
  }
  const auto messages = Messages(AllLines());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Enter.", "Succeeded with 0x00000001.", "Enter.", "Passed on error 0x80004004 to caller.",
                          "Enter.", "Failed with 0x8007000e (disk full), last successful line = 30."}));
  const auto lines = AllLines();
  EXPECT_NE(lines[1].find("@ 11 "), std::string::npos);
  // E_ABORT came in through SetSucceeded, so no failure line is known and 0 is written instead of
  // 21.
  EXPECT_NE(lines[3].find("@ 0 "), std::string::npos);
}

TEST_F(TraceTest, PerfTimerAndTimeTaken) {
  PerfTimer timer;
  // Starts at 5 to show that a failing call still resets the result to 0.
  int64_t elapsed = 5;
  EXPECT_EQ(timer.GetElapsedMilliseconds(&elapsed), HR_INVALID_STATE);
  EXPECT_EQ(elapsed, 0);
  EXPECT_EQ(timer.GetElapsedMilliseconds(nullptr), E_INVALIDARG);

  SetSetting(u"Level", TRACE_LEVEL_PERF);
  StartTracer();
  PerfTracer perf(TRACE_CAT_NETWORK);
  perf.TraceTimeTaken(u"Upload of %d items", 3);
  perf.TraceTimeTaken(nullptr);
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"( P:Network .*PerfTracer::TraceTimeTaken .*> Upload of 3 items Time taken: \d+\.\d{3} secs$)")))
      << lines[0];
}

}  // namespace
