/*
 * Keeps the program's command-line flags in a linked list and sets their variables from the
 * arguments. Each Flag adds itself to the list when constructed, so flags must exist before
 * parsing starts. Parsing splits an argument into name and value, finds the flag by name, converts
 * the value by the flag's type and writes it through the flag's variable pointer. Consumed
 * arguments are then removed from argv, leaving the rest for the caller.
 */
#include "utilities/commandlineflags/flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "platform/win_format.h"

// Null by constant initialization, before any constructor runs, so flags defined as static objects
// in other source files can register in any order.
Flag* FlagListHead = nullptr;

namespace {

void FormatError(std::u16string* error, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatWideV(error, format, args);
  va_end(args);
}

// Parses a whole decimal integer or floating value; false when characters are
// left over or the value is out of range.
bool ParseInt(const char16_t* value, int32_t* out) {
  const std::string text = Utf16ToUtf8(value);
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  *out = static_cast<int32_t>(parsed);
  // Both range tests are needed: for 2147483648 a 32-bit long overflows and sets errno, while a
  // 64-bit long holds the value and fails the comparison.
  return *end == '\0' && errno == 0 && parsed >= INT32_MIN && parsed <= INT32_MAX;
}

bool ParseDouble(const char16_t* value, double* out) {
  const std::string text = Utf16ToUtf8(value);
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace

uint64_t FlagDefaultBits(bool value) { return value ? 1 : 0; }
// Going through uint32_t avoids sign extension: -1 is stored as 0x00000000FFFFFFFF, and
// FlagDefaultText casts it back the same way.
uint64_t FlagDefaultBits(int32_t value) { return static_cast<uint32_t>(value); }
uint64_t FlagDefaultBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}
// Stores the pointer, not the text, so the default string must live as long as the flag.
uint64_t FlagDefaultBits(const char16_t* value) { return reinterpret_cast<uintptr_t>(value); }

// Does not return: the message is flushed to stderr before abort ends the process. The default
// branches of the type switches rely on this.
void FlagsFatalError(const char16_t* file, int line, const char16_t* format, ...) {
  std::u16string text;
  FormatWide(&text, u"\n\n#\n# Fatal error in %s, line %d\n# ", file, line);
  va_list args;
  va_start(args, format);
  FormatWideV(&text, format, args);
  va_end(args);
  text += u"\n#\n\n";
  const std::string utf8 = Utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

Flag::Flag(const char16_t* file_, const char16_t* name_, const char16_t* help_, int type_, void* variable_,
           uint64_t default_bits_)
    : file(file_),
      name(name_),
      help(help_),
      type(type_),
      variable(variable_),
      default_bits(default_bits_),
      given(false),
      next(nullptr) {
  // Looked up before linking, or the flag would find itself. The list then holds this object's own
  // address, so it must stay in place while the list is in use.
  if (FindFlag(name) != nullptr) FlagsFatalError(file, 0, u"flag %s declared twice", name);
  next = FlagListHead;
  FlagListHead = this;
}

Flag* FindFlag(const char16_t* name) {
  if (name == nullptr) return nullptr;
  for (Flag* flag = FlagListHead; flag != nullptr; flag = flag->next) {
    if (WideCompare(flag->name, name) == 0) return flag;
  }
  return nullptr;
}

const char16_t* FlagTypeName(int type) {
  switch (type) {
    case FLAG_TYPE_BOOL: return u"bool";
    case FLAG_TYPE_INT: return u"int";
    case FLAG_TYPE_FLOAT: return u"float";
    case FLAG_TYPE_STRING: return u"string";
    default: FlagsFatalError(u"" __FILE__, __LINE__, u"unreachable code");
  }
}

// Reads the stored default bits, not the variable, so the text remains right after parsing has
// changed the value. A null and an empty string both show as "none".
std::u16string FlagDefaultText(const Flag& flag) {
  switch (flag.type) {
    case FLAG_TYPE_BOOL: return flag.default_bits != 0 ? u"true" : u"false";
    case FLAG_TYPE_INT: return Utf8ToUtf16(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(flag.default_bits))));
    case FLAG_TYPE_FLOAT: {
      double value = 0;
      std::memcpy(&value, &flag.default_bits, sizeof(value));
      std::u16string text;
      FormatWide(&text, u"%g", value);
      return text;
    }
    case FLAG_TYPE_STRING: {
      const auto* value = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(flag.default_bits));
      if (value == nullptr || value[0] == u'\0') return u"none";
      return u"\"" + std::u16string(value) + u"\"";
    }
    default: FlagsFatalError(u"" __FILE__, __LINE__, u"unreachable code");
  }
}

// Gives "-[no]cache" for a bool flag named cache and "-count <int>" for an int flag named count.
std::u16string FlagSyntaxText(const Flag& flag) {
  if (flag.type == FLAG_TYPE_BOOL) return u"-[no]" + std::u16string(flag.name);
  return u"-" + std::u16string(flag.name) + u" <" + FlagTypeName(flag.type) + u">";
}

// Accepts one or two dashes; for anything else the name stays null. Without "=" the name points
// into the argument itself, otherwise into name_buffer, which must outlive its use. The value
// always points into the argument.
void SplitFlagArgument(const char16_t* argument, char16_t name_buffer[1024], const char16_t** name,
                       const char16_t** value, bool* negated) {
  *name = nullptr;
  *value = nullptr;
  *negated = false;
  if (argument == nullptr || argument[0] != u'-') return;
  const char16_t* p = argument + 1;
  if (*p == u'-') ++p;
  // Tested on the text alone, before any flag lookup: "--nocache" gives the name "cache" and
  // negated.
  if (p[0] == u'n' && p[1] == u'o') {
    *negated = true;
    p += 2;
  }
  const char16_t* equals = WideFindChar(p, u'=');
  if (equals == nullptr) {
    *name = p;
    return;
  }
  // For "-count=5" the length is 5, the name "count" and the value "5".
  size_t length = static_cast<size_t>(equals - p);
  if (length > 1023) length = 1023;  // longer names cannot match any flag
  std::memcpy(name_buffer, p, length * sizeof(char16_t));
  name_buffer[length] = u'\0';
  *name = name_buffer;
  *value = equals + 1;
}

int ParseCommandLineFlags(int* argc, char16_t** argv) {
  std::u16string error;
  const int stopped = ParseCommandLineFlags(argc, argv, &error);
  if (stopped != 0) {
    const std::string utf8 = Utf16ToUtf8(error);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
  return stopped;
}

// Returns 0 on success, else the index of the argument it stopped at, which is never 0 because the
// scan starts after the program name. On an error the flags before it stay set, their argv entries
// are already null and argc is unchanged.
int ParseCommandLineFlags(int* argc, char16_t** argv, std::u16string* error) {
  if (error != nullptr) error->clear();
  std::u16string ignored;
  if (error == nullptr) error = &ignored;
  if (argc == nullptr || argv == nullptr) return 0;
  char16_t name_buffer[1024];
  for (int i = 1; i < *argc; ++i) {
    const char16_t* argument = argv[i];
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    bool negated = false;
    SplitFlagArgument(argument, name_buffer, &name, &value, &negated);
    if (name == nullptr) continue;
    Flag* flag = FindFlag(name);
    if (flag == nullptr) {
      FormatError(error, u"Error: unrecognized flag %s\n", argument);
      return i;
    }
    int used = 1;
    // A bool flag never takes the next argument. Other types take it whatever it looks like, so
    // "-count -5" sets -5.
    if (flag->type != FLAG_TYPE_BOOL && value == nullptr) {
      if (i + 1 >= *argc) {
        FormatError(error, u"Error: missing value for flag %s of type %s\n", argument, FlagTypeName(flag->type));
        return i;
      }
      value = argv[i + 1];
      used = 2;
    }
    bool legal = true;
    switch (flag->type) {
      case FLAG_TYPE_BOOL:
        // A bool is set by its presence alone; "-cache=true" is refused.
        legal = value == nullptr;
        if (legal) *static_cast<bool*>(flag->variable) = !negated;
        break;
      case FLAG_TYPE_INT: {
        // An illegal number leaves the variable at its previous value.
        int32_t parsed = 0;
        legal = !negated && ParseInt(value, &parsed);
        if (legal) *static_cast<int32_t*>(flag->variable) = parsed;
        break;
      }
      case FLAG_TYPE_FLOAT: {
        double parsed = 0;
        legal = !negated && ParseDouble(value, &parsed);
        if (legal) *static_cast<double*>(flag->variable) = parsed;
        break;
      }
      case FLAG_TYPE_STRING:
        legal = !negated;
        // Keeps a pointer into the argument text, which must therefore outlive the flag's use.
        if (legal) *static_cast<const char16_t**>(flag->variable) = value;
        break;
      default:
        // For an unknown type this call ends the program.
        FlagTypeName(flag->type);
    }
    if (!legal) {
      FormatError(error, u"Error: illegal value for flag %s of type %s\n", argument, FlagTypeName(flag->type));
      return i;
    }
    flag->given = true;
    // Null marks an argument as consumed for the pass below; a separate value is marked too and
    // skipped by the scan.
    argv[i] = nullptr;
    if (used == 2) argv[i + 1] = nullptr;
    i += used - 1;
  }
  // Closes the gaps in order: app, -count, 5, in.txt becomes app, in.txt with argc 2. The tail is
  // cleared up to the old argc, so this must come before argc is updated.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (argv[i] != nullptr) argv[kept++] = argv[i];
  }
  for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
  *argc = kept;
  return 0;
}

char16_t** ConvertArgvToWide(int argc, char** argv) {
  // The converted arguments live for the program: string flags point into
  // them. Never destroyed, so the arguments stay reachable until the process
  // ends; made on the first conversion, not when the library loads, so that
  // a library loaded and unloaded again (the message-store library) leaves
  // nothing behind.
  static auto* const wide_arguments = new std::vector<char16_t**>;
  // One extra slot holds the closing null, as in a normal argv.
  auto** wide = new char16_t*[static_cast<size_t>(argc) + 1];
  for (int i = 0; i < argc; ++i) {
    // A null argument becomes an empty string, so each entry before the closing null is a valid
    // string.
    const std::u16string text = Utf8ToUtf16(argv[i] == nullptr ? "" : argv[i]);
    wide[i] = new char16_t[text.size() + 1];
    std::memcpy(wide[i], text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  wide[argc] = nullptr;
  wide_arguments->push_back(wide);
  return wide;
}
