// The contact feed's word lists, blank texts and the birthday date forms.
#include <string>
#include <string_view>

#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/tracer.h"
#include "utilities/stored_date.h"
#include "vorlix/feed/feed_namespaces.h"
#include "vorlix/contacts_feed/vcontact_data.h"

namespace {

// The position of a word is its index in ContactWordIndex and ContactWordText, so inserting or
// reordering words changes what a held index means. Here "#main" is 0 and "#telex" is 16, and the
// count, 17, stands for an unknown word.
constexpr const char16_t* kPhone[] = {u"#main",     u"#other_fax", u"#home",         u"#home_fax", u"#mobile",
                                      u"#other",    u"#pager",     u"#work",         u"#work_fax", u"#assistant",
                                      u"#company_main", u"#callback", u"#isdn",      u"#car",      u"#radio",
                                      u"#tty_tdd",  u"#telex"};
constexpr const char16_t* kPostal[] = {u"#home", u"#other", u"#work"};
constexpr const char16_t* kRelation[] = {u"child", u"spouse", u"assistant", u"manager", u"referred-by"};
constexpr const char16_t* kJot[] = {u"user"};
constexpr const char16_t* kEvent[] = {u"anniversary"};
constexpr const char16_t* kExternalId[] = {u"account", u"network", u"customer", u"organization"};
constexpr const char16_t* kAddressList[] = {u"group", u"profile", u"contact", u"resource"};
constexpr const char16_t* kGender[] = {u"female", u"male"};
constexpr const char16_t* kPriority[] = {u"low", u"normal", u"high"};
constexpr const char16_t* kSensitivity[] = {u"personal", u"normal", u"private", u"confidential"};

// Taking the array by reference lets N come from the array itself, so the count follows when a
// word is added.
template <size_t N>
constexpr ContactWordList List(const char16_t* const (&words)[N], bool data_protocol) {
  return ContactWordList{words, static_cast<uint32_t>(N), data_protocol};
}

// The first year a year-less 29 February may take.
constexpr int kFirstLeapYear = 1604;

// Decimal digits only; false for anything else.
bool ReadNumber(std::u16string_view text, int* value) {
  *value = 0;
  // Without this test an empty text would pass the loop and be read as 0.
  if (text.empty()) return false;
  // There is no overflow check, as the callers below pass at most four digits. After a failure
  // *value may hold the digits read so far.
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    *value = *value * 10 + (c - u'0');
  }
  return true;
}

}  // namespace

// These two lists hold only the tail of each word, from "#" on. The flag makes the lookups strip
// or add the data-protocol prefix; the other lists hold whole words.
const ContactWordList kVContactPhoneWords = List(kPhone, true);
const ContactWordList kVContactPostalWords = List(kPostal, true);
const ContactWordList kVContactRelationWords = List(kRelation, false);
const ContactWordList kVContactJotWords = List(kJot, false);
const ContactWordList kVContactEventWords = List(kEvent, false);
const ContactWordList kVContactExternalIdWords = List(kExternalId, false);
const ContactWordList kVContactAddressListWords = List(kAddressList, false);
const ContactWordList kVContactGenderWords = List(kGender, false);
const ContactWordList kVContactPriorityWords = List(kPriority, false);
const ContactWordList kVContactSensitivityWords = List(kSensitivity, false);

uint32_t ContactWordIndex(const ContactWordList& list, const char16_t* text) {
  // The count is one past the last index and serves as "not found", for a null text as well as an
  // unknown one.
  if (text == nullptr) return list.count;
  std::u16string_view rest(text);
  if (list.data_protocol) {
    const std::u16string& prefix = GetFeedNamespaces().data_protocol;
    // substr shortens itself when the text is shorter than the prefix, so such a text simply
    // compares unequal.
    if (rest.substr(0, prefix.size()) != prefix) return list.count;
    rest.remove_prefix(prefix.size());
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    // The whole remainder must match, with case: "#home_fax" does not stop at "#home".
    if (rest == list.words[i]) return i;
  }
  return list.count;
}

HRESULT ContactWordText(const ContactWordList& list, uint32_t index, CoTaskMemStringW* out) {
  // The "not found" value of ContactWordIndex is refused here, so an unknown word cannot be
  // written back as text.
  if (out == nullptr || index >= list.count) return E_INVALIDARG;
  if (!list.data_protocol) return out->Assign(list.words[index]);
  // Reverses the prefix removal in ContactWordIndex: the prefix followed by "#work" gives back the
  // full word.
  const char16_t* parts[] = {GetFeedNamespaces().data_protocol.c_str(), list.words[index]};
  return out->Concat(false, 2, parts);
}

bool IsBlankText(const char16_t* text) { return IsEmptyOrWhitespace(text); }

HRESULT VContactDate(const FILETIME* date, const char16_t* field_name, SYSTEMTIME* day) {
  FRAME_BEGIN("VContactDate", TRACE_CAT_PARSER);
  if (day != nullptr) *day = SYSTEMTIME{};
  FRAME_CHECK_ARG(date != nullptr);
  FRAME_CHECK_ARG(day != nullptr);
  FRAME_CHECK_HR(StoredMidnightDate(*date, field_name, day));
  // The feed writes four digits of year.
  if (day->wYear > 9999) {
    *day = SYSTEMTIME{};
    // Year 9999 passes and 10000 fails. The day is cleared again because StoredMidnightDate has
    // already filled it.
    FRAME_FAIL(E_INVALIDARG);
  }
  FRAME_RETURN();
}

HRESULT FiletimeToVContactTime(const FILETIME* date, char16_t** text) {
  FRAME_BEGIN("FiletimeToVContactTime", TRACE_CAT_PARSER);
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(date != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  SYSTEMTIME fields{};
  // Rejects years above 9999 before formatting, so "%04d" cannot produce a fifth digit.
  FRAME_CHECK_HR(VContactDate(date, u"birthday", &fields));
  CoTaskMemStringW formatted;
  // Zero padding keeps the fixed width that VContactTimeToFiletime expects: year 1985, month 3,
  // day 7 becomes "1985-03-07".
  FRAME_CHECK_HR(formatted.Format(u"%04d-%02d-%02d", static_cast<int>(fields.wYear), static_cast<int>(fields.wMonth),
                                  static_cast<int>(fields.wDay)));
  *text = formatted.Detach();
  FRAME_RETURN();
}

HRESULT VContactTimeToFiletime(const char16_t* text, FILETIME* date) {
  FRAME_BEGIN("VContactTimeToFiletime", TRACE_CAT_PARSER);
  if (date != nullptr) *date = FILETIME{};
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(date != nullptr);
  const std::u16string_view view(text);
  int year = 0;
  int month = 0;
  int day = 0;
  // A leading dash selects the form without a year. In both forms the length is compared first, so
  // the indexed characters and substrings after it lie within the text.
  if (!view.empty() && view[0] == u'-') {
    // "--MM-DD": a day of the current year.
    if (view.size() != 7 || view[1] != u'-' || view[4] != u'-' || !ReadNumber(view.substr(2, 2), &month) ||
        !ReadNumber(view.substr(5, 2), &day)) {
      FRAME_FAIL(E_FAIL);
    }
    // GetSystemTime gives UTC, so around New Year the chosen year can differ from the local one.
    SYSTEMTIME now{};
    GetSystemTime(&now);
    year = now.wYear;
    // 29 February exists only in leap years, so the year moves back to the latest one: 2027
    // becomes 2024, while 2102 first becomes 2100, which is no leap year, and then 2096. A clock
    // in 1601 would lead to 1600, which the check below refuses, hence the lower bound.
    if (month == 2 && day == 29) {
      year -= year % 4;
      if (year % 100 == 0 && year % 400 != 0) year -= 4;
      if (year < kFirstLeapYear) year = kFirstLeapYear;
    }
  } else {
    // For "1985-03-07" the year is read at 0, the month at 5 and the day at 8.
    if (view.size() != 10 || view[4] != u'-' || view[7] != u'-' || !ReadNumber(view.substr(0, 4), &year) ||
        !ReadNumber(view.substr(5, 2), &month) || !ReadNumber(view.substr(8, 2), &day)) {
      FRAME_FAIL(E_FAIL);
    }
  }
  // FILETIME counts from 1601, so 1600 fails and 1601 passes. Testing before the conversion gives
  // callers this specific code instead of a general conversion failure.
  if (year <= 1600) {
    TRACE_LINE("VContactTimeToFiletime", TRACE_LEVEL_ERROR, TRACE_CAT_SYNC,
               u"Contact's birthday (\"%s\") is invalid: Years before 1601 are not supported by Outlook.", text);
    FRAME_FAIL(HR_VCONTACT_DATE_BEFORE_1601);
  }
  SYSTEMTIME fields{};
  fields.wYear = static_cast<uint16_t>(year);
  fields.wMonth = static_cast<uint16_t>(month);
  fields.wDay = static_cast<uint16_t>(day);
  // Used for validation alone, and the value is dropped. ReadNumber accepts any two digits, so
  // month 13 or 31 April is caught here, before StoredFromLocal produces the result.
  FILETIME checked{};
  FRAME_CHECK_HR(SystemTimeToFileTime(&fields, &checked));
  FRAME_CHECK_HR(StoredFromLocal(fields, u"birthday", date));
  FRAME_RETURN();
}
