// Text a peer sent (an error description, an answer's headers or body, a
// parser's complaint about them) before it goes into a trace. A peer may echo
// the request it refused, and the request may carry a credential: the value
// after "assertion", "access_token", "refresh_token", "id_token",
// "client_secret" and "code_verifier" (in a form, a query or JSON) and the
// token after "Bearer " are replaced by "<redacted>", and so is any text
// shaped like a signed token (three base64url parts joined by dots). An
// echoed header that carries a credential ("Authorization:",
// "Proxy-Authorization:", "Cookie:", "Set-Cookie:") loses its whole value:
// to the end of its line, or to its closing quote when the echo quotes it.
// The result is cut to a bounded length, with a note of how much was left
// out. The same text goes into every place the system keeps: traces,
// databases, status files, output logs and reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest peer text one trace line carries by default.
inline constexpr size_t kPeerTextMaxChars = 1024;
// The longest part of a peer's answer body that is traced.
inline constexpr size_t kPeerBodyMaxBytes = 64 * 1024;
// The longest peer text kept with a failed item (databases, status files).
inline constexpr size_t kPeerStoredMaxChars = 4096;

std::string RedactPeerText(std::string_view text, size_t max_chars = kPeerTextMaxChars);
std::u16string RedactPeerText(std::u16string_view text, size_t max_chars = kPeerTextMaxChars);
