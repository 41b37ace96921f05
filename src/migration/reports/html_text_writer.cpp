#include "migration/reports/html_text_writer.h"

#include <charconv>
#include <iterator>
#include <type_traits>

#include "platform/code_page.h"
#include "utilities/core/printable_text.h"

namespace {

// Whether the character is written as an entity.
template <typename Char>
bool NeedsEscape(Char c) {
  return static_cast<uint32_t>(c) < 32 || c == '"' || c == '&' || c == '<' || c == '>';
}

// Appends ASCII as it is.
template <typename Text>
void AppendAscii(std::string_view ascii, Text* out) {
  out->append(ascii.begin(), ascii.end());
}

// Appends UTF-16 text; to UTF-8 text as Utf16ToUtf8 converts it.
template <typename Text>
void AppendText(std::u16string_view text, Text* out) {
  if constexpr (std::is_same_v<Text, std::u16string>) {
    out->append(text);
  } else {
    // ASCII, most of a page, is its own UTF-8: it is narrowed in place. From
    // the first other character on, the rest goes through the converter,
    // which also decides what a lone surrogate becomes.
    const size_t start = out->size();
    out->resize(start + text.size());
    char* to = out->data() + start;
    size_t ascii = 0;
    for (; ascii < text.size() && text[ascii] < 0x80; ++ascii) to[ascii] = static_cast<char>(text[ascii]);
    if (ascii == text.size()) return;
    out->resize(start + ascii);
    out->append(Utf16ToUtf8(text.substr(ascii)));
  }
}

template <typename Text>
void AppendPiece(std::u16string_view text, Text* out) {
  AppendText(text, out);
}

template <typename Text>
void AppendPiece(std::string_view ascii, Text* out) {
  AppendAscii(ascii, out);
}

// Appends the text with the characters that need it as entities; the runs
// between them go in one piece each.
template <typename Char, typename Text>
void AppendEscaped(std::basic_string_view<Char> text, Text* out) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (!NeedsEscape(c)) continue;
    AppendPiece(text.substr(start, i - start), out);
    start = i + 1;
    switch (c) {
      case '"':
        AppendAscii("&quot;", out);
        break;
      case '&':
        AppendAscii("&amp;", out);
        break;
      case '<':
        AppendAscii("&lt;", out);
        break;
      case '>':
        AppendAscii("&gt;", out);
        break;
      default: {
        char entity[8];
        char* end = std::to_chars(std::begin(entity) + 2, std::end(entity), static_cast<unsigned>(c)).ptr;
        entity[0] = '&';
        entity[1] = '#';
        *end++ = ';';
        AppendAscii(std::string_view(entity, static_cast<size_t>(end - entity)), out);
      }
    }
  }
  AppendPiece(text.substr(start), out);
}

// Whether an element's text is raw text to the browser, where no element
// can stand (the page's title, a text area).
bool HoldsRawText(std::u16string_view name) { return name == u"title" || name == u"textarea"; }

}  // namespace

void AppendHtmlEscaped(std::u16string_view text, std::u16string* out) { AppendEscaped(text, out); }

void AppendHtmlEscaped(std::u16string_view text, std::string* out) { AppendEscaped(text, out); }

std::u16string HtmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  AppendHtmlEscaped(text, &out);
  return out;
}

template <typename Text>
void BasicHtmlTextWriter<Text>::Indent() {
  if (indentation_ > 0) out_->append(static_cast<size_t>(indentation_), ' ');
}

template <typename Text>
void BasicHtmlTextWriter<Text>::AppendContent(std::u16string_view text) {
  // A value holding a bidirectional override or isolate stands in an
  // isolate of its own: it cannot reorder what the page shows after it.
  const bool isolate = !in_raw_text_ && HoldsDirectionControl(text);
  if (isolate) AppendAscii("<bdi>", out_);
  AppendEscaped(text, out_);
  if (isolate) AppendAscii("</bdi>", out_);
}

template <typename Text>
void BasicHtmlTextWriter<Text>::Open(std::u16string_view name, std::u16string_view text) {
  if (name.empty()) {
    Indent();
    indentation_ += 2;
    AppendContent(text);
    out_->push_back('\n');
    return;
  }
  StartTag(name);
  EndStartTag(text);
}

template <typename Text>
void BasicHtmlTextWriter<Text>::Close(std::u16string_view name) {
  indentation_ -= 2;
  if (name.empty()) return;
  if (HoldsRawText(name)) in_raw_text_ = false;
  Indent();
  AppendAscii("</", out_);
  AppendText(name, out_);
  AppendAscii(">\n", out_);
}

template <typename Text>
void BasicHtmlTextWriter<Text>::NumberLine(int32_t value) {
  char digits[16];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  Indent();
  AppendAscii(std::string_view(digits, static_cast<size_t>(end - digits)), out_);
  out_->push_back('\n');
}

template <typename Text>
void BasicHtmlTextWriter<Text>::StartTag(std::u16string_view name) {
  Indent();
  out_->push_back('<');
  AppendText(name, out_);
  if (HoldsRawText(name)) in_raw_text_ = true;
}

template <typename Text>
void BasicHtmlTextWriter<Text>::Attribute(std::u16string_view name, std::u16string_view value) {
  out_->push_back(' ');
  AppendText(name, out_);
  AppendAscii("=\"", out_);
  AppendEscaped(value, out_);
  out_->push_back('"');
}

template <typename Text>
void BasicHtmlTextWriter<Text>::AsciiAttribute(std::string_view name, std::string_view value) {
  out_->push_back(' ');
  AppendAscii(name, out_);
  AppendAscii("=\"", out_);
  AppendEscaped(value, out_);
  out_->push_back('"');
}

template <typename Text>
void BasicHtmlTextWriter<Text>::EndStartTag(std::u16string_view text) {
  indentation_ += 2;
  out_->push_back('>');
  AppendContent(text);
  out_->push_back('\n');
}

template class BasicHtmlTextWriter<std::u16string>;
template class BasicHtmlTextWriter<std::string>;
