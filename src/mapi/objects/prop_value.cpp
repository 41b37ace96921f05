/*
 * Converts property values between a caller's tagged SPropValue, the self-contained PropVal, raw
 * stream bytes and a little-endian serialised form, and orders two PropVals. KindOfType is the
 * pivot: it picks which of the three vectors in a PropVal holds the data, so a value's type and
 * its filled vector have to agree. Values enter through PropValFromSPropValue and leave through
 * PropValToSPropValue, which hangs buffers on the caller's allocation chain; CopyPropValues runs
 * supported values through both. The serialised form does not carry the type, so a reader must
 * supply the one it was written with.
 */
#include "mapi/objects/prop_value.h"

#include <cstring>
#include <cwctype>

#include "mapi/objects/mapi_memory.h"
#include "platform/code_page.h"

// Masking off MV_FLAG gives a multi-valued type the same kind as its single form. Types outside
// the list, such as PT_NULL and PT_OBJECT, give kNone, which ValueCount turns into 0.
ValueKind KindOfType(ULONG type) {
  switch (type & ~MV_FLAG) {
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_CURRENCY:
    case PT_SYSTIME:
    case PT_ERROR:
      return ValueKind::kInteger;
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME:
      return ValueKind::kReal;
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_CLSID:
      return ValueKind::kBlob;
    default:
      return ValueKind::kNone;
  }
}

bool IsStringType(ULONG type) {
  const ULONG base = type & ~MV_FLAG;
  return base == PT_STRING8 || base == PT_UNICODE;
}

bool IsSupportedType(ULONG type) {
  // KindOfType knows these three, but they are refused for storage. ElementSize and StoreElement
  // have no PT_BOOLEAN case, so an array of booleans could not be laid out, and CopyPropValues
  // relies on PT_ERROR being refused to copy it as it stands.
  if (type == PT_ERROR || type == (PT_ERROR | MV_FLAG) || type == (PT_BOOLEAN | MV_FLAG)) return false;
  return KindOfType(type) != ValueKind::kNone;
}

size_t ValueCount(const PropVal& value) {
  switch (KindOfType(value.type)) {
    case ValueKind::kInteger: return value.ints.size();
    case ValueKind::kReal: return value.reals.size();
    case ValueKind::kBlob: return value.blobs.size();
    case ValueKind::kNone: break;
  }
  return 0;
}

namespace {

int64_t FiletimeToInt(const FILETIME& ft) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 4294967298. One 64-bit number also lets ComparePropVals order times as
  // plain integers.
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
FILETIME IntToFiletime(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  return FILETIME{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
std::string GuidBytes(const GUID& guid) {
  uint8_t bytes[16];
  GuidToBytes(guid, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 16);
}
GUID GuidOfBytes(const std::string& bytes) {
  uint8_t raw[16] = {};
  // DeserializePropVal accepts a blob of any length for PT_CLSID, so the copy is capped at 16
  // bytes, and a short blob keeps the zeros of raw in its tail.
  std::memcpy(raw, bytes.data(), bytes.size() < 16 ? bytes.size() : 16);
  return GuidFromBytes(raw);
}
std::string Utf16Text(const char16_t* text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }
std::string String8Text(const char* text) {
  // Windows-1252 text passes through UTF-16 on its way to UTF-8. A null pointer leaves wide empty,
  // so it is stored just like an empty string.
  std::u16string wide;
  if (text != nullptr) CodePageToUtf16(CP_WINDOWS_1252, text, &wide);
  return Utf16ToUtf8(wide);
}
std::string BinaryBytes(const SBinary& bin) {
  return bin.cb == 0 || bin.lpb == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bin.lpb), bin.cb);
}

// One scalar of the caller's value into the stored form.
void AppendScalar(ULONG base, const PV& v, PropVal* out) {
  switch (base) {
    case PT_I2: out->ints.push_back(v.i); break;
    case PT_LONG: out->ints.push_back(v.l); break;
    // Any non-zero boolean is stored as 1, so two true values compare equal whatever the caller
    // wrote: 5 and 1 both become 1.
    case PT_BOOLEAN: out->ints.push_back(v.b != 0 ? 1 : 0); break;
    case PT_I8: out->ints.push_back(v.li.QuadPart); break;
    case PT_CURRENCY: out->ints.push_back(v.cur.int64); break;
    case PT_SYSTIME: out->ints.push_back(FiletimeToInt(v.ft)); break;
    case PT_ERROR: out->ints.push_back(v.err); break;
    case PT_R4: out->reals.push_back(v.flt); break;
    case PT_DOUBLE: out->reals.push_back(v.dbl); break;
    case PT_APPTIME: out->reals.push_back(v.at); break;
    case PT_STRING8: out->blobs.push_back(String8Text(v.lpszA)); break;
    case PT_UNICODE: out->blobs.push_back(Utf16Text(v.lpszW)); break;
    case PT_BINARY: out->blobs.push_back(BinaryBytes(v.bin)); break;
    case PT_CLSID: out->blobs.push_back(v.lpguid == nullptr ? std::string(16, '\0') : GuidBytes(*v.lpguid)); break;
  }
}

// The string in the requested form, and its size in bytes for the limit.
HRESULT ConvertString(const std::string& utf8, ULONG base, std::string* narrow, std::u16string* wide) {
  *wide = Utf8ToUtf16(utf8);
  if (base == PT_STRING8) return Utf16ToCodePage(CP_WINDOWS_1252, *wide, narrow);
  return S_OK;
}

}  // namespace

HRESULT PropValFromSPropValue(const SPropValue& in, PropVal* out) {
  *out = PropVal{};
  const ULONG type = PROP_TYPE(in.ulPropTag);
  if (!IsSupportedType(type)) return MAPI_E_INVALID_TYPE;
  out->type = type;
  const ULONG base = type & ~MV_FLAG;
  if ((type & MV_FLAG) == 0) {
    AppendScalar(base, in.Value, out);
    return S_OK;
  }
  // Every MV array has the same leading count and a pointer.
  const ULONG count = in.Value.MVi.cValues;
  for (ULONG i = 0; i < count; ++i) {
    // Each element is lifted into a PV of its own, so AppendScalar can serve arrays and single
    // values alike. With cValues 0 the array pointer is not touched and the result is a valid
    // value with no elements.
    PV item{};
    switch (base) {
      case PT_I2: item.i = in.Value.MVi.lpi[i]; break;
      case PT_LONG: item.l = in.Value.MVl.lpl[i]; break;
      case PT_I8: item.li = in.Value.MVli.lpli[i]; break;
      case PT_CURRENCY: item.cur = in.Value.MVcur.lpcur[i]; break;
      case PT_SYSTIME: item.ft = in.Value.MVft.lpft[i]; break;
      case PT_R4: item.flt = in.Value.MVflt.lpflt[i]; break;
      case PT_DOUBLE: item.dbl = in.Value.MVdbl.lpdbl[i]; break;
      case PT_APPTIME: item.at = in.Value.MVat.lpat[i]; break;
      case PT_STRING8: item.lpszA = in.Value.MVszA.lppszA[i]; break;
      case PT_UNICODE: item.lpszW = in.Value.MVszW.lppszW[i]; break;
      case PT_BINARY: item.bin = in.Value.MVbin.lpbin[i]; break;
      case PT_CLSID: item.lpguid = &in.Value.MVguid.lpguid[i]; break;
    }
    AppendScalar(base, item, out);
  }
  return S_OK;
}

namespace {

// One stored scalar into the caller's form; strings and binaries chained.
HRESULT ScalarOut(const PropVal& in, size_t index, ULONG base, size_t limit, void* parent, PV* v) {
  // The vectors are indexed unchecked: index must be below ValueCount(in), and base must be of the
  // same kind as in.type. PropValToSPropValue ensures both before calling. The narrowing casts
  // undo the widening done by AppendScalar.
  switch (base) {
    case PT_I2: v->i = static_cast<int16_t>(in.ints[index]); return S_OK;
    case PT_LONG: v->l = static_cast<LONG>(in.ints[index]); return S_OK;
    case PT_BOOLEAN: v->b = in.ints[index] != 0 ? 1 : 0; return S_OK;
    case PT_I8: v->li.QuadPart = in.ints[index]; return S_OK;
    case PT_CURRENCY: v->cur.int64 = in.ints[index]; return S_OK;
    case PT_SYSTIME: v->ft = IntToFiletime(in.ints[index]); return S_OK;
    case PT_ERROR: v->err = static_cast<SCODE>(in.ints[index]); return S_OK;
    case PT_R4: v->flt = static_cast<float>(in.reals[index]); return S_OK;
    case PT_DOUBLE: v->dbl = in.reals[index]; return S_OK;
    case PT_APPTIME: v->at = in.reals[index]; return S_OK;
    case PT_STRING8:
    case PT_UNICODE: {
      std::string narrow;
      std::u16string wide;
      const HRESULT hr = ConvertString(in.blobs[index], base, &narrow, &wide);
      if (FAILED(hr)) return hr;
      // The limit is measured in bytes of the outgoing form, without a terminator. The text "abc"
      // counts 3 as PT_STRING8 but 6 as PT_UNICODE, so it can fit one request and be too large for
      // the other.
      const size_t bytes = base == PT_STRING8 ? narrow.size() : wide.size() * sizeof(char16_t);
      if (bytes > limit) return MAPI_E_NOT_ENOUGH_MEMORY;
      return base == PT_STRING8 ? CopyString8More(narrow, parent, &v->lpszA) : CopyUnicodeMore(wide, parent, &v->lpszW);
    }
    case PT_BINARY: {
      const std::string& bytes = in.blobs[index];
      if (bytes.size() > limit) return MAPI_E_NOT_ENOUGH_MEMORY;
      void* block = nullptr;
      const HRESULT hr = CopyBytesMore(bytes.data(), bytes.size(), parent, &block);
      v->bin.cb = static_cast<ULONG>(bytes.size());
      v->bin.lpb = static_cast<LPBYTE>(block);
      return hr;
    }
    case PT_CLSID: {
      const GUID guid = GuidOfBytes(in.blobs[index]);
      void* block = nullptr;
      const HRESULT hr = CopyBytesMore(&guid, sizeof(guid), parent, &block);
      v->lpguid = static_cast<GUID*>(block);
      return hr;
    }
  }
  return MAPI_E_INVALID_TYPE;
}

// Must list the same types as StoreElement, with sizes equal to what that function copies, because
// the size is also the stride between slots. String slots hold only a pointer; the text lives in
// separate chained blocks.
size_t ElementSize(ULONG base) {
  switch (base) {
    case PT_I2: return sizeof(int16_t);
    case PT_LONG: return sizeof(LONG);
    case PT_I8: return sizeof(LARGE_INTEGER);
    case PT_CURRENCY: return sizeof(CURRENCY);
    case PT_SYSTIME: return sizeof(FILETIME);
    case PT_R4: return sizeof(float);
    case PT_DOUBLE:
    case PT_APPTIME: return sizeof(double);
    case PT_STRING8: return sizeof(char*);
    case PT_UNICODE: return sizeof(char16_t*);
    case PT_BINARY: return sizeof(SBinary);
    case PT_CLSID: return sizeof(GUID);
  }
  return 0;
}

void StoreElement(ULONG base, const PV& v, void* array, size_t index) {
  // Element 3 of a PT_LONG array starts at byte 3 * 4 = 12.
  char* slot = static_cast<char*>(array) + index * ElementSize(base);
  switch (base) {
    case PT_I2: std::memcpy(slot, &v.i, sizeof(v.i)); break;
    case PT_LONG: std::memcpy(slot, &v.l, sizeof(v.l)); break;
    case PT_I8: std::memcpy(slot, &v.li, sizeof(v.li)); break;
    case PT_CURRENCY: std::memcpy(slot, &v.cur, sizeof(v.cur)); break;
    case PT_SYSTIME: std::memcpy(slot, &v.ft, sizeof(v.ft)); break;
    case PT_R4: std::memcpy(slot, &v.flt, sizeof(v.flt)); break;
    case PT_DOUBLE: std::memcpy(slot, &v.dbl, sizeof(v.dbl)); break;
    case PT_APPTIME: std::memcpy(slot, &v.at, sizeof(v.at)); break;
    case PT_STRING8: std::memcpy(slot, &v.lpszA, sizeof(v.lpszA)); break;
    case PT_UNICODE: std::memcpy(slot, &v.lpszW, sizeof(v.lpszW)); break;
    case PT_BINARY: std::memcpy(slot, &v.bin, sizeof(v.bin)); break;
    case PT_CLSID: std::memcpy(slot, v.lpguid, sizeof(GUID)); break;
  }
}

}  // namespace

HRESULT PropValToSPropValue(const PropVal& in, ULONG requested_tag, size_t limit, void* parent, SPropValue* out) {
  ULONG wanted = PROP_TYPE(requested_tag);
  if (wanted == PT_UNSPECIFIED) wanted = in.type;
  // The MV flags have to agree too: a single string can be requested as either string type, but
  // not as a multi-valued one.
  const bool string_pair = IsStringType(wanted) && IsStringType(in.type) && (wanted & MV_FLAG) == (in.type & MV_FLAG);
  if (wanted != in.type && !string_pair) return MAPI_E_UNEXPECTED_TYPE;
  const ULONG base = wanted & ~MV_FLAG;
  SPropValue value{};
  // The reply keeps the requested id but carries the resolved type. Asking for id 0x3001 with
  // PT_UNSPECIFIED while a PT_LONG is stored gives the tag 0x30010003.
  value.ulPropTag = PROP_TAG(wanted, PROP_ID(requested_tag));
  if ((wanted & MV_FLAG) == 0) {
    if (ValueCount(in) == 0) return MAPI_E_CORRUPT_DATA;
    const HRESULT hr = ScalarOut(in, 0, base, limit, parent, &value.Value);
    if (FAILED(hr)) return hr;
    *out = value;
    return S_OK;
  }
  const size_t count = ValueCount(in);
  void* array = nullptr;
  // The extra byte keeps the block from being empty when count is 0. Three PT_LONG values ask for
  // 3 * 4 + 1 = 13 bytes.
  std::vector<char> zeros(count * ElementSize(base) + 1, 0);
  // The array and the elements' buffers all hang on parent, so an error part-way frees nothing
  // here: what was already copied goes when the parent's chain is released.
  HRESULT hr = CopyBytesMore(zeros.data(), zeros.size(), parent, &array);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < count; ++i) {
    PV item{};
    // GUIDs sit inside the array by value, so a local is enough for StoreElement to copy from.
    // ScalarOut would chain a separate 16-byte block per GUID that nothing points to afterwards.
    GUID guid{};
    if (base == PT_CLSID) {
      guid = GuidOfBytes(in.blobs[i]);
      item.lpguid = &guid;
    } else {
      // The limit applies to each element by itself, not to their sum: with a limit of 10, three
      // 8-byte binaries all pass.
      hr = ScalarOut(in, i, base, limit, parent, &item);
      if (FAILED(hr)) return hr;
    }
    StoreElement(base, item, array, i);
  }
  value.Value.MVi.cValues = static_cast<ULONG>(count);
  value.Value.MVi.lpi = static_cast<int16_t*>(array);  // every MV array shares this layout
  *out = value;
  return S_OK;
}

HRESULT CopyPropValues(ULONG count, const SPropValue* in, void* parent, SPropValue** out) {
  *out = nullptr;
  void* block = nullptr;
  // At least one element is allocated, so a count of 0 still hands back a block.
  std::vector<char> zeros((count == 0 ? 1 : count) * sizeof(SPropValue), 0);
  HRESULT hr = CopyBytesMore(zeros.data(), zeros.size(), parent, &block);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<SPropValue*>(block);
  // Nested buffers must be chained to the head of an allocation. With no parent the new array is
  // that head, and freeing it releases everything; otherwise the parent owns both the array and
  // its buffers.
  void* chain = parent == nullptr ? block : parent;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG type = PROP_TYPE(in[i].ulPropTag);
    PropVal stored;
    if (IsSupportedType(type) && SUCCEEDED(PropValFromSPropValue(in[i], &stored))) {
      // Passing the input's own tag makes requested and stored type equal, so a type mismatch
      // cannot arise, and SIZE_MAX switches the size limit off.
      hr = PropValToSPropValue(stored, in[i].ulPropTag, SIZE_MAX, chain, &values[i]);
      if (FAILED(hr)) {
        // Only an array that heads its own chain is freed here; under a caller's parent, releasing
        // it is up to the parent's owner.
        if (parent == nullptr) MAPIFreeBuffer(block);
        return hr;
      }
    } else {
      values[i] = in[i];  // errors, nulls and objects carry no buffers
    }
  }
  *out = values;
  return S_OK;
}

HRESULT PropValToStreamBytes(const PropVal& in, ULONG type, std::string* out) {
  out->clear();
  // Numbers fill ints or reals and leave blobs empty, so they end here along with multi-valued
  // properties.
  if ((in.type & MV_FLAG) != 0 || in.blobs.empty()) return MAPI_E_NOT_FOUND;
  const ULONG base = type & ~MV_FLAG;
  if (base == PT_BINARY) {
    *out = in.blobs[0];
    return S_OK;
  }
  std::string narrow;
  std::u16string wide;
  const HRESULT hr = ConvertString(in.blobs[0], base == PT_STRING8 ? PT_STRING8 : PT_UNICODE, &narrow, &wide);
  if (FAILED(hr)) return hr;
  if (base == PT_STRING8) {
    *out = narrow;
  } else {
    // Splitting each unit by mask and shift gives low byte first on any machine: U+20AC becomes AC
    // 20.
    out->resize(wide.size() * 2);
    for (size_t i = 0; i < wide.size(); ++i) {
      (*out)[2 * i] = static_cast<char>(wide[i] & 0xFF);
      (*out)[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
  }
  return S_OK;
}

PropVal PropValFromStreamBytes(ULONG type, const std::string& bytes) {
  PropVal value;
  value.type = type & ~MV_FLAG;
  if (value.type == PT_UNICODE) {
    // The division drops an odd last byte, so 5 bytes give 2 units.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      // The casts to uint8_t matter because char may be signed: without them a low byte of 0xE9
      // would extend to 0xFFE9 and overwrite the high half.
      wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    value.blobs.push_back(Utf16ToUtf8(wide));
  } else if (value.type == PT_STRING8) {
    std::string text = bytes;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    value.blobs.push_back(String8Text(text.c_str()));
  } else {
    value.blobs.push_back(bytes);
  }
  return value;
}

namespace {
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
bool GetU32(const std::string& in, size_t* pos, uint32_t* v) {
  if (in.size() - *pos < 4 || *pos > in.size()) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(static_cast<uint8_t>(in[*pos + i])) << (8 * i);
  *pos += 4;
  return true;
}
bool GetU64(const std::string& in, size_t* pos, uint64_t* v) {
  if (*pos > in.size() || in.size() - *pos < 8) return false;
  *v = 0;
  for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(static_cast<uint8_t>(in[*pos + i])) << (8 * i);
  *pos += 8;
  return true;
}
}  // namespace

std::string SerializePropVal(const PropVal& value) {
  std::string out;
  // The layout is a 4-byte count, then 8 bytes per number, or a 4-byte length plus the bytes per
  // blob. MakeLong(5) takes 4 + 8 = 12 bytes, and the string "ab" takes 4 + 4 + 2 = 10.
  // SerializedPropValSize and DeserializePropVal follow the same layout and must change with it.
  PutU32(&out, static_cast<uint32_t>(ValueCount(value)));
  switch (KindOfType(value.type)) {
    case ValueKind::kInteger:
      for (int64_t v : value.ints) PutU64(&out, static_cast<uint64_t>(v));
      break;
    case ValueKind::kReal:
      for (double v : value.reals) {
        uint64_t bits;
        // Copies the bit pattern instead of converting the number; a cast would turn 0.5 into 0.
        std::memcpy(&bits, &v, sizeof(bits));
        PutU64(&out, bits);
      }
      break;
    case ValueKind::kBlob:
      for (const std::string& v : value.blobs) {
        PutU32(&out, static_cast<uint32_t>(v.size()));
        out += v;
      }
      break;
    case ValueKind::kNone:
      break;
  }
  return out;
}

uint64_t SerializedPropMapSize(const PropMap& props) {
  uint64_t size = 0;
  for (const auto& [id, value] : props) size += SerializedPropValSize(value);
  return size;
}

size_t SerializedPropValSize(const PropVal& value) {
  size_t size = 4;
  switch (KindOfType(value.type)) {
    case ValueKind::kInteger:
      size += 8 * value.ints.size();
      break;
    case ValueKind::kReal:
      size += 8 * value.reals.size();
      break;
    case ValueKind::kBlob:
      for (const std::string& v : value.blobs) size += 4 + v.size();
      break;
    case ValueKind::kNone:
      break;
  }
  return size;
}

HRESULT DeserializePropVal(ULONG type, const std::string& data, PropVal* out) {
  *out = PropVal{};
  if (!IsSupportedType(type)) return MAPI_E_CORRUPT_DATA;
  out->type = type;
  size_t pos = 0;
  uint32_t count = 0;
  if (!GetU32(data, &pos, &count)) return MAPI_E_CORRUPT_DATA;
  // A single value is read as element 0 elsewhere, so it must hold exactly one.
  if ((type & MV_FLAG) == 0 && count != 1) return MAPI_E_CORRUPT_DATA;
  if (count > data.size()) return MAPI_E_CORRUPT_DATA;  // every element takes at least a byte
  for (uint32_t i = 0; i < count; ++i) {
    switch (KindOfType(type)) {
      case ValueKind::kInteger:
      case ValueKind::kReal: {
        uint64_t bits = 0;
        if (!GetU64(data, &pos, &bits)) return MAPI_E_CORRUPT_DATA;
        if (KindOfType(type) == ValueKind::kInteger) {
          out->ints.push_back(static_cast<int64_t>(bits));
        } else {
          double v;
          std::memcpy(&v, &bits, sizeof(v));
          out->reals.push_back(v);
        }
        break;
      }
      case ValueKind::kBlob: {
        uint32_t size = 0;
        // When GetU32 succeeds, pos is at or before the end, so the subtraction cannot wrap.
        // Comparing size with what is left also avoids the overflow that adding it to pos could
        // cause.
        if (!GetU32(data, &pos, &size) || data.size() - pos < size) return MAPI_E_CORRUPT_DATA;
        out->blobs.push_back(data.substr(pos, size));
        pos += size;
        break;
      }
      case ValueKind::kNone:
        return MAPI_E_CORRUPT_DATA;
    }
  }
  // Left-over bytes count as corruption, which also catches some data read with the wrong type.
  // Any failure after the type check can leave out partly filled, so use it only on S_OK.
  return pos == data.size() ? S_OK : MAPI_E_CORRUPT_DATA;
}

std::u16string FoldCase(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  for (char16_t& c : wide) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return wide;
}

namespace {
template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

int ComparePropVals(const PropVal& a, const PropVal& b, bool* comparable) {
  *comparable = true;
  const ULONG ta = a.type & ~MV_FLAG;
  const ULONG tb = b.type & ~MV_FLAG;
  // The two string types compare with each other because both are held as UTF-8. Other base types
  // must match exactly: PT_LONG against PT_I8 is not comparable, though both sit in ints.
  const bool strings = IsStringType(ta) && IsStringType(tb);
  if (ta != tb && !strings) {
    *comparable = false;
    return 0;
  }
  // The first differing element decides, and the counts only break a tie: {3, 7} against {3, 9}
  // gives -1 at the second element, and {3} against {3, 7} gives -1 from the counts.
  const size_t n = std::min(ValueCount(a), ValueCount(b));
  for (size_t i = 0; i < n; ++i) {
    int order = 0;
    if (strings) {
      order = Order(FoldCase(a.blobs[i]), FoldCase(b.blobs[i]));
    } else if (KindOfType(ta) == ValueKind::kBlob) {
      order = Order(a.blobs[i], b.blobs[i]);
    } else if (KindOfType(ta) == ValueKind::kReal) {
      order = Order(a.reals[i], b.reals[i]);
    } else {
      order = Order(a.ints[i], b.ints[i]);
    }
    if (order != 0) return order;
  }
  return Order(ValueCount(a), ValueCount(b));
}

// The braces follow the member order type, ints, reals, blobs. A value placed in a list that does
// not match its type would make ValueCount return 0.
PropVal MakeLong(LONG value) { return PropVal{PT_LONG, {value}, {}, {}}; }
PropVal MakeBool(bool value) { return PropVal{PT_BOOLEAN, {value ? 1 : 0}, {}, {}}; }
PropVal MakeBinary(const std::string& bytes) { return PropVal{PT_BINARY, {}, {}, {bytes}}; }
PropVal MakeUnicode(const std::string& utf8) { return PropVal{PT_UNICODE, {}, {}, {utf8}}; }
PropVal MakeSystime(int64_t filetime) { return PropVal{PT_SYSTIME, {filetime}, {}, {}}; }
