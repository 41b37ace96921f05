/*
 * Reads and writes the members of objects that are known only by a void pointer and a
 * JsonParsingNode. The node's kind says what type sits at its member_offset, so the accessors
 * check the kind before they cast. Texts and scalars are handled here, while children go through
 * the node's owned callbacks, which know the real pointer and container types. For nested data
 * CreateChildObject joins the steps: it creates the child, hangs it into the parent and lends it
 * out for filling. No state is kept between calls.
 */
#include "utilities/json_parser_utils.h"

#include <string.h>

#include "platform/code_page.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

bool IsTextKind(uint32_t kind) {
  return kind == JsonNodeKind::String || kind == JsonNodeKind::SelfString || kind == JsonNodeKind::MapKey;
}
bool IsPointerKind(uint32_t kind) { return kind == JsonNodeKind::StringObject || kind == JsonNodeKind::Object; }
// A range test: it holds only while the array and map kinds stay consecutive, and a kind numbered
// between them would be taken for an array.
bool IsArrayKind(uint32_t kind) { return kind >= JsonNodeKind::ObjectArray && kind <= JsonNodeKind::StringMap; }
// Root has an object and a table but sits in no member, so CreateParsedObject and
// GetValueParsingData take it while CreateChildObject does not.
bool HasChildObjects(uint32_t kind) { return kind == JsonNodeKind::Root || IsPointerKind(kind) || IsArrayKind(kind); }

// Nothing is checked here: the caller must have matched the node's kind to Member. The offset
// counts bytes, hence the char cast; with member_offset 24 the result lies 24 bytes into the
// object, whatever the size of Member.
template <typename Member>
Member* MemberOf(void* object, const JsonParsingNode* node) {
  return reinterpret_cast<Member*>(static_cast<char*>(object) + node->member_offset);
}
template <typename Member>
const Member* MemberOf(const void* object, const JsonParsingNode* node) {
  return reinterpret_cast<const Member*>(static_cast<const char*>(object) + node->member_offset);
}

// Member is deduced from the value, so the wrappers below must pass the kind that belongs to its
// type. The exact match matters: an int64_t stored through an Int32 node would overwrite the four
// bytes after the member.
template <typename Member>
HRESULT SetScalar(Member value, uint32_t kind, const JsonParsingNode* node, void* object) {
  if (node == nullptr || node->kind != kind || object == nullptr) return E_INVALIDARG;
  *MemberOf<Member>(object, node) = value;
  return S_OK;
}

template <typename Member>
HRESULT GetScalar(const void* object, uint32_t kind, const JsonParsingNode* node, Member* value) {
  // Cleared before the checks, so a refused call leaves false or 0 rather than an old value.
  if (value != nullptr) *value = Member{};
  if (object == nullptr || node == nullptr || node->kind != kind || value == nullptr) return E_INVALIDARG;
  *value = *MemberOf<Member>(object, node);
  return S_OK;
}

}  // namespace

HRESULT JsonParserUtils::SetStringProperty(std::string_view utf8, const JsonParsingNode* node, void* object) {
  FRAME_BEGIN("JsonParserUtils::SetStringProperty", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(node != nullptr && IsTextKind(node->kind));
  FRAME_CHECK_ARG(object != nullptr);
  // Every character is kept, a NUL included.
  std::u16string text = Utf8ToUtf16(utf8);
  // The result is checked only after the wipe, so the copy is zeroed on a failed Assign too.
  const HRESULT assigned = MemberOf<CountedStringW>(object, node)->Assign(text);
  // The text may be a secret (a key, a token): its copy is zeroed, as the
  // member is by the objects that hold secrets.
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  FRAME_CHECK_HR(assigned);
  FRAME_RETURN();
}

HRESULT JsonParserUtils::TryGetStringProperty(const void* object, const JsonParsingNode* node, std::string* utf8) {
  FRAME_BEGIN("JsonParserUtils::TryGetStringProperty", TRACE_CAT_JSON);
  if (utf8 != nullptr) utf8->clear();
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsTextKind(node->kind));
  FRAME_CHECK_ARG(utf8 != nullptr);
  const CountedStringW* member = MemberOf<CountedStringW>(object, node);
  // A member that is not null but empty does not stop here: it ends in S_OK with an empty text. A
  // caller that treats both as absent has to test both, as BuildNode does.
  if (member->IsNull()) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *utf8 = Utf16ToUtf8(member->view());
  FRAME_RETURN();
}

HRESULT JsonParserUtils::SetBooleanProperty(bool value, const JsonParsingNode* node, void* object) {
  return SetScalar(value, JsonNodeKind::Boolean, node, object);
}

HRESULT JsonParserUtils::GetBooleanProperty(const void* object, const JsonParsingNode* node, bool* value) {
  return GetScalar(object, JsonNodeKind::Boolean, node, value);
}

HRESULT JsonParserUtils::SetIntegerProperty(int32_t value, const JsonParsingNode* node, void* object) {
  return SetScalar(value, JsonNodeKind::Int32, node, object);
}

HRESULT JsonParserUtils::GetIntegerProperty(const void* object, const JsonParsingNode* node, int32_t* value) {
  return GetScalar(object, JsonNodeKind::Int32, node, value);
}

HRESULT JsonParserUtils::SetUInt32Property(uint32_t value, const JsonParsingNode* node, void* object) {
  return SetScalar(value, JsonNodeKind::UInt32, node, object);
}

HRESULT JsonParserUtils::GetUInt32Property(const void* object, const JsonParsingNode* node, uint32_t* value) {
  return GetScalar(object, JsonNodeKind::UInt32, node, value);
}

HRESULT JsonParserUtils::SetInt64Property(int64_t value, const JsonParsingNode* node, void* object) {
  return SetScalar(value, JsonNodeKind::Int64, node, object);
}

HRESULT JsonParserUtils::GetInt64Property(const void* object, const JsonParsingNode* node, int64_t* value) {
  return GetScalar(object, JsonNodeKind::Int64, node, value);
}

HRESULT JsonParserUtils::SetObjectProperty(void* child, const JsonParsingNode* node, void* object) {
  FRAME_BEGIN("JsonParserUtils::SetObjectProperty", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(child != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsPointerKind(node->kind) && node->owned != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  node->owned->reset_pointer(MemberOf<char>(object, node), child);
  FRAME_RETURN();
}

// Success does not mean there is a child: a member without one gives a null pointer, which the
// caller must test.
HRESULT JsonParserUtils::GetObjectProperty(const void* object, const JsonParsingNode* node, void** child) {
  FRAME_BEGIN("JsonParserUtils::GetObjectProperty", TRACE_CAT_JSON);
  if (child != nullptr) *child = nullptr;
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsPointerKind(node->kind) && node->owned != nullptr);
  FRAME_CHECK_ARG(child != nullptr);
  *child = node->owned->get_pointer(MemberOf<char>(object, node));
  FRAME_RETURN();
}

HRESULT JsonParserUtils::AddToArrayProperty(void* child, const JsonParsingNode* node, void* object) {
  FRAME_BEGIN("JsonParserUtils::AddToArrayProperty", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(child != nullptr);
  FRAME_CHECK_ARG(node != nullptr && IsArrayKind(node->kind) && node->owned != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_HR(node->owned->append(MemberOf<char>(object, node), child));
  FRAME_RETURN();
}

HRESULT JsonParserUtils::GetArrayCount(const void* object, const JsonParsingNode* node, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (object == nullptr || node == nullptr || !IsArrayKind(node->kind) || node->owned == nullptr || count == nullptr) {
    return E_INVALIDARG;
  }
  *count = node->owned->count(MemberOf<char>(object, node));
  return S_OK;
}

HRESULT JsonParserUtils::GetArrayElement(const void* object, const JsonParsingNode* node, uint32_t index,
                                         void** child) {
  if (child != nullptr) *child = nullptr;
  uint32_t count = 0;
  const HRESULT hr = GetArrayCount(object, node, &count);
  // GetArrayCount has by now checked object, node and owned, which the element_at call below
  // relies on.
  if (FAILED(hr) || child == nullptr) return FAILED(hr) ? hr : E_INVALIDARG;
  // Valid indexes run from 0 to count - 1: with three elements 3 is refused, and an empty array
  // refuses every index.
  if (index >= count) return E_INVALIDARG;
  *child = node->owned->element_at(MemberOf<char>(object, node), index);
  return S_OK;
}

HRESULT JsonParserUtils::CreateParsedObject(const JsonParsingNode* node, void** object) {
  FRAME_BEGIN("JsonParserUtils::CreateParsedObject", TRACE_CAT_JSON);
  if (object != nullptr) *object = nullptr;
  FRAME_CHECK_ARG(node != nullptr && HasChildObjects(node->kind));
  FRAME_CHECK_ARG(object != nullptr);
  // Both callbacks are required before anything is created, since without delete_object
  // DeleteParsedObject would merely null the pointer and the object would leak.
  if (node->create_object == nullptr || node->delete_object == nullptr) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(node->create_object(object));
  FRAME_RETURN();
}

void JsonParserUtils::DeleteParsedObject(const JsonParsingNode* node, void** object) {
  if (object == nullptr || *object == nullptr) return;
  if (node != nullptr && node->delete_object != nullptr) node->delete_object(object);
  *object = nullptr;
}

HRESULT JsonParserUtils::GetValueParsingData(const JsonParsingNode* node, const JsonParsingTable** table) {
  FRAME_BEGIN("JsonParserUtils::GetValueParsingData", TRACE_CAT_JSON);
  if (table != nullptr) *table = nullptr;
  FRAME_CHECK_ARG(node != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  // A node without a child table still succeeds, with a null table, so callers have to test the
  // pointer; BuildArray turns it into E_FAIL.
  if (HasChildObjects(node->kind) && node->get_child_table != nullptr) *table = node->get_child_table();
  FRAME_RETURN();
}

HRESULT JsonParserUtils::CreateChildObject(const JsonParsingNode* node, void* parent, void** child) {
  FRAME_BEGIN("JsonParserUtils::CreateChildObject", TRACE_CAT_JSON);
  if (child != nullptr) *child = nullptr;
  FRAME_CHECK_ARG(node != nullptr && (IsPointerKind(node->kind) || IsArrayKind(node->kind)));
  FRAME_CHECK_ARG(parent != nullptr);
  FRAME_CHECK_ARG(child != nullptr);
  // Kept local until the parent has it, so the caller never sees a child that is deleted again
  // below.
  void* created = nullptr;
  FRAME_CHECK_HR(CreateParsedObject(node, &created));
  const HRESULT hr =
      IsArrayKind(node->kind) ? AddToArrayProperty(created, node, parent) : SetObjectProperty(created, node, parent);
  // Here the parent has not taken the child: SetObjectProperty fails only in its checks, before
  // the old child is touched, and a failed append leaves the new one with its caller. After a
  // success this delete would free an object the parent owns.
  if (FAILED(hr)) {
    DeleteParsedObject(node, &created);
    FRAME_FAIL(hr);
  }
  *child = created;
  FRAME_RETURN();
}

bool JsonParserUtils::IsRootTable(const JsonParsingTable* table) {
  return table != nullptr && table->count == 1 && table->nodes != nullptr && table->nodes[0].kind == JsonNodeKind::Root;
}
