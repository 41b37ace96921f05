/*
 * Turns one Outlook contact message into a VContact entry, plus a photo stream and a flag for
 * notes that were cut. Translate is the way in: it creates the object, runs the steps of
 * TranslateAll in order, adds the groups and hands the object over once everything has succeeded.
 * Most steps read their properties in one go into a local PropReader and pass its texts to entry_.
 * Types and primary flags kept from the service are reused while the kept text still matches the
 * Outlook text, so an edited value does not inherit them.
 */
#include "sync/contacts/outlook_to_vcontact.h"

#include <new>
#include <string>
#include <string_view>

#include "mapi/objects/mapi_interfaces.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/memory_stream.h"
#include "platform/wide_text.h"
#include "sync/people/contact_photo.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/contact_translator_tables.h"
#include "sync/contacts/service_address_type.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/name_splitter.h"
#include "utilities/stream_helpers.h"

namespace ct = contact_tags;
using contact_translation::HasText;
using contact_translation::PropReader;
using contact_translation::SameText;

namespace {

// The older truncation note a body may already carry.
constexpr char16_t kOlderTruncationNote[] =
    u"This is a truncated version of your notes uploaded by Vorlix Calvane Sync. Your complete notes are still "
    u"stored in Microsoft Outlook and will not be changed if you edit them in Letro. Changes made in Outlook may "
    u"overwrite changes made in Vorlix Calvane to these notes.";
// Looked for in the body together with the current wording, so notes that already carry either one
// do not get a second attachments line.
constexpr char16_t kOlderAttachmentsNote[] = u"Non photo attachments could not be synced.";
// The whole content stays within this many units.
constexpr size_t kContentBudget = 64000;

// A setter of one text element, skipped for an absent or empty text.
HRESULT SetIfText(VContact* entry, HRESULT (VContact::*setter)(const char16_t*), const char16_t* text) {
  if (!HasText(text)) return S_OK;
  return (entry->*setter)(text);
}

// A cut after count units that never leaves the high half of a pair alone.
size_t SafeCut(std::u16string_view text, size_t count) {
  // For a text of four units whose last two are a surrogate pair, a count of 3 would end on the
  // high half, so the result is 2. A count of 4 or more returns 4, the whole text.
  if (count >= text.size()) return text.size();
  if (count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) --count;
  return count;
}

bool IsServiceAddressType(const char16_t* type) {
  return type != nullptr && WideCompareNoCase(type, kServiceAddressType) == 0;
}

}  // namespace

// The photo stream is released before the item it was opened from.
OutlookToVContact::~OutlookToVContact() {
  tags_.Release();
  photo_.Release();
  folder_path_.Free();
  item_.Release();
}

HRESULT OutlookToVContact::Translate(IMessage* item, const DynamicArray<const char16_t*>* group_ids,
                                     const char16_t* folder_path, bool new_contact, ContactNamedPropTags* tags,
                                     OutlookToVContact** out) {
  FRAME_BEGIN("OutlookToVContact::Translate", TRACE_CAT_CONTACT);
  // Cleared before the argument checks, so the caller finds null after a failure of any kind, a
  // bad argument included.
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  FRAME_CHECK_ARG(folder_path != nullptr);
  FRAME_CHECK_ARG(group_ids != nullptr);
  OwnedPtr<OutlookToVContact> created(new (std::nothrow) OutlookToVContact());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  created->new_contact_ = new_contact;
  // The item, tags and folder path must be set before TranslateAll. Steps that find no item or
  // tags fail with HR_INVALID_STATE, and the folder step reads the path.
  created->item_.Assign(item);
  created->tags_.Assign(tags);
  FRAME_CHECK_HR(created->folder_path_.Assign(folder_path));
  // A failure here or in the groups drops the half-filled object through OwnedPtr; the caller
  // never sees a partial contact.
  FRAME_CHECK_HR(created->TranslateAll());
  FRAME_CHECK_HR(created->AddContactGroups(group_ids));
  *out = created.Detach();
  FRAME_RETURN();
}

// TranslatePhoto is what sets photo_. It succeeds without doing so for a contact that has no
// picture, so photo_ can be empty after a good translation.
HRESULT OutlookToVContact::GetPhoto(MemoryStream** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  return photo_.CopyTo(out);
}

// True when both texts are non-empty, they match without regard to case, and the kept flag exists
// and is set. With kept "ab12" and the flag set, a current "AB12" is primary, but "AB13" is not:
// the flag belonged to the old value.
HRESULT OutlookToVContact::IsPrimary(const char16_t* current, const char16_t* kept, const bool* kept_flag,
                                     bool* primary) {
  if (primary != nullptr) *primary = false;
  if (primary == nullptr) return E_INVALIDARG;
  *primary = HasText(kept) && kept_flag != nullptr && HasText(current) && WideCompareNoCase(current, kept) == 0 &&
             *kept_flag;
  return S_OK;
}

// Reads the whole tag list from the item in one call. The texts the reader returns are used while
// that reader is still in scope.
HRESULT OutlookToVContact::ReadGroup(const std::vector<ULONG>& tags, PropReader* reader) {
  if (!item_) return HR_INVALID_STATE;
  return reader->Read(item_.get(), tags);
}

HRESULT OutlookToVContact::TranslateAll() {
  FRAME_BEGIN("OutlookToVContact::TranslateAll", TRACE_CAT_CONTACT);
  using Step = HRESULT (OutlookToVContact::*)();
  static constexpr Step kSteps[] = {
      &OutlookToVContact::TranslateNameProperties,  &OutlookToVContact::TranslateProfessionalProperties,
      &OutlookToVContact::TranslateEventProperties, &OutlookToVContact::TranslatePostalAdresses,
      &OutlookToVContact::TranslateEmailAddresses,  &OutlookToVContact::TranslateIMs,
      &OutlookToVContact::TranslatePhoneNumbers,    &OutlookToVContact::TranslateOtherProperties,
      &OutlookToVContact::TranslateEnumProperties,  &OutlookToVContact::TranslateUserFieldProperties,
      &OutlookToVContact::TranslatePhoto,           &OutlookToVContact::TranslateContent,
      &OutlookToVContact::TranslateFolderPath,
  };
  // The first step that fails ends the translation, so a step that can do without a value must
  // return S_OK for it, as the photo, IM and date steps do.
  for (Step step : kSteps) FRAME_CHECK_HR((this->*step)());
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateNameProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateNameProperties", TRACE_CAT_CONTACT);
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(contact_translation::NameTags(t), &props));
  LONG file_under_id = 0;
  // Without the id the file-under text is not sent at all. With the id it is sent even when the
  // text is absent.
  if (props.Long(t.PR_CONTACT_FILE_UNDER_ID, &file_under_id)) {
    FRAME_CHECK_HR(entry_.SetFileUnder(file_under_id, props.Text(t.PR_CONTACT_FILE_UNDER)));
  }
  const char16_t* suffix = props.Text(ct::PR_GENERATION_W);
  const char16_t* prefix = props.Text(ct::PR_DISPLAY_NAME_PREFIX_W);
  const char16_t* surname = props.Text(ct::PR_SURNAME_W);
  const char16_t* middle = props.Text(ct::PR_MIDDLE_NAME_W);
  const char16_t* given = props.Text(ct::PR_GIVEN_NAME_W);
  const char16_t* unstructured = props.Text(t.PR_MORVA_CONTACT_UNSTRUCTURED_NAME);
  NameSplitter split;
  // If the kept full name splits into title "Dr.", first "Ann" and last "Lee" and the Outlook
  // fields still say so, the five parts are dropped. Change the first name to "Anna" and one
  // comparison fails, so all five are sent. Dropping just the matching parts would send a broken
  // name.
  if (unstructured != nullptr) {
    FRAME_CHECK_HR(split.SplitName(unstructured));
    // Parts that are still exactly the split of the kept full name add
    // nothing the service does not derive itself.
    if (SameText(suffix, split.Suffix()) && SameText(prefix, split.Title()) && SameText(surname, split.Last()) &&
        SameText(middle, split.Middle()) && SameText(given, split.First())) {
      suffix = prefix = surname = middle = given = nullptr;
    }
  }
  // The phonetic names and the display name are sent whether or not the parts were dropped. The
  // pointers refer to props and not to split, which was used for comparison alone.
  FRAME_CHECK_HR(entry_.SetName(suffix, prefix, surname, props.Text(t.PR_CONTACT_YOMI_LAST_NAME), middle, given,
                                props.Text(t.PR_CONTACT_YOMI_FIRST_NAME), props.Text(PR_DISPLAY_NAME_W)));
  FRAME_CHECK_HR(SetIfText(&entry_, &VContact::SetNickname, props.Text(ct::PR_NICKNAME_W)));
  FRAME_CHECK_HR(SetIfText(&entry_, &VContact::SetInitials, props.Text(ct::PR_INITIALS_W)));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateProfessionalProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateProfessionalProperties", TRACE_CAT_CONTACT);
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(contact_translation::ProfessionalTags(t), &props));
  const char16_t* company = props.Text(ct::PR_COMPANY_NAME_W);
  const char16_t* kept_name = props.Text(t.PR_MORVA_CONTACT_ORGANIZATION_NAME);
  const char16_t* rel = nullptr;
  // A new contact's company starts as primary. For an existing one it becomes primary through the
  // kept flag, and the flag counts only if the kept name still equals the company. After a rename
  // the type stays null and the old flag is ignored.
  bool primary = new_contact_;
  if (HasText(kept_name) && HasText(company) && WideCompareNoCase(kept_name, company) == 0) {
    rel = props.Text(t.PR_MORVA_CONTACT_ORGANIZATION_TYPE);
    bool kept_primary = false;
    if (props.Bool(t.PR_MORVA_CONTACT_ORGANIZATION_IS_PRIMARY, &kept_primary) && kept_primary) primary = true;
  }
  const char16_t* profession = props.Text(ct::PR_PROFESSION_W);
  // Called without a test for an empty company, so a title or department without a company still
  // gets through. The profession goes in here and again as an element of its own below.
  FRAME_CHECK_HR(entry_.AddOrganization(company, props.Text(t.PR_CONTACT_YOMI_COMPANY_NAME),
                                        props.Text(ct::PR_TITLE_W), props.Text(ct::PR_DEPARTMENT_NAME_W), profession,
                                        props.Text(ct::PR_OFFICE_LOCATION_W), rel, primary));
  FRAME_CHECK_HR(SetIfText(&entry_, &VContact::SetProfession, profession));
  FRAME_CHECK_HR(SetIfText(&entry_, &VContact::SetAssistant, props.Text(ct::PR_ASSISTANT_W)));
  FRAME_CHECK_HR(SetIfText(&entry_, &VContact::SetManager, props.Text(ct::PR_MANAGER_NAME_W)));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateEventProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateEventProperties", TRACE_CAT_CONTACT);
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(contact_translation::EventTags(), &props));
  // A date the feed cannot write leaves that field out, not the contact.
  auto writable = [&frame_ = frame_](const FILETIME& date, const char16_t* name) {
    // A trial conversion: day is thrown away and just the result counts. Without it, a date the
    // entry's setter refused would end the whole translation through FRAME_CHECK_HR.
    SYSTEMTIME day{};
    const HRESULT hr = VContactDate(&date, name, &day);
    if (SUCCEEDED(hr)) return true;
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"The contact's %s date cannot be written to the feed (0x%08x); sent without it.",
                name, static_cast<unsigned>(hr));
    return false;
  };
  FILETIME date{};
  if (props.Time(ct::PR_BIRTHDAY, &date) && writable(date, u"birthday")) FRAME_CHECK_HR(entry_.SetBirthday(&date));
  // date still holds the birthday at this point. A missing anniversary makes Time return false,
  // and the short-circuit keeps that old value from being used.
  if (props.Time(ct::PR_WEDDING_ANNIVERSARY, &date) && writable(date, u"anniversary")) {
    FRAME_CHECK_HR(entry_.SetAnniversary(&date));
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslatePostalAdresses() {
  FRAME_BEGIN("OutlookToVContact::TranslatePostalAdresses", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  if (!tags_ || !item_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  bool found = false;
  LONG mailing_id = 0;
  // Read apart from the address parts because it decides which groups are sent. Ids 1, 2 and 3
  // leave the mailing group out; a missing id, 0 or 4 keeps it in.
  FRAME_CHECK_HR(GetPropertyLong(item_.get(), t.PR_CONTACT_POSTAL_ADDRESS_ID, &found, &mailing_id));
  // When home, work or other is the mailing address the mailing group only
  // repeats it.
  const bool with_mailing = !found || mailing_id < 1 || mailing_id > 3;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(AddressTags(t), &props));
  for (uint32_t g = 0; g < kAddressGroupCount; ++g) {
    // This ends the loop instead of skipping one group, so a group placed after the mailing one in
    // the table would be left out too.
    if (g == kMailingGroup && !with_mailing) break;
    const AddressGroup& group = kAddressGroups[g];
    // Looks up one part of the current group, turning the table's reference into this store's tag
    // first. Parts are not tested here, so AddPostalAddress is also called for a group that has no
    // text.
    auto part = [&](AddressPart which) { return props.Text(group.parts[which].Resolve(t)); };
    FRAME_CHECK_HR(entry_.AddPostalAddress(part(kFormatted), part(kStreet), part(kCity), part(kNeighborhood),
                                           part(kRegion), part(kPostcode), part(kPobox), part(kCountry),
                                           part(kCountryCode), group.rel));
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateEmailAddresses() {
  FRAME_BEGIN("OutlookToVContact::TranslateEmailAddresses", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(EmailTags(t), &props));
  struct Found {
    const char16_t* address = nullptr;
    const char16_t* rel = nullptr;
    bool primary = false;
  };
  // Holds pointers into props, so it must not outlive that reader. An entry whose address stays
  // null marks an empty slot for the two loops further down.
  Found found[kEmailSlotCount];
  bool first_present = true;
  for (uint32_t s = 0; s < kEmailSlotCount; ++s) {
    const EmailSlot& slot = kEmailSlots[s];
    const char16_t* original = props.Text(slot.original_display_name.Resolve(t));
    const char16_t* type = props.Text(slot.address_type.Resolve(t));
    const char16_t* email = props.Text(slot.email_address.Resolve(t));
    // The service's own address type counts as an internet address, so its slot can also fall back
    // to the plain email text.
    const bool smtp = type != nullptr && (WideCompareNoCase(type, kSmtpAddressType) == 0 || IsServiceAddressType(type));
    if (!IsBlankText(original)) {
      found[s].address = original;
      const char16_t* kept = props.Text(slot.kept_address.Resolve(t));
      bool kept_primary = false;
      // The type and the primary flag are taken together: if the kept address differs or the flag
      // is missing, both stay at their defaults.
      if (HasText(kept) && WideCompareNoCase(kept, original) == 0 &&
          props.Bool(slot.kept_primary.Resolve(t), &kept_primary)) {
        found[s].rel = props.Text(slot.kept_type.Resolve(t));
        found[s].primary = kept_primary;
      }
    } else if (smtp && !IsBlankText(email)) {
      // An internet slot without the text Outlook shows still has its address.
      found[s].address = email;
    } else {
      // Leaves first_present as it is. In a new contact with slot 0 empty and slot 1 filled, slot
      // 1 is therefore the one made primary.
      continue;
    }
    // Stores the slot's Outlook texts under its index. The original text may be blank here when
    // the address came from the email field. A service address type is written as plain SMTP.
    FRAME_CHECK_HR(entry_.AddEmailExtendedProperties(s, original, props.Text(slot.display_name.Resolve(t)), email,
                                                     IsServiceAddressType(type) ? kSmtpAddressType : type));
    if (new_contact_ && first_present) found[s].primary = true;
    first_present = false;
  }
  for (const Found& slot : found) {
    if (slot.address != nullptr) FRAME_CHECK_HR(entry_.AddEmailAddress(slot.address, slot.rel, slot.primary));
  }
  // An empty slot before a filled one keeps its place for the way back.
  for (uint32_t s = 0; s + 1 < kEmailSlotCount; ++s) {
    if (found[s].address != nullptr) continue;
    bool later = false;
    // With three slots of which 0 and 2 are filled, slot 1 gets a marker. With just slot 0 filled
    // there is none, since nothing follows the gap. The last slot is not visited because nothing
    // can come after it.
    for (uint32_t n = s + 1; n < kEmailSlotCount; ++n) later = later || found[n].address != nullptr;
    if (later) FRAME_CHECK_HR(entry_.AddEmailHoleExtendedProperties(s));
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateIMs() {
  FRAME_BEGIN("OutlookToVContact::TranslateIMs", TRACE_CAT_CONTACT);
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(contact_translation::ImTags(t), &props));
  const char16_t* address = props.Text(t.PR_CONTACT_INSTANT_MESSAGING_ADDRESS);
  // Without an address there is nothing to send, and kept IM values alone do not create an entry.
  if (!HasText(address)) FRAME_RETURN();
  const char16_t* kept = props.Text(t.PR_MORVA_CONTACT_IM_ADDRESS);
  const char16_t* rel = nullptr;
  const char16_t* protocol = nullptr;
  // The same rule as for the company: primary for a new contact, or through the kept flag while
  // the kept address still matches.
  bool primary = new_contact_;
  if (HasText(kept) && WideCompareNoCase(kept, address) == 0) {
    rel = props.Text(t.PR_MORVA_CONTACT_IM_TYPE);
    protocol = props.Text(t.PR_MORVA_CONTACT_IM_PROTOCOL);
    bool kept_primary = false;
    if (props.Bool(t.PR_MORVA_CONTACT_IM_IS_PRIMARY, &kept_primary) && kept_primary) primary = true;
  }
  FRAME_CHECK_HR(entry_.AddIM(address, rel, protocol, primary));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslatePhoneNumbers() {
  FRAME_BEGIN("OutlookToVContact::TranslatePhoneNumbers", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(PhoneTags(t), &props));
  const char16_t* kept_text = props.Text(t.PR_MORVA_CONTACT_PHONE_NUMBER_PRIMARY_STRING);
  LONG kept_tag = 0;
  // A kept tag of 0 is treated as no tag at all.
  const bool has_kept_tag = props.Long(t.PR_MORVA_CONTACT_PHONE_NUMBER_PRIMARY_PROP_TAG, &kept_tag) && kept_tag != 0;
  for (const PhoneRow& row : kPhoneRows) {
    const ULONG tag = row.tag.Resolve(t);
    const char16_t* number = props.Text(tag);
    if (!HasText(number)) continue;
    // Both the field and the number must match. If the same number stands in two phone fields,
    // just the field with the kept tag is primary. The cast matters because tags of named
    // properties have the top bit set and read as negative in a LONG. A new contact gets no
    // default primary phone, unlike its email, IM and company.
    const bool primary = has_kept_tag && HasText(kept_text) && static_cast<ULONG>(kept_tag) == tag &&
                         WideCompareNoCase(number, kept_text) == 0;
    FRAME_CHECK_HR(entry_.AddPhoneNumber(nullptr, number, row.rel, primary));
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateOtherProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateOtherProperties", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  const ContactNamedPropTags& t = *tags_;
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(OtherTags(t), &props));
  PropReader kept;
  FRAME_CHECK_HR(ReadGroup(OtherKeptTags(t), &kept));
  for (const OtherRow& row : kOtherRows) {
    const ULONG tag = row.tag.Resolve(t);
    // Children come as a multi-value string, so they are handled before the single-text lookup
    // below. Empty names in the list are skipped by SetIfText.
    if (row.kind == OtherKind::kChildren) {
      const SPropValue* children = props.Value(tag);
      if (children == nullptr) continue;
      for (ULONG i = 0; i < children->Value.MVszW.cValues; ++i) {
        FRAME_CHECK_HR(SetIfText(&entry_, &VContact::AddChildName, children->Value.MVszW.lppszW[i]));
      }
      continue;
    }
    const char16_t* value = props.Text(tag);
    if (!HasText(value)) continue;
    bool primary = false;
    // Rows without a kept string have no primary state to look up, so primary stays false for
    // them.
    if (row.kept_string.named != nullptr) {
      bool flag = false;
      const bool has_flag = kept.Bool(row.kept_primary.Resolve(t), &flag);
      // The null pointer stands for a missing flag. IsPrimary answers false for that, as it does
      // for a flag that is false.
      FRAME_CHECK_HR(IsPrimary(value, kept.Text(row.kept_string.Resolve(t)), has_flag ? &flag : nullptr, &primary));
    }
    switch (row.kind) {
      case OtherKind::kHobby: FRAME_CHECK_HR(entry_.SetHobbies(value)); break;
      case OtherKind::kSpouse: FRAME_CHECK_HR(entry_.SetSpouseName(value)); break;
      case OtherKind::kLanguage: FRAME_CHECK_HR(entry_.SetLanguage(value)); break;
      case OtherKind::kLocation: FRAME_CHECK_HR(entry_.SetLocation(value)); break;
      case OtherKind::kOrgId: FRAME_CHECK_HR(entry_.SetOrgIdNumber(value, primary)); break;
      case OtherKind::kCustomerId: FRAME_CHECK_HR(entry_.SetCustomerId(value, primary)); break;
      case OtherKind::kFreeBusy: FRAME_CHECK_HR(entry_.SetFreeBusyLocation(value, primary)); break;
      case OtherKind::kAccount: FRAME_CHECK_HR(entry_.SetAccount(value, primary)); break;
      case OtherKind::kReferredBy: FRAME_CHECK_HR(entry_.SetReferredByName(value)); break;
      case OtherKind::kNetworkName: FRAME_CHECK_HR(entry_.SetComputerNetworkName(value, primary)); break;
      case OtherKind::kBilling: FRAME_CHECK_HR(entry_.SetBillingInformation(value)); break;
      case OtherKind::kMileage: FRAME_CHECK_HR(entry_.SetMileage(value)); break;
      case OtherKind::kFtp: FRAME_CHECK_HR(entry_.SetFtpSite(value, primary)); break;
      case OtherKind::kBusinessHomePage: {
        const char16_t* origin = kept.Text(t.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN);
        bool is_label = false;
        // The result is ignored on purpose: when the property is absent, is_label keeps its false.
        kept.Bool(t.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN_IS_LABEL, &is_label);
        FRAME_CHECK_HR(entry_.SetBusinessWebsite(value, HasText(origin) ? origin : nullptr, is_label, primary));
        break;
      }
      case OtherKind::kPersonalHomePage: FRAME_CHECK_HR(entry_.SetPersonalWebsite(value, primary)); break;
      // Children were handled above the switch, and a kHtml row adds nothing to the entry.
      case OtherKind::kChildren:
      case OtherKind::kHtml: break;
    }
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateEnumProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateEnumProperties", TRACE_CAT_CONTACT);
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(contact_translation::EnumTags(), &props));
  short gender = 0;
  // Outlook's 1 and 2 become 0 and 1. Other values, 0 for unspecified among them, send no gender.
  if (props.Short(ct::PR_GENDER, &gender) && (gender == 1 || gender == 2)) {
    FRAME_CHECK_HR(entry_.SetGender(static_cast<uint32_t>(gender - 1)));
  }
  LONG priority = 0;
  // Shifts -1, 0 and 1 to 0, 1 and 2. The range test comes before the cast, as a lower value would
  // wrap to a huge unsigned number.
  if (props.Long(ct::PR_PRIORITY, &priority) && priority >= -1 && priority <= 1) {
    FRAME_CHECK_HR(entry_.SetPriority(static_cast<uint32_t>(priority + 1)));
  }
  // The sensitivity numbers are the word list's indices: 0 personal, 1
  // normal, 2 private, 3 confidential.
  LONG sensitivity = 0;
  // Sent without a shift, unlike gender and priority. Values outside the range are left out of the
  // entry and do not fail the contact.
  if (props.Long(ct::PR_SENSITIVITY, &sensitivity) && sensitivity >= 0 && sensitivity <= 3) {
    FRAME_CHECK_HR(entry_.SetSensitivity(static_cast<uint32_t>(sensitivity)));
  }
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateUserFieldProperties() {
  FRAME_BEGIN("OutlookToVContact::TranslateUserFieldProperties", TRACE_CAT_CONTACT);
  if (!tags_) FRAME_FAIL(HR_INVALID_STATE);
  // One list serves both for reading and for writing, so the fields are added in the order of that
  // list.
  const std::vector<ULONG> fields = contact_translation::UserFieldTags(*tags_);
  PropReader props;
  FRAME_CHECK_HR(ReadGroup(fields, &props));
  for (ULONG tag : fields) FRAME_CHECK_HR(SetIfText(&entry_, &VContact::AddUserField, props.Text(tag)));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslatePhoto() {
  FRAME_BEGIN("OutlookToVContact::TranslatePhoto", TRACE_CAT_CONTACT);
  if (!tags_ || !item_) FRAME_FAIL(HR_INVALID_STATE);
  bool found = false;
  ULONG number = 0;
  // No photo is a normal result, not an error; photo_ then stays empty.
  FRAME_CHECK_HR(TryFindPhotoAttach(item_.get(), tags_->PR_CONTACT_HAS_PICTURE, &found, &number));
  if (!found) FRAME_RETURN();
  FRAME_CHECK_HR(OpenPhotoStream(item_.get(), number, photo_.Receive()));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateContent() {
  FRAME_BEGIN("OutlookToVContact::TranslateContent", TRACE_CAT_CONTACT);
  if (!item_) FRAME_FAIL(HR_INVALID_STATE);
  notes_truncated_ = false;
  bool attachments = false;
  // Checked before the body is opened, because a contact without notes still needs the line about
  // its attachments.
  FRAME_CHECK_HR(HasVisibleAttachments(item_.get(), true, kNonOutlookAttachmentName, &attachments));
  void* raw = nullptr;
  // Opened as a stream because MAPI may not return a long text through a plain property read.
  const HRESULT opened = item_->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &raw);
  if (opened == MAPI_E_NOT_FOUND) {
    if (attachments) FRAME_CHECK_HR(entry_.SetContent(kAttachmentsNotSyncedNote));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(), opened));
  RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
  BYTE* bytes = nullptr;
  uint32_t size = 0;
  bool truncated = false;
  // One unit more than is sent plus the terminator: a cut leaves whole units.
  FRAME_CHECK_HR(GetBytesFromStream(stream.get(), (kMaxUploadedBodyUnits + 1) * 2, true, &bytes, &size, &truncated));
  // Owns the buffer from here on, so the later early returns free it.
  ScopedArray<BYTE> held(bytes);
  std::u16string body;
  // Builds units low byte first: 41 00 gives "A". An odd last byte is ignored, so five bytes give
  // two units, and the text ends at the first zero unit.
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    body.push_back(unit);
  }
  // The read limit can fall inside a surrogate pair. The lone high half is dropped, as it would
  // not be a valid character in the content.
  if (truncated && !body.empty() && body.back() >= 0xD800 && body.back() <= 0xDBFF) body.pop_back();
  std::u16string content;
  // The notes go in front of the body, so the cut to the budget below takes text from the end and
  // leaves them whole.
  if (attachments && body.find(kOlderAttachmentsNote) == std::u16string::npos &&
      body.find(kAttachmentsNotSyncedNote) == std::u16string::npos) {
    content.append(kAttachmentsNotSyncedNote).push_back(u'\n');
  }
  if (truncated) {
    if (body.find(kOlderTruncationNote) == std::u16string::npos &&
        body.find(kNoteTruncatedNote) == std::u16string::npos) {
      content.append(kNoteTruncatedNote).push_back(u'\n');
    }
    // Set even when the body already carries a truncation note, since the flag tells that this
    // upload was cut.
    notes_truncated_ = true;
  }
  // A note of 50 units and its line break leave 64000 - 51 = 63949 units for the body. The zero
  // branch keeps the unsigned subtraction from wrapping.
  const size_t budget = kContentBudget > content.size() ? kContentBudget - content.size() : 0;
  content.append(body, 0, SafeCut(body, budget));
  // An empty body still sets an empty content here, while a missing body without attachments
  // returned earlier and set none.
  FRAME_CHECK_HR(entry_.SetContent(content.c_str()));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::TranslateFolderPath() {
  FRAME_BEGIN("OutlookToVContact::TranslateFolderPath", TRACE_CAT_CONTACT);
  // Translate refuses a null path, so an empty one is how a caller leaves the folder property out.
  if (HasText(folder_path_.get())) FRAME_CHECK_HR(entry_.AddFolderExtendedProperty(folder_path_.get()));
  FRAME_RETURN();
}

HRESULT OutlookToVContact::AddContactGroups(const DynamicArray<const char16_t*>* group_ids) {
  FRAME_BEGIN("OutlookToVContact::AddContactGroups", TRACE_CAT_CONTACT);
  FRAME_CHECK_ARG(group_ids != nullptr);
  // An empty list adds nothing, but a null list is an error. The ids go to the entry as they are
  // given, duplicates included.
  for (const char16_t* id : *group_ids) FRAME_CHECK_HR(entry_.AddGroup(id));
  FRAME_RETURN();
}
