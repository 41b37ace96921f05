// The address book a session opens: a root container whose hierarchy holds
// the global address list (with an Exchange service; one mail user per
// mailbox of the lab organisation) and the contacts address book, whose
// containers are the contacts folders registered in the profile (through
// CreateEntry on its root). A contacts folder lists a mail user per filled
// e-mail slot of each contact and its distribution lists; a list's contents
// are its members. One-off entry ids open as mail users too.
#pragma once

#include <memory>
#include <string>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/lab/exchange_store.h"

class ProfileDatabase;
class IMAPISession;

// The profile section that lists the contacts-address-book registrations.
extern const uint8_t kContabSection[16];

// logon.organization may be null: the address book then has no global list.
HRESULT CreateAddressBook(IMAPISession* session, std::shared_ptr<ProfileDatabase> database,
                          const std::string& profile, const ExchangeLogon& logon, IAddrBook** out);
