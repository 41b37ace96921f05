// Helpers around the XML reader and writer: creation with the system's
// settings, saving a document to a file, writing text without the characters
// XML cannot carry, and folding one document into another.
#pragma once

#include "platform/file_system.h"
#include "platform/hresult.h"

class MemoryStream;
class XmlReader;
class XmlWriter;

class XmlUtils {
 public:
  // A UTF-8 writer with indentation (byte-order mark and declaration kept).
  static HRESULT CreateXmlWriterOnStream(MemoryStream* stream, XmlWriter** writer);
  // A reader that refuses document type declarations.
  static HRESULT CreateXmlReaderOnStream(MemoryStream* stream, XmlReader** reader);
  // The whole stream into the file, which it replaces as one step (synced
  // unless the caller can do without: see WriteFileAtomically).
  static HRESULT WriterMemoryStreamToFile(MemoryStream* stream, const char16_t* path,
                                          WriteDurability durability = WriteDurability::kSynced);
  // Writes the text; characters that XML does not allow are left out. A null
  // text writes nothing.
  static HRESULT WriteStringReplaceInvalidXmlChars(XmlWriter* writer, const char16_t* text);
  // The same for an attribute value; WR_E_NSPREFIXDECLARED is returned
  // without being reported as a failure, as callers take it for success.
  static HRESULT WriteAttributeStringReplaceInvalidXmlChars(XmlWriter* writer, const char16_t* prefix,
                                                            const char16_t* local_name, const char16_t* namespace_uri,
                                                            const char16_t* value);
  // The first document with the content of the second document's root
  // element appended inside its root element; the merged stream is
  // positioned after the document.
  static HRESULT MergeXml(MemoryStream* first, MemoryStream* second, MemoryStream** merged);
};

// Copies the attributes of the reader's current element to the writer's open
// element. A prefix declared already counts as success; with tolerate
// duplicates so does an attribute the element has already.
HRESULT CopyAttributes(XmlReader* reader, XmlWriter* writer, bool tolerate_duplicates);
