// The tracer against folders it cannot use and file calls that fail: every
// failure is an HRESULT where the interface returns one, and the trace file
// only ever holds whole lines.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/task_memory.h"
#include "support/faulty_file_system.h"
#include "support/pass_through_file_system.h"
#include "trace_fixture.h"
#include "utilities/core/tracer.h"

namespace {

constexpr HRESULT kNotADirectory = HRESULT_FROM_WIN32(ERROR_DIRECTORY);  // 0x8007010B

void TraceMessage(const char16_t* format, ...) {
  Tracer* tracer = GetGlobalTracer();
  va_list args;
  va_start(args, format);
  Tracer::TraceV(tracer, "Probe::Run", 42, TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, false, format, args);
  va_end(args);
}

// Every line of every file: the timestamp prefix, then the message.
void ExpectWholeTracedLines(const std::vector<std::string>& lines) {
  const std::regex traced(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} +[0-9a-f]+ E:Generic [^!]+!Probe::Run @ 42 \(\)> .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, traced)) << line;
}

std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

TEST_F(TraceTest, CreateDirectoryRecursiveRefusesAFileInThePath) {
  const std::string file = root_ + "/plain-file";
  std::ofstream(file) << "not a folder";
  // The path itself, and a folder below it.
  EXPECT_EQ(CreateDirectoryRecursive(Wide(file).c_str()), kNotADirectory);
  EXPECT_EQ(CreateDirectoryRecursive(Wide(file + "/below").c_str()), kNotADirectory);
  EXPECT_EQ(CreateDirectoryRecursive(Wide(file + "/").c_str()), kNotADirectory);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  // Folders it does create are private.
  const std::string nested = root_ + "/one/two";
  ASSERT_EQ(CreateDirectoryRecursive(Wide(nested).c_str()), S_OK);
  for (const std::string& folder : {root_ + "/one", nested}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(TraceTest, TraceFolderThatIsAFileDropsLinesUntilItIsAFolder) {
  StartTracer();
  std::filesystem::create_directories(root_ + "/logs");
  std::ofstream(TraceFolder()) << "in the way";
  TraceMessage(u"dropped");
  EXPECT_TRUE(std::filesystem::is_regular_file(TraceFolder()));
  char16_t* path = nullptr;
  ASSERT_EQ(GetTraceFilePath(&path), S_OK);
  EXPECT_EQ(path[0], u'\0');  // no trace file was opened
  CoTaskMemFree(path);

  // The next line tries again.
  std::filesystem::remove(TraceFolder());
  TraceMessage(u"kept");
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(")> kept"), std::string::npos) << lines[0];
}

TEST_F(TraceTest, NulInsideAMessageKeepsLinesApart) {
  StartTracer();
  TraceMessage(u"before%cafter", 0);
  TraceMessage(u"next");
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"raw%cend", 0);
  TraceMessage(u"last");
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 4u);
  // The NUL is written visibly, as every control character of a message is.
  EXPECT_NE(lines[0].find(")> before\\x00after"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(")> next"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "raw\\x00end");
  EXPECT_NE(lines[3].find(")> last"), std::string::npos) << lines[3];
}

struct FolderFault {
  const char* name;
  FileOp op;
  int error;
  HRESULT expected;
};

// A folder that cannot be created gives the matching HRESULT.
TEST_F(TraceTest, CreateDirectoryRecursiveReportsTheFailure) {
  const FolderFault cases[] = {
      {"EACCES on mkdir", FileOp::kMakeDirectory, EACCES, static_cast<HRESULT>(0x80070005)},
      {"ENOSPC on mkdir", FileOp::kMakeDirectory, ENOSPC, static_cast<HRESULT>(0x80070070)},
      {"EIO on mkdir", FileOp::kMakeDirectory, EIO, static_cast<HRESULT>(0x800703F4)},
      {"EIO on stat", FileOp::kStat, EIO, static_cast<HRESULT>(0x800703F4)},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem fs;
    fs.FailNth(c.op, 1, c.error);
    const std::string folder = root_ + "/case" + std::to_string(index++) + "/sub";
    EXPECT_EQ(CreateDirectoryRecursive(Wide(folder).c_str()), c.expected);
    EXPECT_TRUE(fs.Failed());
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

struct LineFault {
  const char* name;
  FileOp op;
  int nth;  // counted from the first line's calls
  int error;
  bool sticky;
  size_t lines_kept;  // of kLines
};

// Failures while the tracer opens, fills or rolls its file: the line concerned
// is dropped whole, nothing hangs, and the next lines are written again.
TEST_F(TraceTest, FailingFileCallsDropWholeLinesOnly) {
  constexpr int kLines = 6;
  const LineFault cases[] = {
      {"folder cannot be made", FileOp::kMakeDirectory, 1, EACCES, false, kLines - 1},
      {"file cannot be created", FileOp::kOpen, 1, EACCES, false, kLines - 1},
      {"disk full at the byte order mark", FileOp::kWrite, 1, ENOSPC, false, kLines - 1},
      {"disk full at a line", FileOp::kWrite, 3, ENOSPC, false, kLines - 1},
      {"I/O error at a line", FileOp::kWrite, 4, EIO, false, kLines - 1},
      {"folder cannot be listed", FileOp::kList, 1, EIO, false, kLines},
      {"disk full for good", FileOp::kWrite, 3, ENOSPC, true, 1},
      {"folder unwritable for good", FileOp::kOpen, 1, EACCES, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/logs");
    StartTracer();
    {
      FaultyFileSystem fs;
      fs.LimitToPathsUnder(root_ + "/logs");
      fs.FailNth(c.op, c.nth, c.error, c.sticky);
      for (int i = 0; i < kLines; ++i) TraceMessage(u"line %d", i);
      EXPECT_TRUE(fs.Failed());
    }
    const auto lines = AllLines();
    EXPECT_EQ(lines.size(), c.lines_kept);
    ExpectWholeTracedLines(lines);
    StopTracer();
  }
}

// A file system whose chosen write stores only part of its bytes and whose
// next write finds the disk full: a piece torn that way is the last thing in
// its file, and the next line starts a new one.
class ShortWriteFileSystem final : public PassThroughFileSystem {
 public:
  explicit ShortWriteFileSystem(int short_write) : short_write_(short_write) { previous_ = SetFileSystem(this); }
  ~ShortWriteFileSystem() override { SetFileSystem(previous_); }

  int Write(int fd, const void* data, size_t size, size_t* written) override {
    ++writes_;
    if (writes_ == short_write_) return real_->Write(fd, data, size / 2, written);
    if (writes_ == short_write_ + 1) {
      *written = 0;
      return ENOSPC;
    }
    return real_->Write(fd, data, size, written);
  }

 private:
  FileSystem* previous_ = nullptr;
  int short_write_;
  int writes_ = 0;
};

TEST_F(TraceTest, TornLineEndsItsFileAndTheNextLineStartsANewOne) {
  StartTracer();
  {
    ShortWriteFileSystem fs(3);  // the byte order mark, the first line, then the second line tears
    clock_.now.second = 1;
    TraceMessage(u"first");
    TraceMessage(u"torn");
    clock_.now.second = 2;
    TraceMessage(u"third");
  }
  const auto files = TraceFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string first = ReadFile(TraceFolder() + "/" + files[0]);
  const size_t first_end = first.find("> first\r\n");
  ASSERT_NE(first_end, std::string::npos) << first;
  const std::string torn = first.substr(first_end + 9);
  EXPECT_EQ(torn.rfind("2026-03-04T05:06:01.089", 0), 0u) << torn;  // the torn line's first half
  EXPECT_EQ(torn.find("\r\n"), std::string::npos) << torn;
  const auto second = Lines(TraceFolder() + "/" + files[1]);
  ASSERT_EQ(second.size(), 1u);
  ExpectWholeTracedLines(second);
  EXPECT_NE(second[0].find(")> third"), std::string::npos);
}

}  // namespace
