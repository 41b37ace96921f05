/*
 * Remembers the outcome of address lookups so that they need not be repeated. Each of the three
 * lookup kinds (AD entries, profile entries, server parts) has a map of answers found and a set of
 * keys that failed, and its public methods only pick the container for TryGet, Put, Has or Mark.
 * Those four turn the key into upper case first, which makes lookups ignore case. Apart from this,
 * the object holds the name, session and address book of the last profile used, which are set and
 * cleared together.
 */
#include <new>

#include "platform/code_page.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/hash_table.h"
#include "utilities/wide_string_hash_map.h"

HRESULT ExchangeAddressCache::CreateInstance(ExchangeAddressCache** out) {
  FRAME_BEGIN("ExchangeAddressCache::CreateInstance", TRACE_CAT_SYNC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // The smart pointer owns the half-built cache, so a failure in a later step frees it with the
  // containers made so far; the caller gets the object only when all six exist.
  RefPtr<ExchangeAddressCache> cache(new (std::nothrow) ExchangeAddressCache());
  if (!cache) FRAME_FAIL(E_OUTOFMEMORY);
  WideStringHashMap* map = nullptr;
  FRAME_CHECK_HR(WideStringHashMap::CreateInstance(true, &map));
  // The owner takes the map over at once, which frees the raw pointer for the next one.
  cache->ad_entries_.Reset(map);
  FRAME_CHECK_HR(HashTable::CreateInstance(true, cache->failed_ad_entries_.Receive()));
  FRAME_CHECK_HR(WideStringHashMap::CreateInstance(true, &map));
  cache->profile_entries_.Reset(map);
  FRAME_CHECK_HR(HashTable::CreateInstance(true, cache->failed_profile_entries_.Receive()));
  FRAME_CHECK_HR(WideStringHashMap::CreateInstance(true, &map));
  cache->server_part_entries_.Reset(map);
  FRAME_CHECK_HR(HashTable::CreateInstance(true, cache->failed_server_part_entries_.Receive()));
  *out = cache.Detach();
  FRAME_RETURN();
}

ExchangeAddressCache::~ExchangeAddressCache() {
  last_address_book_.Release();
  last_session_.Release();
  last_profile_name_.Free();
}

// Hands out a task-memory copy that the caller frees. Callers must compare the result with S_OK
// and not just test for success, because a lookup that ends in another success code leaves value
// null.
HRESULT ExchangeAddressCache::TryGet(WideStringHashMap* map, const char16_t* key, char16_t** value) {
  if (value != nullptr) *value = nullptr;
  if (IsEmpty(key) || value == nullptr) return E_INVALIDARG;
  CoTaskMemStringW upper;
  HRESULT hr = ToUpperCase(key, upper.Receive());
  if (FAILED(hr)) return hr;
  const char16_t* found = nullptr;
  hr = map->TryGetValue(upper.get(), &found);
  if (hr != S_OK) return hr;
  hr = CoTaskMemStrDup(found, value);
  return FAILED(hr) ? hr : S_OK;
}

// The key "Abc" is stored as "ABC" and so is found again by "aBC"; the value keeps its case. Empty
// values are refused, so a hit has text to give.
HRESULT ExchangeAddressCache::Put(WideStringHashMap* map, const char16_t* key, const char16_t* value) {
  if (IsEmpty(key) || IsEmpty(value)) return E_INVALIDARG;
  CoTaskMemStringW upper;
  const HRESULT hr = ToUpperCase(key, upper.Receive());
  return FAILED(hr) ? hr : map->SetValue(upper.get(), value);
}

HRESULT ExchangeAddressCache::Has(HashTable* set, const char16_t* key, bool* found) {
  if (found != nullptr) *found = false;
  if (IsEmpty(key) || found == nullptr) return E_INVALIDARG;
  CoTaskMemStringW upper;
  HRESULT hr = ToUpperCase(key, upper.Receive());
  if (FAILED(hr)) return hr;
  // Key and length must be formed just as in Mark, or a marked key would not be found.
  hr = set->Contains(upper.get(), static_cast<uint32_t>(upper.Length()));
  if (FAILED(hr)) return hr;
  *found = hr == S_OK;
  // Unlike TryGet, a key that is absent is reported through found, with S_OK as the result.
  return S_OK;
}

// Marking a key leaves the map of answers alone, and Put does not remove a mark. An address can
// therefore be in both, and the caller decides which to ask first.
HRESULT ExchangeAddressCache::Mark(HashTable* set, const char16_t* key) {
  if (IsEmpty(key)) return E_INVALIDARG;
  CoTaskMemStringW upper;
  const HRESULT hr = ToUpperCase(key, upper.Receive());
  return FAILED(hr) ? hr : set->AddKey(upper.get(), static_cast<uint32_t>(upper.Length()));
}

HRESULT ExchangeAddressCache::TryGetCachedADEntry(const char16_t* address, char16_t** smtp) {
  return TryGet(ad_entries_.get(), address, smtp);
}
HRESULT ExchangeAddressCache::AddCachedADEntry(const char16_t* address, const char16_t* smtp) {
  return Put(ad_entries_.get(), address, smtp);
}
HRESULT ExchangeAddressCache::HasFailedADEntry(const char16_t* address, bool* failed) {
  return Has(failed_ad_entries_.get(), address, failed);
}
HRESULT ExchangeAddressCache::AddFailedADEntry(const char16_t* address) {
  return Mark(failed_ad_entries_.get(), address);
}
HRESULT ExchangeAddressCache::TryGetCachedProfileEntry(const char16_t* address, char16_t** smtp) {
  return TryGet(profile_entries_.get(), address, smtp);
}
HRESULT ExchangeAddressCache::AddCachedProfileEntry(const char16_t* address, const char16_t* smtp) {
  return Put(profile_entries_.get(), address, smtp);
}
HRESULT ExchangeAddressCache::HasFailedProfileEntry(const char16_t* address, bool* failed) {
  return Has(failed_profile_entries_.get(), address, failed);
}
HRESULT ExchangeAddressCache::AddFailedProfileEntry(const char16_t* address) {
  return Mark(failed_profile_entries_.get(), address);
}

HRESULT ExchangeAddressCache::TryGetCachedServerPartEntry(const char16_t* server_part, char** profile_name) {
  if (profile_name != nullptr) *profile_name = nullptr;
  if (profile_name == nullptr) return E_INVALIDARG;
  CoTaskMemStringW wide;
  const HRESULT hr = TryGet(server_part_entries_.get(), server_part, wide.Receive());
  // Anything but S_OK means there is no wide text to convert, so it is returned before the
  // conversion.
  if (hr != S_OK) return hr;
  return WideToMultiByte(CP_ACP, wide.get(), profile_name);
}

HRESULT ExchangeAddressCache::AddCachedServerPartEntry(const char16_t* server_part, const char* profile_name) {
  if (profile_name == nullptr || profile_name[0] == '\0') return E_INVALIDARG;
  CoTaskMemStringW wide;
  // The map holds wide text only, so the narrow profile name is widened here and turned back with
  // the same code page in TryGetCachedServerPartEntry. An empty server part is refused by Put.
  const HRESULT hr = MultiByteToWide(CP_ACP, profile_name, wide.Receive());
  return FAILED(hr) ? hr : Put(server_part_entries_.get(), server_part, wide.get());
}

HRESULT ExchangeAddressCache::HasFailedServerPartEntry(const char16_t* server_part, bool* failed) {
  return Has(failed_server_part_entries_.get(), server_part, failed);
}
HRESULT ExchangeAddressCache::AddFailedServerPartEntry(const char16_t* server_part) {
  return Mark(failed_server_part_entries_.get(), server_part);
}

// Answers S_FALSE with a null address book when nothing is remembered or the remembered profile is
// another one, so callers must check for S_OK.
HRESULT ExchangeAddressCache::TryGetLastProfileAddressBook(const char* profile_name, IAddrBook** address_book) {
  if (address_book != nullptr) *address_book = nullptr;
  if (profile_name == nullptr || profile_name[0] == '\0' || address_book == nullptr) return E_INVALIDARG;
  if (last_profile_name_.IsNull() || !last_address_book_) return S_FALSE;
  CoTaskMemStringW mine;
  CoTaskMemStringW theirs;
  // Both names are widened to be compared without regard to case. A name that cannot be converted
  // counts as no match and not as an error.
  if (FAILED(MultiByteToWide(CP_ACP, last_profile_name_.get(), mine.Receive())) ||
      FAILED(MultiByteToWide(CP_ACP, profile_name, theirs.Receive())) ||
      !AreStringsEqualNoCase(mine.get(), theirs.get())) {
    return S_FALSE;
  }
  return last_address_book_.CopyTo(address_book);
}

HRESULT ExchangeAddressCache::SetLastProfileNameUsed(const char* profile_name, IMAPISession* session,
                                                     IAddrBook* address_book) {
  if (profile_name == nullptr || session == nullptr || address_book == nullptr) return E_INVALIDARG;
  CoTaskMemStringA copy;
  // The copy is made before any member changes, so running out of memory leaves the previous name,
  // session and address book together and intact.
  const HRESULT hr = copy.Assign(profile_name);
  if (FAILED(hr)) return hr;
  last_profile_name_ = std::move(copy);
  last_session_.Assign(session);
  last_address_book_.Assign(address_book);
  return S_OK;
}

// Drops only the last profile's data; the maps and the sets of failed keys stay.
// TryGetLastProfileAddressBook then answers S_FALSE until SetLastProfileNameUsed is called again.
HRESULT ExchangeAddressCache::ClearLastUsedProfileInfo() {
  last_profile_name_.Free();
  last_address_book_.Release();
  last_session_.Release();
  return S_OK;
}
