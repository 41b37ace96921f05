// Data types mapped by the tests, declared the way the system's data models
// declare theirs: holder members, tables through static functions, ParseAll.
#pragma once

#include <string>

#include "platform/memory_stream.h"
#include "support/stream_bytes.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"
#include "utilities/rfc3339_date_time_value.h"
#include "utilities/simple_value_object.h"
#include "utilities/string_property.h"
#include "utilities/xml_parser.h"

namespace mapping_test {

inline constexpr char16_t kContactNs[] = u"urn:test:contacts";
inline constexpr char16_t kExtraNs[] = u"urn:test:extra";

// <c:phone kind="work">+1 555 0100</c:phone>
struct Phone {
  CoTaskMemStringW kind;
  CoTaskMemStringW number;
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <c:address><c:city/><c:street/></c:address>
struct Address {
  CoTaskMemStringW city;
  CoTaskMemStringW street;
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <c:contact id="7" x:etag="..."> name, address, phones, count, note and a
// wrapper <c:extra><c:nickname/></c:extra> whose content belongs to the contact.
struct Contact {
  CoTaskMemStringW id;
  CoTaskMemStringW etag;
  CoTaskMemStringW name;
  OwnedPtr<Address> address;
  OwnedPtrArray<Phone> phones;
  OwnedPtr<SimpleValueObject<unsigned int>> count;
  CoTaskMemStringW note;
  CoTaskMemStringW nickname;

  int parse_all_calls = 0;
  // Refuses a contact whose id is "refuse".
  HRESULT ParseAll();
  static const XmlParsingTable* XmlRootTable();
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* ExtraTable();
};

// A chain of nested elements: <node><node>...</node></node>.
struct Chain {
  CoTaskMemStringW label;
  OwnedPtr<Chain> next;
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlRootTable();
  static const XmlParsingTable* XmlMemberTable();
};

// JSON: a person of an event.
struct Person {
  CountedStringW email;
  bool optional = false;
  int32_t guests = 0;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: one member of a string map, {name: text}.
struct Tag {
  CountedStringW name;
  CountedStringW text;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: one member of an object map, {name: {"role": ...}}.
struct Role {
  CountedStringW name;
  CountedStringW role;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: an event using every kind of node. The table lists the members in
// another order than their names sort.
struct CalendarEntry {
  CountedStringW summary;
  CountedStringW id;
  bool locked = false;
  int32_t sequence = 0;
  uint32_t size = 0;
  OwnedPtr<RFC3339DateTimeValue> updated;
  OwnedPtr<Person> organizer;
  OwnedPtrArray<Person> attendees;
  OwnedPtrArray<StringProperty> recurrence;
  OwnedPtrArray<Tag> tags;
  OwnedPtrArray<Role> roles;

  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: a record of two texts only, like a header {name, value}.
struct NamePair {
  CountedStringW name;
  CountedStringW value;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: a record of three texts, like a group {id, name, email}, and a list
// of them.
struct GroupDetail {
  CountedStringW id;
  CountedStringW name;
  CountedStringW email;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};
struct GroupFeed {
  CountedStringW kind;
  OwnedPtrArray<GroupDetail> groups;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: the person's table written in table order ("email", "optional",
// "additionalGuests"), against the name order.
struct OrderedPerson : Person {
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: one member of an object map written in table order,
// {name: {"role": ..., "level": ...}}.
struct OrderedGrant {
  CountedStringW name;
  CountedStringW role;
  int32_t level = 0;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// JSON: a record written in table order whose children are of ordered and
// of name-ordered tables.
struct OrderedEntry {
  CountedStringW summary;
  CountedStringW id;
  OwnedPtr<Person> organizer;
  OwnedPtrArray<OrderedPerson> attendees;
  OwnedPtrArray<StringProperty> recurrence;
  OwnedPtrArray<Tag> tags;
  OwnedPtrArray<OrderedGrant> grants;
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

// Test helpers over memory streams.
using ::BytesOf;
using ::StreamOf;
// The document text without the byte-order mark.
std::string TextOf(MemoryStream* stream);
std::u16string Wide(const CoTaskMemStringW& text);
std::u16string Wide(const CountedStringW& text);

}  // namespace mapping_test
