/*
 * Turns a command line into one operation on the settings store and an exit code.
 * RunSettingsCommand checks the verb and its argument count, parses the key path and hands over to
 * the function for the verb; results go to out, messages to err. Values to be set, singly or by
 * import, must pass CheckKnownType before anything is written. A single set or delete works on an
 * opened key, while import gathers a list of changes and applies it in one call. The conversion
 * between text and stored bytes is left to settings_text.
 */
#include "settings_tool/settings_command.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "settings_tool/settings_text.h"
#include "utilities/core/error_text.h"
#include "utilities/core/known_settings.h"
#include "utilities/core/printable_text.h"
#include "vorlix/http/http_url.h"

namespace {

using settings_text::StoredValue;

constexpr char kProgram[] = "mivex-settings";

// What the store's error means to an administrator, and the exit code.
int ReportStoreError(DWORD error, const std::string& what, std::ostream& err) {
  // The code starts as refused, so only a missing key or value gives kSettingsNotFound; the other
  // cases change just the wording.
  std::string reason;
  int code = kSettingsRefused;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      reason = "not found";
      code = kSettingsNotFound;
      break;
    case ERROR_ACCESS_DENIED: reason = "refused: the machine settings are read-only"; break;
    case ERROR_DATATYPE_MISMATCH: reason = "refused: the value is of another type"; break;
    default: {
      // SystemErrorText is given an HRESULT, hence the conversion. A null text leaves the bare
      // number, as in "the settings store failed (error 112)".
      const char* text = SystemErrorText(HRESULT_FROM_WIN32(error));
      reason = "the settings store failed (error " + std::to_string(error) + (text != nullptr ? ": " + std::string(text) : "") + ")";
      break;
    }
  }
  err << kProgram << ": " << what << ": " << reason << "\n";
  return code;
}

// Returns the exit code so that a caller can report and leave in one statement. Unlike BadData it
// points to --help, as the form of the command line was wrong and not just a value in it.
int Usage(const std::string& message, std::ostream& err) {
  err << kProgram << ": " << message << "\n" << "Try '" << kProgram << " --help'.\n";
  return kSettingsBadInput;
}

// Data that is no value of its type, or of a type the system does not read.
int BadData(const std::string& message, std::ostream& err) {
  err << kProgram << ": " << message << "\n";
  return kSettingsBadInput;
}

// Reports the bad path itself, so the caller only has to return the exit code. A root alone, such
// as "HKLM", fails here because ParseKeyPath wants at least one level; this keeps delete-key and
// export from being applied to a whole root.
bool KeyArgument(const std::string& text, RegistryRoot* root, std::u16string* path, std::ostream& err) {
  if (settings_text::ParseKeyPath(text, root, path)) return true;
  Usage("not a key path: '" + text + "'", err);
  return false;
}

// A service's base URL must be an absolute http or https URL, plain http
// only for this machine (the programs refuse any other when they read it).
bool CheckServiceUrl(const std::u16string& name, const StoredValue& value, std::string* error) {
  // The stored text is UTF-16 little-endian, possibly with its terminator.
  std::u16string text;
  // Joins the low and the high byte of each unit: 68 00 becomes 0x0068, "h". Writing the bound as
  // i + 1 < size also holds for empty data, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    text.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  CrackedUrl url;
  const HRESULT hr = CrackUrl(text, &url);
  // The text comes from an argument or a file, so it goes through MakePrintable before it can
  // reach the terminal in a message.
  const std::string shown = "'" + Utf16ToUtf8(MakePrintable(text)) + "'";
  if (FAILED(hr)) {
    *error = Utf16ToUtf8(name) + " must be an absolute http or https URL, not " + shown;
    return false;
  }
  if (!url.secure && !IsLoopbackHost(url.host)) {
    *error = Utf16ToUtf8(name) + ": plain http is only allowed for this machine, not " + shown;
    return false;
  }
  return true;
}

// The table's entry refuses a value of another type than the system reads,
// and a service URL that is none.
bool CheckKnownType(const std::u16string& path, const std::u16string& name, const StoredValue& value,
                    std::string* error) {
  const KnownSetting* known = FindKnownSetting(path, name);
  // A name outside the table is accepted with any type and data; only the listed settings are
  // restricted.
  if (known == nullptr) return true;
  const DWORD expected = static_cast<DWORD>(known->type);
  // TypedName is empty for a type without a name and also for data whose length does not fit its
  // type. A raw line with the DWORD type number but three bytes is therefore refused, although its
  // number equals the expected one.
  const std::string got = settings_text::TypedName(value);
  const bool typed = !got.empty();
  if (!typed || value.type != expected) {
    *error = Utf16ToUtf8(name) + " is a " + settings_text::TypeName(expected) + " setting, not " +
             (typed ? "a " + got : "raw(" + std::to_string(value.type) + ") data");
    return false;
  }
  // The URL check comes last, so it sees only data that has already passed the test of type and
  // length.
  return !IsServiceUrlSetting(*known) || CheckServiceUrl(name, value, error);
}

// The key's values in the store's order.
DWORD ReadValues(const RegistryKey& key, std::vector<std::pair<std::u16string, StoredValue>>* values) {
  // Stops at the first failure and returns its error. The list may then be partial and may end
  // with an entry for the value that failed, so callers use it only after ERROR_SUCCESS.
  values->clear();
  std::vector<std::u16string> names;
  DWORD error = key.ListValueNames(&names);
  for (const std::u16string& name : names) {
    // Testing at the top of the loop also covers a failure of ListValueNames, before any value is
    // queried.
    if (error != ERROR_SUCCESS) break;
    StoredValue value;
    error = key.QueryRawValue(name, &value.type, &value.data);
    values->emplace_back(name, std::move(value));
  }
  return error;
}

// Expects a non-empty path, or the result would begin with a backslash. ExportTree starts from a
// parsed key path, which has at least one level.
std::u16string Child(const std::u16string& path, const std::u16string& name) { return path + u"\\" + name; }

int List(RegistryRoot root, const std::u16string& path, std::ostream& out, std::ostream& err) {
  const std::string shown = settings_text::FormatKeyPath(root, path);
  std::vector<std::u16string> children;
  DWORD error = RegistryListSubKeys(root, path, &children);
  // An absent root counts as an empty list with exit code 0, while the same error for a named key
  // is reported below as not found, exit code 1.
  if (path.empty() && error == ERROR_FILE_NOT_FOUND) return kSettingsOk;  // no settings written yet
  if (error != ERROR_SUCCESS) return ReportStoreError(error, shown, err);
  // The sub-keys go out before the values are read, so an error message can follow a partial
  // listing.
  for (const std::u16string& child : children) out << Utf16ToUtf8(child) << "\\\n";
  // A root is not opened as a key: listing it shows sub-keys only.
  if (path.empty()) return kSettingsOk;
  RegistryKey key;
  error = RegistryKey::Open(root, path, &key);
  if (error == ERROR_FILE_NOT_FOUND) return kSettingsOk;  // a level named only by deeper keys
  std::vector<std::pair<std::u16string, StoredValue>> values;
  if (error == ERROR_SUCCESS) error = ReadValues(key, &values);
  if (error != ERROR_SUCCESS) return ReportStoreError(error, shown, err);
  for (const auto& [name, value] : values) out << settings_text::FormatValueLine(name, value) << "\n";
  return kSettingsOk;
}

int Get(RegistryRoot root, const std::u16string& path, const std::string& name, std::ostream& out,
        std::ostream& err) {
  const std::string shown = settings_text::FormatKeyPath(root, path) + ", value " + name;
  RegistryKey key;
  StoredValue value;
  DWORD error = RegistryKey::Open(root, path, &key);
  // The query runs only on an opened key, and both errors share one report, so a missing key and a
  // missing value give the same "not found" and exit code.
  if (error == ERROR_SUCCESS) error = key.QueryRawValue(Utf8ToUtf16(name), &value.type, &value.data);
  if (error != ERROR_SUCCESS) return ReportStoreError(error, shown, err);
  // The type is not printed, so a string "42" and a DWORD 42 look alike here; list shows the type
  // with the value.
  out << settings_text::FormatPlainData(value) << "\n";
  return kSettingsOk;
}

DWORD Store(RegistryRoot root, const std::u16string& path, const std::u16string& name, const StoredValue& value) {
  RegistryKey key;
  // Create, where the reading functions use Open, so that a value can be set under a key that does
  // not exist yet.
  DWORD error = RegistryKey::Create(root, path, &key);
  if (error == ERROR_SUCCESS) error = key.SetRawValue(name, value.type, value.data);
  return error;
}

// Indexes args without a check, relying on RunSettingsCommand to pass exactly three. The type is
// parsed first because it decides how the data is read, and every refusal of the input comes
// before Store is called.
int Set(RegistryRoot root, const std::u16string& path, const std::vector<std::string>& args, std::ostream& err) {
  // args: name type data
  StoredValue value;
  if (!settings_text::ParseTypeName(args[1], &value.type)) {
    return Usage("unknown type '" + args[1] + "' (string, dword or binary)", err);
  }
  std::string reason;
  if (!settings_text::ParseCommandLineData(value.type, args[2], &value.data, &reason)) {
    return BadData("'" + args[2] + "': " + reason, err);
  }
  const std::u16string name = Utf8ToUtf16(args[0]);
  if (!CheckKnownType(path, name, value, &reason)) return BadData(reason, err);
  const DWORD error = Store(root, path, name, value);
  if (error != ERROR_SUCCESS) return ReportStoreError(error, settings_text::FormatKeyPath(root, path) + ", value " + args[0], err);
  return kSettingsOk;
}

// A null name deletes the key with everything below it, a name just one value. The pointer keeps
// an empty name apart from no name: delete KEY "" is aimed at a value and must not remove the
// tree.
int Delete(RegistryRoot root, const std::u16string& path, const std::string* name, std::ostream& err) {
  std::string shown = settings_text::FormatKeyPath(root, path);
  DWORD error = ERROR_SUCCESS;
  if (name == nullptr) {
    error = RegistryDeleteTree(root, path);
  } else {
    shown += ", value " + *name;
    RegistryKey key;
    error = RegistryKey::Open(root, path, &key);
    if (error == ERROR_SUCCESS) error = key.DeleteValue(Utf8ToUtf16(*name));
  }
  return error == ERROR_SUCCESS ? kSettingsOk : ReportStoreError(error, shown, err);
}

// The key and every key below it, each a section.
DWORD ExportTree(RegistryRoot root, const std::u16string& path, std::string* text) {
  RegistryKey key;
  // ERROR_FILE_NOT_FOUND is let pass: a level that exists only through deeper keys has no values
  // and gets no section, but its sub-keys must still be visited.
  DWORD error = RegistryKey::Open(root, path, &key);
  if (error == ERROR_SUCCESS) {
    std::vector<std::pair<std::u16string, StoredValue>> values;
    error = ReadValues(key, &values);
    if (error != ERROR_SUCCESS) return error;
    *text += settings_text::FormatSection(root, key.Path(), values);
  } else if (error != ERROR_FILE_NOT_FOUND) {
    return error;
  }
  std::vector<std::u16string> children;
  // As the failed open was let pass, only this call can still report that the path does not exist.
  const DWORD list_error = RegistryListSubKeys(root, path, &children);
  if (list_error != ERROR_SUCCESS) return list_error;
  for (const std::u16string& child : children) {
    // Depth first, so a key's section stands before those of its sub-keys. The first error ends
    // the whole walk, and Export then drops the text gathered so far.
    error = ExportTree(root, Child(path, child), text);
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

int Export(RegistryRoot root, const std::u16string& path, const std::string& file, std::ostream& out,
           std::ostream& err) {
  std::string text = "# Settings exported by " + std::string(kProgram) + "; '" + kProgram + " import' reads them back.\n";
  // The tree is gathered in memory before the output is touched, so a store error neither prints
  // half an export nor truncates an existing file.
  const DWORD error = ExportTree(root, path, &text);
  if (error != ERROR_SUCCESS) return ReportStoreError(error, settings_text::FormatKeyPath(root, path), err);
  if (file == "-") {
    out << text;
    return kSettingsOk;
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
  // Closing flushes the buffer, and a full disk may show only then, so the test must follow it. A
  // stream that failed to open stays failed, so this one test covers opening, writing and closing.
  stream.close();
  if (!stream) {
    err << kProgram << ": " << file << ": cannot be written\n";
    return kSettingsRefused;
  }
  return kSettingsOk;
}

int Import(const std::string& file, std::istream& in, std::ostream& err) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
      err << kProgram << ": " << file << ": cannot be read\n";
      return kSettingsBadInput;
    }
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  std::vector<settings_text::KeySection> sections;
  std::string reason;
  if (!settings_text::ParseFile(text, &sections, &reason)) {
    // ParseFile's reason already begins with "line N: "; the checks below have to add the line
    // number themselves.
    err << kProgram << ": " << file << ": " << reason << "\n";
    return kSettingsBadInput;
  }
  // Every value is checked before the first is written.
  for (const auto& section : sections) {
    // The changes built below carry a path but no root and are applied to the user's root. Without
    // this test an HKLM section would end up among the user's settings.
    if (section.root != RegistryRoot::kCurrentUser) {
      err << kProgram << ": " << file << ": line " << section.line
          << ": refused: the machine settings are read-only\n";
      return kSettingsRefused;
    }
    for (const auto& line : section.values) {
      // A removal has neither type nor data to check, so even a listed setting can be removed.
      if (!line.remove && !CheckKnownType(section.path, line.name, line.value, &reason)) {
        err << kProgram << ": " << file << ": line " << line.line << ": " << reason << "\n";
        return kSettingsBadInput;
      }
    }
  }
  // One rewrite of the store: readers see the whole file's settings or none.
  std::vector<RegistryChange> changes;
  // Keeps the order of the file. [A] with "x" = dword:1 and "y" = - becomes kCreateKey, kSetValue,
  // kDeleteValue; a section without values still contributes its kCreateKey.
  for (const auto& section : sections) {
    changes.push_back({RegistryChange::Kind::kCreateKey, section.path, {}, 0, {}});
    for (const auto& line : section.values) {
      changes.push_back({line.remove ? RegistryChange::Kind::kDeleteValue : RegistryChange::Kind::kSetValue,
                         section.path, line.name, line.value.type, line.value.data});
    }
  }
  const DWORD error = RegistryApplyChanges(RegistryRoot::kCurrentUser, changes);
  if (error != ERROR_SUCCESS) return ReportStoreError(error, file, err);
  return kSettingsOk;
}

// The first source present wins: default text, then note, then the number of a DWORD, shown even
// when it is 0. "(empty)" means that the default is an empty text, "(none)" that the table gives
// no default.
std::string DefaultOf(const KnownSetting& setting) {
  if (setting.default_text != nullptr) return setting.default_text[0] != 0 ? Utf16ToUtf8(setting.default_text) : "(empty)";
  if (setting.default_note != nullptr) return setting.default_note;
  if (setting.type == RegistryValueType::kDword) return std::to_string(setting.default_dword);
  return "(none)";
}

}  // namespace

// The usage is a raw string literal, so backslashes and quotes in it print exactly as they stand.
std::string SettingsHelpText() {
  std::ostringstream text;
  text << "Usage: " << kProgram << R"( <command> [arguments]

Reads and writes the settings store: the user's settings (in
$XDG_CONFIG_HOME/vorlix-calvane/registry, ~/.config by default) and the
machine's (in /etc/vorlix-calvane/registry, under the prefix HKLM\), which
can be read but not changed. Changes take the store's lock and replace its
file at once, so they are safe while mivex runs.

Commands:
  list [KEY]                 the sub-keys (ending in \) and values of KEY,
                             or the top keys (of the machine root: list HKLM)
  get KEY NAME               prints the value: a string's text, a DWORD in
                             decimal, binary data in hexadecimal
  set KEY NAME TYPE DATA     sets a value; TYPE is string, dword (decimal or
                             0x hexadecimal) or binary (hexadecimal digits);
                             the settings listed below take only their type
  delete KEY NAME            removes a value
  delete-key KEY             removes a key with its values and sub-keys
  export KEY [FILE]          writes KEY and the keys below it to FILE (or to
                             the standard output, also for "-")
  import FILE                sets the values a file names ("-": the standard
                             input) in one change of the store: nothing is
                             written unless the whole file is valid
  --help                     this text

KEY is a path such as "Software\Vorlix\Vorlix Calvane Migration\Other";
levels may be separated by "\" or "/", and names compare without regard to
case. A prefix HKCU\ (the default) or HKLM\ chooses the root.

The file format of export and import, one line each:
  # a comment (also ';'); blank lines are skipped
  [KEY]                          the key the following lines set
  "Name" = string:"text"         escapes \\ \" \n \r \t \uXXXX
  "Name" = dword:42              decimal, or 0x2a
  "Name" = binary:00 1a ff       two hexadecimal digits a byte
  "Name" = raw(7):6100000000     any other type number and its bytes
  "Name" = -                     removes the value

Exit codes: 0 done; 1 no such key or value; 2 wrong arguments or data, or a
file that cannot be read; 3 refused by the store (the machine settings are
read-only) or a failure of the store.

Settings the system reads:
)";
  // Generated from the table, so a new known setting appears in the help without a change here.
  for (const KnownSetting& setting : KnownSettings()) {
    text << "  " << Utf16ToUtf8(setting.key_path) << "\n"
         << "    " << Utf16ToUtf8(setting.value_name) << " (" << settings_text::TypeName(static_cast<DWORD>(setting.type))
         << "), default: " << DefaultOf(setting) << "\n"
         << "      " << setting.description << "\n";
  }
  return text.str();
}

int RunSettingsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err) {
  if (args.empty()) return Usage("a command is needed", err);
  const std::string& verb = args[0];
  // Leaves out the verb; args is not empty here, so the subtraction cannot wrap around.
  const size_t count = args.size() - 1;
  if (verb == "--help" || verb == "-h" || verb == "help") {
    out << SettingsHelpText();
    return kSettingsOk;
  }
  RegistryRoot root = RegistryRoot::kCurrentUser;
  std::u16string path;
  // ParseKeyPath returns false for a bare root but has set root by then, so "HKLM" passes with an
  // empty path. A bare "HKCU" cannot be told from an unusable path this way and is refused; list
  // without an argument shows that root.
  if (verb == "list" && count <= 1) {
    // "list HKLM" lists the machine root's top keys.
    if (count == 1 && !settings_text::ParseKeyPath(args[1], &root, &path) && root == RegistryRoot::kCurrentUser) {
      return Usage("not a key path: '" + args[1] + "'", err);
    }
    return List(root, path, out, err);
  }
  // Handled before the key path is parsed, as its argument is a file name.
  if (verb == "import" && count == 1) return Import(args[1], in, err);
  // Past this test args[1] is a key path for each remaining verb, and the indexes used below
  // exist.
  const bool arity = (verb == "get" && count == 2) || (verb == "set" && count == 4) ||
                     (verb == "delete" && count == 2) || (verb == "delete-key" && count == 1) ||
                     (verb == "export" && (count == 1 || count == 2));
  if (!arity) {
    // Only picks the message: list and import get here just when their argument count was wrong.
    const bool known = verb == "list" || verb == "get" || verb == "set" || verb == "delete" || verb == "delete-key" ||
                       verb == "export" || verb == "import";
    return Usage(known ? "wrong number of arguments for '" + verb + "'" : "unknown command '" + verb + "'", err);
  }
  if (!KeyArgument(args[1], &root, &path, err)) return kSettingsBadInput;
  if (verb == "get") return Get(root, path, args[2], out, err);
  // Drops the verb and the key, so that Set finds name, type and data at 0, 1 and 2.
  if (verb == "set") return Set(root, path, {args.begin() + 2, args.end()}, err);
  if (verb == "delete") return Delete(root, path, &args[2], err);
  if (verb == "delete-key") return Delete(root, path, nullptr, err);
  return Export(root, path, count == 2 ? args[2] : "-", out, err);
}
