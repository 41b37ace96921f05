// The names of a sent-mail folder, compared without regard to case with the
// raw names of a folder list; the folder found goes first in the list.
#pragma once

#include <cstddef>

inline constexpr const char* SentFolderNames[] = {"sent items", "sent mail", "inbox.sent", "sent"};
inline constexpr size_t kSentFolderNameCount = sizeof(SentFolderNames) / sizeof(SentFolderNames[0]);
