/*
 * Walks messages through their Descriptor and Reflection, without knowing the concrete class. Copy
 * is Clear followed by Merge. The methods take the present fields from ListFields and branch on
 * repeated or singular and on cpp_type, while the required-field checks also loop over the
 * declared fields of the Descriptor, since an absent field is not listed. Merging, checking and
 * discarding go down by calling the sub-message's own MergeFrom, IsInitialized or
 * DiscardUnknownFields; FindInitializationErrors calls itself instead and passes a growing path
 * prefix along. No state is kept between calls.
 */
#include "protobuf/reflection_ops.h"

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/unknown_field_set.h"

namespace vorlix::protobuf::internal {

namespace {

using FD = FieldDescriptor;

// "<prefix><name>[<index>]." with an extension's name as "(<full name>)".
std::string SubMessagePrefix(const std::string& prefix, const FieldDescriptor* field, int index) {
  // With prefix "a.", a field named items and index 2 this gives "a.items[2]."; for a singular
  // extension pkg.ext it gives "a.(pkg.ext).". Index -1 stands for a singular field and leaves the
  // brackets out.
  std::string result(prefix);
  if (field->is_extension()) {
    result.append("(").append(field->full_name()).append(")");
  } else {
    result.append(field->name());
  }
  if (index != -1) result.append("[").append(std::to_string(index)).append("]");
  result.append(".");
  return result;
}

// Appends behind what the target already holds: 2 elements there and 3 in the source make 5, with
// the old ones in front. The caller has checked that both messages share one descriptor, so the
// same field pointer is valid for both reflections.
void MergeRepeated(const Message& from, Message* to, const Reflection* from_reflection,
                   const Reflection* to_reflection, const FieldDescriptor* field) {
  const int count = from_reflection->FieldSize(from, field);
  for (int j = 0; j < count; ++j) {
    switch (field->cpp_type()) {
// Name is pasted into both accessor names, so the Int32 line reads with GetRepeatedInt32 and
// writes with AddInt32. A new non-message category needs its own line below, or its elements would
// be skipped without an error.
#define VX_PB_MERGE_REPEATED(CPPTYPE, Name)                                               \
  case FD::CPPTYPE:                                                                       \
    to_reflection->Add##Name(to, field, from_reflection->GetRepeated##Name(from, field, j)); \
    break;
      VX_PB_MERGE_REPEATED(CPPTYPE_INT32, Int32)
      VX_PB_MERGE_REPEATED(CPPTYPE_INT64, Int64)
      VX_PB_MERGE_REPEATED(CPPTYPE_UINT32, UInt32)
      VX_PB_MERGE_REPEATED(CPPTYPE_UINT64, UInt64)
      VX_PB_MERGE_REPEATED(CPPTYPE_FLOAT, Float)
      VX_PB_MERGE_REPEATED(CPPTYPE_DOUBLE, Double)
      VX_PB_MERGE_REPEATED(CPPTYPE_BOOL, Bool)
      VX_PB_MERGE_REPEATED(CPPTYPE_STRING, String)
      VX_PB_MERGE_REPEATED(CPPTYPE_ENUM, Enum)
#undef VX_PB_MERGE_REPEATED
      case FD::CPPTYPE_MESSAGE:
        // The target gets a new element of its own and the source is merged into it, so the two
        // messages do not share a sub-message.
        to_reflection->AddMessage(to, field)->MergeFrom(from_reflection->GetRepeatedMessage(from, field, j));
        break;
    }
  }
}

// Does not test for presence. Merge passes only fields that ListFields reported for the source;
// with an unset field the target's value would be overwritten by the source's default.
void MergeSingular(const Message& from, Message* to, const Reflection* from_reflection,
                   const Reflection* to_reflection, const FieldDescriptor* field) {
  switch (field->cpp_type()) {
#define VX_PB_MERGE_SINGULAR(CPPTYPE, Name)                                      \
  case FD::CPPTYPE:                                                              \
    to_reflection->Set##Name(to, field, from_reflection->Get##Name(from, field)); \
    break;
    VX_PB_MERGE_SINGULAR(CPPTYPE_INT32, Int32)
    VX_PB_MERGE_SINGULAR(CPPTYPE_INT64, Int64)
    VX_PB_MERGE_SINGULAR(CPPTYPE_UINT32, UInt32)
    VX_PB_MERGE_SINGULAR(CPPTYPE_UINT64, UInt64)
    VX_PB_MERGE_SINGULAR(CPPTYPE_FLOAT, Float)
    VX_PB_MERGE_SINGULAR(CPPTYPE_DOUBLE, Double)
    VX_PB_MERGE_SINGULAR(CPPTYPE_BOOL, Bool)
    VX_PB_MERGE_SINGULAR(CPPTYPE_STRING, String)
    VX_PB_MERGE_SINGULAR(CPPTYPE_ENUM, Enum)
#undef VX_PB_MERGE_SINGULAR
    case FD::CPPTYPE_MESSAGE:
      // MutableMessage yields the target's existing sub-message if there is one, so fields set
      // only there survive the merge.
      to_reflection->MutableMessage(to, field)->MergeFrom(from_reflection->GetMessage(from, field));
      break;
  }
}

}  // namespace

void ReflectionOps::Copy(const Message& from, Message* to) {
  // Without this return, Clear would empty the source before it is read, and Merge would then fail
  // its check against merging a message into itself.
  if (&from == to) return;
  Clear(to);
  Merge(from, to);
}

void ReflectionOps::Merge(const Message& from, Message* to) {
  VX_PB_CHECK_NE(&from, to);
  const Descriptor* descriptor = from.GetDescriptor();
  // Compares descriptor pointers, not type names: the field pointers used below belong to one
  // descriptor and must fit both messages. A mismatch throws before any field is merged.
  VX_PB_CHECK_EQ(to->GetDescriptor(), descriptor) << "Tried to merge messages of different types.";
  const Reflection* from_reflection = from.GetReflection();
  const Reflection* to_reflection = to->GetReflection();

  std::vector<const FieldDescriptor*> fields;
  from_reflection->ListFields(from, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->is_repeated()) {
      MergeRepeated(from, to, from_reflection, to_reflection, field);
    } else {
      MergeSingular(from, to, from_reflection, to_reflection, field);
    }
  }
  // Unknown fields have no FieldDescriptor, so the loop over ListFields cannot reach them and they
  // are merged separately.
  to_reflection->MutableUnknownFields(to)->MergeFrom(from_reflection->GetUnknownFields(from));
}

void ReflectionOps::Clear(Message* message) {
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // The list is complete before the first ClearField, so the loop does not depend on presence that
  // it is changing itself.
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) reflection->ClearField(message, field);
  reflection->MutableUnknownFields(message)->Clear();
}

// Works in two passes and stops at the first gap. The first pass covers the message's own required
// fields; the second asks each present sub-message, including those held in extensions. Required
// fields inside an absent optional sub-message therefore do not count as missing.
bool ReflectionOps::IsInitialized(const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  // Goes over the declared fields rather than ListFields, which would leave out just the unset
  // fields looked for here.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_required() && !reflection->HasField(message, field)) return false;
  }
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FD::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      const int size = reflection->FieldSize(message, field);
      for (int j = 0; j < size; ++j) {
        if (!reflection->GetRepeatedMessage(message, field, j).IsInitialized()) return false;
      }
    } else if (!reflection->GetMessage(message, field).IsInitialized()) {
      return false;
    }
  }
  return true;
}

// Clears this level first, then goes down through the present sub-messages. Known fields keep
// their values.
void ReflectionOps::DiscardUnknownFields(Message* message) {
  const Reflection* reflection = message->GetReflection();
  reflection->MutableUnknownFields(message)->Clear();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  // Only present fields are visited, which matters because MutableMessage on an unset field would
  // create the sub-message and change the message's content.
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FD::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      const int size = reflection->FieldSize(*message, field);
      for (int j = 0; j < size; ++j) reflection->MutableRepeatedMessage(message, field, j)->DiscardUnknownFields();
    } else {
      reflection->MutableMessage(message, field)->DiscardUnknownFields();
    }
  }
}

// Follows the same two passes as IsInitialized, but goes on after a gap so that the whole list is
// gathered. With an empty prefix, a required id missing from the second element of items is
// reported as "items[1].id".
void ReflectionOps::FindInitializationErrors(const Message& message, const std::string& prefix,
                                             std::vector<std::string>* errors) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_required() && !reflection->HasField(message, field)) errors->push_back(prefix + field->name());
  }
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FD::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      const int size = reflection->FieldSize(message, field);
      for (int j = 0; j < size; ++j) {
        // The index goes into the prefix so that errors from different elements of one field can
        // be told apart.
        FindInitializationErrors(reflection->GetRepeatedMessage(message, field, j), SubMessagePrefix(prefix, field, j),
                                 errors);
      }
    } else {
      FindInitializationErrors(reflection->GetMessage(message, field), SubMessagePrefix(prefix, field, -1), errors);
    }
  }
}

}  // namespace vorlix::protobuf::internal
