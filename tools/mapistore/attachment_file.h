// Reads a file that a mailbox document names, only from below the
// document's own folder: the name must be relative and free of ".." steps,
// and the file it resolves to (links followed) must still lie below the
// folder and be a regular file.
#pragma once

#include <string>

#include "platform/hresult.h"

constexpr uint64_t kMaxAttachmentFileSize = 256ull << 20;

// E_ACCESSDENIED for a name that leaves the folder; the errno's HRESULT when
// the file cannot be read; *why says which.
HRESULT ReadFileBelow(const std::string& base_folder, const std::string& relative, std::string* data,
                      std::string* why);
