/*
 * Allocates zero-filled buffers and frees a whole group of them with one call. A hidden header in
 * front of each buffer links later additions behind the buffer they were given as parent, and
 * freeing follows those links. The copy helpers sit on top of the exported allocators and start a
 * new head or extend a chain depending on whether a parent is given.
 */
#include "mapi/objects/mapi_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mapi/exports/mapi_export.h"

namespace {

// Marks a block as allocated here; a buffer whose header lacks it is refused as a parent and by
// MAPIFreeBuffer.
constexpr uint32_t kBlockMagic = 0x4D41504Du;

// Every block starts with this header; blocks are 16-byte aligned.
struct alignas(16) BlockHeader {
  uint32_t magic;
  BlockHeader* next;  // the next block of the head's chain
};

BlockHeader* HeaderOf(void* buffer) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(buffer) - sizeof(BlockHeader));
}

BlockHeader* NewBlock(ULONG size) {
  // A request for zero bytes still reserves one, so the pointer past the header lies inside the
  // allocation.
  void* memory = std::calloc(1, sizeof(BlockHeader) + (size == 0 ? 1 : size));
  if (memory == nullptr) return nullptr;
  auto* header = new (memory) BlockHeader{kBlockMagic, nullptr};
  return header;
}

}  // namespace

extern "C" {

VX_EXPORT SCODE MAPIAllocateBuffer(ULONG size, LPVOID* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  BlockHeader* header = NewBlock(size);
  if (header == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  *out = header + 1;
  return S_OK;
}

VX_EXPORT SCODE MAPIAllocateMore(ULONG size, LPVOID parent, LPVOID* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (parent == nullptr) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* head = HeaderOf(parent);
  if (head->magic != kBlockMagic) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* header = NewBlock(size);
  if (header == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Linked in directly behind the parent, without walking the chain: head, A becomes head, B, A.
  header->next = head->next;
  head->next = header;
  *out = header + 1;
  return S_OK;
}

VX_EXPORT ULONG MAPIFreeBuffer(LPVOID buffer) {
  if (buffer == nullptr) return S_OK;
  BlockHeader* block = HeaderOf(buffer);
  if (block->magic != kBlockMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  while (block != nullptr) {
    // Read before the block is freed, as the link lives inside it.
    BlockHeader* next = block->next;
    block->magic = 0;
    std::free(block);
    block = next;
  }
  return S_OK;
}

}  // extern "C"

HRESULT CopyBytesMore(const void* data, size_t size, void* parent, void** out) {
  *out = nullptr;
  // Keeps the narrowing to the 32-bit ULONG lossless.
  if (size > 0x7FFFFFFFu) return MAPI_E_NOT_ENOUGH_MEMORY;
  const ULONG count = static_cast<ULONG>(size);
  const SCODE sc = parent == nullptr ? MAPIAllocateBuffer(count, out) : MAPIAllocateMore(count, parent, out);
  if (FAILED(sc)) return sc;
  if (size > 0) std::memcpy(*out, data, size);
  return S_OK;
}

HRESULT CopyUnicodeMore(std::u16string_view text, void* parent, char16_t** out) {
  // A view need not end in a null, so a terminated copy is made first. The added 1 takes the
  // terminator along: two characters need 6 bytes.
  std::u16string terminated(text);
  void* block = nullptr;
  const HRESULT hr = CopyBytesMore(terminated.c_str(), (terminated.size() + 1) * sizeof(char16_t), parent, &block);
  *out = static_cast<char16_t*>(block);
  return hr;
}

HRESULT CopyString8More(std::string_view text, void* parent, char** out) {
  std::string terminated(text);
  void* block = nullptr;
  const HRESULT hr = CopyBytesMore(terminated.c_str(), terminated.size() + 1, parent, &block);
  *out = static_cast<char*>(block);
  return hr;
}
