/*
 * Drives the registry calls against plain text files below the temporary root_: the current user's
 * file is written through the calls themselves, the machine's file by hand, since that root
 * refuses writes. Most checks write through one key, then open another and read back, so they
 * cover what reached the file and not just what a key holds in memory. The later tests cover the
 * file changing underneath, several processes writing at once, and batches that must apply as a
 * whole or not at all.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_settings.h"

namespace {

// "p<process>v<letter>", one value name per writer and write.
std::u16string ValueName(int process, int index) {
  // Process 2, index 3 gives "p2vD". The process must stay below 10 to be one digit. Value names
  // match without regard to case, so an index of 32 or more would reach the small letters and
  // collide with earlier names.
  std::u16string name = u"p0vA";
  name[1] = static_cast<char16_t>(u'0' + process);
  name[3] = static_cast<char16_t>(u'A' + index);
  return name;
}

using RegistryTest = TempSettingsTest;

// The first key goes out of scope before the second is opened, so the values must come back from
// storage. The second open and the query for "count" use other casing than the writes, which shows
// that key and value names ignore case.
TEST_F(RegistryTest, TypedValuesPersistAndMismatchesAreReported) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Test", &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"Count", 0xFFFFFFFFu), ERROR_SUCCESS);
    // A space, a character outside ASCII and a literal "%20" must all survive the text file
    // unchanged; decoding "%20" into a space on the way back would fail the comparison below.
    ASSERT_EQ(key.SetString(u"Folder", u"/srv/mail box/\u00E9%20"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Empty", u""), ERROR_SUCCESS);
    ASSERT_EQ(key.SetBinary(u"Blob", {0x00, 0xFF, 0x10}), ERROR_SUCCESS);
  }
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"software\\VORLIX\\test", &key), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(key.QueryDword(u"count", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  std::u16string text;
  EXPECT_EQ(key.QueryString(u"Folder", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"/srv/mail box/\u00E9%20");
  EXPECT_EQ(key.QueryString(u"Empty", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"");
  std::vector<BYTE> blob;
  EXPECT_EQ(key.QueryBinary(u"Blob", &blob), ERROR_SUCCESS);
  EXPECT_EQ(blob, (std::vector<BYTE>{0x00, 0xFF, 0x10}));
  // A value of another type is told apart from a missing one: the first two queries find the name
  // but not the type, the third finds no such name.
  EXPECT_EQ(key.QueryDword(u"Folder", &count), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryString(u"Count", &text), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryDword(u"Missing", &count), ERROR_FILE_NOT_FOUND);
  // Parent levels exist once a nested key was created.
  RegistryKey parent;
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Vorlix", &parent), ERROR_SUCCESS);
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Other", &parent), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.DeleteValue(u"Count"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryDword(u"Count", &count), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryDeleteTree(RegistryRoot::kCurrentUser, u"Software\\Vorlix"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Test", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, MachineRootIsReadOnly) {
  std::filesystem::create_directories(root_ + "/machine");
  // Each K line names a key and the V lines after it hold its values as type, name and data; type
  // 1 reads back as a string.
  std::ofstream(root_ + "/machine/registry") << "K Software\\Office\nV 1 Path /opt/office\nV 4 Version 16\n";
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kLocalMachine, u"Software\\Office", &key), ERROR_SUCCESS);
  std::u16string path;
  EXPECT_EQ(key.QueryString(u"Path", &path), ERROR_SUCCESS);
  EXPECT_EQ(path, u"/opt/office");
  // Opening for reading succeeded, so the refusal comes only with the write. Creating a key is
  // refused outright.
  EXPECT_EQ(key.SetDword(u"Version", 17), ERROR_ACCESS_DENIED);
  RegistryKey created;
  EXPECT_EQ(RegistryKey::Create(RegistryRoot::kLocalMachine, u"Software\\New", &created), ERROR_ACCESS_DENIED);
}

// Reads reuse the parsed file only while its bytes stay the same: a file
// rewritten in place (same size, one value changed) reads afresh, and a key
// opened before keeps what it read.
TEST_F(RegistryTest, RewrittenFileIsReadAgain) {
  std::filesystem::create_directories(root_ + "/machine");
  const std::string file = root_ + "/machine/registry";
  const auto read = [](std::u16string* text) {
    RegistryKey key;
    const DWORD error = RegistryKey::Open(RegistryRoot::kLocalMachine, u"Software\\Office", &key);
    return error != ERROR_SUCCESS ? error : key.QueryString(u"Path", text);
  };
  std::ofstream(file) << "K Software\\Office\nV 1 Path /opt/first\n";
  // Opened before any rewrite and queried only at the end, to show that an open key keeps its own
  // copy of the values.
  RegistryKey before;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kLocalMachine, u"Software\\Office", &before), ERROR_SUCCESS);
  // Both paths are ten characters long, so the file size never changes and cannot give the rewrite
  // away. Going back and forth also catches a reader that would reuse an older parse.
  for (const char16_t* expected : {u"/opt/first", u"/opt/other", u"/opt/first", u"/opt/other"}) {
    {
      // Opening for both input and output keeps the existing file and overwrites its bytes without
      // truncating it. The inner scope closes the stream, so the new bytes are written out before
      // the reads.
      std::ofstream rewrite(file, std::ios::in | std::ios::out);
      rewrite << "K Software\\Office\nV 1 Path " << std::string(expected, expected + 10) << "\n";
    }
    std::u16string text;
    // The second pass reads an unchanged file, where a parse may be reused and must give the same
    // answer.
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(read(&text), ERROR_SUCCESS);
      EXPECT_EQ(text, expected);
    }
  }
  std::u16string kept;
  EXPECT_EQ(before.QueryString(u"Path", &kept), ERROR_SUCCESS);
  EXPECT_EQ(kept, u"/opt/first");
  std::filesystem::remove(file);
  std::u16string text;
  // Once the file is gone, nothing remembered from it may answer the read.
  EXPECT_EQ(read(&text), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 25;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code, 1 for the key and 2 for a value, and leaves with
    // _exit so that it never runs the parent's test teardown, which would disturb the shared
    // folder.
    if (pid == 0) {
      RegistryKey key;
      if (RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Shared", &key) != ERROR_SUCCESS) _exit(1);
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name = ValueName(p, i);
        // With 25 values per process the numbers cannot overlap: process 3, index 24 stores 324. A
        // value that landed under a wrong name would therefore show.
        if (key.SetDword(name, static_cast<DWORD>(p * 100 + i)) != ERROR_SUCCESS) _exit(2);
      }
      _exit(0);
    }
  }
  // One wait for each fork, in whatever order the children end; the values are read only after all
  // writers have finished.
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Shared", &key), ERROR_SUCCESS);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = ValueName(p, i);
      DWORD value = 0;
      ASSERT_EQ(key.QueryDword(name, &value), ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(p * 100 + i));
    }
  }
}

}  // namespace

namespace {

TEST_F(RegistryTest, ABatchOfChangesIsOneRewriteOfAllOrNothing) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Batch", &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Old", u"gone after the batch"), ERROR_SUCCESS);
  }
  // The batch makes nested and missing keys on the way, deletes "Old" under another casing, and
  // includes the deletion of a value that does not exist, which must not fail the batch. The bytes
  // 7, 0, 0, 0 are a little-endian 7.
  const std::vector<RegistryChange> changes = {
      {RegistryChange::Kind::kCreateKey, u"Software\\Batch\\Empty\\Deep", {}, 0, {}},
      {RegistryChange::Kind::kSetValue, u"Software\\Batch\\New", u"Count", 4, {7, 0, 0, 0}},
      {RegistryChange::Kind::kSetValue, u"Software\\Batch", u"Text", 1, {'a', 0}},
      {RegistryChange::Kind::kDeleteValue, u"Software\\Batch", u"OLD", 0, {}},
      {RegistryChange::Kind::kDeleteValue, u"Software\\Batch", u"Never there", 0, {}},
  };
  ASSERT_EQ(RegistryApplyChanges(RegistryRoot::kCurrentUser, changes), ERROR_SUCCESS);
  RegistryKey batch;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Batch", &batch), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  ASSERT_EQ(batch.ListValueNames(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::u16string>{u"Text"});
  std::vector<std::u16string> children;
  ASSERT_EQ(RegistryListSubKeys(RegistryRoot::kCurrentUser, u"Software\\Batch", &children), ERROR_SUCCESS);
  // Only direct children are listed, so "Deep" is absent although it exists.
  EXPECT_EQ(children, (std::vector<std::u16string>{u"Empty", u"New"}));
  RegistryKey deep;
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Batch\\Empty\\Deep", &deep), ERROR_SUCCESS);
  RegistryKey created;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Batch\\New", &created), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(created.QueryDword(u"Count", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 7u);

  // A batch with one change that cannot be made changes nothing.
  std::ifstream before_stream(root_ + "/user/registry");
  const std::string before((std::istreambuf_iterator<char>(before_stream)), std::istreambuf_iterator<char>());
  // The valid change comes first on purpose: if changes were stored one by one, "Text" would
  // already be altered when the second, whose path is only separators, is refused.
  const std::vector<RegistryChange> bad = {
      {RegistryChange::Kind::kSetValue, u"Software\\Batch", u"Text", 1, {'b', 0}},
      {RegistryChange::Kind::kSetValue, u"\\\\", u"Nowhere", 1, {'c', 0}},
  };
  EXPECT_EQ(RegistryApplyChanges(RegistryRoot::kCurrentUser, bad), ERROR_INVALID_PARAMETER);
  // The same change succeeded for the user root, so the refusal is due to the root alone; no
  // machine file may appear either.
  EXPECT_EQ(RegistryApplyChanges(RegistryRoot::kLocalMachine, {changes[1]}), ERROR_ACCESS_DENIED);
  std::ifstream after_stream(root_ + "/user/registry");
  const std::string after((std::istreambuf_iterator<char>(after_stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(before, after);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/machine/registry"));
}

}  // namespace
