/*
 * Copies each UID into its own libetpan_malloc block and appends it to the caller's clist; when
 * the append fails, the block is freed before the error is returned.
 */
#include "imap_migration/libetpan_uids.h"

#include <libetpan/libetpan.h>
#include <stdlib.h>

#include "utilities/core/tracer.h"

HRESULT LibetpanUids::AddUID(uint32_t uid) {
  if (uids_ == nullptr) return E_UNEXPECTED;
  auto* stored = static_cast<uint32_t*>(libetpan_malloc(sizeof(uint32_t)));
  if (stored == nullptr) return E_OUTOFMEMORY;
  *stored = uid;
  TRACE_LINE("LibetpanUids::AddUID", TRACE_LEVEL_INFO, TRACE_CAT_MIGRATION, u"Adding message with UID %u for migration.",
             uid);
  if (clist_append(uids_, stored) < 0) {
    libetpan_free(stored);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
