#include "migration/reports/html_element.h"

#include <algorithm>
#include <new>

#include "platform/code_page.h"
#include "platform/win_format.h"

namespace {

constexpr uint32_t kMaxTableColumns = 24;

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
  for (HtmlNode* child : children_) delete child;
}

void HtmlNode::AddChild(HtmlNode* child) {
  if (child != nullptr) children_.push_back(child);
}

void HtmlNode::Accept(HtmlVisitor* visitor) const {
  BeginVisit(visitor);
  for (const HtmlNode* child : children_) child->Accept(visitor);
  EndVisit(visitor);
}

void HtmlElement::SetAttribute(std::u16string_view name, std::u16string_view value) {
  const auto at = std::lower_bound(attributes_.begin(), attributes_.end(), name,
                                   [](const Attribute& attribute, std::u16string_view key) { return attribute.first < key; });
  if (at != attributes_.end() && at->first == name) {
    at->second.assign(value);
  } else {
    attributes_.emplace(at, name, value);
  }
}

namespace {

// Whether the character is written as an entity.
bool NeedsEscape(char16_t c) { return c < 32 || c == u'"' || c == u'&' || c == u'<' || c == u'>'; }

}  // namespace

namespace {

// The text as it is, in the writer's encoding.
void AppendText(std::u16string_view text, std::u16string* out) { out->append(text); }

void AppendText(std::u16string_view text, std::string* out) {
  // ASCII, most of a page, is its own UTF-8 and is copied in one piece; the
  // rest goes through the converter, which also decides what a lone
  // surrogate becomes.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  const size_t start = out->size();
  out->resize(start + ascii);
  char* to = out->data() + start;
  for (size_t i = 0; i < ascii; ++i) to[i] = static_cast<char>(text[i]);
  if (ascii < text.size()) out->append(Utf16ToUtf8(text.substr(ascii)));
}

// An ASCII literal in the writer's encoding.
void AppendAscii(std::string_view ascii, std::u16string* out) { out->append(ascii.begin(), ascii.end()); }
void AppendAscii(std::string_view ascii, std::string* out) { out->append(ascii); }

template <typename Text>
void AppendEscaped(std::u16string_view text, Text* out) {
  using Char = typename Text::value_type;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!NeedsEscape(c)) continue;
    // The characters before it go in one piece.
    AppendText(text.substr(start, i - start), out);
    start = i + 1;
    switch (c) {
      case u'"':
        AppendAscii("&quot;", out);
        break;
      case u'&':
        AppendAscii("&amp;", out);
        break;
      case u'<':
        AppendAscii("&lt;", out);
        break;
      case u'>':
        AppendAscii("&gt;", out);
        break;
      default:
        AppendAscii("&#", out);
        if (c >= 10) out->push_back(static_cast<Char>('0' + c / 10));
        out->push_back(static_cast<Char>('0' + c % 10));
        out->push_back(static_cast<Char>(';'));
    }
  }
  AppendText(text.substr(start), out);
}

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
void BasicHtmlWriter<Text>::VisitBegin(const HtmlElement& element) {
  using Char = typename Text::value_type;
  if (indentation_ > 0) text_.append(static_cast<size_t>(indentation_), static_cast<Char>(' '));
  indentation_ += 2;
  if (!element.name().empty()) {
    text_.push_back(static_cast<Char>('<'));
    AppendText(element.name(), &text_);
    for (const HtmlElement::Attribute& attribute : element.attributes()) {
      text_.push_back(static_cast<Char>(' '));
      AppendText(attribute.first, &text_);
      AppendAscii("=\"", &text_);
      AppendEscaped(attribute.second, &text_);
      text_.push_back(static_cast<Char>('"'));
    }
    text_.push_back(static_cast<Char>('>'));
  }
  AppendEscaped(element.text(), &text_);
  text_.push_back(static_cast<Char>('\n'));
}

template <typename Text>
void BasicHtmlWriter<Text>::VisitEnd(const HtmlElement& element) {
  using Char = typename Text::value_type;
  indentation_ -= 2;
  if (element.name().empty()) return;
  if (indentation_ > 0) text_.append(static_cast<size_t>(indentation_), static_cast<Char>(' '));
  AppendAscii("</", &text_);
  AppendText(element.name(), &text_);
  AppendAscii(">\n", &text_);
}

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
  if (width != 0) table->SetAttribute(u"width", DecimalText(width) + u"%");
  AddElement(table, u"caption", caption);
  HtmlElement* head = AddElement(table, u"thead");
  HtmlElement* title_row = head != nullptr ? AddElement(head, u"tr") : nullptr;
  if (title_row != nullptr) {
    for (const std::u16string& title : titles) AddElement(title_row, u"th", title);
  }
  HtmlElement* body = AddElement(table, u"tbody");
  if (table->GetChildCount() != 3) {
    delete table;
    return nullptr;
  }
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
    cell->AddChild(node);
  } else {
    node->Release();
  }
}
