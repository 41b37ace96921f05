// The property tables both directions of the feed-contact translation walk:
// which Outlook property holds which feed field, with its kept service
// values. Upload (outlook_to_vcontact) reads them, download
// (vcontact_to_outlook) writes them; sharing one table keeps the two
// directions from drifting apart. Also the property reader and writer the
// steps use: one GetProps per group read, one DeleteProps and one SetProps
// per group written.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mapi/objects/mapi_types.h"
#include "mapi_utilities/mapi_defines.h"
#include "mapi_utilities/mapi_helpers.h"
#include "platform/hresult.h"

class IMAPIProp;
class VContact;
class VContactExternalId;
class VContactLink;

namespace contact_translation {

// A tag fixed by Outlook, or one resolved per store in the contact tags.
struct ContactTag {
  ULONG fixed = 0;
  ULONG ContactNamedPropTags::*named = nullptr;

  ULONG Resolve(const ContactNamedPropTags& tags) const { return named != nullptr ? tags.*named : fixed; }
};
constexpr ContactTag Fixed(ULONG tag) { return ContactTag{tag, nullptr}; }
constexpr ContactTag Named(ULONG ContactNamedPropTags::*member) { return ContactTag{0, member}; }

// ---- Phone numbers: 19 properties, each one rel of the feed ------------------

struct PhoneRow {
  ContactTag tag;
  uint32_t rel;               // index in the phone word list
  int32_t address_book_bit;  // -1 for none
};
inline constexpr uint32_t kPhoneRowCount = 19;
extern const PhoneRow kPhoneRows[kPhoneRowCount];

// ---- Postal addresses: four groups of nine -------------------------------------

enum AddressPart : uint32_t {
  kStreet, kCity, kRegion, kPostcode, kPobox, kCountry, kCountryCode, kNeighborhood, kFormatted, kAddressPartCount
};
struct AddressGroup {
  ContactTag parts[kAddressPartCount];
  uint32_t rel;  // index in the postal word list
};
// Work, home, other, mailing.
inline constexpr uint32_t kAddressGroupCount = 4;
inline constexpr uint32_t kMailingGroup = 3;
extern const AddressGroup kAddressGroups[kAddressGroupCount];

// ---- E-mail slots ------------------------------------------------------------------

struct EmailSlot {
  ContactTag display_name;
  ContactTag address_type;
  ContactTag email_address;
  ContactTag original_display_name;
  ContactTag original_entry_id;
  ContactTag kept_address;
  ContactTag kept_type;
  ContactTag kept_primary;
};
inline constexpr uint32_t kEmailSlotCount = 3;
extern const EmailSlot kEmailSlots[kEmailSlotCount];

// ---- Single fields with kept primary flags ----------------------------------------

// How a field of the other-properties step reaches the entry and back.
enum class OtherKind {
  kHobby, kSpouse, kLanguage, kLocation, kOrgId, kCustomerId, kFreeBusy, kAccount, kReferredBy, kNetworkName,
  kChildren, kBilling, kMileage, kFtp, kBusinessHomePage, kPersonalHomePage, kHtml
};
struct OtherRow {
  ContactTag tag;
  OtherKind kind;
  ContactTag kept_string;   // 0: none
  ContactTag kept_primary;  // 0: none
};
inline constexpr uint32_t kOtherRowCount = 17;
extern const OtherRow kOtherRows[kOtherRowCount];

// The 18 kept values of the other-properties step, in pairs, then the
// business home page's origin and origin-is-label.
std::vector<ULONG> OtherKeptTags(const ContactNamedPropTags& tags);

// ---- The other steps' property lists ---------------------------------------------

// Names: display name, nickname, generation, prefix, surname, middle name,
// given name, initials, the two yomi names, subject, file-as text, file-as
// id and the kept unstructured name.
std::vector<ULONG> NameTags(const ContactNamedPropTags& tags);
// Company, department, office, manager, assistant, yomi company, profession,
// title and the three kept organization values.
std::vector<ULONG> ProfessionalTags(const ContactNamedPropTags& tags);
std::vector<ULONG> EventTags();
// The 36 address properties, group after group in part order.
std::vector<ULONG> AddressTags(const ContactNamedPropTags& tags);
// The eight properties of each e-mail slot, slot after slot in slot order.
std::vector<ULONG> EmailTags(const ContactNamedPropTags& tags);
// The IM address and its four kept values (address, protocol, type, primary).
std::vector<ULONG> ImTags(const ContactNamedPropTags& tags);
// The 19 numbers, then the kept primary string and primary tag.
std::vector<ULONG> PhoneTags(const ContactNamedPropTags& tags);
std::vector<ULONG> OtherTags(const ContactNamedPropTags& tags);
std::vector<ULONG> EnumTags();
std::vector<ULONG> UserFieldTags(const ContactNamedPropTags& tags);

// ---- Reading and writing --------------------------------------------------------------

// One GetProps of a list of tags; values looked up by tag. A missing value or
// one of another type counts as absent.
class PropReader {
 public:
  // E_FAIL when the store answers another number of values than asked.
  HRESULT Read(IMAPIProp* item, const std::vector<ULONG>& tags);
  const SPropValue* Value(ULONG tag) const;
  // Null when absent.
  const char16_t* Text(ULONG tag) const;
  bool Long(ULONG tag, LONG* value) const;
  bool Short(ULONG tag, short* value) const;
  bool Bool(ULONG tag, bool* value) const;
  bool Time(ULONG tag, FILETIME* value) const;

 private:
  std::vector<ULONG> tags_;
  MAPIBufferPtr values_;
  ULONG count_ = 0;
};

// Values collected for one SetProps; texts are copied.
class PropWriter {
 public:
  // Written when not null and not empty.
  void Text(ULONG tag, const char16_t* text);
  // Written always (null as the empty text).
  void TextAlways(ULONG tag, const char16_t* text);
  void Long(ULONG tag, LONG value);
  void Short(ULONG tag, short value);
  void Bool(ULONG tag, bool value);
  void Time(ULONG tag, const FILETIME& value);
  void Binary(ULONG tag, const BYTE* bytes, ULONG count);
  void LongList(ULONG tag, const std::vector<LONG>& values);
  void TextList(ULONG tag, const std::vector<std::u16string>& values);
  size_t Count() const { return values_.size(); }

  // DeleteProps of the removed list (when not empty), then one SetProps of
  // what was collected (none when nothing was). E_FAIL before anything is
  // changed when more values were collected than the list holds.
  HRESULT Apply(IMAPIProp* item, const std::vector<ULONG>& removes, size_t limit);

 private:
  std::vector<SPropValue> values_;
  std::deque<std::u16string> texts_;
  std::deque<std::vector<BYTE>> bytes_;
  std::deque<std::vector<LONG>> longs_;
  std::deque<std::vector<char16_t*>> lists_;
};

// Texts equal ignoring case, two absent or empty texts equal too.
bool SameText(const char16_t* a, const char16_t* b);
// Not null and not empty.
inline bool HasText(const char16_t* text) { return text != nullptr && text[0] != 0; }

}  // namespace contact_translation
