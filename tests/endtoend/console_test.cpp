// The program's console path: exit codes, the usage text, wizard mode
// without a display, a held single-instance guard and a run that fails.
#include <gtest/gtest.h>

#include "endtoend/endtoend_fixture.h"
#include "migration/single_instance/single_instance_limit.h"

namespace endtoend {
namespace {

using ConsoleTest = EndToEndTest;

TEST_F(ConsoleTest, ExitCodesAndTextsOfTheCommandLine) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> texts;
  } cases[] = {
      {"unknown flag", {"-nouse_gui", "-nowait", "-no_such_flag"}, 1,
       {"Error: unrecognized flag -no_such_flag", "Usage: mivex"}},
      {"unknown flag before the mode", {"-no_such_flag", "-nouse_gui", "-nowait"}, 1, {"Usage: mivex"}},
      {"help", {"-help", "-nowait"}, 0, {"PST files:"}},
      // Help is an answer, not a run: it never waits for a key.
      {"help with wait on", {"-help"}, 0, {"PST files:"}},
      {"wizard mode without a display", {}, 2,
       {"mivex: no display available; use -nouse_gui for the console mode."}},
      // The checks of the flags fail: message 2 closes the run.
      {"run without a destination", {"-nouse_gui", "-nowait", "-pst_base_folder", "/nonexistent"}, 1,
       {"Failure: An error has occurred."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = Mivex(c.args);
    EXPECT_EQ(c.exit_code, run.exit_code) << run.output;
    for (const std::string& text : c.texts) EXPECT_NE(std::string::npos, run.output.find(text)) << text;
    // The command line is parsed once: a bad flag is reported once.
    const size_t unknown = run.output.find("unrecognized flag");
    if (unknown != std::string::npos) {
      EXPECT_EQ(std::string::npos, run.output.find("unrecognized flag", unknown + 1)) << run.output;
    }
    if (c.exit_code != 1) {
      EXPECT_EQ(std::string::npos, run.output.find("Failure: An error has occurred.")) << run.output;
    }
    EXPECT_EQ(std::string::npos, run.output.find("Press 'Enter' to exit...")) << run.output;
  }
}

// Without the store library beside the program the run cannot start: it
// names the library where it looked, ends with 1 at once under -nowait (a
// script never hangs on a key), prompts once with -wait, and never sends the
// administrator to install a mail program.
TEST_F(ConsoleTest, AMissingStoreLibraryEndsTheRunAtOnceNamingIt) {
  const std::string alone = folder_.path() + "/alone";
  fs::create_directories(alone);
  const std::string program = alone + "/mivex";
  fs::copy_file(MIVEX_PATH, program);
  const std::vector<std::string> pst = {"-nouse_gui", "-pst_base_folder", PstBase(), "-filename", "/nonexistent"};
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "-wait" : "-nowait");
    std::vector<std::string> args = pst;
    args.push_back(wait ? "-wait" : "-nowait");
    const ProgramRun run = MivexAt(program, args);
    EXPECT_EQ(1, run.exit_code) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("Error: the store library libvxmapi.so beside mivex cannot be loaded (" + alone +
                              "/libvxmapi.so): the file is missing or cannot be read (Error: 80070002). Only IMAP "
                              "migrations (-enable_imap) can run."))
        << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Outlook")) << run.output;
    // Nothing else was tried: no wait for another instance, no run.
    EXPECT_EQ(std::string::npos, run.output.find("Migration start")) << run.output;
    const size_t prompt = run.output.find("Press 'Enter' to exit...");
    if (wait) {
      ASSERT_NE(std::string::npos, prompt) << run.output;
      EXPECT_EQ(std::string::npos, run.output.find("Press 'Enter'", prompt + 1)) << run.output;
    } else {
      EXPECT_EQ(std::string::npos, prompt) << run.output;
    }
  }
}

TEST_F(ConsoleTest, HeldGuardEndsTheRunWithExitOneAfterTheWait) {
  // The guard is taken in the tests' turn, held while the child runs.
  const test_child::ProgramTurn turn;
  SingleInstanceLimit* created = nullptr;
  ASSERT_EQ(S_OK, SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &created));
  std::unique_ptr<SingleInstanceLimit> guard(created);
  // Another checkout's run may hold it for a while.
  ASSERT_FALSE(guard->IsAnotherInstanceRunning(180000));
  const std::string file = folder_.File("held.txt");
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = Spawn(MIVEX_PATH, {"-nouse_gui", "-nowait"}, file);
  ASSERT_GT(child, 0);
  EXPECT_EQ(1, Wait(child));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  const std::string output = FileText(file);
  EXPECT_NE(std::string::npos, output.find(std::string("Error: ") + kOnlyOneInstance)) << output;
  // Nothing ran: no check of the flags said anything.
  EXPECT_EQ(std::string::npos, output.find("Failure:")) << output;
}

TEST_F(ConsoleTest, UnreachableCloudIsTracedWithItsCodeAndPostsNothing) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  AddPstUser("alice");
  // A port nobody listens on.
  fake_cloud::FakeCloud closed;
  ASSERT_TRUE(closed.Start());
  const std::string gone = closed.BaseUrl();
  closed.Stop();
  PointSettingsAt(gone);
  // Two tries of the step, with the back-off of the refused connections
  // (2 or 3 seconds) between them.
  std::vector<std::string> args = PstArgs("alice");
  args.insert(args.end(), {"-retry_count", "2"});
  const ProgramRun run = Mivex(args);
  EXPECT_EQ(0u, cloud_.RequestCount());
  EXPECT_NE(std::string::npos, run.output.find("Info: The service does not answer or is busy; waiting "))
      << run.output;
  // No token for want of the token endpoint: a network failure, retried by
  // the step and reported as such, never as a wrong password.
  EXPECT_NE(std::string::npos,
            run.output.find("Failure: The service could not be reached for id alice@e2e.example (Error: 80072efd)."))
      << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("Failure: While migrating user=alice to Vorlix user=alice@e2e.example Error: 80072efd"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Invalid username/password")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("80041001")) << run.output;
  // The transport's failure (cannot connect) is traced with its code.
  EXPECT_NE(std::string::npos, TraceText().find("hr = 0x80072efd")) << "no connection failure traced";
  EXPECT_EQ(0u, cloud_.Messages(Address("alice")).size());
  // The second try went over the same mail again: each message is counted
  // once, failed, not once a try.
  const std::string mail_line =
      "Mail:      0 migrated, " + std::to_string(SourceMail().size()) + " failed, 0 skipped";
  EXPECT_NE(std::string::npos, run.output.find(mail_line)) << run.output;
}

}  // namespace
}  // namespace endtoend
