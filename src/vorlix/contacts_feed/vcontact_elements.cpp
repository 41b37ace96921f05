// The contact entry's element types: creation from source values, the checks
// after reading, and their XML mapping tables.
#include <new>
#include <string_view>

#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/stored_date.h"
#include "vorlix/feed/feed_namespaces.h"
#include "vorlix/contacts_feed/vcontact_data.h"

namespace {

// Builds the parts of a contact entry and keeps each stored text in step with its decoded value.
// Going out, a CreateInstance checks its arguments, fills a new object and hands it over last.
// Coming in, the mapping tables tie XML attributes and child elements to members, and ParseAll
// then derives flags, word indexes and dates from those texts, so it must run after the members
// are filled. Word lists turn a numeric type into its rel text and back. Links share a used mark
// across lookups, and the extended property reaches its e-mail members by kind and slot.
constexpr char16_t kExtendedPropertyName[] = u"vorlix_calvane_sync";

// Allocates without throwing, so running out of memory comes back as an HRESULT like other
// failures here. The empty parentheses value-initialize T, which matters for the members that a
// creation function leaves alone.
template <typename T>
HRESULT NewElement(OwnedPtr<T>* holder) {
  // The holder owns the object from this point, so a later early return in the caller destroys a
  // half-filled element.
  holder->Reset(new (std::nothrow) T());
  return *holder ? S_OK : E_OUTOFMEMORY;
}

// A copy of the text unless it is blank (the member stays absent then).
HRESULT CopyUnlessBlank(CoTaskMemStringW* member, const char16_t* text) {
  // Blank text counts as success, so callers can pass optional values straight through and tell an
  // absent member by IsNull afterwards.
  return IsBlankText(text) ? S_OK : member->Assign(text);
}

// A text element holding the text unless it is blank.
HRESULT TextElementUnlessBlank(OwnedPtr<SimpleTextElement>* member, const char16_t* text) {
  // A blank text leaves the member as it was; it does not clear an element that is already there.
  if (IsBlankText(text)) return S_OK;
  SimpleTextElement* created = nullptr;
  const HRESULT hr = SimpleTextElement::CreateInstance(text, &created);
  // Reset runs before hr is looked at, so whatever the call produced has an owner even when it
  // reports a failure.
  member->Reset(created);
  return hr;
}

// The primary text "true" and the flag for a primary element.
HRESULT SetPrimary(bool primary, CoTaskMemStringW* text, bool* flag) {
  // For a non-primary element neither the text nor the flag is touched: the attribute stays absent
  // instead of being written as "false", and the flag keeps the value it got at construction.
  if (!primary) return S_OK;
  *flag = true;
  // The text is what the mapping table exposes and the flag is what code here reads, so both are
  // set together. ParseAll later rebuilds the flag from the text alone.
  return text->Assign(u"true");
}

// Turns an attribute text into a flag, for "primary" and also for the "deleted" attribute of a
// group membership. The result of ParseBoolean is not passed on, so a text it can't read does not
// make the element fail.
bool PrimaryFlag(const CoTaskMemStringW& text) {
  BooleanValueObject parsed;
  ParseBoolean(text.get(), &parsed);
  return parsed.value;
}

// The rel given, or the data-protocol "#other" for a blank one.
HRESULT RelOrOther(CoTaskMemStringW* member, const char16_t* rel) {
  if (!IsBlankText(rel)) return member->Assign(rel);
  // The joined string is a temporary that lives until the end of this statement, so its c_str
  // pointer is good for the Assign call and must not be kept beyond it.
  return member->Assign((GetFeedNamespaces().data_protocol + u"#other").c_str());
}

}  // namespace

// ---- VDataEmail, VDataIM ------------------------------------------------------

HRESULT VDataEmail::CreateInstance(const char16_t* address, const char16_t* rel, bool primary, VDataEmail** out) {
  FRAME_BEGIN("VDataEmail::CreateInstance", TRACE_CAT_PARSER);
  // The output is cleared before the arguments are checked, so a caller sees null after any
  // failure, including a rejected argument. The null test comes first because out itself is only
  // checked further down.
  if (out != nullptr) *out = nullptr;
  // An e-mail needs an address that is not blank, which is stricter than VDataIM, where a non-null
  // address is enough.
  FRAME_CHECK_ARG(!IsBlankText(address));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataEmail> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->address.Assign(address));
  FRAME_CHECK_HR(RelOrOther(&created->rel, rel));
  // Assigning *out comes after this last step that can fail. Until Detach gives up ownership, the
  // OwnedPtr still destroys the element on an early return.
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  *out = created.Detach();
  FRAME_RETURN();
}

// Checks an element whose members were filled from XML and derives its flag. The address is
// required. The label and the rel exclude each other, but both may be missing, which phone numbers
// and postal addresses do not allow.
HRESULT VDataEmail::ParseAll() {
  FRAME_BEGIN("VDataEmail::ParseAll", TRACE_CAT_PARSER);
  if (address.IsNull()) FRAME_FAIL(E_FAIL);
  if (!label.IsNull() && !rel.IsNull()) FRAME_FAIL(E_FAIL);
  // Derived after the checks, so a rejected element keeps its earlier flag.
  is_primary = PrimaryFlag(primary);
  FRAME_RETURN();
}

// Maps four attributes to text members. The decoded is_primary is not in the table, because
// ParseAll computes it from the primary text.
const XmlParsingTable* VDataEmail::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"address", u"", u"", MAPPED_MEMBER(VDataEmail, address)),
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VDataEmail, label)),
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VDataEmail, rel)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VDataEmail, primary)),
  };
  // The table has static storage because its address is returned; an automatic local would leave
  // the caller with a dangling pointer.
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VDataIM::CreateInstance(const char16_t* address, const char16_t* rel, const char16_t* protocol, bool primary,
                                VDataIM** out) {
  FRAME_BEGIN("VDataIM::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // Only null is refused, so an empty address is accepted and assigned as it is.
  FRAME_CHECK_ARG(address != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataIM> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->address.Assign(address));
  // A created entry carries a rel and no label, which satisfies the ParseAll rule that the two
  // must not appear together.
  FRAME_CHECK_HR(RelOrOther(&created->rel, rel));
  // The protocol is optional: a blank one leaves the member absent, with no default put in its
  // place as there is for the rel.
  FRAME_CHECK_HR(CopyUnlessBlank(&created->protocol, protocol));
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  *out = created.Detach();
  FRAME_RETURN();
}

// Applies the same rules as the e-mail element: the address must be present, and label and rel may
// not both be. A missing protocol is not an error.
HRESULT VDataIM::ParseAll() {
  FRAME_BEGIN("VDataIM::ParseAll", TRACE_CAT_PARSER);
  if (address.IsNull()) FRAME_FAIL(E_FAIL);
  if (!label.IsNull() && !rel.IsNull()) FRAME_FAIL(E_FAIL);
  is_primary = PrimaryFlag(primary);
  FRAME_RETURN();
}

const XmlParsingTable* VDataIM::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"address", u"", u"", MAPPED_MEMBER(VDataIM, address)),
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VDataIM, label)),
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VDataIM, rel)),
      XmlAttributeNode(u"protocol", u"", u"", MAPPED_MEMBER(VDataIM, protocol)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VDataIM, primary)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- VDataPhoneNumber ---------------------------------------------------------

HRESULT VDataPhoneNumber::CreateInstance(const char16_t* uri, const char16_t* number, uint32_t type, bool primary,
                                         VDataPhoneNumber** out) {
  FRAME_BEGIN("VDataPhoneNumber::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // The type indexes the phone word list, so it must be below the count. With a list of five
  // words, 4 would pass and 5 would be refused before anything is allocated.
  FRAME_CHECK_ARG(type < kVContactPhoneWords.count);
  FRAME_CHECK_ARG(number != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataPhoneNumber> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->uri, uri));
  // The number must be non-null but may be blank. A blank one succeeds and leaves the element
  // without text.
  FRAME_CHECK_HR(CopyUnlessBlank(&created->number, number));
  // The rel text comes from the word list at the same index that is stored in type below, so
  // writing the element and reading it back with ContactWordIndex use the same list.
  FRAME_CHECK_HR(ContactWordText(kVContactPhoneWords, type, &created->rel));
  created->type = type;
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  *out = created.Detach();
  FRAME_RETURN();
}

// Validates a phone number read from XML, then turns its rel text into a list index and its
// primary text into a flag.
HRESULT VDataPhoneNumber::ParseAll() {
  FRAME_BEGIN("VDataPhoneNumber::ParseAll", TRACE_CAT_PARSER);
  // The two sides are equal when both are absent or both are present, so this demands exactly one
  // of label and rel. With a label and no rel it compares false with true and the element passes.
  if (label.IsNull() == rel.IsNull()) FRAME_FAIL(E_FAIL);
  type = ContactWordIndex(kVContactPhoneWords, rel.get());
  is_primary = PrimaryFlag(primary);
  FRAME_RETURN();
}

// The number is the element's own text, while the other members are attributes. The numeric type
// is derived and so has no node.
const XmlParsingTable* VDataPhoneNumber::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"uri", u"", u"", MAPPED_MEMBER(VDataPhoneNumber, uri)),
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VDataPhoneNumber, label)),
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VDataPhoneNumber, rel)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VDataPhoneNumber, primary)),
      XmlElementTextNode(MAPPED_MEMBER(VDataPhoneNumber, number)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- VDataCountry, VDataPostalAddress -------------------------------------------

HRESULT VDataCountry::CreateInstance(const char16_t* name, const char16_t* code, VDataCountry** out) {
  FRAME_BEGIN("VDataCountry::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // Only two null pointers are refused. Two non-null but blank texts pass and give a country with
  // neither name nor code, so a caller that wants to avoid that has to test for blanks itself, as
  // the postal address does.
  FRAME_CHECK_ARG(name != nullptr || code != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataCountry> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->name, name));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->code, code));
  *out = created.Detach();
  FRAME_RETURN();
}

// The code is an attribute and the name is the element's text. Either may be absent after
// creation.
const XmlParsingTable* VDataCountry::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"code", u"", u"", MAPPED_MEMBER(VDataCountry, code)),
      XmlElementTextNode(MAPPED_MEMBER(VDataCountry, name)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Each part of the address becomes its own child element, and blank parts are left out. Apart from
// the type, no part is required: an address with all texts blank still gives an object that holds
// just a rel. There is no primary argument, so the primary text stays absent.
HRESULT VDataPostalAddress::CreateInstance(const char16_t* formatted, const char16_t* street, const char16_t* city,
                                           const char16_t* neighborhood, const char16_t* region,
                                           const char16_t* postcode, const char16_t* pobox,
                                           const char16_t* country_name, const char16_t* country_code, uint32_t type,
                                           VDataPostalAddress** out) {
  FRAME_BEGIN("VDataPostalAddress::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(type < kVContactPostalWords.count);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataPostalAddress> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->formattedAddress, formatted));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->street, street));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->city, city));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->neighborhood, neighborhood));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->region, region));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->postcode, postcode));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->pobox, pobox));
  // The country is made when either text has content. With a blank name and the code "DE", the
  // result is a country element with a code attribute and no text. With both blank the child is
  // omitted entirely.
  if (!IsBlankText(country_name) || !IsBlankText(country_code)) {
    VDataCountry* country = nullptr;
    FRAME_CHECK_HR(VDataCountry::CreateInstance(country_name, country_code, &country));
    // The address takes ownership right after the country is created, before the next step that
    // can fail.
    created->country.Reset(country);
  }
  // The index was checked against the same list at the top, so type and rel stay a matching pair.
  FRAME_CHECK_HR(ContactWordText(kVContactPostalWords, type, &created->rel));
  created->type = type;
  *out = created.Detach();
  FRAME_RETURN();
}

// Follows the phone number's rules, with exactly one of label and rel, but looks the rel up in the
// postal word list.
HRESULT VDataPostalAddress::ParseAll() {
  FRAME_BEGIN("VDataPostalAddress::ParseAll", TRACE_CAT_PARSER);
  if (label.IsNull() == rel.IsNull()) FRAME_FAIL(E_FAIL);
  type = ContactWordIndex(kVContactPostalWords, rel.get());
  is_primary = PrimaryFlag(primary);
  FRAME_RETURN();
}

const XmlParsingTable* VDataPostalAddress::XmlMemberTable() {
  // Static const and not constexpr, because the nodes are built from calls to DataNs().
  // Initialization happens once, by the time control first passes here, and C++ makes other
  // threads wait for it.
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VDataPostalAddress, label)),
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VDataPostalAddress, rel)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VDataPostalAddress, primary)),
      XmlChildElementNode(u"formattedAddress", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, formattedAddress)),
      XmlChildElementNode(u"street", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, street)),
      XmlChildElementNode(u"postcode", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, postcode)),
      XmlChildElementNode(u"city", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, city)),
      XmlChildElementNode(u"region", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, region)),
      XmlChildElementNode(u"pobox", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, pobox)),
      XmlChildElementNode(u"neighborhood", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, neighborhood)),
      XmlChildElementNode(u"country", DataNs(), u"vd", MAPPED_MEMBER(VDataPostalAddress, country)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Names and organizations ---------------------------------------------------

HRESULT VDataNameSubElement::CreateInstance(const char16_t* text, const char16_t* yomi, VDataNameSubElement** out) {
  FRAME_BEGIN("VDataNameSubElement::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // One of the two texts is enough, so a reading may stand without its name here. VDataName is
  // stricter and does not call this for a reading alone.
  FRAME_CHECK_ARG(!IsBlankText(text) || !IsBlankText(yomi));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataNameSubElement> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->text, text));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->yomi, yomi));
  *out = created.Detach();
  FRAME_RETURN();
}

// The name is the element's text and the reading is its yomi attribute, so a part with only a
// reading is an element without text.
const XmlParsingTable* VDataNameSubElement::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"yomi", u"", u"", MAPPED_MEMBER(VDataNameSubElement, yomi)),
      XmlElementTextNode(MAPPED_MEMBER(VDataNameSubElement, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VDataOrganization::CreateInstance(const char16_t* name, const char16_t* yomi, const char16_t* title,
                                          const char16_t* department, const char16_t* description,
                                          const char16_t* location, const char16_t* rel, bool primary,
                                          VDataOrganization** out) {
  FRAME_BEGIN("VDataOrganization::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // Without any real content the call succeeds and *out stays null, so callers must test the
  // pointer as well as the result. The rel and the primary flag do not count as content: a given
  // rel with primary true and six blank texts still creates nothing.
  if (IsBlankText(name) && IsBlankText(yomi) && IsBlankText(title) && IsBlankText(department) &&
      IsBlankText(description) && IsBlankText(location)) {
    FRAME_RETURN();
  }
  OwnedPtr<VDataOrganization> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(RelOrOther(&created->rel, rel));
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  // The name and its reading share one child element, which is made if either has content. This
  // repeats the child's own precondition, so an organization with only a title does not fail on
  // it.
  if (!IsBlankText(name) || !IsBlankText(yomi)) {
    VDataNameSubElement* org_name = nullptr;
    FRAME_CHECK_HR(VDataNameSubElement::CreateInstance(name, yomi, &org_name));
    created->orgName.Reset(org_name);
  }
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->orgTitle, title));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->orgDepartment, department));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->orgDescription, description));
  // The location is wrapped in a VDataWhere instead of a plain text element, and is skipped when
  // blank like the other optional parts.
  if (!IsBlankText(location)) {
    VDataWhere* where = nullptr;
    FRAME_CHECK_HR(VDataWhere::CreateInstance(location, &where));
    created->where.Reset(where);
  }
  *out = created.Detach();
  FRAME_RETURN();
}

// Label and rel may both be missing, but not both present. An organization without any child
// element is accepted, although creation would not make one.
HRESULT VDataOrganization::ParseAll() {
  FRAME_BEGIN("VDataOrganization::ParseAll", TRACE_CAT_PARSER);
  if (!label.IsNull() && !rel.IsNull()) FRAME_FAIL(E_FAIL);
  is_primary = PrimaryFlag(primary);
  FRAME_RETURN();
}

const XmlParsingTable* VDataOrganization::XmlMemberTable() {
  // The members that are child elements need the namespace from DataNs(), while the attributes
  // above them do not, so the whole array is built at run time.
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VDataOrganization, label)),
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VDataOrganization, rel)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VDataOrganization, primary)),
      XmlChildElementNode(u"orgName", DataNs(), u"vd", MAPPED_MEMBER(VDataOrganization, orgName)),
      XmlChildElementNode(u"orgTitle", DataNs(), u"vd", MAPPED_MEMBER(VDataOrganization, orgTitle)),
      XmlChildElementNode(u"orgDepartment", DataNs(), u"vd", MAPPED_MEMBER(VDataOrganization, orgDepartment)),
      XmlChildElementNode(u"orgDescription", DataNs(), u"vd", MAPPED_MEMBER(VDataOrganization, orgDescription)),
      XmlChildElementNode(u"where", DataNs(), u"vd", MAPPED_MEMBER(VDataOrganization, where)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Collects the parts of a person's name. Unlike the organization, it returns an object even if all
// the texts are blank; that object then has no child elements.
HRESULT VDataName::CreateInstance(const char16_t* suffix, const char16_t* prefix, const char16_t* family,
                                  const char16_t* family_yomi, const char16_t* additional, const char16_t* given,
                                  const char16_t* given_yomi, const char16_t* full, VDataName** out) {
  FRAME_BEGIN("VDataName::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VDataName> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->nameSuffix, suffix));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->namePrefix, prefix));
  // A reading without its text is dropped.
  const std::pair<const char16_t*, const char16_t*> parts[] = {{family, family_yomi}, {given, given_yomi}};
  // Runs parallel to parts: index 0 is the family name and index 1 the given name. A new pair has
  // to be added at the same place in both arrays, and the loop bound raised to match.
  OwnedPtr<VDataNameSubElement>* members[] = {&created->familyName, &created->givenName};
  for (size_t i = 0; i < 2; ++i) {
    // Skipping here also keeps the call below within its precondition, since the first text is
    // known not to be blank from here on. For a blank given name with a reading, givenName stays
    // null.
    if (IsBlankText(parts[i].first)) continue;
    VDataNameSubElement* part = nullptr;
    FRAME_CHECK_HR(VDataNameSubElement::CreateInstance(parts[i].first, parts[i].second, &part));
    members[i]->Reset(part);
  }
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->additionalName, additional));
  FRAME_CHECK_HR(TextElementUnlessBlank(&created->fullName, full));
  *out = created.Detach();
  FRAME_RETURN();
}

// Every part is a child element, so this table has no attribute nodes. Family and given name map
// to elements with a yomi attribute, the others to plain text elements.
const XmlParsingTable* VDataName::XmlMemberTable() {
  static const XmlParsingNode kNodes[] = {
      XmlChildElementNode(u"nameSuffix", DataNs(), u"vd", MAPPED_MEMBER(VDataName, nameSuffix)),
      XmlChildElementNode(u"namePrefix", DataNs(), u"vd", MAPPED_MEMBER(VDataName, namePrefix)),
      XmlChildElementNode(u"familyName", DataNs(), u"vd", MAPPED_MEMBER(VDataName, familyName)),
      XmlChildElementNode(u"additionalName", DataNs(), u"vd", MAPPED_MEMBER(VDataName, additionalName)),
      XmlChildElementNode(u"givenName", DataNs(), u"vd", MAPPED_MEMBER(VDataName, givenName)),
      XmlChildElementNode(u"fullName", DataNs(), u"vd", MAPPED_MEMBER(VDataName, fullName)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Relations, jots, external ids ----------------------------------------------

HRESULT VContactRelation::CreateInstance(const char16_t* text, uint32_t type, VContactRelation** out) {
  FRAME_BEGIN("VContactRelation::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(type < kVContactRelationWords.count);
  // A relation without a text is refused. The list function further down handles empty text before
  // it gets here.
  FRAME_CHECK_ARG(!IsBlankText(text));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactRelation> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->text.Assign(text));
  // The rel is taken from the relation word list, and ParseAll looks it up in that list again, so
  // changing the order of the list changes the meaning of stored index values.
  FRAME_CHECK_HR(ContactWordText(kVContactRelationWords, type, &created->rel));
  created->type = type;
  *out = created.Detach();
  FRAME_RETURN();
}

// Derives the index only. A missing rel or text is not rejected here, so code that uses a read
// relation can't rely on either being present.
HRESULT VContactRelation::ParseAll() {
  type = ContactWordIndex(kVContactRelationWords, rel.get());
  return S_OK;
}

const XmlParsingTable* VContactRelation::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VContactRelation, rel)),
      XmlElementTextNode(MAPPED_MEMBER(VContactRelation, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VContactJot::CreateInstance(const char16_t* text, VContactJot** out) {
  FRAME_BEGIN("VContactJot::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(!IsBlankText(text));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactJot> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->text.Assign(text));
  // Creation always uses the first entry of the jot word list and offers no choice of type.
  // ParseAll can still produce other indexes for jots that were read.
  FRAME_CHECK_HR(ContactWordText(kVContactJotWords, 0, &created->rel));
  created->type = 0;
  *out = created.Detach();
  FRAME_RETURN();
}

// Depends on the rel text already being filled; no member is required, so the call always
// succeeds.
HRESULT VContactJot::ParseAll() {
  type = ContactWordIndex(kVContactJotWords, rel.get());
  return S_OK;
}

const XmlParsingTable* VContactJot::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VContactJot, rel)),
      XmlElementTextNode(MAPPED_MEMBER(VContactJot, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VContactExternalId::CreateInstance(uint32_t type, bool primary, const char16_t* value,
                                           VContactExternalId** out) {
  FRAME_BEGIN("VContactExternalId::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(type < kVContactExternalIdWords.count);
  // A blank value passes here. AddNonEmptyItemWithUniqueType is the stricter way in and refuses
  // it.
  FRAME_CHECK_ARG(value != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactExternalId> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->value.Assign(value));
  FRAME_CHECK_HR(ContactWordText(kVContactExternalIdWords, type, &created->rel));
  created->type = type;
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  *out = created.Detach();
  FRAME_RETURN();
}

// Adds an external id while keeping at most one per type. Both a blank value and a type already in
// the list are errors and not silent skips, which differs from the relation and event functions at
// the end for empty input.
HRESULT VContactExternalId::AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactExternalId>* list, uint32_t type,
                                                          bool primary, const char16_t* value) {
  FRAME_BEGIN("VContactExternalId::AddNonEmptyItemWithUniqueType", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(!IsBlankText(value));
  // The whole list is searched before anything is created, so a duplicate leaves it unchanged.
  // Null entries are tolerated. The comparison uses the decoded type, so elements read from XML
  // must have gone through ParseAll first.
  for (const VContactExternalId* present : *list) {
    if (present != nullptr && present->type == type) FRAME_FAIL(E_FAIL);
  }
  VContactExternalId* created = nullptr;
  FRAME_CHECK_HR(CreateInstance(type, primary, value, &created));
  // The raw pointer gets an owner before Append, so the element is not leaked when appending
  // fails.
  OwnedPtr<VContactExternalId> held(created);
  FRAME_CHECK_HR(list->Append(held));
  FRAME_RETURN();
}

// Fills both derived members from their texts. A missing value is not reported.
HRESULT VContactExternalId::ParseAll() {
  type = ContactWordIndex(kVContactExternalIdWords, rel.get());
  is_primary = PrimaryFlag(primary);
  return S_OK;
}

const XmlParsingTable* VContactExternalId::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VContactExternalId, rel)),
      XmlAttributeNode(u"value", u"", u"", MAPPED_MEMBER(VContactExternalId, value)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VContactExternalId, primary)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Links -------------------------------------------------------------------------

HRESULT VContactLink::CreateInstance(const char16_t* rel, const char16_t* label, const char16_t* href, bool primary,
                                     VContactLink** out) {
  FRAME_BEGIN("VContactLink::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(!IsBlankText(href));
  // Exactly one of rel and label must have content. A rel with a blank label gives false against
  // true and passes; two filled or two blank texts compare equal and are refused.
  FRAME_CHECK_ARG(IsBlankText(rel) != IsBlankText(label));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactLink> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->href.Assign(href));
  // After the check above, one of these two copies does nothing, so the new link has either a rel
  // or a label attribute.
  FRAME_CHECK_HR(CopyUnlessBlank(&created->rel, rel));
  FRAME_CHECK_HR(CopyUnlessBlank(&created->label, label));
  FRAME_CHECK_HR(SetPrimary(primary, &created->primary, &created->is_primary));
  *out = created.Detach();
  FRAME_RETURN();
}

namespace {

// The first link the test accepts, marked used; S_FALSE when none.
template <typename Test>
HRESULT TakeFirstLink(const OwnedPtrArray<VContactLink>* list, VContactLink** link, Test test) {
  // The three lookups below share this search and differ only in their test. Finding a link has a
  // side effect: it is marked used and so drops out of later searches for unused links. The
  // pointer handed back still belongs to the list.
  if (link != nullptr) *link = nullptr;
  if (list == nullptr || link == nullptr) return E_INVALIDARG;
  for (VContactLink* element : *list) {
    // The null check must come first, because the test takes a reference to the element.
    if (element == nullptr || !test(*element)) continue;
    element->used = true;
    *link = element;
    return S_OK;
  }
  // S_FALSE is a success code, so a plain failure check does not notice that nothing was found.
  // Callers have to look at the link pointer or compare the result with S_OK.
  return S_FALSE;
}

}  // namespace

// Finds a link by its exact rel text, with case counting. It does not look at the used mark, so
// asking twice for the same rel returns the same link twice.
HRESULT VContactLink::TryGetLinkWithMatchingRel(const OwnedPtrArray<VContactLink>* list, const char16_t* rel,
                                                VContactLink** link) {
  // The test builds a string view from rel, which needs a non-null pointer, so null is turned away
  // before the search starts.
  if (rel == nullptr) return E_INVALIDARG;
  return TakeFirstLink(list, link, [rel](const VContactLink& element) {
    return !element.rel.IsNull() && std::u16string_view(element.rel.get()) == rel;
  });
}

// Relies on ParseAll or CreateInstance having set is_primary. With a first link taken by rel, a
// second one primary and a third plain, this returns the second, and TryGetFirstUnusedLink then
// returns the third.
HRESULT VContactLink::TryGetUnusedPrimaryLink(const OwnedPtrArray<VContactLink>* list, VContactLink** link) {
  return TakeFirstLink(list, link, [](const VContactLink& element) { return element.is_primary && !element.used; });
}

// Takes what is left in list order, whatever its rel or primary flag. Repeated calls walk through
// the remaining links one by one and end with S_FALSE, so more specific lookups should run before
// this one.
HRESULT VContactLink::TryGetFirstUnusedLink(const OwnedPtrArray<VContactLink>* list, VContactLink** link) {
  return TakeFirstLink(list, link, [](const VContactLink& element) { return !element.used; });
}

// Appends a link and keeps a rel from being added twice. Labels are not compared, so several links
// may carry the same label.
HRESULT VContactLink::SetLink(OwnedPtrArray<VContactLink>* list, const char16_t* rel, const char16_t* label,
                              const char16_t* href, bool primary) {
  FRAME_BEGIN("VContactLink::SetLink", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(!IsBlankText(href));
  FRAME_CHECK_ARG(IsBlankText(rel) != IsBlankText(label));
  if (!IsBlankText(rel)) {
    VContactLink* present = nullptr;
    // Not finding the rel gives S_FALSE, which is not a failure, so the pointer on the next line
    // decides whether there is a duplicate.
    FRAME_CHECK_HR(TryGetLinkWithMatchingRel(list, rel, &present));
    if (present != nullptr) FRAME_FAIL(E_FAIL);
  }
  VContactLink* created = nullptr;
  FRAME_CHECK_HR(CreateInstance(rel, label, href, primary, &created));
  OwnedPtr<VContactLink> held(created);
  FRAME_CHECK_HR(list->Append(held));
  FRAME_RETURN();
}

// Sets the flag that TryGetUnusedPrimaryLink tests. The rule of one rel or one label is enforced
// on creation only, not for links that were read.
HRESULT VContactLink::ParseAll() {
  is_primary = PrimaryFlag(primary);
  return S_OK;
}

// The used mark is bookkeeping for the lookups and has no node here, so it is never mapped to XML.
const XmlParsingTable* VContactLink::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VContactLink, rel)),
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VContactLink, label)),
      XmlAttributeNode(u"href", u"", u"", MAPPED_MEMBER(VContactLink, href)),
      XmlAttributeNode(u"primary", u"", u"", MAPPED_MEMBER(VContactLink, primary)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Group membership, user fields, language ----------------------------------------

HRESULT VContactGroupMembership::CreateInstance(const char16_t* href, VContactGroupMembership** out) {
  FRAME_BEGIN("VContactGroupMembership::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // The group is named by its href, and just a null one is refused. Creation does not touch the
  // deleted text.
  FRAME_CHECK_ARG(href != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactGroupMembership> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->href.Assign(href));
  *out = created.Detach();
  FRAME_RETURN();
}

// A membership without an href names no group and is rejected. The deleted text goes through the
// same boolean conversion as the primary attributes.
HRESULT VContactGroupMembership::ParseAll() {
  FRAME_BEGIN("VContactGroupMembership::ParseAll", TRACE_CAT_PARSER);
  if (href.IsNull()) FRAME_FAIL(E_FAIL);
  is_deleted = PrimaryFlag(deleted);
  FRAME_RETURN();
}

const XmlParsingTable* VContactGroupMembership::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"href", u"", u"", MAPPED_MEMBER(VContactGroupMembership, href)),
      XmlAttributeNode(u"deleted", u"", u"", MAPPED_MEMBER(VContactGroupMembership, deleted)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Both members are plain attribute texts.
const XmlParsingTable* VContactUserDefinedField::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"key", u"", u"", MAPPED_MEMBER(VContactUserDefinedField, key)),
      XmlAttributeNode(u"value", u"", u"", MAPPED_MEMBER(VContactUserDefinedField, value)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

HRESULT VContactLanguage::CreateInstance(const char16_t* label, VContactLanguage** out) {
  FRAME_BEGIN("VContactLanguage::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // The label is the element's only content, so a blank one is refused instead of giving an empty
  // element.
  FRAME_CHECK_ARG(!IsBlankText(label));
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactLanguage> created;
  FRAME_CHECK_HR(NewElement(&created));
  FRAME_CHECK_HR(created->label.Assign(label));
  *out = created.Detach();
  FRAME_RETURN();
}

const XmlParsingTable* VContactLanguage::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(VContactLanguage, label)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Birthday and events -------------------------------------------------------------

HRESULT VContactBirthday::CreateInstance(const FILETIME* date, VContactBirthday** out) {
  FRAME_BEGIN("VContactBirthday::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(date != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactBirthday> created;
  FRAME_CHECK_HR(NewElement(&created));
  // The converted text is written straight into the when member through Receive. It runs before
  // the date is stored, so a date that can't be converted gives no object.
  FRAME_CHECK_HR(FiletimeToVContactTime(date, created->when.Receive()));
  // Keeps the caller's FILETIME as it was passed, not a value converted back from the text.
  created->date = *date;
  *out = created.Detach();
  FRAME_RETURN();
}

// The reverse of creation: the when text is converted to a FILETIME, and a conversion error is
// passed on as the result of the whole check.
HRESULT VContactBirthday::ParseAll() {
  FRAME_BEGIN("VContactBirthday::ParseAll", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(VContactTimeToFiletime(when.get(), &date));
  FRAME_RETURN();
}

const XmlParsingTable* VContactBirthday::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"when", u"", u"", MAPPED_MEMBER(VContactBirthday, when)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// The date passes through several forms: the FILETIME becomes calendar fields, those fill a
// DateTime with a date only, and that goes into a VDataWhen child. The original FILETIME is kept
// in date as well.
HRESULT VContactEvent::CreateInstance(const FILETIME* date, VContactEvent** out) {
  FRAME_BEGIN("VContactEvent::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(date != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactEvent> created;
  FRAME_CHECK_HR(NewElement(&created));
  SYSTEMTIME fields{};
  // The name "anniversary" is passed here and again in ParseAll, so both directions of the
  // conversion name the same field.
  FRAME_CHECK_HR(VContactDate(date, u"anniversary", &fields));
  DateTime day;
  // Sets the date part from the fields, so the child describes a day and not a moment.
  FRAME_CHECK_HR(day.SetDateSYSTEMTIME(fields));
  VDataWhen* when = nullptr;
  FRAME_CHECK_HR(VDataWhen::CreateInstance(&day, &when));
  created->when.Reset(when);
  // A created event always gets the first entry of the event word list.
  // AddNonEmptyItemWithUniqueType relies on this when it looks for type 0.
  FRAME_CHECK_HR(ContactWordText(kVContactEventWords, 0, &created->rel));
  created->type = 0;
  created->date = *date;
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT VContactEvent::ParseAll() {
  FRAME_BEGIN("VContactEvent::ParseAll", TRACE_CAT_PARSER);
  // Unlike the rel, the when child is required, since the date is derived from it and the pointer
  // is followed right below.
  if (!when) FRAME_FAIL(E_FAIL);
  // The child does its own processing first, because its start value is read in the next step.
  FRAME_CHECK_HR(when->ParseAll());
  FILETIME local{};
  FRAME_CHECK_HR(when->start.GetFILETIME(&local));
  SYSTEMTIME fields{};
  FRAME_CHECK_HR(FileTimeToSystemTime(&local, &fields));
  // Turns the calendar fields back into the stored form of the date, the counterpart of
  // VContactDate in the creation function.
  FRAME_CHECK_HR(StoredFromLocal(fields, u"anniversary", &date));
  type = ContactWordIndex(kVContactEventWords, rel.get());
  FRAME_RETURN();
}

const XmlParsingTable* VContactEvent::XmlMemberTable() {
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"rel", u"", u"", MAPPED_MEMBER(VContactEvent, rel)),
      XmlChildElementNode(u"when", DataNs(), u"vd", MAPPED_MEMBER(VContactEvent, when)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// The attribute is called "type" in XML, but its text lives in type_text; type holds the index
// that is looked up from it.
HRESULT VGALType::ParseAll() {
  type = ContactWordIndex(kVContactAddressListWords, type_text.get());
  return S_OK;
}

const XmlParsingTable* VGALType::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"type", u"", u"", MAPPED_MEMBER(VGALType, type_text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- Word-list elements ------------------------------------------------------------

template <typename Helper>
HRESULT VContactEnumString<Helper>::CreateInstance(uint32_t index, VContactEnumString** out) {
  FRAME_BEGIN("VContactEnumString::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  // The helper supplies the word list, so the permitted range differs from one instantiation to
  // the next.
  FRAME_CHECK_ARG(index < Helper::List().count);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactEnumString> created;
  FRAME_CHECK_HR(NewElement(&created));
  // Text and value come from the same index, which keeps the written attribute and the number in
  // agreement.
  FRAME_CHECK_HR(ContactWordText(Helper::List(), index, &created->text));
  created->value = index;
  *out = created.Detach();
  FRAME_RETURN();
}

template <typename Helper>
const XmlParsingTable* VContactEnumString<Helper>::XmlMemberTable() {
  // The attribute name comes from the helper and must be a compile-time constant, because the
  // array is constexpr.
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(Helper::kAttribute, u"", u"", MAPPED_MEMBER(VContactEnumString, text)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// The template's members are defined in a source file, so other source files can link only against
// the instantiations named here. A new helper needs its own line.
template struct VContactEnumString<VContactGenderHelper>;
template struct VContactEnumString<VContactPriorityHelper>;
template struct VContactEnumString<VContactSensitivityHelper>;

// ---- The extended property -----------------------------------------------------------

HRESULT VContactExtendedPropertyForMorva::CreateInstance(VContactExtendedPropertyForMorva** out) {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<VContactExtendedPropertyForMorva> created;
  FRAME_CHECK_HR(NewElement(&created));
  // The fixed name marks the property as this program's own; ParseAll accepts no other name.
  FRAME_CHECK_HR(created->name.Assign(kExtendedPropertyName));
  *out = created.Detach();
  FRAME_RETURN();
}

// Gives the e-mail members table access. Rows 0 to 3 are original display name, display name,
// address and address type, and row 4 holds the hole marks. Slots count from 0 while member names
// count from 1, so kind 2 with slot 1 is em_ad2.
OwnedPtr<SimpleTextElement>* VContactExtendedPropertyForMorva::SlotElement(uint32_t kind, uint32_t slot) {
  // Built on each call because it holds addresses of this object's members; a static table would
  // point into the first object that used it.
  OwnedPtr<SimpleTextElement>* const kSlots[5][3] = {
      {&em_odn1, &em_odn2, &em_odn3}, {&em_dn1, &em_dn2, &em_dn3}, {&em_ad1, &em_ad2, &em_ad3},
      {&em_t1, &em_t2, &em_t3},       {&em_h1, &em_h2, nullptr},
  };
  // The bounds are tested before indexing. Null can also come from the table itself, as kind 4 has
  // just two slots, so a caller must keep to valid pairs or check the pointer before using it.
  return kind < 5 && slot < 3 ? kSlots[kind][slot] : nullptr;
}

// Reuses the other overload so the table exists once. Casting const away is harmless as that
// overload only takes addresses, and the result is a pointer to const again.
const OwnedPtr<SimpleTextElement>* VContactExtendedPropertyForMorva::SlotElement(uint32_t kind, uint32_t slot) const {
  return const_cast<VContactExtendedPropertyForMorva*>(this)->SlotElement(kind, slot);
}

HRESULT VContactExtendedPropertyForMorva::SetFolder(const char16_t* path) {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::SetFolder", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(path != nullptr);
  // The folder can be set once per object; a second call fails and keeps the first path.
  if (fn) FRAME_FAIL(E_FAIL);
  SimpleTextElement* created = nullptr;
  FRAME_CHECK_HR(SimpleTextElement::CreateInstance(path, &created));
  fn.Reset(created);
  FRAME_RETURN();
}

// Fills the four texts of one e-mail slot, once. A null text is left out, while an empty one still
// gets an element, because this does not go through TextElementUnlessBlank.
HRESULT VContactExtendedPropertyForMorva::SetEmailAddressInformation(uint32_t slot,
                                                                     const char16_t* original_display_name,
                                                                     const char16_t* display_name,
                                                                     const char16_t* address,
                                                                     const char16_t* address_type) {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::SetEmailAddressInformation", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(slot <= 2);
  // The order must match rows 0 to 3 of SlotElement, since the position in this array is used as
  // the kind.
  const char16_t* texts[] = {original_display_name, display_name, address, address_type};
  // All four members are tested before the first is written, so one occupied member makes the call
  // fail without changing the others.
  for (uint32_t kind = 0; kind < 4; ++kind) {
    if (*SlotElement(kind, slot)) FRAME_FAIL(E_FAIL);
  }
  for (uint32_t kind = 0; kind < 4; ++kind) {
    if (texts[kind] == nullptr) continue;
    SimpleTextElement* created = nullptr;
    FRAME_CHECK_HR(SimpleTextElement::CreateInstance(texts[kind], &created));
    SlotElement(kind, slot)->Reset(created);
  }
  FRAME_RETURN();
}

// Works for all the getters below. S_FALSE with a null text means the element is absent, S_OK that
// it exists. The kind is not checked here: the getters pass fixed values from 0 to 3, for which
// each slot up to 2 has a member. The text belongs to the element and must not be freed by the
// caller.
HRESULT VContactExtendedPropertyForMorva::TryGetSlotText(uint32_t kind, uint32_t slot, const char16_t** text) const {
  if (text != nullptr) *text = nullptr;
  if (text == nullptr || slot > 2) return E_INVALIDARG;
  const OwnedPtr<SimpleTextElement>* element = SlotElement(kind, slot);
  if (!*element) return S_FALSE;
  *text = (*element)->text.get();
  return S_OK;
}

HRESULT VContactExtendedPropertyForMorva::TryGetEmailOriginalDisplayName(uint32_t slot, const char16_t** text) const {
  return TryGetSlotText(0, slot, text);
}
HRESULT VContactExtendedPropertyForMorva::TryGetEmailDisplayName(uint32_t slot, const char16_t** text) const {
  return TryGetSlotText(1, slot, text);
}
HRESULT VContactExtendedPropertyForMorva::TryGetEmailEmailAddress(uint32_t slot, const char16_t** text) const {
  return TryGetSlotText(2, slot, text);
}
HRESULT VContactExtendedPropertyForMorva::TryGetEmailAddressType(uint32_t slot, const char16_t** text) const {
  return TryGetSlotText(3, slot, text);
}

HRESULT VContactExtendedPropertyForMorva::IsEmailHolePresent(uint32_t slot, bool* present) const {
  if (present != nullptr) *present = false;
  // The limit is 1 and not 2, because the hole row has no third member and its null entry would be
  // dereferenced below.
  if (present == nullptr || slot > 1) return E_INVALIDARG;
  *present = static_cast<bool>(*SlotElement(4, slot));
  return S_OK;
}

// Marks a slot as a hole by giving it an element. What counts is that the element exists:
// IsEmailHolePresent looks at the pointer and not at the text.
HRESULT VContactExtendedPropertyForMorva::SetEmailHole(uint32_t slot) {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::SetEmailHole", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(slot <= 1);
  if (*SlotElement(3, slot)) FRAME_FAIL(E_FAIL);
  SimpleTextElement* created = nullptr;
  FRAME_CHECK_HR(SimpleTextElement::CreateInstance(u"", &created));
  SlotElement(4, slot)->Reset(created);
  FRAME_RETURN();
}

// Reads the number and the optional custom text set by SetFileUnder or found by ParseAll. The
// separate present flag is needed because 0 is also what number holds when nothing was set. The
// custom text is borrowed from the element f.
HRESULT VContactExtendedPropertyForMorva::GetFileUnder(bool* present, int32_t* number,
                                                       const char16_t** custom_text) const {
  if (present != nullptr) *present = false;
  if (number != nullptr) *number = 0;
  if (custom_text != nullptr) *custom_text = nullptr;
  // Each output that was supplied has been cleared by now, so even a call with one null pointer
  // leaves the others in a known state.
  if (present == nullptr || number == nullptr || custom_text == nullptr) return E_INVALIDARG;
  *present = file_as_present;
  *number = file_as;
  *custom_text = f ? f->text.get() : nullptr;
  return S_OK;
}

HRESULT VContactExtendedPropertyForMorva::SetFileUnder(int32_t number, const char16_t* custom_text) {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::SetFileUnder", TRACE_CAT_PARSER);
  // Either element counts as already set, so the number and the custom text can't come from two
  // different calls.
  if (f_c || f) FRAME_FAIL(E_FAIL);
  CoTaskMemStringW text;
  // The cast matches the argument to %ld, since int32_t need not be long. A number of -1 is stored
  // as the text "-1".
  FRAME_CHECK_HR(text.Format(u"%ld", static_cast<long>(number)));
  SimpleTextElement* created = nullptr;
  FRAME_CHECK_HR(SimpleTextElement::CreateInstance(text.get(), &created));
  f_c.Reset(created);
  // The number is kept beside its text, so GetFileUnder works at once on a created object, without
  // a ParseAll.
  file_as = number;
  file_as_present = true;
  // A blank custom text is not an error; f stays null and GetFileUnder then reports a null text
  // along with the number.
  FRAME_CHECK_HR(TextElementUnlessBlank(&f, custom_text));
  FRAME_RETURN();
}

HRESULT VContactExtendedPropertyForMorva::ParseAll() {
  FRAME_BEGIN("VContactExtendedPropertyForMorva::ParseAll", TRACE_CAT_PARSER);
  // The name is compared exactly, and a missing one fails too. IsNull is tested first because a
  // string view can't be made from a null pointer.
  if (name.IsNull() || std::u16string_view(name.get()) != kExtendedPropertyName) FRAME_FAIL(E_FAIL);
  // Without the f_c element or its text the number is simply not present. If there is a text it
  // must parse: "7" gives file_as 7 and sets the present flag, while a parse error fails the whole
  // property.
  if (f_c && !f_c->text.IsNull()) {
    int number = 0;
    FRAME_CHECK_HR(ParseIntegerN(f_c->text.get(), static_cast<unsigned>(f_c->text.Length()), &number));
    file_as = number;
    file_as_present = true;
  }
  FRAME_RETURN();
}

const XmlParsingTable* VContactExtendedPropertyForMorva::XmlMemberTable() {
  using P = VContactExtendedPropertyForMorva;
  // The child elements are in the namespace from SyncNs(), unlike the contact elements above,
  // which use DataNs(). Each member returned by SlotElement has its own node, so a new slot means
  // changes in both places.
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"name", u"", u"", MAPPED_MEMBER(P, name)),
      XmlChildElementNode(u"fn", SyncNs(), u"vs", MAPPED_MEMBER(P, fn)),
      XmlChildElementNode(u"em_odn1", SyncNs(), u"vs", MAPPED_MEMBER(P, em_odn1)),
      XmlChildElementNode(u"em_odn2", SyncNs(), u"vs", MAPPED_MEMBER(P, em_odn2)),
      XmlChildElementNode(u"em_odn3", SyncNs(), u"vs", MAPPED_MEMBER(P, em_odn3)),
      XmlChildElementNode(u"em_dn1", SyncNs(), u"vs", MAPPED_MEMBER(P, em_dn1)),
      XmlChildElementNode(u"em_dn2", SyncNs(), u"vs", MAPPED_MEMBER(P, em_dn2)),
      XmlChildElementNode(u"em_dn3", SyncNs(), u"vs", MAPPED_MEMBER(P, em_dn3)),
      XmlChildElementNode(u"em_ad1", SyncNs(), u"vs", MAPPED_MEMBER(P, em_ad1)),
      XmlChildElementNode(u"em_ad2", SyncNs(), u"vs", MAPPED_MEMBER(P, em_ad2)),
      XmlChildElementNode(u"em_ad3", SyncNs(), u"vs", MAPPED_MEMBER(P, em_ad3)),
      XmlChildElementNode(u"em_t1", SyncNs(), u"vs", MAPPED_MEMBER(P, em_t1)),
      XmlChildElementNode(u"em_t2", SyncNs(), u"vs", MAPPED_MEMBER(P, em_t2)),
      XmlChildElementNode(u"em_t3", SyncNs(), u"vs", MAPPED_MEMBER(P, em_t3)),
      XmlChildElementNode(u"em_h1", SyncNs(), u"vs", MAPPED_MEMBER(P, em_h1)),
      XmlChildElementNode(u"em_h2", SyncNs(), u"vs", MAPPED_MEMBER(P, em_h2)),
      XmlChildElementNode(u"f_c", SyncNs(), u"vs", MAPPED_MEMBER(P, f_c)),
      XmlChildElementNode(u"f", SyncNs(), u"vs", MAPPED_MEMBER(P, f)),
  };
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// ---- List functions -------------------------------------------------------------------

HRESULT AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactRelation>* list, uint32_t type, const char16_t* text) {
  FRAME_BEGIN("AddNonEmptyItemWithUniqueType", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  // Empty text means there is nothing to add and is a success, tested before the search so that it
  // never counts as a duplicate. Any other text still has to pass the blank check in
  // CreateInstance, which fails the call.
  if (text[0] == u'\0') FRAME_RETURN();
  // Keeps the list to one relation per type, judged by the decoded type. A second one is refused,
  // not merged or replaced.
  for (const VContactRelation* present : *list) {
    if (present != nullptr && present->type == type) FRAME_FAIL(E_FAIL);
  }
  VContactRelation* created = nullptr;
  FRAME_CHECK_HR(VContactRelation::CreateInstance(text, type, &created));
  // From here the new relation is destroyed with held unless Append takes it over.
  OwnedPtr<VContactRelation> held(created);
  FRAME_CHECK_HR(list->Append(held));
  FRAME_RETURN();
}

HRESULT AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactEvent>* list, const FILETIME* date) {
  FRAME_BEGIN("AddNonEmptyItemWithUniqueType", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(list != nullptr);
  FRAME_CHECK_ARG(date != nullptr);
  // A FILETIME with both halves zero stands for no date, so the list is left alone and the call
  // succeeds. If just one half is zero it is a real date and is added.
  if (date->dwLowDateTime == 0 && date->dwHighDateTime == 0) FRAME_RETURN();
  for (const VContactEvent* present : *list) {
    // CreateInstance gives each event type 0, so one such entry already blocks another. Events
    // that were read with a different index do not.
    if (present != nullptr && present->type == 0) FRAME_FAIL(E_FAIL);
  }
  VContactEvent* created = nullptr;
  FRAME_CHECK_HR(VContactEvent::CreateInstance(date, &created));
  OwnedPtr<VContactEvent> held(created);
  FRAME_CHECK_HR(list->Append(held));
  FRAME_RETURN();
}
