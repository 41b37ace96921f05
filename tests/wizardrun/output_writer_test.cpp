// The wizard's output writer: texts from many threads reach the current
// page's box whole and in each thread's order, through few posts, and the
// output log the same.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "wizardrun/wizardrun_fixture.h"

namespace {

class OutputWriterTest : public WizardRunTest {
 protected:
  // The lines of the text without their "\r\n" ends.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  // Checks that the lines are exactly threads x messages "t<i> m<j>" lines,
  // each thread's in order.
  static void ExpectWholeOrdered(const std::vector<std::string>& lines, int threads, int messages) {
    std::map<int, int> next;
    int counted = 0;
    for (const std::string& line : lines) {
      int thread = -1;
      int message = -1;
      if (std::sscanf(line.c_str(), "t%d m%d", &thread, &message) != 2) continue;
      ASSERT_EQ(line, "t" + std::to_string(thread) + " m" + std::to_string(message));
      ASSERT_EQ(message, next[thread]) << "thread " << thread;
      ++next[thread];
      ++counted;
    }
    EXPECT_EQ(counted, threads * messages);
  }
};

TEST_F(OutputWriterTest, SixteenThreadsWriteWholeLinesInTheirOrderThroughFewPosts) {
  constexpr int kThreads = 16;
  constexpr int kMessages = 200;
  WizardHost* host = OpenOnReview(1);
  MigrationOutputDialog* page = host->Output();
  GuiOutputWriter::SetCurrentPage(page);
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int m = 0; m < kMessages; ++m) {
        const std::u16string text = U16("t" + std::to_string(t) + " m" + std::to_string(m));
        writer_.Notify(47, text.c_str());
      }
      ++finished;
    });
  }
  // The test's thread is the UI thread: it drains while they write.
  const bool all = DrainUntil([&] { return finished.load() == kThreads; });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(all);
  ASSERT_TRUE(DrainIdle());
  ExpectWholeOrdered(Lines(Utf16ToUtf8(page->Log().Text())), kThreads, kMessages);
  EXPECT_LT(page->OutputPosts(), static_cast<size_t>(kThreads * kMessages / 4));
  EXPECT_GE(page->OutputPosts(), 1u);

  // The output log holds the same lines.
  std::string log_text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path() + "/logs")) {
    if (entry.path().filename().string().rfind("Output-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    log_text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The log starts with its byte-order mark.
  ASSERT_EQ(log_text.rfind("\xEF\xBB\xBF", 0), 0u);
  log_text.erase(0, 3);
  ExpectWholeOrdered(Lines(log_text), kThreads, kMessages);
}

TEST_F(OutputWriterTest, TextsGoToTheCurrentPageOnlyAndTheBoxKeepsTheLastLines) {
  WizardHost* host = OpenOnReview(1);
  // The review page is the current page while a run is prepared: it shows
  // nothing.
  GuiOutputWriter::SetCurrentPage(host->Review());
  writer_.Notify(47, u"prepared");
  GuiOutputWriter::SetCurrentPage(nullptr);
  writer_.Notify(47, u"nowhere");
  ASSERT_TRUE(DrainIdle());
  EXPECT_TRUE(host->Review()->Log().Text().empty());
  EXPECT_TRUE(host->Output()->Log().Text().empty());

  MigrationOutputDialog* page = host->Output();
  GuiOutputWriter::SetCurrentPage(page);
  for (int i = 0; i < 5100; ++i) page->AppendOutput(U16("line " + std::to_string(i) + "\r\n"));
  const std::vector<std::string> lines = Lines(Utf16ToUtf8(page->Log().Text()));
  ASSERT_EQ(lines.size(), MigrationOutputDialog::kMaxOutputLines);
  EXPECT_EQ(lines.front(), "line 100");
  EXPECT_EQ(lines.back(), "line 5099");
}

}  // namespace
