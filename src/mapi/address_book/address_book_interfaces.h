// The address book of a session: containers (the root, the global address
// list, the contacts address book and its folders), mail users and
// distribution lists, and the support object that hands out the address book.
#pragma once

#include "mapi/mime/iconverter_session.h"
#include "mapi/objects/mapi_interfaces.h"

extern const IID IID_IMailUser;
extern const IID IID_IABContainer;
extern const IID IID_IDistList;
extern const IID IID_IMAPISupport;

class IABContainer : public IMAPIContainer {
 public:
  // A new entry of the container; its properties are kept at SaveChanges.
  // MAPI_E_NO_SUPPORT in a container that takes no entries.
  virtual HRESULT CreateEntry(ULONG cb, const ENTRYID* template_id, ULONG flags, IMAPIProp** entry) = 0;
};
class IMailUser : public IMAPIProp {};
class IDistList : public IABContainer {};

class IMAPISupport : public IUnknown {
 public:
  virtual HRESULT OpenAddressBook(const IID* iid, ULONG flags, IAddrBook** book) = 0;
};

constexpr ULONG MAPI_ABCONT = 4;
constexpr ULONG MAPI_DISTLIST = 8;
constexpr ULONG DT_MAILUSER = 0x00000000;
constexpr ULONG DT_DISTLIST = 0x00000001;
constexpr ULONG DT_PRIVATE_DISTLIST = 0x00000005;
constexpr ULONG DT_MODIFIABLE = 0x00010000;
constexpr ULONG DT_GLOBAL = 0x00020000;
constexpr ULONG DT_LOCAL = 0x00030000;
constexpr ULONG DT_WAN = 0x00040000;
constexpr ULONG DT_NOT_SPECIFIC = 0x00050000;
constexpr ULONG AB_RECIPIENTS = 0x00000001;
constexpr ULONG AB_SUBCONTAINERS = 0x00000002;
constexpr ULONG AB_MODIFIABLE = 0x00000004;

constexpr ULONG PR_DISPLAY_TYPE = PROP_TAG(PT_LONG, 0x3900);
constexpr ULONG PR_AB_PROVIDER_ID = PROP_TAG(PT_BINARY, 0x3615);
constexpr ULONG PR_CONTAINER_FLAGS = PROP_TAG(PT_LONG, 0x3600);
constexpr ULONG PR_ACCOUNT_W = PROP_TAG(PT_UNICODE, 0x3A00);
constexpr ULONG PR_ORIGINAL_ENTRYID = PROP_TAG(PT_BINARY, 0x3A12);
constexpr ULONG PR_SEARCH_KEY = PROP_TAG(PT_BINARY, 0x300B);
constexpr ULONG PR_STORE_SUPPORT_MASK = PROP_TAG(PT_LONG, 0x340D);
// A contacts-address-book registration: the folder's and the store's ids and
// names, the store's support mask, and a flag.
constexpr ULONG PR_CONTAB_FOLDER_ENTRYID = PROP_TAG(PT_BINARY, 0x6610);
constexpr ULONG PR_CONTAB_STORE_SUPPORT_MASK = PROP_TAG(PT_LONG, 0x6611);
constexpr ULONG PR_CONTAB_STORE_NAME_W = PROP_TAG(PT_UNICODE, 0x6612);
constexpr ULONG PR_CONTAB_FOLDER_NAME_W = PROP_TAG(PT_UNICODE, 0x6613);
constexpr ULONG PR_CONTAB_FLAG = PROP_TAG(PT_BOOLEAN, 0x6614);
