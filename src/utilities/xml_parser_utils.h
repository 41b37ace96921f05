// The steps of the table-driven XML walks: typed access to an object's
// members through a node, child object life, table look-ups, and the reading
// and writing of one element's parts.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/xml_parser.h"

class XmlReader;
class XmlWriter;

class XmlParserUtils {
 public:
  // Texts (TextElement, Attribute, ElementText). Setting replaces and frees
  // the text held before; appending joins the text to it.
  static HRESULT SetStringProperty(const char16_t* text, const XmlParsingNode* node, void* object);
  static HRESULT AppendStringProperty(const char16_t* text, const XmlParsingNode* node, void* object);
  // The member's own text (may be null), not a copy.
  static HRESULT GetStringProperty(const void* object, const XmlParsingNode* node, const char16_t** text);

  // Children (ChildElement; RepeatedChildElement for the array forms). On
  // success the object owns the child; a child held before is deleted.
  static HRESULT SetObjectProperty(void* child, const XmlParsingNode* node, void* object);
  static HRESULT GetObjectProperty(const void* object, const XmlParsingNode* node, void** child);
  // On failure the caller keeps the child.
  static HRESULT AddToArrayProperty(void* child, const XmlParsingNode* node, void* object);
  // S_FALSE (and no child) when the index is at or past the count.
  static HRESULT TryGetChildObjectFromArrayProperty(const void* object, const XmlParsingNode* node, uint32_t index,
                                                    void** child);

  // Object life: Root, ChildElement and RepeatedChildElement nodes.
  static HRESULT CreateParsedObject(const XmlParsingNode* node, void** object);
  static void DeleteParsedObject(const XmlParsingNode* node, void** object);
  // Creates a child and hangs it into the parent, which then owns it; the
  // child given out is only borrowed for filling.
  static HRESULT CreateChildObject(const XmlParsingNode* node, void* parent, void** child);

  // Tables. A root table holds exactly one Root node.
  static bool IsRootTable(const XmlParsingTable* table);
  static HRESULT GetNodeParsingData(const XmlParsingNode* node, const XmlParsingTable** table);
  static HRESULT DoesDataHaveAttributeNodes(const XmlParsingTable* table, bool* has_attributes);
  // The first ElementText node of a ChildElement's or RepeatedChildElement's
  // table; S_FALSE when there is none.
  static HRESULT TryFindNodesTextNode(const XmlParsingNode* node, const XmlParsingNode** text_node);
  // The first node whose local name and namespace both match without regard
  // to case; S_FALSE when none does.
  static HRESULT TryFindParsingNodeForElement(const char16_t* namespace_uri, const char16_t* local_name,
                                              const XmlParsingTable* table, const XmlParsingNode** node);
  static HRESULT GetElementNames(XmlReader* reader, const char16_t** prefix, const char16_t** namespace_uri,
                                 const char16_t** local_name);

  // Reading.
  static HRESULT ParseObjectFromXmlReader(XmlReader* reader, const XmlParsingTable* root_table, void* object);
  // Stores text read inside the node's element; with append it joins an
  // earlier chunk of the same element.
  static HRESULT ParseObjectPropertyFromTextElement(XmlReader* reader, const XmlParsingNode* node, void* object,
                                                    bool append);
  static HRESULT ParseObjectPropertiesFromXmlAttributes(XmlReader* reader, const XmlParsingNode* node, void* object);
  static HRESULT TryParseOneAttribute(XmlReader* reader, const XmlParsingTable* table, void* object);
  // Reads past the current element and everything inside it.
  static HRESULT SkipCurrentElement(XmlReader* reader);

  // Writing.
  static HRESULT WriteStringNode(XmlWriter* writer, const XmlParsingNode* node, const void* object);
  static HRESULT WriteTextNode(XmlWriter* writer, const XmlParsingNode* node, const void* object);
  static HRESULT WriteObjectAttributes(XmlWriter* writer, const XmlParsingNode* node, const void* object);
  // Declares every namespace of the table tree on the document element.
  static HRESULT WriteAllNameSpaceAttributes(const XmlParsingNode* root, XmlWriter* writer);
};
