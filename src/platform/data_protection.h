// Protection of small secrets for the current user, in place of the Windows
// data protection service: AES-256-GCM under a random 32-byte key kept in
// "data-protection.key" beside the user root's settings file (mode 0600,
// created once and never replaced), with the caller's entropy as associated
// data. A blob is the version byte, a 12-byte random nonce, the ciphertext
// and the 16-byte tag, so it is 29 bytes longer than the data. A blob made
// with other entropy, under another user's key, or changed in any byte does
// not unprotect.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/hresult.h"

constexpr size_t kDataProtectionKeyBytes = 32;
constexpr size_t kProtectedDataOverhead = 1 + 12 + 16;

// The key file of the current settings root.
HRESULT GetDataProtectionKeyPath(std::string* path);

// Protects the bytes; creates the key on first use. E_INVALIDARG for a null
// out, or null data or entropy with a non-zero size.
HRESULT ProtectData(const BYTE* data, size_t size, const BYTE* entropy, size_t entropy_size, std::vector<BYTE>* blob);

// The protected bytes back. 0x8007000D (ERROR_INVALID_DATA) for a blob that
// does not unprotect under this key and entropy, also when the user has no
// key yet (it is never created here). The caller wipes the result when done.
HRESULT UnprotectData(const BYTE* blob, size_t blob_size, const BYTE* entropy, size_t entropy_size,
                      std::vector<BYTE>* data);
