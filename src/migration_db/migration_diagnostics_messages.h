// The readable text of a failure code, from the error texts of the master
// migration database.
#pragma once

#include "platform/hresult.h"

class MigrationDiagnosticsMessages {
 public:
  // A task-memory text the caller frees, never null: the ErrorDetails of the
  // code's row of Errors, else "Unknown Error 0x%08x" (or "Unknown Error"
  // when even that cannot be formatted).
  static char16_t* GetErrorMessage(HRESULT code);
  // Makes sure the master database exists and keeps a read-only connection
  // to it with the error query prepared, for the rest of the process. Does
  // nothing once it has succeeded; a failure is tried again at the next call.
  static HRESULT Initialize();
};
