// The start-up report: its lines in order with this system's facts, built
// once, traced once.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "migration/engine/configuration_report.h"
#include "migration/engine/resource_strings.h"
#include "migration/engine/zanto_morva_integration.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "platform/registry.h"
#include "utilities/wintz.h"

namespace {

// Splits at CR LF and returns at least one element, even for empty text. A separator at the end
// adds an empty last line, so a report that ended in one would not match the expected list.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// The report is built once and then kept, so each test starts by dropping it together with the
// loaded zone tables. TearDown does the same and takes back the zone override, so that nothing set
// here reaches a later test. The base fixture is set up first and torn down last.
class ConfigurationReportTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ResetConfigurationForTesting();
    WinTZ::UnloadTablesForTesting();
  }
  void TearDown() override {
    ResetConfigurationForTesting();
    SetMachineTimeZoneForTesting(nullptr);
    WinTZ::UnloadTablesForTesting();
    EngineFixture::TearDown();
  }

  // A null text becomes an empty string, so a failed call shows as a failed expectation and not as
  // a crash in the conversion.
  static std::string Configuration() {
    const char16_t* text = nullptr;
    EXPECT_EQ(GetConfiguration(&text), S_OK);
    return text != nullptr ? Utf16ToUtf8(text) : "";
  }
};

TEST_F(ConfigurationReportTest, TheLinesFollowInOrderWithThisSystemsFacts) {
  SetMachineTimeZoneForTesting("Europe/Vienna");
  char exe[4096];
  // readlink adds no terminating zero, so the path is later built from the returned length. The
  // check that follows also rules out -1 before the cast to size_t.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(length, 0);
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  const std::string machine = names.machine;
  const std::string arch = machine == "x86_64" ? "9" : machine == "aarch64" ? "12" : "0";
  int major = 0, minor = 0, patch = 0;
  // Parsing stops at the first character that does not fit: "6.8.0-45-generic" gives 6, 8 and 0. A
  // part that is missing keeps its 0.
  sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);

  const std::vector<std::string> expected = {
      "Exe name: " + std::string(exe, static_cast<size_t>(length)),
      "Exe version: 1.0.0.0",
      "Product version: 1.0.0.0",
      "OS Version: " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch),
      "OS Service Pack: 0.0",
      "OS Suite/Product: 0/0",
      "Processor arch: " + arch + "/0/0",
      "Process Id: " + std::to_string(getpid()),
      "Process architecture: " + machine,
      "Outlook version: (null)",
      "Default language: 0",
      "Outlook language: 0",
      "Default language in this dll: 0",
      "Timezone: Europe/Vienna",
  };
  EXPECT_EQ(SplitLines(Configuration()), expected);
}

// The zone has to be set before the first GetConfiguration call, since that call fixes the text.
TEST_F(ConfigurationReportTest, AnUnmappedZoneIsUnknownAndTheTextIsBuiltOnce) {
  SetMachineTimeZoneForTesting("<+0345>-3:45");
  const char16_t* first = nullptr;
  ASSERT_EQ(GetConfiguration(&first), S_OK);
  EXPECT_EQ(SplitLines(Utf16ToUtf8(first)).back(), "Timezone: Unknown");
  // Later calls hand out the same text, whatever changed meanwhile.
  SetMachineTimeZoneForTesting("Europe/Vienna");
  const char16_t* second = nullptr;
  ASSERT_EQ(GetConfiguration(&second), S_OK);
  // The pointers are compared, not the characters, so a rebuilt copy with equal text would fail
  // too.
  EXPECT_EQ(second, first);
  EXPECT_EQ(GetConfiguration(nullptr), E_INVALIDARG);
}

TEST_F(ConfigurationReportTest, TwoLogCallsWriteOneTraceLine) {
  ASSERT_EQ(LogConfiguration(), S_OK);
  ASSERT_EQ(LogConfiguration(), S_OK);
  EXPECT_EQ(trace_.LinesWith("Configuration: Exe name: ").size(), 1u);
  EXPECT_EQ(trace_.LinesWith("Timezone: ").size(), 1u);
}

TEST_F(ConfigurationReportTest, TheSiblingProgramIsNeverInstalledHere) {
  // The outputs start with values that no failed call should leave behind, which shows that both
  // calls clear them even when they report the folder as not found.
  char16_t* path = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(ZantoMorvaIntegration::GetZantoPath(&path), kZantoFolderNotFound);
  EXPECT_EQ(path, nullptr);
  bool present = true;
  uint16_t version[4] = {1, 2, 3, 4};
  EXPECT_EQ(ZantoMorvaIntegration::GetZantoVersion(&present, version), kZantoFolderNotFound);
  EXPECT_FALSE(present);
  // The parts are added as int and cannot be negative, so the sum is 0 only if all four are 0.
  EXPECT_EQ(version[0] + version[1] + version[2] + version[3], 0);
  EXPECT_EQ(Configuration().find("Zanto"), std::string::npos);
}

// The language is taken from UILanguage, then InstallLanguage, then UILanguageTag, where a zero or
// unusable value passes the choice on to the next. The calls without a key must come before the
// table, whose loop creates it.
TEST_F(ConfigurationReportTest, TheMailClientsLanguageComesFromTheSettings) {
  constexpr char16_t kBase[] = u"SOFTWARE\\Microsoft\\Office\\16.0\\";
  constexpr char16_t kKey[] = u"SOFTWARE\\Microsoft\\Office\\16.0\\Common\\LanguageResources";
  // Starting at 7 makes it visible that a failing call sets the language to 0.
  DWORD language = 7;
  EXPECT_EQ(ResourceStrings::GetOutlookLanguage(kBase, &language), E_FAIL);  // no key
  EXPECT_EQ(language, 0u);
  EXPECT_EQ(ResourceStrings::GetOutlookLanguage(nullptr, &language), E_INVALIDARG);
  EXPECT_EQ(ResourceStrings::GetOutlookLanguage(kBase, nullptr), E_INVALIDARG);

  // One row per step of the search. With UILanguage 0 and InstallLanguage 0x0409 the result is
  // 0x0409 although a tag is present; with both 0, "fr-fr" gives 0x040C, so the case of the tag
  // does not matter.
  struct Case {
    bool ui_is_dword;
    DWORD ui;
    DWORD install;
    const char16_t* tag;  // null: no tag
    HRESULT result;
    DWORD language;
  } const cases[] = {
      {true, 0x0407, 0x0409, u"fr-FR", S_OK, 0x0407},
      {true, 0, 0x0409, u"fr-FR", S_OK, 0x0409},
      {true, 0, 0, u"fr-fr", S_OK, 0x040C},
      {false, 0x0407, 0, u"ja-JP", S_OK, 0x0411},  // a UILanguage of another type is passed over
      {true, 0, 0, u"xx-YY", E_FAIL, 0},
      {true, 0, 0, nullptr, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    // The key is removed first so that no value survives from the row before. Otherwise the last
    // row, which sets no tag, would still find "xx-YY".
    RegistryDeleteTree(RegistryRoot::kCurrentUser, kKey);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kKey, &key), ERROR_SUCCESS);
    if (c.ui_is_dword) {
      key.SetDword(u"UILanguage", c.ui);
    } else {
      // 1031 is 0x0407 in decimal, so reading this string as a number would give 0x0407 and not
      // the 0x0411 that the row expects from its tag.
      key.SetString(u"UILanguage", u"1031");
    }
    key.SetDword(u"InstallLanguage", c.install);
    if (c.tag != nullptr) key.SetString(u"UILanguageTag", c.tag);
    EXPECT_EQ(ResourceStrings::GetOutlookLanguage(kBase, &language), c.result) << c.language;
    EXPECT_EQ(language, c.language);
  }
  // Only the "xx-YY" row reaches a tag that cannot be converted, so one line is expected for the
  // whole table.
  EXPECT_EQ(trace_.LinesWith("Failed to convert locale xx-YY to LCID").size(), 1u);
}

}  // namespace
