// Dynamic messages: the layout from the real types' sizes and alignments,
// prototypes and delegation, and agreement with the generated classes.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "protobuf/extension_set.h"
#include "protobuf/repeated_field.h"
#include "protobuf/unknown_field_set.h"
#include "reflect_test_util.h"

namespace {

using namespace pbreflect;  // NOLINT

// The bytes from offset up to, but not including, offset + size, with the alignment the offset
// must satisfy.
struct Span {
  int offset;
  int size;
  int alignment;
};

// Gives the size a field takes inside the object and stores its alignment through the pointer. It
// works from the real container types, so the expected layout doesn't come from the factory under
// test. RepeatedPtrField<std::string> stands in for repeated messages too, and
// RepeatedField<int64> for the other repeated scalars.
int StorageSize(const pb::FieldDescriptor* field, int* alignment) {
  using FD = pb::FieldDescriptor;
  if (field->is_repeated()) {
    if (field->cpp_type() == FD::CPPTYPE_STRING || field->cpp_type() == FD::CPPTYPE_MESSAGE) {
      *alignment = alignof(pb::RepeatedPtrField<std::string>);
      return sizeof(pb::RepeatedPtrField<std::string>);
    }
    *alignment = alignof(pb::RepeatedField<pb::int64>);
    return sizeof(pb::RepeatedField<pb::int64>);
  }
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT64:
    case FD::CPPTYPE_UINT64:
    case FD::CPPTYPE_DOUBLE:
      *alignment = 8;
      return 8;
    case FD::CPPTYPE_BOOL:
      *alignment = 1;
      return 1;
    case FD::CPPTYPE_STRING:
    // Singular strings and sub-messages take one pointer in the object; what they point to lies
    // outside it.
    case FD::CPPTYPE_MESSAGE:
      *alignment = alignof(void*);
      return sizeof(void*);
    // The kinds left are the 32-bit integers, float and enum, four bytes each.
    default:
      *alignment = 4;
      return 4;
  }
}

TEST(DynamicLayout, EveryPartAlignedInsideTheObjectAndApart) {
  Fixtures& f = Fixtures::Get();
  const pb::Descriptor* type = f.Type("vorlix.reflect.Everything");
  // With 33 fields or more the presence bits no longer fit one 32-bit word, so the layout has to
  // make room for a second.
  ASSERT_GE(type->field_count(), 33);
  // Called for its effect: building the prototype is what works out the layout that FindTypeInfo
  // looks up next.
  f.factory().GetPrototype(type);
  const pb::DynamicMessageFactory::TypeInfo* info = f.factory().FindTypeInfo(type);
  ASSERT_NE(info, nullptr);

  std::vector<Span> spans;
  // The start of the object, the base class and 12 bytes after it, is entered as a span of its
  // own. A part placed over it then fails the overlap check like any other.
  spans.push_back({0, static_cast<int>(sizeof(pb::Message)) + 12, static_cast<int>(alignof(void*))});
  // One bit per field, rounded up to whole 32-bit words: 33 fields give (33 + 31) / 32 = 2 words,
  // or 8 bytes.
  spans.push_back({info->has_bits_offset, 4 * ((type->field_count() + 31) / 32), 4});
  EXPECT_EQ((type->field_count() + 31) / 32, 2);
  // An offset of -1 means the type has no extension set, and the span pushed next would make no
  // sense with it.
  ASSERT_NE(info->extensions_offset, -1);
  spans.push_back({info->extensions_offset, static_cast<int>(sizeof(pb::internal::ExtensionSet)),
                   static_cast<int>(alignof(pb::internal::ExtensionSet))});
  spans.push_back({info->unknown_fields_offset, static_cast<int>(sizeof(pb::UnknownFieldSet)),
                   static_cast<int>(alignof(pb::UnknownFieldSet))});
  for (int i = 0; i < type->field_count(); i++) {
    int alignment = 1;
    const int size = StorageSize(type->field(i), &alignment);
    spans.push_back({info->offsets[static_cast<size_t>(i)], size, alignment});
  }
  // Once sorted by offset, comparing each span with the one before it is enough to show that no
  // two overlap.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  for (size_t i = 0; i < spans.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].offset % spans[i].alignment, 0);
    EXPECT_LE(spans[i].offset + spans[i].size, info->size);
    if (i > 0) {
      // Equality is allowed, since parts may touch, and a gap is allowed too, since alignment can
      // need padding.
      EXPECT_LE(spans[i - 1].offset + spans[i - 1].size, spans[i].offset);
    }
  }
  // Bool after bool packs into the next byte.
  const int first_bool = info->offsets[static_cast<size_t>(type->FindFieldByName("o_bool")->index())];
  EXPECT_EQ(info->offsets[static_cast<size_t>(type->FindFieldByName("o_bool2")->index())], first_bool + 1);
  EXPECT_EQ(info->size % static_cast<int>(alignof(void*)), 0);
}

TEST(DynamicLayout, SelfTypedSlotOfThePrototypePointsAtThePrototype) {
  Fixtures& f = Fixtures::Get();
  const pb::Descriptor* type = f.Type("vorlix.reflect.Everything");
  const pb::Message* prototype = f.factory().GetPrototype(type);
  const pb::FieldDescriptor* self = type->FindFieldByName("o_self");
  EXPECT_EQ(&prototype->GetReflection()->GetMessage(*prototype, self), prototype);
  const pb::DynamicMessageFactory::TypeInfo* info = f.factory().FindTypeInfo(type);
  // Reads the pointer stored in the object itself, because GetMessage alone doesn't show what the
  // slot holds. The offset counts bytes, hence the step through const char*.
  const auto* slot = reinterpret_cast<const pb::Message* const*>(reinterpret_cast<const char*>(prototype) +
                                                                  info->offsets[static_cast<size_t>(self->index())]);
  EXPECT_EQ(*slot, prototype);
}

TEST(DynamicLayout, DelegationChoosesTheGeneratedPrototype) {
  const pb::Descriptor* type = pb::FileDescriptorProto::default_instance().GetDescriptor();
  pb::DynamicMessageFactory factory;
  const pb::Message* dynamic = factory.GetPrototype(type);
  // Without delegation the factory builds a prototype of its own, even though the descriptor
  // belongs to a generated class.
  EXPECT_NE(dynamic, &pb::FileDescriptorProto::default_instance());
  EXPECT_EQ(dynamic->GetDescriptor(), type);
  pb::DynamicMessageFactory delegating;
  // Set on a fresh factory before its first GetPrototype, so no dynamic prototype for the type
  // exists yet.
  delegating.SetDelegateToGeneratedFactory(true);
  EXPECT_EQ(delegating.GetPrototype(type), &pb::FileDescriptorProto::default_instance());
}

TEST(DynamicLayout, NeverWrittenObjectsFreeOnlyWhatTheyOwn) {
  // Under AddressSanitizer a wrong free or a leak fails the program.
  Fixtures& f = Fixtures::Get();
  for (const char* name : {"vorlix.reflect.Everything", "vorlix.reflect.Set", "pkg.Outer"}) {
    // Each message is destroyed at the end of its round without a write, while its strings and
    // sub-messages still refer to shared defaults that it must not free.
    auto message = f.New(name);
    EXPECT_EQ(message->ByteSize(), 0) << name;
  }
  auto written = f.New("vorlix.reflect.Everything");
  const pb::Reflection* r = written->GetReflection();
  // 64 characters are too many for the inline buffer of the usual std::string, so the text has a
  // heap block of its own. With the singular, repeated and extension messages below, the
  // destructor meets several kinds of owned memory.
  r->SetString(written.get(), f.Field("vorlix.reflect.Everything", "o_string"), std::string(64, 's'));
  r->MutableMessage(written.get(), f.Field("vorlix.reflect.Everything", "o_self"));
  r->AddMessage(written.get(), f.Field("vorlix.reflect.Everything", "r_self"));
  r->AddMessage(written.get(), f.Extension("vorlix.reflect.e_messages"));
}

// A generated FileDescriptorProto and a dynamic one of the same type give
// the same bytes and read each other's output.
TEST(DynamicVersusGenerated, SameBytesBothWays) {
  // The reference library builds its type from our own encoded schema, so both libraries work on
  // the same field numbers and types.
  google::protobuf::FileDescriptorProto schema;
  ASSERT_TRUE(schema.ParseFromArray(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize));
  google::protobuf::DescriptorPool reference_pool;
  ASSERT_NE(reference_pool.BuildFile(schema), nullptr);
  google::protobuf::DynamicMessageFactory reference_factory(&reference_pool);
  const auto* reference_type = reference_pool.FindMessageTypeByName("vorlix.protobuf.FileDescriptorProto");

  google::protobuf::LogSilencer quiet;  // strings of any bytes
  pb::DynamicMessageFactory factory;
  const pb::Message* dynamic_prototype = factory.GetPrototype(pb::FileDescriptorProto::default_instance().GetDescriptor());
  for (int seed = 1; seed <= 40 * pbtest::DiffScale(); seed++) {
    SCOPED_TRACE(seed);
    std::unique_ptr<google::protobuf::Message> filled(reference_factory.GetPrototype(reference_type)->New());
    // The filler starts afresh from the seed in each round, so a failing seed shown by the trace
    // can be repeated without the ones before it.
    pbref::RandomFiller(static_cast<uint64_t>(seed)).Fill(filled.get());
    // The Partial calls are used throughout because random content may leave required fields
    // unset, and the checked variants would refuse such a message.
    const std::string input = filled->SerializePartialAsString();

    pb::FileDescriptorProto generated;
    ASSERT_TRUE(generated.ParsePartialFromString(input));
    std::unique_ptr<pb::Message> dynamic(dynamic_prototype->New());
    ASSERT_TRUE(dynamic->ParsePartialFromString(input));
    const std::string generated_bytes = generated.SerializePartialAsString();
    const std::string dynamic_bytes = dynamic->SerializePartialAsString();
    EXPECT_EQ(generated_bytes, dynamic_bytes);
    EXPECT_EQ(dynamic->ByteSize(), static_cast<int>(dynamic_bytes.size()));

    pb::FileDescriptorProto generated_again;
    // Each side now reads what the other wrote and must give the same bytes once more.
    ASSERT_TRUE(generated_again.ParsePartialFromString(dynamic_bytes));
    std::unique_ptr<pb::Message> dynamic_again(dynamic_prototype->New());
    ASSERT_TRUE(dynamic_again->ParsePartialFromString(generated_bytes));
    EXPECT_EQ(generated_again.SerializePartialAsString(), generated_bytes);
    EXPECT_EQ(dynamic_again->SerializePartialAsString(), dynamic_bytes);

    // Copies across the two kinds go through reflection.
    std::unique_ptr<pb::Message> copied(dynamic_prototype->New());
    copied->CopyFrom(*dynamic);
    EXPECT_EQ(copied->SerializePartialAsString(), dynamic_bytes);
    EXPECT_EQ(generated.IsInitialized(), dynamic->IsInitialized());
  }
}

TEST(DescriptorSchema, DescriptorsAreAssignedOnceAcrossThreads) {
  // The vectors have their full length before the threads start. Each thread writes only its own
  // element, so no lock is needed and nothing is reallocated.
  std::vector<const pb::Descriptor*> descriptors(8);
  std::vector<const pb::Message*> prototypes(8);
  pbtest::RunWithWatchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
      threads.emplace_back([&, i] {
        // Even threads reach the descriptor through the class and odd ones through a lookup by
        // name, so the two ways in can run at the same time.
        const pb::Descriptor* type = (i % 2 == 0) ? pb::SourceCodeInfo_Location::default_instance().GetDescriptor()
                                                  : pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
                                                        "vorlix.protobuf.SourceCodeInfo.Location");
        descriptors[static_cast<size_t>(i)] = type;
        prototypes[static_cast<size_t>(i)] = pb::MessageFactory::generated_factory()->GetPrototype(type);
      });
    }
    // The joins come before the results are read, and before the locals captured by reference go
    // out of scope.
    for (auto& thread : threads) thread.join();
  });
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(descriptors[static_cast<size_t>(i)], descriptors[0]);
    EXPECT_EQ(prototypes[static_cast<size_t>(i)], &pb::SourceCodeInfo_Location::default_instance());
  }
  EXPECT_EQ(descriptors[0]->full_name(), "vorlix.protobuf.SourceCodeInfo.Location");
  // Every class of the schema has its prototype registered.
  const pb::FileDescriptor* file = descriptors[0]->file();
  int registered = 0;
  // A lambda can't name itself, so it receives itself as the second argument to walk nested types.
  // The written return type is needed because the body calls it before a deduced one would be
  // known.
  auto count = [&](const pb::Descriptor* type, auto& self) -> void {
    if (pb::MessageFactory::generated_factory()->GetPrototype(type) != nullptr) registered++;
    for (int i = 0; i < type->nested_type_count(); i++) self(type->nested_type(i), self);
  };
  for (int i = 0; i < file->message_type_count(); i++) count(file->message_type(i), count);
  // Nested types such as SourceCodeInfo.Location are counted as well. The number has to change
  // whenever a message type is added to the schema or removed.
  EXPECT_EQ(registered, 20);
}

}  // namespace
