/*
 * Checks the handler that writes crash dumps on a thread of its own, and the reader that takes
 * such files apart. A test hands the handler a folder, two callbacks and a Reports object, asks
 * for a dump with or without fault details, and reads the file back to compare its fields. The
 * filter can refuse a request; otherwise the other callback hears the dump's id and whether the
 * file was written. The name of a dump is known before it is written, and the next one differs.
 */
#include "platform/crash_dump_handler.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_test_support.h"
#include "platform/crash_dump_reader.h"
#include "platform/sync.h"

namespace {

// What the written-callback was told.
struct Reports {
  // Guards ids and written while the callback adds to them. The tests read both without it, once
  // the request has returned.
  std::mutex mutex;
  std::vector<std::string> ids;
  std::vector<bool> written;
  bool filter_answer = true;
  int filter_calls = 0;
};

bool Filter(void* context, ExceptionPointers*) {
  // context is the last constructor argument of the handler, here the test's Reports, whose answer
  // is set before the request.
  auto* reports = static_cast<Reports*>(context);
  ++reports->filter_calls;
  return reports->filter_answer;
}

bool Written(const char*, const char* id, void* context, ExceptionPointers*, bool written) {
  auto* reports = static_cast<Reports*>(context);
  std::lock_guard<std::mutex> lock(reports->mutex);
  reports->ids.push_back(id);
  reports->written.push_back(written);
  // Passes the handler's own result back unchanged, so the callback does not turn a failed dump
  // into a success.
  return written;
}

CrashDumpContents ReadOnlyDump(const CrashTestFolder& folder) {
  const std::vector<std::string> dumps = folder.DumpNames();
  EXPECT_EQ(dumps.size(), 1u);
  CrashDumpContents contents;
  // EXPECT goes on after a failure, so the index below needs this check of its own. With no dump
  // or several, the caller gets default contents.
  if (dumps.size() == 1) {
    EXPECT_EQ(ReadCrashDump(folder.dump_folder() + "/" + dumps[0], &contents), S_OK);
  }
  return contents;
}

bool HasStream(const CrashDumpContents& contents, uint32_t type) {
  return std::find(contents.stream_types.begin(), contents.stream_types.end(), type) != contents.stream_types.end();
}

// A page after which the next page cannot be read.
struct GuardedPage {
  // Maps two pages and takes all access from the second. The first is filled with the low byte of
  // i * 7, which runs through all 256 values before it repeats, so code copied from a few bytes
  // off would not compare equal.
  GuardedPage() {
    page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (size_t i = 0; i < page_size; ++i) base[i] = static_cast<unsigned char>(i * 7);
    mprotect(base + page_size, page_size, PROT_NONE);
  }
  ~GuardedPage() { munmap(base, 2 * page_size); }
  // Start of both pages; the unreadable one begins at base + page_size.
  unsigned char* base;
  size_t page_size;
};

TEST(CrashDumpHandler, WritesOnItsOwnThreadUnderTheAnnouncedName) {
  CrashTestFolder folder;
  Reports reports;
  CrashDumpHandler handler(folder.dump_folder().c_str(), Filter, Written, &reports);
  ASSERT_TRUE(handler.HasHandlerThread());
  // Kept as a copy, because the handler moves on to a new id once the dump is written.
  const std::string id = handler.next_dump_id();
  EXPECT_TRUE(IsGuidDumpName(id + ".dmp"));
  EXPECT_EQ(std::string(handler.next_dump_path()), folder.dump_folder() + "/" + id + ".dmp");

  ASSERT_TRUE(handler.WriteDumpForException(nullptr));
  ASSERT_EQ(folder.DumpNames(), std::vector<std::string>{id + ".dmp"});
  ASSERT_EQ(reports.ids, std::vector<std::string>{id});
  EXPECT_NE(std::string(handler.next_dump_id()), id);

  const CrashDumpContents dump = ReadOnlyDump(folder);
  EXPECT_EQ(dump.process_id, GetCurrentProcessId());
  ASSERT_TRUE(dump.has_program_info);
  EXPECT_EQ(dump.stream_types.front(), static_cast<uint32_t>(kCrashDumpProgramStream));
  EXPECT_EQ(dump.program_info.validity, 3u);
  // The dump names two threads: the one that wrote it and the one that asked for it, here the
  // test's own.
  EXPECT_EQ(dump.program_info.dump_thread_id, handler.handler_thread_id());
  EXPECT_EQ(dump.program_info.requesting_thread_id, GetCurrentThreadId());
  EXPECT_NE(dump.program_info.dump_thread_id, GetCurrentThreadId());
  // Without a fault there is nothing about one, but the memory map is there.
  EXPECT_FALSE(dump.has_exception);
  EXPECT_FALSE(HasStream(dump, kCrashDumpCodeStream));
  // r-xp is how Linux lists a private mapping that can be read and executed, such as a program's
  // code.
  EXPECT_NE(dump.memory_map.find("r-xp"), std::string::npos);
}

TEST(CrashDumpHandler, KeepsTheCodeAroundTheInstructionClippedToReadablePages) {
  CrashTestFolder folder;
  Reports reports;
  CrashDumpHandler handler(folder.dump_folder().c_str(), Filter, Written, &reports);
  GuardedPage page;
  ExceptionPointers pointers;
  pointers.exception_code = 0xC0000005;
  pointers.signal_number = 11;
  pointers.thread_id = GetCurrentThreadId();
  // Need not be a readable address, and neither need the frame 0x1234 below: both are expected
  // back as plain numbers.
  pointers.fault_address = 0x40;
  // 16 bytes before the unreadable page: 128 bytes before it and 16 after.
  pointers.instruction_address = reinterpret_cast<uint64_t>(page.base + page.page_size - 16);
  pointers.frame_count = 2;
  pointers.frames[0] = pointers.instruction_address;
  pointers.frames[1] = 0x1234;
  ASSERT_TRUE(handler.WriteDumpForException(&pointers));

  const CrashDumpContents dump = ReadOnlyDump(folder);
  ASSERT_TRUE(dump.has_exception);
  EXPECT_EQ(dump.exception.exception_code, 0xC0000005u);
  EXPECT_EQ(dump.exception.signal_number, 11);
  EXPECT_EQ(dump.exception.fault_address, 0x40u);
  EXPECT_EQ(dump.exception.instruction_address, pointers.instruction_address);
  EXPECT_EQ(dump.stack_trace, (std::vector<uint64_t>{pointers.instruction_address, 0x1234}));
  EXPECT_TRUE(dump.registers.empty());  // no machine context was given
  EXPECT_EQ(dump.code_base, pointers.instruction_address - 128);
  ASSERT_EQ(dump.code.size(), 144u);
  // The kept code ends at the page border: 16 bytes from the instruction on and the 128 before it
  // make 144, counted back from the unreadable page.
  EXPECT_EQ(std::memcmp(dump.code.data(), page.base + page.page_size - 144, 144), 0);
}

TEST(CrashDumpHandler, NoCodeWhenTheInstructionCannotBeRead) {
  CrashTestFolder folder;
  Reports reports;
  CrashDumpHandler handler(folder.dump_folder().c_str(), Filter, Written, &reports);
  GuardedPage page;
  ExceptionPointers pointers;
  // Lies 8 bytes into the unreadable page. Of the 128 bytes in front of it 120 could be read, yet
  // no code is kept when the instruction itself cannot be.
  pointers.instruction_address = reinterpret_cast<uint64_t>(page.base + page.page_size + 8);
  ASSERT_TRUE(handler.WriteDumpForException(&pointers));
  const CrashDumpContents dump = ReadOnlyDump(folder);
  EXPECT_TRUE(dump.has_exception);
  EXPECT_FALSE(HasStream(dump, kCrashDumpCodeStream));
}

TEST(CrashDumpHandler, FilterRefusalWritesNothing) {
  CrashTestFolder folder;
  Reports reports;
  reports.filter_answer = false;
  CrashDumpHandler handler(folder.dump_folder().c_str(), Filter, Written, &reports);
  // A refusal ends the request without a file, and the written callback is not called, as the
  // empty ids show.
  EXPECT_FALSE(handler.WriteDumpForException(nullptr));
  EXPECT_EQ(reports.filter_calls, 1);
  EXPECT_TRUE(reports.ids.empty());
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(CrashDumpHandler, UnwritableFolderIsReportedAsNotWritten) {
  CrashTestFolder folder;
  Reports reports;
  const std::string missing = folder.dump_folder() + "/missing";
  CrashDumpHandler handler(missing.c_str(), Filter, Written, &reports);
  // The missing folder makes the request fail, and the callback still hears of it, once, with
  // false.
  EXPECT_FALSE(handler.WriteDumpForException(nullptr));
  EXPECT_EQ(reports.written, std::vector<bool>{false});
}

TEST(CrashDumpHandler, RequestsOfSeveralThreadsGetADumpEach) {
  CrashTestFolder folder;
  Reports reports;
  CrashDumpHandler handler(folder.dump_folder().c_str(), Filter, Written, &reports);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::mutex mutex;
  // A set, since the system may give the id of an ended thread to a later one; the number of dumps
  // is checked on its own.
  std::set<uint32_t> requesters;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      EXPECT_TRUE(handler.WriteDumpForException(nullptr));
      // Taken only after the request, so that this lock does not make the threads ask one after
      // another.
      std::lock_guard<std::mutex> lock(mutex);
      requesters.insert(GetCurrentThreadId());
    });
  }
  for (auto& thread : threads) thread.join();

  const std::vector<std::string> dumps = folder.DumpNames();
  ASSERT_EQ(dumps.size(), static_cast<size_t>(kThreads));
  std::set<uint32_t> seen;
  for (const std::string& name : dumps) {
    EXPECT_TRUE(IsGuidDumpName(name)) << name;
    CrashDumpContents dump;
    ASSERT_EQ(ReadCrashDump(folder.dump_folder() + "/" + name, &dump), S_OK);
    seen.insert(dump.program_info.requesting_thread_id);
  }
  // Each thread that asked is named in a dump, and no dump names any other thread.
  EXPECT_EQ(seen, requesters);
}

TEST(CrashDumpHandler, ComposesDumpPathsWithinTheirRoom) {
  char path[64];
  ASSERT_TRUE(ComposeDumpPath("/tmp/", "id", path, sizeof(path)));
  EXPECT_STREQ(path, "/tmp/id.dmp");
  ASSERT_TRUE(ComposeDumpPath("/tmp", "id", path, sizeof(path)));
  EXPECT_STREQ(path, "/tmp/id.dmp");
  // The path /tmp/id.dmp has 11 characters and needs a twelfth byte for its closing zero, so this
  // room is one too small. The refused call leaves an empty string, not a cut path.
  EXPECT_FALSE(ComposeDumpPath("/tmp", "id", path, 11));
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(ComposeDumpPath("", "id", path, sizeof(path)));
}

TEST(CrashDumpReader, RefusesWhatIsNotACompleteDump) {
  CrashTestFolder folder;
  const std::string path = folder.dump_folder() + "/broken.dmp";
  CrashDumpContents contents;
  EXPECT_EQ(ReadCrashDump(path, &contents), HR_FILE_NOT_FOUND);
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    CrashDumpHeader header{};
    std::memcpy(header.magic, kCrashDumpMagic, sizeof(header.magic));
    header.version = kCrashDumpVersion;
    // Announces 12 bytes of content, but the file ends right after this header, so the reader must
    // notice that they cannot be read.
    const CrashDumpStreamHeader stream{kCrashDumpProgramStream, 12};
    std::fwrite(&header, sizeof(header), 1, file);
    std::fwrite(&stream, sizeof(stream), 1, file);  // the stream's bytes are missing
    // Closing flushes the buffered bytes, so both headers are in the file when the reader opens
    // it.
    std::fclose(file);
  }
  EXPECT_EQ(ReadCrashDump(path, &contents), E_FAIL);
}

}  // namespace
