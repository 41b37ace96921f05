// The older contacts feed's contact entry (VContact) and its element types:
// Atom and data-protocol elements of the contact schemas, the word lists that
// turn rel texts into type numbers, and the list functions the entry uses on its
// repeated elements. Every type is read and written through its XML mapping
// table (utilities/xml_parser.h) and checked by ParseAll after reading.
//
// Entries remember which of their elements a reader consumed ("used"), so a
// second, shallow entry holding only the rest can be written back as the
// fields the source application has no place for.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/system_time.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/xml_parser.h"
#include "vorlix/feed/common_data.h"

// ---- Word lists --------------------------------------------------------------

// A fixed list of words; with data_protocol each word is the data-protocol
// namespace URI followed by the fragment given here.
struct ContactWordList {
  const char16_t* const* words;
  uint32_t count;
  bool data_protocol;
};

extern const ContactWordList kVContactPhoneWords;        // "#main" ... "#telex", unknown 17
extern const ContactWordList kVContactPostalWords;       // "#home", "#other", "#work", unknown 3
extern const ContactWordList kVContactRelationWords;     // "child" ... "referred-by", unknown 5
extern const ContactWordList kVContactJotWords;          // "user", unknown 1
extern const ContactWordList kVContactEventWords;        // "anniversary", unknown 1
extern const ContactWordList kVContactExternalIdWords;   // "account" ... "organization", unknown 4
extern const ContactWordList kVContactAddressListWords;  // "group" ... "resource", unknown 4
extern const ContactWordList kVContactGenderWords;       // "female", "male"
extern const ContactWordList kVContactPriorityWords;     // "low", "normal", "high"
extern const ContactWordList kVContactSensitivityWords;  // "personal", "normal", "private", "confidential"

enum VContactRelationType : uint32_t {
  kRelationChild = 0,
  kRelationSpouse = 1,
  kRelationAssistant = 2,
  kRelationManager = 3,
  kRelationReferredBy = 4,
};
enum VContactExternalIdType : uint32_t {
  kExternalIdAccount = 0,
  kExternalIdNetwork = 1,
  kExternalIdCustomer = 2,
  kExternalIdOrganization = 3,
};

// The index of the text in the list (exact, case-sensitive); the list's
// count for an absent or unlisted text.
uint32_t ContactWordIndex(const ContactWordList& list, const char16_t* text);
// The word of a listed index; E_INVALIDARG past the list.
HRESULT ContactWordText(const ContactWordList& list, uint32_t index, CoTaskMemStringW* out);

// Null or made only of characters 1 to 32.
bool IsBlankText(const char16_t* text);

// The error of a birthday before the year 1601.
constexpr HRESULT HR_VCONTACT_DATE_BEFORE_1601 = MakeHresult(0x80041384);

// The calendar day of a stored birthday or anniversary, read as Outlook
// stored it (utilities/stored_date.h), the field's name for the trace;
// E_INVALIDARG for a day the feed cannot write (after the year 9999), and
// the failure of a value that is no date.
HRESULT VContactDate(const FILETIME* date, const char16_t* field_name, SYSTEMTIME* day);
// A stored birthday as its "YYYY-MM-DD" (VContactDate).
HRESULT FiletimeToVContactTime(const FILETIME* date, char16_t** text);
// "YYYY-MM-DD", or "--MM-DD" for a day in the current (UTC) year, as the
// value Outlook stores for the day (its local midnight by the machine's
// zone's rule of this year, utilities/stored_date.h). 29 February without a year
// falls in the last leap year up to the current one.
HRESULT VContactTimeToFiletime(const char16_t* text, FILETIME* date);

// ---- Element types -----------------------------------------------------------

// <vd:email address label rel primary/>
struct VDataEmail {
  CoTaskMemStringW address;
  CoTaskMemStringW label;
  CoTaskMemStringW rel;
  CoTaskMemStringW primary;
  bool is_primary = false;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* address, const char16_t* rel, bool primary, VDataEmail** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:im address label rel protocol primary/>
struct VDataIM {
  CoTaskMemStringW address;
  CoTaskMemStringW label;
  CoTaskMemStringW rel;
  CoTaskMemStringW protocol;
  CoTaskMemStringW primary;
  bool is_primary = false;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* address, const char16_t* rel, const char16_t* protocol, bool primary,
                                VDataIM** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:phoneNumber uri label rel primary>number</vd:phoneNumber>
struct VDataPhoneNumber {
  CoTaskMemStringW uri;
  CoTaskMemStringW label;
  CoTaskMemStringW rel;
  CoTaskMemStringW number;
  CoTaskMemStringW primary;
  uint32_t type = 17;
  bool is_primary = false;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* uri, const char16_t* number, uint32_t type, bool primary,
                                VDataPhoneNumber** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:country code="..">name</vd:country>
struct VDataCountry {
  CoTaskMemStringW name;
  CoTaskMemStringW code;

  static HRESULT CreateInstance(const char16_t* name, const char16_t* code, VDataCountry** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:structuredPostalAddress label rel primary> with its parts as children.
struct VDataPostalAddress {
  CoTaskMemStringW label;
  CoTaskMemStringW rel;
  CoTaskMemStringW primary;
  OwnedPtr<SimpleTextElement> formattedAddress;
  OwnedPtr<SimpleTextElement> street;
  OwnedPtr<SimpleTextElement> city;
  OwnedPtr<SimpleTextElement> region;
  OwnedPtr<SimpleTextElement> postcode;
  OwnedPtr<SimpleTextElement> pobox;
  OwnedPtr<SimpleTextElement> neighborhood;
  OwnedPtr<VDataCountry> country;
  uint32_t type = 3;
  bool is_primary = false;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* formatted, const char16_t* street, const char16_t* city,
                                const char16_t* neighborhood, const char16_t* region, const char16_t* postcode,
                                const char16_t* pobox, const char16_t* country_name, const char16_t* country_code,
                                uint32_t type, VDataPostalAddress** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// A text with a phonetic ("yomi") reading: <vd:givenName yomi="..">text</..>.
struct VDataNameSubElement {
  CoTaskMemStringW text;
  CoTaskMemStringW yomi;

  static HRESULT CreateInstance(const char16_t* text, const char16_t* yomi, VDataNameSubElement** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:organization label rel primary> with orgName, orgTitle, orgDepartment,
// orgDescription and where.
struct VDataOrganization {
  CoTaskMemStringW rel;
  CoTaskMemStringW label;
  OwnedPtr<VDataNameSubElement> orgName;
  OwnedPtr<SimpleTextElement> orgTitle;
  OwnedPtr<SimpleTextElement> orgDepartment;
  OwnedPtr<SimpleTextElement> orgDescription;
  OwnedPtr<VDataWhere> where;
  CoTaskMemStringW primary;
  bool is_primary = false;
  bool used = false;

  // S_OK and no element when all six texts are blank.
  static HRESULT CreateInstance(const char16_t* name, const char16_t* yomi, const char16_t* title,
                                const char16_t* department, const char16_t* description, const char16_t* location,
                                const char16_t* rel, bool primary, VDataOrganization** out);
  const char16_t* GetOrgName() const { return orgName ? orgName->text.get() : nullptr; }
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vd:name> with the parts of a person's name.
struct VDataName {
  OwnedPtr<SimpleTextElement> nameSuffix;
  OwnedPtr<SimpleTextElement> namePrefix;
  OwnedPtr<VDataNameSubElement> familyName;
  OwnedPtr<SimpleTextElement> additionalName;
  OwnedPtr<VDataNameSubElement> givenName;
  OwnedPtr<SimpleTextElement> fullName;

  static HRESULT CreateInstance(const char16_t* suffix, const char16_t* prefix, const char16_t* family,
                                const char16_t* family_yomi, const char16_t* additional, const char16_t* given,
                                const char16_t* given_yomi, const char16_t* full, VDataName** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:relation rel="spouse">name</vContact:relation>
struct VContactRelation {
  CoTaskMemStringW rel;
  CoTaskMemStringW text;
  uint32_t type = 5;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* text, uint32_t type, VContactRelation** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:jot rel="user">note</vContact:jot>
struct VContactJot {
  CoTaskMemStringW rel;
  CoTaskMemStringW text;
  uint32_t type = 1;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* text, VContactJot** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:externalId rel value primary/>
struct VContactExternalId {
  CoTaskMemStringW value;
  CoTaskMemStringW rel;
  CoTaskMemStringW primary;
  uint32_t type = 4;
  bool is_primary = false;
  bool used = false;

  static HRESULT CreateInstance(uint32_t type, bool primary, const char16_t* value, VContactExternalId** out);
  // E_INVALIDARG for a blank value, E_FAIL when the list has an id of the type.
  static HRESULT AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactExternalId>* list, uint32_t type, bool primary,
                                               const char16_t* value);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:calendarLink .../> and <vContact:website rel label href primary/>
struct VContactLink {
  CoTaskMemStringW rel;
  CoTaskMemStringW href;
  CoTaskMemStringW label;
  CoTaskMemStringW primary;
  bool is_primary = false;
  bool used = false;

  // Exactly one of rel and label.
  static HRESULT CreateInstance(const char16_t* rel, const char16_t* label, const char16_t* href, bool primary,
                                VContactLink** out);
  // The first link whose rel equals exactly; marked used. S_FALSE when none.
  static HRESULT TryGetLinkWithMatchingRel(const OwnedPtrArray<VContactLink>* list, const char16_t* rel,
                                           VContactLink** link);
  static HRESULT TryGetUnusedPrimaryLink(const OwnedPtrArray<VContactLink>* list, VContactLink** link);
  static HRESULT TryGetFirstUnusedLink(const OwnedPtrArray<VContactLink>* list, VContactLink** link);
  // A new link; with a rel, a link of that rel already present is E_FAIL
  // (and that link is marked used).
  static HRESULT SetLink(OwnedPtrArray<VContactLink>* list, const char16_t* rel, const char16_t* label,
                         const char16_t* href, bool primary);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:groupMembershipInfo href deleted/>
struct VContactGroupMembership {
  CoTaskMemStringW href;
  CoTaskMemStringW deleted;
  bool is_deleted = false;
  bool used = false;

  static HRESULT CreateInstance(const char16_t* href, VContactGroupMembership** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:userDefinedField key value/>
struct VContactUserDefinedField {
  CoTaskMemStringW key;
  CoTaskMemStringW value;
  bool used = false;

  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <vContact:language label/>
struct VContactLanguage {
  CoTaskMemStringW label;

  static HRESULT CreateInstance(const char16_t* label, VContactLanguage** out);
  HRESULT ParseAll() { return S_OK; }
  static const XmlParsingTable* XmlMemberTable();
};

// <vc:birthday when="1990-05-01"/>, "--05-01" for a day without year.
struct VContactBirthday {
  CoTaskMemStringW when;
  FILETIME date{};

  static HRESULT CreateInstance(const FILETIME* date, VContactBirthday** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <vc:event rel="anniversary"><vd:when startTime="1990-05-01"/></vc:event>
struct VContactEvent {
  CoTaskMemStringW rel;
  uint32_t type = 1;
  OwnedPtr<VDataWhen> when;
  FILETIME date{};
  bool used = false;

  static HRESULT CreateInstance(const FILETIME* date, VContactEvent** out);
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// <gal:type type="contact"/>
struct VGALType {
  CoTaskMemStringW type_text;
  uint32_t type = 4;

  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
};

// The word-list elements gender, priority and sensitivity: one attribute
// whose text is a word of the list its Helper type names.
template <typename Helper>
struct VContactEnumString {
  uint32_t value = Helper::List().count;
  CoTaskMemStringW text;

  static HRESULT CreateInstance(uint32_t index, VContactEnumString** out);
  HRESULT ParseAll() {
    value = ContactWordIndex(Helper::List(), text.get());
    return S_OK;
  }
  static const XmlParsingTable* XmlMemberTable();
};
struct VContactGenderHelper {
  static const ContactWordList& List() { return kVContactGenderWords; }
  static constexpr const char16_t* kAttribute = u"value";
};
struct VContactPriorityHelper {
  static const ContactWordList& List() { return kVContactPriorityWords; }
  static constexpr const char16_t* kAttribute = u"rel";
};
struct VContactSensitivityHelper {
  static const ContactWordList& List() { return kVContactSensitivityWords; }
  static constexpr const char16_t* kAttribute = u"rel";
};
using VContactGender = VContactEnumString<VContactGenderHelper>;
using VContactPriority = VContactEnumString<VContactPriorityHelper>;
using VContactSensitivity = VContactEnumString<VContactSensitivityHelper>;
extern template struct VContactEnumString<VContactGenderHelper>;
extern template struct VContactEnumString<VContactPriorityHelper>;
extern template struct VContactEnumString<VContactSensitivityHelper>;

// <vd:extendedProperty name="vorlix_calvane_sync"> with the vs: children that
// keep what the contact schema has no element for: the source folder path
// (fn), the three e-mail slots (original display name, display name,
// address, address type), the empty-slot marks of slots 1 and 2 (em_h1,
// em_h2), the file-as choice (f_c) and a custom file-as text (f).
struct VContactExtendedPropertyForMorva {
  CoTaskMemStringW name;
  OwnedPtr<SimpleTextElement> fn;
  OwnedPtr<SimpleTextElement> em_odn1, em_odn2, em_odn3;
  OwnedPtr<SimpleTextElement> em_dn1, em_dn2, em_dn3;
  OwnedPtr<SimpleTextElement> em_ad1, em_ad2, em_ad3;
  OwnedPtr<SimpleTextElement> em_t1, em_t2, em_t3;
  OwnedPtr<SimpleTextElement> em_h1, em_h2;
  OwnedPtr<SimpleTextElement> f_c;
  int32_t file_as = 0;
  bool file_as_present = false;
  OwnedPtr<SimpleTextElement> f;

  static HRESULT CreateInstance(VContactExtendedPropertyForMorva** out);
  HRESULT SetFolder(const char16_t* path);
  HRESULT SetEmailAddressInformation(uint32_t slot, const char16_t* original_display_name,
                                     const char16_t* display_name, const char16_t* address,
                                     const char16_t* address_type);
  HRESULT TryGetEmailOriginalDisplayName(uint32_t slot, const char16_t** text) const;
  HRESULT TryGetEmailDisplayName(uint32_t slot, const char16_t** text) const;
  HRESULT TryGetEmailEmailAddress(uint32_t slot, const char16_t** text) const;
  HRESULT TryGetEmailAddressType(uint32_t slot, const char16_t** text) const;
  HRESULT IsEmailHolePresent(uint32_t slot, bool* present) const;
  HRESULT SetEmailHole(uint32_t slot);
  HRESULT GetFileUnder(bool* present, int32_t* number, const char16_t** custom_text) const;
  HRESULT SetFileUnder(int32_t number, const char16_t* custom_text);
  const char16_t* GetFolder() const { return fn ? fn->text.get() : nullptr; }
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();

 private:
  // The slot's element of one kind: 0 original display name, 1 display
  // name, 2 address, 3 address type, 4 hole (slots 0 and 1 only).
  OwnedPtr<SimpleTextElement>* SlotElement(uint32_t kind, uint32_t slot);
  const OwnedPtr<SimpleTextElement>* SlotElement(uint32_t kind, uint32_t slot) const;
  HRESULT TryGetSlotText(uint32_t kind, uint32_t slot, const char16_t** text) const;
};

// ---- List functions ------------------------------------------------------------

// The first element whose type equals; marked used. S_FALSE when none.
template <typename T>
HRESULT TryGetItemWithMatchingType(const OwnedPtrArray<T>* list, uint32_t type, T** item) {
  if (item != nullptr) *item = nullptr;
  if (list == nullptr || item == nullptr) return E_INVALIDARG;
  for (T* element : *list) {
    if (element == nullptr || element->type != type) continue;
    element->used = true;
    *item = element;
    return S_OK;
  }
  return S_FALSE;
}
// As above, handing out the element's text (borrowed).
template <typename T>
HRESULT TryGetItemContentWithMatchingType(const OwnedPtrArray<T>* list, uint32_t type, const char16_t** text) {
  if (text != nullptr) *text = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  T* item = nullptr;
  const HRESULT hr = TryGetItemWithMatchingType(list, type, &item);
  if (hr == S_OK) *text = item->text.get();
  return hr;
}
// Appends to the shallow destination every source element not marked used.
template <typename T>
HRESULT MakeShallowCopyOfNonOutlookElements(const OwnedPtrArray<T>* source, OwnedPtrArray<T>* destination) {
  if (source == nullptr || destination == nullptr) return E_INVALIDARG;
  if (!destination->IsShallow()) return E_FAIL;
  for (T* element : *source) {
    if (element == nullptr || element->used) continue;
    const HRESULT hr = destination->AppendShared(element);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
// A relation of the type with the text: null E_INVALIDARG, empty S_OK and
// nothing, a relation of the type present E_FAIL.
HRESULT AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactRelation>* list, uint32_t type, const char16_t* text);
// An anniversary on the date: an all-zero date S_OK and nothing, one
// present E_FAIL.
HRESULT AddNonEmptyItemWithUniqueType(OwnedPtrArray<VContactEvent>* list, const FILETIME* date);

// ---- The contact entry ---------------------------------------------------------

class VContact {
 public:
  VContact() = default;
  ~VContact();
  VContact(const VContact&) = delete;
  VContact& operator=(const VContact&) = delete;

  // Setters of single elements: null E_INVALIDARG, present E_FAIL, blank
  // S_OK without change.
  HRESULT SetNickname(const char16_t* text);
  HRESULT SetInitials(const char16_t* text);
  HRESULT SetHobbies(const char16_t* text);
  HRESULT SetProfession(const char16_t* text);
  HRESULT SetMileage(const char16_t* text);
  HRESULT SetBillingInformation(const char16_t* text);
  HRESULT SetLocation(const char16_t* text);
  HRESULT SetLanguage(const char16_t* label);
  HRESULT SetContent(const char16_t* text);

  HRESULT SetETag(const char16_t* etag);
  HRESULT SetName(const char16_t* suffix, const char16_t* prefix, const char16_t* family, const char16_t* family_yomi,
                  const char16_t* additional, const char16_t* given, const char16_t* given_yomi,
                  const char16_t* full);
  HRESULT SetGender(uint32_t index);
  HRESULT SetPriority(uint32_t index);
  HRESULT SetSensitivity(uint32_t index);
  HRESULT SetBirthday(const FILETIME* date);
  HRESULT SetAnniversary(const FILETIME* date);
  HRESULT SetSpouseName(const char16_t* name);
  HRESULT SetAssistant(const char16_t* name);
  HRESULT SetManager(const char16_t* name);
  HRESULT SetReferredByName(const char16_t* name);
  HRESULT AddChildName(const char16_t* name);
  HRESULT SetAccount(const char16_t* value, bool primary);
  HRESULT SetComputerNetworkName(const char16_t* value, bool primary);
  HRESULT SetCustomerId(const char16_t* value, bool primary);
  HRESULT SetOrgIdNumber(const char16_t* value, bool primary);
  HRESULT SetFreeBusyLocation(const char16_t* url, bool primary);
  HRESULT SetFtpSite(const char16_t* url, bool primary);
  HRESULT SetPersonalWebsite(const char16_t* url, bool primary);
  HRESULT SetBusinessWebsite(const char16_t* url, const char16_t* text, bool text_is_label, bool primary);
  HRESULT AddEmailAddress(const char16_t* address, const char16_t* rel, bool primary);
  HRESULT AddIM(const char16_t* address, const char16_t* rel, const char16_t* protocol, bool primary);
  HRESULT AddPhoneNumber(const char16_t* uri, const char16_t* number, uint32_t type, bool primary);
  HRESULT AddPostalAddress(const char16_t* formatted, const char16_t* street, const char16_t* city,
                           const char16_t* neighborhood, const char16_t* region, const char16_t* postcode,
                           const char16_t* pobox, const char16_t* country_name, const char16_t* country_code,
                           uint32_t type);
  HRESULT AddOrganization(const char16_t* name, const char16_t* yomi, const char16_t* title,
                          const char16_t* department, const char16_t* description, const char16_t* location,
                          const char16_t* rel, bool primary);
  HRESULT AddUserField(const char16_t* text);
  HRESULT AddGroup(const char16_t* href);
  HRESULT AddEmailExtendedProperties(uint32_t slot, const char16_t* original_display_name,
                                     const char16_t* display_name, const char16_t* address,
                                     const char16_t* address_type);
  HRESULT AddEmailHoleExtendedProperties(uint32_t slot);
  HRESULT AddFolderExtendedProperty(const char16_t* path);
  HRESULT SetFileUnder(int32_t number, const char16_t* custom_text);

  // Getters: texts and elements borrowed from the entry; S_FALSE when absent.
  HRESULT GetEditUrl(char16_t** url) const;
  HRESULT TryGetPhotoLinkInfo(const char16_t** href, const char16_t** etag) const;
  HRESULT TryGetSpouseName(const char16_t** name);
  HRESULT TryGetAssistant(const char16_t** name);
  HRESULT TryGetManager(const char16_t** name);
  HRESULT TryGetReferredByName(const char16_t** name);
  HRESULT TryGetChildrensNames(const char16_t* const** names, uint32_t* count) const;
  HRESULT TryGetAccount(VContactExternalId** id);
  HRESULT TryGetComputerNetworkName(VContactExternalId** id);
  HRESULT TryGetCustomerId(VContactExternalId** id);
  HRESULT TryGetOrgIdNumber(VContactExternalId** id);
  HRESULT TryGetFreeBusyLocation(VContactLink** link);
  HRESULT TryGetFtpSite(VContactLink** link);
  HRESULT TryGetPersonalWebsite(VContactLink** link);
  HRESULT TryGetBusinessWebsite(VContactLink** link);
  HRESULT TryGetAnniversary(FILETIME* date);
  // The four user-field texts (null where fewer "user" jots came).
  const char16_t* UserField(uint32_t index) const { return index < 4 ? user_fields_[index] : nullptr; }

  // A shallow entry owned by this one with every element no reader marked
  // used; the same object on later calls. 0x8007139F on a shallow entry.
  HRESULT GetVContactWithOnlyNonOutlookFields(VContact** copy);
  // The entry's identity and state lines, without line prefix.
  void TraceContents(unsigned level, unsigned category) const;

  // After reading: checks and derived values; the result is also kept.
  HRESULT ParseAll();
  static const XmlParsingTable* XmlMemberTable();
  static const XmlParsingTable* XmlRootTable();

  bool IsShallow() const { return shallow_; }
  bool IsDeleted() const { return static_cast<bool>(deleted); }
  bool IsRemovedFromMyContacts() const { return removed_from_my_contacts; }

  HRESULT parse_result = S_OK;
  bool removed_from_my_contacts = false;
  CoTaskMemStringW id;
  CoTaskMemStringW etag;
  OwnedPtr<AtomTextWithType> content;
  OwnedPtr<AtomTextWithType> title;
  OwnedPtrArray<AtomCategory> categories;
  OwnedPtr<VContactExtendedPropertyForMorva> extended_property;
  OwnedPtr<RFC3339DateTimeElement> updated;
  OwnedPtr<SimpleTextElement> deleted;
  OwnedPtr<VDataName> name;
  OwnedPtr<SimpleTextElement> nickname;
  OwnedPtr<SimpleTextElement> initials;
  OwnedPtr<VDataWhere> where;
  OwnedPtr<SimpleTextElement> mileage;
  OwnedPtr<SimpleTextElement> directoryServer;
  OwnedPtr<SimpleTextElement> billingInformation;
  OwnedPtr<SimpleTextElement> subject;
  OwnedPtr<SimpleTextElement> hobby;
  OwnedPtr<SimpleTextElement> occupation;
  OwnedPtr<VContactPriority> priority;
  OwnedPtr<VContactSensitivity> sensitivity;
  OwnedPtr<VContactGender> gender;
  OwnedPtr<VContactBirthday> birthday;
  OwnedPtr<VContactLanguage> language;
  OwnedPtrArray<AtomLink> links;
  OwnedPtrArray<VDataEmail> emails;
  OwnedPtrArray<VDataIM> ims;
  OwnedPtrArray<VDataPhoneNumber> phone_numbers;
  OwnedPtrArray<VDataPostalAddress> postal_addresses;
  OwnedPtrArray<VDataOrganization> organizations;
  OwnedPtrArray<VContactGroupMembership> group_memberships;
  OwnedPtrArray<VContactUserDefinedField> user_defined_fields;
  OwnedPtrArray<VContactExternalId> external_ids;
  OwnedPtrArray<VContactLink> calendar_links;
  OwnedPtrArray<VContactLink> websites;
  OwnedPtrArray<VContactRelation> relations;
  OwnedPtrArray<VContactEvent> events;
  OwnedPtrArray<VContactJot> jots;
  OwnedPtr<VGALType> gal_type;

  // Filled by ParseAll (borrowed from the relations and jots). The data
  // members share one access level so that the mapping tables may take
  // their offsets.
  DynamicArray<const char16_t*> childrens_names_;
  const char16_t* user_fields_[4] = {};
  bool shallow_ = false;
  OwnedPtr<VContact> non_outlook_copy_;

 private:
  HRESULT SetSimpleElement(OwnedPtr<SimpleTextElement>* member, const char16_t* text);
  HRESULT SetRelation(uint32_t type, const char16_t* name);
  HRESULT TryGetRelation(uint32_t type, const char16_t** name);
  HRESULT TryGetExternalId(uint32_t type, VContactExternalId** id);
  HRESULT EnsureExtendedProperty();
  HRESULT ComputeRemovedFromMyContacts();
  HRESULT CollectChildrensNames();
};
