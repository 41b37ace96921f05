// The migration's calendar controller: upload only (no download, folder
// sync information, event ids or deferral). A folder's tie to its cloud
// calendar lives in folder properties 0x6850-0x6855 and an item's migration
// state in PR_MIGRATED_TO. Folder writes go straight to the folder: MAPI
// folders are not transacted.
#pragma once

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi_utilities/restriction_tree.h"
#include "migration/engine/migration_config.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "sync/calendar/cal_sync_controller.h"
#include "mapi_utilities/sync/recipient_helper.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/holders.h"
#include "utilities/date_time.h"

// Calendar folder properties.
constexpr ULONG PR_CAL_MIGRATION_GUID = PR_FOLDER_SYNC_GUID;
// PROP_TAG puts the id in the high 16 bits and the type in the low 16, so this one is 0x6851001F
// and the boolean below is 0x6852000B. Values stay on the user's folders under these tags, so
// changing an id or a type here would leave what earlier runs wrote unread under the new tag.
constexpr ULONG PR_CAL_MIGRATION_EMAIL = PROP_TAG(PT_UNICODE, 0x6851);
constexpr ULONG PR_CAL_FOLDER_UPDATED = PROP_TAG(PT_BOOLEAN, 0x6852);
constexpr ULONG PR_CAL_VSESSION_ID = PROP_TAG(PT_UNICODE, 0x6854);
constexpr ULONG PR_CAL_MIGRATION_PREFIX = PROP_TAG(PT_UNICODE, 0x6855);

// The store's display name, or the fallback when it has none; found is
// true when the answer is not empty.
HRESULT GetCalPrefix(IMsgStore* store, const char16_t* fallback, bool* found, char16_t** prefix);

// Most of the interface is answered in place with constants, because the run's settings arrive as
// CreateInstance arguments and not from stored configuration. The in-place answers come in three
// sorts: fixed booleans, S_OK for steps that have nothing to do, and E_NOTIMPL for steps a caller
// must not rely on. Keep the last two apart when adding an override, since a caller that checks
// results goes on after the first and stops at the second.
class MigrationCalendarSyncController : public CalSyncController {
 public:
  // The store, the cache, a non-empty domain, the GUID and the output are
  // required; the session's address book and the range bounds may be null.
  // The range bounds are kept by reference (owned by the run's parameters).
  static HRESULT CreateInstance(const char16_t* fallback_prefix, IMsgStore* store, NamedPropCache* cache,
                                const char16_t* domain, const GUID* migration_guid, IAddrBook* session,
                                bool copy_mode, bool calendar_fan_out, bool remigration, const DateTime* range_start,
                                const DateTime* range_end, MigrationCalendarSyncController** out);
  // The same with the identifier mapping (kept by reference; may be null).
  static HRESULT CreateInstance(const char16_t* fallback_prefix, IMsgStore* store, NamedPropCache* cache,
                                const char16_t* domain, const GUID* migration_guid, IAddrBook* session,
                                bool copy_mode, bool calendar_fan_out, bool remigration,
                                const IdMappingTable* id_mapping, const DateTime* range_start,
                                const DateTime* range_end, MigrationCalendarSyncController** out);

  // Neither CreateInstance overload takes this setting, so it stays false until a caller turns it
  // on. Call it before the sync starts, as IsTranslateConflictingEventsEnabled reads the field
  // afresh each time and a late change would treat events of one run differently.
  void SetTranslateConflictingEvents(bool enabled) { translate_conflicting_events_ = enabled; }

  // Success with nothing read: there is no stored configuration behind this controller, so loading
  // and resetting both leave its fields as CreateInstance set them.
  HRESULT LoadConfiguration() override { return S_OK; }
  HRESULT ResetConfiguration() override { return S_OK; }
  bool IsSyncEnabled() override { return true; }
  bool IsDownloadEnabled() override { return false; }
  bool IsUploadEnabled() override { return true; }
  bool IsMultipleCalendarSyncEnabled() override { return true; }
  HRESULT GetRootCalendarFolder(IMAPIFolder** folder) override;
  HRESULT GetDownloadFolders(IFolderIterator** folders) override;
  HRESULT ConfigureCalendarForDownload(IMAPIFolder* folder, GUID* guid) override;
  HRESULT GetCalendarDownloadAction(IMAPIFolder* folder, const CalResponse* first_page, uint32_t* action) override;
  // A refused upload changes nothing in the controller, so later calls to IsUploadEnabled still
  // answer true.
  void NotifyUploadForbidden() override {}
  // This pairs with the empty CalendarListDownloaded below: with the list download skipped there
  // is no result to act on. Answering false here would need a real body there.
  bool SkipCalendarListDownload() override { return true; }
  void CalendarListDownloaded() override {}
  HRESULT IsReadOnlyCalendar(IMAPIFolder* folder, bool* read_only) override;
  HRESULT GetUploadFolders(IFolderIterator** folders) override;
  HRESULT GetCalendarsDeleteList(SPropValue** list) override;
  HRESULT GetEventIdDeleteList(IMAPIFolder* folder, SPropValue** list) override;
  HRESULT ConfigureCalendarForUpload(IMAPIFolder* folder, GUID* guid) override;
  HRESULT GetEventsForUpload(IMAPIFolder* folder, IMessageIterator** events) override;
  HRESULT DeferUploadingEvent(IMAPIFolder* folder, IMessage* item, bool* defer) override;
  HRESULT ConflictResolutionAllowed(bool* allowed) override;
  HRESULT GetMainEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) override;
  bool IsRetryableSyncError(HRESULT hr) override;
  HRESULT GetExceptionEventDeleteAction(IMAPIFolder* folder, IMessage* master, const CalendarEvent* series,
                                        OutlookToVCalEvent* translator, uint32_t index, HRESULT result,
                                        const CalResponse* response, uint32_t* action) override;
  HRESULT GetExceptionEventUploadAction(HRESULT result, const CalResponse* response, uint32_t* action) override;
  // Success here means that nothing was removed; the folder is not even looked at.
  HRESULT PruneCalendarFolder(IMAPIFolder*) override { return S_OK; }
  HRESULT ShouldPruneVCalEvent(const CalendarEvent* event, const char16_t* calendar_zone, bool* prune) override;
  HRESULT GetFolderSyncInfo(IMAPIFolder* folder, bool* found, char16_t** updated_min) override;
  // A failure code, not S_OK, so a caller that tries to store a sync time learns that nothing was
  // kept. E_NOTIMPL is 0x80004001, which FAILED() reports as an error; ClearFolderSyncInfo answers
  // the same way.
  HRESULT SetFolderSyncInfo(IMAPIFolder*, const DateTime*) override { return E_NOTIMPL; }
  HRESULT ClearFolderSyncInfo(IMAPIFolder*) override { return E_NOTIMPL; }
  HRESULT IsFolderUpdatedSinceLastSync(IMAPIFolder* folder, bool* updated, bool* second) override;
  // Reports success but clears nothing, so a caller must not expect IsFolderUpdatedSinceLastSync
  // to change its answer because of this call.
  HRESULT ClearFolderUpdatedSinceLastSync(IMAPIFolder*) override { return S_OK; }
  HRESULT IsEventUpdatedSinceLastSync(IMessage* item, bool* updated, bool* second, bool* third) override;
  HRESULT TryGetEventId(IMessage* item, char16_t** id) override;
  HRESULT GetEventETag(IMessage* item, char16_t** etag) override;
  // All three arguments are ignored and the folder keeps its properties; S_OK lets the caller
  // carry on.
  HRESULT UpdateCalendarProperties(IMAPIFolder*, const char16_t*, uint32_t) override { return S_OK; }
  HRESULT CheckAccessChange(const Calendar* calendar, TaskBase* task) override;
  HRESULT TryGetCalendarSyncCache(CalendarSyncCache** cache) override;
  HRESULT InitializeCalendarFolder(IMAPIFolder* folder, const char16_t* calendar_id) override;
  HRESULT DeleteCalendarIds(IFolderIterator* folders) override;
  HRESULT GetCalendarId(IMAPIFolder* folder, bool* found, char16_t** id) override;
  HRESULT GetVCalSessionId(IMAPIFolder* folder, bool* found, char16_t** id) override;
  HRESULT SetVCalSessionId(IMAPIFolder* folder, const char16_t* id) override;
  HRESULT ShouldSyncCalendar(const Calendar* calendar, bool cache_has_entry, bool* update_flag, bool* skip) override;
  HRESULT TryGetRecipientEmailAndDisplayName(const SRow* row, char16_t** email, char16_t** display_name) override;
  HRESULT GetSentRepresentingInfo(IMessage* item, const SPropTagArray* tags, char16_t** email,
                                  char16_t** display_name) override;
  // These getters return plain fields with no locking and no lookup, so they are cheap enough to
  // ask for each item. Copy mode, fan-out and remigration are CreateInstance arguments and have no
  // setter.
  bool IsCopyModeEnabled() override { return copy_mode_; }
  bool IsCalendarFanOutEnabled() override { return calendar_fan_out_; }
  bool IsRemigration() override { return remigration_; }
  bool IsPrivateCopyImportDisabled() override { return private_copy_import_disabled_; }
  bool IsTranslateConflictingEventsEnabled() override { return translate_conflicting_events_; }
  HRESULT TryTranslateEventAttendees(const char16_t* owner, CalendarEvent* event) override;
  HRESULT TryUpdateLocationFromResources(CalendarEvent* event) override;
  bool ShouldSkipMismatchedOrganizer() override { return true; }

  // Not part of the interface.
  virtual HRESULT GetMigrationStore(MapiMigrationStore** store);
  // Takes the service's status itself, where IsRetryableSyncError takes an HRESULT; pass each the
  // kind of code it expects, since both are plain integers or enums that say nothing of their
  // origin in a log.
  virtual bool IsRetryableVDataStatus(VDSTATUS status);

 private:
  // Private together with the destructor, so outside code can neither build an instance directly,
  // put one on the stack nor delete one. CreateInstance is the way in, which lets it check the
  // required arguments first.
  MigrationCalendarSyncController() = default;
  ~MigrationCalendarSyncController() override = default;
  // The appointment date-range condition of GetEventsForUpload.
  HRESULT DateRangeCondition(RestrictionTree* tree, SRestriction** condition);

  // Held by reference count, as are the cache and the address book below, so these objects live at
  // least as long as the controller holds them.
  RefPtr<IMsgStore> store_;
  RefPtr<MapiMigrationStore> migration_store_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<SyncNamedPropTags> tags_;
  // Stored by value, so the caller's GUID need not outlive CreateInstance, unlike the range
  // bounds. It is all zeros until it is filled in.
  GUID migration_guid_{};
  // May be null, so code that resolves addresses through it has to test it first.
  RefPtr<IAddrBook> session_;
  RefPtr<ExchangeAddressCache> address_cache_;
  // The holder frees its text with the COM task allocator, so whatever is placed here must come
  // from CoTaskMemAlloc or a function that uses it; the same goes for fallback_prefix_.
  CoTaskMemStringW domain_;
  bool copy_mode_ = false;
  bool calendar_fan_out_ = false;
  bool remigration_ = false;
  bool private_copy_import_disabled_ = false;
  bool translate_conflicting_events_ = false;
  // Borrowed, not copied: the DateTime objects must outlive the controller, and a change to them
  // shows up in the next read. Null means that the caller gave no bound on that side, so test each
  // pointer separately.
  const DateTime* range_start_ = nullptr;
  const DateTime* range_end_ = nullptr;
  CoTaskMemStringW fallback_prefix_;
  // Borrowed like the range bounds, so the table must outlive the controller. Null means no
  // mapping, and code that looks up identifiers must allow for it.
  const IdMappingTable* id_mapping_ = nullptr;
};
