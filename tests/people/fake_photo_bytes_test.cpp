// The fake people API's reading of "photoBytes": base64url with padding
// allowed where it belongs, and the login fake's strict form of the same
// decoder, which refuses any "=".
#include <gtest/gtest.h>

#include <string>

#include "fakes/cloud/fake_cloud_route_support.h"

namespace {

TEST(FakeCloudBase64url, PaddingOnlyWhereAllowedAndWhereItBelongs) {
  struct Case {
    const char* text;
    bool padding_allowed;
    bool decodes;
    std::string bytes;
  };
  const Case cases[] = {
      {"-__-", false, true, std::string("\xFB\xFF\xFE", 3)},
      {"-__-", true, true, std::string("\xFB\xFF\xFE", 3)},
      {"QQ", false, true, "A"},
      {"QQ==", true, true, "A"},
      {"QUI=", true, true, "AB"},
      {"", true, true, ""},
      {"QQ==", false, false, ""},  // the strict form takes no padding
      {"QQ=", true, false, ""},    // padding only closes a length of four
      {"Q===", true, false, ""},   // at most two
      {"Q", false, false, ""},     // six bits are no encoding's end
      {"Q", true, false, ""},
      {"a+b/", true, false, ""},  // the standard alphabet's characters
  };
  for (const Case& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(c.decodes, fake_cloud::Base64urlDecode(c.text, c.padding_allowed, &bytes))
        << c.text << " " << c.padding_allowed;
    if (c.decodes) {
      EXPECT_EQ(c.bytes, bytes) << c.text;
    }
  }
}

}  // namespace
