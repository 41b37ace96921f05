// The mapping from Outlook contact properties to the fields of a person
// record. Each helper reads a fixed group of properties of one contact item
// and makes the people item (or items) of one person field, or nothing when
// none of its properties is present. The property groups, the person slots
// they fill and their type words are one table (translator_helpers.cpp),
// read in three ways:
// - set read (address, e-mail, name, organization): one GetProps; a value
//   counts only under the tag asked for and as text; no counting value, no
//   item;
// - list read (phone numbers, external ids, web addresses, keywords, the
//   named relations): one GetProps; every value present gives one item, in
//   the order of the table;
// - single read (biography, interest, locale, location, nickname,
//   occupation, calendar address, IM texts): the whole text of one
//   property; present (even empty) gives an item.
// A missing property is never a failure; a GetProps that answers another
// number of values than asked for is E_FAIL. Outputs are cleared first;
// E_INVALIDARG for a missing item, tag table or output.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/dynamic_array.h"
#include "vorlix/people/person.h"

class ContactNamedPropTags;
class IMAPIProp;

namespace people::translator_helpers {

// The tags of one postal address.
struct AddressPropTags {
  ULONG po_box = 0;
  ULONG street = 0;
  ULONG neighborhood = 0;
  ULONG city = 0;
  ULONG state = 0;
  ULONG postal_code = 0;
  ULONG country = 0;
  ULONG country_code = 0;
  ULONG full_address = 0;
};

enum class AddressSet { kWork, kHome, kOther, kBusiness };
// The tags of one of the four address sets.
AddressPropTags GetAddressPropTags(const ContactNamedPropTags& tags, AddressSet set);

// The tags of one Outlook e-mail slot; the original display name holds the
// address an Exchange ("EX") entry was picked from.
struct EmailPropTags {
  ULONG display_name = 0;
  ULONG address_type = 0;
  ULONG email_address = 0;
  ULONG original_display_name = 0;
};

// The six slots in reading order: e-mail 1 to 3, fax 1 to 3.
constexpr unsigned kEmailSlotCount = 6;
EmailPropTags GetEmailPropTags(const ContactNamedPropTags& tags, unsigned slot);

// One address of the set, typed with the caller's word.
HRESULT TranslateAddress(const AddressPropTags* tags, const char16_t* type, IMAPIProp* item, Address** out);
// One address of the slot. A fax slot (type "FAX") gives nothing: its number
// is a phone number. An Exchange slot ("EX") gives its original display name
// when that is an SMTP address (typed "SMTP"), else nothing (traced): its
// own address is a directory name no other service can reach.
HRESULT TranslateEmailAddress(const EmailPropTags* tags, IMAPIProp* item, EmailAddress** out);
// The name parts; the file-as text counts without being copied. A contact
// with no name part but a display name gets that as its unstructured name.
HRESULT TranslateName(const ContactNamedPropTags* tags, IMAPIProp* item, Name** out);
HRESULT TranslateOrganization(const ContactNamedPropTags* tags, IMAPIProp* item, Organization** out);
HRESULT TranslatePhoneNumbers(IMAPIProp* item, OwnedPtrArray<PhoneNumber>* list);

// PR_BIRTHDAY or PR_WEDDING_ANNIVERSARY as the calendar day of the stored
// instant in the machine's zone (the owner's local date; UTC's when the zone
// is unknown); any other tag finds nothing.
HRESULT GetPropertyTagDate(IMAPIProp* item, ULONG tag, bool* found, Date** out);
HRESULT TranslateBirthday(IMAPIProp* item, Birthday** out);
HRESULT TranslateEvent(IMAPIProp* item, Event** out);

HRESULT TranslateBiography(IMAPIProp* item, Biography** out);
HRESULT TranslateGender(IMAPIProp* item, Gender** out);
HRESULT TranslateInterest(IMAPIProp* item, Interest** out);
HRESULT TranslateLocale(IMAPIProp* item, Locale** out);
HRESULT TranslateLocation(IMAPIProp* item, Location** out);
HRESULT TranslateNickname(IMAPIProp* item, Nickname** out);
HRESULT TranslateOccupation(IMAPIProp* item, Occupation** out);
HRESULT TranslateCalendarUrl(const ContactNamedPropTags* tags, IMAPIProp* item, CalendarUrl** out);
HRESULT TranslateImClient(const ContactNamedPropTags* tags, IMAPIProp* item, ImClient** out);

HRESULT TranslateMiscKeywords(const ContactNamedPropTags* tags, IMAPIProp* item, OwnedPtrArray<MiscKeyword>* list);
HRESULT TranslateExternalIds(IMAPIProp* item, OwnedPtrArray<ExternalId>* list);
HRESULT TranslateUrls(IMAPIProp* item, OwnedPtrArray<Url>* list);

// Children (PR_CHILDRENS_NAMES_W, in stored order); the list is emptied first.
HRESULT GetChildrenPropertyRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list);
// Assistant, manager, referred-by and spouse; the list is emptied first.
HRESULT GetSimplePropertyRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list);
// The children, then the four named persons, each group moved into the
// list by taking its first element again and again (first, last, ...,
// second).
HRESULT TranslateRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list);

// Moves every element of the source to the end of the target by taking the
// source's first element each time (RemoveAt(0) puts the last element in its
// place), so a, b, c, d arrive as a, d, c, b. The add answers for each one.
template <typename T, typename Add>
HRESULT MoveFirstEach(OwnedPtrArray<T>* source, Add add) {
  while (source->GetCount() != 0) {
    OwnedPtr<T> element;
    HRESULT hr = source->RemoveAt(0, &element);
    if (SUCCEEDED(hr)) hr = add(&element);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace people::translator_helpers
