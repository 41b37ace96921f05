// Registering a contacts folder in the contacts address book, so that its
// contacts are offered as addresses. The root container found last is
// remembered for the process (under a lock: users' tasks register in
// parallel) and searched again when it no longer opens.
#pragma once

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/profile/profile_interfaces.h"

class ContabHelpers {
 public:
  // S_FALSE when the session has no contacts address book.
  static HRESULT TryAddFolderToContab(IMAPIFolder* folder, IMsgStore* store, IMAPISupport* support);
  // The root container; S_FALSE (warning "No contab root folder found.") when
  // there is none.
  static HRESULT TryFindContactAddressBookFolder(IMAPISupport* support, IABContainer** container);
  // The remembered root; S_FALSE when none is remembered or it no longer opens
  // (then traced "Saved contab eid no longer valid." and forgotten).
  static HRESULT TryOpenFolderFromSavedEid(IAddrBook* address_book, IABContainer** container);
  // AND(EXIST(PR_AB_PROVIDER_ID), PR_AB_PROVIDER_ID = contab UID,
  // OR(NOT(EXIST(display type)), display type = 0)) in one MAPI buffer.
  static HRESULT CreateRootContabFolderRestriction(SRestriction** restriction);
  // Both outs point into *buffer, which the caller frees with MAPIFreeBuffer.
  static HRESULT ReadFolderData(IMAPIFolder* folder, const char16_t** display_name, const SBinary** entry_id,
                                SPropValue** buffer);
  static HRESULT ReadStoreData(IMsgStore* store, const char16_t** display_name, const SBinary** entry_id,
                               ULONG* support_mask, SPropValue** buffer);
  static HRESULT AddFolderToContab(IABContainer* contab_root, const char16_t* folder_name, const SBinary* folder_id,
                                   const char16_t* store_name, const SBinary* store_id, ULONG support_mask);
  // Forgets the remembered root (tests).
  static void ForgetSavedEidForTesting();
};
