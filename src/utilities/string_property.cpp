/*
 * Builds list elements that own a copy of one text, and names that text as the member "value" in a
 * static table for the JSON parser.
 */
#include "utilities/string_property.h"

#include <new>

#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"

HRESULT StringProperty::CreateInstance(const char16_t* text, StringProperty** out) {
  FRAME_BEGIN("StringProperty::CreateInstance", TRACE_CAT_PARSER);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(text != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  OwnedPtr<StringProperty> created(new (std::nothrow) StringProperty());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  // When the copy fails, `created` still owns the element and frees it, and the caller's pointer
  // stays null.
  FRAME_CHECK_HR(created->value.Assign(text));
  *out = created.Detach();
  FRAME_RETURN();
}

const JsonParsingTable* StringProperty::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringNode("value", MAPPED_MEMBER(StringProperty, value)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}
