/*
 * Implements the small records that feed documents are made of, such as authors, links, texts,
 * times and single values. A record comes into being in one of two ways: a parser fills its text
 * fields through the member table and ParseAll derives the typed ones, or a factory sets text and
 * typed value together so that no parse is needed. The factories share a pattern: clear the
 * output, check the arguments, build inside an owning holder and detach it as the last step. Code
 * that changes a text field directly has to bring the typed partner up to date itself.
 */
#include "vorlix/feed/common_data.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/feed_namespaces.h"

namespace {

// A new, empty record of T, for the factories.
template <typename T>
HRESULT NewRecord(OwnedPtr<T>* holder) {
  // The nothrow form turns a failed allocation into E_OUTOFMEMORY, in keeping with the HRESULT
  // style of the callers, instead of an exception.
  holder->Reset(new (std::nothrow) T());
  return *holder ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- Atom elements ---------------------------------------------------------

template <typename Text>
HRESULT BasicAtomAuthor<Text>::CreateInstance(const char16_t* name, const char16_t* email, BasicAtomAuthor** out) {
  FRAME_BEGIN("AtomAuthor::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(name != nullptr);
  FRAME_CHECK_ARG(email != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // Until Detach the holder owns the record, so a failed Assign frees it and the caller's pointer
  // stays null.
  OwnedPtr<BasicAtomAuthor> created;
  FRAME_CHECK_HR(NewRecord(&created));
  FRAME_CHECK_HR(created->name.Assign(name));
  FRAME_CHECK_HR(created->email.Assign(email));
  *out = created.Detach();
  FRAME_RETURN();
}

// The string type decides the format: the CoTaskMemStringW author is read from XML, the
// CountedStringW author from JSON. These specialisations have to stand before the explicit
// instantiations at the end.
template <>
const XmlParsingTable* BasicAtomAuthor<CoTaskMemStringW>::XmlMemberTable() {
  // The table is static because the parser receives a pointer to it that outlives the call. The
  // other member tables follow the same rule.
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"name", kAtomNamespace, u"", MAPPED_MEMBER(AtomFeedAuthor, name)),
      XmlTextElementNode(u"email", kAtomNamespace, u"", MAPPED_MEMBER(AtomFeedAuthor, email)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

template <>
const JsonParsingTable* BasicAtomAuthor<CountedStringW>::JsonMemberTable() {
  // The JSON key for the name is "displayName", while the XML element is "name"; both end up in
  // the same field.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("displayName", MAPPED_MEMBER(AtomAuthor, name)),
      JsonStringNode("email", MAPPED_MEMBER(AtomAuthor, email)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}


HRESULT AtomCategory::CreateInstance(AtomCategory** out) {
  FRAME_BEGIN("AtomCategory::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<AtomCategory> created;
  FRAME_CHECK_HR(NewRecord(&created));
  // Scheme and term come from the shared feed namespaces, so a new category carries the group
  // kind. The label is not set.
  const FeedNamespaces& namespaces = GetFeedNamespaces();
  FRAME_CHECK_HR(created->scheme.Assign(namespaces.kind_scheme.c_str()));
  FRAME_CHECK_HR(created->term.Assign(namespaces.group_term.c_str()));
  *out = created.Detach();
  FRAME_RETURN();
}

const XmlParsingTable* AtomCategory::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"scheme", u"", u"", MAPPED_MEMBER(AtomCategory, scheme)),
      XmlAttributeNode(u"term", u"", u"", MAPPED_MEMBER(AtomCategory, term)),
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(AtomCategory, label)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Finds the first link whose rel equals the given one. The returned pointers are borrowed from
// that link: the caller must not free them, and they hold only as long as the link and its strings
// are unchanged.
HRESULT AtomLink::TryGetUrlWithMatchingRel(const OwnedPtrArray<AtomLink>* links, const char16_t* rel,
                                           const char16_t** href, const char16_t** etag) {
  FRAME_BEGIN("AtomLink::TryGetUrlWithMatchingRel", TRACE_CAT_PARSER);
  if (href != nullptr) *href = nullptr;
  if (etag != nullptr) *etag = nullptr;
  FRAME_CHECK_ARG(links != nullptr);
  FRAME_CHECK_ARG(rel != nullptr);
  FRAME_CHECK_ARG(href != nullptr);
  FRAME_CHECK_ARG(etag != nullptr);
  for (const AtomLink* link : *links) {
    // Null links and links without a rel are passed over; building a string_view from a null rel
    // would be undefined. The comparison is exact, including case.
    if (link == nullptr || link->rel.IsNull() || std::u16string_view(link->rel.get()) != rel) continue;
    *href = link->href.get();
    *etag = link->etag.get();
    FRAME_RETURN();
  }
  // No match is reported as S_FALSE with both outputs null. SUCCEEDED() is true for it, so callers
  // have to test for S_FALSE or for a null href.
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT AtomLink::TryGetUrlWithMatchingRel(const OwnedPtrArray<AtomLink>* links, const char16_t* rel,
                                           const char16_t** href) {
  // The longer overload refuses a null etag, so a local takes the value and is then ignored.
  const char16_t* etag = nullptr;
  return TryGetUrlWithMatchingRel(links, rel, href, &etag);
}

const XmlParsingTable* AtomLink::XmlMemberTable() {
  // The etag is looked up in the namespace DataNs() returns when the table is first built, so that
  // namespace must be settled before the first call.
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(AtomLink, rel)),
      XmlAttributeNode(u"type", u"", u"", MAPPED_MEMBER(AtomLink, type)),
      XmlAttributeNode(u"href", u"", u"", MAPPED_MEMBER(AtomLink, href)),
      XmlAttributeNode(u"title", u"", u"", MAPPED_MEMBER(AtomLink, title)),
      XmlAttributeNode(u"etag", DataNs(), u"vd", MAPPED_MEMBER(AtomLink, etag)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT AtomTextWithType::CreateInstance(const char16_t* text, AtomTextWithType** out) {
  FRAME_BEGIN("AtomTextWithType::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<AtomTextWithType> created;
  FRAME_CHECK_HR(NewRecord(&created));
  // Word and index are set as a pair, entry 0 of the word list with value 0, so the record is
  // consistent without ParseAll.
  FRAME_CHECK_HR(created->type.Assign(AtomTextTypeHelper::kWords[0]));
  created->type_value = 0;
  // A null text is allowed here, unlike in the other text factories, and leaves the text unset.
  if (text != nullptr) FRAME_CHECK_HR(created->text.Assign(text));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT AtomTextWithType::ParseAll() {
  FRAME_BEGIN("AtomTextWithType::ParseAll", TRACE_CAT_PARSER);
  // Only the type is interpreted. The text is not examined, so success does not prove that there
  // is one.
  FRAME_CHECK_HR(VDataEnumString<AtomTextTypeHelper>::ParseString(type.get(), &type_value));
  FRAME_RETURN();
}

const XmlParsingTable* AtomTextWithType::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"type", u"", u"", MAPPED_MEMBER(AtomTextWithType, type)),
      XmlElementTextNode(MAPPED_MEMBER(AtomTextWithType, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* AtomGenerator::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"version", u"", u"", MAPPED_MEMBER(AtomGenerator, version)),
      XmlAttributeNode(u"uri", u"", u"", MAPPED_MEMBER(AtomGenerator, uri)),
      XmlElementTextNode(MAPPED_MEMBER(AtomGenerator, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Data-protocol elements -----------------------------------------------

HRESULT VDataReminder::ParseAll() {
  FRAME_BEGIN("VDataReminder::ParseAll", TRACE_CAT_PARSER);
  // Exactly one of the four attributes may be present. With days and hours both given the sum is
  // 2, with none it is 0, and both cases fail.
  const int given = (absoluteTime.IsNull() ? 0 : 1) + (days.IsNull() ? 0 : 1) + (hours.IsNull() ? 0 : 1) +
                    (minutes.IsNull() ? 0 : 1);
  if (given != 1) FRAME_FAIL(E_FAIL);
  // Drops the value of an earlier parse, so a failure below cannot leave an old time behind.
  absolute.Reset();
  if (!absoluteTime.IsNull()) {
    FRAME_CHECK_HR(absolute.SetRFC3339Internal(absoluteTime.get(), false));
  } else {
    // Since one attribute was given and it is not absoluteTime, just one of these three is
    // non-null.
    FRAME_CHECK_HR(absolute.SetRelativeTime(days.get(), hours.get(), minutes.get()));
    // Writes the three texts back from the parsed value, so afterwards they need not hold what the
    // XML said.
    FRAME_CHECK_HR(absolute.GetRelativeTime(&days, &hours, &minutes));
  }
  // The method comes last; if it fails, the time has already been set, so a failed reminder may be
  // partly filled.
  FRAME_CHECK_HR(VDataEnumString<VDataReminderMethodHelper>::ParseString(method.get(), &method_value));
  FRAME_RETURN();
}

const XmlParsingTable* VDataReminder::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"absoluteTime", u"", u"", MAPPED_MEMBER(VDataReminder, absoluteTime)),
      XmlAttributeNode(u"days", u"", u"", MAPPED_MEMBER(VDataReminder, days)),
      XmlAttributeNode(u"hours", u"", u"", MAPPED_MEMBER(VDataReminder, hours)),
      XmlAttributeNode(u"minutes", u"", u"", MAPPED_MEMBER(VDataReminder, minutes)),
      XmlAttributeNode(u"method", u"", u"", MAPPED_MEMBER(VDataReminder, method)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VDataWhen::CreateInstance(const DateTime* start, VDataWhen** out) {
  FRAME_BEGIN("VDataWhen::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(start != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // A date that is unset or zero is not a usable start. The result is E_FAIL, whereas a null
  // pointer fails the argument check.
  if (start->unset() || start->value() == 0) FRAME_FAIL(E_FAIL);
  OwnedPtr<VDataWhen> created;
  FRAME_CHECK_HR(NewRecord(&created));
  // The text has to be made first, because start_date is then derived from it, just as ParseAll
  // does, while start is copied directly from the argument.
  FRAME_CHECK_HR(start->GetRFC3339(&created->startTime));
  FRAME_CHECK_HR(created->start.SetDateTime(start));
  FRAME_CHECK_HR(created->start_date.SetRFC3339Internal(created->startTime.get(), true));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VDataWhen::ParseAll() {
  FRAME_BEGIN("VDataWhen::ParseAll", TRACE_CAT_PARSER);
  // The start is required and the end is optional.
  if (startTime.IsNull()) FRAME_FAIL(E_FAIL);
  // All three are cleared before parsing. This matters most for end, which is not assigned when
  // endTime is absent and would otherwise keep the value of an earlier parse.
  start.Reset();
  start_date.Reset();
  end.Reset();
  // The same text is parsed twice and differs only in the flag: false fills start, true fills
  // start_date.
  FRAME_CHECK_HR(start.SetRFC3339Internal(startTime.get(), false));
  FRAME_CHECK_HR(start_date.SetRFC3339Internal(startTime.get(), true));
  if (!endTime.IsNull()) FRAME_CHECK_HR(end.SetRFC3339Internal(endTime.get(), false));
  // In contrast to the entries of the contact feeds, a failure that ParseList reports for the
  // reminders fails the whole element.
  FRAME_CHECK_HR(ParseList(&reminders));
  FRAME_RETURN();
}

const XmlParsingTable* VDataWhen::XmlMemberTable() {
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"startTime", u"", u"", MAPPED_MEMBER(VDataWhen, startTime)),
      XmlAttributeNode(u"endTime", u"", u"", MAPPED_MEMBER(VDataWhen, endTime)),
      XmlRepeatedChildElementNode(u"reminder", DataNs(), u"vd", MAPPED_MEMBER(VDataWhen, reminders)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VDataWhere::CreateInstance(const char16_t* text, VDataWhere** out) {
  FRAME_BEGIN("VDataWhere::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataWhere> created;
  FRAME_CHECK_HR(NewRecord(&created));
  FRAME_CHECK_HR(created->valueString.Assign(text));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VDataWhere::SetValueString(const char16_t* text) {
  FRAME_BEGIN("VDataWhere::SetValueString", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  // Replaces the text in place. This record has no typed partner, so nothing else needs updating.
  FRAME_CHECK_HR(valueString.Assign(text));
  FRAME_RETURN();
}

const XmlParsingTable* VDataWhere::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"valueString", u"", u"", MAPPED_MEMBER(VDataWhere, valueString)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Single values -----------------------------------------------------------

HRESULT SimpleTextElement::CreateInstance(const char16_t* text, SimpleTextElement** out) {
  FRAME_BEGIN("SimpleTextElement::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // Null is refused, but an empty string passes this check.
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<SimpleTextElement> created;
  FRAME_CHECK_HR(NewRecord(&created));
  FRAME_CHECK_HR(created->text.Assign(text));
  *out = created.Detach();
  FRAME_RETURN();
}

const XmlParsingTable* SimpleTextElement::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlElementTextNode(MAPPED_MEMBER(SimpleTextElement, text))};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT RFC3339DateTimeElement::CreateInstance(const DateTime* date_time, RFC3339DateTimeElement** out) {
  FRAME_BEGIN("RFC3339DateTimeElement::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(date_time != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<RFC3339DateTimeElement> created;
  FRAME_CHECK_HR(NewRecord(&created));
  // Text and typed value come from the same date, so the new element can be used without ParseAll.
  FRAME_CHECK_HR(date_time->GetRFC3339(&created->text));
  FRAME_CHECK_HR(created->date_time.SetDateTime(date_time));
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT RFC3339DateTimeElement::ParseAll() {
  FRAME_BEGIN("RFC3339DateTimeElement::ParseAll", TRACE_CAT_PARSER);
  // Clearing first means that a failed parse does not leave the previous date in place beside the
  // new text.
  date_time.Reset();
  FRAME_CHECK_HR(date_time.SetRFC3339Internal(text.get(), false));
  FRAME_RETURN();
}

const XmlParsingTable* RFC3339DateTimeElement::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlElementTextNode(MAPPED_MEMBER(RFC3339DateTimeElement, text))};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT BooleanValueObject::CreateInstance(bool value, BooleanValueObject** out) {
  FRAME_BEGIN("BooleanValueObject::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<BooleanValueObject> created;
  FRAME_CHECK_HR(NewRecord(&created));
  created->value = value;
  // Writes the spelling that ParseBoolean reads back: true becomes "true", and false becomes
  // "false".
  FRAME_CHECK_HR(created->text.Assign(value ? u"true" : u"false"));
  *out = created.Detach();
  FRAME_RETURN();
}

// Cannot fail, because ParseBoolean rejects nothing but a null object.
HRESULT BooleanValueObject::ParseAll() { return ParseBoolean(text.get(), this); }

const XmlParsingTable* BooleanValueObject::XmlMemberTable() {
  // The attribute fills the text, not the bool, so value is not up to date until ParseAll has run.
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"value", u"", u"", MAPPED_MEMBER(BooleanValueObject, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT StringValueObject::CreateInstance(const char16_t* text, StringValueObject** out) {
  FRAME_BEGIN("StringValueObject::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<StringValueObject> created;
  FRAME_CHECK_HR(NewRecord(&created));
  FRAME_CHECK_HR(created->text.Assign(text));
  *out = created.Detach();
  FRAME_RETURN();
}

const XmlParsingTable* StringValueObject::XmlMemberTable() {
  // Here the attribute's text is itself the value, so no conversion follows.
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"value", u"", u"", MAPPED_MEMBER(StringValueObject, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT ParseBoolean(const char16_t* text, BooleanValueObject* object) {
  if (object == nullptr) return E_INVALIDARG;
  // The default is set first, and only the exact text "true" changes it. Null, "false", "TRUE" and
  // "1" all give false with S_OK, so an unknown spelling is not reported as an error.
  object->value = false;
  if (text != nullptr && std::u16string_view(text) == u"true") object->value = true;
  return S_OK;
}

// CreateInstance is a template defined in a source file, so other sources can link to it only for
// the string types instantiated here. A third string type would need its own line.
template struct BasicAtomAuthor<CountedStringW>;
template struct BasicAtomAuthor<CoTaskMemStringW>;
