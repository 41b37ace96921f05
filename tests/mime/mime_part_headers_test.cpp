// The converter's part headers, chosen transfer encodings and addresses
// against what GMime makes of the same part or mailbox: plain names and
// tokens, names that need quoting, escaping, RFC 2231 encoding or folding,
// text of every kind, plain and international addresses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapi/mime/gmime_holders.h"
#include "mapi/mime/mime_address_text.h"
#include "mapi/mime/mime_part_headers.h"

namespace part_headers_test {

// Compares the converter's own header, encoding and address functions with counterparts that go
// through GMime, whose result is taken as the expected one. Names() feeds the header tests, as
// file names in one and as boundaries in another; it is built once, on first use, and then shared.
// A few literal texts are checked as well, so that agreement between the two sides is not the only
// evidence. The random inputs come from fixed seeds, which makes a failing case come back on the
// next run.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {
        "data.bin", "text file.txt", "Blue hills.jpg", "a", "under_score-dash.tar.gz", "UPPER.PDF",
        "quote\"in.txt", "back\\slash.txt", "semi;colon", "equals=sign", "percent%20.txt", "star*.txt",
        "it's.doc", "(paren).txt", "tab\there.txt", "Résumé.pdf", "日本語.txt", "plus+sign.txt", "tilde~",
        "hash#1.txt", "dollar$.txt", "amp&.txt", "excl!.txt", "brace{}.txt", "pipe|.txt", "caret^.txt",
        "back`tick", std::string(40, 'n') + ".bin", std::string(47, 'm') + ".bin", std::string(52, 'x'),
        std::string(60, 'y') + " z", std::string(80, 'w'), std::string(120, 'v') + ".txt",
        "many spaces in a name that goes on and on and on.txt", "a b c d e f g h i j k l m n o p q r s t u v w",
    };
    // Names of every length up to and past a line, from the characters above.
    const std::string alphabet = "abcXYZ09.-_ \"\\;=%*'()+#~!";
    // The output of mt19937 for a given seed is fixed by the standard, and plain remainders are
    // used on it. The library's distributions may differ between implementations and would change
    // the list.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
      // Lengths run from 1 to 90, so no name is empty.
      std::string name(1 + random() % 90, ' ');
      for (char& c : name) c = alphabet[random() % alphabet.size()];
      list.push_back(name);
    }
    return list;
  }();
  return names;
}

class PartHeaders : public ::testing::Test {
 protected:
  // This runs before each test, so the call has to bear being repeated.
  void SetUp() override { EnsureGMimeInitialized(); }
};

TEST_F(PartHeaders, LeavesAreWrittenAsGMimeWritesThem) {
  const GMimeContentEncoding encodings[] = {GMIME_CONTENT_ENCODING_DEFAULT, GMIME_CONTENT_ENCODING_7BIT,
                                            GMIME_CONTENT_ENCODING_BASE64, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE};
  const std::vector<std::pair<std::string, std::string>> types = {
      {"text", "plain"}, {"application", "octet-stream"}, {"image", "png"}, {"Application", "VND.ms-Excel"},
      {"application", "vnd.openxmlformats-officedocument.wordprocessingml.document"}, {"x-type", "a+b"}};
  const std::vector<std::string> ids = {"", "image001.png@01CC3097.BF0BAC70", "a$b+c=d@host", "with space@x",
                                        "<nested>", std::string(70, 'c') + "@example.com", "ünï@x"};
  // One counter drives all the options. The divisors 3, 5, 4 and 7 share no factor, so a
  // combination returns only after 420 cases. Names() has 435 entries, so each media type meets
  // every combination of charset, inline flag, encoding and content id. Adding or removing an
  // encoding or id changes this, as 4 and 7 are the sizes of those lists.
  size_t cases = 0;
  for (const auto& [type, subtype] : types) {
    for (const std::string& name : Names()) {
      LeafHeaders leaf;
      leaf.type = type;
      leaf.subtype = subtype;
      leaf.attached = true;
      leaf.filename = name;
      leaf.utf8_charset = cases % 3 == 0;
      leaf.shown_inline = cases % 5 == 0;
      leaf.encoding = encodings[cases % 4];
      leaf.content_id = ids[cases % ids.size()];
      ++cases;
      // The loops make 2610 cases, so the test stops at the first difference instead of printing
      // thousands.
      ASSERT_EQ(LeafHeaderText(leaf), LeafHeaderTextByGMime(leaf)) << type << "/" << subtype << " " << name;
    }
  }
  // No name, no disposition: a body's text.
  for (const GMimeContentEncoding encoding : encodings) {
    LeafHeaders body;
    body.type = "text";
    body.subtype = "html";
    body.utf8_charset = true;
    body.encoding = encoding;
    EXPECT_EQ(LeafHeaderText(body), LeafHeaderTextByGMime(body));
    // The same body again, now with a disposition but still without a file name. It is inline for
    // base64 and an attachment for the other encodings.
    body.attached = true;
    body.shown_inline = encoding == GMIME_CONTENT_ENCODING_BASE64;
    EXPECT_EQ(LeafHeaderText(body), LeafHeaderTextByGMime(body));
  }
  LeafHeaders file;
  file.type = "application";
  file.subtype = "octet-stream";
  file.attached = true;
  file.filename = "data.bin";
  file.encoding = GMIME_CONTENT_ENCODING_BASE64;
  // Spelled out in full, so a change made to both functions alike is noticed. The name holds only
  // token characters and therefore stands without quotes, and shown_inline keeps its default,
  // which gives "attachment".
  EXPECT_EQ(LeafHeaderText(file),
            "Content-Type: application/octet-stream; name=data.bin\r\n"
            "Content-Disposition: attachment; filename=data.bin\r\n"
            "Content-Transfer-Encoding: base64\r\n");
}

TEST_F(PartHeaders, MultipartsAndMessagePartsAreWrittenAsGMimeWritesThem) {
  for (const std::string& boundary : Names()) {
    for (const char* subtype : {"mixed", "related"}) {
      // Only the related multipart carries a type parameter; an empty string leaves it out.
      const std::string type = std::string(subtype) == "related" ? "text/html" : "";
      ASSERT_EQ(MultipartHeaderText(subtype, "=_" + boundary, type),
                MultipartHeaderTextByGMime(subtype, "=_" + boundary, type))
          << boundary;
    }
    for (const bool eight_bit : {false, true}) {
      // Here the same names serve as the second argument, with no prefix, so quotes, spaces and
      // non-ASCII text reach it from the first character.
      ASSERT_EQ(MessagePartHeaderText(eight_bit, boundary), MessagePartHeaderTextByGMime(eight_bit, boundary))
          << boundary;
    }
  }
  EXPECT_EQ(MessagePartHeaderText(false, ""), MessagePartHeaderTextByGMime(false, ""));
  // The boundary contains an equals sign, which is not a token character, so it has to be quoted;
  // the parameter is folded onto a line of its own that starts with a tab.
  EXPECT_EQ(MultipartHeaderText("alternative", "=_0A1B2C3D-0000-4000-8000-00AABBCCDDEE", ""),
            "Content-Type: multipart/alternative;\r\n\tboundary=\"=_0A1B2C3D-0000-4000-8000-00AABBCCDDEE\"\r\n");
}

TEST_F(PartHeaders, TheBestEncodingIsGMimes) {
  // The run lengths step over 900 and over 998, the longest line RFC 5322 allows, one byte at a
  // time. "From " at the start of a line stands against "Frommer", which only looks like it. The
  // two accented samples are far apart in their share of 8-bit bytes: two in one short word, and
  // every byte.
  std::vector<std::string> texts = {
      "", "plain\r\n", "no final break", "bare\nline\nbreaks", "lone\rcr", std::string(899, 'a'),
      std::string(900, 'a'), std::string(901, 'a'), std::string(998, 'a'), std::string(999, 'a') + "\n",
      std::string(2000, 'b'), "From me\r\n", "x\r\nFrom here\r\n", "Frommer\r\n", "nul\0byte" + std::string(1, '\0'),
      "caf\xC3\xA9\r\n", std::string(100, '\xE9'), "tab\tand\x7F del\r\n", std::string(5000, 'c') + "\n" + "d"};
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    std::string text(random() % 3000, 'a');
    for (char& c : text) {
      const unsigned roll = random() % 100;
      // Rolls 0 and 1 give a bare line break, roll 2 a byte from 0x80 to 0xFF, and the others a
      // letter; roll 3, for instance, gives 'd'. Lines are thus about fifty bytes long on average,
      // with a few 8-bit bytes spread among them.
      c = roll < 2 ? '\n' : roll < 3 ? static_cast<char>(0x80 + random() % 128) : static_cast<char>('a' + roll % 26);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(BestSevenBitEncoding(text), BestSevenBitEncodingByGMime(text)) << text.substr(0, 40);
  }
}

}  // namespace part_headers_test

namespace part_headers_test {

TEST_F(PartHeaders, AddressesAreWrittenAsGMimeWritesThem) {
  // Valid addresses, malformed ones, and international domains both as UTF-8 and in their xn--
  // form. The literal with the u-umlaut is split before "cher" because a hex escape takes in every
  // hex digit that follows, and the 'c' would become part of it.
  std::vector<std::string> addresses = {
      "ann@example.org", "Ann.B@Example.ORG", "a+b_c-d@x-y.example.com", "a..b@x", ".a@x", "a.@x", "a@x..y",
      "a@.x", "a@x.", "noat", "a b@x", "\"q\"@x", "a@[1.2.3.4]", "a@b@c", "j\xC3\xB6rg@b\xC3\xBC" "cher.de",
      "a@xn--bcher-kva.de", "a@sub.XN--bcher-kva.de", "a@-x.org", "", "@x", "a@", "A@X", "o'brien@x.org",
      "a(b)@x", "a@x,y", "a<b>@x", "a@x;y", "a\\b@x", "a@x:25"};
  std::mt19937 random(5);
  // One character in fourteen is an at sign, so many of the random addresses have none and some
  // have several. Quotes, parentheses and backslashes turn up unpaired.
  const std::string alphabet = "aZ09._+-@(\"' \\";
  for (int i = 0; i < 300; ++i) {
    std::string address(1 + random() % 20, 'a');
    for (char& c : address) c = alphabet[random() % alphabet.size()];
    addresses.push_back(address);
  }
  for (const std::string& address : addresses) {
    for (const bool global : {false, true}) {
      EXPECT_EQ(MailboxAddressText(address, global), MailboxAddressTextByGMime(address, global)) << address;
    }
  }
}

}  // namespace part_headers_test
