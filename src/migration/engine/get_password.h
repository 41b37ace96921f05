// The console prompt for the IMAP administrator's password, on the
// controlling terminal with echo off.
#pragma once

#include <string>

#include "platform/hresult.h"

// At most this many characters are accepted.
constexpr size_t kMaxPasswordCharacters = 100;

// Prompts on /dev/tty.
HRESULT GetPassword(std::u16string* password);
// Prompts on the named terminal. Echo is off while the line is read and is
// restored on every way out; the byte buffer is wiped. A path that is not a
// terminal or cannot be opened is a traced failure; a longer password than
// the limit is E_INVALIDARG.
HRESULT GetPasswordFromTerminal(const char* terminal_path, std::u16string* password);
