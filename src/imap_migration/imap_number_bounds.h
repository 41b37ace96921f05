// The numbers of an IMAP server's answer that the protocol holds to 32 bits:
// the message number of an untagged answer ("* 4294967296 EXISTS"), the
// values of the UIDNEXT, UIDVALIDITY and UNSEEN response codes, the numbers
// a SEARCH answers, and the UID and RFC822.SIZE items of a FETCH answer.
// libetpan reads them into 32 bits and wraps a larger one silently (2^32
// would count no message at all, UID 2^32 + 1 would name the message of
// UID 1), so the source reads the answer's text itself.
#pragma once

#include <string>
#include <string_view>

// The first such number beyond 4294967295 in the answer as received, named
// as it stands ("4294967296 EXISTS", "UIDNEXT 4294967297", "SEARCH
// 4294967297", "UID 4294967297"); empty when every one fits. The bytes of
// a literal ("{N}" ending a line) are data, never read for numbers, and
// neither is a quoted string.
std::string FindNumberBeyond32Bits(std::string_view received);
