// The byte layouts of the entry ids the migration builds and reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "platform/task_memory.h"

namespace {

using Bytes = std::vector<BYTE>;

// Takes over the buffer: copies it, releases it with delete[] and resets the structure so that a
// test can use it again. The functions under test must therefore allocate with new[]. A zeroed
// structure gives an empty vector.
Bytes Take(SBinary* binary) {
  Bytes bytes(binary->lpb, binary->lpb + binary->cb);
  delete[] binary->lpb;
  *binary = SBinary{0, nullptr};
  return bytes;
}

// Writes the low byte first and then a two-byte terminator, so 'S' becomes 53 00 and an empty text
// becomes just 00 00.
void AppendWide(Bytes* bytes, const std::u16string& text) {
  for (char16_t c : text) {
    bytes->push_back(static_cast<BYTE>(c & 0xFF));
    bytes->push_back(static_cast<BYTE>(c >> 8));
  }
  bytes->push_back(0);
  bytes->push_back(0);
}

struct Parsed {
  HRESULT hr;
  std::u16string name, type, address;
};

// Runs the parser and copies its strings, so no test has to free them. The const_cast is there
// because SBinary has no const form; the parser must only read the bytes.
Parsed Parse(const Bytes& bytes) {
  SBinary binary{static_cast<ULONG>(bytes.size()), const_cast<BYTE*>(bytes.data())};
  char16_t* name = nullptr;
  char16_t* type = nullptr;
  char16_t* address = nullptr;
  Parsed parsed{ParseOneOffEntryId(&binary, &name, &type, &address), {}, {}, {}};
  if (SUCCEEDED(parsed.hr)) {
    parsed.name = name;
    parsed.type = type;
    parsed.address = address;
  } else {
    // A refusal must not hand out strings, not even those read before the fault was met.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(address, nullptr);
  }
  CoTaskMemFree(name);
  CoTaskMemFree(type);
  CoTaskMemFree(address);
  return parsed;
}

Bytes OneOff(const char16_t* name, const char16_t* type, const char16_t* address) {
  SBinary binary{};
  EXPECT_EQ(CreateOneOffEntryId(name, type, address, &binary), S_OK);
  return Take(&binary);
}

TEST(OneOffEntryId, FortyEightBytesWithoutDisplayName) {
  const Bytes bytes = OneOff(nullptr, u"SMTP", u"a@b.c");
  Bytes expected = {0, 0, 0, 0};
  expected.insert(expected.end(), kOneOffProviderUid, kOneOffProviderUid + 16);
  // The last byte, 0x80, marks the strings as 16-bit. The 8-bit entry id in a later test has 0x00
  // there.
  expected.insert(expected.end(), {0x00, 0x00, 0x01, 0x80});
  AppendWide(&expected, u"");
  AppendWide(&expected, u"SMTP");
  AppendWide(&expected, u"a@b.c");
  // 4 flag bytes, 16 of provider, 4 of version and flags, 2 for the empty name, 10 for SMTP and 12
  // for the address make 48.
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes, expected);
}

TEST(OneOffEntryId, BothProvidersReadBack) {
  SBinary binary{};
  ASSERT_EQ(CreateAddressBookEntryId(u"Ann Lee", u"EX", u"/o=Lab/cn=ann", &binary), S_OK);
  const Bytes exchange = Take(&binary);
  // The provider identifier follows the four flag bytes. It is the Exchange one here, and the same
  // parser must accept both.
  EXPECT_EQ(0, std::memcmp(exchange.data() + 4, kExchangeAbProviderUid, 16));
  const Parsed from_exchange = Parse(exchange);
  ASSERT_EQ(from_exchange.hr, S_OK);
  EXPECT_EQ(from_exchange.name, u"Ann Lee");
  EXPECT_EQ(from_exchange.type, u"EX");
  EXPECT_EQ(from_exchange.address, u"/o=Lab/cn=ann");
  const Parsed null_name = Parse(OneOff(nullptr, u"SMTP", u"x@y.z"));
  ASSERT_EQ(null_name.hr, S_OK);
  // A null name is written as an empty string, so it reads back as empty and not as null.
  EXPECT_EQ(null_name.name, u"");
  EXPECT_EQ(null_name.address, u"x@y.z");
}

TEST(OneOffEntryId, RequiredArgumentsAreTested) {
  // Junk in both fields shows that a refusal clears the pointer, and that the function does not
  // try to free what it finds there.
  SBinary binary{7, reinterpret_cast<BYTE*>(1)};
  EXPECT_EQ(CreateOneOffEntryId(u"n", u"", u"a", &binary), E_INVALIDARG);
  EXPECT_EQ(binary.lpb, nullptr);
  EXPECT_EQ(CreateOneOffEntryId(u"n", u"SMTP", nullptr, &binary), E_INVALIDARG);
  EXPECT_EQ(CreateProviderOneOffEntryId(nullptr, u"n", u"SMTP", u"a", &binary), E_INVALIDARG);
}

TEST(OneOffEntryId, EightBitOneOffsReadInWindows1252) {
  // What older stores wrote: MAPI_ONE_OFF_UNICODE clear, 8-bit strings.
  Bytes bytes = {0, 0, 0, 0};
  bytes.insert(bytes.end(), kOneOffProviderUid, kOneOffProviderUid + 16);
  bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0x00});
  // Byte 0xE9 must become U+00E9 and 0x80 must become U+20AC. The second tells Windows-1252 from
  // Latin-1, where 0x80 is a control character.
  for (const char* text : {"Ren\xE9 \x80uro", "SMTP", "rene@example.org"}) {
    bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
  }
  const Parsed parsed = Parse(bytes);
  ASSERT_EQ(parsed.hr, S_OK);
  EXPECT_EQ(parsed.name, u"Ren\u00E9 \u20ACuro");
  EXPECT_EQ(parsed.type, u"SMTP");
  EXPECT_EQ(parsed.address, u"rene@example.org");
  bytes.pop_back();  // the address loses its terminator
  EXPECT_EQ(Parse(bytes).hr, E_FAIL);
}

TEST(OneOffEntryId, Refusals) {
  const Bytes good = OneOff(u"N", u"SMTP", u"a@b.c");
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // The first 24 bytes are the whole fixed header, with none of the three strings after it. Each
  // case changes a fresh copy of the good id, so it has a single defect.
  cases.push_back({"24 bytes", Bytes(good.begin(), good.begin() + 24)});
  Bytes other_uid = good;
  other_uid[4] ^= 0xFF;
  cases.push_back({"another provider", other_uid});
  Bytes no_terminator = good;
  no_terminator.resize(no_terminator.size() - 2);
  cases.push_back({"missing terminator", no_terminator});
  Bytes trailing = good;
  trailing.push_back(0);
  cases.push_back({"one byte after the address", trailing});
  Bytes odd = good;
  odd.resize(odd.size() - 1);
  cases.push_back({"half a terminator", odd});
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.bytes).hr, E_FAIL) << c.what;
  }
}

TEST(MailUserSearchKey, UpperCasedTypeAndAddress) {
  SBinary binary{};
  ASSERT_EQ(CreateMailUserSearchKey(u"smtp", u"Ann.Lee@Example.ORG", &binary), S_OK);
  const Bytes bytes = Take(&binary);
  // The text has 24 characters, 5 for the type and colon and 19 for the address. Length 25 takes
  // in the literal's own terminator.
  const std::string expected("SMTP:ANN.LEE@EXAMPLE.ORG", 25);  // with the zero byte
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(CreateMailUserSearchKey(u"SMTP", u"", &binary), E_INVALIDARG);
}

TEST(ExchangeAbEntryId, LayoutAndReadBackOfBothTypes) {
  const char16_t* dn = u"/o=Lab/ou=First/cn=Recipients/cn=ann";
  for (bool list : {false, true}) {
    SBinary binary{};
    ASSERT_EQ(CreateExchangeABEntryID(dn, list, &binary), S_OK);
    const Bytes bytes = Take(&binary);
    // A 28-byte header, 36 characters of the name at one byte each, and a terminator.
    ASSERT_EQ(bytes.size(), 28u + 36u + 1u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 4, kExchangeAbProviderUid, 16));
    EXPECT_EQ(bytes[20], 1);
    EXPECT_EQ(bytes[24], list ? 1 : 0);
    EXPECT_EQ(bytes.back(), 0);
    SBinary view{static_cast<ULONG>(bytes.size()), const_cast<BYTE*>(bytes.data())};
    char16_t* read = nullptr;
    ASSERT_EQ(TryGetExchangeAddressFromExchangeAbEntryID(&view, &read), S_OK);
    EXPECT_EQ(std::u16string(read), dn);
    CoTaskMemFree(read);
  }
}

TEST(ExchangeAbEntryId, NotSuchAnEntryIdGivesSFalse) {
  SBinary binary{};
  ASSERT_EQ(CreateExchangeABEntryID(u"/o=Lab/cn=bob", false, &binary), S_OK);
  const Bytes good = Take(&binary);
  struct Case {
    const char* what;
    size_t offset;
    BYTE value;
  };
  // Offset 20 holds the version, 24 the type, 5 lies inside the provider identifier, and 28 is the
  // first character of the name.
  const Case cases[] = {{"version 2", 20, 2}, {"type 3", 24, 3}, {"another UID", 5, 0}, {"flags", 0, 1},
                        {"empty name", 28, 0}};
  for (const Case& c : cases) {
    Bytes bytes = good;
    bytes[c.offset] = c.value;
    SBinary view{static_cast<ULONG>(bytes.size()), bytes.data()};
    char16_t* read = reinterpret_cast<char16_t*>(1);
    // S_FALSE counts as success for SUCCEEDED, so a caller has to compare with S_OK or test the
    // pointer, which must be null.
    EXPECT_EQ(TryGetExchangeAddressFromExchangeAbEntryID(&view, &read), S_FALSE) << c.what;
    EXPECT_EQ(read, nullptr) << c.what;
  }
  Bytes unterminated = good;
  unterminated.back() = 'x';
  // Keeps the 28-byte header and three characters of the name, with no terminator.
  Bytes short_id(good.begin(), good.begin() + 31);
  for (Bytes* bytes : {&unterminated, &short_id}) {
    SBinary view{static_cast<ULONG>(bytes->size()), bytes->data()};
    char16_t* read = nullptr;
    EXPECT_EQ(TryGetExchangeAddressFromExchangeAbEntryID(&view, &read), S_FALSE);
  }
}

}  // namespace
