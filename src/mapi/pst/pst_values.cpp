/*
 * Turns the bytes of one stored PST property into a PropVal. PstValueFromBytes splits them by
 * type: a single value goes to AppendItem once, a multi-valued entry item by item, in fixed
 * strides or through a table of offsets. AppendItem relies on the sizes checked before it and adds
 * to the ints, reals or blobs, with text converted to UTF-8. When false comes back, out may
 * already hold a type and some items, so its content must not be used.
 */
#include "mapi/pst/pst_values.h"

#include <cstring>

#include "platform/code_page.h"

namespace {

// The size of one item of a fixed-size type, 0 for the variable ones.
size_t FixedSize(ULONG type) {
  switch (type) {
    case PT_I2: return 2;
    case PT_LONG: case PT_R4: case PT_ERROR: return 4;
    case PT_BOOLEAN: return 0;  // 1, 2 or 4 bytes, single-valued only
    case PT_DOUBLE: case PT_APPTIME: case PT_CURRENCY: case PT_I8: case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

// Takes the lowest byte first whatever the byte order of the host: 34 12 gives 0x1234. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher ones; size may be
// at most 8.
uint64_t ReadLe(const char* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(data[i])) << (8 * i);
  return value;
}

std::string TrimNuls(std::string text, size_t unit) {
  while (text.size() >= unit && text.compare(text.size() - unit, unit, std::string(unit, '\0')) == 0) {
    text.resize(text.size() - unit);
  }
  return text;
}

// One item of the base type into out's vectors.
bool AppendItem(ULONG type, const char* data, size_t size, unsigned code_page, PropVal* out) {
  switch (type) {
    case PT_I2:
      // The narrowing cast restores the sign: FF FF reads as 65535 and is stored as -1.
      out->ints.push_back(static_cast<int16_t>(ReadLe(data, 2)));
      return true;
    case PT_LONG:
      out->ints.push_back(static_cast<int32_t>(ReadLe(data, 4)));
      return true;
    case PT_BOOLEAN:
      if (size == 0 || size > 8) return false;
      out->ints.push_back(ReadLe(data, size) != 0 ? 1 : 0);
      return true;
    case PT_CURRENCY: case PT_I8: case PT_SYSTIME:
      out->ints.push_back(static_cast<int64_t>(ReadLe(data, 8)));
      return true;
    case PT_R4: {
      float value;
      std::memcpy(&value, data, 4);
      out->reals.push_back(value);
      return true;
    }
    case PT_DOUBLE: case PT_APPTIME: {
      double value;
      std::memcpy(&value, data, 8);
      out->reals.push_back(value);
      return true;
    }
    case PT_CLSID: case PT_BINARY:
      out->blobs.emplace_back(data, size);
      return true;
    case PT_UNICODE: {
      // UTF-16LE units, without the NUL units at the end.
      size_t units = size / 2;
      while (units > 0 && data[2 * units - 2] == '\0' && data[2 * units - 1] == '\0') --units;
      std::u16string text(units, u'\0');
      const auto* bytes = reinterpret_cast<const uint8_t*>(data);
      for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      out->blobs.push_back(Utf16ToUtf8(text));
      return true;
    }
    case PT_STRING8: {
      std::u16string text;
      const std::string bytes = TrimNuls(std::string(data, size), 1);
      if (FAILED(CodePageToUtf16(code_page, bytes, &text)) && FAILED(CodePageToUtf16(CP_WINDOWS_1252, bytes, &text))) {
        return false;
      }
      out->blobs.push_back(Utf16ToUtf8(text));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool PstValueFromBytes(ULONG type, const std::string& bytes, PropVal* out, unsigned code_page) {
  *out = PropVal{};
  if (!IsSupportedType(type)) return false;
  out->type = type;
  const ULONG base = type & ~MV_FLAG;
  const size_t fixed = FixedSize(base);
  if ((type & MV_FLAG) == 0) {
    // A longer entry is cut to its first bytes, such as a PT_I2 in 4 bytes; a shorter one is
    // refused here because AppendItem would read past its end.
    if (fixed != 0 && bytes.size() < fixed) return false;
    return AppendItem(base, bytes.data(), fixed != 0 ? fixed : bytes.size(), code_page, out);
  }
  if (fixed != 0) {
    if (bytes.size() % fixed != 0) return false;
    for (size_t at = 0; at < bytes.size(); at += fixed) {
      if (!AppendItem(base, bytes.data() + at, fixed, code_page, out)) return false;
    }
    return true;
  }
  // A count, then that many 4-byte offsets from the start, then the items.
  if (bytes.size() < 4) return false;
  const uint64_t count = ReadLe(bytes.data(), 4);
  // Ensures that the whole offset table lies inside bytes before an offset is read.
  if (count > (bytes.size() - 4) / 4) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t start = ReadLe(bytes.data() + 4 + 4 * i, 4);
    const uint64_t end = i + 1 < count ? ReadLe(bytes.data() + 8 + 4 * i, 4) : bytes.size();
    // For two items the table ends at 12: offsets 12 and 15 in 17 bytes give items of 3 and 2
    // bytes. An offset that points into the table, past the end or backwards fails.
    if (start > end || end > bytes.size() || start < 4 + 4 * count) return false;
    if (!AppendItem(base, bytes.data() + start, end - start, code_page, out)) return false;
  }
  return true;
}

bool PstValueFromBytes(ULONG type, std::string&& bytes, PropVal* out, unsigned code_page) {
  // A multi-valued binary is not PT_BINARY, so it is copied item by item like the other types.
  if (type != PT_BINARY) return PstValueFromBytes(type, static_cast<const std::string&>(bytes), out, code_page);
  *out = PropVal{};
  out->type = type;
  out->blobs.push_back(std::move(bytes));
  return true;
}
