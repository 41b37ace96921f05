// The Exchange server's name from Outlook's cached autodiscover response, for
// a profile that does not name its home server. The file is only read.
#include <string>

#include "mapi/profile/profile_interfaces.h"
#include "mapi_utilities/outlook_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "mivex/exchange_autodiscover_data.h"
#include "mivex/exchange_autodiscover_data_helper.h"
#include "mivex/mivex.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/holders.h"
#include "utilities/core/tracer.h"
#include "utilities/stream_helpers.h"

namespace {

constexpr char16_t kSmtpMarker[] = u"SMTP:";

// Deletes a parsed document through its mapping table.
struct ParsedAutodiscover {
  // Null until the parser fills it. The destructor also runs after a failed parse, so whatever was
  // built by then is still released.
  ExchangeAutodiscoverData* data = nullptr;
  ~ParsedAutodiscover() { XmlParsinMappingTable<ExchangeAutodiscoverData>::DeleteParsedObject(&data); }
};

}  // namespace

HRESULT Mivex::GetAutodiscoverPath(IMAPIProp* profile_section, CoTaskMemStringW* path) {
  FRAME_BEGIN("Mivex::GetAutodiscoverPath", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(profile_section != nullptr && path != nullptr);
  path->Free();
  CoTaskMemStringW value;
  FRAME_CHECK_HR_NO_ASSERT(
      GetPropertyString(profile_section, PR_PROFILE_USER_SMTP_EMAIL_ADDRESS_W, value.Receive()));
  CoTaskMemStringW address;
  // The null end marker means there is no closing text to look for: the address runs to the end of
  // the value.
  FRAME_CHECK_HR_NO_ASSERT(address.ExtractBetween(value.get(), kSmtpMarker, nullptr));
  int kind = 0;
  ULONG major = 0;
  // The major version is an input of the path built next, so an Outlook whose version cannot be
  // read ends the lookup here.
  FRAME_CHECK_HR(GetOutlookVersion(&kind, &major));
  FRAME_CHECK_HR_NO_ASSERT(BuildAutodiscoverPath(address.get(), major, path));
  FRAME_RETURN();
}

HRESULT Mivex::GetServerNameFromAutodiscoverXml(IMAPIProp* profile_section, CoTaskMemStringW* server_name) {
  FRAME_BEGIN("Mivex::GetServerNameFromAutodiscoverXml", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(profile_section != nullptr && server_name != nullptr);
  server_name->Free();
  CoTaskMemStringW path;
  FRAME_CHECK_HR_NO_ASSERT(GetAutodiscoverPath(profile_section, &path));
  TRACE_FRAME(TRACE_LEVEL_INFO, u"Autodiscover File: %s", path.get());
  std::string bytes;
  const int error = ReadWholeFile(Utf16ToUtf8(path.get()), &bytes);
  if (error != 0) FRAME_FAIL_NO_ASSERT(HresultFromErrno(error));
  // The size is bounded before it is narrowed to 32 bits for the stream; a larger file is refused
  // rather than cut short.
  if (bytes.size() > MemoryStream::kMaxSize) FRAME_FAIL_NO_ASSERT(E_FAIL);
  RefPtr<MemoryStream> stream;
  FRAME_CHECK_HR(GetStreamFromBytes(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                    stream.Receive()));
  ParsedAutodiscover parsed;
  FRAME_CHECK_HR_NO_ASSERT(XmlParser::ParseObjectFromXml(stream.get(), &parsed.data));
  // The result is kept because S_FALSE passes the failure check below and still has to reach the
  // caller, who learns from it that the file gave no name.
  const HRESULT hr = parsed.data->TryGetServerName(server_name);
  FRAME_CHECK_HR_NO_ASSERT(hr);
  FRAME_SUCCEEDED(hr);
  FRAME_RETURN();
}
