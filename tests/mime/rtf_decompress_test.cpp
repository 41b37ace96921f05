/*
 * Checks DecompressRtf on compressed, stored and damaged data, then RtfToHtml and RtfToText on RTF
 * text. The binary inputs are put together with Bytes and Le32 around a 16-byte header of four
 * fields: the size of what follows the first field, the raw size, a four-character type and the
 * checksum. The damaged cases change one such field or cut the data short.
 */
#include <gtest/gtest.h>

#include <string>

#include "mapi/objects/mapi_types.h"
#include "mapi/mime/rtf_decompress.h"
#include "mapi/mime/rtf_text.h"

namespace {

// Takes ints because values such as 0xf1 do not fit a signed char. Zero bytes are kept, where a
// plain C string would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The two compressed examples of the format's published description.
const std::string kSimple = Bytes({0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5,
                                   0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42,
                                   0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0,
                                   0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0});
const std::string kCrossing = Bytes({0x1a, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xe2,
                                     0xd4, 0x4b, 0x51, 0x41, 0x00, 0x04, 0x20, 0x57, 0x58, 0x59, 0x5a, 0x0d, 0x6e,
                                     0x7d, 0x01, 0x0e, 0xb0});

// Lowest byte first: 30 becomes 1e 00 00 00. The top byte needs no mask, as the shift leaves just
// eight bits.
std::string Le32(uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>(v >> 24)});
}

TEST(RtfDecompress, PublishedExamplesDecodeByteExactWithMatchingCrcs) {
  struct Case {
    const std::string* data;
    const char* expected;
    uint32_t crc;
  } cases[] = {
      {&kSimple, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", 0xA7C7C5F1u},
      {&kCrossing, "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}", 0x514BD4E2u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The checksum covers the data behind the 16-byte header.
    EXPECT_EQ(c.crc, CompressedRtfCrc(std::string_view(*c.data).substr(16)));
    std::string rtf;
    ASSERT_EQ(S_OK, DecompressRtf(*c.data, &rtf));
    EXPECT_EQ(c.expected, rtf);
  }
}

TEST(RtfDecompress, StoredFormPassesThrough) {
  const std::string raw = "{\\rtf1\\ansi\\ansicpg1252\\pard test}";
  // The first size leaves out its own four bytes but counts the other twelve of the header, so the
  // 34 characters of text give 46 and 34.
  const std::string stored = Le32(static_cast<uint32_t>(raw.size() + 12)) + Le32(static_cast<uint32_t>(raw.size())) +
                             "MELA" + Le32(0) + raw;
  std::string rtf;
  ASSERT_EQ(S_OK, DecompressRtf(stored, &rtf));
  EXPECT_EQ(raw, rtf);
}

TEST(RtfDecompress, CorruptInputIsRefusedWithoutReadingPastIt) {
  std::string wrong_crc = kSimple;
  wrong_crc[12] ^= 0x01;
  std::string lying_size = kSimple;
  lying_size[4] = 0x2c;  // one byte more than the data produces
  std::string short_size = kSimple;
  short_size[4] = 0x2a;  // one byte less
  std::string huge = kSimple;
  huge.replace(4, 4, Le32(64u * 1024u * 1024u + 1));
  std::string unknown = kSimple;
  unknown[8] = 'X';
  // The first size is consistent, 12 plus 8 bytes of text, so the refusal has to come from the raw
  // size claiming 30.
  std::string stored_short = Le32(20) + Le32(30) + "MELA" + Le32(0) + std::string(8, 'a');
  const std::string cases[] = {
      kSimple.substr(0, kSimple.size() - 1),  // truncated
      kSimple.substr(0, 20),
      kSimple.substr(0, 10),
      std::string(),
      wrong_crc,
      lying_size,
      short_size,
      huge,
      unknown,
      stored_short,
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Filled beforehand so that the empty check proves a failure clears the output.
    std::string rtf = "left over";
    // A copy of exactly the input size, so a read past it is caught.
    const std::string input = cases[i];
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, DecompressRtf(input, &rtf));
    EXPECT_TRUE(rtf.empty());
  }
}

TEST(RtfText, EncapsulatedHtmlAndPlainTextComeOutAsUtf8) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
      "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}\\htmlrtf {\\htmlrtf0 "
      "{\\*\\htmltag64 <p>}Caf\\'e9 \\{x\\}{\\*\\htmltag72 </p>}\\htmlrtf }\\htmlrtf0 "
      "{\\*\\mhtmltag1 ignored}{\\*\\htmltag42 </body>}{\\*\\htmltag27 </html>}}";
  std::string html;
  // The htmltag groups are copied, text between \htmlrtf and \htmlrtf0 is dropped, and \'e9 goes
  // through code page 1252 to become the UTF-8 bytes c3 a9.
  ASSERT_EQ(S_OK, RtfToHtml(rtf, &html));
  EXPECT_EQ("<html><body><p>Caf\xc3\xa9 {x}</p></body></html>", html);
  std::string text;
  ASSERT_EQ(S_OK, RtfToText(rtf, &text));
  EXPECT_EQ("Caf\xc3\xa9 {x}", text);

  const std::string plain = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Line one\\par Line \\u8364?two\\tab end}";
  EXPECT_EQ(MAPI_E_NOT_FOUND, RtfToHtml(plain, &html));
  ASSERT_EQ(S_OK, RtfToText(plain, &text));
  EXPECT_EQ("Line one\r\nLine \xe2\x82\xactwo\tend", text);
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, RtfToText("not rtf", &text));
}

}  // namespace
