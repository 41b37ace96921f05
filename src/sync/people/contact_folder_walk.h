// The upload walk over a user's contact folders, shared by the people
// migration task and the older contact sync task: the folders the
// controller names, each folder's selected items, the listener told of each
// folder's start and end, copy mode, and the rules for failures and stops.
//
// Rules:
// - The contact root is the base of folder paths and is configured for
//   upload (filling the sync GUID) only when the controller answers S_OK
//   with a folder; any other answer, S_FALSE ("no such folder") included,
//   leaves the sync GUID as it was and takes the upload root as the base.
//   A contact root the store names but whose data is damaged
//   (MAPI_E_CORRUPT_DATA) is told to the listener (ContactRootUnreadable)
//   and remembered as a failure; the other folders are walked.
// - A login failure or a network error of an item ends the walk at once
//   with that error; other failures are remembered and the walk goes on.
//   The walk answers the last remembered failure, else S_OK.
// - What such an end leaves behind is counted: the folder it met ends with
//   its error, and every contact after the one it met, in that folder and
//   in each folder after it, is told to the listener as not reached (each
//   later folder inside its own start and end). Copy mode reports none.
// - A contact the folder lists but that cannot be opened is told to the
//   listener with its contents row (ContactUnreadable), its failure is
//   remembered and the walk goes on with the next one.
// - A stop request is looked at before each folder, before each item and
//   after each folder's items; it ends the walk there, the folder still
//   hears its end (with 0x80040113 when it stopped before an item, else
//   with the failures seen so far), no further step runs and the walk
//   answers S_OK with `stopped()` true.
#pragma once

#include <functional>

#include "mapi/objects/mapi_interfaces.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "sync/contacts/contact_sync_controller.h"
#include "sync/contacts/contact_sync_listener.h"
#include "mapi_utilities/sync/sync_helper.h"

class TaskBase;

// A login failure or a network error: it ends a contact pass at once.
bool IsContactUploadFatal(HRESULT result);

class ContactFolderWalk {
 public:
  // The upload of one item of a folder; the path is the folder's path below
  // the base with "/" appended, or empty.
  using ItemStep = std::function<HRESULT(IMAPIFolder* folder, const char16_t* path, IMessage* item)>;
  // The copy of one item into the copy target folder (copy mode).
  using CopyStep = std::function<HRESULT(IMAPIFolder* target, IMessage* item)>;
  // Run after a folder's items unless stopped; its failure is remembered
  // like an item's (a fatal one ends the walk).
  using FolderStep = std::function<HRESULT(IMAPIFolder* folder)>;
  // Told of every folder the walk reaches, before its items.
  using FolderSeen = std::function<void(IMAPIFolder* folder)>;

  ContactFolderWalk(TaskBase* task, SyncHelper* helper, ContactSyncController* controller,
                    ContactSyncListener* listener);

  // Every upload folder in the controller's order.
  HRESULT Walk(GUID* sync_guid);
  // One folder's items.
  HRESULT UploadFolder(IMAPIFolder* folder, const char16_t* path);
  // True once a stop request ended the walk or a folder.
  bool stopped() const { return stopped_; }

  ItemStep upload_item;
  CopyStep copy_item;
  FolderStep after_folder;
  FolderSeen folder_seen;

 private:
  bool StopRequested();
  // The items the iterator has after its current one, as not reached.
  HRESULT ReportItemsNotReached(IMAPIFolder* folder, IMessageIterator* items, HRESULT ended);
  // Every folder the iterator has after its current one, as not reached.
  HRESULT ReportFoldersNotReached(IFolderIterator* folders, HRESULT ended);

  TaskBase* task_;
  SyncHelper* helper_;
  ContactSyncController* controller_;
  ContactSyncListener* listener_;
  bool stopped_ = false;
};
