// The family of person pictures: {"metadata", "url", "default"}. Each type
// of the family is this template over a tag of its own (cover_photo.h,
// photo.h); only the reader fills them.
#pragma once

#include "vorlix/people/field_metadata.h"
#include "vorlix/people/people_record.h"

namespace people {

template <typename Tag>
struct PictureField {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW url;
  bool default_ = false;  // "default"

  HRESULT ParseAll() { return ParseIfPresent(metadata); }
  static const JsonParsingTable* JsonMemberTable() {
    static constexpr JsonParsingNode kNodes[] = {
        JsonObjectNode("metadata", MAPPED_MEMBER(PictureField, metadata)),
        JsonStringNode("url", MAPPED_MEMBER(PictureField, url)),
        JsonBooleanNode("default", MAPPED_MEMBER(PictureField, default_)),
    };
    static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
    return &kTable;
  }
};

}  // namespace people
