// libFuzzer target: an IMAP folder name as the server sends it, decoded from
// modified UTF-7 (or as UTF-8 when it is not), encoded again and decoded
// once more; the second decoding must give the first's name back. A name
// the folder check accepts decodes as the lenient decoding does, without
// U+0000, and its encoding is accepted too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap_migration/modified_utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::u16string name = DecodeModifiedUtf7(raw);
  const std::string encoded = EncodeModifiedUtf7(name);
  for (const char c : encoded) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
  if (DecodeModifiedUtf7(encoded) != name) std::abort();
  if (EncodeModifiedUtf7(DecodeModifiedUtf7(encoded)) != encoded) std::abort();
  std::u16string exact;
  const char* reason = nullptr;
  if (DecodeFolderNameExactly(raw, &exact, &reason)) {
    if (reason != nullptr || exact != name || exact.find(u'\0') != std::u16string::npos) std::abort();
    std::u16string again;
    if (!DecodeFolderNameExactly(EncodeModifiedUtf7(exact), &again, &reason) || again != exact) std::abort();
  } else if (reason == nullptr || !exact.empty()) {
    std::abort();
  }
  return 0;
}
