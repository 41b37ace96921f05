/*
 * Keeps the page tokens of one listing in a set, so that a repeat ends the listing with an error.
 */
#include "vorlix/transport/page_token_history.h"

#include <new>

#include "utilities/core/tracer.h"

HRESULT PageTokenHistory::Remember(std::u16string_view token) {
  try {
    const std::u16string key(token);
    if (seen_.count(key) != 0) {
      TRACE_LINE("PageTokenHistory::Remember", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
                 u"The service handed back the page token %s a second time in one listing", key.c_str());
      return HR_INVALID_DATA;
    }
    // The repeat test comes first; new tokens are taken up to the 65536th, and the 65537th fails.
    if (seen_.size() >= kMaxTokens) {
      TRACE_LINE("PageTokenHistory::Remember", TRACE_LEVEL_ERROR, TRACE_CAT_NETWORK,
                 u"A listing of more than %d pages", static_cast<int>(kMaxTokens));
      return HR_INVALID_DATA;
    }
    seen_.insert(key);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
