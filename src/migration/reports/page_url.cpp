/*
 * Reads report page parameters, builds the links between the pages from them, and formats small
 * texts. Two tables drive the links: one gives each key's name and whether it is a number, the
 * other gives each page's name and its keys in order. LinkValues encodes the parameters once, and
 * BuildPageUrl then only joins encoded pieces, so a caller with many rows can replace single
 * values and build again. Numbers go through ReadDecimal both in the readers and in the links, so
 * a link carries the number a reader would return.
 */
#include "migration/reports/page_url.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <iterator>

#include "platform/code_page.h"
#include "platform/win_format.h"

namespace {

// A key of a link: its name, and whether its value is a number (read as the
// readers below read it) or a text.
struct KeyEntry {
  LinkKey key;
  const char16_t* name;
  bool number;
};

// By LinkKey.
constexpr KeyEntry kKeys[kLinkKeyCount] = {
    {LinkKey::kRunId, kParamRunId, true},         {LinkKey::kShow, kParamShow, false},
    {LinkKey::kUserId, kParamUserId, false},      {LinkKey::kFolderId, kParamFolderId, true},
    {LinkKey::kFolderType, kParamFolderType, true}, {LinkKey::kMessageId, kParamMessageId, false},
    {LinkKey::kErrorId, kParamErrorId, false},
};

// Evaluated at compile time by the assertion below: a row out of place stops the build instead of
// giving a link another key's name.
constexpr bool KeysInOrder() {
  for (size_t i = 0; i < kLinkKeyCount; ++i) {
    if (static_cast<size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(KeysInOrder(), "kKeys is indexed by LinkKey");

// The length of the longest key lists below, those of the two message pages.
constexpr size_t kMaxKeys = 6;

struct PageEntry {
  ReportPage page;
  const char16_t* name;
  LinkKey keys[kMaxKeys];
  // Needed because unused slots of keys are zero, which is kRunId and not an end mark.
  size_t key_count;
};

// The ten pages with the keys of their links, in order.
const PageEntry kPages[] = {
    {ReportPage::kMain, u"main.html", {LinkKey::kRunId}, 1},
    {ReportPage::kUserList, u"user_list.html", {LinkKey::kRunId, LinkKey::kShow}, 2},
    {ReportPage::kUserSummary, u"user_summary.html", {LinkKey::kRunId, LinkKey::kShow, LinkKey::kUserId}, 3},
    {ReportPage::kFolderDetails,
     u"folder_details.html",
     {LinkKey::kRunId, LinkKey::kShow, LinkKey::kUserId, LinkKey::kFolderId, LinkKey::kFolderType},
     5},
    {ReportPage::kMessageDetails,
     u"message_deatils.html",
     {LinkKey::kRunId, LinkKey::kShow, LinkKey::kUserId, LinkKey::kFolderId, LinkKey::kFolderType,
      LinkKey::kMessageId},
     6},
    {ReportPage::kErrorList, u"error_list.html", {LinkKey::kRunId}, 1},
    {ReportPage::kErrorUserList, u"error_user_list.html", {LinkKey::kRunId, LinkKey::kErrorId}, 2},
    {ReportPage::kErrorUserSummary,
     u"error_user_summary.html",
     {LinkKey::kRunId, LinkKey::kErrorId, LinkKey::kUserId},
     3},
    {ReportPage::kErrorFolderDetails,
     u"error_folder_details.html",
     {LinkKey::kRunId, LinkKey::kErrorId, LinkKey::kUserId, LinkKey::kFolderId, LinkKey::kFolderType},
     5},
    {ReportPage::kErrorMessageDetails,
     u"error_message_deatils.html",
     {LinkKey::kRunId, LinkKey::kErrorId, LinkKey::kUserId, LinkKey::kFolderId, LinkKey::kFolderType,
      LinkKey::kMessageId},
     6},
};

const PageEntry& EntryOf(ReportPage page) {
  for (const PageEntry& entry : kPages) {
    if (entry.page == page) return entry;
  }
  // A page without an entry is treated as the main page, so callers get a valid reference in every
  // case.
  return kPages[0];
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

const std::u16string* Find(const PageParameters& parameters, const char16_t* name) {
  // The pointer refers into the map and lasts only as long as that entry. Null means absent, which
  // is distinct from a value that is present but empty.
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

int32_t ReadNumber(const PageParameters& parameters, const char16_t* name) {
  const std::u16string* value = Find(parameters, name);
  // Absent gives -1, but a present empty text gives 0, as ReadDecimal finds no digit.
  return value == nullptr ? -1 : ReadDecimal(*value);
}

std::u16string ReadText(const PageParameters& parameters, const char16_t* name) {
  const std::u16string* value = Find(parameters, name);
  return value == nullptr ? std::u16string() : *value;
}

bool IsWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The decimal digits of the number, with "-" before a negative one: what
// "%d" and "%u" write, without the cost of formatting.
template <typename Number>
std::u16string DecimalText(Number value) {
  // The longest 32-bit value, "-2147483648", takes 11 characters, so the conversion cannot run out
  // of room. to_chars writes no terminator; end.ptr marks the end.
  char digits[16];
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
  return std::u16string(digits, end.ptr);
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

}  // namespace

const char16_t* GetPageName(ReportPage page) { return EntryOf(page).name; }

namespace {

// Appends the UTF-8 bytes of a text with every byte but the unreserved ones
// as "%XX".
template <typename Bytes, typename Out>
void AppendEncodedBytes(const Bytes& bytes, Out* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const auto byte : bytes) {
    // Through unsigned char, a byte from 0x80 up stays positive for the shift and the index below.
    // Callers pass char16_t text only when it is ASCII, so the cast drops nothing there. A space,
    // 0x20, becomes "%20".
    const unsigned char c = static_cast<unsigned char>(byte);
    if (IsUnreserved(c)) {
      out->push_back(static_cast<typename Out::value_type>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    }
  }
}

template <typename Out>
void AppendPercentEncoded(std::u16string_view text, Out* out) {
  // An ASCII text is its own UTF-8: no conversion needed.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    AppendEncodedBytes(text, out);
  } else {
    // One character may give several escapes: U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
    AppendEncodedBytes(Utf16ToUtf8(text), out);
  }
}

}  // namespace

std::u16string PercentEncode(std::u16string_view text) {
  std::u16string out;
  AppendPercentEncoded(text, &out);
  return out;
}

void LinkValue::Assign(std::u16string_view text) {
  // Encoding appends, so the former value must be cleared first.
  encoded_.clear();
  AppendPercentEncoded(text, &encoded_);
}

void LinkValue::Assign(int32_t number) {
  // Digits and "-" need no encoding.
  char digits[16];
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), number);
  encoded_.assign(digits, end.ptr);
}

LinkValues::LinkValues(const PageParameters& parameters) {
  for (const KeyEntry& entry : kKeys) {
    LinkValue& value = (*this)[entry.key];
    if (entry.number) {
      // Numbers are normalised on the way: " 7x" is linked as "7", and an absent one as "-1". An
      // absent text leaves its value empty.
      value.Assign(ReadNumber(parameters, entry.name));
    } else if (const std::u16string* text = Find(parameters, entry.name)) {
      value.Assign(*text);
    }
  }
}

void BuildPageUrl(ReportPage page, const LinkValues& values, std::string* url) {
  const PageEntry& entry = EntryOf(page);
  url->clear();
  // Example: kUserList with run_id 5 and show "all" gives "user_list.html?run_id=5&show=all". A
  // key with an empty value still appears, as "show=".
  AppendEncodedBytes(std::u16string_view(entry.name), url);
  url->push_back('?');
  for (size_t i = 0; i < entry.key_count; ++i) {
    const KeyEntry& key = kKeys[static_cast<size_t>(entry.keys[i])];
    if (i > 0) url->push_back('&');
    // The names are of unreserved characters only: they are their own
    // encoding, as the page names are.
    AppendEncodedBytes(std::u16string_view(key.name), url);
    url->push_back('=');
    // Appended as it is: encoding it again would turn each "%" into "%25".
    url->append(values[entry.keys[i]].encoded());
  }
}

std::u16string BuildPageUrl(ReportPage page, const PageParameters& parameters) {
  std::string url;
  BuildPageUrl(page, LinkValues(parameters), &url);
  // Widening char by char is enough because the link is pure ASCII after encoding.
  return std::u16string(url.begin(), url.end());
}

int32_t ReadDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsWideSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is taken: "+-5" stops at the "-" and gives 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Accumulated as a negative number, whose range holds INT32_MIN.
  int64_t value = 0;
  // "-12" runs through 0, -1 and -12; the sign is applied only at the end.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 - (text[i] - u'0');
    // Clamping at each digit keeps the next multiplication far inside 64 bits, however long the
    // text is. A negative number stays at INT32_MIN through the remaining digits.
    if (value < INT32_MIN) {
      value = INT32_MIN;
      if (!negative) return INT32_MAX;
    }
  }
  // "2147483648" reaches exactly INT32_MIN without tripping the check in the loop, and its
  // positive counterpart does not fit, so it is held at INT32_MAX here.
  if (!negative) return value < -INT32_MAX ? INT32_MAX : static_cast<int32_t>(-value);
  return static_cast<int32_t>(value);
}

int32_t GetRunId(const PageParameters& parameters) { return ReadNumber(parameters, kParamRunId); }
int32_t GetFolderId(const PageParameters& parameters) { return ReadNumber(parameters, kParamFolderId); }
int32_t GetFolderType(const PageParameters& parameters) { return ReadNumber(parameters, kParamFolderType); }

std::u16string GetShow(const PageParameters& parameters) { return ReadText(parameters, kParamShow); }
std::u16string GetUserId(const PageParameters& parameters) { return ReadText(parameters, kParamUserId); }
std::u16string GetMessageId(const PageParameters& parameters) { return ReadText(parameters, kParamMessageId); }
std::u16string GetErrorId(const PageParameters& parameters) { return ReadText(parameters, kParamErrorId); }

std::u16string FormatParameters(const PageParameters& parameters) {
  std::u16string text = u"[";
  bool first = true;
  // Names and values are written raw, without the encoding used in links; the map's order makes
  // the result the same for equal parameters.
  for (const auto& [name, value] : parameters) {
    if (!first) text.push_back(u',');
    first = false;
    text.append(name);
    text.push_back(u'=');
    text.append(value);
  }
  text.push_back(u']');
  return text;
}

std::u16string FormatUnsigned(uint32_t value) { return DecimalText(value); }

std::u16string FormatInt(int32_t value) { return DecimalText(value); }

std::u16string FormatFloat(float value) {
  std::u16string text;
  FormatWide(&text, u"%f", static_cast<double>(value));
  return text;
}

std::u16string FormatRatePerMinute(int32_t items, int32_t seconds) {
  // A negative item count gets the dash too, and the division below never sees zero seconds.
  if (seconds < 1 || items < 0) return u"\u2014";
  // Computed in double, so items times 60 cannot overflow an int. 50 items in 90 seconds give
  // 33.33 and are written "33.3"; 1 item in 90 seconds gives "0.67".
  const double per_minute = static_cast<double>(items) * 60.0 / static_cast<double>(seconds);
  std::u16string text;
  FormatWide(&text, per_minute >= 100.0 ? u"%.0f" : per_minute >= 10.0 ? u"%.1f" : u"%.2f", per_minute);
  return text;
}

std::u16string NarrowToWide(std::string_view text) {
  std::u16string wide;
  if (CodePageToUtf16(CP_ACP, text, &wide) < 0) return std::u16string();
  return wide;
}

bool IsErrorCodeText(std::u16string_view text) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[0] != u'0' || (text[1] != u'x' && text[1] != u'X')) return false;
  for (size_t i = 2; i < text.size(); ++i) {
    if (!IsHexDigit(text[i])) return false;
  }
  // A first digit of 8 or more means the top bit is set, which marks a failure in an HRESULT:
  // "0x80070005" passes, "0x00000005" does not.
  const char16_t first = text[2];
  return (first >= u'8' && first <= u'9') || (first >= u'a' && first <= u'f') || (first >= u'A' && first <= u'F');
}
