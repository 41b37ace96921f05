// The UID SEARCH key of one window of a folder's messages, from the server
// type's search capability bits:
//   0x08  the window's message numbers (first:last)
//   0x02  UNDELETED
//   0x04  the date range: OR (ON start) (SINCE start), OR (ON end) (BEFORE end)
//   0x01  the size: SMALLER (limit + 1), or LARGER limit for the search of
//         the window's messages above the limit
// all required, in this order; ALL when no bit gives a key.
#pragma once

#include <cstdint>

#include "platform/hresult.h"

struct mailimap_search_key;
class DateTime;

constexpr int32_t kImapSearchSize = 0x01;
constexpr int32_t kImapSearchUndeleted = 0x02;
constexpr int32_t kImapSearchDates = 0x04;
constexpr int32_t kImapSearchRange = 0x08;

enum class ImapSizeKey {
  kAtMost,  // messages of at most the limit
  kAbove,   // messages above the limit
};

// E_OUTOFMEMORY when a key cannot be made. The key is the caller's, freed
// with mailimap_search_key_free. Unset (or null) dates give no date key.
HRESULT BuildWindowSearchKey(int32_t caps, const DateTime* start, const DateTime* end, uint32_t first,
                             uint32_t last, ImapSizeKey size_key, uint32_t size_limit, mailimap_search_key** key);
