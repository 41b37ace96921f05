// The descriptor builder: its errors (element, location, text) through a
// collector and in the log, option validation, defaults and placeholders.
#include <cmath>

#include "desc_test_util.h"
#include "pb_test_util.h"

namespace {

using namespace pbdesc;  // NOLINT

struct ErrorCase {
  // Also becomes the last part of the test's name, so it must be unique within the suite and made
  // of letters, digits and underscores.
  const char* title;
  // Built in order; all but the last must succeed.
  std::vector<std::string> files;
  // The lines expected from the last file, in the order the builder reports them and in
  // RecordingCollector's format.
  std::vector<std::string> errors;
};

// googletest finds this by argument-dependent lookup and prints the title for a failing case.
// Otherwise it would fall back to dumping the raw bytes of the struct.
void PrintTo(const ErrorCase& test_case, std::ostream* out) { *out << test_case.title; }

class BuilderErrors : public testing::TestWithParam<ErrorCase> {};

// Builds the setup files, takes the table counts, then expects the last file to be refused with
// exactly the listed errors. Comparing the counts again shows that a refused build takes back what
// it had entered so far, including names and numbers registered before the error came up.
TEST_P(BuilderErrors, ReportsEveryErrorAndLeavesThePoolAsItWas) {
  const ErrorCase& test_case = GetParam();
  pb::DescriptorPool pool;
  // Writing i + 1 on the left avoids size() - 1, which would wrap around for an empty unsigned
  // size. With a single file the loop does nothing and the pool is still empty when the counts are
  // taken.
  for (size_t i = 0; i + 1 < test_case.files.size(); i++) {
    ASSERT_NE(pool.BuildFile(*FileProto(test_case.files[i])), nullptr) << test_case.files[i];
  }
  // Taken after the setup files, so their entries belong to the expected state and only leftovers
  // of the refused file would show up as a difference.
  const pb::DescriptorPool::TableCounts before = pool.InternalCountsForTest();
  RecordingCollector collector;
  EXPECT_EQ(pool.BuildFileCollectingErrors(*FileProto(test_case.files.back()), &collector), nullptr);
  // The whole vector is compared, so an extra, missing, repeated or reordered error fails the case
  // too.
  EXPECT_EQ(collector.lines, test_case.errors);
  EXPECT_EQ(pool.InternalCountsForTest(), before);
}

// A message set whose range reaches far above 536870911, the limit for ordinary messages. It
// serves both as a setup file in the cases below and in AcceptedNumbersAndRanges.
const char kMessageSet[] =
    R"(name: "set.proto" message_type { name: "S" options { message_set_wire_format: true }
       extension_range { start: 4 end: 2147483647 } })";

// Errors do not stop a build early, so a case may expect several lines. "a-b-c" gives one line for
// each bad character, hence two equal ones. Range ends are exclusive while messages show the last
// number included: 10 to 20 prints as "10 to 19", holds field 15 and shares 19 with the range 19
// to 30. The range 0 to 0 breaks two rules at once. In types_that_do_not_fit, the default value
// error of M.g comes ahead of the type errors of earlier fields, so the expected order is not
// simply that of the declarations.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderErrors,
    testing::Values(
        ErrorCase{"different_rebuild",
                  {R"(name: "a.proto" message_type { name: "M" })", R"(name: "a.proto" message_type { name: "N" })"},
                  {"a.proto|a.proto|OTHER|A file with this name is already in the pool."}},
        ErrorCase{"one_bad_character",
                  {R"(name: "x.proto" message_type { name: "a-b" })"},
                  {"x.proto|a-b|NAME|\"a-b\" is not a valid identifier."}},
        ErrorCase{"two_bad_characters",
                  {R"(name: "x.proto" message_type { name: "a-b-c" })"},
                  {"x.proto|a-b-c|NAME|\"a-b-c\" is not a valid identifier.",
                   "x.proto|a-b-c|NAME|\"a-b-c\" is not a valid identifier."}},
        ErrorCase{"defined_twice_globally",
                  {R"(name: "x.proto" message_type { name: "M" } message_type { name: "M" })"},
                  {"x.proto|M|NAME|\"M\" is already defined."}},
        ErrorCase{"defined_twice_in_package",
                  {R"(name: "x.proto" package: "p" message_type { name: "M" } message_type { name: "M" })"},
                  {"x.proto|p.M|NAME|\"M\" is already defined in \"p\"."}},
        ErrorCase{"defined_in_another_file",
                  {R"(name: "a.proto" package: "p" message_type { name: "M" })",
                   R"(name: "x.proto" package: "p" message_type { name: "M" })"},
                  {"x.proto|p.M|NAME|\"p.M\" is already defined in file \"a.proto\"."}},
        ErrorCase{"enum_value_scope_in_message",
                  {R"(name: "x.proto" package: "p" message_type { name: "M"
                        field { name: "X" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
                        enum_type { name: "E" value { name: "X" number: 0 } } })"},
                  {"x.proto|p.M.X|NAME|\"X\" is already defined in \"p.M\".",
                   "x.proto|p.M.X|NAME|Note that enum values use C++ scoping rules, meaning that enum values are "
                   "siblings of their type, not children of it.  Therefore, \"X\" must be unique within \"p.M\", "
                   "not just within \"E\"."}},
        ErrorCase{"enum_value_scope_global",
                  {R"(name: "x.proto" message_type { name: "X" } enum_type { name: "E" value { name: "X" number: 0 } })"},
                  {"x.proto|X|NAME|\"X\" is already defined.",
                   "x.proto|X|NAME|Note that enum values use C++ scoping rules, meaning that enum values are "
                   "siblings of their type, not children of it.  Therefore, \"X\" must be unique within the global "
                   "scope, not just within \"E\"."}},
        ErrorCase{"compound_name_binds_innermost",
                  {R"(name: "outer.proto" package: "p" message_type { name: "Foo" nested_type { name: "Bar" } })",
                   R"(name: "x.proto" package: "p.q" dependency: "outer.proto" message_type { name: "Foo" }
                      message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type_name: "Foo.Bar" } })"},
                  {"x.proto|p.q.M.f|TYPE|\"Foo.Bar\" is not defined."}},
        ErrorCase{"defined_in_file_not_imported",
                  {R"(name: "t.proto" package: "p" message_type { name: "T" })",
                   R"(name: "u.proto" package: "p" message_type { name: "U"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type_name: "p.T" } })"},
                  {"u.proto|p.U.f|TYPE|\"p.T\" seems to be defined in \"t.proto\", which is not imported by "
                   "\"u.proto\".  To use it here, please add the necessary import."}},
        ErrorCase{"default_with_junk",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "12abc" } })"},
                  {"x.proto|M.f|DEFAULT_VALUE|Couldn't parse default value."}},
        ErrorCase{"empty_default",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "" } })"},
                  {"x.proto|M.f|DEFAULT_VALUE|Couldn't parse default value."}},
        ErrorCase{"bad_bool_default",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL default_value: "yes" } })"},
                  {"x.proto|M.f|DEFAULT_VALUE|Boolean default must be true or false."}},
        ErrorCase{"repeated_default",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_REPEATED type: TYPE_INT32 default_value: "1" } })"},
                  {"x.proto|M.f|DEFAULT_VALUE|Repeated fields can't have default values."}},
        ErrorCase{"reserved_number",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 19500 label: LABEL_OPTIONAL type: TYPE_INT32 } })"},
                  {"x.proto|M.f|NUMBER|Field numbers 19000 through 19999 are reserved for the protocol buffer "
                   "library implementation."}},
        ErrorCase{"number_above_maximum",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 536870912 label: LABEL_OPTIONAL type: TYPE_INT32 } })"},
                  {"x.proto|M.f|NUMBER|Field numbers cannot be greater than 536870911."}},
        ErrorCase{"extension_outside_ranges",
                  {R"(name: "x.proto" package: "p" message_type { name: "M" extension_range { start: 100 end: 200 } }
                      extension { name: "low" number: 50 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".p.M" }
                      extension { name: "end" number: 200 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "M" })"},
                  {"x.proto|p.low|NUMBER|\"p.M\" does not declare 50 as an extension number.",
                   "x.proto|p.end|NUMBER|\"p.M\" does not declare 200 as an extension number."}},
        ErrorCase{"extension_number_reused",
                  {R"(name: "x.proto" message_type { name: "M" extension_range { start: 100 end: 200 } }
                      extension { name: "e1" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "M" }
                      extension { name: "e2" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "M" })"},
                  {"x.proto|e2|NUMBER|Extension number 100 has already been used in \"M\" by extension \"e1\"."}},
        ErrorCase{"extensions_without_extendee_share_a_number",
                  {R"(name: "x.proto"
                      extension { name: "e1" number: 7 label: LABEL_OPTIONAL type: TYPE_INT32 }
                      extension { name: "e2" number: 7 label: LABEL_OPTIONAL type: TYPE_INT32 })"},
                  {"x.proto|e1|EXTENDEE|FieldDescriptorProto.extendee not set for extension field.",
                   "x.proto|e2|EXTENDEE|FieldDescriptorProto.extendee not set for extension field.",
                   "x.proto|e2|NUMBER|Extension number 7 has already been used in \"unknown\" by extension \"e1\"."}},
        ErrorCase{"field_number_reused",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "a" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 }
                        field { name: "b" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 } })"},
                  {"x.proto|M.b|NUMBER|Field number 3 has already been used in \"M\" by field \"a\"."}},
        ErrorCase{"enum_default_of_another_enum",
                  {R"(name: "x.proto" enum_type { name: "E" value { name: "ONE" number: 1 } }
                      enum_type { name: "F" value { name: "OTHER_VALUE" number: 1 } }
                      message_type { name: "M" field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_ENUM
                        type_name: "E" default_value: "OTHER_VALUE" } })"},
                  {"x.proto|M.f|DEFAULT_VALUE|Enum type \"E\" has no value named \"OTHER_VALUE\"."}},
        ErrorCase{"import_listed_twice",
                  {R"(name: "a.proto" message_type { name: "A" })",
                   R"(name: "x.proto" dependency: "a.proto" dependency: "a.proto")"},
                  {"x.proto|x.proto|OTHER|Import \"a.proto\" was listed twice."}},
        ErrorCase{"import_not_loaded",
                  {R"(name: "x.proto" dependency: "gone.proto")"},
                  {"x.proto|x.proto|OTHER|Import \"gone.proto\" has not been loaded."}},
        ErrorCase{"bad_dependency_indices",
                  {R"(name: "a.proto")", R"(name: "x.proto" dependency: "a.proto" public_dependency: 1
                      weak_dependency: -1)"},
                  {"x.proto|x.proto|OTHER|Invalid public dependency index.",
                   "x.proto|x.proto|OTHER|Invalid weak dependency index."}},
        ErrorCase{"extension_ranges",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 15 label: LABEL_OPTIONAL type: TYPE_INT32 }
                        extension_range { start: 10 end: 20 } extension_range { start: 19 end: 30 }
                        extension_range { start: 0 end: 0 } })"},
                  {"x.proto|M|NUMBER|Extension numbers must be positive integers.",
                   "x.proto|M|NUMBER|Extension range end number must be greater than start number.",
                   "x.proto|M.f|NUMBER|Extension range 10 to 19 includes field \"f\" (15).",
                   "x.proto|M|NUMBER|Extension range 19 to 29 overlaps with already-defined range 10 to 19."}},
        ErrorCase{"missing_names",
                  {R"(message_type { name: "" })"},
                  {"||OTHER|Missing field: FileDescriptorProto.name.", "||NAME|Missing name."}},
        ErrorCase{"types_that_do_not_fit",
                  {R"(name: "x.proto" enum_type { name: "E" value { name: "V" number: 0 } }
                      message_type { name: "M"
                        field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "E" }
                        field { name: "b" number: 2 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: "M" }
                        field { name: "c" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 type_name: "M" }
                        field { name: "d" number: 4 label: LABEL_OPTIONAL type: TYPE_MESSAGE }
                        field { name: "e" number: 5 label: LABEL_OPTIONAL type_name: "V" }
                        field { name: "g" number: 6 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "M"
                                default_value: "x" } }
                      service { name: "S" method { name: "Do" input_type: "E" output_type: "Nope" } })"},
                  {"x.proto|M.g|DEFAULT_VALUE|Messages can't have default values.",
                   "x.proto|M.a|TYPE|\"E\" is not a message type.", "x.proto|M.b|TYPE|\"M\" is not an enum type.",
                   "x.proto|M.c|TYPE|Field with primitive type has type_name.",
                   "x.proto|M.d|TYPE|Field with message or enum type missing type_name.",
                   "x.proto|M.e|TYPE|\"V\" is not a type.",
                   "x.proto|S.Do|INPUT_TYPE|\"E\" is not a message type.",
                   "x.proto|S.Do|OUTPUT_TYPE|\"Nope\" is not defined."}},
        ErrorCase{"lazy_on_int32",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 options { lazy: true } } })"},
                  {"x.proto|M.f|TYPE|[lazy = true] can only be specified for submessage fields."}},
        ErrorCase{"packed_on_string",
                  {R"(name: "x.proto" message_type { name: "M"
                        field { name: "f" number: 1 label: LABEL_REPEATED type: TYPE_STRING options { packed: true } } })"},
                  {"x.proto|M.f|TYPE|[packed = true] can only be specified for repeated primitive fields."}},
        ErrorCase{"message_set_members",
                  {kMessageSet, R"(name: "x.proto" dependency: "set.proto" message_type { name: "T" }
                      extension { name: "number" number: 10 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "S" }
                      extension { name: "list" number: 11 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: "T"
                                  extendee: "S" })"},
                  {"x.proto|number|TYPE|Extensions of MessageSets must be optional messages.",
                   "x.proto|list|TYPE|Extensions of MessageSets must be optional messages."}},
        ErrorCase{"message_set_field",
                  {R"(name: "x.proto" message_type { name: "S" options { message_set_wire_format: true }
                        field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
                        extension_range { start: 4 end: 100 } })"},
                  {"x.proto|S.f|NAME|MessageSets cannot have fields, only extensions."}},
        ErrorCase{"non_lite_imports_lite",
                  {R"(name: "lite.proto" options { optimize_for: LITE_RUNTIME })",
                   R"(name: "x.proto" dependency: "lite.proto")"},
                  {"x.proto|x.proto|OTHER|Files that do not use optimize_for = LITE_RUNTIME cannot import files "
                   "which do use this option.  This file is not lite, but it imports \"lite.proto\" which is."}},
        ErrorCase{"lite_extends_non_lite",
                  {R"(name: "full.proto" message_type { name: "M" extension_range { start: 1 end: 10 } })",
                   R"(name: "x.proto" dependency: "full.proto" options { optimize_for: LITE_RUNTIME }
                      extension { name: "e" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "M" })"},
                  {"x.proto|e|EXTENDEE|Extensions to non-lite types can only be declared in non-lite files.  Note "
                   "that you cannot extend a non-lite type to contain a lite type, but the reverse is allowed."}},
        ErrorCase{"lite_services",
                  {R"(name: "x.proto" options { optimize_for: LITE_RUNTIME cc_generic_services: true }
                      message_type { name: "M" } service { name: "S" method { name: "Do" input_type: "M"
                      output_type: "M" } })"},
                  {"x.proto|S|NAME|Files with optimize_for = LITE_RUNTIME cannot define services unless you set "
                   "both options cc_generic_services and java_generic_sevices to false."}},
        ErrorCase{"range_end_above_maximum",
                  {R"(name: "x.proto" message_type { name: "M" extension_range { start: 1 end: 536870913 } })"},
                  {"x.proto|M|NUMBER|Extension numbers cannot be greater than 536870911."}},
        ErrorCase{"enum_alias_refused",
                  {R"(name: "x.proto" enum_type { name: "E" options { allow_alias: false }
                        value { name: "A" number: 1 } value { name: "B" number: 1 } })"},
                  {"x.proto|E|NUMBER|\"B\" uses the same enum value as \"A\". If this is intended, set 'option "
                   "allow_alias = true;' to the enum definition."}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.title); });

// Each of the first five fields of M breaks a different rule for map keys, and the sixth keeps
// them: a repeated message field whose key names a singular scalar or string field of the item
// type. One build collects the five errors; a second build without the bad options shows the good
// field linked to its key.
TEST(Builder, MapKeyRules) {
  // The reference's text format has no experimental_map_key: set it here.
  auto holder = FileProto(R"(name: "x.proto" message_type { name: "Item"
        field { name: "k" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
        field { name: "list" number: 2 label: LABEL_REPEATED type: TYPE_INT32 }
        field { name: "sub" number: 3 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "Item" } }
      message_type { name: "M"
        field { name: "one" number: 1 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "Item" }
        field { name: "ints" number: 2 label: LABEL_REPEATED type: TYPE_INT32 }
        field { name: "missing" number: 3 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: "Item" }
        field { name: "repeated_key" number: 4 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: "Item" }
        field { name: "message_key" number: 5 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: "Item" }
        field { name: "good" number: 6 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: "Item" } })");
  pb::FileDescriptorProto& proto = *holder;
  // Indexed by the field's position in M. "k" is a valid key by itself, so "one" and "ints" fail
  // because of the field that carries the option, while "nope", "list" and "sub" fail because of
  // the key they name.
  const char* const keys[] = {"k", "k", "nope", "list", "sub", "k"};
  // message_type(1) is M, as Item comes first in the file. The loop bound must match both the
  // length of keys and the number of fields in M.
  for (int i = 0; i < 6; i++) proto.mutable_message_type(1)->mutable_field(i)->mutable_options()->set_experimental_map_key(keys[i]);
  pb::DescriptorPool pool;
  RecordingCollector collector;
  EXPECT_EQ(pool.BuildFileCollectingErrors(proto, &collector), nullptr);
  // One line for each bad field, in field order, and nothing for "good". Each field stops at its
  // first broken rule.
  EXPECT_EQ(collector.lines,
            (std::vector<std::string>{"x.proto|M.one|TYPE|map type is only allowed for repeated fields.",
                                      "x.proto|M.ints|TYPE|map type is only allowed for fields with a message type.",
                                      "x.proto|M.missing|TYPE|Could not find field named \"nope\" in type \"Item\".",
                                      "x.proto|M.repeated_key|TYPE|map_key must not name a repeated field.",
                                      "x.proto|M.message_key|TYPE|map key must name a scalar or string field."}));
  // Only the good one: it builds and knows its key.
  for (int i = 0; i < 5; i++) proto.mutable_message_type(1)->mutable_field(i)->clear_options();
  // The same file name goes into the same pool again. That works because the refused build left no
  // x.proto behind; otherwise this would count as a different file under a name already taken.
  const pb::FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  // The pointers are compared, so the key must be the very descriptor of Item.k in this file and
  // not an equal copy.
  EXPECT_EQ(file->message_type(1)->field(5)->experimental_map_key(), file->message_type(0)->field(0));
  // Without the option the accessor gives null, which is how a caller tells an ordinary repeated
  // field from one with a key.
  EXPECT_EQ(file->message_type(1)->field(0)->experimental_map_key(), nullptr);
}

// Counterpart to the different_rebuild case: a file name may be built again if the content matches
// what the pool holds. The caller then gets the first descriptor back, with no error and no new
// table entries.
TEST(Builder, IdenticalRebuildReturnsTheExistingFileSilently) {
  pb::DescriptorPool pool;
  // The hexadecimal default is what makes this more than a comparison of equal input: the pool
  // stores the number 16, so the text it gives back differs from the text it was given.
  const char* text = R"(name: "a.proto" package: "p" message_type { name: "M"
      field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "0x10" } })";
  const pb::FileDescriptor* first = pool.BuildFile(*FileProto(text));
  ASSERT_NE(first, nullptr);
  const pb::DescriptorPool::TableCounts before = pool.InternalCountsForTest();
  RecordingCollector collector;
  // The default reads back as "16": the comparison is of the copies.
  pb::FileDescriptorProto copy;
  first->CopyTo(&copy);
  // Expects the same pointer as before, so descriptors already handed out stay the ones in use.
  // The copy says "16" where the first input said "0x10", and it still matches because the
  // existing file is compared in its copied-out form.
  EXPECT_EQ(pool.BuildFileCollectingErrors(copy, &collector), first);
  EXPECT_TRUE(collector.lines.empty());
  EXPECT_EQ(pool.InternalCountsForTest(), before);
}

// With no collector given, the same two errors as in the two_bad_characters case go to the log.
// The checks cover the heading, its single appearance, both error lines and their order.
TEST(Builder, WithoutCollectorErrorsGoToTheLogUnderOneHeading) {
  pb::DescriptorPool pool;
  // The build has to run inside the callback, since only what is logged during the call is
  // returned.
  std::string log = pbtest::CaptureLog([&] {
    EXPECT_EQ(pool.BuildFile(*FileProto(R"(name: "x.proto" message_type { name: "a-b-c" })")), nullptr);
  });
  EXPECT_NE(log.find("ERROR "), std::string::npos) << log;
  // The search starts at the "]" that closes the log prefix, so the test does not depend on the
  // source file and line number printed there.
  const std::string heading = "] Invalid proto descriptor for file \"x.proto\":\n";
  const std::string line = "]   a-b-c: \"a-b-c\" is not a valid identifier.\n";
  ASSERT_NE(log.find(heading), std::string::npos) << log;
  // find and rfind agree only if the text occurs exactly once.
  EXPECT_EQ(log.find(heading), log.rfind(heading)) << "one heading for the build";
  const size_t first_line = log.find(line);
  ASSERT_NE(first_line, std::string::npos) << log;
  // Starting one character past the first hit finds a second occurrence. The name has two hyphens
  // and each one is logged, with identical text.
  EXPECT_NE(log.find(line, first_line + 1), std::string::npos) << "both errors logged";
  EXPECT_LT(log.find(heading), first_line);
  // Position 0 means that nothing was written ahead of the first error.
  EXPECT_EQ(log.find("[libprotobuf ERROR"), 0u) << log;
}

TEST(Builder, RecursiveImportThroughTheDatabaseIsNamed) {
  CountingDatabase database;
  database.AddText(R"(name: "a.proto" dependency: "b.proto")");
  database.AddText(R"(name: "b.proto" dependency: "a.proto")");
  RecordingCollector collector;
  // The collector goes to the constructor because the builds here are started by lookups, which
  // have no collector argument of their own.
  pb::DescriptorPool pool(&database, &collector);
  EXPECT_EQ(pool.FindFileByName("a.proto"), nullptr);
  // The order follows the recursion as it unwinds: first the cycle, reported with its full path,
  // then b.proto failing for want of a.proto, and last a.proto failing for want of b.proto.
  EXPECT_EQ(collector.lines, (std::vector<std::string>{
                                 "a.proto|a.proto|OTHER|File recursively imports itself: a.proto -> b.proto -> a.proto",
                                 "b.proto|b.proto|OTHER|Import \"a.proto\" was not found or had errors.",
                                 "a.proto|a.proto|OTHER|Import \"b.proto\" was not found or had errors."}));
  // The pool was empty at the start, so default counts mean that neither file of the cycle left
  // anything behind.
  EXPECT_EQ(pool.InternalCountsForTest(), pb::DescriptorPool::TableCounts());
}

// Within a single file a reused extension number is an error, as the extension_number_reused case
// shows. Across files the second build succeeds without a report, and lookup by number keeps
// giving the extension that was built first.
TEST(Builder, ExtensionNumbersMayRepeatAcrossFilesTheFirstStays) {
  pb::DescriptorPool pool;
  ASSERT_NE(pool.BuildFile(*FileProto(R"(name: "m.proto" message_type { name: "M"
                                          extension_range { start: 100 end: 200 } })")),
            nullptr);
  const pb::FileDescriptor* first = pool.BuildFile(*FileProto(R"(name: "a.proto" dependency: "m.proto"
      extension { name: "a" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".M" })"));
  ASSERT_NE(first, nullptr);
  RecordingCollector collector;
  // b.proto imports m.proto but not a.proto, so the two files that claim number 100 know nothing
  // of each other.
  EXPECT_NE(pool.BuildFileCollectingErrors(*FileProto(R"(name: "b.proto" dependency: "m.proto"
      extension { name: "b" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".M" })"),
                                           &collector),
            nullptr);
  EXPECT_TRUE(collector.lines.empty());
  // Compared by pointer with the extension from a.proto, so the later build must not have replaced
  // the entry.
  EXPECT_EQ(pool.FindExtensionByNumber(pool.FindMessageTypeByName("M"), 100), first->extension(0));
  // 101 lies inside the declared range 100 to 199, yet no extension uses it. Being declared is not
  // enough for a lookup to succeed.
  EXPECT_EQ(pool.FindExtensionByNumber(pool.FindMessageTypeByName("M"), 101), nullptr);
  // The second extension is still a full member of the pool. It is reachable by name and keeps its
  // number, even though the lookup by number does not lead to it.
  EXPECT_EQ(pool.FindExtensionByName("b")->number(), 100);
}

// Checks the upper limits from the accepted side. Ends are exclusive, so an ordinary range may end
// at 536870912 and thus include 536870911, the largest field number; 536870913 is refused in the
// range_end_above_maximum case. Message sets may go beyond that.
TEST(Builder, AcceptedNumbersAndRanges) {
  pb::DescriptorPool pool;
  // S must be in the pool before x.proto, which imports its file and extends it.
  ASSERT_NE(pool.BuildFile(*FileProto(kMessageSet)), nullptr);
  RecordingCollector collector;
  const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(
      *FileProto(R"(name: "x.proto" dependency: "set.proto"
        message_type { name: "Wide" extension_range { start: 1 end: 536870912 } }
        message_type { name: "T" }
        extension { name: "big" number: 536870912 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: "T"
                    extendee: "S" })"),
      &collector);
  // Checked ahead of the pointer so that a refused build prints its errors before the test stops
  // at the null file.
  EXPECT_TRUE(collector.lines.empty()) << testing::PrintToString(collector.lines);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type(0)->extension_range(0)->end, 536870912);
  // The end is the largest signed 32-bit value and must come back unchanged, not cut down to the
  // limit for ordinary messages.
  EXPECT_EQ(pool.FindMessageTypeByName("S")->extension_range(0)->end, 2147483647);
  // As the number of an ordinary field this value is refused in the number_above_maximum case.
  // Here it passes because the extended type is a message set.
  EXPECT_EQ(file->extension(0)->number(), 536870912);
}

// allow_alias has three states. Left unset, a repeated number is logged but the file is built; set
// to true, it passes silently; set to false, it is an error, which the enum_alias_refused case
// covers.
TEST(Builder, DuplicateEnumNumbersFollowAllowAlias) {
  // The last brace closes the enum_type that each block below opens, so the part put in front must
  // leave it open.
  const std::string body = R"( value { name: "A" number: 1 } value { name: "B" number: 1 } })";
  const std::string warning = "\"B\" uses the same enum value as \"A\".";
  {
    pb::DescriptorPool pool;
    const pb::FileDescriptor* file = nullptr;
    // The result is assigned through the captured reference, because CaptureLog returns the log
    // text and not what the callback produced.
    std::string log = pbtest::CaptureLog(
        [&] { file = pool.BuildFile(*FileProto(R"(name: "x.proto" enum_type { name: "E")" + body)); });
    ASSERT_NE(file, nullptr);
    EXPECT_NE(log.find("[libprotobuf ERROR"), std::string::npos);
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // A single line break means a single log line, so the repeated number is reported once and
    // without the heading that a refused build writes.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Both names stay defined, but the number 1 leads back to the one declared first.
    EXPECT_EQ(file->enum_type(0)->FindValueByNumber(1)->name(), "A");
  }
  {
    pb::DescriptorPool pool;
    const pb::FileDescriptor* file = nullptr;
    std::string log = pbtest::CaptureLog([&] {
      // The options stand ahead of the values in the text, and body then adds the values and
      // closes the enum.
      file = pool.BuildFile(*FileProto(R"(name: "x.proto" enum_type { name: "E" options { allow_alias: true })" + body));
    });
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(log, "");
  }
}

// One default value as written in a descriptor, and the text it must read back as once the field
// has been built.
struct DefaultCase {
  // Put into the text form without quotes, so it must be the name of a field type as the text
  // format spells it.
  const char* type;
  // Goes between quotes without any escaping, so it must not contain a quote or a backslash.
  const char* text;
  std::string expected;  // DefaultValueAsString(false)
};

// Shows type and input for a failing case; the cases have no titles, so googletest numbers them.
void PrintTo(const DefaultCase& test_case, std::ostream* out) { *out << test_case.type << " " << test_case.text; }

class IntegerDefaults : public testing::TestWithParam<DefaultCase> {};

// Builds a message with one field of the given type and default, then reads the default back as
// text. The round trip shows how the value was converted, since the number is written out again in
// plain decimal: "0x10" must come back as "16".
TEST_P(IntegerDefaults, ParseWithTheConversionOfTheirWidth) {
  const DefaultCase& test_case = GetParam();
  pb::DescriptorPool pool;
  RecordingCollector collector;
  // The text is pieced together from the fixed start, the type and the quoted default. The closing
  // braces in the last piece end the field and the message.
  const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(
      *FileProto(std::string(R"(name: "x.proto" message_type { name: "M" field { name: "f" number: 1
                                 label: LABEL_OPTIONAL type: )") +
                test_case.type + " default_value: \"" + test_case.text + "\" } }"),
      &collector);
  // Printing the collected lines shows why the default was refused, which the null pointer alone
  // would not tell.
  ASSERT_NE(file, nullptr) << testing::PrintToString(collector.lines);
  EXPECT_EQ(file->message_type(0)->field(0)->DefaultValueAsString(false), test_case.expected);
}

// Prefixes choose the base: "0x10" is 16 and "010" is octal 8. Values out of range stop at the
// nearest limit, so 2147483648 becomes 2147483647 for an int32. Unsigned types accept a minus sign
// and wrap: -1 gives 4294967295 and -2 gives 4294967294. If the magnitude itself is too large, the
// limit wins: -4294967296 gives 4294967295, where plain wrapping would give 0. A float default
// beyond the float range, such as 1e300, turns into infinity.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerDefaults,
                         testing::Values(DefaultCase{"TYPE_INT32", "0x10", "16"},
                                         DefaultCase{"TYPE_INT32", "010", "8"},
                                         DefaultCase{"TYPE_INT32", "2147483648", "2147483647"},
                                         DefaultCase{"TYPE_INT32", "-2147483649", "-2147483648"},
                                         DefaultCase{"TYPE_SINT32", "99999999999999999999", "2147483647"},
                                         DefaultCase{"TYPE_UINT32", "4294967296", "4294967295"},
                                         DefaultCase{"TYPE_UINT32", "-1", "4294967295"},
                                         DefaultCase{"TYPE_UINT32", "-2", "4294967294"},
                                         DefaultCase{"TYPE_FIXED32", "-4294967296", "4294967295"},
                                         DefaultCase{"TYPE_INT64", "9223372036854775808", "9223372036854775807"},
                                         DefaultCase{"TYPE_UINT64", "-1", "18446744073709551615"},
                                         DefaultCase{"TYPE_DOUBLE", "inf", "inf"},
                                         DefaultCase{"TYPE_FLOAT", "-inf", "-inf"},
                                         DefaultCase{"TYPE_FLOAT", "1e300", "inf"},
                                         DefaultCase{"TYPE_DOUBLE", "nan", "nan"},
                                         DefaultCase{"TYPE_DOUBLE", "0.25", "0.25"},
                                         DefaultCase{"TYPE_BOOL", "false", "false"}));

TEST(Builder, DoubleDefaultInfinityIsPositive) {
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = pool.BuildFile(*FileProto(R"(name: "x.proto" message_type { name: "M"
      field { name: "f" number: 1 label: LABEL_OPTIONAL type: TYPE_DOUBLE default_value: "inf" } })"));
  ASSERT_NE(file, nullptr);
  // isinf holds for both signs, so the comparison with 0 below is needed to rule out negative
  // infinity.
  EXPECT_TRUE(std::isinf(file->message_type(0)->field(0)->default_value_double()));
  EXPECT_GT(file->message_type(0)->field(0)->default_value_double(), 0);
}

// The implied default is the value declared first, not the one with the lowest number. TWO is
// therefore declared ahead of ONE, so that the two rules would give different answers.
TEST(Builder, EnumFieldWithoutDefaultTakesTheFirstValue) {
  pb::DescriptorPool pool;
  const pb::FileDescriptor* file = pool.BuildFile(*FileProto(R"(name: "x.proto" package: "p"
      enum_type { name: "E" value { name: "TWO" number: 2 } value { name: "ONE" number: 1 } }
      message_type { name: "M"
        field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: "E" }
        field { name: "b" number: 2 label: LABEL_OPTIONAL type_name: "E" default_value: "ONE" } })"));
  ASSERT_NE(file, nullptr);
  const pb::Descriptor* message = file->message_type(0);
  // The implied value can be read, but it does not count as a default set in the descriptor.
  EXPECT_FALSE(message->field(0)->has_default_value());
  EXPECT_EQ(message->field(0)->default_value_enum(), file->enum_type(0)->value(0));
  // Field b gives no type, only a type name. The builder fills in the enum type once the name has
  // been resolved to E.
  EXPECT_EQ(message->field(1)->type(), pb::FieldDescriptor::TYPE_ENUM);
  // An explicit default is looked up by name and takes precedence over the first value.
  EXPECT_EQ(message->field(1)->default_value_enum()->name(), "ONE");
}

TEST(Builder, UnknownDependenciesBecomePlaceholders) {
  pb::DescriptorPool pool;
  // Has to come before the build. By default the pool refuses a missing import, as the
  // import_not_loaded case shows.
  pool.AllowUnknownDependencies();
  RecordingCollector collector;
  const pb::FileDescriptor* file = pool.BuildFileCollectingErrors(
      *FileProto(R"(name: "x.proto" package: "p" dependency: "missing.proto"
        message_type { name: "M"
          field { name: "a" number: 1 label: LABEL_OPTIONAL type_name: "Foo" }
          field { name: "b" number: 2 label: LABEL_OPTIONAL type_name: ".q.Kind" default_value: "SOME" }
          field { name: "c" number: 3 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".q.Msg" } }
        extension { name: "e" number: 5 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".q.Base" })"),
      &collector);
  ASSERT_NE(file, nullptr) << testing::PrintToString(collector.lines);
  // The missing import keeps its place in the dependency list under its own name, so dependency
  // indices still fit.
  EXPECT_EQ(file->dependency(0)->name(), "missing.proto");
  const pb::Descriptor* message = file->message_type(0);
  // Field a has neither a type nor a default, and the unknown name is then taken for a message.
  EXPECT_TRUE(message->field(0)->message_type()->is_placeholder());
  // "Foo" was written without a leading dot, so its real scope is unknown: it might mean p.Foo or
  // a Foo outside the package. The flag records that, while ".q.Msg" in field c is fully qualified
  // and does not get it.
  EXPECT_TRUE(message->field(0)->message_type()->is_unqualified_placeholder());
  // Field b has no type either, but it does have a default value. Messages cannot have one, so the
  // unknown name is taken for an enum.
  EXPECT_EQ(message->field(1)->enum_type()->full_name(), "q.Kind");
  EXPECT_EQ(message->field(1)->enum_type()->value(0)->full_name(), "q.PLACEHOLDER_VALUE");
  // "SOME" cannot be checked against an enum whose values are unknown, so the default is dropped
  // and no error is reported.
  EXPECT_FALSE(message->field(1)->has_default_value());
  EXPECT_EQ(message->field(2)->message_type()->file()->name(), "q.Msg.placeholder.proto");
  EXPECT_FALSE(message->field(2)->message_type()->is_unqualified_placeholder());
  EXPECT_TRUE(file->extension(0)->containing_type()->IsExtensionNumber(536870911));

  pb::FileDescriptorProto copy;
  file->CopyTo(&copy);
  // The name comes back without a leading dot, as it was written. Adding one would turn a guess
  // about the scope into a statement.
  EXPECT_EQ(copy.message_type(0).field(0).type_name(), "Foo");
  EXPECT_FALSE(copy.message_type(0).field(0).has_type());
  EXPECT_EQ(copy.message_type(0).field(2).type_name(), ".q.Msg");
  EXPECT_FALSE(copy.message_type(0).field(2).has_type());
  EXPECT_EQ(copy.message_type(0).field(1).type(), pb::FieldDescriptorProto_Type_TYPE_ENUM);
  EXPECT_EQ(copy.extension(0).extendee(), ".q.Base");
}

// Two refused builds run against a pool that already holds base.proto: one from input that breaks
// off, one from complete input with a bad reference near its end. The counts must still match
// afterwards, and the refused names must be free again.
TEST(Builder, MalformedOrInvalidInputLeavesThePoolUnchanged) {
  pb::DescriptorPool pool;
  ASSERT_NE(pool.BuildFile(*FileProto(R"(name: "base.proto" package: "p" message_type { name: "B" })")), nullptr);
  const pb::DescriptorPool::TableCounts before = pool.InternalCountsForTest();

  // What parsed before the input broke off is built, and refused.
  pb::FileDescriptorProto malformed;
  // Valid file bytes are followed by a piece that ends too early. Parsing returns false, but the
  // fields read up to that point stay in the message, so name and import are still there for the
  // build below.
  EXPECT_FALSE(malformed.ParsePartialFromString(FileBytes(R"(name: "m.proto" dependency: "nope.proto")") +
                                                pbtest::Bytes({0x22, 0x05, 0x0A})));
  RecordingCollector collector;
  EXPECT_EQ(pool.BuildFileCollectingErrors(malformed, &collector), nullptr);
  // The second line has an empty element because the message that was cut off never got a name. It
  // shows that the unfinished message did reach the builder.
  EXPECT_EQ(collector.lines, (std::vector<std::string>{"m.proto|m.proto|OTHER|Import \"nope.proto\" has not been loaded.",
                                                       "m.proto||NAME|Missing name."}));

  // A fresh collector, because the first one still holds the lines of the malformed file.
  RecordingCollector invalid_collector;
  // The file enters many kinds of item before it fails: a nested type, an enum, an extension
  // range, an extension, options and a service. Only the output type of the last method is wrong,
  // so the builder has to undo all of these entries and not just the first few.
  EXPECT_EQ(pool.BuildFileCollectingErrors(*FileProto(R"(name: "bad.proto" package: "p.r" dependency: "base.proto"
        message_type { name: "N" field { name: "f" number: 1 label: LABEL_OPTIONAL type_name: "B" }
          nested_type { name: "In" } enum_type { name: "K" value { name: "V" number: 0 } }
          extension_range { start: 10 end: 20 } options { message_set_wire_format: false } }
        extension { name: "e" number: 10 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: "N" }
        service { name: "S" method { name: "Go" input_type: "N" output_type: "Missing" } })"),
                                           &invalid_collector),
            nullptr);
  // A single error also shows that the other references resolved. "B" is looked up from p.r.N
  // outwards through p.r to p, where base.proto defines p.B.
  EXPECT_EQ(invalid_collector.lines,
            std::vector<std::string>{"bad.proto|p.r.S.Go|OUTPUT_TYPE|\"Missing\" is not defined."});
  // Compared with the counts taken after base.proto alone, so this covers both refused builds
  // together.
  EXPECT_EQ(pool.InternalCountsForTest(), before);
  // Equal counts could hide a swapped entry, so the type and the file are also looked up by name.
  EXPECT_EQ(pool.FindMessageTypeByName("p.r.N"), nullptr);
  EXPECT_EQ(pool.FindFileByName("bad.proto"), nullptr);
  // The same names build afterwards.
  EXPECT_NE(pool.BuildFile(*FileProto(R"(name: "bad.proto" package: "p.r" message_type { name: "N" })")), nullptr);
}

}  // namespace
