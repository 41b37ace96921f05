// The generated classes against the reference: seeded random messages of
// every one of the 118 types (unknown fields and enum numbers outside their
// enums included) parse with our classes and serialise to the reference's
// bytes, and the reference reads ours back unchanged.
#include <gtest/gtest.h>
#include <google/protobuf/stubs/logging.h>

#include "oxa_test_util.h"
#include "pb_test_util.h"
#include "support/protobuf_reference.h"

namespace {

namespace pb = vorlix::protobuf;

constexpr int kTypeCount = 118;
constexpr int kMessagesPerType = 200;

pbref::ReferenceSchema& Reference() {
  static std::unique_ptr<pbref::ReferenceSchema> schema = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("oxa.pbset"));
  return *schema;
}

// The reference's bytes after its own parse and serialisation (unknown
// records may carry known numbers, so this is the canonical form).
std::string ReferenceRoundTrip(const std::string& type, const std::string& input, bool* parsed) {
  auto message = Reference().NewMessage(type);
  *parsed = message->ParsePartialFromString(input);
  return message->SerializePartialAsString();
}

class OxaDifferential : public testing::TestWithParam<int> {};

TEST_P(OxaDifferential, SeededMessagesGiveTheReferenceBytes) {
  google::protobuf::LogSilencer quiet;  // strings of any bytes
  const auto types = oxatest::AllSchemaTypes();
  ASSERT_EQ(static_cast<int>(types.size()), kTypeCount);
  const pb::Descriptor* type = types[static_cast<size_t>(GetParam())];
  const std::string& name = type->full_name();
  SCOPED_TRACE(name);
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  ASSERT_NE(prototype, nullptr);
  int compared = 0;
  for (int seed = 1; seed <= kMessagesPerType * pbtest::DiffScale(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto reference = Reference().NewMessage(name);
    ASSERT_NE(reference, nullptr);
    pbref::RandomFiller(static_cast<uint64_t>(seed) * 7919 + static_cast<uint64_t>(GetParam())).Fill(reference.get());
    const std::string input = reference->SerializePartialAsString();
    bool parsed = false;
    const std::string expected = ReferenceRoundTrip(name, input, &parsed);
    std::unique_ptr<pb::Message> ours(prototype->New());
    // An unknown record under a known number may not parse as that field:
    // both refuse then.
    ASSERT_EQ(ours->ParsePartialFromString(input), parsed);
    if (!parsed) continue;
    const std::string ours_bytes = ours->SerializePartialAsString();
    ASSERT_TRUE(ours_bytes == expected) << "sizes " << ours_bytes.size() << "/" << expected.size();
    EXPECT_EQ(ours->ByteSize(), static_cast<int>(ours_bytes.size()));
    EXPECT_TRUE(ReferenceRoundTrip(name, ours_bytes, &parsed) == ours_bytes);
    EXPECT_EQ(ours->IsInitialized(), reference->IsInitialized());
    ++compared;
  }
  EXPECT_GT(compared, kMessagesPerType * pbtest::DiffScale() * 9 / 10);  // most inputs are compared
}

INSTANTIATE_TEST_SUITE_P(EveryType, OxaDifferential, testing::Range(0, kTypeCount));

}  // namespace
