// A copyable byte string (zeros included): the key and payload of entry ids.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

// A counted byte array in the shape the message-store layer passes binary
// properties in; the bytes are not owned.
struct SBinary {
  uint32_t cb;
  BYTE* lpb;
};

class BinaryValue {
 public:
  BinaryValue() = default;
  BinaryValue(const BYTE* bytes, uint32_t count);
  BinaryValue(const BinaryValue&) = default;
  BinaryValue& operator=(const BinaryValue&) = default;
  virtual ~BinaryValue() = default;

  // {count, pointer to the bytes}; the bytes stay owned by the value.
  void GetSBinary(SBinary* out) const;
  // Every byte as two upper-case hex digits and a blank ("01 AB "), as a
  // task-memory string.
  HRESULT ToHexString(char16_t** out) const;

  const BYTE* data() const { return reinterpret_cast<const BYTE*>(bytes_.data()); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  bool operator==(const BinaryValue& other) const { return bytes_ == other.bytes_; }
  bool operator<(const BinaryValue& other) const { return bytes_ < other.bytes_; }

 private:
  std::string bytes_;
};
