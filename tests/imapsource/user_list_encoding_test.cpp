// The bytes of a user-list file as text: UTF-8 with or without a byte order
// mark, and the older lists saved as Windows-1252, told apart by whether the
// bytes are UTF-8 throughout.
#include <gtest/gtest.h>

#include <string>

#include "migration/engine/user_list_encoding.h"

namespace {

TEST(UserListEncodingTest, Utf8WithOrWithoutMarkElseWindows1252) {
  struct Case {
    const char* what;
    std::string bytes;
    UserListEncoding encoding;
    std::u16string text;
  };
  // The mark stands in a literal of its own because a hex escape takes in every hex digit after
  // it, and the "a" of "ann" would become part of \xBF. Without a mark, one bad byte turns the
  // whole text to Windows-1252: a lone \xC3 at the end becomes U+00C3. After a mark the encoding
  // is settled, so the bad byte \xE4 becomes U+FFFD instead.
  const Case cases[] = {
      {"ASCII", "ann#pw ,ann\r\n", UserListEncoding::kUtf8, u"ann#pw ,ann\r\n"},
      {"UTF-8 without a mark", "ann#p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91,ann", UserListEncoding::kUtf8,
       u"ann#p\u00e4ss\u20ac\U0001F511,ann"},
      {"UTF-8 after a mark", "\xEF\xBB\xBF" "ann#p\xC3\xA4ss", UserListEncoding::kUtf8ByteOrderMark, u"ann#p\u00e4ss"},
      {"a mark alone", "\xEF\xBB\xBF", UserListEncoding::kUtf8ByteOrderMark, u""},
      {"Windows-1252", "ann#p\xE4ss\x80,ann", UserListEncoding::kWindows1252, u"ann#p\u00e4ss\u20ac,ann"},
      {"UTF-8 cut in a sequence", "ann#p\xC3", UserListEncoding::kWindows1252, u"ann#p\u00c3"},
      {"an overlong slash", "ann#\xC0\xAF", UserListEncoding::kWindows1252, u"ann#\u00c0\u00af"},
      {"a mark before bytes that are no UTF-8", "\xEF\xBB\xBF" "ann#p\xE4ss", UserListEncoding::kUtf8ByteOrderMark,
       u"ann#p\ufffdss"},
      {"U+FFFD written in UTF-8", "ann#\xEF\xBF\xBD", UserListEncoding::kUtf8, u"ann#\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand so that a decoder which appends, or leaves the output alone for a mark
    // with nothing after it, fails the comparison.
    std::u16string text = u"left over";
    EXPECT_EQ(c.encoding, DecodeUserListBytes(c.bytes, &text));
    EXPECT_EQ(c.text, text);
  }
}

TEST(UserListEncodingTest, WipeClearsTheWholeBuffer) {
  std::u16string text = u"secret password of some length";
  // Pointer and capacity are taken before the wipe, because the loop below looks at the same
  // memory afterwards. That holds only while the wipe keeps the string's buffer and does not
  // release it.
  const char16_t* data = text.data();
  const size_t capacity = text.capacity();
  WipeUserListText(&text);
  EXPECT_TRUE(text.empty());
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(u'\0', data[i]) << i;
}

}  // namespace
