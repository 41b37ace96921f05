/*
 * Builds the element tree of a page, frees it and feeds it to a visitor that turns it into text.
 * The Make functions create elements and hang children below them; Accept then walks the tree
 * depth first, and BasicHtmlWriter passes each step on to the text writer. Child lists, names,
 * texts and attributes come from the memory resource of their node and go back to it with the size
 * they were taken with. Ownership moves downwards: a child given to a parent belongs to it from
 * then on, even if adding it fails.
 */
#include "migration/reports/html_element.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "platform/code_page.h"
#include "platform/win_format.h"

namespace {

std::u16string DecimalText(uint32_t value) {
  std::u16string text;
  FormatWide(&text, u"%u", value);
  return text;
}

// Appends a new child, or leaves the parent as it is when no memory is left.
HtmlElement* AddElement(HtmlNode* parent, std::u16string_view name, std::u16string_view text = {}) {
  HtmlElement* child = new (std::nothrow) HtmlElement(name, text);
  if (child != nullptr) parent->AddChild(child);
  return child;
}

}  // namespace

void* HtmlNode::operator new(std::size_t bytes) {
  void* node = AllocateHtmlNode(bytes);
  if (node == nullptr) throw std::bad_alloc();
  return node;
}

HtmlNode::~HtmlNode() {
  // Children are deleted outright, whatever their reference count, so a reference kept elsewhere
  // does not keep a child alive.
  for (uint32_t i = 0; i < child_count_; ++i) delete children_[i];
  // A memory resource wants the size that was allocated, so this uses the capacity and not the
  // number of children.
  if (children_ != nullptr) memory()->deallocate(children_, child_capacity_ * sizeof(HtmlNode*), alignof(HtmlNode*));
}

bool HtmlNode::GrowChildren(size_t capacity) {
  // Count and capacity are stored in 32 bits.
  if (capacity > UINT32_MAX) return false;
  HtmlNode** grown = nullptr;
  try {
    grown = static_cast<HtmlNode**>(memory()->allocate(capacity * sizeof(HtmlNode*), alignof(HtmlNode*)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The old list is given up only once the new one exists, so a failed growth leaves the node
  // unchanged.
  if (children_ != nullptr) {
    std::copy(children_, children_ + child_count_, grown);
    memory()->deallocate(children_, child_capacity_ * sizeof(HtmlNode*), alignof(HtmlNode*));
  }
  children_ = grown;
  child_capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

// Allocates exactly the count asked for and never shrinks: a smaller count than the present
// capacity does nothing.
void HtmlNode::ReserveChildren(size_t count) {
  if (count > child_capacity_ && !GrowChildren(count)) throw std::bad_alloc();
}

void HtmlNode::AddChild(HtmlNode* child) {
  if (child == nullptr) return;
  // Capacity goes 4, 8, 16 and so on, so the fifth child moves the list into room for 8. The
  // doubling is done in size_t so that GrowChildren can refuse a result beyond 32 bits.
  if (child_count_ == child_capacity_ && !GrowChildren(child_capacity_ == 0 ? 4 : size_t{child_capacity_} * 2)) {
    // As a full list that cannot grow: the parent does not take the child.
    delete child;
    // The child is already gone when this is thrown, so the caller must not free it.
    throw std::bad_alloc();
  }
  children_[child_count_++] = child;
}

void HtmlNode::Accept(HtmlVisitor* visitor) const {
  BeginVisit(visitor);
  for (uint32_t i = 0; i < child_count_; ++i) children_[i]->Accept(visitor);
  EndVisit(visitor);
}

HtmlElement::HtmlElement(std::u16string_view name, std::u16string_view text) {
  const size_t size = name.size() + text.size();
  // With both parts empty chars_ stays null and both sizes zero, which name() and text() turn into
  // empty views.
  if (size == 0) return;
  if (name.size() > UINT32_MAX || text.size() > UINT32_MAX) throw std::length_error("HtmlElement text too long");
  // One block holds both parts: "li" with "abc" takes 5 units, and text() starts at unit 2.
  auto* chars = static_cast<char16_t*>(memory()->allocate(size * sizeof(char16_t), alignof(char16_t)));
  std::copy(name.begin(), name.end(), chars);
  std::copy(text.begin(), text.end(), chars + name.size());
  chars_ = chars;
  name_size_ = static_cast<uint32_t>(name.size());
  text_size_ = static_cast<uint32_t>(text.size());
}

// The memory holder sits in the base class, which is destroyed after this body, so memory() still
// works here.
HtmlElement::~HtmlElement() {
  if (attributes_ != nullptr) std::pmr::polymorphic_allocator<>(memory()).delete_object(attributes_);
  if (chars_ != nullptr) {
    memory()->deallocate(const_cast<char16_t*>(chars_), (size_t{name_size_} + text_size_) * sizeof(char16_t),
                         alignof(char16_t));
  }
}

const std::pmr::vector<HtmlElement::Attribute>& HtmlElement::attributes() const {
  // One shared empty list lets elements without attributes return a reference without allocating.
  static const std::pmr::vector<Attribute> kNone;
  return attributes_ != nullptr ? *attributes_ : kNone;
}

void HtmlElement::SetAttribute(std::u16string_view name, std::u16string_view value) {
  if (attributes_ == nullptr) {
    // new_object hands the allocator on to the vector, and the vector to its strings, so all of
    // them live in the node's memory.
    attributes_ = std::pmr::polymorphic_allocator<>(memory()).new_object<std::pmr::vector<Attribute>>();
  }
  std::pmr::vector<Attribute>& attributes = *attributes_;
  // Finds the first name not below the new one: either the entry to replace or the place that
  // keeps the list sorted. Attributes are therefore written in name order, not in the order set:
  // in MakeDocument "content" comes out before "http-equiv".
  const auto at = std::lower_bound(attributes.begin(), attributes.end(), name,
                                   [](const Attribute& attribute, std::u16string_view key) { return attribute.first < key; });
  if (at != attributes.end() && at->first == name) {
    at->second.assign(value);
  } else {
    attributes.emplace(at, name, value);
  }
}

template <typename Text>
void BasicHtmlWriter<Text>::VisitBegin(const HtmlElement& element) {
  // StartTag must not get an empty name, so text nodes go through Open, and attributes set on them
  // are not written.
  if (element.name().empty() || element.attributes().empty()) {
    writer_.Open(element.name(), element.text());
    return;
  }
  writer_.StartTag(element.name());
  for (const HtmlElement::Attribute& attribute : element.attributes()) {
    writer_.Attribute(attribute.first, attribute.second);
  }
  writer_.EndStartTag(element.text());
}

template <typename Text>
void BasicHtmlWriter<Text>::VisitEnd(const HtmlElement& element) {
  // Needed for text nodes too: Close takes back the indentation that Open added.
  writer_.Close(element.name());
}

template <typename Text>
void BasicHtmlWriter<Text>::VisitWritten(const HtmlWrittenNode& node) {
  HRESULT hr = S_OK;
  if constexpr (std::is_same_v<Text, std::string>) {
    hr = node.Write(&writer_);
  } else {
    // Written in UTF-8 and converted: the UTF-8 writer's text is this one's
    // converted, as for the elements.
    std::string text;
    HtmlUtf8TextWriter utf8(&text, writer_.indentation());
    hr = node.Write(&utf8);
    writer_.out()->append(Utf8ToUtf16(text));
  }
  // Only the first failure is kept; the walk goes on with the remaining nodes.
  if (FAILED(hr) && SUCCEEDED(status_)) status_ = hr;
}

// The header declares these two as extern, so their code comes from here.
template class BasicHtmlWriter<std::u16string>;
template class BasicHtmlWriter<std::string>;

HtmlElement* MakeLink(std::u16string_view href, std::u16string_view text) {
  HtmlElement* link = new (std::nothrow) HtmlElement(u"a", text);
  if (link != nullptr) link->SetAttribute(u"href", href);
  return link;
}

HtmlElement* MakeList(const std::vector<std::u16string>& texts) {
  HtmlElement* list = new (std::nothrow) HtmlElement(u"ul");
  if (list == nullptr) return nullptr;
  for (const std::u16string& text : texts) AddElement(list, u"li", text);
  return list;
}

HtmlElement* MakeTable(uint32_t border, uint32_t width, uint32_t rows, uint32_t columns, std::u16string_view caption,
                       const std::vector<std::u16string>& titles) {
  HtmlElement* table = new (std::nothrow) HtmlElement(u"table");
  if (table == nullptr) return nullptr;
  if (border != 0) table->SetAttribute(u"border", DecimalText(border));
  // The width is a percentage: 80 becomes "80%".
  if (width != 0) table->SetAttribute(u"width", DecimalText(width) + u"%");
  AddElement(table, u"caption", caption);
  HtmlElement* head = AddElement(table, u"thead");
  HtmlElement* title_row = head != nullptr ? AddElement(head, u"tr") : nullptr;
  if (title_row != nullptr) {
    for (const std::u16string& title : titles) AddElement(title_row, u"th", title);
  }
  HtmlElement* body = AddElement(table, u"tbody");
  // Caption, thead and tbody must all be there: the code below uses body unchecked, and FindCell
  // expects it as child 2.
  if (table->GetChildCount() != 3) {
    delete table;
    return nullptr;
  }
  // Zero rows, zero columns or 25 columns still give a table, with an empty body.
  if (rows > 0 && columns >= 1 && columns <= kMaxTableColumns) {
    body->ReserveChildren(rows);
    for (uint32_t r = 0; r < rows; ++r) {
      HtmlElement* row = AddElement(body, u"tr");
      if (row == nullptr) break;
      row->ReserveChildren(columns);
      for (uint32_t c = 0; c < columns; ++c) AddElement(row, u"td");
    }
  }
  return table;
}

HtmlElement* MakeDocument(std::u16string_view title, HtmlNode* body) {
  HtmlElement* html = new (std::nothrow) HtmlElement(u"html");
  if (html == nullptr) {
    // The body is taken on failure as well, so callers never free it after this call.
    delete body;
    return nullptr;
  }
  HtmlElement* head = AddElement(html, u"head");
  if (head != nullptr) {
    HtmlElement* meta = AddElement(head, u"meta");
    if (meta != nullptr) {
      meta->SetAttribute(u"http-equiv", u"content-type");
      meta->SetAttribute(u"content", u"text/html;charset=UTF-8");
    }
    AddElement(head, u"title", title);
  }
  html->AddChild(body);
  return html;
}

namespace {

// The cell (row, column, counted from 1) of a table that MakeTable built, or
// null.
HtmlNode* FindCell(HtmlNode* table, uint32_t row, uint32_t column) {
  // Rows and columns count from 1, so row 1 is child 0; refusing 0 keeps the subtraction from
  // wrapping. GetChild gives null past the end.
  if (table == nullptr || table->GetChildCount() != 3 || row < 1 || column < 1) return nullptr;
  HtmlNode* table_row = table->GetChild(2)->GetChild(row - 1);
  return table_row != nullptr ? table_row->GetChild(column - 1) : nullptr;
}

}  // namespace

void SetCell(HtmlNode* table, uint32_t row, uint32_t column, const std::vector<HtmlNode*>& nodes) {
  for (HtmlNode* node : nodes) SetCell(table, row, column, node);
}

void SetCell(HtmlNode* table, uint32_t row, uint32_t column, HtmlNode* node) {
  if (node == nullptr) return;
  HtmlNode* cell = FindCell(table, row, column);
  if (cell != nullptr) {
    // Added after what the cell already holds; nothing is replaced.
    cell->AddChild(node);
  } else {
    node->Release();
  }
}
