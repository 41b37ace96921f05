// Folding the content of one document into the root element of another (a
// contact's server-only fields kept when the contact is updated).

#include "platform/memory_stream.h"
#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_results.h"
#include "utilities/xml_utils.h"
#include "utilities/xml_writer.h"

namespace {

// The helpers trace under the public method's name, so one merge reads as one sequence in the
// trace.
constexpr char kMerge[] = "XmlUtils::MergeXml";
// Unprefixed elements are written in the Atom namespace (RFC 4287).
constexpr char16_t kAtomNamespace[] = u"http://www.w3.org/2005/Atom";

// Moves the second reader to its document element and copies that element's
// attributes onto the merged root, where the first document's win.
HRESULT MergeSecondRootAttributes(XmlReader* second, XmlWriter* writer) {
  // Skips whatever comes before the root, such as the declaration and comments. A document that
  // ends without an element is an error.
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT hr = second->Read(&type);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return E_FAIL;
    if (type == XmlNodeType_Element) break;
  }
  uint32_t depth = 0;
  HRESULT hr = second->GetDepth(&depth);
  if (FAILED(hr)) return hr;
  if (depth != 0) return E_FAIL;
  // Leaves the reader on its root element, so that the next Read, made by the second CopyDocument
  // pass, returns the first node inside the root.
  return CopyAttributes(second, writer, true);
}

// Serves both passes: a non-null second marks the first document, whose root becomes the merged
// root and also takes the attributes of the second root. Other elements are started with their own
// attributes and closed either here, if empty, or by CopyEndElement.
HRESULT CopyElement(XmlReader* reader, XmlReader* second, XmlWriter* writer) {
  const char16_t* prefix = nullptr;
  const char16_t* namespace_uri = nullptr;
  const char16_t* local_name = nullptr;
  uint32_t depth = 0;
  HRESULT hr = reader->GetPrefix(&prefix);
  if (SUCCEEDED(hr)) hr = reader->GetNamespaceUri(&namespace_uri);
  if (SUCCEEDED(hr)) hr = reader->GetLocalName(&local_name);
  if (SUCCEEDED(hr)) hr = reader->GetDepth(&depth);
  if (FAILED(hr)) return hr;
  const bool empty = reader->IsEmptyElement();
  const bool is_root = depth == 0;
  // The second document's root is replaced by the first one's.
  if (second == nullptr && is_root) return S_OK;

  if (prefix[0] != u'\0') {
    TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Begin element: %s(=%s):%s", prefix, namespace_uri,
               local_name);
    hr = writer->WriteStartElement(prefix, local_name, namespace_uri);
  } else {
    TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Beging element: %s", local_name);
    hr = writer->WriteStartElement(nullptr, local_name, kAtomNamespace);
  }
  if (FAILED(hr)) return hr;
  // Must come before any content, since attributes can be written only while the start tag is
  // open. Duplicates are not tolerated within one element.
  hr = CopyAttributes(reader, writer, false);
  if (FAILED(hr)) return hr;
  if (second != nullptr && is_root) {
    // Stays open, even when empty, for the second document's content.
    return MergeSecondRootAttributes(second, writer);
  }
  // An empty element gets no end node from the reader, so nothing else would close it.
  if (empty) {
    TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u" (empty)");
    return writer->WriteEndElement();
  }
  return S_OK;
}

// Closes the innermost open element. The end of the first root is skipped so that the second
// document's content lands inside it; the end of the second root then closes the merged one.
HRESULT CopyEndElement(XmlReader* reader, bool first_document, XmlWriter* writer) {
  const char16_t* prefix = nullptr;
  const char16_t* namespace_uri = nullptr;
  const char16_t* local_name = nullptr;
  uint32_t depth = 0;
  HRESULT hr = reader->GetPrefix(&prefix);
  if (SUCCEEDED(hr)) hr = reader->GetNamespaceUri(&namespace_uri);
  if (SUCCEEDED(hr)) hr = reader->GetLocalName(&local_name);
  if (SUCCEEDED(hr)) hr = reader->GetDepth(&depth);
  if (FAILED(hr)) return hr;
  if (first_document && depth == 0) return S_OK;  // the merged root ends after the second document
  if (prefix[0] != u'\0') {
    TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"End element: %s(=%s):%s", prefix, namespace_uri,
               local_name);
  } else {
    TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"End element: %s", local_name);
  }
  return writer->WriteEndElement();
}

// Copies one document; for the first document, second is the reader of the
// document whose root content follows.
HRESULT CopyDocument(XmlReader* reader, XmlReader* second, XmlWriter* writer) {
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    HRESULT hr = reader->Read(&type);
    if (FAILED(hr)) return hr;
    // S_FALSE marks the end of the input, not an error.
    if (hr == S_FALSE) return S_OK;
    const char16_t* value = nullptr;
    const char16_t* name = nullptr;
    switch (type) {
      case XmlNodeType_XmlDeclaration:
        TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"XmlDeclaration");
        // Only the first document may start the output. By the second pass the root is already
        // open, where a declaration is not allowed.
        if (second != nullptr) hr = writer->WriteStartDocument();
        break;
      case XmlNodeType_Element:
        hr = CopyElement(reader, second, writer);
        break;
      case XmlNodeType_EndElement:
        hr = CopyEndElement(reader, second != nullptr, writer);
        break;
      case XmlNodeType_Text:
        hr = reader->GetValue(&value);
        if (SUCCEEDED(hr)) {
          TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Text: >%s<", value);
          // Characters that XML does not allow are replaced, so that one bad character in a field
          // does not spoil the merged document.
          hr = XmlUtils::WriteStringReplaceInvalidXmlChars(writer, value);
        }
        break;
      case XmlNodeType_CDATA:
        hr = reader->GetValue(&value);
        if (SUCCEEDED(hr)) {
          TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"CDATA: %s", value);
          hr = writer->WriteCData(value);
        }
        break;
      // Only nodes made up wholly of white space are dropped; blanks within a text node are kept.
      case XmlNodeType_Whitespace:
        TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Skipping white space");
        break;
      case XmlNodeType_Comment:
        TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Skipping Comment");
        break;
      case XmlNodeType_ProcessingInstruction:
        reader->GetLocalName(&name);
        reader->GetValue(&value);
        TRACE_LINE(kMerge, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Skipping Processing Instruction name:%s value:%s",
                   name, value);
        break;
      default:
        TRACE_LINE(kMerge, TRACE_LEVEL_WARNING, TRACE_CAT_XML, u"Ignoring unknown node type %I64u",
                   static_cast<uint64_t>(type));
        break;
    }
    // The single check for all the cases above, each of which leaves its result in hr.
    if (FAILED(hr)) return hr;
  }
}

}  // namespace

// Walks the attributes of the current element and writes them to the element the writer has open.
// The caller must have started that element and written no content yet. With tolerate_duplicates
// an attribute already present keeps its value, which is how the first document's root wins over
// the second's.
HRESULT CopyAttributes(XmlReader* reader, XmlWriter* writer, bool tolerate_duplicates) {
  FRAME_BEGIN("CopyAttributes", TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(writer != nullptr);
  HRESULT hr = reader->MoveToFirstAttribute();
  while (hr == S_OK) {
    // Skips attributes that the reader supplied as defaults, copying only those written in the
    // document.
    if (!reader->IsDefault()) {
      const char16_t* prefix = nullptr;
      const char16_t* namespace_uri = nullptr;
      const char16_t* local_name = nullptr;
      const char16_t* value = nullptr;
      FRAME_CHECK_HR(reader->GetPrefix(&prefix));
      FRAME_CHECK_HR(reader->GetNamespaceUri(&namespace_uri));
      FRAME_CHECK_HR(reader->GetLocalName(&local_name));
      FRAME_CHECK_HR(reader->GetValue(&value));
      HRESULT written = S_OK;
      if (prefix[0] != u'\0') {
        TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Attribute: %s(=%s):%s=\"%s\"", prefix, namespace_uri, local_name, value);
        // A namespace declaration such as xmlns:gd is passed without a namespace of its own; its
        // value is the URI being declared.
        const bool declaration = WideCompareNoCase(prefix, u"xmlns") == 0;
        written = XmlUtils::WriteAttributeStringReplaceInvalidXmlChars(writer, prefix, local_name,
                                                                       declaration ? nullptr : namespace_uri, value);
      } else {
        TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Attribute: %s=\"%s\"", local_name, value);
        written = XmlUtils::WriteAttributeStringReplaceInvalidXmlChars(writer, nullptr, local_name, nullptr, value);
      }
      // The writer may have declared the prefix itself when the element was started with it, so
      // copying the same declaration again counts as done.
      if (written == WR_E_NSPREFIXDECLARED ||
          (tolerate_duplicates && (written == WC_E_UNIQUEATTRIBUTE || written == WR_E_DUPLICATEATTRIBUTE))) {
        written = S_OK;
      }
      FRAME_CHECK_HR(written);
    }
    hr = reader->MoveToNextAttribute();
  }
  // The loop also ends on S_FALSE, when no attribute is left; only a failure is returned here.
  FRAME_CHECK_HR(hr);
  // Puts the reader back on the element, so the caller can go on from there.
  FRAME_CHECK_HR(reader->MoveToElement());
  FRAME_RETURN();
}

// Copies the first document without closing its root, then the second one's content into that
// root. A root A holding B merged with a root C holding D gives A holding B and then D, with the
// attributes of both roots. *merged is set only when all of it has succeeded, and the caller then
// owns the reference.
HRESULT XmlUtils::MergeXml(MemoryStream* first, MemoryStream* second, MemoryStream** merged) {
  FRAME_BEGIN(kMerge, TRACE_CAT_XML);
  if (merged != nullptr) *merged = nullptr;
  FRAME_CHECK_ARG(first != nullptr);
  FRAME_CHECK_ARG(second != nullptr);
  FRAME_CHECK_ARG(merged != nullptr);
  // Both streams are read from their start, wherever the caller left them, and their positions
  // change.
  FRAME_CHECK_HR(first->Seek(0, STREAM_SEEK_SET, nullptr));
  FRAME_CHECK_HR(second->Seek(0, STREAM_SEEK_SET, nullptr));
  RefPtr<XmlReader> first_reader;
  RefPtr<XmlReader> second_reader;
  FRAME_CHECK_HR(CreateXmlReaderOnStream(first, first_reader.Receive()));
  FRAME_CHECK_HR(CreateXmlReaderOnStream(second, second_reader.Receive()));
  RefPtr<MemoryStream> output;
  FRAME_CHECK_HR(MemoryStream::CreateInstance(output.Receive()));
  RefPtr<XmlWriter> writer;
  FRAME_CHECK_HR(CreateXmlWriterOnStream(output.get(), writer.Receive()));

  // The order is fixed: this pass writes the merged root, leaves it open and moves the second
  // reader onto its own root, which is where the next pass has to begin.
  FRAME_CHECK_HR(CopyDocument(first_reader.get(), second_reader.get(), writer.get()));
  FRAME_CHECK_HR(CopyDocument(second_reader.get(), nullptr, writer.get()));
  // Also closes the merged root if the second root was empty and so brought no end node.
  FRAME_CHECK_HR(writer->WriteEndDocument());
  // Pushes what the writer still buffers into the stream before it is handed over.
  FRAME_CHECK_HR(writer->Flush());
  *merged = output.Detach();
  FRAME_RETURN();
}
