// The download cycle over a local store and the fake cloud's calendar API:
// paging and the sync info, the controller's action bits, failures of one
// calendar or of the calendar list, the local folders of service calendars
// and bad input.
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "fakes/cloud/fake_cloud_paging.h"
#include "fakes/cloud/fake_cloud_route_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "sync/calendar/calendar_sync_cache.h"
#include "utilities/date_time.h"

namespace synchost {
namespace {

constexpr char kTeam[] = "team-calendar@group.example.org";
// The result a cycle ends with once a 502 answer for the calendar list is no longer held back.
constexpr HRESULT kServerErrorStatus = MakeHresult(0x80041196);

// An event at a fixed hour, so that tests differ in the summary alone. The extra text is put in
// unchanged after the end time, so it has to start with a comma, as in ", \"status\":
// \"cancelled\"". The summary is not escaped and must not contain quotes.
std::string Timed(const std::string& summary, const std::string& extra = "") {
  return "{\"summary\": \"" + summary +
         "\", \"start\": {\"dateTime\": \"2026-03-02T09:00:00Z\"}, \"end\": {\"dateTime\": \"2026-03-02T10:00:00Z\"}" +
         extra + "}";
}

// Runs the download task on a local mailbox against the fake calendar service, with the pauses,
// the stopwatch and the service's clock under the test's control.
class DownloadCycleTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // The fake's time stands still (the tokens it grants need it near the
    // real time).
    now_ = static_cast<int64_t>(std::time(nullptr));
    cloud_.SetClock([this] { return now_; });
  }

  // The primary "Calendar" folder, and the folders of the document after it.
  void PrepareFolders(const std::string& more_folders = "", const std::string& before = "") {
    // Folders given as "before" come ahead of "Calendar" in the document, which lets a test decide
    // what the walk meets first.
    std::string folders = before.empty() ? "" : before + ",";
    folders += FolderDoc("Calendar", "IPF.Appointment", "");
    if (!more_folders.empty()) folders += "," + more_folders;
    Prepare(MailboxDoc("Mailbox", folders));
    // Records the length of each pause instead of waiting. The paging test alone would otherwise
    // sleep 312 times 100 ms, over half a minute.
    task_->SetSleeper([this](uint32_t ms) {
      pauses_.push_back(ms);
      return S_OK;
    });
    // Every reading is 7.3 s after the one before: each first request
    // takes 7 whole seconds.
    task_->SetStopwatch([this] { return static_cast<int64_t>(++stopwatch_calls_) * 7300; });
  }
  // "Team" tied to a secondary calendar of the user.
  void AddTeam(const std::string& subfolders = "") {
    PrepareFolders(FolderDoc("Team", "IPF.Appointment", "", subfolders));
    calendar_->AddCalendar(calendar_id(), kTeam, "Team", "owner");
    team_ = FolderNamed(store_.get(), "Team");
    ASSERT_TRUE(team_);
    ASSERT_EQ(S_OK, controller_->InitializeCalendarFolder(team_.get(), Utf8ToUtf16(kTeam).c_str()));
  }
  // An empty string stands for "no sync info stored", which is the state before a folder's first
  // complete download.
  std::string SyncInfo(IMAPIFolder* folder) {
    bool found = false;
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, controller_->GetFolderSyncInfo(folder, &found, text.Receive()));
    return found ? Utf16ToUtf8(text.get()) : std::string();
  }
  // The info a pass stores: the server time less the whole seconds the
  // first request took and 5 seconds.
  static std::string InfoFor(int64_t server_seconds, int64_t elapsed_ms) {
    DateTime time;
    // Goes through the text form of the Date header, as the value does when it comes from an
    // answer, and ends in the form the sync info is stored in, so that the two strings can be
    // compared directly.
    EXPECT_EQ(S_OK, time.SetRFC850(Utf8ToUtf16(fake_cloud::HttpDate(server_seconds - elapsed_ms / 1000 - 5)).c_str()));
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, time.GetRFC3339(&text));
    return Utf16ToUtf8(text.get());
  }
  std::vector<std::string> Subjects(IMAPIFolder* folder) {
    std::vector<std::string> subjects;
    for (const RefPtr<IMessage>& item : Messages(folder)) {
      CoTaskMemStringW subject;
      EXPECT_EQ(S_OK, GetPropertyString(item.get(), PR_SUBJECT_W, subject.Receive()));
      subjects.push_back(Utf16ToUtf8(subject.get()));
    }
    return subjects;
  }
  // Brings the folder back to the state before its first download. Without clearing the sync info
  // as well, the next case would ask for changes only, and info left by an earlier case would look
  // like its own.
  void ClearFolder(IMAPIFolder* folder) {
    for (const RefPtr<IMessage>& item : Messages(folder)) {
      ASSERT_EQ(S_OK, DeleteMessageFromFolder(false, item.get(), folder));
    }
    ASSERT_EQ(S_OK, controller_->ClearFolderSyncInfo(folder));
  }
  std::string Json(const std::string& event_id) { return calendar_->EventJson(calendar_id(), event_id); }

  void ExpectOnlyTeamDownloaded(const fake_cloud::Response& answer, int login_failures, int network_errors);

  RefPtr<IMAPIFolder> team_;
  std::vector<uint32_t> pauses_;
  // Keeps counting over all passes of a test; what matters is the difference between two readings,
  // not their value.
  int stopwatch_calls_ = 0;
  int64_t now_ = 0;
};

TEST_F(DownloadCycleTest, TwoThousandFiveHundredChangesComeInThreePages) {
  // Three pages of 2,500 events traced frame by frame cost many times the
  // paging under test; the information lines read below, the errors and the
  // warnings are traced still.
  trace_.Stop();
  ASSERT_TRUE(trace_.Start(folder_.path(), kTraceLevelsWithoutFrames));
  // Comes after the restart of the trace, so that setting up the mailbox is not traced frame by
  // frame either.
  PrepareFolders();
  // Cancelled events without items: each is handled and leaves nothing.
  for (int i = 0; i < 2500; ++i) calendar_->AddEvent(calendar_id(), Timed("gone " + std::to_string(i), ", \"status\": \"cancelled\""));
  // Drops what the setup may have logged, so that the count below covers the cycle alone.
  cloud_.ClearRequests();
  // Starts as true, so the call has to say itself that no further walk is needed.
  bool again = true;
  ASSERT_EQ(S_OK, task_->DownloadChanges(&again));
  EXPECT_FALSE(again);
  const std::vector<std::string> queries = EventQueries();
  ASSERT_EQ(3u, queries.size());
  // The page size is asked for by the client: 2500 events at 1000 a page make pages of 1000, 1000
  // and 500.
  EXPECT_NE(std::string::npos, queries[0].find("maxResults=1000"));
  // There is no sync info yet, so the first download asks for everything rather than for changes.
  EXPECT_EQ(std::string::npos, queries[0].find("updatedMin"));
  // Each page handed over whole.
  EXPECT_EQ((std::vector<uint32_t>{1000, 1000, 500}), helper_->page_totals);
  // Progress moves on for cancelled events too, so the total reaches 2500 although no item is
  // created.
  EXPECT_EQ(2500u, helper_->advanced);
  EXPECT_EQ(1u, Traced("Successfully translated 500 events (feed total 500)"));
  // A pause after every 8th event of each page: 125, 125 and 62.
  EXPECT_EQ(312u, pauses_.size());
  for (uint32_t ms : pauses_) EXPECT_EQ(100u, ms);
  // The first page's Date less 7 s for its request and the 5 s margin.
  EXPECT_EQ(InfoFor(now_, 7300), SyncInfo(folder_cal_.get()));
  EXPECT_EQ((std::vector<HRESULT>{S_OK}), listener_->download_endings);
  // The next cycle asks for changes since then.
  cloud_.ClearRequests();
  // Runs on the info stored by the cycle before, without any other preparation.
  ASSERT_EQ(S_OK, task_->DownloadChanges(&again));
  ASSERT_FALSE(EventQueries().empty());
  EXPECT_NE(std::string::npos, EventQueries()[0].find("updatedMin="));
}

TEST_F(DownloadCycleTest, ScriptedPagesAndTheirChecks) {
  PrepareFolders();
  // The three events also exist in the fake's own calendar. Once the scripted pages are used up,
  // further requests are answered from there.
  const std::string e0 = calendar_->AddEvent(calendar_id(), Timed("first"));
  const std::string e1 = calendar_->AddEvent(calendar_id(), Timed("second"));
  const std::string e2 = calendar_->AddEvent(calendar_id(), Timed("third"));
  struct Page {
    std::vector<std::string> events;
    std::string next;
  };
  // The number of requests includes those the fake answers itself after the scripted pages, so it
  // can be larger than the number of pages listed.
  struct Case {
    const char* name;
    std::vector<Page> scripted;  // the real query answers after these
    HRESULT expected;
    size_t requests;
    std::vector<std::string> subjects;
    bool info_stored;
  };
  const std::string t1 = fake_cloud::PageToken(1);
  // The token for 2 makes the fake continue at its third event. In the first case the third
  // request therefore brings "third", and "second" is not seen at all.
  const std::string t2 = fake_cloud::PageToken(2);
  // An event id at the end of one page and again at the start of the next means the listing
  // shifted between requests. A second pass then starts from the beginning. In the third case the
  // fake answers it with all three events. In the last case it is spoilt as well and ends in
  // S_FALSE. The repeating page is not taken over, which is why "third" is missing there.
  const Case cases[] = {
      // An empty page in the middle keeps the last id: the walk goes on.
      {"empty middle page", {{{e0}, t1}, {{}, t2}}, S_OK, 3, {"first", "third"}, true},
      {"last page empty", {{{e0, e1}, t1}, {{}, ""}}, S_OK, 2, {"first", "second"}, true},
      // The second page repeats the first page's last event: one more pass.
      {"repeated id, second pass clean", {{{e0, e1}, t1}, {{e1, e2}, ""}}, S_OK, 3,
       {"first", "second", "third"}, true},
      // The second pass repeats it too: its result is final.
      {"repeated id twice", {{{e0, e1}, t1}, {{e1, e2}, ""}, {{e0, e1}, t1}, {{e1, e2}, ""}}, S_FALSE, 4,
       {"first", "second"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the items and the info of the case before have to go first.
    ClearFolder(folder_cal_.get());
    cloud_.ClearRequests();
    for (const Page& page : c.scripted) {
      std::vector<std::string> bodies;
      for (const std::string& id : page.events) bodies.push_back(Json(id));
      // The answers are used up in the order they are queued, one per request, so a second pass
      // goes on with the third scripted page.
      cloud_.Script("GET", EventsPath(), PageAnswer(bodies, page.next));
    }
    bool deleted = true;
    // Calls the download of a single folder directly, so the result of the pass is visible without
    // the cycle around it.
    EXPECT_EQ(c.expected, task_->DownloadCalendar(folder_cal_.get(), &deleted));
    EXPECT_FALSE(deleted);
    EXPECT_EQ(c.requests, EventQueries().size());
    std::vector<std::string> subjects = Subjects(folder_cal_.get());
    // Both sides are sorted because the case is about which events arrive, not about their order
    // in the folder.
    std::sort(subjects.begin(), subjects.end());
    std::vector<std::string> expected_subjects = c.subjects;
    std::sort(expected_subjects.begin(), expected_subjects.end());
    EXPECT_EQ(expected_subjects, subjects);
    // Info is stored only for a pass that was complete. After S_FALSE it stays empty, so a later
    // cycle asks for everything again instead of skipping what was missed.
    EXPECT_EQ(c.info_stored, !SyncInfo(folder_cal_.get()).empty());
  }
}

TEST_F(DownloadCycleTest, PurgeBitWinsOverTheDeleteBit) {
  PrepareFolders();
  SBinaryPtr folder_id;
  // The entry id is saved before the cycle, because afterwards the folder can no longer be looked
  // up to get it.
  ASSERT_EQ(S_OK, GetPropertyBinary(folder_cal_.get(), PR_ENTRYID, &folder_id));
  // Both bits are set in one answer of the controller, so the task has to choose between them.
  controller_->actions[calendar_id()] = {kCalDownloadPurge | kCalDownloadDeleteFolder};
  bool again = true;
  ASSERT_EQ(S_OK, task_->DownloadChanges(&again));
  // Only the purge ran: the default calendar folder and its entry id are
  // gone and the calendar sync is disabled; no folder deletion asks for a
  // second walk.
  EXPECT_FALSE(again);
  RefPtr<IMAPIFolder> reopened;
  ULONG type = 0;
  EXPECT_TRUE(FAILED(store_->OpenEntry(folder_id.cb, reinterpret_cast<ENTRYID*>(folder_id.lpb), nullptr, 0, &type,
                                       reinterpret_cast<IUnknown**>(reopened.Receive()))));
  RefPtr<IMAPIFolder> by_entry_id;
  // The store's pointer to its default calendar has to go along with the folder; otherwise the
  // lookup would still lead to a deleted entry.
  EXPECT_TRUE(FAILED(GetRootFolderForTypeFromStore(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, by_entry_id.Receive())));
  EXPECT_EQ(1, helper_->sync_disabled);
  EXPECT_EQ(1u, Traced("Permission for user " + calendar_id() + " removed"));
}

TEST_F(DownloadCycleTest, ClearAndResyncBitsStartAgainWithoutUpdatedMin) {
  PrepareFolders();
  calendar_->AddEvent(calendar_id(), Timed("kept"));
  DateTime earlier;
  ASSERT_EQ(S_OK, earlier.SetRFC850(u"Thu, 01 Jan 2026 00:00:00 GMT"));
  // Gives the folder an earlier download to start from, without which the first query would have
  // no updatedMin either and the two passes would look alike.
  ASSERT_EQ(S_OK, controller_->SetFolderSyncInfo(folder_cal_.get(), &earlier));
  // The two bits belong together here: one drops the stored info, the other asks for a second
  // pass. That pass then finds no info and fetches everything.
  controller_->actions[calendar_id()] = {kCalDownloadClearSyncInfo | kCalDownloadAgain};
  cloud_.ClearRequests();
  bool deleted = true;
  ASSERT_EQ(S_OK, task_->DownloadCalendar(folder_cal_.get(), &deleted));
  const std::vector<std::string> queries = EventQueries();
  ASSERT_EQ(2u, queries.size());
  // The controller's bits take effect after the first pass, which therefore still uses the old
  // info.
  EXPECT_NE(std::string::npos, queries[0].find("updatedMin="));
  EXPECT_EQ(std::string::npos, queries[1].find("updatedMin"));
  // The folder holds the event once after two passes, so a full second download does not double
  // the items.
  EXPECT_EQ((std::vector<std::string>{"kept"}), Subjects(folder_cal_.get()));
  // The cleared info is replaced by that of the second pass, not by the date set above.
  EXPECT_EQ(InfoFor(now_, 7300), SyncInfo(folder_cal_.get()));
}

TEST_F(DownloadCycleTest, FailingCalendarListIsReportedOnTheFourthCycleOnly) {
  PrepareFolders();
  // The calendar list is asked for only when several calendars are synced, so without this the
  // scripted answers would not be used.
  controller_->multiple_calendars = true;
  calendar_->AddEvent(calendar_id(), Timed("downloaded"));
  // Four failures are queued, one for each of the first four cycles. The fifth cycle gets the
  // fake's real list.
  cloud_.Script("GET", "/calendar/v3/users/me/calendarList",
                fake_cloud::Response::Status(502, "{\"error\": {\"code\": 502}}"), 4);
  std::vector<HRESULT> results;
  for (int cycle = 0; cycle < 5; ++cycle) {
    bool again = false;
    results.push_back(task_->DownloadChanges(&again));
  }
  // The first three failures in a row are held back as S_OK, the fourth is passed on, and the
  // fifth cycle succeeds because the list can be read again.
  const std::vector<HRESULT> expected{S_OK, S_OK, S_OK, kServerErrorStatus, S_OK};
  EXPECT_EQ(expected, results);
  // The listener is told the same as the caller, so the held-back failures do not reach it either.
  EXPECT_EQ(expected, listener_->download_endings);
  // The tied folder was downloaded in every cycle; the list only counted
  // as downloaded in the last.
  EXPECT_EQ(5u, EventQueries().size());
  EXPECT_EQ(1, controller_->calendar_list_downloads);
  // Five downloads of the same calendar leave one item.
  EXPECT_EQ((std::vector<std::string>{"downloaded"}), Subjects(folder_cal_.get()));
}

TEST_F(DownloadCycleTest, LoginErrorSevenOnAFirstPageEndsThatPassAndLaterCycles) {
  AddTeam();
  calendar_->AddEvent(calendar_id(), Timed("primary"));
  calendar_->AddEvent(kTeam, Timed("team"));
  // The error hits just the path of the primary calendar's events; the requests for "Team" are
  // answered as usual.
  login_->Arm(EventsPath(), 7);
  bool again = false;
  // The cycle as a whole still succeeds. The failure shows in the task's flag and in the report to
  // the helper.
  EXPECT_EQ(S_OK, task_->DownloadChanges(&again));
  EXPECT_TRUE(task_->login_failed());
  EXPECT_EQ(1, helper_->login_failures);
  // That pass ended with S_FALSE; the other folder was downloaded.
  EXPECT_EQ(std::vector<HRESULT>({S_FALSE, S_OK}), helper_->ended);
  EXPECT_TRUE(Subjects(folder_cal_.get()).empty());
  EXPECT_EQ((std::vector<std::string>{"team"}), Subjects(team_.get()));
  // No info is stored for the pass that broke off, so its events are not skipped later on.
  EXPECT_TRUE(SyncInfo(folder_cal_.get()).empty());
  EXPECT_FALSE(SyncInfo(team_.get()).empty());
  // Once set, the flag stops each later run with the login error. The second call shows that the
  // first did not reset it.
  EXPECT_EQ(HR_LOGIN_FAILED, task_->DoWork());
  EXPECT_EQ(HR_LOGIN_FAILED, task_->DoWork());
}

// Every request of the primary calendar's events gets the answer; the
// other calendar is downloaded and the failure goes to the helper.
void DownloadCycleTest::ExpectOnlyTeamDownloaded(const fake_cloud::Response& answer, int login_failures,
                                                 int network_errors) {
  AddTeam();
  calendar_->AddEvent(kTeam, Timed("team"));
  // Ten answers are queued so that repeated attempts within the pass meet the same failure and
  // none falls through to the fake's real calendar.
  cloud_.Script("GET", EventsPath(), answer, 10);
  bool again = false;
  EXPECT_EQ(S_OK, task_->DownloadChanges(&again));
  EXPECT_EQ(login_failures, helper_->login_failures);
  EXPECT_EQ(network_errors, helper_->network_errors);
  // Both passes end with S_OK, in contrast to the login error above, whose pass ends with S_FALSE.
  // The failed folder is told apart by the helper's counters and by its missing sync info.
  EXPECT_EQ(std::vector<HRESULT>({S_OK, S_OK}), helper_->ended);
  EXPECT_EQ((std::vector<std::string>{"team"}), Subjects(team_.get()));
  EXPECT_TRUE(SyncInfo(folder_cal_.get()).empty());
  EXPECT_FALSE(SyncInfo(team_.get()).empty());
}

TEST_F(DownloadCycleTest, DeniedOnOneCalendarIsReportedAndTheOthersDownloaded) {
  // A 401 from the service counts as a login failure, not as a network error.
  ExpectOnlyTeamDownloaded(fake_cloud::Response::Status(401, "{\"error\": {\"code\": 401}}"), 1, 0);
}

TEST_F(DownloadCycleTest, NetworkErrorOnOneCalendarIsReportedAndTheOthersDownloaded) {
  fake_cloud::Response dropped = fake_cloud::Response::Status(200);
  // The connection is closed before anything is sent, so the status 200 does not reach the client.
  dropped.close_without_answer = true;
  ExpectOnlyTeamDownloaded(dropped, 0, 1);
}

TEST_F(DownloadCycleTest, AFirstFolderWithoutCalendarIdIsSkipped) {
  calendar_->AddCalendar(calendar_id(), kTeam, "Team", "owner");
  // Places "Untied" ahead of the default calendar, so the walk meets it first. AddTeam has no way
  // to do that, which is why its steps are written out here.
  PrepareFolders(FolderDoc("Team", "IPF.Appointment", ""), FolderDoc("Untied", "IPF.Appointment", ""));
  team_ = FolderNamed(store_.get(), "Team");
  ASSERT_EQ(S_OK, controller_->InitializeCalendarFolder(team_.get(), Utf8ToUtf16(kTeam).c_str()));
  // Makes the controller hand out the folder without an id as well, so that the task has to deal
  // with it.
  controller_->include_untied_folders = true;
  calendar_->AddEvent(calendar_id(), Timed("primary"));
  calendar_->AddEvent(kTeam, Timed("team"));
  bool again = false;
  EXPECT_EQ(S_OK, task_->DownloadChanges(&again));
  EXPECT_EQ(1u, Traced("Skipping a download folder without calendar id."));
  // Both folders after the skipped one are downloaded, so a missing id does not end the walk.
  EXPECT_EQ((std::vector<std::string>{"primary"}), Subjects(folder_cal_.get()));
  EXPECT_EQ((std::vector<std::string>{"team"}), Subjects(team_.get()));
}

TEST_F(DownloadCycleTest, DeletedCalendarFolderLeavesItsSubfoldersToTheParent) {
  AddTeam(FolderDoc("Team child", "IPF.Appointment", ""));
  // The controller asks for the deletion of "Team" by the calendar's id, not by the folder's name.
  controller_->actions[kTeam] = {kCalDownloadDeleteFolder};
  bool again = false;
  EXPECT_EQ(S_OK, task_->DownloadChanges(&again));
  // Deleting a folder changes the tree being walked, so the caller is told to start another walk.
  EXPECT_TRUE(again);
  EXPECT_FALSE(HasFolder("Team"));
  EXPECT_TRUE(HasFolder("Team child"));
}

TEST_F(DownloadCycleTest, TheCycleWalksTheFoldersAgainAfterAFolderWasDeleted) {
  AddTeam();
  calendar_->AddEvent(calendar_id(), Timed("primary"));
  controller_->actions[kTeam] = {kCalDownloadDeleteFolder};
  cloud_.ClearRequests();
  // DoWork acts on the request for another walk itself, unlike DownloadChanges, which hands it
  // back to the caller.
  EXPECT_EQ(S_OK, task_->DoWork());
  EXPECT_FALSE(HasFolder("Team"));
  // The first walk ended at the deleted folder; the second walked the rest.
  EXPECT_EQ(2u, EventQueries().size());
  EXPECT_EQ(1u, EventQueries(kTeam).size());
  // The second download of the primary calendar does not add the event again.
  EXPECT_EQ((std::vector<std::string>{"primary"}), Subjects(folder_cal_.get()));
  // Each walk reports its own end to the listener, so one run of DoWork can give more than one.
  EXPECT_EQ(2u, listener_->download_endings.size());
}

TEST_F(DownloadCycleTest, ServiceCalendarsGetTiedLocalFoldersAndCacheItems) {
  PrepareFolders();
  controller_->multiple_calendars = true;
  // The name holds characters that are replaced in the folder's name. The three roles cover full,
  // read-only and free-busy access.
  calendar_->AddCalendar(calendar_id(), "projects@group.example.org", "Projects/2024^Q1", "owner");
  calendar_->AddCalendar(calendar_id(), "shared@group.example.org", "Shared", "reader");
  calendar_->AddCalendar(calendar_id(), "busy@group.example.org", "Busy", "freeBusyReader");
  calendar_->AddEvent("projects@group.example.org", Timed("kick-off"));
  bool again = false;
  ASSERT_EQ(S_OK, task_->DownloadChanges(&again));
  struct Expected {
    const char* folder;
    const char* calendar;
    uint32_t level;
  };
  // The folder name is the cleaned calendar name, with a suffix that depends on the role: none for
  // an owner, one for a reader and another for free-busy. The two restricted roles share level 2,
  // so the suffix alone tells them apart.
  const Expected expected[] = {
      {"Projects 2024 Q1", "projects@group.example.org", 1},
      {"Shared (Read Only)", "shared@group.example.org", 2},
      {"Busy (Free-Busy)", "busy@group.example.org", 2},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.folder);
    RefPtr<IMAPIFolder> folder = FolderNamed(store_.get(), e.folder);
    ASSERT_TRUE(folder);
    bool found = false;
    CoTaskMemStringW id;
    // The id has to be on the folder itself, because later cycles find the calendar through it and
    // not through the name.
    ASSERT_EQ(S_OK, controller_->GetCalendarId(folder.get(), &found, id.Receive()));
    EXPECT_TRUE(found);
    EXPECT_EQ(e.calendar, Utf16ToUtf8(id.get()));
    EXPECT_EQ(e.level, controller_->access_levels[e.folder]);
  }
  // The new tied folder was downloaded in the same cycle.
  EXPECT_EQ((std::vector<std::string>{"kick-off"}), Subjects(FolderNamed(store_.get(), "Projects 2024 Q1").get()));
  // One cache item per listed calendar, of the cache's class.
  RefPtr<CalendarSyncCache> cache;
  ASSERT_EQ(S_OK, controller_->TryGetCalendarSyncCache(cache.Receive()));
  RefPtr<IMessageIterator> items;
  ASSERT_EQ(S_OK, cache->CreateCacheIterator(items.Receive()));
  size_t count = 0;
  bool has = false;
  // Stops at the end or at a failed step; in the latter case the count below comes out too small.
  while (SUCCEEDED(items->MoveNext(&has)) && has) {
    RefPtr<IMessage> item;
    ASSERT_EQ(S_OK, items->GetCurrent(false, item.Receive()));
    CoTaskMemStringW message_class;
    ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_MESSAGE_CLASS_W, message_class.Receive()));
    EXPECT_EQ("IPM.Vorlix.VCalSyncInfo", Utf16ToUtf8(message_class.get()));
    ++count;
  }
  // Compares with the fake's own list of the user's calendars, so the check stays right if the
  // fixture adds more.
  EXPECT_EQ(calendar_->CalendarIdsOf(calendar_id()).size(), count);
}

TEST_F(DownloadCycleTest, UnparsableEventIsReportedAndThePageGoesOn) {
  PrepareFolders();
  const std::string good = calendar_->AddEvent(calendar_id(), Timed("good"));
  // Valid JSON with an id and a status, but with a start time that cannot be read. The fault
  // therefore lies in one event and not in the page.
  const std::string bad =
      "{\"kind\": \"calendar#event\", \"id\": \"bad1\", \"etag\": \"\\\"1\\\"\", \"status\": \"confirmed\", "
      "\"updated\": \"2026-03-10T11:00:00.000Z\", \"start\": {\"dateTime\": \"not a time\"}, "
      "\"end\": {\"dateTime\": \"2026-03-02T10:00:00Z\"}}";
  // The bad event comes first, so the good one arrives only if the page is read on after the
  // failure.
  cloud_.Script("GET", EventsPath(), PageAnswer({bad, Json(good)}, ""));
  bool deleted = false;
  EXPECT_EQ(S_OK, task_->DownloadCalendar(folder_cal_.get(), &deleted));
  // Has to stop the test here, since the lines below read the first entry.
  ASSERT_FALSE(listener_->issues.empty());
  EXPECT_EQ("bad1", listener_->issues[0].event_id);
  EXPECT_TRUE(FAILED(listener_->issues[0].result));
  EXPECT_FALSE(listener_->issues[0].looked_up);
  EXPECT_EQ((std::vector<std::string>{"good"}), Subjects(folder_cal_.get()));
  // The sync info moves on in spite of the bad event: one event that cannot be read does not hold
  // the whole folder back.
  EXPECT_EQ(InfoFor(now_, 7300), SyncInfo(folder_cal_.get()));
}

TEST_F(DownloadCycleTest, APageWithoutAServerDateFailsThePassAndKeepsTheInfo) {
  PrepareFolders();
  DateTime earlier;
  ASSERT_EQ(S_OK, earlier.SetRFC850(u"Thu, 01 Jan 2026 00:00:00 GMT"));
  ASSERT_EQ(S_OK, controller_->SetFolderSyncInfo(folder_cal_.get(), &earlier));
  // Kept as text before the pass, to compare with what is stored after it.
  const std::string before = SyncInfo(folder_cal_.get());
  // The last argument leaves the server's date out of the answer; the page is otherwise complete
  // and holds a valid event.
  cloud_.Script("GET", EventsPath(), PageAnswer({Json(calendar_->AddEvent(calendar_id(), Timed("e")))}, "", false));
  bool deleted = false;
  EXPECT_TRUE(FAILED(task_->DownloadCalendar(folder_cal_.get(), &deleted)));

  // The new info is worked out from the server's date, so without one there is nothing to store.
  // Keeping the old value means that the next cycle asks again from the same point.
  EXPECT_EQ(before, SyncInfo(folder_cal_.get()));
}

TEST_F(DownloadCycleTest, MissingArgumentsAreRefused) {
  PrepareFolders();
  bool flag = false;
  RefPtr<IMAPIFolder> out;
  // Even a call refused for its argument is reported to the listener as an ended download, and
  // just once.
  EXPECT_EQ(E_INVALIDARG, task_->DownloadChanges(nullptr));
  EXPECT_EQ((std::vector<HRESULT>{E_INVALIDARG}), listener_->download_endings);
  // From here on each call has a single bad argument and valid ones in all other places, so a
  // refusal can be traced to that argument.
  EXPECT_EQ(E_INVALIDARG, task_->DownloadCalendar(nullptr, &flag));
  EXPECT_EQ(E_INVALIDARG, task_->DownloadCalendar(folder_cal_.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, task_->TryDownloadChanges(nullptr, &flag, &flag));
  EXPECT_EQ(E_INVALIDARG, task_->TryDownloadChanges(folder_cal_.get(), nullptr, &flag));
  EXPECT_EQ(E_INVALIDARG, task_->TryDownloadChanges(folder_cal_.get(), &flag, nullptr));
  EXPECT_EQ(E_INVALIDARG, task_->UpdateCalendarFolder(true, nullptr));
  EXPECT_EQ(E_INVALIDARG, task_->CreateCalendarFolder(nullptr, u"t", u"id", out.Receive()));
  // An empty calendar id is refused like a missing one, since a folder created with it would not
  // be tied to any calendar.
  EXPECT_EQ(E_INVALIDARG, task_->CreateCalendarFolder(folder_cal_.get(), u"t", u"", out.Receive()));
  EXPECT_EQ(E_INVALIDARG, task_->CreateCalendarFolder(folder_cal_.get(), nullptr, u"id", out.Receive()));
  EXPECT_EQ(E_INVALIDARG, task_->CreateCalendarFolder(folder_cal_.get(), u"t", u"id", nullptr));
  // An empty feed is enough, because the calls are refused for their other arguments.
  CalendarFeed feed;
  EXPECT_EQ(E_INVALIDARG, task_->HandleEvents(u"", folder_cal_.get(), &feed, false, &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->HandleEvents(u"Calendar", nullptr, &feed, false, &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->HandleEvents(u"Calendar", folder_cal_.get(), nullptr, false, &kThisRun));
  EXPECT_EQ(E_INVALIDARG, task_->HandleEvents(u"Calendar", folder_cal_.get(), &feed, false, nullptr));
}

}  // namespace
}  // namespace synchost
