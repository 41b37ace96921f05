// The stores of the lab Exchange service: a mailbox or the public folders of
// a lab organisation, each a local store file, opened for the profile's own
// mailbox user with the rights the organisation gives that user. The stores
// answer IExchangeManageStore, whose entry ids name other users' mailboxes.
#pragma once

#include <memory>
#include <string>

#include "mapi/lab/lab_organization.h"
#include "mapi/objects/mapi_interfaces.h"

struct ExchangeLogon {
  std::shared_ptr<const LabOrganization> organization;
  const LabMailbox* user = nullptr;  // points into organization
};

// The user's own mailbox (target null or the user) or another user's with
// the OPENSTORE_* flags asked for: MAPI_E_FAILONEPROVIDER when the user lacks
// the right or the target mailbox refuses to be opened that way; a home logon that the organisation marks "root_refused" gives a
// store whose IPM subtree does not open (MAPI_E_NO_ACCESS). OPENSTORE_PUBLIC
// opens the public folders (MAPI_E_NOT_FOUND when there are none).
HRESULT OpenExchangeStore(const ExchangeLogon& logon, const LabMailbox* target, ULONG openstore_flags,
                          IMsgStore** out);

// The entry id IExchangeManageStore::CreateStoreEntryID writes, and its reader
// (false for any other bytes).
std::string MakeMailboxStoreId(ULONG openstore_flags, const std::string& server_dn, const std::string& mailbox_dn);
bool ParseMailboxStoreId(ULONG cb, const ENTRYID* entry_id, ULONG* openstore_flags, std::string* server_dn,
                         std::string* mailbox_dn);
