// The extension set without descriptors: records, clearing and reuse,
// release, whole-set merge, the parser with a finder, packed runs and the
// number window of serialisation.
#include <string>

#include "pb_test_util.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/extension_set.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/unknown_field_set.h"
#include "protobuf/wire_format.h"

namespace pb = vorlix::protobuf;
using pb::internal::ExtensionInfo;
using pb::internal::ExtensionSet;
using pbtest::Bytes;
using pbtest::CaptureLog;
using WFL = pb::WireFormatLite;

namespace {

// Writes the part of the set between start and end through both serialisers, the array one and the
// stream one, and expects equal bytes. The buffer is sized by ByteSize() for the whole set, so it
// is cut to what the window really wrote. ByteSize() also has to run first because both writers
// use the sizes it caches.
std::string Serialize(const ExtensionSet& set, int start, int end) {
  const int size = set.ByteSize();
  std::string array_form(static_cast<size_t>(size), '\0');
  pb::uint8* last = set.SerializeWithCachedSizesToArray(start, end, reinterpret_cast<pb::uint8*>(array_form.data()));
  array_form.resize(static_cast<size_t>(last - reinterpret_cast<pb::uint8*>(array_form.data())));
  std::string stream_form;
  {
    // The block destroys both streams before the comparison. The coded stream may still hold
    // unused buffer space until then, which would leave extra bytes at the end of the string.
    pb::io::StringOutputStream output(&stream_form);
    pb::io::CodedOutputStream coded(&output);
    set.SerializeWithCachedSizes(start, end, &coded);
  }
  EXPECT_EQ(stream_form, array_form);
  return array_form;
}

// Knows one enum extension (valid values 1 and 2), packed or not.
class EnumFinder : public pb::internal::ExtensionFinder {
 public:
  explicit EnumFinder(bool packed) : packed_(packed) {}
  bool Find(int number, ExtensionInfo* output) override {
    // Any other number is reported as not found, which sends that field to the skipper and so into
    // the unknown set.
    if (number != 1500) return false;
    output->type = WFL::TYPE_ENUM;
    output->is_repeated = true;
    output->is_packed = packed_;
    output->enum_validity_check.func = [](const void*, int value) { return value == 1 || value == 2; };
    return true;
  }

 private:
  bool packed_;
};

// Feeds tagged fields to the set until ReadTag gives 0, which is what it returns at the end of the
// input. A field that ParseField rejects stops the loop with false, and whatever was stored before
// it stays in the set.
bool Parse(ExtensionSet* set, pb::internal::ExtensionFinder* finder, pb::UnknownFieldSet* unknown,
           const std::string& bytes) {
  pb::io::CodedInputStream input(reinterpret_cast<const pb::uint8*>(bytes.data()), static_cast<int>(bytes.size()));
  pb::UnknownFieldSetFieldSkipper skipper(unknown);
  for (pb::uint32 tag; (tag = input.ReadTag()) != 0;) {
    if (!set->ParseField(tag, &input, finder, &skipper)) return false;
  }
  return true;
}

TEST(ExtensionSet, ClearedSingularRecordReadsTheDefaultAndIsReused) {
  ExtensionSet set;
  set.SetInt64(1000, WFL::TYPE_SINT64, -5, nullptr);
  set.ClearExtension(1000);
  EXPECT_FALSE(set.Has(1000));
  EXPECT_EQ(set.GetInt64(1000, 42), 42);
  // Clearing keeps the record and only marks it cleared, so Has is false and the size is 0 while
  // the count stays at 1. Setting the number again takes the same record.
  EXPECT_EQ(set.NumRecords(), 1);
  EXPECT_EQ(set.ByteSize(), 0);
  set.SetInt64(1000, WFL::TYPE_SINT64, -5, nullptr);
  EXPECT_EQ(set.NumRecords(), 1);
  // The tag is 1000 * 8 + 0 = 8000, written as C0 3E, and zigzag turns -5 into 9. The end
  // 536870912 is 2^29, one past the largest field number.
  EXPECT_EQ(Serialize(set, 1000, 536870912), Bytes({0xC0, 0x3E, 0x09}));
}

TEST(ExtensionSet, ReleaseMessageRemovesTheRecord) {
  ExtensionSet set;
  auto* part = static_cast<pb::UninterpretedOption_NamePart*>(
      set.MutableMessage(1001, WFL::TYPE_MESSAGE, pb::UninterpretedOption_NamePart::default_instance(), nullptr));
  part->set_name_part("n");
  // Both fields of NamePart are required, so the set stays uninitialised until the second one is
  // written as well.
  EXPECT_FALSE(set.IsInitialized());
  part->set_is_extension(true);
  EXPECT_TRUE(set.IsInitialized());
  EXPECT_EQ(Serialize(set, 1000, 536870912), Bytes({0xCA, 0x3E, 0x05, 0x0A, 0x01, 'n', 0x10, 0x01}));
  // Release hands the object over to the caller, so the unique_ptr has to delete it. Unlike
  // clearing, it also drops the record, and the count falls to 0.
  std::unique_ptr<pb::MessageLite> released(set.ReleaseMessage(1001));
  EXPECT_EQ(released.get(), part);
  EXPECT_FALSE(set.Has(1001));
  EXPECT_EQ(set.NumRecords(), 0);
  EXPECT_EQ(set.ReleaseMessage(1001), nullptr);
}

TEST(ExtensionSet, MergeAppendsRepeatedSetsSingularAndSkipsCleared) {
  ExtensionSet from;
  from.AddString(1002, WFL::TYPE_STRING, nullptr)->assign("b");
  from.AddInt32(1003, WFL::TYPE_INT32, true, 3, nullptr);
  from.SetString(1004, WFL::TYPE_BYTES, "new", nullptr);
  from.MutableMessage(1005, WFL::TYPE_MESSAGE, pb::FileOptions::default_instance(), nullptr);
  from.ClearExtension(1005);
  ExtensionSet to;
  to.AddString(1002, WFL::TYPE_STRING, nullptr)->assign("a");
  to.SetString(1004, WFL::TYPE_BYTES, "old", nullptr);
  to.MergeFrom(from);
  EXPECT_EQ(to.ExtensionSize(1002), 2);
  EXPECT_EQ(to.GetRepeatedString(1002, 1), "b");
  EXPECT_EQ(to.GetRepeatedInt32(1003, 0), 3);
  EXPECT_EQ(to.GetString(1004, ""), "new");
  EXPECT_FALSE(to.Has(1005));
  // The records are 1002, 1003 and 1004. The cleared 1005 still has a record in the source, but
  // the merge doesn't create one for it here.
  EXPECT_EQ(to.NumRecords(), 3);
}

TEST(ExtensionSet, PackedEnumDropsUnknownValuesUnpackedKeepsThem) {
  {
    EnumFinder finder(true);
    ExtensionSet set;
    pb::UnknownFieldSet unknown;
    // The tag is 1500 * 8 + 2 = 12002, written as E2 5D, followed by a run of three bytes: 1, 7
    // and 2. The 7 fails the validity check and vanishes without reaching the unknown set, so the
    // run is written back with length 2.
    ASSERT_TRUE(Parse(&set, &finder, &unknown, Bytes({0xE2, 0x5D, 0x03, 0x01, 0x07, 0x02})));
    ASSERT_EQ(set.ExtensionSize(1500), 2);
    EXPECT_EQ(set.GetRepeatedEnum(1500, 1), 2);
    EXPECT_TRUE(unknown.empty());
    EXPECT_EQ(Serialize(set, 1000, 536870912), Bytes({0xE2, 0x5D, 0x02, 0x01, 0x02}));
    // A truncated run fails.
    ExtensionSet cut;
    // The length promises three bytes but one follows.
    EXPECT_FALSE(Parse(&cut, &finder, &unknown, Bytes({0xE2, 0x5D, 0x03, 0x01})));
  }
  {
    EnumFinder finder(false);
    ExtensionSet set;
    pb::UnknownFieldSet unknown;
    // Here the tags have wire type 0, 1500 * 8 = 12000 or E0 5D, one for each value. The rejected
    // 7 is kept as an unknown varint under 1500, and 08 05 is field 1, which the finder doesn't
    // know.
    ASSERT_TRUE(Parse(&set, &finder, &unknown, Bytes({0xE0, 0x5D, 0x01, 0xE0, 0x5D, 0x07, 0x08, 0x05})));
    EXPECT_EQ(set.ExtensionSize(1500), 1);
    ASSERT_EQ(unknown.field_count(), 2);
    EXPECT_EQ(unknown.field(0).number(), 1500);
    EXPECT_EQ(unknown.field(0).varint(), 7u);
    EXPECT_EQ(unknown.field(1).number(), 1);
  }
}

TEST(ExtensionSet, EmptyPackedRecordWritesNothingAndTheWindowSkipsLowNumbers) {
  ExtensionSet set;
  set.AddInt32(1100, WFL::TYPE_INT32, true, 1, nullptr);
  // The record stays with no elements. A packed field in that state must write neither tag nor
  // length, so 1100 is absent from the bytes below.
  set.RemoveLast(1100);
  set.SetBool(5, WFL::TYPE_BOOL, true, nullptr);
  set.SetBool(1200, WFL::TYPE_BOOL, true, nullptr);
  EXPECT_EQ(Serialize(set, 1000, 536870912), Bytes({0x80, 0x4B, 0x01}));
  EXPECT_EQ(Serialize(set, 0, 1000), Bytes({0x28, 0x01}));
}

TEST(ExtensionSet, IndexedAccessWithoutARecordIsACheck) {
  ExtensionSet set;
  std::string fatal;
  CaptureLog([&] { set.GetRepeatedInt32(7, 0); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: iter != extensions_.end(): Index out-of-bounds (field is empty).");
  CaptureLog([&] { set.MutableRawRepeatedField(7); }, &fatal);
  EXPECT_EQ(fatal, "CHECK failed: iter != extensions_.end(): no extension numbered 7");
}

}  // namespace
