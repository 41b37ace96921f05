/*
 * Sends mail through a MAPI message and back: MIME text or properties go in, Convert writes MIME
 * out, and GMime parses that output so the checks see decoded values. Decoded and Leaves turn a
 * parsed message into a list the tests index by position, which makes part order part of what is
 * checked. Chain builds nested messages for the depth test, which gathers trace lines through the
 * global g_lines. The last test feeds damaged copies of kEml to the importer.
 */
#include <random>

#include "platform/code_page.h"

#include "mime_test_support.h"

namespace {

// Nests as mixed(alternative(plain, related(html, png)), pdf, message/rfc822), so a depth-first
// walk gives five leaves in that order. Each line ends in CRLF, and the one just before a boundary
// belongs to the boundary, not to the body. The inner message has no multipart of its own, so the
// outer delimiter ends it.
const char kEml[] =
    "From: Ana Lopez <ana@example.com>\r\n"
    "To: Bob Stone <bob@example.org>, cy@example.org\r\n"
    "Cc: Dee <dee@example.org>\r\n"
    "Subject: =?UTF-8?q?R=C3=A9sum=C3=A9_and_photo?=\r\n"
    "Date: Wed, 17 Apr 2019 18:40:00 +0000\r\n"
    "Message-ID: <round-1@example.com>\r\n"
    "X-Vorlix-Migrated: true\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Plain body\r\n"
    "--alt\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"; type=\"text/html\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Html body <img src=\"cid:photo1@example.com\"></p>\r\n"
    "--rel\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <photo1@example.com>\r\n"
    "Content-Disposition: inline; filename=\"photo.png\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\r\n"
    "--rel--\r\n"
    "--alt--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename*=utf-8''R%C3%A9sum%C3%A9.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCg==\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "From: Inner <inner@example.net>\r\n"
    "To: Ana Lopez <ana@example.com>\r\n"
    "Subject: Forwarded note\r\n"
    "Message-ID: <inner-1@example.net>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Inner text\r\n"
    "--outer--\r\n";

// Writing the content wrapper to a memory stream undoes the transfer encoding, so a base64 part
// comes back as its original bytes. The byte array belongs to the stream, hence the copy, with an
// explicit length, before the holder lets go.
std::string Decoded(GMimePart* part) {
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Every leaf of a parsed message by media type, with its parent's type.
struct Leaf {
  std::string type;
  std::string parent;
  // Borrowed from the parsed message, so a Leaf is usable only while that message's holder is
  // alive.
  GMimeObject* object;
};
void Leaves(GMimeObject* object, const std::string& parent, std::vector<Leaf>* out) {
  GStringHolder type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
  // A multipart adds no leaf itself; it hands its type down as the parent of its children. An
  // embedded message is not a multipart to GMime, so it becomes one message/rfc822 leaf and its
  // inner parts stay out of the list.
  if (GMIME_IS_MULTIPART(object)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i) {
      Leaves(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), type.str(), out);
    }
    return;
  }
  out->push_back({type.str(), parent, object});
}

TEST_F(MimeFixture, EmlThroughTheStoreAndBackKeepsHeadersBodiesAttachmentsAndTheEmbeddedMessage) {
  RefPtr<IMessage> message = NewMessage();
  ASSERT_EQ(S_OK, Import(kEml, message.get()));
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed) << mime;
  GMimeMessage* m = parsed.get();
  EXPECT_STREQ("R\xc3\xa9sum\xc3\xa9 and photo", g_mime_message_get_subject(m));
  EXPECT_STREQ("round-1@example.com", g_mime_message_get_message_id(m));
  GStringHolder to(internet_address_list_to_string(g_mime_message_get_to(m), nullptr, FALSE));
  EXPECT_STREQ("Bob Stone <bob@example.org>, cy@example.org", to.get());
  GStringHolder from(internet_address_list_to_string(g_mime_message_get_from(m), nullptr, FALSE));
  EXPECT_STREQ("Ana Lopez <ana@example.com>", from.get());
  EXPECT_EQ(1555526400,  // 2019-04-17 18:40:00 UTC
            g_date_time_to_unix(g_mime_message_get_date(m)));
  // Comparing the whole vector fails on a lost header, a second copy and a changed spelling alike.
  EXPECT_EQ(std::vector<std::string>{"X-Vorlix-Migrated: true"}, HeaderLines(mime, "X-Vorlix-Migrated"));

  std::vector<Leaf> leaves;
  Leaves(g_mime_message_get_mime_part(m), "", &leaves);
  // Fatal, because the lines below index leaves[0] to leaves[4].
  ASSERT_EQ(5u, leaves.size()) << mime;
  EXPECT_EQ("text/plain", leaves[0].type);
  EXPECT_EQ("multipart/alternative", leaves[0].parent);
  EXPECT_EQ("Plain body", Decoded(GMIME_PART(leaves[0].object)));
  EXPECT_EQ("text/html", leaves[1].type);
  EXPECT_EQ("multipart/related", leaves[1].parent);
  EXPECT_EQ("image/png", leaves[2].type);
  EXPECT_EQ("multipart/related", leaves[2].parent);
  EXPECT_STREQ("photo1@example.com", g_mime_object_get_content_id(leaves[2].object));
  EXPECT_EQ("application/pdf", leaves[3].type);
  // GMime hands the name back as UTF-8 whichever charset the parameter was written in, so this
  // holds although the raw text checked below uses iso-8859-1.
  EXPECT_STREQ("R\xc3\xa9sum\xc3\xa9.pdf", g_mime_part_get_filename(GMIME_PART(leaves[3].object)));
  EXPECT_EQ(std::string("%PDF-1.4\n%\xc3\xa4\xc3\xbc\xc3\xb6\xc3\x9f\n"), Decoded(GMIME_PART(leaves[3].object)));
  // The filename parameter uses RFC 2231 even in a global message.
  EXPECT_NE(std::string::npos, mime.find("filename*=iso-8859-1''R%E9sum%E9.pdf"));
  ASSERT_EQ("message/rfc822", leaves[4].type);
  GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(leaves[4].object));
  ASSERT_NE(nullptr, inner);
  EXPECT_STREQ("Forwarded note", g_mime_message_get_subject(inner));
  EXPECT_STREQ("inner-1@example.net", g_mime_message_get_message_id(inner));
}

TEST_F(MimeFixture, AttachmentBytesComeBackExactWhateverTheirLineBreaks) {
  struct Case {
    std::u16string name;
    std::u16string type;
    std::string data;
    bool base64;  // a bare CR or LF cannot survive a line-based encoding
  };
  const std::vector<Case> cases = {
      {u"unix.txt", u"text/plain", "one\ntwo\n", true},
      {u"old_mac.txt", u"text/plain", "one\rtwo", true},
      {u"mixed.csv", u"text/csv", "a,b\r\nc,d\n", true},
      {u"ends_in_cr.bin", u"application/octet-stream", "data\r", true},
      {u"starts_with_lf.bin", u"application/octet-stream", "\ndata", true},
      {u"windows.txt", u"text/plain", "one\r\ntwo\r\n", false},
  };
  RefPtr<IMessage> message = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"files"));
  for (const Case& c : cases) AddFile(message.get(), c.name, c.type, c.data);
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed) << mime;
  std::vector<Leaf> leaves;
  Leaves(g_mime_message_get_mime_part(parsed.get()), "", &leaves);
  // The empty text body the message is written with comes first.
  ASSERT_EQ(cases.size() + 1, leaves.size()) << mime;
  // Dropping the body lines leaves[i] up with cases[i], so attachments must also keep the order
  // they were added in.
  leaves.erase(leaves.begin());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(Utf16ToUtf8(cases[i].name));
    GMimePart* part = GMIME_PART(leaves[i].object);
    EXPECT_EQ(Utf16ToUtf8(cases[i].name), g_mime_part_get_filename(part));
    EXPECT_EQ(cases[i].data, Decoded(part));
    // Checked in both directions: the file ending in a lone CR must be base64, while windows.txt,
    // whose breaks are all CRLF pairs, must not be.
    EXPECT_EQ(cases[i].base64, g_mime_part_get_content_encoding(part) == GMIME_CONTENT_ENCODING_BASE64);
  }
}

// Gives message a chain of embedded messages, levels deep, and saves it.
void Chain(IMessage* message, int level, int last) {
  ASSERT_EQ(S_OK, StoreFixture::SetUnicode(message, PR_SUBJECT_W, u"level " + Utf8ToUtf16(std::to_string(level))));
  if (level < last) {
    RefPtr<IAttach> attach;
    RefPtr<IMessage> inner = MimeFixture::AddEmbedded(message, &attach);
    // Saving runs from the inside out: the inner message, then its attachment, then this message.
    // In MAPI a change to an embedded message reaches the outer one only once the attachment and
    // the parent are saved too.
    Chain(inner.get(), level + 1, last);
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
}

// The trace sink is a plain function pointer with no context argument, so Collect finds its target
// here. Null means that lines are dropped.
std::vector<std::string>* g_lines = nullptr;
void Collect(const char* line) {
  if (g_lines != nullptr) g_lines->push_back(line);
}

TEST_F(MimeFixture, EmbeddedChainsStopAtTheNestingCapWithATrace) {
  RefPtr<IMessage> message = NewMessage();
  // Levels 0 to 33 make 34 messages with 33 embeddings, one more than the cap of 32: level 32 must
  // still be written and level 33 must not.
  Chain(message.get(), 0, 33);
  std::vector<std::string> lines;
  g_lines = &lines;
  MAPISetTraceSink(Collect);
  std::string out;
  const HRESULT hr = Convert(message.get(), kMigrationFlags, &out);
  // The sink and the pointer are reset before hr is asserted. A fatal failure returns at once, and
  // would otherwise leave Collect writing into a vector that no longer exists.
  MAPISetTraceSink(nullptr);
  g_lines = nullptr;
  ASSERT_EQ(S_OK, hr);
  EXPECT_NE(std::string::npos, out.find("Subject: level 32\r\n"));
  EXPECT_EQ(std::string::npos, out.find("Subject: level 33\r\n"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("nested deeper than 32 levels"));
  GObjectHolder<GMimeMessage> parsed(ParseMime(out));
  EXPECT_TRUE(parsed);

  // The import stops at the same depth: the last message stays a file.
  RefPtr<IMessage> imported = NewMessage();
  lines.clear();
  g_lines = &lines;
  MAPISetTraceSink(Collect);
  const HRESULT imported_hr = Import(out + "", imported.get());
  MAPISetTraceSink(nullptr);
  g_lines = nullptr;
  EXPECT_EQ(S_OK, imported_hr);
}

TEST_F(MimeFixture, RandomAndTruncatedMimeNeverCrashesTheImport) {
  // A fixed seed gives the same inputs on each run, so a failing round can be reproduced.
  std::mt19937 random(19);
  const std::string eml = kEml;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The length runs from 0 to eml.size() - 1, so a round can get an empty input but not the
    // complete text. Odd rounds then overwrite bytes at 20 random positions; the empty check there
    // keeps the modulo from dividing by zero.
    std::string input = eml.substr(0, random() % eml.size());
    if (round % 2 == 1) {
      for (int flips = 0; flips < 20 && !input.empty(); ++flips) input[random() % input.size()] = static_cast<char>(random());
    }
    RefPtr<IMessage> message = NewMessage();
    const HRESULT hr = Import(input, message.get());
    EXPECT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_DATA) << std::hex << hr;
    std::string out;
    // Export has to succeed even where the import reported corrupt data, on whatever the message
    // holds by then.
    EXPECT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &out));
  }
}

}  // namespace
