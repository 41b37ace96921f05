// The style sheet a page's head carries, for pages whose tables grow with the
// run: the user lists have a row per user, ten thousand and more.
#pragma once

#include <string_view>

#include "migration/reports/html_element.h"
#include "platform/hresult.h"

// The style rules of the named page; empty for a page without any.
std::u16string_view GetPageStyle(std::u16string_view name);

// Appends the named page's rules to the document's head as an element
// "style"; a page without rules, or a document without a head, is left as
// it is. E_OUTOFMEMORY when the element cannot be made.
HRESULT AddPageStyle(std::u16string_view name, HtmlElement* document);
