// Entry ids the migration builds itself instead of asking a provider: one-off
// entry ids, one-off-shaped ids naming the Exchange address book, Exchange
// address-book entry ids, and a mail user's search key; and the readers of
// the first and third kind. An SBinary handed out owns its bytes (new[]);
// the caller frees them with delete[].
#pragma once

#include "mapi/objects/mapi_types.h"

class IAddrBook;

// Provider UIDs, in their written byte order.
extern const BYTE kOneOffProviderUid[16];
extern const BYTE kExchangeAbProviderUid[16];
extern const BYTE kContabProviderUid[16];

constexpr ULONG MAPI_ONE_OFF_UNICODE = 0x8000;
constexpr ULONG MAPI_ONE_OFF_NO_RICH_INFO = 0x0001;

HRESULT CreateProviderOneOffEntryId(const BYTE* provider_uid, const char16_t* display_name,
                                    const char16_t* address_type, const char16_t* address, SBinary* out);
HRESULT CreateOneOffEntryId(const char16_t* display_name, const char16_t* address_type, const char16_t* address,
                            SBinary* out);
HRESULT CreateAddressBookEntryId(const char16_t* display_name, const char16_t* address_type,
                                 const char16_t* address, SBinary* out);
// The three strings of a one-off-shaped entry id as task-memory strings. The
// strings are UTF-16 when the flags carry MAPI_ONE_OFF_UNICODE, else 8-bit
// text in Windows-1252 (what older stores wrote). E_FAIL for anything else.
HRESULT ParseOneOffEntryId(const SBinary* entry_id, char16_t** display_name, char16_t** address_type,
                           char16_t** address);
HRESULT CreateMailUserSearchKey(const char16_t* address_type, const char16_t* address, SBinary* out);
HRESULT CreateExchangeABEntryID(const char16_t* exchange_address, bool distribution_list, SBinary* out);
// The legacy distinguished name of an Exchange address-book entry id of a mail
// user or distribution list; S_FALSE (no text) when the bytes are not one.
HRESULT TryGetExchangeAddressFromExchangeAbEntryID(const SBinary* entry_id, char16_t** exchange_address);
// Whether the address book's root hierarchy holds a container of the
// Exchange address book (PR_AB_PROVIDER_ID equal to its UID).
HRESULT HasExchangeServiceAddreesBook(IAddrBook* address_book, bool* has);
