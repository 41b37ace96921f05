/*
 * Exercises atomic file writing, folder creation and whole-file reading on real files in a
 * temporary folder. Success is 0 and failure an errno value returned directly. To reach errors
 * that a healthy disk does not give, a test constructs a FaultyFileSystem, which takes the place
 * of the normal file system until it is destroyed, and tells it which call of an operation should
 * fail. Contents, mode bits and the number of folder entries are then compared with what a whole
 * replacement, or an untouched old file, would leave.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/faulty_file_system.h"
#include "support/file_probe.h"
#include "support/temp_folder.h"

namespace {

// Lists through PosixFileSystem directly, so an injected fault does not disturb the count. A
// folder with one file gives 1, which means a stray temporary file would make it 2.
size_t EntriesIn(const std::string& folder) {
  std::vector<std::string> names;
  PosixFileSystem()->ListDirectory(folder, &names);
  return names.size();
}

TEST(FileSystemTest, AtomicWriteCreatesPrivateFileAndReplacesWhole) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("settings.xml");
  ASSERT_EQ(0, WriteFileAtomically(path, "first", 5, 0600));
  EXPECT_EQ("first", ReadFileBytes(path));
  EXPECT_EQ(0600u, FileModeBits(path));
  ASSERT_EQ(0, WriteFileAtomically(path, "second!", 7, 0600));
  EXPECT_EQ("second!", ReadFileBytes(path));
  EXPECT_EQ(1u, EntriesIn(dir.path()));  // no temporary file left behind
}

TEST(FileSystemTest, AtomicWriteRefusesLinkAndFolder) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string target = dir.File("target");
  ASSERT_EQ(0, WriteFileAtomically(target, "keep", 4, 0600));
  ASSERT_EQ(0, symlink(target.c_str(), dir.File("link").c_str()));
  // The link is refused and not followed or replaced. The new text is as long as "keep", so the
  // content must be compared; a size check would miss a write through the link.
  EXPECT_EQ(ELOOP, WriteFileAtomically(dir.File("link"), "evil", 4, 0600));
  EXPECT_EQ("keep", ReadFileBytes(target));
  ASSERT_EQ(0, mkdir(dir.File("sub").c_str(), 0700));
  EXPECT_EQ(EISDIR, WriteFileAtomically(dir.File("sub"), "x", 1, 0600));
}

// The synced form syncs the file and its folder; the unsynced form none,
// and replaces the file the same way.
TEST(FileSystemTest, AtomicWriteSyncsOnlyWhenAskedTo) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("status.log");
  struct Case {
    WriteDurability durability;
    const char* text;
    int syncs;
  };
  const Case cases[] = {{WriteDurability::kSynced, "synced", 2}, {WriteDurability::kUnsynced, "unsynced", 0}};
  for (const Case& c : cases) {
    // Built anew for each case, so that the sync count starts at zero.
    FaultyFileSystem counting;
    ASSERT_EQ(0, WriteFileAtomically(path, c.text, std::char_traits<char>::length(c.text), 0600, c.durability));
    EXPECT_EQ(c.syncs, counting.Count(FileOp::kSync)) << c.text;
    EXPECT_EQ(c.text, ReadFileBytes(path));
    EXPECT_EQ(0600u, FileModeBits(path));
    EXPECT_EQ(1u, EntriesIn(dir.path())) << c.text;
  }
}

// Each failing step leaves the old file whole and no temporary file behind.
TEST(FileSystemTest, AtomicWriteFailureAtEachStepKeepsOldFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("status.xml");
  ASSERT_EQ(0, WriteFileAtomically(path, "old", 3, 0600));
  struct Case {
    FileOp op;
    int error;
  };
  const Case cases[] = {{FileOp::kOpen, EACCES}, {FileOp::kWrite, ENOSPC}, {FileOp::kWrite, EIO},
                        {FileOp::kSync, EIO},    {FileOp::kClose, EIO},    {FileOp::kRename, EXDEV},
                        {FileOp::kStat, EIO}};
  for (const Case& c : cases) {
    FaultyFileSystem faulty;
    // Only the first call of the operation fails. The two kWrite rows show that the given error
    // number is passed on and not replaced by a general one.
    faulty.FailNth(c.op, 1, c.error);
    EXPECT_EQ(c.error, WriteFileAtomically(path, "new content", 11, 0600)) << static_cast<int>(c.op);
    // Proves that the fault was really reached; a step that the write no longer performs would
    // otherwise go unnoticed.
    EXPECT_TRUE(faulty.Failed());
    EXPECT_EQ("old", ReadFileBytes(path));
    EXPECT_EQ(1u, EntriesIn(dir.path())) << static_cast<int>(c.op);
  }
}

// A writer killed at any moment during many rewrites leaves the old or the
// new file whole, never a mix or a cut file.
TEST(FileSystemTest, KilledWriterLeavesOldOrNewFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("report.xml");
  // The two texts differ in letter and in length, so a cut file or a mix of both equals neither.
  const std::string a(64 * 1024, 'a');
  const std::string b(96 * 1024, 'b');
  ASSERT_EQ(0, WriteFileAtomically(path, a.data(), a.size(), 0600));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Starts with b because the file already holds a, so the first write is a real change.
      for (int i = 0; i < 100; ++i) {
        const std::string& text = i % 2 == 0 ? b : a;
        WriteFileAtomically(path, text.data(), text.size(), 0600);
      }
      // Leaves the child without running the destructors and exit handlers it inherited; those
      // belong to the parent, which still uses the folder.
      _exit(0);
    }
    // The wait grows from 200 to 3000 microseconds over the five rounds, so that the kill lands at
    // different points of the writing.
    usleep(static_cast<useconds_t>(200 + round * 700));
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the file is read, or it could still be replacing it.
    waitpid(child, &status, 0);
    const std::string content = ReadFileBytes(path);
    EXPECT_TRUE(content == a || content == b) << "round " << round << " size " << content.size();
  }
}

TEST(FileSystemTest, CreateDirectoriesMakesEachLevelAndRefusesFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string deep = dir.File("a/b/c/");
  ASSERT_EQ(0, CreateDirectories(deep, 0700));
  EXPECT_EQ(0700u, FileModeBits(dir.File("a/b/c")));
  EXPECT_EQ(0, CreateDirectories(deep, 0700));  // already there
  ASSERT_EQ(0, WriteFileAtomically(dir.File("file"), "x", 1, 0600));
  // A plain file is refused both as the last level and, in the next check, as a level on the way.
  EXPECT_EQ(ENOTDIR, CreateDirectories(dir.File("file"), 0700));
  EXPECT_EQ(ENOTDIR, CreateDirectories(dir.File("file/below"), 0700));
  EXPECT_EQ(EINVAL, CreateDirectories("", 0700));
  FaultyFileSystem faulty;
  // Failing the second call and not the first shows that an error is still returned after some
  // progress.
  faulty.FailNth(FileOp::kMakeDirectory, 2, ENOSPC);
  EXPECT_EQ(ENOSPC, CreateDirectories(dir.File("x/y/z"), 0700));
}

TEST(FileSystemTest, ReadWholeFileAndWriteAllReportErrors) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::string content;
  EXPECT_EQ(ENOENT, ReadWholeFile(dir.File("missing"), &content));
  EXPECT_EQ(EISDIR, ReadWholeFile(dir.path(), &content));
  const std::string big(100000, 'z');
  ASSERT_EQ(0, WriteFileAtomically(dir.File("big"), big.data(), big.size(), 0600));
  ASSERT_EQ(0, ReadWholeFile(dir.File("big"), &content));
  EXPECT_EQ(big, content);
  {
    FaultyFileSystem faulty;
    // Relies on the 100000 bytes taking at least three read calls; with a much larger read buffer
    // the fault would not be reached. content still holds the earlier text, so finding it empty
    // shows that neither old nor partial data is left after an error.
    faulty.FailNth(FileOp::kRead, 3, EIO);
    EXPECT_EQ(EIO, ReadWholeFile(dir.File("big"), &content));
    EXPECT_TRUE(content.empty());
  }
  EXPECT_EQ(GetFileSystem(), PosixFileSystem());  // the fault injector is gone
}

}  // namespace
