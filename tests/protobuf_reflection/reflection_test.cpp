// Generated message reflection: the usage reports word for word, the
// accessors' rules for defaults, shared strings, sub-messages, listing and
// reuse, and Swap / SwapElements on dynamic and generated messages.
#include <functional>
#include <vector>

#include "protobuf/generated_message_reflection.h"
#include "protobuf/repeated_field.h"
#include "reflect_test_util.h"

namespace {

using namespace pbreflect;  // NOLINT
using pbtest::CaptureLog;

constexpr char kEverything[] = "vorlix.reflect.Everything";

// Builds the opening that the usage reports share: method, message type and field. The cases add
// their own "Problem" part, starting with the line break that is left out here.
std::string Head(const std::string& method, const std::string& type, const std::string& field) {
  return "Protocol Buffer reflection usage error:\n  Method      : vorlix::protobuf::Reflection::" + method +
         "\n  Message type: " + type + "\n  Field       : " + field;
}

TEST(ReflectionUsage, ReportsAreExact) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  pb::Message* m = message.get();
  const std::string type = kEverything;
  auto field = [&](const char* name) { return f.Field(kEverything, name); };

  pb::FileDescriptorProto generated;
  const pb::Descriptor* proto_type = pb::FieldDescriptorProto::default_instance().GetDescriptor();
  pb::DynamicMessageFactory plain_factory;
  // This factory doesn't delegate, so the message has the same descriptor as the generated one but
  // another class and another reflection object. The two Swap cases depend on that difference.
  std::unique_ptr<pb::Message> dynamic_file(
      plain_factory.GetPrototype(pb::FileDescriptorProto::default_instance().GetDescriptor())->New());
  pb::FieldDescriptorProto field_proto;
  // The cast stores a number that the enum doesn't define. GetEnum then finds no value descriptor
  // to return, which is the check its case expects to fail.
  field_proto.set_type(static_cast<pb::FieldDescriptorProto_Type>(99));
  const pb::Reflection* file_reflection = generated.GetReflection();
  // The same type name appears twice because the descriptors agree; it is the class that differs,
  // as the rest of the text says.
  const std::string swap_tail =
      " (of type \"vorlix.protobuf.FileDescriptorProto\") is not compatible with this reflection object (which is "
      "for type \"vorlix.protobuf.FileDescriptorProto\").  Note that the exact same class is required; not just the "
      "same descriptor.";

  // One wrong use and its full report. The call is kept as a function so that it runs under
  // CaptureLog and not while the table is being built; the label tells which case failed.
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string expected;
  };
  // Two reports are easy to misread. SwapElements names its method as "Swap", and the enum report
  // gives the value as vorlix.reflect.DARK without Shade, since enum values are scoped beside
  // their enum and not inside it.
  const Case cases[] = {
      {"a field of another type", [&] { r->GetInt32(*m, f.Field("vorlix.reflect.Item", "value")); },
       Head("GetInt32", type, "vorlix.reflect.Item.value") + "\n  Problem     : Field does not match message type."},
      {"singular method, repeated field", [&] { r->SetInt32(m, field("r_int32"), 1); },
       Head("SetInt32", type, "vorlix.reflect.Everything.r_int32") +
           "\n  Problem     : Field is repeated; the method requires a singular field."},
      {"repeated method, singular field", [&] { r->AddString(m, field("o_string"), "x"); },
       Head("AddString", type, "vorlix.reflect.Everything.o_string") +
           "\n  Problem     : Field is singular; the method requires a repeated field."},
      {"type report", [&] { r->GetInt64(*m, field("o_int32")); },
       Head("GetInt64", type, "vorlix.reflect.Everything.o_int32") +
           "\n  Problem     : Field is not the right type for this message:\n    Expected  : CPPTYPE_INT64\n    "
           "Field type: CPPTYPE_INT32"},
      {"enum report", [&] { r->SetEnum(m, field("o_colour"), f.Enum("Shade")->value(0)); },
       Head("SetEnum", type, "vorlix.reflect.Everything.o_colour") +
           "\n  Problem     : Enum value did not match field type:\n    Expected  : vorlix.reflect.Colour\n    "
           "Actual    : vorlix.reflect.DARK"},
      {"GetEnum of a number without value",
       [&] { field_proto.GetReflection()->GetEnum(field_proto, proto_type->FindFieldByName("type")); },
       "CHECK failed: result != NULL: Value 99 is not valid for field vorlix.protobuf.FieldDescriptorProto.type of "
       "type vorlix.protobuf.FieldDescriptorProto.Type."},
      {"Swap, first argument of another class", [&] { file_reflection->Swap(dynamic_file.get(), &generated); },
       "CHECK failed: (message1->GetReflection()) == (this): First argument to Swap()" + swap_tail},
      {"Swap, second argument of another class", [&] { file_reflection->Swap(&generated, dynamic_file.get()); },
       "CHECK failed: (message2->GetReflection()) == (this): Second argument to Swap()" + swap_tail},
      {"SwapElements on a singular field", [&] { r->SwapElements(m, field("o_int32"), 0, 1); },
       Head("Swap", type, "vorlix.reflect.Everything.o_int32") +
           "\n  Problem     : Field is singular; the method requires a repeated field."},
      {"raw container of another representation", [&] { r->MutableRepeatedStrings(m, field("r_cord")); },
       "CHECK failed: (field->options().ctype()) == (ctype): subtype mismatch"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a call that reports nothing is compared with an empty string
    // and can't pass on the text of the case before.
    std::string fatal;
    CaptureLog(c.call, &fatal);
    EXPECT_EQ(fatal, c.expected) << c.label;
  }
}

TEST(Reflection, UnsetAndClearedGettersGiveDeclaredDefaults) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  EXPECT_EQ(r->GetInt32(*message, f.Field(kEverything, "o_int32")), -7);
  // The value needs more than 32 bits, so a default cut to an int on the way would show here.
  EXPECT_EQ(r->GetInt64(*message, f.Field(kEverything, "o_int64")), -8000000000);
  EXPECT_EQ(r->GetUInt64(*message, f.Field(kEverything, "o_uint64")), UINT64_MAX);
  EXPECT_EQ(r->GetFloat(*message, f.Field(kEverything, "o_float")), 1.5f);
  EXPECT_EQ(r->GetDouble(*message, f.Field(kEverything, "o_double")), -2.25);
  EXPECT_TRUE(r->GetBool(*message, f.Field(kEverything, "o_bool")));
  EXPECT_EQ(r->GetString(*message, f.Field(kEverything, "o_string")), "hello");
  EXPECT_EQ(r->GetEnum(*message, f.Field(kEverything, "o_colour"))->name(), "GREEN");

  const pb::FieldDescriptor* e_int32 = f.Extension("vorlix.reflect.e_int32");
  const pb::FieldDescriptor* e_colour = f.Extension("vorlix.reflect.e_colour");
  // An extension that was never set has no value in the message, so the 12 has to come from its
  // declaration.
  EXPECT_EQ(r->GetInt32(*message, e_int32), 12);
  r->SetInt32(message.get(), e_int32, 99);
  r->SetEnum(message.get(), e_colour, f.Enum("Colour")->FindValueByNumber(1));
  EXPECT_EQ(r->GetInt32(*message, e_int32), 99);
  // The extension held 99 before. After the clear the getter has to see that the field is unset
  // and return the declared 12, not the old number.
  r->ClearField(message.get(), e_int32);
  r->ClearField(message.get(), e_colour);
  EXPECT_FALSE(r->HasField(*message, e_int32));
  EXPECT_EQ(r->GetInt32(*message, e_int32), 12);
  EXPECT_EQ(r->GetEnum(*message, e_colour)->name(), "BLUE");

  // Singular fields of every kind go back to their defaults when cleared.
  r->SetInt64(message.get(), f.Field(kEverything, "o_int64"), 5);
  r->SetString(message.get(), f.Field(kEverything, "o_string"), "changed");
  // Clearing must bring back the declared default, -8000000000, and not plain zero. The string
  // below likewise returns to "hello" and not to an empty text.
  r->ClearField(message.get(), f.Field(kEverything, "o_int64"));
  r->ClearField(message.get(), f.Field(kEverything, "o_string"));
  EXPECT_EQ(r->GetInt64(*message, f.Field(kEverything, "o_int64")), -8000000000);
  EXPECT_EQ(r->GetString(*message, f.Field(kEverything, "o_string")), "hello");
}

TEST(Reflection, FirstSetStringLeavesTheSharedDefaultAlone) {
  Fixtures& f = Fixtures::Get();
  const pb::Message* prototype = f.factory().GetPrototype(f.Type(kEverything));
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  const pb::FieldDescriptor* field = f.Field(kEverything, "o_string");
  std::string scratch;
  // GetStringReference may use scratch when it has no string to refer to. The address comparisons
  // in this test rely on it returning the stored string instead.
  const std::string& shared = r->GetStringReference(*prototype, field, &scratch);
  // Equal addresses show that an unset field shares the string of the prototype and has no copy of
  // its own.
  EXPECT_EQ(&r->GetStringReference(*message, field, &scratch), &shared);
  // The first write has to give the message a string of its own. Writing through the shared
  // pointer would change the default of every message that still uses it.
  r->SetString(message.get(), field, "mine");
  EXPECT_EQ(shared, "hello");
  EXPECT_NE(&r->GetStringReference(*message, field, &scratch), &shared);

  pb::FileDescriptorProto generated;
  const pb::FieldDescriptor* name = generated.GetDescriptor()->FindFieldByName("name");
  generated.GetReflection()->SetString(&generated, name, "file.proto");
  // The same rule for a generated class: after the write to one object, the default instance still
  // has an empty name.
  EXPECT_EQ(pb::FileDescriptorProto::default_instance().name(), "");
  EXPECT_EQ(generated.name(), "file.proto");
  EXPECT_TRUE(generated.has_name());
}

TEST(Reflection, SubMessagesAreReleasedAndKept) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  const pb::FieldDescriptor* self = f.Field(kEverything, "o_self");

  // Releasing an unset field returns null and must not create a sub-message or mark the field as
  // present.
  EXPECT_EQ(r->ReleaseMessage(message.get(), self), nullptr);
  EXPECT_FALSE(r->HasField(*message, self));
  // An unset sub-message reads as the prototype.
  EXPECT_EQ(&r->GetMessage(*message, self), f.factory().GetPrototype(f.Type(kEverything)));

  pb::Message* sub = r->MutableMessage(message.get(), self);
  r->SetInt32(sub, f.Field(kEverything, "o_int32"), 4);
  // ClearField resets the sub-message but keeps the object, so MutableMessage returns the same
  // pointer and o_int32 reads -7 again instead of 4. This is why sub can still be used after the
  // clear.
  r->ClearField(message.get(), self);
  EXPECT_FALSE(r->HasField(*message, self));
  EXPECT_EQ(r->MutableMessage(message.get(), self), sub);
  EXPECT_EQ(r->GetInt32(*sub, f.Field(kEverything, "o_int32")), -7);

  // Ownership passes to the unique_ptr here. The message must forget the pointer, or both would
  // delete the same object.
  std::unique_ptr<pb::Message> released(r->ReleaseMessage(message.get(), self));
  EXPECT_EQ(released.get(), sub);
  EXPECT_FALSE(r->HasField(*message, self));

  pb::FileDescriptorProto generated;
  const pb::FieldDescriptor* options = generated.GetDescriptor()->FindFieldByName("options");
  EXPECT_EQ(generated.GetReflection()->ReleaseMessage(&generated, options), nullptr);
  EXPECT_FALSE(generated.has_options());
  // Asking for the mutable sub-message is enough to make the field present, even though nothing is
  // written into it.
  generated.GetReflection()->MutableMessage(&generated, options);
  EXPECT_TRUE(generated.has_options());
}

TEST(Reflection, ListFieldsOrdersExtensionsAmongFieldsAndIgnoresTheDefaultInstance) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  // The fields are written out of order, with an extension first and 40 before 21. The ascending
  // list expected below must therefore come from sorting by number, with extensions included, and
  // not from the order of the writes.
  r->AddString(message.get(), f.Extension("vorlix.reflect.e_strings"), "x");
  r->SetInt32(message.get(), f.Field(kEverything, "o_int32"), 1);
  r->AddInt32(message.get(), f.Field(kEverything, "p_int32"), 1);
  r->SetInt32(message.get(), f.Extension("vorlix.reflect.e_int32"), 1);
  r->AddInt32(message.get(), f.Field(kEverything, "r_int32"), 1);
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(*message, &fields);
  std::vector<int> numbers;
  for (const auto* field : fields) numbers.push_back(field->number());
  EXPECT_EQ(numbers, (std::vector<int>{1, 21, 40, 1000, 1001}));

  // The vector still holds the five entries from the call above, so finding it empty also shows
  // that ListFields clears its output first.
  r->ListFields(*f.factory().GetPrototype(f.Type(kEverything)), &fields);
  EXPECT_TRUE(fields.empty());
  // Even when written into, the generated default instance lists nothing.
  auto& defaults = const_cast<pb::FileOptions&>(pb::FileOptions::default_instance());
  defaults.GetReflection()->ListFields(defaults, &fields);
  EXPECT_TRUE(fields.empty());
}

TEST(Reflection, ClearedRepeatedStringIsReused) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  const pb::FieldDescriptor* field = f.Field(kEverything, "r_string");
  r->AddString(message.get(), field, "first");
  r->AddString(message.get(), field, "second");
  std::string scratch;
  // Keeps the address of the first element to recognise the object later.
  const std::string* first = &r->GetRepeatedStringReference(*message, field, 0, &scratch);
  r->ClearField(message.get(), field);
  EXPECT_EQ(r->FieldSize(*message, field), 0);
  // The clear brought the size to 0 but kept the string objects. The next AddString takes the
  // first of them, so the old address holds "again".
  r->AddString(message.get(), field, "again");
  EXPECT_EQ(&r->GetRepeatedStringReference(*message, field, 0, &scratch), first);
  EXPECT_EQ(*first, "again");
}

// Swap and SwapElements of strings and messages on both kinds of message.
void ExpectSwapsKeepBothIntact(pb::Message* one, pb::Message* two, const pb::FieldDescriptor* text,
                               const pb::FieldDescriptor* texts, const pb::FieldDescriptor* messages,
                               const pb::FieldDescriptor* message_text) {
  // One reflection object serves both messages, so the two have to be of the same class; Swap
  // refuses anything else.
  const pb::Reflection* r = one->GetReflection();
  // Goes through the reflection of the sub-message, whose type may differ from the outer one: with
  // generated messages the outer type is FileDescriptorProto and the inner one DescriptorProto.
  auto set_text = [&](pb::Message* sub, const std::string& value) {
    sub->GetReflection()->SetString(sub, message_text, value);
  };
  auto text_of = [&](const pb::Message& sub) { return sub.GetReflection()->GetString(sub, message_text); };
  // Long and short values are mixed on purpose: 40, 30 and 50 characters normally live on the
  // heap, while "b", "y" and "m1" fit inside the string object. An exchange has to work for both
  // forms.
  r->SetString(one, text, std::string(40, 'a'));
  r->SetString(two, text, "b");
  r->AddString(one, texts, std::string(30, 'x'));
  r->AddString(one, texts, "y");
  set_text(r->AddMessage(one, messages), "m1");
  set_text(r->AddMessage(one, messages), std::string(50, 'n'));
  // The second message gets one sub-message against two in the first, and no repeated strings, so
  // Swap also has to exchange the sizes.
  set_text(r->AddMessage(two, messages), "other");

  // Runs before Swap, and its effect carries over: "m1" moves from index 0 to index 1 and is
  // expected there in the other message at the end.
  r->SwapElements(one, texts, 0, 1);
  r->SwapElements(one, messages, 0, 1);
  EXPECT_EQ(r->GetRepeatedString(*one, texts, 0), "y");
  EXPECT_EQ(r->GetRepeatedString(*one, texts, 1), std::string(30, 'x'));
  EXPECT_EQ(text_of(r->GetRepeatedMessage(*one, messages, 0)), std::string(50, 'n'));
  EXPECT_EQ(text_of(r->GetRepeatedMessage(*one, messages, 1)), "m1");

  r->Swap(one, two);
  EXPECT_EQ(r->GetString(*one, text), "b");
  EXPECT_EQ(r->GetString(*two, text), std::string(40, 'a'));
  // The second message had no repeated strings, so the first is left with none and its two are now
  // on the other side.
  EXPECT_EQ(r->FieldSize(*one, texts), 0);
  EXPECT_EQ(r->FieldSize(*two, texts), 2);
  ASSERT_EQ(r->FieldSize(*one, messages), 1);
  EXPECT_EQ(text_of(r->GetRepeatedMessage(*one, messages, 0)), "other");
  EXPECT_EQ(text_of(r->GetRepeatedMessage(*two, messages, 1)), "m1");
  // Both still serialise and parse back.
  for (pb::Message* m : {one, two}) {
    // Reading the written bytes into a new message and writing them again shows that the exchanged
    // contents are still whole.
    std::unique_ptr<pb::Message> copy(m->New());
    EXPECT_TRUE(copy->ParsePartialFromString(m->SerializePartialAsString()));
    EXPECT_EQ(copy->SerializePartialAsString(), m->SerializePartialAsString());
  }
}

TEST(Reflection, SwapAndSwapElementsExchangeWholeValues) {
  Fixtures& f = Fixtures::Get();
  auto one = f.New(kEverything);
  auto two = f.New(kEverything);
  // The sub-messages in r_self are of the type Everything itself, so o_string serves both as the
  // outer text and as the text of the sub-messages.
  ExpectSwapsKeepBothIntact(one.get(), two.get(), f.Field(kEverything, "o_string"), f.Field(kEverything, "r_string"),
                            f.Field(kEverything, "r_self"), f.Field(kEverything, "o_string"));
  // Extensions swap their elements too.
  const pb::Reflection* r = one->GetReflection();
  const pb::FieldDescriptor* e_strings = f.Extension("vorlix.reflect.e_strings");
  r->AddString(one.get(), e_strings, std::string(33, 'p'));
  r->AddString(one.get(), e_strings, "q");
  // Extension elements lie in the extension set and not at a field offset, so the exchange takes
  // another path than it does for r_string.
  r->SwapElements(one.get(), e_strings, 0, 1);
  EXPECT_EQ(r->GetRepeatedString(*one, e_strings, 0), "q");
  EXPECT_EQ(r->GetRepeatedString(*one, e_strings, 1), std::string(33, 'p'));

  pb::FileDescriptorProto gen_one;
  pb::FileDescriptorProto gen_two;
  const pb::Descriptor* file = gen_one.GetDescriptor();
  ExpectSwapsKeepBothIntact(&gen_one, &gen_two, file->FindFieldByName("name"), file->FindFieldByName("dependency"),
                            file->FindFieldByName("message_type"),
                            pb::DescriptorProto::default_instance().GetDescriptor()->FindFieldByName("name"));
  // Reads the result through the generated accessor, which confirms that reflection changed the
  // same storage the class uses.
  EXPECT_EQ(gen_two.message_type(1).name(), "m1");
}

TEST(Reflection, SpaceUsedCountsOnlyHeapHeldStrings) {
  Fixtures& f = Fixtures::Get();
  auto message = f.New(kEverything);
  const pb::Reflection* r = message->GetReflection();
  // The baseline with nothing set; o_bytes still refers to the shared default, which isn't counted
  // as space of this message.
  const int empty = message->SpaceUsed();
  r->SetString(message.get(), f.Field(kEverything, "o_bytes"), "short");
  const int with_short = message->SpaceUsed();
  // The first write gives the message one std::string object. The five characters of "short" fit
  // inside it, so nothing beyond sizeof(std::string) is added.
  EXPECT_EQ(with_short, empty + static_cast<int>(sizeof(std::string)));
  r->SetString(message.get(), f.Field(kEverything, "o_bytes"), std::string(200, 'z'));
  // 200 characters need a heap block, which is counted on top of the string object. The test asks
  // for at least 200 more, since the capacity may be larger than the length.
  EXPECT_GE(message->SpaceUsed(), with_short + 200);
}

}  // namespace
