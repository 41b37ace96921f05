/*
 * Checks a whole person record and describes its JSON form. ParseAll walks the nested metadata and
 * then the lists, while JsonMemberTable ties each JSON name to the member that holds its value.
 * The two methods name the same lists in the same order, and a list added to the record has to be
 * entered in both.
 */
#include "vorlix/people/person.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace people {

// Succeeds only when the metadata and every list pass. The resource name and etag are plain texts
// and are not checked here.
HRESULT Person::ParseAll() {
  FRAME_BEGIN("people::Person::ParseAll", TRACE_CAT_PARSER);
  // Absent metadata counts as valid; present metadata that fails ends the check before any list is
  // looked at.
  FRAME_CHECK_HR_NO_ASSERT(ParseIfPresent(metadata));
  // The lists are checked from left to right and the first failure becomes the result. If
  // birthdays fails, for example, addresses, ageRanges and biographies have been checked, while
  // calendarUrls and those after it have not.
  FRAME_CHECK_HR_NO_ASSERT(ParseLists(&addresses, &ageRanges, &biographies, &birthdays, &calendarUrls, &clientData,
                                      &coverPhotos, &emailAddresses, &events, &externalIds, &fileAses, &genders,
                                      &imClients, &interests, &locales, &locations, &memberships, &miscKeywords,
                                      &names, &nicknames, &occupations, &organizations, &phoneNumbers, &photos,
                                      &relations, &sipAddresses, &skills, &urls, &userDefined));
  FRAME_RETURN();
}

const JsonParsingTable* Person::JsonMemberTable() {
  // The node kind must match the member: text for resourceName and etag, a single object for
  // metadata, and an array of objects for the rest. A list missing here would have no JSON name
  // tied to it, even if ParseAll checks it.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("resourceName", MAPPED_MEMBER(Person, resourceName)),
      JsonStringNode("etag", MAPPED_MEMBER(Person, etag)),
      JsonObjectNode("metadata", MAPPED_MEMBER(Person, metadata)),
      JsonObjectArrayNode("addresses", MAPPED_MEMBER(Person, addresses)),
      JsonObjectArrayNode("ageRanges", MAPPED_MEMBER(Person, ageRanges)),
      JsonObjectArrayNode("biographies", MAPPED_MEMBER(Person, biographies)),
      JsonObjectArrayNode("birthdays", MAPPED_MEMBER(Person, birthdays)),
      JsonObjectArrayNode("calendarUrls", MAPPED_MEMBER(Person, calendarUrls)),
      JsonObjectArrayNode("clientData", MAPPED_MEMBER(Person, clientData)),
      JsonObjectArrayNode("coverPhotos", MAPPED_MEMBER(Person, coverPhotos)),
      JsonObjectArrayNode("emailAddresses", MAPPED_MEMBER(Person, emailAddresses)),
      JsonObjectArrayNode("events", MAPPED_MEMBER(Person, events)),
      JsonObjectArrayNode("externalIds", MAPPED_MEMBER(Person, externalIds)),
      JsonObjectArrayNode("fileAses", MAPPED_MEMBER(Person, fileAses)),
      JsonObjectArrayNode("genders", MAPPED_MEMBER(Person, genders)),
      JsonObjectArrayNode("imClients", MAPPED_MEMBER(Person, imClients)),
      JsonObjectArrayNode("interests", MAPPED_MEMBER(Person, interests)),
      JsonObjectArrayNode("locales", MAPPED_MEMBER(Person, locales)),
      JsonObjectArrayNode("locations", MAPPED_MEMBER(Person, locations)),
      JsonObjectArrayNode("memberships", MAPPED_MEMBER(Person, memberships)),
      JsonObjectArrayNode("miscKeywords", MAPPED_MEMBER(Person, miscKeywords)),
      JsonObjectArrayNode("names", MAPPED_MEMBER(Person, names)),
      JsonObjectArrayNode("nicknames", MAPPED_MEMBER(Person, nicknames)),
      JsonObjectArrayNode("occupations", MAPPED_MEMBER(Person, occupations)),
      JsonObjectArrayNode("organizations", MAPPED_MEMBER(Person, organizations)),
      JsonObjectArrayNode("phoneNumbers", MAPPED_MEMBER(Person, phoneNumbers)),
      JsonObjectArrayNode("photos", MAPPED_MEMBER(Person, photos)),
      JsonObjectArrayNode("relations", MAPPED_MEMBER(Person, relations)),
      JsonObjectArrayNode("sipAddresses", MAPPED_MEMBER(Person, sipAddresses)),
      JsonObjectArrayNode("skills", MAPPED_MEMBER(Person, skills)),
      JsonObjectArrayNode("urls", MAPPED_MEMBER(Person, urls)),
      JsonObjectArrayNode("userDefined", MAPPED_MEMBER(Person, userDefined)),
  };
  // Built at compile time from the nodes above, which are static as well, so the table can be used
  // long after the call returns.
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  // Each call returns the same table, which callers share and must not free.
  return &kTable;
}

}  // namespace people
