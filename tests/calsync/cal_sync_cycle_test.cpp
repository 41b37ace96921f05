// The calendar sync task's cycle over a recording host: which controller,
// listener and helper calls each situation makes and what the cycle
// answers, over a real store's calendar folder; the response checks; the
// retry plan with injected waits; the forbidden-notice window with an
// injected clock.
#include <string>
#include <vector>

#include "calsync/sync_host_fixture.h"
#include "calsync/test_cal_sync_controller.h"
#include "migration/engine/migration_common.h"
#include "support/quiet_sync_helper.h"
#include "sync/calendar/calendar_sync_tasks.h"
#include "vorlix/http/http_client.h"

namespace synchost {
namespace {

// Runs a calendar sync task against test doubles for its controller, listener and helper, and
// checks what it returns and whom it called. Each test sets the controller's fields, builds a task
// over an imported store with MakeTask, calls DoWork or a single method, then searches the
// doubles' call lists by name. The doubles live as long as the fixture and their lists only grow,
// so a test that runs several cases clears the lists it checks between them.
constexpr HRESULT kNetworkError = MakeHresult(0x80072EFD);  // a connection that could not be made
// An HTTP-side status becomes an HRESULT by adding it to HR_VDSTATUS_BASE. The tests rely on the
// task building the same sum: GetResponseHresult given VDSTATUS_DENIED must equal kDenied.
constexpr HRESULT kForbidden = HR_VDSTATUS_BASE + static_cast<HRESULT>(VDSTATUS_FORBIDDEN);
constexpr HRESULT kDenied = HR_VDSTATUS_BASE + static_cast<HRESULT>(VDSTATUS_DENIED);

// Answers every folder of the upload with `folder_result` (from its
// read-only test) and records the calls the cycle makes.
class CycleController : public TestCalSyncController {
 public:
  CycleController() = default;
  HRESULT LoadConfiguration() override { return Note("LoadConfiguration", S_OK); }
  HRESULT ResetConfiguration() override { return Note("ResetConfiguration", S_OK); }
  bool IsSyncEnabled() override { return sync_enabled; }
  bool IsUploadEnabled() override { return true; }
  bool IsDownloadEnabled() override { return download_enabled; }
  bool IsRemigration() override { return remigration; }
  // Only kForbidden counts as retryable. kDenied does not, yet the cycle must return both, so the
  // two rows in the outcome table reach their results under different answers from here.
  bool IsRetryableSyncError(HRESULT hr) override {
    return hr == kForbidden;  // as the migration's controller does
  }
  // The call is recorded, but the result comes from building the iterator, so a failure there
  // reaches the task. The iterator holds just the one folder that SetUp stored.
  HRESULT GetUploadFolders(IFolderIterator** folders) override {
    Note("GetUploadFolders", S_OK);
    return CreateSingletonFolderIterator(folder.get(), folders);
  }
  // The output is nulled first, so the S_FALSE and E_FAIL answers hand back no folder. Only S_OK
  // fills it, with the same folder that the upload walks.
  HRESULT GetRootCalendarFolder(IMAPIFolder** root) override {
    *root = nullptr;
    if (root_answer == S_OK) folder.CopyTo(root);
    return Note("GetRootCalendarFolder", root_answer);
  }
  HRESULT InitializeCalendarFolder(IMAPIFolder*, const char16_t*) override {
    return Note("InitializeCalendarFolder", S_OK);
  }
  HRESULT DeleteCalendarIds(IFolderIterator*) override { return Note("DeleteCalendarIds", S_OK); }
  // This is where a test injects a folder's outcome: folder_result comes back as the result of the
  // call, while the flag itself stays false. Its name in the call list also serves as proof that
  // the upload got as far as a folder.
  HRESULT IsReadOnlyCalendar(IMAPIFolder*, bool* read_only) override {
    *read_only = false;
    return Note("IsReadOnlyCalendar", folder_result);
  }
  // Records the name and passes hr straight through, so an override can log itself and answer in
  // one expression.
  HRESULT Note(const char* name, HRESULT hr) {
    calls.push_back(name);
    return hr;
  }

  // Must be set before a cycle runs, since both GetUploadFolders and GetRootCalendarFolder hand it
  // out.
  RefPtr<IMAPIFolder> folder;
  HRESULT folder_result = S_OK;
  // S_FALSE by default, so unless a test changes it the cycle finds no root folder and skips
  // InitializeCalendarFolder.
  HRESULT root_answer = S_FALSE;
  bool sync_enabled = true;
  bool download_enabled = false;
  bool remigration = false;
  std::vector<std::string> calls;
};

// Records the notices about the cycle and the upload as a whole. The callbacks for single folders,
// events and exceptions, and those for the download, succeed without a trace, so they neither
// steer the cycle nor appear in the list.
class RecordingCalListener : public CalSyncListener {
 public:
  HRESULT SyncStarting() override { return Note("SyncStarting"); }
  HRESULT SyncDisabled() override { return Note("SyncDisabled"); }
  // Keeps the result the task reports at the end, so that a test can compare it with what DoWork
  // returned.
  HRESULT SyncEnding(HRESULT result, CalSyncTask*) override {
    ending_result = result;
    return Note("SyncEnding");
  }
  HRESULT UploadStarting(IFolderIterator*) override { return Note("UploadStarting"); }
  HRESULT UploadEnding(HRESULT) override { return Note("UploadEnding"); }
  HRESULT FolderUploadStarting(IMAPIFolder*, IMessageIterator*) override { return S_OK; }
  HRESULT FolderUploadEnding(IMAPIFolder*, HRESULT) override { return S_OK; }
  HRESULT MainEventProcessingStarted(IMessage*) override { return S_OK; }
  HRESULT MainEventUploadTranslationError(IMAPIFolder*, IMessage*, HRESULT) override { return S_OK; }
  HRESULT MainEventUploadSkipped(IMAPIFolder*, IMessage*) override { return S_OK; }
  HRESULT MainEventUploadSuccess(IMAPIFolder*, IMessage*, OutlookToVCalEvent*, const CalResponse*) override {
    return S_OK;
  }
  HRESULT MainEventUploadFailure(IMAPIFolder*, IMessage*, OutlookToVCalEvent*, HRESULT,
                                 const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionDeleteSuccess(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, uint32_t,
                                 const char16_t*, const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionDeleteFailure(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, uint32_t,
                                 const char16_t*, HRESULT, const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionUploadSuccess(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, const void*,
                                 const CalResponse*) override {
    return S_OK;
  }
  HRESULT ExceptionUploadFailure(IMAPIFolder*, IMessage*, const CalendarEvent*, OutlookToVCalEvent*, const void*,
                                 HRESULT, const CalResponse*) override {
    return S_OK;
  }
  HRESULT DownloadStarting(IFolderIterator*) override { return S_OK; }
  HRESULT DownloadEnding(HRESULT) override { return S_OK; }
  HRESULT FolderDownloadStarting(IMAPIFolder*) override { return S_OK; }
  HRESULT FolderDownloadEnding(IMAPIFolder*, HRESULT) override { return S_OK; }
  HRESULT EventDeleteNotice(uint32_t, IMessage*, const char16_t*) override { return S_OK; }
  HRESULT DownloadItemOverwriting(bool, bool, IMessage*) override { return S_OK; }
  HRESULT DownloadExceptionOverwriting(bool, const char16_t*, const CalendarEvent*) override { return S_OK; }
  // A null folder with S_FALSE tells the task that there is no such folder, without counting as a
  // failure.
  HRESULT GetForwardedMeetingRequestFolder(IMAPIFolder** folder) override {
    *folder = nullptr;
    return S_FALSE;
  }
  HRESULT LogCalendarDownloadSyncIssue(const char16_t*, HRESULT, const CalendarEvent*, IMessage*, bool) override {
    return S_OK;
  }
  HRESULT FatalUploadError(const CalResponse*, const char16_t*) override { return Note("FatalUploadError"); }
  HRESULT Note(const char* name) {
    calls.push_back(name);
    return S_OK;
  }

  // Starts as S_FALSE, a value no test expects, so a first cycle that never reached SyncEnding
  // would fail the comparison.
  HRESULT ending_result = S_FALSE;
  std::vector<std::string> calls;
};

// Records login and sync-disabled notices. Store, copy and update queries answer E_NOTIMPL and
// leave their outputs untouched, while marking and saving report success without doing anything.
class RecordingSyncHelper : public QuietSyncHelper {
 public:
  void NotifyLoginFailed() override { calls.push_back("NotifyLoginFailed"); }
  // The number is part of the recorded text, so a search for "NotifyLoginStatus 1" matches only a
  // notice with status 1. NotifySyncDisabled records its data type in the same way.
  HRESULT NotifyLoginStatus(uint32_t status) override {
    calls.push_back("NotifyLoginStatus " + std::to_string(status));
    return S_OK;
  }
  HRESULT GetUnderlyingMessageStore(IMsgStore**) override { return E_NOTIMPL; }
  HRESULT GetMAPISupport(IMAPISupport**) override { return E_NOTIMPL; }
  const char16_t* GetUserText() override { return u"u1@example.test"; }
  HRESULT IsUpdatedSinceLastSync(SyncNamedPropTags*, IMessage*, bool*, bool*) override { return E_NOTIMPL; }
  HRESULT MarkMessageFailedAndSave(IMessage*, const GUID*) override { return S_OK; }
  HRESULT MarkMessageCompletedAndSave(IMessage*, uint32_t, const char16_t*, const char16_t*, uint32_t,
                                      const DateTime*, const GUID*) override {
    return S_OK;
  }
  HRESULT SaveChanges(IMAPIProp*, ULONG) override { return S_OK; }
  HRESULT NotifySyncDisabled(uint32_t data_type) override {
    calls.push_back("NotifySyncDisabled " + std::to_string(data_type));
    return S_OK;
  }
  HRESULT GetCopyTargetFolder(IMAPIFolder*, IMAPIFolder**) override { return E_NOTIMPL; }
  HRESULT CopyMessage(IMessage*, IMAPIFolder*, IMessage**) override { return E_NOTIMPL; }

  std::vector<std::string> calls;
};

// Owns the store and the three doubles that tasks made by MakeTask share. Tests keep their tasks
// in local variables, so a task is gone before TearDown releases what it was built on.
class CalSyncCycleTest : public SyncHostTest {
 protected:
  void SetUp() override {
    SyncHostTest::SetUp();
    store_ = ImportStore("cycle", MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
    // A fatal failure here makes the framework skip the test body, so no test runs without a store
    // or a controller.
    ASSERT_TRUE(store_);
    controller_.Attach(new CycleController());
    controller_->folder = FolderNamed(store_.get(), "Calendar");
    listener_.Attach(new RecordingCalListener());
    helper_.Attach(new RecordingSyncHelper());
  }
  void TearDown() override {
    // The flag is set through a free function and outlives the fixture. The root folder test
    // leaves it true after its last row, and without this reset later tests would inherit it.
    SetForceClearVorlixCalendarIdsOnRemigration(false);
    task_.Release();
    // The controller holds a folder of the store, so it goes before the store does.
    controller_.Release();
    store_.Release();
    SyncHostTest::TearDown();
  }
  // Builds a new task with its own property cache and login; the event and calendar connections
  // share that login. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value. Callers therefore test the returned pointer with ASSERT_TRUE before using it.
  RefPtr<CalSyncTask> MakeTask() {
    RefPtr<NamedPropCache> cache;
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
    RefPtr<VorlixLogin> login;
    EXPECT_EQ(S_OK, MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive()));
    RefPtr<VCalConnection> events;
    EXPECT_EQ(S_OK, VCalConnection::CreateInstance(login.get(), u"cycle-test", events.Receive()));
    RefPtr<VCalendarsConnection> calendars;
    EXPECT_EQ(S_OK, VCalendarsConnection::CreateInstance(login.get(), calendars.Receive()));
    RefPtr<CalSyncTask> task;
    EXPECT_EQ(S_OK, CalSyncTask::CreateInstance(cache.get(), helper_.get(), controller_.get(), listener_.get(),
                                                events.get(), calendars.get(), u"u1@example.test", task.Receive()));
    return task;
  }
  // Looks for an exact match anywhere in the list. Neither the position nor the number of calls
  // matters, so these tests do not fix the order of calls.
  static bool Has(const std::vector<std::string>& calls, const std::string& name) {
    for (const std::string& call : calls) {
      if (call == name) return true;
    }
    return false;
  }

  RefPtr<IMsgStore> store_;
  RefPtr<CycleController> controller_;
  RefPtr<RecordingCalListener> listener_;
  RefPtr<RecordingSyncHelper> helper_;
  RefPtr<CalSyncTask> task_;
};

TEST_F(CalSyncCycleTest, CycleResultsFollowTheUploadsOutcome) {
  struct Case {
    const char* name;
    HRESULT folder_result;
    bool sync_enabled;
    bool download_enabled;
    HRESULT expected;
  };
  // A plain E_FAIL from a folder is absorbed and the cycle still answers S_OK, whereas network,
  // forbidden, denied and lost-login results come out unchanged. The disabled row also carries
  // E_FAIL, but its folder is never tested, so that value cannot affect the result.
  const Case cases[] = {
      {"one folder failing", E_FAIL, true, false, S_OK},
      {"network error", kNetworkError, true, false, kNetworkError},
      {"forbidden, retryable", kForbidden, true, false, kForbidden},
      {"denied: access lost", kDenied, true, false, kDenied},
      {"login lost", HR_LOGIN_FAILED, true, false, HR_LOGIN_FAILED},
      {"sync disabled", E_FAIL, false, false, S_OK},
      {"download without its half: dropped", S_OK, true, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_->calls.clear();
    listener_->calls.clear();
    helper_->calls.clear();
    controller_->folder_result = c.folder_result;
    controller_->sync_enabled = c.sync_enabled;
    controller_->download_enabled = c.download_enabled;
    // Each row needs a new task because a task can remember a lost login and then refuse later
    // cycles. The rows after "login lost" expect S_OK.
    RefPtr<CalSyncTask> task = MakeTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(c.expected, task->DoWork());
    EXPECT_EQ(c.expected, listener_->ending_result);
    // The configuration must be reset whatever the outcome, including the error rows and the
    // disabled one.
    EXPECT_TRUE(Has(controller_->calls, "ResetConfiguration"));
    // With sync disabled the cycle must stop before it looks at a folder, and the next two checks
    // require that both the helper and the listener are told.
    EXPECT_EQ(c.sync_enabled, Has(controller_->calls, "IsReadOnlyCalendar"));
    EXPECT_EQ(!c.sync_enabled, Has(helper_->calls, "NotifySyncDisabled 0"));
    EXPECT_EQ(!c.sync_enabled, Has(listener_->calls, "SyncDisabled"));
  }
}

TEST_F(CalSyncCycleTest, RootFolderAndForcedClearingFollowTheirConditions) {
  struct Case {
    HRESULT root_answer;
    bool remigration;
    bool flag;
    bool initialised;
    bool cleared;
  };
  // Initialising depends on root_answer alone: only S_OK leads to it. Clearing needs both the
  // re-migration and the flag, as in the last row.
  const Case cases[] = {
      {S_FALSE, false, false, false, false},
      {S_OK, false, false, true, false},
      {E_FAIL, false, true, false, false},  // the flag without a re-migration clears nothing
      {S_OK, true, true, true, true},
  };
  for (const Case& c : cases) {
    controller_->calls.clear();
    controller_->root_answer = c.root_answer;
    controller_->remigration = c.remigration;
    SetForceClearVorlixCalendarIdsOnRemigration(c.flag);
    RefPtr<CalSyncTask> task = MakeTask();
    ASSERT_TRUE(task);
    // Even the row whose root lookup fails with E_FAIL expects S_OK, so a missing root folder must
    // not end the cycle.
    EXPECT_EQ(S_OK, task->DoWork());
    EXPECT_EQ(c.initialised, Has(controller_->calls, "InitializeCalendarFolder"));
    EXPECT_EQ(c.cleared, Has(controller_->calls, "DeleteCalendarIds"));
  }
}

// One task serves all rows on purpose, because the test is about what the task remembers. The row
// with login error 7 has to stay last: login_failed() must still be false after the others, and
// the final cycle depends on it being true.
TEST_F(CalSyncCycleTest, LoginErrorSevenEndsThisAndEveryLaterCycle) {
  RefPtr<CalSyncTask> task = MakeTask();
  ASSERT_TRUE(task);
  struct Case {
    int32_t login_error;
    VDSTATUS status;
    HRESULT expected;
    const char* helper_call;
  };
  // With no login error the status decides: a bad request still gives S_OK, since it concerns one
  // request, while denied gives kDenied. The rows with a login error all carry VDSTATUS_OK, so
  // their failures come from the login error alone. Of these, 12 sends a status notice, 3 sends
  // none that is checked, and only 7 marks the task as failed.
  const Case cases[] = {
      {0, VDSTATUS_OK, S_OK, nullptr},
      {0, VDSTATUS_BAD_REQUEST, S_OK, nullptr},
      {0, VDSTATUS_DENIED, kDenied, nullptr},
      {12, VDSTATUS_OK, HR_LOGIN_FAILED, "NotifyLoginStatus 1"},
      {3, VDSTATUS_OK, HR_LOGIN_FAILED, nullptr},
      {10, VDSTATUS_OK, kNetworkError, nullptr},  // the token endpoint unreachable: retried, not lost
      {7, VDSTATUS_OK, HR_LOGIN_FAILED, "NotifyLoginFailed"},
  };
  for (const Case& c : cases) {
    helper_->calls.clear();
    EXPECT_EQ(c.expected, task->GetResponseHresult(c.login_error, c.status)) << c.login_error;
    // The && keeps a null name away from Has, whose std::string parameter cannot be built from a
    // null pointer.
    EXPECT_EQ(c.helper_call != nullptr, c.helper_call != nullptr && Has(helper_->calls, c.helper_call));
    EXPECT_EQ(c.login_error == 7, task->login_failed()) << c.login_error;
  }
  // The next cycle ends at once, before the listener or the configuration.
  listener_->calls.clear();
  controller_->calls.clear();
  EXPECT_EQ(HR_LOGIN_FAILED, task->DoWork());
  EXPECT_FALSE(Has(listener_->calls, "SyncStarting"));
  EXPECT_FALSE(Has(controller_->calls, "LoadConfiguration"));
  // The early end skips the start notice but not the closing steps: the configuration is reset and
  // SyncEnding still receives the result. This is the first DoWork of the test, so ending_result
  // can only come from it.
  EXPECT_TRUE(Has(controller_->calls, "ResetConfiguration"));
  EXPECT_EQ(HR_LOGIN_FAILED, listener_->ending_result);
}

TEST_F(CalSyncCycleTest, RetryPlanAsksForRetriesOnlyOnTransientStatuses) {
  RefPtr<CalSyncTask> task = MakeTask();
  ASSERT_TRUE(task);
  for (VDSTATUS status = VDSTATUS_OK; status <= VDSTATUS_DENIED_FOR_RESOURCE; ++status) {
    OwnedPtr<VCalConnection::ResponseData> response = Response(status);
    // Starts as true so that a status that is not transient passes only if the task writes false
    // itself.
    bool retry = true;
    // The return value says whether the question could be answered; the decision is in retry. A
    // refused status such as VDSTATUS_DENIED therefore still returns S_OK, with retry false.
    EXPECT_EQ(S_OK, task->ShouldRetryUpload(S_OK, response.get(), &retry));
    const bool transient = status == VDSTATUS_FORBIDDEN || status == VDSTATUS_SERVER_ERROR ||
                           status == VDSTATUS_INTERNAL_SERVER_ERROR || status == VDSTATUS_SERVICE_UNAVAIL;
    EXPECT_EQ(transient, retry) << status;
  }
  bool retry = false;
  // A failed send has no response, so null is accepted here and the HRESULT decides. The network
  // error is turned into S_OK with retry set, while E_FAIL is handed back and clears the true left
  // by this call.
  EXPECT_EQ(S_OK, task->ShouldRetryUpload(kNetworkError, nullptr, &retry));
  EXPECT_TRUE(retry);
  EXPECT_EQ(E_FAIL, task->ShouldRetryUpload(E_FAIL, nullptr, &retry));
  EXPECT_FALSE(retry);
  // Success without a response is a contradiction, reported as HR_INVALID_STATE rather than as a
  // retry. A null output pointer is refused as a bad argument.
  EXPECT_EQ(HR_INVALID_STATE, task->ShouldRetryUpload(S_OK, nullptr, &retry));
  EXPECT_EQ(E_INVALIDARG, task->ShouldRetryUpload(S_OK, nullptr, nullptr));
}

TEST_F(CalSyncCycleTest, NullArgumentsAreRefusedBeforeAnythingIsSent) {
  RefPtr<CalSyncTask> task = MakeTask();
  ASSERT_TRUE(task);
  // Taken after MakeTask, so requests made while building the task do not count. The comparison at
  // the end then shows that the refusals happened locally, before a request went out.
  const size_t before = cloud_.RequestCount();
  OwnedPtr<VCalConnection::ResponseData> response;
  bool conflict = false;
  CoTaskMemStringW id;
  const GUID guid{};
  EXPECT_EQ(E_INVALIDARG, task->UploadAllChangesInFolder(nullptr));
  EXPECT_EQ(E_INVALIDARG, task->UploadChangesInFolder(controller_->folder.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, task->UploadCalendarEventWithExceptions(controller_->folder.get(), nullptr, &guid,
                                                                  &conflict, &response));
  EXPECT_EQ(E_INVALIDARG, task->UploadNewCalendar(nullptr, id.Receive()));
  EXPECT_EQ(E_INVALIDARG, task->UploadDeletesInFolder(nullptr, &guid));
  EXPECT_EQ(E_INVALIDARG, task->GetEventIdFromICalUid(controller_->folder.get(), u"", id.Receive()));
  EXPECT_EQ(E_INVALIDARG, task->CreateCalendarEvent(controller_->folder.get(), nullptr, &response));
  EXPECT_EQ(E_INVALIDARG, task->DeleteCalendarEvent(nullptr, controller_->folder.get(), u"id", u"", &guid));
  EXPECT_EQ(E_INVALIDARG, task->DeleteCalendarEvent(nullptr, nullptr, u"", nullptr, nullptr));
  // Starts null and must still be null after the refused creation, so a caller is not left with a
  // half-made task.
  CalSyncTask* none = nullptr;
  EXPECT_EQ(E_INVALIDARG, CalSyncTask::CreateInstance(nullptr, helper_.get(), controller_.get(), listener_.get(),
                                                      nullptr, nullptr, u"", &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(before, cloud_.RequestCount());
}

}  // namespace
}  // namespace synchost
