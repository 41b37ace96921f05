// The writing walk: the nodes of a table, in table order, into a JsonCpp
// tree. Without write-null-members only what is present is written.

#include <json/value.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser_utils.h"

namespace {

constexpr char kWalk[] = "JsonParserUtils::BuildJsonValueFromObject";

// The member `key` of the target, created as null when missing.
HRESULT TargetMember(Json::Value* target, const char* key, Json::Value** member) {
  *member = nullptr;
  // JsonCpp's operator[] by name takes only an object or a null value, which it turns into an
  // object. A target that a SelfString node has already made a string is therefore refused instead
  // of being indexed.
  if (!target->isNull() && !target->isObject()) return E_INVALIDARG;
  *member = &(*target)[key];
  return S_OK;
}

// Writes an array or map member. The JSON member is created only when the first element worth
// writing turns up, so an empty container, or one whose elements are all skipped, leaves no member
// even with write_null_members; that flag is just handed on to the elements.
HRESULT BuildArray(const void* object, const JsonParsingNode& node, bool write_null_members, Json::Value* target) {
  const JsonParsingTable* table = nullptr;
  uint32_t count = 0;
  HRESULT hr = JsonParserUtils::GetValueParsingData(&node, &table);
  if (SUCCEEDED(hr)) hr = JsonParserUtils::GetArrayCount(object, &node, &count);
  if (FAILED(hr)) return hr;
  if (table == nullptr) return E_FAIL;
  const bool maps = node.kind == JsonNodeKind::ObjectMap || node.kind == JsonNodeKind::StringMap;
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    hr = JsonParserUtils::GetArrayElement(object, &node, i, &element);
    if (FAILED(hr)) return hr;
    // Skipped elements leave no gap: three elements with a null in the middle give at most two in
    // the JSON array.
    if (element == nullptr) continue;
    Json::Value* member = nullptr;
    // Each element is an object whose text is described by the first node of the child table, so
    // it is read without a walk. Empty texts are dropped: "a", "", "b" becomes ["a","b"].
    if (node.kind == JsonNodeKind::StringArray) {
      std::string text;
      if (table->count == 0) return E_FAIL;
      hr = JsonParserUtils::TryGetStringProperty(element, &table->nodes[0], &text);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE || text.empty()) continue;
      hr = TargetMember(target, node.key, &member);
      if (FAILED(hr)) return hr;
      member->append(Json::Value(text));
      continue;
    }
    std::string name;
    if (maps) {
      // The entry's name must come from the first node. The walk over the same table further down
      // passes over MapKey, so the name is not repeated inside the value.
      if (table->count == 0 || table->nodes[0].kind != JsonNodeKind::MapKey) return E_FAIL;
      hr = JsonParserUtils::TryGetStringProperty(element, &table->nodes[0], &name);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE || name.empty()) continue;
      // The styled writer cuts member names at a NUL: refused rather than
      // written as another name.
      if (name.find('\0') != std::string::npos) {
        TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_JSON, u"Member name with a NUL character in '%hs'.", node.key);
        return E_INVALIDARG;
      }
    }
    Json::Value built;
    hr = JsonParserUtils::BuildJsonValueFromObject(element, table, write_null_members, &built);
    if (FAILED(hr)) return hr;
    // With write_null_members an element of absent strings becomes {"x":null}, which has a member
    // and is therefore kept.
    if (built.empty()) continue;  // nothing to say: no null, {} or [] element
    hr = TargetMember(target, node.key, &member);
    if (FAILED(hr)) return hr;
    if (!maps) {
      member->append(std::move(built));
      continue;
    }
    // The first entry finds a null member and makes it an object; later ones add to it, and a
    // repeated name replaces the value written before.
    if (!member->isObject()) *member = Json::Value(Json::objectValue);
    (*member)[name] = std::move(built);
  }
  return S_OK;
}

HRESULT BuildNode(const void* object, const JsonParsingNode& node, bool write_null_members, Json::Value* target) {
  Json::Value* member = nullptr;
  HRESULT hr = S_OK;
  switch (node.kind) {
    case JsonNodeKind::Root: {
      const JsonParsingTable* table = nullptr;
      hr = JsonParserUtils::GetValueParsingData(&node, &table);
      if (FAILED(hr)) return hr;
      // With key "r" the object's members go into {"r":{...}}, with an empty key straight into the
      // target. The key must not be null, even for an unnamed root.
      if (node.key[0] != '\0') {
        hr = TargetMember(target, node.key, &member);
        if (FAILED(hr)) return hr;
        target = member;
      }
      return JsonParserUtils::BuildJsonValueFromObject(object, table, write_null_members, target);
    }
    case JsonNodeKind::String:
    case JsonNodeKind::SelfString: {
      std::string text;
      hr = JsonParserUtils::TryGetStringProperty(object, &node, &text);
      if (FAILED(hr)) return hr;
      const bool present = hr == S_OK && !text.empty();
      // SelfString is the value itself: it replaces the target instead of adding a member, so a
      // map entry can become "v" rather than an object around it.
      if (node.kind == JsonNodeKind::SelfString) {
        if (present) *target = Json::Value(text);
        return S_OK;
      }
      // An absent text gives {"k":null} with write_null_members and nothing without; an empty text
      // counts as absent.
      if (write_null_members || present) {
        hr = TargetMember(target, node.key, &member);
        if (FAILED(hr)) return hr;
      }
      if (present) *member = Json::Value(text);
      return S_OK;
    }
    // Scalars have no absent state here, so false and 0 are written whatever write_null_members
    // says. The member is fetched after the read, so a failed read adds none.
    case JsonNodeKind::Boolean: {
      bool value = false;
      hr = JsonParserUtils::GetBooleanProperty(object, &node, &value);
      if (SUCCEEDED(hr)) hr = TargetMember(target, node.key, &member);
      if (SUCCEEDED(hr)) *member = Json::Value(value);
      return hr;
    }
    case JsonNodeKind::Int32: {
      int32_t value = 0;
      hr = JsonParserUtils::GetIntegerProperty(object, &node, &value);
      if (SUCCEEDED(hr)) hr = TargetMember(target, node.key, &member);
      if (SUCCEEDED(hr)) *member = Json::Value(static_cast<Json::Int>(value));
      return hr;
    }
    case JsonNodeKind::UInt32: {
      uint32_t value = 0;
      hr = JsonParserUtils::GetUInt32Property(object, &node, &value);
      if (SUCCEEDED(hr)) hr = TargetMember(target, node.key, &member);
      if (SUCCEEDED(hr)) *member = Json::Value(static_cast<Json::UInt>(value));
      return hr;
    }
    case JsonNodeKind::Int64: {
      int64_t value = 0;
      hr = JsonParserUtils::GetInt64Property(object, &node, &value);
      if (SUCCEEDED(hr)) hr = TargetMember(target, node.key, &member);
      if (SUCCEEDED(hr)) *member = Json::Value(static_cast<Json::Int64>(value));
      return hr;
    }
    case JsonNodeKind::StringObject:
    case JsonNodeKind::Object: {
      // Creating the member first is what leaves a null for a missing child; the later
      // TargetMember call finds this same member.
      if (write_null_members) {
        hr = TargetMember(target, node.key, &member);
        if (FAILED(hr)) return hr;
      }
      void* child = nullptr;
      hr = JsonParserUtils::GetObjectProperty(object, &node, &child);
      if (FAILED(hr) || child == nullptr) return hr;
      const JsonParsingTable* table = nullptr;
      hr = JsonParserUtils::GetValueParsingData(&node, &table);
      if (SUCCEEDED(hr)) hr = TargetMember(target, node.key, &member);
      if (FAILED(hr)) return hr;
      // A child that contributes nothing leaves the member null.
      return JsonParserUtils::BuildJsonValueFromObject(child, table, write_null_members, member);
    }
    case JsonNodeKind::ObjectArray:
    case JsonNodeKind::StringArray:
    case JsonNodeKind::ObjectMap:
    case JsonNodeKind::StringMap:
      return BuildArray(object, node, write_null_members, target);
    case JsonNodeKind::MapKey:
      return S_OK;  // the map writes the name
    default:
      TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_JSON, u"Invalid value type exporting value '%hs'.", node.key);
      return E_INVALIDARG;
  }
}

}  // namespace

// Adds the nodes to the target and comes back here, through BuildNode and BuildArray, for nested
// objects. The first failure ends the walk and can leave the target partly filled.
HRESULT JsonParserUtils::BuildJsonValueFromObject(const void* object, const JsonParsingTable* table,
                                                  bool write_null_members, Json::Value* target) {
  FRAME_BEGIN(kWalk, TRACE_CAT_JSON);
  FRAME_CHECK_ARG(object != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(target != nullptr);
  // JsonCpp and std::string report failures by throwing; the innermost walk turns that into an
  // HRESULT. bad_alloc has to be caught first because it derives from std::exception.
  try {
    for (uint32_t i = 0; i < table->count; ++i) {
      FRAME_CHECK_HR(BuildNode(object, table->nodes[i], write_null_members, target));
    }
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    FRAME_FAIL(E_FAIL);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}
