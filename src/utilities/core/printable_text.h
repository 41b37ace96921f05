// Text from outside (a request, a name from a mailbox, a user list or a
// server's answer) made safe for a console, a log or a trace line: control
// characters written raw to a terminal would let that text split a line in
// two, ring the bell, colour or drive the administrator's console, or show
// itself in another order than it was written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest line a request writes to the console or the trace.
inline constexpr size_t kPrintableLineLimit = 1024;
// No limit: the whole text, escaped.
inline constexpr size_t kPrintableNoLimit = std::u16string_view::npos;

// The text with each character below 32, 127 and the C1 controls 0x80-0x9F
// written as "\xNN" (two lower-case hexadecimal digits), and as "\uNNNN" the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069), the line and paragraph separators
// (U+2028, U+2029) and the invisible characters (U+180E, U+200B-U+200D,
// U+2060-U+2065, U+206A-U+206F, U+FEFF); cut after `limit` characters of the
// result (an escape is never cut in two).
std::u16string MakePrintable(std::u16string_view text, size_t limit = kPrintableLineLimit);

// The same for a text of several lines that the program composed itself:
// line feeds, CR LF line ends and tabs stay, every other character above
// (a lone carriage return among them) is escaped.
std::u16string MakePrintableLines(std::u16string_view text);

// A text of several lines made of outside names (a check's outcome, one line
// per user): each line escaped on its own as MakePrintable does, without a
// limit, and the lines joined again by CR LF.
std::u16string MakePrintableEachLine(std::u16string_view text);

// Whether the text holds a mark, embedding, override or isolate of the
// bidirectional algorithm (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069): shown raw, it would change the order of what follows it.
bool HoldsDirectionControl(std::u16string_view text);

// The one escape the functions above and the trace line use: writes the
// visible form of a character that must not reach a terminal raw into
// `out` and answers its length (4 or 6), or answers 0 for a character that
// stays. With keep_lines, line feeds and tabs stay.
size_t EscapeCharacter(char16_t c, bool keep_lines, char16_t out[6]);
