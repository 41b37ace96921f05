// Table-driven reading and writing of XML documents into and from plain data
// objects.
//
// A mapped type T (see mapping_table.h for its members) declares
//   static const XmlParsingTable* XmlMemberTable();  // one node per element, attribute or text
//   static const XmlParsingTable* XmlRootTable();    // only when T is a document: one XmlRootNode<T>
//   HRESULT ParseAll();                              // runs after a successful read
// and defines the tables in its source file, for example:
//
//   const XmlParsingTable* Contact::XmlMemberTable() {
//     static constexpr XmlParsingNode kNodes[] = {
//         XmlAttributeNode(u"id", u"", u"", MAPPED_MEMBER(Contact, id)),
//         XmlTextElementNode(u"name", kNs, u"c", MAPPED_MEMBER(Contact, name)),
//         XmlRepeatedChildElementNode(u"phone", kNs, u"c", MAPPED_MEMBER(Contact, phones)),
//     };
//     static constexpr XmlParsingTable kTable = MakeXmlParsingTable(kNodes);
//     return &kTable;
//   }
//
// XmlParser::ParseObjectFromXml<T> and XmlParser::BuildXmlFromObject<T> then
// read and write T through its tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/mapping_table.h"

class MemoryStream;
class XmlReader;
class XmlWriter;

// The kinds of mapping nodes, used as XmlNodeKind::Root and so on.
struct XmlNodeKind {
  enum Value : uint32_t {
    Root = 0,                  // the document element: the object itself
    TextElement = 1,           // a child element holding only text: CoTaskMemStringW
    WrapperElement = 2,        // a child element whose content maps to the same object
    ChildElement = 3,          // a child element read into an OwnedPtr<Child>
    RepeatedChildElement = 4,  // a repeating child element: OwnedPtrArray<Child>
    Attribute = 5,             // an attribute of the element: CoTaskMemStringW
    ElementText = 6,           // the text content of the element: CoTaskMemStringW
  };
};

struct XmlParsingTable;

// One entry of a mapping table. Names are never null; an empty namespace is
// no namespace, an empty prefix the default namespace.
struct XmlParsingNode {
  uint32_t kind;
  const char16_t* local_name;
  const char16_t* namespace_uri;
  const char16_t* prefix;
  const XmlParsingTable* (*get_child_table)();  // Root, WrapperElement, ChildElement, RepeatedChildElement
  HRESULT (*create_object)(void** child);       // Root, ChildElement, RepeatedChildElement
  HRESULT (*delete_object)(void** child);       // the same
  int32_t member_offset;                        // not used by Root and WrapperElement
  const OwnedMemberAccess* owned;               // ChildElement, RepeatedChildElement
};

struct XmlParsingTable {
  const XmlParsingNode* nodes;
  uint32_t count;
};

template <size_t N>
constexpr XmlParsingTable MakeXmlParsingTable(const XmlParsingNode (&nodes)[N]) {
  return XmlParsingTable{nodes, static_cast<uint32_t>(N)};
}

// Node builders; the member arguments come from MAPPED_MEMBER(Type, member).
template <typename T>
constexpr XmlParsingNode XmlRootNode(const char16_t* local_name, const char16_t* namespace_uri,
                                     const char16_t* prefix) {
  return {XmlNodeKind::Root,        local_name, namespace_uri, prefix, &T::XmlMemberTable, &MappedObject<T>::Create,
          &MappedObject<T>::Delete, 0,          nullptr};
}
template <typename C>
constexpr XmlParsingNode XmlTextElementNode(const char16_t* local_name, const char16_t* namespace_uri,
                                            const char16_t* prefix, CoTaskMemStringW C::*, size_t offset) {
  return {XmlNodeKind::TextElement,     local_name, namespace_uri, prefix, nullptr, nullptr, nullptr,
          static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr XmlParsingNode XmlAttributeNode(const char16_t* local_name, const char16_t* namespace_uri,
                                          const char16_t* prefix, CoTaskMemStringW C::*, size_t offset) {
  return {XmlNodeKind::Attribute,       local_name, namespace_uri, prefix, nullptr, nullptr, nullptr,
          static_cast<int32_t>(offset), nullptr};
}
template <typename C>
constexpr XmlParsingNode XmlElementTextNode(CoTaskMemStringW C::*, size_t offset) {
  return {XmlNodeKind::ElementText, u"", u"", u"", nullptr, nullptr, nullptr, static_cast<int32_t>(offset), nullptr};
}
template <typename Child, typename C>
constexpr XmlParsingNode XmlChildElementNode(const char16_t* local_name, const char16_t* namespace_uri,
                                             const char16_t* prefix, OwnedPtr<Child> C::*, size_t offset) {
  return {XmlNodeKind::ChildElement,
          local_name,
          namespace_uri,
          prefix,
          &Child::XmlMemberTable,
          &MappedObject<Child>::Create,
          &MappedObject<Child>::Delete,
          static_cast<int32_t>(offset),
          &MappedObject<Child>::kAccess};
}
template <typename Child, typename C>
constexpr XmlParsingNode XmlRepeatedChildElementNode(const char16_t* local_name, const char16_t* namespace_uri,
                                                     const char16_t* prefix, OwnedPtrArray<Child> C::*, size_t offset) {
  return {XmlNodeKind::RepeatedChildElement,
          local_name,
          namespace_uri,
          prefix,
          &Child::XmlMemberTable,
          &MappedObject<Child>::Create,
          &MappedObject<Child>::Delete,
          static_cast<int32_t>(offset),
          &MappedObject<Child>::kAccess};
}
constexpr XmlParsingNode XmlWrapperElementNode(const char16_t* local_name, const char16_t* namespace_uri,
                                               const char16_t* prefix, const XmlParsingTable* (*child_table)()) {
  return {XmlNodeKind::WrapperElement, local_name, namespace_uri, prefix, child_table, nullptr, nullptr, 0, nullptr};
}

class XmlParser {
 public:
  // Reads the document's element into a new object through the root table
  // (exactly one Root node); on failure the object is deleted.
  static HRESULT ParseRootObjectFromXmlReader(XmlReader* reader, const XmlParsingTable* root_table, void** object);
  // Writes the declaration and the object as the document element.
  static HRESULT BuildXmlFromRootObject(const void* object, const XmlParsingTable* root_table, XmlWriter* writer);

  // Stream level, what the users of a mapped type call. Parsing seeks the
  // stream to its start, reads, runs T::ParseAll and hands out a new T.
  template <typename T>
  static HRESULT ParseObjectFromXml(MemoryStream* stream, T** object);
  // A new stream positioned after the document.
  template <typename T>
  static HRESULT BuildXmlFromObject(const T* object, MemoryStream** stream);
  // Into the caller's stream at its position.
  template <typename T>
  static HRESULT BuildXmlFromObject(const T* object, MemoryStream* stream);

  // What the templates share, for any table.
  static HRESULT ParseObjectFromXmlStream(MemoryStream* stream, const XmlParsingTable* root_table,
                                          HRESULT (*parse_all)(void*), void** object);
  static HRESULT BuildXmlIntoStream(const void* object, const XmlParsingTable* root_table, MemoryStream* stream);
  static HRESULT BuildXmlIntoNewStream(const void* object, const XmlParsingTable* root_table, MemoryStream** stream);
};

// The per-type entry points over T's two tables.
template <typename T>
class XmlParsinMappingTable {
 public:
  static const XmlParsingTable* GetRootTable() { return T::XmlRootTable(); }
  static const XmlParsingTable* GetMemberTable() { return T::XmlMemberTable(); }

  static HRESULT CreateInstanceForParsing(T** object) { return MappedObject<T>::CreateTyped(object); }
  static HRESULT DeleteParsedObject(T** object) { return MappedObject<T>::DeleteTyped(object); }
  static HRESULT ParseObjectFromXml(XmlReader* reader, T** object) {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    void* parsed = nullptr;
    const HRESULT hr = XmlParser::ParseRootObjectFromXmlReader(reader, GetRootTable(), &parsed);
    *object = static_cast<T*>(parsed);
    return hr;
  }
  static HRESULT BuildXmlFromObject(const T* object, XmlWriter* writer) {
    return XmlParser::BuildXmlFromRootObject(object, GetRootTable(), writer);
  }
};

template <typename T>
HRESULT XmlParser::ParseObjectFromXml(MemoryStream* stream, T** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  void* parsed = nullptr;
  const HRESULT hr =
      ParseObjectFromXmlStream(stream, XmlParsinMappingTable<T>::GetRootTable(), &MappedObject<T>::ParseAll, &parsed);
  *object = static_cast<T*>(parsed);
  return hr;
}

template <typename T>
HRESULT XmlParser::BuildXmlFromObject(const T* object, MemoryStream** stream) {
  return BuildXmlIntoNewStream(object, XmlParsinMappingTable<T>::GetRootTable(), stream);
}

template <typename T>
HRESULT XmlParser::BuildXmlFromObject(const T* object, MemoryStream* stream) {
  return BuildXmlIntoStream(object, XmlParsinMappingTable<T>::GetRootTable(), stream);
}
