// The generated message factory.
#include <atomic>

#include "desc_test_util.h"
#include "pb_test_util.h"
#include "protobuf/message.h"

namespace {

using namespace pbdesc;  // NOLINT

// Checks that the generated factory runs a file's registration callback on demand and returns the
// default instances handed to it. One test adds a small schema to the generated pool with a
// callback that counts its runs in this shared counter; the others use the descriptor schema's own
// types, a repeated registration and a type built in a separate pool. A file's bytes go to the
// pool before its callback goes to the factory, since the callback looks the file up there.
std::atomic<int> registrations{0};

void RegisterCountedTypes(const std::string& file_name) {
  registrations++;
  const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(file_name);
  ASSERT_NE(file, nullptr);
  // Covers the first message type alone, so the second, Unregistered, stays without a prototype.
  // The tests recognise the FileDescriptorProto instance by its address.
  pb::MessageFactory::InternalRegisterGeneratedMessage(file->message_type(0),
                                                       &pb::FileDescriptorProto::default_instance());
}

TEST(MessageFactory, RegistersAFilesTypesOnFirstUseOnly) {
  // Static because the pool gets a pointer into the string and outlives the test.
  static const std::string bytes = FileBytes(R"(name: "counted.proto" package: "factory"
      message_type { name: "Counted" } message_type { name: "Unregistered" })");
  pb::DescriptorPool::InternalAddGeneratedFile(bytes.data(), static_cast<int>(bytes.size()));
  pb::MessageFactory::InternalRegisterGeneratedFile("counted.proto", &RegisterCountedTypes);
  EXPECT_EQ(registrations, 0);

  const pb::Descriptor* counted = pb::DescriptorPool::generated_pool()->FindMessageTypeByName("factory.Counted");
  ASSERT_NE(counted, nullptr);
  pb::MessageFactory* factory = pb::MessageFactory::generated_factory();
  EXPECT_EQ(factory->GetPrototype(counted), &pb::FileDescriptorProto::default_instance());
  EXPECT_EQ(factory->GetPrototype(counted), &pb::FileDescriptorProto::default_instance());
  EXPECT_EQ(registrations, 1);

  // A type the registration did not cover: one more try, then the error.
  const pb::Descriptor* unregistered =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName("factory.Unregistered");
  ASSERT_NE(unregistered, nullptr);
  std::string log = pbtest::CaptureLog([&] { EXPECT_EQ(factory->GetPrototype(unregistered), nullptr); });
  EXPECT_NE(log.find("] Type appears to be in generated pool but wasn't registered: factory.Unregistered\n"),
            std::string::npos)
      << log;
  // The failed lookup ran the callback again, taking the count from 1 to 2; the two lookups of
  // Counted had shared one run.
  EXPECT_EQ(registrations, 2);
}

TEST(MessageFactory, GivesTheDescriptorSchemasPrototypes) {
  const pb::Descriptor* type =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName("vorlix.protobuf.DescriptorProto.ExtensionRange");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(pb::MessageFactory::generated_factory()->GetPrototype(type),
            &pb::DescriptorProto_ExtensionRange::default_instance());
  const pb::Descriptor* location =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName("vorlix.protobuf.SourceCodeInfo.Location");
  EXPECT_EQ(pb::MessageFactory::generated_factory()->GetPrototype(location),
            &pb::SourceCodeInfo_Location::default_instance());
}

TEST(MessageFactory, SecondRegistrationOfAFileIsFatal) {
  std::string fatal;
  pbtest::CaptureLog(
      [] {
        pb::MessageFactory::InternalRegisterGeneratedFile("vorlix/protobuf/descriptor.proto", &RegisterCountedTypes);
      },
      &fatal);
  EXPECT_EQ(fatal, "File is already registered: vorlix/protobuf/descriptor.proto");
}

TEST(MessageFactory, TypesOfOtherPoolsGiveNullSilently) {
  pb::DescriptorPool pool;
  // File name and package match the registered schema, so a factory going by name alone could
  // answer with a generated class. The descriptor's pool has to decide.
  const pb::FileDescriptor* file = pool.BuildFile(*FileProto(R"(name: "vorlix/protobuf/descriptor.proto"
      package: "vorlix.protobuf" message_type { name: "FileDescriptorSet" })"));
  ASSERT_NE(file, nullptr);
  std::string log = pbtest::CaptureLog(
      [&] { EXPECT_EQ(pb::MessageFactory::generated_factory()->GetPrototype(file->message_type(0)), nullptr); });
  EXPECT_EQ(log, "");
}

}  // namespace
