// Reading and writing mapped objects as XML documents.

#include <gtest/gtest.h>

#include <string>

#include "mapping_test_types.h"
#include "utilities/xml_parser.h"
#include "utilities/xml_results.h"

namespace {

using namespace mapping_test;

// The pointer goes to the caller on failure too, so a test can check that a failed read left no
// object behind.
HRESULT ParseContact(const std::string& xml, OwnedPtr<Contact>* out) {
  RefPtr<MemoryStream> stream = StreamOf(xml);
  Contact* parsed = nullptr;
  const HRESULT hr = XmlParser::ParseObjectFromXml(stream.get(), &parsed);
  out->Reset(parsed);
  return hr;
}

// If no stream came back, the failed expectation is already recorded and the empty string keeps
// the test from using a null pointer.
std::string Write(const Contact& contact) {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, XmlParser::BuildXmlFromObject(&contact, stream.Receive()));
  return stream ? BytesOf(stream.get()) : std::string();
}

// A null kind stands for a phone without that attribute.
OwnedPtr<Phone> MakePhone(const char16_t* kind, const char16_t* number) {
  OwnedPtr<Phone> phone(new Phone());
  phone->kind.Assign(kind);
  phone->number.Assign(number);
  return phone;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The start tag is left open, so each test continues it with more attributes or closes it with
// ">".
constexpr char kPrefix[] = R"(<?xml version="1.0"?><c:contact xmlns:c="urn:test:contacts" xmlns:x="urn:test:extra")";

TEST(XmlMapping, RoundTripOfNestedObject) {
  Contact contact;
  contact.id.Assign(u"7");
  // The quotes, the ampersand and the tab all need escaping in an attribute. A literal tab would
  // be read back as a space under the XML rules for attribute values.
  contact.etag.Assign(u"W/\"a&b\"\ttab");
  // Mixes markup characters with a letter of two UTF-8 bytes and a character outside the basic
  // plane, which takes two UTF-16 units and four UTF-8 bytes.
  contact.name.Assign(u"Zo\u00eb <Admin> & \U0001F600 co");
  contact.address.Reset(new Address());
  contact.address->city.Assign(u"Lyon");
  auto first = MakePhone(u"work", u"+1 555 0100");
  // An XML reader turns a literal CR LF into a single LF, so the carriage return survives only if
  // it is written as a character reference.
  auto second = MakePhone(nullptr, u"\tline1\r\nline2");
  ASSERT_EQ(S_OK, contact.phones.Append(first));
  ASSERT_EQ(S_OK, contact.phones.Append(second));
  SimpleValueObject<unsigned int>* count = nullptr;
  ASSERT_EQ(S_OK, SimpleValueObject<unsigned int>::CreateInstance(12, &count));
  contact.count.Reset(count);
  contact.note.Assign(u"note");
  contact.nickname.Assign(u"Zo");

  const std::string bytes = Write(contact);
  // Looking for the text at position 0 only means that the document must begin with the byte-order
  // mark, directly followed by the declaration.
  ASSERT_EQ(0u, bytes.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0)) << bytes;
  // Every namespace of the table tree is declared once, on the document element.
  EXPECT_EQ(1u, Occurrences(bytes, "xmlns:c=\"urn:test:contacts\"")) << bytes;
  EXPECT_EQ(1u, Occurrences(bytes, "xmlns:x=\"urn:test:extra\"")) << bytes;
  EXPECT_LT(bytes.find("xmlns:x="), bytes.find("<c:name>")) << bytes;
  EXPECT_NE(std::string::npos, bytes.find("<c:count value=\"12\"/>")) << bytes;
  // Children come out in table order, the wrapper last.
  EXPECT_LT(bytes.find("<c:name>"), bytes.find("<c:address>"));
  EXPECT_LT(bytes.find("<c:phone"), bytes.find("<x:note>"));
  EXPECT_LT(bytes.find("<x:note>"), bytes.find("<c:extra>"));

  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(bytes, &read)) << bytes;
  // Validation runs once for the object, not once for each element.
  EXPECT_EQ(1, read->parse_all_calls);
  EXPECT_EQ(u"7", Wide(read->id));
  EXPECT_EQ(u"W/\"a&b\"\ttab", Wide(read->etag));
  EXPECT_EQ(u"Zo\u00eb <Admin> & \U0001F600 co", Wide(read->name));
  ASSERT_TRUE(read->address);
  EXPECT_EQ(u"Lyon", Wide(read->address->city));
  // The street was not set before writing, so it has to come back null and not empty.
  EXPECT_TRUE(read->address->street.IsNull());
  ASSERT_EQ(2u, read->phones.GetCount());
  EXPECT_EQ(u"work", Wide(read->phones[0]->kind));
  EXPECT_EQ(u"+1 555 0100", Wide(read->phones[0]->number));
  EXPECT_TRUE(read->phones[1]->kind.IsNull());
  EXPECT_EQ(u"\tline1\r\nline2", Wide(read->phones[1]->number));
  ASSERT_TRUE(read->count);
  EXPECT_EQ(12u, read->count->value);
  EXPECT_EQ(u"note", Wide(read->note));
  EXPECT_EQ(u"Zo", Wide(read->nickname));
}

TEST(XmlMapping, EmptyAndAbsentMembersAreWrittenDifferently) {
  Contact contact;
  contact.name.Assign(u"");
  const std::string bytes = Write(contact);
  // npos is the largest size_t, so npos + 1 wraps to 0. If one form is found at p, the sum is p +
  // npos + 1 = p and the check passes; if neither is found, npos + npos + 1 is npos again and it
  // fails.
  EXPECT_NE(std::string::npos, bytes.find("<c:name/>") + bytes.find("<c:name></c:name>") + 1) << bytes;
  EXPECT_EQ(std::string::npos, bytes.find("note")) << bytes;
  EXPECT_EQ(std::string::npos, bytes.find("id=")) << bytes;
  // The wrapper element is written even with nothing inside.
  EXPECT_NE(std::string::npos, bytes.find("<c:extra/>")) << bytes;
}

TEST(XmlMapping, NamesMatchWithoutRegardToCaseAndPrefixesDoNotMatter) {
  OwnedPtr<Contact> read;
  // The element names, the attribute names and the contact namespace all differ in case from the
  // table. A default namespace and the prefix q stand in for c and x.
  ASSERT_EQ(S_OK, ParseContact(R"(<CONTACT xmlns="URN:TEST:CONTACTS" ID="9" xmlns:q="urn:test:extra" q:ETAG="e">)"
                               R"(<Name>n</Name><q:Note>t</q:Note></CONTACT>)",
                               &read));
  EXPECT_EQ(u"9", Wide(read->id));
  EXPECT_EQ(u"e", Wide(read->etag));
  EXPECT_EQ(u"n", Wide(read->name));
  EXPECT_EQ(u"t", Wide(read->note));
}

TEST(XmlMapping, NamespaceMustMatch) {
  OwnedPtr<Contact> read;
  // The first element has a mapped name in a foreign namespace. The second has a known namespace,
  // but the table expects note in the other one. Both are skipped and the read still succeeds.
  ASSERT_EQ(S_OK, ParseContact(std::string(kPrefix) + R"( xmlns:o="urn:other"><o:name>n</o:name>)"
                                                      R"(<c:note>t</c:note></c:contact>)",
                               &read));
  EXPECT_TRUE(read->name.IsNull());
  EXPECT_TRUE(read->note.IsNull());
}

TEST(XmlMapping, UnmappedSubtreesAreSkipped) {
  OwnedPtr<Contact> read;
  // An unknown element sits inside another of the same name, so skipping has to count the depth
  // and not stop at the first matching end tag.
  ASSERT_EQ(S_OK, ParseContact(std::string(kPrefix) + R"( unknown="u"><c:unknown a="1"><c:name>inner</c:name>)"
                                                      R"(<c:unknown><c:phone kind="x">0</c:phone></c:unknown>)"
                                                      R"(<c:empty/>text</c:unknown><c:name>outer</c:name>)"
                                                      R"(<c:address><c:zip>1</c:zip><c:city>Nice</c:city></c:address>)"
                                                      R"(</c:contact>)",
                               &read));
  EXPECT_EQ(u"outer", Wide(read->name));
  // This is the check that catches elements read out of the skipped part: a phone would be added
  // to the array, while the inner name would be replaced by the outer one anyway.
  EXPECT_EQ(0u, read->phones.GetCount());
  ASSERT_TRUE(read->address);
  EXPECT_EQ(u"Nice", Wide(read->address->city));
}

TEST(XmlMapping, ChunkedTextIsJoined) {
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK,
            ParseContact(std::string(kPrefix) + R"(><c:name>a<![CDATA[<b>]]>&amp;c&#x41;<!-- cut -->d</c:name>)"
                                                R"(<c:phone kind="w">+1<c:ext>9</c:ext> 555<!-- x --> 0100</c:phone>)"
                                                R"(</c:contact>)",
                         &read));
  // The pieces are "a", "<b>" from the CDATA section, "&", "c", "A" from the character reference
  // and "d" after the comment.
  EXPECT_EQ(u"a<b>&cAd", Wide(read->name));
  ASSERT_EQ(1u, read->phones.GetCount());
  // A mixed-text element keeps all its text around the skipped child.
  EXPECT_EQ(u"+1 555 0100", Wide(read->phones[0]->number));
}

TEST(XmlMapping, BlankValuesOfTextElementsAreKept) {
  Contact contact;
  contact.name.Assign(u"  ");
  contact.note.Assign(u"\t\n");
  auto phone = MakePhone(u"k", u" ");
  ASSERT_EQ(S_OK, contact.phones.Append(phone));
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(Write(contact), &read));
  EXPECT_EQ(u"  ", Wide(read->name));
  EXPECT_EQ(u"\t\n", Wide(read->note));
  // In an element that may hold children, blanks are layout.
  ASSERT_EQ(1u, read->phones.GetCount());
  // A number made of blanks alone therefore does not survive a round trip, while the name and the
  // note above do.
  EXPECT_TRUE(read->phones[0]->number.IsNull());
}

TEST(XmlMapping, RepeatedElementKeepsTheLastValue) {
  // Under AddressSanitizer a leak of the replaced values fails the test.
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(std::string(kPrefix) + R"(><c:name>first</c:name><c:name>second</c:name>)"
                                                      R"(<c:address><c:city>A</c:city></c:address>)"
                                                      R"(<c:address><c:street>B</c:street></c:address>)"
                                                      R"(</c:contact>)",
                               &read));
  EXPECT_EQ(u"second", Wide(read->name));
  ASSERT_TRUE(read->address);
  // The second address is a new object and is not merged into the first, so city "A" is gone with
  // the object it belonged to.
  EXPECT_TRUE(read->address->city.IsNull());
  EXPECT_EQ(u"B", Wide(read->address->street));
}

// Nothing below the foreign root is mapped, not even a name that would fit. The object is still
// created, validated once and returned.
TEST(XmlMapping, DocumentWithAnotherRootReadsAsEmptyObject) {
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(R"(<other xmlns="urn:test:contacts" id="1"><name>n</name></other>)", &read));
  EXPECT_EQ(1, read->parse_all_calls);
  EXPECT_TRUE(read->id.IsNull());
  EXPECT_TRUE(read->name.IsNull());
}

// Contact, the extra wrapper and Address have no text node, so loose text in them is dropped
// without failing the read, and the children around it are still mapped.
TEST(XmlMapping, TextWithoutPlaceIsDropped) {
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(std::string(kPrefix) + R"(>loose<c:extra>also<c:nickname>z</c:nickname></c:extra>)"
                                                      R"(<c:address>none<c:city>c</c:city></c:address></c:contact>)",
                               &read));
  EXPECT_EQ(u"z", Wide(read->nickname));
  EXPECT_EQ(u"c", Wide(read->address->city));
}

TEST(XmlMapping, ReadFailures) {
  struct Case {
    const char* name;
    std::string xml;
    HRESULT expected;
  };
  // Most inputs break the XML syntax or its namespace rules and give the reader's own codes. The
  // first is well formed but puts an element inside c:name, which takes text only; in c:phone an
  // unknown child is merely skipped. The last has no markup at all, so the input ends before an
  // element is found.
  const Case cases[] = {
      {"element inside a text element", std::string(kPrefix) + "><c:name>a<b/></c:name></c:contact>", E_INVALIDARG},
      {"mismatched end tag", std::string(kPrefix) + "><c:name>a</c:note></c:contact>", WC_E_ELEMENTMATCH},
      {"attribute given twice", R"(<contact id="1" id="2"/>)", WC_E_UNIQUEATTRIBUTE},
      {"undeclared prefix", "<q:contact/>", NC_E_UNDECLAREDPREFIX},
      {"truncated", std::string(kPrefix) + "><c:name>a", WC_E_SYNTAX},
      {"two roots", "<a/><b/>", WC_E_SYNTAX},
      {"no element", "{\"name\": 1}", MX_E_INPUTEND},
  };
  for (const Case& c : cases) {
    OwnedPtr<Contact> read;
    EXPECT_EQ(c.expected, ParseContact(c.xml, &read)) << c.name;
    EXPECT_FALSE(read) << c.name;
  }
}

// The document is well formed and fully mapped, and only Contact::ParseAll refuses it. Its E_FAIL
// comes back unchanged, and the finished object is deleted instead of being handed out.
TEST(XmlMapping, ValidationFailureDeletesTheObject) {
  OwnedPtr<Contact> read;
  EXPECT_EQ(E_FAIL, ParseContact(std::string(kPrefix) + R"( id="refuse"><c:name>n</c:name></c:contact>)", &read));
  EXPECT_FALSE(read);
}

TEST(XmlMapping, BuildIntoCallersStreamAtItsPosition) {
  Contact contact;
  contact.name.Assign(u"n");
  RefPtr<MemoryStream> stream = StreamOf("HEAD");
  // Writing starts at the current position, so this puts the document behind the four bytes
  // already there.
  ASSERT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, nullptr));
  ASSERT_EQ(S_OK, XmlParser::BuildXmlFromObject(&contact, stream.get()));
  const std::string bytes = BytesOf(stream.get());
  EXPECT_EQ(0u, bytes.rfind("HEAD\xEF\xBB\xBF<?xml", 0));
  // After the call the position is at the end of what was written, so a caller can go on writing
  // from there.
  EXPECT_EQ(stream->GetSize(), stream->GetPosition());
}

TEST(XmlMapping, TrailingZeroByteOfStreamHelpersIsNotPartOfTheDocument) {
  OwnedPtr<Contact> read;
  // The zero byte is added as a std::string of length 1, because a zero inside a literal would end
  // the text when it is appended.
  ASSERT_EQ(S_OK, ParseContact(std::string(kPrefix) + "><c:name>n</c:name></c:contact>" + std::string(1, '\0'), &read));
  EXPECT_EQ(u"n", Wide(read->name));
}

TEST(XmlMapping, Utf16DocumentWithByteOrderMark) {
  const std::u16string text = u"\uFEFF<contact xmlns=\"urn:test:contacts\"><name>\u00e9</name></contact>";
  // Takes the UTF-16 units as raw bytes, two for each unit, in the byte order of the machine. The
  // mark in front tells the reader which order that is.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, ParseContact(bytes, &read));
  EXPECT_EQ(u"\u00e9", Wide(read->name));
}

TEST(XmlMapping, ArgumentChecks) {
  // A start value other than null shows that the failed call clears the output. It is only a
  // marker and must not be dereferenced.
  Contact* parsed = reinterpret_cast<Contact*>(1);
  EXPECT_EQ(E_INVALIDARG, XmlParser::ParseObjectFromXml<Contact>(nullptr, &parsed));
  EXPECT_EQ(nullptr, parsed);
  RefPtr<MemoryStream> stream = StreamOf("<a/>");
  EXPECT_EQ(E_INVALIDARG, XmlParser::ParseObjectFromXml<Contact>(stream.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, XmlParser::BuildXmlFromObject<Contact>(nullptr, stream.get()));
  // A member table is not a root table.
  void* object = nullptr;
  EXPECT_EQ(E_INVALIDARG, XmlParser::BuildXmlIntoStream(&object, Contact::XmlMemberTable(), stream.get()));
}

}  // namespace
