/*
 * Ties Outlook contact properties to the kinds of field the contacts feed knows, and carries
 * property values between a MAPI item and the translation code. The constant tables pair property
 * tags with feed word indices or kinds, and the tag list functions flatten them into plain
 * vectors. Such a vector serves PropReader::Read as the request and PropWriter::Apply as the list
 * of properties to remove. The reader keeps one result set and answers typed lookups from it. The
 * writer queues values together with their own copies of the data, and the item changes when Apply
 * is called.
 */
#include "sync/contacts/contact_translator_tables.h"

#include <cstring>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "platform/wide_text.h"
#include "sync/contacts/contact_prop_tags.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace contact_translation {

namespace ct = contact_tags;
using T = ContactNamedPropTags;

// Phone word indices (the feed's phone rel list).
enum : uint32_t {
  // The position is the value, from kMain = 0 to kTelex = 16, so inserting or reordering a name
  // shifts the word that the rows below refer to.
  kMain, kOtherFax, kHome, kHomeFax, kMobile, kOther, kPager, kWork, kWorkFax, kAssistant, kCompanyMain, kCallback,
  kIsdn, kCar, kRadio, kTtyTdd, kTelex
};
// Postal word indices.
enum : uint32_t { kPostalHome = 0, kPostalOther = 1, kPostalWork = 2 };

// A word does not identify a row: both business numbers carry kWork and both home numbers kHome.
// The last column is -1 except on the three fax rows, which hold 3, 4 and 5. PhoneTags hands the
// tags out in this row order.
const PhoneRow kPhoneRows[kPhoneRowCount] = {
    {Fixed(ct::PR_ASSISTANT_TELEPHONE_NUMBER_W), kAssistant, -1},
    {Fixed(ct::PR_BUSINESS_FAX_NUMBER_W), kWorkFax, 3},
    {Fixed(ct::PR_BUSINESS_TELEPHONE_NUMBER_W), kWork, -1},
    {Fixed(ct::PR_BUSINESS2_TELEPHONE_NUMBER_W), kWork, -1},
    {Fixed(ct::PR_CALLBACK_TELEPHONE_NUMBER_W), kCallback, -1},
    {Fixed(ct::PR_CAR_TELEPHONE_NUMBER_W), kCar, -1},
    {Fixed(ct::PR_COMPANY_MAIN_PHONE_NUMBER_W), kCompanyMain, -1},
    {Fixed(ct::PR_HOME_FAX_NUMBER_W), kHomeFax, 4},
    {Fixed(ct::PR_HOME_TELEPHONE_NUMBER_W), kHome, -1},
    {Fixed(ct::PR_HOME2_TELEPHONE_NUMBER_W), kHome, -1},
    {Fixed(ct::PR_ISDN_NUMBER_W), kIsdn, -1},
    {Fixed(ct::PR_MOBILE_TELEPHONE_NUMBER_W), kMobile, -1},
    {Fixed(ct::PR_OTHER_TELEPHONE_NUMBER_W), kOther, -1},
    {Fixed(ct::PR_PAGER_TELEPHONE_NUMBER_W), kPager, -1},
    {Fixed(ct::PR_PRIMARY_FAX_NUMBER_W), kOtherFax, 5},
    {Fixed(ct::PR_PRIMARY_TELEPHONE_NUMBER_W), kMain, -1},
    {Fixed(ct::PR_RADIO_TELEPHONE_NUMBER_W), kRadio, -1},
    {Fixed(ct::PR_TELEX_NUMBER_W), kTelex, -1},
    {Fixed(ct::PR_TTYTDD_PHONE_NUMBER_W), kTtyTdd, -1},
};

// The parts of a group keep one order: street, city, state, postal code, post office box, country,
// country code, neighborhood, whole address. Code that picks a part by index depends on it, so a
// new group must follow it. Two groups carry kPostalOther, so the word alone does not tell which
// group an address came from. A Named entry refers to a member of ContactNamedPropTags and yields
// a tag once Resolve gets an instance, while a Fixed one holds its tag already.
const AddressGroup kAddressGroups[kAddressGroupCount] = {
    {{Named(&T::PR_CONTACT_WORK_ADDRESS_STREET), Named(&T::PR_CONTACT_WORK_ADDRESS_CITY),
      Named(&T::PR_CONTACT_WORK_ADDRESS_STATE), Named(&T::PR_CONTACT_WORK_ADDRESS_POSTAL_CODE),
      Named(&T::PR_CONTACT_WORK_ADDRESS_POST_OFFICE_BOX), Named(&T::PR_CONTACT_WORK_ADDRESS_COUNTRY),
      Named(&T::PR_CONTACT_WORK_ADDRESS_COUNTRY_CODE), Named(&T::PR_MORVA_CONTACT_WORK_NEIGHBORHOOD),
      Named(&T::PR_CONTACT_WORK_ADDRESS)},
     kPostalWork},
    {{Fixed(ct::PR_HOME_ADDRESS_STREET_W), Fixed(ct::PR_HOME_ADDRESS_CITY_W),
      Fixed(ct::PR_HOME_ADDRESS_STATE_OR_PROVINCE_W), Fixed(ct::PR_HOME_ADDRESS_POSTAL_CODE_W),
      Fixed(ct::PR_HOME_ADDRESS_POST_OFFICE_BOX_W), Fixed(ct::PR_HOME_ADDRESS_COUNTRY_W),
      Named(&T::PR_CONTACT_HOME_ADDRESS_COUNTRY_CODE), Named(&T::PR_MORVA_CONTACT_HOME_NEIGHBORHOOD),
      Named(&T::PR_CONTACT_HOME_ADDRESS)},
     kPostalHome},
    {{Fixed(ct::PR_OTHER_ADDRESS_STREET_W), Fixed(ct::PR_OTHER_ADDRESS_CITY_W),
      Fixed(ct::PR_OTHER_ADDRESS_STATE_OR_PROVINCE_W), Fixed(ct::PR_OTHER_ADDRESS_POSTAL_CODE_W),
      Fixed(ct::PR_OTHER_ADDRESS_POST_OFFICE_BOX_W), Fixed(ct::PR_OTHER_ADDRESS_COUNTRY_W),
      Named(&T::PR_CONTACT_OTHER_ADDRESS_COUNTRY_CODE), Named(&T::PR_MORVA_CONTACT_OTHER_NEIGHBORHOOD),
      Named(&T::PR_CONTACT_OTHER_ADDRESS)},
     kPostalOther},
    {{Fixed(ct::PR_STREET_ADDRESS_W), Fixed(ct::PR_LOCALITY_W), Fixed(ct::PR_STATE_OR_PROVINCE_W),
      Fixed(ct::PR_POSTAL_CODE_W), Fixed(ct::PR_POST_OFFICE_BOX_W), Fixed(ct::PR_COUNTRY_W),
      Named(&T::PR_CONTACT_BUSINESS_ADDRESS_COUNTRY_CODE), Named(&T::PR_MORVA_CONTACT_BUSINESS_NEIGHBORHOOD),
      Fixed(ct::PR_POSTAL_ADDRESS_W)},
     kPostalOther},
};

// The digit is pasted into the member names, so EMAIL_SLOT(2) takes its eight tags from the
// PR_CONTACT_EMAIL2 and PR_MORVA_CONTACT_EMAIL2 families. The argument must be a literal digit,
// because an operand of ## is not macro-expanded first.
#define EMAIL_SLOT(N)                                                                                        \
  EmailSlot {                                                                                                \
    Named(&T::PR_CONTACT_EMAIL##N##_DISPLAY_NAME), Named(&T::PR_CONTACT_EMAIL##N##_ADDRESS_TYPE),            \
        Named(&T::PR_CONTACT_EMAIL##N##_EMAIL_ADDRESS), Named(&T::PR_CONTACT_EMAIL##N##_ORIGINAL_DISPLAY_NAME), \
        Named(&T::PR_CONTACT_EMAIL##N##_ORIGINAL_ENTRYID), Named(&T::PR_MORVA_CONTACT_EMAIL##N##_ADDRESS),    \
        Named(&T::PR_MORVA_CONTACT_EMAIL##N##_TYPE), Named(&T::PR_MORVA_CONTACT_EMAIL##N##_IS_PRIMARY)        \
  }
// The index is one less than the number in the property names: kEmailSlots[0] is the slot of
// EMAIL1.
const EmailSlot kEmailSlots[kEmailSlotCount] = {EMAIL_SLOT(1), EMAIL_SLOT(2), EMAIL_SLOT(3)};
#undef EMAIL_SLOT

// Marks a row without kept properties; OtherKeptTags recognises it by its null named member.
constexpr ContactTag kNone{};

// The last two columns go together: a row has both a kept string and a kept primary tag, or kNone
// twice. OtherKeptTags tests the string alone and then resolves both, so a row with half a pair
// would break it.
const OtherRow kOtherRows[kOtherRowCount] = {
    {Fixed(ct::PR_HOBBIES_W), OtherKind::kHobby, kNone, kNone},
    {Fixed(ct::PR_SPOUSE_NAME_W), OtherKind::kSpouse, kNone, kNone},
    {Fixed(ct::PR_LANGUAGE_W), OtherKind::kLanguage, kNone, kNone},
    {Fixed(ct::PR_LOCATION_W), OtherKind::kLocation, kNone, kNone},
    {Fixed(ct::PR_ORGANIZATIONAL_ID_NUMBER_W), OtherKind::kOrgId,
     Named(&T::PR_MORVA_CONTACT_ORGANIZATIONAL_ID_NUMBER_STRING),
     Named(&T::PR_MORVA_CONTACT_ORGANIZATIONAL_ID_NUMBER_IS_PRIMARY)},
    {Fixed(ct::PR_CUSTOMER_ID_W), OtherKind::kCustomerId, Named(&T::PR_MORVA_CONTACT_CUSTOMER_ID_STRING),
     Named(&T::PR_MORVA_CONTACT_CUSTOMER_ID_IS_PRIMARY)},
    {Named(&T::PR_CONTACT_FREE_BUSY_LOCATION), OtherKind::kFreeBusy, Named(&T::PR_MORVA_CONTACT_FREE_BUSY_STRING),
     Named(&T::PR_MORVA_CONTACT_FREE_BUSY_IS_PRIMARY)},
    {Fixed(ct::PR_ACCOUNT_W), OtherKind::kAccount, Named(&T::PR_MORVA_CONTACT_ACCOUNT_STRING),
     Named(&T::PR_MORVA_CONTACT_ACCOUNT_IS_PRIMARY)},
    {Fixed(ct::PR_REFERRED_BY_NAME_W), OtherKind::kReferredBy, kNone, kNone},
    {Fixed(ct::PR_COMPUTER_NETWORK_NAME_W), OtherKind::kNetworkName,
     Named(&T::PR_MORVA_CONTACT_COMPUTER_NETWORK_NAME_STRING),
     Named(&T::PR_MORVA_CONTACT_COMPUTER_NETWORK_NAME_IS_PRIMARY)},
    {Fixed(ct::PR_CHILDRENS_NAMES_W), OtherKind::kChildren, kNone, kNone},
    {Named(&T::PR_COMMON_BILLING_INFORMATION), OtherKind::kBilling, kNone, kNone},
    {Named(&T::PR_COMMON_MILEAGE), OtherKind::kMileage, kNone, kNone},
    {Fixed(ct::PR_FTP_SITE_W), OtherKind::kFtp, Named(&T::PR_MORVA_CONTACT_FTP_STRING),
     Named(&T::PR_MORVA_CONTACT_FTP_IS_PRIMARY)},
    {Fixed(ct::PR_BUSINESS_HOME_PAGE_W), OtherKind::kBusinessHomePage,
     Named(&T::PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_STRING), Named(&T::PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_IS_PRIMARY)},
    {Fixed(ct::PR_PERSONAL_HOME_PAGE_W), OtherKind::kPersonalHomePage,
     Named(&T::PR_MORVA_CONTACT_PERSONAL_HOME_PAGE_STRING),
     Named(&T::PR_MORVA_CONTACT_PERSONAL_HOME_PAGE_IS_PRIMARY)},
    {Named(&T::PR_CONTACT_HTML), OtherKind::kHtml, kNone, kNone},
};

// Lists the properties that hold kept values beside the main ones, which OtherTags returns
// separately. Eight rows have a kept pair, which makes 16 tags, and the two home page origin tags
// bring the list to 18.
std::vector<ULONG> OtherKeptTags(const ContactNamedPropTags& tags) {
  std::vector<ULONG> kept;
  for (const OtherRow& row : kOtherRows) {
    if (row.kept_string.named == nullptr) continue;
    kept.push_back(row.kept_string.Resolve(tags));
    kept.push_back(row.kept_primary.Resolve(tags));
  }
  // These two belong to the business home page but have no column in the table, so they are added
  // by hand.
  kept.push_back(tags.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN);
  kept.push_back(tags.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN_IS_LABEL);
  return kept;
}

// Built anew on each call because the ids of named properties are assigned by the message store
// and are known only through the tags object.
std::vector<ULONG> NameTags(const ContactNamedPropTags& tags) {
  return {PR_DISPLAY_NAME_W,
          ct::PR_NICKNAME_W,
          ct::PR_GENERATION_W,
          ct::PR_DISPLAY_NAME_PREFIX_W,
          ct::PR_SURNAME_W,
          ct::PR_MIDDLE_NAME_W,
          ct::PR_GIVEN_NAME_W,
          ct::PR_INITIALS_W,
          tags.PR_CONTACT_YOMI_FIRST_NAME,
          tags.PR_CONTACT_YOMI_LAST_NAME,
          PR_SUBJECT_W,
          tags.PR_CONTACT_FILE_UNDER,
          tags.PR_CONTACT_FILE_UNDER_ID,
          tags.PR_MORVA_CONTACT_UNSTRUCTURED_NAME};
}

std::vector<ULONG> ProfessionalTags(const ContactNamedPropTags& tags) {
  return {ct::PR_COMPANY_NAME_W,
          ct::PR_DEPARTMENT_NAME_W,
          ct::PR_OFFICE_LOCATION_W,
          ct::PR_MANAGER_NAME_W,
          ct::PR_ASSISTANT_W,
          tags.PR_CONTACT_YOMI_COMPANY_NAME,
          ct::PR_PROFESSION_W,
          ct::PR_TITLE_W,
          tags.PR_MORVA_CONTACT_ORGANIZATION_NAME,
          tags.PR_MORVA_CONTACT_ORGANIZATION_TYPE,
          tags.PR_MORVA_CONTACT_ORGANIZATION_IS_PRIMARY};
}

// Needs no tags object, since both properties have fixed tags.
std::vector<ULONG> EventTags() { return {ct::PR_BIRTHDAY, ct::PR_WEDDING_ANNIVERSARY}; }

// Flattens the groups in table order, nine tags to a group, so part p of group g lands at 9 * g +
// p. Index 18, for example, is the street of the third group, PR_OTHER_ADDRESS_STREET_W.
std::vector<ULONG> AddressTags(const ContactNamedPropTags& tags) {
  std::vector<ULONG> list;
  for (const AddressGroup& group : kAddressGroups) {
    for (const ContactTag& part : group.parts) list.push_back(part.Resolve(tags));
  }
  return list;
}

// Gives eight tags for each of the three slots, 24 in all, with the kept ones included. A list
// used for removal therefore clears the kept address, type and primary flag along with the Outlook
// fields.
std::vector<ULONG> EmailTags(const ContactNamedPropTags& tags) {
  std::vector<ULONG> list;
  for (const EmailSlot& slot : kEmailSlots) {
    for (const ContactTag* tag : {&slot.display_name, &slot.address_type, &slot.email_address,
                                  &slot.original_display_name, &slot.original_entry_id, &slot.kept_address,
                                  &slot.kept_type, &slot.kept_primary}) {
      list.push_back(tag->Resolve(tags));
    }
  }
  return list;
}

std::vector<ULONG> ImTags(const ContactNamedPropTags& tags) {
  return {tags.PR_CONTACT_INSTANT_MESSAGING_ADDRESS, tags.PR_MORVA_CONTACT_IM_ADDRESS,
          tags.PR_MORVA_CONTACT_IM_PROTOCOL, tags.PR_MORVA_CONTACT_IM_TYPE, tags.PR_MORVA_CONTACT_IM_IS_PRIMARY};
}

// Adds the two properties about the primary number after the table's tags; they have no row
// because they stand for no phone word.
std::vector<ULONG> PhoneTags(const ContactNamedPropTags& tags) {
  std::vector<ULONG> list;
  for (const PhoneRow& row : kPhoneRows) list.push_back(row.tag.Resolve(tags));
  list.push_back(tags.PR_MORVA_CONTACT_PHONE_NUMBER_PRIMARY_STRING);
  list.push_back(tags.PR_MORVA_CONTACT_PHONE_NUMBER_PRIMARY_PROP_TAG);
  return list;
}

// Covers the main column only; a caller that also needs the kept values must add OtherKeptTags.
std::vector<ULONG> OtherTags(const ContactNamedPropTags& tags) {
  std::vector<ULONG> list;
  for (const OtherRow& row : kOtherRows) list.push_back(row.tag.Resolve(tags));
  return list;
}

std::vector<ULONG> EnumTags() { return {ct::PR_GENDER, ct::PR_PRIORITY, ct::PR_SENSITIVITY}; }

std::vector<ULONG> UserFieldTags(const ContactNamedPropTags& tags) {
  return {tags.PR_CONTACT_USER_FIELD1, tags.PR_CONTACT_USER_FIELD2, tags.PR_CONTACT_USER_FIELD3,
          tags.PR_CONTACT_USER_FIELD4};
}

// ---- PropReader --------------------------------------------------------------------

HRESULT PropReader::Read(IMAPIProp* item, const std::vector<ULONG>& tags) {
  // Replaces the result of any earlier Read. Pointers obtained from Value or Text before this call
  // are invalid afterwards, and an empty tag list is refused as a bad argument.
  FRAME_BEGIN("PropReader::Read", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(!tags.empty());
  values_.Free();
  // Reset before the request, so that after a failed read the lookups find nothing instead of
  // walking freed values.
  count_ = 0;
  // Remembered because Value matches a result to its request by position.
  tags_ = tags;
  // An SPropTagArray is a count followed by the tags, all ULONGs, so a plain vector can stand in
  // for it: three tags become {3, t0, t1, t2}.
  std::vector<ULONG> array(tags.size() + 1);
  array[0] = static_cast<ULONG>(tags.size());
  std::memcpy(array.data() + 1, tags.data(), tags.size() * sizeof(ULONG));
  ULONG count = 0;
  FRAME_CHECK_HR(ReadProperties(&frame_, item, reinterpret_cast<const SPropTagArray*>(array.data()), &count,
                                &values_));
  // The lookups index the tags and the values in parallel, so a result of another length cannot be
  // used.
  if (count != tags.size() || values_.get() == nullptr) FRAME_FAIL(E_FAIL);
  count_ = count;
  FRAME_RETURN();
}

// Returns null for a tag that was not requested or that the item lacks. The pointer belongs to the
// reader and lasts until the next Read.
const SPropValue* PropReader::Value(ULONG tag) const {
  const auto* values = static_cast<const SPropValue*>(values_.get());
  for (ULONG i = 0; i < count_; ++i) {
    // Both comparisons are needed. MAPI keeps the position of a property it could not return but
    // changes its type to PT_ERROR: a missing 0x3001001F comes back as 0x3001000A, which the
    // second test rejects.
    if (tags_[i] == tag && values[i].ulPropTag == tag) return &values[i];
  }
  return nullptr;
}

const char16_t* PropReader::Text(ULONG tag) const {
  // Guards the union: lpszW is meaningful for PT_UNICODE alone, so a tag of another type yields
  // null instead of a stray pointer.
  if (PROP_TYPE(tag) != PT_UNICODE) return nullptr;
  const SPropValue* value = Value(tag);
  return value != nullptr ? value->Value.lpszW : nullptr;
}

bool PropReader::Long(ULONG tag, LONG* number) const {
  // The type test keeps Value.l from being read out of another union member. When the answer is
  // false the output is left untouched, so a default set by the caller survives; the other typed
  // getters work the same way.
  const SPropValue* value = PROP_TYPE(tag) == PT_LONG ? Value(tag) : nullptr;
  if (value != nullptr) *number = value->Value.l;
  return value != nullptr;
}

bool PropReader::Short(ULONG tag, short* number) const {
  const SPropValue* value = PROP_TYPE(tag) == PT_I2 ? Value(tag) : nullptr;
  if (value != nullptr) *number = value->Value.i;
  return value != nullptr;
}

bool PropReader::Bool(ULONG tag, bool* flag) const {
  const SPropValue* value = PROP_TYPE(tag) == PT_BOOLEAN ? Value(tag) : nullptr;
  // MAPI stores the flag as a 16-bit number, and any nonzero value counts as true.
  if (value != nullptr) *flag = value->Value.b != 0;
  return value != nullptr;
}

bool PropReader::Time(ULONG tag, FILETIME* time) const {
  const SPropValue* value = PROP_TYPE(tag) == PT_SYSTIME ? Value(tag) : nullptr;
  if (value != nullptr) *time = value->Value.ft;
  return value != nullptr;
}

// ---- PropWriter --------------------------------------------------------------------

void PropWriter::Text(ULONG tag, const char16_t* text) {
  // A text without content queues nothing, so the property keeps its old value unless Apply is
  // also told to remove it.
  if (HasText(text)) TextAlways(tag, text);
}

void PropWriter::TextAlways(ULONG tag, const char16_t* text) {
  // The queued value points into this copy, not at the caller's text. The container must therefore
  // keep its elements in place as it grows, since a short string holds its characters inside the
  // string object itself. A null text is stored as an empty one.
  texts_.emplace_back(text != nullptr ? text : u"");
  values_.push_back(TextPropValue(tag, texts_.back().c_str()));
}

void PropWriter::Long(ULONG tag, LONG value) { values_.push_back(LongPropValue(tag, value)); }

void PropWriter::Short(ULONG tag, short value) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.i = value;
  values_.push_back(prop);
}

void PropWriter::Bool(ULONG tag, bool value) { values_.push_back(BoolPropValue(tag, value)); }

void PropWriter::Time(ULONG tag, const FILETIME& value) { values_.push_back(TimePropValue(tag, value)); }

void PropWriter::Binary(ULONG tag, const BYTE* data, ULONG count) {
  // Copied so that the caller may release its buffer before Apply runs.
  bytes_.emplace_back(data, data + count);
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.bin.cb = count;
  prop.Value.bin.lpb = bytes_.back().data();
  values_.push_back(prop);
}

void PropWriter::LongList(ULONG tag, const std::vector<LONG>& values) {
  // Count and pointer below are taken from this stored copy, which has to live until Apply has
  // run.
  longs_.push_back(values);
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.MVl.cValues = static_cast<ULONG>(longs_.back().size());
  prop.Value.MVl.lpl = longs_.back().data();
  values_.push_back(prop);
}

void PropWriter::TextList(ULONG tag, const std::vector<std::u16string>& values) {
  // The property needs an array of string pointers, so two things are stored: the strings in
  // texts_ and the pointers to them in this new list.
  lists_.emplace_back();
  for (const std::u16string& value : values) {
    texts_.push_back(value);
    lists_.back().push_back(texts_.back().data());
  }
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.MVszW.cValues = static_cast<ULONG>(lists_.back().size());
  // Taken after the loop, because adding pointers can reallocate the list and would leave an
  // earlier address dangling.
  prop.Value.MVszW.lppszW = lists_.back().data();
  values_.push_back(prop);
}

HRESULT PropWriter::Apply(IMAPIProp* item, const std::vector<ULONG>& removes, size_t limit) {
  // Removes first and sets second, so a tag found in both lists ends up with its new value. The
  // changes are not saved here, which leaves SaveChanges to the caller. The queue is not emptied
  // either, so a second Apply sends the same values again.
  FRAME_BEGIN("PropWriter::Apply", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(item != nullptr);
  // Checked before the item is touched: with a limit of 3, three queued values pass and a fourth
  // fails the call with nothing removed.
  if (values_.size() > limit) FRAME_FAIL(E_FAIL);
  if (!removes.empty()) {
    std::vector<ULONG> array(removes.size() + 1);
    array[0] = static_cast<ULONG>(removes.size());
    std::memcpy(array.data() + 1, removes.data(), removes.size() * sizeof(ULONG));
    // A failure here ends the call before anything is set. If SetProps fails later, the removals
    // have already been made on the open item. The null argument means that problems with single
    // properties are not collected.
    FRAME_CHECK_HR(ReportExtendedError(
        &frame_, item, item->DeleteProps(reinterpret_cast<const SPropTagArray*>(array.data()), nullptr)));
  }
  if (!values_.empty()) {
    FRAME_CHECK_HR(ReportExtendedError(
        &frame_, item, item->SetProps(static_cast<ULONG>(values_.size()), values_.data(), nullptr)));
  }
  FRAME_RETURN();
}

// Compares without regard to case, so "Home" equals "HOME". Two texts that HasText rejects count
// as equal, and one of them never equals a text with content.
bool SameText(const char16_t* a, const char16_t* b) {
  const bool a_empty = !HasText(a);
  const bool b_empty = !HasText(b);
  // Settles the cases without content first, so the comparison below gets two real strings.
  if (a_empty || b_empty) return a_empty && b_empty;
  return WideCompareNoCase(a, b) == 0;
}

}  // namespace contact_translation
