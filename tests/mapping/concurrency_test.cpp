// Documents read and written on several threads at once (one per migrated
// user in the program).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mapping_test_types.h"
#include "utilities/json_parser.h"
#include "utilities/xml_parser.h"

namespace {

using namespace mapping_test;

// Builds a name that differs by thread, writes it to XML and reads it back. Thread 2 in round 9
// uses "user Cxx", so text that leaked from another thread would show up as a mismatch.
bool XmlRoundTrip(int thread, int round) {
  Contact contact;
  const std::u16string name = u"user " + std::u16string(1, static_cast<char16_t>(u'A' + thread)) +
                              std::u16string(static_cast<size_t>(round % 7), u'x');
  contact.name.Assign(name.c_str());
  RefPtr<MemoryStream> stream;
  Contact* read = nullptr;
  if (FAILED(XmlParser::BuildXmlFromObject(&contact, stream.Receive())) ||
      FAILED(XmlParser::ParseObjectFromXml(stream.get(), &read))) {
    return false;
  }
  // The parser hands back a raw pointer, which this holder deletes on return.
  OwnedPtr<Contact> holder(read);
  return Wide(read->name) == name;
}

bool JsonRoundTrip(int thread, int round) {
  CalendarEntry entry;
  // Rounds stay below 50, so values never overlap between threads: thread 3, round 49 gives 3049.
  entry.sequence = thread * 1000 + round;
  RefPtr<MemoryStream> stream;
  CalendarEntry* read = nullptr;
  if (FAILED(JsonParser::BuildJsonFromObject(&entry, stream.Receive())) ||
      FAILED(JsonParser::ParseObjectFromJson(stream.get(), &read))) {
    return false;
  }
  OwnedPtr<CalendarEntry> holder(read);
  return read->sequence == entry.sequence;
}

TEST(MappingThreads, ParallelReadsAndWritesStayApart) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 50; ++round) {
        // Workers only count failures, at most one per round.
        if (!XmlRoundTrip(t, round) || !JsonRoundTrip(t, round)) ++failures;
      }
    });
  }
  // The lambdas hold a reference to failures, so they must end before it is read or destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
