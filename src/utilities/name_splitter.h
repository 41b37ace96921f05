// A person's name written as one line cut into six parts: title, first name,
// middle name, surname particle, last name and suffix. The cut works on
// words and three fixed word lists (titles, suffixes, particles); the list
// look-up upper-cases ASCII letters only, so the result is the same in every
// locale, and white space is Unicode White_Space from a table of our own.
#pragma once

#include <cstddef>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"

class NameSplitter {
 public:
  // Where Extract takes its word: the first word, everything that is left,
  // or the last word.
  enum Direction { kFromStart = 0, kWholeRest = 1, kFromEnd = 2 };

  NameSplitter() = default;
  ~NameSplitter();
  NameSplitter(const NameSplitter&) = delete;
  NameSplitter& operator=(const NameSplitter&) = delete;

  // Fills the parts from the name; without a name every part stays absent
  // and the answer is S_OK. Parts filled before a failure stay.
  HRESULT SplitName(const char16_t* full_name);

  // Takes one word (or the whole rest) out of the working text, which it
  // overwrites with blanks where it took. With a list the word is taken only
  // when it is listed (the ignore flag leaves one trailing period out of the
  // look-up); with the initial flag "J." gives "J". Nothing found: S_OK and
  // the part absent.
  static HRESULT Extract(char16_t* text, size_t length, Direction direction, const char16_t* word_list,
                         bool ignore_trailing_period, bool initial, char16_t** part);

  // Unicode White_Space.
  static bool IsWhiteSpace(char16_t c);

  // The parts; null when absent.
  const char16_t* Title() const { return title_.get(); }
  const char16_t* First() const { return first_.get(); }
  const char16_t* Middle() const { return middle_.get(); }
  const char16_t* Particle() const { return particle_.get(); }
  const char16_t* Last() const { return last_.get(); }
  const char16_t* Suffix() const { return suffix_.get(); }

  static const char16_t kTitleList[];
  static const char16_t kSuffixList[];
  static const char16_t kParticleList[];

 private:
  CoTaskMemStringW title_;
  CoTaskMemStringW first_;
  CoTaskMemStringW middle_;
  CoTaskMemStringW particle_;
  CoTaskMemStringW last_;
  CoTaskMemStringW suffix_;
};
