#include "migration/reports/html_element.h"

#include <algorithm>
#include <new>

#include "platform/win_format.h"

namespace {

constexpr uint32_t kMaxTableColumns = 24;

std::u16string DecimalText(uint32_t value) {
  std::u16string text;
  FormatWide(&text, u"%u", value);
  return text;
}

void AppendBlanks(int32_t count, std::u16string* out) {
  if (count > 0) out->append(static_cast<size_t>(count), u' ');
}

// Appends a new child, or leaves the parent as it is when no memory is left.
HtmlElement* AddElement(HtmlNode* parent, std::u16string name, std::u16string text = std::u16string()) {
  HtmlElement* child = new (std::nothrow) HtmlElement(std::move(name), std::move(text));
  if (child != nullptr) parent->AddChild(child);
  return child;
}

}  // namespace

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
    attributes_.emplace(at, std::u16string(name), std::u16string(value));
  }
}

void AppendHtmlEscaped(std::u16string_view text, std::u16string* out) {
  for (const char16_t c : text) {
    switch (c) {
      case u'"':
        out->append(u"&quot;");
        break;
      case u'&':
        out->append(u"&amp;");
        break;
      case u'<':
        out->append(u"&lt;");
        break;
      case u'>':
        out->append(u"&gt;");
        break;
      default:
        if (c < 32) {
          out->append(u"&#");
          if (c >= 10) out->push_back(static_cast<char16_t>(u'0' + c / 10));
          out->push_back(static_cast<char16_t>(u'0' + c % 10));
          out->push_back(u';');
        } else {
          out->push_back(c);
        }
    }
  }
}

std::u16string HtmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  AppendHtmlEscaped(text, &out);
  return out;
}

void HtmlWriter::VisitBegin(const HtmlElement& element) {
  AppendBlanks(indentation_, &text_);
  indentation_ += 2;
  if (!element.name().empty()) {
    text_.push_back(u'<');
    text_.append(element.name());
    for (const HtmlElement::Attribute& attribute : element.attributes()) {
      text_.push_back(u' ');
      text_.append(attribute.first);
      text_.append(u"=\"");
      AppendHtmlEscaped(attribute.second, &text_);
      text_.push_back(u'"');
    }
    text_.push_back(u'>');
  }
  AppendHtmlEscaped(element.text(), &text_);
  text_.push_back(u'\n');
}

void HtmlWriter::VisitEnd(const HtmlElement& element) {
  indentation_ -= 2;
  if (element.name().empty()) return;
  AppendBlanks(indentation_, &text_);
  text_.append(u"</");
  text_.append(element.name());
  text_.append(u">\n");
}

HtmlElement* MakeLink(std::u16string_view href, std::u16string_view text) {
  HtmlElement* link = new (std::nothrow) HtmlElement(u"a", std::u16string(text));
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
  AddElement(table, u"caption", std::u16string(caption));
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
    for (uint32_t r = 0; r < rows; ++r) {
      HtmlElement* row = AddElement(body, u"tr");
      if (row == nullptr) break;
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
    AddElement(head, u"title", std::u16string(title));
  }
  html->AddChild(body);
  return html;
}

void SetCell(HtmlNode* table, uint32_t row, uint32_t column, const std::vector<HtmlNode*>& nodes) {
  HtmlNode* cell = nullptr;
  if (table != nullptr && table->GetChildCount() == 3 && row >= 1 && column >= 1) {
    HtmlNode* body = table->GetChild(2);
    HtmlNode* table_row = body->GetChild(row - 1);
    if (table_row != nullptr) cell = table_row->GetChild(column - 1);
  }
  for (HtmlNode* node : nodes) {
    if (node == nullptr) continue;
    if (cell != nullptr) {
      cell->AddChild(node);
    } else {
      node->Release();
    }
  }
}
