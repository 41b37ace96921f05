// Parsing, writing and sizing any message through its Reflection, and the
// MessageSet form: messages whose options set message_set_wire_format hold
// their extensions as items (group 1 with the type id in field 2 and the
// message in field 3).
#include <string>
#include <vector>

#include "protobuf/descriptor.h"
#include "protobuf/descriptor.pb.h"
#include "protobuf/message.h"
#include "protobuf/wire_format.h"

namespace vorlix::protobuf {

namespace {

using Lite = WireFormatLite;
using FD = FieldDescriptor;
using io::CodedOutputStream;

// A tag is the field number shifted left by three, plus the wire type. So 11 is 1 << 3 | 3 (field
// 1, group start), 12 is 1 << 3 | 4 (group end), 16 is 2 << 3 | 0 (a varint) and 26 is 3 << 3 | 2
// (length-delimited).
constexpr uint32 kItemStartTag = 11;
constexpr uint32 kItemEndTag = 12;
constexpr uint32 kTypeIdTag = 16;
constexpr uint32 kMessageTag = 26;
// The four one-byte tags of an item.
constexpr int kItemTagsSize = 4;

bool IsMessageSet(const Descriptor* descriptor) { return descriptor->options().message_set_wire_format(); }

// Reads one value of the field's declared type and stores it with the
// category's adder (repeated) or setter. Enum numbers outside the enum go
// to `unknown_enum`, which may drop them.
template <typename OnUnknownEnum>
bool ReadValue(const FieldDescriptor* field, Message* message, const Reflection* reflection,
               io::CodedInputStream* input, OnUnknownEnum unknown_enum) {
  // Repeated fields append one element per call. A singular scalar that occurs twice on the wire
  // is overwritten, so the last value wins.
  const bool repeated = field->is_repeated();
  switch (field->type()) {
// The value is read into a local first, so a failed read returns before the message is touched.
#define VX_PB_READ_PRIMITIVE(TYPE, CType, Reader, Name)                 \
  case FD::TYPE: {                                                       \
    CType value{};                                                       \
    if (!Lite::Reader(input, &value)) return false;                      \
    if (repeated) {                                                      \
      reflection->Add##Name(message, field, value);                      \
    } else {                                                             \
      reflection->Set##Name(message, field, value);                      \
    }                                                                    \
    return true;                                                         \
  }
    // The wire reader differs per declared type, but the storage category is shared: INT32, SINT32
    // and SFIXED32 all end up in the Int32 accessors.
    VX_PB_READ_PRIMITIVE(TYPE_INT32, int32, ReadInt32, Int32)
    VX_PB_READ_PRIMITIVE(TYPE_INT64, int64, ReadInt64, Int64)
    VX_PB_READ_PRIMITIVE(TYPE_UINT32, uint32, ReadUInt32, UInt32)
    VX_PB_READ_PRIMITIVE(TYPE_UINT64, uint64, ReadUInt64, UInt64)
    VX_PB_READ_PRIMITIVE(TYPE_SINT32, int32, ReadSInt32, Int32)
    VX_PB_READ_PRIMITIVE(TYPE_SINT64, int64, ReadSInt64, Int64)
    VX_PB_READ_PRIMITIVE(TYPE_FIXED32, uint32, ReadFixed32, UInt32)
    VX_PB_READ_PRIMITIVE(TYPE_FIXED64, uint64, ReadFixed64, UInt64)
    VX_PB_READ_PRIMITIVE(TYPE_SFIXED32, int32, ReadSFixed32, Int32)
    VX_PB_READ_PRIMITIVE(TYPE_SFIXED64, int64, ReadSFixed64, Int64)
    VX_PB_READ_PRIMITIVE(TYPE_FLOAT, float, ReadFloat, Float)
    VX_PB_READ_PRIMITIVE(TYPE_DOUBLE, double, ReadDouble, Double)
    VX_PB_READ_PRIMITIVE(TYPE_BOOL, bool, ReadBool, Bool)
#undef VX_PB_READ_PRIMITIVE
    case FD::TYPE_ENUM: {
      int value = 0;
      if (!Lite::ReadEnum(input, &value)) return false;
      const EnumValueDescriptor* enum_value = field->enum_type()->FindValueByNumber(value);
      // An undefined enum number is no parse error. The callback decides where it goes, and the
      // function still returns true so that parsing goes on.
      if (enum_value == nullptr) {
        unknown_enum(value);
      } else if (repeated) {
        reflection->AddEnum(message, field, enum_value);
      } else {
        reflection->SetEnum(message, field, enum_value);
      }
      return true;
    }
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES: {
      std::string value;
      if (!Lite::ReadString(input, &value)) return false;
      if (repeated) {
        reflection->AddString(message, field, value);
      } else {
        reflection->SetString(message, field, value);
      }
      return true;
    }
    case FD::TYPE_GROUP:
    case FD::TYPE_MESSAGE: {
      // The factory set on the stream is handed to reflection, which needs it to create messages
      // for extensions found through the stream's own pool.
      MessageFactory* factory = input->GetExtensionFactory();
      // The sub-message is obtained before its bytes are read. For a singular field that occurs
      // again, the new data therefore merges into the existing sub-message instead of replacing
      // it, and a failed read leaves a partly filled one behind.
      Message* sub = repeated ? reflection->AddMessage(message, field, factory)
                              : reflection->MutableMessage(message, field, factory);
      // A group has no length and runs to an end tag with its own field number, so ReadGroup needs
      // that number. A message is bounded by its length prefix.
      return field->type() == FD::TYPE_GROUP ? Lite::ReadGroup(field->number(), input, sub)
                                             : Lite::ReadMessage(input, sub);
    }
  }
  // Reached only when the declared type matches no case above; the parse then fails.
  return false;
}

// The value size of a number of the declared type: negative int32 and enum
// values take 10 bytes.
template <typename Fn>
int SumValues(int count, Fn size_of) {
  // The callback gets an index rather than a value, so one loop serves repeated and singular
  // fields; for a singular field the index is ignored. A count of zero gives 0.
  int total = 0;
  for (int j = 0; j < count; ++j) total += size_of(j);
  return total;
}

}  // namespace

// ------------------------------------------------------------ parse

bool WireFormat::ParseAndMergePartial(io::CodedInputStream* input, Message* message) {
  const Descriptor* descriptor = message->GetDescriptor();
  const Reflection* reflection = message->GetReflection();
  for (;;) {
    const uint32 tag = input->ReadTag();
    if (tag == 0) return true;  // end of input or limit
    // Any end-group tag ends the loop successfully, and its number is not compared with anything
    // here. Matching it to the group that was opened is left to the caller.
    if (Lite::GetTagWireType(tag) == Lite::WIRETYPE_END_GROUP) return true;

    const int number = Lite::GetTagFieldNumber(tag);
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);
    // Declared fields take precedence; the extension lookup runs only for numbers inside a
    // declared extension range.
    if (field == nullptr && descriptor->IsExtensionNumber(number)) {
      // A pool set on the stream replaces the registry known to reflection. If the pool lacks the
      // number there is no second lookup: field stays null and the data is handled as unknown.
      if (input->GetExtensionPool() != nullptr) {
        field = input->GetExtensionPool()->FindExtensionByNumber(descriptor, number);
      } else {
        field = reflection->FindKnownExtensionByNumber(number);
      }
    }
    // Tag 11 gets item treatment only in a MessageSet without a known field 1. In other messages
    // it goes through the ordinary path below.
    if (field == nullptr && IsMessageSet(descriptor) && tag == kItemStartTag) {
      if (!ParseAndMergeMessageSetItem(input, message)) return false;
      continue;
    }
    // field may still be null here; ParseAndMergeField then keeps the data as an unknown field.
    if (!ParseAndMergeField(tag, field, message, input)) return false;
  }
}

bool WireFormat::ParseAndMergeField(uint32 tag, const FieldDescriptor* field, Message* message,
                                    io::CodedInputStream* input) {
  const Reflection* reflection = message->GetReflection();
  enum { kUnknown, kNormal, kPacked } format = kUnknown;
  if (field != nullptr) {
    const auto wire_type = Lite::GetTagWireType(tag);
    // Take a repeated int32 field numbered 5. Tag 40 (5 << 3 | 0) carries one varint and is
    // normal, tag 42 (5 << 3 | 2) is a packed run, and tag 45 (wire type 5) fits neither and stays
    // unknown. The packed option is not consulted, so both forms are accepted whichever one the
    // field declares.
    if (wire_type == Lite::WireTypeForFieldType(static_cast<Lite::FieldType>(field->type()))) {
      format = kNormal;
    } else if (field->is_packable() && wire_type == Lite::WIRETYPE_LENGTH_DELIMITED) {
      format = kPacked;
    }
  }
  // A wire type that does not fit the field is not an error. The value goes to the unknown fields
  // under its original tag, and parsing continues.
  if (format == kUnknown) return SkipField(input, tag, reflection->MutableUnknownFields(message));

  if (format == kPacked) {
    // Numbers outside an enum are dropped inside packed data.
    return Lite::ReadPackedRegion(input, [&] { return ReadValue(field, message, reflection, input, [](int) {}); });
  }
  return ReadValue(field, message, reflection, input, [&](int value) {
    // The number is sign-extended to 64 bits before it is stored, which is how negative enum
    // values are encoded on the wire. For example, -1 becomes a varint with all 64 bits set and is
    // written back in ten bytes.
    reflection->MutableUnknownFields(message)->AddVarint(field->number(),
                                                         static_cast<uint64>(static_cast<int64>(value)));
  });
}

// Expects the item's start tag to be consumed already and returns true once the end tag is read.
// The type id and the message may come in either order: with the id first, the message is parsed
// straight from the input; otherwise its bytes wait in a buffer until the id arrives.
bool WireFormat::ParseAndMergeMessageSetItem(io::CodedInputStream* input, Message* message) {
  const Reflection* reflection = message->GetReflection();
  // Zero means that no type id has been seen yet. A real id cannot produce it, because the low
  // three bits hold the wire type 2; even type id 0 gives tag 2.
  uint32 pending_tag = 0;
  const FieldDescriptor* extension = nullptr;
  // Message data that came before its type id, length included.
  std::string buffered;
  for (;;) {
    const uint32 tag = input->ReadTag();
    switch (tag) {
      // An item has to be closed by its end tag, so running out of input here is a failure, unlike
      // in ParseAndMergePartial.
      case 0:
        return false;
      case kTypeIdTag: {
        uint32 type_id = 0;
        if (!input->ReadVarint32(&type_id)) return false;
        // The item is recast as an ordinary length-delimited field whose number is the type id: id
        // 1000 gives tag 8002. With no known extension, ParseAndMergeField stores it as a
        // length-delimited unknown field, the form that SerializeUnknownMessageSetItems turns back
        // into an item.
        pending_tag = Lite::MakeTag(static_cast<int>(type_id), Lite::WIRETYPE_LENGTH_DELIMITED);
        extension = reflection->FindKnownExtensionByNumber(static_cast<int>(type_id));
        if (!buffered.empty()) {
          // The nested stream continues the outer one: its depth and its
          // extension pool, so that items nested in the data still count
          // against the recursion limit.
          io::CodedInputStream nested(reinterpret_cast<const uint8*>(buffered.data()),
                                      static_cast<int>(buffered.size()));
          nested.SetRecursionDepth(input->RecursionDepth());
          nested.SetExtensionRegistry(input->GetExtensionPool(), input->GetExtensionFactory());
          if (!ParseAndMergeField(pending_tag, extension, message, &nested)) return false;
          // Emptied so that another type id in the same item does not replay data that was already
          // merged.
          buffered.clear();
        }
        break;
      }
      case kMessageTag: {
        // The id is known, so the message is parsed in place without a copy. pending_tag is kept,
        // and a further message in this item goes to the same extension.
        if (pending_tag != 0) {
          if (!ParseAndMergeField(pending_tag, extension, message, input)) return false;
          break;
        }
        uint32 length = 0;
        std::string data;
        if (!Lite::ReadLength(input, &length) || !input->ReadString(&data, static_cast<int>(length))) return false;
        uint8 prefix[CodedOutputStream::kMaxVarintBytes];
        // The length is encoded again in front of the data because ParseAndMergeField expects the
        // stream to stand just after the tag. A 300-byte message is buffered as AC 02 followed by
        // its 300 bytes.
        buffered.append(reinterpret_cast<const char*>(prefix),
                        static_cast<size_t>(CodedOutputStream::WriteVarint32ToArray(length, prefix) - prefix));
        buffered.append(data);
        break;
      }
      case kItemEndTag:
        return true;
      default:
        // No unknown field set is passed, so other fields inside an item are not kept and do not
        // survive a rewrite.
        if (!SkipField(input, tag, nullptr)) return false;
    }
  }
}

// ------------------------------------------------------------ serialise

void WireFormat::SerializeWithCachedSizes(const Message& message, int size, io::CodedOutputStream* output) {
  // The caller passes the size computed for this message. A ByteSize pass must have run with no
  // change since, because the length prefixes of nested messages come from cached sizes.
  const int expected_endpoint = output->ByteCount() + size;
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) SerializeFieldWithCachedSizes(field, message, output);
  const UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
  // ByteSize makes the same choice between the two unknown-field forms. Changing one without the
  // other breaks the endpoint check below.
  if (IsMessageSet(message.GetDescriptor())) {
    SerializeUnknownMessageSetItems(unknown, output);
  } else {
    SerializeUnknownFields(unknown, output);
  }
  VX_PB_CHECK_EQ(output->ByteCount(), expected_endpoint)
      << ": Protocol message serialized to a size different from what was originally expected.  Perhaps it was "
         "modified by another thread during serialization?";
}

void WireFormat::SerializeFieldWithCachedSizes(const FieldDescriptor* field, const Message& message,
                                               io::CodedOutputStream* output) {
  const Reflection* reflection = message.GetReflection();
  // Only singular message extensions of a MessageSet are written as items; others take the
  // ordinary path. FieldByteSize repeats this condition, and the two must stay identical.
  if (field->is_extension() && IsMessageSet(field->containing_type()) &&
      field->cpp_type() == FD::CPPTYPE_MESSAGE && !field->is_repeated()) {
    const Message& sub = reflection->GetMessage(message, field);
    output->WriteVarint32(kItemStartTag);
    output->WriteVarint32(kTypeIdTag);
    output->WriteVarint32(static_cast<uint32>(field->number()));
    output->WriteVarint32(kMessageTag);
    // The cached size avoids walking the whole subtree again at each nesting level. It must equal
    // what the next call writes, or a reader would lose its place.
    output->WriteVarint32(static_cast<uint32>(sub.GetCachedSize()));
    sub.SerializeWithCachedSizes(output);
    output->WriteVarint32(kItemEndTag);
    return;
  }

  // A singular field counts as zero or one value, so one loop below serves both kinds.
  const int count = field->is_repeated() ? reflection->FieldSize(message, field)
                                         : (reflection->HasField(message, field) ? 1 : 0);
  const bool packed = field->options().packed();
  // A packed field is one tag, one length and then bare values. An empty one writes nothing at
  // all, which matches the zero returned by FieldByteSize.
  if (packed && count > 0) {
    Lite::WriteTag(field->number(), Lite::WIRETYPE_LENGTH_DELIMITED, output);
    output->WriteVarint32(static_cast<uint32>(FieldValuesByteSize(field, message)));
  }
  const bool repeated = field->is_repeated();
  for (int j = 0; j < count; ++j) {
    const int number = field->number();
    switch (field->type()) {
// With the values 1 and 300 in field 5, the packed form is 2A 03 01 AC 02, where the header came
// from above and the NoTag writers add the last three bytes. The unpacked form repeats the tag: 28
// 01 28 AC 02.
#define VX_PB_WRITE_PRIMITIVE(TYPE, Name, Writer)                                                              \
  case FD::TYPE: {                                                                                             \
    const auto value = repeated ? reflection->GetRepeated##Name(message, field, j) : reflection->Get##Name(message, field); \
    if (packed) {                                                                                              \
      Lite::Writer##NoTag(value, output);                                                                      \
    } else {                                                                                                   \
      Lite::Writer(number, value, output);                                                                     \
    }                                                                                                          \
    break;                                                                                                     \
  }
      VX_PB_WRITE_PRIMITIVE(TYPE_INT32, Int32, WriteInt32)
      VX_PB_WRITE_PRIMITIVE(TYPE_INT64, Int64, WriteInt64)
      VX_PB_WRITE_PRIMITIVE(TYPE_UINT32, UInt32, WriteUInt32)
      VX_PB_WRITE_PRIMITIVE(TYPE_UINT64, UInt64, WriteUInt64)
      VX_PB_WRITE_PRIMITIVE(TYPE_SINT32, Int32, WriteSInt32)
      VX_PB_WRITE_PRIMITIVE(TYPE_SINT64, Int64, WriteSInt64)
      VX_PB_WRITE_PRIMITIVE(TYPE_FIXED32, UInt32, WriteFixed32)
      VX_PB_WRITE_PRIMITIVE(TYPE_FIXED64, UInt64, WriteFixed64)
      VX_PB_WRITE_PRIMITIVE(TYPE_SFIXED32, Int32, WriteSFixed32)
      VX_PB_WRITE_PRIMITIVE(TYPE_SFIXED64, Int64, WriteSFixed64)
      VX_PB_WRITE_PRIMITIVE(TYPE_FLOAT, Float, WriteFloat)
      VX_PB_WRITE_PRIMITIVE(TYPE_DOUBLE, Double, WriteDouble)
      VX_PB_WRITE_PRIMITIVE(TYPE_BOOL, Bool, WriteBool)
#undef VX_PB_WRITE_PRIMITIVE
      case FD::TYPE_ENUM: {
        const int value =
            (repeated ? reflection->GetRepeatedEnum(message, field, j) : reflection->GetEnum(message, field))->number();
        if (packed) {
          Lite::WriteEnumNoTag(value, output);
        } else {
          Lite::WriteEnum(number, value, output);
        }
        break;
      }
      case FD::TYPE_STRING:
      case FD::TYPE_BYTES: {
        // The reference getters may return a reference to this scratch string when the message
        // holds no string to refer to, so it must live until the value is written.
        std::string scratch;
        const std::string& value = repeated ? reflection->GetRepeatedStringReference(message, field, j, &scratch)
                                            : reflection->GetStringReference(message, field, &scratch);
        Lite::WriteString(number, value, output);
        break;
      }
      case FD::TYPE_GROUP:
      case FD::TYPE_MESSAGE: {
        const Message& sub =
            repeated ? reflection->GetRepeatedMessage(message, field, j) : reflection->GetMessage(message, field);
        // A group is framed by a start and an end tag, a message by a tag and a length.
        // FieldByteSize and FieldValuesByteSize account for the two differently.
        if (field->type() == FD::TYPE_GROUP) {
          Lite::WriteGroup(number, sub, output);
        } else {
          Lite::WriteMessage(number, sub, output);
        }
        break;
      }
    }
  }
}

void WireFormat::SerializeUnknownMessageSetItems(const UnknownFieldSet& unknown_fields,
                                                 io::CodedOutputStream* output) {
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    // An item can carry only message bytes, so unknown varints, fixed-width values and groups are
    // left out of the output. ComputeUnknownMessageSetItemsSize skips the same ones; otherwise the
    // written size would not match.
    if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    output->WriteVarint32(kItemStartTag);
    output->WriteVarint32(kTypeIdTag);
    output->WriteVarint32(static_cast<uint32>(field.number()));
    output->WriteVarint32(kMessageTag);
    output->WriteVarint32(static_cast<uint32>(field.length_delimited().size()));
    output->WriteString(field.length_delimited());
    output->WriteVarint32(kItemEndTag);
  }
}

int WireFormat::ComputeUnknownMessageSetItemsSize(const UnknownFieldSet& unknown_fields) {
  int size = 0;
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    // For number 1000 with 5 bytes of data: 4 for the tags, 2 for the id as a varint, and 6 for
    // the length and the data, 12 in total. The id is a plain varint here, not shifted as in a
    // tag.
    size += kItemTagsSize + CodedOutputStream::VarintSize32(static_cast<uint32>(field.number())) +
            Lite::LengthDelimitedSize(static_cast<int>(field.length_delimited().size()));
  }
  return size;
}

// ------------------------------------------------------------ sizes

int WireFormat::ByteSize(const Message& message) {
  // Mirrors SerializeWithCachedSizes step by step, and any change to what is written needs its
  // counterpart here. The total is only returned; this function does not store it in the message.
  std::vector<const FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  int size = 0;
  for (const FieldDescriptor* field : fields) size += FieldByteSize(field, message);
  const UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
  size += IsMessageSet(message.GetDescriptor()) ? ComputeUnknownMessageSetItemsSize(unknown)
                                                : ComputeUnknownFieldsSize(unknown);
  return size;
}

int WireFormat::FieldByteSize(const FieldDescriptor* field, const Message& message) {
  const Reflection* reflection = message.GetReflection();
  if (field->is_extension() && IsMessageSet(field->containing_type()) &&
      field->cpp_type() == FD::CPPTYPE_MESSAGE && !field->is_repeated()) {
    // ByteSize rather than GetCachedSize is called here, since the sizing pass is what brings the
    // cached sizes up to date for the writer.
    const int sub_size = reflection->GetMessage(message, field).ByteSize();
    return kItemTagsSize + CodedOutputStream::VarintSize32(static_cast<uint32>(field->number())) +
           Lite::LengthDelimitedSize(sub_size);
  }
  const int count = field->is_repeated() ? reflection->FieldSize(message, field)
                                         : (reflection->HasField(message, field) ? 1 : 0);
  const int data_size = FieldValuesByteSize(field, message);
  // The wire type sits in the three bits freed by the shift, so it cannot change the tag's length.
  // Number 15 gives 120 and takes one byte; number 16 gives 128 and takes two.
  const int tag_size = CodedOutputStream::VarintSize32(static_cast<uint32>(field->number()) << 3);
  if (field->options().packed()) {
    // Each packed value takes at least one byte, so zero bytes means there are no values and the
    // writer emits no header.
    if (data_size == 0) return 0;
    // The values 1 and 300 in field 5 need 3 data bytes, 1 tag byte and 1 length byte, 5 in total.
    return data_size + tag_size + CodedOutputStream::VarintSize32(static_cast<uint32>(data_size));
  }
  // Unpacked values each carry their own tag, and a group carries two of equal length, one at each
  // end.
  return data_size + count * (field->type() == FD::TYPE_GROUP ? 2 * tag_size : tag_size);
}

// Returns the size of the values without tags. Length prefixes of strings and messages are
// included. For packed fields the writer emits this result as the length prefix, so it must match
// the bytes of the NoTag writers exactly.
int WireFormat::FieldValuesByteSize(const FieldDescriptor* field, const Message& message) {
  const Reflection* reflection = message.GetReflection();
  const bool repeated = field->is_repeated();
  const int count = repeated ? reflection->FieldSize(message, field) : (reflection->HasField(message, field) ? 1 : 0);
  switch (field->type()) {
    case FD::TYPE_DOUBLE:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
      // Fixed-width types need only the count; the values are not read.
      return count * 8;
    case FD::TYPE_FLOAT:
    case FD::TYPE_FIXED32:
    case FD::TYPE_SFIXED32:
      return count * 4;
    case FD::TYPE_BOOL:
      return count;
// Varint sizes depend on each value, so every element is visited. The sint types use zigzag
// encoding, where -1 takes one byte, while as an int32 it takes ten.
#define VX_PB_VARINT_SIZES(TYPE, Name, Sizer)                                                          \
  case FD::TYPE:                                                                                       \
    return SumValues(count, [&](int j) {                                                               \
      return Lite::Sizer(repeated ? reflection->GetRepeated##Name(message, field, j) : reflection->Get##Name(message, field)); \
    });
      VX_PB_VARINT_SIZES(TYPE_INT32, Int32, Int32Size)
      VX_PB_VARINT_SIZES(TYPE_INT64, Int64, Int64Size)
      VX_PB_VARINT_SIZES(TYPE_UINT32, UInt32, UInt32Size)
      VX_PB_VARINT_SIZES(TYPE_UINT64, UInt64, UInt64Size)
      VX_PB_VARINT_SIZES(TYPE_SINT32, Int32, SInt32Size)
      VX_PB_VARINT_SIZES(TYPE_SINT64, Int64, SInt64Size)
#undef VX_PB_VARINT_SIZES
    case FD::TYPE_ENUM:
      return SumValues(count, [&](int j) {
        return Lite::EnumSize(
            (repeated ? reflection->GetRepeatedEnum(message, field, j) : reflection->GetEnum(message, field))->number());
      });
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES:
      return SumValues(count, [&](int j) {
        std::string scratch;
        const std::string& value = repeated ? reflection->GetRepeatedStringReference(message, field, j, &scratch)
                                            : reflection->GetStringReference(message, field, &scratch);
        return Lite::LengthDelimitedSize(static_cast<int>(value.size()));
      });
    case FD::TYPE_GROUP:
      // Only the body is counted: a group has no length prefix, and FieldByteSize adds both of its
      // tags.
      return SumValues(count, [&](int j) {
        return (repeated ? reflection->GetRepeatedMessage(message, field, j) : reflection->GetMessage(message, field))
            .ByteSize();
      });
    case FD::TYPE_MESSAGE:
      // The length prefix has to be part of this size, because FieldByteSize adds nothing but the
      // tag for a message.
      return SumValues(count, [&](int j) {
        return Lite::MessageSize(
            repeated ? reflection->GetRepeatedMessage(message, field, j) : reflection->GetMessage(message, field));
      });
  }
  return 0;
}

}  // namespace vorlix::protobuf
