/*
 * Creates and maps the metadata that the person's fields carry; their ParseAll methods lead here,
 * and this one goes on to the source.
 */
#include "vorlix/people/field_metadata.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT FieldMetadata::CreateInstance(FieldMetadata** out) {
  OwnedPtr<FieldMetadata> created;
  const HRESULT hr = NewRecord(out, &created);
  if (FAILED(hr)) return hr;
  // The one flag that differs from its default; primary and verified keep their false initializers
  // and the source holder stays empty.
  created->sourcePrimary = true;
  *out = created.Detach();
  return S_OK;
}

// A missing source is skipped, so metadata made by CreateInstance passes this check.
HRESULT FieldMetadata::ParseAll() { return ParseIfPresent(source); }

const JsonParsingTable* FieldMetadata::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonBooleanNode("primary", MAPPED_MEMBER(FieldMetadata, primary)),
      JsonBooleanNode("sourcePrimary", MAPPED_MEMBER(FieldMetadata, sourcePrimary)),
      JsonBooleanNode("verified", MAPPED_MEMBER(FieldMetadata, verified)),
      JsonObjectNode("source", MAPPED_MEMBER(FieldMetadata, source)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
