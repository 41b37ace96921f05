// The contact entry: setters for the translator that builds it, getters for
// the one that reads it, the checks after reading, the copy of what no reader
// consumed, and its XML tables.
#include "vorlix/contacts_feed/vcontact_data.h"

#include <new>
#include <string>
#include <string_view>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/feed/feed_namespaces.h"
#include "vorlix/transport/service_url.h"

namespace {

// Matched by GetEditUrl against the rel of each Atom link.
constexpr char16_t kEditRel[] = u"edit";
constexpr char16_t kSystemGroupEnd[] = u"/base/6";

// Takes over a raw element fresh from a CreateInstance call. The pointer goes into an owner before
// the append, so a failed append does not leave the element without one; callers must not use or
// free their raw pointer afterwards.
template <typename T>
HRESULT AppendOwned(OwnedPtrArray<T>* list, T* element) {
  OwnedPtr<T> held(element);
  return list->Append(held);
}

// The authority (host and any port) of the contacts feed's base URL.
HRESULT GetContactsFeedHost(std::u16string* host) {
  // The result is written only on success; on failure the caller's string stays as it was and the
  // HRESULT is passed on.
  std::u16string base;
  const HRESULT hr = ServiceUrl::GetContactsFeedBaseUrl(&base);
  if (FAILED(hr)) return hr;
  const size_t scheme_end = base.find(u"://");
  const size_t start = scheme_end == std::u16string::npos ? 0 : scheme_end + 3;
  *host = base.substr(start, base.find(u'/', start) - start);
  return S_OK;
}

// The length test has to come first: the comparison is told to look at prefix.size() characters,
// and a shorter view does not have that many.
bool StartsWithNoCase(std::u16string_view text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && WideCompareNoCaseN(text.data(), prefix.c_str(), prefix.size()) == 0;
}

// A deleted membership of the user's system group ("My Contacts"): an
// href on the feed's host under "/feeds/groups/", http or https, whose
// first "/base/6" ends it.
bool IsSystemGroupCandidate(const VContactGroupMembership& membership) {
  // A string_view must not be built from a null pointer, so the blank test stands before the next
  // line.
  if (!membership.is_deleted || IsBlankText(membership.href.get())) return false;
  const std::u16string_view href(membership.href.get());
  // Only the flag and the ending are tested here; ComputeRemovedFromMyContacts matches the scheme,
  // host and path. The ending has 7 characters, so the match position plus 7 must equal the
  // length. "/base/66" fails by one character, and "/base/6/base/6" fails because find returns the
  // first match, which is not at the end. This test is case-sensitive, unlike the prefix test.
  const size_t base = href.find(kSystemGroupEnd);
  return base != std::u16string_view::npos && base + std::char_traits<char16_t>::length(kSystemGroupEnd) == href.size();
}

}  // namespace

// An entry ends in one of two ways. A full entry owns its elements; a shallow one, made by
// GetVContactWithOnlyNonOutlookFields, borrows them from the entry that made it and must let go
// without deleting.
VContact::~VContact() {
  if (shallow_) {
    // The copy shares the subject with its entry; its arrays are views.
    subject.Detach();
    // A shallow entry has no copy of its own to drop, because making one from it is refused.
    return;
  }
  // The copy points at elements of this entry. Dropping it in the destructor's body destroys it
  // before any member of this entry goes, whatever order the members are declared in.
  non_outlook_copy_.Reset();
}

// ---- Setters ---------------------------------------------------------------------

namespace {

// A single element made from a text: null E_INVALIDARG, present E_FAIL, blank
// S_OK without change.
template <typename T>
HRESULT SetOnce(OwnedPtr<T>* member, const char16_t* text, HRESULT (*create)(const char16_t*, T**)) {
  // The order of the three tests matters to callers: a second call fails with E_FAIL even when its
  // text is blank, because presence is tested before blankness.
  if (text == nullptr) return E_INVALIDARG;
  if (*member) return E_FAIL;
  if (IsBlankText(text)) return S_OK;
  T* created = nullptr;
  const HRESULT hr = create(text, &created);
  // The member takes whatever create produced before the result is looked at, so an object handed
  // out together with a failure is still owned.
  member->Reset(created);
  return hr;
}

}  // namespace

// Setters built on SetOnce fill an empty member and never replace a value, so changing a field
// means building a new entry or resetting the member first.
HRESULT VContact::SetSimpleElement(OwnedPtr<SimpleTextElement>* member, const char16_t* text) {
  return SetOnce(member, text, &SimpleTextElement::CreateInstance);
}

HRESULT VContact::SetNickname(const char16_t* text) { return SetSimpleElement(&nickname, text); }
HRESULT VContact::SetInitials(const char16_t* text) { return SetSimpleElement(&initials, text); }
HRESULT VContact::SetHobbies(const char16_t* text) { return SetSimpleElement(&hobby, text); }
HRESULT VContact::SetProfession(const char16_t* text) { return SetSimpleElement(&occupation, text); }
HRESULT VContact::SetMileage(const char16_t* text) { return SetSimpleElement(&mileage, text); }
HRESULT VContact::SetBillingInformation(const char16_t* text) { return SetSimpleElement(&billingInformation, text); }
HRESULT VContact::SetLocation(const char16_t* text) { return SetOnce(&where, text, &VDataWhere::CreateInstance); }
HRESULT VContact::SetLanguage(const char16_t* label) {
  return SetOnce(&language, label, &VContactLanguage::CreateInstance);
}
HRESULT VContact::SetContent(const char16_t* text) {
  return SetOnce(&content, text, &AtomTextWithType::CreateInstance);
}

// Only null is refused. A blank value is not filtered out as it is in SetOnce, but is assigned
// like any other.
HRESULT VContact::SetETag(const char16_t* value) {
  FRAME_BEGIN("VContact::SetETag", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(value != nullptr);
  if (!etag.IsNull()) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(etag.Assign(value));
  FRAME_RETURN();
}

HRESULT VContact::SetName(const char16_t* suffix, const char16_t* prefix, const char16_t* family,
                          const char16_t* family_yomi, const char16_t* additional, const char16_t* given,
                          const char16_t* given_yomi, const char16_t* full) {
  FRAME_BEGIN("VContact::SetName", TRACE_CAT_PARSER);
  // As in SetOnce, presence is tested first: once a name exists, even a call with eight blank
  // parts is E_FAIL.
  if (name) FRAME_FAIL(E_FAIL);
  const char16_t* parts[] = {suffix, prefix, family, family_yomi, additional, given, given_yomi, full};
  bool any = false;
  // One part with text is enough to create the name, and then all eight are passed on, blank ones
  // included. With only a given name the element is still made; with none the call succeeds and
  // the member stays empty.
  for (const char16_t* part : parts) any = any || !IsBlankText(part);
  if (!any) FRAME_RETURN();
  VDataName* created = nullptr;
  FRAME_CHECK_HR(
      VDataName::CreateInstance(suffix, prefix, family, family_yomi, additional, given, given_yomi, full, &created));
  name.Reset(created);
  FRAME_RETURN();
}

namespace {

// The index is a position in the word table whose count is passed in, so valid values run from 0
// to count - 1. The range is tested before presence: a bad index is E_INVALIDARG even when the
// member is already set.
template <typename T>
HRESULT SetEnumElement(OwnedPtr<T>* member, uint32_t index, uint32_t count) {
  if (index >= count) return E_INVALIDARG;
  if (*member) return E_FAIL;
  T* created = nullptr;
  const HRESULT hr = T::CreateInstance(index, &created);
  member->Reset(created);
  return hr;
}

}  // namespace

HRESULT VContact::SetGender(uint32_t index) { return SetEnumElement(&gender, index, kVContactGenderWords.count); }
HRESULT VContact::SetPriority(uint32_t index) {
  return SetEnumElement(&priority, index, kVContactPriorityWords.count);
}
HRESULT VContact::SetSensitivity(uint32_t index) {
  return SetEnumElement(&sensitivity, index, kVContactSensitivityWords.count);
}

HRESULT VContact::SetBirthday(const FILETIME* date) {
  FRAME_BEGIN("VContact::SetBirthday", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(date != nullptr);
  if (birthday) FRAME_FAIL(E_FAIL);
  VContactBirthday* created = nullptr;
  FRAME_CHECK_HR(VContactBirthday::CreateInstance(date, &created));
  birthday.Reset(created);
  FRAME_RETURN();
}

// An anniversary has no member of its own: it is kept in the events list, where TryGetAnniversary
// looks for an event of type 0.
HRESULT VContact::SetAnniversary(const FILETIME* date) { return AddNonEmptyItemWithUniqueType(&events, date); }

// Spouse, assistant, manager and referrer share the relations list and are told apart by type
// alone. Null is an error, while blank text is a success that adds nothing, so a translator can
// pass an empty source field straight through.
HRESULT VContact::SetRelation(uint32_t type, const char16_t* person) {
  if (person == nullptr) return E_INVALIDARG;
  if (IsBlankText(person)) return S_OK;
  return AddNonEmptyItemWithUniqueType(&relations, type, person);
}

HRESULT VContact::SetSpouseName(const char16_t* person) { return SetRelation(kRelationSpouse, person); }
HRESULT VContact::SetAssistant(const char16_t* person) { return SetRelation(kRelationAssistant, person); }
HRESULT VContact::SetManager(const char16_t* person) { return SetRelation(kRelationManager, person); }
HRESULT VContact::SetReferredByName(const char16_t* person) { return SetRelation(kRelationReferredBy, person); }

// Children are appended directly instead of going through the unique-type helper used by
// SetRelation, because an entry may have several relations of type kRelationChild.
// CollectChildrensNames gathers them again after reading.
HRESULT VContact::AddChildName(const char16_t* person) {
  FRAME_BEGIN("VContact::AddChildName", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(person != nullptr);
  if (IsBlankText(person)) FRAME_RETURN();
  VContactRelation* created = nullptr;
  FRAME_CHECK_HR(VContactRelation::CreateInstance(person, kRelationChild, &created));
  FRAME_CHECK_HR(AppendOwned(&relations, created));
  FRAME_RETURN();
}

namespace {

// Account, network, customer and organization ids live in one list and differ by type. Blank
// values succeed without adding an element, and null is E_INVALIDARG.
HRESULT SetExternalId(OwnedPtrArray<VContactExternalId>* list, uint32_t type, const char16_t* value, bool primary) {
  if (value == nullptr) return E_INVALIDARG;
  if (IsBlankText(value)) return S_OK;
  return VContactExternalId::AddNonEmptyItemWithUniqueType(list, type, primary, value);
}

// Makes a link that carries a rel and no label. FTP, personal and business sites share the
// websites list, so the rel is what lets the getters find the right one again.
HRESULT SetRelLink(OwnedPtrArray<VContactLink>* list, const char16_t* rel, const char16_t* url, bool primary) {
  if (url == nullptr) return E_INVALIDARG;
  if (IsBlankText(url)) return S_OK;
  return VContactLink::SetLink(list, rel, nullptr, url, primary);
}

}  // namespace

HRESULT VContact::SetAccount(const char16_t* value, bool primary) {
  return SetExternalId(&external_ids, kExternalIdAccount, value, primary);
}
HRESULT VContact::SetComputerNetworkName(const char16_t* value, bool primary) {
  return SetExternalId(&external_ids, kExternalIdNetwork, value, primary);
}
HRESULT VContact::SetCustomerId(const char16_t* value, bool primary) {
  return SetExternalId(&external_ids, kExternalIdCustomer, value, primary);
}
HRESULT VContact::SetOrgIdNumber(const char16_t* value, bool primary) {
  return SetExternalId(&external_ids, kExternalIdOrganization, value, primary);
}
HRESULT VContact::SetFreeBusyLocation(const char16_t* url, bool primary) {
  return SetRelLink(&calendar_links, u"free-busy", url, primary);
}
HRESULT VContact::SetFtpSite(const char16_t* url, bool primary) { return SetRelLink(&websites, u"ftp", url, primary); }
HRESULT VContact::SetPersonalWebsite(const char16_t* url, bool primary) {
  return SetRelLink(&websites, u"home", url, primary);
}

// A link gets either a rel or a label here, never both. Null text gives the rel "home-page"; text
// "Shop" with text_is_label set gives the label "Shop" and no rel; the same text without the flag
// is used as the rel itself. TryGetBusinessWebsite finds only the first form by its rel and
// reaches the others through its fallbacks.
HRESULT VContact::SetBusinessWebsite(const char16_t* url, const char16_t* text, bool text_is_label, bool primary) {
  if (url == nullptr) return E_INVALIDARG;
  if (IsBlankText(url)) return S_OK;
  if (text == nullptr) return VContactLink::SetLink(&websites, u"home-page", nullptr, url, primary);
  if (text_is_label) return VContactLink::SetLink(&websites, nullptr, text, url, primary);
  return VContactLink::SetLink(&websites, text, nullptr, url, primary);
}

// Repeated calls add further addresses in call order; nothing here looks for duplicates. A blank
// address is a success without a new element, whatever rel and primary say.
HRESULT VContact::AddEmailAddress(const char16_t* address, const char16_t* rel, bool primary) {
  FRAME_BEGIN("VContact::AddEmailAddress", TRACE_CAT_PARSER);
  if (IsBlankText(address)) FRAME_RETURN();
  VDataEmail* created = nullptr;
  FRAME_CHECK_HR(VDataEmail::CreateInstance(address, rel, primary, &created));
  FRAME_CHECK_HR(AppendOwned(&emails, created));
  FRAME_RETURN();
}

HRESULT VContact::AddIM(const char16_t* address, const char16_t* rel, const char16_t* protocol, bool primary) {
  FRAME_BEGIN("VContact::AddIM", TRACE_CAT_PARSER);
  // The address decides alone: a protocol or rel without an address adds nothing.
  if (IsBlankText(address)) FRAME_RETURN();
  VDataIM* created = nullptr;
  FRAME_CHECK_HR(VDataIM::CreateInstance(address, rel, protocol, primary, &created));
  FRAME_CHECK_HR(AppendOwned(&ims, created));
  FRAME_RETURN();
}

HRESULT VContact::AddPhoneNumber(const char16_t* uri, const char16_t* number, uint32_t type, bool primary) {
  FRAME_BEGIN("VContact::AddPhoneNumber", TRACE_CAT_PARSER);
  // The number decides whether there is anything to add. A uri without a number is dropped with
  // S_OK.
  if (IsBlankText(number)) FRAME_RETURN();
  VDataPhoneNumber* created = nullptr;
  FRAME_CHECK_HR(VDataPhoneNumber::CreateInstance(uri, number, type, primary, &created));
  FRAME_CHECK_HR(AppendOwned(&phone_numbers, created));
  FRAME_RETURN();
}

HRESULT VContact::AddPostalAddress(const char16_t* formatted, const char16_t* street, const char16_t* city,
                                   const char16_t* neighborhood, const char16_t* region, const char16_t* postcode,
                                   const char16_t* pobox, const char16_t* country_name,
                                   const char16_t* country_code, uint32_t type) {
  FRAME_BEGIN("VContact::AddPostalAddress", TRACE_CAT_PARSER);
  // Everything except the formatted address and the street. Those two are kept apart because they
  // are also compared with each other below, which is only done when all of these are blank.
  const char16_t* rest[] = {city, neighborhood, region, postcode, pobox, country_name, country_code};
  bool rest_blank = true;
  for (const char16_t* part : rest) rest_blank = rest_blank && IsBlankText(part);
  // A single text among the nine is enough to go on. The type does not count, so a call that has
  // only a type adds nothing.
  if (rest_blank && IsBlankText(formatted) && IsBlankText(street)) FRAME_RETURN();
  // A street that only repeats the formatted address adds nothing to it.
  if (rest_blank && !IsBlankText(formatted) && street != nullptr && WideCompareNoCase(formatted, street) == 0) {
    // With formatted "1 Main St", street "1 MAIN ST" and nothing else, only the formatted text is
    // stored. Add the city "Oslo" and the street stays, since the address now has real parts and
    // would lack its street.
    street = nullptr;
  }
  VDataPostalAddress* created = nullptr;
  FRAME_CHECK_HR(VDataPostalAddress::CreateInstance(formatted, street, city, neighborhood, region, postcode, pobox,
                                                    country_name, country_code, type, &created));
  FRAME_CHECK_HR(AppendOwned(&postal_addresses, created));
  FRAME_RETURN();
}

HRESULT VContact::AddOrganization(const char16_t* org_name, const char16_t* yomi, const char16_t* title,
                                  const char16_t* department, const char16_t* description,
                                  const char16_t* location, const char16_t* rel, bool primary) {
  FRAME_BEGIN("VContact::AddOrganization", TRACE_CAT_PARSER);
  VDataOrganization* created = nullptr;
  FRAME_CHECK_HR(VDataOrganization::CreateInstance(org_name, yomi, title, department, description, location, rel,
                                                   primary, &created));
  // Creation can succeed without making an element, which leaves created null. The test keeps a
  // null entry out of the list. No blank test is made in this method, unlike in the other Add
  // methods; that decision is left to CreateInstance.
  if (created != nullptr) FRAME_CHECK_HR(AppendOwned(&organizations, created));
  FRAME_RETURN();
}

// Each text becomes one jot, with no upper limit here. On the reading side ParseAll hands out at
// most four jots as user fields, so a fifth is written but does not come back as one.
HRESULT VContact::AddUserField(const char16_t* text) {
  FRAME_BEGIN("VContact::AddUserField", TRACE_CAT_PARSER);
  FRAME_CHECK_ARG(text != nullptr);
  if (IsBlankText(text)) FRAME_RETURN();
  VContactJot* created = nullptr;
  FRAME_CHECK_HR(VContactJot::CreateInstance(text, &created));
  FRAME_CHECK_HR(AppendOwned(&jots, created));
  FRAME_RETURN();
}

HRESULT VContact::AddGroup(const char16_t* href) {
  FRAME_BEGIN("VContact::AddGroup", TRACE_CAT_PARSER);
  // A blank href is an error here, where most Add methods treat blank input as a quiet success.
  // Callers must have the group's address before they call.
  FRAME_CHECK_ARG(!IsBlankText(href));
  VContactGroupMembership* created = nullptr;
  FRAME_CHECK_HR(VContactGroupMembership::CreateInstance(href, &created));
  FRAME_CHECK_HR(AppendOwned(&group_memberships, created));
  FRAME_RETURN();
}

// All extended properties share one element, created by the first setter that needs it. Later
// calls find it and change nothing. Callers may use extended_property only after a success.
HRESULT VContact::EnsureExtendedProperty() {
  if (extended_property) return S_OK;
  VContactExtendedPropertyForMorva* created = nullptr;
  const HRESULT hr = VContactExtendedPropertyForMorva::CreateInstance(&created);
  extended_property.Reset(created);
  return hr;
}

HRESULT VContact::AddEmailExtendedProperties(uint32_t slot, const char16_t* original_display_name,
                                             const char16_t* display_name, const char16_t* address,
                                             const char16_t* address_type) {
  FRAME_BEGIN("VContact::AddEmailExtendedProperties", TRACE_CAT_PARSER);
  // There are three address slots, numbered 0 to 2.
  FRAME_CHECK_ARG(slot <= 2);
  // This test comes before EnsureExtendedProperty so that a call without any text does not leave
  // an empty extended property on the entry.
  if (IsBlankText(original_display_name) && IsBlankText(display_name) && IsBlankText(address) &&
      IsBlankText(address_type)) {
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(EnsureExtendedProperty());
  FRAME_CHECK_HR(
      extended_property->SetEmailAddressInformation(slot, original_display_name, display_name, address, address_type));
  FRAME_RETURN();
}

HRESULT VContact::AddEmailHoleExtendedProperties(uint32_t slot) {
  FRAME_BEGIN("VContact::AddEmailHoleExtendedProperties", TRACE_CAT_PARSER);
  // Slot 2 is accepted for an address but not for a hole: it is the last slot, so no later address
  // can follow a gap there.
  FRAME_CHECK_ARG(slot <= 1);
  FRAME_CHECK_HR(EnsureExtendedProperty());
  FRAME_CHECK_HR(extended_property->SetEmailHole(slot));
  FRAME_RETURN();
}

HRESULT VContact::AddFolderExtendedProperty(const char16_t* path) {
  FRAME_BEGIN("VContact::AddFolderExtendedProperty", TRACE_CAT_PARSER);
  if (IsBlankText(path)) FRAME_RETURN();
  FRAME_CHECK_HR(EnsureExtendedProperty());
  FRAME_CHECK_HR(extended_property->SetFolder(path));
  FRAME_RETURN();
}

// There is no blank test here, so every call creates the extended property if it is not there yet,
// even when custom_text is null. The number is passed on unchecked.
HRESULT VContact::SetFileUnder(int32_t number, const char16_t* custom_text) {
  FRAME_BEGIN("VContact::SetFileUnder", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(EnsureExtendedProperty());
  FRAME_CHECK_HR(extended_property->SetFileUnder(number, custom_text));
  FRAME_RETURN();
}

// ---- Getters -------------------------------------------------------------------------

HRESULT VContact::GetEditUrl(char16_t** url) const {
  FRAME_BEGIN("VContact::GetEditUrl", TRACE_CAT_PARSER);
  // Cleared before the argument check so that a caller who ignores the result finds null after any
  // failure, not an old pointer.
  if (url != nullptr) *url = nullptr;
  FRAME_CHECK_ARG(url != nullptr);
  const char16_t* href = nullptr;
  const HRESULT hr = AtomLink::TryGetUrlWithMatchingRel(&links, kEditRel, &href);
  FRAME_CHECK_HR(hr);
  // S_FALSE is a success code and passes the check above, so a missing link needs its own test. It
  // is a failure here: callers cannot get S_OK without a URL.
  if (hr == S_FALSE || href == nullptr) FRAME_FAIL(E_FAIL);
  // The caller gets its own copy, which outlives the entry and has to be freed with CoTaskMemFree.
  CoTaskMemStringW copy;
  FRAME_CHECK_HR(copy.Assign(href));
  *url = copy.Detach();
  FRAME_RETURN();
}

// Unlike GetEditUrl this makes no copy: the outputs are const pointers that the caller must not
// free. A missing photo link is left to the lookup to report and is not turned into E_FAIL.
HRESULT VContact::TryGetPhotoLinkInfo(const char16_t** href, const char16_t** photo_etag) const {
  return AtomLink::TryGetUrlWithMatchingRel(&links, GetFeedNamespaces().photo_rel.c_str(), href, photo_etag);
}

HRESULT VContact::TryGetRelation(uint32_t type, const char16_t** person) {
  if (person == nullptr) return E_INVALIDARG;
  return TryGetItemContentWithMatchingType(&relations, type, person);
}

HRESULT VContact::TryGetSpouseName(const char16_t** person) { return TryGetRelation(kRelationSpouse, person); }
HRESULT VContact::TryGetAssistant(const char16_t** person) { return TryGetRelation(kRelationAssistant, person); }
HRESULT VContact::TryGetManager(const char16_t** person) { return TryGetRelation(kRelationManager, person); }
HRESULT VContact::TryGetReferredByName(const char16_t** person) {
  return TryGetRelation(kRelationReferredBy, person);
}

// Answers from the array that ParseAll fills, so before ParseAll, or for an entry without
// children, the result is S_FALSE with null and 0. The array still belongs to the entry: the next
// ParseAll frees it, and so does the entry's end.
HRESULT VContact::TryGetChildrensNames(const char16_t* const** names, uint32_t* count) const {
  if (names != nullptr) *names = nullptr;
  if (count != nullptr) *count = 0;
  if (names == nullptr || count == nullptr) return E_INVALIDARG;
  if (childrens_names_.GetCount() == 0) return S_FALSE;
  *names = childrens_names_.GetData();
  *count = childrens_names_.GetCount();
  return S_OK;
}

HRESULT VContact::TryGetExternalId(uint32_t type, VContactExternalId** external_id) {
  if (external_id == nullptr) return E_INVALIDARG;
  return TryGetItemWithMatchingType(&external_ids, type, external_id);
}

HRESULT VContact::TryGetAccount(VContactExternalId** value) { return TryGetExternalId(kExternalIdAccount, value); }
HRESULT VContact::TryGetComputerNetworkName(VContactExternalId** value) {
  return TryGetExternalId(kExternalIdNetwork, value);
}
HRESULT VContact::TryGetCustomerId(VContactExternalId** value) { return TryGetExternalId(kExternalIdCustomer, value); }
HRESULT VContact::TryGetOrgIdNumber(VContactExternalId** value) {
  return TryGetExternalId(kExternalIdOrganization, value);
}

// The rel strings used by these getters must stay the same as those in the matching setters; a
// change on one side only would make the link impossible to find.
HRESULT VContact::TryGetFreeBusyLocation(VContactLink** link) {
  return VContactLink::TryGetLinkWithMatchingRel(&calendar_links, u"free-busy", link);
}
HRESULT VContact::TryGetFtpSite(VContactLink** link) {
  return VContactLink::TryGetLinkWithMatchingRel(&websites, u"ftp", link);
}
HRESULT VContact::TryGetPersonalWebsite(VContactLink** link) {
  return VContactLink::TryGetLinkWithMatchingRel(&websites, u"home", link);
}

// Tries three sources in turn: the rel "home-page", then an unused primary link, then the first
// unused link. S_FALSE means "go on"; a hit or a failure ends the search at once. The fallbacks
// depend on which links are still unused, so read the FTP and personal sites first, or this getter
// may return one of theirs.
HRESULT VContact::TryGetBusinessWebsite(VContactLink** link) {
  HRESULT hr = VContactLink::TryGetLinkWithMatchingRel(&websites, u"home-page", link);
  if (hr != S_FALSE) return hr;
  hr = VContactLink::TryGetUnusedPrimaryLink(&websites, link);
  if (hr != S_FALSE) return hr;
  return VContactLink::TryGetFirstUnusedLink(&websites, link);
}

HRESULT VContact::TryGetAnniversary(FILETIME* date) {
  // The date is zeroed first, so on S_FALSE or failure the caller sees an empty FILETIME and not
  // an old value.
  if (date != nullptr) *date = FILETIME{};
  if (date == nullptr) return E_INVALIDARG;
  VContactEvent* event = nullptr;
  const HRESULT hr = TryGetItemWithMatchingType(&events, 0, &event);
  if (hr == S_OK) *date = event->date;
  return hr;
}

// ---- Validation ------------------------------------------------------------------------

HRESULT VContact::ComputeRemovedFromMyContacts() {
  // Starts from false, so a failure to read the host leaves the entry as not removed. One matching
  // membership decides, and the rest are not looked at.
  removed_from_my_contacts = false;
  std::u16string http_prefix;
  std::u16string https_prefix;
  for (const VContactGroupMembership* membership : group_memberships) {
    if (membership == nullptr || !IsSystemGroupCandidate(*membership)) continue;
    // The empty prefix doubles as the "host not read yet" mark. Once set it contains at least the
    // scheme and path text, so the host is read at most once per call, however many candidates
    // there are.
    if (http_prefix.empty()) {
      // Read only when a candidate shows up: most entries have none.
      std::u16string host;
      const HRESULT hr = GetContactsFeedHost(&host);
      if (FAILED(hr)) return hr;
      http_prefix = u"http://" + host + u"/feeds/groups/";
      https_prefix = u"https://" + host + u"/feeds/groups/";
    }
    const std::u16string_view href(membership->href.get());
    if (StartsWithNoCase(href, http_prefix) || StartsWithNoCase(href, https_prefix)) {
      removed_from_my_contacts = true;
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT VContact::CollectChildrensNames() {
  // Emptied first, so that parsing the same entry twice does not list each child twice.
  childrens_names_.Free();
  for (VContactRelation* relation : relations) {
    if (relation == nullptr || relation->type != kRelationChild) continue;
    const HRESULT hr = childrens_names_.Append(relation->text.get());
    if (FAILED(hr)) return hr;
    // Set only after the name is in the array, so a relation whose append failed is not marked as
    // read.
    relation->used = true;
  }
  return S_OK;
}

// Checks and converts the entry after the XML reader has filled it, stopping at the first failure.
// Only id and updated are required; other elements are parsed when present. The outcome is also
// kept in parse_result, so one bad entry in a feed can be recognised later. After a failure the
// lists behind the failing one are unparsed.
HRESULT VContact::ParseAll() {
  FRAME_BEGIN("VContact::ParseAll", TRACE_CAT_PARSER);
  // The result is kept whatever the outcome.
  struct Keeper {
    // The destructor runs on every return, including those inside the FRAME_ macros, so no path
    // can forget the result. It relies on keeper being declared after frame_: locals are destroyed
    // in reverse order, so the frame still exists when its result is read.
    VContact* entry;
    FunctionFrame* frame;
    ~Keeper() { entry->parse_result = frame->result(); }
  } keeper{this, &frame_};
  // The derived values of an earlier run are cleared before anything can fail; otherwise a failed
  // second run would still show them.
  for (const char16_t*& field : user_fields_) field = nullptr;
  childrens_names_.Free();
  removed_from_my_contacts = false;
  if (id.IsNull()) FRAME_FAIL(E_FAIL);
  if (content) FRAME_CHECK_HR(content->ParseAll());
  if (title) FRAME_CHECK_HR(title->ParseAll());
  // The Atom format requires an updated time on each entry, and here its absence fails the parse
  // just as a missing id does.
  if (!updated) FRAME_FAIL(E_FAIL);
  FRAME_CHECK_HR(updated->ParseAll());
  if (gender) FRAME_CHECK_HR(gender->ParseAll());
  if (priority) FRAME_CHECK_HR(priority->ParseAll());
  if (sensitivity) FRAME_CHECK_HR(sensitivity->ParseAll());
  if (birthday) FRAME_CHECK_HR(birthday->ParseAll());
  if (extended_property) FRAME_CHECK_HR(extended_property->ParseAll());
  if (gal_type) FRAME_CHECK_HR(gal_type->ParseAll());
  FRAME_CHECK_HR(ParseList(&emails));
  FRAME_CHECK_HR(ParseList(&ims));
  FRAME_CHECK_HR(ParseList(&phone_numbers));
  FRAME_CHECK_HR(ParseList(&organizations));
  FRAME_CHECK_HR(ParseList(&group_memberships));
  // Must follow the parsing of the memberships, whose deleted flag and href it reads.
  FRAME_CHECK_HR(ComputeRemovedFromMyContacts());
  FRAME_CHECK_HR(ParseList(&relations));
  FRAME_CHECK_HR(ParseList(&external_ids));
  FRAME_CHECK_HR(ParseList(&websites));
  FRAME_CHECK_HR(ParseList(&calendar_links));
  // Must follow the parsing of the relations, since it selects them by type.
  FRAME_CHECK_HR(CollectChildrensNames());
  FRAME_CHECK_HR(ParseList(&events));
  FRAME_CHECK_HR(ParseList(&postal_addresses));
  FRAME_CHECK_HR(ParseList(&jots));
  // The first four jots of type 0 become the user fields. For jots of types 0, 1, 0, 0, 0, 0 the
  // first, third, fourth and fifth are taken; the second and the sixth keep their used flag as it
  // was.
  uint32_t taken = 0;
  for (VContactJot* jot : jots) {
    if (taken == 4) break;
    if (jot == nullptr || jot->type != 0) continue;
    // A borrowed pointer into the jot: it is valid only while the jot and its text stay unchanged.
    user_fields_[taken++] = jot->text.get();
    jot->used = true;
  }
  FRAME_RETURN();
}

// ---- The copy of unread fields------------------------------------------------------------

HRESULT VContact::GetVContactWithOnlyNonOutlookFields(VContact** copy) {
  // Builds an entry that shares this one's unread elements, for merging back into a later update.
  // The selection is made once, on the first call, from the used flags at that moment, and later
  // calls return the same copy. So call it after ParseAll and after the getters whose elements
  // should be left out.
  FRAME_BEGIN("VContact::GetVContactWithOnlyNonOutlookFields", TRACE_CAT_PARSER);
  if (copy != nullptr) *copy = nullptr;
  FRAME_CHECK_ARG(copy != nullptr);
  // A shallow entry owns nothing that a second copy could safely point to for its lifetime, so
  // copies of copies are refused.
  if (shallow_) FRAME_FAIL(HR_INVALID_STATE);
  if (non_outlook_copy_) {
    *copy = non_outlook_copy_.get();
    FRAME_RETURN();
  }
  OwnedPtr<VContact> created(new (std::nothrow) VContact());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // Set before the subject is shared. From here on any early return destroys the new entry through
  // the shallow branch of the destructor, which gives the subject back; without the flag it would
  // be deleted twice.
  created->shallow_ = true;
  created->subject.Reset(subject.get());
  // Each list must become a view before anything shared is appended, or the copy would delete
  // elements that belong to this entry.
  FRAME_CHECK_HR(created->links.MakeShallow());
  FRAME_CHECK_HR(created->group_memberships.MakeShallow());
  FRAME_CHECK_HR(created->external_ids.MakeShallow());
  FRAME_CHECK_HR(created->emails.MakeShallow());
  FRAME_CHECK_HR(created->ims.MakeShallow());
  FRAME_CHECK_HR(created->phone_numbers.MakeShallow());
  FRAME_CHECK_HR(created->postal_addresses.MakeShallow());
  FRAME_CHECK_HR(created->organizations.MakeShallow());
  FRAME_CHECK_HR(created->user_defined_fields.MakeShallow());
  FRAME_CHECK_HR(created->calendar_links.MakeShallow());
  FRAME_CHECK_HR(created->websites.MakeShallow());
  FRAME_CHECK_HR(created->relations.MakeShallow());
  FRAME_CHECK_HR(created->events.MakeShallow());
  FRAME_CHECK_HR(created->jots.MakeShallow());
  FRAME_CHECK_HR(created->categories.MakeShallow());
  // Links are taken over whether or not they were read, so GetEditUrl and the photo lookup work on
  // the copy too.
  for (AtomLink* link : links) {
    if (link != nullptr) FRAME_CHECK_HR(created->links.AppendShared(link));
  }
  for (VContactGroupMembership* membership : group_memberships) {
    // Deleted memberships are skipped even when nobody read them, so the copy carries only groups
    // the contact is still in.
    if (membership == nullptr || membership->used || membership->is_deleted) continue;
    FRAME_CHECK_HR(created->group_memberships.AppendShared(membership));
  }
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&external_ids, &created->external_ids));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&emails, &created->emails));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&ims, &created->ims));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&phone_numbers, &created->phone_numbers));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&postal_addresses, &created->postal_addresses));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&organizations, &created->organizations));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&user_defined_fields, &created->user_defined_fields));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&calendar_links, &created->calendar_links));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&websites, &created->websites));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&relations, &created->relations));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&events, &created->events));
  FRAME_CHECK_HR(MakeShallowCopyOfNonOutlookElements(&jots, &created->jots));
  // Kept only once complete: if a step above fails, the half-built copy is destroyed and the next
  // call starts again. The caller receives a borrowed pointer that lives as long as this entry and
  // must not be deleted.
  non_outlook_copy_.Reset(created.Detach());
  *copy = non_outlook_copy_.get();
  FRAME_RETURN();
}

// ---- Trace -------------------------------------------------------------------------------

void VContact::TraceContents(unsigned level, unsigned category) const {
  Tracer* tracer = GetGlobalTracer();
  // Leaves before any value is looked up, so a disabled trace costs only this test.
  if (!Tracer::IsEnabled(tracer, level, category)) return;
  const char16_t* full_name = u"NULL";
  // Two cases stay distinguishable in the trace: "NULL" means the entry has no name element, an
  // empty text means it has one without a full name.
  if (name) full_name = name->fullName && !name->fullName->text.IsNull() ? name->fullName->text.get() : u"";
  Tracer::TraceRaw(tracer, level, category, u"\tAtomId: %s", id.IsNull() ? u"" : id.get());
  Tracer::TraceRaw(tracer, level, category, u"\tETag: %s", etag.IsNull() ? u"" : etag.get());
  Tracer::TraceRaw(tracer, level, category, u"\tFull Name: %s", full_name);
  Tracer::TraceRaw(tracer, level, category, u"\tIsDeleted: %s", deleted ? u"true" : u"false");
  Tracer::TraceRaw(tracer, level, category, u"\tRemovedFromMyContacts: %s",
                   removed_from_my_contacts ? u"true" : u"false");
  Tracer::TraceRaw(tracer, level, category, u"\tUpdated Time: %s",
                   updated && !updated->text.IsNull() ? updated->text.get() : u"NULL");
  // Without a type the table's word count is printed. Valid indexes end at count - 1, so that
  // number cannot be mistaken for a real type.
  Tracer::TraceRaw(tracer, level, category, u"\tGALType: %u",
                   static_cast<unsigned>(gal_type ? gal_type->type : kVContactAddressListWords.count));
}

// ---- XML tables ----------------------------------------------------------------------------

const XmlParsingTable* VContact::XmlMemberTable() {
  using C = VContact;
  // Each row ties an element or attribute to a member: repeated rows fill lists, the others a
  // single member. A new member needs a row here to take part in the XML. In XML the namespace
  // identifies a name and the prefix is only shorthand, so rows with "vc" and "vContact" belong to
  // the same vocabulary, ContactNs().
  static const XmlParsingNode kNodes[] = {
      XmlAttributeNode(u"etag", DataNs(), u"vd", MAPPED_MEMBER(C, etag)),
      XmlRepeatedChildElementNode(u"category", kAtomNamespace, u"", MAPPED_MEMBER(C, categories)),
      XmlChildElementNode(u"content", kAtomNamespace, u"", MAPPED_MEMBER(C, content)),
      XmlTextElementNode(u"id", kAtomNamespace, u"", MAPPED_MEMBER(C, id)),
      XmlChildElementNode(u"title", kAtomNamespace, u"", MAPPED_MEMBER(C, title)),
      XmlChildElementNode(u"name", DataNs(), u"vd", MAPPED_MEMBER(C, name)),
      XmlChildElementNode(u"nickname", ContactNs(), u"vc", MAPPED_MEMBER(C, nickname)),
      XmlChildElementNode(u"initials", ContactNs(), u"vc", MAPPED_MEMBER(C, initials)),
      XmlRepeatedChildElementNode(u"link", kAtomNamespace, u"", MAPPED_MEMBER(C, links)),
      XmlChildElementNode(u"extendedProperty", DataNs(), u"vd", MAPPED_MEMBER(C, extended_property)),
      XmlChildElementNode(u"updated", kAtomNamespace, u"", MAPPED_MEMBER(C, updated)),
      XmlRepeatedChildElementNode(u"email", DataNs(), u"vd", MAPPED_MEMBER(C, emails)),
      XmlRepeatedChildElementNode(u"im", DataNs(), u"vd", MAPPED_MEMBER(C, ims)),
      XmlRepeatedChildElementNode(u"phoneNumber", DataNs(), u"vd", MAPPED_MEMBER(C, phone_numbers)),
      XmlRepeatedChildElementNode(u"structuredPostalAddress", DataNs(), u"vd", MAPPED_MEMBER(C, postal_addresses)),
      XmlRepeatedChildElementNode(u"organization", DataNs(), u"vd", MAPPED_MEMBER(C, organizations)),
      XmlRepeatedChildElementNode(u"groupMembershipInfo", ContactNs(), u"vContact",
                                  MAPPED_MEMBER(C, group_memberships)),
      XmlRepeatedChildElementNode(u"userDefinedField", ContactNs(), u"vContact",
                                  MAPPED_MEMBER(C, user_defined_fields)),
      XmlRepeatedChildElementNode(u"relation", ContactNs(), u"vContact", MAPPED_MEMBER(C, relations)),
      XmlChildElementNode(u"where", DataNs(), u"vd", MAPPED_MEMBER(C, where)),
      XmlChildElementNode(u"mileage", ContactNs(), u"vContact", MAPPED_MEMBER(C, mileage)),
      XmlChildElementNode(u"directoryServer", ContactNs(), u"vContact", MAPPED_MEMBER(C, directoryServer)),
      XmlChildElementNode(u"billingInformation", ContactNs(), u"vContact", MAPPED_MEMBER(C, billingInformation)),
      XmlChildElementNode(u"subject", ContactNs(), u"vContact", MAPPED_MEMBER(C, subject)),
      XmlChildElementNode(u"hobby", ContactNs(), u"vContact", MAPPED_MEMBER(C, hobby)),
      XmlChildElementNode(u"occupation", ContactNs(), u"vContact", MAPPED_MEMBER(C, occupation)),
      XmlChildElementNode(u"sensitivity", ContactNs(), u"vContact", MAPPED_MEMBER(C, sensitivity)),
      XmlChildElementNode(u"priority", ContactNs(), u"vContact", MAPPED_MEMBER(C, priority)),
      XmlChildElementNode(u"deleted", DataNs(), u"vd", MAPPED_MEMBER(C, deleted)),
      XmlChildElementNode(u"gender", ContactNs(), u"vContact", MAPPED_MEMBER(C, gender)),
      XmlChildElementNode(u"birthday", ContactNs(), u"vc", MAPPED_MEMBER(C, birthday)),
      XmlRepeatedChildElementNode(u"event", ContactNs(), u"vc", MAPPED_MEMBER(C, events)),
      XmlChildElementNode(u"language", ContactNs(), u"vContact", MAPPED_MEMBER(C, language)),
      XmlRepeatedChildElementNode(u"jot", ContactNs(), u"vContact", MAPPED_MEMBER(C, jots)),
      XmlRepeatedChildElementNode(u"externalId", ContactNs(), u"vContact", MAPPED_MEMBER(C, external_ids)),
      XmlRepeatedChildElementNode(u"calendarLink", ContactNs(), u"vContact", MAPPED_MEMBER(C, calendar_links)),
      XmlRepeatedChildElementNode(u"website", ContactNs(), u"vContact", MAPPED_MEMBER(C, websites)),
      XmlChildElementNode(u"type", GalNs(), u"gal", MAPPED_MEMBER(C, gal_type)),
  };
  // Nodes and table are both static, so the returned pointer stays valid after the call. C++
  // initialises such locals once, even when several threads make the first call together.
  static const XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}

// Names only the outer Atom element of a document that consists of a single entry; the content
// comes from XmlMemberTable. Its one namespace is a constant, which is why this table can be
// constexpr.
const XmlParsingTable* VContact::XmlRootTable() {
  static constexpr XmlParsingNode kNodes[] = {XmlRootNode<VContact>(u"entry", kAtomNamespace, u"")};
  static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
  return &kTable;
}
