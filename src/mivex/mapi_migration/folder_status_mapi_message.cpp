// The failure record of a MAPI item in a folder's status: the item is seen
// through the MAPI source's message wrapper.
#include "migration/engine/failed_message.h"
#include "migration/engine/folder_migration_status.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "utilities/core/function_frame.h"

HRESULT FolderMigrationStatus::AddFailedMessage(IMessage* message, HRESULT code, const char16_t* error_text) {
  FRAME_BEGIN("FolderMigrationStatus::AddFailedMessage", TRACE_CAT_MIGRATION);
  FRAME_CHECK_ARG(message != nullptr);
  RefPtr<MapiMigrationMessage> wrapped;
  FRAME_CHECK_HR(MapiMigrationMessage::CreateInstance(message, wrapped.Receive()));
  FRAME_CHECK_HR(AddFailedMessage(wrapped.get(), code, error_text, MessageIdTypeOfStore(kMigrationStoreTypeMapi)));
  FRAME_RETURN();
}
