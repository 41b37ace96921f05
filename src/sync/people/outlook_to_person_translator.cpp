/*
 * Fills a person from one MAPI contact and keeps the contact's picture stream beside it. The full
 * translation runs a table of member functions; in the field steps a helper builds objects, which
 * pass through an owning holder into the person's add operation. Two templates carry the common
 * shapes, one object or a list, while postal and e-mail addresses loop over property sets
 * themselves. The picture step alone changes the translator, so it has to run before the picture
 * is fetched. Person and tag table are borrowed and shared by the steps.
 */
#include "sync/people/outlook_to_person_translator.h"

#include <new>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/memory_stream.h"
#include "sync/people/contact_photo.h"
#include "sync/people/translator_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/people/person.h"

namespace people::translator {

namespace helpers = people::translator_helpers;

namespace {

// A step that adds at most one item: the helper makes it (or nothing), the
// person's add operation takes it.
template <typename T, typename Make>
HRESULT SingleStep(const char* function, IMessage* item, Person* person, Make make,
                   HRESULT (Person::*add)(OwnedPtr<T>*)) {
  FRAME_BEGIN(function, TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  // A missing item is answered as a bad argument and a missing person as an invalid state, both
  // before the helper reads anything.
  if (person == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  T* made = nullptr;
  FRAME_CHECK_HR(make(&made));
  // The holder owns the object from here on, so it is not lost when the add fails; the add gets
  // the holder's address and can take the object out of it.
  OwnedPtr<T> held(made);
  // A helper that made nothing is no error: the person gets no such field.
  if (held) FRAME_CHECK_HR((person->*add)(&held));
  FRAME_RETURN();
}

// A step over a list: the helper fills a local list in its order, which
// moves into the person first element first (a, b, c, d as a, d, c, b).
template <typename T, typename Fill>
HRESULT ListStep(const char* function, IMessage* item, Person* person, Fill fill,
                 HRESULT (Person::*add)(OwnedPtr<T>*)) {
  FRAME_BEGIN(function, TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  if (person == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  // The list is local: when an add fails, the elements not yet moved go with it and those already
  // added stay in the person.
  OwnedPtrArray<T> list;
  FRAME_CHECK_HR(fill(&list));
  FRAME_CHECK_HR(helpers::MoveFirstEach(&list, [person, add](OwnedPtr<T>* element) { return (person->*add)(element); }));
  FRAME_RETURN();
}

}  // namespace

// The caller owns the new translator and must delete it; TranslateMAPIContact puts it into a
// unique_ptr at once.
HRESULT OutlookToPerson::CreateInstance(const ContactNamedPropTags* tags, Person* person, OutlookToPerson** out) {
  FRAME_BEGIN("people::translator::OutlookToPerson::CreateInstance", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(person != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  auto* created = new (std::nothrow) OutlookToPerson(tags, person);
  if (created == nullptr) FRAME_FAIL(E_OUTOFMEMORY);
  *out = created;
  FRAME_RETURN();
}

OutlookToPerson::~OutlookToPerson() = default;

HRESULT OutlookToPerson::TranslateAll(IMessage* item) {
  FRAME_BEGIN("people::translator::OutlookToPerson::TranslateAll", TRACE_CAT_CONTACT);
  using Step = HRESULT (OutlookToPerson::*)(IMessage*);
  // A step runs in TranslateAll only if it stands in this table. The picture is the 19th of 21
  // entries, so when relations or URLs fail after it, the picture stream is already held.
  static constexpr Step kSteps[] = {
      &OutlookToPerson::TranslateAddress,      &OutlookToPerson::TranslateBiography,
      &OutlookToPerson::TranslateBirthday,     &OutlookToPerson::TranslateCalendarUrl,
      &OutlookToPerson::TranslateEmailAddress, &OutlookToPerson::TranslateEvent,
      &OutlookToPerson::TranslateExternalIds,  &OutlookToPerson::TranslateGender,
      &OutlookToPerson::TranslateImClients,    &OutlookToPerson::TranslateInterest,
      &OutlookToPerson::TranslateLocale,       &OutlookToPerson::TranslateLocation,
      &OutlookToPerson::TranslateMiscKeyword,  &OutlookToPerson::TranslateName,
      &OutlookToPerson::TranslateNickname,     &OutlookToPerson::TranslateOccupation,
      &OutlookToPerson::TranslateOrganization, &OutlookToPerson::TranslatePhoneNumbers,
      &OutlookToPerson::TranslatePhoto,        &OutlookToPerson::TranslateRelations,
      &OutlookToPerson::TranslateUrls,
  };
  for (Step step : kSteps) FRAME_CHECK_HR((this->*step)(item));
  FRAME_RETURN();
}

// Meant to follow TranslatePhoto or TranslateAll; before them the translator holds no stream. It
// keeps its own reference, so the picture can be asked for more than once.
HRESULT OutlookToPerson::GetPhoto(MemoryStream** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  return photo_.CopyTo(out);
}

// Reads three or four address sets, each of which adds at most one address. The order of the
// passes is the order in which the addresses reach the person, work first.
HRESULT OutlookToPerson::TranslateAddress(IMessage* item) {
  FRAME_BEGIN("people::translator::OutlookToPerson::TranslateAddress", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  if (tags_ == nullptr || person_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  bool found = false;
  LONG choice = 0;
  FRAME_CHECK_HR(GetPropertyLong(item, tags_->PR_CONTACT_POSTAL_ADDRESS_ID, &found, &choice));
  // The business set is the mailing address unless the contact chose one of
  // the other three (1 home, 2 work, 3 other).
  const bool with_business = !found || choice < 1 || choice > 3;
  struct Pass {
    helpers::AddressSet set;
    const char16_t* type;
  };
  // Two passes give the type "other", so a person can get two addresses of that type.
  const Pass passes[] = {{helpers::AddressSet::kWork, u"work"},
                         {helpers::AddressSet::kHome, u"home"},
                         {helpers::AddressSet::kOther, u"other"},
                         {helpers::AddressSet::kBusiness, u"other"}};
  for (const Pass& pass : passes) {
    // With the id missing, 0 or 4 the fourth pass runs; with 2 the loop ends after three. Leaving
    // the loop works only while the business set is last in the table: placed earlier, it would
    // cut off the sets behind it.
    if (pass.set == helpers::AddressSet::kBusiness && !with_business) break;
    const helpers::AddressPropTags set = helpers::GetAddressPropTags(*tags_, pass.set);
    Address* made = nullptr;
    FRAME_CHECK_HR(helpers::TranslateAddress(&set, pass.type, item, &made));
    OwnedPtr<Address> held(made);
    if (held) FRAME_CHECK_HR(person_->AddAddress(&held));
  }
  FRAME_RETURN();
}

// Each slot has its own group of property tags. A slot that yields nothing is passed over and the
// later ones are still read, while a failure ends the loop with the earlier addresses already in
// the person.
HRESULT OutlookToPerson::TranslateEmailAddress(IMessage* item) {
  FRAME_BEGIN("people::translator::OutlookToPerson::TranslateEmailAddress", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  if (tags_ == nullptr || person_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  for (unsigned slot = 0; slot < helpers::kEmailSlotCount; ++slot) {
    const helpers::EmailPropTags tags = helpers::GetEmailPropTags(*tags_, slot);
    EmailAddress* made = nullptr;
    FRAME_CHECK_HR(helpers::TranslateEmailAddress(&tags, item, &made));
    OwnedPtr<EmailAddress> held(made);
    if (held) FRAME_CHECK_HR(person_->AddEmailAddress(&held));
  }
  FRAME_RETURN();
}

// Like the other one-object steps, this only binds a helper to the matching add operation; the
// checks and the ownership are in SingleStep.
HRESULT OutlookToPerson::TranslateBiography(IMessage* item) {
  return SingleStep<Biography>(
      "people::translator::OutlookToPerson::TranslateBiography", item, person_,
      [item](Biography** out) { return helpers::TranslateBiography(item, out); }, &Person::AddBiography);
}

HRESULT OutlookToPerson::TranslateBirthday(IMessage* item) {
  return SingleStep<Birthday>(
      "people::translator::OutlookToPerson::TranslateBirthday", item, person_,
      [item](Birthday** out) { return helpers::TranslateBirthday(item, out); }, &Person::AddBirthday);
}

// The helper needs the tag table as well, so the lambda captures the translator. SingleStep calls
// the lambda before it returns, so the bare captures stay valid.
HRESULT OutlookToPerson::TranslateCalendarUrl(IMessage* item) {
  return SingleStep<CalendarUrl>(
      "people::translator::OutlookToPerson::TranslateCalendarUrl", item, person_,
      [this, item](CalendarUrl** out) { return helpers::TranslateCalendarUrl(tags_, item, out); },
      &Person::AddCalendarUrl);
}

HRESULT OutlookToPerson::TranslateEvent(IMessage* item) {
  return SingleStep<Event>(
      "people::translator::OutlookToPerson::TranslateEvent", item, person_,
      [item](Event** out) { return helpers::TranslateEvent(item, out); }, &Person::AddEvent);
}

HRESULT OutlookToPerson::TranslateGender(IMessage* item) {
  return SingleStep<Gender>(
      "people::translator::OutlookToPerson::TranslateGender", item, person_,
      [item](Gender** out) { return helpers::TranslateGender(item, out); }, &Person::AddGender);
}

// Despite the plural name, at most one client is added per contact.
HRESULT OutlookToPerson::TranslateImClients(IMessage* item) {
  return SingleStep<ImClient>(
      "people::translator::OutlookToPerson::TranslateImClients", item, person_,
      [this, item](ImClient** out) { return helpers::TranslateImClient(tags_, item, out); }, &Person::AddImClient);
}

HRESULT OutlookToPerson::TranslateInterest(IMessage* item) {
  return SingleStep<Interest>(
      "people::translator::OutlookToPerson::TranslateInterest", item, person_,
      [item](Interest** out) { return helpers::TranslateInterest(item, out); }, &Person::AddInterest);
}

HRESULT OutlookToPerson::TranslateLocale(IMessage* item) {
  return SingleStep<Locale>(
      "people::translator::OutlookToPerson::TranslateLocale", item, person_,
      [item](Locale** out) { return helpers::TranslateLocale(item, out); }, &Person::AddLocale);
}

HRESULT OutlookToPerson::TranslateLocation(IMessage* item) {
  return SingleStep<Location>(
      "people::translator::OutlookToPerson::TranslateLocation", item, person_,
      [item](Location** out) { return helpers::TranslateLocation(item, out); }, &Person::AddLocation);
}

HRESULT OutlookToPerson::TranslateName(IMessage* item) {
  // The tag table is checked here because SingleStep knows only item and person. The test waits
  // for a non-null item, so that a null one still gets the bad-argument answer from SingleStep.
  if (item != nullptr && tags_ == nullptr) return HR_INVALID_STATE;
  return SingleStep<Name>(
      "people::translator::OutlookToPerson::TranslateName", item, person_,
      [this, item](Name** out) { return helpers::TranslateName(tags_, item, out); }, &Person::AddName);
}

HRESULT OutlookToPerson::TranslateNickname(IMessage* item) {
  return SingleStep<Nickname>(
      "people::translator::OutlookToPerson::TranslateNickname", item, person_,
      [item](Nickname** out) { return helpers::TranslateNickname(item, out); }, &Person::AddNickname);
}

HRESULT OutlookToPerson::TranslateOccupation(IMessage* item) {
  return SingleStep<Occupation>(
      "people::translator::OutlookToPerson::TranslateOccupation", item, person_,
      [item](Occupation** out) { return helpers::TranslateOccupation(item, out); }, &Person::AddOccupation);
}

HRESULT OutlookToPerson::TranslateOrganization(IMessage* item) {
  return SingleStep<Organization>(
      "people::translator::OutlookToPerson::TranslateOrganization", item, person_,
      [this, item](Organization** out) { return helpers::TranslateOrganization(tags_, item, out); },
      &Person::AddOrganization);
}

HRESULT OutlookToPerson::TranslateExternalIds(IMessage* item) {
  return ListStep<ExternalId>(
      "people::translator::OutlookToPerson::TranslateExternalIds", item, person_,
      [item](OwnedPtrArray<ExternalId>* list) { return helpers::TranslateExternalIds(item, list); },
      &Person::AddExternalId);
}

// The one list step whose helper is given the tag table; the other list helpers work from the item
// alone.
HRESULT OutlookToPerson::TranslateMiscKeyword(IMessage* item) {
  return ListStep<MiscKeyword>(
      "people::translator::OutlookToPerson::TranslateMiscKeyword", item, person_,
      [this, item](OwnedPtrArray<MiscKeyword>* list) { return helpers::TranslateMiscKeywords(tags_, item, list); },
      &Person::AddMiscKeyword);
}

HRESULT OutlookToPerson::TranslatePhoneNumbers(IMessage* item) {
  return ListStep<PhoneNumber>(
      "people::translator::OutlookToPerson::TranslatePhoneNumbers", item, person_,
      [item](OwnedPtrArray<PhoneNumber>* list) { return helpers::TranslatePhoneNumbers(item, list); },
      &Person::AddPhoneNumber);
}

HRESULT OutlookToPerson::TranslateRelations(IMessage* item) {
  return ListStep<Relation>(
      "people::translator::OutlookToPerson::TranslateRelations", item, person_,
      [item](OwnedPtrArray<Relation>* list) { return helpers::TranslateRelations(item, list); },
      &Person::AddRelation);
}

HRESULT OutlookToPerson::TranslateUrls(IMessage* item) {
  return ListStep<Url>(
      "people::translator::OutlookToPerson::TranslateUrls", item, person_,
      [item](OwnedPtrArray<Url>* list) { return helpers::TranslateUrls(item, list); }, &Person::AddUrl);
}

// Works without the person: the stream goes to photo_, where GetPhoto finds it.
HRESULT OutlookToPerson::TranslatePhoto(IMessage* item) {
  FRAME_BEGIN("people::translator::OutlookToPerson::TranslatePhoto", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  if (tags_ == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  bool found = false;
  ULONG number = 0;
  FRAME_CHECK_HR(TryFindPhotoAttach(item, tags_->PR_CONTACT_HAS_PICTURE, &found, &number));
  // No picture is answered with S_OK rather than the finder's S_FALSE, because UploadMessage takes
  // any translation result other than S_OK as a failed one.
  if (!found) {
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  // The old stream is let go first, so a failed open cannot leave an earlier picture behind for
  // GetPhoto.
  photo_.Release();
  FRAME_CHECK_HR(OpenPhotoStream(item, number, photo_.Receive()));
  FRAME_RETURN();
}

}  // namespace people::translator
