// An organization the person belongs or belonged to.
#pragma once

#include "vorlix/people/date.h"
#include "vorlix/people/field_metadata.h"

namespace people {

struct Organization {
  OwnedPtr<FieldMetadata> metadata;
  CountedStringW type;
  CountedStringW formattedType;
  OwnedPtr<Date> startDate;
  OwnedPtr<Date> endDate;
  bool current = false;
  CountedStringW name;
  CountedStringW phoneticName;
  CountedStringW department;
  CountedStringW title;
  CountedStringW jobDescription;
  CountedStringW symbol;
  CountedStringW domain;
  CountedStringW location;

  // The texts copied when given, both dates taken from their holders (either
  // may be empty), "current" true.
  static HRESULT CreateInstance(const char16_t* type, OwnedPtr<Date>* start_date, OwnedPtr<Date>* end_date,
                                const char16_t* name, const char16_t* phonetic_name, const char16_t* department,
                                const char16_t* title, const char16_t* job_description, const char16_t* location,
                                Organization** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
