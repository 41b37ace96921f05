/*
 * Turns a MAPI property value into readable text and writes it to the trace as one line. The two
 * logging functions check the trace level first, build the value text in a local string and hand
 * it with the tag to WriteLine. One switch on the property type picks the format, and multi-value
 * types run a per-element appender through AppendList. Helpers append directly to the caller's
 * string, so a false result can leave half a text behind, which LogPropValue throws away instead
 * of tracing. The binary formatter also serves AppendSBinaryToString, which works whether or not
 * tracing is on.
 */
#include "mapi_utilities/property_log.h"

#include <string>

#include "platform/system_time.h"
#include "platform/win_format.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/tracer.h"

namespace {

bool Enabled(Tracer* tracer) { return Tracer::IsEnabled(tracer, TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_STORE); }

void AppendBinary(std::u16string* out, const SBinary& value) {
  // Either a zero count or a null pointer ends here, so the loop below has bytes to read whenever
  // it runs.
  if (value.cb == 0 || value.lpb == nullptr) {
    out->append(u"{NULL}");
    return;
  }
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out->push_back(u'{');
  for (ULONG i = 0; i < value.cb; ++i) {
    // High nibble first: 0xAB gives index 10, "A", and then index 11, "B".
    out->push_back(kDigits[value.lpb[i] >> 4]);
    out->push_back(kDigits[value.lpb[i] & 0xF]);
  }
  out->push_back(u'}');
}

// The format must take seven integers in the order hour, minute, second, milliseconds, month, day,
// year. With plain %d nothing is padded: 14:05:09.007 on 2 March 2021 becomes "14:5:9:7 3/2/2021".
bool AppendTime(std::u16string* out, const FILETIME& time, const char16_t* format) {
  SYSTEMTIME parts{};
  if (FAILED(FileTimeToSystemTime(&time, &parts))) return false;
  return FormatWide(out, format, parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds, parts.wMonth,
                    parts.wDay, parts.wYear) >= 0;
}

bool AppendGuid(std::u16string* out, const GUID* guid) {
  // A PT_CLSID value holds only a pointer to its GUID, so it can be null; the false result then
  // drops the whole trace line.
  if (guid == nullptr) return false;
  return FormatWide(out, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1, guid->Data2,
                    guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3], guid->Data4[4],
                    guid->Data4[5], guid->Data4[6], guid->Data4[7]) >= 0;
}

// "<prefix>(" then each element (the first without, every further one with
// a comma in front) then ")".
template <typename Element, typename Append>
bool AppendList(std::u16string* out, const char16_t* prefix, ULONG count, const Element* elements, Append append) {
  out->append(prefix);
  out->push_back(u'(');
  // With a count of 0 the elements are not touched and the text is just the prefix and "()", such
  // as "PT_MV_LONG()".
  for (ULONG i = 0; i < count; ++i) {
    if (i > 0) out->push_back(u',');
    // The first element that fails ends the list without its closing parenthesis, so the caller
    // must discard the text.
    if (!append(elements[i])) return false;
  }
  out->push_back(u')');
  return true;
}

bool ValueText(const SPropValue& value, std::u16string* out) {
  const PV& v = value.Value;
  // Builds the element appender for types that can be passed to the format unchanged. The format
  // has to fit the element type exactly; types that need a cast or a member read, such as float or
  // CURRENCY, bring their own lambda below.
  const auto number = [out](const char16_t* format) {
    return [out, format](auto element) { return FormatWide(out, format, element) >= 0; };
  };
  // The type is the lower 16 bits of the tag: 0x3001001F gives 0x001F, PT_UNICODE. It decides
  // which union member may be read.
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNSPECIFIED: return FormatWide(out, u"PT_UNSPECIFIED(%lld)", v.li.QuadPart) >= 0;
    case PT_NULL: return FormatWide(out, u"PT_NULL(%ld)", v.l) >= 0;
    case PT_I2: return FormatWide(out, u"PT_I2(%hd)", v.i) >= 0;
    case PT_LONG: return FormatWide(out, u"PT_LONG(%ld)", v.l) >= 0;
    case PT_R4: return FormatWide(out, u"PT_R4(%f)", static_cast<double>(v.flt)) >= 0;
    case PT_DOUBLE: return FormatWide(out, u"PT_DOUBLE(%f)", v.dbl) >= 0;
    case PT_CURRENCY: return FormatWide(out, u"PT_CURRENCY(%lld)", v.cur.int64) >= 0;
    case PT_APPTIME: return FormatWide(out, u"PT_APPTIME(%f)", v.at) >= 0;
    case PT_ERROR: return FormatWide(out, u"PT_ERROR(%x)", v.err) >= 0;
    case PT_BOOLEAN: return FormatWide(out, u"PT_BOOLEAN(%s)", v.b != 0 ? u"true" : u"false") >= 0;
    case PT_OBJECT: return FormatWide(out, u"PT_OBJECT(%ld)", v.l) >= 0;
    case PT_I8: return FormatWide(out, u"PT_I8(%lld)", v.li.QuadPart) >= 0;
    // %S takes the narrow string inside a wide format, while %s below takes the wide one.
    case PT_STRING8: return FormatWide(out, u"PT_STRING8(\"%S\")", v.lpszA) >= 0;
    case PT_UNICODE: return FormatWide(out, u"PT_UNICODE(\"%s\")", v.lpszW) >= 0;
    case PT_SYSTIME:
      out->append(u"PT_SYSTIME(");
      if (!AppendTime(out, v.ft, u"%d:%d:%d:%d %d/%d/%d")) return false;
      out->push_back(u')');
      return true;
    case PT_CLSID:
      out->append(u"PT_CLSID(");
      if (!AppendGuid(out, v.lpguid)) return false;
      out->push_back(u')');
      return true;
    case PT_BINARY:
      out->append(u"PT_BINARY(");
      AppendBinary(out, v.bin);
      out->push_back(u')');
      return true;
    case PT_MV_I2: return AppendList(out, u"PT_MV_I2", v.MVi.cValues, v.MVi.lpi, number(u"%hd"));
    case PT_MV_LONG: return AppendList(out, u"PT_MV_LONG", v.MVl.cValues, v.MVl.lpl, number(u"%ld"));
    case PT_MV_R4:
      return AppendList(out, u"PT_MV_R4", v.MVflt.cValues, v.MVflt.lpflt,
                        [out](float f) { return FormatWide(out, u"%f", static_cast<double>(f)) >= 0; });
    case PT_MV_DOUBLE: return AppendList(out, u"PT_MV_DOUBLE", v.MVdbl.cValues, v.MVdbl.lpdbl, number(u"%f"));
    case PT_MV_APPTIME: return AppendList(out, u"PT_MV_APPTIME", v.MVat.cValues, v.MVat.lpat, number(u"%f"));
    case PT_MV_CURRENCY:
      return AppendList(out, u"PT_MV_CURRENCY", v.MVcur.cValues, v.MVcur.lpcur,
                        [out](const CURRENCY& c) { return FormatWide(out, u"%lld", c.int64) >= 0; });
    case PT_MV_I8:
      return AppendList(out, u"PT_MV_I8", v.MVli.cValues, v.MVli.lpli,
                        [out](const LARGE_INTEGER& n) { return FormatWide(out, u"%lld", n.QuadPart) >= 0; });
    case PT_MV_STRING8:
      return AppendList(out, u"PT_MV_STRING8", v.MVszA.cValues, v.MVszA.lppszA, number(u"\"%S\""));
    case PT_MV_UNICODE:
      return AppendList(out, u"PT_MV_UNICODE", v.MVszW.cValues, v.MVszW.lppszW, number(u"\"%s\""));
    case PT_MV_SYSTIME:
      // The parentheses are part of the format here, so each time stands in its own pair inside
      // the list's outer pair.
      return AppendList(out, u"PT_MV_SYSTIME", v.MVft.cValues, v.MVft.lpft,
                        [out](const FILETIME& t) { return AppendTime(out, t, u"(%d:%d:%d:%d %d/%d/%d)"); });
    case PT_MV_CLSID:
      return AppendList(out, u"PT_MV_CLSID", v.MVguid.cValues, v.MVguid.lpguid,
                        [out](const GUID& g) { return AppendGuid(out, &g); });
    case PT_MV_BINARY:
      return AppendList(out, u"PT_MV_BINARY", v.MVbin.cValues, v.MVbin.lpbin,
                        [out](const SBinary& b) {
                          AppendBinary(out, b);
                          return true;
                        });
    // A type not listed above is shown as the raw 64-bit integer view of the union, without
    // following a pointer.
    default: return FormatWide(out, u"PT_UNKNOWN(%lld)", v.li.QuadPart) >= 0;
  }
}

void WriteLine(Tracer* tracer, ULONG tag, const std::u16string& value_text) {
  std::u16string tag_text;
  // Only the id half of the tag is shown, padded to four digits: 0x0037001F becomes
  // "PROP_ID(0x0037)".
  if (FormatWide(&tag_text, u"PROP_ID(0x%.4x)", PROP_ID(tag)) < 0) return;
  // The value text goes in as an argument and not as the format, so a percent sign in a property's
  // text is printed as it is.
  Tracer::TraceRaw(tracer, TRACE_LEVEL_MORE_VERBOSE, TRACE_CAT_STORE, u"%s=%s", tag_text.c_str(), value_text.c_str());
}

}  // namespace

void LogPropValue(const SPropValue* value) {
  Tracer* tracer = GetGlobalTracer();
  // The level is tested before formatting, so reads cost next to nothing while this trace is off.
  if (value == nullptr || !Enabled(tracer)) return;
  std::u16string text;
  if (!ValueText(*value, &text)) return;
  WriteLine(tracer, value->ulPropTag, text);
}

// An SBinary carries no tag, so the caller supplies it. The braces stand alone here, without the
// "PT_BINARY(" that ValueText puts around them.
void LogBinaryPropValue(ULONG tag, const SBinary* value) {
  Tracer* tracer = GetGlobalTracer();
  if (value == nullptr || !Enabled(tracer)) return;
  std::u16string text;
  AppendBinary(&text, *value);
  WriteLine(tracer, tag, text);
}

HRESULT AppendSBinaryToString(const SBinary* value, CoTaskMemStringW* text) {
  if (value == nullptr || text == nullptr) return E_INVALIDARG;
  std::u16string binary;
  AppendBinary(&binary, *value);
  return text->Append(binary.c_str());
}
