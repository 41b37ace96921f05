/*
 * Builds the JSON that stands for the calendar service's events and pages, sets up a sync task
 * over an imported store, and reads back what the task did. SetUp registers the user with the fake
 * cloud, and a test then calls Prepare, which fills the store, controller, helper, listener, login
 * and task that the other methods share. Events reach the task either directly through HandleEvent
 * or as answers of the fake cloud, whose request log the query and counting methods search.
 * TearDown lets go of it all, the task first.
 */
#include "calsync/download_fixture.h"

#include "fakes/cloud/fake_cloud_route_support.h"

#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"

namespace synchost {

// json_value goes in as it is, so a text needs its own quotes: pass "\"abc\"" for a string but "5"
// for a number. Name and type are quoted here but not escaped.
std::string OwnProp(const std::string& name, const std::string& type, const std::string& json_value) {
  return "{\"guid\": \"{56DF58C7-9CB7-4E4B-839D-34F216AC6213}\", \"name\": \"" + name + "\", \"type\": \"" + type +
         "\", \"value\": " + json_value + "}";
}

std::string ServiceEvent(const std::string& id, int etag, const std::string& updated, const std::string& summary,
                         const std::string& extra) {
  // An etag of 5 becomes the JSON text "\"5\"", so the parsed value includes the quotes. The event
  // always lasts from 09:00 to 10:00 UTC, and extra lands after "end", just before the closing
  // brace.
  return "{\"kind\": \"calendar#event\", \"id\": \"" + id + "\", \"etag\": \"\\\"" + std::to_string(etag) +
         "\\\"\", \"status\": \"confirmed\", \"updated\": \"" + updated + "\", \"summary\": \"" + summary +
         "\", \"iCalUID\": \"" + id + "@example.org\", \"start\": {\"dateTime\": \"2026-03-02T09:00:00Z\"}, " +
         "\"end\": {\"dateTime\": \"2026-03-02T10:00:00Z\"}" + extra + "}";
}

std::string Cancelled(std::string json) {
  // Replaces the first "confirmed" in the text, nine letters like its replacement. The word must
  // occur, since std::string::replace throws when find returns npos, and it must not occur
  // earlier, for example in the event id.
  json.replace(json.find("confirmed"), 9, "cancelled");
  return json;
}

OwnedPtr<CalendarEvent> DownloadTest::ParseEvent(const std::string& json) {
  // The text is wrapped in a successful response so that it runs through the client's own parser.
  // A failed parse is recorded by EXPECT, which does not stop the test.
  OwnedPtr<VCalConnection::ResponseData> response = Response(VDSTATUS_OK, json);
  CalendarEvent* event = nullptr;
  EXPECT_EQ(S_OK, VCalConnection::GetCalendarEvent(response.get(), &event));
  return OwnedPtr<CalendarEvent>(event);
}

bool DownloadTest::HandleEvent(const std::string& json, const GUID& pass) {
  OwnedPtr<CalendarEvent> event = ParseEvent(json);
  // Starts as true so that a call that leaves the output alone counts as failed. The return code
  // and this flag are separate: the call is expected to return S_OK even for an event that fails.
  bool failed = true;
  EXPECT_EQ(S_OK, task_->HandleCalendarEvent(u"Calendar", event.get(), folder_cal_.get(), u"UTC", &pass, &failed));
  return failed;
}

std::string DownloadTest::Text(IMessage* item, ULONG tag) {
  CoTaskMemStringW text;
  bool found = false;
  EXPECT_EQ(S_OK, GetPropertyString(item, tag, &found, text.Receive()));
  // An empty property and an absent one both give "", so this can't tell them apart.
  return found ? Utf16ToUtf8(text.get()) : std::string();
}

void DownloadTest::ChangeLocally(IMessage* item, const char16_t* subject, bool changed) {
  const SPropValue values[] = {TextPropValue(PR_SUBJECT_W, subject),
                               BoolPropValue(controller_->tags->PR_LOCAL_UPDATED_SINCE_SYNC, changed)};
  ASSERT_EQ(S_OK, item->SetProps(2, values, nullptr));
  // The subject and the mark are saved together; KEEP_OPEN_READWRITE leaves the item open for
  // further changes.
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
}

void DownloadTest::SetUp() {
  SyncHostTest::SetUp();
  calendar_ = std::make_unique<fake_cloud::CalendarService>(&cloud_);
  calendar_->AddUser(Address(1));
}

void DownloadTest::TearDown() {
  // The task is released before the objects it was created over, and the calendar service goes
  // before the base class tears down the rest.
  task_.Release();
  login_.Release();
  listener_.Release();
  helper_.Release();
  controller_.Release();
  folder_cal_.Release();
  store_.Release();
  calendar_.reset();
  SyncHostTest::TearDown();
}

// A failed ASSERT returns from this method only, so the test itself carries on with the later
// members still empty.
void DownloadTest::Prepare(const std::string& document) {
  store_ = ImportStore("download", document);
  ASSERT_TRUE(store_);
  folder_cal_ = FolderNamed(store_.get(), "Calendar");
  ASSERT_TRUE(folder_cal_);
  // "Calendar" is the store's default calendar folder.
  SBinaryPtr entry_id;
  ASSERT_EQ(S_OK, GetPropertyBinary(folder_cal_.get(), PR_ENTRYID, &entry_id));
  SPropValue default_calendar{};
  default_calendar.ulPropTag = PR_IPM_APPOINTMENT_ENTRYID;
  // The value borrows the buffer of entry_id, which therefore has to live until SetProps returns.
  default_calendar.Value.bin.cb = entry_id.cb;
  default_calendar.Value.bin.lpb = entry_id.lpb;
  ASSERT_EQ(S_OK, store_->SetProps(1, &default_calendar, nullptr));
  controller_ = DownloadController::Create(store_.get(), &kThisRun);
  ASSERT_TRUE(controller_);
  // Writes the property that GetCalendarId reads; without it GetDownloadFolders would leave this
  // folder out by default.
  ASSERT_EQ(S_OK, controller_->InitializeCalendarFolder(folder_cal_.get(), address().c_str()));
  RefPtr<MigrationSyncHelper> migration_helper;
  ASSERT_EQ(S_OK, MigrationSyncHelper::CreateInstance(store_.get(), address().c_str(), &kThisRun,
                                                      controller_->tags.get(), migration_helper.Receive()));
  helper_ = RefPtr<DownloadSyncHelper>(new DownloadSyncHelper(migration_helper.get()));
  RefPtr<MigrationCalendarSyncListener> migration_listener;
  ASSERT_EQ(S_OK, MigrationCalendarSyncListener::CreateInstance(store_status_, nullptr, notifier_.get(),
                                                                migration_listener.Receive()));
  listener_ = RefPtr<DownloadListener>(new DownloadListener(migration_listener.get()));
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
  RefPtr<VorlixLogin> login;
  ASSERT_EQ(S_OK, MigrationCommon::CreateVorlixLogin(address().c_str(), config_.get(), login.Receive()));
  // The login is wrapped before the two connections are created, so both are given the
  // ScriptedLogin and a test can refuse their requests through Arm.
  login_ = RefPtr<ScriptedLogin>(new ScriptedLogin(login.get()));
  RefPtr<VCalConnection> events;
  ASSERT_EQ(S_OK, VCalConnection::CreateInstance(login_.get(), u"download-test", events.Receive()));
  RefPtr<VCalendarsConnection> calendars;
  ASSERT_EQ(S_OK, VCalendarsConnection::CreateInstance(login_.get(), calendars.Receive()));
  ASSERT_EQ(S_OK, CalSyncTask::CreateInstance(cache.get(), helper_.get(), controller_.get(), listener_.get(),
                                              events.get(), calendars.get(), address().c_str(), task_.Receive()));
}

HRESULT ScriptedLogin::TryAuthorizeRequest(uint32_t pass_kind, uint32_t service_number, const char16_t* verb,
                                           const char16_t* url, const char16_t* account, const char16_t* headers,
                                           MemoryStream* request_body, char16_t** out_url, char16_t** out_headers,
                                           int32_t* login_error) {
  // An empty url_part_ means nothing is armed. It has to be tested first, because find with an
  // empty text matches at position 0 of any URL.
  if (!url_part_.empty() && url != nullptr && Utf16ToUtf8(url).find(url_part_) != std::string::npos) {
    // Disarms before answering, so only one request is refused. Armed with "/events" and 7, the
    // first matching request gets login error 7 and the next one goes to the real login. The
    // refusal returns S_OK; only login_error and the null outputs show it.
    url_part_.clear();
    if (out_url != nullptr) *out_url = nullptr;
    if (out_headers != nullptr) *out_headers = nullptr;
    if (login_error != nullptr) *login_error = login_error_;
    return S_OK;
  }
  return inner_->TryAuthorizeRequest(pass_kind, service_number, verb, url, account, headers, request_body, out_url,
                                     out_headers, login_error);
}

std::string DownloadTest::EventsPath(const std::string& calendar) const {
  std::string encoded;
  for (char c : calendar.empty() ? calendar_id() : calendar) encoded += c == '@' ? std::string("%40") : std::string(1, c);
  return "/calendar/v3/calendars/" + encoded + "/events";
}

std::vector<std::string> DownloadTest::EventQueries(const std::string& calendar) const {
  std::vector<std::string> queries;
  const std::string path = EventsPath(calendar);
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // The path must match exactly, so requests for a single event, whose path goes on after
    // "/events", are left out.
    if (request.verb == "GET" && request.path == path) queries.push_back(request.query);
  }
  return queries;
}

fake_cloud::Response DownloadTest::PageAnswer(const std::vector<std::string>& events, const std::string& next_token,
                                              bool usable_date) const {
  std::string body = "{\"kind\": \"calendar#events\", \"etag\": \"\\\"p\\\"\", \"summary\": \"" + calendar_id() +
                     "\", \"updated\": \"" + fake_cloud::Rfc3339(cloud_.Now()) +
                     "\", \"timeZone\": \"UTC\", \"defaultReminders\": [], \"items\": [";
  // The comma goes before each event but the first; an empty list gives "items": [].
  for (size_t i = 0; i < events.size(); ++i) body += (i == 0 ? "" : ",") + events[i];
  body += "]";
  // The token member is written only when there is one, as a page without it is the last.
  if (!next_token.empty()) body += ", \"nextPageToken\": \"" + next_token + "\"";
  body += "}";
  fake_cloud::Response answer = fake_cloud::Response::Status(200, body);
  answer.WithHeader("Content-Type", "application/json; charset=UTF-8");
  answer.WithHeader("Date", usable_date ? fake_cloud::HttpDate(cloud_.Now()) : std::string("soon"));
  return answer;
}

std::string DownloadTest::EventPath(const std::string& event_id) const { return EventsPath() + "/" + event_id; }

bool DownloadTest::HasFolder(const std::string& name) { return static_cast<bool>(FindFolder(store_.get(), name)); }

size_t DownloadTest::RequestsTo(const std::string& verb, const std::string& path_part) const {
  size_t count = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    // A part of the path is enough here, unlike in EventQueries; the query text is not searched.
    if (request.verb == verb && request.path.find(path_part) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace synchost
