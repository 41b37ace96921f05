/*
 * Puts together the path of the autodiscover file from the local data folder, the Outlook version
 * and the SMTP address, once the address has proved usable as a single file name.
 */
#include "mivex/exchange_autodiscover_data_helper.h"

#include <string>

#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The address becomes part of a file name, so it must stay one name inside
// Outlook's folder.
bool IsFileNamePart(const std::u16string_view address) {
  if (address.empty() || address == u"." || address == u"..") return false;
  for (const char16_t c : address) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

HRESULT BuildAutodiscoverPath(const char16_t* smtp_address, uint32_t outlook_major_version, CoTaskMemStringW* path) {
  FRAME_BEGIN("BuildAutodiscoverPath", TRACE_CAT_MIGRATION);
  // The null test has to come first, because IsFileNamePart takes a string view and building one
  // from null is undefined.
  FRAME_CHECK_ARG(smtp_address != nullptr && path != nullptr);
  path->Free();
  if (!IsFileNamePart(smtp_address)) {
    TRACE_FRAME(TRACE_LEVEL_ERROR, u"The profile's SMTP address cannot name an autodiscover file.");
    FRAME_FAIL_NO_ASSERT(E_INVALIDARG);
  }
  std::string data_folder;
  FRAME_CHECK_HR(GetKnownFolderPath(KnownFolder::kLocalAppData, &data_folder));
  // The folder is built as UTF-8 and converted before the UTF-16 file name is joined. Version 16
  // and the address text "x" give a path ending in "Microsoft/Outlook/16/AutoD.x.xml".
  const std::string folder =
      JoinPath(JoinPath(data_folder, "Microsoft/Outlook"), std::to_string(outlook_major_version));
  std::u16string file = u"AutoD.";
  file += smtp_address;
  file += u".xml";
  FRAME_CHECK_HR(path->Assign(JoinPath(Utf8ToUtf16(folder), file).c_str()));
  FRAME_RETURN();
}
