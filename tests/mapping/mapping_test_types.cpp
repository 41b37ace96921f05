/*
 * Builds the constant tables that tie the members of the test structs to XML attributes and
 * elements or to JSON members, and turns streams and strings into text that tests can compare.
 * Each table function keeps its table in static constexpr storage and returns its address, so
 * callers share one table that they must not free. On the XML side a root table names the document
 * element and a member table describes what an element of that type holds; the JSON types have a
 * member table only. A table leads to others through the types of its child members, which is how
 * nested objects are read and written.
 */
#include "mapping_test_types.h"

namespace mapping_test {

// The text node takes the character data of the phone element itself, so one element fills both
// members. Text split by comments or by skipped children is joined into number.
const XmlParsingTable* Phone::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"kind", u"", u"", MAPPED_MEMBER(Phone, kind)),
      XmlElementTextNode(MAPPED_MEMBER(Phone, number)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* Address::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"city", kContactNs, u"c", MAPPED_MEMBER(Address, city)),
      XmlTextElementNode(u"street", kContactNs, u"c", MAPPED_MEMBER(Address, street)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Counts the call before anything else, so parse_all_calls also grows for a contact that is
// refused. Only the id decides the result: a null id or any other text gives S_OK.
HRESULT Contact::ParseAll() {
  ++parse_all_calls;
  // The count is null when the document had no such element. Otherwise its text is turned into a
  // number here.
  if (count) count->ParseAll();
  // The null test has to come first, because building a std::u16string from a null pointer is
  // undefined. The comparison is exact, so "Refuse" passes.
  return id.get() != nullptr && std::u16string(id.get()) == u"refuse" ? E_FAIL : S_OK;
}

// Names the only document element that fills a Contact. A document with another root still reads
// without error, but nothing in it is mapped.
const XmlParsingTable* Contact::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<Contact>(u"contact", kContactNs, u"c")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Children are written in the order of these nodes, which the round-trip test checks, so moving a
// node changes the document. The id attribute has no namespace, while etag and note lie in
// kExtraNs and need the second prefix declared.
const XmlParsingTable* Contact::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"id", u"", u"", MAPPED_MEMBER(Contact, id)),
      XmlAttributeNode(u"etag", kExtraNs, u"x", MAPPED_MEMBER(Contact, etag)),
      XmlTextElementNode(u"name", kContactNs, u"c", MAPPED_MEMBER(Contact, name)),
      XmlChildElementNode(u"address", kContactNs, u"c", MAPPED_MEMBER(Contact, address)),
      XmlRepeatedChildElementNode(u"phone", kContactNs, u"c", MAPPED_MEMBER(Contact, phones)),
      XmlChildElementNode(u"count", kContactNs, u"c", MAPPED_MEMBER(Contact, count)),
      XmlTextElementNode(u"note", kExtraNs, u"x", MAPPED_MEMBER(Contact, note)),
      XmlWrapperElementNode(u"extra", kContactNs, u"c", &Contact::ExtraTable),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// The nodes point at members of Contact, because the wrapper element has no object of its own. A
// nickname read inside the wrapper therefore lands directly in the contact.
const XmlParsingTable* Contact::ExtraTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlTextElementNode(u"nickname", kContactNs, u"c", MAPPED_MEMBER(Contact, nickname)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

const XmlParsingTable* Chain::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<Chain>(u"node", u"", u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// The child node maps to Chain again, so this table leads back to itself. Code that follows child
// tables without following data meets a cycle here and needs its own way to stop.
const XmlParsingTable* Chain::XmlMemberTable() {
  static constexpr XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"label", u"", u"", MAPPED_MEMBER(Chain, label)),
      XmlChildElementNode(u"node", u"", u"", MAPPED_MEMBER(Chain, next)),
  };
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// One list of nodes, written by name as Person and in table order as
// OrderedPerson (which adds no members).
constexpr JsonParsingNode kPersonNodes[] = {
    JsonStringNode("email", MAPPED_MEMBER(Person, email)),
    JsonBooleanNode("optional", MAPPED_MEMBER(Person, optional)),
    JsonInt32Node("additionalGuests", MAPPED_MEMBER(Person, guests)),
};

// The members are written sorted by name whatever the order of the nodes: additionalGuests, email,
// optional.
const JsonParsingTable* Person::JsonMemberTable() {
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kPersonNodes);
  return &kTable;
}

// The shared nodes name members of Person, which OrderedPerson inherits. A member added to
// OrderedPerson would not be mapped until it got a node of its own.
const JsonParsingTable* OrderedPerson::JsonMemberTable() {
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kPersonNodes);
  return &kTable;
}

// The key of the map member fills name and its plain string value fills text, so {"color": "red"}
// gives name "color" and text "red".
const JsonParsingTable* Tag::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonMapKeyNode(MAPPED_MEMBER(Tag, name)),
      JsonSelfStringNode(MAPPED_MEMBER(Tag, text)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// Here the value under the key is an object, not a string: {"ann": {"role": "owner"}} gives name
// "ann" and role "owner".
const JsonParsingTable* Role::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonMapKeyNode(MAPPED_MEMBER(Role, name)),
      JsonStringNode("role", MAPPED_MEMBER(Role, role)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// A missing date is a success. When there is one, its own result becomes the result of the whole
// entry.
HRESULT CalendarEntry::ParseAll() { return updated ? updated->ParseAll() : S_OK; }

// The recurrence node accepts strings only, so a number in that array fails the read with
// E_INVALIDARG. The trace tests use this to provoke a failure in well-formed JSON.
const JsonParsingTable* CalendarEntry::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("summary", MAPPED_MEMBER(CalendarEntry, summary)),
      JsonStringNode("id", MAPPED_MEMBER(CalendarEntry, id)),
      JsonBooleanNode("locked", MAPPED_MEMBER(CalendarEntry, locked)),
      JsonInt32Node("sequence", MAPPED_MEMBER(CalendarEntry, sequence)),
      JsonUInt32Node("size", MAPPED_MEMBER(CalendarEntry, size)),
      JsonStringObjectNode("updated", MAPPED_MEMBER(CalendarEntry, updated)),
      JsonObjectNode("organizer", MAPPED_MEMBER(CalendarEntry, organizer)),
      JsonObjectArrayNode("attendees", MAPPED_MEMBER(CalendarEntry, attendees)),
      JsonStringArrayNode("recurrence", MAPPED_MEMBER(CalendarEntry, recurrence)),
      JsonStringMapNode("tags", MAPPED_MEMBER(CalendarEntry, tags)),
      JsonObjectMapNode("roles", MAPPED_MEMBER(CalendarEntry, roles)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* NamePair::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("name", MAPPED_MEMBER(NamePair, name)),
      JsonStringNode("value", MAPPED_MEMBER(NamePair, value)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* GroupDetail::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("id", MAPPED_MEMBER(GroupDetail, id)),
      JsonStringNode("name", MAPPED_MEMBER(GroupDetail, name)),
      JsonStringNode("email", MAPPED_MEMBER(GroupDetail, email)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* GroupFeed::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("kind", MAPPED_MEMBER(GroupFeed, kind)),
      JsonObjectArrayNode("groups", MAPPED_MEMBER(GroupFeed, groups)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

// The key node gives the member's name in the surrounding map, and the other two make up the
// object under it, role before level. Sorted by name, level would come first.
const JsonParsingTable* OrderedGrant::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonMapKeyNode(MAPPED_MEMBER(OrderedGrant, name)),
      JsonStringNode("role", MAPPED_MEMBER(OrderedGrant, role)),
      JsonInt32Node("level", MAPPED_MEMBER(OrderedGrant, level)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

// Table order holds for this table alone and is not passed down: attendees use the ordered table
// of OrderedPerson, while organizer uses the name-sorted one of Person.
const JsonParsingTable* OrderedEntry::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("summary", MAPPED_MEMBER(OrderedEntry, summary)),
      JsonStringNode("id", MAPPED_MEMBER(OrderedEntry, id)),
      JsonObjectNode("organizer", MAPPED_MEMBER(OrderedEntry, organizer)),
      JsonObjectArrayNode("attendees", MAPPED_MEMBER(OrderedEntry, attendees)),
      JsonStringArrayNode("recurrence", MAPPED_MEMBER(OrderedEntry, recurrence)),
      JsonStringMapNode("tags", MAPPED_MEMBER(OrderedEntry, tags)),
      JsonObjectMapNode("grants", MAPPED_MEMBER(OrderedEntry, grants)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

// Only a mark at the very start is removed. A text shorter than three bytes, even an empty one,
// compares unequal and comes back whole.
std::string TextOf(MemoryStream* stream) {
  std::string bytes = BytesOf(stream);
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

// Null becomes a visible marker, so a failed comparison shows the difference between a null string
// and an empty one.
std::u16string Wide(const CoTaskMemStringW& text) {
  return text.IsNull() ? std::u16string(u"<null>") : std::u16string(text.get());
}

// Copies through the view instead of a bare pointer; the overload above ends at the first zero
// character.
std::u16string Wide(const CountedStringW& text) {
  return text.IsNull() ? std::u16string(u"<null>") : std::u16string(text.view());
}

}  // namespace mapping_test
