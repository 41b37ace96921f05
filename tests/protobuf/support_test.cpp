// Log lines, checks, run-once initialisation, the shutdown registry and the
// repeated containers.
#include <atomic>
#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pb_test_util.h"
#include "protobuf/repeated_field.h"
#include "protobuf/stubs/once.h"
#include "protobuf/stubs/shutdown.h"

namespace pb = vorlix::protobuf;
using pbtest::CaptureLog;

namespace {

TEST(ProtobufLog, FatalWritesOneLineThenThrowsWithTheText) {
  int line = 0;
  std::string fatal;
  std::string log = CaptureLog(
      [&] {
        // The log statement stands on the next line, hence the + 1. The two lines must stay
        // adjacent, or the expected prefix below no longer matches.
        line = __LINE__ + 1;
        VX_PB_LOG(FATAL) << "limit " << INT_MIN << " of " << std::string("x");
      },
      &fatal);
  // The exception carries the bare message, while the log line puts level, file and line in front
  // of it.
  EXPECT_EQ(fatal, "limit -2147483648 of x");
  // The file is relative to the project root: no machine path in the line.
  EXPECT_EQ(log, "[libprotobuf FATAL tests/protobuf/support_test.cpp:" + std::to_string(line) + "] limit -2147483648 of x\n");
}

TEST(ProtobufLog, LowerLevelsWriteWithoutThrowing) {
  // Starts with a text so that the check below shows it was reset to empty when nothing was
  // thrown.
  std::string fatal = "unset";
  std::string log = CaptureLog(
      [] {
        VX_PB_LOG(INFO) << "a";
        VX_PB_LOG(WARNING) << "b";
        VX_PB_LOG(ERROR) << "c";
      },
      &fatal);
  EXPECT_EQ(fatal, "");
  EXPECT_NE(log.find("[libprotobuf INFO "), std::string::npos);
  EXPECT_NE(log.find("[libprotobuf WARNING "), std::string::npos);
  // The closing bracket ties the message to the end of the prefix, and the newline shows that
  // nothing follows it.
  EXPECT_NE(log.find("] c\n"), std::string::npos);
}

TEST(ProtobufLog, ChecksNameTheirConditionAndKeepTheExceptionData) {
  int count = -1;
  const void* result = nullptr;
  // An empty text means the check passes. A failing one reports the source text of its operands
  // and not their values, followed by whatever was streamed in. The last two rows would fail with
  // a plain comparison, where -1 turns into the largest size_t and is then above 3.
  struct Case {
    std::function<void()> check;
    std::string text;
  } cases[] = {
      {[&] { VX_PB_CHECK_GE(count, 0); }, "CHECK failed: (count) >= (0): "},
      {[&] { VX_PB_CHECK(result != NULL) << "detail"; }, "CHECK failed: result != NULL: detail"},
      {[&] { VX_PB_CHECK_EQ(count, 1); }, "CHECK failed: (count) == (1): "},
      // Mixed signedness compares values: -1 is not above a size.
      {[&] { VX_PB_CHECK_LE(count, std::string("abc").size()); }, ""},
      {[&] { VX_PB_CHECK_GT(std::string("abc").size(), count); }, ""},
  };
  for (const Case& c : cases) {
    std::string fatal;
    CaptureLog(c.check, &fatal);
    EXPECT_EQ(fatal, c.text);
  }
  try {
    VX_PB_CHECK_LT(2, 1);
    // Reached when the check does not throw. Without it the test would pass with no expectation
    // run.
    FAIL() << "no exception";
  } catch (const pb::FatalException& e) {
    // The copy has to answer with the same message, file and line as the exception it was made
    // from.
    pb::FatalException copy(e);
    EXPECT_STREQ(copy.what(), "CHECK failed: (2) < (1): ");
    EXPECT_STREQ(copy.filename(), "tests/protobuf/support_test.cpp");
    EXPECT_GT(copy.line(), 0);
  }
}

// ------------------------------------------------------------- OnceInit

std::atomic<int> once_runs{0};
// Set as the last step of SlowInit, so a thread that reads false after OnceInit has returned did
// not wait for the function to end.
std::atomic<bool> once_finished{false};
pb::OnceFlag race_flag;

// The sleep holds the initialisation open for 20 ms so that the other threads arrive while it is
// still running.
void SlowInit() {
  once_runs.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  once_finished.store(true);
}

TEST(ProtobufOnce, SixteenRacingThreadsRunTheFunctionOnceAndAllWaitForIt) {
  // A waiter that is never released would block the join for ever, so the body runs under a time
  // limit.
  pbtest::RunWithWatchdog(std::chrono::seconds(30), [] {
    std::atomic<int> ready{0};
    std::atomic<int> saw_unfinished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        // Each thread reports in and then spins until all 16 have done so, which makes them reach
        // OnceInit at nearly the same moment.
        ready.fetch_add(1);
        while (ready.load() < 16) std::this_thread::yield();
        pb::OnceInit(&race_flag, &SlowInit);
        // Holds for the threads that lost the race too: returning from OnceInit means the function
        // has completed, not just that someone started it.
        if (!once_finished.load()) saw_unfinished.fetch_add(1);
      });
    }
    // The threads use the local counters by reference, so they must be joined before those are
    // read or go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_EQ(saw_unfinished.load(), 0);
    EXPECT_EQ(race_flag.load(), pb::ONCE_STATE_DONE);
  });
}

// A plain int is enough because this test calls OnceInit from one place at a time, with no rival
// threads.
int throwing_runs = 0;
pb::OnceFlag throwing_flag;

// The check inside the branch contradicts the branch condition, so the first run always throws.
// The second run counts to 2 and returns normally.
void InitThatFailsFirst() {
  if (++throwing_runs == 1) {
    VX_PB_CHECK(throwing_runs != 1) << "first run fails";
  }
}

TEST(ProtobufOnce, AThrowingFunctionReachesItsCallerAndRunsAgainNextTime) {
  pbtest::RunWithWatchdog(std::chrono::seconds(30), [] {
    std::string fatal;
    CaptureLog([] { pb::OnceInit(&throwing_flag, &InitThatFailsFirst); }, &fatal);
    EXPECT_EQ(fatal, "CHECK failed: throwing_runs != 1: first run fails");
    // The exception must put the flag back to its initial state, or the next call would take the
    // function for still running.
    EXPECT_EQ(throwing_flag.load(), pb::ONCE_STATE_UNINITIALIZED);
    pb::OnceInit(&throwing_flag, &InitThatFailsFirst);  // would spin for ever with the flag left at 1
    EXPECT_EQ(throwing_runs, 2);
    pb::OnceInit(&throwing_flag, &InitThatFailsFirst);
    // The second run succeeded, so the third call returns without running the function again.
    EXPECT_EQ(throwing_runs, 2);
  });
}

pb::OnceFlag contended_throw_flag;
std::atomic<int> contended_runs{0};

void SlowInitThatFailsFirst() {
  // The run number comes from the atomic increment itself, so it stays that of this call whatever
  // other threads do during the sleep.
  int run = contended_runs.fetch_add(1) + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Thrown after the sleep, when other threads have had time to gather as waiters.
  if (run == 1) throw std::runtime_error("first");
}

TEST(ProtobufOnce, WaitersTakeOverWhenTheRunningThreadThrows) {
  pbtest::RunWithWatchdog(std::chrono::seconds(30), [] {
    std::atomic<int> thrown{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        // The exception has to be caught within the thread, since one that leaves a thread
        // function ends the program.
        try {
          pb::OnceInit(&contended_throw_flag, &SlowInitThatFailsFirst);
        } catch (const std::runtime_error&) {
          thrown.fetch_add(1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Of the eight threads, one gets the exception of run 1, one takes over as run 2 and succeeds,
    // and the other six return without running the function. That gives one throw and two runs.
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(contended_runs.load(), 2);
    EXPECT_EQ(contended_throw_flag.load(), pb::ONCE_STATE_DONE);
  });
}

// ------------------------------------------------------------- shutdown

std::vector<int> shutdown_order;
void SecondShutdown() { shutdown_order.push_back(2); }
void FirstShutdown() {
  shutdown_order.push_back(1);
  pb::OnShutdown(&SecondShutdown);  // registered while shutdown runs: called too
}

TEST(ProtobufShutdown, RunsEveryFunctionOnceInOrder) {
  // Only the first function is registered here. The 2 in the expected order comes from the
  // registration made inside it, which a walk over a list fixed at the start would miss.
  pb::OnShutdown(&FirstShutdown);
  pb::ShutdownLibrary();
  EXPECT_EQ(shutdown_order, (std::vector<int>{1, 2}));
  // The functions have been used up, so a second shutdown adds nothing to the order.
  pb::ShutdownLibrary();
  pb::OnShutdown(&FirstShutdown);  // after the shutdown: ignored
  pb::ShutdownLibrary();
  EXPECT_EQ(shutdown_order, (std::vector<int>{1, 2}));
}

// ------------------------------------------------------------- containers

TEST(ProtobufRepeated, PtrFieldReusesClearedElementsAndGrowsByTheRule) {
  // The capacity goes from 0 to 4 with the first element and to 8 with the fifth. Reserve(20) then
  // gives exactly 20, since doubling 8 would not be enough.
  pb::RepeatedPtrField<std::string> field;
  EXPECT_EQ(field.Capacity(), 0);
  *field.Add() = "a";
  EXPECT_EQ(field.Capacity(), 4);
  for (int i = 0; i < 4; ++i) *field.Add() = std::string(40, 'x');  // heap strings for ASan
  EXPECT_EQ(field.Capacity(), 8);
  field.Reserve(20);
  EXPECT_EQ(field.Capacity(), 20);
  // Kept to show below that the same string object is handed out again after Clear.
  std::string* first = field.Mutable(0);
  // The size drops to 0 but the five strings stay allocated for reuse. The next Add returns the
  // first of them, already emptied.
  field.Clear();
  EXPECT_EQ(field.size(), 0);
  EXPECT_EQ(field.ClearedCount(), 5);
  std::string* reused = field.Add();
  EXPECT_EQ(reused, first);
  EXPECT_EQ(*reused, "");
  field.AddAllocated(new std::string("own"));  // moves a cleared element aside
  EXPECT_EQ(field.size(), 2);
  // One of the five was reused. The new string takes index 1, where a cleared one stood, and that
  // one is kept, so four remain.
  EXPECT_EQ(field.ClearedCount(), 4);
  EXPECT_EQ(field.Get(1), "own");

  pb::RepeatedPtrField<std::string> other;
  *other.Add() = "b";
  field.Swap(&other);
  EXPECT_EQ(field.size(), 1);
  EXPECT_EQ(field.Get(0), "b");
  EXPECT_EQ(other.Get(1), "own");
  // Swapping a field with itself must change nothing.
  other.Swap(&other);
  EXPECT_EQ(other.size(), 2);

  pb::RepeatedPtrField<std::string> copy(other);
  other.Mutable(0)->assign("changed");
  // The copy owns its strings. Element 0 was the reused empty string when the copy was made, so
  // the later change to the source does not show.
  EXPECT_EQ(copy.Get(0), "");
  EXPECT_EQ(copy.Get(1), "own");
}

TEST(ProtobufRepeated, ScalarFieldAddsMergesAndChecksIndexes) {
  pb::RepeatedField<pb::int32> field;
  for (int i = 0; i < 4; ++i) field.Add(i);
  field.Add(field.Get(0));  // the value lives in the array that grows
  EXPECT_EQ(field.size(), 5);
  EXPECT_EQ(field.Capacity(), 8);
  EXPECT_EQ(field.Get(4), 0);
  // Merging a field into itself outgrows the capacity of 8, so the source array moves during the
  // call. The number of elements to copy has to be the old 5, and index 9 is the copy of index 4.
  field.MergeFrom(field);
  EXPECT_EQ(field.size(), 10);
  EXPECT_EQ(field.Get(9), 0);
  pb::RepeatedField<pb::int32> copy;
  copy = field;
  // Leaves 0 and 1, which the swap turns into 1 and 0. The source still has 0 in front, so the
  // assignment copied the array.
  copy.Truncate(2);
  copy.SwapElements(0, 1);
  EXPECT_EQ(copy.Get(0), 1);
  EXPECT_EQ(field.Get(0), 0);

  std::string fatal;
  // Index 2 equals the size after Truncate(2). The array held more elements before, but the limit
  // is the current size and not the capacity.
  CaptureLog([&] { copy.Get(2); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (index) < (current_size_): ");

  pb::RepeatedField<double> doubles;
  *doubles.Add() = 1.5;
  doubles.RemoveLast();
  EXPECT_EQ(doubles.size(), 0);
  pb::RepeatedField<bool> flags;
  flags.Add(true);
  EXPECT_TRUE(flags.Get(0));
}

}  // namespace
