// The XML writer's namespace and character rules, the helpers around it, and
// the merging of two documents.

#include "utilities/xml_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mapping_test_types.h"
#include "utilities/xml_parser.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_results.h"
#include "utilities/xml_utils.h"

namespace {

using namespace mapping_test;

// Drives the writer call by call on a memory stream and checks both the result codes and the text
// that comes out. Finish ends the document, flushes and returns the text, so a test makes its
// writer calls first and calls it once at the end. The merge tests go through XmlUtils::MergeXml
// instead and parse the merged text into Entry objects, whose tables map attributes and elements
// to members. The remaining tests cover the character checks and writing a stream to a file.
class XmlWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, MemoryStream::CreateInstance(stream_.Receive()));
    ASSERT_EQ(S_OK, XmlUtils::CreateXmlWriterOnStream(stream_.get(), writer_.Receive()));
  }
  // WriteEndDocument also closes elements that are still open, so tests may leave their root open.
  // The flush has to precede reading the stream, or buffered output would be absent from the text.
  std::string Finish() {
    EXPECT_EQ(S_OK, writer_->WriteEndDocument());
    EXPECT_EQ(S_OK, writer_->Flush());
    return TextOf(stream_.get());
  }

  RefPtr<MemoryStream> stream_;
  RefPtr<XmlWriter> writer_;
};

TEST_F(XmlWriterTest, NamespaceDeclarations) {
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"", u"feed", u"urn:a"));
  // The start element already bound the empty prefix to urn:a, so declaring it again is refused
  // even though the URI is the same. Refused calls write nothing, and the writer stays usable for
  // the calls that follow.
  EXPECT_EQ(WR_E_NSPREFIXDECLARED, writer_->WriteAttributeString(u"xmlns", u"", nullptr, u"urn:a"));
  // Declaring b here lets the flag attribute and the later b elements use the prefix without
  // another declaration.
  EXPECT_EQ(S_OK, writer_->WriteAttributeString(u"xmlns", u"b", nullptr, u"urn:b"));
  EXPECT_EQ(WR_E_NSPREFIXDECLARED, writer_->WriteAttributeString(u"xmlns", u"b", nullptr, u"urn:other"));
  EXPECT_EQ(S_OK, writer_->WriteAttributeString(u"b", u"flag", u"urn:b", u"1"));
  EXPECT_EQ(WR_E_DUPLICATEATTRIBUTE, writer_->WriteAttributeString(u"b", u"flag", u"urn:b", u"2"));
  // Declared on the document element: no declaration again below it.
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"b", u"item", u"urn:b"));
  ASSERT_EQ(S_OK, writer_->WriteEndElement());
  // An element in no namespace under a default namespace undeclares it.
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"", u"plain", u""));
  ASSERT_EQ(S_OK, writer_->WriteEndElement());
  // A null prefix takes the prefix bound to the namespace.
  ASSERT_EQ(S_OK, writer_->WriteStartElement(nullptr, u"other", u"urn:b"));
  ASSERT_EQ(S_OK, writer_->WriteEndElement());
  // A prefix bound elsewhere is declared where it is used.
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"c", u"local", u"urn:c"));
  // Only the empty prefix may go with no namespace. The refused start leaves nothing behind, so
  // c:local is still written as an empty element.
  EXPECT_EQ(WR_E_NSPREFIXWITHEMPTYNSURI, writer_->WriteStartElement(u"d", u"x", u""));
  const std::string text = Finish();
  EXPECT_NE(std::string::npos, text.find(R"(<feed xmlns="urn:a" xmlns:b="urn:b" b:flag="1">)")) << text;
  EXPECT_NE(std::string::npos, text.find("<b:item/>")) << text;
  EXPECT_NE(std::string::npos, text.find(R"(<plain xmlns=""/>)")) << text;
  EXPECT_NE(std::string::npos, text.find("<b:other/>")) << text;
  EXPECT_NE(std::string::npos, text.find(R"(<c:local xmlns:c="urn:c"/>)")) << text;
}

TEST_F(XmlWriterTest, CharactersOutsideXmlAreRefusedOrLeftOut) {
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"", u"root", u""));
  EXPECT_EQ(WC_E_XMLCHARACTER, writer_->WriteAttributeString(nullptr, u"a", nullptr, u"x\u0001"));
  // The name "a" is free again although the call above used it, so a refused attribute must not be
  // recorded as written.
  EXPECT_EQ(S_OK,
            XmlUtils::WriteAttributeStringReplaceInvalidXmlChars(writer_.get(), nullptr, u"a", nullptr, u"x\u0001y"));
  EXPECT_EQ(WC_E_XMLCHARACTER, writer_->WriteString(u"bad\u000B"));
  EXPECT_EQ(S_OK, XmlUtils::WriteStringReplaceInvalidXmlChars(writer_.get(), u"g\u000Bo\u001Fo\uFFFEd"));
  // A null text counts as nothing to write and succeeds, whereas a null writer is an invalid
  // argument.
  EXPECT_EQ(S_OK, XmlUtils::WriteStringReplaceInvalidXmlChars(writer_.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, XmlUtils::WriteStringReplaceInvalidXmlChars(nullptr, u"x"));
  const std::string text = Finish();
  // The three units U+000B, U+001F and U+FFFE drop out without a substitute, which turns the input
  // into "good".
  EXPECT_NE(std::string::npos, text.find(R"(<root a="xy">good</root>)")) << text;
}

// One CDATA section cannot contain "]]>", so the writer has to divide the text over several
// sections. The reader then reports more than one CDATA node, and the loop joins their values to
// compare the whole.
TEST_F(XmlWriterTest, CDataWithItsEndMarkerReadsBackWhole) {
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"", u"root", u""));
  ASSERT_EQ(S_OK, writer_->WriteCData(u"a]]>b<c>"));
  Finish();
  // Writing moved the stream position, and the reader has to begin at the first byte.
  ASSERT_EQ(S_OK, stream_->Seek(0, STREAM_SEEK_SET, nullptr));
  RefPtr<XmlReader> reader;
  ASSERT_EQ(S_OK, XmlUtils::CreateXmlReaderOnStream(stream_.get(), reader.Receive()));
  std::u16string content;
  XmlNodeType type = XmlNodeType_None;
  // The loop ends on anything but S_OK, so a read error also stops it and then shows up as
  // incomplete content.
  while (reader->Read(&type) == S_OK) {
    const char16_t* value = nullptr;
    if (type == XmlNodeType_CDATA && SUCCEEDED(reader->GetValue(&value))) content += value;
  }
  EXPECT_EQ(u"a]]>b<c>", content);
}

TEST_F(XmlWriterTest, CallsOutOfOrderAreRefused) {
  EXPECT_EQ(WR_E_INVALIDACTION, writer_->WriteEndElement());
  EXPECT_EQ(WR_E_INVALIDACTION, writer_->WriteAttributeString(nullptr, u"a", nullptr, u"1"));
  ASSERT_EQ(S_OK, writer_->WriteStartElement(u"", u"root", u""));
  ASSERT_EQ(S_OK, writer_->WriteString(u"text"));
  // Attributes fit only while the start tag is open, and the text written before this call has
  // closed it.
  EXPECT_EQ(WR_E_INVALIDACTION, writer_->WriteAttributeString(nullptr, u"late", nullptr, u"1"));
  EXPECT_EQ(E_INVALIDARG, writer_->WriteStartElement(u"", u"", u""));
}

TEST(XmlCharacters, ValidXmlCharacters) {
  // Below 0x20 only tab, line feed and carriage return are allowed.
  for (char16_t unit = 0x01; unit < 0x20; ++unit) {
    EXPECT_EQ(unit == 0x09 || unit == 0x0A || unit == 0x0D, IsValidXmlChar(unit)) << static_cast<int>(unit);
  }
  // 0xD83D and 0xDE00 are the two halves of a surrogate pair. The check sees a single UTF-16 unit
  // at a time, so it has to accept each half by itself.
  for (char16_t unit : {char16_t{0x20}, char16_t{0xE9}, char16_t{0xD83D}, char16_t{0xDE00}, char16_t{0xFFFD}}) {
    EXPECT_TRUE(IsValidXmlChar(unit));
  }
  EXPECT_FALSE(IsValidXmlChar(0xFFFE));
  EXPECT_FALSE(IsValidXmlChar(0xFFFF));
  bool valid = true;
  EXPECT_EQ(S_OK, IsValidXmlString(u"tab\there", &valid));
  EXPECT_TRUE(valid);
  // The call succeeds for a bad string too, and the verdict comes only through the output flag.
  EXPECT_EQ(S_OK, IsValidXmlString(u"v\u000Bt", &valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(E_INVALIDARG, IsValidXmlString(nullptr, &valid));
}

TEST(XmlFile, WritesTheWholeStreamAndReplacesTheFile) {
  char folder[] = "/tmp/mapping_file_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/status.xml";
  // Widening byte by byte is correct only for ASCII, which this path is.
  const std::u16string wide_path(path.begin(), path.end());
  // Old content of 1000 bytes is put in place first, so a writer that failed to truncate would
  // leave some of it behind after shorter output.
  std::ofstream(path) << std::string(1000, 'x');

  Contact contact;
  contact.name.Assign(u"n");
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, XmlParser::BuildXmlFromObject(&contact, stream.Receive()));
  ASSERT_EQ(S_OK, XmlUtils::WriterMemoryStreamToFile(stream.get(), wide_path.c_str()));
  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(BytesOf(stream.get()), content.str());

  // This names a file in a folder "status.xml.d" that does not exist, so it cannot be created.
  const std::u16string missing = wide_path + u".d/none.xml";
  EXPECT_EQ(HR_FILE_NOT_FOUND, XmlUtils::WriterMemoryStreamToFile(stream.get(), missing.c_str()));
  EXPECT_EQ(E_INVALIDARG, XmlUtils::WriterMemoryStreamToFile(nullptr, wide_path.c_str()));
  EXPECT_EQ(E_INVALIDARG, XmlUtils::WriterMemoryStreamToFile(stream.get(), nullptr));
  std::remove(path.c_str());
  rmdir(folder);
}

// An Atom entry as far as the merge tests look at it.
constexpr char16_t kAtom[] = u"http://www.w3.org/2005/Atom";
constexpr char16_t kGd[] = u"urn:test:gd";

struct Email {
  CoTaskMemStringW address;
  HRESULT ParseAll() { return S_OK; }
  // The tables are static constexpr locals, so the returned pointer stays valid for the whole
  // program.
  static const XmlParsingTable* XmlMemberTable() {
    static constexpr XmlParsingNode kNodes[] = {XmlAttributeNode(u"address", u"", u"", MAPPED_MEMBER(Email, address))};
    static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
    return &kTable;
  }
};

// The root table names the document element, and the member table names the attributes and
// children inside it. Emails map to an array because the element may repeat, while the other
// members hold one value each.
struct Entry {
  CoTaskMemStringW etag;
  CoTaskMemStringW extra;
  CoTaskMemStringW title;
  CoTaskMemStringW id;
  OwnedPtrArray<Email> emails;
  CoTaskMemStringW phone;
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlRootTable() {
    static constexpr XmlParsingNode kNodes[] = {XmlRootNode<Entry>(u"entry", kAtom, u"")};
    static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
    return &kTable;
  }
  static const XmlParsingTable* XmlMemberTable() {
    static constexpr XmlParsingNode kNodes[] = {
        XmlAttributeNode(u"etag", kGd, u"gd", MAPPED_MEMBER(Entry, etag)),
        XmlAttributeNode(u"extra", u"", u"", MAPPED_MEMBER(Entry, extra)),
        XmlTextElementNode(u"title", kAtom, u"", MAPPED_MEMBER(Entry, title)),
        XmlTextElementNode(u"id", kAtom, u"", MAPPED_MEMBER(Entry, id)),
        XmlRepeatedChildElementNode(u"email", kGd, u"gd", MAPPED_MEMBER(Entry, emails)),
        XmlTextElementNode(u"phone", kGd, u"gd", MAPPED_MEMBER(Entry, phone)),
    };
    static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
    return &kTable;
  }
};

// The merged text is set only on success, so after a failure the caller's string keeps its former
// value.
HRESULT Merge(const std::string& first, const std::string& second, std::string* merged) {
  RefPtr<MemoryStream> a = StreamOf(first);
  RefPtr<MemoryStream> b = StreamOf(second);
  RefPtr<MemoryStream> result;
  const HRESULT hr = XmlUtils::MergeXml(a.get(), b.get(), result.Receive());
  if (SUCCEEDED(hr)) {
    // MergeXml leaves the position at the end of its output, so a caller that reads the result
    // must seek back first.
    EXPECT_EQ(result->GetSize(), result->GetPosition());
    *merged = BytesOf(result.get());
  }
  return hr;
}

// Both roots carry gd:etag, and the first one's value wins, while extra exists only on the second
// and is added. Children of the second root follow those of the first, so the emails come out as
// a, then b. Comments and processing instructions are dropped, but CDATA stays CDATA.
TEST(XmlMerge, SecondRootContentGoesIntoTheFirstRoot) {
  std::string merged;
  ASSERT_EQ(S_OK, Merge(R"(<?xml version="1.0"?><entry xmlns="http://www.w3.org/2005/Atom" xmlns:gd="urn:test:gd")"
                        R"( gd:etag="first"><title>T</title><gd:email address="a"/><!-- c --></entry>)",
                        R"(<?xml version="1.0"?><entry xmlns="http://www.w3.org/2005/Atom" xmlns:gd="urn:test:gd")"
                        R"( gd:etag="second" extra="x"><id>I</id><gd:email address="b"/><gd:phone>5</gd:phone>)"
                        R"(<?pi skipped?><![CDATA[kept]]></entry>)",
                        &merged));
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with the byte order mark and the XML declaration.
  EXPECT_EQ(0u, merged.rfind("\xEF\xBB\xBF<?xml", 0)) << merged;
  EXPECT_EQ(std::string::npos, merged.find("<!--")) << merged;
  EXPECT_EQ(std::string::npos, merged.find("<?pi")) << merged;
  EXPECT_NE(std::string::npos, merged.find("<![CDATA[kept]]>")) << merged;

  RefPtr<MemoryStream> stream = StreamOf(merged);
  Entry* parsed = nullptr;
  ASSERT_EQ(S_OK, XmlParser::ParseObjectFromXml(stream.get(), &parsed)) << merged;
  // The parser returns a raw pointer, and the owner takes it over here so that it is freed when
  // the test ends.
  OwnedPtr<Entry> entry(parsed);
  EXPECT_EQ(u"first", Wide(entry->etag));
  EXPECT_EQ(u"x", Wide(entry->extra));
  EXPECT_EQ(u"T", Wide(entry->title));
  EXPECT_EQ(u"I", Wide(entry->id));
  ASSERT_EQ(2u, entry->emails.GetCount());
  EXPECT_EQ(u"a", Wide(entry->emails[0]->address));
  EXPECT_EQ(u"b", Wide(entry->emails[1]->address));
  EXPECT_EQ(u"5", Wide(entry->phone));
}

// The first root is written as an empty element, so there is no end tag before which the merge
// could insert. Its root must still be opened up to take the title.
TEST(XmlMerge, EmptyFirstRootStillTakesTheContent) {
  std::string merged;
  ASSERT_EQ(S_OK, Merge(R"(<entry xmlns="http://www.w3.org/2005/Atom" extra="1"/>)",
                        R"(<entry xmlns="http://www.w3.org/2005/Atom"><title>T</title></entry>)", &merged));
  RefPtr<MemoryStream> stream = StreamOf(merged);
  Entry* parsed = nullptr;
  ASSERT_EQ(S_OK, XmlParser::ParseObjectFromXml(stream.get(), &parsed)) << merged;
  OwnedPtr<Entry> entry(parsed);
  EXPECT_EQ(u"1", Wide(entry->extra));
  EXPECT_EQ(u"T", Wide(entry->title));
}

TEST(XmlMerge, Failures) {
  std::string merged;
  // The title is closed by </entry>, so the first input is malformed and its reader error comes
  // through MergeXml unchanged.
  EXPECT_EQ(WC_E_ELEMENTMATCH, Merge("<entry><title>T</entry>", "<entry/>", &merged));
  EXPECT_TRUE(FAILED(Merge("<entry/>", "", &merged)));
  RefPtr<MemoryStream> stream = StreamOf("<a/>");
  RefPtr<MemoryStream> result;
  EXPECT_EQ(E_INVALIDARG, XmlUtils::MergeXml(nullptr, stream.get(), result.Receive()));
  EXPECT_EQ(E_INVALIDARG, XmlUtils::MergeXml(stream.get(), stream.get(), nullptr));
}

}  // namespace
