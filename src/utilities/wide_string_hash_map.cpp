/*
 * Puts a wide-string interface over a HashTable that works with counted characters. Keys and
 * values are measured with their terminators before each table call, and the same count has to be
 * used for adding and looking up, or a stored key would not be found.
 */
#include "utilities/wide_string_hash_map.h"

#include <new>

#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"

namespace {

// The length with the terminator, or 0 for a text too long for the table.
uint32_t CharsWithTerminator(const char16_t* text) {
  // The text "abc" gives 4 and an empty text gives 1, so 0 is free to mean a text over the limit.
  size_t length = 0;
  if (FAILED(WideLengthBounded(text, kMaxStringLength, &length))) return 0;
  return static_cast<uint32_t>(length + 1);
}

}  // namespace

HRESULT WideStringHashMap::CreateInstance(bool use_lock, WideStringHashMap** out) {
  FRAME_BEGIN("WideStringHashMap::CreateInstance", TRACE_CAT_GENERIC);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(out != nullptr);
  // The holder deletes the map if creating the table fails; Detach hands it to the caller once it
  // is complete.
  OwnedPtr<WideStringHashMap> map(new (std::nothrow) WideStringHashMap());
  if (!map) FRAME_FAIL(E_OUTOFMEMORY);
  HashTable* table = nullptr;
  FRAME_CHECK_HR(HashTable::CreateInstance(use_lock, &table));
  map->table_.Reset(table);
  *out = map.Detach();
  FRAME_RETURN();
}

HRESULT WideStringHashMap::SetValue(const char16_t* key, const char16_t* value) {
  FRAME_BEGIN("WideStringHashMap::SetValue", TRACE_CAT_GENERIC);
  FRAME_CHECK_ARG(key != nullptr && value != nullptr);
  const uint32_t key_chars = CharsWithTerminator(key);
  const uint32_t value_chars = CharsWithTerminator(value);
  // Empty keys and values pass, as their count is 1; a text over the limit is refused before the
  // table is touched.
  FRAME_CHECK_ARG(key_chars > 0 && value_chars > 0);
  FRAME_CHECK_HR(table_->Add(key, key_chars, value, value_chars));
  FRAME_RETURN();
}

HRESULT WideStringHashMap::TryGetValue(const char16_t* key, const char16_t** value) {
  FRAME_BEGIN("WideStringHashMap::TryGetValue", TRACE_CAT_GENERIC);
  if (value != nullptr) *value = nullptr;
  FRAME_CHECK_ARG(key != nullptr && value != nullptr);
  const uint32_t key_chars = CharsWithTerminator(key);
  FRAME_CHECK_ARG(key_chars > 0);
  // The count is not passed on: the stored value includes its terminator, so the caller can read
  // it as a plain string.
  uint32_t value_chars = 0;
  FRAME_CHECK_HR(table_->TryGetValue(key, key_chars, value, &value_chars));
  FRAME_RETURN();
}
