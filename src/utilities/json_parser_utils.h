// The steps of the table-driven JSON walks: typed access to an object's
// members through a node, child object life, and the two walks over a parsed
// JsonCpp tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "utilities/json_parser.h"

namespace Json {
class Value;
}  // namespace Json

class JsonParserUtils {
 public:
  // Texts (String, SelfString, MapKey), converted from and to UTF-8 with
  // every character, NULs included. Setting replaces and frees the text held
  // before. Getting answers S_FALSE (and an
  // empty text) for an absent member.
  static HRESULT SetStringProperty(std::string_view utf8, const JsonParsingNode* node, void* object);
  static HRESULT TryGetStringProperty(const void* object, const JsonParsingNode* node, std::string* utf8);

  static HRESULT SetBooleanProperty(bool value, const JsonParsingNode* node, void* object);
  static HRESULT GetBooleanProperty(const void* object, const JsonParsingNode* node, bool* value);
  static HRESULT SetIntegerProperty(int32_t value, const JsonParsingNode* node, void* object);
  static HRESULT GetIntegerProperty(const void* object, const JsonParsingNode* node, int32_t* value);
  static HRESULT SetUInt32Property(uint32_t value, const JsonParsingNode* node, void* object);
  static HRESULT GetUInt32Property(const void* object, const JsonParsingNode* node, uint32_t* value);
  static HRESULT SetInt64Property(int64_t value, const JsonParsingNode* node, void* object);
  static HRESULT GetInt64Property(const void* object, const JsonParsingNode* node, int64_t* value);

  // Children (StringObject, Object). On success the object owns the child; a
  // child held before is deleted.
  static HRESULT SetObjectProperty(void* child, const JsonParsingNode* node, void* object);
  static HRESULT GetObjectProperty(const void* object, const JsonParsingNode* node, void** child);
  // Arrays and maps (kinds 8 to 11). On failure the caller keeps the child.
  static HRESULT AddToArrayProperty(void* child, const JsonParsingNode* node, void* object);
  static HRESULT GetArrayCount(const void* object, const JsonParsingNode* node, uint32_t* count);
  static HRESULT GetArrayElement(const void* object, const JsonParsingNode* node, uint32_t index, void** child);

  // Object life: Root and kinds 6 to 11.
  static HRESULT CreateParsedObject(const JsonParsingNode* node, void** object);
  static void DeleteParsedObject(const JsonParsingNode* node, void** object);
  // The child table of Root and kinds 6 to 11; no table (S_OK) for the others.
  static HRESULT GetValueParsingData(const JsonParsingNode* node, const JsonParsingTable** table);
  // Creates a child and hangs it into the parent, which then owns it; the
  // child given out is only borrowed for filling.
  static HRESULT CreateChildObject(const JsonParsingNode* node, void* parent, void** child);

  // A root table holds exactly one Root node.
  static bool IsRootTable(const JsonParsingTable* table);

  // The walks.
  static HRESULT ParseObjectFromJsonValue(const Json::Value& value, const JsonParsingTable* table, void* object);
  static HRESULT ParseObjectFromJsonReader(JsonReader* reader, const JsonParsingTable* table, void* object);
  static HRESULT BuildJsonValueFromObject(const void* object, const JsonParsingTable* table, bool write_null_members,
                                          Json::Value* target);
};
