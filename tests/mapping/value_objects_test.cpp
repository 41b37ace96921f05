// The shared value objects and records of the data models.

#include <gtest/gtest.h>

#include "mapping_test_types.h"
#include "utilities/simple_value_object.h"
#include "utilities/string_property.h"

namespace {

using namespace mapping_test;

TEST(SetStringValue, FormatsDecimal) {
  struct Case {
    uint32_t value;
    const char16_t* text;
  };
  // The last case is the largest uint32_t, which would come out negative if it were formatted as a
  // signed number.
  for (const Case& c : {Case{0, u"0"}, Case{12, u"12"}, Case{4294967295u, u"4294967295"}}) {
    CoTaskMemStringW text;
    // Text from before the call shows that the result replaces it and is not appended.
    text.Assign(u"old");
    ASSERT_EQ(S_OK, SetStringValue(c.value, &text));
    EXPECT_EQ(std::u16string(c.text), Wide(text));
  }
  EXPECT_EQ(E_INVALIDARG, SetStringValue(1, nullptr));
}

TEST(SimpleValueObject, CreatesAndParsesItsText) {
  SimpleValueObject<unsigned int>* created = nullptr;
  ASSERT_EQ(S_OK, SimpleValueObject<unsigned int>::CreateInstance(42, &created));
  // From here on the holder owns the object, and created is only a way to look at it.
  OwnedPtr<SimpleValueObject<unsigned int>> holder(created);
  EXPECT_EQ(42u, created->value);
  EXPECT_EQ(u"42", Wide(created->text));
  EXPECT_EQ(E_INVALIDARG, SimpleValueObject<unsigned int>::CreateInstance(1, nullptr));

  struct Case {
    const char16_t* text;
    unsigned int value;
  };
  // Leading blanks and a sign are accepted, and the number ends at the first character that is not
  // a digit. Text without digits gives 0 and still succeeds, and "-1" wraps round to 4294967295.
  for (const Case& c :
       {Case{u"17", 17}, Case{u"  +8 apples", 8}, Case{u"abc", 0}, Case{u"", 0}, Case{u"-1", 4294967295u}}) {
    SimpleValueObject<unsigned int> object;
    // No case expects 99, so a ParseAll that left the value alone would fail even where 0 is
    // expected.
    object.value = 99;
    object.text.Assign(c.text);
    EXPECT_EQ(S_OK, object.ParseAll()) << static_cast<int>(c.value);
    EXPECT_EQ(c.value, object.value);
  }
  // A null text is an error, unlike the empty text above.
  SimpleValueObject<unsigned int> no_text;
  EXPECT_EQ(E_INVALIDARG, no_text.ParseAll());
}

TEST(StringProperty, CopiesTheText) {
  StringProperty* property = nullptr;
  ASSERT_EQ(S_OK, StringProperty::CreateInstance(u"label", &property));
  OwnedPtr<StringProperty> holder(property);
  EXPECT_EQ(u"label", Wide(property->value));
  // The failed call must set property to null. The first object is not lost by that, because
  // holder still owns it.
  EXPECT_EQ(E_INVALIDARG, StringProperty::CreateInstance(nullptr, &property));
  EXPECT_EQ(nullptr, property);
  // Resetting the holder frees the text with the element (checked by the
  // leak checker), and an empty holder is left alone.
  holder.Reset();
  holder.Reset();
  EXPECT_FALSE(holder);
}

TEST(StringRecords, DeletingARecordFreesEveryText) {
  // Records of two and of three texts, some set, some not, in owning arrays:
  // deleting the arrays frees every text (checked by the leak checker).
  OwnedPtrArray<NamePair> pairs;
  OwnedPtrArray<GroupDetail> groups;
  // The three conditions give a changing mix of set and null texts: at i = 0 only the value is set
  // beside the name, and at i = 15 value, id and email are all null.
  for (int i = 0; i < 40; ++i) {
    OwnedPtr<NamePair> pair(new NamePair());
    pair->name.Assign(u"Content-Type");
    if (i % 2 == 0) pair->value.Assign(u"text/plain");
    ASSERT_EQ(S_OK, pairs.Append(pair));
    OwnedPtr<GroupDetail> group(new GroupDetail());
    if (i % 3 != 0) group->id.Assign(u"id");
    group->name.Assign(u"name");
    if (i % 5 != 0) group->email.Assign(u"group@example.com");
    ASSERT_EQ(S_OK, groups.Append(group));
  }
  EXPECT_EQ(40u, pairs.GetCount());
  // This array is emptied by hand and pairs by its destructor, so both ways of deleting are run.
  groups.DeleteAll();
  EXPECT_EQ(0u, groups.GetCount());

  void* record = nullptr;
  // Creates and deletes a record through the untyped functions of the root node. The void pointer
  // must be cast to the type of the table it came from.
  ASSERT_EQ(S_OK, JsonParsingMappingTable<GroupDetail>::GetRootTable()->nodes[0].create_object(&record));
  static_cast<GroupDetail*>(record)->email.Assign(u"x@example.com");
  EXPECT_EQ(S_OK, JsonParsingMappingTable<GroupDetail>::GetRootTable()->nodes[0].delete_object(&record));
  EXPECT_EQ(nullptr, record);
  // The same round through the typed functions; a new record starts with all its texts null.
  GroupDetail* typed = nullptr;
  ASSERT_EQ(S_OK, JsonParsingMappingTable<GroupDetail>::CreateInstanceForParsing(&typed));
  EXPECT_TRUE(typed->id.IsNull() && typed->name.IsNull() && typed->email.IsNull());
  EXPECT_EQ(S_OK, JsonParsingMappingTable<GroupDetail>::DeleteParsedObject(&typed));
  EXPECT_EQ(nullptr, typed);
  EXPECT_EQ(E_INVALIDARG, JsonParsingMappingTable<GroupDetail>::DeleteParsedObject(nullptr));
}

}  // namespace
