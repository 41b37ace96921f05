/*
 * Writes marks into source messages: a GUID stamp, which must succeed, and Outlook categories,
 * which are best effort. Each call first gets the MAPI message out of the source message, changes
 * one property and saves with the object left open. A stamp whose save finds the message changed
 * elsewhere is carried over to a freshly opened copy.
 */
#include "mivex/mapi_migration/mapi_migration_support.h"

#include <new>

#include "mapi/objects/mapi_tags.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mapi_utilities/property_helpers.h"
#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"

namespace {

// The MAPI message under a source message of this source.
HRESULT UnderlyingMessage(IMigrationMessage* message, IMessage** out) {
  // The cast gives null both for a null pointer and for a message of another kind of source;
  // either is a bad argument.
  auto* mapi = dynamic_cast<MapiMigrationMessage*>(message);
  if (mapi == nullptr) return E_INVALIDARG;
  return mapi->GetUnderlyingMessage(out);
}

// Saves and keeps the object open, so that later marks of the same message
// still reach it.
HRESULT SaveKeepingOpen(IMAPIProp* object) { return object->SaveChanges(KEEP_OPEN_READWRITE); }

}  // namespace

HRESULT MapiMigrationSupport::CreateInstance(NamedPropCache* cache, IMsgStore* store, MapiMigrationSupport** out) {
  FRAME_BEGIN("MapiMigrationSupport::CreateInstance", TRACE_CAT_EMAIL);
  if (out != nullptr) *out = nullptr;
  FRAME_CHECK_ARG(cache != nullptr);
  FRAME_CHECK_ARG(out != nullptr);
  RefPtr<MapiMigrationSupport> created(new (std::nothrow) MapiMigrationSupport());
  if (!created) FRAME_FAIL(E_OUTOFMEMORY);
  RefPtr<SyncNamedPropTags> tags;
  FRAME_CHECK_HR(cache->GetSyncNamedPropTags(tags.Receive()));
  // The tag is looked up rather than fixed because the number of a named property is assigned per
  // store. SetPropertyGuid refuses any key that has no entry in this map.
  created->tags_[kMigrationGuidKey] = tags->PR_MIGRATION_ERROR;
  created->cache_.Assign(cache);
  created->store_.Assign(store);
  *out = created.Detach();
  FRAME_RETURN();
}

HRESULT MapiMigrationSupport::StampFreshCopy(IMessage* stale, ULONG tag, const GUID* guid) {
  FRAME_BEGIN("MapiMigrationSupport::StampFreshCopy", TRACE_CAT_EMAIL);
  if (!store_) FRAME_FAIL_NO_ASSERT(MAPI_E_OBJECT_CHANGED);
  SBinaryPtr entry_id;
  FRAME_CHECK_HR(GetPropertyBinary(stale, PR_ENTRYID, &entry_id));
  // Starts as the conflict that led here, so the loop runs at least once.
  HRESULT saved = MAPI_E_OBJECT_CHANGED;
  // Every try opens the message anew, since a copy that lost to another change would lose again.
  // If two saves meet a conflict and the third works, the call succeeds; after three conflicts it
  // returns MAPI_E_OBJECT_CHANGED. Any other result of a save ends the loop at once.
  for (int attempt = 1; attempt <= kStampSaveAttempts && saved == MAPI_E_OBJECT_CHANGED; ++attempt) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Message changed since it was opened; stamping a fresh copy (attempt %d).",
                attempt);
    ULONG type = 0;
    RefPtr<IUnknown> opened;
    FRAME_CHECK_HR(store_->OpenEntry(entry_id.cb, reinterpret_cast<const ENTRYID*>(entry_id.lpb), &IID_IMessage,
                                     MAPI_MODIFY, &type, opened.Receive()));
    if (type != MAPI_MESSAGE) FRAME_FAIL(E_FAIL);
    auto* fresh = static_cast<IMessage*>(opened.get());
    FRAME_CHECK_HR(::SetPropertyGuid(fresh, tag, guid));
    saved = SaveKeepingOpen(fresh);
  }
  FRAME_CHECK_HR(saved);
  FRAME_RETURN();
}

HRESULT MapiMigrationSupport::SetPropertyGuid(IMigrationMessage* message, int32_t key, const GUID* guid) {
  FRAME_BEGIN("MapiMigrationSupport::SetPropertyGuid", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  FRAME_CHECK_ARG(guid != nullptr);
  const auto found = tags_.find(key);
  if (found == tags_.end()) FRAME_FAIL(E_FAIL);
  RefPtr<IMessage> mapi;
  FRAME_CHECK_HR(UnderlyingMessage(message, mapi.Receive()));
  FRAME_CHECK_HR(::SetPropertyGuid(mapi.get(), found->second, guid));
  const HRESULT saved = SaveKeepingOpen(mapi.get());
  // Only this code means that a newer version exists and a fresh copy can help; other failures go
  // back to the caller as they are. The stamp set on the old object is left unsaved.
  if (saved == MAPI_E_OBJECT_CHANGED) {
    FRAME_CHECK_HR(StampFreshCopy(mapi.get(), found->second, guid));
    FRAME_RETURN();
  }
  FRAME_CHECK_HR(saved);
  FRAME_RETURN();
}

// A missing or empty category is nothing to do and counts as success. A category that cannot be
// added or saved does not fail the call either, but a null message or one of another source does.
HRESULT MapiMigrationSupport::SetCustomCategory(IMigrationMessage* message, const char16_t* category) {
  FRAME_BEGIN("MapiMigrationSupport::SetCustomCategory", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  if (category == nullptr || category[0] == u'\0') FRAME_RETURN();
  RefPtr<IMessage> mapi;
  FRAME_CHECK_HR(UnderlyingMessage(message, mapi.Receive()));
  if (FAILED(AddToMultiValuePropertyString(mapi.get(), PR_OUTLOOK_CATEGORIES, category))) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Failed to add category %s to message.", category);
    FRAME_RETURN();
  }
  (void)SaveKeepingOpen(mapi.get());
  FRAME_RETURN();
}

HRESULT MapiMigrationSupport::ClearCustomCategory(IMigrationMessage* message, const char16_t* category) {
  FRAME_BEGIN("MapiMigrationSupport::ClearCustomCategory", TRACE_CAT_EMAIL);
  FRAME_CHECK_ARG(message != nullptr);
  if (category == nullptr || category[0] == u'\0') FRAME_RETURN();
  RefPtr<IMessage> mapi;
  FRAME_CHECK_HR(UnderlyingMessage(message, mapi.Receive()));
  // As with adding, a category that cannot be removed is traced and the call still succeeds, so a
  // leftover category does not turn into a failure of the message.
  if (FAILED(RemoveFromMultiValuePropertyString(mapi.get(), PR_OUTLOOK_CATEGORIES, category, false))) {
    TRACE_FRAME(TRACE_LEVEL_INFO, u"Failed to clear category %s from message.", category);
    FRAME_RETURN();
  }
  (void)SaveKeepingOpen(mapi.get());
  FRAME_RETURN();
}
