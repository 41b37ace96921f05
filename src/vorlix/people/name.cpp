/*
 * Creates a name from separately supplied parts and maps the full record to JSON. Parts are copied
 * side by side, with no splitting or joining: an unstructured name does not fill the family or
 * given name. After reading, ParseAll checks the nested metadata and leaves the texts alone.
 */
#include "vorlix/people/name.h"

#include "vorlix/people/people_record.h"

namespace people {

// All eight texts share one type, so the compiler cannot catch a wrong order. The family name
// comes before the given name, in both the plain and the phonetic pair. The display names, the
// full phonetic name and the phonetic middle name, prefix and suffix have no parameter and start
// unset.
HRESULT Name::CreateInstance(const char16_t* unstructured_name, const char16_t* family_name,
                             const char16_t* given_name, const char16_t* middle_name,
                             const char16_t* honorific_prefix, const char16_t* honorific_suffix,
                             const char16_t* phonetic_family_name, const char16_t* phonetic_given_name, Name** out) {
  return CreateRecordWithTexts<Name>(out, {{&Name::unstructuredName, unstructured_name}, {&Name::familyName, family_name}, {&Name::givenName, given_name}, {&Name::middleName, middle_name}, {&Name::honorificPrefix, honorific_prefix}, {&Name::honorificSuffix, honorific_suffix}, {&Name::phoneticFamilyName, phonetic_family_name}, {&Name::phoneticGivenName, phonetic_given_name}});
}

// A name made by CreateInstance has no metadata, so there is nothing to check.
HRESULT Name::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* Name::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Name, metadata)),
      JsonStringNode("displayName", MAPPED_MEMBER(Name, displayName)),
      JsonStringNode("displayNameLastFirst", MAPPED_MEMBER(Name, displayNameLastFirst)),
      JsonStringNode("unstructuredName", MAPPED_MEMBER(Name, unstructuredName)),
      JsonStringNode("familyName", MAPPED_MEMBER(Name, familyName)),
      JsonStringNode("givenName", MAPPED_MEMBER(Name, givenName)),
      JsonStringNode("middleName", MAPPED_MEMBER(Name, middleName)),
      JsonStringNode("honorificPrefix", MAPPED_MEMBER(Name, honorificPrefix)),
      JsonStringNode("honorificSuffix", MAPPED_MEMBER(Name, honorificSuffix)),
      JsonStringNode("phoneticFullName", MAPPED_MEMBER(Name, phoneticFullName)),
      JsonStringNode("phoneticFamilyName", MAPPED_MEMBER(Name, phoneticFamilyName)),
      JsonStringNode("phoneticGivenName", MAPPED_MEMBER(Name, phoneticGivenName)),
      JsonStringNode("phoneticMiddleName", MAPPED_MEMBER(Name, phoneticMiddleName)),
      JsonStringNode("phoneticHonorificPrefix", MAPPED_MEMBER(Name, phoneticHonorificPrefix)),
      JsonStringNode("phoneticHonorificSuffix", MAPPED_MEMBER(Name, phoneticHonorificSuffix)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
