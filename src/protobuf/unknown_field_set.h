// The fields a parser did not recognise, kept in arrival order so that they
// survive a parse and a later serialisation unchanged. A group is a nested
// set. An empty set costs one pointer and no allocation.
#pragma once

#include <string>
#include <vector>

#include "protobuf/stubs/common.h"

namespace vorlix::protobuf {

namespace io {
class ZeroCopyInputStream;
}  // namespace io

class UnknownFieldSet;

// One record: the field number in the low 29 bits and the kind in the high
// 3 bits of one word, and an 8-byte value. A record owns its string or
// nested set; the set frees them.
class UnknownField {
 public:
  enum Type {
    TYPE_VARINT = 0,
    TYPE_FIXED32 = 1,
    TYPE_FIXED64 = 2,
    TYPE_LENGTH_DELIMITED = 3,
    TYPE_GROUP = 4,
  };

  static constexpr uint32 kNumberMask = (1u << 29) - 1;

  int number() const { return static_cast<int>(number_and_type_ & kNumberMask); }
  Type type() const { return static_cast<Type>(number_and_type_ >> 29); }

  uint64 varint() const { return value_.varint; }
  uint32 fixed32() const { return value_.fixed32; }
  uint64 fixed64() const { return value_.fixed64; }
  const std::string& length_delimited() const { return *value_.length_delimited; }
  const UnknownFieldSet& group() const { return *value_.group; }

  void set_varint(uint64 value) { value_.varint = value; }
  void set_fixed32(uint32 value) { value_.fixed32 = value; }
  void set_fixed64(uint64 value) { value_.fixed64 = value; }
  std::string* mutable_length_delimited() { return value_.length_delimited; }
  UnknownFieldSet* mutable_group() { return value_.group; }

 private:
  friend class UnknownFieldSet;

  UnknownField(int number, Type type) : number_and_type_((static_cast<uint32>(number) & kNumberMask) | (static_cast<uint32>(type) << 29)) {}
  void Delete();      // frees the owned string or nested set
  void DeepCopy();    // replaces the owned pointer by a copy of what it points to

  uint32 number_and_type_;
  union {
    uint64 varint;
    uint32 fixed32;
    uint64 fixed64;
    std::string* length_delimited;
    UnknownFieldSet* group;
  } value_;
};

class UnknownFieldSet {
 public:
  UnknownFieldSet() = default;
  UnknownFieldSet(const UnknownFieldSet&) = delete;
  UnknownFieldSet& operator=(const UnknownFieldSet&) = delete;
  ~UnknownFieldSet();

  // Frees every record's string or nested set; keeps the record array.
  void Clear();
  bool empty() const { return field_count() == 0; }
  int field_count() const { return fields_ == nullptr ? 0 : static_cast<int>(fields_->size()); }
  const UnknownField& field(int index) const { return (*fields_)[static_cast<size_t>(index)]; }
  UnknownField* mutable_field(int index) { return &(*fields_)[static_cast<size_t>(index)]; }

  // Field numbers keep their low 29 bits.
  void AddVarint(int number, uint64 value);
  void AddFixed32(int number, uint32 value);
  void AddFixed64(int number, uint64 value);
  std::string* AddLengthDelimited(int number);
  void AddLengthDelimited(int number, const std::string& value) { *AddLengthDelimited(number) = value; }
  UnknownFieldSet* AddGroup(int number);

  // Appends deep copies of the other set's records in order.
  void MergeFrom(const UnknownFieldSet& other);
  void Swap(UnknownFieldSet* other);

  // Bytes of memory held, without this object itself (SpaceUsed adds it).
  int SpaceUsedByContents() const;
  int SpaceUsed() const { return static_cast<int>(sizeof(*this)) + SpaceUsedByContents(); }

  // Parses a whole message's worth of fields. On failure the set is empty.
  bool ParseFromZeroCopyStream(io::ZeroCopyInputStream* input);
  bool ParseFromArray(const void* data, int size);
  bool ParseFromString(const std::string& data) {
    return ParseFromArray(data.data(), static_cast<int>(data.size()));
  }
  // Writes every record as an ordinary field.
  void SerializeToString(std::string* output) const;

 private:
  UnknownField* AddRecord(int number, UnknownField::Type type);

  std::vector<UnknownField>* fields_ = nullptr;
};

}  // namespace vorlix::protobuf
