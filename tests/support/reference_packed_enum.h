// Where the reference library and our runtime read packed enums apart:
// inside packed data we drop a number outside the enum, the reference keeps
// it among the unknown fields as a varint. Comparisons of the two skip a
// message where this happened.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <vector>

namespace pbref {

// The enum fields that may have received packed data: those that declare
// `packed` (where the reference's own output writes packed data), or every
// repeated one (any repeated enum field accepts packed data).
enum class PackedEnums { kDeclaredPacked, kEveryRepeated };

// True when the reference message, or any message inside it, keeps an
// unknown varint under the number of such an enum field or extension. The
// varint may also have come as an unpacked element, so this skips a little
// more than needed, never less.
inline bool KeptPackedEnumNumber(const google::protobuf::Message& message, PackedEnums which) {
  const google::protobuf::Reflection* reflection = message.GetReflection();
  const google::protobuf::Descriptor* type = message.GetDescriptor();
  const google::protobuf::UnknownFieldSet& unknown = reflection->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); i++) {
    if (unknown.field(i).type() != google::protobuf::UnknownField::TYPE_VARINT) continue;
    const int number = unknown.field(i).number();
    const google::protobuf::FieldDescriptor* field = type->FindFieldByNumber(number);
    if (field == nullptr) field = type->file()->pool()->FindExtensionByNumber(type, number);
    if (field == nullptr || field->enum_type() == nullptr || !field->is_repeated()) continue;
    if (which == PackedEnums::kEveryRepeated || field->is_packed()) return true;
  }
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int j = 0; j < reflection->FieldSize(message, field); j++) {
        if (KeptPackedEnumNumber(reflection->GetRepeatedMessage(message, field, j), which)) return true;
      }
    } else if (KeptPackedEnumNumber(reflection->GetMessage(message, field), which)) {
      return true;
    }
  }
  return false;
}

}  // namespace pbref
