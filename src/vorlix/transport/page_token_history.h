// The page tokens one listing has been handed. A service that hands back a
// token it gave before (A, A or A, B, A) would be asked for the same pages
// for ever; a listing that remembers its tokens stops with an error instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/hresult.h"

class PageTokenHistory {
 public:
  // Far more pages than any real listing has; past it the listing fails, so
  // that the memory held stays bounded.
  static constexpr size_t kMaxTokens = 65536;

  // S_OK for a token this listing has not seen (remembered from now on);
  // HR_INVALID_DATA for a repeat, or when the listing has more pages than
  // kMaxTokens. Tokens are compared exactly.
  HRESULT Remember(std::u16string_view token);
  void Clear() { seen_.clear(); }
  size_t size() const { return seen_.size(); }

 private:
  std::unordered_set<std::u16string> seen_;
};
