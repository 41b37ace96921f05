// The main() of every test program. CTest runs a suite's cases in one
// process; when every case it ran skipped itself, the program exits with 77,
// which CTest reports as a skipped test rather than a passed one.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (status == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count()) {
    return 77;
  }
  return status;
}
