// One Outlook contact into one person record, plus the contact's picture.
// TranslateAll runs the field steps in a fixed order and stops at the first
// failure (the steps done stay in the person); each step reads through a
// helper of translator_helpers and adds what it made to the person. List
// fields are moved into the person by taking the helper's first element
// again and again (a, b, c, d arrive as a, d, c, b). The picture is not put
// into the person: GetPhoto hands out a read-only stream of it.
#pragma once

#include "mapi/objects/mapi_types.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"

class ContactNamedPropTags;
class IMessage;
class MemoryStream;

namespace people {

struct Person;

namespace translator {

class OutlookToPerson {
 public:
  // E_INVALIDARG without person or tag table (tested in that order) or
  // output. Neither is owned; both must outlive the translator.
  static HRESULT CreateInstance(const ContactNamedPropTags* tags, Person* person, OutlookToPerson** out);
  virtual ~OutlookToPerson();
  OutlookToPerson(const OutlookToPerson&) = delete;
  OutlookToPerson& operator=(const OutlookToPerson&) = delete;

  HRESULT TranslateAll(IMessage* item);
  // The picture stream with a new reference, or null when the contact has none.
  HRESULT GetPhoto(MemoryStream** out);

  // The steps, in the order TranslateAll runs them.
  HRESULT TranslateAddress(IMessage* item);
  HRESULT TranslateBiography(IMessage* item);
  HRESULT TranslateBirthday(IMessage* item);
  HRESULT TranslateCalendarUrl(IMessage* item);
  HRESULT TranslateEmailAddress(IMessage* item);
  HRESULT TranslateEvent(IMessage* item);
  HRESULT TranslateExternalIds(IMessage* item);
  HRESULT TranslateGender(IMessage* item);
  HRESULT TranslateImClients(IMessage* item);
  HRESULT TranslateInterest(IMessage* item);
  HRESULT TranslateLocale(IMessage* item);
  HRESULT TranslateLocation(IMessage* item);
  HRESULT TranslateMiscKeyword(IMessage* item);
  HRESULT TranslateName(IMessage* item);
  HRESULT TranslateNickname(IMessage* item);
  HRESULT TranslateOccupation(IMessage* item);
  HRESULT TranslateOrganization(IMessage* item);
  HRESULT TranslatePhoneNumbers(IMessage* item);
  HRESULT TranslatePhoto(IMessage* item);
  HRESULT TranslateRelations(IMessage* item);
  HRESULT TranslateUrls(IMessage* item);

 private:
  OutlookToPerson(const ContactNamedPropTags* tags, Person* person) : person_(person), tags_(tags) {}

  Person* person_;
  const ContactNamedPropTags* tags_;
  RefPtr<MemoryStream> photo_;
};

}  // namespace translator
}  // namespace people
