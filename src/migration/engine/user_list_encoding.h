// The text of a user-list file. Lists are UTF-8, with or without a byte
// order mark; a file that is not UTF-8 throughout is taken for one saved as
// Windows-1252 by an older editor, the encoding lists were read in before.
// Lists may hold IMAP passwords: every intermediate copy is wiped.
#pragma once

#include <string>
#include <string_view>

enum class UserListEncoding {
  kUtf8,               // valid UTF-8 without a byte order mark
  kUtf8ByteOrderMark,  // valid UTF-8 after a byte order mark (not kept)
  kWindows1252,        // not valid UTF-8: every byte one Windows-1252 character
};

// Decodes the file's bytes into *text (replaced).
UserListEncoding DecodeUserListBytes(std::string_view bytes, std::u16string* text);

// Zeroes the whole buffer of a text that may hold a password, then empties it.
void WipeUserListText(std::string* text);
void WipeUserListText(std::u16string* text);
