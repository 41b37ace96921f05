// The date of a failed item as the item pages show it.
#pragma once

#include <cstdint>
#include <string>

// The C library's ctime form of the local time ("Thu Jan  1 00:00:00
// 1970\n"); empty for a time before 1970 or after 3000-12-31 23:59:59 UTC.
std::u16string FormatItemTime(int64_t seconds_since_1970);
