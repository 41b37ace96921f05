// A calendar upload test: the calendar mailbox fixture imported into a local
// store by the mapistore tool, uploaded by the calendar sync task through
// the migration's own controller, listener and sync helper (one host per
// run, as a migration run makes it) into the fake cloud's calendar API, with
// the back-off waits recorded instead of slept and the forbidden-notice
// clock injected.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "calsync/forwarding_cal_sync_controller.h"
#include "calsync/sync_host_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "sync/calendar/migration/migration_calendar_sync_listener.h"
#include "migration/engine/migration_config.h"
#include "sync/calendar/calendar_sync_tasks.h"

namespace synchost {

// The user's primary calendar, which the store's default calendar folder
// is tied to, its events and the create (an import: the event has its
// iCalUID).
inline constexpr char kTiedCalendar[] = "u1@tessaly.test";
inline constexpr char kTiedEventsPath[] = "/calendar/v3/calendars/u1%40tessaly.test/events";
inline constexpr char kCreatePath[] = "/calendar/v3/calendars/u1%40tessaly.test/events/import";

class CalUploadTest : public SyncHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A calendar fixture (by default the calendar mailbox) in a store file of
  // that name, in place of the one loaded before; its Calendar folder.
  void LoadFixture(const std::string& file = "mailbox.json", const std::string& store_name = "mailbox");
  // Only the appointments with these keys (their PR_CONVERSATION_TOPIC) are
  // offered: their stamps are taken off, every other one is stamped as done
  // by this run.
  void OfferOnly(const std::set<std::string>& keys);
  // The appointment of the key, opened for changes from the store.
  RefPtr<IMessage> Item(const std::string& key);
  bool Stamped(const std::string& key);
  // Takes this run's stamp off, as a run killed before it would have left.
  void Unstamp(const std::string& key);

  // A new run's host: controller (with the flag and the mapping), listener,
  // sync helper and task; cycles then run on it.
  void NewRun();
  // Releases the current run's host.
  void EndRun();
  // One cycle of the current run (a new run when there is none).
  HRESULT RunCycle();
  // The controller and the task of the current run.
  ForwardingCalSyncController* controller() { return controller_.get(); }
  CalSyncTask* task() { return task_.get(); }

  // The calendar API's requests in order, as "VERB path".
  std::vector<std::string> CalendarCalls() const;
  std::vector<fake_cloud::Request> CalendarRequests() const;
  void ClearRequests() { cloud_.ClearRequests(); }
  // The next `count` requests of the verb and path are answered so.
  void Answer(const std::string& verb, const std::string& path, int status, int count = 1,
              const std::string& body = "");
  // Ids of the tied calendar's series events (occurrences left out).
  std::vector<std::string> SeriesIds() const;
  // The member's string value in the JSON text ("" when absent).
  static std::string Member(const std::string& json, const std::string& name);
  // Rows of the user's database for the calendar items: "status:error".
  std::string MessageRows();

  fake_cloud::CalendarService calendar_{&cloud_};
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> calendar_folder_;
  // For the next run.
  bool translate_conflicting_ = false;
  IdMappingTable id_mapping_;
  // Wraps the migration's controller of each new run (a test may replace it).
  std::function<RefPtr<ForwardingCalSyncController>(CalSyncController*)> wrap_;
  // The back-off waits every task of the test asked for, in order.
  std::vector<uint32_t> waits_;
  // Answers of the task's clock, one per call, the last one repeated.
  std::vector<int64_t> clock_answers_{1700000000};
  size_t clock_calls_ = 0;

 private:
  RefPtr<ForwardingCalSyncController> controller_;
  RefPtr<MigrationCalendarSyncListener> listener_;
  RefPtr<SyncHelper> helper_;
  RefPtr<CalSyncTask> task_;
};

}  // namespace synchost
