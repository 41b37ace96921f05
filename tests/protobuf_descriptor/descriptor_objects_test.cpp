// Descriptor objects: derived names, lookups within a file, the default
// value text, the option-free DebugString and CopyTo.
#include "desc_test_util.h"
#include "pb_test_util.h"

namespace {

using namespace pbdesc;  // NOLINT

// Parses the text, builds it in the pool and reports collected errors as non-fatal failures, so
// the pointer still reaches the caller. It is null when the build failed, which is why the tests
// assert on it before use. Everything returned belongs to the pool.
const pb::FileDescriptor* Build(pb::DescriptorPool* pool, const std::string& text) {
  RecordingCollector collector;
  const pb::FileDescriptor* file = pool->BuildFileCollectingErrors(*FileProto(text), &collector);
  EXPECT_TRUE(collector.lines.empty()) << testing::PrintToString(collector.lines);
  return file;
}

// Three of these fields, Foo_bar, FooBar and foo__bar, share the camel-case name fooBar. Build
// expects no errors, so such a clash must not stop a message from being built.
TEST(DescriptorObjects, LowerAndCamelCaseNames) {
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = Build(&pool, R"(name: "x.proto" message_type { name: "M"
      field { name: "Foo_bar" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "foo" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "foo_bar_baz" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "FooBar" number: 4 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "foo__bar" number: 5 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "a_1b" number: 6 label: LABEL_OPTIONAL type: TYPE_INT32 } })");
  ASSERT_NE(file, nullptr);
  const pb::Descriptor* message = file->message_type(0);
  const pb::FieldDescriptor* mixed = message->field(0);
  EXPECT_EQ(mixed->lowercase_name(), "foo_bar");
  // Comparing addresses tells whether a second string is stored: Foo_bar needs its own lowercase
  // copy, while foo is already lowercase and has to return the very same string object as name().
  EXPECT_NE(&mixed->lowercase_name(), &mixed->name());
  EXPECT_EQ(mixed->camelcase_name(), "fooBar");
  EXPECT_EQ(&message->field(1)->lowercase_name(), &message->field(1)->name());
  // Underscores are dropped and the character after them is capitalised, while the first letter is
  // lowered. In a_1b the character after the underscore is a digit, which has no capital, and the
  // b stays small: a1b.
  const char* const expected_camel[] = {"fooBar", "foo", "fooBarBaz", "fooBar", "fooBar", "a1b"};
  for (int i = 0; i < message->field_count(); i++) {
    EXPECT_EQ(message->field(i)->camelcase_name(), expected_camel[i]) << message->field(i)->name();
    EXPECT_EQ(message->field(i)->index(), i);
  }
}

TEST(DescriptorObjects, LookupsWithinAFile) {
  pb::DescriptorPool pool;
  // The extension inner is declared inside M and also extends M, so its scope and its containing
  // type are the same message. A and B share the number 1, which allow_alias permits.
  const pb::FileDescriptor* file = Build(&pool, R"(name: "x.proto" package: "p"
      message_type { name: "M" field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
        extension_range { start: 10 end: 20 }
        extension { name: "inner" number: 11 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "M" } }
      enum_type { name: "E" options { allow_alias: true } value { name: "A" number: 1 } value { name: "B" number: 1 }
        value { name: "C" number: 2 } })");
  ASSERT_NE(file, nullptr);
  const pb::Descriptor* message = file->message_type(0);
  EXPECT_EQ(message->FindFieldByName("f"), message->field(0));
  // An extension is no field of the message, even when it is declared inside it and extends it.
  // Neither its name nor its number 11 may be found by the field lookups.
  EXPECT_EQ(message->FindFieldByName("inner"), nullptr);
  EXPECT_EQ(message->FindFieldByNumber(1), message->field(0));
  EXPECT_EQ(message->FindFieldByNumber(11), nullptr);
  EXPECT_EQ(message->extension(0)->containing_type(), message);
  EXPECT_EQ(message->extension(0)->extension_scope(), message);
  EXPECT_EQ(message->extension(0)->full_name(), "p.M.inner");
  // The end of a range is exclusive: start 10 and end 20 cover the numbers 10 to 19.
  EXPECT_TRUE(message->IsExtensionNumber(10));
  EXPECT_TRUE(message->IsExtensionNumber(19));
  EXPECT_FALSE(message->IsExtensionNumber(20));
  const pb::EnumDescriptor* enum_type = file->enum_type(0);
  // With aliases, the value declared first answers for the number, so 1 gives A and not B.
  EXPECT_EQ(enum_type->FindValueByNumber(1)->name(), "A");
  EXPECT_EQ(enum_type->FindValueByNumber(3), nullptr);
  EXPECT_EQ(enum_type->FindValueByName("C"), enum_type->value(2));
  // Enum values are siblings of their enum and not its children, hence p.C instead of p.E.C.
  EXPECT_EQ(enum_type->value(2)->full_name(), "p.C");
  EXPECT_EQ(enum_type->value(2)->index(), 2);
  EXPECT_EQ(pool.FindExtensionByName("p.M.inner"), message->extension(0));
  // The package name p is known to the pool as a prefix of other names, but it is not a message.
  EXPECT_EQ(pool.FindMessageTypeByName("p"), nullptr);
}

// One field declaration with the text its default must print as. The quote flag is passed on to
// DefaultValueAsString.
struct DefaultTextCase {
  const char* field;  // the field's text
  bool quote;
  std::string expected;
};

// Found by googletest through the parameter's namespace. Failures then show the field's text
// instead of the raw bytes of the struct.
void PrintTo(const DefaultTextCase& test_case, std::ostream* out) { *out << test_case.field; }

class DefaultValueText : public testing::TestWithParam<DefaultTextCase> {};

TEST_P(DefaultValueText, PrintsTheDeclaredDefault) {
  pb::DescriptorPool pool;
  // The case's text is spliced into an open field, and the closing braces after it end the field
  // and the message. E is declared for the enum case, whose default TWO differs from the first
  // value, so falling back to the first value would be noticed.
  const pb::FileDescriptor* file = Build(&pool, std::string(R"(name: "x.proto" enum_type { name: "E"
      value { name: "ONE" number: 1 } value { name: "TWO" number: 2 } } message_type { name: "M" field { name: "f"
      number: 1 label: LABEL_OPTIONAL )") + GetParam().field + " } }");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type(0)->field(0)->DefaultValueAsString(GetParam().quote), GetParam().expected);
}

// Quoting applies to strings and bytes only; the number, bool and enum cases that pass true still
// print bare. A bytes default is declared in escaped form, so the text's doubled backslash leaves
// the four characters \001, which stand for one byte. Bytes print escaped even without quotes,
// whereas an unquoted string prints its raw byte. The float prints as 0.1, without the extra
// digits of its nearest binary value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultValueText,
    testing::Values(DefaultTextCase{R"(type: TYPE_STRING default_value: "a\"b")", true, "\"a\\\"b\""},
                    DefaultTextCase{R"(type: TYPE_BYTES default_value: "\\001")", false, "\\001"},
                    DefaultTextCase{R"(type: TYPE_STRING default_value: "\001")", false, "\001"},
                    DefaultTextCase{R"(type: TYPE_BYTES default_value: "\\001")", true, "\"\\001\""},
                    DefaultTextCase{R"(type: TYPE_INT64 default_value: "-5")", true, "-5"},
                    DefaultTextCase{R"(type: TYPE_FLOAT default_value: "0.1")", false, "0.1"},
                    DefaultTextCase{R"(type: TYPE_DOUBLE default_value: "1e100")", false, "1e+100"},
                    DefaultTextCase{R"(type: TYPE_BOOL default_value: "true")", true, "true"},
                    DefaultTextCase{R"(type: TYPE_ENUM type_name: "E" default_value: "TWO")", true, "TWO"}));

// Asking for the text of a default that was not declared is a caller's error and ends in a fatal
// check. CaptureLog hands the message back in fatal, so the test can compare it and go on.
TEST(DescriptorObjects, DefaultValueTextWithoutDefaultFailsItsCheck) {
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = Build(&pool, R"(name: "x.proto" message_type { name: "M"
      field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 } })");
  ASSERT_NE(file, nullptr);
  std::string fatal;
  pbtest::CaptureLog([&] { file->message_type(0)->field(0)->DefaultValueAsString(false); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: has_default_value(): No default value");
}

// Covers the printed form of single fields, of an extension and of a group. Type names print fully
// qualified with a leading dot, although the input mostly gives them relative to their scope: Msg
// becomes .pkg.Msg.
TEST(DescriptorObjects, DebugStringWithoutOptions) {
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = Build(&pool, R"(name: "x.proto" package: "pkg"
      message_type { name: "Msg"
        field { name: "id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "5" }
        field { name: "item" number: 2 label: LABEL_REPEATED type: TYPE_GROUP type_name: "Item" }
        field { name: "other" number: 3 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "Msg" }
        field { name: "name" number: 4 label: LABEL_OPTIONAL type: TYPE_STRING default_value: "a\"b" }
        nested_type { name: "Item"
          field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
          nested_type { name: "Deep" } enum_type { name: "Kind" value { name: "K" number: 0 } }
          extension_range { start: 100 end: 200 }
          extension { name: "x" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "Item" }
          extension { name: "y" number: 101 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".pkg.Msg" } }
        extension_range { start: 100 end: 200 } }
      extension { name: "ext" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "Msg" })");
  ASSERT_NE(file, nullptr);
  const pb::Descriptor* message = file->message_type(0);
  EXPECT_EQ(message->field(0)->DebugString(), "optional int32 id = 1 [default = 5];\n");
  // An extension printed by itself is wrapped in an extend block, since the bare field line would
  // not say what it extends.
  EXPECT_EQ(file->extension(0)->DebugString(), "extend .pkg.Msg {\n  optional int32 ext = 100;\n}\n");
  EXPECT_EQ(message->field(2)->DebugString(), "optional .pkg.Msg other = 3;\n");
  // The default goes through the quoted form, so the quotation mark inside it comes out escaped.
  EXPECT_EQ(message->field(3)->DebugString(), "optional string name = 4 [default = \"a\\\"b\"];\n");
  // A group prints under its type's name, Item, and not under the field name item, with the body
  // of the type in place. Inside, nested messages and enums come before fields, then extension
  // ranges, then extensions. The exclusive end 200 prints as the inclusive 199, and a new extend
  // block starts where the extendee changes from .pkg.Msg.Item to .pkg.Msg.
  EXPECT_EQ(message->field(1)->DebugString(),
            "repeated group Item = 2 {\n"
            "  message Deep {\n"
            "  }\n"
            "  enum Kind {\n"
            "    K = 0;\n"
            "  }\n"
            "  optional int32 a = 1;\n"
            "  extensions 100 to 199;\n"
            "  extend .pkg.Msg.Item {\n"
            "    optional int32 x = 100;\n"
            "  }\n"
            "  extend .pkg.Msg {\n"
            "    optional int32 y = 101;\n"
            "  }\n"
            "}\n");
}

// Round trip from text to descriptors and back. The input names its types as .M, with the leading
// dot, because the copy writes resolved names in that form; a relative M would not come back as
// the same bytes.
TEST(DescriptorObjects, CopyToWritesWhatWasDeclared) {
  pb::DescriptorPool pool;
  const std::string text = R"(name: "x.proto" dependency: "d.proto" public_dependency: 0
      message_type { name: "M" field { name: "f" number: 1 label: LABEL_REPEATED type: TYPE_INT32
        options { packed: true } } extension_range { start: 5 end: 9 } }
      service { name: "S" method { name: "Do" input_type: ".M" output_type: ".M" } options { } })";
  // The import has to be built first, as this pool has no database to load it from.
  ASSERT_NE(Build(&pool, R"(name: "d.proto")"), nullptr);
  const pb::FileDescriptor* file = Build(&pool, text);
  ASSERT_NE(file, nullptr);
  pb::FileDescriptorProto copy;
  file->CopyTo(&copy);
  // Presence has to survive as well as values. The file declared no package and no options, so
  // neither may appear, while the service's empty options block was declared and must stay set.
  EXPECT_FALSE(copy.has_package());
  EXPECT_FALSE(copy.has_options());
  EXPECT_TRUE(copy.service(0).has_options());
  EXPECT_TRUE(copy.message_type(0).field(0).options().packed());
  EXPECT_EQ(copy.SerializePartialAsString(), FileBytes(text));
}

}  // namespace
