/*
 * Writes one contacts feed entry into an Outlook message, property group by property group.
 * Translate handles an existing item and TranslateCreate a new one; both first settle the folder
 * from the path kept in the entry, then hand over to TranslateIgnoringFolder, which builds the
 * translator and runs TranslateAll. Most steps collect values in a PropWriter and apply them to
 * the item together with the list of tags that the step covers. Steps share two things:
 * address_book_bits_, which the e-mail and phone steps fill for the address book step, and the
 * used marks set on entry elements that found a place in Outlook.
 */
#include "sync/contacts/vcontact_to_outlook.h"

#include <deque>
#include <new>
#include <string>
#include <string_view>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "mapi/address_book/address_book_interfaces.h"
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
#include "sync/contacts/outlook_to_vcontact.h"
#include "sync/contacts/service_address_type.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/tracer.h"
#include "utilities/name_splitter.h"
#include "utilities/stream_helpers.h"
#include "vorlix/contacts_feed/vcontact_data.h"

namespace ct = contact_tags;
using contact_translation::HasText;
using contact_translation::PropWriter;

namespace {

// The TextOf overloads and YomiOf accept a missing element, so callers can chain through optional
// parts of an entry. A null result means no element or no text in it; an element holding an empty
// string still gives a non-null pointer, which is why many callers test with HasText instead.
const char16_t* TextOf(const SimpleTextElement* element) { return element != nullptr ? element->text.get() : nullptr; }
const char16_t* TextOf(const VDataNameSubElement* element) {
  return element != nullptr ? element->text.get() : nullptr;
}
const char16_t* YomiOf(const VDataNameSubElement* element) {
  return element != nullptr ? element->yomi.get() : nullptr;
}
const char16_t* TextOf(const AtomTextWithType* element) { return element != nullptr ? element->text.get() : nullptr; }
const char16_t* TextOf(const VDataWhere* element) { return element != nullptr ? element->valueString.get() : nullptr; }

// The kept folder path of the entry; null when absent or empty.
const char16_t* KeptFolder(const VContact* entry) {
  // An entry without extended properties and one whose kept path is empty look the same to
  // callers: both mean that no folder was recorded.
  const char16_t* path = entry->extended_property ? entry->extended_property->GetFolder() : nullptr;
  return HasText(path) ? path : nullptr;
}

// Passed along only when the host offers no support object; the other route calls
// CreateContactFolderFromPath, which takes no class argument.
constexpr char16_t kContactFolderClass[] = u"IPF.Contact";

// The folder the kept path names below the root, created when missing (the
// store matches folder names ignoring case). A host that offers a support
// object also gets a newly made folder shown in its contacts address book; a
// host without one (E_NOTIMPL) still gets the folder, just not registered.
HRESULT OpenKeptFolder(const char16_t* path, IMAPIFolder* root, SyncHelper* helper, IMAPIFolder** folder) {
  // Both routes resolve the same path below the same root; they differ in what the creating helper
  // is given. The support object and the store are needed only for the route that also registers
  // the folder.
  FRAME_BEGIN("OpenKeptFolder", TRACE_CAT_CONTACT);
  if (folder != nullptr) *folder = nullptr;
  RefPtr<IMAPISupport> support;
  const HRESULT supported = helper->GetMAPISupport(support.Receive());
  // E_NOTIMPL is an ordinary answer here, so it has to be tested before the general check below,
  // which would otherwise turn it into a failure of the whole translation.
  if (supported == E_NOTIMPL) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"No address book to register a new folder in; opening %s", path);
    FRAME_CHECK_HR(CreateFolderFromPath(path, root, kContactFolderClass, folder));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(supported);
  RefPtr<IMsgStore> store;
  FRAME_CHECK_HR(helper->GetUnderlyingMessageStore(store.Receive()));
  FRAME_CHECK_HR(CreateContactFolderFromPath(path, root, support.get(), store.get(), folder));
  FRAME_RETURN();
}

}  // namespace

VContactToOutlook::~VContactToOutlook() {
  tags_.Release();
  item_.Release();
  picture_.Release();
}

// Gives the caller its own reference to the message being written. After TranslateCreate this is
// how the new message is reached, since that method has no item output of its own.
HRESULT VContactToOutlook::GetIMessage(IMessage** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return E_INVALIDARG;
  return item_.CopyTo(out);
}

// Translates into an existing item, moving it first when its folder no longer fits. A kept path
// equal to current_path means work in place; a different kept path means move there; no kept path
// means move to the root, unless current_path is empty, in which case the item stays. For example,
// kept "A" and current "B" moves the item to A, while no kept path and current "B" moves it to the
// root. The values are written after the move, and this method does not save them itself.
HRESULT VContactToOutlook::Translate(VContact* entry, MemoryStream* picture, IMAPIFolder* root,
                                     IMAPIFolder* current_folder, const char16_t* current_path,
                                     const char16_t* default_group_href, IMessage* item, SyncHelper* helper,
                                     NamedPropCache* cache, IMessage** out_item, VContactToOutlook** out) {
  FRAME_BEGIN("VContactToOutlook::Translate", TRACE_CAT_CONTACT);
  if (out_item != nullptr) *out_item = nullptr;
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(helper != nullptr);
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(current_folder != nullptr);
  FRAME_CHECK_ARG(current_path != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(out_item != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  const char16_t* kept = KeptFolder(entry);
  RefPtr<IMessage> target;
  RefPtr<IMAPIFolder> destination;
  // Compared ignoring case, so that a path differing only in letter case does not cause a copy and
  // a delete.
  if (kept != nullptr && WideCompareNoCase(kept, current_path) == 0) {
    target.Assign(item);
  } else if (kept != nullptr) {
    // From here on a set destination is the sign that the item must move; target stays empty until
    // the copy exists.
    FRAME_CHECK_HR(OpenKeptFolder(kept, root, helper, destination.Receive()));
  } else if (current_path[0] != 0) {
    // With no folder recorded, a contact lying in a subfolder goes back to the root.
    destination.Assign(root);
  } else {
    target.Assign(item);
  }
  if (destination) {
    // The copy is saved before the original goes: a failed save leaves the
    // contact where it was, a failed delete leaves it twice.
    FRAME_CHECK_HR(CopyMessage(destination.get(), item, nullptr, target.Receive()));
    // The copy stays open for reading and writing, because the translation below still has to
    // write its values into it.
    FRAME_CHECK_HR(helper->SaveChanges(target.get(), KEEP_OPEN_READWRITE));
    // From this point the item passed in is no longer the contact; later writes go to target. A
    // failure after the delete does not undo the move.
    const HRESULT deleted = DeleteMessageFromFolder(false, item, current_folder);
    if (FAILED(deleted)) {
      TRACE_FRAME(TRACE_LEVEL_ERROR, u"Moved contact saved, but its original could not be deleted: 0x%.8x",
                  static_cast<unsigned>(deleted));
      FRAME_FAIL(deleted);
    }
  }
  // The translator is received in a local first, so both outputs are filled together and stay null
  // if the translation fails.
  VContactToOutlook* made = nullptr;
  FRAME_CHECK_HR(TranslateIgnoringFolder(entry, picture, default_group_href, target.get(), cache, &made));
  *out = made;
  *out_item = target.Detach();
  FRAME_RETURN();
}

// Creates a message in the kept folder, or in the root when none is recorded, and translates the
// entry into it. The item itself is not saved by this method: a MAPI message made by CreateMessage
// is stored once SaveChanges is called on it, so a failure before that leaves no half-filled
// contact in the folder.
HRESULT VContactToOutlook::TranslateCreate(VContact* entry, MemoryStream* picture, IMAPIFolder* root,
                                           NamedPropCache* cache, const char16_t* default_group_href,
                                           SyncHelper* helper, VContactToOutlook** out) {
  FRAME_BEGIN("VContactToOutlook::TranslateCreate", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(helper != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<IMAPIFolder> folder;
  const char16_t* kept = KeptFolder(entry);
  if (kept != nullptr) {
    FRAME_CHECK_HR(OpenKeptFolder(kept, root, helper, folder.Receive()));
  } else {
    folder.Assign(root);
  }
  RefPtr<IMessage> created;
  // ReportExtendedError is given the folder because that is the object the call was made on;
  // elsewhere the item or the attachment takes that place.
  FRAME_CHECK_HR(ReportExtendedError(&frame_, folder.get(), folder->CreateMessage(nullptr, 0, created.Receive())));
  FRAME_CHECK_HR(TranslateIgnoringFolder(entry, picture, default_group_href, created.get(), cache, out));
  FRAME_RETURN();
}

// The common end of both entry points, used once the right message is open. The picture may be
// null, which the photo step treats as an order to remove the present one. The entry is not left
// untouched: the steps set used marks on its elements.
HRESULT VContactToOutlook::TranslateIgnoringFolder(VContact* entry, MemoryStream* picture,
                                                   const char16_t* default_group_href, IMessage* item,
                                                   NamedPropCache* cache, VContactToOutlook** out) {
  FRAME_BEGIN("VContactToOutlook::TranslateIgnoringFolder", TRACE_CAT_CONTACT);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(entry != nullptr);
  FRAME_CHECK_ARG(item != nullptr);
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  // Held by an owner until the end, so each failing check below destroys the half-built translator
  // and leaves the output null.
  OwnedPtr<VContactToOutlook> made(new (std::nothrow) VContactToOutlook());
  if (!made) FRAME_FAIL(E_OUTOFMEMORY);
  made->entry_ = entry;
  made->picture_.Assign(picture);
  made->item_.Assign(item);
  FRAME_CHECK_HR(cache->GetContactNamedPropTags(made->tags_.Receive()));
  // Set before the steps run, so the item is already marked as a contact when the contact
  // properties go in.
  FRAME_CHECK_HR(SetPropertyString(item, PR_MESSAGE_CLASS_W, u"IPM.Contact"));
  FRAME_CHECK_HR(made->TranslateAll(default_group_href));
  *out = made.Detach();
  FRAME_RETURN();
}

// Runs the steps against one item and stops at the first failure. Properties applied by earlier
// steps are then already set on the open item, so a caller should not save it after an error.
HRESULT VContactToOutlook::TranslateAll(const char16_t* default_group_href) {
  FRAME_BEGIN("VContactToOutlook::TranslateAll", TRACE_CAT_CONTACT);
  using Step = HRESULT (VContactToOutlook::*)();
  // The order matters in one place: the address book step reads the bits gathered by the e-mail
  // and phone steps, so it must stay behind both.
  static constexpr Step kSteps[] = {
      &VContactToOutlook::TranslateNameProperties,      &VContactToOutlook::TranslateProfessionalProperties,
      &VContactToOutlook::TranslateEventProperties,     &VContactToOutlook::TranslatePostalAdresses,
      &VContactToOutlook::TranslateEmailAddresses,      &VContactToOutlook::TranslateIMs,
      &VContactToOutlook::TranslatePhoneNumbers,        &VContactToOutlook::TranslateOtherProperties,
      &VContactToOutlook::TranslateEnumProperties,      &VContactToOutlook::TranslateUserFieldProperties,
      &VContactToOutlook::TranslatePhoto,               &VContactToOutlook::TranslateContent,
      &VContactToOutlook::TranslateAddressBookProviderProperties,
  };
  // The steps use these three members without testing them again.
  if (entry_ == nullptr || !item_ || !tags_) FRAME_FAIL(HR_INVALID_STATE);
  for (Step step : kSteps) FRAME_CHECK_HR((this->*step)());
  // Kept out of the table because it takes an argument. It runs last, when the steps above have
  // finished setting their used marks.
  FRAME_CHECK_HR(TranslateNonOutlookFields(default_group_href));
  FRAME_RETURN();
}

// Takes the name parts from the entry, or splits the full name when the entry has none of them,
// and derives the file-under text from the result. Yomi readings come from the entry's own
// elements and not from the split.
HRESULT VContactToOutlook::TranslateNameProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateNameProperties", TRACE_CAT_CONTACT);
  const ContactNamedPropTags& t = *tags_;
  const std::vector<ULONG> removes = contact_translation::NameTags(t);
  const VDataName* name = entry_->name.get();
  const char16_t* title = TextOf(entry_->title.get());
  const char16_t* full = name != nullptr ? TextOf(name->fullName.get()) : nullptr;
  // Only a missing full name falls back to the title; a full name that is present but empty is
  // used as it is.
  const char16_t* display = full != nullptr ? full : title;
  const char16_t* generation = name != nullptr ? TextOf(name->nameSuffix.get()) : nullptr;
  const char16_t* prefix = name != nullptr ? TextOf(name->namePrefix.get()) : nullptr;
  const char16_t* surname = name != nullptr ? TextOf(name->familyName.get()) : nullptr;
  const char16_t* middle = name != nullptr ? TextOf(name->additionalName.get()) : nullptr;
  const char16_t* given = name != nullptr ? TextOf(name->givenName.get()) : nullptr;
  const char16_t* unstructured = nullptr;
  // Declared outside the branch because the parts taken from it are still read when the file-under
  // text is built and the values are set.
  NameSplitter split;
  // One part with text is enough to prevent the split. With only a surname given, for example, the
  // given name stays absent even if the full name contains one, so structured data is not mixed
  // with guessed parts.
  if (name != nullptr && !HasText(generation) && !HasText(prefix) && !HasText(surname) && !HasText(middle) &&
      !HasText(given)) {
    FRAME_CHECK_HR(split.SplitName(full));
    prefix = split.Title();
    given = split.First();
    middle = split.Middle();
    surname = split.Last();
    generation = split.Suffix();
    // Records the text that the parts were split from. It stays null when the entry brought its
    // own parts, so the property tells the two cases apart.
    unstructured = full;
  }
  LONG file_under_id = 0;
  CoTaskMemStringW file_under;
  // Must come after the split, so that the file-under text is built from the same parts that are
  // written to the item.
  FRAME_CHECK_HR(GetFileUnderString(display, given, middle, surname, generation, &file_under_id,
                                    file_under.Receive()));
  PropWriter values;
  values.TextAlways(PR_DISPLAY_NAME_W, display);
  values.TextAlways(PR_SUBJECT_W, title);
  values.Text(ct::PR_NICKNAME_W, TextOf(entry_->nickname.get()));
  values.Text(ct::PR_GENERATION_W, generation);
  values.Text(ct::PR_DISPLAY_NAME_PREFIX_W, prefix);
  values.Text(ct::PR_SURNAME_W, surname);
  values.Text(ct::PR_MIDDLE_NAME_W, middle);
  values.Text(ct::PR_GIVEN_NAME_W, given);
  values.Text(ct::PR_INITIALS_W, TextOf(entry_->initials.get()));
  values.Text(t.PR_CONTACT_YOMI_FIRST_NAME, name != nullptr ? YomiOf(name->givenName.get()) : nullptr);
  values.Text(t.PR_CONTACT_YOMI_LAST_NAME, name != nullptr ? YomiOf(name->familyName.get()) : nullptr);
  values.Text(t.PR_CONTACT_FILE_UNDER, file_under.get());
  values.Text(t.PR_MORVA_CONTACT_UNSTRUCTURED_NAME, unstructured);
  values.Long(t.PR_CONTACT_FILE_UNDER_ID, file_under_id);
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Outlook's company fields are filled from the first organization alone; further ones are neither
// read nor marked used here. Manager, assistant and occupation do not need an organization.
HRESULT VContactToOutlook::TranslateProfessionalProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateProfessionalProperties", TRACE_CAT_CONTACT);
  const ContactNamedPropTags& t = *tags_;
  const std::vector<ULONG> removes = contact_translation::ProfessionalTags(t);
  VDataOrganization* org = entry_->organizations.GetCount() != 0 ? entry_->organizations[0] : nullptr;
  if (org != nullptr) org->used = true;
  const char16_t* manager = nullptr;
  const char16_t* assistant = nullptr;
  FRAME_CHECK_HR(entry_->TryGetManager(&manager));
  FRAME_CHECK_HR(entry_->TryGetAssistant(&assistant));
  PropWriter values;
  // Declared at method level so that the joined title lives until the values are applied.
  CoTaskMemStringW title;
  if (org != nullptr) {
    values.Text(ct::PR_COMPANY_NAME_W, org->GetOrgName());
    values.Text(ct::PR_DEPARTMENT_NAME_W, TextOf(org->orgDepartment.get()));
    values.Text(ct::PR_OFFICE_LOCATION_W, TextOf(org->where.get()));
  }
  values.Text(ct::PR_MANAGER_NAME_W, manager);
  values.Text(ct::PR_ASSISTANT_W, assistant);
  if (org != nullptr) values.Text(t.PR_CONTACT_YOMI_COMPANY_NAME, YomiOf(org->orgName.get()));
  const char16_t* occupation = TextOf(entry_->occupation.get());
  // The organization's description stands in only when the entry has no occupation text at all; an
  // empty occupation text blocks the fallback.
  if (occupation == nullptr && org != nullptr) occupation = TextOf(org->orgDescription.get());
  values.Text(ct::PR_PROFESSION_W, occupation);
  if (org != nullptr) {
    if (HasText(TextOf(org->orgTitle.get()))) {
      // The feed's title may span several lines; JoinLines prepares it for the job title property.
      FRAME_CHECK_HR(JoinLines(TextOf(org->orgTitle.get()), title.Receive()));
      values.Text(ct::PR_TITLE_W, title.get());
    }
    // The name is stored a second time with its rel and primary flag, which have no place in the
    // ordinary company property. Without a name there is nothing to compare them with later, so
    // all three are skipped.
    if (HasText(org->GetOrgName())) {
      values.Text(t.PR_MORVA_CONTACT_ORGANIZATION_NAME, org->GetOrgName());
      values.Text(t.PR_MORVA_CONTACT_ORGANIZATION_TYPE, org->rel.get());
      values.Bool(t.PR_MORVA_CONTACT_ORGANIZATION_IS_PRIMARY, org->is_primary);
    }
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

HRESULT VContactToOutlook::TranslateEventProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateEventProperties", TRACE_CAT_CONTACT);
  const std::vector<ULONG> removes = contact_translation::EventTags();
  PropWriter values;
  if (entry_->birthday) values.Time(ct::PR_BIRTHDAY, entry_->birthday->date);
  FILETIME anniversary{};
  // Three outcomes: a failure ends the step, S_OK brings a date, and another success code means
  // that the entry has no anniversary. Testing for mere success would write the zeroed time.
  const HRESULT found = entry_->TryGetAnniversary(&anniversary);
  FRAME_CHECK_HR(found);
  if (found == S_OK) values.Time(ct::PR_WEDDING_ANNIVERSARY, anniversary);
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Sorts the entry's addresses into Outlook's groups by rel, first come first served, then fills
// the mailing group with a second copy of one of them. Only addresses with a known rel take part.
HRESULT VContactToOutlook::TranslatePostalAdresses() {
  FRAME_BEGIN("VContactToOutlook::TranslatePostalAdresses", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  const ContactNamedPropTags& t = *tags_;
  std::vector<ULONG> removes = AddressTags(t);
  // The mailing id is not part of the address groups' own tags, so it is added here. With no
  // addresses it goes to Apply in this list without a value; with addresses of unknown rels alone
  // it is written as 0.
  removes.push_back(t.PR_CONTACT_POSTAL_ADDRESS_ID);
  PropWriter values;
  if (entry_->postal_addresses.GetCount() == 0) {
    FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
    FRAME_RETURN();
  }
  // The group of each known rel and the mailing id it gives.
  auto group_of = [](uint32_t rel) -> int {
    // Stops before the mailing group, which has no rel of its own and is filled after the sorting.
    // A result of -1 leaves the address out, and also unmarked.
    for (uint32_t g = 0; g < kMailingGroup; ++g) {
      if (kAddressGroups[g].rel == rel) return static_cast<int>(g);
    }
    return -1;
  };
  // The numbering does not follow the rel: 0 gives 1, 2 gives 2, and 1 or any higher rel gives 3.
  auto mailing_id_of = [](uint32_t rel) -> LONG { return rel == 0 ? 1 : rel == 2 ? 2 : 3; };
  VDataPostalAddress* groups[kAddressGroupCount] = {};
  VDataPostalAddress* first_known = nullptr;
  VDataPostalAddress* primary = nullptr;
  for (VDataPostalAddress* address : entry_->postal_addresses) {
    if (address == nullptr) continue;
    const int g = group_of(address->type);
    if (g < 0) continue;
    if (first_known == nullptr) first_known = address;
    // Tested before the group check, so a primary address can become the mailing address even if
    // an earlier one of its rel took the group. With several primaries the last one wins.
    if (address->is_primary) primary = address;
    if (groups[g] == nullptr) {
      groups[g] = address;
      address->used = true;
    }
  }
  // Without a primary the first address of a known rel is used. For a non-primary of rel 0
  // followed by a primary of rel 2, the mailing group gets the second address and the id written
  // is 2.
  groups[kMailingGroup] = primary != nullptr ? primary : first_known;
  // Holds the normalized texts until the values are applied. Appending to a deque does not move
  // its elements, so text holders already in use stay in place as more are added.
  std::deque<CoTaskMemStringW> texts;
  // Used for the street and the formatted address, the parts that can hold several lines. Blank
  // text and a failed normalization both give null, so one bad text does not end the step.
  auto normalized = [&](const SimpleTextElement* element) -> const char16_t* {
    if (element == nullptr || !HasText(element->text.get())) return nullptr;
    texts.emplace_back();
    if (FAILED(NormalizeLineBreaks(element->text.get(), texts.back().Receive()))) return nullptr;
    return texts.back().get();
  };
  // Includes the mailing group, so the chosen address is written under its own rel and again as
  // the mailing address.
  for (uint32_t g = 0; g < kAddressGroupCount; ++g) {
    const VDataPostalAddress* address = groups[g];
    if (address == nullptr) continue;
    const ContactTag* parts = kAddressGroups[g].parts;
    values.Text(parts[kStreet].Resolve(t), normalized(address->street.get()));
    values.Text(parts[kCity].Resolve(t), TextOf(address->city.get()));
    values.Text(parts[kRegion].Resolve(t), TextOf(address->region.get()));
    values.Text(parts[kPostcode].Resolve(t), TextOf(address->postcode.get()));
    values.Text(parts[kPobox].Resolve(t), TextOf(address->pobox.get()));
    values.Text(parts[kCountry].Resolve(t), address->country ? address->country->name.get() : nullptr);
    values.Text(parts[kCountryCode].Resolve(t), address->country ? address->country->code.get() : nullptr);
    values.Text(parts[kNeighborhood].Resolve(t), TextOf(address->neighborhood.get()));
    values.Text(parts[kFormatted].Resolve(t), normalized(address->formattedAddress.get()));
  }
  const VDataPostalAddress* mailing = groups[kMailingGroup];
  values.Long(t.PR_CONTACT_POSTAL_ADDRESS_ID, mailing != nullptr ? mailing_id_of(mailing->type) : 0);
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Places the entry's e-mails into Outlook's slots in order, skipping slots recorded as holes.
// Values kept from Outlook are put back for a slot only while the feed's address still matches the
// one they were kept with; otherwise display name, type and address are made anew.
HRESULT VContactToOutlook::TranslateEmailAddresses() {
  FRAME_BEGIN("VContactToOutlook::TranslateEmailAddresses", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  const ContactNamedPropTags& t = *tags_;
  const std::vector<ULONG> removes = EmailTags(t);
  const VContactExtendedPropertyForMorva* kept = entry_->extended_property.get();
  bool holes[kEmailSlotCount] = {};
  if (kept != nullptr) {
    // Only the first two slots can be holes. Without this record, a contact that uses slot 1 but
    // not slot 0 would have its address shifted down to slot 0.
    FRAME_CHECK_HR(kept->IsEmailHolePresent(0, &holes[0]));
    FRAME_CHECK_HR(kept->IsEmailHolePresent(1, &holes[1]));
  }
  const char16_t* title = TextOf(entry_->title.get());
  PropWriter values;
  uint32_t next = 0;
  // s counts slots and next counts e-mails, and they part at a hole: with slot 0 a hole, the first
  // e-mail goes to slot 1. A null or blank e-mail does consume its slot, so those after it keep
  // their positions.
  for (uint32_t s = 0; s < kEmailSlotCount && next < entry_->emails.GetCount(); ++s) {
    if (holes[s]) continue;
    VDataEmail* email = entry_->emails[next++];
    if (email == nullptr || !HasText(email->address.get())) continue;
    email->used = true;
    const char16_t* address = email->address.get();
    const char16_t* kept_display = nullptr;
    const char16_t* kept_type = nullptr;
    const char16_t* kept_address = nullptr;
    const char16_t* kept_original = nullptr;
    // The kept values describe one particular address. If the address was changed in the feed, all
    // three stay null and the slot is written as a plain SMTP address instead of a new address
    // under an old name.
    if (kept != nullptr && kept->TryGetEmailOriginalDisplayName(s, &kept_original) == S_OK &&
        HasText(kept_original) && WideCompareNoCase(kept_original, address) == 0) {
      FRAME_CHECK_HR(kept->TryGetEmailDisplayName(s, &kept_display));
      FRAME_CHECK_HR(kept->TryGetEmailAddressType(s, &kept_type));
      FRAME_CHECK_HR(kept->TryGetEmailEmailAddress(s, &kept_address));
    }
    CoTaskMemStringW display;
    if (kept_display != nullptr) {
      FRAME_CHECK_HR(display.Assign(kept_display));
    } else {
      // The address is part of the built name, so two slots of one contact can be told apart; a
      // missing title counts as empty text.
      FRAME_CHECK_HR(display.Format(u"%s (%s)", title != nullptr ? title : u"", address));
    }
    const char16_t* type = kept_type;
    // Other kept types pass through unchanged. The service's own type is replaced because Outlook
    // does not know it.
    if (type == nullptr || WideCompareNoCase(type, kServiceAddressType) == 0) type = kSmtpAddressType;
    SBinary entry_id{};
    // The entry id is built from the feed's address with the SMTP type, even where the slot's own
    // type and address come from the kept values.
    FRAME_CHECK_HR(CreateOneOffEntryId(display.get(), kSmtpAddressType, address, &entry_id));
    ScopedArray<BYTE> entry_id_bytes(entry_id.lpb);
    const EmailSlot& slot = kEmailSlots[s];
    values.TextAlways(slot.display_name.Resolve(t), display.get());
    values.TextAlways(slot.address_type.Resolve(t), type);
    values.TextAlways(slot.email_address.Resolve(t), HasText(kept_address) ? kept_address : address);
    values.TextAlways(slot.original_display_name.Resolve(t), address);
    values.TextAlways(slot.kept_address.Resolve(t), address);
    values.Text(slot.kept_type.Resolve(t), email->rel.get());
    values.Bool(slot.kept_primary.Resolve(t), email->is_primary);
    values.Binary(slot.original_entry_id.Resolve(t), entry_id.lpb, entry_id.cb);
    // Bit s stands for e-mail slot s, so slots 0 and 2 together give the value 5.
    address_book_bits_ |= 1u << s;
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Outlook's contact has one instant messaging address, so a single one is chosen: the last primary
// with text, or else the first in the list. If that first one is blank, nothing is chosen, even
// when a later non-primary has text.
HRESULT VContactToOutlook::TranslateIMs() {
  FRAME_BEGIN("VContactToOutlook::TranslateIMs", TRACE_CAT_CONTACT);
  const ContactNamedPropTags& t = *tags_;
  const std::vector<ULONG> removes = contact_translation::ImTags(t);
  VDataIM* chosen = nullptr;
  for (VDataIM* im : entry_->ims) {
    if (im != nullptr && im->is_primary && HasText(im->address.get())) chosen = im;
  }
  if (chosen == nullptr && entry_->ims.GetCount() != 0 && entry_->ims[0] != nullptr &&
      HasText(entry_->ims[0]->address.get())) {
    chosen = entry_->ims[0];
  }
  PropWriter values;
  if (chosen != nullptr) {
    chosen->used = true;
    values.Text(t.PR_CONTACT_INSTANT_MESSAGING_ADDRESS, chosen->address.get());
    // The copy with protocol, type and primary flag is stored only when there is a protocol or a
    // type to remember.
    if (HasText(chosen->protocol.get()) || HasText(chosen->rel.get())) {
      values.Text(t.PR_MORVA_CONTACT_IM_ADDRESS, chosen->address.get());
      values.Bool(t.PR_MORVA_CONTACT_IM_IS_PRIMARY, chosen->is_primary);
      values.Text(t.PR_MORVA_CONTACT_IM_PROTOCOL, chosen->protocol.get());
      values.Text(t.PR_MORVA_CONTACT_IM_TYPE, chosen->rel.get());
    }
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Assigns numbers to the table's rows by type. Several rows may share a rel, and numbers of that
// type fill them in table order; with two such rows, a third number finds none free and is left
// unmarked.
HRESULT VContactToOutlook::TranslatePhoneNumbers() {
  FRAME_BEGIN("VContactToOutlook::TranslatePhoneNumbers", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  const ContactNamedPropTags& t = *tags_;
  const std::vector<ULONG> removes = PhoneTags(t);
  bool claimed[kPhoneRowCount] = {};
  PropWriter values;
  for (VDataPhoneNumber* phone : entry_->phone_numbers) {
    if (phone == nullptr) continue;
    for (uint32_t r = 0; r < kPhoneRowCount; ++r) {
      if (kPhoneRows[r].rel != phone->type) continue;
      // Fax slots count for the address book whether or not they are written.
      if (kPhoneRows[r].address_book_bit >= 0) address_book_bits_ |= 1u << kPhoneRows[r].address_book_bit;
      // Moves on to the next row of the same rel instead of giving up, which is what lets a second
      // number of one type find a place.
      if (claimed[r]) continue;
      // Claimed before the text is tested, so a blank number uses up its row as well and a later
      // number of that type goes to the next one.
      claimed[r] = true;
      if (HasText(phone->number.get())) {
        values.Text(kPhoneRows[r].tag.Resolve(t), phone->number.get());
        phone->used = true;
      }
      break;
    }
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, kPhoneRowCount));
  FRAME_RETURN();
}

// Walks one table whose rows name a target tag and a source in the entry. The switch fetches the
// text, and the code behind it does the checking and storing for the rows alike; children are the
// exception and are stored inside the switch.
HRESULT VContactToOutlook::TranslateOtherProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateOtherProperties", TRACE_CAT_CONTACT);
  using namespace contact_translation;
  const ContactNamedPropTags& t = *tags_;
  // The main tags go to Apply in a pass of their own with no values, before the second pass below
  // brings the values together with the kept tags.
  FRAME_CHECK_HR(PropWriter().Apply(item_.get(), OtherTags(t), 0));
  const std::vector<ULONG> kept_removes = OtherKeptTags(t);
  PropWriter values;
  // Carries the business home page over to the kHtml row, so in kOtherRows the business row has to
  // stand before the kHtml row; the other way round, the latter would find null.
  const char16_t* business_href = nullptr;
  for (const OtherRow& row : kOtherRows) {
    const ULONG tag = row.tag.Resolve(t);
    // Reset for each row. A lookup that succeeds without finding anything leaves them null, and
    // the row then ends at the HasText test.
    const char16_t* text = nullptr;
    bool primary = false;
    VContactExternalId* id = nullptr;
    VContactLink* link = nullptr;
    HRESULT hr = S_OK;
    switch (row.kind) {
      case OtherKind::kHobby: text = TextOf(entry_->hobby.get()); break;
      case OtherKind::kSpouse: hr = entry_->TryGetSpouseName(&text); break;
      case OtherKind::kLanguage: text = entry_->language ? entry_->language->label.get() : nullptr; break;
      case OtherKind::kLocation: text = TextOf(entry_->where.get()); break;
      case OtherKind::kOrgId: hr = entry_->TryGetOrgIdNumber(&id); break;
      case OtherKind::kCustomerId: hr = entry_->TryGetCustomerId(&id); break;
      case OtherKind::kFreeBusy: hr = entry_->TryGetFreeBusyLocation(&link); break;
      case OtherKind::kAccount: hr = entry_->TryGetAccount(&id); break;
      case OtherKind::kReferredBy: hr = entry_->TryGetReferredByName(&text); break;
      case OtherKind::kNetworkName: hr = entry_->TryGetComputerNetworkName(&id); break;
      case OtherKind::kChildren: {
        const char16_t* const* names = nullptr;
        uint32_t count = 0;
        hr = entry_->TryGetChildrensNames(&names, &count);
        FRAME_CHECK_HR(hr);
        std::vector<std::u16string> children;
        for (uint32_t i = 0; hr == S_OK && i < count; ++i) {
          if (HasText(names[i])) children.emplace_back(names[i]);
        }
        if (!children.empty()) values.TextList(tag, children);
        // Leaves the switch and the rest of the row at once, since a list of names does not fit
        // the single-text handling below. Blank names have been dropped, and a list with none left
        // is not written.
        continue;
      }
      case OtherKind::kBilling: text = TextOf(entry_->billingInformation.get()); break;
      case OtherKind::kMileage: text = TextOf(entry_->mileage.get()); break;
      case OtherKind::kFtp: hr = entry_->TryGetFtpSite(&link); break;
      case OtherKind::kBusinessHomePage: hr = entry_->TryGetBusinessWebsite(&link); break;
      case OtherKind::kPersonalHomePage: hr = entry_->TryGetPersonalWebsite(&link); break;
      case OtherKind::kHtml: text = business_href; break;
    }
    FRAME_CHECK_HR(hr);
    if (id != nullptr) {
      text = id->value.get();
      primary = id->is_primary;
    }
    if (link != nullptr) {
      text = link->href.get();
      primary = link->is_primary;
    }
    if (!HasText(text)) continue;
    values.Text(tag, text);
    // Only some rows have a kept copy. It holds the same text as the main property, so a later
    // comparison can tell whether the Outlook value was changed, and the primary flag beside it.
    if (row.kept_string.named != nullptr) {
      values.Text(row.kept_string.Resolve(t), text);
      values.Bool(row.kept_primary.Resolve(t), primary);
    }
    if (row.kind == OtherKind::kBusinessHomePage && link != nullptr) {
      business_href = text;
      // A link is described by its rel or, failing that, by its label. The flag records which of
      // the two was stored, because the text alone would not show it.
      const bool is_label = !HasText(link->rel.get());
      values.Text(t.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN, is_label ? link->label.get() : link->rel.get());
      values.Bool(t.PR_MORVA_CONTACT_BUSINESS_HOME_PAGE_ORIGIN_IS_LABEL, is_label);
    }
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), kept_removes, OtherTags(t).size() + kept_removes.size()));
  FRAME_RETURN();
}

// Turns positions in the feed's word lists into Outlook numbers. A position equal to the list's
// count stands for unknown and sets no value; a larger one ends the step with E_FAIL.
HRESULT VContactToOutlook::TranslateEnumProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateEnumProperties", TRACE_CAT_CONTACT);
  const std::vector<ULONG> removes = contact_translation::EnumTags();
  PropWriter values;
  // A stored value past the list's "unknown" never comes from parsing.
  if (entry_->gender) {
    const uint32_t value = entry_->gender->value;
    if (value > kVContactGenderWords.count) FRAME_FAIL(E_FAIL);
    // Shifted up by one: position 0 is written as 1, which keeps 0 free.
    if (value < kVContactGenderWords.count) values.Short(ct::PR_GENDER, static_cast<short>(value + 1));
  }
  if (entry_->priority) {
    const uint32_t value = entry_->priority->value;
    if (value > kVContactPriorityWords.count) FRAME_FAIL(E_FAIL);
    // Shifted down by one, so positions 0, 1 and 2 become -1, 0 and 1, the range of MAPI
    // priorities. The cast to LONG comes before the subtraction because an unsigned 0 would wrap
    // round.
    if (value < kVContactPriorityWords.count) values.Long(ct::PR_PRIORITY, static_cast<LONG>(value) - 1);
  }
  if (entry_->sensitivity) {
    const uint32_t value = entry_->sensitivity->value;
    if (value > kVContactSensitivityWords.count) FRAME_FAIL(E_FAIL);
    // Written without a shift, so the order of the feed's word list must match Outlook's
    // numbering.
    if (value < kVContactSensitivityWords.count) values.Long(ct::PR_SENSITIVITY, static_cast<LONG>(value));
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

HRESULT VContactToOutlook::TranslateUserFieldProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateUserFieldProperties", TRACE_CAT_CONTACT);
  const std::vector<ULONG> removes = contact_translation::UserFieldTags(*tags_);
  PropWriter values;
  // Field i belongs to the tag at position i, so the order of UserFieldTags matters. The walk ends
  // at the first null field, and fields after it are not written.
  for (uint32_t i = 0; i < removes.size() && entry_->UserField(i) != nullptr; ++i) {
    values.Text(removes[i], entry_->UserField(i));
  }
  FRAME_CHECK_HR(values.Apply(item_.get(), removes, removes.size()));
  FRAME_RETURN();
}

// Replaces the contact's picture as a whole: the old attachment goes first, then a new one is made
// if there is a picture. Pictures are not compared, so an unchanged one is written again too.
HRESULT VContactToOutlook::TranslatePhoto() {
  FRAME_BEGIN("VContactToOutlook::TranslatePhoto", TRACE_CAT_CONTACT);
  bool found = false;
  ULONG number = 0;
  FRAME_CHECK_HR(TryFindPhotoAttach(item_.get(), tags_->PR_CONTACT_HAS_PICTURE, &found, &number));
  // Without this an item translated twice would collect a second picture attachment.
  if (found) FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(), item_->DeleteAttach(number, 0, nullptr, 0)));
  // Set before the early return, so that with a null picture the item loses both the attachment
  // and the flag that announces it.
  FRAME_CHECK_HR(SetPropertyBool(item_.get(), tags_->PR_CONTACT_HAS_PICTURE, static_cast<bool>(picture_)));
  if (!picture_) FRAME_RETURN();
  ULONG created_number = 0;
  RefPtr<IAttach> attach;
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, item_.get(), item_->CreateAttach(&IID_IAttachment, 0, &created_number, attach.Receive())));
  // Marks the attachment as the contact's photo, which sets it apart from an ordinary image file
  // attached to the contact.
  FRAME_CHECK_HR(SetPropertyBool(attach.get(), ct::PR_ATTACHMENT_CONTACTPHOTO, true));
  void* raw = nullptr;
  FRAME_CHECK_HR(ReportExtendedError(
      &frame_, attach.get(),
      attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &raw)));
  RefPtr<MemoryStream> data(static_cast<MemoryStream*>(raw));
  StreamStat stat{};
  FRAME_CHECK_HR(picture_->Stat(&stat, STATFLAG_NONAME));
  // The stream is shared with the caller and may have been read already; copying starts at the
  // current position, so it has to be rewound to get all of stat.size bytes.
  FRAME_CHECK_HR(picture_->Seek(0, STREAM_SEEK_SET, nullptr));
  FRAME_CHECK_HR(picture_->CopyTo(data.get(), stat.size, nullptr, nullptr));
  FRAME_CHECK_HR(data->Commit(0));
  PropWriter values;
  values.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  values.Text(PR_DISPLAY_NAME_W, kContactPictureName);
  values.Text(ct::PR_ATTACH_LONG_FILENAME_W, kContactPictureName);
  values.Text(ct::PR_ATTACH_EXTENSION_W, u".jpg");
  values.Long(ct::PR_ATTACHMENT_FLAGS, 0);
  values.Bool(ct::PR_ATTACHMENT_HIDDEN, false);
  values.Long(ct::PR_ATTACHMENT_LINKID, 0);
  FRAME_CHECK_HR(values.Apply(attach.get(), {}, 7));
  // In MAPI an attachment has to be saved itself before the message is saved, or the new
  // attachment is lost.
  FRAME_CHECK_HR(SaveObjectChanges(attach.get(), 0));
  FRAME_RETURN();
}

// Writes the entry's notes into the body unless that could destroy text that exists only in
// Outlook. A body is kept if it has real content and the truncation flag is absent or true. With
// the flag present and false, the feed had the full notes and its text replaces the body.
HRESULT VContactToOutlook::TranslateContent() {
  FRAME_BEGIN("VContactToOutlook::TranslateContent", TRACE_CAT_CONTACT);
  void* raw = nullptr;
  const HRESULT opened = item_->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &raw);
  bool has_body = false;
  bool only_line_break = false;
  // A missing body is normal, for instance on a newly created item, and leaves has_body false;
  // other failures end the step.
  if (opened != MAPI_E_NOT_FOUND) {
    FRAME_CHECK_HR(ReportExtendedError(&frame_, item_.get(), opened));
    RefPtr<MemoryStream> stream(static_cast<MemoryStream*>(raw));
    BYTE* bytes = nullptr;
    uint32_t size = 0;
    FRAME_CHECK_HR(GetBytesFromStream(stream.get(), 64000, true, &bytes, &size, nullptr));
    ScopedArray<BYTE> held(bytes);
    has_body = true;
    // A body of one bare line break counts as empty, so it does not keep the feed's notes out.
    only_line_break = std::u16string_view(reinterpret_cast<const char16_t*>(bytes)) == u"\r\n";
  }
  bool found = false;
  bool truncated = false;
  // An absent flag and a false one must stay distinct: absent protects an existing body, false
  // allows it to be replaced.
  FRAME_CHECK_HR(GetPropertyBool(item_.get(), tags_->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, &found, &truncated));
  // Notes that were cut on the way up, or that no upload of ours knew, stay.
  if ((!found || truncated) && has_body && !only_line_break) FRAME_RETURN();
  FRAME_CHECK_HR(SetPropertyStringEmpty(item_.get(), PR_BODY_W, TextOf(entry_->content.get())));
  // Body and feed now hold the same notes, so the flag is stored as false. That also makes it
  // present, which lets the next download replace the body.
  FRAME_CHECK_HR(SetPropertyBool(item_.get(), tags_->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, false));
  FRAME_RETURN();
}

// Publishes which e-mail and fax slots are in use, once as a list of slot numbers and once as a
// bit mask. Bits 0 and 2, for example, give the list 0, 2 and the mask 5. It relies on the e-mail
// and phone steps having run on the same translator.
HRESULT VContactToOutlook::TranslateAddressBookProviderProperties() {
  FRAME_BEGIN("VContactToOutlook::TranslateAddressBookProviderProperties", TRACE_CAT_CONTACT);
  PropWriter values;
  // With no bits set the list is left out, while the mask is still written as 0.
  if (address_book_bits_ != 0) {
    std::vector<LONG> slots;
    // Covers bits 0 to 5; an address book bit above 5 in the phone table would reach the mask but
    // not the list.
    for (LONG bit = 0; bit <= 5; ++bit) {
      if ((address_book_bits_ & (1u << bit)) != 0) slots.push_back(bit);
    }
    values.LongList(tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_EMAIL_LIST, slots);
  }
  values.Long(tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_ARRAY_TYPE, static_cast<LONG>(address_book_bits_));
  FRAME_CHECK_HR(values.Apply(item_.get(), {}, 2));
  FRAME_RETURN();
}
