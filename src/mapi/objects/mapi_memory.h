// The message-store layer's buffers: a block from MAPIAllocateBuffer heads a
// chain of blocks from MAPIAllocateMore, and MAPIFreeBuffer of the head frees
// the whole chain.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mapi/objects/mapi_types.h"

extern "C" {
SCODE MAPIAllocateBuffer(ULONG size, LPVOID* out);
SCODE MAPIAllocateMore(ULONG size, LPVOID parent, LPVOID* out);
ULONG MAPIFreeBuffer(LPVOID buffer);
}

// Copies into a block chained to parent (a new head when parent is null).
HRESULT CopyBytesMore(const void* data, size_t size, void* parent, void** out);
HRESULT CopyUnicodeMore(std::u16string_view text, void* parent, char16_t** out);
HRESULT CopyString8More(std::string_view text, void* parent, char** out);
