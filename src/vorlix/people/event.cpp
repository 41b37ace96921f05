/*
 * Creates an event from a type text and a date the caller gives up, and maps it to JSON.
 */
#include "vorlix/people/event.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Event::CreateInstance(const char16_t* type, OwnedPtr<Date>* date, Event** out) {
  OwnedPtr<Event> created;
  const HRESULT hr = NewRecordWithTexts<Event>(out, {{&Event::type, type}}, &created);
  if (FAILED(hr)) return hr;
  // Ownership moves only after the record exists, so an earlier failure leaves the date with the
  // caller. A null holder pointer leaves the event without a date.
  if (date != nullptr) created->date.Reset(date->Detach());
  *out = created.Detach();
  return S_OK;
}

// Date's own check returns S_OK, so a failing check comes from the metadata.
HRESULT Event::ParseAll() {
  return ParseIfPresent(metadata, date);
}

const JsonParsingTable* Event::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Event, metadata)),
      JsonObjectNode("date", MAPPED_MEMBER(Event, date)),
      JsonStringNode("type", MAPPED_MEMBER(Event, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(Event, formattedType)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
