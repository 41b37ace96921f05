// The encoded descriptor schema: its size and digest, equal to what the
// reference makes of descriptor.proto, and stable through our classes.
#include <openssl/evp.h>

#include <string>

#include "pb_test_util.h"
#include "protobuf/descriptor.pb.h"
#include "support/protobuf_reference.h"

namespace pb = vorlix::protobuf;

namespace {

// Pins the encoded descriptor schema by length and SHA-256 digest, compares it with the reference
// library's canonical bytes, and sends it through our own classes and back. The tests share the
// embedded bytes through Encoded(), so an intended schema change needs a new pinned size and
// digest.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xc3 becomes "c3".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

// The explicit size matters: the encoding is binary, and a zero byte would end a plain C string
// early.
std::string Encoded() { return std::string(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize); }

TEST(DescriptorEncoding, SizeAndDigestArePinned) {
  EXPECT_EQ(Encoded().size(), 4135u);
  EXPECT_EQ(Sha256Hex(Encoded()), "c36b4d8d0eaf6f32181732b80352f72e683d4594b470b271665029d480dfa12d");
}

TEST(DescriptorEncoding, EqualsTheReferenceCanonicalBytesOfTheSchemaFile) {
  auto schema = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("descriptor.pbset"));
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->CanonicalFileBytes("vorlix/protobuf/descriptor.proto"), Encoded());
}

TEST(DescriptorEncoding, OurClassesReadAndWriteItUnchanged) {
  pb::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(Encoded()));
  EXPECT_EQ(file.name(), "vorlix/protobuf/descriptor.proto");
  EXPECT_EQ(file.package(), "vorlix.protobuf");
  EXPECT_EQ(file.message_type_size(), 17);
  EXPECT_EQ(file.options().optimize_for(), pb::FileOptions::SPEED);
  // Shows that the options were really read: optimize_for is SPEED by default too, while
  // java_package defaults to empty.
  EXPECT_EQ(file.options().java_package(), "com.vorlix.protobuf");
  // An undeclared field at file level would land here and still be written back, so the byte
  // comparison below could not reveal it.
  EXPECT_TRUE(file.unknown_fields().empty());
  EXPECT_EQ(file.ByteSize(), pb::kDescriptorProtoEncodedSize);
  EXPECT_EQ(file.SerializePartialAsString(), Encoded());
}

}  // namespace
