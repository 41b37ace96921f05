/*
 * Turns model text into the strings GTK reads. The two markup functions escape the whole text
 * first and then put back just the tags they keep, so other "<" and "&" characters show as plain
 * text. The mnemonic conversion works on UTF-16 and converts to UTF-8 at the end.
 */
#include "mivex_ui/gtk/gtk_text.h"

#include <glib.h>

#include "platform/code_page.h"

namespace {

std::string Escape(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// Puts back the escaped forms of the kept tags.
void Restore(std::string* markup, const std::string& escaped, const std::string& tag) {
  for (size_t at = markup->find(escaped); at != std::string::npos; at = markup->find(escaped, at + tag.size())) {
    markup->replace(at, escaped.size(), tag);
  }
}

}  // namespace

std::string ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text); }

std::string MnemonicText(const std::u16string& caption) {
  std::u16string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    const char16_t c = caption[i];
    if (c == u'&') {
      // "R&&D &x_y" becomes "R&D _x__y": the pair gives one "&", the lone "&" gives "_" and the
      // underscore is doubled.
      if (i + 1 < caption.size() && caption[i + 1] == u'&') {
        out += u'&';
        ++i;
      } else {
        out += u'_';
      }
    } else if (c == u'_') {
      out += u"__";
    } else {
      out += c;
    }
  }
  return ToUtf8(out);
}

std::string LinkMarkup(const std::u16string& text) {
  std::string markup = Escape(ToUtf8(text));
  // The address "link" only makes GTK treat the span as a link; LinkBinding ignores it and reports
  // a click.
  if (markup.find("&lt;a&gt;") == std::string::npos) return "<a href=\"link\">" + markup + "</a>";
  Restore(&markup, "&lt;a&gt;", "<a href=\"link\">");
  Restore(&markup, "&lt;/a&gt;", "</a>");
  return markup;
}

std::string HelpMarkup(const std::u16string& text) {
  std::string markup = Escape(ToUtf8(text));
  Restore(&markup, "&lt;b&gt;", "<b>");
  Restore(&markup, "&lt;/b&gt;", "</b>");
  Restore(&markup, "&lt;/a&gt;", "</a>");
  // '<a href="x">' escaped is '&lt;a href=&quot;x&quot;&gt;'; the address
  // keeps its escaping inside the attribute.
  const std::string open = "&lt;a href=&quot;";
  for (size_t at = markup.find(open); at != std::string::npos; at = markup.find(open, at)) {
    const size_t end = markup.find("&quot;&gt;", at + open.size());
    if (end == std::string::npos) break;
    const std::string address = markup.substr(at + open.size(), end - at - open.size());
    const std::string tag = "<a href=\"" + address + "\">";
    // 10 is the length of "&quot;&gt;", so the whole escaped opening is replaced.
    markup.replace(at, end + 10 - at, tag);
    at += tag.size();
  }
  return markup;
}
