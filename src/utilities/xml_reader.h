// The pull reader of XML documents: node by node from a memory stream, with
// names, values, attribute navigation and positions.
//
// Document type declarations are refused as soon as they are met, entities
// are never expanded from a DTD, nothing is loaded from files or the network.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class MemoryStream;
struct _xmlTextReader;

enum XmlNodeType : uint32_t {
  XmlNodeType_None = 0,
  XmlNodeType_Element = 1,
  XmlNodeType_Attribute = 2,
  XmlNodeType_Text = 3,
  XmlNodeType_CDATA = 4,
  XmlNodeType_ProcessingInstruction = 7,
  XmlNodeType_Comment = 8,
  XmlNodeType_DocumentType = 10,
  XmlNodeType_Whitespace = 13,
  XmlNodeType_EndElement = 15,
  XmlNodeType_XmlDeclaration = 17,
};

class XmlReader : public RefCounted {
 public:
  // A reader over the stream from its current position; the reader keeps a
  // reference to the stream. The document's byte-order mark or declaration
  // gives the encoding; UTF-8 without them.
  static HRESULT CreateInstance(MemoryStream* input, XmlReader** out);

  // Moves to the next node: S_OK and its type, S_FALSE at the end of the
  // document, or the reading failure (which every later call repeats).
  HRESULT Read(XmlNodeType* node_type);

  // Names and value of the current node (element, attribute, processing
  // instruction) or its text; a missing part is the empty string. The text is
  // valid until the reader moves.
  HRESULT GetPrefix(const char16_t** prefix);
  HRESULT GetLocalName(const char16_t** local_name);
  HRESULT GetNamespaceUri(const char16_t** namespace_uri);
  HRESULT GetValue(const char16_t** value);

  bool IsEmptyElement() const;
  // Whether the current attribute came from a DTD default (never, as DTDs are
  // refused).
  bool IsDefault() const;

  // Attribute navigation of the current element: S_FALSE when there is no
  // (further) attribute.
  HRESULT MoveToFirstAttribute();
  HRESULT MoveToNextAttribute();
  HRESULT MoveToElement();

  HRESULT GetDepth(uint32_t* depth) const;
  // Where the reader is, or where the failure was found: 1-based.
  HRESULT GetLineNumber(uint32_t* line) const;
  HRESULT GetLinePosition(uint32_t* position) const;

  struct ErrorSink;
  // The stream and where the document in it ends.
  struct Input {
    MemoryStream* stream = nullptr;
    uint64_t end = 0;
  };

 private:
  XmlReader() = default;
  ~XmlReader() override;
  HRESULT Open(MemoryStream* input);
  HRESULT CopyText(const unsigned char* utf8, std::u16string* buffer, const char16_t** out);

  RefPtr<MemoryStream> input_;
  Input input_state_;
  _xmlTextReader* reader_ = nullptr;
  ErrorSink* errors_ = nullptr;
  HRESULT failure_ = S_OK;
  bool declaration_pending_ = false;  // the document's declaration is the next node
  bool on_declaration_ = false;       // the declaration is the current node
  std::u16string prefix_, local_name_, namespace_uri_, value_;
};
