// What of a peer's text may be traced: every credential it can echo is left
// out, wherever it stands, and the text is cut to its bound.
#include <gtest/gtest.h>

#include <string>

#include "utilities/core/peer_text.h"

namespace {

TEST(PeerTextTest, CredentialsAreLeftOutWhereverTheyStand) {
  struct Case {
    const char* name;
    std::string text;
    std::string traced;
  };
  const Case cases[] = {
      {"form field", "grant_type=urn%3Aietf&assertion=eyJhbGci.eyJpc3Mi.c2ln&x=1",
       "grant_type=urn%3Aietf&assertion=<redacted>&x=1"},
      {"json member", "{\"access_token\": \"ya29.a0AfH6\", \"expires_in\": 3599}",
       "{\"access_token\": \"<redacted>\", \"expires_in\": 3599}"},
      {"escaped json", "{\"d\":\"\\\"refresh_token\\\":\\\"1//0gabc\\\"\"}", "{\"d\":\"\\\"refresh_token\\\":\\\"<redacted>\\\"\"}"},
      {"names in capitals", "CLIENT_SECRET=s3cr3t; ID_TOKEN : abc", "CLIENT_SECRET=<redacted>; ID_TOKEN : <redacted>"},
      // An echoed header loses its whole value, whatever its scheme.
      {"header", "Authorization: Bearer ya29.a0AfH6SMBx\r\nX-Next: 1", "Authorization: <redacted>\r\nX-Next: 1"},
      {"basic header", "authorization:Basic dXNlcjpwYXNz\nHost: a", "authorization:<redacted>\nHost: a"},
      {"proxy header", "Proxy-Authorization: Negotiate YII= x\r\n", "Proxy-Authorization: <redacted>\r\n"},
      {"cookies", "Cookie: SID=31d4d96e; lang=en-US\r\nSet-Cookie: id=a3fW; Secure\r\n",
       "Cookie: <redacted>\r\nSet-Cookie: <redacted>\r\n"},
      {"headers as json", "{\"headers\": {\"Authorization\": \"Bearer abc, def\", \"Cookie\": \"k=v\", \"Accept\": \"*/*\"}}",
       "{\"headers\": {\"Authorization\": \"<redacted>\", \"Cookie\": \"<redacted>\", \"Accept\": \"*/*\"}}"},
      {"header in a page", "<pre>Authorization: Bearer abc</pre>", "<pre>Authorization: <redacted>"},
      {"header word in prose", "no authorization was given; cookies off", "no authorization was given; cookies off"},
      {"bearer in prose", "token bearer  abc123 was refused", "token bearer  <redacted> was refused"},
      {"signed token alone",
       "Invalid JWT ewogICAiYWxnIjogIlJTMjU2Ig.eyJpc3MiOiJzYUB0ZXNzYWx5LnRlc3QifQ.c2lnbmF0dXJl here",
       "Invalid JWT <redacted> here"},
      // Words that only contain a name, and a name with no value, stay.
      {"no credential", "reassertion=1 the assertion failed; bearer", "reassertion=1 the assertion failed; bearer"},
      {"empty value", "assertion=&access_token=", "assertion=&access_token="},
      {"host names", "mail.tessaly.test and www.example.com", "mail.tessaly.test and www.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.traced, RedactPeerText(c.text));
    const std::u16string wide(c.text.begin(), c.text.end());
    const std::u16string traced(c.traced.begin(), c.traced.end());
    EXPECT_EQ(traced, RedactPeerText(wide));
  }
}

TEST(PeerTextTest, LongTextsAreCutWithANote) {
  const std::string text(5000, 'x');
  const std::string traced = RedactPeerText(text, 100);
  EXPECT_EQ(std::string(100, 'x') + "... (cut; the text has 5000 characters)", traced);
  // A value is never half kept at the cut, nor is half a character.
  EXPECT_EQ("assertion" + std::string(11, ' ') + "... (cut; the text has 33 characters)",
            RedactPeerText("assertion" + std::string(20, ' ') + "=abc", 20));
  EXPECT_EQ("ab... (cut; the text has 4 characters)", RedactPeerText(std::string("ab\xc3\xa9"), 3));
  EXPECT_EQ(std::string(kPeerTextMaxChars, 'y') + "... (cut; the text has 2000 characters)",
            RedactPeerText(std::string(2000, 'y')));
}

}  // namespace
