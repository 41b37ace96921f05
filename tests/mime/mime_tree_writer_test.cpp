// The MIME tree writer against GMime's own writer: a tree of parts with the
// headers, content and boundaries of a GMime tree must come out as the bytes
// GMime writes for that tree, for every transfer encoding, line break mix,
// content length around the base64 line, and nesting of multiparts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_tree_writer.h"

namespace tree_writer_test {

// Builds trees of GMime objects, copies each into the converter's MimeNode form, writes both and
// demands the same bytes. Header text and decoded content are taken from the GMime tree, so a
// difference points at transfer encoding, line breaks or boundaries. TextLeaf wraps its bytes as
// not yet encoded, and the encoding set on the part is applied when it is written. The builders
// return a reference the caller owns, which goes either into a GObjectHolder or to AddChild. The
// node is a snapshot, so a part must be complete before NodeOf sees it.
GMimePart* TextLeaf(const char* type, const char* subtype, const std::string& bytes, GMimeContentEncoding encoding) {
  GMimePart* part = g_mime_part_new_with_type(type, subtype);
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectHolder<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

GMimeMultipart* NewMultipart(const char* subtype, const char* boundary) {
  auto* multipart = static_cast<GMimeMultipart*>(g_object_new(GMIME_TYPE_MULTIPART, nullptr));
  GMimeContentType* type = g_mime_content_type_new("multipart", subtype);
  g_mime_object_set_content_type(GMIME_OBJECT(multipart), type);
  // The multipart holds its own reference to the content type by now, so the local one is dropped.
  g_object_unref(type);
  // GMime would make up a random boundary otherwise. It is kept as a parameter of the content
  // type, so it has to be set after the type; the other way round it would be lost.
  g_mime_multipart_set_boundary(multipart, boundary);
  return multipart;
}

// Gives the child away: the multipart takes its own reference and the caller's is dropped. The
// child pointer stays usable only as long as the multipart lives.
void AddChild(GMimeMultipart* multipart, GMimeObject* child) {
  g_mime_multipart_add(multipart, child);
  g_object_unref(child);
}

std::string HeadersOf(GMimeObject* object) {
  FormatOptionsHolder format;
  GStringHolder headers(g_mime_object_get_headers(object, format.get()));
  std::string out;
  // GMime's header text has bare LF line ends, while the converter's nodes carry CRLF.
  AppendWithCrlf(headers.get(), std::strlen(headers.get()), &out);
  return out;
}

// The converter's tree of the GMime tree: the same headers, boundaries and
// content bytes.
MimeNode NodeOf(GMimeObject* object) {
  MimeNode node;
  node.headers = HeadersOf(object);
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    node.kind = MimeNode::Kind::kMultipart;
    node.boundary = g_mime_multipart_get_boundary(multipart);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      // The part is borrowed from the multipart, so nothing is released here. Children are
      // appended in their own order, which decides the order of the output.
      node.children.push_back(NodeOf(g_mime_multipart_get_part(multipart, i)));
    }
    return node;
  }
  // Whatever is not a multipart is treated as a plain part. An embedded message does not fit that,
  // so the test for one fills in its nodes by hand.
  node.content = DecodedPartBytes(GMIME_PART(object));
  node.encoding = g_mime_part_get_content_encoding(GMIME_PART(object));
  return node;
}

// Writes the node behind a six-byte marker, which proves that AppendMimeNode adds to the output
// and leaves alone what was there. The size estimate is checked on the same occasion, so every
// tree written here tests it too.
std::string WrittenByUs(const MimeNode& node) {
  std::string out = "kept: ";
  AppendMimeNode(node, &out);
  EXPECT_EQ(out.compare(0, 6, "kept: "), 0) << "what was in the output before is kept";
  // What the output reserves beforehand holds the text, and not many times over.
  const size_t written = out.size() - 6;
  const size_t estimate = EstimatedMimeSize(node);
  EXPECT_GE(estimate, written);
  // The slack is an eighth of the text plus 64 KiB: for 8000 bytes written the estimate may be at
  // most 8000 + 1000 + 65536 = 74536.
  EXPECT_LE(estimate, written + written / 8 + (size_t{64} << 10));
  return out.substr(6);
}

std::string WrittenByGMime(GMimeObject* object) {
  FormatOptionsHolder format;
  return WriteGMimeObject(object, format.get());
}

// The same size and seed give the same bytes each time. Every byte value can occur, including
// zero, CR and LF, so nothing may treat the data as text.
std::string NoiseBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class MimeTreeWriter : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGMimeInitialized(); }
};

TEST_F(MimeTreeWriter, LeavesComeOutAsGMimeWritesThem) {
  struct Case {
    const char* what;
    std::string bytes;
    GMimeContentEncoding encoding;
  };
  // A base64 line of 76 characters holds 57 bytes, hence the sizes 56, 57 and 58. 57 * 40 + 1
  // leaves one byte over after the groups of three and ends in two padding signs; 57 * 3 + 2
  // leaves two bytes and ends in one.
  const std::vector<Case> cases = {
      {"empty 7bit", "", GMIME_CONTENT_ENCODING_7BIT},
      {"empty base64", "", GMIME_CONTENT_ENCODING_BASE64},
      {"empty quoted-printable", "", GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
      {"bare LF, no final line break", "one\ntwo\nthree", GMIME_CONTENT_ENCODING_7BIT},
      {"CRLF kept, lone CR left", "a\r\nb\rc\r\r\n\n\nd\r", GMIME_CONTENT_ENCODING_7BIT},
      {"starts with a line break", "\nfirst\r\n", GMIME_CONTENT_ENCODING_8BIT},
      {"quoted-printable long line", std::string(200, 'q') + "=\t \n" + std::string(3, '\xE9') + "\r\nend",
       GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
      {"quoted-printable trailing space", "space at end \nand tab\t\n", GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE},
      {"base64 one byte", "x", GMIME_CONTENT_ENCODING_BASE64},
      {"base64 one line less a byte", NoiseBytes(56, 1), GMIME_CONTENT_ENCODING_BASE64},
      {"base64 one full line", NoiseBytes(57, 2), GMIME_CONTENT_ENCODING_BASE64},
      {"base64 a line and a byte", NoiseBytes(58, 3), GMIME_CONTENT_ENCODING_BASE64},
      {"base64 many lines, both paddings", NoiseBytes(57 * 40 + 1, 4), GMIME_CONTENT_ENCODING_BASE64},
      {"base64 many lines, one padding", NoiseBytes(57 * 3 + 2, 5), GMIME_CONTENT_ENCODING_BASE64},
      {"base64 large", NoiseBytes(300 * 1024 + 7, 6), GMIME_CONTENT_ENCODING_BASE64},
      {"binary default encoding", NoiseBytes(999, 7), GMIME_CONTENT_ENCODING_DEFAULT},
  };
  for (const Case& c : cases) {
    GObjectHolder<GMimePart> part(TextLeaf("application", "octet-stream", c.bytes, c.encoding));
    // The name needs encoding, quoting and folding at once. It is set before NodeOf copies the
    // headers, so both outputs carry the same text.
    g_mime_part_set_filename(part.get(), "Résumé of a long name, with spaces and \"quotes\".bin");
    g_mime_object_set_content_id(GMIME_OBJECT(part.get()), "part@example.com");
    EXPECT_EQ(WrittenByUs(NodeOf(GMIME_OBJECT(part.get()))), WrittenByGMime(GMIME_OBJECT(part.get()))) << c.what;
  }
}

TEST_F(MimeTreeWriter, Base64OfEverySizeAroundItsLinesComesOutAsGMimeWritesIt) {
  // Base64 is written six bytes at a time while eight can be read: every
  // size of the last word of a line and of the data, over two lines.
  for (size_t size = 1; size <= 2 * 57 + 9; ++size) {
    // The sizes go up to 2 * 57 + 9 = 123, nine bytes into a third line. The seed depends on the
    // size, so each round has different data.
    GObjectHolder<GMimePart> part(
        TextLeaf("application", "octet-stream", NoiseBytes(size, static_cast<unsigned>(100 + size)), GMIME_CONTENT_ENCODING_BASE64));
    EXPECT_EQ(WrittenByUs(NodeOf(GMIME_OBJECT(part.get()))), WrittenByGMime(GMIME_OBJECT(part.get()))) << size;
  }
}

TEST_F(MimeTreeWriter, NestedMultipartsComeOutAsGMimeWritesThem) {
  // The tree is mixed(alternative(plain, related(html, png)), an empty mixed, an empty text). It
  // puts multiparts inside others three deep, and places parts without content between boundaries.
  GObjectHolder<GMimeMultipart> mixed(NewMultipart("mixed", "=_outer"));
  GMimeMultipart* alternative = NewMultipart("alternative", "=_alt");
  // This text has no final line break, so the break before the next boundary has to come from the
  // multipart's writer.
  AddChild(alternative, GMIME_OBJECT(TextLeaf("text", "plain", "plain body without a final break", GMIME_CONTENT_ENCODING_7BIT)));
  GMimeMultipart* related = NewMultipart("related", "=_rel");
  // Set while the pointer is still owned here, and before the headers are copied.
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "text/html");
  AddChild(related, GMIME_OBJECT(TextLeaf("text", "html", "<p>body</p>\n", GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)));
  AddChild(related, GMIME_OBJECT(TextLeaf("image", "png", NoiseBytes(100, 8), GMIME_CONTENT_ENCODING_BASE64)));
  AddChild(alternative, GMIME_OBJECT(related));
  AddChild(mixed.get(), GMIME_OBJECT(alternative));
  AddChild(mixed.get(), GMIME_OBJECT(NewMultipart("mixed", "=_empty")));
  AddChild(mixed.get(), GMIME_OBJECT(TextLeaf("text", "plain", "", GMIME_CONTENT_ENCODING_7BIT)));
  EXPECT_EQ(WrittenByUs(NodeOf(GMIME_OBJECT(mixed.get()))), WrittenByGMime(GMIME_OBJECT(mixed.get())));

  // A multipart without children again, this time as the root, with no outer boundary around it.
  GObjectHolder<GMimeMultipart> empty(NewMultipart("mixed", "=_none"));
  EXPECT_EQ(WrittenByUs(NodeOf(GMIME_OBJECT(empty.get()))), WrittenByGMime(GMIME_OBJECT(empty.get())));
}

// An embedded message given as text comes out as GMime wrote the same
// message parsed into parts, which is how it went out before.
TEST_F(MimeTreeWriter, AMessageGivenAsTextComesOutAsItsParsedForm) {
  const std::string text =
      "From: Ana <ana@example.com>\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"=_in\"\r\n\r\n--=_in\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n--=_in--\r\n";
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectHolder<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  // A failed parse gives null, and everything below needs the message, so the test stops here.
  ASSERT_TRUE(parsed);

  GObjectHolder<GMimeMultipart> theirs(NewMultipart("mixed", "=_outer"));
  // The message part takes its own reference to the parsed message, so the holder above still
  // releases its own.
  GMimeMessagePart* parsed_part = g_mime_message_part_new_with_message("rfc822", parsed.get());
  g_mime_object_set_disposition(GMIME_OBJECT(parsed_part), "attachment");
  AddChild(theirs.get(), GMIME_OBJECT(parsed_part));

  // This multipart stays empty and serves only for its header text. It has the subtype and
  // boundary of the GMime tree, so the two headers agree.
  GObjectHolder<GMimeMultipart> outer(NewMultipart("mixed", "=_outer"));
  MimeNode ours;
  ours.kind = MimeNode::Kind::kMultipart;
  ours.headers = HeadersOf(GMIME_OBJECT(outer.get()));
  ours.boundary = "=_outer";
  MimeNode text_part;
  text_part.kind = MimeNode::Kind::kMessageText;
  // The part belongs to the multipart by now, which is still alive, so the borrowed pointer may be
  // used.
  text_part.headers = HeadersOf(GMIME_OBJECT(parsed_part));
  // The content is the whole message as text, inner headers and boundaries included, and not a
  // tree of child nodes.
  text_part.content = text;
  ours.children.push_back(text_part);

  const std::string written = WrittenByUs(ours);
  EXPECT_EQ(written, WrittenByGMime(GMIME_OBJECT(theirs.get())));
  // The message text must also appear unchanged in the output, which equality with GMime alone
  // would not say.
  EXPECT_NE(written.find(text), std::string::npos);
}

TEST(AppendWithCrlf, MakesEveryLineEndACrlf) {
  // In the fifth case the first CR stays alone, the CRLF after it is kept, and the last LF gets a
  // CR of its own. A CR with no LF behind it is never completed.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\n", "\r\n"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb\n", "a\r\nb\r\n"},
      {"\r\r\n\n", "\r\r\n\r\n"},
      {"lone\rcr", "lone\rcr"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendWithCrlf(c.in.data(), c.in.size(), &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // A CR at the end of what was written before pairs with a leading LF.
  std::string out = "x\r";
  // A CRLF may be split over two calls. Looking only at the bytes passed in would give x, CR, CR,
  // LF, y.
  AppendWithCrlf("\ny", 2, &out);
  EXPECT_EQ(out, "x\r\ny");
}

}  // namespace tree_writer_test
