// The person's name in its parts.
#pragma once

#include "vorlix/people/field_metadata.h"

namespace people {

// Holds fourteen texts, of which CreateInstance can fill eight; the JSON table covers all of them
// and the metadata.
struct Name {
  OwnedPtr<FieldMetadata> metadata;
  // Neither display form is computed from the parts, so both stay unset on a name made by
  // CreateInstance.
  CountedStringW displayName;
  CountedStringW displayNameLastFirst;
  CountedStringW unstructuredName;
  CountedStringW familyName;
  CountedStringW givenName;
  CountedStringW middleName;
  CountedStringW honorificPrefix;
  CountedStringW honorificSuffix;
  // Not kept in step with the phonetic parts below; changing one of them leaves this text as it
  // was.
  CountedStringW phoneticFullName;
  CountedStringW phoneticFamilyName;
  CountedStringW phoneticGivenName;
  CountedStringW phoneticMiddleName;
  CountedStringW phoneticHonorificPrefix;
  CountedStringW phoneticHonorificSuffix;

  // Each text copied when given.
  static HRESULT CreateInstance(const char16_t* unstructured_name, const char16_t* family_name,
                                const char16_t* given_name, const char16_t* middle_name,
                                const char16_t* honorific_prefix, const char16_t* honorific_suffix,
                                const char16_t* phonetic_family_name, const char16_t* phonetic_given_name,
                                Name** out);
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
