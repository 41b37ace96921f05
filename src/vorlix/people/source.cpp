/*
 * Maps one source from JSON and then checks it, turning the update time's text into a date-time on
 * the way.
 */
#include "vorlix/people/source.h"

#include <string_view>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "vorlix/people/people_record.h"

namespace people {

HRESULT Source::ParseAll() {
  FRAME_BEGIN("people::Source::ParseAll", TRACE_CAT_PARSER);
  FRAME_CHECK_HR(ParseIfPresent(type));
  // Cleared first, so a source parsed again without an updateTime does not keep the earlier time.
  update_time.Reset();
  if (!updateTime.IsNull()) {
    // The parser reads a terminated text: a NUL would hide what follows it.
    if (updateTime.view().find(u'\0') != std::u16string_view::npos) FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
    FRAME_CHECK_HR_NO_ASSERT(update_time.SetRFC3339Internal(updateTime.get(), false));
  }
  FRAME_CHECK_HR_NO_ASSERT(ParseIfPresent(profileMetadata));
  // Tested last, so a bad update time or profile is reported ahead of an unknown type; update_time
  // may already be set when this fails.
  if (type && !type->IsKnown()) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_RETURN();
}

const JsonParsingTable* Source::JsonMemberTable() {
  static constexpr JsonParsingNode kNodes[] = {
      JsonStringObjectNode("type", MAPPED_MEMBER(Source, type)),
      JsonStringNode("id", MAPPED_MEMBER(Source, id)),
      JsonStringNode("etag", MAPPED_MEMBER(Source, etag)),
      JsonStringNode("updateTime", MAPPED_MEMBER(Source, updateTime)),
      JsonObjectNode("profileMetadata", MAPPED_MEMBER(Source, profileMetadata)),
  };
  static constexpr JsonParsingTable kTable = MakeOrderedJsonParsingTable(kNodes);
  return &kTable;
}

}  // namespace people
