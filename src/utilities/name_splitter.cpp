/*
 * Cuts a name into parts by taking words from a working copy and blanking what was taken, so each
 * later step sees only what is left. SplitName fixes the order: a listed title from the front, a
 * listed suffix from the end, the last name, a listed particle before it, the first name, and the
 * remainder as middle name. With "Dr. Ludwig van Beethoven Jr." this gives "Dr.", "Jr.",
 * "Beethoven", "van" and "Ludwig"; the last name then becomes "van Beethoven" and no middle name
 * is left.
 */
#include "utilities/name_splitter.h"

#include <string>
#include <string_view>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

// Each word stands between blanks, so " WORD " matches exactly one entry.
const char16_t NameSplitter::kTitleList[] =
    u" 1LT 1ST 2LT 2ND 3RD  ADM ADMIRAL CARDINAL CAPT CAPTAIN CHIEF COL  COLONEL COUNT CPT DOCTOR DR GEN GENERAL "
    u"LCDR  LORD LT LTC LTG LTJG MAJ MAJOR MG MISS  MR MRS MS PASTOR PROF PROFESSOR REP REVEREND  SEN SENATOR SIR ";
const char16_t NameSplitter::kSuffixList[] =
    u" 2ND 3RD 4TH 5TH 6TH B.A BA D.D.S DDS ESQ  I II III IV IX JR JUNIOR M.A MA M.D MD M.S MS  PH.D PHD SR V VI "
    u"VII VIII X ";
// Particles are looked up with their period kept, which is why both "ST" and "ST." are listed.
const char16_t NameSplitter::kParticleList[] =
    u" AL D' DE DEL DEN DER DI  DOS LA LE MAC MC O'  SAN ST ST. TER VAN VANDER VON ";

NameSplitter::~NameSplitter() {
  suffix_.Free();
  last_.Free();
  particle_.Free();
  middle_.Free();
  first_.Free();
  title_.Free();
}

bool NameSplitter::IsWhiteSpace(char16_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

HRESULT NameSplitter::Extract(char16_t* text, size_t length, Direction direction, const char16_t* word_list,
                              bool ignore_trailing_period, bool initial, char16_t** part) {
  FRAME_BEGIN("NameSplitter::Extract", TRACE_CAT_CONTACT);
  if (part != nullptr) *part = nullptr;
  FRAME_CHECK_ARG(part != nullptr);
  FRAME_CHECK_ARG(text != nullptr || length == 0);
  size_t begin = 0;
  size_t end = 0;  // one past the range
  switch (direction) {
    case kFromStart:
      while (begin < length && IsWhiteSpace(text[begin])) ++begin;
      end = begin;
      while (end < length && !IsWhiteSpace(text[end])) ++end;
      break;
    case kFromEnd:
      end = length;
      while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
      begin = end;
      while (begin > 0 && !IsWhiteSpace(text[begin - 1])) --begin;
      break;
    case kWholeRest:
      while (begin < length && IsWhiteSpace(text[begin])) ++begin;
      end = length;
      while (end > begin && IsWhiteSpace(text[end - 1])) --end;
      break;
    default:
      FRAME_FAIL(E_INVALIDARG);
  }
  // Empty or blank text ends here with S_OK and a null part, so the code below can rely on at
  // least one character.
  if (begin >= end) FRAME_RETURN();
  if (word_list != nullptr) {
    size_t key_end = end;
    // The period is dropped from the key only: "Dr." is looked up as " DR ", but the part returned
    // is still "Dr.".
    if (ignore_trailing_period && text[key_end - 1] == u'.') --key_end;
    std::u16string key(1, u' ');
    for (size_t i = begin; i < key_end; ++i) {
      const char16_t c = text[i];
      key.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
    }
    key.push_back(u' ');
    if (std::u16string_view(word_list).find(key) == std::u16string_view::npos) FRAME_RETURN();
  }
  size_t taken = end - begin;
  // Exactly two characters are required, so "J." gives "J" while "J.R." is returned whole.
  if (initial && taken == 2 && text[begin + 1] == u'.') taken = 1;
  CoTaskMemStringW made;
  FRAME_CHECK_HR(made.AssignN(text + begin, static_cast<unsigned>(taken)));
  // Blanks the full range, including a period left out of the part. This happens only after the
  // copy succeeded, so a failed call leaves the text as it was.
  for (size_t i = begin; i < end; ++i) text[i] = u' ';
  *part = made.Detach();
  FRAME_RETURN();
}

HRESULT NameSplitter::SplitName(const char16_t* full_name) {
  FRAME_BEGIN("NameSplitter::SplitName", TRACE_CAT_CONTACT);
  if (full_name == nullptr) FRAME_RETURN();
  std::u16string work(full_name);
  char16_t* text = work.data();
  const size_t length = work.size();
  FRAME_CHECK_HR(Extract(text, length, kFromStart, kTitleList, true, false, title_.Receive()));
  FRAME_CHECK_HR(Extract(text, length, kFromEnd, kSuffixList, true, false, suffix_.Receive()));
  // The last name is taken before the first, so a name of one word ends up as last name with the
  // first name absent.
  FRAME_CHECK_HR(Extract(text, length, kFromEnd, nullptr, false, false, last_.Receive()));
  if (!last_.IsNull()) {
    FRAME_CHECK_HR(Extract(text, length, kFromEnd, kParticleList, false, false, particle_.Receive()));
    // The particle is kept as its own part as well as being joined to the last name.
    if (!particle_.IsNull()) {
      CoTaskMemStringW joined;
      FRAME_CHECK_HR(joined.Format(u"%s %s", particle_.get(), last_.get()));
      last_.Attach(joined.Detach());
    }
  }
  FRAME_CHECK_HR(Extract(text, length, kFromStart, nullptr, false, true, first_.Receive()));
  FRAME_CHECK_HR(Extract(text, length, kWholeRest, nullptr, false, true, middle_.Receive()));
  FRAME_RETURN();
}
