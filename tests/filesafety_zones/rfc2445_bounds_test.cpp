// RFC 2445 date-times whose stated length runs past the end of the text: the
// text is read up to its terminator and no further.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "utilities/date_time.h"

namespace {

// A heap copy holding exactly the text's units and, when asked, its
// terminator, so that a read past them is caught.
std::unique_ptr<char16_t[]> ExactCopy(std::u16string_view text, bool terminated) {
  std::unique_ptr<char16_t[]> copy(new char16_t[text.size() + (terminated ? 1 : 0)]);
  std::copy(text.begin(), text.end(), copy.get());
  if (terminated) copy[text.size()] = u'\0';
  return copy;
}

TEST(Rfc2445BoundsTest, ALengthPastTheTextReadsOnlyTheText) {
  struct Case {
    std::u16string_view text;
    bool terminated;
    unsigned length;
    HRESULT result;
    int32_t kind;
  } const cases[] = {
      {u"", true, 16, E_FAIL, 0},
      {u"2020", true, 16, E_FAIL, 0},
      {u"2020011", true, 100, E_FAIL, 0},
      {u"20200115", true, 16, S_OK, DateTime::kDateOnly},
      {u"20200115T10", true, 16, E_FAIL, 0},
      {u"20200115T", true, 0xFFFFFFFF, E_FAIL, 0},
      {u"20200115T100000", true, 40, S_OK, DateTime::kFloating},
      {u"20200115T100000Z", true, 17, S_OK, DateTime::kUtc},
      // The length alone bounds a text without a terminator.
      {u"20200115T100000Z", false, 16, S_OK, DateTime::kUtc},
      {u"20200115T100000Z", false, 8, S_OK, DateTime::kDateOnly},
      {u"20200115T100000Z", false, 15, S_OK, DateTime::kFloating},
      {u"20200115", false, 7, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    const std::string shown(c.text.begin(), c.text.end());
    const auto text = ExactCopy(c.text, c.terminated);
    DateTime value;
    EXPECT_EQ(value.SetRFC2445DateTime(text.get(), c.length, nullptr), c.result) << shown << " / " << c.length;
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(value.kind(), c.kind) << shown << " / " << c.length;
    } else {
      EXPECT_TRUE(value.unset()) << shown << " / " << c.length;
    }
  }
}

}  // namespace
