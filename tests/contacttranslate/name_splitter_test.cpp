// The name splitter: the typical names, one title, suffix and particle at
// most, white space, and no name at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/task_memory.h"
#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "utilities/name_splitter.h"

namespace {

// A null part becomes a marker text, so in the comparisons below an absent part never passes for
// an empty string.
std::string Part(const char16_t* text) { return text == nullptr ? "<absent>" : Utf16ToUtf8(text); }

// The expected parts stand in the order in which Split returns them, so one vector comparison
// covers the whole name.
struct SplitCase {
  std::u16string name;
  std::vector<std::string> parts;  // title, first, middle, particle, last, suffix
};

// The parts are copied into UTF-8 strings before the splitter goes out of scope. SplitName is
// checked with EXPECT because the ASSERT macros need a function that returns void.
std::vector<std::string> Split(const std::u16string& name) {
  NameSplitter splitter;
  EXPECT_EQ(S_OK, splitter.SplitName(name.c_str()));
  return {Part(splitter.Title()),    Part(splitter.First()), Part(splitter.Middle()),
          Part(splitter.Particle()), Part(splitter.Last()),  Part(splitter.Suffix())};
}

constexpr const char* A = "<absent>";

TEST(NameSplitterTest, TypicalNames) {
  // A particle is reported on its own and also stays in front of the last name: "Ludwig van
  // Beethoven" gives "van" and "van Beethoven". An initial loses its full stop ("Q." becomes "Q"),
  // while titles and suffixes keep theirs. Position decides between title and suffix: "Ms" in
  // front is a title, "MS" at the end a suffix. A comma has no meaning, so "Smith, John" has the
  // first name "Smith,".
  const SplitCase cases[] = {
      {u"Dr. John Q. Smith Jr.", {"Dr.", "John", "Q", A, "Smith", "Jr."}},
      {u"Ludwig van Beethoven", {A, "Ludwig", A, "van", "van Beethoven", A}},
      {u"John St. James", {A, "John", A, "St.", "St. James", A}},
      {u"Mary Ann Lee Smith", {A, "Mary", "Ann Lee", A, "Smith", A}},
      {u"John Smith III", {A, "John", A, A, "Smith", "III"}},
      {u"J. Smith", {A, "J", A, A, "Smith", A}},
      {u"Smith", {A, A, A, A, "Smith", A}},
      {u"Jr.", {A, A, A, A, A, "Jr."}},
      {u"Prof. Dr. Hans Meier", {"Prof.", "Dr.", "Hans", A, "Meier", A}},
      {u"Smith, John", {A, "Smith,", A, A, "John", A}},
      {u"Ms Jane Doe", {"Ms", "Jane", A, A, "Doe", A}},
      {u"Jane Doe MS", {A, "Jane", A, A, "Doe", "MS"}},
  };
  for (const SplitCase& test : cases) EXPECT_EQ(test.parts, Split(test.name)) << Utf16ToUtf8(test.name);
}

TEST(NameSplitterTest, OnlyOneTitleSuffixAndParticleAreTaken) {
  // The second title, suffix and particle stay in the first, middle and last names.
  EXPECT_EQ((std::vector<std::string>{"Prof.", "Dr.", "Hans", A, "Meier", A}), Split(u"Prof. Dr. Hans Meier"));
  // The suffix is taken from the end, so "III" goes and "Jr." is left as the last name.
  EXPECT_EQ((std::vector<std::string>{A, "Hans", A, A, "Jr.", "III"}), Split(u"Hans Jr. III"));
  // The particle is the word next to the last name; "de", one word further left, falls to the
  // middle name.
  EXPECT_EQ((std::vector<std::string>{A, "Anna", "de", "van", "van Berg", A}), Split(u"Anna de van Berg"));
  // The look-up upper-cases ASCII only: a dotless capital I is no suffix.
  EXPECT_EQ((std::vector<std::string>{A, "Ann", A, A, "\xc4\xb1I", A}), Split(u"Ann \u0131I"));
  // A suffix is found whatever its ASCII case but returned as typed, "ii" and not "II".
  EXPECT_EQ((std::vector<std::string>{A, "Ann", A, A, "Lee", "ii"}), Split(u"Ann Lee ii"));
}

TEST(NameSplitterTest, WhiteSpaceReachesOnlyTheMiddleName) {
  // The no-break space, the ideographic space and the line separator part words just as blanks and
  // tabs do. Only the run between the two middle words is kept as it was.
  EXPECT_EQ((std::vector<std::string>{"Dr", "John", "Quincy \t Adams", A, "Smith", A}),
            Split(u"\t Dr  John\u00a0 Quincy \t Adams\u3000 Smith  \u2028"));
  EXPECT_EQ((std::vector<std::string>{A, A, A, A, A, A}), Split(u" \t\u2003 "));
}

TEST(NameSplitterTest, NoNameGivesSixAbsentParts) {
  NameSplitter splitter;
  // A null name is no error: it succeeds with the same result as a blank one.
  EXPECT_EQ(S_OK, splitter.SplitName(nullptr));
  for (const char16_t* part : {splitter.Title(), splitter.First(), splitter.Middle(), splitter.Particle(),
                               splitter.Last(), splitter.Suffix()}) {
    EXPECT_EQ(nullptr, part);
  }
}

TEST(NameSplitterTest, ExtractChecksItsOutputAndOverwritesWhatItTook) {
  std::u16string text = u"Dr. John";
  EXPECT_EQ(E_INVALIDARG, NameSplitter::Extract(text.data(), text.size(), NameSplitter::kFromStart, nullptr, false,
                                                false, nullptr));
  char16_t* part = nullptr;
  ASSERT_EQ(S_OK, NameSplitter::Extract(text.data(), text.size(), NameSplitter::kFromStart,
                                        NameSplitter::kTitleList, true, false, &part));
  EXPECT_EQ("Dr.", Part(part));
  // The three characters of "Dr." turn into blanks and the old blank follows, which makes four;
  // the length stays 8.
  EXPECT_EQ(u"    John", text);
  // The extracted part belongs to the caller. The pointer is not reset here, so the null expected
  // after the next call shows that Extract itself clears its output when it finds nothing.
  CoTaskMemFree(part);
  // A word not listed is left in place.
  ASSERT_EQ(S_OK, NameSplitter::Extract(text.data(), text.size(), NameSplitter::kFromEnd,
                                        NameSplitter::kSuffixList, true, false, &part));
  EXPECT_EQ(nullptr, part);
  EXPECT_EQ(u"    John", text);
}

}  // namespace
