#include "platform/guid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> NewGuids(size_t count) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    GUID guid{};
    EXPECT_EQ(CoCreateGuid(&guid), S_OK);
    texts.push_back(GuidToText(guid));
  }
  return texts;
}

// Random GUIDs are drawn many at a time: across several draws, on several
// threads at once, every one is new and of version 4 with the RFC 4122
// variant.
TEST(CoCreateGuidTest, EveryGuidIsNewAcrossDrawsAndThreads) {
  std::vector<std::string> first, second;
  std::thread a([&] { first = NewGuids(1000); });
  std::thread b([&] { second = NewGuids(1000); });
  a.join();
  b.join();
  std::set<std::string> seen;
  for (const std::vector<std::string>* texts : {&first, &second}) {
    ASSERT_EQ(texts->size(), 1000u);
    for (const std::string& text : *texts) {
      // "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}"
      ASSERT_EQ(text.size(), 38u);
      EXPECT_EQ(text[15], '4') << text;
      EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
      EXPECT_TRUE(seen.insert(text).second) << "drawn twice: " << text;
    }
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

// A child process made by fork does not hand out the GUIDs its parent hands
// out next (the parent's drawn bytes are copied into the child).
TEST(CoCreateGuidTest, AForkedChildDrawsOtherGuidsThanItsParent) {
  NewGuids(1);  // bytes drawn and waiting in this thread
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string all;
    for (const std::string& text : NewGuids(4)) all += text;
    const bool written = ::write(pipe_ends[1], all.data(), all.size()) == static_cast<ssize_t>(all.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string from_child;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) from_child.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(from_child.size(), 4u * 38);
  for (const std::string& text : NewGuids(4)) {
    EXPECT_EQ(from_child.find(text), std::string::npos) << "the child drew the parent's " << text;
  }
}

}  // namespace

// The text form: upper-case hex digits in the fields' order, each field's
// most significant digit first, for fixed GUIDs and drawn ones alike.
TEST(GuidTextTest, FieldsComeOutMostSignificantDigitFirstAndReadBack) {
  const GUID fixed{0x0123ABCDu, 0x4E5Fu, 0x00A0u, {0x8B, 0x0C, 0xD1, 0x02, 0xE3, 0xF4, 0x05, 0x96}};
  EXPECT_EQ(GuidToText(fixed), "{0123ABCD-4E5F-00A0-8B0C-D102E3F40596}");
  EXPECT_EQ(GuidToText(GUID{}), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(GuidToText(GUID{0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, {255, 255, 255, 255, 255, 255, 255, 255}}),
            "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  for (const std::string& text : NewGuids(64)) {
    GUID read{};
    ASSERT_EQ(GuidFromText(text, &read), S_OK) << text;
    EXPECT_EQ(GuidToText(read), text);
  }
}
