// libFuzzer target: an IMAP server's byte stream through the literal
// follower of the stream guard. The first byte picks the literal limit, the
// second the line limit, the third where the stream is cut into two reads;
// whole or cut, the verdict, the refused size and the kind of refusal must
// be the same. The same stream goes through the search for numbers beyond
// 32 bits, which must end and name a number whenever it finds one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <string>
#include <string_view>

#include "imap_migration/imap_literal_follower.h"
#include "imap_migration/imap_number_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t limit = static_cast<uint64_t>(data[0]) * 97;
  const uint64_t line_limit = static_cast<uint64_t>(data[1]) * 61 + 1;
  const char* stream = reinterpret_cast<const char*>(data + 3);
  const size_t length = size - 3;
  const size_t cut = length == 0 ? 0 : data[2] % (length + 1);
  ImapLiteralFollower whole(limit, line_limit);
  const bool whole_passes = whole.Follow(stream, length);
  ImapLiteralFollower pieces(limit, line_limit);
  const bool pieces_pass = pieces.Follow(stream, cut) && pieces.Follow(stream + cut, length - cut);
  if (whole_passes != pieces_pass || whole.refused_size() != pieces.refused_size() ||
      whole.refused_line() != pieces.refused_line()) {
    std::abort();
  }
  if (!whole_passes && !whole.refused_line() && whole.refused_size() <= limit) std::abort();
  const std::string beyond = FindNumberBeyond32Bits(std::string_view(stream, length));
  if (!beyond.empty() && beyond.find_first_of("0123456789") == std::string::npos) std::abort();
  return 0;
}
