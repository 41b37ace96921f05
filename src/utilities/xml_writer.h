// The push writer of XML documents into a memory stream: declaration,
// elements, attributes, text and CDATA, in UTF-8 with a byte-order mark.
//
// The writer keeps track of the namespaces in scope: an element or attribute
// whose prefix is not yet bound to its namespace gets the declaration on that
// element, and a prefix already declared on the open element is refused with
// WR_E_NSPREFIXDECLARED. Text with characters that XML does not allow is
// refused with WC_E_XMLCHARACTER, so a written document always reads back.
#pragma once

#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"

class MemoryStream;

class XmlWriter : public RefCounted {
 public:
  // A writer that appends at the stream's current position; it keeps a
  // reference to the stream.
  static HRESULT CreateInstance(MemoryStream* output, XmlWriter** out);

  // Line breaks and two blanks per level before elements.
  HRESULT SetIndent(bool indent);

  // The XML declaration with version 1.0 and encoding utf-8, no standalone.
  HRESULT WriteStartDocument();
  // A null prefix picks the prefix already bound to the namespace (or
  // declares the namespace as the default); a null namespace takes the one
  // bound to the prefix. An empty prefix with an empty namespace is an
  // element in no namespace.
  HRESULT WriteStartElement(const char16_t* prefix, const char16_t* local_name, const char16_t* namespace_uri);
  // The prefix "xmlns" (or no prefix and the name "xmlns") writes a namespace
  // declaration of the local name (of the default namespace).
  HRESULT WriteAttributeString(const char16_t* prefix, const char16_t* local_name, const char16_t* namespace_uri,
                               const char16_t* value);
  HRESULT WriteString(const char16_t* text);
  // A text containing "]]>" is split over several CDATA sections.
  HRESULT WriteCData(const char16_t* text);
  HRESULT WriteEndElement();
  // Closes every open element.
  HRESULT WriteEndDocument();
  // Hands everything written so far to the stream.
  HRESULT Flush();

  struct State;

 private:
  XmlWriter() = default;
  ~XmlWriter() override;
  HRESULT Open(MemoryStream* output);
  HRESULT Failure() const;
  HRESULT WriteDeclaration(const char16_t* prefix, const char16_t* namespace_uri);

  RefPtr<MemoryStream> output_;
  State* state_ = nullptr;
};

// Whether XML can carry the UTF-16 unit: false for the control characters
// other than tab, line feed and carriage return, and for U+FFFE and U+FFFF.
bool IsValidXmlChar(char16_t unit);
// Whether every unit of the text passes IsValidXmlChar.
HRESULT IsValidXmlString(const char16_t* text, bool* valid);
