// The schema compiler's input: the proto2 subset it reads, the errors it
// gives for anything else (with line, column and the text found there), and
// build errors placed at the declaration they concern. A bad source makes
// the program fail, which fails the build.
#include <gtest/gtest.h>

#include <fstream>

#include "proto_parser.h"
#include "protobuf/descriptor.h"
#include "run_program.h"
#include "support/temp_folder.h"

namespace {

namespace pb = vorlix::protobuf;
using protobuf_gen::ParseError;
using protobuf_gen::ParseProtoSource;

// Parses, then builds, and checks the built descriptors, so defaults must be converted and type
// names resolved, not just read.
TEST(OxaGeneratorInput, ReadsTheSubset) {
  const std::string source =
      "syntax = \"proto2\";\n"
      "package a.b;\n"
      "option java_package = \"x.y\";\n"
      "option optimize_for = CODE_SIZE;\n"
      "message M {\n"
      "  required int64 id = 1 [default = -0x10];\n"
      "  optional string s = 2 [default = \"t\\x41\" \"b\"];\n"
      "  optional bytes raw = 3 [default = \"\\001q\"];\n"
      "  repeated int32 p = 4 [packed = true];\n"
      "  optional double d = 5 [default = 1e3, deprecated = true];\n"
      "  optional group G = 6 { optional E e = 7 [default = TWO]; }\n"
      "  enum E { ONE = 1; TWO = -2; }\n"
      "  message N { optional .a.b.M m = 1; }\n"
      "  extensions 100 to 199, 300, 1000 to max;\n"
      "}\n";
  pb::FileDescriptorProto file;
  std::vector<ParseError> errors;
  // front() is reached only when the parse failed, as the streamed message is evaluated on failure
  // alone.
  ASSERT_TRUE(ParseProtoSource("t.proto", source, &file, &errors)) << errors.front().message;
  pb::DescriptorPool pool;
  const pb::FileDescriptor* built = pool.BuildFile(file);
  ASSERT_NE(built, nullptr);
  const pb::Descriptor* m = built->message_type(0);
  EXPECT_EQ(m->full_name(), "a.b.M");
  EXPECT_EQ(built->options().java_package(), "x.y");
  EXPECT_EQ(m->FindFieldByName("id")->default_value_int64(), -16);
  // \x41 is "A", and the two adjacent literals are joined.
  EXPECT_EQ(m->FindFieldByName("s")->default_value_string(), "tAb");
  EXPECT_EQ(m->FindFieldByName("raw")->default_value_string(), std::string("\001q"));
  EXPECT_TRUE(m->FindFieldByName("p")->options().packed());
  EXPECT_EQ(m->FindFieldByName("d")->default_value_double(), 1000.0);
  EXPECT_TRUE(m->FindFieldByName("d")->options().deprecated());
  // A group declares a field and a type at once: the field takes the name in lower case, the type
  // keeps "G" and is nested in M.
  const pb::FieldDescriptor* group = m->FindFieldByName("g");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->type(), pb::FieldDescriptor::TYPE_GROUP);
  EXPECT_EQ(group->message_type()->full_name(), "a.b.M.G");
  // E is declared after the group that uses it and one scope further out, so TWO can't be resolved
  // at the point where it is read.
  EXPECT_EQ(group->message_type()->field(0)->default_value_enum()->number(), -2);
  // N is nested type 1 since the group's type took index 0. The leading dot in ".a.b.M" starts the
  // lookup at the root, which leads back to M itself.
  EXPECT_EQ(m->nested_type(1)->field(0)->message_type(), m);
  // Ranges are held with an exclusive end: the single number 300 becomes 300 to 301, and max,
  // 536870911, becomes 536870912.
  ASSERT_EQ(m->extension_range_count(), 3);
  EXPECT_EQ(m->extension_range(1)->start, 300);
  EXPECT_EQ(m->extension_range(1)->end, 301);
  EXPECT_EQ(m->extension_range(2)->end, 536870912);
}

TEST(OxaGeneratorInput, AnythingElseIsAnErrorWithItsPlace) {
  // Line and column count from 1, and text is the token found there. A missing ";" is noticed at
  // the next token, the "}" in column 34; at the end of the input the text is empty.
  struct Case {
    const char* source;
    int line;
    int column;
    const char* text;
  };
  const Case cases[] = {
      {"message A { optional int32 x = 1 }", 1, 34, "}"},
      {"service S {}", 1, 1, "service"},
      {"import \"other.proto\";", 1, 1, "import"},
      {"syntax = \"proto3\";", 1, 10, "\"proto3\""},
      {"option cc_enable_arenas = true;", 1, 8, "cc_enable_arenas"},
      {"message A {\n  map<int32, int32> m = 1;\n}", 2, 3, "map"},
      {"message A {\n  optional int32 x = 1 [ctype = CORD];\n}", 2, 25, "ctype"},
      {"message A {\n  optional group g = 1 {}\n}", 2, 18, "g"},
      {"message A {\n  optional int32 x = 1;\n", 3, 1, ""},
      {"message A { optional int32 x = 99999999999; }", 1, 32, "99999999999"},
      {"message A { optional bool b = 1 [default = 3]; }", 1, 44, "3"},
      {"message A { oneof o { int32 x = 1; } }", 1, 13, "oneof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    pb::FileDescriptorProto file;
    std::vector<ParseError> errors;
    EXPECT_FALSE(ParseProtoSource("bad.proto", c.source, &file, &errors));
    // Has to stop the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().line, c.line);
    EXPECT_EQ(errors.front().column, c.column);
    EXPECT_EQ(errors.front().text, c.text);
    EXPECT_FALSE(errors.front().message.empty());
  }
}

std::string WriteSource(const TempFolder& folder, const std::string& text) {
  const std::string path = folder.File("bad.proto");
  // The stream is a temporary that closes at the end of the statement, so the text is written out
  // before the program is started to read it.
  std::ofstream(path) << text;
  return path;
}

// The program prints "<file>:<line>:<column>: <message> (at '<text>')" and
// fails, for a parse error and for a build error (placed at the element).
TEST(OxaGeneratorInput, TheProgramFailsWithFileLineColumnAndText) {
  // expected is looked for after the folder's path, anywhere in the error output. The two build
  // errors stop after the element's name, which leaves their wording open; columns 20 and 18 are
  // where the field names x and y stand.
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"package p;\nmessage A {\n  optional int32 x = 1\n}\n", "bad.proto:4:1: Expected \";\". (at '}')"},
      {"package p;\nmessage A {\n  optional Missing x = 1;\n}\n", "bad.proto:3:20: p.A.x: "},
      {"package p;\nmessage A {\n  optional int32 x = 1;\n  optional int32 y = 1;\n}\n", "bad.proto:4:18: p.A.y: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempFolder folder;
    const std::string path = WriteSource(folder, c.source);
    const oxatest::ProgramResult run = oxatest::RunProgram(
        {PROTOBUF_GEN_PROGRAM, "--source", path, "--name", "bad.proto", "--stem", "gen/bad", "--out-dir", folder.path()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(folder.path() + "/" + c.expected), std::string::npos) << run.err;
    EXPECT_FALSE(std::ifstream(folder.File("bad.pb.cc")).good());
  }
}

}  // namespace
