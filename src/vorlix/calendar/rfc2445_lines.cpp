/*
 * Reads recurrence text line by line and writes the two date lines, both with owned string
 * buffers. GetUnfoldedContentLine is called in a loop that the moving cursor drives;
 * TryCreateDTStrings calls GetDTXXX for each time that is set and joins the results. The functions
 * free the output first and fill it only on success, so a failure leaves no stale text.
 */
#include "vorlix/calendar/rfc2445_lines.h"

#include <utility>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/date_time.h"

namespace {

bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }
bool IsFoldBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

HRESULT GetUnfoldedContentLine(const char16_t** cursor, CoTaskMemStringW* line) {
  FRAME_BEGIN("GetUnfoldedContentLine", TRACE_CAT_CALENDAR);
  if (line != nullptr) line->Free();
  FRAME_CHECK_ARG(cursor != nullptr);
  FRAME_CHECK_ARG(*cursor != nullptr);
  FRAME_CHECK_ARG(line != nullptr);
  CoTaskMemStringW unfolded;
  FRAME_CHECK_HR(unfolded.AppendChar(u'\0'));  // an empty line is a line, not none
  const char16_t* segment = *cursor;
  const char16_t* p = *cursor;
  bool after_break = false;
  // Text is copied in runs from segment up to each break. With "AB\r\n CD\r\nEF", "AB" is copied
  // at the first CR, the LF only moves segment, the blank starts a new run, "CD" is copied at the
  // next CR, and "E" ends the loop: the line is "ABCD" and the cursor stands on "E".
  for (;; ++p) {
    const char16_t c = *p;
    if (c == u'\0' || IsLineBreak(c)) {
      if (!after_break && p > segment) {
        FRAME_CHECK_HR(unfolded.AppendN(segment, static_cast<unsigned>(p - segment)));
      }
      if (c == u'\0') break;
      after_break = true;
      segment = p + 1;
      continue;
    }
    if (!after_break) continue;
    if (!IsFoldBlank(c)) break;  // the first character of the next line
    // A folded continuation: the one blank is dropped, any further one is text.
    after_break = false;
    segment = p + 1;
  }
  *cursor = p;
  *line = std::move(unfolded);
  FRAME_RETURN();
}

HRESULT GetDTXXX(const char16_t* name, const DateTime* date, CoTaskMemStringW* line) {
  FRAME_BEGIN("GetDTXXX", TRACE_CAT_CALENDAR);
  if (line != nullptr) line->Free();
  FRAME_CHECK_ARG(name != nullptr && *name != u'\0');
  FRAME_CHECK_ARG(date != nullptr);
  FRAME_CHECK_ARG(line != nullptr);
  CoTaskMemStringW text;
  FRAME_CHECK_HR(text.Assign(name));
  // A date of any other kind gets no parameter, only its value.
  if (date->kind() == DateTime::kDateOnly) {
    FRAME_CHECK_HR(text.Append(u";VALUE=DATE"));
  } else if (date->kind() == DateTime::kZoned) {
    FRAME_CHECK_HR(text.Append(u";TZID="));
    FRAME_CHECK_HR(date->AppendTimeZone(&text));
  }
  FRAME_CHECK_HR(text.Append(u":"));
  FRAME_CHECK_HR(date->AppendRFC2445(&text));
  FRAME_CHECK_HR(text.Append(u"\r\n"));
  *line = std::move(text);
  FRAME_RETURN();
}

HRESULT TryCreateDTStrings(const DateTime* start, const DateTime* end, CoTaskMemStringW* text) {
  FRAME_BEGIN("TryCreateDTStrings", TRACE_CAT_CALENDAR);
  if (text != nullptr) text->Free();
  FRAME_CHECK_ARG(text != nullptr);
  CoTaskMemStringW joined;
  FRAME_CHECK_HR(joined.AppendChar(u'\0'));
  const std::pair<const char16_t*, const DateTime*> lines[] = {{u"DTSTART", start}, {u"DTEND", end}};
  for (const auto& [name, date] : lines) {
    if (date == nullptr || date->unset()) continue;
    CoTaskMemStringW line;
    FRAME_CHECK_HR(GetDTXXX(name, date, &line));
    FRAME_CHECK_HR(joined.Append(line.get()));
  }
  // GetDTXXX writes at least the name and a colon, so an empty result means that both times were
  // skipped.
  if (joined.Length() == 0) {
    FRAME_SUCCEEDED(S_FALSE);
    FRAME_RETURN();
  }
  *text = std::move(joined);
  FRAME_RETURN();
}
