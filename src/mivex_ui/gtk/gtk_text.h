// Texts of the model as GTK wants them: UTF-8, "&" mnemonics turned into
// GTK's "_" form, and the link and help texts as Pango markup.
#pragma once

#include <string>

// UTF-16 model text as UTF-8.
std::string ToUtf8(const std::u16string& text);
// "&Next >" -> "_Next >": "&&" is a literal "&", a literal "_" is doubled.
std::string MnemonicText(const std::u16string& caption);
// A link's text as markup: "<a>...</a>" spans become links, every other
// character is escaped; a text without such a span is a link as a whole.
std::string LinkMarkup(const std::u16string& text);
// A help text as markup: escaped, except "<b>", "</b>" and links written
// '<a href="...">...</a>', which are kept.
std::string HelpMarkup(const std::u16string& text);
