// The family of person fields that pair a key with a value:
// {"metadata", "key", "value"}. Each type of the family is this template over
// a tag of its own (client_data.h, user_defined.h); only the reader fills
// them.
#pragma once

#include "vorlix/people/field_metadata.h"
#include "vorlix/people/people_record.h"

namespace people {

template <typename Tag>
struct KeyValueField {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW key;
  CountedStringW value;

  HRESULT ParseAll() { return ParseIfPresent(metadata); }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonObjectNode("metadata", MAPPED_MEMBER(KeyValueField, metadata)),
        JsonStringNode("key", MAPPED_MEMBER(KeyValueField, key)),
        JsonStringNode("value", MAPPED_MEMBER(KeyValueField, value)),
    };
    static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
    return &kTable;
  }
};

}  // namespace people
