#include "migration/engine/imap_server_type_table.h"

#include "platform/wide_text.h"

const ImapServerType* FindImapServerType(std::u16string_view text) {
  for (const ImapServerType& row : kImapServerTypes) {
    if (WideEqualNoCase(text, row.short_name) || WideEqualNoCase(text, row.long_name)) return &row;
  }
  return nullptr;
}

std::u16string ImapServerTypeChoices() {
  std::u16string text;
  for (size_t i = 0; i < kImapServerTypeCount; ++i) {
    if (i > 0) text += i + 1 == kImapServerTypeCount ? u" or " : u", ";
    text += kImapServerTypes[i].short_name;
  }
  return text;
}
