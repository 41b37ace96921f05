// Our builds of protoc's descriptor sets copy out to exactly the
// reference's canonical bytes: the descriptor schema and every fixture.
#include <google/protobuf/stubs/logging.h>

#include <fstream>
#include <sstream>

#include "desc_test_util.h"
#include "support/protobuf_reference.h"

namespace {

using namespace pbdesc;  // NOLINT

// The stream state is not checked: a path that cannot be opened gives an empty string. That still
// parses as a set with no files, so callers need the file count check or a later null check to
// notice it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Builds each file of the set in one pool, copies it back to a proto and compares the serialized
// bytes with the reference's for the same file name. The ASSERT macros return from this helper
// only, so a calling test carries on after a failure here.
void ExpectSameCopies(const std::string& set_name, int expected_files) {
  auto reference = pbref::ReferenceSchema::Load(pbref::SchemaSetPath(set_name));
  ASSERT_NE(reference, nullptr);
  pb::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(ReadFile(pbref::SchemaSetPath(set_name))));
  ASSERT_EQ(set.file_size(), expected_files);
  // The pool is shared by the whole set and has no database behind it, so an import must stand
  // earlier in the set than the files that use it.
  pb::DescriptorPool pool;
  for (int i = 0; i < set.file_size(); i++) {
    SCOPED_TRACE(set.file(i).name());
    RecordingCollector collector;
    const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(set.file(i), &collector);
    ASSERT_NE(file, nullptr) << testing::PrintToString(collector.lines);
    pb::FileDescriptorProto copy;
    file->CopyTo(&copy);
    const std::string canonical = reference->CanonicalFileBytes(set.file(i).name());
    // Without this check, a name unknown to the reference would show up only as a confusing byte
    // mismatch.
    ASSERT_FALSE(canonical.empty());
    EXPECT_EQ(copy.SerializePartialAsString(), canonical);
    // Every field prints.
    for (int m = 0; m < file->message_type_count(); m++) {
      for (int f = 0; f < file->message_type(m)->field_count(); f++) {
        EXPECT_FALSE(file->message_type(m)->field(f)->DebugString().empty());
      }
    }
  }
}

TEST(DescriptorDifferential, DescriptorSchemaCopiesOutAsTheReference) {
  ExpectSameCopies("descriptor.pbset", 1);
  // Ties the schema compiled into the library to the same reference bytes. The explicit size
  // matters because the encoded data may hold zero bytes.
  EXPECT_EQ(pbref::ReferenceSchema::Load(pbref::SchemaSetPath("descriptor.pbset"))
                ->CanonicalFileBytes("vorlix/protobuf/descriptor.proto"),
            std::string(pb::kDescriptorProtoEncoded, pb::kDescriptorProtoEncodedSize));
}

TEST(DescriptorDifferential, FixturesCopyOutAsTheReference) { ExpectSameCopies("fixtures.pbset", 3); }

// Reads defaults and cross-file links through the typed accessors, which a byte comparison of the
// copies does not exercise. The extremes of the integer types show that no value is narrowed on
// the way.
TEST(DescriptorDifferential, FixtureDefaultsReadAsDeclared) {
  pb::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(ReadFile(pbref::SchemaSetPath("fixtures.pbset"))));
  pb::DescriptorPool pool;
  for (int i = 0; i < set.file_size(); i++) ASSERT_NE(pool.BuildFile(set.file(i)), nullptr);
  const pb::Descriptor* defaults = pool.FindMessageTypeByName("vorlix.fixture.Defaults");
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->FindFieldByName("an_int64")->default_value_int64(), INT64_MIN);
  EXPECT_EQ(defaults->FindFieldByName("a_uint64")->default_value_uint64(), UINT64_MAX);
  EXPECT_EQ(defaults->FindFieldByName("a_fixed32")->default_value_uint32(), 4294967295u);
  // The length 11 is given because the value starts with a zero byte; a std::string made from the
  // bare literal would be empty.
  EXPECT_EQ(defaults->FindFieldByName("some_bytes")->default_value_string(),
            std::string("\0\001\377 \\ \"q\" \x7f", 11));
  EXPECT_EQ(defaults->FindFieldByName("a_size")->default_value_enum()->number(), -3);
  EXPECT_EQ(defaults->FindFieldByName("first_colour")->default_value_enum()->name(), "RED");
  const pb::Descriptor* container = pool.FindMessageTypeByName("vorlix.fixture.Container");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(pool.FindExtensionByNumber(container, 150)->full_name(), "vorlix.fixture.Container.scoped_extension");
  EXPECT_EQ(pool.FindExtensionByNumber(container, 120)->file()->name(), "fixture_uses.proto");
  // An extension's scope is the message it is declared in, here Holder, and not the message it
  // extends, which is container.
  EXPECT_EQ(pool.FindExtensionByNumber(container, 103)->extension_scope()->name(), "Holder");
  const pb::Descriptor* item = pool.FindMessageTypeByName("vorlix.fixture.uses.SetItem");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->FindFieldByName("marker")->message_type()->full_name(), "vorlix.fixture.reexport.Marker");
  EXPECT_EQ(container->FindFieldByName("result")->message_type()->containing_type(), container);
}

}  // namespace
