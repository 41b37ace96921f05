// The numbers of an IMAP server's answer that the protocol holds to 32 bits:
// the message number of an untagged answer ("* 4294967296 EXISTS") and the
// values of the UIDNEXT, UIDVALIDITY and UNSEEN response codes. libetpan
// reads them into 32 bits and wraps a larger one silently (2^32 would count
// no message at all), so the source reads the answer's text itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The first such number beyond 4294967295 in the answer (given in the
// pieces it arrived in), as it stands with its name ("4294967296 EXISTS",
// "UIDNEXT 4294967297"); empty when every one fits.
std::string FindNumberBeyond32Bits(const std::vector<std::string>& pieces);
