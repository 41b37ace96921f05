// The zone-file reader on files that lie about their sizes or end early: each
// fails cleanly, without reading past the bytes or sizing anything by counts
// the bytes cannot hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/olson_zone.h"
#include "platform/posix_tz_rule.h"
#include "support/temp_folder.h"

// Every allocation of the program goes through here: the largest request is
// recorded, and one past the limit fails at once instead of taking the
// machine's memory.
namespace {
constexpr size_t kAllocationLimit = 64u << 20;
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

void* operator new(size_t size) {
  size_t largest = g_largest_allocation.load();
  while (size > largest && !g_largest_allocation.compare_exchange_weak(largest, size)) {
  }
  if (size > kAllocationLimit) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// A 44-byte TZif header of the version and the six counts (isut, isstd,
// leap, time, type, char), big-endian.
std::vector<uint8_t> Header(char version, const uint32_t (&counts)[6]) {
  std::vector<uint8_t> bytes = {'T', 'Z', 'i', 'f', static_cast<uint8_t>(version)};
  bytes.resize(20, 0);
  for (const uint32_t count : counts) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(count >> shift));
  }
  return bytes;
}

std::vector<uint8_t> ReadZoneFile(const std::string& id) {
  std::ifstream file(std::string(kSystemZoneInfoFolder) + "/" + id, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Parses a copy of exactly the bytes, on the heap, so that a read past them
// is caught.
HRESULT ParseExactly(const std::vector<uint8_t>& bytes, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
  OlsonZone zone;
  return zone.Parse(copy.get(), size);
}

TEST(ZoneFileBoundsTest, CountsLargerThanTheFileFailBeforeAnythingIsSized) {
  constexpr uint32_t kHuge = 0x7FFFFFFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"a version 1 header promising 2^31 transitions", Header('\0', {0, 0, 0, kHuge, 1, 4})},
      {"a version 2 header promising 2^31 transitions", Header('2', {0, 0, 0, kHuge, 1, 4})},
      {"a header promising 2^31 abbreviation bytes", Header('\0', {0, 0, 0, 0, 1, kHuge})},
      {"a header promising 2^31 leap seconds", Header('3', {0, 0, kHuge, 0, 1, 4})},
      {"a header promising 2^31 indicators", Header('2', {kHuge, kHuge, 0, 0, 1, 4})},
      {"a header of 256 types and nothing after it", Header('\0', {0, 0, 0, 0, 256, 0})},
  };
  for (const Case& c : cases) {
    g_largest_allocation = 0;
    EXPECT_EQ(ParseExactly(c.bytes, c.bytes.size()), E_FAIL) << c.what;
    EXPECT_LT(g_largest_allocation.load(), 4096u) << c.what;
  }
  // A whole version 1 block and then a second header that lies.
  std::vector<uint8_t> second = Header('2', {0, 0, 0, 0, 1, 1});
  second.insert(second.end(), {0, 0, 0, 0, 0, 0, 0});  // one type (offset 0, flags) and "\0"
  const std::vector<uint8_t> lying = Header('2', {0, 0, 0, kHuge, 1, 1});
  second.insert(second.end(), lying.begin(), lying.end());
  g_largest_allocation = 0;
  EXPECT_EQ(ParseExactly(second, second.size()), E_FAIL);
  EXPECT_LT(g_largest_allocation.load(), 4096u);
}

TEST(ZoneFileBoundsTest, TransitionsOutOfOrderAreRefused) {
  struct Case {
    uint8_t first;
    uint8_t second;
    HRESULT result;
  } const cases[] = {{0x10, 0x01, E_FAIL}, {0x10, 0x10, E_FAIL}, {0x01, 0x10, S_OK}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Header('\0', {0, 0, 0, 2, 1, 4});
    bytes.insert(bytes.end(), {0, 0, c.first, 0, 0, 0, c.second, 0});  // two transition times
    bytes.insert(bytes.end(), {0, 0});                                  // their types
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});                      // type 0: UTC
    bytes.insert(bytes.end(), {'U', 'T', 'C', 0});
    EXPECT_EQ(ParseExactly(bytes, bytes.size()), c.result) << int{c.first} << " then " << int{c.second};
  }
}

TEST(ZoneFileBoundsTest, OffsetsBeyondADayAreRefused) {
  struct Case {
    uint32_t offset;
    HRESULT result;
  } const cases[] = {{0x80000000u, E_FAIL},  {0x7FFFFFFFu, E_FAIL}, {static_cast<uint32_t>(-90000), E_FAIL},
                     {93600, E_FAIL},        {93599, S_OK},        {static_cast<uint32_t>(-89999), S_OK}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Header('\0', {0, 0, 0, 0, 1, 4});
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(c.offset >> shift));
    bytes.insert(bytes.end(), {0, 0, 'X', 'Y', 'Z', 0});
    EXPECT_EQ(ParseExactly(bytes, bytes.size()), c.result) << static_cast<int32_t>(c.offset);
  }
}

TEST(ZoneFileBoundsTest, TransitionsFarOutInTimeStayCheap) {
  // A version 2 file whose one transition lies billions of years away, closed
  // by a daylight rule: the lookups around 2026 and at the extreme instants
  // answer without walking the years in between.
  struct Case {
    const char* what;
    uint8_t time[8];
    size_t changes;  // in 2020-2029
  } const cases[] = {
      {"2^56 seconds ahead", {0x01, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"near the largest instant", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 0},
      {"2^56 seconds back", {0xFF, 0, 0, 0, 0, 0, 0, 0}, 20},
      {"near the smallest instant", {0x80, 0, 0, 0, 0, 0, 0, 0}, 20},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Header('2', {0, 0, 0, 0, 1, 4});
    bytes.insert(bytes.end(), {0, 0, 0x1C, 0x20, 0, 0, 'E', 'E', 'T', 0});  // +02:00
    const std::vector<uint8_t> second = Header('2', {0, 0, 0, 1, 1, 4});
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), std::begin(c.time), std::end(c.time));
    bytes.push_back(0);  // its type
    bytes.insert(bytes.end(), {0, 0, 0x1C, 0x20, 0, 0, 'E', 'E', 'T', 0});
    const std::string footer = "\nEET-2EEST,M4.5.5/0,M10.5.4/24\n";
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    OlsonZone zone;
    ASSERT_EQ(zone.Parse(bytes.data(), bytes.size()), S_OK) << c.what;
    g_largest_allocation = 0;
    const auto changes = zone.ChangesBetween(UnixSecondsOfDate(2020, 1, 1), UnixSecondsOfDate(2030, 1, 1));
    EXPECT_EQ(changes.size(), c.changes) << c.what;
    EXPECT_LT(g_largest_allocation.load(), 4096u) << c.what;
    for (const int64_t at : {INT64_MIN, INT64_MAX - 1, INT64_MAX}) {
      const int32_t offset = zone.OffsetAt(at);
      EXPECT_TRUE(offset == 7200 || offset == 10800) << c.what << " at " << at;
    }
  }
}

TEST(ZoneFileBoundsTest, EveryTruncationOfARealZoneFileFails) {
  // Every length short of the whole file, version 2 header, 64-bit block and
  // closing rule included, fails; the whole file reads.
  for (const char* id : {"America/New_York", "Africa/Cairo", "Asia/Kolkata"}) {
    const std::vector<uint8_t> bytes = ReadZoneFile(id);
    ASSERT_GT(bytes.size(), 100u) << id;
    ASSERT_EQ(bytes[4], '2') << id << " is expected in version 2 or later";
    EXPECT_EQ(ParseExactly(bytes, bytes.size()), S_OK) << id;
    int accepted = 0;
    for (size_t size = 0; size < bytes.size(); ++size) {
      if (ParseExactly(bytes, size) != E_FAIL && ++accepted <= 3) ADD_FAILURE() << id << " cut to " << size;
    }
    EXPECT_EQ(accepted, 0) << id;
  }
}

TEST(ZoneFileBoundsTest, TruncatedZoneFilesOnDiskFailToLoad) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::vector<uint8_t> bytes = ReadZoneFile("Europe/Berlin");
  ASSERT_GT(bytes.size(), 200u);
  struct Case {
    const char* what;
    size_t size;
    HRESULT result;
  } const cases[] = {
      {"empty", 0, E_FAIL},
      {"the magic alone", 4, E_FAIL},
      {"one byte short of a header", 43, E_FAIL},
      {"the header alone", 44, E_FAIL},
      {"into the 32-bit block", 100, E_FAIL},
      {"without the closing rule's last newline", bytes.size() - 1, E_FAIL},
      {"whole", bytes.size(), S_OK},
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(folder.File("Cut"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(c.size));
    }
    OlsonZone zone;
    EXPECT_EQ(zone.Load("Cut", folder.path()), c.result) << c.what;
    // A failed load leaves the zone as it was: never loaded, UTC.
    if (FAILED(c.result)) {
      EXPECT_EQ(zone.OffsetAt(UnixSecondsOfDate(2026, 7, 1)), 0) << c.what;
    } else {
      EXPECT_EQ(zone.OffsetAt(UnixSecondsOfDate(2026, 7, 1)), 7200) << c.what;
    }
  }
}

}  // namespace
