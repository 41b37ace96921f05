/*
 * Drives the calendar sync task over an imported store and exposes what reached the fake service.
 * A test narrows the offered appointments through their migration stamps, scripts answers, runs a
 * cycle, and then reads requests, stamps and database rows. NewRun builds the chain of objects the
 * task works with, and RunCycle calls it when no task exists, so later cycles share one host.
 * Settings such as wrap_ and translate_conflicting_ are read while the host is built and must be
 * set before that. Recorded waits and the clock position belong to the fixture and carry on across
 * runs.
 */
#include "calsync/calendar_upload_fixture.h"

#include "calsync/calendar_fixture.h"
#include "calsync/empty_address_book.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/migration/migration_calendar_sync_controller.h"
#include "mivex/mapi_migration/mapi_migration_store.h"
#include "migration/engine/migration_common.h"
#include "sync/calendar/migration_sync_helper.h"
#include "platform/machine_time_zone.h"

namespace synchost {

namespace {

// PROP_TAG puts the id in the high 16 bits and the type in the low ones, so this is 0x0070001F.
// Its text serves as the key by which OfferOnly and Item find an appointment.
constexpr ULONG PR_CONVERSATION_TOPIC_W = PROP_TAG(PT_UNICODE, 0x0070);
constexpr char16_t kDomain[] = u"tessaly.test";

}  // namespace

void CalUploadTest::SetUp() {
  SyncHostTest::SetUp();
  // Pinning the zone keeps the results independent of the machine that runs the tests.
  SetMachineTimeZoneForTesting("Europe/Berlin");
  calendar_.AddUser(Address(1));
  wrap_ = [](CalSyncController* inner) {
    return RefPtr<ForwardingCalSyncController>(new ForwardingCalSyncController(inner));
  };
  LoadFixture();
}

void CalUploadTest::TearDown() {
  // The host goes first because it was built on the store released below.
  EndRun();
  calendar_folder_.Release();
  store_.Release();
  SetMachineTimeZoneForTesting(nullptr);
  SyncHostTest::TearDown();
}

void CalUploadTest::LoadFixture(const std::string& file, const std::string& store_name) {
  calendar_folder_.Release();
  store_.Release();
  store_ = ImportStore(store_name, ExpandedCalendarFixture(file));
  ASSERT_TRUE(store_);
  calendar_folder_ = FolderNamed(store_.get(), "Calendar");
  ASSERT_TRUE(calendar_folder_);
  // These tests follow the default calendar's items alone: the fixture's
  // subfolder (a calendar of its own) is left to the end-to-end runs.
  RefPtr<IMAPIFolder> team = FindFolder(store_.get(), "Team");
  // A fixture without this subfolder is valid and needs no further work.
  if (!team) return;
  SBinaryPtr id;
  ASSERT_EQ(S_OK, GetPropertyBinary(team.get(), PR_ENTRYID, &id));
  // MAPI refuses to delete a folder that still has contents unless these flags are given.
  ASSERT_EQ(S_OK, calendar_folder_->DeleteFolder(id.cb, reinterpret_cast<const ENTRYID*>(id.lpb), 0, nullptr,
                                                 DEL_FOLDERS | DEL_MESSAGES));
}

void CalUploadTest::OfferOnly(const std::set<std::string>& keys) {
  RefPtr<SyncNamedPropTags> tags = Tags(store_.get());
  for (const RefPtr<IMessage>& item : Messages(calendar_folder_.get())) {
    CoTaskMemStringW key;
    ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_CONVERSATION_TOPIC_W, key.Receive()));
    if (keys.count(Utf16ToUtf8(key.get())) != 0) {
      ASSERT_EQ(S_OK, DeleteOneProperty(item.get(), tags->PR_MIGRATED_TO));
    } else {
      // This is the same run id NewRun hands to the controller and the helper, so these items look
      // finished to the coming run. OfferOnly({"timed"}) thus leaves "timed" unstamped and stamps
      // the rest.
      ASSERT_EQ(S_OK, SetPropertyGuid(item.get(), tags->PR_MIGRATED_TO, &kThisRun));
    }
    // Property changes stay pending on the open message until saved.
    ASSERT_EQ(S_OK, item->SaveChanges(0));
  }
}

RefPtr<IMessage> CalUploadTest::Item(const std::string& key) {
  for (RefPtr<IMessage>& item : Messages(calendar_folder_.get())) {
    CoTaskMemStringW text;
    // An item whose topic cannot be read is skipped, and the first match wins.
    if (SUCCEEDED(GetPropertyString(item.get(), PR_CONVERSATION_TOPIC_W, text.Receive())) &&
        Utf16ToUtf8(text.get()) == key) {
      return std::move(item);
    }
  }
  ADD_FAILURE() << "no item " << key;
  return RefPtr<IMessage>();
}

bool CalUploadTest::Stamped(const std::string& key) {
  RefPtr<IMessage> item = Item(key);
  bool stamped = false;
  // The temporary returned by Tags lives until the end of this statement, so its raw pointer stays
  // valid during the call.
  EXPECT_EQ(S_OK, IsStampedWith(Tags(store_.get()).get(), item.get(), &kThisRun, &stamped));
  return stamped;
}

void CalUploadTest::Unstamp(const std::string& key) {
  RefPtr<IMessage> item = Item(key);
  ASSERT_TRUE(item);
  ASSERT_EQ(S_OK, DeleteOneProperty(item.get(), Tags(store_.get())->PR_MIGRATED_TO));
  ASSERT_EQ(S_OK, item->SaveChanges(0));
}

void CalUploadTest::NewRun() {
  // Dropping the old host first also clears task_, so a failed step below leaves no task for
  // RunCycle to use.
  EndRun();
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
  RefPtr<EmptyAddressBook> book(new EmptyAddressBook(nullptr));
  RefPtr<MigrationCalendarSyncController> migration;
  // The controller is given the address of the fixture's id_mapping_, not a table of its own for
  // the run.
  ASSERT_EQ(S_OK, MigrationCalendarSyncController::CreateInstance(
                      u"", store_.get(), cache.get(), kDomain, &kThisRun, book.get(), false, false, false,
                      &id_mapping_, nullptr, nullptr, migration.Receive()));
  migration->SetTranslateConflictingEvents(translate_conflicting_);
  // The task gets the wrapper, which lets a test count calls or override answers.
  controller_ = wrap_(migration.get());
  RefPtr<MapiMigrationStore> wrapped;
  ASSERT_EQ(S_OK, MapiMigrationStore::CreateInstance(store_.get(), wrapped.Receive()));
  RefPtr<MigrationDbListener> db;
  ASSERT_EQ(S_OK, MigrationDbListener::CreateInstance(config_->migration_id(), kUploadUser, wrapped.get(),
                                                      user_db_.get(), db.Receive()));
  listener_.Release();
  ASSERT_EQ(S_OK, MigrationCalendarSyncListener::CreateInstance(store_status_, db.get(), notifier_.get(),
                                                                listener_.Receive()));
  RefPtr<MigrationSyncHelper> helper;
  ASSERT_EQ(S_OK, MigrationSyncHelper::CreateInstance(store_.get(), address().c_str(), &kThisRun,
                                                      Tags(store_.get()).get(), helper.Receive()));
  helper_.Assign(helper.get());
  RefPtr<VorlixLogin> login;
  ASSERT_EQ(S_OK, MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive()));
  RefPtr<VCalConnection> events;
  ASSERT_EQ(S_OK, VCalConnection::CreateInstance(login.get(), u"calupload-test", events.Receive()));
  RefPtr<VCalendarsConnection> calendars;
  ASSERT_EQ(S_OK, VCalendarsConnection::CreateInstance(login.get(), calendars.Receive()));
  ASSERT_EQ(S_OK, CalSyncTask::CreateInstance(cache.get(), helper_.get(), controller_.get(), listener_.get(),
                                              events.get(), calendars.get(), address().c_str(), task_.Receive()));
  // Each wait is noted and reported as done at once. The full plan of 500 up to 64000 ms would
  // otherwise take 127.5 seconds.
  task_->SetSleeper([this](uint32_t milliseconds) {
    waits_.push_back(milliseconds);
    return S_OK;
  });
  task_->SetClock([this]() {
    // With three answers, calls read indexes 0, 1, 2, 2 and so on. The list must hold at least one
    // entry, since size() - 1 wraps on an empty one.
    const size_t at = std::min(clock_calls_++, clock_answers_.size() - 1);
    return clock_answers_[at];
  });
}

void CalUploadTest::EndRun() {
  task_.Release();
  helper_.Release();
  listener_.Release();
  controller_.Release();
}

HRESULT CalUploadTest::RunCycle() {
  if (!task_) NewRun();
  // Still no task means an ASSERT ended NewRun early; that failure is already recorded.
  if (!task_) return E_UNEXPECTED;
  return task_->DoWork();
}

std::vector<fake_cloud::Request> CalUploadTest::CalendarRequests() const {
  std::vector<fake_cloud::Request> found;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // rfind with position 0 tests for a prefix, which leaves out requests such as POST /token.
    if (request.path.rfind("/calendar/", 0) == 0) found.push_back(request);
  }
  return found;
}

std::vector<std::string> CalUploadTest::CalendarCalls() const {
  std::vector<std::string> calls;
  for (const fake_cloud::Request& request : CalendarRequests()) calls.push_back(request.verb + " " + request.path);
  return calls;
}

void CalUploadTest::Answer(const std::string& verb, const std::string& path, int status, int count,
                           const std::string& body) {
  // After the scripted answers run out, requests reach the service again: eight 503s make the
  // ninth try succeed.
  cloud_.Script(verb, path, fake_cloud::Response::Status(status, body), count);
}

std::vector<std::string> CalUploadTest::SeriesIds() const {
  std::vector<std::string> ids;
  for (const std::string& id : calendar_.EventIds(kTiedCalendar)) {
    // Single events have no recurringEventId either, so they are counted too.
    if (Member(calendar_.EventJson(kTiedCalendar, id), "recurringEventId").empty()) ids.push_back(id);
  }
  return ids;
}

std::string CalUploadTest::Member(const std::string& json, const std::string& name) {
  const std::string compact = fake_cloud::CompactJson(json);
  // The key includes the value's opening quote, so a null or numeric member gives "". In
  // {"id":"a1"} the key starts at 1 and is 6 long; the value runs from 7 to the quote at 9.
  const std::string key = "\"" + name + "\":\"";
  const size_t at = compact.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return compact.substr(start, compact.find('"', start) - start);
}

std::string CalUploadTest::MessageRows() {
  // The inner query sorts by rowid before the rows are joined, giving text such as "2:,2:,2:".
  return UserDbText("SELECT group_concat(MigrationStatus || ':' || ErrorCode, ',') FROM (SELECT MigrationStatus, "
                    "ErrorCode FROM Messages ORDER BY rowid)");
}

}  // namespace synchost
