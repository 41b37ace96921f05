/*
 * Builds an organization record from caller texts and dates, checks its nested objects and
 * describes its JSON members. CreateInstance leaves the text copying to the shared record helper
 * and then moves the dates in. ParseAll and JsonMemberTable work on whatever members are present,
 * whether a factory or a JSON reader filled them.
 */
#include "vorlix/people/organization.h"

#include "vorlix/people/people_record.h"

namespace people {

HRESULT Organization::CreateInstance(const char16_t* type, OwnedPtr<Date>* start_date, OwnedPtr<Date>* end_date,
                                     const char16_t* name, const char16_t* phonetic_name,
                                     const char16_t* department, const char16_t* title,
                                     const char16_t* job_description, const char16_t* location,
                                     Organization** out) {
  OwnedPtr<Organization> created;
  // The helper clears the out pointer and rejects a null one before anything is allocated, and
  // stops copying at the first failed text.
  const HRESULT hr = NewRecordWithTexts<Organization>(out,
                                                       {{&Organization::type, type},
                                                        {&Organization::name, name},
                                                        {&Organization::phoneticName, phonetic_name},
                                                        {&Organization::department, department},
                                                        {&Organization::title, title},
                                                        {&Organization::jobDescription, job_description},
                                                        {&Organization::location, location}},
                                                       &created);
  // The dates are still untouched here, so after a failure the caller's holders keep owning them;
  // the half-filled record dies with the local holder.
  if (FAILED(hr)) return hr;
  if (start_date != nullptr) created->startDate.Reset(start_date->Detach());
  if (end_date != nullptr) created->endDate.Reset(end_date->Detach());
  // Overrides the member's default of false, also when an end date was given.
  created->current = true;
  *out = created.Detach();
  return S_OK;
}

// Texts are not looked at; an absent object passes, and a failure in metadata leaves both dates
// unchecked.
HRESULT Organization::ParseAll() { return ParseIfPresent(metadata, startDate, endDate); }

// The table is a function-local constant shared by every call, so the pointer stays valid and must
// not be freed.
const JsonParsingTable* Organization::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectNode("metadata", MAPPED_MEMBER(Organization, metadata)),
      JsonStringNode("type", MAPPED_MEMBER(Organization, type)),
      JsonStringNode("formattedType", MAPPED_MEMBER(Organization, formattedType)),
      JsonObjectNode("startDate", MAPPED_MEMBER(Organization, startDate)),
      JsonObjectNode("endDate", MAPPED_MEMBER(Organization, endDate)),
      JsonBooleanNode("current", MAPPED_MEMBER(Organization, current)),
      JsonStringNode("name", MAPPED_MEMBER(Organization, name)),
      JsonStringNode("phoneticName", MAPPED_MEMBER(Organization, phoneticName)),
      JsonStringNode("department", MAPPED_MEMBER(Organization, department)),
      JsonStringNode("title", MAPPED_MEMBER(Organization, title)),
      JsonStringNode("jobDescription", MAPPED_MEMBER(Organization, jobDescription)),
      JsonStringNode("symbol", MAPPED_MEMBER(Organization, symbol)),
      JsonStringNode("domain", MAPPED_MEMBER(Organization, domain)),
      JsonStringNode("location", MAPPED_MEMBER(Organization, location)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
