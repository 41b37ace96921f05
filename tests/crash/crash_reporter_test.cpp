#include "utilities/core/crash_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "crash_test_support.h"
#include "platform/sync.h"
#include "utilities/core/faultpost.h"

namespace {

// A reporter installed and published the way the program entry does it.
class InstalledReporter {
 public:
  InstalledReporter() {
    PublishCrashReporter(&reporter_);
    SetStructuredExceptionHook(OnStructuredException);
    SetUncaughtExceptionHook(OnUncaughtException);
    EXPECT_EQ(reporter_.Install(), S_OK);
  }
  ~InstalledReporter() {
    SetStructuredExceptionHook(nullptr);
    SetUncaughtExceptionHook(nullptr);
  }
  CrashReporter& reporter() { return reporter_; }

 private:
  CrashReporter reporter_;
};

TEST(CrashReporter, InstallTwiceMakesOneHandlerForTheTemporaryFolder) {
  CrashTestFolder folder;
  CrashReporter reporter;
  EXPECT_EQ(reporter.handler(), nullptr);
  ASSERT_EQ(reporter.Install(), S_OK);
  CrashDumpHandler* handler = reporter.handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(reporter.Install(), S_OK);
  EXPECT_EQ(reporter.handler(), handler);
  EXPECT_EQ(std::string(handler->dump_folder()), folder.dump_folder());
}

TEST(CrashReporter, DumpIsHandedToTheSenderAsThreeArguments) {
  CrashTestFolder folder;
  InstalledReporter installed;
  const std::string id = installed.reporter().handler()->next_dump_id();
  ExceptionPointers pointers;
  pointers.exception_code = kExceptionAccessViolation;
  ReportStructuredException(&pointers);

  ASSERT_EQ(folder.DumpNames(), std::vector<std::string>{id + ".dmp"});
  const auto calls = folder.WaitForSenderCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{folder.dump_folder() + "/" + id + ".dmp", "Mivex", "1.0.0.0"}));
}

class NotReported : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NotReported, BreakpointsAndSingleStepsWriteNoDump) {
  CrashTestFolder folder;
  InstalledReporter installed;
  ExceptionPointers pointers;
  pointers.exception_code = GetParam();
  ReportStructuredException(&pointers);
  EXPECT_TRUE(folder.DumpNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, NotReported, ::testing::Values(kExceptionBreakpoint, kExceptionSingleStep));

TEST(CrashReporter, UncaughtExceptionIsOnlyTraced) {
  CrashTestFolder folder;
  InstalledReporter installed;
  ReportUncaughtException("Worker::Run", __FILE__, __LINE__);
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(CrashReporter, WithoutAPublishedReporterNothingIsWritten) {
  CrashTestFolder folder;
  CrashReporter reporter;
  ASSERT_EQ(reporter.Install(), S_OK);
  SetStructuredExceptionHook(OnStructuredException);
  ExceptionPointers pointers;
  ReportStructuredException(&pointers);
  SetStructuredExceptionHook(nullptr);
  EXPECT_TRUE(folder.DumpNames().empty());
  // The handler's own filter refuses a request without a reporter.
  CrashDumpHandler orphan(folder.dump_folder().c_str(), CrashDumpFilter, OnCrashDumpWritten, nullptr);
  EXPECT_FALSE(orphan.WriteDumpForException(&pointers));
  EXPECT_TRUE(folder.DumpNames().empty());
}

TEST(CrashReporter, SenderStartsOnlyAfterADumpWasWritten) {
  CrashTestFolder folder;
  CrashReporter reporter;
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "not-written", &reporter, nullptr, false));
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "", &reporter, nullptr, true));
  EXPECT_FALSE(OnCrashDumpWritten(folder.dump_folder().c_str(), "no-context", nullptr, nullptr, true));
  EXPECT_TRUE(OnCrashDumpWritten(folder.dump_folder().c_str(), "written", &reporter, nullptr, true));
  // Only the last call started the sender.
  const auto calls = folder.WaitForSenderCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], folder.dump_folder() + "/written.dmp");
}

TEST(Faultpost, PathSettingAndLaunchArguments) {
  EXPECT_STREQ(GetFaultpostPath(), "/opt/Vorlix/Vorlix Calvane Migration/Faultpost.exe");
  EXPECT_EQ(SetFaultpostPath(""), E_INVALIDARG);
  EXPECT_EQ(SetFaultpostPath(nullptr), E_INVALIDARG);
  EXPECT_EQ(SetFaultpostPath(std::string(5000, 'x').c_str()), HR_INSUFFICIENT_BUFFER);

  CrashTestFolder folder;
  EXPECT_EQ(LaunchFaultpost("", "id"), E_INVALIDARG);
  EXPECT_EQ(LaunchFaultpost(folder.dump_folder().c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(LaunchFaultpost(std::string(5000, 'd').c_str(), "id"), HR_INSUFFICIENT_BUFFER);
  // A sender that is not installed is not an error.
  ASSERT_EQ(SetFaultpostPath((folder.dump_folder() + "/absent").c_str()), S_OK);
  EXPECT_EQ(LaunchFaultpost(folder.dump_folder().c_str(), "id"), S_OK);
}

TEST(FatalSignals, SignalsMapToExceptionCodes) {
  struct Case {
    int signal_number;
    int signal_code;
    uint32_t expected;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, kExceptionAccessViolation}, {SIGBUS, BUS_ADRERR, kExceptionInPageError},
      {SIGILL, ILL_ILLOPC, kExceptionIllegalInstruction}, {SIGFPE, FPE_INTDIV, kExceptionIntDivideByZero},
      {SIGFPE, FPE_INTOVF, kExceptionIntOverflow},       {SIGFPE, FPE_FLTINV, kExceptionFloatInvalidOperation},
      {SIGTRAP, TRAP_BRKPT, kExceptionBreakpoint},       {SIGTRAP, TRAP_TRACE, kExceptionSingleStep},
      {SIGSYS, 1, kExceptionInvalidSystemService},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExceptionCodeFromSignal(c.signal_number, c.signal_code), c.expected) << c.signal_number;
  }
}

}  // namespace
