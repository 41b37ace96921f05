/*
 * Turns a result code into the fixed-width text that the databases store and into a sentence part
 * that tells an administrator the cause. ErrorCauseText asks three sources in turn: SQLite for
 * codes in its range, the table of the program's own codes, then the system's texts.
 * FailureCauseLine builds on it and gives an empty line when none of them knows the code.
 */
#include "migration_db/error_code_text.h"

#include <sqlite3.h>

#include "platform/code_page.h"
#include "platform/service_results.h"
#include "platform/source_results.h"
#include "platform/win_format.h"
#include "utilities/core/error_text.h"
#include "utilities/core/printable_text.h"

std::string ErrorCodeText(HRESULT code) {
  std::string text;
  // The zero padding keeps each text ten characters long: S_OK becomes "0x00000000" and
  // E_INVALIDARG becomes "0x80070057".
  FormatNarrow(&text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

std::u16string ErrorCodeTextWide(HRESULT code) {
  std::u16string text;
  FormatWide(&text, u"0x%08x", static_cast<unsigned>(code));
  return text;
}

namespace {
// A store's answer for an object whose stored data cannot be read
// (MAPI_E_CORRUPT_DATA): an item or folder of a damaged file.
constexpr HRESULT kStoredDataDamaged = MakeHresult(0x8004011B);
}  // namespace

std::string ErrorCauseText(HRESULT code) {
  const uint32_t bits = static_cast<uint32_t>(code);
  // The upper 16 bits mark a SQLite result and the lower 16 carry SQLite's own code, so a lower
  // half of 13 gives "database or disk is full". The returned text belongs to SQLite and is not
  // freed.
  if ((bits & 0xFFFF0000u) == static_cast<uint32_t>(HR_SQLITE_FACILITY_BASE)) {
    const char* text = sqlite3_errstr(static_cast<int>(bits & 0xFFFFu));
    return text != nullptr ? text : std::string();
  }
  switch (code) {
    case HR_PST_PASSWORD_PROTECTED:
      return "the PST file is protected by a password";
    case HR_LOGIN_KEY_PASSWORD_REFUSED:
      return "the service account's PKCS#12 key file could not be opened with the password given "
             "(-service_account_key_password)";
    case HR_PST_DAMAGED:
      return "the PST file is damaged";
    case HR_MESSAGE_PART_UNREADABLE:
      return "a part of the message (an attachment or an embedded message) cannot be read from the file, and the "
             "message is not uploaded without it";
    case HR_PST_NONE_FOUND:
      return "no PST file found for the user";
    case HR_PST_OFFLINE_STORE:
      return "the file is an offline store file (OST), which this tool does not read";
    case HR_ITEMS_FAILED:
      return "items of a selected data type failed";
    case HR_RUN_INTERRUPTED:
      return "the run was interrupted";
    case HR_UNEXPECTED_ANSWER:
      return "the service's answer was not the one the request asks for";
    case HR_WINHTTP_REDIRECT_FAILED:
      return "the service answered with a redirect, which is not followed";
    case HR_PHOTO_NOT_SENT:
      return "the contact's picture could not be sent; the next run sends it";
    case kStoredDataDamaged:
      return "the data its source file holds for it is damaged";
    case HR_MESSAGE_TOO_COMPLEX:
      return "its embedded messages loop or nest deeper than the limit, or its parts claim more bytes than its "
             "file holds";
    default:
      break;
  }
  const char* text = SystemErrorText(code);
  // A std::string must not be built from a null pointer, so an unknown code becomes an empty text,
  // which FailureCauseLine takes as "no cause known".
  return text != nullptr ? text : std::string();
}

std::u16string FailureCauseLine(const std::u16string& subject, HRESULT code) {
  if (SUCCEEDED(code)) return std::u16string();
  std::string cause = ErrorCauseText(code);
  // The system's texts are sentences of their own.
  while (!cause.empty() && cause.back() == '.') cause.pop_back();
  if (cause.empty()) return std::u16string();
  return u"Failure: " + MakePrintable(subject, kPrintableNoLimit) + u": " + Utf8ToUtf16(cause) + u".";
}
