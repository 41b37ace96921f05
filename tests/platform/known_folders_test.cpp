/*
 * Checks how known folders resolve from environment variables and their defaults, and how path
 * pieces are joined. The folder test swaps variables through a scoped guard, so each block sees
 * its own setting and the earlier one returns at the closing brace.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets an environment variable for the scope of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Remembers unset apart from set-but-empty, so the destructor can restore either state.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value == nullptr) unsetenv(name);
    else setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(KnownFolders, FollowXdgVariablesAndDefaults) {
  ScopedEnv home("HOME", "/home/tester");
  std::string path;
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here/");
    ASSERT_EQ(GetKnownFolderPath(KnownFolder::kLocalAppData, &path), S_OK);
    EXPECT_EQ(path, "/data/here");
  }
  {
    // A relative value counts as unset, so the path falls back to .local/share under HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ASSERT_EQ(GetKnownFolderPath(KnownFolder::kLocalAppData, &path), S_OK);
    EXPECT_EQ(path, "/home/tester/.local/share");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    ASSERT_EQ(GetKnownFolderPath(KnownFolder::kTemp, &path), S_OK);
    EXPECT_EQ(path, "/tmp");
  }
  ASSERT_EQ(GetKnownFolderPath(KnownFolder::kCommonAppData, &path), S_OK);
  EXPECT_EQ(path, "/var/lib");
  ASSERT_EQ(GetKnownFolderPath(KnownFolder::kProgram, &path), S_OK);
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kTemp, nullptr), E_INVALIDARG);
}

TEST(KnownFolders, JoinPathPutsOneSlash) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath(u"log", u"Mivex"), u"log/Mivex");
}

}  // namespace
