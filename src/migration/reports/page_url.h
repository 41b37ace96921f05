// The parameters of a report page: how they are read, the ten pages' links,
// and the small text helpers of the report pages and data providers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Page parameter name -> value, ordered by name, one value per name.
using PageParameters = std::map<std::u16string, std::u16string>;

// The parameter names.
inline constexpr char16_t kParamRunId[] = u"run_id";
inline constexpr char16_t kParamShow[] = u"show";
inline constexpr char16_t kParamUserId[] = u"user_id";
inline constexpr char16_t kParamFolderId[] = u"folder_id";
inline constexpr char16_t kParamFolderType[] = u"folder_type";
inline constexpr char16_t kParamMessageId[] = u"message_id";
inline constexpr char16_t kParamErrorId[] = u"error_id";

// The ten report pages, main flow then error flow.
enum class ReportPage {
  kMain,
  kUserList,
  kUserSummary,
  kFolderDetails,
  kMessageDetails,
  kErrorList,
  kErrorUserList,
  kErrorUserSummary,
  kErrorFolderDetails,
  kErrorMessageDetails,
};

// The page's name, the first path segment of its URL ("main.html").
const char16_t* GetPageName(ReportPage page);

// The page's link: its name, "?" and name=value pairs joined by "&" in the
// page's order. run_id, folder_id and folder_type are written as the readers
// below read them (absent as -1); other values as they are. Every byte of a
// name or value outside A-Z a-z 0-9 - . _ ~ is written as %XX (UTF-8).
std::u16string BuildPageUrl(ReportPage page, const PageParameters& parameters);

// The parameters that page links carry.
enum class LinkKey { kRunId, kShow, kUserId, kFolderId, kFolderType, kMessageId, kErrorId };
inline constexpr size_t kLinkKeyCount = 7;

// One value of a page link, percent-encoded once (ASCII): the rows of a
// table link with the same run and flow, and only each row's own value is
// encoded for it. Assigning again reuses the memory.
class LinkValue {
 public:
  LinkValue() = default;
  explicit LinkValue(std::u16string_view text) { Assign(text); }

  void Assign(std::u16string_view text);
  void Assign(int32_t number);
  std::string_view encoded() const { return encoded_; }

 private:
  std::string encoded_;
};

// The values of every link key, as BuildPageUrl writes them for the
// parameters; a table's rows change the few that are theirs.
class LinkValues {
 public:
  explicit LinkValues(const PageParameters& parameters);

  LinkValue& operator[](LinkKey key) { return values_[static_cast<size_t>(key)]; }
  const LinkValue& operator[](LinkKey key) const { return values_[static_cast<size_t>(key)]; }

 private:
  LinkValue values_[kLinkKeyCount];
};

// The page's link (as BuildPageUrl writes it) from encoded values, in place
// of what *url held.
void BuildPageUrl(ReportPage page, const LinkValues& values, std::string* url);

// "%XX" of every UTF-8 byte outside the unreserved characters.
std::u16string PercentEncode(std::u16string_view text);

// -1 when absent; otherwise the decimal value as the C library's wide
// text-to-int conversion reads it (leading white space and a sign allowed,
// reading stops at the first other character, 0 without a digit), held at
// INT32_MIN and INT32_MAX.
int32_t GetRunId(const PageParameters& parameters);
int32_t GetFolderId(const PageParameters& parameters);
int32_t GetFolderType(const PageParameters& parameters);
// The same conversion of any text.
int32_t ReadDecimal(std::u16string_view text);

// The value, or an empty text when absent.
std::u16string GetShow(const PageParameters& parameters);
std::u16string GetUserId(const PageParameters& parameters);
std::u16string GetMessageId(const PageParameters& parameters);
std::u16string GetErrorId(const PageParameters& parameters);

// "[name=value,name=value]" in name order; "[]" when empty.
std::u16string FormatParameters(const PageParameters& parameters);
std::u16string FormatUnsigned(uint32_t value);
std::u16string FormatInt(int32_t value);
// "%f": six decimals.
std::u16string FormatFloat(float value);
// Items per minute as a person reads them: whole numbers from 100, one
// decimal from 10, two below; "\u2014" when the time is too short to
// measure (under a second).
std::u16string FormatRatePerMinute(int32_t items, int32_t seconds);
// From the ANSI code page; empty when the conversion fails.
std::u16string NarrowToWide(std::string_view text);
// A failure code as the databases write it: "0x" and eight hexadecimal
// digits of which the first is 8 to f.
bool IsErrorCodeText(std::u16string_view text);
