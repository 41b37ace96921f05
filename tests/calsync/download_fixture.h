// The calendar download tests' host: a local store made from a JSON
// document, the fake cloud's calendar API for user u1, the download
// controller, the migration's sync helper and calendar listener, and a
// calendar sync task over them.
#pragma once

#include <memory>
#include <string>

#include "calsync/download_controller.h"
#include "calsync/sync_host_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "migration/mapi_migration/calendar/migration_calendar_sync_listener.h"
#include "migration/migration_common.h"
#include "migration/migration_sync_helper.h"
#include "sync/calendar/calendar_sync_tasks.h"

namespace synchost {

// A property of the system's own named-property set.
std::string OwnProp(const std::string& name, const std::string& type, const std::string& json_value);

class DownloadTest : public SyncHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Imports the mailbox, opens it and builds the controller, helper,
  // listener and task over it; the folder named "Calendar" is tied to the
  // user's primary calendar.
  void Prepare(const std::string& document);
  // Whether the IPM subtree holds a folder of that display name.
  bool HasFolder(const std::string& name);
  // Requests whose raw path contains the text.
  size_t RequestsTo(const std::string& verb, const std::string& path_part) const;

  std::string calendar_id() const { return Address(1); }
  // The raw request path of the event (the calendar id percent-encoded as
  // the client sends it).
  std::string EventPath(const std::string& event_id) const;

  std::unique_ptr<fake_cloud::CalendarService> calendar_;
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> folder_cal_;
  RefPtr<DownloadController> controller_;
  RefPtr<MigrationSyncHelper> helper_;
  RefPtr<MigrationCalendarSyncListener> listener_;
  RefPtr<CalSyncTask> task_;
};

}  // namespace synchost
