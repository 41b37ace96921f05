/*
 * Expands printf-style formats with Windows conventions into UTF-16 or UTF-8 strings, using one
 * template for both. FormatInto runs a Formatter over a copy of the argument list; for each
 * conversion the Formatter parses a Spec, then dispatches on the conversion letter. Arguments are
 * taken strictly in format order, so each step must read exactly the type the caller passed or
 * later ones go astray. Numbers are rendered by the C library from a rebuilt spec, while strings,
 * characters and pointers are padded here. The caller's string changes only when the whole format
 * succeeds.
 */
#include "platform/win_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/code_page.h"

namespace {

// The longest width or precision accepted; larger numbers fail the format.
constexpr int kMaxFieldSize = 1 << 20;

// Integer argument sizes; only Integer consults them.
enum class Size { kDefault, kShort, kChar, kLongLong, kSizeT };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: "%.0s" prints nothing, "%s" the whole
  // text.
  int precision = -1;
  Size size = Size::kDefault;
  bool wide_prefix = false;    // 'l' or 'w'
  bool narrow_prefix = false;  // 'h'
};

// Works for one pass: Run consumes the argument list behind args_, which the caller owns and must
// keep alive until Run returns.
template <typename CharT>
class Formatter {
 public:
  using String = std::basic_string<CharT>;
  static constexpr bool kWide = std::is_same_v<CharT, char16_t>;

  Formatter(const CharT* format, va_list* args) : format_(format), args_(args) {}

  // On failure out may already hold part of the text, so FormatInto passes a scratch string.
  bool Run(String* out) {
    const CharT* p = format_;
    while (*p != 0) {
      if (*p != '%') {
        out->push_back(*p++);
        continue;
      }
      ++p;
      if (*p == '%') {
        out->push_back('%');
        ++p;
        continue;
      }
      Spec spec;
      if (!ParseSpec(&p, &spec)) return false;
      // This may be the terminator when the format ends inside a conversion; Convert then fails,
      // so the loop never reads beyond it.
      const CharT conv = *p++;
      if (!Convert(conv, spec, out)) return false;
    }
    return true;
  }

 private:
  // Without digits the value is 0, so a missing width is 0 and "%.f" means precision 0. Checking
  // the limit at each digit keeps v far from overflow however long the number is.
  static bool ReadNumber(const CharT** p, int* value) {
    long long v = 0;
    while (**p >= '0' && **p <= '9') {
      v = v * 10 + (**p - '0');
      if (v > kMaxFieldSize) return false;
      ++*p;
    }
    *value = static_cast<int>(v);
    return true;
  }

  // Reads flags, width, precision and size prefix in that order, and moves *pp to the conversion
  // letter only on success. A '*' takes its int from the arguments here, before the value itself
  // is read.
  bool ParseSpec(const CharT** pp, Spec* spec) {
    const CharT* p = *pp;
    for (;; ++p) {
      if (*p == '-') spec->left = true;
      else if (*p == '+') spec->plus = true;
      else if (*p == ' ') spec->space = true;
      else if (*p == '#') spec->alt = true;
      else if (*p == '0') spec->zero = true;
      else break;
    }
    if (*p == '*') {
      int w = va_arg(*args_, int);
      if (w < 0) {
        spec->left = true;
        // A negative width means left alignment, so -5 becomes width 5 on the left. INT32_MIN has
        // no positive counterpart and is replaced by a number that the next check refuses.
        w = w == INT32_MIN ? kMaxFieldSize + 1 : -w;
      }
      if (w > kMaxFieldSize) return false;
      spec->width = w;
      ++p;
    } else if (!ReadNumber(&p, &spec->width)) {
      return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int prec = va_arg(*args_, int);
        if (prec > kMaxFieldSize) return false;
        // A negative precision argument counts as none given.
        spec->precision = prec < 0 ? -1 : prec;
        ++p;
      } else if (!ReadNumber(&p, &spec->precision)) {
        return false;
      }
    }
    // Size prefixes.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      spec->size = Size::kLongLong;
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      // The default size is already 32 bits, so nothing needs recording.
      p += 3;
    } else if (p[0] == 'I') {
      spec->size = Size::kSizeT;
      ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      spec->size = Size::kLongLong;
      p += 2;
    } else if (p[0] == 'l' || p[0] == 'w') {
      // Affects strings and characters only; integers keep their 32-bit default.
      spec->wide_prefix = true;
      ++p;
    } else if (p[0] == 'h' && p[1] == 'h') {
      spec->size = Size::kChar;
      p += 2;
    } else if (p[0] == 'h') {
      spec->size = Size::kShort;
      // Both meanings are recorded because the conversion letter is not known yet: a short integer
      // or narrow text.
      spec->narrow_prefix = true;
      ++p;
    } else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't') {
      spec->size = p[0] == 'z' ? Size::kSizeT : Size::kLongLong;
      ++p;
    } else if (p[0] == 'L') {
      ++p;
    }
    *pp = p;
    return true;
  }

  void Pad(String* out, int count, CharT c) {
    if (count > 0) out->append(static_cast<size_t>(count), c);
  }

  // Appends ASCII text produced by the C library.
  void AppendAscii(String* out, const char* text, size_t length) {
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended in wide
    // output.
    for (size_t i = 0; i < length; ++i) out->push_back(static_cast<CharT>(static_cast<unsigned char>(text[i])));
  }

  void AppendPadded(String* out, const Spec& spec, const CharT* text, size_t length) {
    // Width counts code units of the output, so a two-byte UTF-8 character fills two places.
    // Padding is always spaces, even with the '0' flag.
    const int pad = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
    if (!spec.left) Pad(out, pad, ' ');
    out->append(text, length);
    if (spec.left) Pad(out, pad, ' ');
  }

  // Builds a C library spec from validated pieces only; the caller's text never
  // reaches the C library as a format.
  static std::string CSpec(const Spec& spec, const char* length, char conv) {
    // For example, "%-08.3I64x" becomes "%-08.3llx". A width of 0 is left out, as its digit would
    // read as the zero flag.
    std::string s = "%";
    if (spec.left) s += '-';
    if (spec.plus) s += '+';
    if (spec.space) s += ' ';
    if (spec.alt) s += '#';
    if (spec.zero) s += '0';
    if (spec.width > 0) s += std::to_string(spec.width);
    if (spec.precision >= 0) s += '.' + std::to_string(spec.precision);
    s += length;
    s += conv;
    return s;
  }

  // The type of value must match the length and letter in c_spec. snprintf reports the full length
  // even when it truncates, so a result of 128 characters or more is printed again into a buffer
  // of the exact size plus the terminator.
  template <typename T>
  bool AppendViaC(String* out, const std::string& c_spec, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof(small), c_spec.c_str(), value);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof(small)) {
      AppendAscii(out, small, static_cast<size_t>(n));
      return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), c_spec.c_str(), value);
    AppendAscii(out, big.data(), static_cast<size_t>(n));
    return true;
  }

  // Reads the argument at its own size, then widens it to 64 bits so that a single "ll" spec
  // prints every size.
  bool Integer(CharT conv, const Spec& spec, String* out) {
    const bool is_signed = conv == 'd' || conv == 'i';
    long long sv = 0;
    unsigned long long uv = 0;
    switch (spec.size) {
      case Size::kLongLong:
        if (is_signed) sv = va_arg(*args_, long long);
        else uv = va_arg(*args_, unsigned long long);
        break;
      case Size::kSizeT:
        if (is_signed) sv = static_cast<long long>(va_arg(*args_, ptrdiff_t));
        else uv = va_arg(*args_, size_t);
        break;
      case Size::kShort:
        // Shorts and chars arrive promoted to int, so they are read as int and cut back here:
        // 70000 under "%hd" prints 4464.
        if (is_signed) sv = static_cast<short>(va_arg(*args_, int));
        else uv = static_cast<unsigned short>(va_arg(*args_, unsigned int));
        break;
      case Size::kChar:
        if (is_signed) sv = static_cast<signed char>(va_arg(*args_, int));
        else uv = static_cast<unsigned char>(va_arg(*args_, unsigned int));
        break;
      case Size::kDefault:
        // "%d" and "%ld" are 32-bit, as on Windows.
        if (is_signed) sv = va_arg(*args_, int32_t);
        else uv = va_arg(*args_, uint32_t);
        break;
    }
    const char c = static_cast<char>(conv == 'i' ? 'd' : conv);
    return is_signed ? AppendViaC(out, CSpec(spec, "ll", c), sv) : AppendViaC(out, CSpec(spec, "ll", c), uv);
  }

  bool Floating(CharT conv, const Spec& spec, String* out) {
    // A float argument arrives promoted to double, and the 'L' prefix does not change what is
    // read.
    const double v = va_arg(*args_, double);
    return AppendViaC(out, CSpec(spec, "", static_cast<char>(conv)), v);
  }

  // Prints 16 upper-case hex digits without "0x", so 0x1234 gives 0000000000001234. Only the width
  // and '-' have any effect.
  bool Pointer(const Spec& spec, String* out) {
    const void* v = va_arg(*args_, void*);
    char digits[32];
    const int n = std::snprintf(digits, sizeof(digits), "%016llX",
                                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
    String text;
    AppendAscii(&text, digits, static_cast<size_t>(n));
    AppendPadded(out, spec, text.data(), text.size());
    return true;
  }

  // Whether a string or character conversion takes wide text.
  bool TakesWide(CharT conv, const Spec& spec) const {
    // An explicit prefix decides first. Otherwise the lower-case letter means the format's own
    // kind of text and the upper-case one the other kind, so "%S" is narrow in a wide format and
    // wide in a narrow one.
    if (spec.wide_prefix) return true;
    if (spec.narrow_prefix) return false;
    const bool upper = conv == 'S' || conv == 'C';
    return kWide ? !upper : upper;
  }

  bool String_(CharT conv, const Spec& spec, String* out) {
    // The precision counts source units before conversion. The limit is tested before each read,
    // so text of at least that length needs no terminator.
    const size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
    String text;
    if (TakesWide(conv, spec)) {
      const char16_t* s = va_arg(*args_, const char16_t*);
      // The placeholder obeys the precision as well: "%.3s" prints "(nu".
      if (s == nullptr) s = u"(null)";
      size_t n = 0;
      while (n < limit && s[n] != 0) ++n;
      if constexpr (kWide) text.assign(s, n);
      else text = Utf16ToUtf8(std::u16string_view(s, n));
    } else {
      const char* s = va_arg(*args_, const char*);
      if (s == nullptr) s = "(null)";
      size_t n = 0;
      while (n < limit && s[n] != 0) ++n;
      if constexpr (kWide) text = Utf8ToUtf16(std::string_view(s, n));
      else text.assign(s, n);
    }
    AppendPadded(out, spec, text.data(), text.size());
    return true;
  }

  bool Char(CharT conv, const Spec& spec, String* out) {
    // Character arguments of either kind are promoted to int. A zero value in the format's own
    // kind is kept as a real unit of the output, since lengths are counted.
    const int value = va_arg(*args_, int);
    String text;
    if (TakesWide(conv, spec)) {
      const char16_t c = static_cast<char16_t>(value);
      if constexpr (kWide) text.push_back(c);
      else text = Utf16ToUtf8(std::u16string_view(&c, 1));
    } else {
      const char c = static_cast<char>(value);
      if constexpr (kWide) text = Utf8ToUtf16(std::string_view(&c, 1));
      else text.push_back(c);
    }
    AppendPadded(out, spec, text.data(), text.size());
    return true;
  }

  bool Convert(CharT conv, const Spec& spec, String* out) {
    switch (conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        return Integer(conv, spec, out);
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return Floating(conv, spec, out);
      case 'p':
        return Pointer(spec, out);
      case 's': case 'S':
        return String_(conv, spec, out);
      case 'c': case 'C':
        return Char(conv, spec, out);
      default:
        // Fails the whole format, because the size of an unknown argument cannot be guessed and
        // the ones after it could not be found.
        return false;  // "%n", a lone "%" at the end and unknown conversions
    }
  }

  const CharT* format_;
  va_list* args_;
};

// Returns the number of units added, not the total length of out, or -1 with out unchanged.
// Building the text apart also lets an argument point into out, since it is read before the
// append.
template <typename CharT>
int FormatInto(std::basic_string<CharT>* out, const CharT* format, va_list args) {
  if (out == nullptr || format == nullptr) return -1;
  std::basic_string<CharT> text;
  va_list copy;
  // The copy leaves the caller's list unconsumed. It also gives a true va_list to point at: where
  // that type is an array, the parameter args has decayed to a pointer.
  va_copy(copy, args);
  Formatter<CharT> formatter(format, &copy);
  const bool ok = formatter.Run(&text);
  va_end(copy);
  if (!ok || text.size() > static_cast<size_t>(INT32_MAX)) return -1;
  out->append(text);
  return static_cast<int>(text.size());
}

}  // namespace

int FormatWideV(std::u16string* out, const char16_t* format, va_list args) {
  return FormatInto(out, format, args);
}

int FormatNarrowV(std::string* out, const char* format, va_list args) {
  return FormatInto(out, format, args);
}

int FormatWide(std::u16string* out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatWideV(out, format, args);
  va_end(args);
  return n;
}

int FormatNarrow(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatNarrowV(out, format, args);
  va_end(args);
  return n;
}
