// The reading walk: the nodes of a table, in table order, over a parsed value.
// A member that is missing and a member that is JSON null are both absent.

#include <json/value.h>

#include <cstring>
#include <exception>
#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser_utils.h"
#include "utilities/json_reader.h"

namespace {

// Shared by the frame and by Invalid, so that both trace under the same name.
constexpr char kWalk[] = "JsonParserUtils::ParseObjectFromJsonValue";

// Traces and returns the error in one step. The format needs exactly one %hs, because name is a
// narrow string inside a wide format.
HRESULT Invalid(const char16_t* format, const char* name) {
  TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_JSON, format, name);
  return E_INVALIDARG;
}

// The member `key` of value, or null when it is absent. E_INVALIDARG when the
// value cannot have members.
HRESULT FindMember(const Json::Value& value, const char* key, const Json::Value** member) {
  *member = nullptr;
  // A null value counts as an object without members: a String node, for instance, then finds
  // nothing and leaves its field as it was.
  if (value.isNull()) return S_OK;
  // JsonCpp's find throws on a value that is neither null nor an object, so a number or an array
  // is turned away first.
  if (!value.isObject()) return E_INVALIDARG;
  const Json::Value* found = value.find(key, key + std::strlen(key));
  if (found != nullptr && !found->isNull()) *member = found;
  return S_OK;
}

HRESULT StoreString(const Json::Value& text, const JsonParsingNode* node, void* object) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!text.getString(&begin, &end)) return E_INVALIDARG;
  return JsonParserUtils::SetStringProperty(std::string_view(begin, static_cast<size_t>(end - begin)), node, object);
}

// Creates a child in the parent and fills it from the value.
HRESULT ParseChild(const Json::Value& value, const JsonParsingNode& node, void* parent) {
  // The child is made inside the parent, so the failure paths below don't delete it; it goes when
  // the top object is deleted.
  void* child = nullptr;
  HRESULT hr = JsonParserUtils::CreateChildObject(&node, parent, &child);
  if (FAILED(hr)) return hr;
  const JsonParsingTable* table = nullptr;
  hr = JsonParserUtils::GetValueParsingData(&node, &table);
  if (FAILED(hr)) return hr;
  return JsonParserUtils::ParseObjectFromJsonValue(value, table, child);
}

// Null elements are skipped without a placeholder: ["a", null, "b"] gives two children, and "b"
// ends up at index 1. A child created before a later element fails stays in the array until the
// whole object is deleted.
HRESULT ParseStringArray(const Json::Value& array, const JsonParsingNode& node, void* object) {
  for (const Json::Value& element : array) {
    if (element.isNull()) continue;
    if (!element.isString()) return Invalid(u"Invalid json value for '%hs'. String array propertyexpected.", node.key);
    void* child = nullptr;
    HRESULT hr = JsonParserUtils::CreateChildObject(&node, object, &child);
    if (FAILED(hr)) return hr;
    const JsonParsingTable* table = nullptr;
    hr = JsonParserUtils::GetValueParsingData(&node, &table);
    if (FAILED(hr)) return hr;
    // The text goes straight into the first node of the child's table without a walk over that
    // table, so there has to be at least one node.
    if (table == nullptr || table->count == 0) return E_FAIL;
    hr = StoreString(element, &table->nodes[0], child);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Turns each member into one child of an array. The document's own order is lost: {"b": {}, "a":
// {}} gives the child for a first, then the one for b. A null member gives no child, so its name
// is dropped as well.
HRESULT ParseMap(const Json::Value& map, const JsonParsingNode& node, void* object) {
  const bool strings = node.kind == JsonNodeKind::StringMap;
  for (const std::string& name : map.getMemberNames()) {  // ascending by name
    const Json::Value& member = map[name];
    if (member.isNull()) continue;
    if (!strings && !member.isObject()) {
      return Invalid(u"Invalid json value for '%hs'. Object property expected.", name.c_str());
    }
    if (strings && !member.isString()) {
      return Invalid(u"Invalid json value for '%hs'. String property expected.", name.c_str());
    }
    void* child = nullptr;
    HRESULT hr = JsonParserUtils::CreateChildObject(&node, object, &child);
    if (FAILED(hr)) return hr;
    const JsonParsingTable* table = nullptr;
    hr = JsonParserUtils::GetValueParsingData(&node, &table);
    if (FAILED(hr)) return hr;
    // The name is stored through nodes[0], so a table that starts with another kind is refused
    // before the name could land in the wrong field.
    if (table == nullptr || table->count == 0 || table->nodes[0].kind != JsonNodeKind::MapKey) return E_FAIL;
    hr = JsonParserUtils::SetStringProperty(name, &table->nodes[0], child);
    if (FAILED(hr)) return hr;
    // In a string map the member itself is the string, which the child's SelfString node picks up:
    // {"x": "1"} gives a child with key x and value 1. The walk passes over the MapKey node, so
    // the name stored above survives.
    hr = JsonParserUtils::ParseObjectFromJsonValue(member, table, child);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Applies one node to the value. Root, SelfString and MapKey are settled first because they don't
// look up an ordinary member; the remaining kinds share the lookup by key and then check the JSON
// type before storing.
HRESULT ParseNode(const Json::Value& value, const JsonParsingNode& node, void* object) {
  const Json::Value* member = nullptr;
  HRESULT hr = S_OK;
  switch (node.kind) {
    case JsonNodeKind::Root: {
      const JsonParsingTable* table = nullptr;
      hr = JsonParserUtils::GetValueParsingData(&node, &table);
      if (FAILED(hr)) return hr;
      // With an empty key the value itself is the object, so the child table is walked over the
      // same value and the same object, and no child is created.
      if (node.key[0] == '\0') return JsonParserUtils::ParseObjectFromJsonValue(value, table, object);
      hr = FindMember(value, node.key, &member);
      // A missing or null member is an error for a Root with a key, whereas the other keyed kinds
      // treat it as absent and succeed.
      if (FAILED(hr) || member == nullptr || !member->isObject()) {
        TRACE_LINE(kWalk, TRACE_LEVEL_ERROR, TRACE_CAT_JSON, u"Unable to find root object data in the given json.");
        return E_INVALIDARG;
      }
      return JsonParserUtils::ParseObjectFromJsonValue(*member, table, object);
    }
    case JsonNodeKind::SelfString:
      if (value.isNull()) return S_OK;
      if (!value.isString()) return Invalid(u"Invalid json value for '%hs'. String property expected.", node.key);
      return StoreString(value, &node, object);
    case JsonNodeKind::MapKey:
      return S_OK;  // filled by the map
    default:
      break;
  }
  // Int64 has the highest number, 13, so 14 and above stop here. Without this check they would
  // reach the default case below and be read as maps. A kind added with a higher number needs this
  // bound raised and a case of its own.
  if (node.kind > JsonNodeKind::Int64) return Invalid(u"Invalid value type parsing value '%hs'.", node.key);

  hr = FindMember(value, node.key, &member);
  // An absent member returns S_OK and leaves the field untouched, so a reader of the object can't
  // tell it from a null one.
  if (FAILED(hr) || member == nullptr) return hr;
  switch (node.kind) {
    case JsonNodeKind::String:
      if (!member->isString()) return Invalid(u"Invalid json value for '%hs'. String property expected.", node.key);
      return StoreString(*member, &node, object);
    case JsonNodeKind::Boolean:
      if (!member->isBool()) return Invalid(u"Invalid json value for '%hs'. Boolean property expected.", node.key);
      return JsonParserUtils::SetBooleanProperty(member->asBool(), &node, object);
    case JsonNodeKind::Int32:
      // An integer, or a real without a fraction, within the range.
      if (!member->isInt()) return Invalid(u"Invalid json value for '%hs'. Integer property expected.", node.key);
      return JsonParserUtils::SetIntegerProperty(member->asInt(), &node, object);
    case JsonNodeKind::UInt32:
      // The check also covers the range, because asUInt throws on a value that doesn't fit:
      // 4294967295 and 7.0 pass, while -1, 4294967296 and 1.5 are refused.
      if (!member->isUInt()) return Invalid(u"Invalid json value for '%hs'. UInt32 property expected.", node.key);
      return JsonParserUtils::SetUInt32Property(member->asUInt(), &node, object);
    case JsonNodeKind::Int64:
      if (!member->isInt64()) return Invalid(u"Invalid json value for '%hs'. Integer property expected.", node.key);
      return JsonParserUtils::SetInt64Property(member->asInt64(), &node, object);
    case JsonNodeKind::StringObject:
      if (!member->isString()) return Invalid(u"Invalid json value for '%hs'. String property expected.", node.key);
      return ParseChild(*member, node, object);
    case JsonNodeKind::Object:
      if (!member->isObject()) return Invalid(u"Invalid json value for '%hs'. Object property expected.", node.key);
      return ParseChild(*member, node, object);
    case JsonNodeKind::ObjectArray:
      if (!member->isArray()) return Invalid(u"Invalid json value for '%hs'. Array property expected.", node.key);
      for (const Json::Value& element : *member) {
        if (element.isNull()) continue;
        // The element's type isn't checked here; the child's table decides. A string suits a table
        // with a SelfString node, but a keyed String node makes FindMember fail with E_INVALIDARG.
        hr = ParseChild(element, node, object);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    case JsonNodeKind::StringArray:
      if (!member->isArray()) return Invalid(u"Invalid json value for '%hs'. Array property expected.", node.key);
      return ParseStringArray(*member, node, object);
    default:  // ObjectMap, StringMap
      if (!member->isObject()) return Invalid(u"Invalid json value for '%hs'. Object property expected.", node.key);
      return ParseMap(*member, node, object);
  }
}

}  // namespace

// The table drives the walk, so document members that no node names are ignored. It calls itself
// through ParseNode for nested values and stops at the first node that fails; fields set by
// earlier nodes stay set, so the caller has to discard the object on failure.
HRESULT JsonParserUtils::ParseObjectFromJsonValue(const Json::Value& value, const JsonParsingTable* table,
                                                  void* object) {
  FRAME_BEGIN(kWalk, TRACE_CAT_JSON);
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  // Each nested walk has its own handlers, so an exception becomes an HRESULT at the level where
  // it is thrown and travels up from there as an ordinary failure.
  try {
    for (uint32_t i = 0; i < table->count; ++i) FRAME_CHECK_HR(ParseNode(value, table->nodes[i], object));
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    FRAME_FAIL(E_FAIL);
  }
  FRAME_SUCCEEDED(S_OK);
  FRAME_RETURN();
}

HRESULT JsonParserUtils::ParseObjectFromJsonReader(JsonReader* reader, const JsonParsingTable* table, void* object) {
  FRAME_BEGIN("JsonParserUtils::ParseObjectFromJsonReader", TRACE_CAT_JSON);
  FRAME_CHECK_ARG(reader != nullptr);
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(object != nullptr);
  Json::Value document;
  // A document of secrets is zeroed before it is freed, as is the text.
  struct SecretWipe {
    Json::Value* document;
    bool wipe;
    // Being a destructor, this also runs when parsing or the walk fails and the function returns
    // early. The guard is declared after document and is therefore destroyed before it, while the
    // strings still exist. The reader's mark is copied when the guard is made, so it has to be set
    // before this function is called.
    ~SecretWipe() {
      if (wipe) JsonReader::WipeStrings(document);
    }
  } secret_wipe{&document, reader->holds_secrets()};
  FRAME_CHECK_HR(reader->ParseAll(&document));
  FRAME_CHECK_HR(ParseObjectFromJsonValue(document, table, object));
  FRAME_RETURN();
}
