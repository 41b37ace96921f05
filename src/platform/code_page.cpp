#include "platform/code_page.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// A held iconv descriptor; every conversion opens its own, so no lock is needed.
class IconvHolder {
 public:
  IconvHolder(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHolder() {
    if (valid()) iconv_close(cd_);
  }
  IconvHolder(const IconvHolder&) = delete;
  IconvHolder& operator=(const IconvHolder&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The UTF-16 unit of every byte of a single-byte code page.
using ByteTable = std::array<char16_t, 256>;

// Code pages whose converters map each byte on its own, with no state
// between bytes (CP1255 and CP1258 compose combining marks, so they are not
// among them).
bool IsSingleByte(unsigned code_page) {
  switch (code_page) {
    case CP_ACP: case 1250: case 1251: case 1252: case 1253: case 1254: case 1256: case 1257:
    case 874: case 20127: case 20866: case 21866: case 28591: case 28592: case 28595: case 28597: case 28605:
      return true;
    default:
      return false;
  }
}

// Each byte decoded through the code page's converter, once; a byte the
// code page leaves undefined decodes to U+FFFD, as in a whole conversion.
std::unique_ptr<ByteTable> BuildByteTable(const char* name) {
  IconvHolder cd("UTF-16LE", name);
  if (!cd.valid()) return nullptr;
  auto table = std::make_unique<ByteTable>();
  for (unsigned byte = 0; byte < 256; ++byte) {
    char in_byte = static_cast<char>(byte);
    char* in = &in_byte;
    size_t in_left = 1;
    char16_t units[4] = {};
    char* dst = reinterpret_cast<char*>(units);
    size_t dst_left = sizeof(units);
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    const size_t rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    const bool one_unit = rc != static_cast<size_t>(-1) && in_left == 0 && sizeof(units) - dst_left == sizeof(char16_t);
    (*table)[byte] = one_unit ? units[0] : static_cast<char16_t>(kReplacement);
  }
  return table;
}

// The byte table of a single-byte code page, built on first use and kept
// for the life of the process (opening a converter costs far more than a
// short conversion); null for other code pages.
const ByteTable* SingleByteTable(unsigned code_page) {
  if (!IsSingleByte(code_page)) return nullptr;
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<ByteTable>> tables;
  const std::lock_guard<std::mutex> guard(lock);
  auto& table = tables[code_page == CP_ACP ? CP_WINDOWS_1252 : code_page];
  if (table == nullptr) table = BuildByteTable(CodePageName(code_page));
  return table.get();
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Skip the lead byte and the continuation bytes that were well formed.
      out.push_back(static_cast<char16_t>(kReplacement));
      i += ok ? static_cast<size_t>(extra) + 1 : j;
      continue;
    }
    AppendUtf16(out, cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // A unit takes at most 3 bytes (a surrogate pair 4 for its 2 units); the
  // bytes are written in place and the string cut to what was written.
  std::string out(text.size() * 3, '\0');
  char* at = out.data();
  const auto put = [&at](char32_t byte) { *at++ = static_cast<char>(byte); };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      put(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
    }
    put(0x80 | (cp & 0x3F));
  }
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

namespace {

// The names iconv may know a code page outside the table by, most likely
// first: the ISO 8859 parts, the EUC and ISO 2022 families, Unicode forms,
// the EBCDIC pages (20273 is IBM273), then "CP<n>" and "IBM<n>".
std::vector<std::string> CandidateNames(unsigned code_page) {
  std::vector<std::string> names;
  if (code_page >= 28591 && code_page <= 28606) names.push_back("ISO-8859-" + std::to_string(code_page - 28590));
  switch (code_page) {
    case 1201: names.push_back("UTF-16BE"); break;
    case 12000: names.push_back("UTF-32LE"); break;
    case 12001: names.push_back("UTF-32BE"); break;
    case 65000: names.push_back("UTF-7"); break;
    case 20932: names.push_back("EUC-JP"); break;
    case 51936: names.push_back("EUC-CN"); break;
    case 51949: names.push_back("EUC-KR"); break;
    case 51950: names.push_back("EUC-TW"); break;
    case 50221:
    case 50222: names.push_back("ISO-2022-JP"); break;
    case 50225: names.push_back("ISO-2022-KR"); break;
    case 50227: names.push_back("ISO-2022-CN"); break;
    case 1361: names.push_back("JOHAB"); break;
    case 10000: names.push_back("MACINTOSH"); break;
    default: break;
  }
  if (code_page > 20000 && code_page < 21000) names.push_back("IBM" + std::to_string(code_page - 20000));
  names.push_back("CP" + std::to_string(code_page));
  names.push_back("IBM" + std::to_string(code_page));
  return names;
}

// The first candidate iconv can decode, found once per code page; null when
// none. The names live as long as the process.
const char* OtherCodePageName(unsigned code_page) {
  static std::mutex lock;
  static std::map<unsigned, std::string> known;  // "" when iconv knows none
  std::lock_guard<std::mutex> guard(lock);
  auto found = known.find(code_page);
  if (found == known.end()) {
    std::string chosen;
    for (const std::string& name : CandidateNames(code_page)) {
      if (IconvHolder("UTF-16LE", name.c_str()).valid()) {
        chosen = name;
        break;
      }
    }
    found = known.emplace(code_page, std::move(chosen)).first;
  }
  return found->second.empty() ? nullptr : found->second.c_str();
}

}  // namespace

const char* CodePageName(unsigned code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_WINDOWS_1252: return "WINDOWS-1252";
    case CP_UTF8: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1250: return "WINDOWS-1250";
    case 1251: return "WINDOWS-1251";
    case 1253: return "WINDOWS-1253";
    case 1254: return "WINDOWS-1254";
    case 1255: return "WINDOWS-1255";
    case 1256: return "WINDOWS-1256";
    case 1257: return "WINDOWS-1257";
    case 1258: return "WINDOWS-1258";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28595: return "ISO-8859-5";
    case 28597: return "ISO-8859-7";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 54936: return "GB18030";
    default: return OtherCodePageName(code_page);
  }
}

HRESULT CodePageToUtf16(unsigned code_page, std::string_view text, std::u16string* out) {
  if (out == nullptr) return E_INVALIDARG;
  out->clear();
  if (code_page == CP_UTF8) {
    *out = Utf8ToUtf16(text);
    return S_OK;
  }
  // A code page without a name of its own is tried under iconv's "CP"
  // name for it (CP437, CP866, ...).
  const std::string numbered = "CP" + std::to_string(code_page);
  const char* name = CodePageName(code_page);
  if (name == nullptr) name = numbered.c_str();
  if (const ByteTable* table = SingleByteTable(code_page); table != nullptr) {
    std::u16string result(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) result[i] = (*table)[static_cast<unsigned char>(text[i])];
    *out = std::move(result);
    return S_OK;
  }
  IconvHolder cd("UTF-16LE", name);
  if (!cd.valid()) return E_INVALIDARG;
  std::u16string result;
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char16_t buffer[256];
  while (in_left > 0) {
    char* dst = reinterpret_cast<char*>(buffer);
    size_t dst_left = sizeof(buffer);
    const size_t rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    result.append(buffer, (sizeof(buffer) - dst_left) / sizeof(char16_t));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An undecodable or truncated byte: replace it and go on after it.
      result.push_back(static_cast<char16_t>(kReplacement));
      ++in;
      --in_left;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  *out = std::move(result);
  return S_OK;
}

HRESULT Utf16ToCodePage(unsigned code_page, std::u16string_view text, std::string* out) {
  if (out == nullptr) return E_INVALIDARG;
  out->clear();
  if (code_page == CP_UTF8) {
    *out = Utf16ToUtf8(text);
    return S_OK;
  }
  const char* name = CodePageName(code_page);
  if (name == nullptr) return E_INVALIDARG;
  IconvHolder cd(name, "UTF-16LE");
  if (!cd.valid()) return E_INVALIDARG;
  std::string result;
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  size_t in_left = text.size() * sizeof(char16_t);
  char buffer[512];
  // Returns a stateful code page (ISO-2022-JP) to its initial state, writing
  // the shift sequence that says so into the output.
  const auto return_to_initial_state = [&] {
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    iconv(cd.get(), nullptr, nullptr, &dst, &dst_left);
    result.append(buffer, sizeof(buffer) - dst_left);
  };
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    const size_t rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    result.append(buffer, sizeof(buffer) - dst_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A character the code page cannot hold (or a lone surrogate) becomes '?'.
      const char16_t unit = *reinterpret_cast<const char16_t*>(in);
      size_t skip = sizeof(char16_t);
      if (unit >= 0xD800 && unit <= 0xDBFF && in_left >= 2 * sizeof(char16_t)) {
        const char16_t next = *reinterpret_cast<const char16_t*>(in + sizeof(char16_t));
        if (next >= 0xDC00 && next <= 0xDFFF) skip = 2 * sizeof(char16_t);
      }
      return_to_initial_state();
      result.push_back('?');
      in += skip;
      in_left -= skip > in_left ? in_left : skip;
    }
  }
  return_to_initial_state();
  *out = std::move(result);
  return S_OK;
}
