/*
 * Turns MAPI property values, tags and binaries into text and writes them to the global tracer.
 * BuildValueText picks a format by the property type and appends to a growing CoTaskMemStringW,
 * using small helpers for times, GUIDs and element lists; PropValueToString wraps it and hands the
 * finished buffer to the caller. The two log functions first ask whether tracing is on, then build
 * the value text and pass it to TraceTagAndText, which adds the tag text. Errors travel up as
 * HRESULTs as far as the log functions, which drop the line instead of reporting them.
 */
#include "mapi_utilities/mapi_logging.h"

#include "platform/system_time.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The format must take seven integers in this order: hour, minute, second, millisecond, month,
// day, year. With the unpadded %d formats used below, 09:05:07.030 on 4 March 2024 becomes
// "9:5:7:30 3/4/2024". The text is left untouched when the conversion or the formatting fails.
HRESULT AppendSystime(const FILETIME& time, const char16_t* format, CoTaskMemStringW& text) {
  SYSTEMTIME parts{};
  HRESULT hr = FileTimeToSystemTime(&time, &parts);
  if (FAILED(hr)) return hr;
  CoTaskMemStringW piece;
  if (FAILED(hr = piece.Format(format, parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds, parts.wMonth,
                               parts.wDay, parts.wYear))) {
    return hr;
  }
  return text.Append(piece.get());
}

HRESULT AppendGuid(const GUID* guid, CoTaskMemStringW& text) {
  // A null GUID adds nothing and counts as success, so a caller that wants a visible marker has to
  // write it itself.
  if (guid == nullptr) return S_OK;
  CoTaskMemStringW piece;
  const HRESULT hr = piece.Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1, guid->Data2,
                                  guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
                                  guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  if (FAILED(hr)) return hr;
  return text.Append(piece.get());
}

// Appends one formatted piece.
template <typename... Args>
HRESULT AppendFormatted(CoTaskMemStringW& text, const char16_t* format, Args... args) {
  CoTaskMemStringW piece;
  const HRESULT hr = piece.Format(format, args...);
  if (FAILED(hr)) return hr;
  // A null buffer from the formatted piece is treated as empty text.
  return text.Append(piece.get() != nullptr ? piece.get() : u"");
}

// The elements of a multi-valued value: the first with first_format, every
// further one with next_format.
template <typename T, typename Cast>
HRESULT AppendElements(CoTaskMemStringW& text, ULONG count, const T* values, const char16_t* first_format,
                       const char16_t* next_format, Cast cast) {
  for (ULONG i = 0; i < count; ++i) {
    const HRESULT hr = AppendFormatted(text, i == 0 ? first_format : next_format, cast(values[i]));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Single-valued types return from their own case with the text complete. Multi-valued types append
// their opening, leave the result in hr and break to the shared ending, which adds the ")". On
// failure the text may hold a partial value, so callers must discard it.
HRESULT BuildValueText(const SPropValue& value, CoTaskMemStringW& text) {
  const auto same = [](auto v) { return v; };
  HRESULT hr = S_OK;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  switch (type) {
    case PT_UNSPECIFIED:
      return AppendFormatted(text, u"PT_UNSPECIFIED(%lld)", static_cast<long long>(value.Value.li.QuadPart));
    case PT_NULL:
      return AppendFormatted(text, u"PT_NULL(%ld)", static_cast<int>(value.Value.l));
    case PT_I2:
      return AppendFormatted(text, u"PT_I2(%hd)", static_cast<int>(value.Value.i));
    case PT_LONG:
      return AppendFormatted(text, u"PT_LONG(%ld)", static_cast<int>(value.Value.l));
    case PT_R4:
      return AppendFormatted(text, u"PT_R4(%f)", static_cast<double>(value.Value.flt));
    case PT_DOUBLE:
      return AppendFormatted(text, u"PT_DOUBLE(%lf)", value.Value.dbl);
    case PT_CURRENCY:
      return AppendFormatted(text, u"PT_CURRENCY(%lld)", static_cast<long long>(value.Value.cur.int64));
    case PT_APPTIME:
      return AppendFormatted(text, u"PT_APPTIME(%lf)", value.Value.at);
    case PT_ERROR:
      // Hexadecimal without a prefix: 0x8004010F appears as PT_ERROR(8004010f).
      return AppendFormatted(text, u"PT_ERROR(%x)", static_cast<unsigned>(value.Value.err));
    case PT_BOOLEAN:
      return AppendFormatted(text, u"PT_BOOLEAN(%s)", value.Value.b != 0 ? u"true" : u"false");
    case PT_OBJECT:
      return AppendFormatted(text, u"PT_OBJECT(%ld)", static_cast<int>(value.Value.x));
    case PT_I8:
      return AppendFormatted(text, u"PT_I8(%lld)", static_cast<long long>(value.Value.li.QuadPart));
    case PT_STRING8:
      // The string is narrow here, hence %S; the char16_t strings of PT_UNICODE take %s.
      return AppendFormatted(text, u"PT_STRING8(\"%S\")", value.Value.lpszA);
    case PT_UNICODE:
      return AppendFormatted(text, u"PT_UNICODE(\"%s\")", value.Value.lpszW);
    case PT_SYSTIME:
      if (FAILED(hr = text.Append(u"PT_SYSTIME("))) return hr;
      if (FAILED(hr = AppendSystime(value.Value.ft, u"%d:%d:%d:%d %d/%d/%d", text))) return hr;
      return text.Append(u")");
    case PT_CLSID:
      // A missing GUID leaves the whole text empty, without even the type name, and still
      // succeeds.
      if (value.Value.lpguid == nullptr) return S_OK;
      if (FAILED(hr = text.Append(u"PT_CLSID("))) return hr;
      if (FAILED(hr = AppendGuid(value.Value.lpguid, text))) return hr;
      return text.Append(u")");
    case PT_BINARY:
      if (FAILED(hr = text.Append(u"PT_BINARY("))) return hr;
      if (FAILED(hr = AppendSBinaryToString(&value.Value.bin, text))) return hr;
      return text.Append(u")");
    case PT_MV_I2:
      if (FAILED(hr = text.Append(u"PT_MV_I2("))) return hr;
      hr = AppendElements(text, value.Value.MVi.cValues, value.Value.MVi.lpi, u"%hd", u",%hd",
                          [](int16_t v) { return static_cast<int>(v); });
      break;
    case PT_MV_LONG:
      if (FAILED(hr = text.Append(u"PT_MV_LONG("))) return hr;
      hr = AppendElements(text, value.Value.MVl.cValues, value.Value.MVl.lpl, u"%ld", u",%ld",
                          [](LONG v) { return static_cast<int>(v); });
      break;
    case PT_MV_R4:
      if (FAILED(hr = text.Append(u"PT_MV_R4("))) return hr;
      hr = AppendElements(text, value.Value.MVflt.cValues, value.Value.MVflt.lpflt, u"%f", u",%f",
                          [](float v) { return static_cast<double>(v); });
      break;
    case PT_MV_DOUBLE:
      if (FAILED(hr = text.Append(u"PT_MV_DOUBLE("))) return hr;
      hr = AppendElements(text, value.Value.MVdbl.cValues, value.Value.MVdbl.lpdbl, u"%lf", u",%lf", same);
      break;
    case PT_MV_CURRENCY:
      if (FAILED(hr = text.Append(u"PT_MV_CURRENCY("))) return hr;
      hr = AppendElements(text, value.Value.MVcur.cValues, value.Value.MVcur.lpcur, u"%lld", u",%lld",
                          [](CURRENCY v) { return static_cast<long long>(v.int64); });
      break;
    case PT_MV_APPTIME:
      if (FAILED(hr = text.Append(u"PT_MV_APPTIME("))) return hr;
      hr = AppendElements(text, value.Value.MVat.cValues, value.Value.MVat.lpat, u"%lf", u",%lf", same);
      break;
    case PT_MV_I8:
      if (FAILED(hr = text.Append(u"PT_MV_I8("))) return hr;
      hr = AppendElements(text, value.Value.MVli.cValues, value.Value.MVli.lpli, u"%lld", u",%lld",
                          [](LARGE_INTEGER v) { return static_cast<long long>(v.QuadPart); });
      break;
    case PT_MV_STRING8:
      if (FAILED(hr = text.Append(u"PT_MV_STRING8("))) return hr;
      hr = AppendElements(text, value.Value.MVszA.cValues, value.Value.MVszA.lppszA, u"\"%S\"", u",\"%S\"", same);
      break;
    case PT_MV_UNICODE:
      if (FAILED(hr = text.Append(u"PT_MV_UNICODE("))) return hr;
      hr = AppendElements(text, value.Value.MVszW.cValues, value.Value.MVszW.lppszW, u"\"%s\"", u",\"%s\"", same);
      break;
    case PT_MV_SYSTIME:
      if (FAILED(hr = text.Append(u"PT_MV_SYSTIME("))) return hr;
      // Each time gets its own parentheses inside the outer pair, as in PT_MV_SYSTIME((9:5:7:30
      // 3/4/2024),(...)). The loop condition ends the loop on a failure, which is then returned
      // after the switch.
      for (ULONG i = 0; i < value.Value.MVft.cValues && SUCCEEDED(hr); ++i) {
        hr = AppendSystime(value.Value.MVft.lpft[i], i == 0 ? u"(%d:%d:%d:%d %d/%d/%d)" : u",(%d:%d:%d:%d %d/%d/%d)",
                           text);
      }
      break;
    case PT_MV_CLSID:
      if (FAILED(hr = text.Append(u"PT_MV_CLSID("))) return hr;
      for (ULONG i = 0; i < value.Value.MVguid.cValues && SUCCEEDED(hr); ++i) {
        if (i > 0 && FAILED(hr = text.Append(u","))) return hr;
        hr = AppendGuid(&value.Value.MVguid.lpguid[i], text);
      }
      break;
    case PT_MV_BINARY:
      if (FAILED(hr = text.Append(u"PT_MV_BINARY("))) return hr;
      // An element without bytes still shows up, so the positions stay readable:
      // PT_MV_BINARY({01AB},{NULL}).
      for (ULONG i = 0; i < value.Value.MVbin.cValues && SUCCEEDED(hr); ++i) {
        if (i > 0 && FAILED(hr = text.Append(u","))) return hr;
        hr = AppendSBinaryToString(&value.Value.MVbin.lpbin[i], text);
      }
      break;
    default:
      // For a type not listed above, the value union is printed through its 64-bit integer member,
      // whatever member was really set.
      return AppendFormatted(text, u"PT_UNKNOWN(%lld)", static_cast<long long>(value.Value.li.QuadPart));
  }
  // Reached only by the multi-valued cases. With no elements the result is just the name and an
  // empty pair, such as PT_MV_LONG().
  if (FAILED(hr)) return hr;
  return text.Append(u")");
}

// Uses the same level and category as the TraceRaw call in TraceTagAndText; the two must stay in
// step, or texts are built for lines that are not written.
bool MoreVerboseStoreTracing() {
  return Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_STORE);
}

void TraceTagAndText(ULONG tag, const CoTaskMemStringW& value_text) {
  CoTaskMemStringW tag_text;
  if (FAILED(PropTagToString(tag, tag_text.Receive()))) return;
  // The value text can be null, for instance when nothing was appended to it, so an empty string
  // stands in for the %s argument.
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_STORE, u"%s=%s", tag_text.get(),
                   value_text.get() != nullptr ? value_text.get() : u"");
}

}  // namespace

HRESULT PropValueToString(const SPropValue* value, char16_t** text) {
  // Cleared before the arguments are checked, so a null value also leaves the caller with a null
  // result.
  if (text != nullptr) *text = nullptr;
  if (value == nullptr || text == nullptr) return E_INVALIDARG;
  CoTaskMemStringW out;
  // Built in a local string and detached only on success, so a half-written text never reaches the
  // caller.
  const HRESULT hr = BuildValueText(*value, out);
  if (FAILED(hr)) return hr;
  *text = out.Detach();
  return S_OK;
}

HRESULT PropTagToString(ULONG tag, char16_t** text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = nullptr;
  CoTaskMemStringW out;
  // The type half of the tag is dropped: 0x3001001F and 0x3001001E both give PROP_ID(0x3001).
  const HRESULT hr = out.Format(u"PROP_ID(0x%.4x)", static_cast<unsigned>(PROP_ID(tag)));
  if (FAILED(hr)) return hr;
  *text = out.Detach();
  return S_OK;
}

// Appends to whatever the text already holds, which lets BuildValueText place it between its own
// parentheses. A null structure is an error, while a structure with no bytes or no data pointer is
// a valid empty value. After a failure the text may end in an unclosed "{".
HRESULT AppendSBinaryToString(const SBinary* binary, CoTaskMemStringW& text) {
  if (binary == nullptr) return E_INVALIDARG;
  if (binary->cb == 0 || binary->lpb == nullptr) return text.Append(u"{NULL}");
  HRESULT hr = text.Append(u"{");
  if (SUCCEEDED(hr)) hr = text.AppendHex(binary->lpb, binary->cb);
  if (SUCCEEDED(hr)) hr = text.Append(u"}");
  return hr;
}

void LogPropValue(const SPropValue* value) {
  // Checking the tracer first spares the formatting work when the line would not be written.
  if (value == nullptr || !MoreVerboseStoreTracing()) return;
  CoTaskMemStringW value_text;
  if (FAILED(PropValueToString(value, value_text.Receive()))) return;
  TraceTagAndText(value->ulPropTag, value_text);
}

// Unlike LogPropValue, the line carries no type name: tag 0x0FFF0102 with the bytes 01 AB gives
// PROP_ID(0x0fff)={01AB}.
void LogBinaryPropValue(ULONG tag, const SBinary* binary) {
  if (binary == nullptr || !MoreVerboseStoreTracing()) return;
  CoTaskMemStringW value_text;
  if (FAILED(AppendSBinaryToString(binary, value_text))) return;
  TraceTagAndText(tag, value_text);
}
