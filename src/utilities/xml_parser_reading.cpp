// The reading walk: the document streams through the pull reader once; the
// path of mapped elements lives in a bounded stack, not in recursion.

#include <memory>
#include <new>

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_parser_state.h"
#include "utilities/xml_parser_utils.h"
#include "utilities/xml_reader.h"
#include "utilities/xml_results.h"

namespace {

// Shared with the helpers, so their trace lines carry the same name as the frame of the walk they
// serve.
constexpr char kWalk[] = "XmlParserUtils::ParseObjectFromXmlReader";

// Where the walk is: the mapped element being read, the object its members go
// into, the table its children are looked up in, and whether its text began.
struct ReadState {
  // Null until the document element is met, and again after it has ended.
  const XmlParsingNode* node = nullptr;
  void* object = nullptr;
  // When null, a child element is an error rather than something to skip; see ReadElement.
  const XmlParsingTable* table = nullptr;
  bool has_text = false;
};

// Leaves the current element and makes its parent current again. The root has no parent frame, so
// its end clears the state instead of popping.
HRESULT ReadEndOfElement(ParserStateStack* stack, ReadState* state) {
  if (state->node != nullptr && state->node->kind == XmlNodeKind::Root) {
    *state = ReadState{};  // the document element is done
    return S_OK;
  }
  ParserStateFrame frame{};
  HRESULT hr = stack->Pop(&frame);
  if (FAILED(hr)) return hr;
  if (frame.node == nullptr || frame.object == nullptr) {
    TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_XML, u"Pop returned NULL information");
    return XML_E_EMPTY_PARSER_FRAME;
  }
  TRACE_LINE(kWalk, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Going back to node %s %s %s", frame.node->prefix,
             frame.node->local_name, frame.node->namespace_uri);
  state->node = frame.node;
  state->object = frame.object;
  state->has_text = frame.has_text;
  // The frame does not hold the table, so it is looked up again from the parent's node. Without
  // this the next sibling would be searched for among the children of the element just left.
  return XmlParserUtils::GetNodeParsingData(frame.node, &state->table);
}

// Enters a mapped element: finds its node in the current table, saves the parent, creates a child
// object if the kind needs one, reads attributes and switches to the element's own table. An
// unmapped element is skipped with its whole content and leaves the state alone.
HRESULT ReadElement(XmlReader* reader, ParserStateStack* stack, ReadState* state) {
  // Asked while the reader is still on the element itself, before the attributes are visited.
  const bool empty = reader->IsEmptyElement();
  const char16_t* prefix = nullptr;
  const char16_t* namespace_uri = nullptr;
  const char16_t* local_name = nullptr;
  HRESULT hr = XmlParserUtils::GetElementNames(reader, &prefix, &namespace_uri, &local_name);
  if (FAILED(hr)) return hr;
  TRACE_LINE(kWalk, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Read node %s %s %s", prefix, local_name, namespace_uri);
  if (state->table == nullptr) return E_INVALIDARG;  // an element inside text

  const XmlParsingNode* found = nullptr;
  hr = XmlParserUtils::TryFindParsingNodeForElement(namespace_uri, local_name, state->table, &found);
  if (FAILED(hr)) return hr;
  // S_FALSE is a success code meaning no match, so it has to be tested apart from FAILED. Skipping
  // consumes the end tag too, which keeps pushes and pops paired.
  if (hr == S_FALSE) return XmlParserUtils::SkipCurrentElement(reader);

  // The parent must be saved before the state is overwritten below. The root pushes nothing, as no
  // element is current yet, so with 256 frames the root and 256 nested mapped levels fit, and one
  // level more fails with E_FAIL.
  if (state->node != nullptr) {
    hr = stack->Push(ParserStateFrame{state->node, state->object, 0, 0, state->has_text});
    if (FAILED(hr)) return hr;
    TRACE_LINE(kWalk, TRACE_LEVEL_VERBOSE, TRACE_CAT_XML, u"Pushing node %s %s %s", state->node->prefix,
               state->node->local_name, state->node->namespace_uri);
  }
  state->node = found;
  state->has_text = false;
  // The child is created from the parent object, and only then does state->object move on to it.
  // Wrapper and text elements keep the parent's object, because their content goes into its
  // members.
  if (found->kind == XmlNodeKind::ChildElement || found->kind == XmlNodeKind::RepeatedChildElement) {
    void* child = nullptr;
    hr = XmlParserUtils::CreateChildObject(found, state->object, &child);
    if (FAILED(hr)) return hr;
    state->object = child;
  }
  // Attributes are read only for elements that stand for an object; those on wrapper and text
  // elements are ignored.
  if (found->kind == XmlNodeKind::Root || found->kind == XmlNodeKind::ChildElement ||
      found->kind == XmlNodeKind::RepeatedChildElement) {
    hr = XmlParserUtils::ParseObjectPropertiesFromXmlAttributes(reader, found, state->object);
    if (FAILED(hr)) return hr;
  }
  hr = XmlParserUtils::GetNodeParsingData(found, &state->table);
  if (FAILED(hr)) return hr;
  // The reader reports no end tag for an element such as <a/>, so its end is handled here.
  // Otherwise the following siblings would be taken for its children.
  return empty ? ReadEndOfElement(stack, state) : S_OK;
}

// Stores one piece of text for the current element. Failure is traced but not returned, so text in
// an element that has no member for it does not stop the walk.
void ReadText(XmlReader* reader, ReadState* state) {
  const HRESULT hr =
      XmlParserUtils::ParseObjectPropertyFromTextElement(reader, state->node, state->object, state->has_text);
  // Set only after a successful store, so the next piece is appended. For ab<![CDATA[cd]]> the
  // first piece sets "ab" and the second makes it "abcd".
  if (SUCCEEDED(hr)) {
    state->has_text = true;
    return;
  }
  const char16_t* value = nullptr;
  reader->GetValue(&value);
  const XmlParsingNode* node = state->node;
  TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_XML,
             u"Failed parsing node: %s %s %s with value: %s due to error: 0x%08x", node != nullptr ? node->prefix : u"",
             node != nullptr ? node->local_name : u"", node != nullptr ? node->namespace_uri : u"", value, hr);
}

}  // namespace

HRESULT XmlParserUtils::ParseObjectFromXmlReader(XmlReader* reader, const XmlParsingTable* root_table, void* object) {
  FRAME_BEGIN(kWalk, TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(root_table != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // The stack holds 256 frames by value, so it lives on the heap rather than in this call's frame.
  // The nothrow form turns a failed allocation into an HRESULT.
  std::unique_ptr<ParserStateStack> stack(new (std::nothrow) ParserStateStack());
  if (!stack) FRAME_FAIL(E_OUTOFMEMORY);

  // The walk starts above the document element: no node yet, the caller's object, and the root
  // table, in which the document element is looked up like any other.
  ReadState state;
  state.object = object;
  state.table = root_table;
  for (;;) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT hr = reader->Read(&type);
    // The end of the input comes as S_FALSE, which FAILED would not catch.
    if (hr == S_FALSE) break;
    if (FAILED(hr)) {
      if (hr == WC_E_XMLCHARACTER) {
        uint32_t line = 0;
        uint32_t position = 0;
        reader->GetLineNumber(&line);
        reader->GetLinePosition(&position);
        TRACE_FRAME(TRACE_LEVEL_ERROR,
                    u"An illegal character was found in the xml content being parsed on line: %d position: %d.", line,
                    position);
      }
      FRAME_FAIL(hr);
    }
    switch (type) {
      case XmlNodeType_Element:
        FRAME_CHECK_HR(ReadElement(reader, stack.get(), &state));
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
        ReadText(reader, &state);
        break;
      case XmlNodeType_EndElement:
        FRAME_CHECK_HR(ReadEndOfElement(stack.get(), &state));
        break;
      case XmlNodeType_Whitespace:
        // Blanks are the value of an element that holds only text; elsewhere
        // they only lay out the document.
        if (state.node != nullptr && state.node->kind == XmlNodeKind::TextElement) ReadText(reader, &state);
        break;
      case XmlNodeType_Comment:
      case XmlNodeType_ProcessingInstruction:
      case XmlNodeType_XmlDeclaration:
      case XmlNodeType_DocumentType:
        break;
      default:
        TRACE_FRAME(TRACE_LEVEL_INFO, u"Ignoring unknown node type");
        break;
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

// Picks the member that receives the text. A text element is its own target; a child element needs
// a text node in its table and gives E_FAIL without one; other kinds are refused.
HRESULT XmlParserUtils::ParseObjectPropertyFromTextElement(XmlReader* reader, const XmlParsingNode* node, void* object,
                                                           bool append) {
  FRAME_BEGIN("XmlParserUtils::ParseObjectPropertyFromTextElement", TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  const XmlParsingNode* target = nullptr;
  if (node->kind == XmlNodeKind::TextElement) {
    target = node;
  } else if (node->kind == XmlNodeKind::ChildElement || node->kind == XmlNodeKind::RepeatedChildElement) {
    const HRESULT hr = TryFindNodesTextNode(node, &target);
    FRAME_CHECK_HR(hr);
    if (hr == S_FALSE) FRAME_FAIL(E_FAIL);
  } else {
    FRAME_FAIL(E_INVALIDARG);
  }
  const char16_t* text = nullptr;
  FRAME_CHECK_HR(reader->GetValue(&text));
  // Text broken up by CDATA sections, comments or child elements is joined.
  FRAME_CHECK_HR(append ? AppendStringProperty(text, target, object) : SetStringProperty(text, target, object));
  FRAME_RETURN();
}

HRESULT XmlParserUtils::ParseObjectPropertiesFromXmlAttributes(XmlReader* reader, const XmlParsingNode* node,
                                                               void* object) {
  FRAME_BEGIN("XmlParserUtils::ParseObjectPropertiesFromXmlAttributes", TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  const XmlParsingTable* table = nullptr;
  FRAME_CHECK_HR(GetNodeParsingData(node, &table));
  bool has_attributes = false;
  if (table != nullptr) FRAME_CHECK_HR(DoesDataHaveAttributeNodes(table, &has_attributes));
  // Without attribute nodes in the table the reader is not moved at all.
  if (!has_attributes) FRAME_RETURN();

  // The loop ends with S_FALSE after the last attribute or with the first failure. What
  // TryParseOneAttribute returns on success is replaced by the result of the next move, so a
  // skipped attribute does not end it.
  HRESULT hr = reader->MoveToFirstAttribute();
  while (hr == S_OK) {
    hr = TryParseOneAttribute(reader, table, object);
    if (SUCCEEDED(hr)) hr = reader->MoveToNextAttribute();
  }
  // The reader goes back to the element even after a failure, and the attribute's error is then
  // reported ahead of any error from this move.
  const HRESULT back = reader->MoveToElement();
  FRAME_CHECK_HR(hr);
  FRAME_CHECK_HR(back);
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT XmlParserUtils::TryParseOneAttribute(XmlReader* reader, const XmlParsingTable* table, void* object) {
  FRAME_BEGIN("XmlParserUtils::TryParseOneAttribute", TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // A default attribute comes from the DTD and is not written in the element, so it is not stored.
  if (reader->IsDefault()) FRAME_RETURN();
  const char16_t* prefix = nullptr;
  const char16_t* namespace_uri = nullptr;
  const char16_t* local_name = nullptr;
  FRAME_CHECK_HR(GetElementNames(reader, &prefix, &namespace_uri, &local_name));
  // Declarations such as xmlns:c="..." bind prefixes and carry no data for the object.
  if (WideCompareNoCase(prefix, u"xmlns") == 0) FRAME_RETURN();
  const XmlParsingNode* node = nullptr;
  const HRESULT hr = TryFindParsingNodeForElement(namespace_uri, local_name, table, &node);
  FRAME_CHECK_HR(hr);
  if (hr == S_FALSE) {
    TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Skipping unmapped attribute %s %s %s", prefix, local_name, namespace_uri);
    FRAME_SUCCEEDED(S_OK);
    FRAME_RETURN();
  }
  const char16_t* value = nullptr;
  FRAME_CHECK_HR(reader->GetValue(&value));
  FRAME_CHECK_HR(SetStringProperty(value, node, object));
  FRAME_RETURN();
}

// Reads past the current element and everything in it. The reader is left on the matching end tag,
// so the caller's next Read moves on to what follows.
HRESULT XmlParserUtils::SkipCurrentElement(XmlReader* reader) {
  FRAME_BEGIN("XmlParserUtils::SkipCurrentElement", TRACE_CAT_XML);
  FRAME_CHECK_ARG(reader != nullptr);
  const char16_t* prefix = nullptr;
  const char16_t* namespace_uri = nullptr;
  const char16_t* local_name = nullptr;
  FRAME_CHECK_HR(GetElementNames(reader, &prefix, &namespace_uri, &local_name));
  TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Skipping unmapped element %s %s %s", prefix, local_name, namespace_uri);
  if (reader->IsEmptyElement()) FRAME_RETURN();
  // Counts the elements still open, so nesting needs no stack frames. In <x><y/><z>t</z></x> the
  // count starts at 1 for x, stays 1 at the empty y, rises to 2 at z, and falls to 1 and then 0 at
  // the two end tags.
  uint32_t open = 1;
  while (open > 0) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT hr = reader->Read(&type);
    FRAME_CHECK_HR(hr);
    if (hr == S_FALSE) FRAME_FAIL(E_FAIL);  // the input ended inside the element
    if (type == XmlNodeType_Element) {
      FRAME_CHECK_HR(GetElementNames(reader, &prefix, &namespace_uri, &local_name));
      TRACE_FRAME(TRACE_LEVEL_VERBOSE, u"Skipping unmapped child element %s %s %s", prefix, local_name, namespace_uri);
      if (!reader->IsEmptyElement()) ++open;
    } else if (type == XmlNodeType_EndElement) {
      --open;
    }
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
