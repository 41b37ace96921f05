// The family of person fields that hold one text: {"metadata", "value"}.
// Each type of the family is this template over a tag of its own
// (file_as.h, interest.h, locale.h, occupation.h, skill.h).
#pragma once

#include "vorlix/people/field_metadata.h"
#include "vorlix/people/people_record.h"

namespace people {

template <typename Tag>
struct ValueField {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;

  // The value copied when given.
  static HRESULT CreateInstance(const char16_t* value, ValueField** out) {
    return CreateRecordWithTexts<ValueField>(out, {{&ValueField::value, value}});
  }
  HRESULT ParseAll() { return ParseIfPresent(metadata); }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonObjectNode("metadata", MAPPED_MEMBER(ValueField, metadata)),
        JsonStringNode("value", MAPPED_MEMBER(ValueField, value)),
    };
    static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
    return &kTable;
  }
};

}  // namespace people
