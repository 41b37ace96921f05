// The IMAP administrator's password, kept apart from the saved settings file:
// protected for the current user (the user name is part of the protection)
// and stored as "AdminPassword" under the product key of the settings store.
#pragma once

#include "platform/hresult.h"
#include "platform/registry.h"

class PasswordManager {
 public:
  explicit PasswordManager(RegistryRoot root = RegistryRoot::kCurrentUser) : root_(root) {}
  virtual ~PasswordManager() = default;

  // Both texts must be non-empty (E_INVALIDARG).
  virtual HRESULT SetAdminPassword(const char16_t* user, const char16_t* password);
  // The stored password as a task-memory text (CoTaskMemFree after wiping).
  // 0x80070002 when none is stored; a password stored for another user or
  // changed bytes fail to unprotect.
  virtual HRESULT GetAdminPassword(const char16_t* user, char16_t** password);

 private:
  RegistryRoot root_;
};
