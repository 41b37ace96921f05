/*
 * Turns MAPI properties and feed entries into plain strings, so that tests can compare them with
 * literals. Dump and PropText both render values through ValueText and free what MAPI returned
 * once the text is copied. Entry wraps child XML in a complete document, ParseEntry reads such a
 * document through an in-memory stream, and XmlOf goes the other way.
 */
#include "contacttranslate/contact_translate_support.h"

#include <algorithm>
#include <cstdio>

#include "platform/memory_stream.h"
#include "platform/code_page.h"
#include "platform/wide_text.h"
#include "support/stream_bytes.h"
#include "utilities/xml_parser.h"

namespace contacttranslate {

std::string U8(const char16_t* text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }

namespace {

// The type part of the tag picks the format: a PT_SYSTIME prints as 16 hex digits, high half
// first, and the bytes 0a ff print as "0aff". An unlisted type gives "?", so such a property still
// shows up in a dump, but a change of its value does not.
std::string ValueText(const SPropValue& value) {
  char buffer[64];
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: return U8(value.Value.lpszW);
    case PT_LONG: std::snprintf(buffer, sizeof(buffer), "%ld", static_cast<long>(value.Value.l)); return buffer;
    case PT_I2: std::snprintf(buffer, sizeof(buffer), "%d", value.Value.i); return buffer;
    case PT_BOOLEAN: return value.Value.b ? "true" : "false";
    case PT_SYSTIME:
      std::snprintf(buffer, sizeof(buffer), "%08x%08x", static_cast<unsigned>(value.Value.ft.dwHighDateTime),
                    static_cast<unsigned>(value.Value.ft.dwLowDateTime));
      return buffer;
    case PT_BINARY: {
      std::string hex;
      for (ULONG i = 0; i < value.Value.bin.cb; ++i) {
        std::snprintf(buffer, sizeof(buffer), "%02x", value.Value.bin.lpb[i]);
        hex += buffer;
      }
      return hex;
    }
    case PT_MV_LONG: {
      std::string list;
      for (ULONG i = 0; i < value.Value.MVl.cValues; ++i) {
        std::snprintf(buffer, sizeof(buffer), "%s%ld", i == 0 ? "" : ",", static_cast<long>(value.Value.MVl.lpl[i]));
        list += buffer;
      }
      return list;
    }
    case PT_MV_UNICODE: {
      std::string list;
      for (ULONG i = 0; i < value.Value.MVszW.cValues; ++i) list += (i == 0 ? "" : "|") + U8(value.Value.MVszW.lppszW[i]);
      return list;
    }
    default: return "?";
  }
}

}  // namespace

std::string Dump(IMAPIProp* object) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(object->GetProps(nullptr, 0, &count, &values))) return "<failed>";
  std::vector<std::string> lines;
  for (ULONG i = 0; i < count; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof(tag), "%08x=", static_cast<unsigned>(values[i].ulPropTag));
    lines.push_back(tag + ValueText(values[i]));
  }
  mapiprops::Mapi().MAPIFreeBuffer(values);
  // Sorting makes two dumps comparable whatever order GetProps lists the properties in.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string PropText(IMAPIProp* object, ULONG tag) {
  LPSPropValue value = nullptr;
  if (FAILED(mapiprops::Mapi().HrGetOneProp(object, tag, &value)) || value == nullptr) return "";
  // A value that comes back with another type, such as PT_ERROR, counts as missing, so ValueText
  // does not read the wrong union member.
  std::string text = value->ulPropTag == tag ? ValueText(*value) : "";
  mapiprops::Mapi().MAPIFreeBuffer(value);
  return text;
}

constexpr char kData[] = "http://schemas.vorlix.example/data/2005";

std::string Rel(const std::string& fragment) { return kData + fragment; }

std::string Entry(const std::string& children) {
  return std::string("<entry xmlns='http://www.w3.org/2005/Atom' xmlns:vd='") + kData +
         "' xmlns:vContact='http://schemas.vorlix.example/contact/2008'"
        ">"
         "<id>urn:c1</id><updated>2024-01-01T00:00:00.000Z</updated>" +
         children + "</entry>";
}

OwnedPtr<VContact> ParseEntry(const std::string& xml) {
  RefPtr<MemoryStream> stream = StreamOf(xml);
  VContact* parsed = nullptr;
  const HRESULT hr = XmlParser::ParseObjectFromXml(stream.get(), &parsed);
  // Owned before the checks, so that an object returned along with a failure is freed too.
  OwnedPtr<VContact> held(parsed);
  EXPECT_EQ(S_OK, hr) << xml;
  if (FAILED(hr)) held.Reset();
  return held;
}

std::string XmlOf(const VContact* entry) {
  RefPtr<MemoryStream> stream;
  if (FAILED(XmlParser::BuildXmlFromObject(entry, stream.Receive()))) return "";
  return BytesOf(stream.get());
}

}  // namespace contacttranslate
