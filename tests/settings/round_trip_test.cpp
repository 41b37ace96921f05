// Export and import: every value comes back with its type and exact bytes,
// and a file written by hand is read as documented.
#include <gtest/gtest.h>

#include <cstring>

#include "settings_support.h"

namespace {

constexpr char16_t kBase[] = u"Software\\Mivex Test\\Round";

// Splits each unit low byte first, the order in which the store holds strings: U+6771 becomes 71
// 67. No terminator is added, so an empty text gives no bytes. Surrogates are copied unit by unit,
// which lets unpaired ones through unchanged.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// Copies the number in the machine's own byte order; on a little-endian machine 7 becomes 07 00 00
// 00.
std::vector<BYTE> DwordBytes(DWORD value) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

struct Case {
  const char16_t* key;  // below kBase
  const char16_t* name;
  RawValue value;
};

// Values that test the text form's edges: quotes and escapes, controls, text
// outside the BMP and unpaired surrogates, the extremes of a DWORD, empty
// data, other type numbers and data its type cannot hold.
std::vector<Case> Cases() {
  // Types 1, 3 and 4 are string, binary and DWORD; 7 stands for a type without a name in the text
  // form. Explicit lengths are needed where a NUL lies inside, since the text would otherwise end
  // at it. The literal is split after \x01 because the following e would be read as another hex
  // digit. "Odd string" has three bytes, one and a half UTF-16 units, and "Short dword" three of
  // the four bytes needed.
  return {
      {u"", u"Plain", {1, Utf16Bytes(u"https://api.example.com/v1")}},
      {u"", u"Quoted \"name\" = x", {1, Utf16Bytes(u"back\\slash \"quote\" [bracket] # ; = :")}},
      {u"", u"Controls", {1, Utf16Bytes(std::u16string(u"a\nb\rc\td\x01" u"e\x7F", 10))}},
      {u"", u"Embedded NUL", {1, Utf16Bytes(std::u16string(u"a\0b", 3))}},
      {u"", u"Wide", {1, Utf16Bytes(u"Zürich 東京 \U0001F600")}},
      {u"", u"Lone surrogates", {1, Utf16Bytes(std::u16string(u"x\xD800y\xDC00", 4))}},
      {u"", u"Empty", {1, {}}},
      {u"", u"", {1, Utf16Bytes(u"the unnamed value")}},
      {u"", u"Zero", {4, DwordBytes(0)}},
      {u"", u"Largest", {4, DwordBytes(0xFFFFFFFF)}},
      {u"", u"Bytes", {3, {0x00, 0x1A, 0xFF, 0x80}}},
      {u"", u"No bytes", {3, {}}},
      {u"", u"Multi", {7, {'a', 0, 0, 0, 0, 0}}},
      {u"", u"Odd string", {1, {0x41, 0x00, 0x42}}},
      {u"", u"Short dword", {4, {1, 2, 3}}},
      {u"\\Sub", u"Level", {4, DwordBytes(7)}},
      {u"\\Sub\\Deeper", u"Leaf", {1, Utf16Bytes(u"deep")}},
  };
}

class RoundTripTest : public SettingsCommandTest {};

TEST_F(RoundTripTest, ExportThenImportRestoresEveryValueAndKey) {
  for (const Case& c : Cases()) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, std::u16string(kBase) + c.key, &key));
    ASSERT_EQ(ERROR_SUCCESS, key.SetRawValue(c.name, c.value.type, c.value.data));
  }
  RegistryKey empty;
  // A key without values can come back only if the export writes its key line; the list of subkeys
  // below checks that.
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Mivex Test\\Round\\Empty", &empty));

  const std::string file = folder_.File("export.txt");
  CommandResult exported = Run({"export", "Software/Mivex Test/Round", file});
  ASSERT_EQ(0, exported.exit_code) << exported.err;
  const std::string text = ReadText(file);

  // Deletes one level above the exported key, so the import has to rebuild the path as well as the
  // values.
  ASSERT_EQ(0, Run({"delete-key", "Software\\Mivex Test"}).exit_code);
  RawValue gone;
  // Proves the values are gone; otherwise the comparison after the import could pass on leftovers.
  ASSERT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(RegistryRoot::kCurrentUser, kBase, u"Plain", &gone));

  CommandResult imported = Run({"import", file});
  ASSERT_EQ(0, imported.exit_code) << imported.err << "\n" << text;
  for (const Case& c : Cases()) {
    RawValue value;
    ASSERT_EQ(ERROR_SUCCESS, ReadRaw(RegistryRoot::kCurrentUser, std::u16string(kBase) + c.key, c.name, &value))
        << Utf16ToUtf8(c.name);
    EXPECT_EQ(c.value, value) << Utf16ToUtf8(c.name) << "\n" << text;
  }
  std::vector<std::u16string> children;
  ASSERT_EQ(ERROR_SUCCESS, RegistryListSubKeys(RegistryRoot::kCurrentUser, kBase, &children));
  // Only direct children are listed, so Deeper, which lies below Sub, is absent. Empty comes first
  // although Sub was created before it.
  EXPECT_EQ((std::vector<std::u16string>{u"Empty", u"Sub"}), children);

  // The second export is the first, byte for byte; from the standard output too.
  CommandResult again = Run({"export", "Software\\Mivex Test\\Round"});
  ASSERT_EQ(0, again.exit_code);
  // The two exports spell the path with different separators and go to different places, yet must
  // give the same text.
  EXPECT_EQ(text, again.out);
}

// A user key whose first level is named like a root ("HKLM", a long root
// name in any case) is exported so that it imports into the same user key,
// never into the machine root or the key below the named one.
TEST_F(RoundTripTest, UserKeysNamedLikeARootComeBackUnderTheUserRoot) {
  const std::u16string paths[] = {u"HKLM\\Named", u"hkey_current_user\\Named", u"HKEY_LOCAL_MACHINE"};
  std::vector<std::string> files;
  for (const std::u16string& path : paths) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, path, &key));
    // Each key stores its own path, so a value that landed under the wrong key is recognised when
    // read back.
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"Where", path));
    files.push_back(folder_.File("export" + std::to_string(files.size()) + ".txt"));
    // The explicit HKCU prefix makes the rest of the path a plain key name. Without it, HKLM\Named
    // would mean the machine root.
    const CommandResult exported = Run({"export", "HKCU\\" + Utf16ToUtf8(path), files.back()});
    ASSERT_EQ(0, exported.exit_code) << exported.err;
  }
  // All keys are deleted before the first import, so nothing read later can be left from the
  // setup.
  for (const std::u16string& path : paths) ASSERT_EQ(0, Run({"delete-key", "HKCU\\" + Utf16ToUtf8(path)}).exit_code);
  for (const std::string& file : files) {
    const CommandResult imported = Run({"import", file});
    EXPECT_EQ(0, imported.exit_code) << imported.err << "\n" << ReadText(file);
  }
  for (const std::u16string& path : paths) {
    std::u16string where;
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Open(RegistryRoot::kCurrentUser, path, &key)) << Utf16ToUtf8(path);
    EXPECT_EQ(ERROR_SUCCESS, key.QueryString(u"Where", &where));
    EXPECT_EQ(path, where);
  }
  // If the import took hkey_current_user for the root, its key would land here, directly below the
  // user root.
  RegistryKey below;
  EXPECT_NE(ERROR_SUCCESS, RegistryKey::Open(RegistryRoot::kCurrentUser, u"Named", &below));
}

TEST_F(RoundTripTest, ImportReadsAFileWrittenByHand) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Hand\\Made", &key));
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"Old", u"to be removed"));
  // Mixes the freedoms a person may take: comments with # or ;, a blank line, a CRLF ending,
  // mixed, doubled and trailing separators, and loose spacing. A lone - deletes a value, and
  // deleting one that was never there is no error. The last key line has no values but still
  // creates its key.
  const std::string text =
      "# written by a person\n"
      "\n"
      "; another comment\n"
      "[HKCU\\Software/Hand//Made/]\r\n"
      "  \"Url\"=string:\"http://127.0.0.1:8080/\"\n"
      "\"Hex\"   =   dword : 0x2A\n"
      "\"Spaced\" = binary: de ad  be ef\n"
      "\"Old\" = -\n"
      "\"Never there\" = -\n"
      "\"Text\" = REG_SZ:\"caf\\u00e9 \\\"x\\\"\"\n"
      "[Software\\Hand\\Other]\n";
  CommandResult result = Run({"import", "-"}, text);
  ASSERT_EQ(0, result.exit_code) << result.err;

  EXPECT_EQ("http://127.0.0.1:8080/\n", Run({"get", "Software\\Hand\\Made", "url"}).out);
  // 0x2A is 2 * 16 + 10, and get prints it in decimal.
  EXPECT_EQ("42\n", Run({"get", "Software\\Hand\\Made", "Hex"}).out);
  EXPECT_EQ("deadbeef\n", Run({"get", "Software\\Hand\\Made", "Spaced"}).out);
  EXPECT_EQ("café \"x\"\n", Run({"get", "Software\\Hand\\Made", "Text"}).out);
  EXPECT_EQ(1, Run({"get", "Software\\Hand\\Made", "Old"}).exit_code);
  RegistryKey other;
  EXPECT_EQ(ERROR_SUCCESS, RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Hand\\Other", &other));

  CommandResult listed = Run({"list", "Software\\Hand\\Made"});
  ASSERT_EQ(0, listed.exit_code);
  // The listing is in one fixed form whatever the input looked like: sorted by name, numbers in
  // decimal, binary without spaces, quotes escaped but é written as itself. Url was first in the
  // file and is last here.
  EXPECT_EQ(
      "\"Hex\" = dword:42\n"
      "\"Spaced\" = binary:deadbeef\n"
      "\"Text\" = string:\"café \\\"x\\\"\"\n"
      "\"Url\" = string:\"http://127.0.0.1:8080/\"\n",
      listed.out);
  EXPECT_EQ("Made\\\nOther\\\n", Run({"list", "Software\\Hand"}).out);
}

TEST_F(RoundTripTest, SetGetAndDeleteByKeyPathAndName) {
  const std::string key = "Software\\Mivex Test\\Verbs";
  // Listing the root of an empty store succeeds with no output, while listing a named key that is
  // missing ends with 1, as checked at the end.
  const CommandResult nothing_yet = Run({"list"});
  EXPECT_EQ(0, nothing_yet.exit_code) << nothing_yet.err;
  EXPECT_EQ("", nothing_yet.out);
  EXPECT_EQ(0, Run({"set", key, "Name", "string", "value one"}).exit_code);
  EXPECT_EQ(0, Run({"set", key, "Count", "dword", "4294967295"}).exit_code);
  EXPECT_EQ(0, Run({"set", key, "Blob", "binary", ""}).exit_code);
  EXPECT_EQ("value one\n", Run({"get", key, "NAME"}).out);
  EXPECT_EQ("4294967295\n", Run({"get", key, "count"}).out);
  RawValue blob;
  // Read raw because the printed text of an empty value would not show its type. Empty data is
  // valid for binary, though not for a dword.
  ASSERT_EQ(ERROR_SUCCESS, ReadRaw(RegistryRoot::kCurrentUser, u"Software\\Mivex Test\\Verbs", u"Blob", &blob));
  EXPECT_EQ((RawValue{3, {}}), blob);

  EXPECT_EQ(0, Run({"delete", key, "Name"}).exit_code);
  CommandResult missing = Run({"get", key, "Name"});
  EXPECT_EQ(1, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.err.find("not found")) << missing.err;
  // Deleting twice reports "not found" and does not pass silently.
  EXPECT_EQ(1, Run({"delete", key, "Name"}).exit_code);
  // Count and Blob are still in the key, so delete-key must remove a key together with its values.
  EXPECT_EQ(0, Run({"delete-key", key}).exit_code);
  EXPECT_EQ(1, Run({"list", key}).exit_code);
  EXPECT_EQ(1, Run({"delete-key", key}).exit_code);
}

}  // namespace
