// Hostile and malformed XML: document types, entities, depth and characters
// that XML does not allow.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mapping_test_types.h"
#include "utilities/xml_parser.h"
#include "utilities/xml_results.h"
#include "utilities/xml_utils.h"

namespace {

using namespace mapping_test;

// Feeds documents through Parse, which wraps the text in a memory stream, runs the object parser
// and hands the result to an owning pointer. The tests pin the exact error where one is defined
// and check that no object comes back with it. The ExternalFile fixture adds a real file under an
// inotify watch, so a test can tell whether parsing opened it. The depth tests build chains of
// objects or nested elements on both sides of the limit, and the writing tests read their output
// back through Parse.
template <typename T>
HRESULT Parse(const std::string& xml, OwnedPtr<T>* out) {
  RefPtr<MemoryStream> stream = StreamOf(xml);
  T* parsed = nullptr;
  const HRESULT hr = XmlParser::ParseObjectFromXml(stream.get(), &parsed);
  out->Reset(parsed);
  return hr;
}

// Each entity from b to h refers to the one before it 20 times, so one &h; stands for 20^7, or
// 1.28 billion, copies of a, and the name element uses it four times. Expanding it would exhaust
// memory or time, so the refusal has to come before any entity is resolved.
constexpr char kBomb[] = R"(<?xml version="1.0"?>
<!DOCTYPE c:contact [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
 <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
 <!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
]>
<c:contact xmlns:c="urn:test:contacts"><c:name>&h;&h;&h;&h;</c:name></c:contact>)";

TEST(XmlSafety, EntityBombIsRefusedWithoutExpansion) {
  OwnedPtr<Contact> read;
  EXPECT_EQ(WC_E_DTDPROHIBITED, Parse(kBomb, &read));
  EXPECT_FALSE(read);
}

// The document type here declares nothing, so the refusal has to rest on the DOCTYPE itself and
// not on finding an entity.
TEST(XmlSafety, DocumentTypeIsRefusedEvenWithoutDeclarations) {
  OwnedPtr<Contact> read;
  EXPECT_EQ(WC_E_DTDPROHIBITED,
            Parse(R"(<!DOCTYPE contact><contact xmlns="urn:test:contacts"><name>n</name></contact>)", &read));
  EXPECT_FALSE(read);
}

// A file that an external entity names, watched for any opening.
class ExternalFile : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/mapping_xxe_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    folder_ = folder;
    path_ = folder_ + "/secret.txt";
    std::ofstream(path_) << "TOPSECRET";
    // Without IN_NONBLOCK the read in FileWasTouched would hang whenever no event is queued, which
    // is the expected case.
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_fd_, 0);
    // The watch is added after the file was written and closed, so the fixture's own opening is
    // not counted.
    ASSERT_GE(inotify_add_watch(watch_fd_, path_.c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  void TearDown() override {
    if (watch_fd_ >= 0) close(watch_fd_);
    // The file has to go first, because rmdir removes only an empty folder.
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  // Reading takes the queued events away, so each call reports only what happened since the last
  // one. EAGAIN means that nothing is queued. Other read errors count as touched, so a broken
  // watch fails the test instead of letting it pass.
  bool FileWasTouched() const {
    char events[4096];
    const ssize_t n = read(watch_fd_, events, sizeof(events));
    return n > 0 || (n < 0 && errno != EAGAIN);
  }

  std::string folder_;
  std::string path_;
  int watch_fd_ = -1;
};

TEST_F(ExternalFile, ExternalEntitiesAreNeverRead) {
  // Confirms that the queue is empty before parsing, so an event found at the end must come from
  // the documents.
  ASSERT_FALSE(FileWasTouched());
  const std::string url = "file://" + path_;
  // Four ways to name the file: a general entity by URL, an external subset, a parameter entity
  // used inside the subset, and a general entity by plain path.
  const std::string documents[] = {
      "<!DOCTYPE c:contact [<!ENTITY x SYSTEM \"" + url +
          "\">]>"
          "<c:contact xmlns:c=\"urn:test:contacts\"><c:name>&x;</c:name></c:contact>",
      "<!DOCTYPE c:contact SYSTEM \"" + url + "\"><c:contact xmlns:c=\"urn:test:contacts\"/>",
      "<!DOCTYPE c:contact [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><c:contact xmlns:c=\"urn:test:contacts\"/>",
      "<!DOCTYPE c:contact [<!ENTITY x SYSTEM \"" + path_ +
          "\">]>"
          "<c:contact xmlns:c=\"urn:test:contacts\"><c:name>&x;</c:name></c:contact>",
  };
  for (const std::string& xml : documents) {
    OwnedPtr<Contact> read;
    EXPECT_EQ(WC_E_DTDPROHIBITED, Parse(xml, &read)) << xml;
    EXPECT_FALSE(read);
  }
  EXPECT_FALSE(FileWasTouched());
}

// Document types that the prolog scan cannot see: in an encoding whose markup
// is not ASCII, or behind a UTF-16 comment whose bytes look like its end.
TEST_F(ExternalFile, DisguisedDocumentTypesAreRefusedToo) {
  const std::string url = "file://" + path_;
  const std::string body = "!DOCTYPE c:contact [<!ENTITY x SYSTEM \"" + url +
                           "\">]><c:contact xmlns:c=\"urn:test:contacts\"><c:name>&x;</c:name></c:contact>";
  // Stored little-endian, U+3E2D is the bytes 2D 3E, which read as "->". With the hyphen before it
  // and the zero bytes dropped, that looks like "-->", so a byte scan would think the comment
  // ended and take <x> for the document element. Decoded properly, the comment runs on to the real
  // "-->" and the DOCTYPE follows.
  std::u16string utf16 = u"\uFEFF<!-- -\u3E2D <x> --><";
  for (char c : body) utf16.push_back(static_cast<char16_t>(c));
  // In UTF-7, "+ADw-" is the character "<", so the first document shows no literal "<" before its
  // DOCTYPE. The second is copied with an explicit byte length, two per unit, because its zero
  // bytes would end a C string early.
  const std::string documents[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-" + body,
      std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2),
  };
  for (const std::string& xml : documents) {
    OwnedPtr<Contact> read;
    const HRESULT hr = Parse(xml, &read);
    // Only failure is required, not a particular code, since these documents may be turned down at
    // different stages.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(read);
  }
  EXPECT_FALSE(FileWasTouched());
}

TEST(XmlSafety, UndeclaredEntityFails) {
  OwnedPtr<Contact> read;
  EXPECT_EQ(WC_E_UNDECLAREDENTITY, Parse(R"(<contact xmlns="urn:test:contacts"><name>&nbsp;</name></contact>)", &read));
}

// The document type sits in the first input only, and the output pointer must stay empty after the
// failure.
TEST(XmlSafety, MergeRefusesDocumentTypesToo) {
  RefPtr<MemoryStream> first = StreamOf(kBomb);
  RefPtr<MemoryStream> second = StreamOf(R"(<c:contact xmlns:c="urn:test:contacts"/>)");
  RefPtr<MemoryStream> merged;
  EXPECT_EQ(WC_E_DTDPROHIBITED, XmlUtils::MergeXml(first.get(), second.get(), merged.Receive()));
  EXPECT_FALSE(merged);
}

TEST(XmlSafety, IllegalCharacterInInputFails) {
  // The first literal is split after \x0B because a hex escape takes as many hex digits as follow,
  // and the "b" would become part of it. The other two use character references, in text and in an
  // attribute, which must be refused just like the raw character.
  const std::string documents[] = {
      std::string("<contact xmlns=\"urn:test:contacts\"><name>a\x0B") + "b</name></contact>",
      "<contact xmlns=\"urn:test:contacts\"><name>a&#11;b</name></contact>",
      "<contact xmlns=\"urn:test:contacts\" id=\"&#x1;\"/>",
  };
  for (const std::string& xml : documents) {
    OwnedPtr<Contact> read;
    EXPECT_EQ(WC_E_XMLCHARACTER, Parse(xml, &read)) << xml;
    EXPECT_FALSE(read);
  }
}

TEST(XmlSafety, CharactersXmlCannotCarryAreLeftOutOnWriting) {
  Contact contact;
  contact.name.Assign(u"a\u000Bb\u0001\tc\nd\re \u00e9\uFFFF!");
  contact.id.Assign(u"i\u000Cd\t");
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, XmlParser::BuildXmlFromObject(&contact, stream.Receive()));
  const std::string bytes = BytesOf(stream.get());
  EXPECT_EQ(std::string::npos, bytes.find('\x0B'));
  EXPECT_EQ(std::string::npos, bytes.find('\x0C'));
  EXPECT_EQ(std::string::npos, bytes.find('\x01'));

  OwnedPtr<Contact> read;
  ASSERT_EQ(S_OK, Parse(bytes, &read)) << bytes;
  // Tab, line feed, carriage return and U+00E9 survive, while U+000B, U+0001 and U+FFFF vanish. An
  // XML reader turns a literal carriage return into a line feed and a literal tab in an attribute
  // into a space, so this round trip holds only if the writer emits those two as character
  // references.
  EXPECT_EQ(u"ab\tc\nd\re \u00e9!", Wide(read->name));
  EXPECT_EQ(u"id\t", Wide(read->id));
}

// Each object owns the next one, and only the last carries the label, so finding "deepest" proves
// that the whole chain was walked. The loop starts at 1 because the head already counts as one
// object.
OwnedPtr<Chain> MakeChain(int objects) {
  OwnedPtr<Chain> head(new Chain());
  Chain* last = head.get();
  for (int i = 1; i < objects; ++i) {
    last->next.Reset(new Chain());
    last = last->next.get();
  }
  last->label.Assign(u"deepest");
  return head;
}

std::string NestedNodes(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<node>";
  for (int i = 0; i < levels; ++i) xml += "</node>";
  return xml;
}

TEST(XmlSafety, WritingStopsPast256Levels) {
  // The document element plus 256 nested levels fit the path.
  OwnedPtr<Chain> deep = MakeChain(257);
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(S_OK, XmlParser::BuildXmlFromObject(deep.get(), stream.Receive()));
  OwnedPtr<Chain> read;
  ASSERT_EQ(S_OK, Parse(BytesOf(stream.get()), &read));
  const Chain* last = read.get();
  // Counting starts at 1 for the head and adds one for each link, so 257 objects have 256 links.
  int objects = 1;
  for (; last->next; last = last->next.get()) ++objects;
  EXPECT_EQ(257, objects);
  EXPECT_EQ(u"deepest", Wide(last->label));

  OwnedPtr<Chain> deeper = MakeChain(258);
  RefPtr<MemoryStream> refused;
  EXPECT_EQ(E_FAIL, XmlParser::BuildXmlFromObject(deeper.get(), refused.Receive()));
  EXPECT_FALSE(refused);
}

TEST(XmlSafety, ReadingStopsPast256Levels) {
  // The document element plus 256 nested levels read.
  OwnedPtr<Chain> read;
  ASSERT_EQ(S_OK, Parse(NestedNodes(257), &read));
  int objects = 1;
  for (const Chain* c = read.get(); c->next; c = c->next.get()) ++objects;
  EXPECT_EQ(257, objects);
  // One level more fails, mapped or not, however deep the rest goes.
  EXPECT_EQ(SC_E_MAXELEMENTDEPTH, Parse(NestedNodes(258), &read));
  // Parse resets the output even on failure, so the chain left from the successful read above is
  // gone.
  EXPECT_FALSE(read);
  // The two wrapping elements plus 256 nested ones again make 258 levels.
  EXPECT_EQ(SC_E_MAXELEMENTDEPTH, Parse("<node><x>" + NestedNodes(256) + "</x></node>", &read));
  EXPECT_EQ(SC_E_MAXELEMENTDEPTH, Parse(NestedNodes(100000), &read));
}

TEST(XmlSafety, PrologScan) {
  struct Case {
    const char* name;
    std::string xml;
    HRESULT expected;
  };
  const std::u16string utf16 = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE node><node/>";
  // The expected codes depend on position. A DOCTYPE in the prolog is prohibited, the same text
  // inside a comment is harmless, and after the document element it is a plain syntax error
  // because the prolog has ended.
  const Case cases[] = {
      {"after declaration, comment and instruction",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE node [<!ENTITY e \"x\">]><node/>",
       WC_E_DTDPROHIBITED},
      {"UTF-16", std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2), WC_E_DTDPROHIBITED},
      {"inside a comment", "<!-- <!DOCTYPE node> --><node label=\"a\"/>", S_OK},
      {"after the document element", "<node><!-- x --></node><!DOCTYPE node>", WC_E_SYNTAX},
      {"EBCDIC", std::string("\x4C\x6F\xA7\x94\x93\x40", 6), MX_E_ENCODING},
  };
  for (const Case& c : cases) {
    OwnedPtr<Chain> read;
    EXPECT_EQ(c.expected, Parse(c.xml, &read)) << c.name;
  }
}

}  // namespace
