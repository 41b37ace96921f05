// Header matching, request header lines, the secure-data trace text, URLs.
#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "vorlix/http/http_headers.h"
#include "vorlix/http/http_url.h"

namespace {

// Feeds literal header blocks and URLs to the HTTP layer's text functions and compares what they
// return. The header tests cover lookup by name, the checks built on single headers, splitting of
// request lines and removal of bearer credentials; the last test covers URL cracking and loopback
// hosts. No test opens a connection or shares state with another, so each can run alone.
TEST(HttpHeadersTest, NamesMatchAtLineStartIgnoringCase) {
  // X-Content-Length and X-Server are decoys: a plain substring search would yield 99 instead of
  // 42 and take X-Server for Server.
  const std::u16string headers =
      u"HTTP/1.1 200 OK\r\nX-Content-Length: 99\r\ncontent-length: 42\r\nX-Server: Tavik/1\r\n"
      u"CONTENT-ENCODING: gzip\r\n\r\n";
  uint64_t length = 0;
  ASSERT_TRUE(TryGetContentLength(headers, &length));
  EXPECT_EQ(42u, length);
  EXPECT_TRUE(IsContentGZip(headers));
  EXPECT_FALSE(IsTavikHeader(headers));
  EXPECT_TRUE(IsTavikHeader(u"HTTP/1.1 502 Bad\r\nserver: Tavik/3\r\n"));
  // Only the header name ignores case. The product name in the value must match exactly, so
  // tavik/3 is refused.
  EXPECT_FALSE(IsTavikHeader(u"HTTP/1.1 502 Bad\r\nServer: tavik/3\r\n"));
  EXPECT_FALSE(IsContentGZip(u"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nX: gzip\r\n"));
  EXPECT_FALSE(IsContentGZip(u"HTTP/1.1 200 OK\r\nX-Content-Encoding: gzip\r\n"));
  EXPECT_FALSE(TryGetContentLength(u"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n", &length));
  // The number exceeds what a uint64_t can hold, so it must be refused, not wrapped or clamped.
  EXPECT_FALSE(TryGetContentLength(u"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n", &length));
  std::u16string value;
  // A bare line feed ends a line too, and the last line counts even without one.
  EXPECT_TRUE(FindHeaderValue(u"A: 1\nDate:  last", u"date", &value));
  EXPECT_EQ(u"last", value);
}

// Blanks around a value are no part of it (RFC 9110 5.5); content codings
// are compared ignoring case.
TEST(HttpHeadersTest, ValuesLoseTheirBlanksAndCodingsIgnoreCase) {
  uint64_t length = 0;
  ASSERT_TRUE(TryGetContentLength(u"HTTP/1.1 200 OK\r\nContent-Length: 20 \t\r\n\r\n", &length));
  EXPECT_EQ(20u, length);
  std::u16string value;
  ASSERT_TRUE(FindHeaderValue(u"HTTP/1.1 302 Found\r\nlocation: \thttp://h/x \r\n", u"Location", &value));
  EXPECT_EQ(u"http://h/x", value);
  EXPECT_TRUE(FindHeaderValue(u"X: 1\r\nEmpty:   \r\n", u"Empty", &value));
  EXPECT_EQ(u"", value);
  for (const char16_t* coding : {u"gzip", u"GZIP", u"GZip", u"gzip  "}) {
    EXPECT_TRUE(IsContentGZip(u"HTTP/1.1 200 OK\r\nContent-Encoding: " + std::u16string(coding) + u"\r\n"))
        << Utf16ToUtf8(coding);
  }
  // The whole value must equal the coding, so neither a prefix, a longer word nor an empty value
  // passes.
  for (const char16_t* coding : {u"gzipx", u"x-gzip2", u"gz", u""}) {
    EXPECT_FALSE(IsContentGZip(u"HTTP/1.1 200 OK\r\nContent-Encoding: " + std::u16string(coding) + u"\r\n"))
        << Utf16ToUtf8(coding);
  }
}

TEST(HttpHeadersTest, RequestLinesSplitOnLineFeedsAndLoseTheirCarriageReturns) {
  // The blank line between B and C yields no entry, hence three strings and not four.
  EXPECT_EQ((std::vector<std::string>{"A: 1", "B: 2", "C: 3"}), SplitRequestHeaderLines(u"A: 1\r\nB: 2\n\r\nC: 3"));
  EXPECT_TRUE(SplitRequestHeaderLines(u"").empty());
}

TEST(HttpHeadersTest, BearerCredentialIsLeftOut) {
  // The scheme word, its blank and the line ending stay; only the token goes. With no line ending,
  // the token runs to the end of the text.
  EXPECT_EQ(u"X: 1\r\nAuthorization: Bearer \r\nY: 2\n", HideBearerCredentials(u"X: 1\r\nAuthorization: Bearer abc.def\r\nY: 2\n"));
  EXPECT_EQ(u"authorization: Bearer \n", HideBearerCredentials(u"authorization: Bearer tok\n"));
  EXPECT_EQ(u"Authorization: Bearer ", HideBearerCredentials(u"Authorization: Bearer tok"));
}

TEST(HttpUrlTest, CrackAndLoopback) {
  CrackedUrl url;
  ASSERT_EQ(S_OK, CrackUrl(u"https://Cloud.Example/a/../b?x=%2F", &url));
  EXPECT_EQ("https", url.scheme);
  EXPECT_EQ(443, url.port);
  // The path keeps its dot segments, query and escapes exactly as given; nothing is resolved or
  // decoded.
  EXPECT_EQ("/a/../b?x=%2F", url.path);
  EXPECT_TRUE(url.secure);
  // The same object is reused on purpose: secure was true and must be reset by each call, as must
  // port_named further down.
  ASSERT_EQ(S_OK, CrackUrl(u"HTTP://127.0.0.1:8080", &url));
  EXPECT_EQ(8080, url.port);
  EXPECT_FALSE(url.secure);
  EXPECT_FALSE(url.has_user_info);
  EXPECT_TRUE(url.port_named);
  ASSERT_EQ(S_OK, CrackUrl(u"http://user:pw@h.example/p", &url));
  EXPECT_TRUE(url.has_user_info);
  EXPECT_FALSE(url.port_named);
  EXPECT_EQ(80, url.port);
  EXPECT_EQ("h.example", url.host);
  ASSERT_EQ(S_OK, CrackUrl(u"https://h.example", &url));
  EXPECT_EQ("/", url.path);
  EXPECT_EQ(HR_WINHTTP_INVALID_URL, CrackUrl(u"https://bad host/", &url));
  EXPECT_EQ(HR_WINHTTP_UNRECOGNIZED_SCHEME, CrackUrl(u"file:///etc/passwd", &url));

  for (const char* host : {"127.0.0.1", "127.255.0.9", "localhost", "LocalHost", "[::1]", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  // Names that merely begin like a loopback host must fail, so comparing prefixes is not enough.
  for (const char* host : {"128.0.0.1", "10.0.0.1", "localhost.example", "127.0.0.1.example", "[::2]", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
