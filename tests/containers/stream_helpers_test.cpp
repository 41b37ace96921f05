/*
 * Checks the helpers that move byte arrays, strings and files into a memory stream and back out.
 * Strings go in as UTF-8 with a closing zero byte, files get a zero byte added too, and raw bytes
 * are stored as they are. StreamBytes is the common way to look at the result: it fetches the
 * whole content from the start, wherever the stream is positioned. Where the output of a failed
 * call is checked, it must be empty.
 */
#include "utilities/stream_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

namespace {

// A limit of 0 means no limit, and no terminator is asked for, so the result is exactly the
// stream's content. truncated starts as true so that the helper has to clear it.
std::vector<BYTE> StreamBytes(MemoryStream* stream) {
  ScopedArray<BYTE> bytes;
  uint32_t size = 0;
  bool truncated = true;
  EXPECT_EQ(GetBytesFromStream(stream, 0, false, bytes.Receive(), &size, &truncated), S_OK);
  EXPECT_FALSE(truncated);
  return std::vector<BYTE>(bytes.get(), bytes.get() + size);
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array; afterwards
    // it holds the name of the new folder.
    char pattern[] = "/tmp/stream_helpers_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files go first.
    for (const auto& file : files_) std::remove(file.c_str());
    rmdir(folder_.c_str());
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = folder_ + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
    files_.push_back(path);
    return path;
  }
  std::string folder_;
  std::vector<std::string> files_;
};

TEST(StreamHelpersTest, BytesRoundTripFromTheStart) {
  const BYTE data[] = {1, 2, 3, 0, 5};
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(GetStreamFromBytes(data, 5, stream.Receive()), S_OK);
  EXPECT_EQ(stream->GetPosition(), 0u);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, nullptr), S_OK);  // read back from the start anyway
  EXPECT_EQ(StreamBytes(stream.get()), std::vector<BYTE>(data, data + 5));
  // The holder still has the stream from above; after the refused calls it must be empty, not left
  // with the old one.
  EXPECT_EQ(GetStreamFromBytes(nullptr, 5, stream.Receive()), E_INVALIDARG);
  EXPECT_EQ(GetStreamFromBytes(data, 0x7FFFFFFF, stream.Receive()), E_INVALIDARG);
  EXPECT_FALSE(stream);
}

TEST(StreamHelpersTest, GetBytesFromStreamTerminatesAndTruncates) {
  const BYTE data[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(GetStreamFromBytes(data, 10, stream.Receive()), S_OK);
  // The limit includes the terminator's two zero bytes. With 10 bytes of data, 12 takes
  // everything, 11 leaves room for 9 and reports a cut, 2 holds the zeros alone, and 1 cannot hold
  // even those and is refused. Without the terminator a limit of 10 is enough for everything.
  const struct {
    uint32_t max;
    bool terminator;
    HRESULT result;
    std::string bytes;
    bool truncated;
  } cases[] = {
      {0, true, S_OK, std::string("0123456789\0\0", 12), false},
      {8, true, S_OK, std::string("012345\0\0", 8), true},
      {12, true, S_OK, std::string("0123456789\0\0", 12), false},
      {11, true, S_OK, std::string("012345678\0\0", 11), true},
      {2, true, S_OK, std::string("\0\0", 2), true},
      {4, false, S_OK, "0123", true},
      {10, false, S_OK, "0123456789", false},
      {1, true, E_INVALIDARG, "", false},
      {0x7FFFFFFF, false, E_INVALIDARG, "", false},
  };
  for (const auto& c : cases) {
    ScopedArray<BYTE> bytes;
    uint32_t size = 99;
    // Starts as the opposite of what is expected, so a call that leaves it untouched fails the
    // check.
    bool truncated = !c.truncated;
    EXPECT_EQ(GetBytesFromStream(stream.get(), c.max, c.terminator, bytes.Receive(), &size, &truncated), c.result)
        << c.max;
    if (FAILED(c.result)) {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(size, 0u);
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), size), c.bytes) << c.max;
    EXPECT_EQ(truncated, c.truncated) << c.max;
  }
  ScopedArray<BYTE> bytes;
  EXPECT_EQ(GetBytesFromStream(nullptr, 0, false, bytes.Receive(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetBytesFromStream(stream.get(), 0, false, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(StreamHelpersTest, StringsTravelAsUtf8WithTheirZero) {
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(GetStreamFromString(u"caf\u00e9", stream.Receive()), S_OK);
  EXPECT_EQ(stream->GetPosition(), 0u);
  // U+00E9 becomes the two bytes C3 A9, so four characters and the zero take six bytes.
  const std::vector<BYTE> expected = {'c', 'a', 'f', 0xC3, 0xA9, 0};
  EXPECT_EQ(StreamBytes(stream.get()), expected);
  CoTaskMemStringW text;
  ASSERT_EQ(GetStringFromStream(stream.get(), text.Receive()), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"caf\u00e9");

  ASSERT_EQ(GetStreamFromString(u"", stream.Receive()), S_OK);
  // Even an empty string puts its zero byte into the stream.
  EXPECT_EQ(StreamBytes(stream.get()), std::vector<BYTE>{0});
  EXPECT_EQ(GetStreamFromString(nullptr, stream.Receive()), E_INVALIDARG);
}

TEST(StreamHelpersTest, AppendedTextsJoinWhenTheZeroIsOverwritten) {
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(MemoryStream::CreateInstance(stream.Receive()), S_OK);
  ASSERT_EQ(AppendStringToStream(u"{\"a\":", stream.get()), S_OK);
  EXPECT_EQ(stream->GetPosition(), 6u);
  // The first text takes 5 bytes and a zero, which leaves the position at 6. Stepping back to 5
  // lets the second text overwrite that zero; otherwise the text read back would end there.
  ASSERT_EQ(stream->Seek(-1, STREAM_SEEK_CUR, nullptr), S_OK);
  ASSERT_EQ(AppendStringToStream(u"1}", stream.get()), S_OK);
  CoTaskMemStringW text;
  ASSERT_EQ(GetStringFromStream(stream.get(), text.Receive()), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"{\"a\":1}");
  EXPECT_EQ(AppendStringToStream(u"x", nullptr), E_INVALIDARG);
}

TEST(StreamHelpersTest, DecodesThroughTheGivenCodePage) {
  // In this code page E9 is U+00E9 and 80 is the euro sign, U+20AC. Read as UTF-8 the two bytes
  // would be an incomplete sequence, so the result shows that the code page was used.
  const BYTE windows_1252[] = {'p', 0xE9, 0x80};
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(GetStreamFromBytes(windows_1252, 3, stream.Receive()), S_OK);
  CoTaskMemStringW text;
  ASSERT_EQ(GetStringFromEncodedStream(stream.get(), CP_WINDOWS_1252, text.Receive()), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"p\u00e9\u20ac");
  EXPECT_EQ(GetStringFromEncodedStream(stream.get(), CP_WINDOWS_1252, nullptr), E_INVALIDARG);
}

TEST(StreamHelpersTest, LocksTheStreamsMemory) {
  const BYTE data[] = {9, 8, 7};
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(GetStreamFromBytes(data, 3, stream.Receive()), S_OK);
  ScopedGlobalLock lock;
  uint32_t size = 0;
  ASSERT_EQ(LockHGlobalStream(stream.get(), &lock, &size), S_OK);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(lock.get()[2], 7);
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_EQ(LockHGlobalStream(nullptr, &lock, &size), E_INVALIDARG);
  EXPECT_EQ(LockHGlobalStream(stream.get(), nullptr, &size), E_INVALIDARG);
}

TEST_F(TempFolder, LoadsFilesWithATrailingZero) {
  // The length keeps the zero inside the content, so the check fails if loading stops at the first
  // zero. The 8 bytes come back as 9.
  const std::string content("key\0file", 8);
  const std::string path = WriteFile("key.json", content);
  const std::u16string wide_path = Utf8ToUtf16(path);
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(LoadFileToIStream(wide_path.c_str(), stream.Receive()), S_OK);
  std::vector<BYTE> expected(content.begin(), content.end());
  expected.push_back(0);
  EXPECT_EQ(StreamBytes(stream.get()), expected);

  // An empty file still loads, as a stream of just the added zero.
  const std::u16string empty = Utf8ToUtf16(WriteFile("empty", ""));
  ASSERT_EQ(LoadFileToIStream(empty.c_str(), stream.Receive()), S_OK);
  EXPECT_EQ(StreamBytes(stream.get()), std::vector<BYTE>{0});

  const std::u16string missing = Utf8ToUtf16(folder_ + "/missing");
  // A missing file has a code of its own, while a path that names a folder gives the general
  // failure.
  EXPECT_EQ(LoadFileToIStream(missing.c_str(), stream.Receive()), HR_FILE_NOT_FOUND);
  EXPECT_FALSE(stream);
  const std::u16string folder = Utf8ToUtf16(folder_);
  EXPECT_EQ(LoadFileToIStream(folder.c_str(), stream.Receive()), E_FAIL);
  EXPECT_EQ(LoadFileToIStream(nullptr, stream.Receive()), E_INVALIDARG);
}

}  // namespace
