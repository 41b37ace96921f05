// libFuzzer target: both entry-id readers on arbitrary bytes; whatever a
// reader accepts must be written back to the same bytes where the writer can
// express it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "platform/task_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SBinary input{static_cast<ULONG>(size), const_cast<BYTE*>(data)};
  char16_t* name = nullptr;
  char16_t* type = nullptr;
  char16_t* address = nullptr;
  if (SUCCEEDED(ParseOneOffEntryId(&input, &name, &type, &address))) {
    // A Unicode one-off with the usual flags and non-empty texts comes back
    // byte for byte.
    const bool usual = size > 24 && data[20] == 0 && data[21] == 0 && data[22] == 0x01 && data[23] == 0x80 &&
                       std::memcmp(data, "\0\0\0\0", 4) == 0 && type[0] != 0 && address[0] != 0 &&
                       std::memcmp(data + 4, kOneOffProviderUid, 16) == 0;
    if (usual) {
      SBinary again{};
      if (SUCCEEDED(CreateOneOffEntryId(name[0] != 0 ? name : nullptr, type, address, &again))) {
        if (again.cb != size || std::memcmp(again.lpb, data, size) != 0) std::abort();
        delete[] again.lpb;
      }
    }
    CoTaskMemFree(name);
    CoTaskMemFree(type);
    CoTaskMemFree(address);
  }
  char16_t* dn = nullptr;
  if (TryGetExchangeAddressFromExchangeAbEntryID(&input, &dn) == S_OK) {
    if (dn == nullptr || dn[0] == 0) std::abort();
    CoTaskMemFree(dn);
  }
  return 0;
}
