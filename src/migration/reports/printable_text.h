// Request text made safe for a console or a trace line: a request can carry
// any character, and control characters written raw to a terminal would let
// a link drive the administrator's console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest line a request writes to the console or the trace.
inline constexpr size_t kPrintableLineLimit = 1024;

// The text with each character below 32, 127 and the C1 controls 0x80-0x9F
// written as "\xNN" (two lower-case hexadecimal digits), and the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) as "\uNNNN"; cut after `limit`
// characters of the result (an escape is never cut in two).
std::u16string MakePrintable(std::u16string_view text, size_t limit = kPrintableLineLimit);
