// Table-driven reading and writing of JSON documents into and from plain data
// objects.
//
// A mapped type T (see mapping_table.h for its members) declares
//   static const JsonParsingTable* JsonMemberTable();  // one node per member
//   HRESULT ParseAll();                                // runs after a successful read
// and defines the table in its source file, for example:
//
//   const JsonParsingTable* Label::JsonMemberTable() {
//     static constexpr JsonParsingNode kNodes[] = {
//         JsonStringNode("id", MAPPED_MEMBER(Label, id)),
//         JsonUInt32Node("count", MAPPED_MEMBER(Label, count)),
//         JsonStringArrayNode("aliases", MAPPED_MEMBER(Label, aliases)),
//     };
//     static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
//     return &kTable;
//   }
//
// The whole document is the object (a root node with an empty key).
// JsonParser::ParseObjectFromJson<T> and JsonParser::BuildJsonFromObject<T>
// then read and write T.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/mapping_table.h"

class JsonReader;
class JsonWriter;
class MemoryStream;

// The kinds of mapping nodes, used as JsonNodeKind::Root and so on.
struct JsonNodeKind {
  enum Value : uint32_t {
    Root = 0,          // the object itself: the document, or its member `key`
    String = 1,        // CountedStringW <- string member
    Boolean = 2,       // bool <- boolean member
    Int32 = 3,         // int32_t <- number member within the signed 32-bit range
    UInt32 = 4,        // uint32_t <- number member within the unsigned 32-bit range
    SelfString = 5,    // CountedStringW <- the string value the object was read from
    StringObject = 6,  // OwnedPtr<Child> <- string member, read through the child's SelfString node
    Object = 7,        // OwnedPtr<Child> <- object member
    ObjectArray = 8,   // OwnedPtrArray<Child> <- array member, one child per element
    StringArray = 9,   // OwnedPtrArray<StringProperty> <- array member of strings
    ObjectMap = 10,    // OwnedPtrArray<Child> <- object member whose members are objects
    StringMap = 11,    // OwnedPtrArray<Child> <- object member whose members are strings
    MapKey = 12,       // CountedStringW <- the member name a map child was read from
    Int64 = 13,        // int64_t <- number member within the signed 64-bit range
  };
};

struct JsonParsingTable;

// One entry of a mapping table.
struct JsonParsingNode {
  uint32_t kind;
  const char* key;                               // UTF-8; empty for SelfString, MapKey and a whole-document Root
  const JsonParsingTable* (*get_child_table)();  // Root and kinds 6 to 11
  HRESULT (*create_object)(void** child);        // the same
  HRESULT (*delete_object)(void** child);        // the same
  int32_t member_offset;                         // 0 for Root
  const OwnedMemberAccess* owned;                // kinds 6 to 11
};

struct JsonParsingTable {
  const JsonParsingNode* nodes;
  uint32_t count;
  // Written with the members in the order of the nodes rather than sorted by
  // name (see JsonParser::BuildJsonFromRootObject).
  bool in_table_order;
};

template <size_t N>
constexpr JsonParsingTable MakeJsonParsingTable(const JsonParsingNode (&nodes)[N]) {
  return JsonParsingTable{nodes, static_cast<uint32_t>(N), false};
}
// For peers that expect each object's keys in a fixed order: the table's
// order.
template <size_t N>
constexpr JsonParsingTable MakeOrderedJsonParsingTable(const JsonParsingNode (&nodes)[N]) {
  return JsonParsingTable{nodes, static_cast<uint32_t>(N), true};
}

// Node builders; the member arguments come from MAPPED_MEMBER(Type, member).
template <typename T>
constexpr JsonParsingNode JsonRootNode(const char* key) {
  return {JsonNodeKind::Root, key, &T::JsonMemberTable, &MappedObject<T>::Create, &MappedObject<T>::Delete, 0, nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonStringNode(const char* key, CountedStringW C::*, size_t offset) {
  return {JsonNodeKind::String, key, nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonBooleanNode(const char* key, bool C::*, size_t offset) {
  return {JsonNodeKind::Boolean, key, nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonInt32Node(const char* key, int32_t C::*, size_t offset) {
  return {JsonNodeKind::Int32, key, nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonInt64Node(const char* key, int64_t C::*, size_t offset) {
  return {JsonNodeKind::Int64, key, nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonUInt32Node(const char* key, uint32_t C::*, size_t offset) {
  return {JsonNodeKind::UInt32, key, nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonSelfStringNode(CountedStringW C::*, size_t offset) {
  return {JsonNodeKind::SelfString, "", nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr JsonParsingNode JsonMapKeyNode(CountedStringW C::*, size_t offset) {
  return {JsonNodeKind::MapKey, "", nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <uint32_t Kind, typename Child>
constexpr JsonParsingNode JsonChildNode(const char* key, size_t offset) {
  return {Kind,
          key,
          &Child::JsonMemberTable,
          &MappedObject<Child>::Create,
          &MappedObject<Child>::Delete,
          static_cast<int32_t>(offset),
          &MappedObject<Child>::kAccess};
}
template <typename Child, typename C>
constexpr JsonParsingNode JsonStringObjectNode(const char* key, OwnedPtr<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::StringObject, Child>(key, offset);
}
template <typename Child, typename C>
constexpr JsonParsingNode JsonObjectNode(const char* key, OwnedPtr<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::Object, Child>(key, offset);
}
template <typename Child, typename C>
constexpr JsonParsingNode JsonObjectArrayNode(const char* key, OwnedPtrArray<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::ObjectArray, Child>(key, offset);
}
// Child is StringProperty (json_value_objects.h).
template <typename Child, typename C>
constexpr JsonParsingNode JsonStringArrayNode(const char* key, OwnedPtrArray<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::StringArray, Child>(key, offset);
}
// Child's table starts with a JsonMapKeyNode.
template <typename Child, typename C>
constexpr JsonParsingNode JsonObjectMapNode(const char* key, OwnedPtrArray<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::ObjectMap, Child>(key, offset);
}
// Child's table is a JsonMapKeyNode and a JsonSelfStringNode.
template <typename Child, typename C>
constexpr JsonParsingNode JsonStringMapNode(const char* key, OwnedPtrArray<Child> C::*, size_t offset) {
  return JsonChildNode<JsonNodeKind::StringMap, Child>(key, offset);
}

class JsonParser {
 public:
  // Reads the whole document into a new object through the root table
  // (exactly one Root node); on failure the object is deleted.
  static HRESULT ParseRootValueFromJsonReader(JsonReader* reader, const JsonParsingTable* root_table, void** object);
  // Writes the object; an object that gives nothing to write ({}) fails with
  // E_INVALIDARG. With write-null-members, absent strings and objects are
  // written as null. A document whose type's table is ordered
  // (MakeOrderedJsonParsingTable) is written as compact text in which every
  // object of an ordered table lists its members in table order and every
  // other object by name; any other document is the styled text, members
  // sorted by name throughout.
  static HRESULT BuildJsonFromRootObject(const void* object, const JsonParsingTable* root_table,
                                         bool write_null_members, JsonWriter* writer);

  // Stream level, what the service clients call. Parsing seeks the stream to
  // its start, reads, runs T::ParseAll and hands out a new T. A failure
  // traces the input's size, where the text broke and its first bytes
  // (kTraceExcerptBytes at most).
  template <typename T>
  static HRESULT ParseObjectFromJson(MemoryStream* stream, T** object);
  // The same for an input that holds secrets (a key file, a token answer):
  // a failure traces the size and where the text broke, never its content.
  template <typename T>
  static HRESULT ParseSecretObjectFromJson(MemoryStream* stream, T** object);
  // A new stream positioned after the text.
  template <typename T>
  static HRESULT BuildJsonFromObject(const T* object, MemoryStream** stream);
  template <typename T>
  static HRESULT BuildJsonFromObject(const T* object, bool write_null_members, MemoryStream** stream);
  // Into the caller's stream at its position.
  template <typename T>
  static HRESULT BuildJsonFromObject(const T* object, MemoryStream* stream);

  // What the templates share, for any table.
  static constexpr size_t kTraceExcerptBytes = 200;
  static HRESULT ParseObjectFromJsonStream(MemoryStream* stream, const JsonParsingTable* root_table,
                                           HRESULT (*parse_all)(void*), void** object, bool holds_secrets = false);
  static HRESULT BuildJsonIntoStream(const void* object, const JsonParsingTable* root_table, bool write_null_members,
                                     MemoryStream* stream);
  static HRESULT BuildJsonIntoNewStream(const void* object, const JsonParsingTable* root_table, bool write_null_members,
                                        MemoryStream** stream);
};

// The per-type entry points over T's tables; the root table is the whole
// document.
template <typename T>
class JsonParsingMappingTable {
 public:
  static const JsonParsingTable* GetRootTable() { return &kRootTable; }
  static const JsonParsingTable* GetMemberTable() { return T::JsonMemberTable(); }

  static HRESULT CreateInstanceForParsing(T** object) { return MappedObject<T>::CreateTyped(object); }
  static HRESULT DeleteParsedObject(T** object) { return MappedObject<T>::DeleteTyped(object); }
  static HRESULT ParseObjectFromJson(JsonReader* reader, T** object) {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    void* parsed = nullptr;
    const HRESULT hr = JsonParser::ParseRootValueFromJsonReader(reader, GetRootTable(), &parsed);
    *object = static_cast<T*>(parsed);
    return hr;
  }
  static HRESULT BuildJsonFromObject(const T* object, JsonWriter* writer) {
    return JsonParser::BuildJsonFromRootObject(object, GetRootTable(), false, writer);
  }
  static HRESULT BuildJsonFromObject(const T* object, bool write_null_members, JsonWriter* writer) {
    return JsonParser::BuildJsonFromRootObject(object, GetRootTable(), write_null_members, writer);
  }

 private:
  static constexpr JsonParsingNode kRootNodes[] = {JsonRootNode<T>("")};
  static constexpr JsonParsingTable kRootTable = MakeJsonParsingTable(kRootNodes);
};

template <typename T>
HRESULT JsonParser::ParseObjectFromJson(MemoryStream* stream, T** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  void* parsed = nullptr;
  const HRESULT hr = ParseObjectFromJsonStream(stream, JsonParsingMappingTable<T>::GetRootTable(),
                                               &MappedObject<T>::ParseAll, &parsed);
  *object = static_cast<T*>(parsed);
  return hr;
}

template <typename T>
HRESULT JsonParser::ParseSecretObjectFromJson(MemoryStream* stream, T** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  void* parsed = nullptr;
  const HRESULT hr = ParseObjectFromJsonStream(stream, JsonParsingMappingTable<T>::GetRootTable(),
                                               &MappedObject<T>::ParseAll, &parsed, true);
  *object = static_cast<T*>(parsed);
  return hr;
}

template <typename T>
HRESULT JsonParser::BuildJsonFromObject(const T* object, MemoryStream** stream) {
  return BuildJsonIntoNewStream(object, JsonParsingMappingTable<T>::GetRootTable(), false, stream);
}

template <typename T>
HRESULT JsonParser::BuildJsonFromObject(const T* object, bool write_null_members, MemoryStream** stream) {
  return BuildJsonIntoNewStream(object, JsonParsingMappingTable<T>::GetRootTable(), write_null_members, stream);
}

template <typename T>
HRESULT JsonParser::BuildJsonFromObject(const T* object, MemoryStream* stream) {
  return BuildJsonIntoStream(object, JsonParsingMappingTable<T>::GetRootTable(), false, stream);
}
