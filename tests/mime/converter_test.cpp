/*
 * Converts messages built in memory to MIME and checks the result both as raw bytes and as GMime
 * parses it back. Most tests fill a message through the fixture's setters, run the conversion with
 * a set of flags and then pick out header lines or parts. Expected bytes can be fixed because
 * generated boundaries and message ids use counted tokens that start again at 1 for each
 * conversion. Trace lines are caught through a process-wide sink, so a collector has to be alive
 * while the conversion runs. The last test instead creates the converter by class id from a
 * library loaded at run time.
 */
#include <dlfcn.h>

#include <fstream>
#include <mutex>

#include "mime_test_support.h"
#include "mapi/mime/mime_header_text.h"
#include "platform/class_objects.h"

namespace {

// Counted in units of 100 ns since 1601: 13,200,000,000 seconds, less the 11,644,473,600 seconds
// up to 1970, gives Unix time 1,555,526,400.
constexpr int64_t kSubmitTime = 132000000000000000LL;  // 2019-04-17 18:40:00 UTC

// A message with every header the converter writes, two bodies and a file.
RefPtr<IMessage> FixedMessage(MimeFixture* fixture, RefPtr<IMessage> message) {
  // Checks in this helper are EXPECT and not ASSERT, because a Google Test ASSERT returns without
  // a value and will not compile in a function that returns one.
  IMessage* m = message.get();
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(m, PR_SUBJECT_W, u"Quarterly figures"));
  MimeFixture::SetSender(m, u"Ana Lopez", u"ana@example.com");
  MimeFixture::SetTime(m, PR_CLIENT_SUBMIT_TIME, kSubmitTime);
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(m, PR_INTERNET_MESSAGE_ID_W, u"<fixed-1@example.com>"));
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(m, PR_IN_REPLY_TO_ID_W, u"<prior@example.com>"));
  // Importance 2 is high; it comes out as two headers, "Importance: high" and "X-Priority: 1
  // (Highest)".
  EXPECT_EQ(S_OK, StoreFixture::SetLong(m, PR_IMPORTANCE, 2));
  EXPECT_EQ(S_OK, StoreFixture::SetUnicode(m, PR_BODY_W, u"Hello Bob,\r\nthe figures are attached.\r\n"));
  MimeFixture::SetBinary(m, PR_BODY_HTML, "<p>Hello Bob,<br>the figures are attached.</p>");
  MimeFixture::SetInternetHeader(m, u"X-Vorlix-Migrated", "true");
  MimeFixture::AddRecipients(m, {{MAPI_TO, u"Bob Stone", u"SMTP", u"bob@example.org", u""},
                                 {MAPI_CC, u"Cy", u"SMTP", u"cy@example.org", u""},
                                 {MAPI_BCC, u"Hidden", u"SMTP", u"hidden@example.org", u""}});
  MimeFixture::AddFile(m, u"figures.csv", u"text/csv", "q,amount\r\n1,100\r\n");
  (void)fixture;
  return message;
}

// The inner alternative part has token1 and the outer mixed part token2, so the inner boundary is
// made first. The line break before a boundary belongs to the boundary: the text body ends in its
// own CRLF and therefore shows an empty line before "--=_token1", while the HTML body has no final
// CRLF and shows none. Any change to header order, folding or token use breaks this comparison.
const char kGolden[] =
    "From: Ana Lopez <ana@example.com>\r\n"
    "To: Bob Stone <bob@example.org>\r\n"
    "Cc: Cy <cy@example.org>\r\n"
    "Bcc: Hidden <hidden@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Wed, 17 Apr 2019 18:40:00 +0000\r\n"
    "Message-ID: <fixed-1@example.com>\r\n"
    "In-Reply-To: <prior@example.com>\r\n"
    "Importance: high\r\n"
    "X-Priority: 1 (Highest)\r\n"
    "X-Vorlix-Migrated: true\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"=_token2\"\r\n"
    "\r\n"
    "--=_token2\r\n"
    "Content-Type: multipart/alternative; boundary=\"=_token1\"\r\n"
    "\r\n"
    "--=_token1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello Bob,\r\n"
    "the figures are attached.\r\n"
    "\r\n"
    "--=_token1\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Hello Bob,<br>the figures are attached.</p>\r\n"
    "--=_token1--\r\n"
    "\r\n"
    "--=_token2\r\n"
    "Content-Type: text/csv; name=figures.csv\r\n"
    "Content-Disposition: attachment; filename=figures.csv\r\n"
    "\r\n"
    "q,amount\r\n"
    "1,100\r\n"
    "\r\n"
    "--=_token2--\r\n";

TEST_F(MimeFixture, FixedMessageConvertsToGoldenBytesThatGMimeParses) {
  RefPtr<IMessage> message = FixedMessage(this, NewMessage());
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  EXPECT_EQ(kGolden, mime);
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed);
  // Reading the values back through a separate parser shows that the golden text is also valid
  // MIME. GMime returns the message id without its angle brackets.
  EXPECT_STREQ("Quarterly figures", g_mime_message_get_subject(parsed.get()));
  EXPECT_STREQ("fixed-1@example.com", g_mime_message_get_message_id(parsed.get()));
}


// The sink is a plain function with no context argument, so it finds the current collector's list
// through this pointer; while it is null, lines are dropped.
std::vector<std::string>* g_trace_lines = nullptr;
std::mutex g_trace_lock;
void CollectTrace(const char* line) {
  std::lock_guard<std::mutex> guard(g_trace_lock);
  if (g_trace_lines != nullptr) g_trace_lines->push_back(line);
}

// Collects the layer's trace lines while it lives.
class TraceCollector {
 public:
  TraceCollector() {
    // The list is set before the sink is installed, so the first line already has a place to go;
    // the destructor goes in the opposite order. Keep one collector alive at a time, since a
    // second would take over the pointer and clear it when it ends.
    g_trace_lines = &lines_;
    MAPISetTraceSink(CollectTrace);
  }
  ~TraceCollector() {
    MAPISetTraceSink(nullptr);
    g_trace_lines = nullptr;
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> lines_;
};

TEST_F(MimeFixture, BccOnlyWithItsFlagAndTheMigrationHeaderAlways) {
  RefPtr<IMessage> message = FixedMessage(this, NewMessage());
  std::string with, without;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &with));
  // The same message is converted again with CCSF_SMTP alone, so the flags are the sole difference
  // between the two results. The Bcc line goes, but the migration header stays.
  ASSERT_EQ(S_OK, Convert(message.get(), CCSF_SMTP, &without));
  EXPECT_EQ(1u, HeaderLines(with, "Bcc").size());
  EXPECT_TRUE(HeaderLines(without, "Bcc").empty());
  EXPECT_EQ(std::vector<std::string>{"X-Vorlix-Migrated: true"}, HeaderLines(without, "X-Vorlix-Migrated"));
  // CCSF_NO_MSGID leaves the Message-ID out; without it one is made up.
  std::string no_id;
  ASSERT_EQ(S_OK, Convert(message.get(), CCSF_SMTP | CCSF_NO_MSGID, &no_id));
  EXPECT_TRUE(HeaderLines(no_id, "Message-ID").empty());
  // With no stored message id, the converter makes one from its first token. This is the fourth
  // conversion in the test and still gives token1, so the count does not carry over.
  RefPtr<IMessage> bare = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(bare.get(), PR_SUBJECT_W, u"x"));
  std::string made_up;
  ASSERT_EQ(S_OK, Convert(bare.get(), CCSF_SMTP, &made_up));
  EXPECT_EQ(std::vector<std::string>{"Message-ID: <token1@localhost>"}, HeaderLines(made_up, "Message-ID"));
}

TEST_F(MimeFixture, NonAsciiSubjectIsRawUtf8OnlyForGlobalMessages) {
  RefPtr<IMessage> message = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"Caf\u00e9 menu"));
  AddRecipients(message.get(), {{MAPI_TO, u"Ren\u00e9e", u"SMTP", u"renee@example.org", u""}});
  std::string global, plain;
  ASSERT_EQ(S_OK, Convert(message.get(), CCSF_SMTP | CCSF_GLOBAL_MESSAGE, &global));
  ASSERT_EQ(S_OK, Convert(message.get(), CCSF_SMTP, &plain));
  EXPECT_EQ(std::vector<std::string>{"Subject: Caf\xc3\xa9 menu"}, HeaderLines(global, "Subject"));
  // The literal is split because a hex escape takes in every hex digit that follows, and the final
  // "e" would be read as part of \xa9.
  EXPECT_NE(std::string::npos, HeaderLines(global, "To").at(0).find("Ren\xc3\xa9" "e"));
  // Only the word with the accent is encoded: the bytes 43 61 66 C3 A9 become "Q2Fmw6k=" in
  // base64, and " menu" stays plain.
  EXPECT_EQ(std::vector<std::string>{"Subject: =?UTF-8?b?Q2Fmw6k=?= menu"}, HeaderLines(plain, "Subject"));
  EXPECT_TRUE(IsAsciiText(plain));
  // Both forms must decode to the same subject, so a reader sees no difference between the raw and
  // the encoded message.
  for (const std::string* mime : {&global, &plain}) {
    GObjectHolder<GMimeMessage> parsed(ParseMime(*mime));
    ASSERT_TRUE(parsed);
    EXPECT_STREQ("Caf\xc3\xa9 menu", g_mime_message_get_subject(parsed.get()));
  }
}

TEST_F(MimeFixture, LineBreaksInValuesNeverStartANewHeader) {
  RefPtr<IMessage> message = NewMessage();
  // CR and LF each become one blank, so "Hello\r\nBcc:" turns into "Hello  Bcc:" with two blanks
  // and stays inside the Subject line.
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_SUBJECT_W, u"Hello\r\nBcc: x@evil"));
  SetSender(message.get(), u"Eve\r\nTo: y@evil", u"eve@example.com");
  SetInternetHeader(message.get(), u"X-Note", "one\r\nBcc: z@evil");
  // A blank or a colon cannot be part of a field name, so these two are dropped whole, value
  // included. The next two names are well formed but belong to headers the converter writes
  // itself; the lower-case "content-type" shows that the match ignores case.
  SetInternetHeader(message.get(), u"Bad Name", "dropped");
  SetInternetHeader(message.get(), u"Bad:Name", "dropped");
  SetInternetHeader(message.get(), u"From", "mallory@evil");
  SetInternetHeader(message.get(), u"content-type", "text/evil");
  // Created after the message is filled, so the lines it holds come from the conversion and not
  // from the setup.
  TraceCollector traces;
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  EXPECT_EQ(std::vector<std::string>{"Subject: Hello  Bcc: x@evil"}, HeaderLines(mime, "Subject"));
  EXPECT_TRUE(HeaderLines(mime, "Bcc").empty());
  // The message has no recipients, so any To or Bcc line found here could only have come out of
  // one of the values above.
  EXPECT_TRUE(HeaderLines(mime, "To").empty());
  EXPECT_EQ(std::vector<std::string>{"X-Note: one  Bcc: z@evil"}, HeaderLines(mime, "X-Note"));
  ASSERT_EQ(1u, HeaderLines(mime, "From").size());
  EXPECT_NE(std::string::npos, HeaderLines(mime, "From")[0].find("<eve@example.com>"));
  EXPECT_EQ(std::string::npos, mime.find("mallory"));
  EXPECT_EQ(std::string::npos, mime.find("dropped"));
  EXPECT_EQ(std::string::npos, mime.find("text/evil"));
  EXPECT_TRUE(traces.Contains("invalid field name"));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(0, internet_address_list_length(g_mime_message_get_bcc(parsed.get())));
}

// An address book with one entry: the entry id "ab-1" has an SMTP address.
class OneEntryAddressBook : public IAddrBook {
 public:
  explicit OneEntryAddressBook(IMAPIProp* entry) { entry_.Assign(entry); }
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT OpenEntry(ULONG cb, const ENTRYID* id, const IID*, ULONG, ULONG* type, IUnknown** out) override {
    *out = nullptr;
    // Entry ids are counted bytes without a terminator, so the length is part of the comparison
    // and a longer id that starts with "ab-1" is not found.
    if (std::string(reinterpret_cast<const char*>(id), cb) != "ab-1") return MAPI_E_NOT_FOUND;
    *type = MAPI_MAILUSER;
    // The caller gets a reference of its own and must release it; without this AddRef that release
    // would take away the one held by entry_.
    entry_->AddRef();
    *out = entry_.get();
    return S_OK;
  }
  HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProps(const SPropTagArray*, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, void**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(ULONG, const SPropValue*, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(const SPropTagArray*, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyTo(ULONG, const IID*, const SPropTagArray*, ULONG, void*, const IID*, void*, ULONG,
                 LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(const SPropTagArray*, ULONG, void*, const IID*, void*, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, const GUID*, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }

 private:
  RefPtr<IMAPIProp> entry_;
};

TEST_F(MimeFixture, RecipientsWithoutSmtpFormBecomeNamedEmptyGroupsUnlessTheAddressBookKnowsThem) {
  RefPtr<IMessage> message = NewMessage();
  // The last field is the recipient's SMTP address. The first entry has none, so its name is
  // written as an address group without members, "Legacy Person: ;", which keeps the name and is
  // still valid header syntax. The EX address itself is not written as a mailbox.
  AddRecipients(message.get(), {{MAPI_TO, u"Legacy Person", u"EX", u"/o=Org/cn=legacy", u""},
                                {MAPI_CC, u"Mapped Person", u"EX", u"/o=Org/cn=mapped", u"mapped@example.org"}});
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  EXPECT_EQ(std::vector<std::string>{"To: Legacy Person: ;"}, HeaderLines(mime, "To"));
  EXPECT_EQ(std::vector<std::string>{"Cc: Mapped Person <mapped@example.org>"}, HeaderLines(mime, "Cc"));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_TRUE(parsed);
  InternetAddressList* to = g_mime_message_get_to(parsed.get());
  ASSERT_EQ(1, internet_address_list_length(to));
  EXPECT_TRUE(INTERNET_ADDRESS_IS_GROUP(internet_address_list_get_address(to, 0)));

  // The sender known only by an address-book entry id is resolved there.
  RefPtr<IMessage> resolved = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(resolved.get(), PR_SENT_REPRESENTING_NAME_W, u"Dir User"));
  ASSERT_EQ(S_OK, SetUnicode(resolved.get(), PR_SENT_REPRESENTING_ADDRTYPE_W, u"EX"));
  SetBinary(resolved.get(), PR_SENT_REPRESENTING_ENTRYID, "ab-1");
  // A plain message stands in for the directory entry, since the lookup needs just an object that
  // can return the SMTP address property.
  RefPtr<IMessage> entry = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(entry.get(), PR_SMTP_ADDRESS_W, u"dir.user@example.org"));
  RefPtr<OneEntryAddressBook> book(new OneEntryAddressBook(entry.get()));
  std::string before, after;
  // Converted first without an address book, so the change from the empty group to a real address
  // can be put down to the book alone.
  ASSERT_EQ(S_OK, Convert(resolved.get(), kMigrationFlags, &before));
  EXPECT_EQ(std::vector<std::string>{"From: Dir User: ;"}, HeaderLines(before, "From"));
  ASSERT_EQ(S_OK, converter_->SetAdrBook(book.get()));
  ASSERT_EQ(S_OK, Convert(resolved.get(), kMigrationFlags, &after));
  EXPECT_EQ(std::vector<std::string>{"From: Dir User <dir.user@example.org>"}, HeaderLines(after, "From"));
  // The converter belongs to the fixture and outlives the local book, so the book is detached
  // before the test ends.
  ASSERT_EQ(S_OK, converter_->SetAdrBook(nullptr));
}

// Writes the low byte first whatever the host's byte order: 0x05000000 becomes 00 00 00 05.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
std::string StoredRtf(const std::string& rtf) {
  // Builds the uncompressed form of a stored RTF body: four 4-byte fields, then the text. The
  // first field counts what follows it, meaning the text and the other three fields (12 bytes),
  // and the second counts the text alone. The 36-byte text of the first case gives 48 and 36, in
  // 52 bytes altogether. "MELA" marks uncompressed data, and its checksum field is zero.
  return Le32(static_cast<uint32_t>(rtf.size() + 12)) + Le32(static_cast<uint32_t>(rtf.size())) + "MELA" + Le32(0) + rtf;
}

TEST_F(MimeFixture, RtfOnlyBodiesBecomeTextOrTheEncapsulatedHtml) {
  RefPtr<IMessage> plain = NewMessage();
  SetBinary(plain.get(), PR_RTF_COMPRESSED, StoredRtf("{\\rtf1\\ansi\\pard Only rich text\\par}"));
  std::string mime;
  ASSERT_EQ(S_OK, Convert(plain.get(), kMigrationFlags, &mime));
  EXPECT_NE(std::string::npos, mime.find("Content-Type: text/plain; charset=utf-8\r\n\r\nOnly rich text\r\n"));
  EXPECT_EQ(std::string::npos, mime.find("text/html"));

  RefPtr<IMessage> html = NewMessage();
  // \fromhtml1 says the RTF was made from HTML. The htmltag groups carry the original tags and the
  // text between them is ordinary RTF text, so joining both gives "<b>bold</b>".
  SetBinary(html.get(), PR_RTF_COMPRESSED,
            StoredRtf("{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag64 <b>}bold{\\*\\htmltag72 </b>}}"));
  ASSERT_EQ(S_OK, Convert(html.get(), kMigrationFlags, &mime));
  EXPECT_NE(std::string::npos, mime.find("multipart/alternative"));
  EXPECT_NE(std::string::npos, mime.find("Content-Type: text/html; charset=utf-8\r\n\r\n<b>bold</b>"));

  // A corrupt RTF body is traced and the message converts with its text.
  RefPtr<IMessage> corrupt = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(corrupt.get(), PR_BODY_W, u"kept text"));
  // The header contradicts the data: it announces 100 bytes after the first field and 83,886,080
  // bytes of text, but two bytes follow it. The conversion still succeeds because the plain body
  // is there to use, and the trace carries MAPI_E_CORRUPT_DATA, 0x8004011b.
  SetBinary(corrupt.get(), PR_RTF_COMPRESSED, Le32(100) + Le32(0x05000000) + "LZFu" + Le32(0) + "xx");
  TraceCollector traces;
  ASSERT_EQ(S_OK, Convert(corrupt.get(), kMigrationFlags, &mime));
  EXPECT_NE(std::string::npos, mime.find("kept text"));
  EXPECT_TRUE(traces.Contains("0x8004011b"));
}

// A text attachment in UTF-8 names its charset; ASCII text, text in
// another encoding and other types carry none; the bytes go as they are.
TEST_F(MimeFixture, TextAttachmentsInUtf8NameTheirCharset) {
  struct Case {
    std::u16string name;
    std::u16string mime_tag;
    std::string data;
    const char* charset;  // null: none
  };
  // The charset depends on both type and content. The type test ignores case (TEXT/HTML) and
  // covers a file with no MIME tag; FC DF in latin1.txt is not valid UTF-8, so no charset is
  // claimed; blob.bin holds valid UTF-8 but is not a text type.
  const std::vector<Case> cases = {
      {u"notes.txt", u"text/plain", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n", "utf-8"},
      {u"page.htm", u"TEXT/HTML", "<p>\xE2\x82\xAC 5</p>", "utf-8"},
      {u"guess.txt", u"", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "utf-8"},
      {u"plain.csv", u"text/csv", "a,b\r\n1,2\r\n", nullptr},
      {u"latin1.txt", u"text/plain", "Gr\xFC\xDF" "e\r\n", nullptr},
      {u"blob.bin", u"application/octet-stream", "Gr\xC3\xBC\xC3\x9F" "e", nullptr},
  };
  RefPtr<IMessage> message = NewMessage();
  ASSERT_EQ(S_OK, SetUnicode(message.get(), PR_BODY_W, u"see attached"));
  for (const Case& c : cases) AddFile(message.get(), c.name, c.mime_tag, c.data);
  std::string mime;
  ASSERT_EQ(S_OK, Convert(message.get(), kMigrationFlags, &mime));
  GObjectHolder<GMimeMessage> parsed(ParseMime(mime));
  ASSERT_NE(nullptr, parsed.get());
  GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
  ASSERT_TRUE(GMIME_IS_MULTIPART(body));
  std::map<std::string, std::pair<std::string, std::string>> found;  // name -> charset, bytes
  for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(body)); ++i) {
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(body), i);
    // The message's own text body is also a part but has no file name, so it is passed over here.
    if (!GMIME_IS_PART(part) || g_mime_part_get_filename(GMIME_PART(part)) == nullptr) continue;
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    GObjectHolder<GMimeStream> out(g_mime_stream_mem_new());
    // This writes the decoded content, so the comparison holds whichever transfer encoding the
    // converter chose.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The byte array belongs to the memory stream, which is released at the end of each pass, so
    // the bytes are copied out here.
    found[g_mime_part_get_filename(GMIME_PART(part))] = {
        charset != nullptr ? charset : "", std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)};
  }
  // Must come before the lookups below: operator[] adds an empty entry for a missing name, which
  // would hide a lost attachment behind a confusing mismatch.
  ASSERT_EQ(cases.size(), found.size());
  for (const Case& c : cases) {
    const auto& [charset, bytes] = found[Utf16ToUtf8(c.name)];
    EXPECT_EQ(c.charset != nullptr ? c.charset : "", charset) << Utf16ToUtf8(c.name);
    EXPECT_EQ(c.data, bytes) << Utf16ToUtf8(c.name);
  }
}

TEST_F(MimeFixture, BadArgumentsWriteNothing) {
  RefPtr<IMessage> message = FixedMessage(this, NewMessage());
  MemoryStream* raw = nullptr;
  ASSERT_EQ(S_OK, MemoryStream::CreateInstance(&raw));
  RefPtr<MemoryStream> stream(raw);
  // The first two lack CCSF_SMTP, which is required; the other two have it but add a bit the
  // converter does not accept.
  const ULONG bad_flags[] = {0, CCSF_INCLUDE_BCC, CCSF_SMTP | 0x1, CCSF_SMTP | 0x80000000u};
  for (const ULONG flags : bad_flags) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(E_INVALIDARG, converter_->MAPIToMIMEStm(message.get(), stream.get(), flags));
  }
  EXPECT_EQ(E_INVALIDARG, converter_->MAPIToMIMEStm(nullptr, stream.get(), kMigrationFlags));
  EXPECT_EQ(E_INVALIDARG, converter_->MAPIToMIMEStm(message.get(), nullptr, kMigrationFlags));
  // All the refused calls above were given this one stream or none, so a single size check covers
  // them together.
  EXPECT_EQ(0u, stream->GetSize());
  EXPECT_EQ(E_INVALIDARG, converter_->MIMEToMAPI(nullptr, message.get(), nullptr, 0));
  EXPECT_EQ(E_INVALIDARG, converter_->MIMEToMAPI(stream.get(), nullptr, nullptr, 0));
  // Output goes at the stream's position.
  stream->Write("prefix", 6, nullptr);
  ASSERT_EQ(S_OK, converter_->MAPIToMIMEStm(message.get(), stream.get(), kMigrationFlags));
  std::string all(stream->GetSize(), '\0');
  // The conversion leaves the position after its output, so it has to go back to the start before
  // the whole stream can be read.
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  stream->Read(all.data(), static_cast<uint32_t>(all.size()), nullptr);
  // Position 0 means the output follows the six prefix bytes directly, with nothing overwritten
  // and no gap.
  EXPECT_EQ(0u, all.find("prefixFrom: Ana Lopez"));
}

TEST(ConverterClass, CoCreateInstanceFindsTheConverterOnlyInARegisteredLibrary) {
  // Starts as a non-null value so that the null check below proves the failing call cleared it.
  // The test also relies on the library not having been registered earlier in this process.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession, &out));
  EXPECT_EQ(nullptr, out);
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so the class has to be found
  // through the handle that is registered next.
  void* library = ::dlopen(VXMAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << ::dlerror();
  ASSERT_EQ(S_OK, CoRegisterClassLibrary(library));
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession, &out));
  ASSERT_NE(nullptr, out);
  // Released while the library is still loaded, since the object's code lives in it.
  static_cast<IConverterSession*>(out)->Release();
  // An interface id passed as the class id is unknown even to the registered library, so
  // registration does not make every id succeed.
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(IID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession, &out));
  int dummy = 0;
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_IConverterSession, &dummy, CLSCTX_INPROC_SERVER, IID_IConverterSession, &out));
  // Revoked before dlclose, so that no later class lookup goes through a closed handle; the call
  // after it shows the class is gone again.
  EXPECT_EQ(S_OK, CoRevokeClassLibrary(library));
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession, &out));
  ::dlclose(library);
}

}  // namespace
