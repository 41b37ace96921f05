/*
 * Gives the table-driven walks one way to reach members of objects whose types they don't know. A
 * table node supplies the kind, the byte offset and the type-specific functions, and each accessor
 * checks the kind before it casts the member's address. Creation runs from CreateChildObject
 * through CreateParsedObject into SetObjectProperty or AddToArrayProperty, where ownership passes
 * to the parent. Methods with out parameters clear them before checking arguments, so a failed
 * call leaves no stale pointer behind. The look-ups answer S_FALSE for "nothing there", so callers
 * have to tell it apart from S_OK.
 */
#include "utilities/xml_parser_utils.h"

#include "platform/wide_text.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/xml_reader.h"

namespace {

// These three kinds share one accessor because their members are cast to the same type,
// CoTaskMemStringW. A kind added here must store its text that way too.
bool IsTextKind(uint32_t kind) {
  return kind == XmlNodeKind::TextElement || kind == XmlNodeKind::Attribute || kind == XmlNodeKind::ElementText;
}
// WrapperElement is left out: it has a child table, but the rows of that table refer to members of
// the enclosing object.
bool HasOwnObject(uint32_t kind) {
  return kind == XmlNodeKind::Root || kind == XmlNodeKind::ChildElement || kind == XmlNodeKind::RepeatedChildElement;
}

// The cast to char makes member_offset count in bytes. Nothing here can verify the type, so
// callers check the node's kind first.
template <typename Member>
Member* MemberOf(void* object, const XmlParsingNode* node) {
  return reinterpret_cast<Member*>(static_cast<char*>(object) + node->member_offset);
}
template <typename Member>
const Member* MemberOf(const void* object, const XmlParsingNode* node) {
  return reinterpret_cast<const Member*>(static_cast<const char*>(object) + node->member_offset);
}

}  // namespace

HRESULT XmlParserUtils::SetStringProperty(const char16_t* text, const XmlParsingNode* node, void* object) {
  FRAME_BEGIN("XmlParserUtils::SetStringProperty", TRACE_CAT_XML);
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsTextKind(node->kind));
  FRAME_CHECK_ARG(object != nullptr);
  // Only the kind check above justifies this cast; with another kind the bytes at the offset would
  // be treated as a string.
  FRAME_CHECK_HR(MemberOf<CoTaskMemStringW>(object, node)->Assign(text));
  FRAME_RETURN();
}

HRESULT XmlParserUtils::AppendStringProperty(const char16_t* text, const XmlParsingNode* node, void* object) {
  FRAME_BEGIN("XmlParserUtils::AppendStringProperty", TRACE_CAT_XML);
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsTextKind(node->kind));
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_HR(MemberOf<CoTaskMemStringW>(object, node)->Append(text));
  FRAME_RETURN();
}

HRESULT XmlParserUtils::GetStringProperty(const void* object, const XmlParsingNode* node, const char16_t** text) {
  FRAME_BEGIN("XmlParserUtils::GetStringProperty", TRACE_CAT_XML);
  // Cleared ahead of the checks, so a wrong node or a null object still gives the caller a null
  // text.
  if (text != nullptr) *text = nullptr;
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsTextKind(node->kind));
  FRAME_CHECK_ARG(text != nullptr);
  *text = MemberOf<CoTaskMemStringW>(object, node)->get();
  FRAME_RETURN();
}

HRESULT XmlParserUtils::SetObjectProperty(void* child, const XmlParsingNode* node, void* object) {
  FRAME_BEGIN("XmlParserUtils::SetObjectProperty", TRACE_CAT_XML);
  FRAME_CHECK_ARG(child != nullptr);
  FRAME_CHECK_ARG(node != nullptr && node->kind == XmlNodeKind::ChildElement && node->owned != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // The member's static type is unknown here, so its raw address goes to the node's own function.
  // All checks come first, so a rejected call leaves both the old child and the new one as they
  // were.
  node->owned->reset_pointer(MemberOf<char>(object, node), child);
  FRAME_RETURN();
}

HRESULT XmlParserUtils::GetObjectProperty(const void* object, const XmlParsingNode* node, void** child) {
  FRAME_BEGIN("XmlParserUtils::GetObjectProperty", TRACE_CAT_XML);
  if (child != nullptr) *child = nullptr;
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(node != nullptr && node->kind == XmlNodeKind::ChildElement && node->owned != nullptr);
  FRAME_CHECK_ARG(child != nullptr);
  *child = node->owned->get_pointer(MemberOf<char>(object, node));
  FRAME_RETURN();
}

HRESULT XmlParserUtils::AddToArrayProperty(void* child, const XmlParsingNode* node, void* object) {
  FRAME_BEGIN("XmlParserUtils::AddToArrayProperty", TRACE_CAT_XML);
  FRAME_CHECK_ARG(child != nullptr);
  FRAME_CHECK_ARG(node != nullptr && node->kind == XmlNodeKind::RepeatedChildElement && node->owned != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // Unlike the single-child form, this step can fail after the arguments are accepted.
  // CreateChildObject relies on that result to decide whether it must delete the child.
  FRAME_CHECK_HR(node->owned->append(MemberOf<char>(object, node), child));
  FRAME_RETURN();
}

HRESULT XmlParserUtils::TryGetChildObjectFromArrayProperty(const void* object, const XmlParsingNode* node,
                                                           uint32_t index, void** child) {
  FRAME_BEGIN("XmlParserUtils::TryGetChildObjectFromArrayProperty", TRACE_CAT_XML);
  if (child != nullptr) *child = nullptr;
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(node != nullptr && node->kind == XmlNodeKind::RepeatedChildElement && node->owned != nullptr);
  FRAME_CHECK_ARG(child != nullptr);
  const char* array = MemberOf<char>(object, node);
  // With a count of 3, indexes 0 to 2 give an element and index 3 gives S_FALSE. A caller can
  // therefore count upwards until S_FALSE without asking for the size.
  if (index >= node->owned->count(array)) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *child = node->owned->element_at(array, index);
  FRAME_RETURN();
}

HRESULT XmlParserUtils::CreateParsedObject(const XmlParsingNode* node, void** object) {
  FRAME_BEGIN("XmlParserUtils::CreateParsedObject", TRACE_CAT_XML);
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(node != nullptr && HasOwnObject(node->kind));
  FRAME_CHECK_ARG(object != nullptr);
  // Both functions are required before anything is created. An object made without a matching
  // delete_object could not be released by DeleteParsedObject, which would merely clear the
  // pointer.
  if (node->create_object == nullptr || node->delete_object == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(node->create_object(object));
  FRAME_RETURN();
}

// Takes the address of the pointer so that it ends up null, which makes a second call harmless. It
// returns nothing, so a cleanup path keeps its original error.
void XmlParserUtils::DeleteParsedObject(const XmlParsingNode* node, void** object) {
  if (object == nullptr || *object == nullptr) return;
  if (node != nullptr && node->delete_object != nullptr) node->delete_object(object);
  *object = nullptr;
}

HRESULT XmlParserUtils::CreateChildObject(const XmlParsingNode* node, void* parent, void** child) {
  FRAME_BEGIN("XmlParserUtils::CreateChildObject", TRACE_CAT_XML);
  if (child != nullptr) *child = nullptr;
  FRAME_CHECK_ARG(node != nullptr &&
                  (node->kind == XmlNodeKind::ChildElement || node->kind == XmlNodeKind::RepeatedChildElement));
  FRAME_CHECK_ARG(parent != nullptr);
  FRAME_CHECK_ARG(child != nullptr);
  // Held locally until the parent has accepted it; the caller never sees a child that is about to
  // be deleted.
  void* created = nullptr;
  FRAME_CHECK_HR(CreateParsedObject(node, &created));
  // A repeated element is added to the array, while a single one replaces the member. If a
  // ChildElement is created twice for the same parent, the second deletes the first, and a pointer
  // borrowed from the first call dangles.
  const HRESULT hr = node->kind == XmlNodeKind::RepeatedChildElement ? AddToArrayProperty(created, node, parent)
                                                                     : SetObjectProperty(created, node, parent);
  // The parent did not take the child, so it is still owned here and must be deleted before the
  // error is passed on.
  if (FAILED(hr)) {
    DeleteParsedObject(node, &created);
    FRAME_FAIL(hr);
  }
  *child = created;
  FRAME_RETURN();
}

// The tests run from left to right, so nodes[0] is read only once the table, its count and its
// array are known to be usable. BuildXmlFromRootObject depends on this before taking nodes[0].
bool XmlParserUtils::IsRootTable(const XmlParsingTable* table) {
  return table != nullptr && table->count == 1 && table->nodes != nullptr && table->nodes[0].kind == XmlNodeKind::Root;
}

HRESULT XmlParserUtils::GetNodeParsingData(const XmlParsingNode* node, const XmlParsingTable** table) {
  FRAME_BEGIN("XmlParserUtils::GetNodeParsingData", TRACE_CAT_XML);
  if (table != nullptr) *table = nullptr;
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  // Text kinds, and containers without a table function, still succeed but leave the table null.
  // Callers have to treat a null table as one with no rows.
  if ((HasOwnObject(node->kind) || node->kind == XmlNodeKind::WrapperElement) && node->get_child_table != nullptr) {
    *table = node->get_child_table();
  }
  FRAME_RETURN();
}

HRESULT XmlParserUtils::DoesDataHaveAttributeNodes(const XmlParsingTable* table, bool* has_attributes) {
  FRAME_BEGIN("XmlParserUtils::DoesDataHaveAttributeNodes", TRACE_CAT_XML);
  if (has_attributes != nullptr) *has_attributes = false;
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(has_attributes != nullptr);
  for (uint32_t i = 0; i < table->count; ++i) {
    // One attribute row settles the answer, so the scan stops there. The result describes the
    // table, not whether an object holds a value for that attribute.
    if (table->nodes[i].kind == XmlNodeKind::Attribute) {
      *has_attributes = true;
      break;
    }
  }
  FRAME_RETURN();
}

HRESULT XmlParserUtils::TryFindNodesTextNode(const XmlParsingNode* node, const XmlParsingNode** text_node) {
  FRAME_BEGIN("XmlParserUtils::TryFindNodesTextNode", TRACE_CAT_XML);
  if (text_node != nullptr) *text_node = nullptr;
  FRAME_CHECK_ARG(node != nullptr &&
                  (node->kind == XmlNodeKind::ChildElement || node->kind == XmlNodeKind::RepeatedChildElement));
  FRAME_CHECK_ARG(text_node != nullptr);
  const XmlParsingTable* table = nullptr;
  FRAME_CHECK_HR(GetNodeParsingData(node, &table));
  // The null test sits in the loop condition, so an element without a table ends in S_FALSE just
  // like one whose table lacks a text row.
  for (uint32_t i = 0; table != nullptr && i < table->count; ++i) {
    if (table->nodes[i].kind == XmlNodeKind::ElementText) {
      *text_node = &table->nodes[i];
      FRAME_RETURN();
    }
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

HRESULT XmlParserUtils::TryFindParsingNodeForElement(const char16_t* namespace_uri, const char16_t* local_name,
                                                     const XmlParsingTable* table, const XmlParsingNode** node) {
  FRAME_BEGIN("XmlParserUtils::TryFindParsingNodeForElement", TRACE_CAT_XML);
  if (node != nullptr) *node = nullptr;
  FRAME_CHECK_ARG(namespace_uri != nullptr);
  FRAME_CHECK_ARG(local_name != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(node != nullptr);
  // Rows are tried in table order and the first match wins, so a later row with the same two names
  // is not reached. The row's kind plays no part in the match. The node given out points into the
  // table itself.
  for (uint32_t i = 0; i < table->count; ++i) {
    const XmlParsingNode& candidate = table->nodes[i];
    if (WideCompareNoCase(candidate.local_name, local_name) == 0 &&
        WideCompareNoCase(candidate.namespace_uri, namespace_uri) == 0) {
      *node = &candidate;
      FRAME_RETURN();
    }
  }
  FRAME_SUCCEEDED(S_FALSE);
  FRAME_RETURN();
}

// The three texts lie in separate buffers of the reader, so fetching one does not disturb the
// others. Each stays valid until the reader is asked for the same name again; copy it if it must
// last longer.
HRESULT XmlParserUtils::GetElementNames(XmlReader* reader, const char16_t** prefix, const char16_t** namespace_uri,
                                        const char16_t** local_name) {
  FRAME_BEGIN("XmlParserUtils::GetElementNames", TRACE_CAT_XML);
  // Cleared one by one because any of the three may itself be null, which is rejected only
  // afterwards.
  if (prefix != nullptr) *prefix = nullptr;
  if (namespace_uri != nullptr) *namespace_uri = nullptr;
  if (local_name != nullptr) *local_name = nullptr;
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(prefix != nullptr && namespace_uri != nullptr && local_name != nullptr);
  FRAME_CHECK_HR(reader->GetPrefix(prefix));
  FRAME_CHECK_HR(reader->GetNamespaceUri(namespace_uri));
  FRAME_CHECK_HR(reader->GetLocalName(local_name));
  FRAME_RETURN();
}
