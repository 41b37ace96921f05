// One user's Outlook contacts moved into the people service in a single
// one-way pass: each contact the controller selects is translated into a
// person, created, stamped through the sync helper once the service holds
// it, and given its picture. Outcomes are judged with the controller's
// action answers and reported to the listener; a refused login ends the
// pass with 0x80041001 and a network error ends it for the caller to run it
// again. Distribution lists become contact groups only when the controller
// enables group upload; otherwise each list found is traced as skipped.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapi/objects/mapi_interfaces.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "sync/contacts/contact_sync_controller.h"
#include "sync/contacts/contact_sync_listener.h"
#include "sync/people/contact_folder_walk.h"
#include "mapi_utilities/sync/sync_helper.h"
#include "mapi_utilities/sync/sync_named_props.h"
#include "utilities/core/holders.h"
#include "utilities/threading/task_base.h"
#include "vorlix/people/people_contacts_connection.h"

namespace people {
struct Person;
}

class PeopleMigrationTask : public TaskBase {
 public:
  // Distribution list name -> member addresses (the first list of a name wins).
  using ContactGroupMap = std::map<std::u16string, std::vector<std::u16string>>;

  static HRESULT CreateInstance(NamedPropCache* cache, SyncHelper* helper, ContactSyncController* controller,
                                ContactSyncListener* listener, PeopleContactsConnection* connection,
                                const char16_t* user, IUnknown* extra, PeopleMigrationTask** out);

  HRESULT DoWork() override;
  HRESULT OnAddNewScheduledTask(uint32_t first, uint32_t second) override;
  HRESULT OnScheduledTaskCancelled() override;

  HRESULT MigrateContacts();
  HRESULT UploadMessagesInFolder(IMAPIFolder* folder, const char16_t* path);
  HRESULT UploadMessage(IMAPIFolder* folder, IMessage* item, const GUID* sync_guid);
  HRESULT TranslateMAPIContact(IMessage* item, people::Person** person, MemoryStream** photo);
  HRESULT UploadContact(IMAPIFolder* folder, IMessage* item, people::Person* person, MemoryStream** response,
                        people::Person** created, VDSTATUS* status);
  HRESULT CreateContact(people::Person* person, int32_t* login_status, MemoryStream** response, VDSTATUS* status);
  HRESULT UploadContactPhoto(const char16_t* resource_name, MemoryStream* photo, MemoryStream** response,
                             VDSTATUS* status);
  HRESULT CopyMessage(IMAPIFolder* target, IMessage* item);
  // The distribution lists of every folder the last walk visited.
  HRESULT GetMAPIContactGroupMap(ContactGroupMap* map);
  HRESULT MigrateContactGroups();

  // Lower-cased address -> resource name of the person created for it.
  const std::unordered_map<std::u16string, std::u16string>& email_resource_map() const {
    return email_resource_map_;
  }

 private:
  PeopleMigrationTask();
  ~PeopleMigrationTask() override;

  // The item's outcome once the service holds its person: with a picture,
  // the person's resource name is kept on the item first (so that no later
  // attempt creates the person again), then the picture goes up and the item
  // is recorded, then stamped; a picture lost on the network is reported and
  // left for the next attempt, which sends only the picture.
  HRESULT FinishCreatedContact(IMAPIFolder* folder, IMessage* item, people::Person* created, MemoryStream* photo,
                               MemoryStream* response, const GUID* sync_guid);
  // Takes a pending picture's mark away and stamps the item uploaded. Saved.
  HRESULT StampUploaded(IMessage* item, const char16_t* resource_name, const char16_t* etag,
                        const DateTime* updated, const GUID* sync_guid);
  // The resource name of the person whose picture an earlier attempt could
  // not send (null when none); a null name takes the mark away. Saved.
  HRESULT GetPendingPicture(IMessage* item, char16_t** resource_name);
  HRESULT SetPendingPicture(IMessage* item, const char16_t* resource_name);
  // The item's outcome when no person was created.
  HRESULT FinishRefusedContact(IMAPIFolder* folder, IMessage* item, HRESULT result, VDSTATUS status,
                               MemoryStream* response, const GUID* sync_guid);
  void RegisterAddresses(const people::Person* created);
  // The members of one list folder's distribution lists into the map.
  HRESULT ReadFolderGroups(IMAPIFolder* folder, ULONG members_tag, ContactGroupMap* map);
  // One row: a distribution list is added; other rows and unreadable
  // members are passed over (traced).
  void ReadGroupRow(const SRow& row, ULONG members_tag, ContactGroupMap* map);
  HRESULT TraceSkippedGroups();
  // The contact folder walk with this task's item and copy steps.
  ContactFolderWalk MakeFolderWalk();

  std::unordered_map<std::u16string, std::u16string> email_resource_map_;
  RefPtr<PeopleContactsConnection> connection_;
  RefPtr<SyncHelper> helper_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<SyncNamedPropTags> sync_tags_;
  RefPtr<ContactNamedPropTags> contact_tags_;
  RefPtr<ContactSyncController> controller_;
  RefPtr<ContactSyncListener> listener_;
  RefPtr<IUnknown> extra_;
  GUID sync_guid_{};
  // The folders the last walk visited (where distribution lists are read).
  std::vector<RefPtr<IMAPIFolder>> visited_;
};
