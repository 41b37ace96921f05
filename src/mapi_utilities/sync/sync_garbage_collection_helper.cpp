/*
 * Builds the three-part AND filter that selects stale synced items for garbage collection. The
 * constructor fixes the GUID comparison to "not equal", and Initialize supplies the values and
 * links the tree, so it must succeed before the root is used.
 */
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"

NotFoundInLastSyncAndNotChangedOnClientRestriction::NotFoundInLastSyncAndNotChangedOnClientRestriction() {
  other_pass_.SetRelop(RELOP_NE);
}

HRESULT NotFoundInLastSyncAndNotChangedOnClientRestriction::Initialize(SyncNamedPropTags* tags,
                                                                       const GUID* sync_guid,
                                                                       const char16_t* message_class) {
  FRAME_BEGIN("NotFoundInLastSyncAndNotChangedOnClientRestriction::Initialize", TRACE_CAT_SYNC);
  FRAME_CHECK_ARG(tags != nullptr);
  FRAME_CHECK_ARG(sync_guid != nullptr);
  FRAME_CHECK_ARG(message_class != nullptr);
  FRAME_CHECK_HR(not_changed_.Initialize(tags->PR_LOCAL_UPDATED_SINCE_SYNC, false));
  FRAME_CHECK_HR(other_pass_.Initialize(tags->PR_LAST_SYNC_ITERATION, sync_guid));
  FRAME_CHECK_HR(SetMessageClassRestriction(&parts_[2], &class_value_, message_class));
  // These copy only the top restriction nodes, so both helpers must be initialised first;
  // parts_[2] was filled in place above.
  parts_[0] = *not_changed_.Get();
  parts_[1] = *other_pass_.Get();
  top_.rt = RES_AND;
  top_.res.resAnd.cRes = 3;
  top_.res.resAnd.lpRes = parts_;
  FRAME_RETURN();
}
