// Reading and writing mapped objects as JSON documents.

#include <gtest/gtest.h>

#include <string>

#include "mapping_test_types.h"
#include "utilities/json_parser.h"
#include "utilities/json_reader.h"

namespace {

using namespace mapping_test;

// Hands over whatever pointer the parser left, even after a failure, so that callers can check
// that a failed parse yields no object. Reset also replaces an object kept from an earlier call,
// which lets a test reuse one holder for several documents.
template <typename T>
HRESULT Parse(const std::string& json, OwnedPtr<T>* out) {
  RefPtr<MemoryStream> stream = StreamOf(json);
  T* parsed = nullptr;
  const HRESULT hr = JsonParser::ParseObjectFromJson(stream.get(), &parsed);
  out->Reset(parsed);
  return hr;
}

// On failure the caller's string stays as it was. On success the stream position must equal its
// size, meaning that the writer leaves the stream at the end of what it wrote.
template <typename T>
HRESULT Write(const T& object, std::string* json, bool write_null_members = false) {
  RefPtr<MemoryStream> stream;
  const HRESULT hr = JsonParser::BuildJsonFromObject(&object, write_null_members, stream.Receive());
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(stream->GetSize(), stream->GetPosition());
    *json = BytesOf(stream.get());
  }
  return hr;
}

OwnedPtr<Person> MakePerson(const char16_t* email, bool optional, int32_t guests) {
  OwnedPtr<Person> person(new Person());
  person->email.Assign(email);
  person->optional = optional;
  person->guests = guests;
  return person;
}

template <typename T>
void AppendNamed(OwnedPtrArray<T>* array, const char16_t* name, const char16_t* text) {
  OwnedPtr<T> element(new T());
  element->name.Assign(name);
  // The choice is made at compile time because the element types have different members: Tag has
  // text, the others have role. An ordinary if would not compile for either kind.
  if constexpr (std::is_same_v<T, Tag>) {
    element->text.Assign(text);
  } else {
    element->role.Assign(text);
  }
  // A fatal assertion in a helper returns from the helper only; the calling test carries on.
  ASSERT_EQ(S_OK, array->Append(element));
}

TEST(JsonMapping, RoundTripOfNestedObject) {
  CalendarEntry event;
  event.summary.Assign(u"Caf\u00e9 \"review\"\n\U0001F600");
  event.id.Assign(u"e1");
  event.locked = true;
  event.sequence = -3;
  // Above INT32_MAX (2147483647), so the value survives only if the member is handled as unsigned
  // all the way.
  event.size = 4000000000u;
  event.updated.Reset(new RFC3339DateTimeValue());
  event.updated->text.Assign(u"2020-01-15T10:00:00+02:00");
  // Detach gives up the temporary holder's ownership, leaving the event as the sole owner of the
  // person.
  event.organizer.Reset(MakePerson(u"boss@example.com", false, 0).Detach());
  auto first = MakePerson(u"a@example.com", true, 2);
  auto second = MakePerson(u"b@example.com", false, -1);
  ASSERT_EQ(S_OK, event.attendees.Append(first));
  ASSERT_EQ(S_OK, event.attendees.Append(second));
  for (const char16_t* line : {u"RRULE:FREQ=DAILY", u"EXDATE:20200116"}) {
    StringProperty* property = nullptr;
    ASSERT_EQ(S_OK, StringProperty::CreateInstance(line, &property));
    OwnedPtr<StringProperty> holder(property);
    ASSERT_EQ(S_OK, event.recurrence.Append(holder));
  }
  // Appended against name order on purpose: the checks below expect alpha before zeta, both in the
  // text and after reading back.
  AppendNamed(&event.tags, u"zeta", u"last");
  AppendNamed(&event.tags, u"alpha", u"first");
  AppendNamed(&event.roles, u"owner@example.com", u"owner");

  std::string json;
  ASSERT_EQ(S_OK, Write(event, &json));
  // Members in ascending name order, non-ASCII escaped, a final line feed.
  const char* order[] = {"\"attendees\"", "\"id\"",   "\"locked\"",  "\"organizer\"", "\"recurrence\"", "\"roles\"",
                         "\"sequence\"",  "\"size\"", "\"summary\"", "\"tags\"",      "\"updated\""};
  // Compares the offsets of neighbouring names. The quotes belong to the search text, so "id"
  // cannot match inside a longer name.
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(json.find(order[i - 1]), json.find(order[i])) << order[i] << "\n" << json;
  }
  EXPECT_NE(std::string::npos, json.find(R"("summary" : "Caf\u00e9 \"review\"\n\ud83d\ude00")")) << json;
  EXPECT_LT(json.find("\"alpha\""), json.find("\"zeta\"")) << json;
  EXPECT_EQ('\n', json.back());
  EXPECT_EQ(std::string::npos, json.find_first_of("\x80\xFF")) << json;

  OwnedPtr<CalendarEntry> read;
  ASSERT_EQ(S_OK, Parse(json, &read)) << json;
  EXPECT_EQ(u"Caf\u00e9 \"review\"\n\U0001F600", Wide(read->summary));
  EXPECT_EQ(u"e1", Wide(read->id));
  EXPECT_TRUE(read->locked);
  EXPECT_EQ(-3, read->sequence);
  EXPECT_EQ(4000000000u, read->size);
  ASSERT_TRUE(read->updated);
  // The test filled only the text of updated, so this time must come from parsing it: 10:00 at
  // +02:00 is 08:00 UTC.
  CoTaskMemStringW utc;
  ASSERT_EQ(S_OK, read->updated->value.GetRFC3339(&utc));  // ParseAll ran
  EXPECT_EQ(u"2020-01-15T08:00:00.000Z", Wide(utc));
  ASSERT_TRUE(read->organizer);
  EXPECT_EQ(u"boss@example.com", Wide(read->organizer->email));
  ASSERT_EQ(2u, read->attendees.GetCount());
  EXPECT_EQ(u"a@example.com", Wide(read->attendees[0]->email));
  EXPECT_TRUE(read->attendees[0]->optional);
  EXPECT_EQ(2, read->attendees[0]->guests);
  EXPECT_EQ(-1, read->attendees[1]->guests);
  ASSERT_EQ(2u, read->recurrence.GetCount());
  EXPECT_EQ(u"RRULE:FREQ=DAILY", Wide(read->recurrence[0]->value));
  EXPECT_EQ(u"EXDATE:20200116", Wide(read->recurrence[1]->value));
  ASSERT_EQ(2u, read->tags.GetCount());
  EXPECT_EQ(u"alpha", Wide(read->tags[0]->name));
  EXPECT_EQ(u"first", Wide(read->tags[0]->text));
  ASSERT_EQ(1u, read->roles.GetCount());
  EXPECT_EQ(u"owner@example.com", Wide(read->roles[0]->name));
  EXPECT_EQ(u"owner", Wide(read->roles[0]->role));
}

// A number is accepted by its value, not its spelling: 12.0 is a valid integer and 12.5 is not.
// The limits are tested at the edge, so 4294967295 fits size while 4294967296 fails. Strings and
// booleans are not converted to numbers, nor is 1 to a boolean.
TEST(JsonMapping, NumbersMustFitTheirKind) {
  struct Case {
    const char* json;
    HRESULT expected;
    // Compared only in rows that expect S_OK; failing rows carry zeros as filler.
    int32_t sequence;
    uint32_t size;
  };
  const Case cases[] = {
      {R"({"sequence": 12.0})", S_OK, 12, 0},
      {R"({"sequence": -2147483648, "size": 4294967295})", S_OK, INT32_MIN, 4294967295u},
      {R"({"size": 7.0})", S_OK, 0, 7},
      {R"({"sequence": 12.5})", E_INVALIDARG, 0, 0},
      {R"({"sequence": "12"})", E_INVALIDARG, 0, 0},
      {R"({"sequence": true})", E_INVALIDARG, 0, 0},
      {R"({"sequence": 2147483648})", E_INVALIDARG, 0, 0},
      {R"({"size": -1})", E_INVALIDARG, 0, 0},
      {R"({"size": 4294967296})", E_INVALIDARG, 0, 0},
      {R"({"locked": 1})", E_INVALIDARG, 0, 0},
  };
  for (const Case& c : cases) {
    OwnedPtr<CalendarEntry> read;
    EXPECT_EQ(c.expected, Parse(c.json, &read)) << c.json;
    if (c.expected != S_OK) {
      EXPECT_FALSE(read) << c.json;
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(c.sequence, read->sequence) << c.json;
    EXPECT_EQ(c.size, read->size) << c.json;
  }
}

// Null is accepted for each kind of member. Inside arrays and maps a null entry is dropped rather
// than stored as an empty element, so [null, null] gives a count of 0. An unknown member is
// skipped with all its nested content, and an empty document still produces an object with default
// values.
TEST(JsonMapping, NullIsTheSameAsAbsent) {
  const char* documents[] = {
      "{}",
      "",
      R"({"summary": null, "id": null, "locked": null, "sequence": null, "size": null, "updated": null,
          "organizer": null, "attendees": null, "recurrence": null, "tags": null, "roles": null})",
      R"({"attendees": [null, null], "recurrence": [null], "tags": {"a": null}, "roles": {"b": null},
          "unknown": {"deep": [1, 2]}})",
  };
  for (const char* json : documents) {
    OwnedPtr<CalendarEntry> read;
    ASSERT_EQ(S_OK, Parse(json, &read)) << json;
    EXPECT_TRUE(read->summary.IsNull() && read->id.IsNull()) << json;
    EXPECT_FALSE(read->locked);
    EXPECT_EQ(0, read->sequence);
    EXPECT_FALSE(read->updated || read->organizer);
    // The counts are unsigned, so one sum of 0 shows that all four lists are empty.
    EXPECT_EQ(0u,
              read->attendees.GetCount() + read->recurrence.GetCount() + read->tags.GetCount() + read->roles.GetCount())
        << json;
  }
}

// These documents are valid JSON whose values do not match the mapped kind, which gives
// E_INVALIDARG, unlike the E_FAIL for text that the reader rejects. One bad element is enough: the
// recurrence list starts with a good string, yet the 5 after it fails the whole parse.
TEST(JsonMapping, WrongShapesFail) {
  const char* documents[] = {
      R"({"summary": 5})",
      R"({"updated": {"text": "2020-01-01T00:00:00Z"}})",
      R"({"organizer": "boss"})",
      R"({"attendees": {"email": "a"}})",
      R"({"attendees": [5]})",
      R"({"recurrence": ["RRULE:FREQ=DAILY", 5]})",
      R"({"tags": {"a": {"b": 1}}})",
      R"({"roles": {"a": "owner"}})",
      R"({"roles": ["a"]})",
      R"([1, 2])",
  };
  for (const char* json : documents) {
    OwnedPtr<CalendarEntry> read;
    EXPECT_EQ(E_INVALIDARG, Parse(json, &read)) << json;
    EXPECT_FALSE(read) << json;
  }
}

// Text refused at the reading stage gives E_FAIL. A bare string or number at the top level belongs
// here too, whereas a top-level array is read and then refused for its shape with E_INVALIDARG.
TEST(JsonMapping, StrictSyntax) {
  const char* documents[] = {
      R"({"id": "a" /* comment */})",
      R"({"id": "a"} // comment)",
      R"("just a string")",
      "12",
      R"({"id": 'a'})",
      R"({"id": "a",})",
      R"({"id": "a"} trailing)",
      R"({"id": )",
  };
  for (const char* json : documents) {
    OwnedPtr<CalendarEntry> read;
    EXPECT_EQ(E_FAIL, Parse(json, &read)) << json;
    EXPECT_FALSE(read) << json;
  }
  // The zero byte that the stream helpers put after a text is no content.
  OwnedPtr<CalendarEntry> read;
  // The zero byte is added as a separate one-character string, because a plain literal converted
  // to std::string would end before it.
  ASSERT_EQ(S_OK, Parse(std::string(R"({"id": "a"})") + std::string(1, '\0'), &read));
  EXPECT_EQ(u"a", Wide(read->id));
  // With a repeated name, the last value wins.
  ASSERT_EQ(S_OK, Parse(R"({"id": "a", "id": "b"})", &read));
  EXPECT_EQ(u"b", Wide(read->id));
}

TEST(JsonMapping, DeepNestingFailsWithoutEscapingTheReader) {
  // The parser's nesting limit must come back as a failed parse, at the top
  // level and inside a member the table does not map.
  const std::string deep_array = std::string(5000, '[') + std::string(5000, ']');
  // The brackets balance in both documents, so the depth of 5000 is what stops the reader. E_FAIL
  // rather than E_INVALIDARG shows that the top-level array is refused before its shape is looked
  // at.
  const std::string deep_member = R"({"unknown": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
  for (const std::string& json : {deep_array, deep_member}) {
    OwnedPtr<CalendarEntry> read;
    EXPECT_EQ(E_FAIL, Parse(json, &read));
    EXPECT_FALSE(read);
  }
}

// The document lists b before a, but the children arrive sorted. The null child c is dropped,
// which leaves two.
TEST(JsonMapping, StringMapChildrenComeInNameOrder) {
  OwnedPtr<CalendarEntry> read;
  ASSERT_EQ(S_OK, Parse(R"({"tags": {"b": "two", "a": "one", "c": null}})", &read));
  ASSERT_EQ(2u, read->tags.GetCount());
  EXPECT_EQ(u"a", Wide(read->tags[0]->name));
  EXPECT_EQ(u"one", Wide(read->tags[0]->text));
  EXPECT_EQ(u"b", Wide(read->tags[1]->name));
  EXPECT_EQ(u"two", Wide(read->tags[1]->text));
}

// Null and empty strings both count as nothing to write, so a pair with an empty value still
// fails. With null members requested, the empty string is written as null, not as "", which means
// that the difference between the two is lost in the document.
TEST(JsonMapping, EmptyResultFailsUnlessNullMembersAreWritten) {
  NamePair pair;
  std::string json;
  EXPECT_EQ(E_INVALIDARG, Write(pair, &json));
  pair.value.Assign(u"");
  EXPECT_EQ(E_INVALIDARG, Write(pair, &json));
  ASSERT_EQ(S_OK, Write(pair, &json, true));
  EXPECT_EQ("{\n   \"name\" : null,\n   \"value\" : null\n}\n", json);
  pair.name.Assign(u"Content-Type");
  ASSERT_EQ(S_OK, Write(pair, &json));
  EXPECT_EQ("{\n   \"name\" : \"Content-Type\"\n}\n", json);
}

TEST(JsonMapping, WhatIsWrittenForAbsentAndEmptyMembers) {
  CalendarEntry event;
  event.organizer.Reset(new Person());              // contributes only its scalars
  event.updated.Reset(new RFC3339DateTimeValue());  // contributes nothing
  // The list has one element, but its text is empty, so no "recurrence" member is written at all.
  OwnedPtr<StringProperty> empty_line(new StringProperty());
  empty_line->value.Assign(u"");
  ASSERT_EQ(S_OK, event.recurrence.Append(empty_line));
  // A tag without a name and a tag without text are both left out, and with no tag remaining the
  // "tags" member disappears as well.
  AppendNamed(&event.tags, u"", u"nameless");
  AppendNamed(&event.tags, u"empty", u"");

  std::string json;
  ASSERT_EQ(S_OK, Write(event, &json));
  EXPECT_EQ(std::string::npos, json.find("\"summary\"")) << json;
  EXPECT_EQ(std::string::npos, json.find("\"recurrence\"")) << json;
  EXPECT_EQ(std::string::npos, json.find("\"attendees\"")) << json;
  EXPECT_EQ(std::string::npos, json.find("\"tags\"")) << json;
  // A present object without text is written as null even though null members were not requested,
  // while the absent summary is omitted. Numbers and booleans are written with their default
  // values.
  EXPECT_NE(std::string::npos, json.find("\"updated\" : null")) << json;
  EXPECT_NE(std::string::npos, json.find("\"sequence\" : 0")) << json;
  EXPECT_NE(std::string::npos, json.find("\"optional\" : false")) << json;

  CalendarEntry bare;
  // Requesting null members affects strings and single objects; an empty list is still omitted.
  ASSERT_EQ(S_OK, Write(bare, &json, true));
  EXPECT_NE(std::string::npos, json.find("\"summary\" : null")) << json;
  EXPECT_NE(std::string::npos, json.find("\"organizer\" : null")) << json;
  EXPECT_EQ(std::string::npos, json.find("\"attendees\"")) << json;
}

// An ordered table's document is compact text in which each object of an
// ordered table keeps its table's order and any other object the name order.
TEST(JsonMapping, OrderedTablesWriteTheirMembersInTableOrder) {
  OrderedEntry entry;
  std::string json;
  EXPECT_EQ(E_INVALIDARG, Write(entry, &json));  // nothing to write, as in the styled text

  // The length is passed explicitly because the text contains a zero character, where a plain
  // pointer would end. The 11 units are nine up to and including the zero, plus two for the final
  // surrogate pair.
  ASSERT_EQ(S_OK, entry.summary.Assign(std::u16string_view(u"Caf\u00e9 \"r\"\0\U0001F600", 11)));
  entry.id.Assign(u"e1");
  // Person has no ordered table, so inside this document its members come in name order, starting
  // with additionalGuests. The OrderedPerson attendees below start with email, as their table
  // does.
  entry.organizer.Reset(MakePerson(u"boss@example.com", false, 0).Detach());
  for (const char16_t* email : {u"a@example.com", u"b@example.com"}) {
    OwnedPtr<OrderedPerson> attendee(new OrderedPerson());
    attendee->email.Assign(email);
    attendee->optional = email[0] == u'a';
    attendee->guests = email[0] == u'a' ? 2 : -1;
    ASSERT_EQ(S_OK, entry.attendees.Append(attendee));
  }
  StringProperty* line = nullptr;
  ASSERT_EQ(S_OK, StringProperty::CreateInstance(u"RRULE:FREQ=DAILY", &line));
  OwnedPtr<StringProperty> line_holder(line);
  ASSERT_EQ(S_OK, entry.recurrence.Append(line_holder));
  AppendNamed(&entry.tags, u"zeta", u"last");
  AppendNamed(&entry.tags, u"alpha", u"first");
  // Tests two orders at once: the grants are appended as writers, owners and come out sorted by
  // name, while the members inside a grant keep table order, with role before level.
  for (const char16_t* name : {u"writers", u"owners"}) {
    OwnedPtr<OrderedGrant> grant(new OrderedGrant());
    grant->name.Assign(name);
    grant->role.Assign(name[0] == u'w' ? u"writer" : u"owner");
    grant->level = name[0] == u'w' ? 3 : 4;
    ASSERT_EQ(S_OK, entry.grants.Append(grant));
  }

  ASSERT_EQ(S_OK, Write(entry, &json));
  EXPECT_EQ(R"({"summary":"Caf\u00e9 \"r\"\u0000\ud83d\ude00","id":"e1",)"
            R"("organizer":{"additionalGuests":0,"email":"boss@example.com","optional":false},)"
            R"("attendees":[{"email":"a@example.com","optional":true,"additionalGuests":2},)"
            R"({"email":"b@example.com","optional":false,"additionalGuests":-1}],)"
            R"("recurrence":["RRULE:FREQ=DAILY"],"tags":{"alpha":"first","zeta":"last"},)"
            R"("grants":{"owners":{"role":"owner","level":4},"writers":{"role":"writer","level":3}}})"
            "\n",
            json);

  // The text reads back to the same record.
  OwnedPtr<OrderedEntry> read;
  ASSERT_EQ(S_OK, Parse(json, &read)) << json;
  EXPECT_EQ(std::u16string(u"Caf\u00e9 \"r\"\0\U0001F600", 11), Wide(read->summary));
  ASSERT_TRUE(read->organizer);
  EXPECT_EQ(u"boss@example.com", Wide(read->organizer->email));
  ASSERT_EQ(2u, read->attendees.GetCount());
  EXPECT_EQ(-1, read->attendees[1]->guests);
  ASSERT_EQ(2u, read->grants.GetCount());
  EXPECT_EQ(u"owners", Wide(read->grants[0]->name));
  EXPECT_EQ(4, read->grants[0]->level);
  std::string again;
  // Reading has sorted the tags and grants, but the writer sorts them anyway, so the second text
  // must equal the first byte for byte.
  ASSERT_EQ(S_OK, Write(*read, &again));
  EXPECT_EQ(json, again);

  // Null members take their table places too; lists that stay empty are left out.
  OrderedEntry bare;
  bare.id.Assign(u"e2");
  ASSERT_EQ(S_OK, Write(bare, &json, true));
  EXPECT_EQ("{\"summary\":null,\"id\":\"e2\",\"organizer\":null}\n", json);
}

// The JSON and its shapes are fine; the parse fails because the text of updated is not a time. The
// caller gets no half-filled object, even though the attendees are valid. Only failure is checked,
// not a particular code.
TEST(JsonMapping, ValidationFailureDeletesTheObject) {
  OwnedPtr<CalendarEntry> read;
  EXPECT_TRUE(FAILED(Parse(R"({"updated": "not a time", "attendees": [{"email": "a"}]})", &read)));
  EXPECT_FALSE(read);
}

TEST(JsonMapping, BuildIntoCallersStreamAtItsPosition) {
  NamePair pair;
  pair.name.Assign(u"n");
  RefPtr<MemoryStream> stream = StreamOf("[");
  // Writing starts at the current position, so moving to the end keeps the "[" in front. The build
  // neither rewinds nor clears a stream that the caller supplies.
  ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, nullptr));
  ASSERT_EQ(S_OK, JsonParser::BuildJsonFromObject(&pair, stream.get()));
  EXPECT_EQ("[{\n   \"name\" : \"n\"\n}\n", BytesOf(stream.get()));
}

TEST(JsonMapping, ArgumentChecks) {
  // A non-null dummy address, never dereferenced, proves that the failing call itself sets the
  // output to null.
  CalendarEntry* parsed = reinterpret_cast<CalendarEntry*>(1);
  EXPECT_EQ(E_INVALIDARG, JsonParser::ParseObjectFromJson<CalendarEntry>(nullptr, &parsed));
  EXPECT_EQ(nullptr, parsed);
  RefPtr<MemoryStream> stream = StreamOf("{}");
  EXPECT_EQ(E_INVALIDARG, JsonParser::ParseObjectFromJson<CalendarEntry>(stream.get(), nullptr));
  RefPtr<MemoryStream> built;
  EXPECT_EQ(E_INVALIDARG, JsonParser::BuildJsonFromObject<CalendarEntry>(nullptr, built.Receive()));
  EXPECT_EQ(E_INVALIDARG,
            JsonParser::BuildJsonIntoStream(stream.get(), CalendarEntry::JsonMemberTable(), false, stream.get()));
  // Same dummy address technique: the reader's factory must also clear its output when it refuses
  // a null argument.
  JsonReader* reader = reinterpret_cast<JsonReader*>(1);
  EXPECT_EQ(E_INVALIDARG, JsonReader::CreateInstance(nullptr, &reader));
  EXPECT_EQ(nullptr, reader);
}

}  // namespace
