// One contact of the cloud people service: the body that creates a contact
// and the person read back from the reply. Every list owns its elements
// (unless made a non-owning view); the JSON writer leaves out what stays
// empty, so a person built from a contact carries only the keys it filled.
#pragma once

#include "vorlix/people/address.h"
#include "vorlix/people/age_range_type.h"
#include "vorlix/people/biography.h"
#include "vorlix/people/birthday.h"
#include "vorlix/people/calendar_url.h"
#include "vorlix/people/client_data.h"
#include "vorlix/people/cover_photo.h"
#include "vorlix/people/email_address.h"
#include "vorlix/people/event.h"
#include "vorlix/people/external_id.h"
#include "vorlix/people/file_as.h"
#include "vorlix/people/gender.h"
#include "vorlix/people/im_client.h"
#include "vorlix/people/interest.h"
#include "vorlix/people/locale.h"
#include "vorlix/people/location.h"
#include "vorlix/people/membership.h"
#include "vorlix/people/misc_keyword.h"
#include "vorlix/people/name.h"
#include "vorlix/people/nickname.h"
#include "vorlix/people/occupation.h"
#include "vorlix/people/organization.h"
#include "vorlix/people/person_metadata.h"
#include "vorlix/people/phone_number.h"
#include "vorlix/people/photo.h"
#include "vorlix/people/relation.h"
#include "vorlix/people/sip_address.h"
#include "vorlix/people/skill.h"
#include "vorlix/people/url.h"
#include "vorlix/people/user_defined.h"

namespace people {

struct Person {
  CountedStringW resourceName;
  CountedStringW etag;
  OwnedPtr<PersonMetadata> metadata;
  OwnedPtrArray<Address> addresses;
  OwnedPtrArray<AgeRangeType> ageRanges;
  OwnedPtrArray<Biography> biographies;
  OwnedPtrArray<Birthday> birthdays;
  OwnedPtrArray<CalendarUrl> calendarUrls;
  OwnedPtrArray<ClientData> clientData;
  OwnedPtrArray<CoverPhoto> coverPhotos;
  OwnedPtrArray<EmailAddress> emailAddresses;
  OwnedPtrArray<Event> events;
  OwnedPtrArray<ExternalId> externalIds;
  OwnedPtrArray<FileAs> fileAses;
  OwnedPtrArray<Gender> genders;
  OwnedPtrArray<ImClient> imClients;
  OwnedPtrArray<Interest> interests;
  OwnedPtrArray<Locale> locales;
  OwnedPtrArray<Location> locations;
  OwnedPtrArray<Membership> memberships;
  OwnedPtrArray<MiscKeyword> miscKeywords;
  OwnedPtrArray<Name> names;
  OwnedPtrArray<Nickname> nicknames;
  OwnedPtrArray<Occupation> occupations;
  OwnedPtrArray<Organization> organizations;
  OwnedPtrArray<PhoneNumber> phoneNumbers;
  OwnedPtrArray<Photo> photos;
  OwnedPtrArray<Relation> relations;
  OwnedPtrArray<SipAddress> sipAddresses;
  OwnedPtrArray<Skill> skills;
  OwnedPtrArray<Url> urls;
  OwnedPtrArray<UserDefined> userDefined;

  // Each Add moves the element out of its holder to the end of its list:
  // E_INVALIDARG for an empty holder, E_FAIL on a non-owning list, and
  // E_OUTOFMEMORY when the list cannot grow (by 32 slots); on failure the
  // holder keeps the element.
  HRESULT AddAddress(OwnedPtr<Address>* element) { return Add(&addresses, element); }
  HRESULT AddBiography(OwnedPtr<Biography>* element) { return Add(&biographies, element); }
  HRESULT AddBirthday(OwnedPtr<Birthday>* element) { return Add(&birthdays, element); }
  HRESULT AddCalendarUrl(OwnedPtr<CalendarUrl>* element) { return Add(&calendarUrls, element); }
  HRESULT AddEmailAddress(OwnedPtr<EmailAddress>* element) { return Add(&emailAddresses, element); }
  HRESULT AddEvent(OwnedPtr<Event>* element) { return Add(&events, element); }
  HRESULT AddExternalId(OwnedPtr<ExternalId>* element) { return Add(&externalIds, element); }
  HRESULT AddGender(OwnedPtr<Gender>* element) { return Add(&genders, element); }
  HRESULT AddImClient(OwnedPtr<ImClient>* element) { return Add(&imClients, element); }
  HRESULT AddInterest(OwnedPtr<Interest>* element) { return Add(&interests, element); }
  HRESULT AddLocale(OwnedPtr<Locale>* element) { return Add(&locales, element); }
  HRESULT AddLocation(OwnedPtr<Location>* element) { return Add(&locations, element); }
  HRESULT AddMiscKeyword(OwnedPtr<MiscKeyword>* element) { return Add(&miscKeywords, element); }
  HRESULT AddName(OwnedPtr<Name>* element) { return Add(&names, element); }
  HRESULT AddNickname(OwnedPtr<Nickname>* element) { return Add(&nicknames, element); }
  HRESULT AddOccupation(OwnedPtr<Occupation>* element) { return Add(&occupations, element); }
  HRESULT AddOrganization(OwnedPtr<Organization>* element) { return Add(&organizations, element); }
  HRESULT AddPhoneNumber(OwnedPtr<PhoneNumber>* element) { return Add(&phoneNumbers, element); }
  HRESULT AddRelation(OwnedPtr<Relation>* element) { return Add(&relations, element); }
  HRESULT AddUrl(OwnedPtr<Url>* element) { return Add(&urls, element); }

  // After reading: the metadata's check when present, then the list check of
  // each list in member order; the first failure is the result.
  HRESULT ParseAll();
  static const JsonParsingTable* JsonMemberTable();

 private:
  template <typename T>
  static HRESULT Add(OwnedPtrArray<T>* list, OwnedPtr<T>* element) {
    return element == nullptr ? E_INVALIDARG : list->Append(*element);
  }
};

}  // namespace people
