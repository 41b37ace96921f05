/*
 * Manages the memory behind a set of unrecognised fields and moves such sets to and from bytes.
 * Records live in a vector created by the first append; strings and nested sets sit on the heap
 * behind a raw pointer, so copying a record shares its payload until DeepCopy replaces it.
 * MergeFrom depends on that pairing, and Clear frees nested sets recursively through their
 * destructors. Parsing and writing hand the wire work to WireFormat.
 */
#include "protobuf/unknown_field_set.h"

#include "protobuf/generated_message_util.h"

#include "protobuf/io/coded_stream.h"
#include "protobuf/io/zero_copy_stream_impl.h"
#include "protobuf/wire_format.h"

namespace vorlix::protobuf {

// Leaves the pointer dangling, so the record must be dropped right after, as Clear does by
// emptying the vector.
void UnknownField::Delete() {
  switch (type()) {
    case TYPE_LENGTH_DELIMITED:
      delete value_.length_delimited;
      break;
    case TYPE_GROUP:
      delete value_.group;
      break;
    default:
      break;
  }
}

void UnknownField::DeepCopy() {
  switch (type()) {
    case TYPE_LENGTH_DELIMITED:
      value_.length_delimited = new std::string(*value_.length_delimited);
      break;
    case TYPE_GROUP: {
      // The copy is built before value_.group is overwritten, because that pointer is still the
      // source; the old set stays with the record this one was copied from.
      UnknownFieldSet* group = new UnknownFieldSet;
      group->MergeFrom(*value_.group);
      value_.group = group;
      break;
    }
    default:
      break;
  }
}

UnknownFieldSet::~UnknownFieldSet() {
  Clear();
  delete fields_;
}

void UnknownFieldSet::Clear() {
  if (fields_ == nullptr) return;
  for (UnknownField& field : *fields_) field.Delete();
  fields_->clear();
}

UnknownField* UnknownFieldSet::AddRecord(int number, UnknownField::Type type) {
  if (fields_ == nullptr) fields_ = new std::vector<UnknownField>;
  fields_->push_back(UnknownField(number, type));
  // Valid until the next append, which may move the vector's elements; the callers here store the
  // value at once.
  return &fields_->back();
}

void UnknownFieldSet::AddVarint(int number, uint64 value) {
  AddRecord(number, UnknownField::TYPE_VARINT)->value_.varint = value;
}

void UnknownFieldSet::AddFixed32(int number, uint32 value) {
  AddRecord(number, UnknownField::TYPE_FIXED32)->value_.fixed32 = value;
}

void UnknownFieldSet::AddFixed64(int number, uint64 value) {
  AddRecord(number, UnknownField::TYPE_FIXED64)->value_.fixed64 = value;
}

// The returned string stays put when later appends move the records, since the vector holds just
// its address. The set keeps ownership.
std::string* UnknownFieldSet::AddLengthDelimited(int number) {
  std::string* value = new std::string;
  AddRecord(number, UnknownField::TYPE_LENGTH_DELIMITED)->value_.length_delimited = value;
  return value;
}

UnknownFieldSet* UnknownFieldSet::AddGroup(int number) {
  UnknownFieldSet* group = new UnknownFieldSet;
  AddRecord(number, UnknownField::TYPE_GROUP)->value_.group = group;
  return group;
}

void UnknownFieldSet::MergeFrom(const UnknownFieldSet& other) {
  // The count is fixed before appending, so merging a set of 3 records into itself gives 6 and
  // stops.
  int count = other.field_count();
  if (count == 0) return;
  if (fields_ == nullptr) fields_ = new std::vector<UnknownField>;
  // Copied by index: other may be this very set.
  fields_->reserve(fields_->size() + static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fields_->push_back(other.field(i));
    fields_->back().DeepCopy();
  }
}

void UnknownFieldSet::Swap(UnknownFieldSet* other) { std::swap(fields_, other->fields_); }

int UnknownFieldSet::SpaceUsedByContents() const {
  if (fields_ == nullptr) return 0;
  size_t total = sizeof(*fields_) + sizeof(UnknownField) * fields_->size();
  for (const UnknownField& field : *fields_) {
    if (field.type() == UnknownField::TYPE_LENGTH_DELIMITED) {
      total += sizeof(std::string) + static_cast<size_t>(internal::StringSpaceUsedExcludingSelf(field.length_delimited()));
    } else if (field.type() == UnknownField::TYPE_GROUP) {
      total += static_cast<size_t>(field.group().SpaceUsed());
    }
  }
  return static_cast<int>(total);
}

bool UnknownFieldSet::ParseFromZeroCopyStream(io::ZeroCopyInputStream* input) {
  io::CodedInputStream coded(input);
  Clear();
  // Into a temporary set first, so that a failed parse leaves this one empty.
  UnknownFieldSet parsed;
  // SkipMessage also returns true at an end-group tag, so its success alone does not prove that
  // the input ended properly.
  if (!WireFormat::SkipMessage(&coded, &parsed) || !coded.ConsumedEntireMessage()) return false;
  MergeFrom(parsed);
  return true;
}

bool UnknownFieldSet::ParseFromArray(const void* data, int size) {
  io::ArrayInputStream input(data, size);
  return ParseFromZeroCopyStream(&input);
}

void UnknownFieldSet::SerializeToString(std::string* output) const {
  output->clear();
  io::StringOutputStream stream(output);
  io::CodedOutputStream coded(&stream);
  WireFormat::SerializeUnknownFields(*this, &coded);
}

}  // namespace vorlix::protobuf
