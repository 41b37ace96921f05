// The links and the desktop opener, with the opener program and the
// reports server replaced by recording stand-ins: what runs, with which
// arguments, never through a shell or a bare name; the log-file links
// following the tracer's roll-over on the wizard clock; failures beep.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mivex_ui/desktop_opener.h"
#include "utilities/core/co_task_mem_string.h"
#include "wizardrun/wizardrun_fixture.h"

namespace {

namespace fs = std::filesystem;
using O = MigrationOutputDialog;

// Stands still except for the day, which a test raises to make the tracer change files. The day is
// atomic because the tracer may read the clock from another thread while the test changes it.
class DayTraceClock final : public TraceClock {
 public:
  TraceTime Now() override { return {2030, 5, day.load(), 9, 30, 5, 0, 0}; }
  std::atomic<int> day{1};
};

// A port of 127.0.0.1 that was free a moment ago.
uint16_t FreePort() {
  // The port in the address stays 0, so the system picks a free one at bind and getsockname tells
  // which. Closing the socket leaves the port for the server under test.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class LinksTest : public WizardRunTest {
 protected:
  void SetUp() override {
    // The base comes first because the folders below are made inside its folder_.
    WizardRunTest::SetUp();
    bin_ = folder_.path() + "/bin";
    program_ = folder_.path() + "/program";
    decoys_ = folder_.path() + "/current";
    for (const std::string& folder : {bin_, program_, decoys_}) fs::create_directories(folder);
    StandIn(bin_ + "/xdg-open");
    StandIn(program_ + "/dashery");
    // What a bare name would find: in the current folder and first on PATH.
    StandIn(decoys_ + "/dashery");
    StandIn(decoys_ + "/server.bat");
    StandIn(decoys_ + "/xdg-open");
    old_cwd_ = fs::current_path();
    fs::current_path(decoys_);
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (decoys_ + ":" + old_path_).c_str(), 1);
    options_.opener_program = bin_ + "/xdg-open";
    options_.program_folder = program_;
    options_.reports_port = FreePort();
    // The options must be complete by now, as the opener is built from them.
    opener_.reset(new SystemDesktopOpener(options_));
    // The wizard gets a bare pointer; the fixture keeps ownership, so the opener has to outlive
    // the wizard's use of it.
    ports_.opener = opener_.get();
  }
  void TearDown() override {
    // The clock is a member of this fixture while the tracer is global, so it is detached before
    // the fixture goes away.
    if (GetGlobalTracer() != nullptr) GetGlobalTracer()->SetClock(nullptr);
    // The wizard's side is torn down before the opener it points to is released.
    WizardRunTest::TearDown();
    opener_.reset();
    fs::current_path(old_cwd_);
    setenv("PATH", old_path_.c_str(), 1);
  }

  static void StandIn(const std::string& path) {
    fs::copy_file(STAND_IN_PATH, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
  }
  // The calls a stand-in recorded: each one's arguments.
  static std::vector<std::vector<std::string>> Calls(const std::string& path) {
    std::vector<std::vector<std::string>> calls;
    // A program that never ran has no record file; the read then fails at once and the result is
    // an empty list.
    std::ifstream in(path + ".calls");
    std::vector<std::string> current;
    std::string line;
    while (std::getline(in, line)) {
      // A line "--" closes a call: "a", "b", "--" becomes one call with the arguments a and b, and
      // "--" alone a call without arguments.
      if (line == "--") {
        calls.push_back(current);
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return calls;
  }
  bool NoDecoyRan() const {
    for (const char* name : {"dashery", "server.bat", "xdg-open"}) {
      if (fs::exists(decoys_ + "/" + name + ".calls")) return false;
    }
    return true;
  }
  // Clicks the link and waits for the opener's answer.
  bool ClickAndWait(PageModel* page, int id) {
    page->Click(id);
    StaticLink* link = page->Link(id);
    // The link counts as opening until the answer comes back through the dispatcher, for a failure
    // as well as a success.
    return DrainUntil([link] { return !link->opening(); });
  }
  static std::string TracePath() {
    CoTaskMemStringW path;
    GetTraceFilePath(path.Receive());
    // A missing path becomes an empty string, so callers can compare paths without a null check.
    return path.get() != nullptr ? Utf16ToUtf8(path.get()) : std::string();
  }

  std::string bin_, program_, decoys_;
  fs::path old_cwd_;
  std::string old_path_;
  DesktopOpenerOptions options_;
  std::unique_ptr<SystemDesktopOpener> opener_;
  DayTraceClock trace_clock_;
};

TEST_F(LinksTest, TheLogFileLinkOpensTheTraceFileAndFollowsARollOver) {
  // A day after the file the tracer opened: it rolls to that day's file.
  const std::string opened = TracePath();
  GetGlobalTracer()->SetClock(&trace_clock_);
  // The clock alone does not move the tracer to another file; a line has to be written under the
  // new day.
  TRACE_LINE("LinksTest", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"day one");
  ASSERT_TRUE(DrainUntil([&] { return TracePath() != opened; }, std::chrono::seconds(10)));
  WizardHost* host = OpenOnReview(1);
  O* page = host->Output();
  // The output page was not reached through the wizard's buttons, so its controls are set up
  // explicitly.
  page->EnsureInitialised();
  const std::string first = TracePath();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(page->Control(O::kLogLink).text, U16(first));
  ASSERT_TRUE(ClickAndWait(page, O::kLogLink));
  EXPECT_TRUE(page->Link(O::kLogLink)->visited());
  EXPECT_EQ(Calls(bin_ + "/xdg-open"), (std::vector<std::vector<std::string>>{{first}}));
  EXPECT_EQ(prompts_.beeps, 0);

  // The tracer rolls over to a new day's file.
  trace_clock_.day = 2;
  TRACE_LINE("LinksTest", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"day two");
  ASSERT_TRUE(DrainUntil([&] { return TracePath() != first; }, std::chrono::seconds(10)));
  const std::string second = TracePath();
  // Not before the minute is up.
  clock_.now_ms += 59000;
  host->Sheet()->RunTimers();
  EXPECT_EQ(page->Link(O::kLogLink)->parameters(), U16(first));
  EXPECT_TRUE(page->Link(O::kLogLink)->visited());
  clock_.now_ms += 1000;
  host->Sheet()->RunTimers();
  EXPECT_EQ(page->Link(O::kLogLink)->parameters(), U16(second));
  EXPECT_EQ(page->Control(O::kLogLink).text, U16(second));
  // The visited mark belongs to the old file, so it goes when the target changes.
  EXPECT_FALSE(page->Link(O::kLogLink)->visited());
  ASSERT_TRUE(ClickAndWait(page, O::kLogLink));
  EXPECT_EQ(Calls(bin_ + "/xdg-open").back(), std::vector<std::string>{second});
  EXPECT_TRUE(NoDecoyRan());
}

TEST_F(LinksTest, ShowStartsTheReportsServerFromTheProgramFolder) {
  WizardHost* host = OpenOnReview(1);
  O* page = host->Output();
  page->EnsureInitialised();
  ASSERT_TRUE(ClickAndWait(page, O::kReportsLink));
  EXPECT_TRUE(page->Link(O::kReportsLink)->visited());
  const std::string port = std::to_string(options_.reports_port);
  // The server gets the port as its single argument, and the browser address below must carry the
  // same port.
  EXPECT_EQ(Calls(program_ + "/dashery"), (std::vector<std::vector<std::string>>{{"-port=" + port}}));
  EXPECT_EQ(Calls(bin_ + "/xdg-open"),
            (std::vector<std::vector<std::string>>{{"http://127.0.0.1:" + port + "/main.html?run_id=0"}}));
  EXPECT_TRUE(NoDecoyRan());
  EXPECT_EQ(prompts_.beeps, 0);
}

TEST_F(LinksTest, AServerAlreadyListeningIsOnlyOpened) {
  // The test itself listens on the reports port and plays a server that is already up, so no
  // second one may be started.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.reports_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // The target is only a name the opener recognises; the decoy server.bat is not what runs.
  EXPECT_EQ(opener_->OpenTarget(u"server.bat", u""), S_OK);
  close(fd);
  EXPECT_TRUE(Calls(program_ + "/dashery").empty());
  EXPECT_EQ(Calls(bin_ + "/xdg-open").size(), 1u);
}

TEST_F(LinksTest, APathWithBlanksAndShellSignsIsOneArgument) {
  // A shell would split this path and run the touch inside it, leaving a pwned file. The file
  // itself is not created, so the opener passes the path on without needing it to exist.
  const std::string path = folder_.path() + "/my logs; $(touch pwned) `id` & x.log";
  EXPECT_EQ(opener_->OpenTarget(u"notepad.exe", U16(path)), S_OK);
  EXPECT_EQ(Calls(bin_ + "/xdg-open"), (std::vector<std::vector<std::string>>{{path}}));
  EXPECT_FALSE(fs::exists(decoys_ + "/pwned"));
  EXPECT_FALSE(fs::exists(folder_.path() + "/pwned"));
}

TEST_F(LinksTest, AnythingButAnAbsoluteFileOrAWebAddressIsRefused) {
  const std::pair<const char16_t*, const char16_t*> refused[] = {
      {u"notepad.exe", u"relative.log"},
      {u"notepad.exe", u"-x"},
      {u"notepad.exe", u""},
      {u"notepad.exe", u"/tmp/a\nb"},
      {u"dashery", u""},
      {u"./server.bat", u""},
      {u"http://help.example/a", u""},
      {u"https://help.example/a", u"--extra"},
      {u"-https://help.example/a", u""},
      {u"file:///etc/passwd", u""},
  };
  // Covers relative, empty and option-like paths, a line break, bare program names, plain http, a
  // web address with extra parameters and a file address.
  for (const auto& [target, parameters] : refused) {
    EXPECT_EQ(opener_->OpenTarget(target, parameters), E_INVALIDARG) << Utf16ToUtf8(target);
  }
  // The error code alone would not show that nothing ran, so the records are checked too.
  EXPECT_TRUE(Calls(bin_ + "/xdg-open").empty());
  EXPECT_TRUE(Calls(program_ + "/dashery").empty());
  EXPECT_TRUE(NoDecoyRan());
  // A help article opens.
  EXPECT_EQ(opener_->Open(u"https://help.example/migration"), S_OK);
  EXPECT_EQ(Calls(bin_ + "/xdg-open"), (std::vector<std::vector<std::string>>{{"https://help.example/migration"}}));
}

TEST_F(LinksTest, AnOpenerThatIsMissingOrFailsBeepsAndLeavesTheLinkUnvisited) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } const cases[] = {
      {"missing", [this] { fs::remove(bin_ + "/xdg-open"); }},
      {"non-zero exit", [this] { std::ofstream(bin_ + "/xdg-open.exit") << 3; }},
  };
  int beeps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn(bin_ + "/xdg-open");
    fs::remove(bin_ + "/xdg-open.exit");
    c.arrange();
    WizardHost* host = OpenOnReview(1);
    O* page = host->Output();
    page->EnsureInitialised();
    ASSERT_TRUE(ClickAndWait(page, O::kLogLink));
    // The beeps add up over the loop, so the expected count is 1 after the first case and 2 after
    // the second.
    EXPECT_EQ(prompts_.beeps, ++beeps);
    EXPECT_FALSE(page->Link(O::kLogLink)->visited());
    EXPECT_FALSE(trace_.LinesWith("CStaticLink : Unable to open notepad.exe").empty());
  }
  EXPECT_TRUE(NoDecoyRan());
}

}  // namespace
