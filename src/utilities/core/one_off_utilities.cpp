/*
 * Turns the user's Downloads folder into a UTF-16 path ending in a slash.
 */
#include "utilities/core/one_off_utilities.h"

#include <string>

#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "utilities/core/function_frame.h"

HRESULT GetDownloadsFolderPath(CoTaskMemStringW& out) {
  FRAME_BEGIN("GetDownloadsFolderPath", TRACE_CAT_GENERIC);
  // Released before the lookup, so a failed lookup does not leave the earlier path behind.
  out.Free();
  std::string folder;
  FRAME_CHECK_HR(GetKnownFolderPath(KnownFolder::kDownloads, &folder));
  const std::u16string path = Utf8ToUtf16(folder) + u"/";
  FRAME_CHECK_ARG(path.size() < kMaxStringLength);
  FRAME_CHECK_HR(out.AssignN(path.c_str(), static_cast<unsigned>(path.size())));
  FRAME_RETURN();
}
