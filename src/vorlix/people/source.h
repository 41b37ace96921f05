// Where a person or a field came from: the service's account, profile or
// contact, with the time of its last change.
#pragma once

#include "utilities/date_time.h"
#include "vorlix/people/enumerations.h"
#include "vorlix/people/profile_metadata.h"

namespace people {

struct Source {
  OwnedPtr<SourceType> type;
  CountedStringW id;
  CountedStringW etag;
  CountedStringW updateTime;
  OwnedPtr<ProfileMetadata> profileMetadata;
  // "updateTime" read by ParseAll; not written.
  DateTime update_time;

  // In order: the type's word; "updateTime" as an RFC 3339 date-time (the
  // parser's error fails the source); the profile metadata; a type outside
  // the list is E_FAIL. A source without a type passes: nothing in it
  // contradicts the service.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();
};

}  // namespace people
