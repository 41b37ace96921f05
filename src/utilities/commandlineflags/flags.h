// Command-line flags: typed variables in static storage, each declared in the
// source file that uses it and registered before main runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

constexpr int FLAG_TYPE_BOOL = 0;
constexpr int FLAG_TYPE_INT = 1;
constexpr int FLAG_TYPE_FLOAT = 2;
constexpr int FLAG_TYPE_STRING = 3;

struct Flag {
  // Registers the flag at the head of the list; a name registered twice is fatal.
  Flag(const char16_t* file, const char16_t* name, const char16_t* help, int type, void* variable,
       uint64_t default_bits);

  const char16_t* file;
  const char16_t* name;
  const char16_t* help;
  int type;
  void* variable;
  uint64_t default_bits;  // the default in the variable's own form
  bool given;
  Flag* next;
};

// The most recently registered flag; the list runs to the oldest.
extern Flag* FlagListHead;

Flag* FindFlag(const char16_t* name);
const char16_t* FlagTypeName(int type);

// A flag's default as a help text shows it: "true" or "false", the number,
// the quoted text, or "none" for an empty text.
std::u16string FlagDefaultText(const Flag& flag);

// "-name <type>" for a flag that takes a value, "-[no]name" for a switch.
std::u16string FlagSyntaxText(const Flag& flag);

// Parses and removes the flags of argv (argument 0 stays). Returns 0 when every
// argument was handled, else the index where parsing stopped after printing
// the error to standard error. String flags point into argv, which must live
// as long as the program.
int ParseCommandLineFlags(int* argc, char16_t** argv);
// The same, handing the error's line (naming the argument) to the caller
// instead of printing it.
int ParseCommandLineFlags(int* argc, char16_t** argv, std::u16string* error);

void SplitFlagArgument(const char16_t* argument, char16_t name_buffer[1024], const char16_t** name,
                       const char16_t** value, bool* negated);

// Converts a UTF-8 argv once into wide arguments that live for the program.
char16_t** ConvertArgvToWide(int argc, char** argv);

// Writes the fatal-error text to standard error and aborts.
[[noreturn]] void FlagsFatalError(const char16_t* file, int line, const char16_t* format, ...);

uint64_t FlagDefaultBits(bool value);
uint64_t FlagDefaultBits(int32_t value);
uint64_t FlagDefaultBits(double value);
uint64_t FlagDefaultBits(const char16_t* value);

#define MIVEX_FLAG_DEFINE(type_code, ctype, name, value, help)                                  \
  ctype FLAGS_##name = (value);                                                                 \
  static Flag flag_record_##name(u"" __FILE__, u"" #name, help, type_code, &FLAGS_##name,      \
                                 FlagDefaultBits(static_cast<ctype>(value)))

#define DEFINE_bool(name, value, help) MIVEX_FLAG_DEFINE(FLAG_TYPE_BOOL, bool, name, value, help)
#define DEFINE_int32(name, value, help) MIVEX_FLAG_DEFINE(FLAG_TYPE_INT, int32_t, name, value, help)
#define DEFINE_double(name, value, help) MIVEX_FLAG_DEFINE(FLAG_TYPE_FLOAT, double, name, value, help)
#define DEFINE_string(name, value, help) \
  MIVEX_FLAG_DEFINE(FLAG_TYPE_STRING, const char16_t*, name, value, help)

#define DECLARE_bool(name) extern bool FLAGS_##name
#define DECLARE_int32(name) extern int32_t FLAGS_##name
#define DECLARE_double(name) extern double FLAGS_##name
#define DECLARE_string(name) extern const char16_t* FLAGS_##name
