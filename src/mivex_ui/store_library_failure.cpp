/*
 * Builds the one-line load failure message from the program folder, the library name and the
 * result code.
 */
#include "mivex_ui/store_library_failure.h"

#include <string>

#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "platform/code_page.h"
#include "platform/known_folders.h"
#include "platform/win_format.h"
#include "utilities/core/printable_text.h"

namespace {

// Matches exact codes: 0x8007007E (module not found) reads as a missing file, 0x8007007F
// (procedure not found) as a lacking function. Other codes, even a success, fall to the last text.
const char16_t* CauseOf(HRESULT result) {
  if (result == HR_FILE_NOT_FOUND || result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    return u"the file is missing or cannot be read";
  }
  if (result == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) return u"the file is no library this program can load";
  if (result == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
    return u"the library lacks a function this program needs (it belongs to another build)";
  }
  return u"the library did not start";
}

}  // namespace

std::u16string StoreLibraryFailureText(HRESULT result) {
  std::string folder;
  // An unknown folder becomes ".", so the message still shows a path.
  if (FAILED(GetKnownFolderPath(KnownFolder::kProgram, &folder)) || folder.empty()) folder = ".";
  const std::u16string path = MakePrintable(Utf8ToUtf16(folder + "/" + kMapiLibraryName), kPrintableNoLimit);
  std::u16string text;
  // %S takes the narrow library name, %s the UTF-16 texts.
  FormatWide(&text,
             u"Error: the store library %S beside mivex cannot be loaded (%s): %s (Error: %08x). Only IMAP "
             u"migrations (-enable_imap) can run.",
             kMapiLibraryName, path.c_str(), CauseOf(result), static_cast<uint32_t>(result));
  return text;
}
