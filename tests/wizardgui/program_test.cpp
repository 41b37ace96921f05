// The program `mivex` in wizard mode, started as the administrator starts
// it: without a display, with a file standing where the Status folder goes,
// with a secret on its command line, and a second one while the first runs.
// Each run has a home of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "wizardgui/x_client.h"

namespace {

using x_client::WaitExit;
using x_client::WaitForWindow;
using x_client::XdoTool;

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string Home() const { return folder_.path() + "/home"; }
  std::string LogFolder() const { return Home() + "/data/Vorlix/Vorlix Calvane Migration/Tracing/mivex"; }
  std::string OutputFile() const { return folder_.path() + "/out.txt"; }

  // The child's environment: its own home; the display only when given.
  std::vector<std::string> Environment(bool display, const std::string& home) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/config",
                                    "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_RUNTIME_DIR=" + home,
                                    "TMPDIR=" + home,
                                    "NO_AT_BRIDGE=1",
                                    "GSETTINGS_BACKEND=memory",
                                    "GDK_BACKEND=x11",
                                    "GDK_CORE_DEVICE_EVENTS=1"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "GTK_THEME"}) {
      if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    if (display && getenv("DISPLAY") != nullptr) env.push_back(std::string("DISPLAY=") + getenv("DISPLAY"));
    if (display && getenv("XAUTHORITY") != nullptr) env.push_back(std::string("XAUTHORITY=") + getenv("XAUTHORITY"));
    return env;
  }
  // Starts mivex with the home and output file given (default: the test's).
  pid_t Start(std::vector<std::string> args, bool display, const std::string& home = "",
              const std::string& output = "") {
    const std::string own_home = home.empty() ? Home() : home;
    std::filesystem::create_directories(own_home);
    std::vector<std::string> env = Environment(display, own_home);
    args.insert(args.begin(), MIVEX_PROGRAM);
    return children_.Spawn(args, output.empty() ? OutputFile() : output, &env);
  }
  std::string Output(const std::string& file = "") const {
    std::ifstream in(file.empty() ? OutputFile() : file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Escape asks first (Step 1: the setup question); Yes closes the wizard
  // and the program ends with 0.
  void CloseFromStep1(pid_t pid, const std::string& window) {
    XdoTool("key --window " + window + " Escape");
    const std::string question = WaitForWindow(pid, "Cancel Migration Setup", std::chrono::seconds(30));
    if (question.empty()) {
      kill(pid, SIGTERM);
    } else {
      XdoTool("key --window " + question + " alt+y");
    }
    EXPECT_FALSE(question.empty());
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << Output();
  }

  TempFolder folder_;
  // Ends before the folder goes: a wizard left open by a failed assertion.
  test_child::Children children_;
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndExitsTwoBeforeWritingAnything) {
  const pid_t pid = Start({}, false);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 2);
  EXPECT_NE(Output().find("mivex: no display available; use -nouse_gui for the console mode.\n"), std::string::npos)
      << Output();
  // No output log: the Status folder was never made.
  EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/Status"));
}

TEST_F(ProgramTest, AnOutputLogThatCannotBeOpenedIsShownAndExitsOne) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  std::filesystem::create_directories(LogFolder());
  std::ofstream(LogFolder() + "/Status") << "not a folder";
  const pid_t pid = Start({"-enable_imap"}, true);
  ASSERT_GT(pid, 0);
  const std::string box = WaitForWindow(pid, "Error", std::chrono::seconds(60));
  ASSERT_FALSE(box.empty()) << Output();
  // The box names the folder; Return closes it and the program ends.
  XdoTool("key --window " + box + " Return");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 1) << Output();
  EXPECT_TRUE(WaitForWindow(pid, "Mivex Application", std::chrono::seconds(1)).empty());
}

TEST_F(ProgramTest, TheKeyPasswordIsGoneFromTheRunningWizardsCommandLine) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  const pid_t pid = Start({"-enable_imap", "-service_account_key_password=x"}, true);
  ASSERT_GT(pid, 0);
  const std::string window = WaitForWindow(pid, "Mivex Application", std::chrono::seconds(60));
  ASSERT_FALSE(window.empty()) << Output();
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string cmdline = text.str();
  EXPECT_EQ(cmdline.find("service_account_key_password=x"), std::string::npos);
  EXPECT_NE(cmdline.find("-enable_imap"), std::string::npos);
  CloseFromStep1(pid, window);
}

TEST_F(ProgramTest, ASecondInstanceShowsTheErrorAfterItsWaitAndExitsOne) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb";
  const pid_t first = Start({"-enable_imap"}, true);
  ASSERT_GT(first, 0);
  const std::string window = WaitForWindow(first, "Mivex Application", std::chrono::seconds(60));
  ASSERT_FALSE(window.empty()) << Output();
  // The guard is the machine's: a second home changes nothing.
  const std::string second_out = folder_.path() + "/second.txt";
  const auto started = std::chrono::steady_clock::now();
  const pid_t second = Start({"-enable_imap"}, true, folder_.path() + "/home2", second_out);
  ASSERT_GT(second, 0);
  const std::string box = WaitForWindow(second, "Error", std::chrono::seconds(60));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(box.empty()) << Output(second_out);
  // It waited for the first to close, about 10 seconds, and never opened
  // the wizard.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(40));
  EXPECT_TRUE(WaitForWindow(second, "Mivex Application", std::chrono::seconds(0)).empty());
  XdoTool("key --window " + box + " Return");
  EXPECT_EQ(WaitExit(second, std::chrono::seconds(60)), 1) << Output(second_out);
  // The first runs on and closes as usual.
  EXPECT_EQ(WaitForWindow(first, "Mivex Application", std::chrono::seconds(5)), window);
  CloseFromStep1(first, window);
}

}  // namespace
