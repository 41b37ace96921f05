// The identity of a calendar event: global object ids read from bytes and
// from store items, ids built from UIDs, their hex and clean forms, the
// service event ids of UIDs and newly created ids.
#include "sync/calendar/global_object_id_helper.h"

#include <cctype>
#include <cstring>
#include <string>

#include "../mapiprops/mapiprops_support.h"
#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/guid.h"
#include "platform/machine_time_zone.h"
#include "platform/registry.h"
#include "platform/system_time.h"
#include "recurrence_test_support.h"
#include "utilities/core/alphabet_encoder.h"
#include "utilities/date_time.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace mapiprops {
namespace {

// Checks GlobalObjectIdHelper by building ids byte by byte in the test and comparing them with
// what the helper reads, writes and encodes. OutlookId, WithDate and VCalId make the input, while
// small readers such as Uid, EventId and GlobalId turn the helper's out-parameters into strings
// and byte vectors that compare easily. A helper takes its identity once, so the tests make a new
// one for each input and reuse one only to show what a used or still free helper answers. Clock,
// machine zone and the registry's UID domain are settings outside the helper; the fixture puts the
// first two back after each test.
const std::string kClassIdHex = "040000008200E00074C5B7101A82E008";

// A clean id of the Outlook form as Outlook makes them: class id, no date,
// a creation time, the tag and a GUID (60 bytes).
Bytes OutlookId() {
  // By offset: class id 0-15, date 16-19, creation time 20-27, eight zero bytes 28-35, size 36-39,
  // tag 40-43, GUID 44-59. The size 14000000 is little-endian 20, the 4 bytes of the tag plus the
  // 16 of the GUID.
  return FromHex(kClassIdHex + "00000000" + "80E3E7A9D5C6DA01" + "0000000000000000" + "14000000" + "3FC51DF2" +
                 "00112233445566778899AABBCCDDEEFF");
}

Bytes WithDate(Bytes id, uint16_t year, uint8_t month, uint8_t day) {
  // The year is stored high byte first, unlike the little-endian size field: 2024 is 0x07E8 and
  // gives 07 E8. The id must have at least 20 bytes, as the writes are not checked. It is taken by
  // value, so the caller's id keeps its own date.
  id[16] = static_cast<BYTE>(year >> 8);
  id[17] = static_cast<BYTE>(year);
  id[18] = month;
  id[19] = day;
  return id;
}

// The vCal form of a UTF-8 UID.
Bytes VCalId(const std::string& uid_utf8) {
  // The class id and 20 zero bytes (40 digits) fill offsets 0-35, so the size field pushed next
  // lands at 36, the same place as in the Outlook form.
  Bytes id = FromHex(kClassIdHex + std::string(40, '0'));
  // The 13 extra bytes are the 8 of the marker, the 4 after it and the closing zero. For "abc" the
  // size is 16, and the whole id is 36 + 4 + 16 = 56 bytes.
  const uint32_t size = static_cast<uint32_t>(uid_utf8.size()) + 13;
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<BYTE>(size >> (8 * i)));
  for (char c : std::string("vCal-Uid")) id.push_back(static_cast<BYTE>(c));
  for (BYTE b : {1, 0, 0, 0}) id.push_back(b);
  for (char c : uid_utf8) id.push_back(static_cast<BYTE>(c));
  id.push_back(0);
  return id;
}

// The text of a task-memory string, which is freed.
std::string Take(char16_t* text) {
  CoTaskMemStringW holder(text);
  // A null pointer becomes a visible "<null>", so a missing text cannot pass for an empty one in a
  // comparison.
  return holder.IsNull() ? std::string("<null>") : Utf16ToUtf8(holder.get());
}

// Returns a copy, so the bytes taken before a change can be compared with the buffer after it.
Bytes Contents(const ByteBuffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize()); }

std::string Uid(const GlobalObjectIdHelper& helper) {
  char16_t* uid = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. If the call fails and leaves the pointer null, the caller gets "<null>" and its own
  // comparison fails as well.
  EXPECT_EQ(S_OK, helper.GetVCalUid(&uid));
  return Take(uid);
}

std::string EventId(const GlobalObjectIdHelper& helper) {
  char16_t* id = nullptr;
  EXPECT_EQ(S_OK, helper.GetVCalEventId(&id));
  return Take(id);
}

std::string GlobalIdHex(const GlobalObjectIdHelper& helper) {
  char16_t* hex = nullptr;
  EXPECT_EQ(S_OK, helper.WriteGlobalIdHex(&hex));
  return Take(hex);
}

Bytes GlobalId(const GlobalObjectIdHelper& helper, bool clean = false) {
  ByteBuffer out;
  // One of two writers is chosen by the flag: the full id keeps an instance date, the clean one
  // has it zeroed. Both start from an empty buffer here; appending after other bytes has a test of
  // its own.
  EXPECT_EQ(S_OK, clean ? helper.WriteCleanGlobalId(&out) : helper.WriteGlobalId(&out));
  return Contents(out);
}

// Hands back the HRESULT unchecked, unlike the readers above, since S_FALSE and failures are
// expected answers in several tests.
HRESULT FromBytes(GlobalObjectIdHelper* helper, const Bytes& bytes) {
  return helper->TryInitializeFromOutlookBinary(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// "_" and the base32hex of the text's UTF-8 bytes.
std::string Encoded(const std::string& utf8) {
  char* encoded = nullptr;
  // Uses the project's own encoder, so by itself it would not reveal an encoder fault. The
  // literals "_c5h66" and "_oeu0" in the event id test tie it to values worked out independently:
  // the 24 bits of "abc" split into 12, 5, 17, 6 and 6, which are c, 5, h, 6 and 6.
  EXPECT_EQ(S_OK, Base32HexEncoder().Encode(reinterpret_cast<const BYTE*>(utf8.data()),
                                            static_cast<uint32_t>(utf8.size()), &encoded));
  const std::string text = "_" + std::string(encoded);
  CoTaskMemFree(encoded);
  return text;
}

// Gives the same time at each call, so two ids made under it can differ only in their GUID.
class FixedClock : public SystemClock {
 public:
  explicit FixedClock(uint64_t ticks) : ticks_(ticks) {}
  uint64_t NowTicks() override { return ticks_; }

 private:
  uint64_t ticks_;
};

class GlobalObjectIdTest : public BoundTest {
 protected:
  void TearDown() override {
    // A test installs the address of a clock that lives in its own body and is gone by now, so the
    // pointer is cleared first, before the base class does its own clean-up.
    SetSystemClock(nullptr);
    SetMachineTimeZoneForTesting(nullptr);
    BoundTest::TearDown();
  }
  // The administrator's calendar UID domain.
  static void SetUidDomain(const char16_t* domain) {
    RegistryKey other;
    // A failed ASSERT returns from this function only; the test that called it goes on with the
    // default domain still in force.
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &other));
    ASSERT_EQ(ERROR_SUCCESS, other.SetString(kCalendarUidDomainValueName, domain));
  }
};

TEST_F(GlobalObjectIdTest, IdsReadFromBytes) {
  // 16 bytes of class id and 24 of zeros make 40, exactly the header up to the end of the size
  // field, with no data behind it.
  const Bytes forty = FromHex(kClassIdHex + std::string(48, '0'));  // size field 0
  const Bytes clean = OutlookId();
  const Bytes exception = WithDate(clean, 2024, 3, 5);
  const Bytes vcal_abc = VCalId("abc");
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expected;
    std::string uid;  // "" when the helper stays without one
  };
  // The results separate two kinds of refusal. S_FALSE stands for a well-formed id whose UID is
  // too short or blank, E_FAIL for bytes that are no complete id. The blank UID has two
  // characters, so it fails for being white space and not for its length. The cut id keeps 45
  // bytes: the 40 of the header and five of the marker's eight characters.
  const Case cases[] = {
      {"40 bytes, size 0", forty, S_OK, ToHex(forty)},
      {"39 bytes", Bytes(forty.begin(), forty.end() - 1), E_FAIL, ""},
      {"clean Outlook id", clean, S_OK, ToHex(clean)},
      {"exception of the series", exception, S_OK, ToHex(clean)},
      {"vCal form", VCalId("event-7@example.org"), S_OK, "event-7@example.org"},
      {"vCal form, UID of one character", VCalId("x"), S_FALSE, ""},
      {"vCal form, blank UID", VCalId(" \t"), S_FALSE, ""},
      {"vCal form cut inside the marker", Bytes(vcal_abc.begin(), vcal_abc.begin() + 45), E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalObjectIdHelper helper;
    ASSERT_EQ(c.expected, FromBytes(&helper, c.bytes));
    // An id that was not taken must leave the out-pointer null as well as return E_FAIL, so a
    // caller never frees or reads a stray pointer.
    if (c.uid.empty()) {
      char16_t* uid = nullptr;
      EXPECT_EQ(E_FAIL, helper.GetVCalUid(&uid));
      EXPECT_EQ(nullptr, uid);
      continue;
    }
    EXPECT_EQ(c.uid, Uid(helper));
    // The full id comes back byte for byte, including the date of the exception, although the UID
    // checked above is that of the clean series id.
    EXPECT_EQ(c.bytes, GlobalId(helper));
  }
  EXPECT_EQ(80u, ToHex(forty).size());

  // A failed initialiser leaves the helper used.
  GlobalObjectIdHelper short_id;
  // A real failure uses the helper up: even a good id is refused afterwards. S_FALSE behaves
  // differently and leaves the helper free, as shown further down.
  ASSERT_EQ(E_FAIL, FromBytes(&short_id, Bytes(forty.begin(), forty.end() - 1)));
  EXPECT_EQ(E_FAIL, FromBytes(&short_id, clean));
  EXPECT_EQ(E_FAIL, short_id.Initialize(u"abc", nullptr));
  EXPECT_EQ(E_UNEXPECTED, short_id.CreateNewOutlookUid());

  // An exception keeps its date while its UID is that of the series.
  GlobalObjectIdHelper instance;
  ASSERT_EQ(S_OK, FromBytes(&instance, exception));
  bool is_clean = true;
  ASSERT_EQ(S_OK, instance.IsClean(&is_clean));
  EXPECT_FALSE(is_clean);
  EXPECT_EQ(clean, GlobalId(instance, true));
  DateTime date;
  ASSERT_EQ(S_OK, instance.GetInstanceDateAsDateTime(&date));
  EXPECT_EQ(DateTime::kDateOnly, date.kind());
  EXPECT_EQ("20240305", Text(date));
  GlobalObjectIdHelper series;
  ASSERT_EQ(S_OK, FromBytes(&series, clean));
  ASSERT_EQ(S_OK, series.IsClean(&is_clean));
  EXPECT_TRUE(is_clean);
  DateTime none;
  EXPECT_TRUE(FAILED(series.GetInstanceDateAsDateTime(&none)));
  EXPECT_TRUE(none.unset());

  // An empty embedded UID is traced and leaves the helper free.
  const size_t warned = trace_.LinesWith("Event with empty UID 'x' of length 1").size();
  GlobalObjectIdHelper empty_uid;
  ASSERT_EQ(S_FALSE, FromBytes(&empty_uid, VCalId("x")));
  // Compared with the count taken just before, because the table above has already traced the same
  // line for the same input.
  EXPECT_EQ(warned + 1, trace_.LinesWith("Event with empty UID 'x' of length 1").size());
  ASSERT_EQ(S_OK, empty_uid.Initialize(u"abc", nullptr));
  EXPECT_EQ("abc", Uid(empty_uid));

  // A one-character UID is accepted by Initialize after the warning.
  GlobalObjectIdHelper one_char;
  ASSERT_EQ(S_OK, one_char.Initialize(u"x", nullptr));
  EXPECT_EQ(1u, trace_.LinesWith("Too short (1) or whitespace UID 'x'").size());
  // Initialize accepts the one-character UID and writes a proper id, yet reading those same bytes
  // back gives S_FALSE. The two ways in follow different rules here.
  EXPECT_EQ(VCalId("x"), GlobalId(one_char));

  GlobalObjectIdHelper refused;
  EXPECT_EQ(E_INVALIDARG, refused.TryInitializeFromOutlookBinary(nullptr, 40));
  EXPECT_EQ(E_INVALIDARG, refused.TryInitializeFromOutlookBinary(clean.data(), 0));
  EXPECT_EQ(E_INVALIDARG, refused.Initialize(nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, refused.Initialize(u"", nullptr));
  DateTime utc_time;
  SetUtc(&utc_time, 2024, 3, 5, 10);
  // An instance date must be a date without a time. The same UID with a value made by SetDate is
  // accepted, a UTC time is refused.
  EXPECT_EQ(E_INVALIDARG, refused.Initialize(u"abc", &utc_time));
  ByteBuffer out;
  EXPECT_EQ(E_FAIL, refused.WriteGlobalId(&out));
  EXPECT_EQ(E_FAIL, refused.WriteCleanGlobalId(&out));
  // A refused write adds nothing to the buffer, so a caller may go on using it.
  EXPECT_EQ(0u, out.GetSize());
  EXPECT_EQ(E_INVALIDARG, refused.WriteGlobalId(nullptr));
}

TEST_F(GlobalObjectIdTest, HexUidWithInstanceDateDecodesToTheId) {
  const Bytes clean = OutlookId();
  const std::string uid = ToHex(clean);
  DateTime date;
  SetDate(&date, 2024, 3, 5);
  std::string lower = uid;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Both spellings must give the same bytes. The UID itself is returned as passed, while the
  // written hex is in capitals in both rounds.
  for (const std::string& given : {uid, lower}) {
    SCOPED_TRACE(given);
    GlobalObjectIdHelper helper;
    ASSERT_EQ(S_OK, helper.Initialize(Utf8ToUtf16(given).c_str(), &date));
    const Bytes id = GlobalId(helper);
    ASSERT_EQ(clean.size(), id.size());
    EXPECT_EQ((Bytes{0x07, 0xE8, 0x03, 0x05}), Bytes(id.begin() + 16, id.begin() + 20));
    EXPECT_EQ(clean, GlobalId(helper, true));
    EXPECT_EQ(given, Uid(helper));  // the UID stays as it was passed
    const std::string hex = GlobalIdHex(helper);
    ASSERT_EQ(uid.size(), hex.size());
    EXPECT_EQ(uid.substr(0, 32), hex.substr(0, 32));
    // The date sits at bytes 16-19, which are digits 32-39 of the hex: 07E8 is 2024, 03 the month,
    // 05 the day. The digits before and after must equal those of the clean id.
    EXPECT_EQ("07E80305", hex.substr(32, 8));
    EXPECT_EQ(uid.substr(40), hex.substr(40));
  }
  // A UID that carries a date of its own is accepted with a warning.
  GlobalObjectIdHelper dated;
  ASSERT_EQ(S_OK, dated.Initialize(Utf8ToUtf16(ToHex(WithDate(clean, 2023, 1, 2))).c_str(), nullptr));
  EXPECT_EQ(1u, trace_.LinesWith("VCal UID is not clean and has instance date").size());
}

TEST_F(GlobalObjectIdTest, TextsThatAreNotEncodedIdsGetTheVCalForm) {
  // 32 digits of class id and 50 more make 41 bytes, one more than the bare header, which is the
  // shortest text in the table taken as an encoded id. The size field holds AAAAAAAA here, so the
  // check does not depend on it matching the length.
  const std::string id82 = ToHex(FromHex(kClassIdHex + std::string(50, 'A')));
  struct Case {
    const char* name;
    std::string text;
    bool encoded;
  };
  // Each refused text breaks a single condition: 80 digits have nothing after the header, 83 is an
  // odd count, G is no hex digit, and the last long one starts with another class id. Refused does
  // not mean failed: Initialize still succeeds and wraps the text as a vCal UID.
  const Case cases[] = {
      {"82 digits", id82, true},
      {"82 digits in lower case", "040000008200e00074c5b7101a82e008" + std::string(50, 'a'), true},
      {"80 digits", kClassIdHex + std::string(48, '0'), false},
      {"83 digits", id82 + "0", false},
      {"with a G", id82.substr(0, 40) + "G" + id82.substr(41), false},
      {"another class id", "050000008200E00074C5B7101A82E008" + std::string(50, 'A'), false},
      {"abc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to the opposite of the expected answer, so a call that returned S_OK without writing
    // the flag would be noticed.
    bool encoded = !c.encoded;
    ASSERT_EQ(S_OK, GlobalObjectIdHelper::IsEncodedGlobalId(Utf8ToUtf16(c.text).c_str(), &encoded));
    EXPECT_EQ(c.encoded, encoded);
    GlobalObjectIdHelper helper;
    ASSERT_EQ(S_OK, helper.Initialize(Utf8ToUtf16(c.text).c_str(), nullptr));
    EXPECT_EQ(c.encoded ? FromHex(c.text) : VCalId(c.text), GlobalId(helper));
  }
  GlobalObjectIdHelper abc;
  ASSERT_EQ(S_OK, abc.Initialize(u"abc", nullptr));
  // Written out by hand instead of through VCalId, so a mistake in that helper cannot hide one in
  // the code under test. 10000000 is little-endian 16.
  EXPECT_EQ(kClassIdHex + std::string(40, '0') + "10000000" + "7643616C2D556964" + "01000000" + "616263" + "00",
            ToHex(GlobalId(abc)));
  EXPECT_EQ(56u, GlobalId(abc).size());
  bool encoded = false;
  EXPECT_EQ(E_INVALIDARG, GlobalObjectIdHelper::IsEncodedGlobalId(nullptr, &encoded));
  ByteBuffer third_party;
  ASSERT_EQ(S_OK, GlobalObjectIdHelper::WriteThirdPartyCleanGlobalId(&third_party, u"abc"));
  EXPECT_EQ(GlobalId(abc), Contents(third_party));
  EXPECT_EQ(E_INVALIDARG, GlobalObjectIdHelper::WriteThirdPartyCleanGlobalId(&third_party, nullptr));
}

TEST_F(GlobalObjectIdTest, EventIdsOfUids) {
  const std::string suffix = "@" + Utf16ToUtf8(kDefaultCalendarUidDomain);
  struct Case {
    std::u16string uid;
    std::string event_id;
  };
  // The id is cut out only if the domain suffix ends the UID and what stands before it is not
  // empty and uses the digits 0-9 and a-v alone. So "0v9a" passes, z and capitals do not, and a
  // text after the suffix spoils the match. Otherwise the whole UID, suffix included, is encoded.
  const Case cases[] = {
      {Utf8ToUtf16("abc" + suffix), "abc"},
      {Utf8ToUtf16("0v9a" + suffix), "0v9a"},
      {Utf8ToUtf16("abz" + suffix), Encoded("abz" + suffix)},
      {Utf8ToUtf16("ABC" + suffix), Encoded("ABC" + suffix)},
      {Utf8ToUtf16(suffix), Encoded(suffix)},
      {Utf8ToUtf16("abc" + suffix + "x"), Encoded("abc" + suffix + "x")},
      {u"abc", "_c5h66"},
      {u"\u00FC", "_oeu0"},  // the two UTF-8 bytes C3 BC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.uid));
    GlobalObjectIdHelper helper;
    ASSERT_EQ(S_OK, helper.Initialize(c.uid.c_str(), nullptr));
    EXPECT_EQ(c.event_id, EventId(helper));
  }
  EXPECT_EQ("_oeu0", Encoded("\xC3\xBC"));

  bool is_vcal = true;
  char16_t* event_id = nullptr;
  EXPECT_EQ(E_INVALIDARG, GlobalObjectIdHelper::IsOriginallyVCalUid(nullptr, &is_vcal, &event_id));
  EXPECT_EQ(E_INVALIDARG, GlobalObjectIdHelper::IsOriginallyVCalUid(u"abc", nullptr, &event_id));
  GlobalObjectIdHelper empty;
  EXPECT_EQ(E_FAIL, empty.GetVCalEventId(&event_id));
  EXPECT_EQ(E_INVALIDARG, empty.GetVCalEventId(nullptr));

  // The administrator's domain replaces the default.
  SetUidDomain(u"calendar.example.org");
  GlobalObjectIdHelper own;
  ASSERT_EQ(S_OK, own.Initialize(u"abc@calendar.example.org", nullptr));
  EXPECT_EQ("abc", EventId(own));
  GlobalObjectIdHelper old_default;
  // With another domain set, a UID of the default domain is a foreign one and is encoded in full;
  // the two domains are not accepted side by side.
  ASSERT_EQ(S_OK, old_default.Initialize(Utf8ToUtf16("abc" + suffix).c_str(), nullptr));
  EXPECT_EQ(Encoded("abc" + suffix), EventId(old_default));
}

TEST_F(GlobalObjectIdTest, EventsMadeByTheServiceGiveTheirIdBack) {
  fake_cloud::FakeCloud cloud;
  fake_cloud::CalendarService calendar(&cloud);
  calendar.AddUser("ann@example.org");
  const std::string event_id = calendar.AddEvent("ann@example.org", "{}");
  ASSERT_FALSE(event_id.empty());
  // The compact JSON of the stored event: "iCalUID":"<uid>".
  const std::string json = calendar.EventJson("ann@example.org", event_id);
  const std::string key = "\"iCalUID\":\"";
  const size_t at = json.find(key);
  ASSERT_NE(std::string::npos, at) << json;
  const size_t start = at + key.size();
  // Reads up to the next quotation mark, which is enough as long as the UID holds no escaped one.
  const std::string uid = json.substr(start, json.find('"', start) - start);
  EXPECT_EQ(event_id + "@" + Utf16ToUtf8(kDefaultCalendarUidDomain), uid);
  GlobalObjectIdHelper helper;
  ASSERT_EQ(S_OK, helper.Initialize(Utf8ToUtf16(uid).c_str(), nullptr));
  EXPECT_EQ(event_id, EventId(helper));
}

TEST_F(GlobalObjectIdTest, NewOutlookUidCarriesTheLocalTimeAndAGuid) {
  // 2024-07-01 12:00:00.1234567 UTC is 14:00 in Berlin (summer time).
  const uint64_t utc = (static_cast<uint64_t>(Minutes(2024, 7, 1, 12)) * 60 * kTicksPerSecond) + 1234567;
  // Berlin is two hours ahead in July, and the id is expected to carry this local time, not the
  // UTC time the clock gives.
  const uint64_t local = utc + 2 * kTicksPerHour;
  FixedClock clock(utc);
  SetSystemClock(&clock);
  SetMachineTimeZoneForTesting("Europe/Berlin");
  GlobalObjectIdHelper helper;
  ASSERT_EQ(S_OK, helper.CreateNewOutlookUid());
  const Bytes id = GlobalId(helper);
  ASSERT_EQ(60u, id.size());
  Bytes time(8);
  // Lowest byte first, the order in which the id stores its 8-byte creation time.
  for (int i = 0; i < 8; ++i) time[i] = static_cast<BYTE>(local >> (8 * i));
  EXPECT_EQ(kClassIdHex + "00000000" + ToHex(time) + "0000000000000000" + "14000000" + "3FC51DF2",
            ToHex(Bytes(id.begin(), id.begin() + 44)));
  const GUID guid = GuidFromBytes(id.data() + 44);
  // The top four bits of Data3 hold the GUID's version, and 4 is the random kind. The GUID's value
  // differs at each run, so only its version is checked and the bytes before it are compared
  // exactly.
  EXPECT_EQ(4, guid.Data3 >> 12);  // a random GUID
  const std::string uid = Uid(helper);
  EXPECT_EQ(120u, uid.size());
  EXPECT_EQ(ToHex(id), uid);
  bool is_clean = false;
  ASSERT_EQ(S_OK, helper.IsClean(&is_clean));
  EXPECT_TRUE(is_clean);
  // A helper that has an id refuses to make another and keeps the one it has.
  EXPECT_EQ(E_UNEXPECTED, helper.CreateNewOutlookUid());
  EXPECT_EQ(id, GlobalId(helper));

  GlobalObjectIdHelper other;
  ASSERT_EQ(S_OK, other.CreateNewOutlookUid());
  EXPECT_NE(uid, Uid(other));  // same time, another GUID
}

TEST_F(GlobalObjectIdTest, SetInstanceDateWritesOnlyInsideTheId) {
  // The date covers bytes 16-19, so 20 is the smallest size that holds it and 19 the largest that
  // must be refused.
  for (uint32_t size : {19u, 20u, 60u}) {
    SCOPED_TRACE(size);
    ByteBuffer buffer;
    // The capacity is larger than each tested size, so a check against capacity in place of size
    // would let the 19-byte case through.
    ASSERT_EQ(S_OK, buffer.Reserve(64));
    // The values run from A0 to at most DB and none is zero, so a wiped or misplaced byte always
    // shows.
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(S_OK, buffer.AppendUInt8(static_cast<BYTE>(0xA0 + i)));
    const Bytes before = Contents(buffer);
    const HRESULT hr = GlobalObjectIdHelper::SetInstanceDate(&buffer, 2024, 3, 5);
    ASSERT_EQ(size, buffer.GetSize());
    if (size < 20) {
      EXPECT_EQ(E_INVALIDARG, hr);
      EXPECT_EQ(before, Contents(buffer));
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    Bytes expected = before;
    expected[16] = 0x07;
    expected[17] = 0xE8;
    expected[18] = 0x03;
    expected[19] = 0x05;
    EXPECT_EQ(expected, Contents(buffer));
    ASSERT_EQ(S_OK, GlobalObjectIdHelper::WipeOutInstanceDate(&buffer));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(buffer.GetData() + 16, buffer.GetData() + 20));
  }
  EXPECT_EQ(E_INVALIDARG, GlobalObjectIdHelper::SetInstanceDate(nullptr, 2024, 3, 5));
}

TEST_F(GlobalObjectIdTest, CleanIdAppendedAfterOtherBytesLeavesThemAlone) {
  GlobalObjectIdHelper helper;
  const Bytes exception = WithDate(OutlookId(), 2024, 3, 5);
  ASSERT_EQ(S_OK, FromBytes(&helper, exception));
  ByteBuffer out;
  Bytes other(60);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<BYTE>(0xFF - i);
  ASSERT_EQ(S_OK, out.Append(other.data(), static_cast<uint32_t>(other.size())));
  // The date to be wiped is at 60 + 16 = 76 of the buffer. Wiping at 16 would damage the bytes
  // that were there before, which run from FF down to C4 and hold no zero.
  ASSERT_EQ(S_OK, helper.WriteCleanGlobalId(&out));
  const Bytes written = Contents(out);
  ASSERT_EQ(120u, written.size());
  EXPECT_EQ(other, Bytes(written.begin(), written.begin() + 60));
  EXPECT_EQ(OutlookId(), Bytes(written.begin() + 60, written.end()));
  EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(written.begin() + 76, written.begin() + 80));
  // The helper's own bytes keep their date.
  EXPECT_EQ(exception, GlobalId(helper));
}

TEST_F(GlobalObjectIdTest, ItemsOfTheStore) {
  RefPtr<IMsgStore> store = NewStore("identity.db");
  RefPtr<IMAPIFolder> root = RootOf(store.get());
  RefPtr<CalendarNamedPropTags> tags;
  ASSERT_EQ(S_OK, CalendarNamedPropTags::CreateInstance(store.get(), tags.Receive()));
  // Makes a saved message with either id property, both or neither; a null pointer leaves that
  // property off.
  const auto item = [&](const Bytes* global, const Bytes* clean) {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, root->CreateMessage(nullptr, 0, message.Receive()));
    for (const auto& [bytes, tag] : {std::pair{global, tags->PR_MEETING_GLOBAL_OBJECT_ID},
                                     std::pair{clean, tags->PR_MEETING_CLEAN_GLOBAL_OBJECT_ID}}) {
      if (bytes == nullptr) continue;
      // SBinary has no const form, hence the cast. The vector must outlive the call, which it does
      // as the caller's local.
      SBinary value{static_cast<ULONG>(bytes->size()), const_cast<BYTE*>(bytes->data())};
      EXPECT_EQ(S_OK, SetPropertyBinary(message.get(), tag, &value));
    }
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return message;
  };
  const Bytes series = OutlookId();
  const Bytes instance = WithDate(VCalId("meeting-41@example.org"), 2024, 3, 5);
  const Bytes blank = VCalId("x");

  GlobalObjectIdHelper neither;
  EXPECT_EQ(S_FALSE, neither.TryInitializeFromMessage(item(nullptr, nullptr).get(), tags.get()));
  ASSERT_EQ(S_OK, neither.Initialize(u"abc", nullptr));  // still free

  GlobalObjectIdHelper clean_only;
  ASSERT_EQ(S_OK, clean_only.TryInitializeFromMessage(item(nullptr, &series).get(), tags.get()));
  EXPECT_EQ(ToHex(series), Uid(clean_only));

  GlobalObjectIdHelper both;
  ASSERT_EQ(S_OK, both.TryInitializeFromMessage(item(&instance, &series).get(), tags.get()));
  // With both properties present the full id decides; the clean one names another event here, so
  // the result shows which was read.
  EXPECT_EQ("meeting-41@example.org", Uid(both));
  EXPECT_EQ(instance, GlobalId(both));

  GlobalObjectIdHelper empty_uid;
  EXPECT_EQ(S_FALSE, empty_uid.TryInitializeFromMessage(item(&blank, nullptr).get(), tags.get()));

  // The same helper a second time: it already has an identity, so even a good item is refused.
  EXPECT_EQ(E_FAIL, both.TryInitializeFromMessage(item(&instance, nullptr).get(), tags.get()));
  GlobalObjectIdHelper refused;
  EXPECT_EQ(E_INVALIDARG, refused.TryInitializeFromMessage(nullptr, tags.get()));
  EXPECT_EQ(E_INVALIDARG, refused.TryInitializeFromMessage(item(nullptr, nullptr).get(), nullptr));
}

}  // namespace
}  // namespace mapiprops
