// The typed property helpers over a local store opened through the bound
// library.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mapi_utilities/property_helpers.h"
#include "mapiprops_support.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "utilities/core/co_task_mem_string.h"

namespace mapiprops {
namespace {

constexpr GUID kTestSet = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
// Each type has an id of its own, so a test can write several values to the same folder without
// one replacing another.
constexpr ULONG kLong = PROP_TAG(PT_LONG, 0x6701);
constexpr ULONG kText = PROP_TAG(PT_UNICODE, 0x6702);
constexpr ULONG kText8 = PROP_TAG(PT_STRING8, 0x6703);
constexpr ULONG kTime = PROP_TAG(PT_SYSTIME, 0x6704);
constexpr ULONG kBool = PROP_TAG(PT_BOOLEAN, 0x6705);
constexpr ULONG kBinary = PROP_TAG(PT_BINARY, 0x6706);
constexpr ULONG kGuid = PROP_TAG(PT_CLSID, 0x6707);
constexpr ULONG kShort = PROP_TAG(PT_I2, 0x6708);
constexpr ULONG kList = PROP_TAG(PT_MV_UNICODE, 0x6709);

class PropertyHelpersTest : public BoundTest {
 protected:
  // The base comes first because the store is opened through the library it binds. If the store or
  // folder cannot be made, the ASSERT ends the set-up and the test body is not run.
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("props.db");
    ASSERT_TRUE(store_);
    root_ = RootOf(store_.get());
    folder_object_ = AddFolder(root_.get(), u"Props");
    ASSERT_TRUE(folder_object_);
  }
  // References are dropped in the reverse order of their creation and before the base tears down,
  // so that none of them outlives the binding.
  void TearDown() override {
    folder_object_.Release();
    root_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  IMAPIProp* prop() { return folder_object_.get(); }

  // Returns an empty list on a failed read of whatever kind, so an absent property and a real
  // error look the same to the caller. The texts are copied before the one call that frees the
  // value together with its strings.
  std::vector<std::u16string> List() {
    LPSPropValue value = nullptr;
    std::vector<std::u16string> texts;
    if (FAILED(Mapi().HrGetOneProp(prop(), kList, &value))) return texts;
    for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) texts.emplace_back(value->Value.MVszW.lppszW[i]);
    Mapi().MAPIFreeBuffer(value);
    return texts;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
  RefPtr<IMAPIFolder> folder_object_;
};

TEST_F(PropertyHelpersTest, SettersRefuseATagOfAnotherTypeANullObjectAndANullValue) {
  const FILETIME time{1, 2};
  const SBinary binary{1, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("x"))};
  // One setter with its value already bound, leaving object and tag open. The loop can then try
  // wrong tags, a null object and the right tag on each setter alike.
  struct Case {
    const char* name;
    std::function<HRESULT(IMAPIProp*, ULONG)> set;
    ULONG right_tag;
  };
  const std::vector<Case> cases = {
      {"String", [](IMAPIProp* p, ULONG t) { return SetPropertyString(p, t, u"a"); }, kText},
      {"StringEmpty", [](IMAPIProp* p, ULONG t) { return SetPropertyStringEmpty(p, t, nullptr); }, kText},
      {"StringA", [](IMAPIProp* p, ULONG t) { return SetPropertyStringA(p, t, "a"); }, kText8},
      {"Time", [&](IMAPIProp* p, ULONG t) { return SetPropertyTime(p, t, &time); }, kTime},
      {"Bool", [](IMAPIProp* p, ULONG t) { return SetPropertyBool(p, t, true); }, kBool},
      {"Long", [](IMAPIProp* p, ULONG t) { return SetPropertyLong(p, t, 7); }, kLong},
      {"Binary", [&](IMAPIProp* p, ULONG t) { return SetPropertyBinary(p, t, &binary); }, kBinary},
      {"Guid", [](IMAPIProp* p, ULONG t) { return SetPropertyGuid(p, t, &kTestSet); }, kGuid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same id under every other type of the table is refused.
    for (const Case& other : cases) {
      // String and StringEmpty share kText, so the tags are compared and not the names. Otherwise
      // each of the two would be expected to refuse a tag that is right for it.
      if (other.right_tag != c.right_tag) {
        EXPECT_EQ(E_INVALIDARG, c.set(prop(), other.right_tag));
      }
    }
    EXPECT_EQ(E_INVALIDARG, c.set(nullptr, c.right_tag));
    // The same call with the right tag succeeds, so the refusals above come from the tag or the
    // null object and not from the value.
    EXPECT_EQ(S_OK, c.set(prop(), c.right_tag));
  }
  // The plain string setter refuses a null text, whereas SetPropertyStringEmpty accepted one in
  // the table above.
  EXPECT_EQ(E_INVALIDARG, SetPropertyString(prop(), kText, nullptr));
  EXPECT_EQ(E_INVALIDARG, SetPropertyTime(prop(), kTime, nullptr));
  EXPECT_EQ(E_INVALIDARG, SetPropertyBinary(prop(), kBinary, nullptr));
  EXPECT_EQ(E_INVALIDARG, SetPropertyGuid(prop(), kGuid, nullptr));
}

TEST_F(PropertyHelpersTest, ValuesWrittenAreReadBackByBothGetterForms) {
  // The two halves differ and neither is zero, so swapping or dropping one of them would show in
  // the comparison.
  const FILETIME time{0x89ABCDEF, 0x01D9F000};
  // The last byte is zero, so the value comes back whole only if its length is taken from cb and
  // not from a terminator.
  BYTE bytes[3] = {0x01, 0xAB, 0x00};
  const SBinary binary{3, bytes};
  ASSERT_EQ(S_OK, SetPropertyString(prop(), kText, u"Gr\u00FC\u00DFe"));
  ASSERT_EQ(S_OK, SetPropertyStringA(prop(), kText8, "true"));
  ASSERT_EQ(S_OK, SetPropertyTime(prop(), kTime, &time));
  ASSERT_EQ(S_OK, SetPropertyBool(prop(), kBool, true));
  ASSERT_EQ(S_OK, SetPropertyLong(prop(), kLong, -42));
  ASSERT_EQ(S_OK, SetPropertyBinary(prop(), kBinary, &binary));
  ASSERT_EQ(S_OK, SetPropertyGuid(prop(), kGuid, &kTestSet));
  // The short is written directly with HrSetOneProp, and only its reading goes through a typed
  // helper.
  SPropValue short_value{};
  short_value.ulPropTag = kShort;
  short_value.Value.i = -3;
  ASSERT_EQ(S_OK, Mapi().HrSetOneProp(prop(), &short_value));

  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetPropertyString(prop(), kText, text.Receive()));
  EXPECT_EQ(std::u16string(u"Gr\u00FC\u00DFe"), text.get());
  bool found = false;
  ASSERT_EQ(S_OK, GetPropertyString(prop(), kText, &found, text.Receive()));
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(u"Gr\u00FC\u00DFe"), text.get());
  CoTaskMemStringA narrow;
  ASSERT_EQ(S_OK, GetPropertyStringA(prop(), kText8, narrow.Receive()));
  EXPECT_STREQ("true", narrow.get());
  FILETIME read_time{};
  ASSERT_EQ(S_OK, GetPropertyTime(prop(), kTime, &read_time));
  EXPECT_EQ(0, std::memcmp(&time, &read_time, sizeof(time)));
  // Cleared between the two reads, or the second comparison would pass on what the first getter
  // left behind. The number below is reset to 0 for the same reason.
  read_time = FILETIME{};
  ASSERT_EQ(S_OK, GetPropertyTime(prop(), kTime, &found, &read_time));
  EXPECT_EQ(0, std::memcmp(&time, &read_time, sizeof(time)));
  bool flag = false;
  ASSERT_EQ(S_OK, GetPropertyBool(prop(), kBool, &found, &flag));
  EXPECT_TRUE(found && flag);
  LONG number = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(prop(), kLong, &number));
  EXPECT_EQ(-42, number);
  number = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(prop(), kLong, &found, &number));
  EXPECT_EQ(-42, number);
  short small = 0;
  ASSERT_EQ(S_OK, GetPropertyShort(prop(), kShort, &found, &small));
  EXPECT_EQ(-3, small);
  SBinaryPtr read_binary;
  ASSERT_EQ(S_OK, GetPropertyBinary(prop(), kBinary, &read_binary));
  // An ASSERT, because the comparison after it reads three bytes and must not run on a shorter
  // buffer.
  ASSERT_EQ(3u, read_binary.cb);
  EXPECT_EQ(0, std::memcmp(bytes, read_binary.lpb, 3));
  GUID guid{};
  ASSERT_EQ(S_OK, GetPropertyGuid(prop(), kGuid, &found, &guid));
  EXPECT_TRUE(found && guid == kTestSet);

  // A null value writes an empty text.
  ASSERT_EQ(S_OK, SetPropertyStringEmpty(prop(), kText, nullptr));
  // The required getter succeeds here, so the property exists and holds an empty text. A deleted
  // property would have given MAPI_E_NOT_FOUND.
  ASSERT_EQ(S_OK, GetPropertyString(prop(), kText, text.Receive()));
  EXPECT_EQ(std::u16string(), text.get());
}

TEST_F(PropertyHelpersTest, MissingPropertyFailsTheRequiredGettersAndIsNotFoundForTheOptionalOnes) {
  // A bare id that the fixture's tags do not use. PROP_TAG puts it in the upper 16 bits and the
  // type in the lower ones, so PROP_TAG(PT_LONG, missing) is 0x67500003 and each getter is asked
  // with a type it accepts.
  const ULONG missing = 0x6750;
  CoTaskMemStringW text;
  CoTaskMemStringA narrow;
  FILETIME time{};
  LONG number = 5;
  SBinaryPtr binary;
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetPropertyString(prop(), PROP_TAG(PT_UNICODE, missing), text.Receive()));
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetPropertyStringA(prop(), PROP_TAG(PT_STRING8, missing), narrow.Receive()));
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetPropertyTime(prop(), PROP_TAG(PT_SYSTIME, missing), &time));
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetPropertyLong(prop(), PROP_TAG(PT_LONG, missing), &number));
  // The number started at 5, so the 0 shows that the required getter resets its output even though
  // it fails.
  EXPECT_EQ(0, number);
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetPropertyBinary(prop(), PROP_TAG(PT_BINARY, missing), &binary));

  struct Case {
    const char* name;
    std::function<HRESULT(bool*)> get;
  };
  // These start at values other than false and zero, so the checks after the loop can tell a
  // cleared output from an untouched one.
  bool flag = true;
  short small = 1;
  GUID guid{};
  // The lambdas capture the outputs by reference, so what the getters write can still be inspected
  // after the loop.
  const std::vector<Case> cases = {
      {"String", [&](bool* f) { return GetPropertyString(prop(), PROP_TAG(PT_UNICODE, missing), f, text.Receive()); }},
      {"Time", [&](bool* f) { return GetPropertyTime(prop(), PROP_TAG(PT_SYSTIME, missing), f, &time); }},
      {"Bool", [&](bool* f) { return GetPropertyBool(prop(), PROP_TAG(PT_BOOLEAN, missing), f, &flag); }},
      {"Long", [&](bool* f) { return GetPropertyLong(prop(), PROP_TAG(PT_LONG, missing), f, &number); }},
      {"Short", [&](bool* f) { return GetPropertyShort(prop(), PROP_TAG(PT_I2, missing), f, &small); }},
      {"Binary", [&](bool* f) { return GetPropertyBinary(prop(), PROP_TAG(PT_BINARY, missing), f, &binary); }},
      {"Guid", [&](bool* f) { return GetPropertyGuid(prop(), PROP_TAG(PT_CLSID, missing), f, &guid); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to true anew for each getter, so a getter that left it alone would fail the check below.
    bool found = true;
    EXPECT_EQ(S_OK, c.get(&found));
    EXPECT_FALSE(found);
    // The found pointer is mandatory. Without it the caller could not tell an absent property from
    // a cleared value, as both come with S_OK.
    EXPECT_EQ(E_INVALIDARG, c.get(nullptr));
  }
  EXPECT_EQ(nullptr, text.get());
  EXPECT_FALSE(flag);
  EXPECT_EQ(0, small);
}

TEST_F(PropertyHelpersTest, ValueOfAnotherTypeAndWrongGetterTypes) {
  ASSERT_EQ(S_OK, SetPropertyString(prop(), kText, u"text"));
  LONG number = 0;
  bool found = true;
  // The tag is 0x67020003: the id under which the text is stored, with the type of a long. It
  // satisfies the getter's own type check, so the mismatch comes to light only when the stored
  // value is read.
  EXPECT_EQ(MAPI_E_UNEXPECTED_TYPE, GetPropertyLong(prop(), PROP_TAG(PT_LONG, PROP_ID(kText)), &number));
  // A value of the wrong type is an error for the optional form as well. Only a property that is
  // absent is reported as S_OK with found set to false.
  EXPECT_EQ(MAPI_E_UNEXPECTED_TYPE, GetPropertyLong(prop(), PROP_TAG(PT_LONG, PROP_ID(kText)), &found, &number));
  EXPECT_FALSE(found);
  // A getter asked with a tag of another type refuses before reading.
  CoTaskMemStringW text;
  // Here the tag's type does not fit the getter itself, which gives E_INVALIDARG and not the
  // MAPI_E_UNEXPECTED_TYPE of a stored value that does not match.
  EXPECT_EQ(E_INVALIDARG, GetPropertyString(prop(), kLong, text.Receive()));
  EXPECT_EQ(E_INVALIDARG, GetPropertyLong(prop(), kText, &number));
  EXPECT_EQ(E_INVALIDARG, GetPropertyString(nullptr, kText, text.Receive()));
  EXPECT_EQ(E_INVALIDARG, GetPropertyString(prop(), kText, static_cast<char16_t**>(nullptr)));
}

TEST_F(PropertyHelpersTest, LargeTextAndBinaryAreReadThroughTheStream) {
  std::u16string large(100000, u'x');
  // The letters repeat every 26 places, so index 27 holds 'b', and a piece lost or misplaced in
  // the stream would normally break the comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char16_t>(u'a' + i % 26);
  // The very last character needs both of its bytes, since U+20AC does not fit in one. This
  // catches a read that stops short or narrows the text.
  large[99999] = u'\u20AC';
  ASSERT_EQ(S_OK, SetPropertyString(prop(), kText, large.c_str()));
  std::vector<BYTE> bytes(100 * 1024);
  // The cast keeps the low eight bits: index 0 gives 3, index 36 gives 255, and index 37 gives 262
  // - 256 = 6. The pattern runs through all 256 byte values, zero included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
  const SBinary binary{static_cast<ULONG>(bytes.size()), bytes.data()};
  ASSERT_EQ(S_OK, SetPropertyBinary(prop(), kBinary, &binary));
  // Too large for one read of the store.
  LPSPropValue direct = nullptr;
  // This is the precondition of the test: a direct read has to fail for size. If the store
  // returned the value here, the getters below could succeed without using the stream.
  ASSERT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, Mapi().HrGetOneProp(prop(), kText, &direct));

  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetPropertyString(prop(), kText, text.Receive()));
  EXPECT_EQ(large, std::u16string(text.get()));
  bool found = false;
  ASSERT_EQ(S_OK, GetPropertyString(prop(), kText, &found, text.Receive()));
  EXPECT_TRUE(found);
  EXPECT_EQ(large, std::u16string(text.get()));
  SBinaryPtr read;
  ASSERT_EQ(S_OK, GetPropertyBinary(prop(), kBinary, &read));
  ASSERT_EQ(bytes.size(), read.cb);
  EXPECT_EQ(0, std::memcmp(bytes.data(), read.lpb, bytes.size()));
}

TEST_F(PropertyHelpersTest, NamedPropertyTagsAreCreatedOnceAndReused) {
  ULONG tag = 0;
  // The upper half, 0x8501, is the number that names the property within the set, and the lower
  // half, 0x0003, is PT_LONG. The returned tag keeps the type but carries an id chosen by the
  // store, so only its range is checked.
  ASSERT_EQ(S_OK, GetNamedPropertyTag(prop(), &kTestSet, 0x85010003, &tag));
  EXPECT_GE(PROP_ID(tag), 0x8000u);
  EXPECT_EQ(PT_LONG, PROP_TYPE(tag));
  ULONG again = 0;
  ASSERT_EQ(S_OK, GetNamedPropertyTag(prop(), &kTestSet, 0x85010003, &again));
  EXPECT_EQ(tag, again);
  // The same name under another type keeps its id.
  ASSERT_EQ(S_OK, GetNamedPropertyTag(prop(), &kTestSet, 0x8501001F, &again));
  // 0x8501001F has the same upper half as before and PT_UNICODE below it. The id therefore belongs
  // to the name alone, and the type is added to it for each request.
  EXPECT_EQ(PROP_TAG(PT_UNICODE, PROP_ID(tag)), again);
  ULONG named = 0;
  ASSERT_EQ(S_OK, GetNamedPropertyTag(prop(), &kTestSet, u"Migration-State", PT_UNICODE, &named));
  // A text name and a numeric name in the same set are separate names, so they get separate ids.
  EXPECT_NE(PROP_ID(named), PROP_ID(tag));
  EXPECT_EQ(PT_UNICODE, PROP_TYPE(named));
  // The name is really in the store: a second object of the store sees it.
  ASSERT_EQ(S_OK, GetNamedPropertyTag(store_.get(), &kTestSet, u"Migration-State", PT_UNICODE, &again));
  EXPECT_EQ(named, again);
  EXPECT_EQ(E_INVALIDARG, GetNamedPropertyTag(nullptr, &kTestSet, 0x85010003, &again));
  EXPECT_EQ(E_INVALIDARG, GetNamedPropertyTag(prop(), nullptr, 0x85010003, &again));
  EXPECT_EQ(E_INVALIDARG, GetNamedPropertyTag(prop(), &kTestSet, nullptr, PT_LONG, &again));
  // Before the refused calls this still held the tag found through the store, so the 0 shows that
  // a refusal clears the output.
  EXPECT_EQ(0u, again);
}

TEST_F(PropertyHelpersTest, NamedPropertyTagFailsAtTheNameQuota) {
  // With room for a single name, "First" uses up the quota, and the two later names have nowhere
  // to go.
  RefPtr<IMsgStore> full = NewStore("full.db", {{"name_quota", 1}});
  ULONG first = 0;
  ASSERT_EQ(S_OK, GetNamedPropertyTag(full.get(), &kTestSet, u"First", PT_LONG, &first));
  // The store answers a warning and an error tag; no tag is handed out.
  ULONG tag = 0x12345678;
  // The helper turns the store's warning into a failure, so a caller that tests only for failure
  // does not go on with an unusable tag. The output is preset to a non-zero value to show that it
  // is cleared.
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetNamedPropertyTag(full.get(), &kTestSet, 0x85010003, &tag));
  EXPECT_EQ(0u, tag);
  tag = 0x12345678;
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetNamedPropertyTag(full.get(), &kTestSet, u"Second", PT_LONG, &tag));
  EXPECT_EQ(0u, tag);
  // Known names still resolve.
  ASSERT_EQ(S_OK, GetNamedPropertyTag(full.get(), &kTestSet, u"First", PT_LONG, &tag));
  EXPECT_EQ(first, tag);
}

TEST_F(PropertyHelpersTest, MultiValuedTextsAreAddedAndRemoved) {
  // The property does not exist yet, so the first addition has to create it. Later ones append at
  // the end, and a value already present, such as "Keep", is added again.
  ASSERT_EQ(S_OK, AddToMultiValuePropertyString(prop(), kList, u"Migration-1"));
  ASSERT_EQ(S_OK, AddToMultiValuePropertyString(prop(), kList, u"Keep"));
  ASSERT_EQ(S_OK, AddToMultiValuePropertyString(prop(), kList, u"Migration-2"));
  ASSERT_EQ(S_OK, AddToMultiValuePropertyString(prop(), kList, u"Keep"));
  ASSERT_EQ(S_OK, AddToMultiValuePropertyString(prop(), kList, u"migration-lower"));
  EXPECT_EQ((std::vector<std::u16string>{u"Migration-1", u"Keep", u"Migration-2", u"Keep", u"migration-lower"}),
            List());
  // Prefix removal is case-sensitive and takes only values starting with it.
  ASSERT_EQ(S_OK, RemoveFromMultiValuePropertyString(prop(), kList, u"Migration-", true));
  // The values that remain keep their order and their duplicates.
  EXPECT_EQ((std::vector<std::u16string>{u"Keep", u"Keep", u"migration-lower"}), List());
  // Exact removal takes every equal value, not a value it is a prefix of.
  ASSERT_EQ(S_OK, RemoveFromMultiValuePropertyString(prop(), kList, u"Kee", false));
  // "Kee" equals none of the three values left, so nothing is removed and the call still succeeds.
  EXPECT_EQ(3u, List().size());
  ASSERT_EQ(S_OK, RemoveFromMultiValuePropertyString(prop(), kList, u"Keep", false));
  EXPECT_EQ(std::vector<std::u16string>{u"migration-lower"}, List());
  // Removing the last value deletes the property.
  ASSERT_EQ(S_OK, RemoveFromMultiValuePropertyString(prop(), kList, u"migration-lower", false));
  // Read directly and not through List(), which returns an empty list for an empty property, an
  // absent one and a failed read alike.
  LPSPropValue value = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, Mapi().HrGetOneProp(prop(), kList, &value));
  // The property is already gone at this point, and removing a value from it still counts as
  // success.
  EXPECT_EQ(S_OK, RemoveFromMultiValuePropertyString(prop(), kList, u"absent", false));
  // kText is a single-valued text tag, so its type alone is enough for the refusal.
  EXPECT_EQ(E_INVALIDARG, AddToMultiValuePropertyString(prop(), kText, u"x"));
  EXPECT_EQ(E_INVALIDARG, AddToMultiValuePropertyString(prop(), kList, nullptr));
  EXPECT_EQ(E_INVALIDARG, RemoveFromMultiValuePropertyString(nullptr, kList, u"x", true));
}

TEST_F(PropertyHelpersTest, EntryIdsAndDeletion) {
  SPropValue* value = nullptr;
  // On success the caller owns the returned value and releases it with MAPIFreeBuffer.
  ASSERT_EQ(S_OK, GetEntryIdProperty(prop(), &value));
  // An entry id is binary and may contain zero bytes, so the string is built from pointer and
  // length.
  EXPECT_EQ(EntryIdOf(prop()), std::string(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb));
  Mapi().MAPIFreeBuffer(value);
  // An object of properties only has no entry id.
  using CreatePropFn = HRESULT (*)(const IID*, void*, void*, void*, void*, IMAPIProp**);
  RefPtr<IMAPIProp> bare;
  // The entry point is cast to its signature before the call. The object it creates belongs to no
  // store, which is why it has no entry id.
  ASSERT_EQ(S_OK, reinterpret_cast<CreatePropFn>(Mapi().CreateIProp)(&IID_IMAPIProp, nullptr, nullptr, nullptr, nullptr,
                                                                    bare.Receive()));
  // At this point value still holds the pointer freed above. The null expected below shows that
  // the optional form overwrites it when nothing is found, so a caller that frees it afterwards
  // does not free it twice.
  bool found = true;
  EXPECT_EQ(S_OK, TryGetEntryIdProperty(bare.get(), &found, &value));
  EXPECT_FALSE(found);
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(MAPI_E_NOT_FOUND, GetEntryIdProperty(bare.get(), &value));
  EXPECT_EQ(E_INVALIDARG, GetEntryIdProperty(nullptr, &value));

  // The property is written first, so that its absence at the end is the work of the deletion.
  ASSERT_EQ(S_OK, SetPropertyLong(prop(), kLong, 1));
  ASSERT_EQ(S_OK, DeleteOneProperty(prop(), kLong));
  bool present = true;
  LONG number = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(prop(), kLong, &present, &number));
  EXPECT_FALSE(present);
}

TEST_F(PropertyHelpersTest, EveryReadIsTracedAsTagAndValue) {
  ASSERT_EQ(S_OK, SetPropertyString(prop(), PR_SUBJECT_W, u"Quarterly report"));
  ASSERT_EQ(S_OK, SetPropertyLong(prop(), kLong, 12));
  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetPropertyString(prop(), PR_SUBJECT_W, text.Receive()));
  LONG number = 0;
  ASSERT_EQ(S_OK, GetPropertyLong(prop(), kLong, &number));
  // The tag's id and type are traced separately: PR_SUBJECT_W has id 0x0037, and kLong has 0x6701.
  // A count of exactly one means that the read is traced once and that the setter above adds no
  // such line.
  EXPECT_EQ(1u, trace_.LinesWith("PROP_ID(0x0037)=PT_UNICODE(\"Quarterly report\")").size());
  EXPECT_EQ(1u, trace_.LinesWith("PROP_ID(0x6701)=PT_LONG(12)").size());
}

}  // namespace
}  // namespace mapiprops
