/*
 * Maps the mail service's labels and messages to JSON and back, and builds the objects that a
 * request starts from. Each resource hands out a static table pairing JSON names with its own
 * fields, and the JSON mapping reads and writes through these tables. Nested resources are reached
 * through object nodes: a message leads to its payload, and the payload to its headers and body.
 * For a new label or message, CreateInstance makes an empty object, and SetName or SetLabelIds
 * then fills it.
 */
#include "vorlix/mail/letro_api_data.h"

#include <new>

#include "utilities/core/function_frame.h"

const JsonParsingTable* UserLabelResource::JsonMemberTable() {
  // Static storage is needed because the caller gets the table's address, which must outlive the
  // call. The literals are the names in the JSON text, so renaming a C++ field must leave them
  // unchanged.
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("id", MAPPED_MEMBER(UserLabelResource, id)),
      JsonStringNode("name", MAPPED_MEMBER(UserLabelResource, name)),
      JsonStringNode("messageListVisibility", MAPPED_MEMBER(UserLabelResource, messageListVisibility)),
      JsonStringNode("labelListVisibility", MAPPED_MEMBER(UserLabelResource, labelListVisibility)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT UserLabelResource::CreateInstance(UserLabelResource** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) UserLabelResource();
  // The nothrow new turns exhausted memory into a null pointer, so the caller sees E_OUTOFMEMORY
  // and a null result instead of an exception.
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT UserLabelResource::SetName(const char16_t* label_name) {
  // Only null is refused here; an empty name goes on to Assign, whose result becomes the answer.
  if (label_name == nullptr) return E_INVALIDARG;
  return name.Assign(label_name);
}

const JsonParsingTable* UserLabelsList::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonObjectArrayNode("labels", MAPPED_MEMBER(UserLabelsList, labels)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* UserMessageAttachementResource::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("attachmentId", MAPPED_MEMBER(UserMessageAttachementResource, attachmentId)),
      JsonInt32Node("size", MAPPED_MEMBER(UserMessageAttachementResource, size)),
      JsonStringNode("bytes", MAPPED_MEMBER(UserMessageAttachementResource, bytes)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* UserMessagePayloadHeader::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("name", MAPPED_MEMBER(UserMessagePayloadHeader, name)),
      JsonStringNode("value", MAPPED_MEMBER(UserMessagePayloadHeader, value)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* UserMessagePayload::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("partId", MAPPED_MEMBER(UserMessagePayload, partId)),
      JsonStringNode("mimeType", MAPPED_MEMBER(UserMessagePayload, mimeType)),
      JsonStringNode("filename", MAPPED_MEMBER(UserMessagePayload, filename)),
      JsonObjectArrayNode("headers", MAPPED_MEMBER(UserMessagePayload, headers)),
      JsonObjectNode("body", MAPPED_MEMBER(UserMessagePayload, body)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

const JsonParsingTable* UserMessageResource::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("id", MAPPED_MEMBER(UserMessageResource, id)),
      JsonStringNode("threadId", MAPPED_MEMBER(UserMessageResource, threadId)),
      JsonStringArrayNode("labelIds", MAPPED_MEMBER(UserMessageResource, labelIds)),
      JsonStringNode("snippet", MAPPED_MEMBER(UserMessageResource, snippet)),
      JsonObjectNode("payload", MAPPED_MEMBER(UserMessageResource, payload)),
      JsonStringNode("raw", MAPPED_MEMBER(UserMessageResource, raw)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}

HRESULT UserMessageResource::CreateInstance(UserMessageResource** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) UserMessageResource();
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT UserMessageResource::SetLabelIds(const DynamicArray<const char16_t*>* ids) {
  FRAME_BEGIN("UserMessageResource::SetLabelIds", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(ids != nullptr);
  // Nothing is cleared first, so a second call adds to the ids already there: two ids and then one
  // more leave three elements. After a failure, the ids appended before it stay in the list.
  for (const char16_t* label_id : *ids) {
    StringProperty* created = nullptr;
    FRAME_CHECK_HR(StringProperty::CreateInstance(label_id, &created));
    // The holder owns the new string before Append is tried, so a failed append frees it on the
    // early return.
    OwnedPtr<StringProperty> element(created);
    FRAME_CHECK_HR(labelIds.Append(element));
  }
  FRAME_RETURN();
}
