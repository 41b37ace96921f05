/*
 * Checks two kinds of lookup by string key. One searches a fixed table, handed over once, without
 * regard to case; the other is filled pair by pair, and its pair type decides how keys compare and
 * what a value is. Both answer S_FALSE for a key that is not there and keep error codes for bad
 * arguments or a table not yet set. Results come back through output pointers.
 */
#include "utilities/simple_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hardening/task_watchdog.h"

namespace {

// The third key equals the second but for case, so the tests can tell which of two candidates a
// lookup returns.
const KeyValuePair<const char16_t*> kZones[] = {
    {u"Pacific Standard Time", u"America/Los_Angeles"},
    {u"UTC", u"Etc/UTC"},
    {u"utc", u"shadowed"},
};

TEST(StaticStringNoCaseToValueMapTest, LooksUpWithoutRegardToCase) {
  StaticStringNoCaseToValueMap<KeyValuePair<const char16_t*>, const char16_t*> map;
  const char16_t* value = nullptr;
  EXPECT_EQ(map.TryGetValue(u"UTC", &value), E_FAIL);
  // The refused call does not count as the first one: the next call still sets the table.
  EXPECT_EQ(map.InitIfNeeded(nullptr, 3), E_INVALIDARG);
  ASSERT_EQ(map.InitIfNeeded(kZones, 3), S_OK);
  // The first call wins: a later one changes nothing.
  ASSERT_EQ(map.InitIfNeeded(kZones, 1), S_OK);
  // Null arguments pass here, though they failed above, because the table is already set.
  ASSERT_EQ(map.InitIfNeeded(nullptr, 0), S_OK);

  ASSERT_EQ(map.TryGetValue(u"pacific STANDARD time", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"America/Los_Angeles");
  ASSERT_EQ(map.TryGetValue(u"Utc", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"Etc/UTC");  // the first matching pair
  EXPECT_EQ(map.TryGetValue(u"GMT", &value), S_FALSE);
  EXPECT_EQ(map.TryGetValue(nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(map.TryGetValue(u"UTC", nullptr), E_INVALIDARG);
}

TEST(StaticStringNoCaseToValueMapTest, ThreadsRaceToTheFirstUse) {
  constexpr int kThreads = 8;
  TaskWatchdog watchdog(std::chrono::seconds(60));
  StaticStringNoCaseToValueMap<KeyValuePair<const char16_t*>, const char16_t*> map;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread counts itself in and waits for the rest, so that all eight reach InitIfNeeded
      // as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      const char16_t* value = nullptr;
      if (map.InitIfNeeded(kZones, 3) != S_OK || map.TryGetValue(u"utc", &value) != S_OK ||
          std::u16string(value) != u"Etc/UTC") {
        wrong.fetch_add(1);
      }
    });
  }
  // The threads use this test's locals by reference, so they have to end before it does.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(StringToValueMapTest, CaseSensitiveStringPairs) {
  StringToValueMap<KeyValueStringWPair<1>, const char16_t*> map;
  EXPECT_EQ(map.TryAddKeyValuePair(u"Label", u"one"), S_OK);
  EXPECT_EQ(map.TryAddKeyValuePair(u"label", u"two"), S_OK);
  // For a key already present, TryAddKeyValuePair answers S_FALSE and AddKeyValuePair fails;
  // either way the first value stays, as the lookup of Label below shows.
  EXPECT_EQ(map.TryAddKeyValuePair(u"Label", u"three"), S_FALSE);
  EXPECT_EQ(map.AddKeyValuePair(u"Label", u"three"), E_FAIL);
  EXPECT_EQ(map.GetCount(), 2u);
  const char16_t* value = nullptr;
  ASSERT_EQ(map.TryGetValue(u"label", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"two");
  ASSERT_EQ(map.TryGetValue(u"Label", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"one");
  // value still points to the last hit here, so the null after the miss shows that the lookup
  // clears it.
  EXPECT_EQ(map.TryGetValue(u"LABEL", &value), S_FALSE);
  EXPECT_EQ(value, nullptr);
}

TEST(StringToValueMapTest, CaseInsensitiveStringPairs) {
  StringToValueMap<KeyValueStringWPair<0>, const char16_t*> map;
  const char16_t source[] = u"Inbox";
  ASSERT_EQ(map.AddKeyValuePair(source, u"Label_1"), S_OK);
  // With 0 as the parameter INBOX is a duplicate of Inbox, whereas 1 in the test above kept Label
  // and label apart.
  EXPECT_EQ(map.TryAddKeyValuePair(u"INBOX", u"Label_2"), S_FALSE);
  const char16_t* value = nullptr;
  ASSERT_EQ(map.TryGetValue(u"inbox", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"Label_1");
  EXPECT_NE(value, source);
  EXPECT_EQ(map.TryAddKeyValuePair(nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(map.TryAddKeyValuePair(u"x", static_cast<const char16_t*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(map.TryGetValue(nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(map.GetCount(), 1u);
}

TEST(StringToValueMapTest, ByteArrayPairsCopyTheBytes) {
  StringToValueMap<StringToByteArrayBlobPair, const BYTE*> map;
  BYTE tzi[] = {0xE0, 0x01, 0x00, 0x00};
  ASSERT_EQ(map.AddKeyValuePair(u"Eastern", tzi, 4u), S_OK);
  // Changes the caller's array after the add; the stored bytes must still begin with 0xE0.
  tzi[0] = 0;
  EXPECT_EQ(map.TryAddKeyValuePair(u"eastern", tzi, 2u), S_OK);  // exact keys
  EXPECT_EQ(map.TryAddKeyValuePair(u"Other", tzi, 0u), E_INVALIDARG);
  EXPECT_EQ(map.TryAddKeyValuePair(u"Other", static_cast<const BYTE*>(nullptr), 4u), E_INVALIDARG);
  const BYTE* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(map.TryGetValue(u"Eastern", &bytes, &size), S_OK);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(bytes[0], 0xE0);
  EXPECT_EQ(bytes[1], 0x01);
  ASSERT_EQ(map.TryGetValue(u"eastern", &bytes, &size), S_OK);
  EXPECT_EQ(size, 2u);
  // Both outputs hold the previous hit, so the miss has to reset the pointer and the size.
  EXPECT_EQ(map.TryGetValue(u"EASTERN", &bytes, &size), S_FALSE);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
