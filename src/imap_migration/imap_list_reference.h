// The LIST reference of a user: the run's path prefix with the user put in.
// The prefix is a pattern, never a format: each "%s" is the user name, "%%"
// is one "%", and any other "%" stands for itself.
#pragma once

#include <string>
#include <string_view>

std::u16string ExpandListReference(std::u16string_view prefix, std::u16string_view user);
