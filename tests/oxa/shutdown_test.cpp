// A child process of the Mivex set touches every type and exits: the
// runtime shuts down once at exit, after the constant empty strings'
// lifetime would have ended had they been destroyed at exit, without any
// AddressSanitizer or LeakSanitizer report.
#include <gtest/gtest.h>

#include "run_program.h"

namespace {

TEST(OxaShutdown, ChildTouchesEveryTypeAndShutsDownOnceCleanly) {
  const oxatest::ProgramResult run = oxatest::RunProgram({OXA_SHUTDOWN_CHILD});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "touched 118\nshutdown ran\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
