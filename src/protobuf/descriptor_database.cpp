/*
 * Indexes serialised files and parses one again whenever a lookup hits it. Add() parses the bytes
 * once to read the names, then keeps just their address and size; lookups by file, symbol or
 * extension number go through FileIndex to MaybeParse(), which turns an absent entry into false
 * and otherwise fills the caller's message. The symbol map holds no nested names: these are found
 * through the top-level key they lie below, which works because AddSymbol() refuses overlapping
 * keys and characters that would upset the sort order.
 */
#include "protobuf/descriptor_database.h"

#include "protobuf/descriptor.pb.h"
#include "protobuf/stubs/strutil.h"

namespace vorlix::protobuf {

namespace {

// Equal to the other name, or below it: the other is a prefix followed by ".".
bool IsSubSymbol(const std::string& sub_symbol, const std::string& super_symbol) {
  // "foo.Bar.baz" lies below "foo.Bar", but "foo.Barn" does not, since 'n' stands where the dot
  // must be. The size test comes first so that the index of that character stays inside the
  // string.
  return sub_symbol == super_symbol ||
         (super_symbol.size() < sub_symbol.size() && sub_symbol.compare(0, super_symbol.size(), super_symbol) == 0 &&
          sub_symbol[super_symbol.size()] == '.');
}

// Guards the map order as well as the spelling. Of the accepted characters '.' (46) has the lowest
// code, so names below "foo.Bar" sort directly after it, ahead of "foo.Bar2" or "foo.Bar_x". A '-'
// (45) would sort in between and break the neighbour tests in AddSymbol() and FindSymbol(). An
// empty name passes.
bool ValidateSymbolName(const std::string& name) {
  for (char c : name) {
    const bool valid = c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                       (c >= 'a' && c <= 'z');
    if (!valid) return false;
  }
  return true;
}

}  // namespace

DescriptorDatabase::~DescriptorDatabase() = default;

// Default for databases that cannot list extensions: it reports none and leaves the output
// untouched.
bool DescriptorDatabase::FindAllExtensionNumbers(const std::string& /*extendee_type*/,
                                                 std::vector<int>* /*output*/) {
  return false;
}

EncodedDescriptorDatabase::~EncodedDescriptorDatabase() = default;

bool EncodedDescriptorDatabase::Add(const void* encoded_file_descriptor, int size) {
  FileDescriptorProto file;
  if (file.ParseFromArray(encoded_file_descriptor, size)) {
    // The parsed message serves the indexing alone and dies on return; the index keeps the
    // caller's pointer.
    return index_.AddFile(file, Value(encoded_file_descriptor, size));
  }
  VX_PB_LOG(ERROR) << "Invalid file descriptor data passed to EncodedDescriptorDatabase::Add().";
  return false;
}

bool EncodedDescriptorDatabase::FindFileByName(const std::string& filename, FileDescriptorProto* output) {
  return MaybeParse(index_.FindFile(filename), output);
}

bool EncodedDescriptorDatabase::FindFileContainingSymbol(const std::string& symbol_name,
                                                         FileDescriptorProto* output) {
  return MaybeParse(index_.FindSymbol(symbol_name), output);
}

bool EncodedDescriptorDatabase::FindFileContainingExtension(const std::string& containing_type, int field_number,
                                                            FileDescriptorProto* output) {
  return MaybeParse(index_.FindExtension(containing_type, field_number), output);
}

bool EncodedDescriptorDatabase::FindAllExtensionNumbers(const std::string& extendee_type, std::vector<int>* output) {
  return index_.FindAllExtensionNumbers(extendee_type, output);
}

bool EncodedDescriptorDatabase::MaybeParse(Value value, FileDescriptorProto* output) {
  // Absence is told by the null pointer, not by the size.
  if (value.first == nullptr) return false;
  return output->ParseFromArray(value.first, value.second);
}

// ---------------------------------------------------------------- the index

bool EncodedDescriptorDatabase::FileIndex::AddFile(const FileDescriptorProto& file, Value value) {
  // emplace() leaves an existing entry alone, so the first file to take a name keeps it, and a
  // second one is turned away before its symbols are looked at.
  if (!by_name_.emplace(file.name(), value).second) {
    VX_PB_LOG(ERROR) << "File already exists in database: " << file.name();
    return false;
  }
  // Package "foo" gives "foo.Bar"; without a package the name is plain "Bar", with no leading dot.
  const std::string prefix = file.package().empty() ? std::string() : file.package() + ".";
  for (int i = 0; i < file.message_type_size(); i++) {
    if (!AddSymbol(prefix + file.message_type(i).name(), value)) return false;
    // Nested types need no symbol of their own, but extensions are also looked up by extendee and
    // number, so those declared inside messages have to be collected at every depth.
    if (!AddNestedExtensions(file.message_type(i), value)) return false;
  }
  for (int i = 0; i < file.enum_type_size(); i++) {
    if (!AddSymbol(prefix + file.enum_type(i).name(), value)) return false;
  }
  for (int i = 0; i < file.extension_size(); i++) {
    if (!AddSymbol(prefix + file.extension(i).name(), value)) return false;
    if (!AddExtension(file.extension(i), value)) return false;
  }
  for (int i = 0; i < file.service_size(); i++) {
    if (!AddSymbol(prefix + file.service(i).name(), value)) return false;
  }
  return true;
}

bool EncodedDescriptorDatabase::FileIndex::AddSymbol(const std::string& name, Value value) {
  if (!ValidateSymbolName(name)) {
    VX_PB_LOG(ERROR) << "Invalid symbol name: " << name;
    return false;
  }
  // No key may be a sub-symbol of another: look at the neighbours the
  // name would get.
  auto next = by_symbol_.upper_bound(name);
  if (next != by_symbol_.begin()) {
    auto previous = std::prev(next);
    // The previous key is the greatest one not above the name, so this catches an exact duplicate
    // too: with "foo.Bar" held, both "foo.Bar" and "foo.Bar.x" are refused.
    if (IsSubSymbol(name, previous->first)) {
      VX_PB_LOG(ERROR) << "Symbol name \"" << name << "\" conflicts with the existing symbol \"" << previous->first
                       << "\".";
      return false;
    }
  }
  // The reverse case: "foo" is refused while "foo.Bar" is held. Any key below the name would begin
  // right here, so one neighbour is enough.
  if (next != by_symbol_.end() && IsSubSymbol(next->first, name)) {
    VX_PB_LOG(ERROR) << "Symbol name \"" << name << "\" conflicts with the existing symbol \"" << next->first
                     << "\".";
    return false;
  }
  by_symbol_.emplace_hint(next, name, value);
  return true;
}

bool EncodedDescriptorDatabase::FileIndex::AddNestedExtensions(const DescriptorProto& message_type, Value value) {
  for (int i = 0; i < message_type.nested_type_size(); i++) {
    if (!AddNestedExtensions(message_type.nested_type(i), value)) return false;
  }
  for (int i = 0; i < message_type.extension_size(); i++) {
    if (!AddExtension(message_type.extension(i), value)) return false;
  }
  return true;
}

bool EncodedDescriptorDatabase::FileIndex::AddExtension(const FieldDescriptorProto& field, Value value) {
  // Only fully qualified extendees can be indexed; others are left out.
  if (field.extendee().empty() || field.extendee()[0] != '.') return true;
  // Dropping the leading dot files ".foo.Bar" with number 5 under ("foo.Bar", 5), the undotted
  // form that lookups use.
  if (!by_extension_.emplace(std::make_pair(field.extendee().substr(1), field.number()), value).second) {
    VX_PB_LOG(ERROR) << "Extension conflicts with extension already in database: extend " << field.extendee()
                     << " { " << field.name() << " = " << IntegerToText(field.number()) << " }";
    return false;
  }
  return true;
}

EncodedDescriptorDatabase::Value EncodedDescriptorDatabase::FileIndex::FindFile(const std::string& filename) const {
  auto found = by_name_.find(filename);
  return found == by_name_.end() ? Value() : found->second;
}

EncodedDescriptorDatabase::Value EncodedDescriptorDatabase::FileIndex::FindSymbol(const std::string& name) const {
  // With keys "foo.Bar" and "foo.Qux", a search for "foo.Bar.baz" steps back to "foo.Bar" and
  // returns its file. A hit shows only that the file owns the enclosing name; whether "baz" exists
  // is known after the file is built.
  auto next = by_symbol_.upper_bound(name);
  if (next == by_symbol_.begin()) return Value();
  auto previous = std::prev(next);
  return IsSubSymbol(name, previous->first) ? previous->second : Value();
}

EncodedDescriptorDatabase::Value EncodedDescriptorDatabase::FileIndex::FindExtension(
    const std::string& containing_type, int field_number) const {
  auto found = by_extension_.find(std::make_pair(containing_type, field_number));
  return found == by_extension_.end() ? Value() : found->second;
}

bool EncodedDescriptorDatabase::FileIndex::FindAllExtensionNumbers(const std::string& containing_type,
                                                                   std::vector<int>* output) const {
  bool success = false;
  // Keys sort by type, then number, so the entries of one type are adjacent and come out in
  // ascending order. They are appended; what the output held before stays.
  for (auto it = by_extension_.lower_bound(std::make_pair(containing_type, 0));
       it != by_extension_.end() && it->first.first == containing_type; ++it) {
    output->push_back(it->first.second);
    success = true;
  }
  return success;
}

}  // namespace vorlix::protobuf
