// A report page's HTML parsed by libxml2's HTML parser, with the XPath
// read-outs the report tests make: texts, counts, names, the title and the
// breadcrumb row.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

#include "platform/hresult.h"

// One rendered page: the controller's result and text, and the parsed tree.
class RenderedPage {
 public:
  RenderedPage(HRESULT result, std::string html);
  ~RenderedPage();
  RenderedPage(const RenderedPage&) = delete;
  RenderedPage& operator=(const RenderedPage&) = delete;

  HRESULT result() const { return result_; }
  const std::string& html() const { return html_; }
  bool parsed() const { return document_ != nullptr; }

  // The text of each node the expression selects, white space collapsed as
  // normalize-space() does (an attribute's value for an attribute node).
  std::vector<std::string> Texts(const std::string& xpath) const;
  // The first of them, or "<none>".
  std::string Text(const std::string& xpath) const;
  size_t Count(const std::string& xpath) const;
  // The element names of the nodes the expression selects.
  std::vector<std::string> Names(const std::string& xpath) const;

  std::string Title() const { return Text("/html/head/title"); }
  // Each cell of the breadcrumb row: "label -> href" for a link, else the
  // cell's text.
  std::vector<std::string> Breadcrumb() const;

 private:
  HRESULT result_;
  std::string html_;
  htmlDocPtr document_ = nullptr;
};
