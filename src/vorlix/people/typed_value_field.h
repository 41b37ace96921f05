// The family of person fields that hold a text and its kind:
// {"metadata", "value", "type", "formattedType"}. Each type of the family is
// this template over a tag of its own (external_id.h, sip_address.h, url.h).
#pragma once

#include "vorlix/people/field_metadata.h"
#include "vorlix/people/people_record.h"

namespace people {

template <typename Tag>
struct TypedValueField {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW value;
  CountedStringW type;
  CountedStringW formattedType;

  // The value and the type copied when given.
  static HRESULT CreateInstance(const char16_t* value, const char16_t* type, TypedValueField** out) {
    return CreateRecordWithTexts<TypedValueField>(out, {{&TypedValueField::value, value}, {&TypedValueField::type, type}});
  }
  HRESULT ParseAll() { return ParseIfPresent(metadata); }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonObjectNode("metadata", MAPPED_MEMBER(TypedValueField, metadata)),
        JsonStringNode("value", MAPPED_MEMBER(TypedValueField, value)),
        JsonStringNode("type", MAPPED_MEMBER(TypedValueField, type)),
        JsonStringNode("formattedType", MAPPED_MEMBER(TypedValueField, formattedType)),
    };
    static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
    return &kTable;
  }
};

}  // namespace people
