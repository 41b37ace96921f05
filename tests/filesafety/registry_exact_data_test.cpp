// The settings store keeps string and binary data byte for byte, under any
// type, and still reads files written in the older text form.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/temp_settings.h"

namespace {

// WriteUserFile callers spell this same path, with the same backslashes, in their K lines, so the
// two must be changed together.
constexpr char16_t kKeyPath[] = u"Software\\Vorlix\\Exact";
constexpr DWORD kString = static_cast<DWORD>(RegistryValueType::kString);
constexpr DWORD kBinary = static_cast<DWORD>(RegistryValueType::kBinary);
constexpr DWORD kDword = static_cast<DWORD>(RegistryValueType::kDword);

class RegistryExactDataTest : public TempSettingsTest {
 protected:
  // Values set under RegistryRoot::kCurrentUser live in this one file, below the temporary root_
  // that the base fixture supplies. The tests that plant a file and then open a key depend on this
  // location.
  std::string UserFile() const { return root_ + "/user/registry"; }

  // Replaces the whole file with the given text. The folder is made first because an ofstream does
  // not create directories, and the stream closes on return, so the text is on disk before Reopen
  // reads it.
  void WriteUserFile(const std::string& content) const {
    std::filesystem::create_directories(root_ + "/user");
    std::ofstream out(UserFile(), std::ios::binary);
    out << content;
  }

  // A file that cannot be opened reads as an empty string.
  std::string FileText() const {
    std::ifstream in(UserFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A key object that has read the file afresh.
  RegistryKey Reopen(const char16_t* path = kKeyPath) {
    RegistryKey key;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failure the caller still gets a key object, and its queries fail in turn.
    EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, path, &key), ERROR_SUCCESS);
    return key;
  }
};

TEST_F(RegistryExactDataTest, StringsComeBackWithEveryCodeUnit) {
  struct Case {
    const char16_t* name;
    std::u16string text;
  };
  // The counted constructors matter: u"a\0b" without the 3 would stop at the NUL and store only
  // "a". The lone surrogates are not valid UTF-16, so a detour through UTF-8 could not carry them,
  // and "%00 %41 space" must come back literally rather than be unescaped.
  const Case cases[] = {
      {u"OneNul", std::u16string(1, u'\0')},
      {u"Empty", u""},
      {u"InnerNul", std::u16string(u"a\0b", 3)},
      {u"LoneHigh", std::u16string(1, char16_t{0xD800})},
      {u"LoneLowThenText", std::u16string{char16_t{0xDC00}, u'x'}},
      {u"Pair", u"\U0001F600"},
      {u"EscapeLike", u"%00 %41 space"},
      {u"Controls", std::u16string(u"\r\n\t\x7f", 4)},
  };
  {
    // The inner block ends this key's life before Reopen runs, so the checks below cannot be
    // answered from the object that did the writing.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kKeyPath, &key), ERROR_SUCCESS);
    for (const Case& c : cases) ASSERT_EQ(key.SetString(c.name, c.text), ERROR_SUCCESS);
  }
  RegistryKey key = Reopen();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    // Preset so that a getter that reports success without touching its output is caught, above
    // all in the Empty case.
    std::u16string text = u"stale";
    EXPECT_EQ(key.QueryString(c.name, &text), ERROR_SUCCESS);
    EXPECT_EQ(text, c.text);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_EQ(key.QueryRawValue(c.name, &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, kString);
    // The stored data has no terminator: "a\0b" is exactly 6 bytes and the empty string is 0. This
    // is an ASSERT because the loop below indexes bytes by the text's length.
    ASSERT_EQ(bytes.size(), c.text.size() * 2);
    for (size_t i = 0; i < c.text.size(); ++i) {  // UTF-16LE
      // Low byte first: the lone unit 0xD800 must be stored as 00 D8.
      EXPECT_EQ(bytes[2 * i], c.text[i] & 0xFF);
      EXPECT_EQ(bytes[2 * i + 1], c.text[i] >> 8);
    }
  }
}

// The raw setter takes the type number and the bytes as given, without checking one against the
// other. That check belongs to the typed getters, which the second half of the test tries on the
// same values.
TEST_F(RegistryExactDataTest, RawValuesKeepAnyBytesUnderAnyType) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {u"OddString", kString, {'a', 0, 'b', 0, 0, 0, 0x7F}},  // 7 bytes
      {u"ShortDword", kDword, {0x01, 0x02}},
      {u"LongDword", kDword, {1, 2, 3, 4, 5}},
      {u"Dword", kDword, {0x78, 0x56, 0x34, 0x12}},
      {u"MultiText", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"NoBytes", 11, {}},
      {u"Binary", kBinary, {0x00, 0xFF, 0x0A, 0x20}},
  };
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kKeyPath, &key), ERROR_SUCCESS);
    for (const Case& c : cases) ASSERT_EQ(key.SetRawValue(c.name, c.type, c.bytes), ERROR_SUCCESS);
  }
  RegistryKey key = Reopen();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    DWORD type = 0;
    // The leftover 0xEE shows that the query replaces the vector: for NoBytes it must end up
    // empty.
    std::vector<BYTE> bytes{0xEE};
    ASSERT_EQ(key.QueryRawValue(c.name, &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
    // QueryType has to hand back even 7 and 11 unchanged, hence the comparison as plain numbers.
    RegistryValueType typed{};
    ASSERT_EQ(key.QueryType(c.name, &typed), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<DWORD>(typed), c.type);
  }
  // Typed getters accept only data their type can hold.
  DWORD number = 0;
  std::u16string text;
  std::vector<BYTE> binary;
  // Seven bytes cannot be split into two-byte units, so the string getter refuses the value
  // although its type is kString.
  EXPECT_EQ(key.QueryString(u"OddString", &text), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryDword(u"ShortDword", &number), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryDword(u"LongDword", &number), ERROR_DATATYPE_MISMATCH);
  // Exactly four bytes are accepted, lowest first: 78 56 34 12 gives 0x12345678.
  EXPECT_EQ(key.QueryDword(u"Dword", &number), ERROR_SUCCESS);
  EXPECT_EQ(number, 0x12345678u);
  // The ten bytes would divide evenly into units, so here it is the type 7 that is refused and not
  // the length.
  EXPECT_EQ(key.QueryString(u"MultiText", &text), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryBinary(u"NoBytes", &binary), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryBinary(u"Binary", &binary), ERROR_SUCCESS);
  EXPECT_EQ(binary, (std::vector<BYTE>{0x00, 0xFF, 0x0A, 0x20}));
  // Both outputs start non-empty to show that a failed lookup resets them to type 0 and no bytes.
  DWORD type = 1;
  std::vector<BYTE> bytes{1};
  EXPECT_EQ(key.QueryRawValue(u"Missing", &type, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, 0u);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(RegistryExactDataTest, TypedGettersStillRefuseOtherTypes) {
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kKeyPath, &key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Text", std::u16string(1, u'\0')), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"Number", 7), ERROR_SUCCESS);
    // Read as UTF-16LE these two bytes would be "a", so only the stored type can make QueryString
    // refuse them.
    ASSERT_EQ(key.SetBinary(u"Blob", {0x61, 0x00}), ERROR_SUCCESS);
  }
  RegistryKey key = Reopen();
  DWORD number = 0;
  std::u16string text;
  std::vector<BYTE> binary;
  EXPECT_EQ(key.QueryDword(u"Text", &number), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryBinary(u"Text", &binary), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryString(u"Number", &text), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryBinary(u"Number", &binary), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(key.QueryString(u"Blob", &text), ERROR_DATATYPE_MISMATCH);  // even with string-shaped bytes
  EXPECT_EQ(key.QueryDword(u"Blob", &number), ERROR_DATATYPE_MISMATCH);
}

// A K line names a key and the V lines after it give type, name and payload. Strings are
// percent-escaped UTF-8 decoded once: %C3%A9 becomes é, and %2520 becomes the literal text %20. An
// empty string is written as %00 and empty binary data as a dash.
TEST_F(RegistryExactDataTest, FilesOfTheOlderTextFormStayReadable) {
  WriteUserFile(
      "K Software\n"
      "K Software\\Vorlix\n"
      "K Software\\Vorlix\\Exact\n"
      "V 1 Folder /srv/mail%20box/%C3%A9%2520\n"
      "V 1 Empty %00\n"
      "V 4 Count 4294967295\n"
      "V 3 Blob 00FF10\n"
      "V 3 NoBytes -\n");
  // Run once on the planted file and once after the rewrite, so both forms are held to the same
  // expectations.
  auto check_old_values = [&](RegistryKey& key) {
    std::u16string text;
    EXPECT_EQ(key.QueryString(u"Folder", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"/srv/mail box/\u00E9%20");
    EXPECT_EQ(key.QueryString(u"Empty", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"");
    DWORD number = 0;
    EXPECT_EQ(key.QueryDword(u"Count", &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0xFFFFFFFFu);
    std::vector<BYTE> binary;
    EXPECT_EQ(key.QueryBinary(u"Blob", &binary), ERROR_SUCCESS);
    EXPECT_EQ(binary, (std::vector<BYTE>{0x00, 0xFF, 0x10}));
    EXPECT_EQ(key.QueryBinary(u"NoBytes", &binary), ERROR_SUCCESS);
    EXPECT_TRUE(binary.empty());
  };
  RegistryKey old_key = Reopen();
  check_old_values(old_key);

  // A write rewrites the whole file in the current form; nothing is lost.
  ASSERT_EQ(old_key.SetString(u"Added", std::u16string(1, u'\0')), ERROR_SUCCESS);
  // Folder and Empty were not touched by the write, yet their old string lines must be gone too.
  EXPECT_EQ(FileText().find("V 1 "), std::string::npos);
  RegistryKey key = Reopen();
  check_old_values(key);
  std::u16string added;
  EXPECT_EQ(key.QueryString(u"Added", &added), ERROR_SUCCESS);
  // A single NUL must stay distinct from the empty string, which the older form wrote as %00.
  EXPECT_EQ(added, std::u16string(1, u'\0'));
}

// An R line holds type, name and the bytes in hex: 6100 is 61 00, the string "a". Good stands
// last, so finding it proves that the reader carries on past the three damaged lines.
TEST_F(RegistryExactDataTest, DamagedRawLinesLoseOnlyThemselves) {
  WriteUserFile(
      "K Software\\Vorlix\\Exact\n"
      "R 1 OddDigits 610\n"
      "R 1 NotHex 6G00\n"
      "R 1 NoPayload\n"
      "R 1 Good 6100\n");
  RegistryKey key = Reopen();
  std::u16string text;
  EXPECT_EQ(key.QueryString(u"Good", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"a");
  // A damaged line counts as a missing value, not as an empty or partly decoded one.
  for (const char16_t* name : {u"OddDigits", u"NotHex", u"NoPayload"}) {
    EXPECT_EQ(key.QueryString(name, &text), ERROR_FILE_NOT_FOUND);
  }
}

}  // namespace
