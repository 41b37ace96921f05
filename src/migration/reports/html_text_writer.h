// The writing of report HTML: escaped text appended straight into one
// string, in the layout of every report page. Each element is on its own
// line, indented by two blanks per level: its start tag with the attributes,
// then its text; its end tag on a line of its own. A text node is its text
// on a line. The element tree is written with it, and so are the rows of the
// large tables, without a node per cell. A text that holds a bidirectional
// override or isolate (a name from a mailbox) is isolated in "<bdi>", so
// that it cannot reorder what follows it on the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// '"' "&" "<" ">" as entities, every character below 32 as "&#<code>;".
std::u16string HtmlEscape(std::u16string_view text);
void AppendHtmlEscaped(std::u16string_view text, std::u16string* out);
// The same in UTF-8, as Utf16ToUtf8 converts it.
void AppendHtmlEscaped(std::u16string_view text, std::string* out);

// Appends to the end of a UTF-16 (std::u16string) or UTF-8 (std::string)
// text, which it does not own; the UTF-8 text is what Utf16ToUtf8 makes of
// the UTF-16 one.
template <typename Text>
class BasicHtmlTextWriter {
 public:
  // Elements start `indentation` blanks in.
  explicit BasicHtmlTextWriter(Text* out, int32_t indentation = 0) : out_(out), indentation_(indentation) {}

  // An element with no attributes and its text (a text node for an empty
  // name); what follows until Close is one level deeper.
  void Open(std::u16string_view name, std::u16string_view text = {});
  // The element's end tag (nothing for a text node), one level up.
  void Close(std::u16string_view name);
  // A text node that has no children: Open and Close of it.
  void TextLine(std::u16string_view text) {
    Open(std::u16string_view(), text);
    Close(std::u16string_view());
  }
  // A text node of the decimal number.
  void NumberLine(int32_t value);

  // An element with attributes, in three steps: the start of its start tag
  // (the name must not be empty), each attribute in the order written, then
  // the end of the tag with the text; what follows is one level deeper.
  void StartTag(std::u16string_view name);
  void Attribute(std::u16string_view name, std::u16string_view value);
  // An attribute whose name and value are ASCII (a page link).
  void AsciiAttribute(std::string_view name, std::string_view value);
  void EndStartTag(std::u16string_view text);

  int32_t indentation() const { return indentation_; }
  Text* out() const { return out_; }

 private:
  void Indent();
  // The text escaped; one holding a bidirectional control (outside a title
  // or a text area) inside "<bdi>" and "</bdi>".
  void AppendContent(std::u16string_view text);

  Text* out_;
  int32_t indentation_;
  // Inside a title or a text area, whose text no element may break.
  bool in_raw_text_ = false;
};

extern template class BasicHtmlTextWriter<std::u16string>;
extern template class BasicHtmlTextWriter<std::string>;
using HtmlTextWriter = BasicHtmlTextWriter<std::u16string>;
using HtmlUtf8TextWriter = BasicHtmlTextWriter<std::string>;
