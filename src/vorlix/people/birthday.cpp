/*
 * Builds a birthday around a date handed over by the caller, and ties the record to its JSON
 * names.
 */
#include "vorlix/people/birthday.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Birthday::CreateInstance(OwnedPtr<Date>* date, Birthday** out) {
  OwnedPtr<Birthday> created;
  const HRESULT hr = NewRecord(out, &created);
  if (FAILED(hr)) return hr;
  // The date is taken only once the record exists, so after a failed NewRecord the caller's holder
  // still owns it. A null holder pointer or an empty holder gives a birthday without a date.
  if (date != nullptr) created->date.Reset(date->Detach());
  *out = created.Detach();
  return S_OK;
}

HRESULT Birthday::ParseAll() {
  return ParseIfPresent(metadata, date);
}

const JsonParsingTable* Birthday::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Birthday, metadata)),
      JsonObjectNode("date", MAPPED_MEMBER(Birthday, date)),
      JsonStringNode("text", MAPPED_MEMBER(Birthday, text)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
