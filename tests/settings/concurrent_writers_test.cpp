// Writers that change the store at the same time lose none of each other's
// values: the program's processes, and threads of one process, each setting
// values of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "settings_support.h"
#include "support/child_process.h"

namespace {

constexpr char16_t kKey[] = u"Software\\Mivex Test\\Concurrent";

class ConcurrentWritersTest : public SettingsCommandTest {
 protected:
  // The environment of a child program whose user settings live in the
  // test's folder (the store's file is under $XDG_CONFIG_HOME).
  std::vector<std::string> ChildEnvironment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(*entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    return env;
  }

  // Writer w set the values "w<w>v<v>" = w * 1000 + v for v below its count.
  static void ExpectAllValues(const std::vector<int>& counts) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Open(RegistryRoot::kCurrentUser, kKey, &key));
    std::vector<std::u16string> names;
    ASSERT_EQ(ERROR_SUCCESS, key.ListValueNames(&names));
    size_t total = 0;
    for (const int count : counts) total += static_cast<size_t>(count);
    EXPECT_EQ(total, names.size());
    for (int w = 0; w < static_cast<int>(counts.size()); ++w) {
      for (int v = 0; v < counts[static_cast<size_t>(w)]; ++v) {
        DWORD value = 0;
        const std::u16string name = Utf8ToUtf16("w" + std::to_string(w) + "v" + std::to_string(v));
        ASSERT_EQ(ERROR_SUCCESS, key.QueryDword(name, &value)) << Utf16ToUtf8(name);
        EXPECT_EQ(static_cast<DWORD>(w * 1000 + v), value);
      }
    }
  }
};

TEST_F(ConcurrentWritersTest, ProgramsImportingAndSettingAtOnceLoseNothing) {
  // Two importers write their values in one rewrite of the store each, while
  // "set" programs, one value each, run beside them.
  constexpr int kImporters = 2;
  constexpr int kSetters = 12;
  constexpr int kImported = 60;
  std::vector<std::string> env = ChildEnvironment();
  std::vector<pid_t> children;
  for (int w = 0; w < kImporters; ++w) {
    std::string text = "[Software\\Mivex Test\\Concurrent]\n";
    for (int v = 0; v < kImported; ++v) {
      text += "\"w" + std::to_string(w) + "v" + std::to_string(v) + "\" = dword:" + std::to_string(w * 1000 + v) + "\n";
    }
    const std::string file = folder_.File("import" + std::to_string(w) + ".txt");
    WriteText(file, text);
    children.push_back(test_child::Spawn({SETTINGS_PROGRAM, "import", file}, folder_.File("out" + std::to_string(w)), &env));
  }
  for (int s = 0; s < kSetters; ++s) {
    const int w = kImporters + s;
    children.push_back(test_child::Spawn({SETTINGS_PROGRAM, "set", "Software/Mivex Test/Concurrent",
                                          "w" + std::to_string(w) + "v0", "dword", std::to_string(w * 1000)},
                                         folder_.File("out" + std::to_string(w)), &env));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_NE(-1, children[i]);
    EXPECT_EQ(0, test_child::Wait(children[i])) << ReadText(folder_.File("out" + std::to_string(i)));
  }

  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/config/vorlix-calvane/registry");
  std::vector<int> counts(kImporters, kImported);
  counts.resize(kImporters + kSetters, 1);
  ExpectAllValues(counts);
}

TEST_F(ConcurrentWritersTest, ThreadsSettingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 40;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([this, w, &failures] {
      for (int v = 0; v < kValues; ++v) {
        const CommandResult result = Run({"set", "Software\\Mivex Test\\Concurrent", "w" + std::to_string(w) + "v" +
                                          std::to_string(v), "dword", std::to_string(w * 1000 + v)});
        if (result.exit_code != 0) ++failures[static_cast<size_t>(w)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
  ExpectAllValues(std::vector<int>(kThreads, kValues));
}

}  // namespace
