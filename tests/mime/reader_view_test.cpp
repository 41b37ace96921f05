// What a mail reader sees in a written message: display names with RFC 5322
// specials, text that looks like an encoded word, bodies with lone CRs,
// embedded messages with raw UTF-8 headers, and the crafted PST that holds
// the first two. Read back with GMime and with Python's email package.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "mapi/mime/mapi_to_mime.h"
#include "mapi/mime/mime_tree_writer.h"
#include "mapi/pst/pst_provider.h"
#include "mime_test_support.h"

// Each test builds or opens MAPI messages, has them converted to MIME text, and checks that text
// both as written and as parsed back by GMime in this process. Three of the tests also hand the
// text to ReadWithPython, which writes it to files, runs a Python child over them and turns the
// printed lines into one PythonView per message, in input order. GMime results go through helpers
// that return marker strings such as "(no address)" where nothing was found, so a missing part
// shows up as a failed comparison. The files have fixed names in the fixture's folder, so a later
// run in the same test replaces those of an earlier one.
extern char** environ;

namespace reader_view {
namespace {

// Conversions with these flags may leave raw UTF-8 in headers. The tests set them against plain
// CCSF_SMTP, where the names test demands output that is ASCII throughout.
constexpr ULONG kGlobalFlags = MimeFixture::kMigrationFlags;

// Decodes, not encodes: each pair of hex digits becomes one byte, so "c3a9" gives the two bytes of
// é. An empty string gives an empty one, a last odd digit is dropped, and a pair that does not
// begin like a hex number makes std::stoi throw.
std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// How Python's email package (its default policy) reads a message: one line
// per field, "key value...", each value as hex of its UTF-8 bytes. The
// defects it reports come as "defect <class name>".
const char kPythonReader[] = R"(
import sys, email, email.policy
def put(key, *values):
    print(key, *[v.encode('utf-8', 'surrogateescape').hex() for v in values])
for name in sys.argv[1:]:
    print('message')
    m = email.message_from_bytes(open(name, 'rb').read(), policy=email.policy.default)
    for d in m.defects:
        print('defect', type(d).__name__)
    for h in ('from', 'to', 'cc'):
        v = m[h]
        if v is None:
            continue
        for d in v.defects:
            print('defect', type(d).__name__)
        for a in v.addresses:
            put(h, a.display_name, a.addr_spec)
    for h in ('subject', 'x-note'):
        if m[h] is not None:
            put(h, str(m[h]))
    body = m.get_body(('plain',))
    if body is not None:
        put('text', body.get_content().replace('\r\n', '\n'))
)";

// One message as the Python reader printed it. Address fields hold {display name, address}, the
// other fields a single value. The map is a multimap because a message with two To addresses
// prints two "to" lines.
struct PythonView {
  std::multimap<std::string, std::vector<std::string>> fields;
  std::vector<std::string> defects;
  // An absent key gives an empty vector, which differs from a field present but empty. When a key
  // occurs more than once, the entry that find returns is unspecified, so use this only for keys
  // that occur once.
  std::vector<std::string> Field(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::vector<std::string>{} : it->second;
  }
};

// Runs the reader once over the messages, each written to a file of the
// folder; their views in order.
std::vector<PythonView> ReadWithPython(const std::filesystem::path& folder, const std::vector<std::string>& mimes) {
  std::vector<PythonView> views;
  // With -c, Python puts "-c" itself in sys.argv[0], so the script's sys.argv[1:] starts at the
  // first message file.
  std::vector<std::string> args = {"python3", "-c", kPythonReader};
  for (size_t i = 0; i < mimes.size(); ++i) {
    const std::filesystem::path eml = folder / ("read" + std::to_string(i) + ".eml");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts. Binary mode keeps the CRLFs exactly as the converter wrote them.
    std::ofstream(eml, std::ios::binary) << mimes[i];
    args.push_back(eml.string());
  }
  const std::filesystem::path out = folder / "read.out";
  // Truncation matters when the function runs again in the same folder: lines left from an
  // earlier, longer output would otherwise be read as part of this one.
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(out_fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected. A Python traceback still goes to the test's own standard
  // error and does not mix with the lines parsed below.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here until
  // the spawn. The closing null is how the child finds the end of the list.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // Returns an error number directly rather than through errno. Zero means only that a child
  // exists; whether the script worked is known from its exit status.
  const int spawned = posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  EXPECT_EQ(0, spawned);
  // No child, so nothing to wait for. The result stays empty here, without the padding done at the
  // end: loops over the views then do nothing, and at(0) throws.
  if (spawned != 0) return views;
  int status = 0;
  ::waitpid(child, &status, 0);
  // The wait comes before the output is opened, so the file is whole by then. An uncaught
  // exception in the script ends it with a non-zero status and fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, word;
    words >> key;
    if (key == "message") {
      views.emplace_back();
      continue;
    }
    // Output before the first "message" line belongs to no view.
    if (views.empty()) continue;
    PythonView& view = views.back();
    std::vector<std::string> values;
    while (words >> word) values.push_back(key == "defect" ? word : Hex(word));
    if (key == "defect") {
      view.defects.push_back(values.empty() ? "" : values[0]);
    } else {
      // An empty value prints as nothing: keep its place.
      while (values.size() < 2 && (key == "from" || key == "to" || key == "cc")) values.insert(values.begin(), "");
      // An empty subject or body prints its key alone. One empty string records that the field was
      // there.
      if (values.empty()) values.push_back("");
      view.fields.emplace(key, values);
    }
  }
  EXPECT_EQ(mimes.size(), views.size());
  // Pads with empty views if the script stopped early, and cuts any surplus, so callers can index
  // their own parallel lists by view number. A padded view has no fields and fails the callers'
  // comparisons.
  views.resize(mimes.size());
  return views;
}

// A missing list or an index past its end gives "(no address)", while an address without a display
// name gives an empty string, so the two cases stay apart in a failure.
std::string NameOf(InternetAddressList* list, int index) {
  if (list == nullptr || index >= internet_address_list_length(list)) return "(no address)";
  const char* name = internet_address_get_name(internet_address_list_get_address(list, index));
  return name != nullptr ? name : "";
}

// The cast to a mailbox holds only for mailbox addresses. A group has members instead of an
// address of its own, so it is answered with a marker first.
std::string AddrOf(InternetAddressList* list, int index) {
  if (list == nullptr || index >= internet_address_list_length(list)) return "(no address)";
  InternetAddress* address = internet_address_list_get_address(list, index);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return "(group)";
  return internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
}

// The decoded bytes of the first text/plain part.
std::string PlainText(GMimeObject* object) {
  // Searches depth first, and the marker "(no text)" tells the caller's loop to try the next
  // sibling. An embedded message is neither a multipart nor a plain part, so its text is never
  // taken for the outer one's.
  if (GMIME_IS_MULTIPART(object)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i) {
      const std::string text = PlainText(g_mime_multipart_get_part(GMIME_MULTIPART(object), i));
      if (text != "(no text)") return text;
    }
    return "(no text)";
  }
  if (!GMIME_IS_PART(object) || !g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", "plain")) {
    return "(no text)";
  }
  // Writing the content wrapper out undoes base64 or quoted-printable but leaves the charset
  // alone, so the result is bytes in the part's own charset.
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(object)), stream.get());
  // The array belongs to the memory stream, which the holder releases on return; the string must
  // be copied from it before that.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}
std::string PlainText(GMimeMessage* message) { return PlainText(g_mime_message_get_mime_part(message)); }

class ReaderView : public MimeFixture {
 protected:
  const std::filesystem::path& folder() const { return folder_; }
};

// Each display name goes into From, To and Cc; both readers get the name
// and the address back as they stand. Names with a special are quoted (raw
// UTF-8 inside the quotes), others are written as they were before.
TEST_F(ReaderView, DisplayNamesWithSpecialsAreQuotedAndReadBackAsWritten) {
  struct Case {
    std::u16string name;
    std::string written;  // the From line
    bool python;          // Python reads raw UTF-8 in a quoted name with a defect
  };
  // Inside quotes a backslash or a quote gets a backslash of its own, so CORP\jsmith is written
  // "CORP\\jsmith", and the C++ literal doubles each again. A comma, colon or bracket needs only
  // the quotes. The last name is encoded because a reader would otherwise decode it to "Boss".
  // Literals split after \xa9 keep the following e from being read as another hex digit.
  const Case cases[] = {
      {u"CORP\\jsmith", "From: \"CORP\\\\jsmith\" <ann@example.org>", true},
      {u"say \"hi\"", "From: \"say \\\"hi\\\"\" <ann@example.org>", true},
      {u"Smith, John", "From: \"Smith, John\" <ann@example.org>", true},
      {u"a;b", "From: \"a;b\" <ann@example.org>", true},
      {u"Re: x", "From: \"Re: x\" <ann@example.org>", true},
      {u"<boss>", "From: \"<boss>\" <ann@example.org>", true},
      {u"ann@home", "From: \"ann@home\" <ann@example.org>", true},
      {u"Ann (work)", "From: \"Ann (work)\" <ann@example.org>", true},
      {u"[team] Ann", "From: \"[team] Ann\" <ann@example.org>", true},
      {u"J. Smith", "From: \"J. Smith\" <ann@example.org>", true},
      {u"\\", "From: \"\\\\\" <ann@example.org>", true},
      {u"Ren\u00e9e \\ Z\u00fcrich", "From: \"Ren\xc3\xa9" "e \\\\ Z\xc3\xbcrich\" <ann@example.org>", false},
      {u"Ann Lee", "From: Ann Lee <ann@example.org>", true},
      {u"Ren\u00e9e", "From: Ren\xc3\xa9" "e <ann@example.org>", false},
      {u"=?utf-8?q?Boss?=", "From: =?UTF-8?Q?=3D=3Futf-8=3Fq=3FBoss=3F=3D?= <ann@example.org>", true},
  };
  // Collected so that one Python run serves all the names. python_names grows in step with it,
  // since the skipped cases make the index differ from that of cases.
  std::vector<std::string> for_python;
  std::vector<std::string> python_names;
  for (const Case& c : cases) {
    const std::string name = Utf16ToUtf8(c.name);
    SCOPED_TRACE(name);
    RefPtr<IMessage> message = NewMessage();
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"names"));
    SetSender(message.get(), c.name, u"ann@example.org");
    AddRecipients(message.get(), {{MAPI_TO, c.name, u"SMTP", u"to@example.org", u""},
                                  {MAPI_TO, u"Second", u"SMTP", u"second@example.org", u""},
                                  {MAPI_CC, c.name, u"SMTP", u"cc@example.org", u""}});
    std::string mime;
    ASSERT_EQ(S_OK, Convert(message.get(), kGlobalFlags, &mime));
    EXPECT_EQ(std::vector<std::string>{c.written}, HeaderLines(mime, "From"));
    GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(name, NameOf(g_mime_message_get_from(parsed.get()), 0));
    EXPECT_EQ("ann@example.org", AddrOf(g_mime_message_get_from(parsed.get()), 0));
    InternetAddressList* to = g_mime_message_get_to(parsed.get());
    // An unquoted comma in "Smith, John" would end an address early. The count, and "Second" in
    // its place below, show that the list kept its two entries.
    ASSERT_EQ(2, internet_address_list_length(to));
    EXPECT_EQ(name, NameOf(to, 0));
    EXPECT_EQ("to@example.org", AddrOf(to, 0));
    EXPECT_EQ("Second", NameOf(to, 1));
    EXPECT_EQ(name, NameOf(g_mime_message_get_cc(parsed.get()), 0));
    EXPECT_EQ("cc@example.org", AddrOf(g_mime_message_get_cc(parsed.get()), 0));
    if (!c.python) continue;
    for_python.push_back(mime);
    python_names.push_back(name);
  }
  const std::vector<PythonView> views = ReadWithPython(folder(), for_python);
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(python_names[i]);
    EXPECT_EQ(std::vector<std::string>{}, views[i].defects);
    // "to" is not compared here: it has two entries, and Field does not say which of them it
    // returns.
    EXPECT_EQ((std::vector<std::string>{python_names[i], "ann@example.org"}), views[i].Field("from"));
    EXPECT_EQ((std::vector<std::string>{python_names[i], "cc@example.org"}), views[i].Field("cc"));
  }

  // Without the global flag names are encoded words or quoted ASCII.
  RefPtr<IMessage> message = NewMessage();
  SetSender(message.get(), u"CORP\\jsmith", u"ann@example.org");
  AddRecipients(message.get(), {{MAPI_TO, u"=?utf-8?q?Boss?=", u"SMTP", u"to@example.org", u""},
                                {MAPI_CC, u"Ren\u00e9e, Z", u"SMTP", u"cc@example.org", u""}});
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), CCSF_SMTP, &mime));
  EXPECT_TRUE(IsAsciiText(mime));
  EXPECT_EQ(std::vector<std::string>{"From: \"CORP\\\\jsmith\" <ann@example.org>"}, HeaderLines(mime, "From"));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed);
  // The name comes back with its =? and ?= intact because the reader undoes one layer of encoding
  // only, the one added by the writer.
  EXPECT_EQ("=?utf-8?q?Boss?=", NameOf(g_mime_message_get_to(parsed.get()), 0));
  EXPECT_EQ("Ren\xc3\xa9" "e, Z", NameOf(g_mime_message_get_cc(parsed.get()), 0));
}

// A subject or header that would read as an encoded word is encoded itself,
// in whole characters, words short enough for a line; other text is
// written as before.
TEST_F(ReaderView, EncodedWordLookalikesReadBackAsWritten) {
  struct Case {
    std::u16string subject;
    ULONG flags;
  };
  // Sixty é are 120 bytes of UTF-8, more than one encoded word of at most 75 characters can carry,
  // so the long subject must be split. Its double blanks and final underscore test that split:
  // readers drop blanks between neighbouring encoded words, and in Q encoding an underscore means
  // a blank. The emoji is a surrogate pair that must stay in one piece.
  const Case cases[] = {
      {u"N12 =?utf-8?q?fake?= encoded-word lookalike", kGlobalFlags},
      {u"N12 =?utf-8?q?fake?= encoded-word lookalike", CCSF_SMTP},
      {u"glued=?ISO-8859-1?B?QQ==?=text", kGlobalFlags},
      {u"Caf\u00e9 =?utf-8?q?x?= and \u00fcber \U0001F600 " + std::u16string(60, u'\u00e9') + u"  two  blanks_",
       CCSF_SMTP},
      {u"Caf\u00e9 =?utf-8?q?x?= and \u00fcber \U0001F600 " + std::u16string(60, u'\u00e9') + u"  two  blanks_",
       kGlobalFlags},
  };
  std::vector<std::string> written;
  for (const Case& c : cases) {
    const std::string subject = Utf16ToUtf8(c.subject);
    SCOPED_TRACE(subject + (c.flags == kGlobalFlags ? " (global)" : ""));
    RefPtr<IMessage> message = NewMessage();
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, c.subject));
    // Decoded, this value would read "not decoded" with a blank. The underscore and the =? found
    // later prove that it was taken literally.
    SetInternetHeader(message.get(), u"X-Note", "=?utf-8?q?not_decoded?=");
    std::string mime;
    ASSERT_EQ(S_OK, Convert(message.get(), c.flags, &mime));
    // Holds for the global cases too: their é and emoji share a subject with a lookalike, so they
    // are encoded instead of written raw.
    EXPECT_TRUE(IsAsciiText(mime));
    // No line over 78 characters.
    for (size_t pos = 0, eol = 0; pos < mime.size(); pos = eol + 2) {
      eol = mime.find("\r\n", pos);
      // The loop steps over each CRLF, so the length compared leaves it out. Text after the last
      // CRLF would stop the test here, which means the message has to end with a line break.
      ASSERT_NE(std::string::npos, eol);
      EXPECT_LE(eol - pos, 78u) << mime.substr(pos, eol - pos);
    }
    GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(subject, std::string(g_mime_message_get_subject(parsed.get())));
    written.push_back(mime);
  }
  const std::vector<PythonView> views = ReadWithPython(folder(), written);
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(Utf16ToUtf8(cases[i].subject));
    EXPECT_EQ(std::vector<std::string>{}, views[i].defects);
    EXPECT_EQ(std::vector<std::string>{Utf16ToUtf8(cases[i].subject)}, views[i].Field("subject"));
    EXPECT_EQ(std::vector<std::string>{"=?utf-8?q?not_decoded?="}, views[i].Field("x-note"));
  }
  // Text with "=?" that no reader decodes stays as it is.
  RefPtr<IMessage> message = NewMessage();
  // An encoded word needs a charset, an encoding and text between =? and ?=, with no blank inside.
  // Here those marks occur but never form one.
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"Is 2+2=? or =?x? or ?= then"));
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kGlobalFlags, &mime));
  EXPECT_EQ(std::vector<std::string>{"Subject: Is 2+2=? or =?x? or ?= then"}, HeaderLines(mime, "Subject"));
}

// A body's lone CR becomes a CRLF, in text and HTML, in the middle and at
// the end; no CR or LF of the message is outside a pair.
TEST_F(ReaderView, LoneCarriageReturnsInBodiesBecomeLineBreaks) {
  // An empty html means that no HTML body is set. An empty text_read selects the long
  // quoted-printable comparison at the end of the loop.
  struct Case {
    std::u16string text;
    std::string html;
    std::string text_read;  // the decoded text part
  };
  // In the third case each leading CR becomes a CRLF of its own, while the closing "\r\r\n" is one
  // lone CR followed by a proper pair: two line breaks, not three. The fourth shows a lone LF
  // being paired as well.
  const Case cases[] = {
      {u"line one\rline two\r\nline three", "", "line one\r\nline two\r\nline three"},
      {u"ends in CR\r", "", "ends in CR\r\n"},
      {u"\r\rtwo before\r\r\n", "", "\r\n\r\ntwo before\r\n\r\n"},
      {u"mixed\nLF\rCR", "<p>a\rb</p>\r", "mixed\r\nLF\r\nCR"},
      {u"caf\u00e9\rcr\u00e8me " + std::u16string(300, u'x'), "<p>\u00e9\r</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    RefPtr<IMessage> message = NewMessage();
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"breaks"));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, c.text));
    if (!c.html.empty()) SetBinary(message.get(), PR_BODY_HTML, c.html);
    std::string mime;
    ASSERT_EQ(S_OK, Convert(message.get(), kGlobalFlags, &mime));
    // Looks at the bytes as written, HTML part included. A CR hidden as =0D in quoted-printable
    // text would not show here, so the decoded text is compared as well.
    EXPECT_FALSE(HasBareLineBreak(mime)) << mime;
    GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
    ASSERT_TRUE(parsed);
    if (!c.text_read.empty()) {
      EXPECT_EQ(c.text_read, PlainText(parsed.get()));
    } else {
      // A long line in UTF-8 goes quoted-printable; its CR comes back paired.
      EXPECT_EQ(Utf16ToUtf8(u"caf\u00e9\r\ncr\u00e8me " + std::u16string(300, u'x')), PlainText(parsed.get()));
    }
  }
}

// An embedded message whose headers hold raw UTF-8 (a global message)
// sits in an 8bit part; an ASCII one and one written without the global
// flag declare nothing, as before.
TEST_F(ReaderView, EmbeddedMessageWithUtf8HeadersIsDeclared8bit) {
  struct Case {
    std::u16string subject;
    std::u16string sender;
    ULONG flags;
    bool eight_bit;
  };
  // One non-ASCII header is enough for the declaration, be it the subject or the sender. In the
  // last case both are non-ASCII, but without the global flag they are written as ASCII encoded
  // words.
  const Case cases[] = {
      {u"Caf\u00e9 menu", u"Ann", kGlobalFlags, true},
      {u"Plain menu", u"Ren\u00e9e", kGlobalFlags, true},
      {u"Plain menu", u"Ann", kGlobalFlags, false},
      {u"Caf\u00e9 menu", u"Ren\u00e9e", CCSF_SMTP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.subject));
    RefPtr<IMessage> message = NewMessage();
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"outer"));
    ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, u"see the forwarded note"));
    RefPtr<IAttach> attach;
    RefPtr<IMessage> inner = AddEmbedded(message.get(), &attach);
    ASSERT_TRUE(inner);
    ASSERT_EQ(S_OK, SetUnicode(inner.get(), PR_SUBJECT_W, c.subject));
    SetSender(inner.get(), c.sender, u"renee@example.org");
    // Every case has an é in the inner body, including those that expect no declaration, so the
    // result depends on the headers alone.
    ASSERT_EQ(S_OK, SetUnicode(inner.get(), PR_BODY_W, u"inner \u00e9 text"));
    // Saved from the inside out: the embedded message's changes reach the attachment only through
    // its own save, and the attachment's reach the outer message only when it is saved in turn.
    ASSERT_EQ(S_OK, inner->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    std::string mime;
    ASSERT_EQ(S_OK, Convert(message.get(), c.flags, &mime));
    const size_t part = mime.find("Content-Type: message/rfc822\r\n");
    ASSERT_NE(std::string::npos, part);
    // Runs from the Content-Type line up to the blank line and leaves out the CRLF of the last
    // header. The 8bit line, searched for with its CRLF, therefore matches only if it comes after
    // Content-Type and another header follows it.
    const std::string part_headers = mime.substr(part, mime.find("\r\n\r\n", part) - part);
    EXPECT_EQ(c.eight_bit, part_headers.find("Content-Transfer-Encoding: 8bit\r\n") != std::string::npos)
        << part_headers;
    EXPECT_EQ(std::string::npos, part_headers.find("Content-Transfer-Encoding: 7bit"));
    GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
    ASSERT_TRUE(parsed);
    GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
    ASSERT_TRUE(GMIME_IS_MULTIPART(body));
    ASSERT_EQ(2, g_mime_multipart_get_count(GMIME_MULTIPART(body)));
    // Child 0 is the outer text body, child 1 the attached message.
    GMimeObject* embedded = g_mime_multipart_get_part(GMIME_MULTIPART(body), 1);
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(embedded));
    GMimeMessage* read = g_mime_message_part_get_message(GMIME_MESSAGE_PART(embedded));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(Utf16ToUtf8(c.subject), std::string(g_mime_message_get_subject(read)));
    EXPECT_EQ(Utf16ToUtf8(c.sender), NameOf(g_mime_message_get_from(read), 0));
  }
}

// The crafted PST: its sender's account name comes out quoted, its body's
// lone CR as a line break, and both readers see what Outlook shows.
TEST_F(ReaderView, CraftedPstMailsReadBackWithTheirSenderAndWholeLineBreaks) {
  const std::filesystem::path pst = folder() / "backslash-and-bare-cr.pst";
  const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
  // The environment variable, when set, takes precedence over the directory compiled in under the
  // same name. The test opens its own owner-writable copy, so the shared fixture is left alone;
  // copy_file throws if the copy already exists.
  std::filesystem::copy_file(std::filesystem::path(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) / "pst" /
                                 "crafted" / "backslash-and-bare-cr.pst",
                             pst);
  std::filesystem::permissions(pst, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  RefPtr<IMSProvider> provider;
  ASSERT_EQ(S_OK, MSProviderInit(kPstProviderVersion, provider.Receive()));
  const std::string path = pst.string();
  SPropValue section{};
  section.ulPropTag = PR_PST_PATH_A;
  // The property borrows the characters of path, so path has to be a named string that lives
  // through Logon. The cast is there only because lpszA is not const.
  section.Value.lpszA = const_cast<char*>(path.c_str());
  RefPtr<IMsgStore> store;
  ASSERT_EQ(S_OK, provider->Logon(1, &section, 0, store.Receive()));

  // Every message of every folder below the subtree.
  std::vector<RefPtr<IMessage>> messages;
  auto open = [&](const SBinary& id, IUnknown** out) {
    ULONG type = 0;
    return store->OpenEntry(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &type, out);
  };
  // A std::function, since the lambda has to call itself by name for subfolders. Each folder gives
  // its messages first and then its child folders.
  std::function<void(IMAPIFolder*)> walk = [&](IMAPIFolder* folder) {
    for (const bool hierarchy : {false, true}) {
      std::vector<std::string> ids;
      ForEachRow(folder, hierarchy, {PR_ENTRYID}, [&](const SPropValue* row) {
        // Entry IDs are binary and may contain zero bytes, so they are copied with their length.
        // Opening and recursing start only after the table loop has ended.
        ids.emplace_back(reinterpret_cast<const char*>(row[0].Value.bin.lpb), row[0].Value.bin.cb);
      });
      for (std::string& id : ids) {
        SBinary bin{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(id.data())};
        IUnknown* opened = nullptr;
        // A failed assertion leaves only this call of walk, and the callers go on. The message
        // count checked after the walk catches what was skipped.
        ASSERT_EQ(S_OK, open(bin, &opened));
        // The object type reported by OpenEntry is not looked at; which table the ID came from
        // decides the cast.
        if (hierarchy) {
          RefPtr<IMAPIFolder> child(static_cast<IMAPIFolder*>(opened));
          walk(child.get());
        } else {
          messages.emplace_back(static_cast<IMessage*>(opened));
        }
      }
    }
  };
  LPSPropValue subtree = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &subtree));
  IUnknown* root = nullptr;
  ASSERT_EQ(S_OK, open(subtree->Value.bin, &root));
  // Freed only after the open, because the entry ID passed to it points into this buffer.
  MAPIFreeBuffer(subtree);
  RefPtr<IMAPIFolder> root_folder(static_cast<IMAPIFolder*>(root));
  walk(root_folder.get());
  ASSERT_EQ(2u, messages.size());

  // The checks on the account name and the lone CR sit inside conditions and would pass silently
  // if no message matched. The counters require exactly one match for each.
  int with_account_name = 0, with_lone_cr = 0;
  for (const RefPtr<IMessage>& message : messages) {
    MimeWriteOptions options;
    options.flags = kGlobalFlags;
    std::string mime;
    ASSERT_EQ(S_OK, MessageToMime(message.get(), options, &mime));
    EXPECT_FALSE(HasBareLineBreak(mime)) << mime;
    GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
    ASSERT_TRUE(parsed);
    const PythonView view = ReadWithPython(folder(), {mime}).at(0);
    EXPECT_EQ(std::vector<std::string>{}, view.defects);
    const std::vector<std::string> from = view.Field("from");
    ASSERT_EQ(2u, from.size()) << mime;
    // These two lines compare the readers with each other, whoever the sender is; fixed values are
    // checked only for the account name.
    EXPECT_EQ(from[0], NameOf(g_mime_message_get_from(parsed.get()), 0));
    EXPECT_EQ(from[1], AddrOf(g_mime_message_get_from(parsed.get()), 0));
    if (from[0] == "CORP\\jsmith") {
      ++with_account_name;
      EXPECT_EQ("ann@example.org", from[1]);
    }
    const std::string text = PlainText(parsed.get());
    if (text.find("line one") != std::string::npos) {
      ++with_lone_cr;
      // Position 0 means that the body starts with these lines; more text may follow.
      EXPECT_EQ(0u, text.find("line one\r\nline two\r\nline three")) << text;
      // The Python script turns CRLF into LF before printing, hence the different line ends here.
      EXPECT_EQ(0u, view.Field("text").at(0).find("line one\nline two\nline three"));
    }
  }
  EXPECT_EQ(1, with_account_name);
  EXPECT_EQ(1, with_lone_cr);
}

}  // namespace
}  // namespace reader_view
