/*
 * Builds a calendar address record from a url and ties its fields to their JSON names, with
 * parsing left to the shared helper for the metadata.
 */
#include "vorlix/people/calendar_url.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT CalendarUrl::CreateInstance(const char16_t* url, CalendarUrl** out) {
  // The type is fixed, so the caller chooses only the url; formattedType and the metadata stay
  // empty in a new record.
  return CreateRecordWithTexts<CalendarUrl>(out, {{&CalendarUrl::url, url}, {&CalendarUrl::type, u"freeBusy"}});
}

HRESULT CalendarUrl::ParseAll() { return ParseIfPresent(metadata); }

const JsonParsingTable* CalendarUrl::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(CalendarUrl, metadata)),
      JsonStringNode("url", MAPPED_MEMBER(CalendarUrl, url)),
      JsonStringNode("type", MAPPED_MEMBER(CalendarUrl, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(CalendarUrl, formattedType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
