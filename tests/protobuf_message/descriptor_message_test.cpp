// The descriptor schema's classes: presence, defaults, enum ranges, both
// repeated forms, packed runs, extensions and unknown fields in their
// places, required fields, nesting limits, and the parse and serialise
// entry points of the message base classes.
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <thread>
#include <vector>

#include "pb_test_util.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/io/zero_copy_stream_impl.h"

namespace pb = vorlix::protobuf;
using pbtest::Bytes;
using pbtest::CaptureLog;
using pbtest::ChunkedInput;

namespace {

// The serialisation through the array form, checked against the stream
// form and the computed size.
std::string Serialize(const pb::Message& message) {
  // Has to come first: the stream form and GetCachedSize below use the sizes this call leaves in
  // the message.
  std::string array_form = message.SerializePartialAsString();
  std::string stream_form;
  {
    pb::io::StringOutputStream output(&stream_form);
    pb::io::CodedOutputStream coded(&output);
    message.SerializeWithCachedSizes(&coded);
  }
  EXPECT_EQ(stream_form, array_form);
  EXPECT_EQ(message.GetCachedSize(), static_cast<int>(array_form.size()));
  return array_form;
}

// Wraps a body as field `number`, length-delimited.
std::string Wrap(int number, const std::string& body) {
  std::string out;
  // The tag is a single byte, so number must be at most 15: 15 gives 0x7A, while 16 would give
  // 0x82, whose top bit announces another byte.
  out.push_back(static_cast<char>(number << 3 | 2));
  size_t length = body.size();
  // Varint length, low seven bits first: 300 is written as 0xAC 0x02. The cast to char drops the
  // higher bits still present in length.
  while (length >= 0x80) {
    out.push_back(static_cast<char>(length | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
  return out + body;
}

TEST(DescriptorClasses, EnumOutsideItsRangeStaysUnknownAndIsWrittenAfterTheKnownFields) {
  pb::FieldDescriptorProto field;
  // In order: name "a", label (4) with the undeclared value 4, number (3) with 3. The label comes
  // before the number here but is written after it, as an unknown field.
  ASSERT_TRUE(field.ParseFromString(Bytes({0x0A, 0x01, 'a', 0x20, 0x04, 0x18, 0x03})));
  EXPECT_FALSE(field.has_label());
  EXPECT_EQ(field.label(), pb::FieldDescriptorProto::LABEL_OPTIONAL);
  EXPECT_EQ(field.number(), 3);
  ASSERT_EQ(field.unknown_fields().field_count(), 1);
  EXPECT_EQ(field.unknown_fields().field(0).number(), 4);
  EXPECT_EQ(field.unknown_fields().field(0).varint(), 4u);
  EXPECT_EQ(Serialize(field), Bytes({0x0A, 0x01, 'a', 0x18, 0x03, 0x20, 0x04}));
}

// The tag's low three bits tell the forms apart: for field 10, 0x50 is a single varint and 0x52 a
// length-delimited run. The mixed inputs switch form midway, and the elements must still end up in
// one list in input order.
TEST(DescriptorClasses, RepeatedInt32ParsesBothFormsAndWritesItsDeclaredForm) {
  struct Case {
    const char* label;
    std::string input;
  };
  // public_dependency (10) is written one tag per element.
  const Case dependencies[] = {
      {"element-wise", Bytes({0x50, 0x01, 0x50, 0x02, 0x50, 0x03})},
      {"packed", Bytes({0x52, 0x03, 0x01, 0x02, 0x03})},
      {"mixed", Bytes({0x50, 0x01, 0x52, 0x02, 0x02, 0x03})},
  };
  for (const Case& c : dependencies) {
    pb::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(c.input)) << c.label;
    ASSERT_EQ(file.public_dependency_size(), 3) << c.label;
    EXPECT_EQ(file.public_dependency(2), 3) << c.label;
    EXPECT_EQ(Serialize(file), Bytes({0x50, 0x01, 0x50, 0x02, 0x50, 0x03})) << c.label;
  }
  // path (1) is written packed, whatever form it came in.
  const Case paths[] = {
      {"element-wise", Bytes({0x08, 0x01, 0x08, 0x02, 0x08, 0x03})},
      {"packed", Bytes({0x0A, 0x03, 0x01, 0x02, 0x03})},
      {"mixed", Bytes({0x0A, 0x02, 0x01, 0x02, 0x08, 0x03})},
  };
  for (const Case& c : paths) {
    pb::SourceCodeInfo_Location location;
    ASSERT_TRUE(location.ParseFromString(c.input)) << c.label;
    EXPECT_EQ(Serialize(location), Bytes({0x0A, 0x03, 0x01, 0x02, 0x03})) << c.label;
  }
  pb::SourceCodeInfo_Location location;
  // With path and span empty, no tag or zero length may be written for either packed field.
  location.set_leading_comments("x");
  EXPECT_EQ(Serialize(location), Bytes({0x1A, 0x01, 'x'}));
}

TEST(DescriptorClasses, NegativeRepeatedValuesTakeTenBytesInBothForms) {
  pb::SourceCodeInfo_Location location;
  // An int32 is sign-extended to 64 bits before it becomes a varint, so -1 takes nine 0xFF bytes
  // and a final 0x01.
  location.add_path(-1);
  location.add_span(5);
  const std::string bytes = Serialize(location);
  // The second 0x0A is the packed run's length, ten bytes for one element; span follows as field 2
  // with a one-byte run.
  EXPECT_EQ(bytes, Bytes({0x0A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x12, 0x01, 0x05}));
  pb::SourceCodeInfo_Location again;
  ASSERT_TRUE(again.ParseFromString(bytes));
  EXPECT_EQ(again.path(0), -1);
}

TEST(DescriptorClasses, OptionExtensionsComeAfterUninterpretedOptionsAndBeforeUnknownFields) {
  pb::FileOptions options;
  // Set in the reverse of the expected output order, so the order written cannot come from the
  // order of the calls. Field 500 goes last although its number is the lowest.
  options.mutable_unknown_fields()->AddVarint(500, 1);
  options.mutable_extension_set()->SetInt32(1000, pb::WireFormatLite::TYPE_INT32, 7, nullptr);
  pb::UninterpretedOption_NamePart* part = options.add_uninterpreted_option()->add_name();
  part->set_name_part("a");
  part->set_is_extension(false);
  // Tags above field 15 take two bytes: 999 << 3 | 2 is 7994, written 0xBA 0x3E. The uninterpreted
  // option's body is its name (2) of 5 bytes, made of name_part "a" and is_extension false.
  const std::string expected = Bytes({0xBA, 0x3E, 0x07, 0x12, 0x05, 0x0A, 0x01, 'a', 0x10, 0x00,  // 999
                                      0xC0, 0x3E, 0x07,                                      // 1000
                                      0xA0, 0x1F, 0x01});                                    // 500
  EXPECT_EQ(options.ByteSize(), static_cast<int>(expected.size()));
  EXPECT_EQ(Serialize(options), expected);

  // No extension is registered for 1000: on the way in it is an unknown
  // field, and so is 500; both are written back as they came.
  pb::FileOptions parsed;
  ASSERT_TRUE(parsed.ParseFromString(expected));
  EXPECT_FALSE(parsed.extension_set().Has(1000));
  EXPECT_EQ(parsed.unknown_fields().field_count(), 2);
  EXPECT_EQ(Serialize(parsed), expected);
}

TEST(DescriptorClasses, RegisteredExtensionOfAnOptionClassIsParsedIntoItsSet) {
  pb::internal::ExtensionInfo info;
  info.type = pb::WireFormatLite::TYPE_SINT32;
  // Must precede the parse, which can only place field 1234 in the extension set once its type is
  // known for this class. The default instance identifies the extended class.
  pb::internal::ExtensionSet::RegisterExtension(&pb::MethodOptions::default_instance(), 1234, info);
  pb::MethodOptions options;
  // 1234 as a zigzag varint (-2), and the same number with the wrong wire type.
  ASSERT_TRUE(options.ParseFromString(Bytes({0x90, 0x4D, 0x03, 0x95, 0x4D, 1, 2, 3, 4})));
  // Zigzag decoding of 3: (3 >> 1) ^ -(3 & 1) = 1 ^ -1 = -2.
  EXPECT_EQ(options.extension_set().GetInt32(1234, 0), -2);
  // The second occurrence carries wire type 5 instead of a varint, so it is kept as an unknown
  // fixed32 and leaves the extension's value alone.
  ASSERT_EQ(options.unknown_fields().field_count(), 1);
  EXPECT_EQ(options.unknown_fields().field(0).type(), pb::UnknownField::TYPE_FIXED32);
  EXPECT_EQ(Serialize(options), Bytes({0x90, 0x4D, 0x03, 0x95, 0x4D, 1, 2, 3, 4}));
}

TEST(DescriptorClasses, RequiredFieldsOfNamePartDecideInitialisationUpTheTree) {
  pb::UninterpretedOption_NamePart part;
  part.set_name_part("a");
  EXPECT_FALSE(part.IsInitialized());
  part.set_is_extension(true);
  EXPECT_TRUE(part.IsInitialized());

  pb::FileDescriptorProto file;
  // The incomplete part sits five levels below the file, so IsInitialized has to descend through
  // message type, field, options and uninterpreted option to find it.
  pb::UninterpretedOption_NamePart* nested =
      file.add_message_type()->add_field()->mutable_options()->add_uninterpreted_option()->add_name();
  nested->set_is_extension(false);
  EXPECT_FALSE(file.IsInitialized());
  EXPECT_FALSE(file.message_type(0).IsInitialized());
  nested->set_name_part("b");
  EXPECT_TRUE(file.IsInitialized());
  // A partial serialisation omits what is missing and needs no check.
  nested->clear_name_part();
  // is_extension is written although it is false, because presence and not the value decides.
  EXPECT_EQ(nested->SerializePartialAsString(), Bytes({0x10, 0x00}));
}

TEST(DescriptorClasses, ClearRestoresDeclaredDefaults) {
  pb::FileOptions file_options;
  file_options.set_optimize_for(pb::FileOptions::CODE_SIZE);
  file_options.set_java_package("p");
  file_options.Clear();
  EXPECT_EQ(file_options.optimize_for(), pb::FileOptions::SPEED);
  EXPECT_FALSE(file_options.has_optimize_for());
  EXPECT_EQ(file_options.java_package(), "");

  pb::EnumOptions enum_options;
  // The declared default is true, so false is the value that shows whether Clear restores the
  // default or merely zeroes the field.
  enum_options.set_allow_alias(false);
  enum_options.mutable_extension_set()->SetBool(1000, pb::WireFormatLite::TYPE_BOOL, true, nullptr);
  enum_options.Clear();
  EXPECT_TRUE(enum_options.allow_alias());
  EXPECT_FALSE(enum_options.extension_set().Has(1000));
  // Size 0 shows that the presence bits and the extension went too, not just the values.
  EXPECT_EQ(enum_options.ByteSize(), 0);
}

TEST(DescriptorClasses, OptionsBitWithoutObjectIsAnEmptyBodyAndLeavesDefaultInstancesAlone) {
  const int before = pb::internal::default_instance_sizes.load();
  pb::FileDescriptorProto file;
  // Sets the presence bit without creating an options object. The field is then written as tag
  // 0x42 (field 8, length-delimited) with length 0, hence the 2 bytes.
  file.set_has_options();
  EXPECT_EQ(file.ByteSize(), 2);
  EXPECT_EQ(Serialize(file), Bytes({0x42, 0x00}));
  // Neither ByteSize nor the two serialisations may move this counter, although the message has no
  // options object of its own to measure.
  EXPECT_EQ(pb::internal::default_instance_sizes.load(), before);
  // The fallback getter still reads the default instance.
  EXPECT_EQ(file.options().optimize_for(), pb::FileOptions::SPEED);
}

TEST(DescriptorClasses, ThreadsSerialiseMessagesWithUnsetOptionObjectsSideBySide) {
  // The watchdog bounds the run at 60 seconds, so threads that block each other cannot hang the
  // whole test program.
  pbtest::RunWithWatchdog(std::chrono::seconds(60), [] {
    auto work = [] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has its own messages; what they can share is the state behind the unset
        // options objects. Both levels are covered: 0x42 is the options tag of the field, 0x3A
        // that of the message.
        pb::DescriptorProto message;
        message.set_has_options();
        message.add_field()->set_has_options();
        EXPECT_EQ(message.SerializePartialAsString(), Bytes({0x12, 0x02, 0x42, 0x00, 0x3A, 0x00}));
      }
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
  });
}

std::string NestedDescriptors(int levels) {
  std::string body;
  // Field 3 is nested_type, so each round puts the body inside one more message: two levels give
  // 0x1A 0x02 0x1A 0x00, and zero levels an empty string.
  for (int i = 0; i < levels; ++i) body = Wrap(3, body);
  return body;
}

TEST(DescriptorClasses, NestingDepthIsLimitedLikeTheReference) {
  // Values on both sides of the limit, so a difference of one from the reference would show.
  for (int levels : {99, 100, 101, 102}) {
    const std::string input = NestedDescriptors(levels);
    pb::DescriptorProto ours;
    google::protobuf::DescriptorProto reference;
    EXPECT_EQ(ours.ParseFromString(input), reference.ParseFromString(input)) << levels;
  }
  pb::DescriptorProto message;
  // The outermost message does not count: 100 messages nested inside it are accepted and the 101st
  // is refused.
  EXPECT_TRUE(message.ParseFromString(NestedDescriptors(100)));
  EXPECT_FALSE(message.ParseFromString(NestedDescriptors(101)));
}

TEST(DescriptorClasses, TwoByteTagsAreCounted) {
  pb::FileOptions options;
  // Field 16 is the first whose tag needs two bytes: 16 << 3 = 128 is written 0x80 0x01, and the
  // value makes three. Field 20 gives 0xA0 0x01 in the same way.
  options.set_cc_generic_services(true);
  EXPECT_EQ(options.ByteSize(), 3);
  options.set_java_generate_equals_and_hash(true);
  EXPECT_EQ(Serialize(options), Bytes({0x80, 0x01, 0x01, 0xA0, 0x01, 0x01}));
}

TEST(DescriptorClasses, TypedMergeAppendsRepeatedAndOverwritesSingular) {
  pb::FileOptions from;
  from.set_java_package("from");
  from.set_optimize_for(pb::FileOptions::LITE_RUNTIME);
  from.add_uninterpreted_option()->set_identifier_value("x");
  from.mutable_unknown_fields()->AddVarint(77, 5);
  from.mutable_extension_set()->AddInt32(1001, pb::WireFormatLite::TYPE_INT32, true, 9, nullptr);
  pb::FileOptions to;
  to.set_java_package("to");
  to.set_go_package("go");
  to.add_uninterpreted_option()->set_identifier_value("y");
  // A singular field is overwritten only if it is set in the source: java_package changes, while
  // go_package, unset there, keeps "go".
  to.MergeFrom(from);
  EXPECT_EQ(to.java_package(), "from");
  EXPECT_EQ(to.go_package(), "go");
  EXPECT_EQ(to.optimize_for(), pb::FileOptions::LITE_RUNTIME);
  ASSERT_EQ(to.uninterpreted_option_size(), 2);
  // Index 1, since merged elements go behind the "y" already present.
  EXPECT_EQ(to.uninterpreted_option(1).identifier_value(), "x");
  EXPECT_EQ(to.extension_set().GetRepeatedInt32(1001, 0), 9);
  EXPECT_EQ(to.unknown_fields().field_count(), 1);

  pb::FileOptions copy;
  // Set only in the target: a copy that merged without clearing first would keep it and the bytes
  // would differ.
  copy.set_go_package("gone");
  copy.CopyFrom(from);
  EXPECT_EQ(Serialize(copy), Serialize(from));
}

TEST(MessageBase, MergeIntoItselfFailsAndCopyOfItselfChangesNothing) {
  pb::FileOptions options;
  options.set_java_package("p");
  std::string fatal;
  CaptureLog([&] { options.MergeFrom(options); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (&from) != (this): ");
  // The cast selects the overload taking the base class, which has to make the same check as the
  // typed one.
  CaptureLog([&] { options.MergeFrom(static_cast<const pb::Message&>(options)); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: (&from) != (this): ");

  // A copy clears the target before merging, so without a check for itself it would wipe the
  // source. Both overloads must return early.
  options.CopyFrom(options);
  options.CopyFrom(static_cast<const pb::Message&>(options));
  EXPECT_EQ(options.java_package(), "p");
}

TEST(MessageBase, ParseNeedsALegitimateEnd) {
  struct Case {
    const char* label;
    std::string input;
  };
  // 0x0C is field 1 with wire type 4, an end-group with no group open. A varint has at most ten
  // bytes, so the eleventh byte makes that tag malformed. 0x0F is field 1 with the undefined wire
  // type 7.
  const Case cases[] = {
      {"ends inside a field", Bytes({0x0A, 0x05, 'a', 'b'})},
      {"end-group tag at the top level", Bytes({0x0A, 0x01, 'a', 0x0C})},
      {"tag of eleven bytes", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {"wire type 7", Bytes({0x0F})},
  };
  for (const Case& c : cases) {
    pb::FileDescriptorProto file;
    EXPECT_FALSE(file.ParseFromString(c.input)) << c.label;
    google::protobuf::FileDescriptorProto reference;
    EXPECT_FALSE(reference.ParseFromString(c.input)) << c.label;
  }
}

TEST(MessageBase, BadInputKeepsWhatWasMerged) {
  pb::FileDescriptorProto file;
  file.add_dependency("kept");
  // name "a", then a message type whose name runs past the end.
  const std::string input = Bytes({0x0A, 0x01, 'a', 0x22, 0x04, 0x0A, 0x02, 'x', 'y'}) + Bytes({0x22, 0x03, 0x0A, 0x05});
  pb::io::CodedInputStream coded(reinterpret_cast<const pb::uint8*>(input.data()), static_cast<int>(input.size()));
  // Merging does not clear first, so "kept" survives. The last message type claims 3 bytes with 2
  // left, which fails the call after the earlier fields were stored.
  EXPECT_FALSE(file.MergePartialFromCodedStream(&coded));
  EXPECT_EQ(file.name(), "a");
  EXPECT_EQ(file.dependency(0), "kept");
  // At least one, because the test leaves open whether the message type that failed halfway stays
  // in the list.
  ASSERT_GE(file.message_type_size(), 1);
  EXPECT_EQ(file.message_type(0).name(), "xy");
  // A new parse starts from a cleared message.
  EXPECT_FALSE(file.ParseFromString(input));
  // The parse failed again, yet "kept" is gone: clearing happens before reading, whatever the
  // outcome.
  EXPECT_EQ(file.dependency_size(), 0);
}

// Length-delimited regions that the input does not back fail the field,
// over an array (known end) and over a stream of unknown length.
TEST(MessageBase, RegionsMustLieWithinTheInput) {
  struct Case {
    const char* label;
    std::string input;
    bool accepted;
  };
  // The lengths sit at the edges of 32-bit arithmetic: 2^31 is one more than an int holds, and
  // 2^32 cut to 32 bits would be 0, an empty body the parser would accept. The path past its
  // location claims 5 bytes with 2 inside; the 3 appended outside would satisfy it if the
  // enclosing region's limit were ignored.
  const Case cases[] = {
      {"sub-message of 5 bytes with 2 left", Bytes({0x22, 0x05, 0x0A, 0x00}), false},
      {"sub-message length 2^31", Bytes({0x22, 0x80, 0x80, 0x80, 0x80, 0x08, 0x0A, 0x00}), false},
      {"sub-message length 2^32 - 1", Bytes({0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0A, 0x00}), false},
      {"sub-message length 2^32 (not cut to 0)", Bytes({0x22, 0x80, 0x80, 0x80, 0x80, 0x10}), false},
      {"name length 2^35 (not cut to 0)", Bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false},
      {"truncated packed path", Wrap(9, Wrap(1, Bytes({0x0A, 0x05, 0x01, 0x02}))), false},
      {"packed path past its location", Wrap(9, Wrap(1, Bytes({0x0A, 0x05, 0x01, 0x02}))) + Bytes({1, 2, 3}), false},
      {"packed path of length 2^31", Wrap(9, Wrap(1, Bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08}))), false},
      {"sub-message exactly filled", Bytes({0x22, 0x02, 0x0A, 0x00}), true},
      {"packed path exactly filled", Wrap(9, Wrap(1, Bytes({0x0A, 0x02, 0x01, 0x02}))), true},
  };
  for (const Case& c : cases) {
    pb::FileDescriptorProto over_array;
    EXPECT_EQ(over_array.ParsePartialFromString(c.input), c.accepted) << c.label;
    google::protobuf::FileDescriptorProto reference;
    EXPECT_EQ(reference.ParsePartialFromString(c.input), c.accepted) << c.label;

    std::vector<std::string> chunks;
    // One byte per chunk, so every tag, length and body longer than a byte crosses a chunk border.
    for (char byte : c.input) chunks.emplace_back(1, byte);
    ChunkedInput input(chunks);
    pb::FileDescriptorProto over_stream;
    EXPECT_EQ(over_stream.ParsePartialFromZeroCopyStream(&input), c.accepted) << c.label;
    // Accepted inputs are already in the form our classes write, so they must come back byte for
    // byte, including the empty name that is present with length 0.
    if (c.accepted) {
      EXPECT_EQ(Serialize(over_stream), c.input) << c.label;
    }
  }
}

}  // namespace
