// Random FileDescriptorProtos from the reference library: ours parse them
// and write identical bytes, sizes agree with lengths, the stream and
// array forms agree, and the reference reads our bytes back equal.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include "pb_test_util.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "support/protobuf_reference.h"

namespace pb = vorlix::protobuf;

namespace {

// Feeds seeded random messages from the reference library to our classes and holds the results
// against the reference. The first test sends whole messages through parse, size, both
// serialisation forms and back into the reference; the second cuts the bytes short and compares
// the accept or reject verdicts. Each message is built from its loop seed, which failures print so
// that the case can be repeated. The partial entry points are used because a random message may
// lack required fields.
TEST(DescriptorDifferential, RandomFilesRoundTripThroughOurClasses) {
  // Random strings are not UTF-8; the reference says so for every one.
  google::protobuf::LogSilencer quiet;
  auto schema = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("descriptor.pbset"));
  ASSERT_NE(schema, nullptr);
  const int count = 2000 * pbtest::DiffScale();
  for (int seed = 0; seed < count; ++seed) {
    auto reference = schema->NewMessage("vorlix.protobuf.FileDescriptorProto");
    ASSERT_NE(reference, nullptr);
    pbref::RandomFiller(static_cast<uint64_t>(seed)).Fill(reference.get());
    const std::string input = reference->SerializePartialAsString();

    pb::FileDescriptorProto ours;
    ASSERT_TRUE(ours.ParsePartialFromString(input)) << "seed " << seed;
    EXPECT_EQ(ours.IsInitialized(), reference->IsInitialized()) << "seed " << seed;
    const int size = ours.ByteSize();
    const std::string array_form = ours.SerializePartialAsString();
    ASSERT_EQ(array_form, input) << "seed " << seed;
    EXPECT_EQ(size, static_cast<int>(array_form.size())) << "seed " << seed;
    std::string stream_form;
    {
      // Both streams end with this scope, the coded one first, so stream_form is complete before
      // it is compared.
      pb::io::StringOutputStream output(&stream_form);
      pb::io::CodedOutputStream coded(&output);
      // Relies on the sizes computed by the calls above; a change to the message in between would
      // make the nested lengths wrong.
      ours.SerializeWithCachedSizes(&coded);
    }
    EXPECT_EQ(stream_form, array_form) << "seed " << seed;

    auto back = schema->NewMessage("vorlix.protobuf.FileDescriptorProto");
    ASSERT_TRUE(back->ParsePartialFromString(array_form)) << "seed " << seed;
    // The random doubles include NaNs, equal here when their bits are.
    google::protobuf::util::DefaultFieldComparator comparator;
    comparator.set_treat_nan_as_equal(true);
    google::protobuf::util::MessageDifferencer differencer;
    differencer.set_field_comparator(&comparator);
    EXPECT_TRUE(differencer.Compare(*back, *reference)) << "seed " << seed;
    EXPECT_EQ(back->SerializePartialAsString(), input) << "seed " << seed;
  }
}

TEST(DescriptorDifferential, TruncatedRandomFilesGetTheReferenceVerdict) {
  google::protobuf::LogSilencer quiet;
  auto schema = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("descriptor.pbset"));
  ASSERT_NE(schema, nullptr);
  const int count = 300 * pbtest::DiffScale();
  for (int seed = 0; seed < count; ++seed) {
    auto reference = schema->NewMessage("vorlix.protobuf.FileDescriptorProto");
    // The offset keeps these seeds apart from those of the first test up to a scale of 50, where
    // that test ends at 99999.
    pbref::RandomFiller(static_cast<uint64_t>(seed) + 100000).Fill(reference.get());
    const std::string full = reference->SerializePartialAsString();
    // Keeps 0 to 9 tenths of the bytes: with 250 bytes and seed 17, 250 * 7 / 10 = 175 remain.
    // Seeds ending in 0 give empty input.
    const std::string input = full.substr(0, full.size() * static_cast<size_t>(seed % 10) / 10);
    pb::FileDescriptorProto ours;
    auto again = schema->NewMessage("vorlix.protobuf.FileDescriptorProto");
    const bool accepted = ours.ParsePartialFromString(input);
    // A cut between two fields still parses and a cut inside one does not, so only agreement is
    // required. From here on, accepted holds for both libraries.
    ASSERT_EQ(accepted, again->ParsePartialFromString(input)) << "seed " << seed;
    if (accepted) {
      EXPECT_EQ(ours.SerializePartialAsString(), again->SerializePartialAsString()) << "seed " << seed;
    }
  }
}

}  // namespace
