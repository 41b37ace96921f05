// --help names every setting of the table with its key, type, default and
// purpose; the readers of those settings read what the command writes.
#include <gtest/gtest.h>

#include <string>

#include "settings_support.h"
#include "support/child_process.h"
#include "platform/wide_text.h"
#include "utilities/core/known_settings.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/service_url.h"

namespace {

class HelpTest : public SettingsCommandTest {};

// Comparing with SettingsHelpText only shows that the command prints that text. The loop therefore
// rebuilds each entry from the table, layout included, and looks for it in the output.
TEST_F(HelpTest, HelpListsEveryKnownSetting) {
  const CommandResult help = Run({"--help"});
  ASSERT_EQ(0, help.exit_code);
  EXPECT_EQ(SettingsHelpText(), help.out);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(KnownSettings().empty());
  for (const KnownSetting& setting : KnownSettings()) {
    const std::string name = Utf16ToUtf8(setting.value_name);
    const std::string type = setting.type == RegistryValueType::kString  ? "string"
                             : setting.type == RegistryValueType::kDword ? "dword"
                                                                         : "binary";
    // A default text wins over a note, and a note over the number. A dword setting with neither
    // text nor note and a default of 0 is shown as "0".
    std::string default_shown = setting.default_text != nullptr ? Utf16ToUtf8(setting.default_text)
                                : setting.default_note != nullptr ? setting.default_note
                                                                  : std::to_string(setting.default_dword);
    // Reached by a setting whose default text is present but empty, which would otherwise leave a
    // blank after "default: ".
    if (default_shown.empty()) default_shown = "(empty)";
    const std::string entry = "  " + Utf16ToUtf8(setting.key_path) + "\n    " + name + " (" + type +
                              "), default: " + default_shown + "\n      " + setting.description + "\n";
    EXPECT_NE(std::string::npos, help.out.find(entry)) << entry;
    // Addresses are compared, so the lookup must return the table's own element. Two entries with
    // the same key and name would fail here for at least one of them.
    EXPECT_EQ(&setting, FindKnownSetting(setting.key_path, setting.value_name)) << name;
  }
  // The settings the demo and the administrator's guide name are there.
  for (const char16_t* name : {u"ApiBaseUrl", u"OAuthTokenUrl", u"CalendarApiBaseUrl", u"PeopleApiBaseUrl",
                               u"ContactsFeedBaseUrl", u"LogFolder"}) {
    bool found = false;
    for (const KnownSetting& setting : KnownSettings()) found = found || WideEqualNoCase(setting.value_name, name);
    EXPECT_TRUE(found) << Utf16ToUtf8(name);
  }
}

TEST_F(HelpTest, TheProgramPrintsTheSameHelp) {
  const std::string out = folder_.File("help.txt");
  // The child must have ended before its output file is read, so Wait comes first.
  const pid_t child = test_child::Spawn({SETTINGS_PROGRAM, "--help"}, out);
  ASSERT_NE(-1, child);
  EXPECT_EQ(0, test_child::Wait(child));
  EXPECT_EQ(SettingsHelpText(), ReadText(out));
  // The same file is reused, and the usage error has to arrive in it as well.
  const pid_t wrong = test_child::Spawn({SETTINGS_PROGRAM, "get"}, out);
  ASSERT_NE(-1, wrong);
  EXPECT_EQ(2, test_child::Wait(wrong));
  EXPECT_NE(std::string::npos, ReadText(out).find("wrong number of arguments for 'get'"));
}

TEST_F(HelpTest, TheReadersReadWhatTheCommandWrites) {
  // The service hosts as the demo writes them, then each reader's answer.
  const std::string other = "Software\\Vorlix\\Vorlix Calvane Migration\\Other";
  const struct {
    const char* name;
    const char* url;
    HRESULT (*read)(std::u16string*);
  } kHosts[] = {
      {"ApiBaseUrl", "http://127.0.0.1:4100", &ServiceUrl::GetApiBaseUrl},
      {"OAuthTokenUrl", "http://127.0.0.1:4100/token", &ServiceUrl::GetOAuthTokenUrl},
      {"CalendarApiBaseUrl", "http://127.0.0.1:4101", &ServiceUrl::GetCalendarApiBaseUrl},
      {"PeopleApiBaseUrl", "http://127.0.0.1:4102", &ServiceUrl::GetPeopleApiBaseUrl},
      {"ContactsFeedBaseUrl", "http://127.0.0.1:4103", &ServiceUrl::GetContactsFeedBaseUrl},
  };
  for (const auto& host : kHosts) {
    std::u16string before;
    ASSERT_EQ(S_OK, host.read(&before));
    // The value read before the write must differ, or the later match would prove nothing.
    // CalendarApiBaseUrl already follows ApiBaseUrl at this point and reads as port 4100, so its
    // own row needs another port, 4101.
    EXPECT_NE(host.url, Utf16ToUtf8(before)) << host.name;
    ASSERT_EQ(0, Run({"set", other, host.name, "string", host.url}).exit_code) << host.name;
  }
  // Reading starts only after all the writes, so a write that disturbed another host's setting
  // would show.
  for (const auto& host : kHosts) {
    std::u16string url;
    ASSERT_EQ(S_OK, host.read(&url));
    EXPECT_EQ(host.url, Utf16ToUtf8(url)) << host.name;
  }
  // Without its own value the calendar API follows ApiBaseUrl, as the table says.
  ASSERT_EQ(0, Run({"delete", other, "CalendarApiBaseUrl"}).exit_code);
  // ApiBaseUrl still holds port 4100 from the first row, so the answer moves from 4101 to 4100.
  std::u16string calendar;
  ASSERT_EQ(S_OK, ServiceUrl::GetCalendarApiBaseUrl(&calendar));
  EXPECT_EQ(u"http://127.0.0.1:4100", calendar);

  const std::string logs = root_ + "/logs";
  ASSERT_EQ(0, Run({"set", "Software\\Vorlix\\Vorlix Calvane Migration", "LogFolder", "string", logs}).exit_code);
  // Room for 260 UTF-16 units, terminator included; the conversion below reads up to that
  // terminator.
  char16_t folder[260] = {};
  ASSERT_EQ(S_OK, GetLogFolder(folder));
  EXPECT_EQ(logs, Utf16ToUtf8(folder));
}

}  // namespace
