// The demo script over this build: both runs, their summaries and checks,
// without serving.
#include <gtest/gtest.h>

#include <cstdio>

#include "endtoend/endtoend_fixture.h"

namespace endtoend {
namespace {

using DemoTest = EndToEndTest;

TEST_F(DemoTest, BothRunsMigrateEverySourceMessageOnce) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  ASSERT_TRUE(fs::exists(std::string(MIVEX_SHARED_FIXTURES) + "/pst/" + kMailFixture));
  const std::string script = std::string(MIVEX_SOURCE_DIR) + "/scripts/demo";
  ProgramRun run;
  // A run that met another checkout's guard is tried again.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::string file = folder_.File("demo" + std::to_string(attempt) + ".txt");
    const pid_t child =
        Spawn(script, {"--no-build", "--build-dir", MIVEX_BUILD_DIR, "--no-serve"}, file);
    ASSERT_GT(child, 0);
    run.exit_code = Wait(child);
    run.output = FileText(file);
    if (run.output.find(kOnlyOneInstance) == std::string::npos) break;
  }
  EXPECT_EQ(0, run.exit_code) << run.output;
  for (const char* text : {"summary: users: 3, messages migrated: 36, failures: 0",
                           "summary: users: 1, messages migrated: 14, failures: 0",
                           "alice@demo.example: each of the 14 source messages is held once",
                           "Start: Now migrating user=ana"}) {
    EXPECT_NE(std::string::npos, run.output.find(text)) << text;
  }
  EXPECT_EQ(std::string::npos, run.output.find("differs")) << run.output;
}

}  // namespace
}  // namespace endtoend
