// The mail API's JSON resources: a label, the label list, and the message
// resource of an import with its payload parts. Read and written through the
// JSON mapping (JsonParser::ParseObjectFromJson<T>, BuildJsonFromObject<T>);
// each object owns its strings and children.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "utilities/core/counted_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/json_parser.h"
#include "utilities/string_property.h"

struct UserLabelResource {
  CountedStringW id;
  CountedStringW name;
  CountedStringW messageListVisibility;
  CountedStringW labelListVisibility;

  // A new empty label; E_INVALIDARG for a null out.
  static HRESULT CreateInstance(UserLabelResource** out);
  HRESULT SetName(const char16_t* label_name);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct UserLabelsList {
  OwnedPtrArray<UserLabelResource> labels;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct UserMessageAttachementResource {
  CountedStringW attachmentId;
  int32_t size = 0;
  CountedStringW bytes;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct UserMessagePayloadHeader {
  CountedStringW name;
  CountedStringW value;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct UserMessagePayload {
  CountedStringW partId;
  CountedStringW mimeType;
  CountedStringW filename;
  OwnedPtrArray<UserMessagePayloadHeader> headers;
  OwnedPtr<UserMessageAttachementResource> body;

  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};

struct UserMessageResource {
  CountedStringW id;
  CountedStringW threadId;
  OwnedPtrArray<StringProperty> labelIds;
  CountedStringW snippet;
  OwnedPtr<UserMessagePayload> payload;
  CountedStringW raw;

  // A new empty message resource; E_INVALIDARG for a null out.
  static HRESULT CreateInstance(UserMessageResource** out);
  // Appends one element per id, in order; the first failure stops.
  HRESULT SetLabelIds(const DynamicArray<const char16_t*>* ids);
  HRESULT ParseAll() { return S_OK; }
  static const JsonParsingTable* JsonMemberTable();
};
