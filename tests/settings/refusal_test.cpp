// What the command refuses: data that is no value of its type, a type the
// system does not read for a known setting, any change to the machine
// root, and malformed arguments or files; each with its message and exit
// code, and the store left as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings_support.h"
#include "utilities/core/known_settings.h"

namespace {

// A known setting is looked up by key and name together, so each case must pair a name with the
// key it belongs to: the service URLs here, LogFolder and DisableOverloadProtection under
// kProduct.
const std::string kOther = "Software\\Vorlix\\Vorlix Calvane Migration\\Other";
const std::string kProduct = "Software\\Vorlix\\Vorlix Calvane Migration";

class RefusalTest : public SettingsCommandTest {};

TEST_F(RefusalTest, BadArgumentsAndDataAreRefusedWithoutAChange) {
  // Puts a value into the store first, so the comparison at the end is made against real content
  // and not an absent file.
  ASSERT_EQ(0, Run({"set", kOther, "Keep", "string", "kept"}).exit_code);
  const std::string before = ReadText(UserFile());
  // Each row holds the arguments, the exit code and a fragment of the error text. 4294967296 is
  // one above the largest DWORD, and 0x100000000 is the same number in hex; both are numbers and
  // so get the range message, unlike "12x" or "-1". "abc" fails for its odd digit count, "zz" for
  // its digits. The path of separators alone names no key. The lower-case peopleapibaseurl shows
  // that known names match in any case.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } kCases[] = {
      {{}, 2, "a command is needed"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"get", kOther}, 2, "wrong number of arguments for 'get'"},
      {{"set", kOther, "X", "string"}, 2, "wrong number of arguments for 'set'"},
      {{"set", "\\\\/", "X", "string", "y"}, 2, "not a key path"},
      {{"set", kOther, "X", "qword", "1"}, 2, "unknown type 'qword'"},
      {{"set", kOther, "X", "dword", "12x"}, 2, "a DWORD must be a number"},
      {{"set", kOther, "X", "dword", ""}, 2, "a DWORD must be a number"},
      {{"set", kOther, "X", "dword", "-1"}, 2, "a DWORD must be a number"},
      {{"set", kOther, "X", "dword", "4294967296"}, 2, "between 0 and 4294967295"},
      {{"set", kOther, "X", "dword", "0x100000000"}, 2, "between 0 and 4294967295"},
      {{"set", kOther, "X", "binary", "abc"}, 2, "pairs of hexadecimal digits"},
      {{"set", kOther, "X", "binary", "zz"}, 2, "pairs of hexadecimal digits"},
      // Known settings take only the type the system reads.
      {{"set", kOther, "ApiBaseUrl", "dword", "1"}, 2, "ApiBaseUrl is a string setting, not a dword"},
      {{"set", kOther, "peopleapibaseurl", "binary", "00"}, 2, "is a string setting, not a binary"},
      {{"set", kProduct, "LogFolder", "dword", "1"}, 2, "LogFolder is a string setting"},
      {{"set", kProduct, "DisableOverloadProtection", "string", "1"}, 2, "is a dword setting, not a string"},
      {{"import", "/nonexistent/settings.txt"}, 2, "cannot be read"},
      // A service's base URL is an absolute http(s) URL, plain http only to
      // this machine.
      {{"set", kOther, "ApiBaseUrl", "string", "not a url"}, 2,
       "ApiBaseUrl must be an absolute http or https URL, not 'not a url'"},
      {{"set", kOther, "OAuthTokenUrl", "string", "oauth.example.com/token"}, 2, "must be an absolute http"},
      {{"set", kOther, "PeopleApiBaseUrl", "string", "ftp://people.example.com"}, 2, "must be an absolute http"},
      {{"set", kOther, "CalendarApiBaseUrl", "string", ""}, 2, "must be an absolute http"},
      {{"set", kOther, "HelpBaseUrl", "string", "https://"}, 2, "must be an absolute http"},
      {{"set", kOther, "ContactsFeedBaseUrl", "string", "http://contacts.example.com"}, 2,
       "plain http is only allowed for this machine"},
  };
  for (const auto& c : kCases) {
    std::string shown;
    // Brackets keep an empty argument visible in a failure message, as "[]".
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
    const CommandResult result = Run(c.args);
    EXPECT_EQ(c.exit_code, result.exit_code) << shown;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << shown << "\n" << result.err;
    // A refusal writes to the error stream alone, so a script reading the output gets no partial
    // result.
    EXPECT_EQ("", result.out) << shown;
  }
  // Compared once after all the cases; a failure here says that some case changed the file, not
  // which one.
  EXPECT_EQ(before, ReadText(UserFile()));
}

TEST_F(RefusalTest, ServiceUrlsThatAreUrlsAreTaken) {
  for (const char* url : {"https://api.tessaly.example.com", "https://oauth.example.com:8443/token",
                          "http://127.0.0.1:4100", "http://[::1]:4100/base", "http://localhost"}) {
    const CommandResult result = Run({"set", kOther, "ApiBaseUrl", "string", url});
    EXPECT_EQ(0, result.exit_code) << url << "\n" << result.err;
    EXPECT_EQ(std::string(url) + "\n", Run({"get", kOther, "ApiBaseUrl"}).out);
  }
}

TEST_F(RefusalTest, AnImportWithOneBadLineWritesNothing) {
  const struct {
    const char* line;
    const char* message;
  } kCases[] = {
      {"\"ApiBaseUrl\" = dword:1", "line 4: ApiBaseUrl is a string setting, not a dword"},
      {"\"OAuthTokenUrl\" = raw(1):410042", "line 4: OAuthTokenUrl is a string setting, not raw(1) data"},
      {"\"X\" = dword:99999999999", "line 4: a DWORD must lie between"},
      {"\"X\" = string:\"no end", "line 4: the quoted text has no closing quote"},
      {"\"X\" = string:\"a\" tail", "line 4: nothing may follow the closing quote"},
      {"\"X\" = string:\"\\q\"", "line 4: unknown escape \\q"},
      {"\"X\" = string:\"\\u12\"", "line 4: \\u must be followed by four hexadecimal digits"},
      {"\"X\" = float:1.5", "line 4: unknown type 'float'"},
      {"\"X\" = 5", "line 4: the value must be written type:data"},
      {"\"X\" 5", "line 4: \"=\" is expected"},
      {"X = string:\"y\"", "line 4: a quoted text"},
      {"[Software\\Unclosed", "line 4: a key line must be [key path]"},
      {"[]", "line 4: a key line must be [key path]"},
      {"\"PeopleApiBaseUrl\" = string:\"people\"", "line 4: PeopleApiBaseUrl must be an absolute http or https URL"},
  };
  for (const auto& c : kCases) {
    const std::string text = std::string("[") + kOther + "]\n\"ApiBaseUrl\" = string:\"http://127.0.0.1:1\"\n" +
                             "\"Fine\" = dword:1\n" + c.line + "\n";
    const CommandResult result = Run({"import", "-"}, text);
    EXPECT_EQ(2, result.exit_code) << c.line;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << c.line << "\n" << result.err;
    // Even the key must be absent, not just its values. As no case may create it, a case that did
    // would make the following ones fail here too.
    RegistryKey key;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegistryKey::Open(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key))
        << c.line;
  }
  const CommandResult orphan = Run({"import", "-"}, "\"X\" = dword:1\n");
  EXPECT_EQ(2, orphan.exit_code);
  EXPECT_NE(std::string::npos, orphan.err.find("line 1: a value comes before any [key] line")) << orphan.err;
}

TEST_F(RefusalTest, TheMachineRootIsReadOnly) {
  // The machine settings are written by the machine's administrator in the
  // store's own format; the command reads them and changes nothing there.
  std::filesystem::create_directories(root_ + "/machine");
  // K names a key, and the lines after it hold its values. V 4 is the DWORD 7, and R 1 is a string
  // given as raw bytes: 61 00 is "a" in UTF-16, low byte first.
  const std::string machine = "K Software\\Policy\nV 4 Level 7\nR 1 Name 6100\n";
  // Written directly to the file because the command itself cannot create machine settings.
  WriteText(MachineFile(), machine);

  // The root may be given in short or long form, in any case and with either separator; the reads
  // below use HKLM, HKEY_LOCAL_MACHINE with slashes, and hklm.
  CommandResult level = Run({"get", "HKLM\\Software\\Policy", "Level"});
  EXPECT_EQ(0, level.exit_code) << level.err;
  EXPECT_EQ("7\n", level.out);
  EXPECT_EQ("\"Level\" = dword:7\n\"Name\" = string:\"a\"\n", Run({"list", "HKEY_LOCAL_MACHINE/Software/Policy"}).out);
  EXPECT_EQ("Software\\\n", Run({"list", "HKLM"}).out);
  // The exported key line keeps its HKLM prefix, so importing this text would address the machine
  // root again and not the user root.
  const CommandResult exported = Run({"export", "hklm\\Software"});
  EXPECT_EQ(0, exported.exit_code) << exported.err;
  EXPECT_NE(std::string::npos,
            exported.out.find("\n[HKLM\\Software\\Policy]\n\"Level\" = dword:7\n\"Name\" = string:\"a\"\n"))
      << exported.out;

  // Includes a key that does not exist, so the refusal must depend on the root and not on whether
  // the target is found.
  const std::vector<std::vector<std::string>> kWrites = {
      {"set", "HKLM\\Software\\Policy", "Level", "dword", "8"},
      {"set", "HKLM\\Software\\New", "Level", "dword", "8"},
      {"delete", "HKLM\\Software\\Policy", "Level"},
      {"delete-key", "HKLM\\Software\\Policy"},
  };
  for (const auto& args : kWrites) {
    const CommandResult result = Run(args);
    // Exit code 3 sets a refusal apart from 2 for malformed input and 1 for something not found.
    EXPECT_EQ(3, result.exit_code) << args[0];
    EXPECT_NE(std::string::npos, result.err.find("refused: the machine settings are read-only")) << result.err;
  }
  const CommandResult imported =
      Run({"import", "-"}, "[Software\\Fine]\n\"A\" = dword:1\n[HKLM\\Software\\Policy]\n\"Level\" = dword:9\n");
  EXPECT_EQ(3, imported.exit_code);
  EXPECT_NE(std::string::npos, imported.err.find("line 3: refused: the machine settings are read-only"))
      << imported.err;
  EXPECT_EQ(machine, ReadText(MachineFile()));
  // Nothing of the refused file reached the user root either.
  RegistryKey fine;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegistryKey::Open(RegistryRoot::kCurrentUser, u"Software\\Fine", &fine));
}

}  // namespace
