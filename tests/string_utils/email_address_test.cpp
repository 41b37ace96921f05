/*
 * Checks e-mail address validation, dot-atom scanning, splitting into account and domain, and the
 * stripping of brackets and prefixes. Tables drive the validation and stripping tests; the others
 * call the functions directly. Text results arrive through an out-parameter into a
 * CoTaskMemStringW holder, which the splitting test reuses from call to call.
 */
#include "utilities/core/email_address.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"

#include "utilities/core/co_task_mem_string.h"

namespace {

// Blanks around the address are accepted, but further text after them is not. A quoted part may
// stand alone or among dotted parts, as in "a".b.
TEST(EmailAddressTest, ValidatesAddresses) {
  const struct {
    const char16_t* address;
    bool valid;
  } cases[] = {
      {u"user@example.com", true},
      {u"  first.last@sub.example.org", true},
      {u"o'neil+tag@example", true},  // no dot needed in the domain
      {u"user@example.com   ", true},
      {u"\"john doe\"@example.com", true},
      {u"\"a\".b@example.com", true},
      {u"first..last@example.com", false},
      {u".first@example.com", false},
      {u"first.@example.com", false},
      {u"user@", false},
      {u"user@example.com x", false},
      {u"user@example..com", false},
      {u"user@.example.com", false},
      {u"user@example.", false},
      {u"\"unterminated@example.com", false},
      {u"\"bad\x01\"@example.com", false},
      {u"user", false},
      {u"@example.com", false},
      {u"a@b@c", false},
      {u"user@[10.0.0.1]", false},
      {u"", false},
      {u"   ", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidEmailAddress(c.address), c.valid)
        << (c.address == nullptr ? "null" : Utf16ToUtf8(c.address));
  }
}

TEST(EmailAddressTest, SkipsDotAtoms) {
  const char16_t* text = u"a.b-c d";
  const char16_t* next = nullptr;
  ASSERT_EQ(SkipDotAtom(text, &next), S_OK);
  EXPECT_EQ(next, text + 5);
  // A failed scan resets next to null, so the pointer left by the earlier success does not linger.
  EXPECT_EQ(SkipDotAtom(u"a..b", &next), S_FALSE);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(SkipDotAtom(u" a", &next), S_FALSE);
  EXPECT_EQ(SkipDotAtom(u"a.", &next), S_FALSE);
  EXPECT_EQ(SkipDotAtom(nullptr, &next), E_INVALIDARG);
}

TEST(EmailAddressTest, SplitsAtTheLastAt) {
  CoTaskMemStringW part;
  // The splitters do not validate: this input still yields an account and a domain, though the
  // validator rejects a@b@c.
  ASSERT_EQ(GetEmailAccount(u"a@b@example.com", part.Receive()), S_OK);
  EXPECT_EQ(std::u16string(part.get()), u"a@b");
  ASSERT_EQ(GetEmailDomain(u"a@b@example.com", part.Receive()), S_OK);
  EXPECT_EQ(std::u16string(part.get()), u"example.com");
  ASSERT_EQ(GetEmailAccount(u"@x", part.Receive()), S_OK);
  EXPECT_EQ(std::u16string(part.get()), u"");
  // The holder had an empty string from the call before, so null afterwards shows that nothing
  // stale survives a failure.
  EXPECT_EQ(GetEmailAccount(u"nobody", part.Receive()), E_FAIL);
  EXPECT_TRUE(part.IsNull());
  EXPECT_EQ(GetEmailDomain(u"nobody", part.Receive()), E_FAIL);
  EXPECT_EQ(GetEmailDomain(nullptr, part.Receive()), E_INVALIDARG);
}

TEST(EmailAddressTest, StripsAngleBracketsAndSmtpPrefix) {
  // Input without brackets or prefix comes back as a whole copy, and a missing closing bracket is
  // tolerated. The prefix matches in upper case only.
  const struct {
    HRESULT (*function)(const char16_t*, char16_t**);
    const char16_t* input;
    const char16_t* expected;
  } cases[] = {
      {StripAngleBrackets, u"Jane Doe <jane@example.com>", u"jane@example.com"},
      {StripAngleBrackets, u"<jane@example.com", u"jane@example.com"},
      {StripAngleBrackets, u"jane@example.com", u"jane@example.com"},
      {StripSmtpPrefix, u"  SMTP:jane@example.com", u"jane@example.com"},
      {StripSmtpPrefix, u"smtp:jane@example.com", u"smtp:jane@example.com"},
      {StripSmtpPrefix, u"X400:c=US", u"X400:c=US"},
      {StripSmtpPrefix, u" \t", u""},
  };
  for (const auto& c : cases) {
    CoTaskMemStringW out;
    ASSERT_EQ(c.function(c.input, out.Receive()), S_OK);
    EXPECT_EQ(std::u16string(out.get()), c.expected);
  }
  // Unlike the splitters, both functions take null text as success with a null result; only a null
  // out-parameter is an error.
  for (auto function : {StripAngleBrackets, StripSmtpPrefix}) {
    CoTaskMemStringW out;
    EXPECT_EQ(function(nullptr, out.Receive()), S_OK);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(function(u"x", nullptr), E_INVALIDARG);
  }
}

}  // namespace
