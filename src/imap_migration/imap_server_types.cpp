/*
 * Looks up server types in the shared table, without regard to case. One method turns a short or
 * long name into the long one, the other gives the default search capabilities for a long name.
 * The second does not match short names, so those have to be converted first.
 */
#include "imap_migration/imap_server_types.h"

#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/string_utils.h"
#include "utilities/core/task_mem_text.h"
#include "utilities/core/function_frame.h"
#include "platform/wide_text.h"
#include "utilities/core/tracer.h"

HRESULT IMAPMigration::ConvertIMAPServerType(const char16_t* server_type, char16_t** long_name) {
  FRAME_BEGIN("IMAPMigration::ConvertIMAPServerType", TRACE_CAT_MIGRATION);
  if (long_name != nullptr) *long_name = nullptr;
  FRAME_CHECK_ARG(!IsEmpty(server_type) && long_name != nullptr);
  const char16_t* result = server_type;
  bool found = false;
  // Long names are tried over the whole table before short ones. A match, like an unknown type, is
  // returned in the caller's own spelling.
  for (const ImapServerType& row : kImapServerTypes) {
    if (WideEqualNoCase(server_type, row.long_name)) {
      found = true;
      break;
    }
  }
  if (!found) {
    for (const ImapServerType& row : kImapServerTypes) {
      if (WideEqualNoCase(server_type, row.short_name)) {
        result = row.long_name;
        break;
      }
    }
  }
  FRAME_CHECK_HR(CoTaskMemStrDup(result, long_name));
  FRAME_RETURN();
}

HRESULT IMAPMigration::GetDefaultIMAPSearchCaps(const char16_t* long_name, int32_t* caps) {
  FRAME_BEGIN("IMAPMigration::GetDefaultIMAPSearchCaps", TRACE_CAT_MIGRATION);
  if (caps != nullptr) *caps = 0;
  FRAME_CHECK_ARG(!IsEmpty(long_name) && caps != nullptr);
  *caps = kImapServerTypes[kImapServerTypeCount - 1].default_caps;
  // The last row's capabilities, set above, remain for a name the table does not hold.
  for (const ImapServerType& row : kImapServerTypes) {
    if (WideEqualNoCase(long_name, row.long_name)) {
      *caps = row.default_caps;
      break;
    }
  }
  FRAME_RETURN();
}
