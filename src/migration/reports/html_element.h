// The HTML element tree of a report page and the writer that turns it into
// indented, escaped text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilities/core/ref_counted.h"

class HtmlElement;

class HtmlVisitor {
 public:
  virtual ~HtmlVisitor() = default;
  virtual void VisitBegin(const HtmlElement& element) = 0;
  virtual void VisitEnd(const HtmlElement& element) = 0;
};

// A node owns its children and deletes them with itself, so a node is the
// child of at most one parent.
class HtmlNode : public RefCounted {
 public:
  ~HtmlNode() override;

  // The node takes the child; a null child is ignored.
  void AddChild(HtmlNode* child);
  // Makes room for this many children in all, so that adding them moves none.
  void ReserveChildren(size_t count) { children_.reserve(count); }
  // The child at the index, or null past the last one.
  HtmlNode* GetChild(size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
  size_t GetChildCount() const { return children_.size(); }

  // The begin hook, every child in order, then the end hook.
  void Accept(HtmlVisitor* visitor) const;

 protected:
  virtual void BeginVisit(HtmlVisitor* visitor) const = 0;
  virtual void EndVisit(HtmlVisitor* visitor) const = 0;

 private:
  std::vector<HtmlNode*> children_;
};

// An element with a tag name, a text and attributes kept in name order. An
// element with an empty name is a text node: only its text is written.
class HtmlElement : public HtmlNode {
 public:
  using Attribute = std::pair<std::u16string, std::u16string>;

  explicit HtmlElement(std::u16string name) : name_(std::move(name)) {}
  HtmlElement(std::u16string name, std::u16string text) : name_(std::move(name)), text_(std::move(text)) {}

  // Replaces an earlier value of the same name.
  void SetAttribute(std::u16string_view name, std::u16string_view value);

  const std::u16string& name() const { return name_; }
  const std::u16string& text() const { return text_; }
  // Sorted by name, one value per name.
  const std::vector<Attribute>& attributes() const { return attributes_; }

 protected:
  void BeginVisit(HtmlVisitor* visitor) const override { visitor->VisitBegin(*this); }
  void EndVisit(HtmlVisitor* visitor) const override { visitor->VisitEnd(*this); }

 private:
  std::u16string name_;
  std::u16string text_;
  std::vector<Attribute> attributes_;
};

// Writes each element on its own line, indented by two blanks per level, its
// end tag on a line of its own; texts and attribute values are escaped. The
// text is UTF-16 (std::u16string) or the same converted to UTF-8
// (std::string), written in one pass.
template <typename Text>
class BasicHtmlWriter : public HtmlVisitor {
 public:
  void VisitBegin(const HtmlElement& element) override;
  void VisitEnd(const HtmlElement& element) override;

  const Text& GetText() const { return text_; }
  // Hands the text over; the writer is left empty.
  Text TakeText() { return std::move(text_); }

 private:
  int32_t indentation_ = 0;
  Text text_;
};

extern template class BasicHtmlWriter<std::u16string>;
extern template class BasicHtmlWriter<std::string>;
using HtmlWriter = BasicHtmlWriter<std::u16string>;
using HtmlUtf8Writer = BasicHtmlWriter<std::string>;

// '"' "&" "<" ">" as entities, every character below 32 as "&#<code>;".
std::u16string HtmlEscape(std::u16string_view text);
void AppendHtmlEscaped(std::u16string_view text, std::u16string* out);
// The same in UTF-8, as Utf16ToUtf8 converts it.
void AppendHtmlEscaped(std::u16string_view text, std::string* out);

// Builders: each returns a new element that the caller owns, or null when no
// memory is left.
HtmlElement* MakeLink(std::u16string_view href, std::u16string_view text);
HtmlElement* MakeList(const std::vector<std::u16string>& texts);
// A table of caption, thead (one "th" per title) and tbody; the body gets rows
// x columns empty cells when rows > 0 and columns is 1 to 24, else none.
HtmlElement* MakeTable(uint32_t border, uint32_t width, uint32_t rows, uint32_t columns, std::u16string_view caption,
                       const std::vector<std::u16string>& titles);
// html with head (meta, title) and the body, which the document takes.
HtmlElement* MakeDocument(std::u16string_view title, HtmlNode* body);

// Appends the nodes to the cell (row, column, counted from 1) of a table that
// MakeTable built. Nodes that find no such cell are released.
void SetCell(HtmlNode* table, uint32_t row, uint32_t column, const std::vector<HtmlNode*>& nodes);
// The same for one node.
void SetCell(HtmlNode* table, uint32_t row, uint32_t column, HtmlNode* node);
