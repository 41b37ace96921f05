/*
 * Walks an RTF body once from left to right and yields its encapsulated HTML or its plain text as
 * UTF-8. Walk checks the opening bytes and hands them to an RtfWalker, whose Run splits them into
 * groups, control words and literal bytes. Literal bytes gather in pending_ until Flush decodes
 * them into text_, so code that appends UTF-16 directly or changes the code page has to flush
 * first. An opening brace saves the State and a closing one restores it, while the code page and
 * the skip count carry on across groups.
 */
#include "mapi/mime/rtf_text.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "platform/code_page.h"

namespace {

// Groups whose content is never text.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "footer", "headerl",
    "headerr", "footerl", "footerr", "listtable", "listoverridetable", "rsidtbl", "generator",
    "themedata", "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "filetbl", "revtbl",
};
// Bounds the stack of saved states: with 512 groups open, the next opening brace fails the walk.
constexpr size_t kMaxDepth = 512;

class RtfWalker {
 public:
  RtfWalker(std::string_view rtf, bool html) : rtf_(rtf), html_(html) {}

  HRESULT Run(std::string* out) {
    std::vector<State> stack;
    State state;
    size_t pos = 0;
    while (pos < rtf_.size()) {
      const char c = rtf_[pos];
      if (c == '{') {
        if (stack.size() >= kMaxDepth) return MAPI_E_CORRUPT_DATA;
        // The new group starts from a copy of the enclosing state, so groups nested in a skipped
        // destination stay skipped.
        stack.push_back(state);
        state.group_start = true;
        ++pos;
        continue;
      }
      if (c == '}') {
        // A closing brace without an open group ends the walk; the text gathered so far is kept.
        if (stack.empty()) break;
        state = stack.back();
        stack.pop_back();
        ++pos;
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++pos;
        continue;
      }
      if (c != '\\') {
        state.group_start = false;
        Byte(state, c);
        ++pos;
        continue;
      }
      ++pos;
      if (pos >= rtf_.size()) break;
      const char next = rtf_[pos];
      if (std::isalpha(static_cast<unsigned char>(next))) {
        const size_t start = pos;
        while (pos < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[pos]))) ++pos;
        const std::string_view word = rtf_.substr(start, pos - start);
        bool has_param = false;
        long param = 0;
        const size_t number_start = pos;
        if (pos < rtf_.size() && (rtf_[pos] == '-' || std::isdigit(static_cast<unsigned char>(rtf_[pos])))) {
          ++pos;
          // At most 11 characters are taken, sign included, which is just enough for -2147483648.
          while (pos < rtf_.size() && pos - number_start < 11 && std::isdigit(static_cast<unsigned char>(rtf_[pos]))) {
            ++pos;
          }
          const std::string number(rtf_.substr(number_start, pos - number_start));
          param = std::strtol(number.c_str(), nullptr, 10);
          has_param = number != "-";
        }
        // One space after a control word is its delimiter, not text; a second space would be text.
        if (pos < rtf_.size() && rtf_[pos] == ' ') ++pos;
        Word(&state, word, has_param, param);
        // Cleared only after Word, which reads it to recognise a destination.
        state.group_start = false;
        continue;
      }
      state.group_start = false;
      ++pos;
      switch (next) {
        case '\'': {
          if (pos + 2 > rtf_.size()) return S_OK;
          const std::string hex(rtf_.substr(pos, 2));
          pos += 2;
          char* end = nullptr;
          const long value = std::strtol(hex.c_str(), &end, 16);
          // Both digits must have been consumed: e9 gives the byte 0xE9, while 4g stops after one
          // digit and adds nothing.
          if (end == hex.c_str() + 2) Byte(state, static_cast<char>(value));
          break;
        }
        case '*':
          // Stays set until the next control word, where Word either enters an htmltag group or
          // skips the group.
          state.ignorable = true;
          break;
        case '~':
          Unit(state, u'\u00A0');
          break;
        case '_':
          Byte(state, '-');
          break;
        case '\r':
        case '\n':
          Break(state);
          break;
        case '-':
          break;
        default:
          Byte(state, next);  // \\, \{ and \}
      }
    }
    Flush();
    *out = Utf16ToUtf8(text_);
    return S_OK;
  }

  bool from_html() const { return from_html_; }

 private:
  struct State {
    bool skip = false;
    bool htmlrtf = false;
    bool htmltag = false;
    bool ignorable = false;
    bool group_start = false;
    int uc = 1;
  };

  // In HTML mode htmltag content shows even inside an htmlrtf region; in text mode htmltag content
  // is hidden and htmlrtf is ignored.
  bool Visible(const State& state) const {
    if (state.skip) return false;
    if (html_) return state.htmltag || !state.htmlrtf;
    return !state.htmltag;
  }

  void Byte(State& state, char c) {
    if (skip_count_ > 0) {
      --skip_count_;
      return;
    }
    if (Visible(state)) pending_.push_back(c);
  }
  void Unit(State& state, char16_t unit) {
    if (!Visible(state)) return;
    Flush();
    text_.push_back(unit);
  }
  void Break(State& state) {
    if (!Visible(state)) return;
    Flush();
    text_.append(u"\r\n");
  }
  // Bytes are decoded in runs, not singly, so a two-byte character written as two \'hh escapes
  // reaches the converter whole. If the code page conversion fails, the same bytes are read as
  // UTF-8.
  void Flush() {
    if (pending_.empty()) return;
    std::u16string decoded;
    if (FAILED(CodePageToUtf16(code_page_, pending_, &decoded))) decoded = Utf8ToUtf16(pending_);
    text_.append(decoded);
    pending_.clear();
  }

  void Word(State* state, std::string_view word, bool has_param, long param) {
    if (state->group_start || state->ignorable) {
      // The first word of a group names its destination.
      if (word == "htmltag") {
        state->htmltag = true;
        state->ignorable = false;
        return;
      }
      if (state->ignorable) {
        state->skip = true;
        return;
      }
      for (const std::string_view name : kSkippedDestinations) {
        if (word == name) {
          state->skip = true;
          return;
        }
      }
    }
    if (word == "fromhtml" && (!has_param || param == 1)) {
      from_html_ = true;
    } else if (word == "ansicpg" && has_param && param > 0) {
      // Bytes already pending belong to the previous code page.
      Flush();
      code_page_ = static_cast<unsigned>(param);
    } else if (word == "htmlrtf") {
      // \htmlrtf or \htmlrtf1 opens the region and \htmlrtf0 closes it.
      state->htmlrtf = !has_param || param != 0;
    } else if (word == "par" || word == "line") {
      Break(*state);
    } else if (word == "tab") {
      Unit(*state, u'\t');
    } else if (word == "uc" && has_param && param >= 0 && param < 16) {
      state->uc = static_cast<int>(param);
    } else if (word == "u" && has_param) {
      // RTF writes the code unit as a signed 16-bit number: -3913 becomes 61623, or 0xF0B7.
      Unit(*state, static_cast<char16_t>(param < 0 ? param + 65536 : param));
      skip_count_ = state->uc;
      // Returns early so that the reset below does not cancel the skip count just set.
      return;
    } else if (word == "emdash") {
      Unit(*state, u'\u2014');
    } else if (word == "endash") {
      Unit(*state, u'\u2013');
    } else if (word == "bullet") {
      Unit(*state, u'\u2022');
    } else if (word == "lquote" || word == "rquote") {
      Unit(*state, word == "lquote" ? u'\u2018' : u'\u2019');
    } else if (word == "ldblquote" || word == "rdblquote") {
      Unit(*state, word == "ldblquote" ? u'\u201C' : u'\u201D');
    }
    skip_count_ = 0;
  }

  std::string_view rtf_;
  bool html_;
  bool from_html_ = false;
  unsigned code_page_ = CP_WINDOWS_1252;
  int skip_count_ = 0;
  std::string pending_;
  std::u16string text_;
};

// The output is cleared first and assigned only after the walk succeeds, so a failure leaves it
// empty.
HRESULT Walk(std::string_view rtf, bool html, std::string* out) {
  if (out == nullptr) return E_INVALIDARG;
  out->clear();
  if (rtf.substr(0, 5) != "{\\rtf") return MAPI_E_CORRUPT_DATA;
  try {
    RtfWalker walker(rtf, html);
    std::string text;
    const HRESULT hr = walker.Run(&text);
    if (FAILED(hr)) return hr;
    // Known only once the walk is over, since \fromhtml is met along the way.
    if (html && !walker.from_html()) return MAPI_E_NOT_FOUND;
    *out = std::move(text);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT RtfToHtml(std::string_view rtf, std::string* html) { return Walk(rtf, true, html); }
HRESULT RtfToText(std::string_view rtf, std::string* text) { return Walk(rtf, false, text); }
