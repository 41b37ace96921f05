/*
 * Implements the twenty message classes that describe schema files as data: construction,
 * clearing, wire-format parsing, sizing, writing and merging, plus their registration with the
 * generated pool and message factory. Registration at program start stores the encoded schema and
 * creates one default instance per class; descriptors and reflection objects are built later,
 * once, when metadata is first requested. The classes share one metadata table and are told apart
 * in it by a fixed index. Writing relies on sizes cached by an earlier ByteSize() call. Parsing
 * keeps unrecognized fields so that they survive a round trip, and shutdown frees the instances
 * and reflection objects.
 */
#include "protobuf/descriptor.pb.h"

#include "protobuf/descriptor.h"
#include "protobuf/generated_file_support.h"
#include "protobuf/generated_message_reflection.h"
#include "protobuf/reflection_ops.h"
#include "protobuf/stubs/once.h"
#include "protobuf/stubs/shutdown.h"
#include "protobuf/wire_format.h"
#include "protobuf/wire_format_lite.h"

namespace vorlix::protobuf {

namespace {

using WFL = WireFormatLite;

// The option classes' extension range: 1000 up to the largest field number.
constexpr int kExtensionRangeStart = 1000;
// Exclusive bound: 536870912 is 1 << 29, one past FieldDescriptor::kMaxNumber, so the extension
// writers given this pair cover numbers 1000 through 536870911.
constexpr int kExtensionRangeEnd = 536870912;

// Makes the registration below run at most once per process. Shutdown does not reset it, so the
// default instances are not recreated after they have been deleted. It is a plain flag without a
// lock; the first call is expected from static initialization, through file_registrar or another
// initializer that needs a default instance earlier.
bool already_added = false;

// Each class's descriptor and reflection, in registration order (file
// order, each nested message directly after its outer one); built once by
// protobuf_AssignDesc_...().
constexpr int kClassCount = 20;
// Indexed by the same constants that the GetMetadata() methods pass to ClassMetadataAt(): 0 is
// FileDescriptorSet, 3 the ExtensionRange nested in DescriptorProto at 2, 17 the NamePart nested
// in UninterpretedOption at 16. Adding or moving a message in the schema shifts the indices after
// it, and the metadata, shutdown and prototype code must shift with them.
internal::GeneratedClassMetadata class_metadata[kClassCount];
OnceFlag assign_descriptors_once;

// Funnels every metadata request through one once flag, so the table is filled a single time
// however many classes or threads ask first. Code that runs inside the assignment must not come
// back here, because it would re-enter a once that is still running.
void AssignDescriptorsOnce() {
  OnceInit(&assign_descriptors_once, &protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto);
}

// Fills the table if needed and then returns the two pointers by value. The index is not checked,
// so it must lie below kClassCount; the descriptor belongs to the generated pool, while the
// reflection object is owned by class_metadata and goes away at shutdown.
Metadata ClassMetadataAt(int index) {
  AssignDescriptorsOnce();
  return Metadata{class_metadata[index].descriptor, class_metadata[index].reflection};
}

}  // namespace

// Null until registration runs. These initializers are constants, so the pointers are null before
// any constructor of a global object executes, and default_instance() can test them even during
// static initialization.
FileDescriptorSet* FileDescriptorSet::default_instance_ = nullptr;
FileDescriptorProto* FileDescriptorProto::default_instance_ = nullptr;
DescriptorProto* DescriptorProto::default_instance_ = nullptr;
DescriptorProto_ExtensionRange* DescriptorProto_ExtensionRange::default_instance_ = nullptr;
FieldDescriptorProto* FieldDescriptorProto::default_instance_ = nullptr;
EnumDescriptorProto* EnumDescriptorProto::default_instance_ = nullptr;
EnumValueDescriptorProto* EnumValueDescriptorProto::default_instance_ = nullptr;
ServiceDescriptorProto* ServiceDescriptorProto::default_instance_ = nullptr;
MethodDescriptorProto* MethodDescriptorProto::default_instance_ = nullptr;
FileOptions* FileOptions::default_instance_ = nullptr;
MessageOptions* MessageOptions::default_instance_ = nullptr;
FieldOptions* FieldOptions::default_instance_ = nullptr;
EnumOptions* EnumOptions::default_instance_ = nullptr;
EnumValueOptions* EnumValueOptions::default_instance_ = nullptr;
ServiceOptions* ServiceOptions::default_instance_ = nullptr;
MethodOptions* MethodOptions::default_instance_ = nullptr;
UninterpretedOption* UninterpretedOption::default_instance_ = nullptr;
UninterpretedOption_NamePart* UninterpretedOption_NamePart::default_instance_ = nullptr;
SourceCodeInfo* SourceCodeInfo::default_instance_ = nullptr;
SourceCodeInfo_Location* SourceCodeInfo_Location::default_instance_ = nullptr;

// Frees what registration and descriptor assignment allocated, class by class in table order. The
// descriptors are left alone because the pool owns them. Registered through OnShutdown() at the
// end of registration, so it runs only if the instances were created.
void protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto() {
  // The pointer is reset after the delete, not before it. Several destructors compare this with
  // default_instance_ to recognize the default instance, whose submessage pointers are borrowed;
  // nulling first would make them delete objects they do not own.
  delete FileDescriptorSet::default_instance_;
  FileDescriptorSet::default_instance_ = nullptr;
  // Reflection objects exist only if metadata was requested at some point. Otherwise the entry is
  // still null from static initialization and the delete does nothing.
  delete class_metadata[0].reflection;
  class_metadata[0].reflection = nullptr;
  // The default instance borrows its options_ and source_code_info_ from the default FileOptions
  // and SourceCodeInfo, which are deleted further down. FreeFields() sees that this equals
  // default_instance_ and skips both, so each object is deleted once, by its own entry here.
  delete FileDescriptorProto::default_instance_;
  FileDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[1].reflection;
  class_metadata[1].reflection = nullptr;
  delete DescriptorProto::default_instance_;
  DescriptorProto::default_instance_ = nullptr;
  delete class_metadata[2].reflection;
  class_metadata[2].reflection = nullptr;
  delete DescriptorProto_ExtensionRange::default_instance_;
  DescriptorProto_ExtensionRange::default_instance_ = nullptr;
  delete class_metadata[3].reflection;
  class_metadata[3].reflection = nullptr;
  delete FieldDescriptorProto::default_instance_;
  FieldDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[4].reflection;
  class_metadata[4].reflection = nullptr;
  delete EnumDescriptorProto::default_instance_;
  EnumDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[5].reflection;
  class_metadata[5].reflection = nullptr;
  delete EnumValueDescriptorProto::default_instance_;
  EnumValueDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[6].reflection;
  class_metadata[6].reflection = nullptr;
  delete ServiceDescriptorProto::default_instance_;
  ServiceDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[7].reflection;
  class_metadata[7].reflection = nullptr;
  delete MethodDescriptorProto::default_instance_;
  MethodDescriptorProto::default_instance_ = nullptr;
  delete class_metadata[8].reflection;
  class_metadata[8].reflection = nullptr;
  delete FileOptions::default_instance_;
  FileOptions::default_instance_ = nullptr;
  delete class_metadata[9].reflection;
  class_metadata[9].reflection = nullptr;
  delete MessageOptions::default_instance_;
  MessageOptions::default_instance_ = nullptr;
  delete class_metadata[10].reflection;
  class_metadata[10].reflection = nullptr;
  delete FieldOptions::default_instance_;
  FieldOptions::default_instance_ = nullptr;
  delete class_metadata[11].reflection;
  class_metadata[11].reflection = nullptr;
  delete EnumOptions::default_instance_;
  EnumOptions::default_instance_ = nullptr;
  delete class_metadata[12].reflection;
  class_metadata[12].reflection = nullptr;
  delete EnumValueOptions::default_instance_;
  EnumValueOptions::default_instance_ = nullptr;
  delete class_metadata[13].reflection;
  class_metadata[13].reflection = nullptr;
  delete ServiceOptions::default_instance_;
  ServiceOptions::default_instance_ = nullptr;
  delete class_metadata[14].reflection;
  class_metadata[14].reflection = nullptr;
  delete MethodOptions::default_instance_;
  MethodOptions::default_instance_ = nullptr;
  delete class_metadata[15].reflection;
  class_metadata[15].reflection = nullptr;
  delete UninterpretedOption::default_instance_;
  UninterpretedOption::default_instance_ = nullptr;
  delete class_metadata[16].reflection;
  class_metadata[16].reflection = nullptr;
  delete UninterpretedOption_NamePart::default_instance_;
  UninterpretedOption_NamePart::default_instance_ = nullptr;
  delete class_metadata[17].reflection;
  class_metadata[17].reflection = nullptr;
  delete SourceCodeInfo::default_instance_;
  SourceCodeInfo::default_instance_ = nullptr;
  delete class_metadata[18].reflection;
  class_metadata[18].reflection = nullptr;
  delete SourceCodeInfo_Location::default_instance_;
  SourceCodeInfo_Location::default_instance_ = nullptr;
  delete class_metadata[19].reflection;
  class_metadata[19].reflection = nullptr;
}

// Builds the descriptor and reflection entry of every class in the table. It is reached through
// AssignDescriptorsOnce(); calling it directly a second time would allocate new reflection objects
// over the old ones. The blocks that follow have one shape: take the default instance, record
// member offsets, create the reflection object.
void protobuf_AssignDesc_vorlix_2fprotobuf_2fdescriptor_2eproto() {
  // Makes sure that the encoded file is in the pool's database and that the default instances
  // exist, since both are used below. Returns at once if registration has already happened.
  protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  // The first lookup misses the pool's tables, so the pool takes the encoded file from its
  // fallback database and builds it. That work goes through a FileDescriptorProto while the once
  // is still running, so code on that path must not ask these classes for metadata.
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName("vorlix/protobuf/descriptor.proto");
  // Without the file there are no descriptors to attach, and the code below would dereference
  // null; the failure is therefore reported at fatal level. The name looked up must match the one
  // in the encoded schema.
  if (file == NULL) {
    ::vorlix::protobuf::internal::LogFinisher() = ::vorlix::protobuf::internal::LogMessage(
        ::vorlix::protobuf::LOGLEVEL_FATAL, "vorlix/protobuf/descriptor.pb", __LINE__) << "CHECK failed: file != NULL: ";
  }
  // Has to come before the blocks below, because each of them reads its descriptor from the table.
  // The walk order, file order with nested messages right after their outer one, is what gives
  // each class its index.
  internal::CollectMessageTypes(file, class_metadata, kClassCount);
  {
    // The default instance serves as the sample object for measuring member offsets, and is also
    // handed to the reflection object as the class's default.
    const FileDescriptorSet* d = FileDescriptorSet::default_instance_;
    // Static because the reflection object receives a pointer to this array and outlives the call;
    // an automatic array would leave it dangling.
    static int offsets[1];
    // Entry i belongs to the field with index i in the schema's declaration order, not to the
    // field with number i. Reflection can then go from a field descriptor's index to the member's
    // place in the object.
    offsets[0] = VX_PB_GENERATED_OFFSET(d, file_);
    // The arguments tie the descriptor to the object layout: default instance, field offsets, then
    // the places of the has bits, the unknown fields and the extension set. A class without an
    // extension set passes -1 for the last; the options classes pass a real offset instead.
    class_metadata[0].reflection = new internal::GeneratedMessageReflection(
        class_metadata[0].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(FileDescriptorSet)));
  }
  {
    const FileDescriptorProto* d = FileDescriptorProto::default_instance_;
    // One slot per declared field, repeated ones included. The size must grow together with the
    // assignments, or the last of them writes past the array.
    static int offsets[11];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, package_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, dependency_);
    // Declared right after dependency although its field number is 10. This table follows
    // declaration order, while the writers below follow field numbers, so public_dependency has
    // slot 3 here but is written after source_code_info.
    offsets[3] = VX_PB_GENERATED_OFFSET(d, public_dependency_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, weak_dependency_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, message_type_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, enum_type_);
    offsets[7] = VX_PB_GENERATED_OFFSET(d, service_);
    offsets[8] = VX_PB_GENERATED_OFFSET(d, extension_);
    // The slot is also the field's has bit. Options and source_code_info have slots 9 and 10,
    // which is why Clear() and ByteSize() test them with the mask 0xff << 9, separately from name
    // and package at bits 0 and 1.
    offsets[9] = VX_PB_GENERATED_OFFSET(d, options_);
    offsets[10] = VX_PB_GENERATED_OFFSET(d, source_code_info_);
    class_metadata[1].reflection = new internal::GeneratedMessageReflection(
        class_metadata[1].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(FileDescriptorProto)));
  }
  {
    const DescriptorProto* d = DescriptorProto::default_instance_;
    static int offsets[7];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, field_);
    // In declaration order extension comes third, though its field number is 6 and the writers put
    // it after extension_range. Swapping slots to match the numbers would make reflection read one
    // repeated field as another.
    offsets[2] = VX_PB_GENERATED_OFFSET(d, extension_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, nested_type_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, enum_type_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, extension_range_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[2].reflection = new internal::GeneratedMessageReflection(
        class_metadata[2].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(DescriptorProto)));
  }
  {
    // A nested message gets its own entry directly after its outer class, hence index 3 following
    // DescriptorProto's 2.
    const DescriptorProto_ExtensionRange* d = DescriptorProto_ExtensionRange::default_instance_;
    static int offsets[2];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, start_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, end_);
    class_metadata[3].reflection = new internal::GeneratedMessageReflection(
        class_metadata[3].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(DescriptorProto_ExtensionRange)));
  }
  {
    const FieldDescriptorProto* d = FieldDescriptorProto::default_instance_;
    static int offsets[8];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    // Number has slot 1 but field number 3, and extendee has slot 5 but field number 2. Has bits
    // use the slots as well: an object with just name and number set has has_bits_[0] equal to 3,
    // from bits 0 and 1.
    offsets[1] = VX_PB_GENERATED_OFFSET(d, number_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, label_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, type_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, type_name_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, extendee_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, default_value_);
    offsets[7] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[4].reflection = new internal::GeneratedMessageReflection(
        class_metadata[4].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(FieldDescriptorProto)));
  }
  {
    const EnumDescriptorProto* d = EnumDescriptorProto::default_instance_;
    static int offsets[3];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    // The repeated value field takes slot 1 and pushes options to slot 2, even though a repeated
    // field's presence is given by its size and not by a has bit.
    offsets[1] = VX_PB_GENERATED_OFFSET(d, value_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[5].reflection = new internal::GeneratedMessageReflection(
        class_metadata[5].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(EnumDescriptorProto)));
  }
  {
    const EnumValueDescriptorProto* d = EnumValueDescriptorProto::default_instance_;
    static int offsets[3];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, number_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[6].reflection = new internal::GeneratedMessageReflection(
        class_metadata[6].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(EnumValueDescriptorProto)));
  }
  {
    const ServiceDescriptorProto* d = ServiceDescriptorProto::default_instance_;
    static int offsets[3];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, method_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[7].reflection = new internal::GeneratedMessageReflection(
        class_metadata[7].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(ServiceDescriptorProto)));
  }
  {
    const MethodDescriptorProto* d = MethodDescriptorProto::default_instance_;
    static int offsets[4];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, input_type_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, output_type_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, options_);
    class_metadata[8].reflection = new internal::GeneratedMessageReflection(
        class_metadata[8].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(MethodDescriptorProto)));
  }
  {
    // From here through MethodOptions the classes are extensible: each passes the offset of its
    // extensions_ member, so that reflection can reach custom options as well as the declared
    // fields.
    const FileOptions* d = FileOptions::default_instance_;
    static int offsets[10];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, java_package_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, java_outer_classname_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, java_multiple_files_);
    // Java_generate_equals_and_hash has slot 3 but field number 20. With ten fields the slots run
    // past the first byte of has bits, so py_generic_services at slot 8 needs a second mask in the
    // methods below.
    offsets[3] = VX_PB_GENERATED_OFFSET(d, java_generate_equals_and_hash_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, optimize_for_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, go_package_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, cc_generic_services_);
    offsets[7] = VX_PB_GENERATED_OFFSET(d, java_generic_services_);
    offsets[8] = VX_PB_GENERATED_OFFSET(d, py_generic_services_);
    offsets[9] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    // The extension set's offset replaces the -1 that the classes without extensions pass. Giving
    // -1 here would hide the extensions from reflection.
    class_metadata[9].reflection = new internal::GeneratedMessageReflection(
        class_metadata[9].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(FileOptions)));
  }
  {
    const MessageOptions* d = MessageOptions::default_instance_;
    static int offsets[3];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, message_set_wire_format_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, no_standard_descriptor_accessor_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[10].reflection = new internal::GeneratedMessageReflection(
        class_metadata[10].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(MessageOptions)));
  }
  {
    const FieldOptions* d = FieldOptions::default_instance_;
    static int offsets[7];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, ctype_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, packed_);
    // Lazy precedes deprecated here and in the has bits, whereas on the wire deprecated has number
    // 3 and lazy number 5. Clear() and ByteSize() follow this order, the parser and the writers
    // follow the numbers.
    offsets[2] = VX_PB_GENERATED_OFFSET(d, lazy_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, deprecated_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, experimental_map_key_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, weak_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[11].reflection = new internal::GeneratedMessageReflection(
        class_metadata[11].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(FieldOptions)));
  }
  {
    const EnumOptions* d = EnumOptions::default_instance_;
    static int offsets[2];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, allow_alias_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[12].reflection = new internal::GeneratedMessageReflection(
        class_metadata[12].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(EnumOptions)));
  }
  {
    // The sole declared field is the repeated uninterpreted_option; other content of this class
    // arrives through the extension set. ServiceOptions and MethodOptions are built the same way.
    const EnumValueOptions* d = EnumValueOptions::default_instance_;
    static int offsets[1];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[13].reflection = new internal::GeneratedMessageReflection(
        class_metadata[13].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(EnumValueOptions)));
  }
  {
    const ServiceOptions* d = ServiceOptions::default_instance_;
    static int offsets[1];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[14].reflection = new internal::GeneratedMessageReflection(
        class_metadata[14].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(ServiceOptions)));
  }
  {
    const MethodOptions* d = MethodOptions::default_instance_;
    static int offsets[1];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, uninterpreted_option_);
    class_metadata[15].reflection = new internal::GeneratedMessageReflection(
        class_metadata[15].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        VX_PB_GENERATED_OFFSET(d, extensions_), DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(MethodOptions)));
  }
  {
    const UninterpretedOption* d = UninterpretedOption::default_instance_;
    static int offsets[7];
    // The repeated name field occupies slot 0, so the singular value fields start at bit 1. This
    // is the reason for the shifted mask 0xff << 1 in this class's Clear(), ByteSize() and typed
    // MergeFrom().
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, identifier_value_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, positive_int_value_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, negative_int_value_);
    offsets[4] = VX_PB_GENERATED_OFFSET(d, double_value_);
    offsets[5] = VX_PB_GENERATED_OFFSET(d, string_value_);
    offsets[6] = VX_PB_GENERATED_OFFSET(d, aggregate_value_);
    class_metadata[16].reflection = new internal::GeneratedMessageReflection(
        class_metadata[16].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(UninterpretedOption)));
  }
  {
    const UninterpretedOption_NamePart* d = UninterpretedOption_NamePart::default_instance_;
    static int offsets[2];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, name_part_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, is_extension_);
    class_metadata[17].reflection = new internal::GeneratedMessageReflection(
        class_metadata[17].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(UninterpretedOption_NamePart)));
  }
  {
    const SourceCodeInfo* d = SourceCodeInfo::default_instance_;
    static int offsets[1];
    offsets[0] = VX_PB_GENERATED_OFFSET(d, location_);
    class_metadata[18].reflection = new internal::GeneratedMessageReflection(
        class_metadata[18].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(SourceCodeInfo)));
  }
  {
    const SourceCodeInfo_Location* d = SourceCodeInfo_Location::default_instance_;
    static int offsets[4];
    // Path and span take slots 0 and 1 as repeated fields, which puts the two comment strings at
    // has bits 2 and 3. The methods of this class test them with 0xff << 2.
    offsets[0] = VX_PB_GENERATED_OFFSET(d, path_);
    offsets[1] = VX_PB_GENERATED_OFFSET(d, span_);
    offsets[2] = VX_PB_GENERATED_OFFSET(d, leading_comments_);
    offsets[3] = VX_PB_GENERATED_OFFSET(d, trailing_comments_);
    class_metadata[19].reflection = new internal::GeneratedMessageReflection(
        class_metadata[19].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_), VX_PB_GENERATED_OFFSET(d, unknown_fields_),
        -1, DescriptorPool::generated_pool(), MessageFactory::generated_factory(), static_cast<int>(sizeof(SourceCodeInfo_Location)));
  }
}

// Registers the prototype of every class of the file with the generated
// message factory, which calls this the first time it is asked for one.
void protobuf_RegisterTypes_vorlix_2fprotobuf_2fdescriptor_2eproto(const std::string& /*file_name*/) {
  // The loop below reads descriptors from the table, so it has to be filled first; the factory may
  // call this before any object was asked for its metadata.
  AssignDescriptorsOnce();
  // Must list the classes in exactly the order of class_metadata, since the loop pairs the two
  // arrays by index alone. A swapped pair would compile and register one class as the prototype of
  // another's descriptor.
  const Message* const prototypes[kClassCount] = {
      &FileDescriptorSet::default_instance(),
      &FileDescriptorProto::default_instance(),
      &DescriptorProto::default_instance(),
      &DescriptorProto_ExtensionRange::default_instance(),
      &FieldDescriptorProto::default_instance(),
      &EnumDescriptorProto::default_instance(),
      &EnumValueDescriptorProto::default_instance(),
      &ServiceDescriptorProto::default_instance(),
      &MethodDescriptorProto::default_instance(),
      &FileOptions::default_instance(),
      &MessageOptions::default_instance(),
      &FieldOptions::default_instance(),
      &EnumOptions::default_instance(),
      &EnumValueOptions::default_instance(),
      &ServiceOptions::default_instance(),
      &MethodOptions::default_instance(),
      &UninterpretedOption::default_instance(),
      &UninterpretedOption_NamePart::default_instance(),
      &SourceCodeInfo::default_instance(),
      &SourceCodeInfo_Location::default_instance(),
  };
  // Hands the factory one descriptor and prototype pair per class. The prototypes are the default
  // instances, so they stay owned by this file and are deleted at shutdown.
  for (int i = 0; i < kClassCount; i++) {
    MessageFactory::InternalRegisterGeneratedMessage(class_metadata[i].descriptor, prototypes[i]);
  }
}

// Registers the schema and creates the default instances. It is called from file_registrar at
// program start, from default_instance() when some other initializer is earlier, and from the
// descriptor assignment; calls after the first do nothing.
void protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto() {
  if (already_added) return;
  // Set before the work rather than after it, so a nested call made while the instances are being
  // set up returns immediately instead of registering the file again.
  already_added = true;
  // Only hands over the encoded bytes; they are decoded when the file is first looked up by name.
  // The pool keeps using the array, so it has to outlive the pool.
  DescriptorPool::InternalAddGeneratedFile(kDescriptorProtoEncoded, kDescriptorProtoEncodedSize);
  // Gives the factory a callback instead of prototypes, because registering those needs
  // descriptors, and building descriptors during static initialization is avoided this way. The
  // file name must equal the one used in the descriptor lookup.
  MessageFactory::InternalRegisterGeneratedFile("vorlix/protobuf/descriptor.proto",
                                                &protobuf_RegisterTypes_vorlix_2fprotobuf_2fdescriptor_2eproto);
  // First of two passes: create every instance with its submessage pointers null. The constructors
  // set up just their own fields and look at no other class, so the order within this pass does
  // not matter.
  FileDescriptorSet::default_instance_ = new FileDescriptorSet;
  FileDescriptorProto::default_instance_ = new FileDescriptorProto;
  DescriptorProto::default_instance_ = new DescriptorProto;
  DescriptorProto_ExtensionRange::default_instance_ = new DescriptorProto_ExtensionRange;
  FieldDescriptorProto::default_instance_ = new FieldDescriptorProto;
  EnumDescriptorProto::default_instance_ = new EnumDescriptorProto;
  EnumValueDescriptorProto::default_instance_ = new EnumValueDescriptorProto;
  ServiceDescriptorProto::default_instance_ = new ServiceDescriptorProto;
  MethodDescriptorProto::default_instance_ = new MethodDescriptorProto;
  FileOptions::default_instance_ = new FileOptions;
  MessageOptions::default_instance_ = new MessageOptions;
  FieldOptions::default_instance_ = new FieldOptions;
  EnumOptions::default_instance_ = new EnumOptions;
  EnumValueOptions::default_instance_ = new EnumValueOptions;
  ServiceOptions::default_instance_ = new ServiceOptions;
  MethodOptions::default_instance_ = new MethodOptions;
  UninterpretedOption::default_instance_ = new UninterpretedOption;
  UninterpretedOption_NamePart::default_instance_ = new UninterpretedOption_NamePart;
  SourceCodeInfo::default_instance_ = new SourceCodeInfo;
  SourceCodeInfo_Location::default_instance_ = new SourceCodeInfo_Location;
  // Second pass, for the seven classes that hold a singular submessage. It fetches other classes'
  // default instances, so it must follow the whole first pass: default_instance() on a class not
  // yet created would find already_added set, get nothing built, and dereference null.
  FileDescriptorProto::default_instance_->InitAsDefaultInstance();
  DescriptorProto::default_instance_->InitAsDefaultInstance();
  FieldDescriptorProto::default_instance_->InitAsDefaultInstance();
  EnumDescriptorProto::default_instance_->InitAsDefaultInstance();
  EnumValueDescriptorProto::default_instance_->InitAsDefaultInstance();
  ServiceDescriptorProto::default_instance_->InitAsDefaultInstance();
  MethodDescriptorProto::default_instance_->InitAsDefaultInstance();
  // Comes last, when there is something to free.
  OnShutdown(&protobuf_ShutdownFile_vorlix_2fprotobuf_2fdescriptor_2eproto);
}

namespace {

// Creates the default instances while the program starts.
struct FileRegistrar {
  // A global of this file, so its constructor runs during static initialization. Initializers in
  // other files may run earlier; they are served by the null test in default_instance(), and this
  // call then finds the work done.
  FileRegistrar() { protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto(); }
} file_registrar;

}  // namespace

// ------------------------------------------------------------ FileDescriptorSet

FileDescriptorSet::FileDescriptorSet() { InitFields(); }

// Puts the object in its empty state. The repeated file_ and the unknown fields start empty
// through their own constructors, so just the plain members need values; without this the has bits
// would hold garbage.
void FileDescriptorSet::InitFields() {
  cached_size_ = 0;
  has_bits_[0] = 0;
}

FileDescriptorSet::~FileDescriptorSet() { FreeFields(); }

// Has nothing to release: file_ and the unknown fields clean up after themselves in their own
// destructors.
void FileDescriptorSet::FreeFields() {
}

// Returns the shared, read-only instance of the class. The null test matters during static
// initialization, when this may be called before file_registrar has run; afterwards the pointer is
// set and the call is just a load.
const FileDescriptorSet& FileDescriptorSet::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

// Creates an empty message of the same class, not a copy of this one. The caller owns the result.
// Being callable on the default instance, it lets code that knows just a prototype make new
// objects.
FileDescriptorSet* FileDescriptorSet::New() const { return new FileDescriptorSet; }

// Returns the message to its empty state for reuse. Unknown fields are cleared too; otherwise data
// left from an earlier parse would be written out again with the next contents.
void FileDescriptorSet::Clear() {
  file_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// True when all required fields below this message are set. The sole required fields among these
// classes are the two in UninterpretedOption_NamePart, so the walk through files, messages and
// options exists to reach those.
bool FileDescriptorSet::IsInitialized() const {
  for (int i = 0; i < file_size(); ++i) {
    if (!file(i).IsInitialized()) return false;
  }
  return true;
}

// Reads fields until the input ends and adds them to what the message already holds; it does not
// clear first and does not check required fields. Returns false if a field is malformed or cut
// short, and whatever was read up to then stays in the message.
bool FileDescriptorSet::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  // A tag is the field number shifted left by three, plus the wire type. ReadTag() gives 0 when
  // there is nothing more to read, which is not a legal tag and ends the loop.
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // file
        // A known number with an unexpected wire type is not an error. It goes to the code for
        // unknown fields, which can skip it correctly because it looks at the actual wire type.
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         // Reached by goto when the next tag was already matched as a whole. The wire type is part
         // of the compared value, so the test above can be skipped; note that tag still holds the
         // previous tag here and must not be read.
         parse_file:
          if (!WFL::ReadMessageNoVirtual(input, add_file())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // 10 is field 1 with wire type 2, (1 << 3) | 2. On a match the tag is consumed and the
        // jump avoids the trip through ReadTag() and the switch; on a mismatch nothing is consumed
        // and the loop reads the tag normally. This is a shortcut for the usual order, not a
        // requirement on the input.
        if (input->ExpectTag(10)) goto parse_file;
        // File is the last field by number, so the input often ends here. If it does not, the loop
        // goes on, which also covers fields that arrive out of order.
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        // An end-group tag belongs to an enclosing group, whose reader checks that the number
        // matches. It must be tested before SkipField(), which would otherwise be asked to skip a
        // field that has no content.
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        // Skips the field by its wire type and stores it in the unknown fields, from where the
        // writers emit it again. Data from a newer schema thus passes through unchanged in
        // content, though it moves behind the known fields.
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes the message to a stream without its own length or tag. ByteSize() must have been called
// since the last change: each nested message's length prefix comes from its cached size, and a
// stale one would make the output unreadable.
void FileDescriptorSet::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < file_size(); ++i) {
    WFL::WriteMessageNoVirtual(1, file_.Get(i), output);
  }
  // Written after the known fields, wherever they stood in the original input. The test saves the
  // call in the usual case of none.
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// Same bytes as the stream version, written straight to memory. There is no bounds check, so the
// buffer must have room for the result of ByteSize(). Returns the position just past the last
// byte, which lets a caller chain writes.
uint8* FileDescriptorSet::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < file_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(1, file_.Get(i), target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Computes the encoded size and stores it, here and in the nested messages that it visits, for use
// by the two writers. The sum must mirror what they write, field by field; the order of the
// additions is free.
int FileDescriptorSet::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  // One tag byte per file, added for the whole field at once; the loop then adds each length
  // prefix and body. Two files with bodies of 100 and 200 bytes give 2 + (1 + 100) + (2 + 200) =
  // 305, since a length of 128 or more needs a second byte.
  total_size += 1 * file_size();
  for (int i = 0; i < file_size(); ++i) total_size += WFL::MessageSizeNoVirtual(file_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  // Stores the result even though the method is const. A parent's writer uses this value as the
  // length prefix of this message.
  SetCachedSize(total_size);
  return total_size;
}

// Merges from a message known just by its base type, through reflection. Set singular fields of
// the source overwrite, repeated ones are appended, and fields unset in the source keep their
// value here.
void FileDescriptorSet::MergeFrom(const Message& from) {
  // Merging into itself would append a repeated field to itself while reading it, so it is refused
  // with a failed check.
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void FileDescriptorSet::CopyFrom(const Message& from) {
  // Without this test a self-copy would clear the source before merging it, and lose the contents.
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// The index is this class's place in class_metadata. The first call for any of the classes builds
// the table for the whole file.
Metadata FileDescriptorSet::GetMetadata() const { return ClassMetadataAt(0); }

// ------------------------------------------------------------ FileDescriptorProto

FileDescriptorProto::FileDescriptorProto() { InitFields(); }

// Unset strings point to one shared empty string instead of owning an allocation, so creating a
// message costs little. That string must not be modified or deleted, hence the comparisons with
// EmptyStringPointer() in Clear() and FreeFields().
void FileDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  package_ = internal::EmptyStringPointer();
  // Null means that no object has been allocated yet. Default instances get their pointers later,
  // in InitAsDefaultInstance(), because the other classes' instances may not exist when this runs.
  options_ = nullptr;
  source_code_info_ = nullptr;
  has_bits_[0] = 0;
}

// Points the default instance's submessages at the default instances of their classes. The
// pointers are borrowed, and const is cast away just to fit the member type. The has bits stay
// clear, so the submessages still count as unset.
void FileDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<FileOptions*>(&FileOptions::default_instance());
  source_code_info_ = const_cast<SourceCodeInfo*>(&SourceCodeInfo::default_instance());
}

FileDescriptorProto::~FileDescriptorProto() { FreeFields(); }

// Releases strings and submessages that this object owns. Repeated fields are members with their
// own cleanup and need nothing here.
void FileDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (package_ != internal::EmptyStringPointer()) delete package_;
  // The default instance borrowed its submessages, so they are left to their own classes' shutdown
  // entries. For other objects the pointers are owned or null, and deleting null is harmless.
  if (this != default_instance_) {
    delete options_;
    delete source_code_info_;
  }
}

const FileDescriptorProto& FileDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

FileDescriptorProto* FileDescriptorProto::New() const { return new FileDescriptorProto; }

// Empties the message but keeps its allocated strings and submessages for the next use, which
// makes clearing and refilling one object cheaper than creating new ones.
void FileDescriptorProto::Clear() {
  // Tests has bits 0 to 7 in one step and skips the block if none is set. Name is bit 0 and
  // package bit 1; the others in this range belong to repeated fields and stay zero.
  if (has_bits_[0] & (0xffu << 0)) {
    // The second test protects the shared empty string, which must not be touched. A private
    // string is emptied in place and keeps its buffer.
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    if (has_package() && package_ != internal::EmptyStringPointer()) package_->clear();
  }
  // Bits 9 and up, where options and source_code_info sit after the seven repeated fields at 2 to
  // 8. The first mask ends at bit 7 and would miss them.
  if (has_bits_[0] & (0xffu << 9)) {
    // The has bit also guards the default instance, whose pointer is borrowed but whose bit is
    // clear. The class-qualified call names FileOptions' own Clear() and so skips virtual
    // dispatch.
    if (has_options() && options_ != nullptr) options_->FileOptions::Clear();
    if (has_source_code_info() && source_code_info_ != nullptr) source_code_info_->SourceCodeInfo::Clear();
  }
  dependency_.Clear();
  public_dependency_.Clear();
  weak_dependency_.Clear();
  message_type_.Clear();
  enum_type_.Clear();
  service_.Clear();
  extension_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Checks the parts that can contain an UninterpretedOption, directly or through their options.
// Source_code_info is left out because its classes have no required fields. The cheaper outcome is
// early: the first incomplete part ends the walk.
bool FileDescriptorProto::IsInitialized() const {
  for (int i = 0; i < message_type_size(); ++i) {
    if (!message_type(i).IsInitialized()) return false;
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    if (!enum_type(i).IsInitialized()) return false;
  }
  for (int i = 0; i < service_size(); ++i) {
    if (!service(i).IsInitialized()) return false;
  }
  for (int i = 0; i < extension_size(); ++i) {
    if (!extension(i).IsInitialized()) return false;
  }
  // Unset options are complete by definition; set ones may still hold an uninterpreted option
  // whose name part lacks a required field.
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// Same scheme as in FileDescriptorSet: the switch handles fields in any order, and the gotos speed
// up input written in field-number order. Singular fields that occur twice keep the last string,
// while repeated submessages of a singular field are merged into one object.
bool FileDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // The next field by number is tried first: 18 is (2 << 3) | 2, package as a
        // length-delimited field. If package is absent the test fails, nothing is consumed, and
        // the loop reads whatever tag is there.
        if (input->ExpectTag(18)) goto parse_package;
        break;
      }

      case 2: {  // package
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_package:
          if (!WFL::ReadString(input, mutable_package())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(26)) goto parse_dependency;
        break;
      }

      case 3: {  // dependency
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_dependency:
          if (!WFL::ReadString(input, add_dependency())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // A repeated field tests its own tag before its successor's, so a run of imports is read
        // in a tight loop without returning to the switch.
        if (input->ExpectTag(26)) goto parse_dependency;
        if (input->ExpectTag(34)) goto parse_message_type;
        break;
      }

      case 4: {  // message_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_message_type:
          if (!WFL::ReadMessageNoVirtual(input, add_message_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(34)) goto parse_message_type;
        if (input->ExpectTag(42)) goto parse_enum_type;
        break;
      }

      case 5: {  // enum_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_enum_type:
          if (!WFL::ReadMessageNoVirtual(input, add_enum_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(42)) goto parse_enum_type;
        if (input->ExpectTag(50)) goto parse_service;
        break;
      }

      case 6: {  // service
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_service:
          if (!WFL::ReadMessageNoVirtual(input, add_service())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(50)) goto parse_service;
        if (input->ExpectTag(58)) goto parse_extension;
        break;
      }

      case 7: {  // extension
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_extension:
          if (!WFL::ReadMessageNoVirtual(input, add_extension())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(58)) goto parse_extension;
        if (input->ExpectTag(66)) goto parse_options;
        break;
      }

      case 8: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          // Calling mutable_options() creates the object if necessary and marks the field as set.
          // A second options field in the input is read into the same object, which adds to it
          // rather than replacing it.
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(74)) goto parse_source_code_info;
        break;
      }

      case 9: {  // source_code_info
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_source_code_info:
          if (!WFL::ReadMessageNoVirtual(input, mutable_source_code_info())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // 80 is (10 << 3) | 0, a varint. Public_dependency follows here because its number is
        // next, although the schema declares it much earlier.
        if (input->ExpectTag(80)) goto parse_public_dependency;
        break;
      }

      case 10: {  // public_dependency
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_public_dependency:
          // The tag is passed as the constant 80 instead of the variable, because after a jump to
          // the label tag still holds an earlier field's tag.
          if (!WFL::ReadRepeatedPrimitive<int32, &WFL::ReadInt32>(80, input, &public_dependency_)) return false;
        } else if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          // Also accepts the packed form, one length-delimited block holding many values. The
          // writers below emit one tag per value, but input in either form gives the same list.
          if (!WFL::ReadPackedPrimitive<int32, &WFL::ReadInt32>(input, &public_dependency_)) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(80)) goto parse_public_dependency;
        if (input->ExpectTag(88)) goto parse_weak_dependency;
        break;
      }

      case 11: {  // weak_dependency
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_weak_dependency:
          if (!WFL::ReadRepeatedPrimitive<int32, &WFL::ReadInt32>(88, input, &weak_dependency_)) return false;
        } else if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadPackedPrimitive<int32, &WFL::ReadInt32>(input, &weak_dependency_)) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(88)) goto parse_weak_dependency;
        // Weak_dependency has the highest number, 11, so the end of input is tested here.
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes in field-number order, which is the order that the parser's shortcuts expect. The numbers
// 10 and 11 therefore come last, whatever the order of the members. Needs the sizes cached by
// ByteSize(), as do the writers of the other classes with nested messages.
void FileDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  if (has_package()) {
    WFL::WriteString(2, *package_, output);
  }
  for (int i = 0; i < dependency_size(); ++i) {
    WFL::WriteString(3, dependency_.Get(i), output);
  }
  for (int i = 0; i < message_type_size(); ++i) {
    WFL::WriteMessageNoVirtual(4, message_type_.Get(i), output);
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    WFL::WriteMessageNoVirtual(5, enum_type_.Get(i), output);
  }
  for (int i = 0; i < service_size(); ++i) {
    WFL::WriteMessageNoVirtual(6, service_.Get(i), output);
  }
  for (int i = 0; i < extension_size(); ++i) {
    WFL::WriteMessageNoVirtual(7, extension_.Get(i), output);
  }
  if (has_options()) {
    // The has bit can be set while no object has been allocated. The field is then present but
    // empty, and is written as its tag and a zero length, two bytes for field 8: 0x42 0x00.
    // ByteSize() counts the same two bytes.
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(8, output);
    } else {
      WFL::WriteMessageNoVirtual(8, *options_, output);
    }
  }
  if (has_source_code_info()) {
    if (source_code_info_ == nullptr) {
      WFL::WriteEmptyMessage(9, output);
    } else {
      WFL::WriteMessageNoVirtual(9, *source_code_info_, output);
    }
  }
  // Written unpacked, with a tag in front of each value. In a built FileDescriptor these values
  // serve as positions in the dependency list, so the order of the dependency field written above
  // must be kept.
  for (int i = 0; i < public_dependency_size(); ++i) {
    WFL::WriteInt32(10, public_dependency_.Get(i), output);
  }
  for (int i = 0; i < weak_dependency_size(); ++i) {
    WFL::WriteInt32(11, weak_dependency_.Get(i), output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// Has to stay in step with the stream writer: same fields, same order, same handling of a set
// field without an object. Each call returns the advanced position, and dropping one assignment to
// target would overwrite the previous field.
uint8* FileDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  if (has_package()) {
    target = WFL::WriteStringToArray(2, *package_, target);
  }
  for (int i = 0; i < dependency_size(); ++i) {
    target = WFL::WriteStringToArray(3, dependency_.Get(i), target);
  }
  for (int i = 0; i < message_type_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(4, message_type_.Get(i), target);
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(5, enum_type_.Get(i), target);
  }
  for (int i = 0; i < service_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(6, service_.Get(i), target);
  }
  for (int i = 0; i < extension_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(7, extension_.Get(i), target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(8, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(8, *options_, target);
    }
  }
  if (has_source_code_info()) {
    if (source_code_info_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(9, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(9, *source_code_info_, target);
    }
  }
  for (int i = 0; i < public_dependency_size(); ++i) {
    target = WFL::WriteInt32ToArray(10, public_dependency_.Get(i), target);
  }
  for (int i = 0; i < weak_dependency_size(); ++i) {
    target = WFL::WriteInt32ToArray(11, weak_dependency_.Get(i), target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Follows the has-bit order instead of the wire order, which is fine for a sum. A condition that
// differed from the writers' would, however, give a parent a wrong length prefix for this file.
int FileDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      // One byte for the tag, then the length prefix and the characters: a name of 7 characters
      // costs 1 + 1 + 7 = 9 bytes. Tags take one byte for field numbers up to 15.
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_package()) {
      total_size += 1 + WFL::StringSize(*package_);
    }
  }
  if (has_bits_[0] & (0xffu << 9)) {
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
    if (has_source_code_info()) {
      // A field set without an object has an empty body.
      total_size += 1 + (source_code_info_ != nullptr ? WFL::MessageSizeNoVirtual(*source_code_info_) : 1);
    }
  }
  total_size += 1 * dependency_size();
  for (int i = 0; i < dependency_size(); ++i) total_size += WFL::StringSize(dependency_.Get(i));
  {
    // Values are summed first, then one tag byte is added per value because the field is unpacked.
    // The list 0, 200 gives 1 + 2 data bytes and 2 tag bytes, 5 in total. A negative value would
    // need ten data bytes.
    int data_size = 0;
    for (int i = 0; i < public_dependency_size(); ++i) data_size += WFL::Int32Size(public_dependency_.Get(i));
    total_size += 1 * public_dependency_size() + data_size;
  }
  {
    int data_size = 0;
    for (int i = 0; i < weak_dependency_size(); ++i) data_size += WFL::Int32Size(weak_dependency_.Get(i));
    total_size += 1 * weak_dependency_size() + data_size;
  }
  total_size += 1 * message_type_size();
  for (int i = 0; i < message_type_size(); ++i) total_size += WFL::MessageSizeNoVirtual(message_type_.Get(i));
  total_size += 1 * enum_type_size();
  for (int i = 0; i < enum_type_size(); ++i) total_size += WFL::MessageSizeNoVirtual(enum_type_.Get(i));
  total_size += 1 * service_size();
  for (int i = 0; i < service_size(); ++i) total_size += WFL::MessageSizeNoVirtual(service_.Get(i));
  total_size += 1 * extension_size();
  for (int i = 0; i < extension_size(); ++i) total_size += WFL::MessageSizeNoVirtual(extension_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

// Goes through reflection, so the first use fills the metadata table. This class has no typed
// overload, unlike the options classes, so a FileDescriptorProto argument takes this path as well.
void FileDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void FileDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata FileDescriptorProto::GetMetadata() const { return ClassMetadataAt(1); }

// ------------------------------------------------------------ DescriptorProto

DescriptorProto::DescriptorProto() { InitFields(); }

// The repeated members are absent here because they construct themselves empty. A new singular
// field, in contrast, needs a line in this method, or it starts with an undefined value.
void DescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  options_ = nullptr;
  has_bits_[0] = 0;
}

// Lets the default instance show default MessageOptions without owning them. Runs in the second
// pass of registration, when MessageOptions has its instance.
void DescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<MessageOptions*>(&MessageOptions::default_instance());
}

DescriptorProto::~DescriptorProto() { FreeFields(); }

void DescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  // Keeps the borrowed default MessageOptions from being deleted twice at shutdown, once here and
  // once by their own entry.
  if (this != default_instance_) {
    delete options_;
  }
}

const DescriptorProto& DescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

DescriptorProto* DescriptorProto::New() const { return new DescriptorProto; }

void DescriptorProto::Clear() {
  // Name is bit 0 and options bit 6, with the five repeated fields between them, so a single mask
  // over bits 0 to 7 covers both.
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    if (has_options() && options_ != nullptr) options_->MessageOptions::Clear();
  }
  field_.Clear();
  extension_.Clear();
  nested_type_.Clear();
  enum_type_.Clear();
  extension_range_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Recurses through nested types to whatever depth the schema has. Extension ranges are not
// visited, since they have no required fields and are complete by nature.
bool DescriptorProto::IsInitialized() const {
  for (int i = 0; i < field_size(); ++i) {
    if (!field(i).IsInitialized()) return false;
  }
  for (int i = 0; i < extension_size(); ++i) {
    if (!extension(i).IsInitialized()) return false;
  }
  for (int i = 0; i < nested_type_size(); ++i) {
    if (!nested_type(i).IsInitialized()) return false;
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    if (!enum_type(i).IsInitialized()) return false;
  }
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// A nested type is itself a DescriptorProto, so this method calls itself through
// ReadMessageNoVirtual() for field 3. The nested call sees the end of its own length as the end of
// input and returns true there.
bool DescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_field;
        break;
      }

      case 2: {  // field
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_field:
          if (!WFL::ReadMessageNoVirtual(input, add_field())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // Fields usually come in a run, so 18, another field, is tried before 26, the first nested
        // type. If there are no nested types both tests fail and the loop's ReadTag() takes over.
        if (input->ExpectTag(18)) goto parse_field;
        if (input->ExpectTag(26)) goto parse_nested_type;
        break;
      }

      case 3: {  // nested_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_nested_type:
          if (!WFL::ReadMessageNoVirtual(input, add_nested_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(26)) goto parse_nested_type;
        if (input->ExpectTag(34)) goto parse_enum_type;
        break;
      }

      case 4: {  // enum_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_enum_type:
          if (!WFL::ReadMessageNoVirtual(input, add_enum_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(34)) goto parse_enum_type;
        if (input->ExpectTag(42)) goto parse_extension_range;
        break;
      }

      case 5: {  // extension_range
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_extension_range:
          if (!WFL::ReadMessageNoVirtual(input, add_extension_range())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(42)) goto parse_extension_range;
        if (input->ExpectTag(50)) goto parse_extension;
        break;
      }

      case 6: {  // extension
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_extension:
          if (!WFL::ReadMessageNoVirtual(input, add_extension())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(50)) goto parse_extension;
        if (input->ExpectTag(58)) goto parse_options;
        break;
      }

      case 7: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // Options, number 7, is the last field. This test is what normally ends the parsing of one
        // message type inside a file.
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// The extension field goes out after extension_range, by number 6, though its member is declared
// before nested_type. Readers accept other orders, but both writers must agree with each other.
void DescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  for (int i = 0; i < field_size(); ++i) {
    WFL::WriteMessageNoVirtual(2, field_.Get(i), output);
  }
  for (int i = 0; i < nested_type_size(); ++i) {
    WFL::WriteMessageNoVirtual(3, nested_type_.Get(i), output);
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    WFL::WriteMessageNoVirtual(4, enum_type_.Get(i), output);
  }
  for (int i = 0; i < extension_range_size(); ++i) {
    WFL::WriteMessageNoVirtual(5, extension_range_.Get(i), output);
  }
  for (int i = 0; i < extension_size(); ++i) {
    WFL::WriteMessageNoVirtual(6, extension_.Get(i), output);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(7, output);
    } else {
      WFL::WriteMessageNoVirtual(7, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// Nested messages use the lengths cached during ByteSize() at every level of nesting, so a change
// to a deeply nested type after sizing spoils the enclosing messages too, not just that one.
uint8* DescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  for (int i = 0; i < field_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(2, field_.Get(i), target);
  }
  for (int i = 0; i < nested_type_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(3, nested_type_.Get(i), target);
  }
  for (int i = 0; i < enum_type_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(4, enum_type_.Get(i), target);
  }
  for (int i = 0; i < extension_range_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(5, extension_range_.Get(i), target);
  }
  for (int i = 0; i < extension_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(6, extension_.Get(i), target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(7, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(7, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Sizing an outer type sizes and caches its nested types on the way, so one call at the top
// prepares the whole tree for writing.
int DescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  // One tag byte for each element, as all field numbers of this class are below 16;
  // MessageSizeNoVirtual() adds the length prefix and the body.
  total_size += 1 * field_size();
  for (int i = 0; i < field_size(); ++i) total_size += WFL::MessageSizeNoVirtual(field_.Get(i));
  total_size += 1 * extension_size();
  for (int i = 0; i < extension_size(); ++i) total_size += WFL::MessageSizeNoVirtual(extension_.Get(i));
  total_size += 1 * nested_type_size();
  for (int i = 0; i < nested_type_size(); ++i) total_size += WFL::MessageSizeNoVirtual(nested_type_.Get(i));
  total_size += 1 * enum_type_size();
  for (int i = 0; i < enum_type_size(); ++i) total_size += WFL::MessageSizeNoVirtual(enum_type_.Get(i));
  total_size += 1 * extension_range_size();
  for (int i = 0; i < extension_range_size(); ++i) total_size += WFL::MessageSizeNoVirtual(extension_range_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void DescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void DescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata DescriptorProto::GetMetadata() const { return ClassMetadataAt(2); }

// ------------------------------------------------------------ DescriptorProto_ExtensionRange

DescriptorProto_ExtensionRange::DescriptorProto_ExtensionRange() { InitFields(); }

// Zero is the value reported for an unset bound, so has_start() and has_end() are what tells an
// explicit 0 from a missing one.
void DescriptorProto_ExtensionRange::InitFields() {
  cached_size_ = 0;
  start_ = 0;
  end_ = 0;
  has_bits_[0] = 0;
}

DescriptorProto_ExtensionRange::~DescriptorProto_ExtensionRange() { FreeFields(); }

void DescriptorProto_ExtensionRange::FreeFields() {
}

const DescriptorProto_ExtensionRange& DescriptorProto_ExtensionRange::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

DescriptorProto_ExtensionRange* DescriptorProto_ExtensionRange::New() const { return new DescriptorProto_ExtensionRange; }

// Both numbers are reset if either is set; two plain stores are cheaper than testing each bit. The
// has bits must be cleared after the block, because it depends on them.
void DescriptorProto_ExtensionRange::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    start_ = 0;
    end_ = 0;
  }
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// No required fields, so a range without start or end still counts as complete here.
bool DescriptorProto_ExtensionRange::IsInitialized() const {
  return true;
}

bool DescriptorProto_ExtensionRange::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // start
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          // Scalars are read directly into the member, so the has bit needs the separate call
          // below. It comes after the read has succeeded; a failed read leaves the field marked as
          // it was.
          if (!WFL::ReadInt32(input, &start_)) return false;
          set_has_start();
        } else {
          goto handle_uninterpreted;
        }
        // 16 is (2 << 3) | 0, the end bound as a varint.
        if (input->ExpectTag(16)) goto parse_end;
        break;
      }

      case 2: {  // end
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_end:
          if (!WFL::ReadInt32(input, &end_)) return false;
          set_has_end();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Presence decides, not the value: a bound explicitly set to 0 is written, an unset one is not. No
// bound order is checked here.
void DescriptorProto_ExtensionRange::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_start()) {
    WFL::WriteInt32(1, start_, output);
  }
  if (has_end()) {
    WFL::WriteInt32(2, end_, output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* DescriptorProto_ExtensionRange::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_start()) {
    target = WFL::WriteInt32ToArray(1, start_, target);
  }
  if (has_end()) {
    target = WFL::WriteInt32ToArray(2, end_, target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// A range from 1000 to 536870912 takes 9 bytes: 1 + 2 for start, which needs two groups of seven
// bits, and 1 + 5 for end, which needs thirty bits and so five groups.
int DescriptorProto_ExtensionRange::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_start()) {
      total_size += 1 + WFL::Int32Size(start_);
    }
    if (has_end()) {
      total_size += 1 + WFL::Int32Size(end_);
    }
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

// Uses reflection, so each bound is taken over separately: a source with just end set changes end
// and leaves start alone.
void DescriptorProto_ExtensionRange::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void DescriptorProto_ExtensionRange::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata DescriptorProto_ExtensionRange::GetMetadata() const { return ClassMetadataAt(3); }

// ------------------------------------------------------------ FieldDescriptorProto

FieldDescriptorProto::FieldDescriptorProto() { InitFields(); }

// Sets every plain member. The order of the lines follows the layout of the object rather than the
// field numbers, and has no effect on the result.
void FieldDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  number_ = 0;
  // Enum members start at the first value that the schema declares, here 1. Zero is not a valid
  // label or type, so filling the object with zeros would not be correct; Clear() has to restore
  // the same values.
  label_ = static_cast<FieldDescriptorProto_Label>(1);
  type_name_ = internal::EmptyStringPointer();
  extendee_ = internal::EmptyStringPointer();
  default_value_ = internal::EmptyStringPointer();
  options_ = nullptr;
  type_ = static_cast<FieldDescriptorProto_Type>(1);
  has_bits_[0] = 0;
}

// FieldOptions is the sole submessage. The type_name and extendee references are strings that the
// descriptor builder resolves, so they need no instance here.
void FieldDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<FieldOptions*>(&FieldOptions::default_instance());
}

FieldDescriptorProto::~FieldDescriptorProto() { FreeFields(); }

void FieldDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (type_name_ != internal::EmptyStringPointer()) delete type_name_;
  if (extendee_ != internal::EmptyStringPointer()) delete extendee_;
  if (default_value_ != internal::EmptyStringPointer()) delete default_value_;
  // The strings above are compared with the shared empty string, the options with the owner: two
  // different tests, because the default instance borrows options but could still own a string.
  if (this != default_instance_) {
    delete options_;
  }
}

const FieldDescriptorProto& FieldDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

FieldDescriptorProto* FieldDescriptorProto::New() const { return new FieldDescriptorProto; }

void FieldDescriptorProto::Clear() {
  // All eight fields are singular and fill bits 0 to 7 exactly. A ninth field would need a second
  // mask here and in ByteSize().
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    number_ = 0;
    label_ = static_cast<FieldDescriptorProto_Label>(1);
    type_ = static_cast<FieldDescriptorProto_Type>(1);
    if (has_type_name() && type_name_ != internal::EmptyStringPointer()) type_name_->clear();
    if (has_extendee() && extendee_ != internal::EmptyStringPointer()) extendee_->clear();
    if (has_default_value() && default_value_ != internal::EmptyStringPointer()) default_value_->clear();
    if (has_options() && options_ != nullptr) options_->FieldOptions::Clear();
  }
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Name, number and type can be missing without making the message incomplete in this sense; such
// gaps are not found here. Only the options can contain required fields.
bool FieldDescriptorProto::IsInitialized() const {
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

bool FieldDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // Extendee is tried next because it has number 2, although most fields are not extensions.
        // For those the test fails, the tag 24 of number is left unread, and the loop dispatches
        // it.
        if (input->ExpectTag(18)) goto parse_extendee;
        break;
      }

      case 2: {  // extendee
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_extendee:
          if (!WFL::ReadString(input, mutable_extendee())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(24)) goto parse_number;
        break;
      }

      case 3: {  // number
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_number:
          if (!WFL::ReadInt32(input, &number_)) return false;
          set_has_number();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(32)) goto parse_label;
        break;
      }

      case 4: {  // label
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_label:
          // A fresh local for the raw number, because the value must be checked before it becomes
          // an enum. The label stands before this declaration, so a jump to it does not skip the
          // initialization.
          int value = 0;
          if (!WFL::ReadEnum(input, &value)) return false;
          // Labels 1 to 3 are the known ones. The declared values have no gaps, so a range test is
          // enough; a gap would require testing the values one by one.
          if (1 <= value && value <= 3) {
            set_label(static_cast<FieldDescriptorProto_Label>(value));
          } else {
            // An unknown value is kept as an unknown field and label stays unset, so old code
            // passes on values of a newer schema. The number is widened with its sign first: -1
            // becomes sixty-four one bits, the same ten-byte varint that an enum of -1 has on the
            // wire.
            mutable_unknown_fields()->AddVarint(4, static_cast<uint64>(static_cast<int64>(value)));
          }
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(40)) goto parse_type;
        break;
      }

      case 5: {  // type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_type:
          int value = 0;
          if (!WFL::ReadEnum(input, &value)) return false;
          // 18 is FieldDescriptor::MAX_TYPE. Adding a field type means raising this limit too, or
          // the new type would be treated as unknown and the field would appear to have none.
          if (1 <= value && value <= 18) {
            set_type(static_cast<FieldDescriptorProto_Type>(value));
          } else {
            mutable_unknown_fields()->AddVarint(5, static_cast<uint64>(static_cast<int64>(value)));
          }
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(50)) goto parse_type_name;
        break;
      }

      case 6: {  // type_name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_type_name:
          if (!WFL::ReadString(input, mutable_type_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(58)) goto parse_default_value;
        break;
      }

      case 7: {  // default_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_default_value:
          if (!WFL::ReadString(input, mutable_default_value())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(66)) goto parse_options;
        break;
      }

      case 8: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Extendee, number 2, goes before number, number 3, to keep the wire in field-number order. Label
// and type are written as the numbers of their enum values.
void FieldDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  if (has_extendee()) {
    WFL::WriteString(2, *extendee_, output);
  }
  if (has_number()) {
    WFL::WriteInt32(3, number_, output);
  }
  // An unset label is not written, even though label_ holds 1. After parsing it is again unset, so
  // the difference between a missing label and an explicit optional survives.
  if (has_label()) {
    WFL::WriteEnum(4, label_, output);
  }
  if (has_type()) {
    WFL::WriteEnum(5, type_, output);
  }
  if (has_type_name()) {
    WFL::WriteString(6, *type_name_, output);
  }
  if (has_default_value()) {
    WFL::WriteString(7, *default_value_, output);
  }
  if (has_options()) {
    // Set but not allocated: writes the field with an empty body, so that the reader also sees
    // options as present.
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(8, output);
    } else {
      WFL::WriteMessageNoVirtual(8, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// Memory counterpart of the stream writer, with the same conditions. The two are kept as separate
// code, so a new field has to be added to both, to ByteSize() and to the parser.
uint8* FieldDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  if (has_extendee()) {
    target = WFL::WriteStringToArray(2, *extendee_, target);
  }
  if (has_number()) {
    target = WFL::WriteInt32ToArray(3, number_, target);
  }
  if (has_label()) {
    target = WFL::WriteEnumToArray(4, label_, target);
  }
  if (has_type()) {
    target = WFL::WriteEnumToArray(5, type_, target);
  }
  if (has_type_name()) {
    target = WFL::WriteStringToArray(6, *type_name_, target);
  }
  if (has_default_value()) {
    target = WFL::WriteStringToArray(7, *default_value_, target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(8, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(8, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// A field named id with number 5, label 1 and type 9 takes 10 bytes: 1 + 1 + 2 for the name and
// two bytes for each of the other three. Field numbers of 16 to 2047 make the number part one byte
// longer, 1 + 2.
int FieldDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_number()) {
      total_size += 1 + WFL::Int32Size(number_);
    }
    if (has_label()) {
      total_size += 1 + WFL::EnumSize(label_);
    }
    if (has_type()) {
      total_size += 1 + WFL::EnumSize(type_);
    }
    if (has_type_name()) {
      total_size += 1 + WFL::StringSize(*type_name_);
    }
    if (has_extendee()) {
      total_size += 1 + WFL::StringSize(*extendee_);
    }
    if (has_default_value()) {
      total_size += 1 + WFL::StringSize(*default_value_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

// With reflection a set options field is merged into the options already here, rather than
// replacing them, while strings and numbers are overwritten.
void FieldDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void FieldDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata FieldDescriptorProto::GetMetadata() const { return ClassMetadataAt(4); }

// ------------------------------------------------------------ EnumDescriptorProto

EnumDescriptorProto::EnumDescriptorProto() { InitFields(); }

// Leaves options_ null in ordinary objects until someone asks for a mutable one, so an enum
// without options costs no extra allocation.
void EnumDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  options_ = nullptr;
  has_bits_[0] = 0;
}

void EnumDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<EnumOptions*>(&EnumOptions::default_instance());
}

EnumDescriptorProto::~EnumDescriptorProto() { FreeFields(); }

// Frees what the object owns. The enum values live in the repeated member value_, which deletes
// them by itself.
void EnumDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (this != default_instance_) {
    delete options_;
  }
}

const EnumDescriptorProto& EnumDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

EnumDescriptorProto* EnumDescriptorProto::New() const { return new EnumDescriptorProto; }

// Name is bit 0, options bit 2; the repeated value field between them is cleared outside the
// masked block, because no has bit reports its contents.
void EnumDescriptorProto::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    if (has_options() && options_ != nullptr) options_->EnumOptions::Clear();
  }
  value_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Walks through the values because each may carry options of its own, and then looks at the
// options of the enum itself.
bool EnumDescriptorProto::IsInitialized() const {
  for (int i = 0; i < value_size(); ++i) {
    if (!value(i).IsInitialized()) return false;
  }
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// Values are added in input order, aliases included: two values with the same number are both kept
// here, without comparison.
bool EnumDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_value;
        break;
      }

      case 2: {  // value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_value:
          if (!WFL::ReadMessageNoVirtual(input, add_value())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // After a value another value is the likeliest next field, so its tag 18 is tested ahead
        // of the options tag 26.
        if (input->ExpectTag(18)) goto parse_value;
        if (input->ExpectTag(26)) goto parse_options;
        break;
      }

      case 3: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes the values in list order. The order carries meaning, since a lookup by number on the
// built enum returns the first value declared with it.
void EnumDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  for (int i = 0; i < value_size(); ++i) {
    WFL::WriteMessageNoVirtual(2, value_.Get(i), output);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(3, output);
    } else {
      WFL::WriteMessageNoVirtual(3, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* EnumDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  for (int i = 0; i < value_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(2, value_.Get(i), target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(3, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(3, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Caches the size of each value on the way, which the writers then use as length prefixes. Call it
// again after adding or changing a value.
int EnumDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  // Outside the masked block for the same reason as in Clear(): an enum with values but neither
  // name nor options has no has bit set, yet still has content.
  total_size += 1 * value_size();
  for (int i = 0; i < value_size(); ++i) total_size += WFL::MessageSizeNoVirtual(value_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void EnumDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void EnumDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata EnumDescriptorProto::GetMetadata() const { return ClassMetadataAt(5); }

// ------------------------------------------------------------ EnumValueDescriptorProto

EnumValueDescriptorProto::EnumValueDescriptorProto() { InitFields(); }

// The number starts at 0, which is also a common real value, so has_number() has to be asked to
// know whether one was given.
void EnumValueDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  options_ = nullptr;
  number_ = 0;
  has_bits_[0] = 0;
}

void EnumValueDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<EnumValueOptions*>(&EnumValueOptions::default_instance());
}

EnumValueDescriptorProto::~EnumValueDescriptorProto() { FreeFields(); }

// Deletes the options only if they belong to this object. The default instance's pointer leads to
// the default EnumValueOptions, which has its own shutdown entry.
void EnumValueDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (this != default_instance_) {
    delete options_;
  }
}

const EnumValueDescriptorProto& EnumValueDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

EnumValueDescriptorProto* EnumValueDescriptorProto::New() const { return new EnumValueDescriptorProto; }

// The three fields share one mask over bits 0 to 2. Number is reset without looking at its bit,
// while name and options need the test because they are reached through pointers.
void EnumValueDescriptorProto::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    number_ = 0;
    if (has_options() && options_ != nullptr) options_->EnumValueOptions::Clear();
  }
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool EnumValueDescriptorProto::IsInitialized() const {
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// The tags change wire type along the way: 10 and 26 are length-delimited, 16 is the varint number
// between them. A number sent with another wire type is kept as an unknown field and leaves
// has_number() false.
bool EnumValueDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(16)) goto parse_number;
        break;
      }

      case 2: {  // number
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_number:
          if (!WFL::ReadInt32(input, &number_)) return false;
          set_has_number();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(26)) goto parse_options;
        break;
      }

      case 3: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Negative numbers are allowed and are written as 64-bit varints, so readers that take the field
// as a wider type get the same value.
void EnumValueDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  if (has_number()) {
    WFL::WriteInt32(2, number_, output);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(3, output);
    } else {
      WFL::WriteMessageNoVirtual(3, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* EnumValueDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  if (has_number()) {
    target = WFL::WriteInt32ToArray(2, number_, target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(3, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(3, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

int EnumValueDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    // A number of 5 costs two bytes, a number of -1 eleven: one for the tag and ten for the
    // sign-extended varint.
    if (has_number()) {
      total_size += 1 + WFL::Int32Size(number_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void EnumValueDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void EnumValueDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata EnumValueDescriptorProto::GetMetadata() const { return ClassMetadataAt(6); }

// ------------------------------------------------------------ ServiceDescriptorProto

ServiceDescriptorProto::ServiceDescriptorProto() { InitFields(); }

// Methods are held in a repeated member, so the plain fields are just the name and the options.
void ServiceDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  options_ = nullptr;
  has_bits_[0] = 0;
}

void ServiceDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<ServiceOptions*>(&ServiceOptions::default_instance());
}

ServiceDescriptorProto::~ServiceDescriptorProto() { FreeFields(); }

// Same ownership rule as in the other classes with options: owned unless this is the default
// instance.
void ServiceDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (this != default_instance_) {
    delete options_;
  }
}

const ServiceDescriptorProto& ServiceDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

ServiceDescriptorProto* ServiceDescriptorProto::New() const { return new ServiceDescriptorProto; }

// Clears the options object in place if there is one and keeps it, so a parser that reuses the
// message does not allocate it again.
void ServiceDescriptorProto::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    if (has_options() && options_ != nullptr) options_->ServiceOptions::Clear();
  }
  method_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// A service is complete when its methods and its own options are. An empty service without options
// passes, since nothing in it is required.
bool ServiceDescriptorProto::IsInitialized() const {
  for (int i = 0; i < method_size(); ++i) {
    if (!method(i).IsInitialized()) return false;
  }
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// Methods are collected in the order of arrival. Their type names stay plain strings at this
// stage, so a method that refers to an unknown message is accepted here and found out when the
// file is built.
bool ServiceDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_method;
        break;
      }

      case 2: {  // method
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_method:
          if (!WFL::ReadMessageNoVirtual(input, add_method())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_method;
        if (input->ExpectTag(26)) goto parse_options;
        break;
      }

      case 3: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Name, methods, options, by their numbers 1 to 3. Methods keep their list order, which is what
// index-based access on the built service relies on.
void ServiceDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  for (int i = 0; i < method_size(); ++i) {
    WFL::WriteMessageNoVirtual(2, method_.Get(i), output);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(3, output);
    } else {
      WFL::WriteMessageNoVirtual(3, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* ServiceDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  for (int i = 0; i < method_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(2, method_.Get(i), target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(3, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(3, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Visits the methods to size and cache them even when no has bit is set, because the repeated
// field is counted outside the mask.
int ServiceDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  total_size += 1 * method_size();
  for (int i = 0; i < method_size(); ++i) total_size += WFL::MessageSizeNoVirtual(method_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void ServiceDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void ServiceDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata ServiceDescriptorProto::GetMetadata() const { return ClassMetadataAt(7); }

// ------------------------------------------------------------ MethodDescriptorProto

MethodDescriptorProto::MethodDescriptorProto() { InitFields(); }

// Input and output types start at the shared empty string like the name. Three unset strings
// therefore cost three pointers and no allocation.
void MethodDescriptorProto::InitFields() {
  cached_size_ = 0;
  name_ = internal::EmptyStringPointer();
  input_type_ = internal::EmptyStringPointer();
  output_type_ = internal::EmptyStringPointer();
  options_ = nullptr;
  has_bits_[0] = 0;
}

void MethodDescriptorProto::InitAsDefaultInstance() {
  options_ = const_cast<MethodOptions*>(&MethodOptions::default_instance());
}

MethodDescriptorProto::~MethodDescriptorProto() { FreeFields(); }

// Each string is tested separately, since any combination of them may have been set. Deleting the
// shared empty string by mistake would break every other message that points to it.
void MethodDescriptorProto::FreeFields() {
  if (name_ != internal::EmptyStringPointer()) delete name_;
  if (input_type_ != internal::EmptyStringPointer()) delete input_type_;
  if (output_type_ != internal::EmptyStringPointer()) delete output_type_;
  if (this != default_instance_) {
    delete options_;
  }
}

const MethodDescriptorProto& MethodDescriptorProto::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

MethodDescriptorProto* MethodDescriptorProto::New() const { return new MethodDescriptorProto; }

// Four singular fields, bits 0 to 3, under one mask. Strings that were set once keep their
// buffers, but their has bits go, so the writers skip them.
void MethodDescriptorProto::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name() && name_ != internal::EmptyStringPointer()) name_->clear();
    if (has_input_type() && input_type_ != internal::EmptyStringPointer()) input_type_->clear();
    if (has_output_type() && output_type_ != internal::EmptyStringPointer()) output_type_->clear();
    if (has_options() && options_ != nullptr) options_->MethodOptions::Clear();
  }
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Missing type names do not count as incomplete at this level; only the uninterpreted options
// inside options can make this false.
bool MethodDescriptorProto::IsInitialized() const {
  if (has_options() && !options().IsInitialized()) return false;
  return true;
}

// The four fields are length-delimited, so the expected tags rise in steps of 8: 18, 26 and 34. A
// method written in order is read with one pass through the switch.
bool MethodDescriptorProto::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_input_type;
        break;
      }

      case 2: {  // input_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_input_type:
          if (!WFL::ReadString(input, mutable_input_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(26)) goto parse_output_type;
        break;
      }

      case 3: {  // output_type
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_output_type:
          if (!WFL::ReadString(input, mutable_output_type())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(34)) goto parse_options;
        break;
      }

      case 4: {  // options
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_options:
          if (!WFL::ReadMessageNoVirtual(input, mutable_options())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes the type names as given. An empty name that was explicitly set is still written, as a tag
// and a zero length.
void MethodDescriptorProto::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name()) {
    WFL::WriteString(1, *name_, output);
  }
  if (has_input_type()) {
    WFL::WriteString(2, *input_type_, output);
  }
  if (has_output_type()) {
    WFL::WriteString(3, *output_type_, output);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      WFL::WriteEmptyMessage(4, output);
    } else {
      WFL::WriteMessageNoVirtual(4, *options_, output);
    }
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* MethodDescriptorProto::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name()) {
    target = WFL::WriteStringToArray(1, *name_, target);
  }
  if (has_input_type()) {
    target = WFL::WriteStringToArray(2, *input_type_, target);
  }
  if (has_output_type()) {
    target = WFL::WriteStringToArray(3, *output_type_, target);
  }
  if (has_options()) {
    if (options_ == nullptr) {
      target = WFL::WriteEmptyMessageToArray(4, target);
    } else {
      target = WFL::WriteMessageNoVirtualToArray(4, *options_, target);
    }
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// The four parts are independent, so a method with only a name of 3 characters takes 1 + 1 + 3 = 5
// bytes.
int MethodDescriptorProto::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name()) {
      total_size += 1 + WFL::StringSize(*name_);
    }
    if (has_input_type()) {
      total_size += 1 + WFL::StringSize(*input_type_);
    }
    if (has_output_type()) {
      total_size += 1 + WFL::StringSize(*output_type_);
    }
    if (has_options()) {
      // A field set without an object has an empty body.
      total_size += 1 + (options_ != nullptr ? WFL::MessageSizeNoVirtual(*options_) : 1);
    }
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void MethodDescriptorProto::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void MethodDescriptorProto::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata MethodDescriptorProto::GetMetadata() const { return ClassMetadataAt(8); }

// ------------------------------------------------------------ FileOptions

FileOptions::FileOptions() { InitFields(); }

// Besides the defaults for strings and switches this sets optimize_for_ to 1, the schema's default
// mode. The value is visible through the getter even when the field is unset, so Clear() must
// restore it.
void FileOptions::InitFields() {
  cached_size_ = 0;
  java_package_ = internal::EmptyStringPointer();
  java_outer_classname_ = internal::EmptyStringPointer();
  optimize_for_ = static_cast<FileOptions_OptimizeMode>(1);
  java_multiple_files_ = false;
  java_generate_equals_and_hash_ = false;
  cc_generic_services_ = false;
  java_generic_services_ = false;
  go_package_ = internal::EmptyStringPointer();
  py_generic_services_ = false;
  has_bits_[0] = 0;
}

FileOptions::~FileOptions() { FreeFields(); }

// No test for the default instance is needed: this class has no singular submessage, so its
// default instance borrows nothing.
void FileOptions::FreeFields() {
  if (java_package_ != internal::EmptyStringPointer()) delete java_package_;
  if (java_outer_classname_ != internal::EmptyStringPointer()) delete java_outer_classname_;
  if (go_package_ != internal::EmptyStringPointer()) delete go_package_;
}

const FileOptions& FileOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

FileOptions* FileOptions::New() const { return new FileOptions; }

// Custom options are held in the extension set and have no has bits, so the set is cleared
// unconditionally, as is the repeated uninterpreted_option.
void FileOptions::Clear() {
  extensions_.Clear();
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_java_package() && java_package_ != internal::EmptyStringPointer()) java_package_->clear();
    if (has_java_outer_classname() && java_outer_classname_ != internal::EmptyStringPointer()) java_outer_classname_->clear();
    java_multiple_files_ = false;
    java_generate_equals_and_hash_ = false;
    optimize_for_ = static_cast<FileOptions_OptimizeMode>(1);
    if (has_go_package() && go_package_ != internal::EmptyStringPointer()) go_package_->clear();
    cc_generic_services_ = false;
    java_generic_services_ = false;
  }
  // Bit 8, py_generic_services, lies just outside the first mask, which ends at bit 7. Forgetting
  // this block would leave the old value behind a cleared has bit.
  if (has_bits_[0] & (0xffu << 8)) {
    py_generic_services_ = false;
  }
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Looks at the unresolved options first and then at the extensions, whose message values may have
// required fields of their own.
bool FileOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// Declared options are handled by the switch, custom ones by the extension set in the default
// case. The numbers have gaps, for instance from 1 to 8, so an unused number such as 5 goes to the
// unknown fields.
bool FileOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // java_package
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_java_package())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // 66 is (8 << 3) | 2: the next declared field after java_package is number 8, so the
        // shortcut leaps over the gap.
        if (input->ExpectTag(66)) goto parse_java_outer_classname;
        break;
      }

      case 8: {  // java_outer_classname
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_java_outer_classname:
          if (!WFL::ReadString(input, mutable_java_outer_classname())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(72)) goto parse_optimize_for;
        break;
      }

      case 9: {  // optimize_for
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_optimize_for:
          int value = 0;
          if (!WFL::ReadEnum(input, &value)) return false;
          // Modes 1 to 3 are accepted. Another number is stored under field 9 in the unknown
          // fields, and optimize_for reads as its default.
          if (1 <= value && value <= 3) {
            set_optimize_for(static_cast<FileOptions_OptimizeMode>(value));
          } else {
            mutable_unknown_fields()->AddVarint(9, static_cast<uint64>(static_cast<int64>(value)));
          }
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(80)) goto parse_java_multiple_files;
        break;
      }

      case 10: {  // java_multiple_files
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_java_multiple_files:
          if (!WFL::ReadBool(input, &java_multiple_files_)) return false;
          set_has_java_multiple_files();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(90)) goto parse_go_package;
        break;
      }

      case 11: {  // go_package
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_go_package:
          if (!WFL::ReadString(input, mutable_go_package())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // 128 is 16 << 3 with wire type 0. From field 16 on a tag needs two bytes on the wire,
        // which ExpectTag() handles but which ByteSize() has to count.
        if (input->ExpectTag(128)) goto parse_cc_generic_services;
        break;
      }

      case 16: {  // cc_generic_services
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_cc_generic_services:
          if (!WFL::ReadBool(input, &cc_generic_services_)) return false;
          set_has_cc_generic_services();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(136)) goto parse_java_generic_services;
        break;
      }

      case 17: {  // java_generic_services
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_java_generic_services:
          if (!WFL::ReadBool(input, &java_generic_services_)) return false;
          set_has_java_generic_services();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(144)) goto parse_py_generic_services;
        break;
      }

      case 18: {  // py_generic_services
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_py_generic_services:
          if (!WFL::ReadBool(input, &py_generic_services_)) return false;
          set_has_py_generic_services();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(160)) goto parse_java_generate_equals_and_hash;
        break;
      }

      case 20: {  // java_generate_equals_and_hash
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_java_generate_equals_and_hash:
          if (!WFL::ReadBool(input, &java_generate_equals_and_hash_)) return false;
          set_has_java_generate_equals_and_hash();
        } else {
          goto handle_uninterpreted;
        }
        // 7994 is (999 << 3) | 2, the uninterpreted_option tag, the last declared field before the
        // extension range begins at 1000.
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        break;
      }

      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        // 1000 << 3 is 8000, the smallest tag in the extension range. An uninterpreted_option with
        // a wrong wire type has a tag of at most 7999 and so falls through to SkipField(). No
        // upper test is needed, because a 32-bit tag leaves 29 bits for the number and the range
        // reaches to the end of those.
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          // The default instance tells the extension set which class is being extended, as numbers
          // are unique per extended class only. An extension that is not registered goes into the
          // unknown fields passed along.
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Declared fields in number order, then the extensions, which start right after 999, then the
// unknown fields. Java_generate_equals_and_hash thus comes near the end as number 20.
void FileOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_java_package()) {
    WFL::WriteString(1, *java_package_, output);
  }
  if (has_java_outer_classname()) {
    WFL::WriteString(8, *java_outer_classname_, output);
  }
  if (has_optimize_for()) {
    WFL::WriteEnum(9, optimize_for_, output);
  }
  if (has_java_multiple_files()) {
    WFL::WriteBool(10, java_multiple_files_, output);
  }
  if (has_go_package()) {
    WFL::WriteString(11, *go_package_, output);
  }
  if (has_cc_generic_services()) {
    WFL::WriteBool(16, cc_generic_services_, output);
  }
  if (has_java_generic_services()) {
    WFL::WriteBool(17, java_generic_services_, output);
  }
  if (has_py_generic_services()) {
    WFL::WriteBool(18, py_generic_services_, output);
  }
  if (has_java_generate_equals_and_hash()) {
    WFL::WriteBool(20, java_generate_equals_and_hash_, output);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  // Writes the extensions with numbers in the half-open range from the start constant to the end
  // constant, which covers whatever the parser can have stored there. Their sizes must be cached
  // too, which ByteSize() does through the set.
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// The extension set, too, returns the advanced position. Its result has to be assigned before the
// unknown fields are written, or they would overwrite the custom options.
uint8* FileOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_java_package()) {
    target = WFL::WriteStringToArray(1, *java_package_, target);
  }
  if (has_java_outer_classname()) {
    target = WFL::WriteStringToArray(8, *java_outer_classname_, target);
  }
  if (has_optimize_for()) {
    target = WFL::WriteEnumToArray(9, optimize_for_, target);
  }
  if (has_java_multiple_files()) {
    target = WFL::WriteBoolToArray(10, java_multiple_files_, target);
  }
  if (has_go_package()) {
    target = WFL::WriteStringToArray(11, *go_package_, target);
  }
  if (has_cc_generic_services()) {
    target = WFL::WriteBoolToArray(16, cc_generic_services_, target);
  }
  if (has_java_generic_services()) {
    target = WFL::WriteBoolToArray(17, java_generic_services_, target);
  }
  if (has_py_generic_services()) {
    target = WFL::WriteBoolToArray(18, py_generic_services_, target);
  }
  if (has_java_generate_equals_and_hash()) {
    target = WFL::WriteBoolToArray(20, java_generate_equals_and_hash_, target);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Tag sizes differ inside this class: one byte for numbers 1 to 15, two from 16 up. The fields
// below appear in has-bit order, so one-byte and two-byte tags alternate.
int FileOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_java_package()) {
      total_size += 1 + WFL::StringSize(*java_package_);
    }
    if (has_java_outer_classname()) {
      total_size += 1 + WFL::StringSize(*java_outer_classname_);
    }
    if (has_java_multiple_files()) {
      // A bool takes a single byte whether true or false, so the cost is fixed: here one tag byte
      // for number 10 and one for the value.
      total_size += 1 + 1;
    }
    if (has_java_generate_equals_and_hash()) {
      // Number 20 gives the tag 160, which does not fit in seven bits, hence two tag bytes and one
      // value byte.
      total_size += 2 + 1;
    }
    if (has_optimize_for()) {
      total_size += 1 + WFL::EnumSize(optimize_for_);
    }
    if (has_go_package()) {
      total_size += 1 + WFL::StringSize(*go_package_);
    }
    if (has_cc_generic_services()) {
      total_size += 2 + 1;
    }
    if (has_java_generic_services()) {
      total_size += 2 + 1;
    }
  }
  // Mirrors the second mask in Clear(). If it were missing, py_generic_services would still be
  // written but its three bytes not counted, and the length prefix of the options would be too
  // small.
  if (has_bits_[0] & (0xffu << 8)) {
    if (has_py_generic_services()) {
      total_size += 2 + 1;
    }
  }
  // The tag 7994 takes two bytes, so two are added per element. Three options with bodies of 10
  // bytes give 6 + 3 * (1 + 10) = 39.
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

// Overload for a source known just as Message. It works through reflection and so needs the
// metadata table, in contrast to the typed overload further down, which the compiler picks when
// the argument is a FileOptions.
void FileOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void FileOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata FileOptions::GetMetadata() const { return ClassMetadataAt(9); }

// Copies member by member without going through ReflectionOps, so none of these statements asks
// for this class's metadata. A new field has to be added here by hand, though; the reflection
// version would pick it up through the descriptor.
void FileOptions::MergeFrom(const FileOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  // Tests the source's bits, since unset fields must not overwrite values here. A value set to its
  // default, such as false, does count and overwrites a true.
  if (from.has_bits_[0] & (0xffu << 0)) {
    if (from.has_java_package()) set_java_package(from.java_package());
    if (from.has_java_outer_classname()) set_java_outer_classname(from.java_outer_classname());
    if (from.has_java_multiple_files()) set_java_multiple_files(from.java_multiple_files());
    if (from.has_java_generate_equals_and_hash()) set_java_generate_equals_and_hash(from.java_generate_equals_and_hash());
    if (from.has_optimize_for()) set_optimize_for(from.optimize_for());
    if (from.has_go_package()) set_go_package(from.go_package());
    if (from.has_cc_generic_services()) set_cc_generic_services(from.cc_generic_services());
    if (from.has_java_generic_services()) set_java_generic_services(from.java_generic_services());
  }
  if (from.has_bits_[0] & (0xffu << 8)) {
    if (from.has_py_generic_services()) set_py_generic_services(from.py_generic_services());
  }
  // Declared fields alone would lose custom options and unrecognized data, so both containers are
  // merged as well.
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

// Clear() comes first because merging alone would append the uninterpreted options and keep fields
// that the source does not set. The self test must precede it, as in the Message version.
void FileOptions::CopyFrom(const FileOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ MessageOptions

MessageOptions::MessageOptions() { InitFields(); }

// Both switches default to false, so has_message_set_wire_format() distinguishes an explicit false
// from an absent one.
void MessageOptions::InitFields() {
  cached_size_ = 0;
  message_set_wire_format_ = false;
  no_standard_descriptor_accessor_ = false;
  has_bits_[0] = 0;
}

MessageOptions::~MessageOptions() { FreeFields(); }

void MessageOptions::FreeFields() {
}

const MessageOptions& MessageOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

MessageOptions* MessageOptions::New() const { return new MessageOptions; }

// Resets the extension set, both switches, the unresolved options and the unknown fields. The two
// bools share one test over bits 0 and 1.
void MessageOptions::Clear() {
  extensions_.Clear();
  if (has_bits_[0] & (0xffu << 0)) {
    message_set_wire_format_ = false;
    no_standard_descriptor_accessor_ = false;
  }
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// The two switches are optional, so just the containers can make this false.
bool MessageOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// Field 2 is followed by 999 at once; numbers between them have no case, and a field with such a
// number is kept as unknown.
bool MessageOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // message_set_wire_format
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          if (!WFL::ReadBool(input, &message_set_wire_format_)) return false;
          set_has_message_set_wire_format();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(16)) goto parse_no_standard_descriptor_accessor;
        break;
      }

      case 2: {  // no_standard_descriptor_accessor
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_no_standard_descriptor_accessor:
          if (!WFL::ReadBool(input, &no_standard_descriptor_accessor_)) return false;
          set_has_no_standard_descriptor_accessor();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        break;
      }

      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        // Extensions are recognized by the tag alone, after the end-group test. The order matters:
        // the end tag of a group numbered 1000 is 8004, which would pass this comparison as well.
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// The switches are written by presence, extensions come after 999 and unknown fields end the
// message.
void MessageOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_message_set_wire_format()) {
    WFL::WriteBool(1, message_set_wire_format_, output);
  }
  if (has_no_standard_descriptor_accessor()) {
    WFL::WriteBool(2, no_standard_descriptor_accessor_, output);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* MessageOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_message_set_wire_format()) {
    target = WFL::WriteBoolToArray(1, message_set_wire_format_, target);
  }
  if (has_no_standard_descriptor_accessor()) {
    target = WFL::WriteBoolToArray(2, no_standard_descriptor_accessor_, target);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Each switch costs two bytes when set, whatever its value; a message type with both set and
// nothing else has options of 4 bytes.
int MessageOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_message_set_wire_format()) {
      total_size += 1 + 1;
    }
    if (has_no_standard_descriptor_accessor()) {
      total_size += 1 + 1;
    }
  }
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void MessageOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void MessageOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata MessageOptions::GetMetadata() const { return ClassMetadataAt(10); }

// Direct merge for a source of the same class. Repeated options are appended to those already
// here, so merging the same source twice doubles them.
void MessageOptions::MergeFrom(const MessageOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  if (from.has_bits_[0] & (0xffu << 0)) {
    if (from.has_message_set_wire_format()) set_message_set_wire_format(from.message_set_wire_format());
    if (from.has_no_standard_descriptor_accessor()) set_no_standard_descriptor_accessor(from.no_standard_descriptor_accessor());
  }
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void MessageOptions::CopyFrom(const MessageOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ FieldOptions

FieldOptions::FieldOptions() { InitFields(); }

// Ctype_ starts at 0, the first value of its enum, unlike the labels and modes elsewhere in this
// file that begin at 1.
void FieldOptions::InitFields() {
  cached_size_ = 0;
  ctype_ = static_cast<FieldOptions_CType>(0);
  packed_ = false;
  lazy_ = false;
  deprecated_ = false;
  weak_ = false;
  experimental_map_key_ = internal::EmptyStringPointer();
  has_bits_[0] = 0;
}

FieldOptions::~FieldOptions() { FreeFields(); }

// The map key name is the one string of this class; the switches and the enum need no cleanup.
void FieldOptions::FreeFields() {
  if (experimental_map_key_ != internal::EmptyStringPointer()) delete experimental_map_key_;
}

const FieldOptions& FieldOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

FieldOptions* FieldOptions::New() const { return new FieldOptions; }

// Six singular fields in bits 0 to 5. The resets run in has-bit order, with lazy before
// deprecated, which is harmless because they are independent.
void FieldOptions::Clear() {
  extensions_.Clear();
  if (has_bits_[0] & (0xffu << 0)) {
    ctype_ = static_cast<FieldOptions_CType>(0);
    packed_ = false;
    lazy_ = false;
    deprecated_ = false;
    if (has_experimental_map_key() && experimental_map_key_ != internal::EmptyStringPointer()) experimental_map_key_->clear();
    weak_ = false;
  }
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool FieldOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// Numbers run 1, 2, 3, 5, 9, 10 and 999, and the shortcut tags follow that sequence. Number 4 and
// 6 to 8 are not declared, so such fields end up with the unknown ones.
bool FieldOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // ctype
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          int value = 0;
          if (!WFL::ReadEnum(input, &value)) return false;
          // The range starts at 0 here. Because 0 is a valid value, the has bit set by set_ctype()
          // is what shows that the option was present.
          if (0 <= value && value <= 2) {
            set_ctype(static_cast<FieldOptions_CType>(value));
          } else {
            mutable_unknown_fields()->AddVarint(1, static_cast<uint64>(static_cast<int64>(value)));
          }
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(16)) goto parse_packed;
        break;
      }

      case 2: {  // packed
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_packed:
          if (!WFL::ReadBool(input, &packed_)) return false;
          set_has_packed();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(24)) goto parse_deprecated;
        break;
      }

      case 3: {  // deprecated
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_deprecated:
          if (!WFL::ReadBool(input, &deprecated_)) return false;
          set_has_deprecated();
        } else {
          goto handle_uninterpreted;
        }
        // 40 is 5 << 3: after deprecated, number 3, the next declared number is 5.
        if (input->ExpectTag(40)) goto parse_lazy;
        break;
      }

      case 5: {  // lazy
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_lazy:
          if (!WFL::ReadBool(input, &lazy_)) return false;
          set_has_lazy();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(74)) goto parse_experimental_map_key;
        break;
      }

      case 9: {  // experimental_map_key
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_experimental_map_key:
          if (!WFL::ReadString(input, mutable_experimental_map_key())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(80)) goto parse_weak;
        break;
      }

      case 10: {  // weak
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_weak:
          if (!WFL::ReadBool(input, &weak_)) return false;
          set_has_weak();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        break;
      }

      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Deprecated goes before lazy, by number, in contrast to the member order used in ByteSize() and
// MergeFrom().
void FieldOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_ctype()) {
    WFL::WriteEnum(1, ctype_, output);
  }
  if (has_packed()) {
    WFL::WriteBool(2, packed_, output);
  }
  if (has_deprecated()) {
    WFL::WriteBool(3, deprecated_, output);
  }
  if (has_lazy()) {
    WFL::WriteBool(5, lazy_, output);
  }
  if (has_experimental_map_key()) {
    WFL::WriteString(9, *experimental_map_key_, output);
  }
  if (has_weak()) {
    WFL::WriteBool(10, weak_, output);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* FieldOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_ctype()) {
    target = WFL::WriteEnumToArray(1, ctype_, target);
  }
  if (has_packed()) {
    target = WFL::WriteBoolToArray(2, packed_, target);
  }
  if (has_deprecated()) {
    target = WFL::WriteBoolToArray(3, deprecated_, target);
  }
  if (has_lazy()) {
    target = WFL::WriteBoolToArray(5, lazy_, target);
  }
  if (has_experimental_map_key()) {
    target = WFL::WriteStringToArray(9, *experimental_map_key_, target);
  }
  if (has_weak()) {
    target = WFL::WriteBoolToArray(10, weak_, target);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Has-bit order again, but the sum is the same. Weak has number 10, so its tag 80 still fits in
// one byte; a packed field marked weak costs 2 + 2 bytes of options.
int FieldOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_ctype()) {
      total_size += 1 + WFL::EnumSize(ctype_);
    }
    if (has_packed()) {
      total_size += 1 + 1;
    }
    if (has_lazy()) {
      total_size += 1 + 1;
    }
    if (has_deprecated()) {
      total_size += 1 + 1;
    }
    if (has_experimental_map_key()) {
      total_size += 1 + WFL::StringSize(*experimental_map_key_);
    }
    if (has_weak()) {
      total_size += 1 + 1;
    }
  }
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void FieldOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void FieldOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata FieldOptions::GetMetadata() const { return ClassMetadataAt(11); }

// Goes through the setters, which also set the has bits here. Copying the has bits instead would
// be wrong when this object has fields set that the source lacks.
void FieldOptions::MergeFrom(const FieldOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  if (from.has_bits_[0] & (0xffu << 0)) {
    if (from.has_ctype()) set_ctype(from.ctype());
    if (from.has_packed()) set_packed(from.packed());
    if (from.has_lazy()) set_lazy(from.lazy());
    if (from.has_deprecated()) set_deprecated(from.deprecated());
    if (from.has_experimental_map_key()) set_experimental_map_key(from.experimental_map_key());
    if (from.has_weak()) set_weak(from.weak());
  }
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void FieldOptions::CopyFrom(const FieldOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ EnumOptions

EnumOptions::EnumOptions() { InitFields(); }

// Allow_alias_ defaults to true, so an enum without the option reads as permitting aliases. The
// other switches in the options classes default to false, which makes this line and its twin in
// Clear() easy to get wrong.
void EnumOptions::InitFields() {
  cached_size_ = 0;
  allow_alias_ = true;
  has_bits_[0] = 0;
}

EnumOptions::~EnumOptions() { FreeFields(); }

void EnumOptions::FreeFields() {
}

const EnumOptions& EnumOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

EnumOptions* EnumOptions::New() const { return new EnumOptions; }

void EnumOptions::Clear() {
  extensions_.Clear();
  if (has_bits_[0] & (0xffu << 0)) {
    // Restores the schema default, true, not zero. With false here a reused object would behave
    // differently from a new one.
    allow_alias_ = true;
  }
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool EnumOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// The lowest declared number is 2; a field 1 has no case and is kept as unknown. The first case
// carries no label because no earlier field jumps to it.
bool EnumOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 2: {  // allow_alias
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          if (!WFL::ReadBool(input, &allow_alias_)) return false;
          set_has_allow_alias();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        break;
      }

      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// An explicit allow_alias is written even when it is true and equals the default, since presence
// decides.
void EnumOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_allow_alias()) {
    WFL::WriteBool(2, allow_alias_, output);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* EnumOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_allow_alias()) {
    target = WFL::WriteBoolToArray(2, allow_alias_, target);
  }
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

int EnumOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  // The flag is bit 0, although its field number is 2. Its cost is one tag byte, 16, and one value
  // byte.
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_allow_alias()) {
      total_size += 1 + 1;
    }
  }
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void EnumOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void EnumOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata EnumOptions::GetMetadata() const { return ClassMetadataAt(12); }

// An explicit false in the source overrides the default here; an unset flag leaves this object's
// value alone, even if the source's getter reports true.
void EnumOptions::MergeFrom(const EnumOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  if (from.has_bits_[0] & (0xffu << 0)) {
    if (from.has_allow_alias()) set_allow_alias(from.allow_alias());
  }
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void EnumOptions::CopyFrom(const EnumOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ EnumValueOptions

EnumValueOptions::EnumValueOptions() { InitFields(); }

// No declared singular fields, so no has bit is ever assigned a meaning here; the word is still
// set to 0 because reflection is given its offset.
void EnumValueOptions::InitFields() {
  cached_size_ = 0;
  has_bits_[0] = 0;
}

EnumValueOptions::~EnumValueOptions() { FreeFields(); }

void EnumValueOptions::FreeFields() {
}

const EnumValueOptions& EnumValueOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

EnumValueOptions* EnumValueOptions::New() const { return new EnumValueOptions; }

// Without singular fields there is no masked block: the extension set and the repeated options are
// cleared each time.
void EnumValueOptions::Clear() {
  extensions_.Clear();
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool EnumValueOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// The switch has one case besides the default, so in practice custom options take the extension
// path. Input in number order brings 999 first and then 1000 and up.
bool EnumValueOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        // Same threshold as in the other options classes, 8000. ParseField() reads the value
        // itself, and continue then goes straight to the next tag.
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Uninterpreted options, then extensions, then unknown fields; with none of them the output is
// empty and the enclosing enum value writes a length of zero.
void EnumValueOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* EnumValueOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Two tag bytes per uninterpreted option, while the extension set adds up its own tags and values
// and caches the sizes that its writer needs.
int EnumValueOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void EnumValueOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void EnumValueOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata EnumValueOptions::GetMetadata() const { return ClassMetadataAt(13); }

// Three containers to merge and no has bits to consult. Each append or union leaves the source
// unchanged.
void EnumValueOptions::MergeFrom(const EnumValueOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void EnumValueOptions::CopyFrom(const EnumValueOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ ServiceOptions

ServiceOptions::ServiceOptions() { InitFields(); }

// Empty state for a class whose contents are containers; those are built by their own constructors
// before this runs.
void ServiceOptions::InitFields() {
  cached_size_ = 0;
  has_bits_[0] = 0;
}

ServiceOptions::~ServiceOptions() { FreeFields(); }

void ServiceOptions::FreeFields() {
}

const ServiceOptions& ServiceOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

ServiceOptions* ServiceOptions::New() const { return new ServiceOptions; }

// Unresolved and custom options go together. Clearing just one of the two could leave an option in
// interpreted form without its counterpart being replaced.
void ServiceOptions::Clear() {
  extensions_.Clear();
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Stops at the first uninterpreted option with an incomplete name, before the extension set is
// consulted.
bool ServiceOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// Accepts the fields in any order and merges into existing contents, so parsing two buffers in a
// row joins their options.
bool ServiceOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// The extension writer needs the cached sizes like any nested message, so ByteSize() has to come
// first here as well, although this class has no length fields of its own.
void ServiceOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* ServiceOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// The result becomes the length prefix of field 3 in ServiceDescriptorProto, which calls this
// through MessageSizeNoVirtual().
int ServiceOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void ServiceOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void ServiceOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata ServiceOptions::GetMetadata() const { return ClassMetadataAt(14); }

// Appends and unites the source's containers without reflection, like the other typed overloads.
void ServiceOptions::MergeFrom(const ServiceOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void ServiceOptions::CopyFrom(const ServiceOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ MethodOptions

MethodOptions::MethodOptions() { InitFields(); }

// Identical in shape to ServiceOptions; the two stay separate classes because extensions are
// registered per extended class.
void MethodOptions::InitFields() {
  cached_size_ = 0;
  has_bits_[0] = 0;
}

MethodOptions::~MethodOptions() { FreeFields(); }

void MethodOptions::FreeFields() {
}

const MethodOptions& MethodOptions::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

MethodOptions* MethodOptions::New() const { return new MethodOptions; }

// Leaves the object as if newly created, apart from memory that the containers may keep for reuse.
void MethodOptions::Clear() {
  extensions_.Clear();
  uninterpreted_option_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool MethodOptions::IsInitialized() const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    if (!uninterpreted_option(i).IsInitialized()) return false;
  }
  return extensions_.IsInitialized();
}

// Fields from 1 to 998 are not declared here, so they are preserved as unknown fields instead of
// being refused.
bool MethodOptions::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 999: {  // uninterpreted_option
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_uninterpreted_option:
          if (!WFL::ReadMessageNoVirtual(input, add_uninterpreted_option())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(7994)) goto parse_uninterpreted_option;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        // Passing this class's own default instance matters: extension 1000 of MethodOptions is a
        // different option from extension 1000 of FileOptions.
        if (static_cast<uint32>(kExtensionRangeStart << 3) <= tag) {
          if (!extensions_.ParseField(tag, input, default_instance_, mutable_unknown_fields())) return false;
          continue;
        }
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

void MethodOptions::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    WFL::WriteMessageNoVirtual(999, uninterpreted_option_.Get(i), output);
  }
  extensions_.SerializeWithCachedSizes(kExtensionRangeStart, kExtensionRangeEnd, output);
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* MethodOptions::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < uninterpreted_option_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(999, uninterpreted_option_.Get(i), target);
  }
  target = extensions_.SerializeWithCachedSizesToArray(kExtensionRangeStart, kExtensionRangeEnd, target);
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// An object with no options at all has size 0, and the enclosing method then writes just the tag
// and a zero length if the field is set.
int MethodOptions::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  total_size += 2 * uninterpreted_option_size();
  for (int i = 0; i < uninterpreted_option_size(); ++i) total_size += WFL::MessageSizeNoVirtual(uninterpreted_option_.Get(i));
  total_size += extensions_.ByteSize();
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void MethodOptions::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void MethodOptions::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata MethodOptions::GetMetadata() const { return ClassMetadataAt(15); }

// The check on self-merging comes first here too, because both the repeated field and the
// extension set would be read while growing.
void MethodOptions::MergeFrom(const MethodOptions& from) {
  VX_PB_CHECK_NE(&from, this);
  uninterpreted_option_.MergeFrom(from.uninterpreted_option_);
  extensions_.MergeFrom(from.extensions_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void MethodOptions::CopyFrom(const MethodOptions& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ UninterpretedOption

UninterpretedOption::UninterpretedOption() { InitFields(); }

// One option value can be held in any of six typed members. They are independent fields, not a
// union, so the has bits are what says which of them was given.
void UninterpretedOption::InitFields() {
  cached_size_ = 0;
  identifier_value_ = internal::EmptyStringPointer();
  positive_int_value_ = 0;
  negative_int_value_ = 0;
  double_value_ = 0;
  string_value_ = internal::EmptyStringPointer();
  aggregate_value_ = internal::EmptyStringPointer();
  has_bits_[0] = 0;
}

UninterpretedOption::~UninterpretedOption() { FreeFields(); }

// The three text forms are freed separately; the numbers need nothing, and the name parts belong
// to the repeated member.
void UninterpretedOption::FreeFields() {
  if (identifier_value_ != internal::EmptyStringPointer()) delete identifier_value_;
  if (string_value_ != internal::EmptyStringPointer()) delete string_value_;
  if (aggregate_value_ != internal::EmptyStringPointer()) delete aggregate_value_;
}

const UninterpretedOption& UninterpretedOption::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

UninterpretedOption* UninterpretedOption::New() const { return new UninterpretedOption; }

void UninterpretedOption::Clear() {
  // The mask starts at bit 1 because bit 0 belongs to the repeated name, which has no presence
  // bit. Bits 1 to 6 are the six value fields.
  if (has_bits_[0] & (0xffu << 1)) {
    if (has_identifier_value() && identifier_value_ != internal::EmptyStringPointer()) identifier_value_->clear();
    positive_int_value_ = 0;
    negative_int_value_ = 0;
    double_value_ = 0;
    if (has_string_value() && string_value_ != internal::EmptyStringPointer()) string_value_->clear();
    if (has_aggregate_value() && aggregate_value_ != internal::EmptyStringPointer()) aggregate_value_->clear();
  }
  name_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Here the required fields finally come into play: an option is incomplete if one of its name
// parts is. A missing value does not matter to this test.
bool UninterpretedOption::IsInitialized() const {
  for (int i = 0; i < name_size(); ++i) {
    if (!name(i).IsInitialized()) return false;
  }
  return true;
}

// Starts at number 2; there is no case 1. Nothing prevents several value fields from being read
// into one option, and each sets its own has bit.
bool UninterpretedOption::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 2: {  // name
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_name:
          if (!WFL::ReadMessageNoVirtual(input, add_name())) return false;
        } else {
          goto handle_uninterpreted;
        }
        // A dotted option name arrives as several name parts, so another part, 18, is tried before
        // the first value field, 26. Their order forms the name and is kept.
        if (input->ExpectTag(18)) goto parse_name;
        if (input->ExpectTag(26)) goto parse_identifier_value;
        break;
      }

      case 3: {  // identifier_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_identifier_value:
          if (!WFL::ReadString(input, mutable_identifier_value())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(32)) goto parse_positive_int_value;
        break;
      }

      case 4: {  // positive_int_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_positive_int_value:
          // Unsigned 64-bit, so the full range up to 18446744073709551615 can be held; negative
          // numbers have their own signed field below.
          if (!WFL::ReadUInt64(input, &positive_int_value_)) return false;
          set_has_positive_int_value();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(40)) goto parse_negative_int_value;
        break;
      }

      case 5: {  // negative_int_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_negative_int_value:
          if (!WFL::ReadInt64(input, &negative_int_value_)) return false;
          set_has_negative_int_value();
        } else {
          goto handle_uninterpreted;
        }
        // 49 is (6 << 3) | 1: a double has wire type 1, a fixed eight-byte value, the only such
        // tag in this file.
        if (input->ExpectTag(49)) goto parse_double_value;
        break;
      }

      case 6: {  // double_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_FIXED64) {
         parse_double_value:
          if (!WFL::ReadDouble(input, &double_value_)) return false;
          set_has_double_value();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(58)) goto parse_string_value;
        break;
      }

      case 7: {  // string_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_string_value:
          if (!WFL::ReadString(input, mutable_string_value())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(66)) goto parse_aggregate_value;
        break;
      }

      case 8: {  // aggregate_value
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_aggregate_value:
          if (!WFL::ReadString(input, mutable_aggregate_value())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes whichever value fields are set, in number order, after the name parts. The double goes
// out as eight fixed bytes, so it comes back bit for bit.
void UninterpretedOption::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < name_size(); ++i) {
    WFL::WriteMessageNoVirtual(2, name_.Get(i), output);
  }
  if (has_identifier_value()) {
    WFL::WriteString(3, *identifier_value_, output);
  }
  if (has_positive_int_value()) {
    WFL::WriteUInt64(4, positive_int_value_, output);
  }
  if (has_negative_int_value()) {
    WFL::WriteInt64(5, negative_int_value_, output);
  }
  if (has_double_value()) {
    WFL::WriteDouble(6, double_value_, output);
  }
  if (has_string_value()) {
    WFL::WriteString(7, *string_value_, output);
  }
  if (has_aggregate_value()) {
    WFL::WriteString(8, *aggregate_value_, output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* UninterpretedOption::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < name_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(2, name_.Get(i), target);
  }
  if (has_identifier_value()) {
    target = WFL::WriteStringToArray(3, *identifier_value_, target);
  }
  if (has_positive_int_value()) {
    target = WFL::WriteUInt64ToArray(4, positive_int_value_, target);
  }
  if (has_negative_int_value()) {
    target = WFL::WriteInt64ToArray(5, negative_int_value_, target);
  }
  if (has_double_value()) {
    target = WFL::WriteDoubleToArray(6, double_value_, target);
  }
  if (has_string_value()) {
    target = WFL::WriteStringToArray(7, *string_value_, target);
  }
  if (has_aggregate_value()) {
    target = WFL::WriteStringToArray(8, *aggregate_value_, target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

int UninterpretedOption::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 1)) {
    if (has_identifier_value()) {
      total_size += 1 + WFL::StringSize(*identifier_value_);
    }
    if (has_positive_int_value()) {
      total_size += 1 + WFL::UInt64Size(positive_int_value_);
    }
    if (has_negative_int_value()) {
      // A negative 64-bit varint has its top bit set and takes ten bytes, so this field costs 11
      // bytes for -1 just as for the smallest value.
      total_size += 1 + WFL::Int64Size(negative_int_value_);
    }
    if (has_double_value()) {
      // Fixed width, independent of the value: one tag byte and eight data bytes.
      total_size += 1 + 8;
    }
    if (has_string_value()) {
      total_size += 1 + WFL::StringSize(*string_value_);
    }
    if (has_aggregate_value()) {
      total_size += 1 + WFL::StringSize(*aggregate_value_);
    }
  }
  // Name parts are counted outside the mask, as they have no has bit; an option with a name but no
  // value still has its full size.
  total_size += 1 * name_size();
  for (int i = 0; i < name_size(); ++i) total_size += WFL::MessageSizeNoVirtual(name_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void UninterpretedOption::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void UninterpretedOption::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata UninterpretedOption::GetMetadata() const { return ClassMetadataAt(16); }

// Name parts are appended, not replaced. Merging into an option that already has a name would
// therefore join both names, so CopyFrom() with its Clear() is the way to take over an option.
void UninterpretedOption::MergeFrom(const UninterpretedOption& from) {
  VX_PB_CHECK_NE(&from, this);
  name_.MergeFrom(from.name_);
  if (from.has_bits_[0] & (0xffu << 1)) {
    if (from.has_identifier_value()) set_identifier_value(from.identifier_value());
    if (from.has_positive_int_value()) set_positive_int_value(from.positive_int_value());
    if (from.has_negative_int_value()) set_negative_int_value(from.negative_int_value());
    if (from.has_double_value()) set_double_value(from.double_value());
    if (from.has_string_value()) set_string_value(from.string_value());
    if (from.has_aggregate_value()) set_aggregate_value(from.aggregate_value());
  }
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void UninterpretedOption::CopyFrom(const UninterpretedOption& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ UninterpretedOption_NamePart

UninterpretedOption_NamePart::UninterpretedOption_NamePart() { InitFields(); }

// Both fields are required, but a new part starts without them and fails IsInitialized() until
// both have been set, even if is_extension is meant to be false.
void UninterpretedOption_NamePart::InitFields() {
  cached_size_ = 0;
  name_part_ = internal::EmptyStringPointer();
  is_extension_ = false;
  has_bits_[0] = 0;
}

UninterpretedOption_NamePart::~UninterpretedOption_NamePart() { FreeFields(); }

// The one owned string; is_extension_ is stored in place.
void UninterpretedOption_NamePart::FreeFields() {
  if (name_part_ != internal::EmptyStringPointer()) delete name_part_;
}

const UninterpretedOption_NamePart& UninterpretedOption_NamePart::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

UninterpretedOption_NamePart* UninterpretedOption_NamePart::New() const { return new UninterpretedOption_NamePart; }

// Clearing makes the part incomplete again, since both required fields become unset.
void UninterpretedOption_NamePart::Clear() {
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name_part() && name_part_ != internal::EmptyStringPointer()) name_part_->clear();
    is_extension_ = false;
  }
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool UninterpretedOption_NamePart::IsInitialized() const {
  // 0x3 selects bits 0 and 1, name_part and is_extension. Both must be set: with just the name the
  // word is 1, 1 & 3 is 1, which is not 3, and the result is false. Every other completeness test
  // in this file leads down to this one.
  if ((has_bits_[0] & 0x00000003u) != 0x00000003u) return false;
  return true;
}

// Does not enforce the required fields: a part with just a name parses successfully, and a caller
// that needs completeness has to ask IsInitialized() afterwards.
bool UninterpretedOption_NamePart::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // name_part
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
          if (!WFL::ReadString(input, mutable_name_part())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(16)) goto parse_is_extension;
        break;
      }

      case 2: {  // is_extension
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
         parse_is_extension:
          if (!WFL::ReadBool(input, &is_extension_)) return false;
          set_has_is_extension();
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Writes what is set and does not insist on completeness, so an incomplete part can be written,
// and read back as equally incomplete.
void UninterpretedOption_NamePart::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  if (has_name_part()) {
    WFL::WriteString(1, *name_part_, output);
  }
  if (has_is_extension()) {
    WFL::WriteBool(2, is_extension_, output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* UninterpretedOption_NamePart::SerializeWithCachedSizesToArray(uint8* target) const {
  if (has_name_part()) {
    target = WFL::WriteStringToArray(1, *name_part_, target);
  }
  if (has_is_extension()) {
    target = WFL::WriteBoolToArray(2, is_extension_, target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// A part named deprecated, ten characters, with is_extension set takes 1 + 1 + 10 + 2 = 14 bytes.
int UninterpretedOption_NamePart::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 0)) {
    if (has_name_part()) {
      total_size += 1 + WFL::StringSize(*name_part_);
    }
    if (has_is_extension()) {
      total_size += 1 + 1;
    }
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void UninterpretedOption_NamePart::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void UninterpretedOption_NamePart::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata UninterpretedOption_NamePart::GetMetadata() const { return ClassMetadataAt(17); }

// Takes over name and flag one at a time by the source's bits. If the source has just one of them,
// the result mixes the two parts.
void UninterpretedOption_NamePart::MergeFrom(const UninterpretedOption_NamePart& from) {
  VX_PB_CHECK_NE(&from, this);
  if (from.has_bits_[0] & (0xffu << 0)) {
    if (from.has_name_part()) set_name_part(from.name_part());
    if (from.has_is_extension()) set_is_extension(from.is_extension());
  }
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void UninterpretedOption_NamePart::CopyFrom(const UninterpretedOption_NamePart& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ SourceCodeInfo

SourceCodeInfo::SourceCodeInfo() { InitFields(); }

// Locations live in the repeated member, so this class has no singular fields and its has bits
// stay 0.
void SourceCodeInfo::InitFields() {
  cached_size_ = 0;
  has_bits_[0] = 0;
}

SourceCodeInfo::~SourceCodeInfo() { FreeFields(); }

void SourceCodeInfo::FreeFields() {
}

const SourceCodeInfo& SourceCodeInfo::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

SourceCodeInfo* SourceCodeInfo::New() const { return new SourceCodeInfo; }

// Drops the recorded locations along with the unknown fields. The enclosing FileDescriptorProto
// calls this in its own Clear() and keeps the emptied object.
void SourceCodeInfo::Clear() {
  location_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

// Locations consist of optional and repeated fields, so there is nothing to walk through.
bool SourceCodeInfo::IsInitialized() const {
  return true;
}

// A file can have one location per declared element, so this field tends to be long; the shortcut
// on tag 10 keeps reading locations without going through the switch.
bool SourceCodeInfo::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // location
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_location:
          if (!WFL::ReadMessageNoVirtual(input, add_location())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(10)) goto parse_location;
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

// Each location's length prefix comes from its cached size, and inside it the packed fields use
// cached sizes too, so a location altered after sizing corrupts the output at two levels.
void SourceCodeInfo::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  for (int i = 0; i < location_size(); ++i) {
    WFL::WriteMessageNoVirtual(1, location_.Get(i), output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

uint8* SourceCodeInfo::SerializeWithCachedSizesToArray(uint8* target) const {
  for (int i = 0; i < location_size(); ++i) {
    target = WFL::WriteMessageNoVirtualToArray(1, location_.Get(i), target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Sizing calls ByteSize() of each location, which also records the lengths of its packed path and
// span.
int SourceCodeInfo::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  total_size += 1 * location_size();
  for (int i = 0; i < location_size(); ++i) total_size += WFL::MessageSizeNoVirtual(location_.Get(i));
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void SourceCodeInfo::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void SourceCodeInfo::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata SourceCodeInfo::GetMetadata() const { return ClassMetadataAt(18); }

// Appends the source's locations to those here without looking for duplicates, so merging two
// descriptions of the same element leaves both entries.
void SourceCodeInfo::MergeFrom(const SourceCodeInfo& from) {
  VX_PB_CHECK_NE(&from, this);
  location_.MergeFrom(from.location_);
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void SourceCodeInfo::CopyFrom(const SourceCodeInfo& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

// ------------------------------------------------------------ SourceCodeInfo_Location

SourceCodeInfo_Location::SourceCodeInfo_Location() { InitFields(); }

// Path and span start empty by construction. Their cached byte sizes are not set here; ByteSize()
// stores them before the writers read them.
void SourceCodeInfo_Location::InitFields() {
  cached_size_ = 0;
  leading_comments_ = internal::EmptyStringPointer();
  trailing_comments_ = internal::EmptyStringPointer();
  has_bits_[0] = 0;
}

SourceCodeInfo_Location::~SourceCodeInfo_Location() { FreeFields(); }

// The two comment strings follow the shared-empty-string rule; the number lists free their own
// storage.
void SourceCodeInfo_Location::FreeFields() {
  if (leading_comments_ != internal::EmptyStringPointer()) delete leading_comments_;
  if (trailing_comments_ != internal::EmptyStringPointer()) delete trailing_comments_;
}

const SourceCodeInfo_Location& SourceCodeInfo_Location::default_instance() {
  if (default_instance_ == nullptr) protobuf_AddDesc_vorlix_2fprotobuf_2fdescriptor_2eproto();
  return *default_instance_;
}

SourceCodeInfo_Location* SourceCodeInfo_Location::New() const { return new SourceCodeInfo_Location; }

void SourceCodeInfo_Location::Clear() {
  // Shifted by two because path and span hold slots 0 and 1. The strings are emptied if set, the
  // lists below unconditionally.
  if (has_bits_[0] & (0xffu << 2)) {
    if (has_leading_comments() && leading_comments_ != internal::EmptyStringPointer()) leading_comments_->clear();
    if (has_trailing_comments() && trailing_comments_ != internal::EmptyStringPointer()) trailing_comments_->clear();
  }
  path_.Clear();
  span_.Clear();
  has_bits_[0] = 0;
  if (!unknown_fields_.empty()) unknown_fields_.Clear();
}

bool SourceCodeInfo_Location::IsInitialized() const {
  return true;
}

// Path and span are the two fields of this file that are written packed, so the packed form is the
// main branch here and the label points to it. The one-by-one form is accepted as well.
bool SourceCodeInfo_Location::MergePartialFromCodedStream(io::CodedInputStream* input) {
  uint32 tag;
  while ((tag = input->ReadTag()) != 0) {
    switch (WFL::GetTagFieldNumber(tag)) {
      case 1: {  // path
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_path:
          // Reads a length and then varints up to its end, appending each to the list. A path
          // split over several blocks therefore ends up as one list.
          if (!WFL::ReadPackedPrimitive<int32, &WFL::ReadInt32>(input, &path_)) return false;
        } else if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          // For unpacked input. The constant 8 is field 1 as a varint, the tag under which further
          // single values would follow; the packed tag of the same field is 10.
          if (!WFL::ReadRepeatedPrimitive<int32, &WFL::ReadInt32>(8, input, &path_)) return false;
        } else {
          goto handle_uninterpreted;
        }
        // Another packed block of the same field is legal and is tried first, then span with tag
        // 18. Unpacked values do not match here and return through the switch.
        if (input->ExpectTag(10)) goto parse_path;
        if (input->ExpectTag(18)) goto parse_span;
        break;
      }

      case 2: {  // span
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_span:
          if (!WFL::ReadPackedPrimitive<int32, &WFL::ReadInt32>(input, &span_)) return false;
        } else if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_VARINT) {
          if (!WFL::ReadRepeatedPrimitive<int32, &WFL::ReadInt32>(16, input, &span_)) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(18)) goto parse_span;
        if (input->ExpectTag(26)) goto parse_leading_comments;
        break;
      }

      case 3: {  // leading_comments
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_leading_comments:
          if (!WFL::ReadString(input, mutable_leading_comments())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectTag(34)) goto parse_trailing_comments;
        break;
      }

      case 4: {  // trailing_comments
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_LENGTH_DELIMITED) {
         parse_trailing_comments:
          if (!WFL::ReadString(input, mutable_trailing_comments())) return false;
        } else {
          goto handle_uninterpreted;
        }
        if (input->ExpectAtEnd()) return true;
        break;
      }

      default: {
      handle_uninterpreted:
        if (WFL::GetTagWireType(tag) == WFL::WIRETYPE_END_GROUP) return true;
        if (!WireFormat::SkipField(input, tag, mutable_unknown_fields())) return false;
        break;
      }
    }
  }
  return true;
}

void SourceCodeInfo_Location::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  // An empty list writes nothing, neither tag nor length. Otherwise there is one tag for the whole
  // list, followed by the byte length and the bare values.
  if (path_size() > 0) {
    WFL::WriteTag(1, WFL::WIRETYPE_LENGTH_DELIMITED, output);
    // The length in bytes, not the number of values, as stored by ByteSize(). It has to be known
    // before the first value is written, since the stream cannot go back to fill it in.
    output->WriteVarint32(static_cast<uint32>(path_cached_byte_size_));
  }
  for (int i = 0; i < path_size(); ++i) {
    WFL::WriteInt32NoTag(path_.Get(i), output);
  }
  if (span_size() > 0) {
    WFL::WriteTag(2, WFL::WIRETYPE_LENGTH_DELIMITED, output);
    output->WriteVarint32(static_cast<uint32>(span_cached_byte_size_));
  }
  for (int i = 0; i < span_size(); ++i) {
    WFL::WriteInt32NoTag(span_.Get(i), output);
  }
  if (has_leading_comments()) {
    WFL::WriteString(3, *leading_comments_, output);
  }
  if (has_trailing_comments()) {
    WFL::WriteString(4, *trailing_comments_, output);
  }
  if (!unknown_fields_.empty()) {
    WireFormat::SerializeUnknownFields(unknown_fields_, output);
  }
}

// Uses the same two cached lengths as the stream version. If a list changed after sizing, the
// prefix would not match the values and the buffer could also be too small.
uint8* SourceCodeInfo_Location::SerializeWithCachedSizesToArray(uint8* target) const {
  if (path_size() > 0) {
    target = WFL::WriteTagToArray(1, WFL::WIRETYPE_LENGTH_DELIMITED, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(path_cached_byte_size_), target);
  }
  for (int i = 0; i < path_size(); ++i) {
    target = WFL::WriteInt32NoTagToArray(path_.Get(i), target);
  }
  if (span_size() > 0) {
    target = WFL::WriteTagToArray(2, WFL::WIRETYPE_LENGTH_DELIMITED, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(span_cached_byte_size_), target);
  }
  for (int i = 0; i < span_size(); ++i) {
    target = WFL::WriteInt32NoTagToArray(span_.Get(i), target);
  }
  if (has_leading_comments()) {
    target = WFL::WriteStringToArray(3, *leading_comments_, target);
  }
  if (has_trailing_comments()) {
    target = WFL::WriteStringToArray(4, *trailing_comments_, target);
  }
  if (!unknown_fields_.empty()) {
    target = WireFormat::SerializeUnknownFieldsToArray(unknown_fields_, target);
  }
  return target;
}

// Beyond the total this records the byte length of each packed list, which the writers cannot do
// without. The cached members are updated even though the method is const.
int SourceCodeInfo_Location::ByteSize() const {
  if (this == default_instance_) internal::NoteDefaultInstanceSized();
  int total_size = 0;
  if (has_bits_[0] & (0xffu << 2)) {
    if (has_leading_comments()) {
      total_size += 1 + WFL::StringSize(*leading_comments_);
    }
    if (has_trailing_comments()) {
      total_size += 1 + WFL::StringSize(*trailing_comments_);
    }
  }
  {
    // Sums the varint sizes, then adds one tag byte and the length prefix once for the list. The
    // path 4, 0, 2, 1 has 4 data bytes and costs 1 + 1 + 4 = 6; unpacked it would take 8.
    int data_size = 0;
    for (int i = 0; i < path_size(); ++i) data_size += WFL::Int32Size(path_.Get(i));
    // Skipped for an empty list, matching the path_size() test in the writers: each value takes at
    // least one byte, so data_size is 0 exactly when the list is empty.
    if (data_size > 0) total_size += 1 + WFL::Int32Size(data_size);
    // Stored in either case, so a list that has become empty does not keep an old length.
    path_cached_byte_size_ = data_size;
    total_size += data_size;
  }
  {
    int data_size = 0;
    for (int i = 0; i < span_size(); ++i) data_size += WFL::Int32Size(span_.Get(i));
    if (data_size > 0) total_size += 1 + WFL::Int32Size(data_size);
    span_cached_byte_size_ = data_size;
    total_size += data_size;
  }
  if (!unknown_fields_.empty()) total_size += WireFormat::ComputeUnknownFieldsSize(unknown_fields_);
  SetCachedSize(total_size);
  return total_size;
}

void SourceCodeInfo_Location::MergeFrom(const Message& from) {
  VX_PB_CHECK_NE(&from, this);
  internal::ReflectionOps::Merge(from, this);
}

void SourceCodeInfo_Location::CopyFrom(const Message& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

Metadata SourceCodeInfo_Location::GetMetadata() const { return ClassMetadataAt(19); }

// Numbers are appended, strings overwritten. Joining two paths seldom makes sense, so a full copy
// should go through CopyFrom(), which clears first.
void SourceCodeInfo_Location::MergeFrom(const SourceCodeInfo_Location& from) {
  VX_PB_CHECK_NE(&from, this);
  path_.MergeFrom(from.path_);
  span_.MergeFrom(from.span_);
  if (from.has_bits_[0] & (0xffu << 2)) {
    if (from.has_leading_comments()) set_leading_comments(from.leading_comments());
    if (from.has_trailing_comments()) set_trailing_comments(from.trailing_comments());
  }
  unknown_fields_.MergeFrom(from.unknown_fields_);
}

void SourceCodeInfo_Location::CopyFrom(const SourceCodeInfo_Location& from) {
  if (&from == this) return;
  Clear();
  MergeFrom(from);
}

}  // namespace vorlix::protobuf
