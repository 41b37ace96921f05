/*
 * Looks up rows of the constant server type table and builds the lists of short names shown to
 * users, both by walking the rows in table order.
 */
#include "migration/engine/imap_server_type_table.h"

#include <vector>

#include "platform/wide_text.h"

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const ImapServerType* FindImapServerType(std::u16string_view text) {
  for (const ImapServerType& row : kImapServerTypes) {
    if (WideEqualNoCase(text, row.short_name) || WideEqualNoCase(text, row.long_name)) return &row;
  }
  return nullptr;
}

namespace {

// The short names of the rows the filter keeps, as a sentence.
template <typename Keep>
std::u16string ShortNamesOf(Keep keep) {
  std::vector<const char16_t*> names;
  for (const ImapServerType& row : kImapServerTypes) {
    if (keep(row)) names.push_back(row.short_name);
  }
  std::u16string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with " or ", the ones before it with a comma: three names give "a, b
    // or c", two give "a or b", one stands alone.
    if (i > 0) text += i + 1 == names.size() ? u" or " : u", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::u16string ImapServerTypeChoices() {
  return ShortNamesOf([](const ImapServerType&) { return true; });
}

std::u16string ImapAdminLoginTypeChoices() {
  return ShortNamesOf([](const ImapServerType& row) { return row.admin_login; });
}

bool ImapServerTypeTakesAdminLogin(std::u16string_view stored_type) {
  for (const ImapServerType& row : kImapServerTypes) {
    if (stored_type == row.long_name) return row.admin_login;
  }
  return false;
}
