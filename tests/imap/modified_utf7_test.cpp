// Folder names in modified UTF-7, both ways, and names that are not valid
// modified UTF-7 taken as UTF-8.
#include <gtest/gtest.h>

#include "imap_migration/modified_utf7.h"
#include "platform/code_page.h"

namespace {

struct Utf7Case {
  const char* raw;
  const char16_t* name;
  bool encodes_back;  // the name encodes to the raw text
};

TEST(ModifiedUtf7Test, DecodeAndEncode) {
  const Utf7Case cases[] = {
      {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", u"~peter/mail/台北/日本語", true},
      {"&Jjo-!", u"☺!", true},
      {"&U,BTFw-&ZeVnLIqe-", u"台北日本語", false},
      {"&U,BTF2XlZyyKng-", u"台北日本語", true},
      {"&-", u"&", true},
      {"a+b", u"a+b", true},
      {"INBOX.Entw&APw-rfe", u"INBOX.Entwürfe", true},
      {"&AOQ-", u"ä", true},
      {"&2D3eAA-", u"\U0001F600", true},
      {"", u"", true},
      // Not modified UTF-7: taken as UTF-8.
      {"&Jjo!", u"&Jjo!", false},
      {"Entw\xC3\xBCrfe", u"Entwürfe", false},
      {"bad\xFFutf8", u"bad\uFFFDutf8", false},
      {"&AOQ", u"&AOQ", false},
      {"&AOR-", u"&AOR-", false},      // left-over bits not zero
      {"&AOQA-", u"&AOQA-", false},    // a whole digit left over
      {"&2D0-", u"&2D0-", false},      // a surrogate without its pair
      {"&A*Q-", u"&A*Q-", false},      // not a base64 digit
      {"tab\there", u"tab\there", false},
  };
  for (const Utf7Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::u16string decoded = DecodeModifiedUtf7(c.raw);
    EXPECT_EQ(decoded, c.name);
    const std::string encoded = EncodeModifiedUtf7(decoded);
    if (c.encodes_back) {
      EXPECT_EQ(encoded, c.raw);
    }
    // Every decoded name comes back the same through encoding.
    EXPECT_EQ(DecodeModifiedUtf7(encoded), decoded);
  }
  EXPECT_EQ(EncodeModifiedUtf7(u"台北日本語"), "&U,BTF2XlZyyKng-");
  EXPECT_EQ(EncodeModifiedUtf7(u"a&b+c"), "a&-b+c");
  // A lone surrogate is encoded as U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(DecodeModifiedUtf7(EncodeModifiedUtf7(lone)), u"x\uFFFDy");
}

// The names a folder may have: RFC 3501's modified UTF-7, or UTF-8 without
// "&"; never printable ASCII inside a shift, an unclosed or broken shift,
// bytes that are not UTF-8, or U+0000.
TEST(ModifiedUtf7Test, FolderNamesDecodeExactlyOrAreRefused) {
  struct Case {
    const char* raw;
    const char16_t* name;  // null: refused
  };
  const Case cases[] = {
      {"INBOX.Entw&APw-rfe", u"INBOX.Entwürfe"},
      {"&-x", u"&x"},
      {"&U,BTFw-&ZeVnLIqe-", u"台北日本語"},
      {"caf\xC3\xA9", u"café"},
      {"&AGE-", nullptr},
      {"&ACY-", nullptr},
      {"a&AGEA5A-", nullptr},
      {"box&AAA-a", nullptr},
      {"&AOQ", nullptr},
      {"caf\xC3\xA9&-", nullptr},
      {"caf\xE9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::u16string name = u"left over";
    const char* reason = nullptr;
    EXPECT_EQ(c.name != nullptr, DecodeFolderNameExactly(c.raw, &name, &reason));
    EXPECT_EQ(c.name != nullptr ? std::u16string(c.name) : std::u16string(), name);
    EXPECT_EQ(c.name == nullptr, reason != nullptr);
  }
}

}  // namespace
