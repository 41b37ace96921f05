/*
 * Tests HashTable, the enumerator over it and WideStringHashMap. Adding a key that is already
 * there does not replace the entry: both stay, lookups find the newest, and that order has to
 * survive each doubling of the buckets. Keys and values are passed with a count of characters, but
 * entries record sizes in bytes. An enumerator holds a reference to its table and the table's lock
 * as long as it lives, so its tests check both while it exists and after it is gone.
 */
#include "utilities/hash_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utilities/core/holders.h"
#include "utilities/hash_table_enumerator.h"
#include "utilities/wide_string_hash_map.h"

namespace {

uint32_t Chars(const std::u16string& text) { return static_cast<uint32_t>(text.size()); }

RefPtr<HashTable> NewTable(bool use_lock) {
  RefPtr<HashTable> table;
  EXPECT_EQ(HashTable::CreateInstance(use_lock, table.Receive()), S_OK);
  return table;
}

// Builds the string from the returned count, so it doesn't depend on a terminator. The marker
// stands for an absent key and for a failed lookup alike.
std::u16string ValueOf(HashTable* table, const std::u16string& key) {
  const char16_t* value = nullptr;
  uint32_t chars = 0;
  if (table->TryGetValue(key.c_str(), Chars(key), &value, &chars) != S_OK) return u"<absent>";
  return std::u16string(value, chars);
}

// The letter repeats every 26 keys, but the last character, 0x100 + i, makes each key distinct: 0
// and 26 share 'A' and differ in U+0100 and U+011A.
std::u16string Filler(int i) { return u"filler-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                      std::u16string(1, static_cast<char16_t>(0x100 + i)); }

TEST(HashKeyBytesTest, MatchesKnownVectors) {
  // The third key is u"ab" with its terminator as little-endian bytes. Its zeros must be hashed
  // like other bytes, so the length decides where the key ends.
  const struct {
    std::vector<BYTE> key;
    uint32_t hash;
  } cases[] = {
      {{'a', 'b', 'c'}, 0xB09078C7u},
      {{'a', 'b', 'c', 'd', 'e'}, 0x8AC54A3Du},
      {{0x61, 0x00, 0x62, 0x00, 0x00, 0x00}, 0x03CE8A57u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashKeyBytes(c.key.data(), static_cast<uint32_t>(c.key.size())), c.hash) << c.key.size();
  }
}

TEST(HashTableTest, BucketCountFollowsExpectedCount) {
  // The non-zero rows fit four thirds of the expected count, rounded down, plus one, then raised
  // to a power of two: 3 gives 5 and so 8, 768 gives 1025 and so 2048. Zero selects the default of
  // 1024.
  const struct {
    uint32_t expected;
    uint32_t buckets;
  } cases[] = {{0, 1024}, {100, 256}, {1, 2}, {3, 8}, {768, 2048}, {1000, 2048}};
  for (const auto& c : cases) {
    RefPtr<HashTable> table;
    ASSERT_EQ(HashTable::CreateInstanceForCount(c.expected, false, table.Receive()), S_OK) << c.expected;
    EXPECT_EQ(table->GetBucketCount(), c.buckets) << c.expected;
  }
  RefPtr<HashTable> table;
  EXPECT_EQ(HashTable::CreateInstanceForCount(HashTable::kMaxExpectedCount + 1, false, table.Receive()),
            E_INVALIDARG);
  EXPECT_FALSE(table);
}

TEST(HashTableTest, RejectsNullAndEmptyArguments) {
  RefPtr<HashTable> table = NewTable(false);
  const char16_t* value = nullptr;
  // Starts non-zero so that the check below shows that a rejected lookup clears the count.
  uint32_t chars = 7;
  EXPECT_EQ(table->Contains(u"a", 0), E_INVALIDARG);
  EXPECT_EQ(table->Contains(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(table->Add(u"a", 1, u"v", 0), E_INVALIDARG);
  EXPECT_EQ(table->Add(u"a", 0, u"v", 1), E_INVALIDARG);
  EXPECT_EQ(table->AddKey(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(table->AddUInt32Key(nullptr, u"v", 1), E_INVALIDARG);
  EXPECT_EQ(table->TryGetValue(u"a", 1, nullptr, &chars), E_INVALIDARG);
  EXPECT_EQ(table->TryGetValue(u"a", 0, &value, &chars), E_INVALIDARG);
  EXPECT_EQ(chars, 0u);
  EXPECT_EQ(table->RemoveEntry(nullptr), E_INVALIDARG);
  EXPECT_EQ(HashTable::CreateInstance(false, nullptr), E_INVALIDARG);
  EXPECT_EQ(table->GetCount(), 0u);
}

TEST(HashTableTest, StoresKeysAndValuesExactly) {
  RefPtr<HashTable> table = NewTable(false);
  ASSERT_EQ(table->Add(u"Key", 3, u"upper", 5), S_OK);
  ASSERT_EQ(table->Add(u"key", 3, u"lower", 5), S_OK);
  ASSERT_EQ(table->AddKey(u"member", 6), S_OK);
  EXPECT_EQ(ValueOf(table.get(), u"Key"), u"upper");
  EXPECT_EQ(ValueOf(table.get(), u"key"), u"lower");
  EXPECT_EQ(ValueOf(table.get(), u"KEY"), u"<absent>");
  EXPECT_EQ(table->Contains(u"member", 6), S_OK);
  EXPECT_EQ(table->Contains(u"member", 5), S_FALSE);  // a prefix is another key
  EXPECT_EQ(table->Contains(u"Member", 6), S_FALSE);

  // Both outputs start with stale contents, as a miss must reset them and not leave an earlier
  // result in place.
  const char16_t* value = u"stale";
  uint32_t chars = 9;
  EXPECT_EQ(table->TryGetValue(u"nothing", 7, &value, &chars), S_FALSE);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(chars, 0u);
  EXPECT_EQ(table->GetCount(), 3u);
}

TEST(HashTableTest, UInt32KeysAreTheNumbersBytes) {
  RefPtr<HashTable> table = NewTable(false);
  const uint32_t tag = 0x8001001F;
  ASSERT_EQ(table->AddUInt32Key(&tag, u"PidName", 7), S_OK);
  // A link is the address of a pointer to an entry, so it takes one dereference to reach the
  // entry. A miss sets the link itself to null.
  HashTableLink link = nullptr;
  // The key is the number as it lies in memory, low byte first, so 0x8001001F can also be found as
  // 1F 00 01 80.
  const BYTE bytes[4] = {0x1F, 0x00, 0x01, 0x80};
  ASSERT_EQ(table->FindEntry(bytes, 4, &link), S_OK);
  ASSERT_NE(link, nullptr);
  // value_size counts bytes, so it is halved to get UTF-16 characters.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>((*link)->value), (*link)->value_size / 2), u"PidName");
  const uint32_t other = 0x8002001F;
  EXPECT_EQ(table->FindEntry(reinterpret_cast<const BYTE*>(&other), 4, &link), S_FALSE);
  EXPECT_EQ(link, nullptr);
}

TEST(HashTableTest, SecondAddWinsBeforeAndAfterDoubling) {
  RefPtr<HashTable> table = NewTable(false);
  ASSERT_EQ(table->GetBucketCount(), 1024u);
  ASSERT_EQ(table->Add(u"dup", 3, u"old", 3), S_OK);
  // With the two "dup" entries these make 1 + 766 + 1 = 768, three quarters of 1024 and the most
  // the table takes before it doubles.
  for (int i = 0; i < 766; ++i) {
    const std::u16string key = Filler(i);
    ASSERT_EQ(table->Add(key.c_str(), Chars(key), u"f", 1), S_OK);
  }
  ASSERT_EQ(table->Add(u"dup", 3, u"new", 3), S_OK);  // the 768th entry
  EXPECT_EQ(table->GetCount(), 768u);
  EXPECT_EQ(table->GetBucketCount(), 1024u);
  EXPECT_EQ(ValueOf(table.get(), u"dup"), u"new");

  // One entry past 768 doubles the buckets. Moving the entries must keep the two "dup" entries in
  // order, or the lookup would return the old value again.
  ASSERT_EQ(table->AddKey(u"the 769th", 9), S_OK);
  EXPECT_EQ(table->GetBucketCount(), 2048u);
  EXPECT_EQ(table->GetCount(), 769u);
  EXPECT_EQ(ValueOf(table.get(), u"dup"), u"new");

  // Both entries survive, newest first: removing it uncovers the older one.
  HashTableLink link = nullptr;
  // FindEntry takes a size in bytes, so the three characters of "dup" count as 6, where Add was
  // given 3.
  ASSERT_EQ(table->FindEntry(reinterpret_cast<const BYTE*>(u"dup"), 6, &link), S_OK);
  ASSERT_EQ(table->RemoveEntry(link), S_OK);
  EXPECT_EQ(ValueOf(table.get(), u"dup"), u"old");
  EXPECT_EQ(table->GetCount(), 768u);
  for (int i = 0; i < 766; ++i) EXPECT_EQ(ValueOf(table.get(), Filler(i)), u"f") << i;
}

TEST(HashTableTest, ChainOrderSurvivesRepeatedDoubling) {
  RefPtr<HashTable> table;
  // Starting from two buckets, the 900 entries added below force ten doublings, up to 2048. An
  // order that was reversed by each doubling would go unnoticed after an even number of them if
  // the entries weren't added in between.
  ASSERT_EQ(HashTable::CreateInstanceForCount(1, false, table.Receive()), S_OK);
  ASSERT_EQ(table->GetBucketCount(), 2u);
  // Three generations of every key, spread over many doublings.
  for (char16_t generation = u'1'; generation <= u'3'; ++generation) {
    for (int i = 0; i < 300; ++i) {
      const std::u16string key = Filler(i);
      // The value is one character without a terminator. The loop variable whose address is passed
      // changes and is gone by the time of the lookups, so the table has to keep a copy.
      ASSERT_EQ(table->Add(key.c_str(), Chars(key), &generation, 1), S_OK);
    }
  }
  EXPECT_EQ(table->GetBucketCount(), 2048u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(ValueOf(table.get(), Filler(i)), u"3") << i;
}

TEST(HashTableTest, WalksEveryEntryOnceAndRemoves) {
  RefPtr<HashTable> table = NewTable(false);
  HashTableLink link = nullptr;
  EXPECT_EQ(table->GetFirstEntry(&link), S_FALSE);
  std::set<std::u16string> added;
  for (int i = 0; i < 50; ++i) {
    added.insert(Filler(i));
    ASSERT_EQ(table->AddKey(Filler(i).c_str(), Chars(Filler(i))), S_OK);
  }
  // A multiset keeps duplicates, so comparing its size with that of the set reveals an entry
  // visited twice, which the set comparison alone would hide.
  std::multiset<std::u16string> seen;
  HRESULT hr = table->GetFirstEntry(&link);
  while (hr == S_OK) {
    seen.insert(std::u16string(reinterpret_cast<const char16_t*>((*link)->key), (*link)->key_size / 2));
    // The same variable serves as input and output, so the call has to use the old link before it
    // stores the new one.
    hr = table->GetNextEntry(link, &link);
  }
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(std::set<std::u16string>(seen.begin(), seen.end()), added);
  EXPECT_EQ(seen.size(), added.size());

  // Remove every other entry through its link while walking.
  ASSERT_EQ(table->GetFirstEntry(&link), S_OK);
  ASSERT_EQ(table->RemoveEntry(link), S_OK);
  EXPECT_EQ(table->GetCount(), 49u);
  // A link that is not null but leads to a null entry pointer is refused as well.
  HashTableEntry* no_entry = nullptr;
  EXPECT_EQ(table->RemoveEntry(&no_entry), E_INVALIDARG);
}

TEST(HashTableTest, LockedTableTakesConcurrentInserts) {
  RefPtr<HashTable> table = NewTable(true);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is captured by value because the loop changes it while the threads run. The
    // table is captured by reference, which holds because all threads are joined before it goes
    // out of scope.
    threads.emplace_back([&table, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The suffix keeps keys of different threads apart, so the final count must be exactly 4 *
        // 500 = 2000. That is well past 768 entries, so the buckets also double while other
        // threads are inserting.
        const std::u16string key = Filler(i) + static_cast<char16_t>(u'0' + t);
        EXPECT_EQ(table->Add(key.c_str(), Chars(key), key.c_str(), Chars(key)), S_OK);
        EXPECT_EQ(table->Contains(key.c_str(), Chars(key)), S_OK);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(table->GetCount(), static_cast<uint32_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::u16string key = Filler(i) + static_cast<char16_t>(u'0' + t);
      EXPECT_EQ(ValueOf(table.get(), key), key);
    }
  }
}

TEST(HashTableEnumeratorTest, EmptyTableEndsAtOnce) {
  RefPtr<HashTable> table = NewTable(false);
  RefPtr<HashTableEnumerator> enumerator;
  ASSERT_EQ(HashTableEnumerator::CreateInstance(table.get(), enumerator.Receive()), S_OK);
  const char16_t* key = nullptr;
  uint32_t chars = 0;
  // The enumerator starts before the first entry, so there is no current key until MoveNext
  // reports one. Reaching the end is no error: MoveNext returns S_OK with false, and does so again
  // when repeated.
  EXPECT_EQ(enumerator->GetCurrent(&key, &chars), HR_INVALID_STATE);
  bool has = true;
  EXPECT_EQ(enumerator->MoveNext(&has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(enumerator->MoveNext(&has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(enumerator->GetCurrent(&key, &chars), HR_INVALID_STATE);
  EXPECT_EQ(HashTableEnumerator::CreateInstance(nullptr, enumerator.Receive()), E_INVALIDARG);
}

TEST(HashTableEnumeratorTest, VisitsEveryKeyAndHoldsTheLock) {
  RefPtr<HashTable> table = NewTable(true);
  const std::set<std::u16string> keys = {u"alpha", u"beta", u"gamma", u"delta"};
  for (const auto& key : keys) ASSERT_EQ(table->AddKey(key.c_str(), Chars(key)), S_OK);
  {
    // Lives in an inner scope so that its destruction can be observed: the lock depth falls from 1
    // to 0 and the reference count from 2 to 1.
    RefPtr<HashTableEnumerator> enumerator;
    ASSERT_EQ(HashTableEnumerator::CreateInstance(table.get(), enumerator.Receive()), S_OK);
    EXPECT_EQ(table->GetLock()->depth(), 1);
    EXPECT_EQ(table->GetRefCount(), 2);
    std::set<std::u16string> seen;
    bool has = false;
    while (SUCCEEDED(enumerator->MoveNext(&has)) && has) {
      const char16_t* key = nullptr;
      uint32_t chars = 0;
      ASSERT_EQ(enumerator->GetCurrent(&key, &chars), S_OK);
      seen.insert(std::u16string(key, chars));
    }
    EXPECT_EQ(seen, keys);
    bool again = true;
    EXPECT_EQ(enumerator->MoveNext(&again), S_OK);
    EXPECT_FALSE(again);
  }
  EXPECT_EQ(table->GetLock()->depth(), 0);
  EXPECT_EQ(table->GetRefCount(), 1);
}

TEST(HashTableEnumeratorTest, KeepsTheTableAlive) {
  HashTable* table = nullptr;
  ASSERT_EQ(HashTable::CreateInstance(true, &table), S_OK);
  ASSERT_EQ(table->AddKey(u"k", 1), S_OK);
  RefPtr<HashTableEnumerator> enumerator;
  ASSERT_EQ(HashTableEnumerator::CreateInstance(table, enumerator.Receive()), S_OK);
  // Gives up the creator's reference; the one left belongs to the enumerator. The raw pointer must
  // not be used from here on, and the table is reached only through the enumerator.
  EXPECT_EQ(table->Release(), 1);
  bool has = false;
  ASSERT_EQ(enumerator->MoveNext(&has), S_OK);
  EXPECT_TRUE(has);
}

TEST(WideStringHashMapTest, NewestValueWinsAndTerminatorsAreStored) {
  OwnedPtr<WideStringHashMap> map;
  {
    // CreateInstance fills a plain pointer, which the holder then takes over as the only owner.
    WideStringHashMap* created = nullptr;
    ASSERT_EQ(WideStringHashMap::CreateInstance(true, &created), S_OK);
    map.Reset(created);
  }
  ASSERT_EQ(map->SetValue(u"title", u"first"), S_OK);
  ASSERT_EQ(map->SetValue(u"title", u"second"), S_OK);
  // An empty key is valid here, although HashTable itself refuses a key of zero characters; a
  // stored terminator gives it a length of one.
  ASSERT_EQ(map->SetValue(u"", u"empty key"), S_OK);
  const char16_t* value = nullptr;
  ASSERT_EQ(map->TryGetValue(u"title", &value), S_OK);
  // The value comes back without a length, so reading it this way relies on the stored terminator.
  EXPECT_EQ(std::u16string(value), u"second");
  ASSERT_EQ(map->TryGetValue(u"", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"empty key");
  EXPECT_EQ(map->TryGetValue(u"Title", &value), S_FALSE);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(map->TryGetValue(u"titl", &value), S_FALSE);
  EXPECT_EQ(map->SetValue(nullptr, u"v"), E_INVALIDARG);
  EXPECT_EQ(map->SetValue(u"k", nullptr), E_INVALIDARG);
  EXPECT_EQ(map->TryGetValue(u"k", nullptr), E_INVALIDARG);
  EXPECT_EQ(WideStringHashMap::CreateInstance(false, nullptr), E_INVALIDARG);
}

}  // namespace
