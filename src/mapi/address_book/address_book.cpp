/*
 * Serves the MAPI address book of one profile: contacts folders registered in the profile database
 * and, when the logon has an organization, a global list of its mailboxes. Entry ids tie the parts
 * together: AddressBook::Rows builds table rows whose ids AddressBook::Open later parses to create
 * the matching object. Containers keep only their kind, registration and item, and ask the shared
 * AddressBook for rows each time a table is requested. Init must succeed before other use, because
 * the contacts ids contain the instance it loads. Saving a new contacts entry goes back through
 * Register into the profile.
 */
#include "mapi/address_book/address_book.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "mapi/local_store/local_table.h"
#include "mapi/objects/map_prop.h"
#include "mapi/exports/mapi_exports.h"
#include "mapi/objects/mapi_memory.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi/exports/mapi_trace.h"
#include "mapi/mime/mime_tags.h"
#include "mapi/profile/profile_database.h"
#include "mapi/profile/profile_interfaces.h"
#include "mapi/objects/prop_object.h"
#include "platform/code_page.h"
#include "platform/guid.h"

const uint8_t kContabSection[16] = {0x76, 0x78, 0x63, 0x6F, 0x6E, 0x74, 0x61, 0x62,
                                    0x2D, 0x73, 0x65, 0x63, 0x74, 0x69, 0x6F, 0x6E};

namespace {

constexpr unsigned kAnsiCodePage = 1252;
constexpr uint8_t kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                    0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr uint8_t kExchangeAbUid[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                        0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};
constexpr uint8_t kContabUid[16] = {0xFD, 0x42, 0xAA, 0x0A, 0x18, 0xC7, 0x1A, 0x10,
                                    0xE8, 0x85, 0x0B, 0x65, 0x1C, 0x24, 0x00, 0x00};
// The contacts properties (PSETID_Address).
constexpr GUID kAddressPropertySet = {0x00062004, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// One row per e-mail slot; the columns are display name, address type and address, the order in
// which ContactRows reads them.
constexpr LONG kEmailSlots[3][3] = {{0x8080, 0x8082, 0x8083}, {0x8090, 0x8092, 0x8093}, {0x80A0, 0x80A2, 0x80A3}};
constexpr LONG kOneOffMembers = 0x8054;
// The members as wrapped entry ids, in the same order as the one-off ids:
// flags, this provider id, a type byte, then the member's own entry id.
constexpr LONG kWrappedMembers = 0x8055;
constexpr uint8_t kWrappedEntryUid[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11,
                                          0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
// The type byte is therefore at offset 20 and the member's own entry id starts at offset 21.
constexpr size_t kWrappedHeader = 4 + 16 + 1;
// The type byte's low four bits: what the wrapped id stands for.
constexpr uint8_t kWrappedContact = 0x03;
constexpr uint8_t kWrappedList = 0x04;

// Exchange address-book entry id types; the global list is a container.
constexpr uint32_t kExchangeMailUser = 0;
constexpr uint32_t kExchangeContainer = 0x100;
// Contacts-address-book entry ids: flags, the contab UID, the kind, the
// profile's contab instance, then per kind the registration, the e-mail slot
// and the item's entry id.
enum ContabKind : uint32_t { kContabRoot = 0, kContabFolder = 1, kContabUser = 2, kContabList = 3 };
// 40 bytes: the uid is at offset 4, the kind at 20 and the instance at 24. For every kind but the
// root a 16-byte registration uid follows at offset 40.
constexpr size_t kContabHeader = 4 + 16 + 4 + 16;
// The contab section: the profile's contab instance and the registrations.
constexpr ULONG PR_CONTAB_INSTANCE = PROP_TAG(PT_BINARY, 0x6620);
// Each value in the list is a 16-byte uid that is also the key of the profile section holding that
// registration's properties.
constexpr ULONG PR_CONTAB_REGISTRATIONS = PROP_TAG(PT_MV_BINARY, 0x6621);

// Guards the read-then-write sequences on the contab section in Init and Register. It is shared by
// all address books of the process, since two of them can have the same profile open.
std::mutex g_registration_lock;

std::string Bytes(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }
// Writes the lowest byte first whatever the machine's byte order: 0x100 becomes the bytes 00 01 00
// 00. ReadU32 is the inverse.
std::string U32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// The caller must have checked that at least four bytes are present from this offset; there is no
// range check here.
uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}
// The uid follows four flag bytes, so an id shorter than 20 bytes never matches.
bool HasUid(const std::string& bytes, const uint8_t* uid) {
  return bytes.size() >= 20 && std::memcmp(bytes.data() + 4, uid, 16) == 0;
}

// The fixed part is 28 bytes: four zero flag bytes, the uid, a version of 1 and the type. The name
// and one zero byte follow, so the name "/" gives an id of 30 bytes. A name that Windows-1252
// conversion rejects is stored as its UTF-8 bytes.
std::string ExchangeAbId(uint32_t type, const std::string& dn) {
  std::u16string wide = Utf8ToUtf16(dn);
  std::string narrow;
  if (FAILED(Utf16ToCodePage(kAnsiCodePage, wide, &narrow))) narrow = dn;
  return std::string(4, '\0') + Bytes(kExchangeAbUid, 16) + U32(1) + U32(type) + narrow + std::string(1, '\0');
}

// The three texts of a one-off entry id: UTF-16 with MAPI_ONE_OFF_UNICODE in
// its flags, else 8-bit text in Windows-1252.
bool ReadOneOff(const std::string& bytes, std::string texts[3]) {
  // Ids with the Exchange uid are accepted as well, so a caller that tells the two apart has to
  // look for a real Exchange id first, as Open does.
  if (bytes.size() <= 24 || (!HasUid(bytes, kOneOffUid) && !HasUid(bytes, kExchangeAbUid))) return false;
  // The flags are the upper half of the four bytes at offset 20, so this tests the top bit of the
  // byte at offset 23.
  const bool unicode = ((ReadU32(bytes, 20) >> 16) & 0x8000) != 0;
  size_t at = 24;
  for (int i = 0; i < 3; ++i) {
    if (unicode) {
      std::u16string text;
      for (;; at += 2) {
        // The bytes ran out before the zero unit that ends the text, so the id is malformed.
        if (at + 1 >= bytes.size()) return false;
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[at]) |
                                                    (static_cast<uint8_t>(bytes[at + 1]) << 8));
        if (unit == 0) break;
        text.push_back(unit);
      }
      at += 2;
      texts[i] = Utf16ToUtf8(text);
    } else {
      const size_t end = bytes.find('\0', at);
      if (end == std::string::npos) return false;
      std::u16string text;
      if (FAILED(CodePageToUtf16(kAnsiCodePage, std::string_view(bytes).substr(at, end - at), &text))) return false;
      texts[i] = Utf16ToUtf8(text);
      at = end + 1;
    }
  }
  // Bytes left after the third text make the id invalid too, which keeps other formats that merely
  // begin alike from passing.
  return at == bytes.size();
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A mail user's properties from its address.
PropMap MailUserProps(const std::string& entry_id, const std::string& name, const std::string& type,
                      const std::string& address) {
  PropMap props;
  props[PROP_ID(PR_ENTRYID)] = MakeBinary(entry_id);
  props[PROP_ID(PR_RECORD_KEY)] = MakeBinary(entry_id);
  props[PROP_ID(PR_INSTANCE_KEY)] = MakeBinary(entry_id);
  props[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_MAILUSER);
  props[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_MAILUSER);
  props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(name);
  props[PROP_ID(PR_ADDRTYPE_W)] = MakeUnicode(type);
  props[PROP_ID(PR_EMAIL_ADDRESS_W)] = MakeUnicode(address);
  // Type and address are put in upper case so that spellings differing only in ASCII case get the
  // same key: type "ex" with address "/o=lab" gives "EX:/O=LAB" and a closing zero byte.
  props[PROP_ID(PR_SEARCH_KEY)] = MakeBinary(Upper(type) + ":" + Upper(address) + std::string(1, '\0'));
  if (Upper(type) == "SMTP") props[PROP_ID(PR_SMTP_ADDRESS_W)] = MakeUnicode(address);
  return props;
}

// A missing property, one of another type and an empty text all come back as an empty string, so
// callers cannot tell them apart. BinaryOf works the same way.
std::string TextOf(const PropMap& props, ULONG tag) {
  const auto found = props.find(PROP_ID(tag));
  if (found == props.end() || !IsStringType(found->second.type) || found->second.blobs.empty()) return std::string();
  return found->second.blobs[0];
}
std::string BinaryOf(const PropMap& props, ULONG tag) {
  const auto found = props.find(PROP_ID(tag));
  if (found == props.end() || found->second.type != PT_BINARY || found->second.blobs.empty()) return std::string();
  return found->second.blobs[0];
}

using Rows = std::vector<std::pair<int64_t, PropMap>>;
// The row's key is its position, which is unique as long as rows are only appended, as they are
// here.
void AddRow(Rows* rows, PropMap props) { rows->emplace_back(static_cast<int64_t>(rows->size()), std::move(props)); }

const std::vector<ULONG> kHierarchyColumns = {PR_ENTRYID,        PR_DISPLAY_NAME_W,  PR_DISPLAY_TYPE, PR_OBJECT_TYPE,
                                              PR_AB_PROVIDER_ID, PR_CONTAINER_FLAGS, PR_INSTANCE_KEY};
const std::vector<ULONG> kContentsColumns = {PR_ENTRYID,        PR_DISPLAY_NAME_W, PR_ADDRTYPE_W,
                                             PR_EMAIL_ADDRESS_W, PR_SMTP_ADDRESS_W, PR_ACCOUNT_W,
                                             PR_DISPLAY_TYPE,    PR_OBJECT_TYPE,    PR_ORIGINAL_ENTRYID,
                                             PR_INSTANCE_KEY};

// Hands out the same Interface pointer for whichever id matched, so the list may name only that
// interface and its bases. The caller receives a reference of its own; on failure the out pointer
// is null.
template <typename Interface>
HRESULT Answer(Interface* self, REFIID iid, std::initializer_list<const IID*> own, void** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  for (const IID* candidate : own) {
    if (iid == *candidate) {
      self->AddRef();
      *out = self;
      return S_OK;
    }
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

class MailUser : public MapProp<IMailUser> {
 public:
  using MapProp::MapProp;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return Answer<IMailUser>(this, iid, {&IID_IMailUser, &IID_IMAPIProp, &IID_IUnknown}, out);
  }
};

class AddressBook;

enum class ContainerKind { kRoot, kGlobalList, kContabRoot, kContabFolder, kDistList };

// One class serves every container kind. It implements IDistList, which derives from IABContainer,
// and QueryInterface admits to IDistList only for a distribution list; what the tables hold is
// decided by kind_ in AddressBook::Rows.
class Container : public MapProp<IDistList> {
 public:
  Container(AddressBook* book, ContainerKind kind, PropMap props, std::string registration, std::string item);
  ~Container() override;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (kind_ == ContainerKind::kDistList) {
      return Answer<IDistList>(this, iid,
                               {&IID_IDistList, &IID_IABContainer, &IID_IMAPIContainer, &IID_IMAPIProp, &IID_IUnknown},
                               out);
    }
    return Answer<IDistList>(this, iid, {&IID_IABContainer, &IID_IMAPIContainer, &IID_IMAPIProp, &IID_IUnknown},
                             out);
  }
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override;
  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override;
  HRESULT CreateEntry(ULONG cb, const ENTRYID* template_id, ULONG flags, IMAPIProp** entry) override;

 private:
  AddressBook* book_;  // holds a reference
  ContainerKind kind_;
  // The registration uid, set for a contacts folder or a distribution list and empty for the other
  // kinds.
  std::string registration_;
  // The distribution list's entry id in its store; empty for every other kind.
  std::string item_;
};

// A new registration of the contacts address book, kept at SaveChanges.
class ContabEntry : public MapProp<IMAPIProp> {
 public:
  explicit ContabEntry(AddressBook* book);
  ~ContabEntry() override;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return Answer<IMAPIProp>(this, iid, {&IID_IMAPIProp, &IID_IUnknown}, out);
  }

 protected:
  HRESULT Save(const PropMap& props) override;

 private:
  // Holds a reference, taken in the constructor and released in the destructor, so the book
  // outlives an entry that has yet to be saved.
  AddressBook* book_;
};

// The book itself and the one place that reads the profile, the stores and the mailbox list.
// Containers and new entries hold references to it and call back into it, so it lives until the
// last of them is released.
class AddressBook : public MapProp<IAddrBook> {
 public:
  AddressBook(IMAPISession* session, std::shared_ptr<ProfileDatabase> database, std::string profile,
              ExchangeLogon logon)
      : MapProp(PropMap()), session_(session), database_(std::move(database)), profile_(std::move(profile)),
        logon_(std::move(logon)) {
    // RefPtr takes over a reference instead of adding one, so the reference it will release has to
    // be added here.
    session->AddRef();
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return Answer<IAddrBook>(this, iid, {&IID_IAddrBook, &IID_IMAPIProp, &IID_IUnknown}, out);
  }

  // The profile's contab instance, made on first use.
  HRESULT Init() {
    // Held over both the read and the write: otherwise two books opened together could each make
    // an instance, and ids built with the one that was overwritten would no longer open.
    std::lock_guard<std::mutex> guard(g_registration_lock);
    PropMap section;
    HRESULT hr = database_->ReadSection(profile_, Bytes(kContabSection, 16), &section);
    if (FAILED(hr)) return hr;
    instance_ = BinaryOf(section, PR_CONTAB_INSTANCE);
    // Ids have exactly 16 bytes of room for the instance, so a stored value of another length
    // counts as missing and is replaced.
    if (instance_.size() == 16) return S_OK;
    GUID guid{};
    if (FAILED(hr = CoCreateGuid(&guid))) return hr;
    uint8_t bytes[16];
    GuidToBytes(guid, bytes);
    instance_ = Bytes(bytes, 16);
    PropMap changed;
    changed[PROP_ID(PR_CONTAB_INSTANCE)] = MakeBinary(instance_);
    return database_->WriteSection(profile_, Bytes(kContabSection, 16), changed, {});
  }

  HRESULT OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID*, ULONG, ULONG* object_type,
                    IUnknown** out) override {
    if (object_type != nullptr) *object_type = 0;
    if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // A null id of size zero is allowed and opens the root container.
    if (cb > 0 && entry_id == nullptr) return MAPI_E_INVALID_PARAMETER;
    // The results go to locals first, so after a failure the caller sees the zero type and null
    // object set above.
    ULONG type = 0;
    IUnknown* object = nullptr;
    const HRESULT hr = Open(std::string(reinterpret_cast<const char*>(entry_id), cb), &type, &object);
    if (FAILED(hr)) return hr;
    if (object_type != nullptr) *object_type = type;
    *out = object;
    return S_OK;
  }

  HRESULT Rows(ContainerKind kind, bool hierarchy, const std::string& registration, const std::string& item,
               ::Rows* rows);
  HRESULT Register(const PropMap& props);

 private:
  // The tail depends on the kind: nothing for the root, the registration uid for a folder, the
  // registration, slot number and contact entry id for a user, and the registration and item entry
  // id for a list. Open takes the ids apart by the same offsets, so both must change together.
  std::string ContabId(ContabKind kind, const std::string& tail = std::string()) const {
    return std::string(4, '\0') + Bytes(kContabUid, 16) + U32(kind) + instance_ + tail;
  }

  // The entry id also serves as record key and instance key. Callers add the display type, and for
  // a distribution list they overwrite the object type too.
  PropMap ContainerProps(const std::string& id, const std::string& name, const uint8_t* provider, ULONG flags) {
    PropMap props;
    props[PROP_ID(PR_ENTRYID)] = MakeBinary(id);
    props[PROP_ID(PR_RECORD_KEY)] = MakeBinary(id);
    props[PROP_ID(PR_INSTANCE_KEY)] = MakeBinary(id);
    props[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_ABCONT);
    props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode(name);
    props[PROP_ID(PR_CONTAINER_FLAGS)] = MakeLong(static_cast<LONG>(flags));
    if (provider != nullptr) props[PROP_ID(PR_AB_PROVIDER_ID)] = MakeBinary(Bytes(provider, 16));
    return props;
  }
  PropMap GlobalListProps() {
    PropMap props = ContainerProps(ExchangeAbId(kExchangeContainer, "/"), "Global Address List", kExchangeAbUid,
                                   AB_RECIPIENTS);
    props[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_GLOBAL);
    return props;
  }
  // The contab root, the container the contacts folders are registered in,
  // is told apart in the root's hierarchy by DT_NOT_SPECIFIC.
  PropMap ContabRootProps() {
    PropMap props = ContainerProps(ContabId(kContabRoot), "Outlook Address Book", kContabUid,
                                   AB_RECIPIENTS | AB_SUBCONTAINERS | AB_MODIFIABLE);
    props[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_NOT_SPECIFIC);
    return props;
  }
  PropMap FolderContainerProps(const std::string& registration, const PropMap& entry) {
    PropMap props = ContainerProps(ContabId(kContabFolder, registration), TextOf(entry, PR_DISPLAY_NAME_W),
                                   kContabUid, AB_RECIPIENTS);
    props[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_NOT_SPECIFIC);
    return props;
  }
  // A distribution list of a registered folder as a row of a table.
  PropMap ListRowProps(const std::string& registration, const std::string& item, const std::string& display) {
    // MailUserProps supplies the common columns and the lines below correct those that differ for
    // a list. The search key is removed because it would be made from the display name, and two
    // lists of the same name would then share it.
    PropMap row = MailUserProps(ContabId(kContabList, registration + item), display, "MAPIPDL", display);
    row.erase(PROP_ID(PR_SEARCH_KEY));
    row[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_DISTLIST);
    row[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_PRIVATE_DISTLIST);
    row[PROP_ID(PR_ORIGINAL_ENTRYID)] = MakeBinary(item);
    return row;
  }
  // The address type is "EX", for which MailUserProps sets no SMTP address, so the mailbox's SMTP
  // address is added here.
  PropMap GalUserProps(const LabMailbox& mailbox) {
    PropMap props =
        MailUserProps(ExchangeAbId(kExchangeMailUser, mailbox.legacy_dn), mailbox.display_name, "EX", mailbox.legacy_dn);
    props[PROP_ID(PR_ACCOUNT_W)] = MakeUnicode(mailbox.account);
    props[PROP_ID(PR_SMTP_ADDRESS_W)] = MakeUnicode(mailbox.smtp);
    return props;
  }

  HRESULT Registrations(std::vector<std::pair<std::string, PropMap>>* out);
  HRESULT FindRegistration(const std::string& uid, PropMap* props);
  HRESULT OpenStore(const std::string& entry_id, RefPtr<IMsgStore>* store);
  HRESULT OpenItem(IMsgStore* store, const std::string& entry_id, RefPtr<IMAPIProp>* item);
  HRESULT OpenRegisteredItem(const std::string& registration, const std::string& entry_id, RefPtr<IMAPIProp>* item);
  HRESULT FolderRows(const std::string& registration, ::Rows* rows);
  HRESULT ContactRows(const std::string& registration, const std::string& entry_id, IMAPIProp* contact, int only_slot,
                      ::Rows* rows);
  HRESULT MemberRows(const std::string& registration, IMAPIProp* list, ::Rows* rows);
  HRESULT MemberIds(IMAPIProp* list, LONG name_id, std::vector<std::string>* ids);
  HRESULT Open(const std::string& id, ULONG* type, IUnknown** out);

  RefPtr<IMAPISession> session_;
  std::shared_ptr<ProfileDatabase> database_;
  std::string profile_;
  ExchangeLogon logon_;
  std::string instance_;
};

Container::Container(AddressBook* book, ContainerKind kind, PropMap props, std::string registration,
                     std::string item)
    : MapProp(std::move(props)), book_(book), kind_(kind), registration_(std::move(registration)),
      item_(std::move(item)) {
  // Keeps the book alive while the container exists, even if the client has already released the
  // book; the destructor gives the reference back.
  book_->AddRef();
}
Container::~Container() { book_->Release(); }

HRESULT Container::GetContentsTable(ULONG, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  ::Rows rows;
  // The rows are collected anew for each table, so a registration added since the last call shows
  // up in the next table.
  const HRESULT hr = book_->Rows(kind_, false, registration_, item_, &rows);
  if (FAILED(hr)) return hr;
  return CreateSnapshotTable(nullptr, std::move(rows), kContentsColumns, table);
}

HRESULT Container::GetHierarchyTable(ULONG, IMAPITable** table) {
  if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  ::Rows rows;
  const HRESULT hr = book_->Rows(kind_, true, registration_, item_, &rows);
  if (FAILED(hr)) return hr;
  return CreateSnapshotTable(nullptr, std::move(rows), kHierarchyColumns, table);
}

HRESULT Container::OpenEntry(ULONG cb, const ENTRYID* entry_id, const IID* iid, ULONG flags, ULONG* object_type,
                             IUnknown** out) {
  // Ids are resolved by the whole book, so a container also opens entries that are not among its
  // own rows.
  return book_->OpenEntry(cb, entry_id, iid, flags, object_type, out);
}

HRESULT Container::CreateEntry(ULONG, const ENTRYID*, ULONG, IMAPIProp** entry) {
  if (entry == nullptr) return MAPI_E_INVALID_PARAMETER;
  *entry = nullptr;
  // Only the contab root accepts new entries. The template id and the flags are not looked at.
  if (kind_ != ContainerKind::kContabRoot) return MAPI_E_NO_SUPPORT;
  *entry = new ContabEntry(book_);
  return S_OK;
}

ContabEntry::ContabEntry(AddressBook* book) : MapProp(PropMap(), true), book_(book) { book_->AddRef(); }
ContabEntry::~ContabEntry() { book_->Release(); }
HRESULT ContabEntry::Save(const PropMap& props) { return book_->Register(props); }

// Reads the uid list and then one profile section per uid, keeping the list's order. A profile
// without a list gives an empty result and S_OK, but one section that cannot be read fails the
// whole call.
HRESULT AddressBook::Registrations(std::vector<std::pair<std::string, PropMap>>* out) {
  out->clear();
  PropMap section;
  HRESULT hr = database_->ReadSection(profile_, Bytes(kContabSection, 16), &section);
  if (FAILED(hr)) return hr;
  const auto list = section.find(PROP_ID(PR_CONTAB_REGISTRATIONS));
  if (list == section.end() || list->second.type != PT_MV_BINARY) return S_OK;
  for (const std::string& uid : list->second.blobs) {
    PropMap props;
    if (FAILED(hr = database_->ReadSection(profile_, uid, &props))) return hr;
    out->emplace_back(uid, std::move(props));
  }
  return S_OK;
}

// Reads all registrations and compares uids, so it sees the profile's current state on each call.
// A uid that is not listed gives MAPI_E_UNKNOWN_ENTRYID.
HRESULT AddressBook::FindRegistration(const std::string& uid, PropMap* props) {
  std::vector<std::pair<std::string, PropMap>> registrations;
  const HRESULT hr = Registrations(&registrations);
  if (FAILED(hr)) return hr;
  for (auto& [id, entry] : registrations) {
    if (id == uid) {
      *props = std::move(entry);
      return S_OK;
    }
  }
  return MAPI_E_UNKNOWN_ENTRYID;
}

HRESULT AddressBook::Register(const PropMap& props) {
  // FolderRows later opens the store and then the folder from these two ids, so a registration
  // without either could never be listed.
  if (BinaryOf(props, PR_CONTAB_FOLDER_ENTRYID).empty() || BinaryOf(props, PR_STORE_ENTRYID).empty()) {
    return MAPI_E_INVALID_PARAMETER;
  }
  GUID guid{};
  HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) return hr;
  uint8_t bytes[16];
  GuidToBytes(guid, bytes);
  const std::string uid = Bytes(bytes, 16);
  std::lock_guard<std::mutex> guard(g_registration_lock);
  // The registration's own section is written before its uid joins the list. A failure in between
  // leaves a section nobody refers to; the other order could list a uid whose section was never
  // written.
  if (FAILED(hr = database_->WriteSection(profile_, uid, props, {}))) return hr;
  PropMap section;
  if (FAILED(hr = database_->ReadSection(profile_, Bytes(kContabSection, 16), &section))) return hr;
  // For the first registration the lookup creates an empty value, which is why the type is set
  // explicitly before the uid is added.
  PropVal list = section[PROP_ID(PR_CONTAB_REGISTRATIONS)];
  list.type = PT_MV_BINARY;
  list.blobs.push_back(uid);
  PropMap changed;
  changed[PROP_ID(PR_CONTAB_REGISTRATIONS)] = std::move(list);
  return database_->WriteSection(profile_, Bytes(kContabSection, 16), changed, {});
}

// A store by its wrapped or provider id, or by the PR_ENTRYID it reports.
HRESULT AddressBook::OpenStore(const std::string& entry_id, RefPtr<IMsgStore>* store) {
  IMsgStore* raw = nullptr;
  HRESULT hr = session_->OpenMsgStore(0, static_cast<ULONG>(entry_id.size()),
                                      reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, 0, &raw);
  if (SUCCEEDED(hr)) {
    *store = RefPtr<IMsgStore>(raw);
    return S_OK;
  }
  // Only an id the session does not recognise leads to the search below; other failures, such as a
  // store that cannot be reached, are returned as they are.
  if (hr != MAPI_E_INVALID_ENTRYID) return hr;
  IMAPITable* table_raw = nullptr;
  if (FAILED(hr = session_->GetMsgStoresTable(0, &table_raw))) return hr;
  RefPtr<IMAPITable> table(table_raw);
  LPSRowSet rows = nullptr;
  // Laid out like SPropTagArray, a count followed by the tags; the larger arrays in this file do
  // the same.
  ULONG columns[2] = {1, PR_ENTRYID};
  if (FAILED(hr = HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0,
                                 &rows))) {
    return hr;
  }
  hr = MAPI_E_NOT_FOUND;
  // Opens each store of the profile and compares the id the store itself reports, which can differ
  // from the id in the table row. The loop ends at the first match because hr changes.
  for (ULONG i = 0; i < rows->cRows && hr == MAPI_E_NOT_FOUND; ++i) {
    const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
    // A store that does not open is passed over, so one unavailable store does not hide a match
    // further down.
    if (FAILED(session_->OpenMsgStore(0, id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), nullptr, 0, &raw))) continue;
    // Takes over the new reference, so a store that does not match is closed at the end of the
    // pass.
    RefPtr<IMsgStore> candidate(raw);
    LPSPropValue own = nullptr;
    bool same = false;
    if (SUCCEEDED(HrGetOneProp(candidate.get(), PR_ENTRYID, &own))) {
      // Sizes are compared first, so memcmp never reads past the shorter id.
      same = own->Value.bin.cb == entry_id.size() &&
             std::memcmp(own->Value.bin.lpb, entry_id.data(), entry_id.size()) == 0;
      MAPIFreeBuffer(own);
    }
    if (same) {
      *store = std::move(candidate);
      hr = S_OK;
    }
  }
  FreeProws(rows);
  return hr;
}

// The cast from IUnknown expects the id to name a message or a folder, both of which derive from
// IMAPIProp.
HRESULT AddressBook::OpenItem(IMsgStore* store, const std::string& entry_id, RefPtr<IMAPIProp>* item) {
  ULONG type = 0;
  IUnknown* raw = nullptr;
  const HRESULT hr = store->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                      reinterpret_cast<const ENTRYID*>(entry_id.data()), nullptr, 0, &type, &raw);
  if (FAILED(hr)) return hr;
  *item = RefPtr<IMAPIProp>(static_cast<IMAPIProp*>(raw));
  return S_OK;
}

// Goes from the registration uid to its store and from there to the item. The uid is looked up
// each time, so an item can be reached only while its registration is listed.
HRESULT AddressBook::OpenRegisteredItem(const std::string& registration, const std::string& entry_id,
                                        RefPtr<IMAPIProp>* item) {
  PropMap entry;
  HRESULT hr = FindRegistration(registration, &entry);
  if (FAILED(hr)) return hr;
  RefPtr<IMsgStore> store;
  if (FAILED(hr = OpenStore(BinaryOf(entry, PR_STORE_ENTRYID), &store))) return hr;
  return OpenItem(store.get(), entry_id, item);
}

// The contact's mail users: one per filled e-mail slot (or only the one asked).
HRESULT AddressBook::ContactRows(const std::string& registration, const std::string& entry_id, IMAPIProp* contact,
                                 int only_slot, ::Rows* rows) {
  MAPINAMEID names[9];
  LPMAPINAMEID pointers[9];
  // Flattens the slot table to nine names, so slot s and column c have index s * 3 + c. The
  // returned tags keep this order.
  for (int i = 0; i < 9; ++i) {
    names[i].lpguid = const_cast<GUID*>(&kAddressPropertySet);
    names[i].ulKind = MNID_ID;
    names[i].Kind.lID = kEmailSlots[i / 3][i % 3];
    pointers[i] = &names[i];
  }
  LPSPropTagArray tags = nullptr;
  HRESULT hr = contact->GetIDsFromNames(9, pointers, 0, &tags);
  // A message that does not support named properties simply has no addresses; that is not an
  // error.
  if (FAILED(hr)) return hr == MAPI_E_NO_SUPPORT ? S_OK : hr;
  // The count is 10: the contact's own display name and the nine slot properties. With the name at
  // value 0, slot property i is value 1 + i.
  ULONG asked[11] = {10, PR_DISPLAY_NAME_W};
  for (int i = 0; i < 9; ++i) {
    const ULONG id = PROP_ID(tags->aulPropTag[i]);
    // The returned tags are given the text type wanted here. PR_NULL keeps the place of a name the
    // store does not know, so the values after it do not move.
    asked[2 + i] = id == 0 ? PR_NULL : PROP_TAG(PT_UNICODE, id);
  }
  MAPIFreeBuffer(tags);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(hr = contact->GetProps(reinterpret_cast<SPropTagArray*>(asked), 0, &count, &values))) return hr;
  // A property the contact lacks comes back with an error type in its tag, so checking the type
  // turns it into an empty text.
  auto text = [&](int index) {
    const SPropValue& value = values[index];
    return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW != nullptr ? Utf16ToUtf8(value.Value.lpszW)
                                                                                     : std::string();
  };
  const std::string contact_name = text(0);
  for (int slot = 0; slot < 3; ++slot) {
    if (only_slot >= 0 && slot != only_slot) continue;
    // For slot 1 the name is value 4, the type value 5 and the address value 6. The address
    // decides whether the slot counts as filled; a missing name or type is replaced below.
    const std::string address = text(1 + slot * 3 + 2);
    if (address.empty()) continue;
    std::string name = text(1 + slot * 3);
    std::string type = text(1 + slot * 3 + 1);
    if (name.empty()) name = contact_name;
    if (type.empty()) type = "SMTP";
    // The slot number is part of the id, so the addresses of one contact have different ids and
    // Open can return to exactly this one.
    PropMap props = MailUserProps(ContabId(kContabUser, registration + U32(static_cast<uint32_t>(slot)) + entry_id),
                                  name, type, address);
    props[PROP_ID(PR_ORIGINAL_ENTRYID)] = MakeBinary(entry_id);
    AddRow(rows, std::move(props));
  }
  MAPIFreeBuffer(values);
  return S_OK;
}

// The list's member ids of one of the two member properties (none when the
// list has no such property).
HRESULT AddressBook::MemberIds(IMAPIProp* list, LONG name_id, std::vector<std::string>* ids) {
  ids->clear();
  MAPINAMEID name{const_cast<GUID*>(&kAddressPropertySet), MNID_ID, {}};
  name.Kind.lID = name_id;
  LPMAPINAMEID pointer = &name;
  LPSPropTagArray tags = nullptr;
  HRESULT hr = list->GetIDsFromNames(1, &pointer, 0, &tags);
  if (FAILED(hr)) return hr == MAPI_E_NO_SUPPORT ? S_OK : hr;
  const ULONG id = PROP_ID(tags->aulPropTag[0]);
  MAPIFreeBuffer(tags);
  // The store has never assigned an id to this name, so the list cannot hold the property.
  if (id == 0) return S_OK;
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(list, PROP_TAG(PT_MV_BINARY, id), &value))) return S_OK;  // no members
  for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
    const SBinary& member = value->Value.MVbin.lpbin[i];
    ids->emplace_back(reinterpret_cast<const char*>(member.lpb), member.cb);
  }
  MAPIFreeBuffer(value);
  return S_OK;
}

// A distribution list's members. A member that wraps a contact of the list's
// folder is that contact's mail user (its PR_ORIGINAL_ENTRYID the contact's
// entry id), one that wraps a list of the folder is that list; any other
// member is its one-off id's mail user.
HRESULT AddressBook::MemberRows(const std::string& registration, IMAPIProp* list, ::Rows* rows) {
  std::vector<std::string> wrapped;
  std::vector<std::string> one_offs;
  HRESULT hr = MemberIds(list, kWrappedMembers, &wrapped);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = MemberIds(list, kOneOffMembers, &one_offs))) return hr;
  // The two properties describe the same members by index but can differ in length. Going to the
  // longer one loses no member, and each use below checks its own bound.
  const size_t count = std::max(wrapped.size(), one_offs.size());
  for (size_t i = 0; i < count; ++i) {
    std::string contact;  // the wrapped contact's entry id
    // The size must exceed the header, so the inner entry id has at least one byte and the type
    // byte can be read.
    if (i < wrapped.size() && wrapped[i].size() > kWrappedHeader && HasUid(wrapped[i], kWrappedEntryUid)) {
      const uint8_t type = static_cast<uint8_t>(wrapped[i][20]);
      const std::string inner = wrapped[i].substr(kWrappedHeader);
      // Bits 4 and 5 name the contact's address: e-mail 1 to 3, or a fax.
      const uint32_t slot = (type >> 4) & 0x03;
      RefPtr<IMAPIProp> item;
      // For a type byte of 0x93 the low four bits are 3, a contact, and the slot is 9 & 3 = 1, the
      // second e-mail address. A contact that no longer opens is left to the one-off id below.
      if ((type & 0x0F) == kWrappedContact && SUCCEEDED(OpenRegisteredItem(registration, inner, &item))) {
        contact = inner;
        // Slot 3 is a fax, which has no e-mail columns. The contact's id is already remembered, so
        // the one-off row can still point to it.
        if (slot <= 2) {
          const size_t before = rows->size();
          if (FAILED(hr = ContactRows(registration, inner, item.get(), static_cast<int>(slot), rows))) return hr;
          // ContactRows adds nothing when the slot's address is empty. Comparing the row count
          // detects that, and the member then falls through to its one-off id.
          if (rows->size() > before) continue;
        }
      } else if ((type & 0x0F) == kWrappedList && SUCCEEDED(OpenRegisteredItem(registration, inner, &item))) {
        LPSPropValue name = nullptr;
        std::string display;
        if (SUCCEEDED(HrGetOneProp(item.get(), PR_DISPLAY_NAME_W, &name))) display = Utf16ToUtf8(name->Value.lpszW);
        // MAPIFreeBuffer accepts null, so no separate path is needed when the name was not found.
        MAPIFreeBuffer(name);
        AddRow(rows, ListRowProps(registration, inner, display));
        // The member is complete, so its one-off id is not used as well and each member gives at
        // most one row.
        continue;
      }
    }
    if (i >= one_offs.size()) continue;
    std::string texts[3];
    // An unreadable one-off id costs only this member; it is traced with its size and the rest of
    // the list is still returned.
    if (!ReadOneOff(one_offs[i], texts)) {
      MapiTrace("A distribution list member is not a one-off entry id (%u bytes)",
                static_cast<unsigned>(one_offs[i].size()));
      continue;
    }
    // The one-off id itself is the row's entry id, and Open can rebuild the same mail user from it
    // without a store.
    PropMap row = MailUserProps(one_offs[i], texts[0], texts[1], texts[2]);
    if (!contact.empty()) row[PROP_ID(PR_ORIGINAL_ENTRYID)] = MakeBinary(contact);
    AddRow(rows, std::move(row));
  }
  return S_OK;
}

// Lists one registered folder by opening its store and folder and sorting the items by message
// class. A contact gives up to three rows, one per filled slot, and a distribution list gives one;
// items of other classes are left out.
HRESULT AddressBook::FolderRows(const std::string& registration, ::Rows* rows) {
  PropMap entry;
  HRESULT hr = FindRegistration(registration, &entry);
  if (FAILED(hr)) return hr;
  RefPtr<IMsgStore> store;
  if (FAILED(hr = OpenStore(BinaryOf(entry, PR_STORE_ENTRYID), &store))) return hr;
  RefPtr<IMAPIProp> folder_prop;
  if (FAILED(hr = OpenItem(store.get(), BinaryOf(entry, PR_CONTAB_FOLDER_ENTRYID), &folder_prop))) return hr;
  auto* folder = static_cast<IMAPIFolder*>(folder_prop.get());
  IMAPITable* table_raw = nullptr;
  if (FAILED(hr = folder->GetContentsTable(0, &table_raw))) return hr;
  RefPtr<IMAPITable> table(table_raw);
  ULONG columns[3] = {2, PR_ENTRYID, PR_MESSAGE_CLASS_W};
  LPSRowSet items = nullptr;
  if (FAILED(hr = HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0,
                                 &items))) {
    return hr;
  }
  // A failure in ContactRows ends the loop through hr instead of returning at once, so the item
  // rows are still freed below.
  for (ULONG i = 0; i < items->cRows && SUCCEEDED(hr); ++i) {
    const SPropValue* props = items->aRow[i].lpProps;
    // A column without a value carries an error tag instead of the one asked for; such a row has
    // no usable id or class.
    if (props[0].ulPropTag != PR_ENTRYID || props[1].ulPropTag != PR_MESSAGE_CLASS_W) continue;
    const std::string id(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
    const std::string message_class = Upper(Utf16ToUtf8(props[1].Value.lpszW));
    // A prefix test on the upper-case class, so derived classes such as "IPM.Contact.Custom" count
    // as contacts too.
    const bool contact = message_class.rfind("IPM.CONTACT", 0) == 0;
    const bool list = message_class.rfind("IPM.DISTLIST", 0) == 0;
    if (!contact && !list) continue;
    RefPtr<IMAPIProp> item;
    // An item that cannot be opened, for example one deleted since the table was read, is skipped
    // without failing the listing.
    if (FAILED(OpenItem(store.get(), id, &item))) continue;
    if (contact) {
      // A slot of -1 asks for all three e-mail slots.
      hr = ContactRows(registration, id, item.get(), -1, rows);
      continue;
    }
    LPSPropValue name = nullptr;
    std::string display;
    // The subject stands in when the list has no display name; with neither, the row is added with
    // an empty name.
    if (SUCCEEDED(HrGetOneProp(item.get(), PR_DISPLAY_NAME_W, &name)) ||
        SUCCEEDED(HrGetOneProp(item.get(), PR_SUBJECT_W, &name))) {
      display = Utf16ToUtf8(name->Value.lpszW);
    }
    MAPIFreeBuffer(name);
    AddRow(rows, ListRowProps(registration, id, display));
  }
  FreeProws(items);
  return hr;
}

// Each kind fills either its hierarchy or its contents table. The other one is empty and still
// succeeds, so a client can walk every container in the same way.
HRESULT AddressBook::Rows(ContainerKind kind, bool hierarchy, const std::string& registration,
                          const std::string& item, ::Rows* rows) {
  rows->clear();
  switch (kind) {
    case ContainerKind::kRoot:
      if (!hierarchy) return S_OK;
      // Without an organization the global list is left out of the root, and Open refuses its id
      // as well.
      if (logon_.organization) AddRow(rows, GlobalListProps());
      AddRow(rows, ContabRootProps());
      return S_OK;
    case ContainerKind::kGlobalList:
      if (hierarchy) return S_OK;
      // The organization is not checked here because Open creates this kind of container only when
      // there is one, and logon_ does not change after construction.
      for (const LabMailbox& mailbox : logon_.organization->mailboxes) AddRow(rows, GalUserProps(mailbox));
      return S_OK;
    case ContainerKind::kContabRoot: {
      if (!hierarchy) return S_OK;
      std::vector<std::pair<std::string, PropMap>> registrations;
      const HRESULT hr = Registrations(&registrations);
      if (FAILED(hr)) return hr;
      for (const auto& [uid, entry] : registrations) AddRow(rows, FolderContainerProps(uid, entry));
      return S_OK;
    }
    case ContainerKind::kContabFolder:
      return hierarchy ? S_OK : FolderRows(registration, rows);
    case ContainerKind::kDistList: {
      if (hierarchy) return S_OK;
      RefPtr<IMAPIProp> list;
      // The list item is opened again for each table, so the rows reflect the members it has now.
      const HRESULT hr = OpenRegisteredItem(registration, item, &list);
      if (FAILED(hr)) return hr;
      return MemberRows(registration, list.get(), rows);
    }
  }
  return S_OK;
}

// Tries the formats in turn: the empty id for the root, Exchange ids, one-off ids and finally
// contacts ids. Type and object are set only on success, and the new object's first reference goes
// to the caller.
HRESULT AddressBook::Open(const std::string& id, ULONG* type, IUnknown** out) {
  if (id.empty()) {
    PropMap props;
    props[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_ABCONT);
    props[PROP_ID(PR_DISPLAY_NAME_W)] = MakeUnicode("");
    *type = MAPI_ABCONT;
    *out = static_cast<IDistList*>(new Container(this, ContainerKind::kRoot, std::move(props), "", ""));
    return S_OK;
  }
  // Must come before ReadOneOff, which accepts the Exchange uid too. The smallest valid id is 29
  // bytes: the 28-byte fixed part and the closing zero byte.
  if (HasUid(id, kExchangeAbUid) && id.size() >= 29 && ReadU32(id, 20) == 1 && id.back() == '\0') {
    if (!logon_.organization) return MAPI_E_UNKNOWN_ENTRYID;
    const uint32_t kind = ReadU32(id, 24);
    std::u16string wide;
    // Leaves out the 28 leading bytes and the closing zero: an id of 30 bytes holds a name of one
    // character.
    if (FAILED(CodePageToUtf16(kAnsiCodePage, std::string_view(id).substr(28, id.size() - 29), &wide))) {
      return MAPI_E_INVALID_ENTRYID;
    }
    const std::string dn = Utf16ToUtf8(wide);
    if (kind == kExchangeContainer && dn == "/") {
      *type = MAPI_ABCONT;
      *out = static_cast<IDistList*>(new Container(this, ContainerKind::kGlobalList, GlobalListProps(), "", ""));
      return S_OK;
    }
    const LabMailbox* mailbox = logon_.organization->FindByLegacyDn(dn);
    // A container other than "/" and a mailbox the organization does not have both end here.
    if (kind != kExchangeMailUser || mailbox == nullptr) return MAPI_E_NOT_FOUND;
    *type = MAPI_MAILUSER;
    *out = new MailUser(GalUserProps(*mailbox));
    return S_OK;
  }
  std::string texts[3];
  if (ReadOneOff(id, texts)) {
    *type = MAPI_MAILUSER;
    *out = new MailUser(MailUserProps(id, texts[0], texts[1], texts[2]));
    return S_OK;
  }
  // The length check comes first because the instance and the kind are read from fixed offsets
  // below.
  if (!HasUid(id, kContabUid) || id.size() < kContabHeader) return MAPI_E_UNKNOWN_ENTRYID;
  // Another profile's contacts address book is not this one's.
  if (id.compare(24, 16, instance_) != 0) return MAPI_E_UNKNOWN_ENTRYID;
  const uint32_t kind = ReadU32(id, 20);
  // The root has no tail, so a root id with extra bytes is not accepted here.
  if (kind == kContabRoot && id.size() == kContabHeader) {
    *type = MAPI_ABCONT;
    *out = static_cast<IDistList*>(new Container(this, ContainerKind::kContabRoot, ContabRootProps(), "", ""));
    return S_OK;
  }
  // Every remaining kind needs the registration uid, which makes 56 bytes the minimum.
  if (id.size() < kContabHeader + 16) return MAPI_E_UNKNOWN_ENTRYID;
  const std::string registration = id.substr(kContabHeader, 16);
  PropMap entry;
  // Done before the kinds are told apart, so an id whose registration is gone is refused even if
  // its item still exists.
  HRESULT hr = FindRegistration(registration, &entry);
  if (FAILED(hr)) return hr;
  const std::string rest = id.substr(kContabHeader + 16);
  if (kind == kContabFolder && rest.empty()) {
    *type = MAPI_ABCONT;
    *out = static_cast<IDistList*>(
        new Container(this, ContainerKind::kContabFolder, FolderContainerProps(registration, entry), registration, ""));
    return S_OK;
  }
  // The rest is a four-byte slot number followed by the contact's entry id, so it must be longer
  // than four bytes.
  if (kind == kContabUser && rest.size() > 4) {
    const uint32_t slot = ReadU32(rest, 0);
    if (slot > 2) return MAPI_E_UNKNOWN_ENTRYID;
    RefPtr<IMAPIProp> contact;
    if (FAILED(hr = OpenRegisteredItem(registration, rest.substr(4), &contact))) return hr;
    ::Rows rows;
    // The user is rebuilt from the contact as it is now, not from what a table showed earlier.
    // Asking for one slot gives at most one row.
    if (FAILED(hr = ContactRows(registration, rest.substr(4), contact.get(), static_cast<int>(slot), &rows))) {
      return hr;
    }
    // The contact still exists, but this slot no longer has an address.
    if (rows.empty()) return MAPI_E_NOT_FOUND;
    *type = MAPI_MAILUSER;
    *out = new MailUser(std::move(rows[0].second));
    return S_OK;
  }
  if (kind == kContabList && !rest.empty()) {
    RefPtr<IMAPIProp> list;
    // Opening the item supplies the name and also confirms that the list still exists; its members
    // are read only when a contents table is asked for.
    if (FAILED(hr = OpenRegisteredItem(registration, rest, &list))) return hr;
    LPSPropValue name = nullptr;
    std::string display;
    if (SUCCEEDED(HrGetOneProp(list.get(), PR_DISPLAY_NAME_W, &name))) display = Utf16ToUtf8(name->Value.lpszW);
    MAPIFreeBuffer(name);
    // Uses the id exactly as given, so the object reports the entry id the client opened it with.
    PropMap props = ContainerProps(id, display, kContabUid, AB_RECIPIENTS);
    props[PROP_ID(PR_OBJECT_TYPE)] = MakeLong(MAPI_DISTLIST);
    props[PROP_ID(PR_DISPLAY_TYPE)] = MakeLong(DT_PRIVATE_DISTLIST);
    props[PROP_ID(PR_ORIGINAL_ENTRYID)] = MakeBinary(rest);
    *type = MAPI_DISTLIST;
    *out = static_cast<IDistList*>(new Container(this, ContainerKind::kDistList, std::move(props), registration, rest));
    return S_OK;
  }
  return MAPI_E_UNKNOWN_ENTRYID;
}

}  // namespace

// Builds the book and hands it out only after Init has loaded or created the contab instance. When
// Init fails, the local RefPtr destroys the book and the out pointer stays null.
HRESULT CreateAddressBook(IMAPISession* session, std::shared_ptr<ProfileDatabase> database,
                          const std::string& profile, const ExchangeLogon& logon, IAddrBook** out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (session == nullptr || !database) return MAPI_E_INVALID_PARAMETER;
  RefPtr<AddressBook> book(new AddressBook(session, std::move(database), profile, logon));
  const HRESULT hr = book->Init();
  if (FAILED(hr)) return hr;
  *out = book.get();
  // The local RefPtr releases its reference on return, so the caller needs a second one.
  book->AddRef();
  return S_OK;
}
