// Reads any bytes as a mailbox document of the mapistore tool. A document
// that is read must write, and what is written must read back and write to
// the same text; anything else (a crash, a leak, an address fault, a
// changed text) is a finding. No attachment file is ever read: the reader
// gets no folder to read from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailbox_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Mailbox mailbox;
  std::string error;
  if (FAILED(ReadMailboxJson(text, std::string(), &mailbox, &error))) {
    if (error.empty()) std::abort();  // every refusal names its reason
    return 0;
  }
  const std::string written = WriteMailboxJson(mailbox);
  Mailbox again;
  if (FAILED(ReadMailboxJson(written, std::string(), &again, &error))) std::abort();
  if (WriteMailboxJson(again) != written) std::abort();
  return 0;
}
