/*
 * Gives each test its own folder, settings file and data home, and reads back what the tracer
 * wrote there. SetUp redirects the settings before it stores the log folder in them; a test then
 * adds its settings and starts the tracer. For reading, the folder is derived from the program's
 * name, its files are listed in name order, and their lines are joined in that order.
 */
#include "trace_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/code_page.h"
#include "platform/known_folders.h"

void TraceTest::SetUp() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/mivex-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  // Should the log folder setting ever be unreadable, the fallback folder is
  // this test's too.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer; the optional tells an unset variable
  // from an empty one.
  saved_data_home_ = data_home != nullptr ? std::optional<std::string>(data_home) : std::nullopt;
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, root_ + "/registry");
  RegistryKey product;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration", &product),
            ERROR_SUCCESS);
  ASSERT_EQ(product.SetString(u"LogFolder", Utf8ToUtf16(root_ + "/logs")), ERROR_SUCCESS);
}

void TraceTest::TearDown() {
  // The tracer stops before its settings and folder are taken away.
  StopTracer();
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
  if (saved_data_home_) {
    setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  std::filesystem::remove_all(root_);
}

void TraceTest::SetSetting(const char16_t* name, DWORD value) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser,
                                u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing", &key),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(name, value), ERROR_SUCCESS);
}

void TraceTest::StartTracer() {
  ASSERT_EQ(CreateGlobalTracer(), S_OK);
  GetGlobalTracer()->SetClock(&clock_);
}

void TraceTest::StopTracer() {
  // The check lets a test stop the tracer itself and TearDown call this again.
  if (GetGlobalTracer() != nullptr) DestroyGlobalTracer();
}

std::string TraceTest::TraceFolder() const {
  std::string exe;
  GetProgramPath(&exe);
  std::string program = exe.substr(exe.rfind('/') + 1);
  // For "/bin/trace_tests.x" the folder ends in "/logs/trace_tests"; a name without a dot is used
  // whole.
  return root_ + "/logs/" + program.substr(0, program.find('.'));
}

std::vector<std::string> TraceTest::TraceFiles() const {
  std::vector<std::string> files;
  // A missing folder yields an empty list, which tests use to show that nothing was written.
  if (DIR* dir = opendir(TraceFolder().c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("Trace-", 0) == 0) files.push_back(name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string TraceTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> TraceTest::Lines(const std::string& path) {
  std::string content = ReadFile(path);
  EXPECT_EQ(content.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte order mark in " << path;
  content.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\nbc\r\n" yields "a" from 0 and "bc" from 3, then stops at 7. An unfinished last line
  // fails the test and is left out.
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "line without CRLF in " << path;
    if (end == std::string::npos) break;
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> TraceTest::AllLines() const {
  std::vector<std::string> all;
  for (const auto& file : TraceFiles()) {
    for (auto& line : Lines(TraceFolder() + "/" + file)) all.push_back(line);
  }
  return all;
}
