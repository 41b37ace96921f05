/*
 * Reads the properties of one MAPI contact item and builds the matching people objects from them:
 * name, addresses, phone numbers, dates, relations and so on. Constant tables tie slots or list
 * rows to property tags, and a named tag is first resolved through the store's
 * ContactNamedPropTags. Related properties come in one GetProps call through GroupRead, whose
 * texts go to the CreateInstance of the people type, while lone properties take the single-read
 * path. Callers get the tags of an address set or e-mail slot first and then pass them to the
 * translate call. A single-object translator succeeds with a null result when the contact has
 * nothing to give, so callers must test the pointer as well as the HRESULT.
 */
#include "sync/people/translator_helpers.h"

#include <string_view>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/system_time.h"
#include "platform/wide_text.h"
#include "sync/contacts/contact_prop_tags.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/stored_date.h"

namespace people::translator_helpers {

namespace {

using namespace contact_tags;

// A property of the table: a fixed tag, or a named property resolved per
// store in the contact tag table.
struct TagSource {
  // Used only when named is null, so a row is either a fixed tag or a member of the tag table,
  // never a mix of both.
  ULONG fixed = 0;
  ULONG ContactNamedPropTags::*named = nullptr;

  // A named source without a tag table gives 0 instead of failing. Tables made only of Fixed rows
  // can therefore be resolved with a null table, as the phone, external id, URL and relation reads
  // do.
  ULONG Resolve(const ContactNamedPropTags* tags) const {
    if (named == nullptr) return fixed;
    return tags != nullptr ? tags->*named : 0;
  }
};

constexpr TagSource Fixed(ULONG tag) { return TagSource{tag, nullptr}; }
constexpr TagSource Named(ULONG ContactNamedPropTags::*member) { return TagSource{0, member}; }

// One row of a list read: the property, the type word of the item it gives,
// its number (keyword kinds), and whether it is the contact's primary one.
struct ListEntry {
  TagSource tag;
  const char16_t* word;
  // Used by the keyword table only; the rows that carry a word leave it at 0.
  int32_t number;
  // Set on the PR_PRIMARY_TELEPHONE_NUMBER_W row only, and looked at only by
  // TranslatePhoneNumbers.
  bool primary;
};

// ---- the table ----------------------------------------------------------

// Name parts, in reading order; the file-as text counts but is not copied,
// the file-as choice (a number) never counts, and the display name stands in
// when no part is present.
enum NameSlot {
  // These values index kNameTags and also the texts read from it, so a new slot needs its tag at
  // the same position there. A slot left without an initializer would become a default TagSource
  // and resolve to 0.
  kNameSuffix,
  kNamePrefix,
  kNameFamily,
  kNameMiddle,
  kNameGiven,
  kNamePhoneticGiven,
  kNamePhoneticFamily,
  kNameFileAs,
  kNameFileAsId,
  kNameUnstructured,
  kNameDisplay,
  kNameSlotCount
};
// Positional: entry i is the tag of NameSlot i. A swapped pair would still compile and would put,
// say, the surname into the given name.
constexpr TagSource kNameTags[kNameSlotCount] = {
    Fixed(PR_GENERATION_W),
    Fixed(PR_DISPLAY_NAME_PREFIX_W),
    Fixed(PR_SURNAME_W),
    Fixed(PR_MIDDLE_NAME_W),
    Fixed(PR_GIVEN_NAME_W),
    Named(&ContactNamedPropTags::PR_CONTACT_YOMI_FIRST_NAME),
    Named(&ContactNamedPropTags::PR_CONTACT_YOMI_LAST_NAME),
    Named(&ContactNamedPropTags::PR_CONTACT_FILE_UNDER),
    Named(&ContactNamedPropTags::PR_CONTACT_FILE_UNDER_ID),
    Named(&ContactNamedPropTags::PR_MORVA_CONTACT_UNSTRUCTURED_NAME),
    Fixed(PR_DISPLAY_NAME_W),
};
// The slots that make the contact count as having a name of its own. File-as, its id and the
// display name are left out on purpose, because TranslateName treats them separately.
constexpr NameSlot kNameParts[] = {kNameSuffix,        kNamePrefix,         kNameFamily, kNameMiddle,
                                   kNameGiven,         kNamePhoneticGiven,  kNamePhoneticFamily,
                                   kNameUnstructured};

enum OrganizationSlot {
  kOrgCompany,
  kOrgDepartment,
  kOrgOffice,
  kOrgPhoneticName,
  kOrgProfession,
  kOrgTitle,
  kOrgType,
  kOrgSlotCount
};
// Entry i belongs to OrganizationSlot i. PR_PROFESSION_W is read here and again by
// TranslateOccupation, so a contact with only a profession yields both an organization and an
// occupation.
constexpr TagSource kOrganizationTags[kOrgSlotCount] = {
    Fixed(PR_COMPANY_NAME_W),
    Fixed(PR_DEPARTMENT_NAME_W),
    Fixed(PR_OFFICE_LOCATION_W),
    Named(&ContactNamedPropTags::PR_CONTACT_YOMI_COMPANY_NAME),
    Fixed(PR_PROFESSION_W),
    Fixed(PR_TITLE_W),
    Named(&ContactNamedPropTags::PR_MORVA_CONTACT_ORGANIZATION_TYPE),
};

// Address slots in reading order.
enum AddressSlot {
  kAddrFull,
  kAddrPoBox,
  kAddrStreet,
  kAddrNeighborhood,
  kAddrCity,
  kAddrState,
  kAddrPostalCode,
  kAddrCountry,
  kAddrCountryCode,
  kAddrSlotCount
};

// The four address sets, one row per set in AddressSet order, columns in
// AddressSlot order.
constexpr TagSource kAddressTags[4][kAddrSlotCount] = {
    {Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_POST_OFFICE_BOX),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_STREET),
     Named(&ContactNamedPropTags::PR_MORVA_CONTACT_WORK_NEIGHBORHOOD),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_CITY),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_STATE),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_POSTAL_CODE),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_COUNTRY),
     Named(&ContactNamedPropTags::PR_CONTACT_WORK_ADDRESS_COUNTRY_CODE)},
    {Named(&ContactNamedPropTags::PR_CONTACT_HOME_ADDRESS), Fixed(PR_HOME_ADDRESS_POST_OFFICE_BOX_W),
     Fixed(PR_HOME_ADDRESS_STREET_W), Named(&ContactNamedPropTags::PR_MORVA_CONTACT_HOME_NEIGHBORHOOD),
     Fixed(PR_HOME_ADDRESS_CITY_W), Fixed(PR_HOME_ADDRESS_STATE_OR_PROVINCE_W),
     Fixed(PR_HOME_ADDRESS_POSTAL_CODE_W), Fixed(PR_HOME_ADDRESS_COUNTRY_W),
     Named(&ContactNamedPropTags::PR_CONTACT_HOME_ADDRESS_COUNTRY_CODE)},
    {Named(&ContactNamedPropTags::PR_CONTACT_OTHER_ADDRESS), Fixed(PR_OTHER_ADDRESS_POST_OFFICE_BOX_W),
     Fixed(PR_OTHER_ADDRESS_STREET_W), Named(&ContactNamedPropTags::PR_MORVA_CONTACT_OTHER_NEIGHBORHOOD),
     Fixed(PR_OTHER_ADDRESS_CITY_W), Fixed(PR_OTHER_ADDRESS_STATE_OR_PROVINCE_W),
     Fixed(PR_OTHER_ADDRESS_POSTAL_CODE_W), Fixed(PR_OTHER_ADDRESS_COUNTRY_W),
     Named(&ContactNamedPropTags::PR_CONTACT_OTHER_ADDRESS_COUNTRY_CODE)},
    {Fixed(PR_POSTAL_ADDRESS_W), Fixed(PR_BUSINESS_ADDRESS_POST_OFFICE_BOX_W), Fixed(PR_BUSINESS_ADDRESS_STREET_W),
     Named(&ContactNamedPropTags::PR_MORVA_CONTACT_BUSINESS_NEIGHBORHOOD), Fixed(PR_BUSINESS_ADDRESS_CITY_W),
     Fixed(PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE_W), Fixed(PR_BUSINESS_ADDRESS_POSTAL_CODE_W),
     Fixed(PR_BUSINESS_ADDRESS_COUNTRY_W), Named(&ContactNamedPropTags::PR_CONTACT_BUSINESS_ADDRESS_COUNTRY_CODE)},
};

// The six e-mail slots: display name, address type, address, original
// display name.
constexpr TagSource kEmailTags[kEmailSlotCount][4] = {
    {Named(&ContactNamedPropTags::PR_CONTACT_EMAIL1_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL1_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL1_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL1_ORIGINAL_DISPLAY_NAME)},
    {Named(&ContactNamedPropTags::PR_CONTACT_EMAIL2_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL2_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL2_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL2_ORIGINAL_DISPLAY_NAME)},
    {Named(&ContactNamedPropTags::PR_CONTACT_EMAIL3_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL3_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL3_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_EMAIL3_ORIGINAL_DISPLAY_NAME)},
    {Named(&ContactNamedPropTags::PR_CONTACT_FAX1_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX1_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX1_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX1_ORIGINAL_DISPLAY_NAME)},
    {Named(&ContactNamedPropTags::PR_CONTACT_FAX2_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX2_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX2_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX2_ORIGINAL_DISPLAY_NAME)},
    {Named(&ContactNamedPropTags::PR_CONTACT_FAX3_DISPLAY_NAME),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX3_ADDRESS_TYPE),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX3_EMAIL_ADDRESS),
     Named(&ContactNamedPropTags::PR_CONTACT_FAX3_ORIGINAL_DISPLAY_NAME)},
};

// The row order is the order in which numbers reach the person. Several properties share a word,
// for example both business telephones give "work", and equal numbers are not merged: the same
// text under two properties makes two entries. The rows must stay Fixed, since the reader passes
// no named tag table.
constexpr ListEntry kPhoneTable[] = {
    {Fixed(PR_ASSISTANT_TELEPHONE_NUMBER_W), u"other", 0, false},
    {Fixed(PR_BUSINESS_FAX_NUMBER_W), u"workFax", 0, false},
    {Fixed(PR_BUSINESS_TELEPHONE_NUMBER_W), u"work", 0, false},
    {Fixed(PR_BUSINESS2_TELEPHONE_NUMBER_W), u"work", 0, false},
    {Fixed(PR_CALLBACK_TELEPHONE_NUMBER_W), u"other", 0, false},
    {Fixed(PR_CAR_TELEPHONE_NUMBER_W), u"other", 0, false},
    {Fixed(PR_COMPANY_MAIN_PHONE_NUMBER_W), u"main", 0, false},
    {Fixed(PR_HOME_FAX_NUMBER_W), u"homeFax", 0, false},
    {Fixed(PR_HOME_TELEPHONE_NUMBER_W), u"home", 0, false},
    {Fixed(PR_HOME2_TELEPHONE_NUMBER_W), u"home", 0, false},
    {Fixed(PR_ISDN_NUMBER_W), u"other", 0, false},
    {Fixed(PR_MOBILE_TELEPHONE_NUMBER_W), u"mobile", 0, false},
    {Fixed(PR_OTHER_TELEPHONE_NUMBER_W), u"other", 0, false},
    {Fixed(PR_PAGER_TELEPHONE_NUMBER_W), u"pager", 0, false},
    {Fixed(PR_PRIMARY_FAX_NUMBER_W), u"workFax", 0, false},
    {Fixed(PR_PRIMARY_TELEPHONE_NUMBER_W), u"main", 0, true},
    {Fixed(PR_RADIO_TELEPHONE_NUMBER_W), u"other", 0, false},
    {Fixed(PR_TELEX_NUMBER_W), u"other", 0, false},
    {Fixed(PR_TTYTDD_PHONE_NUMBER_W), u"other", 0, false},
};

// Fixed rows only, because TranslateExternalIds resolves them without a tag table; a Named row
// would resolve to 0 there.
constexpr ListEntry kExternalIdTable[] = {
    {Fixed(PR_COMPUTER_NETWORK_NAME_W), u"network", 0, false},
    {Fixed(PR_ACCOUNT_W), u"account", 0, false},
    {Fixed(PR_CUSTOMER_ID_W), u"customer", 0, false},
    {Fixed(PR_ORGANIZATIONAL_ID_NUMBER_W), u"organization", 0, false},
};

constexpr ListEntry kUrlTable[] = {
    {Fixed(PR_BUSINESS_HOME_PAGE_W), u"homePage", 0, false},
    {Fixed(PR_PERSONAL_HOME_PAGE_W), u"home", 0, false},
    {Fixed(PR_FTP_SITE_W), u"ftp", 0, false},
};

// Keyword kinds: 1 OUTLOOK_BILLING_INFORMATION, 4 OUTLOOK_MILEAGE, 8 OUTLOOK_USER.
constexpr ListEntry kKeywordTable[] = {
    {Named(&ContactNamedPropTags::PR_COMMON_BILLING_INFORMATION), nullptr, 1, false},
    {Named(&ContactNamedPropTags::PR_COMMON_MILEAGE), nullptr, 4, false},
    {Named(&ContactNamedPropTags::PR_CONTACT_USER_FIELD1), nullptr, 8, false},
};

// Only single-text properties belong here. The children's names are a multi-valued property, which
// the list rule cannot read, so GetChildrenPropertyRelations handles them.
constexpr ListEntry kNamedRelationTable[] = {
    {Fixed(PR_ASSISTANT_W), u"assistant", 0, false},
    {Fixed(PR_MANAGER_NAME_W), u"manager", 0, false},
    {Fixed(PR_REFERRED_BY_NAME_W), u"referredBy", 0, false},
    {Fixed(PR_SPOUSE_NAME_W), u"spouse", 0, false},
};

// ---- the readers ---------------------------------------------------------

// One GetProps over a group of tags, the values kept until the read goes.
class GroupRead {
 public:
  // E_FAIL when another number of values than asked for comes back.
  HRESULT Read(IMAPIProp* item, const std::vector<ULONG>& tags) {
    // SPropTagArray is laid out as a ULONG count followed by the tags, so the tags {a, b} are
    // passed as {2, a, b}.
    std::vector<ULONG> array(tags.size() + 1);
    array[0] = static_cast<ULONG>(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) array[i + 1] = tags[i];
    // Kept because Text compares the tag of each returned value with the one asked for at that
    // index.
    tags_ = tags;
    count_ = 0;
    LPSPropValue values = nullptr;
    const HRESULT hr =
        item->GetProps(reinterpret_cast<const SPropTagArray*>(array.data()), 0, &count_, &values);
    *values_.Receive() = values;
    // A missing property does not fail GetProps: the call succeeds with a warning and puts a
    // PT_ERROR value in that slot, so presence has to be judged value by value. The buffer is
    // already in values_ here, which releases it on the failing paths too.
    if (FAILED(hr)) return hr;
    // Values are matched to slots by position alone, so a different count would make each later
    // index unreliable.
    if (count_ != tags.size() || values == nullptr) return E_FAIL;
    return S_OK;
  }

  // Set rule: the text under the tag asked for, else null. A blank text is
  // no value: stores keep empty texts for fields never filled in, and a
  // field made of them would put blank entries on the person.
  const char16_t* Text(size_t index) const {
    const SPropValue& value = Value(index);
    // An absent property comes back with its type replaced by PT_ERROR, so its tag no longer
    // equals the one requested. Asking for PR_SURNAME_W on a contact without a surname ends here
    // with null.
    if (value.ulPropTag != tags_[index]) return nullptr;
    return ListText(index);
  }

  // List rule: any value that is not an error; only text can be read, and a
  // blank text is no value.
  const char16_t* ListText(size_t index) const {
    const SPropValue& value = Value(index);
    // The type test comes before lpszW is touched, since the value is a union and another type
    // would be read as a pointer. It is also why kNameFileAsId, a number, gives null and never
    // counts as a name.
    if (PROP_TYPE(value.ulPropTag) != PT_UNICODE || value.Value.lpszW == nullptr) return nullptr;
    return value.Value.lpszW[0] != u'\0' ? value.Value.lpszW : nullptr;
  }

 private:
  // No check of its own: the index must be below the number of tags of a Read that succeeded.
  const SPropValue& Value(size_t index) const { return static_cast<const SPropValue*>(values_.get())[index]; }

  std::vector<ULONG> tags_;
  ULONG count_ = 0;
  MAPIBufferPtr values_;
};

// The set read of a group: the texts by slot (null when absent), and whether
// any value of the counting slots is there.
HRESULT ReadSet(IMAPIProp* item, const std::vector<ULONG>& tags, GroupRead* read, std::vector<const char16_t*>* texts) {
  // Sized and cleared before the read, so the list has one null per slot even if the read fails.
  // The texts filled in below point into the buffer held by read, so read has to outlive their
  // use. Whether anything counts as present is left to the caller.
  texts->assign(tags.size(), nullptr);
  const HRESULT hr = read->Read(item, tags);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < tags.size(); ++i) (*texts)[i] = read->Text(i);
  return S_OK;
}

// The list read of a table: one call per present value, in table order.
template <size_t N, typename Make>
HRESULT ReadList(IMAPIProp* item, const ListEntry (&table)[N], const ContactNamedPropTags* named, Make make) {
  std::vector<ULONG> tags;
  // One tag per row, in row order, so index i below means the same row in table, tags and values.
  for (const ListEntry& entry : table) tags.push_back(entry.tag.Resolve(named));
  GroupRead read;
  HRESULT hr = read.Read(item, tags);
  // The first failing make ends the loop and its HRESULT is returned; items made for earlier rows
  // stay in the caller's list. The text given to make lives in the local read and is gone once
  // this function returns.
  for (size_t i = 0; SUCCEEDED(hr) && i < N; ++i) {
    const char16_t* text = read.ListText(i);
    if (text != nullptr) hr = make(table[i], text);
  }
  return hr;
}

// The single read: found and the whole text.
HRESULT ReadSingle(IMAPIProp* item, ULONG tag, bool* found, CoTaskMemStringW* text) {
  return GetPropertyString(item, tag, found, text->Receive());
}

// A single-read helper: a present property makes the item with its text.
template <typename T, typename Make>
HRESULT SingleItem(const char* function, IMAPIProp* item, ULONG tag, T** out, Make make) {
  FRAME_BEGIN(function, TRACE_CAT_CONTACT);
  // Cleared before the argument check, so the caller's pointer is null on the refused and the
  // not-found paths alike.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr && out != nullptr);
  bool found = false;
  CoTaskMemStringW text;
  FRAME_CHECK_HR(ReadSingle(item, tag, &found, &text));
  // An absent property is a success with a null result, not an error.
  if (!found) FRAME_RETURN();
  // A property found without text is passed on as an empty string, so make does not have to deal
  // with null.
  FRAME_CHECK_HR(make(text.get() != nullptr ? text.get() : u"", out));
  FRAME_RETURN();
}

// Appends a made item to the caller's list.
template <typename T>
HRESULT AppendMade(OwnedPtrArray<T>* list, T* made) {
  // Takes ownership before the append, so an item the list did not take over is deleted when the
  // holder goes.
  OwnedPtr<T> holder(made);
  return list->Append(holder);
}

// A list helper over a table: one item per present value, made from the
// table row and the text, appended to the caller's list.
template <typename T, size_t N, typename Make>
HRESULT TableList(const char* function, IMAPIProp* item, const ListEntry (&table)[N],
                  const ContactNamedPropTags* named, OwnedPtrArray<T>* list, Make make) {
  FRAME_BEGIN(function, TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && list != nullptr);
  // Items are added behind what the list already holds; callers that need a fresh list clear it
  // themselves, as GetSimplePropertyRelations does. A failed make hands nothing to AppendMade.
  FRAME_CHECK_HR(ReadList(item, table, named, [list, &make](const ListEntry& entry, const char16_t* text) {
    T* made = nullptr;
    const HRESULT hr = make(entry, text, &made);
    return SUCCEEDED(hr) ? AppendMade(list, made) : hr;
  }));
  FRAME_RETURN();
}

bool EqualsNoCase(const char16_t* text, const char16_t* word) {
  return text != nullptr && WideCompareNoCase(text, word) == 0;
}

// A plain SMTP address: one "@" with text on both sides, no blanks and no
// characters of a display form.
bool IsSmtpAddress(std::u16string_view text) {
  const size_t at = text.find(u'@');
  if (at == std::u16string_view::npos || at == 0 || at + 1 >= text.size()) return false;
  if (text.find(u'@', at + 1) != std::u16string_view::npos) return false;
  for (char16_t c : text) {
    if (c <= u' ' || c == u'<' || c == u'>' || c == u'(' || c == u')' || c == u',' || c == u';' || c == u'"' ||
        c == u'/' || c == u'=') {
      return false;
    }
  }
  // The part after the "@" must contain a dot, so an unqualified host as in "ann@server" is
  // refused.
  return text.substr(at + 1).find(u'.') != std::u16string_view::npos;
}

}  // namespace

AddressPropTags GetAddressPropTags(const ContactNamedPropTags& tags, AddressSet set) {
  // The enum value is used directly as the row number, so AddressSet must keep the row order of
  // kAddressTags and hold a value from 0 to 3; there is no range check.
  const TagSource* row = kAddressTags[static_cast<int>(set)];
  AddressPropTags out;
  out.full_address = row[kAddrFull].Resolve(&tags);
  out.po_box = row[kAddrPoBox].Resolve(&tags);
  out.street = row[kAddrStreet].Resolve(&tags);
  out.neighborhood = row[kAddrNeighborhood].Resolve(&tags);
  out.city = row[kAddrCity].Resolve(&tags);
  out.state = row[kAddrState].Resolve(&tags);
  out.postal_code = row[kAddrPostalCode].Resolve(&tags);
  out.country = row[kAddrCountry].Resolve(&tags);
  out.country_code = row[kAddrCountryCode].Resolve(&tags);
  return out;
}

EmailPropTags GetEmailPropTags(const ContactNamedPropTags& tags, unsigned slot) {
  EmailPropTags out;
  // A slot past the last one gives the tags as constructed, without reading outside the table.
  if (slot >= kEmailSlotCount) return out;
  out.display_name = kEmailTags[slot][0].Resolve(&tags);
  out.address_type = kEmailTags[slot][1].Resolve(&tags);
  out.email_address = kEmailTags[slot][2].Resolve(&tags);
  out.original_display_name = kEmailTags[slot][3].Resolve(&tags);
  return out;
}

HRESULT TranslateAddress(const AddressPropTags* tags, const char16_t* type, IMAPIProp* item, Address** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateAddress", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && out != nullptr);
  // The order must follow AddressSlot, because the texts are picked out below with those slot
  // values.
  const std::vector<ULONG> group = {tags->full_address, tags->po_box,      tags->street,
                                    tags->neighborhood, tags->city,        tags->state,
                                    tags->postal_code,  tags->country,     tags->country_code};
  // Owns the buffer the texts in t point into, so it has to stay alive until CreateInstance has
  // returned.
  GroupRead read;
  std::vector<const char16_t*> t;
  FRAME_CHECK_HR(ReadSet(item, group, &read, &t));
  bool any = false;
  // Each slot counts equally: a country code alone is enough to make an address, and the type
  // argument plays no part in the decision.
  for (const char16_t* text : t) any = any || text != nullptr;
  if (!any) FRAME_RETURN();
  FRAME_CHECK_HR(Address::CreateInstance(t[kAddrFull], type, t[kAddrPoBox], t[kAddrStreet], t[kAddrNeighborhood],
                                         t[kAddrCity], t[kAddrState], t[kAddrPostalCode], t[kAddrCountry],
                                         t[kAddrCountryCode], out));
  FRAME_RETURN();
}

HRESULT TranslateEmailAddress(const EmailPropTags* tags, IMAPIProp* item, EmailAddress** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateEmailAddress", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && out != nullptr);
  GroupRead read;
  std::vector<const char16_t*> t;
  // The original display name is not part of this group, as only Exchange entries need it. The
  // indexes 0, 1 and 2 below are display name, address type and address.
  FRAME_CHECK_HR(ReadSet(item, {tags->display_name, tags->address_type, tags->email_address}, &read, &t));
  if (t[0] == nullptr && t[1] == nullptr && t[2] == nullptr) FRAME_RETURN();
  const char16_t* address_type = t[1];
  const char16_t* address = t[2];
  // The test is on the address type, not the slot number, so a fax entry is left out of whichever
  // slot holds it. The caller sees success with a null result, as for an empty slot.
  if (EqualsNoCase(address_type, u"FAX")) {
    // A fax slot holds "name@number": the number goes with the phone numbers.
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Fax slot left out of the e-mail addresses.");
    FRAME_RETURN();
  }
  // Declared outside the branch because address may point at its text until CreateInstance below
  // has run.
  CoTaskMemStringW original;
  if (EqualsNoCase(address_type, u"EX")) {
    bool found = false;
    // A named property that could not be resolved has the tag 0; it is treated as not found
    // instead of being read.
    if (tags->original_display_name != 0) {
      FRAME_CHECK_HR(ReadSingle(item, tags->original_display_name, &found, &original));
    }
    // If the original display name is only a name, such as "Ann Lee", there is nothing to send.
    // The entry is dropped with a warning and the call still succeeds, so one such address does
    // not fail the whole contact.
    if (!found || original.get() == nullptr || !IsSmtpAddress(original.get())) {
      TRACE_FRAME(TRACE_LEVEL_WARNING, u"Exchange address without an SMTP form left out: %s",
                  address != nullptr ? address : u"");
      FRAME_RETURN();
    }
    address = original.get();
    address_type = u"SMTP";
  }
  FRAME_CHECK_HR(EmailAddress::CreateInstance(address, address_type, t[0], out));
  FRAME_RETURN();
}

HRESULT TranslateName(const ContactNamedPropTags* tags, IMAPIProp* item, Name** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateName", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && out != nullptr);
  std::vector<ULONG> group;
  // Goes through kNameTags in slot order, which lets t be indexed with NameSlot values.
  for (const TagSource& source : kNameTags) group.push_back(source.Resolve(tags));
  GroupRead read;
  std::vector<const char16_t*> t;
  FRAME_CHECK_HR(ReadSet(item, group, &read, &t));
  bool any_part = false;
  // A single part is enough, even a suffix or a phonetic name, and then the display name is
  // ignored. With given name "Ann" and display name "Ann Lee", unstructured keeps its own value,
  // null if that property is absent.
  for (NameSlot slot : kNameParts) any_part = any_part || t[slot] != nullptr;
  const char16_t* unstructured = t[kNameUnstructured];
  if (!any_part && t[kNameDisplay] != nullptr) {
    // Only a display name: it is the contact's name as it stands.
    unstructured = t[kNameDisplay];
  } else if (!any_part && t[kNameFileAs] == nullptr) {
    // Reached when there is no part, no display name and no file-as text. With a file-as text
    // alone the code goes on and creates a Name whose texts are all null, so such a contact still
    // has a name object.
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(Name::CreateInstance(unstructured, t[kNameFamily], t[kNameGiven], t[kNameMiddle], t[kNamePrefix],
                                      t[kNameSuffix], t[kNamePhoneticFamily], t[kNamePhoneticGiven], out));
  FRAME_RETURN();
}

HRESULT TranslateOrganization(const ContactNamedPropTags* tags, IMAPIProp* item, Organization** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateOrganization", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && out != nullptr);
  std::vector<ULONG> group;
  for (const TagSource& source : kOrganizationTags) group.push_back(source.Resolve(tags));
  GroupRead read;
  std::vector<const char16_t*> t;
  FRAME_CHECK_HR(ReadSet(item, group, &read, &t));
  bool any = false;
  // Each slot counts, so an office location or a type alone makes an organization.
  for (const char16_t* text : t) any = any || text != nullptr;
  if (!any) FRAME_RETURN();
  // MAPI contacts have no employment dates in this table, so both are passed as empty holders.
  OwnedPtr<Date> no_start;
  OwnedPtr<Date> no_end;
  FRAME_CHECK_HR(Organization::CreateInstance(t[kOrgType], &no_start, &no_end, t[kOrgCompany], t[kOrgPhoneticName],
                                              t[kOrgDepartment], t[kOrgTitle], t[kOrgProfession], t[kOrgOffice],
                                              out));
  FRAME_RETURN();
}

HRESULT TranslatePhoneNumbers(IMAPIProp* item, OwnedPtrArray<PhoneNumber>* list) {
  FRAME_BEGIN("people::translator_helpers::TranslatePhoneNumbers", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && list != nullptr);
  // Null stands for the named tag table, which is enough because the phone rows are all Fixed.
  FRAME_CHECK_HR(ReadList(item, kPhoneTable, nullptr, [list](const ListEntry& entry, const char16_t* text) {
    OwnedPtr<PhoneNumber> number;
    PhoneNumber* made = nullptr;
    HRESULT hr = PhoneNumber::CreateInstance(text, entry.word, &made);
    // Taken over before the result is looked at, so the number is released on each failing path
    // below unless the list has accepted it.
    number.Reset(made);
    // Only the row flagged primary gets a metadata object; the other numbers go out without one.
    if (SUCCEEDED(hr) && entry.primary) {
      FieldMetadata* metadata = nullptr;
      hr = FieldMetadata::CreateInstance(&metadata);
      // Holds the metadata before the result is tested, so a failing SetMetadata does not leak it.
      OwnedPtr<FieldMetadata> held(metadata);
      if (SUCCEEDED(hr)) hr = number->SetMetadata(&held);
    }
    if (SUCCEEDED(hr)) hr = list->Append(number);
    return hr;
  }));
  FRAME_RETURN();
}

HRESULT GetPropertyTagDate(IMAPIProp* item, ULONG tag, bool* found, Date** out) {
  FRAME_BEGIN("people::translator_helpers::GetPropertyTagDate", TRACE_CAT_CONTACT);
  if (found != nullptr) *found = false;
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr && found != nullptr && out != nullptr);
  const char16_t* name = tag == PR_BIRTHDAY ? u"PR_BIRTHDAY" : tag == PR_WEDDING_ANNIVERSARY ? u"PR_WEDDING_ANNIVERSARY"
                                                                                             : nullptr;
  // A tag other than these two is not read at all: the call succeeds with found false and a null
  // date.
  if (name == nullptr) FRAME_RETURN();
  bool present = false;
  FILETIME time{};
  FRAME_CHECK_HR(GetPropertyTime(item, tag, &present, &time));
  if (!present) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"The message does not contain the Contact's %s date property.", name);
    FRAME_RETURN();
  }
  SYSTEMTIME day{};
  FRAME_CHECK_HR(StoredMidnightDate(time, name, &day));
  // Only year, month and day go on; the time of day is dropped. found is set after this step, so
  // it stays false if the conversion or the creation fails.
  FRAME_CHECK_HR(Date::CreateInstance(day.wYear, day.wMonth, day.wDay, out));
  *found = true;
  FRAME_RETURN();
}

HRESULT TranslateBirthday(IMAPIProp* item, Birthday** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateBirthday", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr && out != nullptr);
  bool found = false;
  Date* date = nullptr;
  FRAME_CHECK_HR(GetPropertyTagDate(item, PR_BIRTHDAY, &found, &date));
  // Takes the date over before found is tested, so there is a single owner on both paths.
  OwnedPtr<Date> held(date);
  if (!found) FRAME_RETURN();
  FRAME_CHECK_HR(Birthday::CreateInstance(&held, out));
  // Found but no object would look to the caller like a contact without a birthday, so it is
  // turned into an error.
  if (*out == nullptr) FRAME_FAIL(E_FAIL);
  FRAME_RETURN();
}

HRESULT TranslateEvent(IMAPIProp* item, Event** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateEvent", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr && out != nullptr);
  bool found = false;
  Date* date = nullptr;
  FRAME_CHECK_HR(GetPropertyTagDate(item, PR_WEDDING_ANNIVERSARY, &found, &date));
  OwnedPtr<Date> held(date);
  if (!found) FRAME_RETURN();
  FRAME_CHECK_HR(Event::CreateInstance(u"anniversary", &held, out));
  // As with the birthday, a successful creation without an object must not pass for an absent
  // anniversary.
  if (*out == nullptr) FRAME_FAIL(E_FAIL);
  FRAME_RETURN();
}

HRESULT TranslateBiography(IMAPIProp* item, Biography** out) {
  return SingleItem("people::translator_helpers::TranslateBiography", item, PR_BODY_W, out,
                    [](const char16_t* text, Biography** made) { return Biography::CreateInstance(text, made); });
}

HRESULT TranslateInterest(IMAPIProp* item, Interest** out) {
  return SingleItem("people::translator_helpers::TranslateInterest", item, PR_HOBBIES_W, out,
                    [](const char16_t* text, Interest** made) { return Interest::CreateInstance(text, made); });
}

HRESULT TranslateLocale(IMAPIProp* item, Locale** out) {
  return SingleItem("people::translator_helpers::TranslateLocale", item, PR_LANGUAGE_W, out,
                    [](const char16_t* text, Locale** made) { return Locale::CreateInstance(text, made); });
}

HRESULT TranslateLocation(IMAPIProp* item, Location** out) {
  return SingleItem("people::translator_helpers::TranslateLocation", item, PR_LOCATION_W, out,
                    [](const char16_t* text, Location** made) { return Location::CreateInstance(text, made); });
}

HRESULT TranslateNickname(IMAPIProp* item, Nickname** out) {
  return SingleItem("people::translator_helpers::TranslateNickname", item, PR_NICKNAME_W, out,
                    [](const char16_t* text, Nickname** made) { return Nickname::CreateInstance(text, made); });
}

HRESULT TranslateOccupation(IMAPIProp* item, Occupation** out) {
  return SingleItem("people::translator_helpers::TranslateOccupation", item, PR_PROFESSION_W, out,
                    [](const char16_t* text, Occupation** made) { return Occupation::CreateInstance(text, made); });
}

HRESULT TranslateCalendarUrl(const ContactNamedPropTags* tags, IMAPIProp* item, CalendarUrl** out) {
  // Done here as well as in SingleItem because the tag is read through tags before SingleItem
  // runs, so a null table has to be refused first, with the result already cleared.
  if (out != nullptr) *out = nullptr;
  if (tags == nullptr) return E_INVALIDARG;
  return SingleItem("people::translator_helpers::TranslateCalendarUrl", item, tags->PR_CONTACT_FREE_BUSY_LOCATION, out,
                    [](const char16_t* text, CalendarUrl** made) { return CalendarUrl::CreateInstance(text, made); });
}

HRESULT TranslateGender(IMAPIProp* item, Gender** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateGender", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr && out != nullptr);
  bool found = false;
  short value = 0;
  FRAME_CHECK_HR(GetPropertyShort(item, PR_GENDER, &found, &value));
  if (!found) FRAME_RETURN();
  // 1 gives "female" and 2 gives "male"; another stored value, 0 included, gives "undefined". A
  // contact without the property gets no Gender at all.
  const char16_t* word = value == 1 ? u"female" : value == 2 ? u"male" : u"undefined";
  FRAME_CHECK_HR(Gender::CreateInstance(word, out));
  FRAME_RETURN();
}

HRESULT TranslateImClient(const ContactNamedPropTags* tags, IMAPIProp* item, ImClient** out) {
  FRAME_BEGIN("people::translator_helpers::TranslateImClient", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(tags != nullptr && item != nullptr && out != nullptr);
  const ULONG group[] = {tags->PR_MORVA_CONTACT_IM_ADDRESS, tags->PR_MORVA_CONTACT_IM_TYPE,
                         tags->PR_MORVA_CONTACT_IM_PROTOCOL};
  CoTaskMemStringW texts[3];
  bool found[3] = {false, false, false};
  // The order address, type, protocol is the order of the CreateInstance arguments below. One
  // failing read ends the call, even if an earlier one found something.
  for (int i = 0; i < 3; ++i) FRAME_CHECK_HR(ReadSingle(item, group[i], &found[i], &texts[i]));
  if (!found[0] && !found[1] && !found[2]) FRAME_RETURN();
  // Keeps two cases apart: an absent property becomes null, one found without text becomes an
  // empty string.
  auto text = [&](int i) -> const char16_t* { return found[i] ? (texts[i].get() ? texts[i].get() : u"") : nullptr; };
  FRAME_CHECK_HR(ImClient::CreateInstance(text(0), text(1), text(2), out));
  FRAME_RETURN();
}

HRESULT TranslateMiscKeywords(const ContactNamedPropTags* tags, IMAPIProp* item, OwnedPtrArray<MiscKeyword>* list) {
  // The rows of the keyword table are all named, so without the tag table each would resolve to 0
  // and the read would be pointless.
  if (tags == nullptr) return E_INVALIDARG;
  return TableList("people::translator_helpers::TranslateMiscKeywords", item, kKeywordTable, tags, list,
                   [](const ListEntry& entry, const char16_t* text, MiscKeyword** made) {
                     // The kind is the row's number here; word is null in this table and must not
                     // be used.
                     return MiscKeyword::CreateInstance(text, entry.number, made);
                   });
}

HRESULT TranslateExternalIds(IMAPIProp* item, OwnedPtrArray<ExternalId>* list) {
  return TableList("people::translator_helpers::TranslateExternalIds", item, kExternalIdTable, nullptr, list,
                   [](const ListEntry& entry, const char16_t* text, ExternalId** made) {
                     return ExternalId::CreateInstance(text, entry.word, made);
                   });
}

HRESULT TranslateUrls(IMAPIProp* item, OwnedPtrArray<Url>* list) {
  return TableList("people::translator_helpers::TranslateUrls", item, kUrlTable, nullptr, list,
                   [](const ListEntry& entry, const char16_t* text, Url** made) {
                     return Url::CreateInstance(text, entry.word, made);
                   });
}

HRESULT GetChildrenPropertyRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list) {
  FRAME_BEGIN("people::translator_helpers::GetChildrenPropertyRelations", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && list != nullptr);
  // The list is replaced, not extended. If a later step fails, it holds the children added up to
  // then.
  list->DeleteAll();
  const MapiEntryPoints& mapi = MAPISubsystem::Functions();
  // The MAPI functions are reached through a table of pointers, so the entry has to be tested
  // before it is called.
  if (mapi.HrGetOneProp == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  MAPIBufferPtr held;
  LPSPropValue value = nullptr;
  const HRESULT hr = mapi.HrGetOneProp(item, PR_CHILDRENS_NAMES_W, &value);
  *held.Receive() = value;
  // A contact without children is a success with an empty list; other failures are reported with
  // the item's extended error.
  if (hr == MAPI_E_NOT_FOUND) FRAME_RETURN();
  if (FAILED(hr)) FRAME_FAIL(ReportExtendedError(&frame_, item, hr));
  // Checks the full tag, type included, before the multi-valued member of the union is read.
  if (value == nullptr || value->ulPropTag != PR_CHILDRENS_NAMES_W) FRAME_FAIL(E_FAIL);
  for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
    const char16_t* child = value->Value.MVszW.lppszW[i];
    Relation* made = nullptr;
    // A null entry in the array becomes a relation with an empty name, so the list keeps one
    // relation per stored value.
    FRAME_CHECK_HR(Relation::CreateInstance(child != nullptr ? child : u"", u"child", &made));
    FRAME_CHECK_HR(AppendMade(list, made));
  }
  FRAME_RETURN();
}

HRESULT GetSimplePropertyRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list) {
  // Cleared here because TableList only appends. The null test is needed as TableList checks the
  // list only afterwards.
  if (list != nullptr) list->DeleteAll();
  return TableList("people::translator_helpers::GetSimplePropertyRelations", item, kNamedRelationTable, nullptr, list,
                   [](const ListEntry& entry, const char16_t* text, Relation** made) {
                     return Relation::CreateInstance(text, entry.word, made);
                   });
}

HRESULT TranslateRelations(IMAPIProp* item, OwnedPtrArray<Relation>* list) {
  FRAME_BEGIN("people::translator_helpers::TranslateRelations", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr && list != nullptr);
  auto append = [list](OwnedPtr<Relation>* element) { return list->Append(*element); };
  // A staging list: both getters clear the list they are given, so passing the caller's list to
  // them would make the second wipe out the children found by the first, along with anything the
  // caller had.
  OwnedPtrArray<Relation> group;
  FRAME_CHECK_HR(GetChildrenPropertyRelations(item, &group));
  // Children come first, followed by assistant, manager, referrer and spouse in table order. If
  // the second read fails, the children already moved stay in the caller's list.
  FRAME_CHECK_HR(MoveFirstEach(&group, append));
  FRAME_CHECK_HR(GetSimplePropertyRelations(item, &group));
  FRAME_CHECK_HR(MoveFirstEach(&group, append));
  FRAME_RETURN();
}

}  // namespace people::translator_helpers
