#include "migration/engine/user_list_encoding.h"

#include "platform/code_page.h"

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

template <typename Char>
void Wipe(std::basic_string<Char>* text) {
  volatile Char* units = text->data();
  for (size_t i = 0; i < text->capacity(); ++i) units[i] = 0;
  text->clear();
}

}  // namespace

UserListEncoding DecodeUserListBytes(std::string_view bytes, std::u16string* text) {
  UserListEncoding encoding = UserListEncoding::kUtf8;
  if (bytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    bytes.remove_prefix(kUtf8ByteOrderMark.size());
    encoding = UserListEncoding::kUtf8ByteOrderMark;
  }
  WipeUserListText(text);
  *text = Utf8ToUtf16(bytes);
  // The decoder takes every malformed sequence for U+FFFD: only a text that
  // encodes back to the same bytes was UTF-8 throughout.
  std::string again = Utf16ToUtf8(*text);
  const bool exact = again == bytes;
  WipeUserListText(&again);
  // A byte order mark declares UTF-8: its malformed sequences stay U+FFFD.
  if (exact || encoding == UserListEncoding::kUtf8ByteOrderMark) return encoding;
  std::u16string legacy;
  if (FAILED(CodePageToUtf16(CP_WINDOWS_1252, bytes, &legacy))) return encoding;
  WipeUserListText(text);
  *text = std::move(legacy);
  return UserListEncoding::kWindows1252;
}

void WipeUserListText(std::string* text) { Wipe(text); }
void WipeUserListText(std::u16string* text) { Wipe(text); }
