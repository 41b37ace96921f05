// What the people records share: a text copy for the factories, the check of
// an optional member and of several lists at once, and the creation of a
// new record for a factory.
#pragma once

#include <initializer_list>
#include <new>
#include <utility>

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/holders.h"
#include "vorlix/feed/common_data.h"

namespace people {

// A copy of a non-null text into the member; a null text leaves it absent.
inline HRESULT CopyText(CountedStringW* member, const char16_t* text) {
  return text == nullptr ? S_OK : member->Assign(text);
}

// The member's own check when it is present.
template <typename T>
HRESULT ParseIfPresent(const OwnedPtr<T>& member) {
  return member ? member->ParseAll() : S_OK;
}

// The check of each present member in order; the first failure ends it.
template <typename... Members>
HRESULT ParseIfPresent(const Members&... members) requires(sizeof...(Members) > 1) {
  HRESULT hr = S_OK;
  ((hr = SUCCEEDED(hr) ? ParseIfPresent(members) : hr), ...);
  return hr;
}

// The list check (ParseList) of each list in order; the first failure ends it.
template <typename... Lists>
HRESULT ParseLists(Lists*... lists) {
  HRESULT hr = S_OK;
  ((hr = SUCCEEDED(hr) ? ParseList(lists) : hr), ...);
  return hr;
}

// A new empty record in the holder; E_INVALIDARG for a null out, which is
// cleared on entry, and E_OUTOFMEMORY.
template <typename T>
HRESULT NewRecord(T** out, OwnedPtr<T>* created) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  created->Reset(new (std::nothrow) T());
  return *created ? S_OK : E_OUTOFMEMORY;
}

// The texts of a new record: each member with a copy of its text, a null
// text leaving the member absent.
template <typename T>
using RecordTexts = std::initializer_list<std::pair<CountedStringW T::*, const char16_t*>>;

// A new record in the holder with its texts copied; the first failure is the
// result and the record stays in the holder (deleted with it).
template <typename T>
HRESULT NewRecordWithTexts(T** out, RecordTexts<T> texts, OwnedPtr<T>* created) {
  HRESULT hr = NewRecord(out, created);
  for (const auto& [member, text] : texts) {
    if (SUCCEEDED(hr)) hr = CopyText(&((**created).*member), text);
  }
  return hr;
}

// The same, handed out on success.
template <typename T>
HRESULT CreateRecordWithTexts(T** out, RecordTexts<T> texts) {
  OwnedPtr<T> created;
  const HRESULT hr = NewRecordWithTexts(out, texts, &created);
  if (SUCCEEDED(hr)) *out = created.Detach();
  return hr;
}

// A new record with a copy of the value (when given) and the word of a
// list in the member.
template <typename T, typename Word>
HRESULT NewValueWithWord(const char16_t* value, uint32_t word, OwnedPtr<Word> T::*member, T** out) {
  OwnedPtr<T> created;
  HRESULT hr = NewRecordWithTexts<T>(out, {{&T::value, value}}, &created);
  Word* made = nullptr;
  if (SUCCEEDED(hr)) hr = Word::CreateInstance(word, &made);
  if (FAILED(hr)) return hr;
  ((*created).*member).Reset(made);
  *out = created.Detach();
  return S_OK;
}

}  // namespace people
