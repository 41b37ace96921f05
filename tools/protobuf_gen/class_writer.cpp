#include "class_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "member_order.h"
#include "protobuf/descriptor.pb.h"

namespace protobuf_gen {

namespace pb = vorlix::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// A file name as part of an identifier: letters and digits stay, any other
// byte becomes '_' and its two hex digits ("oxa.proto" -> "oxa_2eproto").
std::string FileIdentifier(const std::string& name) {
  std::string result;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      result += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "_%02x", c);
      result += hex;
    }
  }
  return result;
}

// A type's class: its name below the package, nested names joined by '_'.
std::string ClassName(const pb::Descriptor* message) {
  const std::string& package = message->file()->package();
  std::string name = message->full_name().substr(package.empty() ? 0 : package.size() + 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

std::string MemberName(const FD* field) { return field->name() + "_"; }

// Every byte as an octal escape, so the literal never depends on the
// characters around it.
std::string CLiteral(const std::string& bytes, int per_line, const char* indent) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (per_line > 0 && i % per_line == 0) text += (i == 0 ? "" : "\n") + std::string(indent) + "\"";
    char escape[8];
    std::snprintf(escape, sizeof(escape), "\\%03o", static_cast<unsigned char>(bytes[i]));
    text += escape;
    if (per_line > 0 && (i % per_line == static_cast<size_t>(per_line - 1) || i + 1 == bytes.size())) text += "\"";
  }
  if (bytes.empty()) text = std::string(indent) + "\"\"";
  return text;
}

bool IsSingularMessage(const FD* field) { return !field->is_repeated() && field->cpp_type() == FD::CPPTYPE_MESSAGE; }

bool HasSpecialStringDefault(const FD* field) {
  return !field->is_repeated() && field->cpp_type() == FD::CPPTYPE_STRING && field->has_default_value() &&
         !field->default_value_string().empty();
}

int Alignment(const FD* field) {
  if (field->is_repeated()) return 8;
  switch (field->cpp_type()) {
    case FD::CPPTYPE_BOOL:
      return 1;
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_UINT32:
    case FD::CPPTYPE_FLOAT:
    case FD::CPPTYPE_ENUM:
      return 4;
    default:
      return 8;
  }
}

std::string ScalarType(const FD* field) {
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT32:
      return "::vorlix::protobuf::int32";
    case FD::CPPTYPE_INT64:
      return "::vorlix::protobuf::int64";
    case FD::CPPTYPE_UINT32:
      return "::vorlix::protobuf::uint32";
    case FD::CPPTYPE_UINT64:
      return "::vorlix::protobuf::uint64";
    case FD::CPPTYPE_DOUBLE:
      return "double";
    case FD::CPPTYPE_FLOAT:
      return "float";
    case FD::CPPTYPE_BOOL:
      return "bool";
    default:  // enums are kept as their numbers
      return "int";
  }
}

std::string MemberType(const FD* field) {
  const bool is_message = field->cpp_type() == FD::CPPTYPE_MESSAGE;
  const bool is_string = field->cpp_type() == FD::CPPTYPE_STRING;
  if (field->is_repeated()) {
    if (is_message) return "::vorlix::protobuf::RepeatedPtrField<" + ClassName(field->message_type()) + ">";
    if (is_string) return "::vorlix::protobuf::RepeatedPtrField<::std::string>";
    return "::vorlix::protobuf::RepeatedField<" + ScalarType(field) + ">";
  }
  if (is_message) return ClassName(field->message_type()) + "*";
  if (is_string) return "::std::string*";
  return ScalarType(field);
}

std::string DoubleLiteral(double value, bool is_float) {
  if (std::isnan(value)) return "::std::numeric_limits<double>::quiet_NaN()";
  if (std::isinf(value)) {
    return value > 0 ? "::std::numeric_limits<double>::infinity()" : "-::std::numeric_limits<double>::infinity()";
  }
  char text[40];
  std::snprintf(text, sizeof(text), is_float ? "%.9g" : "%.17g", value);
  std::string result = text;
  if (result.find_first_of(".en") == std::string::npos) result += ".0";
  return is_float ? "static_cast<float>(" + result + ")" : result;
}

// The value a scalar member starts with.
std::string ScalarDefault(const FD* field) {
  char text[40];
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT32:
      if (field->default_value_int32() == INT32_MIN) return "::std::numeric_limits<::vorlix::protobuf::int32>::min()";
      return std::to_string(field->default_value_int32());
    case FD::CPPTYPE_INT64:
      if (field->default_value_int64() == INT64_MIN) return "::std::numeric_limits<::vorlix::protobuf::int64>::min()";
      std::snprintf(text, sizeof(text), "%" PRId64 "LL", field->default_value_int64());
      return text;
    case FD::CPPTYPE_UINT32:
      return std::to_string(field->default_value_uint32()) + "u";
    case FD::CPPTYPE_UINT64:
      std::snprintf(text, sizeof(text), "%" PRIu64 "ULL", field->default_value_uint64());
      return text;
    case FD::CPPTYPE_DOUBLE:
      return DoubleLiteral(field->default_value_double(), false);
    case FD::CPPTYPE_FLOAT:
      return DoubleLiteral(field->default_value_float(), true);
    case FD::CPPTYPE_BOOL:
      return field->default_value_bool() ? "true" : "false";
    default:
      // Without a declared default the builder takes the enum's first value.
      return std::to_string(field->default_value_enum()->number());
  }
}

struct ClassInfo {
  const pb::Descriptor* descriptor;
  std::string name;
  std::vector<const FD*> members;  // in member order
  bool has_init_as_default = false;
};

void CollectClasses(const pb::Descriptor* message, std::vector<ClassInfo>* classes) {
  ClassInfo info{message, ClassName(message), {}, false};
  std::vector<int> alignment;
  for (int i = 0; i < message->field_count(); ++i) {
    alignment.push_back(Alignment(message->field(i)));
    if (IsSingularMessage(message->field(i))) info.has_init_as_default = true;
  }
  for (int position : OrderMembers(alignment)) info.members.push_back(message->field(position));
  classes->push_back(info);
  for (int i = 0; i < message->nested_type_count(); ++i) CollectClasses(message->nested_type(i), classes);
}

class Writer {
 public:
  Writer(const pb::FileDescriptor* file, const WriterOptions& options) : file_(file), options_(options) {
    id_ = FileIdentifier(file->name());
    for (int i = 0; i < file->message_type_count(); ++i) CollectClasses(file->message_type(i), &classes_);
    encoded_ = EncodeFile(file);
    std::string package = file->package();
    for (size_t dot; (dot = package.find('.')) != std::string::npos;) package.replace(dot, 1, "::");
    namespace_ = package;
  }

  std::string Header() {
    std::ostringstream out;
    out << "// Generated by protobuf_gen from " << options_.source_name << "; do not edit.\n"
        << "// The classes of \"" << file_->name() << "\" in the code-size form: members only, every other\n"
        << "// operation goes through reflection.\n"
        << "#pragma once\n\n"
        << "#include <string>\n\n"
        << "#include \"protobuf/generated_message_util.h\"\n"
        << "#include \"protobuf/message.h\"\n"
        << "#include \"protobuf/repeated_field.h\"\n"
        << "#include \"protobuf/unknown_field_set.h\"\n\n"
        << "namespace vorlix::protobuf::internal {\nstruct GeneratedClassInspector;\n}  // namespace vorlix::protobuf::internal\n\n";
    OpenNamespace(out);
    out << "// Hands the encoded file to the generated pool, registers it with the\n"
        << "// generated message factory and creates the default instances (once).\n"
        << "void protobuf_AddDesc_" << id_ << "();\n"
        << "// Builds the descriptors and reflection objects of the file's classes.\n"
        << "void protobuf_AssignDesc_" << id_ << "();\n"
        << "// Registers the file's prototypes with the generated message factory.\n"
        << "void protobuf_RegisterTypes_" << id_ << "(const ::std::string& file_name);\n"
        << "// Frees the default instances and reflection objects; run by ShutdownLibrary().\n"
        << "void protobuf_ShutdownFile_" << id_ << "();\n\n"
        << "// The file in its standard encoding.\n"
        << "extern const char protobuf_Encoded_" << id_ << "[];\n"
        << "inline constexpr int protobuf_EncodedSize_" << id_ << " = " << encoded_.size() << ";\n\n";
    for (const ClassInfo& info : classes_) out << "class " << info.name << ";\n";
    for (const ClassInfo& info : classes_) WriteClassDeclaration(out, info);
    CloseNamespace(out);
    return out.str();
  }

  std::string Source() {
    std::ostringstream out;
    out << "// Generated by protobuf_gen from " << options_.source_name << "; do not edit.\n"
        << "#include \"" << options_.output_stem << ".pb.h\"\n\n";
    if (options_.shutdown_at_exit) out << "#include <cstdlib>\n";
    out << "#include <limits>\n\n"
        << "#include \"protobuf/descriptor.h\"\n"
        << "#include \"protobuf/generated_file_support.h\"\n"
        << "#include \"protobuf/generated_message_reflection.h\"\n"
        << "#include \"protobuf/stubs/once.h\"\n"
        << "#include \"protobuf/stubs/shutdown.h\"\n\n";
    OpenNamespace(out);
    out << "namespace {\n\n"
        << "bool already_added = false;\n"
        << "constexpr int kClassCount = " << classes_.size() << ";\n"
        << "// Each class's descriptor and reflection, in registration order.\n"
        << "::vorlix::protobuf::internal::GeneratedClassMetadata class_metadata[kClassCount];\n"
        << "::vorlix::protobuf::OnceFlag assign_descriptors_once;\n\n"
        << "void AssignDescriptorsOnce() {\n"
        << "  ::vorlix::protobuf::OnceInit(&assign_descriptors_once, &protobuf_AssignDesc_" << id_ << ");\n}\n\n"
        << "::vorlix::protobuf::Metadata ClassMetadataAt(int index) {\n"
        << "  AssignDescriptorsOnce();\n"
        << "  return ::vorlix::protobuf::Metadata{class_metadata[index].descriptor, class_metadata[index].reflection};\n"
        << "}\n\n"
        << "}  // namespace\n\n"
        << "alignas(8) const char protobuf_Encoded_" << id_ << "[] =\n"
        << CLiteral(encoded_, 16, "    ") << ";\n\n";
    for (const ClassInfo& info : classes_) {
      out << info.name << "* " << info.name << "::default_instance_ = nullptr;\n";
      for (const FD* field : info.members) {
        if (HasSpecialStringDefault(field)) {
          out << "::std::string* " << info.name << "::default_" << field->name() << "_ = nullptr;\n";
        }
      }
    }
    out << "\n";
    WriteShutdownFile(out);
    WriteAssignDescriptors(out);
    WriteRegisterTypes(out);
    WriteAddDescriptors(out);
    for (size_t i = 0; i < classes_.size(); ++i) WriteClassDefinition(out, classes_[i], static_cast<int>(i));
    CloseNamespace(out);
    return out.str();
  }

 private:
  void OpenNamespace(std::ostringstream& out) const {
    if (!namespace_.empty()) out << "namespace " << namespace_ << " {\n\n";
  }
  void CloseNamespace(std::ostringstream& out) const {
    if (!namespace_.empty()) out << "}  // namespace " << namespace_ << "\n";
  }

  void WriteClassDeclaration(std::ostringstream& out, const ClassInfo& info) const {
    const std::string& name = info.name;
    const int words = std::max(1, (info.descriptor->field_count() + 31) / 32);
    out << "\nclass " << name << " final : public ::vorlix::protobuf::Message {\n"
        << " public:\n"
        << "  " << name << "();\n"
        << "  ~" << name << "() override;\n"
        << "  " << name << "(const " << name << "&) = delete;\n"
        << "  " << name << "& operator=(const " << name << "&) = delete;\n\n"
        << "  static const " << name << "& default_instance();\n\n"
        << "  " << name << "* New() const override;\n"
        << "  int GetCachedSize() const override { return cached_size_; }\n"
        << "  ::vorlix::protobuf::Metadata GetMetadata() const override;\n\n"
        << " private:\n"
        << "  friend void protobuf_AddDesc_" << id_ << "();\n"
        << "  friend void protobuf_AssignDesc_" << id_ << "();\n"
        << "  friend void protobuf_ShutdownFile_" << id_ << "();\n"
        << "  friend struct ::vorlix::protobuf::internal::GeneratedClassInspector;\n\n"
        << "  void SetCachedSize(int size) const override { cached_size_ = size; }\n"
        << "  void InitFields();\n"
        << "  void FreeFields();\n";
    if (info.has_init_as_default) out << "  void InitAsDefaultInstance();\n";
    out << "\n  ::vorlix::protobuf::UnknownFieldSet unknown_fields_;\n";
    for (const FD* field : info.members) {
      out << "  " << MemberType(field) << " " << MemberName(field) << ";\n";
      if ((field->is_packable() && field->options().packed())) out << "  mutable int " << field->name() << "_cached_byte_size_;\n";
    }
    out << "  mutable int cached_size_;\n"
        << "  ::vorlix::protobuf::uint32 has_bits_[" << words << "];\n\n"
        << "  static " << name << "* default_instance_;\n";
    for (const FD* field : info.members) {
      if (HasSpecialStringDefault(field)) {
        out << "  // The declared default text, shared by every object until a value is set.\n"
            << "  static ::std::string* default_" << field->name() << "_;\n";
      }
    }
    out << "};\n";
  }

  void WriteClassDefinition(std::ostringstream& out, const ClassInfo& info, int index) const {
    const std::string& name = info.name;
    const int words = std::max(1, (info.descriptor->field_count() + 31) / 32);
    out << "\n// ---------------------------------------------------------------- " << name << "\n\n"
        << name << "::" << name << "() { InitFields(); }\n\n"
        << "void " << name << "::InitFields() {\n";
    for (const FD* field : info.members) {
      if (field->is_repeated()) {
        if ((field->is_packable() && field->options().packed())) out << "  " << field->name() << "_cached_byte_size_ = 0;\n";
        continue;
      }
      out << "  " << MemberName(field) << " = ";
      if (field->cpp_type() == FD::CPPTYPE_MESSAGE) {
        out << "nullptr;\n";
      } else if (HasSpecialStringDefault(field)) {
        out << "default_" << field->name() << "_;\n";
      } else if (field->cpp_type() == FD::CPPTYPE_STRING) {
        out << "::vorlix::protobuf::internal::EmptyStringPointer();\n";
      } else {
        out << ScalarDefault(field) << ";\n";
      }
    }
    out << "  cached_size_ = 0;\n";
    for (int word = 0; word < words; ++word) out << "  has_bits_[" << word << "] = 0;\n";
    out << "}\n\n" << name << "::~" << name << "() { FreeFields(); }\n\n"
        << "void " << name << "::FreeFields() {\n";
    bool any_message = false;
    for (const FD* field : info.members) {
      if (field->is_repeated() || field->cpp_type() != FD::CPPTYPE_STRING) {
        any_message = any_message || IsSingularMessage(field);
        continue;
      }
      const std::string shared = HasSpecialStringDefault(field) ? "default_" + field->name() + "_"
                                                                : "::vorlix::protobuf::internal::EmptyStringPointer()";
      out << "  if (" << MemberName(field) << " != " << shared << ") delete " << MemberName(field) << ";\n";
    }
    if (any_message) {
      out << "  // The default instance points at other default instances; it owns none.\n"
          << "  if (this != default_instance_) {\n";
      for (const FD* field : info.members) {
        if (IsSingularMessage(field)) out << "    delete " << MemberName(field) << ";\n";
      }
      out << "  }\n";
    }
    out << "}\n\n";
    if (info.has_init_as_default) {
      out << "void " << name << "::InitAsDefaultInstance() {\n";
      for (int i = 0; i < info.descriptor->field_count(); ++i) {
        const FD* field = info.descriptor->field(i);
        if (!IsSingularMessage(field)) continue;
        const std::string type = ClassName(field->message_type());
        out << "  " << MemberName(field) << " = const_cast<" << type << "*>(&" << type << "::default_instance());\n";
      }
      out << "}\n\n";
    }
    out << "const " << name << "& " << name << "::default_instance() {\n"
        << "  if (default_instance_ == nullptr) protobuf_AddDesc_" << id_ << "();\n"
        << "  return *default_instance_;\n}\n\n"
        << name << "* " << name << "::New() const { return new " << name << "; }\n\n"
        << "::vorlix::protobuf::Metadata " << name << "::GetMetadata() const { return ClassMetadataAt(" << index
        << "); }\n";
  }

  void WriteShutdownFile(std::ostringstream& out) const {
    out << "void protobuf_ShutdownFile_" << id_ << "() {\n";
    for (size_t i = 0; i < classes_.size(); ++i) {
      const ClassInfo& info = classes_[i];
      out << "  delete " << info.name << "::default_instance_;\n"
          << "  " << info.name << "::default_instance_ = nullptr;\n"
          << "  delete class_metadata[" << i << "].reflection;\n"
          << "  class_metadata[" << i << "].reflection = nullptr;\n";
      for (const FD* field : info.members) {
        if (!HasSpecialStringDefault(field)) continue;
        out << "  delete " << info.name << "::default_" << field->name() << "_;\n"
            << "  " << info.name << "::default_" << field->name() << "_ = nullptr;\n";
      }
    }
    out << "}\n\n";
  }

  void WriteAssignDescriptors(std::ostringstream& out) const {
    out << "void protobuf_AssignDesc_" << id_ << "() {\n"
        << "  protobuf_AddDesc_" << id_ << "();\n"
        << "  const ::vorlix::protobuf::FileDescriptor* file =\n"
        << "      ::vorlix::protobuf::DescriptorPool::generated_pool()->FindFileByName(\"" << file_->name() << "\");\n"
        << "  if (file == NULL) {\n"
        << "    ::vorlix::protobuf::internal::LogFinisher() = ::vorlix::protobuf::internal::LogMessage(\n"
        << "        ::vorlix::protobuf::LOGLEVEL_FATAL, \"" << options_.output_stem
        << ".pb\", __LINE__) << \"CHECK failed: file != NULL: \";\n"
        << "  }\n"
        << "  ::vorlix::protobuf::internal::CollectMessageTypes(file, class_metadata, kClassCount);\n";
    for (size_t i = 0; i < classes_.size(); ++i) {
      const ClassInfo& info = classes_[i];
      const int count = info.descriptor->field_count();
      out << "  {\n"
          << "    const " << info.name << "* d = " << info.name << "::default_instance_;\n"
          << "    static int offsets[" << std::max(count, 1) << "];\n";
      for (int f = 0; f < count; ++f) {
        out << "    offsets[" << f << "] = VX_PB_GENERATED_OFFSET(d, " << MemberName(info.descriptor->field(f))
            << ");\n";
      }
      out << "    class_metadata[" << i << "].reflection = new ::vorlix::protobuf::internal::GeneratedMessageReflection(\n"
          << "        class_metadata[" << i << "].descriptor, d, offsets, VX_PB_GENERATED_OFFSET(d, has_bits_),\n"
          << "        VX_PB_GENERATED_OFFSET(d, unknown_fields_), -1, ::vorlix::protobuf::DescriptorPool::generated_pool(),\n"
          << "        ::vorlix::protobuf::MessageFactory::generated_factory(), static_cast<int>(sizeof(" << info.name
          << ")));\n"
          << "  }\n";
    }
    out << "}\n\n";
  }

  void WriteRegisterTypes(std::ostringstream& out) const {
    out << "void protobuf_RegisterTypes_" << id_ << "(const ::std::string& /*file_name*/) {\n"
        << "  AssignDescriptorsOnce();\n";
    for (size_t i = 0; i < classes_.size(); ++i) {
      out << "  ::vorlix::protobuf::MessageFactory::InternalRegisterGeneratedMessage(class_metadata[" << i
          << "].descriptor, &" << classes_[i].name << "::default_instance());\n";
    }
    out << "}\n\n";
  }

  void WriteAddDescriptors(std::ostringstream& out) const {
    out << "void protobuf_AddDesc_" << id_ << "() {\n"
        << "  if (already_added) return;\n"
        << "  already_added = true;\n"
        << "  ::vorlix::protobuf::DescriptorPool::InternalAddGeneratedFile(protobuf_Encoded_" << id_
        << ", protobuf_EncodedSize_" << id_ << ");\n"
        << "  ::vorlix::protobuf::MessageFactory::InternalRegisterGeneratedFile(\"" << file_->name()
        << "\", &protobuf_RegisterTypes_" << id_ << ");\n";
    for (const ClassInfo& info : classes_) {
      for (const FD* field : info.members) {
        if (!HasSpecialStringDefault(field)) continue;
        const std::string& text = field->default_value_string();
        out << "  " << info.name << "::default_" << field->name() << "_ = new ::std::string(\n"
            << CLiteral(text, 16, "      ") << ", " << text.size() << ");\n";
      }
      out << "  " << info.name << "::default_instance_ = new " << info.name << ";\n";
    }
    for (const ClassInfo& info : classes_) {
      if (info.has_init_as_default) out << "  " << info.name << "::default_instance_->InitAsDefaultInstance();\n";
    }
    out << "  ::vorlix::protobuf::OnShutdown(&protobuf_ShutdownFile_" << id_ << ");\n"
        << "}\n\n"
        << "namespace {\n\n"
        << "// Registers the file while the program starts.\n"
        << "struct FileRegistrar {\n"
        << "  FileRegistrar() { protobuf_AddDesc_" << id_ << "(); }\n"
        << "} file_registrar;\n";
    if (options_.shutdown_at_exit) {
      out << "\n// The runtime's process-wide objects are freed when the program exits.\n"
          << "void ShutdownLibraryAtExit() { ::vorlix::protobuf::ShutdownLibrary(); }\n\n"
          << "struct ShutdownAtExitRegistrar {\n"
          << "  ShutdownAtExitRegistrar() { std::atexit(&ShutdownLibraryAtExit); }\n"
          << "} shutdown_at_exit_registrar;\n";
    }
    out << "\n}  // namespace\n";
  }

  const pb::FileDescriptor* file_;
  const WriterOptions& options_;
  std::string id_;
  std::string namespace_;
  std::string encoded_;
  std::vector<ClassInfo> classes_;
};

}  // namespace

std::string EncodeFile(const pb::FileDescriptor* file) {
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  return proto.SerializePartialAsString();
}

WrittenFile WriteClasses(const pb::FileDescriptor* file, const WriterOptions& options) {
  Writer writer(file, options);
  return WrittenFile{writer.Header(), writer.Source()};
}

}  // namespace protobuf_gen
