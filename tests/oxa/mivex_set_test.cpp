// The Mivex set of embedded schema files: what the generated pool finds
// after start-up, and the files' encodings compared with pinned digests,
// with the reference's canonical bytes of the same sources and with the
// generator's output for the descriptor schema.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>

#include "gen_files/oxa/oxa.pb.h"
#include "gen_files/oxa/oxa_preference.pb.h"
#include "gen_files/oxa/tundrel_user.pb.h"
#include "oxa_test_util.h"
#include "protobuf/descriptor.pb.h"
#include "run_program.h"
#include "support/protobuf_reference.h"
#include "support/temp_folder.h"

namespace {

namespace pb = vorlix::protobuf;
using FD = pb::FieldDescriptor;

// Nothing of the schemas is called before these lookups: the files are
// there because their start-up registrars ran.
TEST(OxaMivexSet, FindsAllFourFilesAfterStartUp) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // The descriptor schema is looked up by its path-like name, which is also what the generator
  // test passes as --name. It has no row in ExpectedFiles(), so its bytes are compared in that
  // test instead.
  for (const char* name :
       {"oxa.proto", "vorlix/protobuf/descriptor.proto", "oxa_preference.protodevel", "tundrel_user.protodevel"}) {
    EXPECT_NE(pool->FindFileByName(name), nullptr) << name;
  }
}

// Gives the digest as lowercase hex, two digits per byte, so the 32 bytes of SHA-256 become 64
// characters that compare directly with the pinned strings.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating zero. The %02x format keeps a leading zero, so byte 0x0a adds
    // "0a"; without it the string would come out short.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// One file's expected figures. top_level counts only the file's own message types, while types
// adds the nested ones: 35 against 47 for tundrel_user.protodevel means 12 nested types. enums
// counts enums declared inside message types, not those at file level.
struct FileCounts {
  const char* name;
  std::string encoded;
  int top_level;
  int types;
  int fields;
  int required;
  int enums;
  size_t bytes;
  const char* sha256;
};

// The encodings are binary, so each string is built from pointer and size; building it from the
// pointer alone would stop at the first zero byte.
std::vector<FileCounts> ExpectedFiles() {
  return {
      {"oxa.proto", std::string(oxa::protobuf_Encoded_oxa_2eproto, oxa::protobuf_EncodedSize_oxa_2eproto), 68, 70, 321,
       87, 6, 12394, "547b64dfe8bb6961c7f4b45088f724ad6cd8f4d69f82738d0395577c33fda50b"},
      {"oxa_preference.protodevel",
       std::string(oxa::protobuf_Encoded_oxa_5fpreference_2eprotodevel,
                   oxa::protobuf_EncodedSize_oxa_5fpreference_2eprotodevel),
       1, 1, 4, 2, 0, 126, "4daf92e69558b5a7fa4eb892f810b4fe12192526681d993ff0c7d03407a1968e"},
      {"tundrel_user.protodevel",
       std::string(protobuf_Encoded_tundrel_5fuser_2eprotodevel, protobuf_EncodedSize_tundrel_5fuser_2eprotodevel), 35,
       47, 218, 79, 14, 8163, "767a3c926655765743a4c58f03676a67343493fd947f7870c1e67faf26bbe796"},
  };
}

TEST(OxaMivexSet, FilesHoldTheTabledTypesAndPinnedBytes) {
  auto reference = pbref::ReferenceSchema::Load(pbref::SchemaSetPath("oxa.pbset"));
  ASSERT_NE(reference, nullptr);
  for (const FileCounts& expected : ExpectedFiles()) {
    SCOPED_TRACE(expected.name);
    const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(expected.name);
    ASSERT_NE(file, nullptr);
    // The sums below run over nested types too, because TypesOf() walks down from each top-level
    // type.
    const auto types = oxatest::TypesOf(file);
    int fields = 0;
    int required = 0;
    int enums = 0;
    for (const pb::Descriptor* type : types) {
      fields += type->field_count();
      enums += type->enum_type_count();
      for (int i = 0; i < type->field_count(); ++i) required += type->field(i)->is_required() ? 1 : 0;
    }
    EXPECT_EQ(file->message_type_count(), expected.top_level);
    EXPECT_EQ(static_cast<int>(types.size()), expected.types);
    EXPECT_EQ(fields, expected.fields);
    EXPECT_EQ(required, expected.required);
    EXPECT_EQ(enums, expected.enums);
    EXPECT_EQ(file->options().optimize_for(), pb::FileOptions::CODE_SIZE);

    EXPECT_EQ(expected.encoded.size(), expected.bytes);
    EXPECT_EQ(Sha256Hex(expected.encoded), expected.sha256);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of raw bytes; the size
    // and digest checks above already tell how the encoding differs.
    EXPECT_TRUE(expected.encoded == reference->CanonicalFileBytes(expected.name));
    // The built file describes itself with the same bytes, and they parse
    // and serialise again unchanged.
    pb::FileDescriptorProto copy;
    file->CopyTo(&copy);
    EXPECT_TRUE(copy.SerializePartialAsString() == expected.encoded);
    pb::FileDescriptorProto parsed;
    // A failed parse ends the whole test, so the files after this one in the table are not checked
    // in that run.
    ASSERT_TRUE(parsed.ParseFromString(expected.encoded));
    EXPECT_TRUE(parsed.SerializePartialAsString() == expected.encoded);
  }
}

TEST(OxaMivexSet, TundrelFieldsByType) {
  const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName("tundrel_user.protodevel");
  ASSERT_NE(file, nullptr);
  std::map<std::string, int> by_type;
  int nested_two_deep = 0;
  for (const pb::Descriptor* type : oxatest::TypesOf(file)) {
    // Counts by declared type, not by C++ type, so int64, uint64 and fixed64 stay apart, as do
    // group and message. A missing key starts at zero.
    for (int i = 0; i < type->field_count(); ++i) by_type[FD::TypeName(type->field(i)->type())]++;
    // Holds for a type whose outer type is itself nested, as in A.B.C.
    if (type->containing_type() != nullptr && type->containing_type()->containing_type() != nullptr) {
      nested_two_deep++;
    }
  }
  // The counts add up to 218, the field total of this file in ExpectedFiles(); a schema change has
  // to update both.
  const std::map<std::string, int> expected = {{"string", 74}, {"int32", 38}, {"uint64", 26}, {"bool", 17},
                                               {"int64", 17},  {"enum", 15},  {"group", 11},  {"message", 8},
                                               {"double", 6},  {"fixed64", 3}, {"bytes", 2},  {"float", 1}};
  EXPECT_EQ(by_type, expected);
  EXPECT_EQ(nested_two_deep, 1);
}

// A file that cannot be opened gives an empty string, which the caller's size check then reports.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The generator reproduces the descriptor schema's stored constant from
// its source.
TEST(OxaMivexSet, GeneratorReproducesTheDescriptorSchemaConstant) {
  TempFolder folder;
  const std::string out = folder.path() + "/descriptor.bin";
  // The source is read from its place on disk but named as the pool knows it, since a file's
  // descriptor carries its own name and another name would change the bytes.
  const oxatest::ProgramResult run =
      oxatest::RunProgram({PROTOBUF_GEN_PROGRAM, "--source", std::string(MIVEX_SOURCE_DIR) + "/src/protobuf/descriptor.proto",
                           "--name", "vorlix/protobuf/descriptor.proto", "--encoded-out", out});
  // The child's standard error is shown on failure. An exit code of 127 can mean that the
  // generator could not be started, and -1 that it was killed at the time limit.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string bytes = ReadAll(out);
  EXPECT_EQ(bytes.size(), 4135U);
  EXPECT_TRUE(bytes == std::string(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize));
}

}  // namespace
