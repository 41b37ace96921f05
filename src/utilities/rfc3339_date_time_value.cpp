#include "utilities/rfc3339_date_time_value.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

HRESULT RFC3339DateTimeValue::ParseAll() {
  FRAME_BEGIN("RFC3339DateTimeValue::ParseAll", TRACE_CAT_PARSER);
  value.Reset();  // a second parse replaces the first
  // The parser reads a terminated text: a NUL would hide what follows it.
  if (text.view().find(u'\0') != std::u16string_view::npos) FRAME_FAIL(E_INVALIDARG);
  FRAME_CHECK_HR(value.SetRFC3339Internal(text.get(), false));
  FRAME_RETURN();
}

const JsonParsingTable* RFC3339DateTimeValue::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonSelfStringNode(MAPPED_MEMBER(RFC3339DateTimeValue, text)),
  };
  static constexpr JsonParsingTable kTable = MakeJsonParsingTable(kNodes);
  return &kTable;
}
