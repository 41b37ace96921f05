// The HTML element tree of a report page and the writer that turns it into
// indented, escaped text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migration/reports/html_arena.h"
#include "migration/reports/html_text_writer.h"
#include "platform/hresult.h"
#include "platform/ref_counted.h"

class HtmlElement;
class HtmlWrittenNode;

class HtmlVisitor {
 public:
  virtual ~HtmlVisitor() = default;
  virtual void VisitBegin(const HtmlElement& element) = 0;
  virtual void VisitEnd(const HtmlElement& element) = 0;
  virtual void VisitWritten(const HtmlWrittenNode& node) = 0;
};

// A node owns its children and deletes them with itself, so a node is the
// child of at most one parent. Nodes made while an HtmlArenaScope is open
// keep their memory in its arena (see html_arena.h).
class HtmlNode : public RefCounted {
 public:
  HtmlNode() = default;
  ~HtmlNode() override;

  static void* operator new(std::size_t bytes);
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return AllocateHtmlNode(bytes); }
  static void operator delete(void* node) noexcept { FreeHtmlNode(node); }
  static void operator delete(void* node, const std::nothrow_t&) noexcept { FreeHtmlNode(node); }

  // The node takes the child; a null child is ignored.
  void AddChild(HtmlNode* child);
  // Makes room for this many children in all, so that adding them moves none.
  void ReserveChildren(size_t count);
  // The child at the index, or null past the last one.
  HtmlNode* GetChild(size_t index) const { return index < child_count_ ? children_[index] : nullptr; }
  size_t GetChildCount() const { return child_count_; }

  // The begin hook, every child in order, then the end hook.
  void Accept(HtmlVisitor* visitor) const;

 protected:
  virtual void BeginVisit(HtmlVisitor* visitor) const = 0;
  virtual void EndVisit(HtmlVisitor* visitor) const = 0;
  // Where the node's texts and lists live.
  std::pmr::memory_resource* memory() const { return memory_.get(); }

 private:
  // Moves the children into room for capacity of them; false when no memory
  // is left.
  bool GrowChildren(size_t capacity);

  // A page has a quarter of a million nodes: the child list is a bare array
  // from the node's memory, so that a node stays small enough for the tree
  // to be built, written and dropped with few cache misses.
  uint32_t child_count_ = 0;
  uint32_t child_capacity_ = 0;
  HtmlNode** children_ = nullptr;
  HtmlMemoryHolder memory_;
};

// An element with a tag name, a text and attributes kept in name order. An
// element with an empty name is a text node: only its text is written.
class HtmlElement : public HtmlNode {
 public:
  using Attribute = std::pair<std::pmr::u16string, std::pmr::u16string>;

  explicit HtmlElement(std::u16string_view name) : HtmlElement(name, std::u16string_view()) {}
  HtmlElement(std::u16string_view name, std::u16string_view text);
  ~HtmlElement() override;

  // Replaces an earlier value of the same name.
  void SetAttribute(std::u16string_view name, std::u16string_view value);

  std::u16string_view name() const { return std::u16string_view(chars_, name_size_); }
  std::u16string_view text() const { return std::u16string_view(chars_ + name_size_, text_size_); }
  // Sorted by name, one value per name.
  const std::pmr::vector<Attribute>& attributes() const;

 protected:
  void BeginVisit(HtmlVisitor* visitor) const override { visitor->VisitBegin(*this); }
  void EndVisit(HtmlVisitor* visitor) const override { visitor->VisitEnd(*this); }

 private:
  // The name and then the text in one piece of the node's memory (null when
  // both are empty); neither changes after construction.
  const char16_t* chars_ = nullptr;
  uint32_t name_size_ = 0;
  uint32_t text_size_ = 0;
  // Made by the first attribute: most elements of a page have none, and a
  // page has a quarter of a million elements, so each is kept small.
  std::pmr::vector<Attribute>* attributes_ = nullptr;
};

// A node that writes its own text when the tree is written instead of
// holding elements: the rows of a large table, a dozen elements each, go
// straight into the page's text. It has no children.
class HtmlWrittenNode : public HtmlNode {
 public:
  // Writes the node at the writer's indentation, leaving it as it found it.
  // The same text each time the tree is written.
  virtual HRESULT Write(HtmlUtf8TextWriter* writer) const = 0;

 protected:
  void BeginVisit(HtmlVisitor* visitor) const override { visitor->VisitWritten(*this); }
  void EndVisit(HtmlVisitor*) const override {}
};

// Writes the tree with BasicHtmlTextWriter (see html_text_writer.h): in
// UTF-16 (std::u16string) or the same converted to UTF-8 (std::string), in
// one pass, into a text of its own or at the end of the caller's.
template <typename Text>
class BasicHtmlWriter : public HtmlVisitor {
 public:
  BasicHtmlWriter() : writer_(&own_text_) {}
  // Appends to *out, which must outlive the writer, starting `indentation`
  // blanks in.
  explicit BasicHtmlWriter(Text* out, int32_t indentation = 0) : writer_(out, indentation) {}
  BasicHtmlWriter(const BasicHtmlWriter&) = delete;
  BasicHtmlWriter& operator=(const BasicHtmlWriter&) = delete;

  void VisitBegin(const HtmlElement& element) override;
  void VisitEnd(const HtmlElement& element) override;
  void VisitWritten(const HtmlWrittenNode& node) override;

  // S_OK, or the first failure of a written node (whose text may be cut
  // short).
  HRESULT status() const { return status_; }

  // The text written so far.
  const Text& GetText() const { return *writer_.out(); }
  // Hands the text over; the writer's text is left empty.
  Text TakeText() { return std::move(*writer_.out()); }

 private:
  Text own_text_;
  BasicHtmlTextWriter<Text> writer_;
  HRESULT status_ = S_OK;
};

extern template class BasicHtmlWriter<std::u16string>;
extern template class BasicHtmlWriter<std::string>;
using HtmlWriter = BasicHtmlWriter<std::u16string>;
using HtmlUtf8Writer = BasicHtmlWriter<std::string>;

// Builders: each returns a new element that the caller owns, or null when no
// memory is left.
HtmlElement* MakeLink(std::u16string_view href, std::u16string_view text);
HtmlElement* MakeList(const std::vector<std::u16string>& texts);
// The most columns a table made by MakeTable gets cells for.
constexpr uint32_t kMaxTableColumns = 24;
// A table of caption, thead (one "th" per title) and tbody; the body gets rows
// x columns empty cells when rows > 0 and columns is 1 to kMaxTableColumns,
// else none.
HtmlElement* MakeTable(uint32_t border, uint32_t width, uint32_t rows, uint32_t columns, std::u16string_view caption,
                       const std::vector<std::u16string>& titles);
// html with head (meta, title) and the body, which the document takes.
HtmlElement* MakeDocument(std::u16string_view title, HtmlNode* body);

// Appends the nodes to the cell (row, column, counted from 1) of a table that
// MakeTable built. Nodes that find no such cell are released.
void SetCell(HtmlNode* table, uint32_t row, uint32_t column, const std::vector<HtmlNode*>& nodes);
// The same for one node.
void SetCell(HtmlNode* table, uint32_t row, uint32_t column, HtmlNode* node);
