// One stored property value, independent of the caller's buffers: numbers as
// 64-bit integers or doubles, strings as UTF-8 (whichever of the two string
// types they were set as), binaries and GUIDs as bytes. Single values use
// element 0; multi-valued ones any number.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mapi/objects/mapi_types.h"

struct PropVal {
  ULONG type = PT_NULL;           // PT_* including MV_FLAG
  std::vector<int64_t> ints;      // I2, LONG, BOOLEAN, I8, CURRENCY, SYSTIME, ERROR
  std::vector<double> reals;      // R4, DOUBLE, APPTIME
  std::vector<std::string> blobs; // STRING8 and UNICODE (UTF-8), BINARY, CLSID (16 bytes)

  bool operator==(const PropVal& other) const = default;
};

// Properties by id; the value keeps its type.
using PropMap = std::map<ULONG, PropVal>;

enum class ValueKind { kInteger, kReal, kBlob, kNone };
ValueKind KindOfType(ULONG type);
bool IsStringType(ULONG type);  // PT_STRING8 or PT_UNICODE, single or MV
bool IsSupportedType(ULONG type);
size_t ValueCount(const PropVal& value);

// From a caller's value; MAPI_E_INVALID_TYPE for a type that cannot be stored.
HRESULT PropValFromSPropValue(const SPropValue& in, PropVal* out);
// Into a caller's value, its buffers chained to parent. The requested tag's
// type decides: PT_UNSPECIFIED gives the stored type; the two string types
// convert into each other (through Windows-1252); any other mismatch is
// MAPI_E_UNEXPECTED_TYPE; a string or binary over limit bytes is
// MAPI_E_NOT_ENOUGH_MEMORY. A failure leaves out untouched.
HRESULT PropValToSPropValue(const PropVal& in, ULONG requested_tag, size_t limit, void* parent, SPropValue* out);
// Copies a whole value array (and every buffer) into one chain.
HRESULT CopyPropValues(ULONG count, const SPropValue* in, void* parent, SPropValue** out);

// The bytes a stream of the property reads: UTF-16LE for PT_UNICODE,
// Windows-1252 for PT_STRING8, the bytes for binaries; and back.
HRESULT PropValToStreamBytes(const PropVal& in, ULONG type, std::string* out);
PropVal PropValFromStreamBytes(ULONG type, const std::string& bytes);

// Serialised form kept in the store file.
std::string SerializePropVal(const PropVal& value);
// The bytes SerializePropVal gives for the value, counted without making them.
size_t SerializedPropValSize(const PropVal& value);
// The sum of SerializedPropValSize over the values.
uint64_t SerializedPropMapSize(const PropMap& props);
HRESULT DeserializePropVal(ULONG type, const std::string& data, PropVal* out);

// Orders two values of comparable types: strings case-insensitively, binaries
// bytewise then by length, numbers numerically. Returns <0, 0, >0; sets
// comparable false when the types cannot be compared.
int ComparePropVals(const PropVal& a, const PropVal& b, bool* comparable);
// Lower-cases UTF-8 text for case-insensitive comparison (ASCII and Latin-1).
std::u16string FoldCase(const std::string& utf8);

PropVal MakeLong(LONG value);
PropVal MakeBool(bool value);
PropVal MakeBinary(const std::string& bytes);
PropVal MakeUnicode(const std::string& utf8);
PropVal MakeSystime(int64_t filetime);
