/*
 * Unpacks an RTF body after checking its header against the bytes at hand. DecompressRtf reads the
 * four header fields, cuts out the contents and either copies them or, once their CRC matches,
 * passes them to Inflate. The result is built in a local string and moved to the caller only on
 * success, so a failure leaves the caller's string empty.
 */
#include "mapi/mime/rtf_decompress.h"

#include <array>
#include <cstring>

#include "mapi/objects/mapi_types.h"

namespace {

// The type values as ReadLe32 gives them: the bytes "LZFu" start with 0x4C, the low byte.
constexpr uint32_t kCompressed = 0x75465A4Cu;    // "LZFu"
constexpr uint32_t kUncompressed = 0x414C454Du;  // "MELA"
constexpr size_t kHeaderSize = 16;
constexpr size_t kDictionarySize = 4096;

// The text every dictionary starts with.
constexpr char kPrebuf[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPrebufSize = sizeof(kPrebuf) - 1;
static_assert(kPrebufSize == 207);

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Each control byte governs up to eight items, lowest bit first: a clear bit is one literal byte,
// a set bit a two-byte reference. Both kinds of output also go into the circular dictionary, so
// later references can reach them. Success comes only through the end marker.
HRESULT Inflate(std::string_view contents, uint32_t raw_size, std::string* out) {
  // Zeroed, so that a reference to a position not yet written reads zeros and not indeterminate
  // bytes.
  std::array<char, kDictionarySize> dictionary{};
  std::memcpy(dictionary.data(), kPrebuf, kPrebufSize);
  size_t write = kPrebufSize;
  const auto* in = reinterpret_cast<const unsigned char*>(contents.data());
  const size_t size = contents.size();
  size_t pos = 0;
  out->reserve(raw_size);
  while (pos < size) {
    const unsigned control = in[pos++];
    for (int bit = 0; bit < 8; ++bit) {
      if ((control & (1u << bit)) == 0) {
        if (pos >= size) return MAPI_E_CORRUPT_DATA;
        if (out->size() >= raw_size) return MAPI_E_CORRUPT_DATA;
        const char c = static_cast<char>(in[pos++]);
        out->push_back(c);
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
        continue;
      }
      if (pos + 2 > size) return MAPI_E_CORRUPT_DATA;
      const unsigned reference = static_cast<unsigned>(in[pos]) << 8 | in[pos + 1];
      pos += 2;
      // Twelve bits of offset, four of length, giving runs of 2 to 17 bytes. Bytes 0x00 0x13 mean
      // offset 1 and length 5, which in the starting dictionary is "\rtf1".
      const size_t offset = reference >> 4;
      const size_t length = (reference & 0x0F) + 2;
      // A reference to the write position ends the data.
      if (offset == write) return out->size() == raw_size ? S_OK : MAPI_E_CORRUPT_DATA;
      if (out->size() + length > raw_size) return MAPI_E_CORRUPT_DATA;
      // Byte by byte: a run may overlap the bytes it writes.
      for (size_t i = 0; i < length; ++i) {
        const char c = dictionary[(offset + i) % kDictionarySize];
        out->push_back(c);
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
      }
    }
  }
  // The data ran out before the end marker.
  return MAPI_E_CORRUPT_DATA;
}

}  // namespace

uint32_t CompressedRtfCrc(std::string_view data) {
  const auto& table = CrcTable();
  // Starting from zero, empty data gives 0 and the single byte 0x01 gives table[1].
  uint32_t crc = 0;
  for (const char c : data) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc;
}

HRESULT DecompressRtf(std::string_view data, std::string* rtf) {
  if (rtf == nullptr) return E_INVALIDARG;
  rtf->clear();
  if (data.size() < kHeaderSize) return MAPI_E_CORRUPT_DATA;
  const auto* header = reinterpret_cast<const unsigned char*>(data.data());
  const uint32_t compressed_size = ReadLe32(header);
  const uint32_t raw_size = ReadLe32(header + 4);
  const uint32_t type = ReadLe32(header + 8);
  const uint32_t crc = ReadLe32(header + 12);
  if (raw_size > kMaxRtfRawSize) return MAPI_E_CORRUPT_DATA;
  // The compressed size counts the 12 header bytes after itself.
  if (compressed_size < kHeaderSize - 4 || compressed_size - (kHeaderSize - 4) > data.size() - kHeaderSize) {
    return MAPI_E_CORRUPT_DATA;
  }
  // The check above comes first so that neither subtraction can wrap. A compressed size of 28
  // means 16 bytes of contents; data after them is ignored.
  const std::string_view contents = data.substr(kHeaderSize, compressed_size - (kHeaderSize - 4));
  std::string out;
  try {
    if (type == kUncompressed) {
      // Stored contents may be longer than the raw size; the excess is dropped.
      if (contents.size() < raw_size) return MAPI_E_CORRUPT_DATA;
      out.assign(contents.substr(0, raw_size));
    } else if (type == kCompressed) {
      if (CompressedRtfCrc(contents) != crc) return MAPI_E_CORRUPT_DATA;
      const HRESULT hr = Inflate(contents, raw_size, &out);
      if (FAILED(hr)) return hr;
    } else {
      return MAPI_E_CORRUPT_DATA;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *rtf = std::move(out);
  return S_OK;
}
