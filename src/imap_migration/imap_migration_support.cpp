/*
 * Makes the support object and turns a request to set property key 0 into marking the underlying
 * IMAP message as migrated.
 */
#include <new>

#include "imap_migration/imap_message_wrapper.h"
#include "imap_migration/imap_migration_adapters.h"
#include "utilities/core/function_frame.h"

HRESULT IMAPMigrationSupport::CreateInstance(IMAPMigrationSupport** support) {
  if (support == nullptr) return E_INVALIDARG;
  *support = new (std::nothrow) IMAPMigrationSupport();
  return *support == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT IMAPMigrationSupport::SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* /*guid*/) {
  FRAME_BEGIN("IMAPMigrationSupport::SetPropertyGuid", TRACE_CAT_MIGRATION);
  IMAPMigrationMessage* imap_message = IMAPMigrationMessage::FromInterface(message);
  FRAME_CHECK_ARG(imap_message != nullptr);
  RefPtr<IMAPMessageWrapper> wrapper;
  FRAME_CHECK_HR(imap_message->GetUnderlyingMessage(wrapper.Receive()));
  // Only key 0 has a meaning here; another key ends in E_FAIL before the message is marked. The
  // GUID is ignored, so its value is not stored.
  if (key != 0) FRAME_FAIL_NO_ASSERT(E_FAIL);
  FRAME_CHECK_HR(wrapper->MarkMessageAsMigrated());
  FRAME_RETURN();
}
