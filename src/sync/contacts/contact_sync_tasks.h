// The older two-way synchronisation of one user's Outlook contacts with the
// user's contacts feed. One cycle (DoWork) optionally turns distribution
// lists into contact groups, uploads every changed contact of the folders
// the controller names with its picture, sends the deletions recorded on
// each folder and optionally downloads the feed's changes into the default
// contacts folder tree. The controller decides what is enabled and what an
// outcome means, the listener hears of every step and the sync helper
// answers whether the task was stopped and stamps handled contacts.
//
// A refused login (7, 12) or a denied upload ends the cycle with 0x80041001,
// and after login error 7 every later cycle ends at once; network errors end
// the cycle so that the host can run it again. Any other failure of one
// contact, photo or folder is reported and remembered while the walk goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapi/address_book/address_book_interfaces.h"
#include "mapi/objects/mapi_interfaces.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/memory_stream.h"
#include "sync/contacts/contact_sync_controller.h"
#include "sync/contacts/contact_sync_listener.h"
#include "sync/people/contact_folder_walk.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/core/dynamic_array.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "vorlix/contacts_feed/vcontact_connection.h"

class ContactNamedPropTags;
class DateTime;
class OutlookToVContact;

// Login statuses of the feed: the account is disabled (later cycles end at
// once) and the login needs the user's attention.
inline constexpr int32_t kFeedLoginAccountDisabled = 7;
inline constexpr int32_t kFeedLoginNeedsNotice = 12;

// The path segment of the feed's own entries ("/property-vorlix_calvane_sync/").
inline constexpr char16_t kContactsFeedProjection[] = u"/property-vorlix_calvane_sync/";

class ContactSyncTask : public TaskBase {
 public:
  // The class of the items garbage collection examines.
  static constexpr char16_t kGarbageCollectMessageClass[] = u"IPM.Contact";

  // Waits between downloaded entries; the default waits on the task's stop
  // event (tests count the waits instead).
  using SleepFunction = std::function<HRESULT(uint32_t milliseconds, bool* stopped)>;

  // The address book may be missing (contact groups then fail to upload).
  static HRESULT CreateInstance(NamedPropCache* cache, SyncHelper* helper, ContactSyncController* controller,
                                ContactSyncListener* listener, VContactConnection* connection, const char16_t* user,
                                IAddrBook* address_book, ContactSyncTask** out);

  // "http://<feed host>/feeds/groups/<user lower-cased, percent-encoded>/base/6"
  static HRESULT BuildDefaultGroupId(const char16_t* user, std::u16string* id);
  // "<feed base>/feeds/contacts/<user part>/property-vorlix_calvane_sync/<entry part>"
  // from "<...>/contacts/<user part>/base/<entry part>"; E_FAIL for an id
  // without those markers or with a part that is empty, "." or "..", or that
  // holds anything but unreserved characters, "@" and "%XX".
  static HRESULT GetEditUrlFromAtomId(const char16_t* id, CoTaskMemStringW* url);

  HRESULT DoWork() override;
  HRESULT OnAddNewScheduledTask(uint32_t first, uint32_t second) override;
  HRESULT OnScheduledTaskCancelled() override;
  HRESULT TaskOwner(char16_t** owner) override;

  // Upload (Part of every cycle).
  HRESULT UploadContactChanges();
  HRESULT UploadMessagesInFolder(IMAPIFolder* folder, const char16_t* path);
  HRESULT CopyMessage(IMAPIFolder* target, IMessage* item);
  // The contact folder walk with this task's item and copy steps.
  ContactFolderWalk MakeFolderWalk();
  HRESULT UploadAndResolveMessage(IMAPIFolder* folder, const char16_t* path, const char16_t* default_group_id,
                                  IMessage* item, const GUID* sync_guid);
  HRESULT UploadContact(IMAPIFolder* folder, IMessage* item, VContact* entry, MemoryStream** response,
                        VContact** service_entry, VDSTATUS* status);
  HRESULT CreateVContact(VContact* entry, int32_t* login_error, MemoryStream** response, VDSTATUS* status);
  HRESULT UpdateVContact(IMessage* item, VContact* entry, int32_t* login_error, MemoryStream** response,
                         VDSTATUS* status);
  HRESULT GetEditUrl(IMessage* item, CoTaskMemStringW* url);
  // The service's copy of an item, fetched by the item's edit URL (handed
  // out too, for traces). The caller owns `*copy`.
  HRESULT GetServerCopy(IMessage* item, CoTaskMemStringW* url, int32_t* login_error, VContact** copy,
                        VDSTATUS* status);
  HRESULT UploadContactPhoto(const char16_t* href, MemoryStream* photo, bool service_has_photo,
                             MemoryStream** response, VDSTATUS* status);
  HRESULT ResolveUploadConflict(const char16_t* path, IMessage* item, IMAPIFolder* folder, const GUID* sync_guid);
  HRESULT FixAddressTypes(IMessage* item);

  // Deletions.
  HRESULT UploadDeletesInFolder(IMAPIFolder* folder);
  HRESULT DeleteContact(IMAPIFolder* folder, const char16_t* id);
  HRESULT DeleteMessage(const char16_t* id, IMessage* item, IMAPIFolder* folder);
  // The garbage collection's action for a contact the last download did not see.
  HRESULT DeleteMessageIfNotInServer(IMessage* item, IMAPIFolder* folder, const GUID* sync_guid, bool* deleted);

  // Contact groups from distribution lists (contact_sync_groups.cpp).
  HRESULT UploadContactGroups();
  // Group title -> group id, filled from the user's groups for one upload.
  using GroupTitleMap = std::map<std::u16string, std::u16string>;
  HRESULT UploadGroupsInFolder(const SBinary* entry_id, const char16_t* name, GroupTitleMap* titles);
  // depth counts the lists this one is nested in.
  HRESULT StoreAllContactsInDistList(size_t group_index, const SBinary* list_id, uint32_t depth = 0);
  HRESULT CreateVContactGroup(const VContactGroup* group, int32_t* login_error, MemoryStream** response,
                              VDSTATUS* status);
  // The groups whose lists hold a member with exactly this key (the member
  // contact's PR_ENTRYID), once per recording.
  HRESULT GetContactGroupIDs(const SBinary* key, std::vector<std::u16string>* ids);

  // Download (contact_sync_download.cpp).
  HRESULT TryDownloadChanges(bool* resync);
  HRESULT UpdatePagingValidationCheck(const ContactFeed* page);
  HRESULT CheckPagingValidation(const ContactFeed* page, bool* invalid);
  HRESULT HandleContacts(IMAPIFolder* root, ContactFeed* page);
  HRESULT HandleVContact(VContact* entry, IMAPIFolder* root);
  HRESULT FindExistingMessage(const char16_t* id, IMAPIFolder* root, CoTaskMemStringW* path, IMAPIFolder** folder,
                              IMessage** item);
  HRESULT HandleVContactAndIMessage(VContact* entry, IMAPIFolder* root, IMessage* item, const char16_t* path,
                                    IMAPIFolder* folder);
  HRESULT UpdateExistingContactMessage(VContact* entry, MemoryStream* photo, IMAPIFolder* root, IMAPIFolder* folder,
                                       const char16_t* path, const char16_t* default_group_id, IMessage* item,
                                       const GUID* sync_guid);

  void SetSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }
  bool login_failed() const { return login_failed_; }
  const std::u16string& default_group_id() const { return default_group_id_; }
  const GUID& sync_guid() const { return sync_guid_; }
  size_t member_record_count() const { return members_.size(); }
  SyncNamedPropTags* sync_tags() const { return sync_tags_.get(); }

 private:
  struct MemberRecord {
    size_t group_index;
    std::string key;
  };

  ContactSyncTask();
  ~ContactSyncTask() override;

  // Login error 7 sets the flag and tells the helper; 12 tells the helper.
  void HandleLoginError(int32_t login_error);
  // The item's outcome after the service took the entry: its picture, the
  // report and the stamp.
  HRESULT FinishUploadedContact(IMAPIFolder* folder, IMessage* item, OutlookToVContact* translator,
                                VContact* service_entry, MemoryStream* response, HRESULT upload_result,
                                const GUID* sync_guid);
  // The picture's outcome: the report and the stamp (the entry exists).
  HRESULT FinishPhoto(IMAPIFolder* folder, IMessage* item, OutlookToVContact* translator, VContact* service_entry,
                      MemoryStream* response, const char16_t* href, MemoryStream* photo, HRESULT photo_result,
                      VDSTATUS photo_status, MemoryStream* photo_response, const GUID* sync_guid);
  HRESULT StampCompleted(IMessage* item, const VContact* service_entry, const GUID* sync_guid);
  // The group ids a contact carries: its lists' groups, else the default.
  HRESULT GroupIdsForItem(IMessage* item, std::vector<std::u16string>* ids);
  // A copy of the photo when the entry links one; NOT_FOUND is tried again.
  HRESULT DownloadPhoto(VContact* entry, bool* login_refused, MemoryStream** photo);
  HRESULT CreateNewContact(VContact* entry, MemoryStream* photo, IMAPIFolder* root);
  HRESULT RunDownloadPages(IMAPIFolder* root, const char16_t* updated_min, bool require_all_deleted, bool* resync,
                           HRESULT* handled, char16_t** first_headers, int64_t* elapsed_ms);
  HRESULT Pause(uint32_t milliseconds, bool* stopped);
  // Removes the contacts of the tree that the download did not see and the
  // service no longer has (RecGarbageCollect).
  HRESULT CollectGarbage(IMAPIFolder* root);

  std::u16string user_;
  std::u16string paging_check_;
  bool paging_check_set_ = false;
  RefPtr<VContactConnection> connection_;
  std::u16string default_group_id_;
  GUID sync_guid_{};
  RefPtr<SyncHelper> helper_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<ContactNamedPropTags> contact_tags_;
  RefPtr<ContactSyncController> controller_;
  RefPtr<ContactSyncListener> listener_;
  RefPtr<IAddrBook> address_book_;
  std::vector<std::u16string> group_ids_;
  std::vector<MemberRecord> members_;
  bool login_failed_ = false;
  uint32_t downloaded_count_ = 0;
  SleepFunction sleep_;
};

// The service ids of the folder's delete list (none when it has no list).
HRESULT ReadDeleteList(SyncNamedPropTags* tags, IMAPIFolder* folder, std::vector<std::u16string>* ids);
