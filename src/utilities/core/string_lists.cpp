/*
 * Searches, fills and frees lists of wide strings. The lookups scan from the front, stop at the
 * first match and report a miss as S_FALSE, with the index set to 0. Tokenize hands its trimmed
 * fields to AddStringToArray, which asks FindStringInArray about duplicates. Elements added here
 * come from new[], so such an array has to be released with FreeStringArray, not with the
 * task-memory variant.
 */
#include "utilities/core/string_lists.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/task_memory.h"
#include "platform/wide_text.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"

HRESULT FindStringInList(const char16_t* const list[], unsigned count, const char16_t* text, unsigned* index) {
  if (index != nullptr) *index = 0;
  if (list == nullptr || text == nullptr || index == nullptr) return E_INVALIDARG;
  for (unsigned i = 0; i < count; ++i) {
    if (list[i] != nullptr && WideCompare(list[i], text) == 0) {
      *index = i;
      return S_OK;
    }
  }
  // S_FALSE passes SUCCEEDED and leaves index 0, which is also the index of a hit on the first
  // entry, so callers must compare with S_OK.
  return S_FALSE;
}

HRESULT FindPrefixInList(const char16_t* const list[], unsigned count, const char16_t* text, bool ignore_case,
                         unsigned* index) {
  if (index != nullptr) *index = 0;
  if (list == nullptr || text == nullptr || index == nullptr) return E_INVALIDARG;
  for (unsigned i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    const size_t length = WideLength(list[i]);
    // Only the entry's length is compared and list order decides: with entries "ab" and "abc", the
    // text "abcd" gives index 0.
    const int order = ignore_case ? WideCompareNoCaseN(text, list[i], length) : WideCompareN(text, list[i], length);
    if (order == 0) {
      *index = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT FindStringInArray(const char16_t* text, bool case_sensitive, DynamicArray<char16_t*>& array,
                          unsigned* index) {
  if (index != nullptr) *index = 0;
  if (text == nullptr || index == nullptr) return E_INVALIDARG;
  for (unsigned i = 0; i < array.GetCount(); ++i) {
    if (array[i] != nullptr && CompareWideStrings(array[i], text, case_sensitive) == 0) {
      *index = i;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT AddStringToArray(const char16_t* text, bool case_sensitive, bool skip_duplicates,
                         DynamicArray<char16_t*>& array) {
  if (text == nullptr) return E_INVALIDARG;
  if (skip_duplicates) {
    unsigned index = 0;
    if (FindStringInArray(text, case_sensitive, array, &index) == S_OK) return S_OK;
  }
  size_t length = 0;
  HRESULT hr = WideLengthBounded(text, kMaxStringLength, &length);
  if (FAILED(hr)) return hr;
  ScopedArray<char16_t> copy(new (std::nothrow) char16_t[length + 1]);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy.get(), text, (length + 1) * sizeof(char16_t));
  hr = array.Append(copy.get());
  // From here the array holds the pointer; had Append failed, the holder would free the copy.
  if (SUCCEEDED(hr)) copy.Detach();
  return hr;
}

HRESULT Tokenize(const char16_t* text, DynamicArray<char16_t*>& array) {
  FRAME_BEGIN("Tokenize", TRACE_CAT_MIGRATION);
  if (text == nullptr || text[0] == 0) FRAME_RETURN();
  size_t length = 0;
  FRAME_CHECK_HR(WideLengthBounded(text, kMaxStringLength, &length));
  // Copied before the array is freed, so text may point to one of the array's own elements.
  const std::u16string copy(text, length);
  FreeStringArray(array);
  size_t begin = 0;
  // For "a,b" the fields begin at 0 and 2, then begin becomes 4 and ends the loop. After a
  // trailing comma begin equals the size, which gives one last empty field.
  while (begin <= copy.size()) {
    size_t end = copy.find(u',', begin);
    if (end == std::u16string::npos) end = copy.size();
    const std::u16string field = copy.substr(begin, end - begin);
    CoTaskMemStringW trimmed;
    FRAME_CHECK_HR(TrimWhitespace(field.c_str(), trimmed.Receive()));
    // Empty fields are dropped and repeats skipped whatever their case: "A, b,,a" leaves "A" and
    // "b".
    if (trimmed.get()[0] != 0) FRAME_CHECK_HR(AddStringToArray(trimmed.get(), false, true, array));
    begin = end + 1;
  }
  FRAME_RETURN();
}

void FreeStringArray(DynamicArray<char16_t*>& array) {
  for (char16_t* element : array) delete[] element;
  array.Free();
}

void FreeCoTaskMemStringArray(DynamicArray<char16_t*>& array) {
  for (char16_t* element : array) CoTaskMemFree(element);
  array.Free();
}
