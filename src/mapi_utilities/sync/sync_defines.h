// Sync state kept in MAPI properties: the identity and version of the
// service entry an item is synchronised with, a synced root folder's last
// download time and sync GUID, searches by service id or meeting global
// object id, key/value lists in multi-valued properties, and a few calendar
// functions. Out texts are task-memory strings the caller frees; out
// parameters are cleared first and E_INVALIDARG names a missing argument.
#pragma once

#include "mapi/objects/mapi_interfaces.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"

class DateTime;

// The fixed tag of a synced folder's sync GUID.
constexpr ULONG PR_FOLDER_SYNC_GUID = PROP_TAG(PT_CLSID, 0x6850);

// Item state.
HRESULT SetSyncDoneMessageProps(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item, const char16_t* atom_id,
                                const char16_t* etag, const char16_t* edit_url, const DateTime* server_updated,
                                const GUID* sync_guid);
HRESULT SetCorrelatedMessagePropsWithoutSave(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item,
                                             const char16_t* atom_id, const char16_t* etag,
                                             const char16_t* edit_url, const DateTime* server_updated,
                                             const GUID* sync_guid);
HRESULT SetCorrelatedMessageProps(bool etag_is_local, SyncNamedPropTags* tags, IMessage* item,
                                  const char16_t* atom_id, const char16_t* etag, const char16_t* edit_url,
                                  const DateTime* server_updated, const GUID* sync_guid);
HRESULT SetUpdatedSinceLastSync(SyncNamedPropTags* tags, IMAPIProp* object, bool minor_change,
                                bool moved_to_new_folder);
HRESULT IsMessageCorrelated(SyncNamedPropTags* tags, IMessage* item, bool* correlated);
HRESULT TryGetVdAtomId(SyncNamedPropTags* tags, IMessage* item, char16_t** atom_id);
HRESULT GetVdETag(SyncNamedPropTags* tags, IMessage* item, char16_t** etag);
HRESULT TryGetEditUrl(SyncNamedPropTags* tags, IMessage* item, char16_t** edit_url);
// comparison: 0 the same version, 1 the download is older than the item's
// last synced state, 2 newer or the item holds no server time.
HRESULT DownloadedIsEarlierOrSameVersionAsLocal(SyncNamedPropTags* tags, IMessage* item,
                                                const char16_t* downloaded_etag, const DateTime* downloaded_updated,
                                                const GUID* sync_guid, int* comparison, bool* same_iteration);

// Folder state.
HRESULT GetRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder, bool* found, char16_t** last_sync);
HRESULT SetRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder, const DateTime* time);
HRESULT DeleteRootFolderLastSyncInfo(SyncNamedPropTags* tags, IMAPIFolder* folder);
HRESULT InitializeSyncGuid(SyncNamedPropTags* tags, IMAPIFolder* folder, GUID* guid);

// Searches: S_FALSE when no item matches.
HRESULT TryFindMessageWithAtomId(SyncNamedPropTags* tags, IMAPIFolder* folder, const char16_t* atom_id,
                                 IMessage** message);
// The path of the item's folder relative to the start folder, "/" after
// every level and "//" for a "/" inside a name.
HRESULT TryRecFindMessageWithAtomId(SyncNamedPropTags* tags, IMAPIFolder* folder, const char16_t* atom_id,
                                    const char16_t* base_path, char16_t** path, IMAPIFolder** found_folder,
                                    IMessage** message);
HRESULT TryFindMessageWithGlobalObjectId(IMAPIFolder* folder, const BYTE* bytes, ULONG length,
                                         CalendarNamedPropTags* tags, IMessage** message);

// Calendar functions.
HRESULT GetCalendarEventFriendlyDescription(IMessage* item, CalendarNamedPropTags* tags, char16_t** description);
HRESULT GetRecurrenceTimeZone(CalendarNamedPropTags* tags, IMessage* item, char16_t** olson_id);
// The login failure and the service's "denied" status.
bool IsAuthorizationError(HRESULT hr);

// Moves every direct subfolder (with its subtree) into the destination,
// renaming a colliding one "<name> (n)". MAPI_E_COLLISION when any
// subfolder could not be moved.
HRESULT MoveSubfoldersToParent(IMAPIFolder* folder, IMAPIFolder* destination, SyncNamedPropTags* tags);

// A list of text entries, each a key alone or key + separator + value, in one
// PT_MV_UNICODE property. Every operation of every list runs under one
// process-wide lock, so the read-modify-write of a list never interleaves.
class StringListHandler {
 public:
  StringListHandler() = default;
  ~StringListHandler() = default;
  StringListHandler(const StringListHandler&) = delete;
  StringListHandler& operator=(const StringListHandler&) = delete;

  HRESULT Initialize(ULONG tag, IMAPIProp* object, const char16_t* separator);
  HRESULT AddToList(const char16_t* key, const char16_t* value);
  HRESULT RemoveFromList(const char16_t* key);
  // The whole property in a MAPI buffer the caller frees; S_FALSE when absent.
  HRESULT TryGetListProp(SPropValue** value);
  HRESULT TryGetValue(const char16_t* key, char16_t** value);
  HRESULT IsInList(const char16_t* key, bool* in_list);
  HRESULT GetKeyAndValue(const char16_t* entry, char16_t** key, char16_t** value);

 private:
  RefPtr<IMAPIProp> object_;
  ULONG tag_ = PR_NULL_TAG;
  CoTaskMemStringW separator_;

  static constexpr ULONG PR_NULL_TAG = 1;
};
