// The writing walk: the object tree depth first in table order, with the path
// of open elements in a bounded stack instead of recursion.

#include <memory>
#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser_state.h"
#include "utilities/xml_parser_utils.h"
#include "utilities/xml_results.h"
#include "utilities/xml_utils.h"
#include "utilities/xml_writer.h"

namespace {

// Writes the element's children from the frame's child index on. When one of
// them is an element of its own, the frame to resume the parent and the frame
// of that child are given out and descended is set.
HRESULT WriteChildren(XmlWriter* writer, const ParserStateFrame& frame, ParserStateFrame* resume,
                      ParserStateFrame* next, bool* descended) {
  *descended = false;
  const XmlParsingTable* table = nullptr;
  HRESULT hr = XmlParserUtils::GetNodeParsingData(frame.node, &table);
  // An element without a table has no children. With descended still false, the caller goes
  // straight on to close it.
  if (FAILED(hr) || table == nullptr) return hr;
  // A fresh frame starts at row 0; a resumed one starts at the row its parent recorded, so rows
  // already written are not repeated.
  for (uint32_t i = frame.child_index; i < table->count; ++i) {
    const XmlParsingNode* child = &table->nodes[i];
    void* element = nullptr;
    switch (child->kind) {
      case XmlNodeKind::TextElement:
        hr = XmlParserUtils::WriteStringNode(writer, child, frame.object);
        break;
      case XmlNodeKind::ElementText:
        hr = XmlParserUtils::WriteTextNode(writer, child, frame.object);
        break;
      // Attributes were already written by WriteObjectAttributes right after the start tag, before
      // any content.
      case XmlNodeKind::Attribute:
        break;
      case XmlNodeKind::ChildElement:
        hr = XmlParserUtils::GetObjectProperty(frame.object, child, &element);
        // A null child produces no element and the loop moves on. Otherwise the parent is set to
        // resume at the following row: a child in row 2 leaves child_index 3.
        if (SUCCEEDED(hr) && element != nullptr) {
          *resume = ParserStateFrame{frame.node, frame.object, i + 1, 0, false};
          *next = ParserStateFrame{child, element, 0, 0, false};
          *descended = true;
        }
        break;
      // A wrapper has no object, so its frame carries the parent's, and the offsets in its table
      // apply to that object. The element is written even if nothing inside it has a value.
      case XmlNodeKind::WrapperElement:
        *resume = ParserStateFrame{frame.node, frame.object, i + 1, 0, false};
        *next = ParserStateFrame{child, frame.object, 0, 0, false};
        *descended = true;
        break;
      case XmlNodeKind::RepeatedChildElement: {
        // The saved array index belongs only to the row where the frame resumed. Without this
        // test, a second array further down the table would start at the first one's index and
        // lose elements.
        const uint32_t index = i == frame.child_index ? frame.array_index : 0;
        hr = XmlParserUtils::TryGetChildObjectFromArrayProperty(frame.object, child, index, &element);
        // Here the parent resumes at the same row with the next index. Two elements in row 1 leave
        // resume points (1, 1) and (1, 2); index 2 then gives S_FALSE and the loop goes on to row
        // 2. S_FALSE counts as success, hence the comparison with S_OK.
        if (hr == S_OK && element != nullptr) {
          *resume = ParserStateFrame{frame.node, frame.object, i, index + 1, false};
          *next = ParserStateFrame{child, element, 0, 0, false};
          *descended = true;
        }
        break;
      }
      default:
        return E_FAIL;  // a XmlNodeKind::Root node inside a member table, or an unknown kind
    }
    // After a descent the loop has to stop, because the child's whole subtree must be written
    // before the parent's next row.
    if (FAILED(hr) || *descended) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT XmlParser::BuildXmlFromRootObject(const void* object, const XmlParsingTable* root_table, XmlWriter* writer) {
  FRAME_BEGIN("XmlParser::BuildXmlFromRootObject", TRACE_CAT_XML);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(XmlParserUtils::IsRootTable(root_table));
  FRAME_CHECK_ARG(writer != nullptr);
  // The unique_ptr frees the stack on each early return that the checks below can take.
  std::unique_ptr<ParserStateStack> stack(new (std::nothrow) ParserStateStack());
  if (!stack) FRAME_FAIL(E_OUTOFMEMORY);
  FRAME_CHECK_HR(writer->WriteStartDocument());

  // The walk only reads the objects.
  ParserStateFrame current{&root_table->nodes[0], const_cast<void*>(object), 0, 0, false};
  // True only for the first element, so the namespace declarations are written once.
  bool document_element = true;
  for (;;) {
    const XmlParsingNode* node = current.node;
    // Both indexes at zero mark an element not yet opened. A resumed frame can't look like that,
    // since WriteChildren raises one of them: even the first element of an array in row 0 leaves
    // (0, 1). Otherwise the start tag would be written twice.
    if (current.child_index == 0 && current.array_index == 0) {
      FRAME_CHECK_HR(writer->WriteStartElement(node->prefix, node->local_name, node->namespace_uri));
      if (document_element) {
        FRAME_CHECK_HR(XmlParserUtils::WriteAllNameSpaceAttributes(node, writer));
        document_element = false;
      }
      // Wrappers are skipped because they have no object of their own to take attribute values
      // from.
      if (node->kind == XmlNodeKind::Root || node->kind == XmlNodeKind::ChildElement ||
          node->kind == XmlNodeKind::RepeatedChildElement) {
        FRAME_CHECK_HR(XmlParserUtils::WriteObjectAttributes(writer, node, current.object));
      }
    }
    ParserStateFrame resume{};
    ParserStateFrame next{};
    bool descended = false;
    FRAME_CHECK_HR(WriteChildren(writer, current, &resume, &next, &descended));
    if (descended) {
      // The parent's resume point is saved before current is overwritten; this is the only record
      // of where to continue.
      FRAME_CHECK_HR(stack->Push(resume));  // E_FAIL past 256 levels
      current = next;
      continue;
    }
    // No descent means that all rows are done. Elements opened below this one are already closed,
    // so the end tag belongs to the current element.
    FRAME_CHECK_HR(writer->WriteEndElement());
    // An empty stack means that the document element was the one just closed.
    if (stack->IsEmpty()) break;
    FRAME_CHECK_HR(stack->Pop(&current));
  }
  FRAME_CHECK_HR(writer->WriteEndDocument());
  FRAME_CHECK_HR(writer->Flush());
  FRAME_RETURN();
}

HRESULT XmlParserUtils::WriteStringNode(XmlWriter* writer, const XmlParsingNode* node, const void* object) {
  FRAME_BEGIN("XmlParserUtils::WriteStringNode", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  const char16_t* text = nullptr;
  FRAME_CHECK_HR(GetStringProperty(object, node, &text));
  // A null text leaves the element out altogether, whereas an empty text still writes an element
  // without content.
  if (text == nullptr) FRAME_RETURN();
  FRAME_CHECK_HR(writer->WriteStartElement(node->prefix, node->local_name, node->namespace_uri));
  FRAME_CHECK_HR(XmlUtils::WriteStringReplaceInvalidXmlChars(writer, text));
  FRAME_CHECK_HR(writer->WriteEndElement());
  FRAME_RETURN();
}

// Writes into the element that is already open, without a tag of its own. The position of the
// ElementText row in the table therefore decides where the text falls among the child elements.
HRESULT XmlParserUtils::WriteTextNode(XmlWriter* writer, const XmlParsingNode* node, const void* object) {
  FRAME_BEGIN("XmlParserUtils::WriteTextNode", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  const char16_t* text = nullptr;
  FRAME_CHECK_HR(GetStringProperty(object, node, &text));
  if (text != nullptr) FRAME_CHECK_HR(XmlUtils::WriteStringReplaceInvalidXmlChars(writer, text));
  FRAME_RETURN();
}

// Has to run between the start tag and the first content of the same element.
HRESULT XmlParserUtils::WriteObjectAttributes(XmlWriter* writer, const XmlParsingNode* node, const void* object) {
  FRAME_BEGIN("XmlParserUtils::WriteObjectAttributes", TRACE_CAT_XML);
  FRAME_CHECK_ARG(writer != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  const XmlParsingTable* table = nullptr;
  FRAME_CHECK_HR(GetNodeParsingData(node, &table));
  for (uint32_t i = 0; table != nullptr && i < table->count; ++i) {
    const XmlParsingNode* attribute = &table->nodes[i];
    if (attribute->kind != XmlNodeKind::Attribute) continue;
    const char16_t* value = nullptr;
    FRAME_CHECK_HR(GetStringProperty(object, attribute, &value));
    // A null value omits the attribute; an empty one is still written.
    if (value == nullptr) continue;
    const HRESULT hr = XmlUtils::WriteAttributeStringReplaceInvalidXmlChars(
        writer, attribute->prefix, attribute->local_name, attribute->namespace_uri, value);
    // A prefix that is already declared is no failure, as WriteAllNameSpaceAttributes may have
    // declared it on the document element. The loop goes on to the next attribute.
    if (hr != WR_E_NSPREFIXDECLARED) FRAME_CHECK_HR(hr);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Walks the tables, not the objects, so namespaces of elements that this particular object tree
// lacks are declared as well. The map is both the queue of containers to visit and the record of
// those seen, which ends the walk even when a table leads back to itself.
HRESULT XmlParserUtils::WriteAllNameSpaceAttributes(const XmlParsingNode* root, XmlWriter* writer) {
  FRAME_BEGIN("XmlParserUtils::WriteAllNameSpaceAttributes", TRACE_CAT_XML);
  FRAME_CHECK_ARG(root != nullptr);
  FRAME_CHECK_ARG(writer != nullptr);
  std::unique_ptr<ParserNodeMap> containers(new (std::nothrow) ParserNodeMap());
  if (!containers) FRAME_FAIL(E_OUTOFMEMORY);
  // The root only seeds the queue. Its own namespace was already given to WriteStartElement by the
  // caller.
  FRAME_CHECK_HR(containers->AddIfNew(root));
  uint32_t position = 0;
  const XmlParsingNode* container = nullptr;
  // Containers added by the loop body come up in later rounds, as position moves on through the
  // same map.
  while (containers->TryGetNextNode(&position, &container) == S_OK) {
    const XmlParsingTable* table = nullptr;
    FRAME_CHECK_HR(GetNodeParsingData(container, &table));
    for (uint32_t i = 0; table != nullptr && i < table->count; ++i) {
      const XmlParsingNode* node = &table->nodes[i];
      // The first character is read directly, so a node's namespace_uri must not be null; a node
      // without a namespace carries an empty text and needs no declaration.
      if (node->namespace_uri[0] != u'\0') {
        const HRESULT hr = writer->WriteAttributeString(u"xmlns", node->prefix, nullptr, node->namespace_uri);
        // Rows commonly share a prefix. If five rows use the same one, the first declares it and
        // the writer's refusal of the other four is ignored.
        if (hr != WR_E_NSPREFIXDECLARED) FRAME_CHECK_HR(hr);
      }
      if (node->kind == XmlNodeKind::Root || node->kind == XmlNodeKind::WrapperElement ||
          node->kind == XmlNodeKind::ChildElement || node->kind == XmlNodeKind::RepeatedChildElement) {
        FRAME_CHECK_HR(containers->AddIfNew(node));  // E_FAIL past 256 containers
      }
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
