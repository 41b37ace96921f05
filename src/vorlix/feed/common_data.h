// The element types the cloud data models share: Atom elements, the
// data-protocol elements (when, reminder, where), single-value elements, the
// word-list enumeration VDataEnumString and the list functions. XML elements
// hold task-memory texts; the JSON ones hold counted texts (see the mapping
// tables in utilities/). Every record frees what it owns in its destructor.
#pragma once

#include <cstdint>
#include <iterator>
#include <new>
#include <string_view>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/core/string_lists.h"
#include "utilities/date_time.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"
#include "utilities/simple_value_object.h"
#include "utilities/string_property.h"
#include "utilities/xml_parser.h"

// ---- Word lists ------------------------------------------------------------

// A value taken from a fixed word list: the index of its text, or the list's
// unknown value. Helper gives kWords (index 0 first) and kUnknown. In JSON the
// enumeration is read from and written as a string.
template <typename Helper>
struct VDataEnumString {
  uint32_t value = Helper::kUnknown;
  CountedStringW text;

  static constexpr uint32_t kWordCount = static_cast<uint32_t>(std::size(Helper::kWords));

  // The index of the text in the list (exact, case-sensitive); the unknown
  // value for an absent or unlisted text, both with S_OK.
  static HRESULT ParseString(const char16_t* text, uint32_t* value) {
    if (value == nullptr) return E_INVALIDARG;
    *value = Helper::kUnknown;
    if (text == nullptr) return S_OK;
    unsigned index = 0;
    const HRESULT hr = FindStringInList(Helper::kWords, kWordCount, text, &index);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) *value = index;
    return S_OK;
  }
  // Stores a listed value and a copy of its word in an element that has no
  // text yet; E_INVALIDARG otherwise, leaving the element as it was.
  static HRESULT SetValueAndString(uint32_t value, VDataEnumString* element) {
    if (element == nullptr || !element->text.IsNull() || value >= kWordCount) return E_INVALIDARG;
    const HRESULT hr = element->text.Assign(Helper::kWords[value]);
    if (SUCCEEDED(hr)) element->value = value;
    return hr;
  }
  // A new element holding the listed value.
  static HRESULT CreateInstance(uint32_t value, VDataEnumString** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (value >= kWordCount) return E_INVALIDARG;
    OwnedPtr<VDataEnumString> created(new (std::nothrow) VDataEnumString());
    if (!created) return E_OUTOFMEMORY;
    const HRESULT hr = SetValueAndString(value, created.get());
    if (FAILED(hr)) return hr;
    *out = created.Detach();
    return S_OK;
  }
  // The value of the text; a text with a NUL in it is no listed word.
  HRESULT ParseAll() {
    if (text.view().find(u'\0') != std::u16string_view::npos) {
      value = Helper::kUnknown;
      return S_OK;
    }
    return ParseString(text.get(), &value);
  }
  bool IsKnown() const { return value < kWordCount; }
  // The word of the value, or null for the unknown value.
  const char16_t* Word() const { return IsKnown() ? Helper::kWords[value] : nullptr; }

  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {JsonSelfStringNode(MAPPED_MEMBER(VDataEnumString, text))};
    static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
    return &kTable;
  }
};

// The Atom text type: an absent or unknown type counts as "text".
struct AtomTextTypeHelper {
  static constexpr const char16_t* kWords[] = {u"text", u"html"};
  static constexpr uint32_t kUnknown = 0;
};

// The method of a data-protocol reminder.
struct VDataReminderMethodHelper {
  static constexpr const char16_t* kWords[] = {u"none", u"email", u"alert", u"sms", u"all"};
  static constexpr uint32_t kUnknown = 5;
};

// ---- Atom elements ---------------------------------------------------------

// An author or any record of two texts: in the Atom feeds the elements name
// and email (task-memory texts), in the JSON models {"displayName", "email"}.
template <typename Text>
struct BasicAtomAuthor {
  Text name;
  Text email;

  // Both texts required; copies them.
  static HRESULT CreateInstance(const char16_t* name, const char16_t* email, BasicAtomAuthor** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
  static const JsonParsingTable* JsonMemberTable();
};
using AtomAuthor = BasicAtomAuthor<CountedStringW>;
using AtomFeedAuthor = BasicAtomAuthor<CoTaskMemStringW>;
template <>
const XmlParsingTable* BasicAtomAuthor<CoTaskMemStringW>::XmlMemberTable();
template <>
const JsonParsingTable* BasicAtomAuthor<CountedStringW>::JsonMemberTable();
extern template struct BasicAtomAuthor<CountedStringW>;
extern template struct BasicAtomAuthor<CoTaskMemStringW>;

// <category scheme="..." term="..." label="..."/>
struct AtomCategory {
  CoTaskMemStringW scheme;
  CoTaskMemStringW term;
  CoTaskMemStringW label;

  // The contact-group kind: scheme the data-protocol URI + "#kind", term the
  // contact schema URI + "#group", no label.
  static HRESULT CreateInstance(AtomCategory** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <link rel="..." type="..." href="..." title="..." vd:etag="..."/>
struct AtomLink {
  CoTaskMemStringW rel;
  CoTaskMemStringW type;
  CoTaskMemStringW href;
  CoTaskMemStringW title;
  CoTaskMemStringW etag;

  // The href and etag (borrowed) of the first link whose rel equals rel
  // exactly; S_FALSE when none does.
  static HRESULT TryGetUrlWithMatchingRel(const OwnedPtrArray<AtomLink>* links, const char16_t* rel,
                                          const char16_t** href, const char16_t** etag);
  static HRESULT TryGetUrlWithMatchingRel(const OwnedPtrArray<AtomLink>* links, const char16_t* rel,
                                          const char16_t** href);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// A text with an Atom type attribute: <title type="text">...</title>.
struct AtomTextWithType {
  uint32_t type_value = AtomTextTypeHelper::kUnknown;
  CoTaskMemStringW type;
  CoTaskMemStringW text;

  // Type "text"; the text copied when given.
  static HRESULT CreateInstance(const char16_t* text, AtomTextWithType** out);
  // The type value from the type text.
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <generator version="..." uri="...">text</generator>
struct AtomGenerator {
  CoTaskMemStringW version;
  CoTaskMemStringW uri;
  CoTaskMemStringW text;

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// ---- Data-protocol elements -----------------------------------------------

// <vd:reminder absoluteTime=".." days=".." hours=".." minutes=".." method=".."/>
struct VDataReminder {
  DateTime absolute;
  CoTaskMemStringW absoluteTime;
  CoTaskMemStringW days;
  CoTaskMemStringW hours;
  CoTaskMemStringW minutes;
  CoTaskMemStringW method;
  uint32_t method_value = VDataReminderMethodHelper::kUnknown;

  // Exactly one of absoluteTime, days, hours and minutes; a relative time is
  // written back in the largest unit that divides it ("120" minutes become
  // "2" hours); then the method value.
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:when startTime=".." endTime=".."><vd:reminder/>...</vd:when>
struct VDataWhen {
  DateTime start_date;
  DateTime start;
  DateTime end;
  CoTaskMemStringW startTime;
  CoTaskMemStringW endTime;
  OwnedPtrArray<VDataReminder> reminders;

  // The start must hold a value (E_FAIL for an unset one); startTime is its
  // RFC 3339 text, the start date that text read as a date.
  static HRESULT CreateInstance(const DateTime* start, VDataWhen** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:where valueString=".."/>
struct VDataWhere {
  CoTaskMemStringW valueString;

  static HRESULT CreateInstance(const char16_t* text, VDataWhere** out);
  // Replaces the text by a copy.
  HRESULT SetValueString(const char16_t* text);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// ---- Single values -----------------------------------------------------------

// An element whose own text is the value.
struct SimpleTextElement {
  CoTaskMemStringW text;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* text, SimpleTextElement** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// An element whose text is an RFC 3339 date-time.
struct RFC3339DateTimeElement {
  DateTime date_time;
  CoTaskMemStringW text;

  static HRESULT CreateInstance(const DateTime* date_time, RFC3339DateTimeElement** out);
  // The text as an RFC 3339 date-time (not a date only).
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <x value="true"/>
struct BooleanValueObject {
  bool value = false;
  CoTaskMemStringW text;

  static HRESULT CreateInstance(bool value, BooleanValueObject** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// A text value of the reports, held like the other value objects:
// <MigrationStatus value="In Progress"/>.
struct StringValueObject {
  CoTaskMemStringW text;

  static HRESULT CreateInstance(const char16_t* text, StringValueObject** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// The value false, then true for exactly "true" (case-sensitive); any other
// text and an absent one leave false, all with S_OK.
HRESULT ParseBoolean(const char16_t* text, BooleanValueObject* object);

// ---- Lists -------------------------------------------------------------------

// Runs every element's ParseAll in order; a missing element is E_FAIL and the
// first failure ends the walk.
template <typename T>
HRESULT ParseList(OwnedPtrArray<T>* array) {
  if (array == nullptr) return E_INVALIDARG;
  for (T* element : *array) {
    if (element == nullptr) return E_FAIL;
    const HRESULT hr = element->ParseAll();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
