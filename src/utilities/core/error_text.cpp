/*
 * Maps a result code to a fixed English message by a linear search of a constant table. The texts
 * are string literals, so callers may keep the pointer and must not free it. Codes outside the
 * table give null, even successful ones such as S_FALSE, so a caller needs its own fallback text.
 */
#include "utilities/core/error_text.h"

#include <cstdint>

namespace {

struct ErrorText {
  uint32_t code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x80004001u, "Not implemented."},
    {0x80004003u, "Invalid pointer."},
    {0x80004004u, "Operation aborted."},
    {0x80004005u, "Unspecified error."},
    {0x8000FFFFu, "Catastrophic failure."},
    {0x80070002u, "The system cannot find the file specified."},
    {0x80070003u, "The system cannot find the path specified."},
    {0x80070005u, "Access is denied."},
    {0x80070006u, "The handle is invalid."},
    {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    {0x80070020u, "The process cannot access the file because it is being used by another process."},
    {0x80070036u, "The network is busy."},
    {0x80070057u, "The parameter is incorrect."},
    {0x80070070u, "There is not enough space on the disk."},
    {0x8007007Au, "The data area passed to a system call is too small."},
    {0x800700B7u, "Cannot create a file when that file already exists."},
    {0x80070102u, "The wait operation timed out."},
    {0x80070103u, "No more data is available."},
    {0x80070490u, "Element not found."},
    {0x800704C7u, "The operation was canceled by the user."},
    {0x800705B4u, "This operation returned because the timeout period expired."},
    {0x8007065Du, "The data supplied is of the wrong type."},
    {0x8007139Fu, "The group or resource is not in the correct state to perform the requested operation."},
};

}  // namespace

const char* SystemErrorText(HRESULT hr) {
  for (const auto& entry : kTexts) {
    // Failure codes have the top bit set and are negative as a signed HRESULT; the cast compares
    // them as the unsigned values written in the table, such as 0x80070005.
    if (entry.code == static_cast<uint32_t>(hr)) return entry.text;
  }
  return nullptr;
}
