// The calendar download tests' host: a local store made from a JSON
// document, the fake cloud's calendar API for user u1, the download
// controller, the migration's sync helper and calendar listener, and a
// calendar sync task over them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calsync/download_controller.h"
#include "calsync/download_host.h"
#include "calsync/sync_host_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "sync/calendar/migration/migration_calendar_sync_listener.h"
#include "migration/engine/migration_common.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/calendar/calendar_sync_tasks.h"

namespace synchost {

// The run's login, except that a request whose URL holds the armed text is
// refused with the armed login error (once per arming).
class ScriptedLogin : public VorlixLogin {
 public:
  explicit ScriptedLogin(VorlixLogin* inner) { inner_.Assign(inner); }
  void Arm(const std::string& url_part, int32_t login_error) {
    url_part_ = url_part;
    login_error_ = login_error;
  }
  HRESULT TryAuthorizeRequest(uint32_t pass_kind, uint32_t service_number, const char16_t* verb, const char16_t* url,
                              const char16_t* account, const char16_t* headers, MemoryStream* request_body,
                              char16_t** out_url, char16_t** out_headers, int32_t* login_error) override;
  HRESULT GetAuthenticationEmailId(char16_t** email) override { return inner_->GetAuthenticationEmailId(email); }
  HRESULT GetStoreOwnerEmailId(char16_t** email) override { return inner_->GetStoreOwnerEmailId(email); }

 private:
  RefPtr<VorlixLogin> inner_;
  std::string url_part_;
  int32_t login_error_ = 0;
};

// A property of the system's own named-property set.
std::string OwnProp(const std::string& name, const std::string& type, const std::string& json_value);
// A service event as the events API hands it out: the id, the etag number,
// the update time, the summary and further members (each with a leading
// comma); the iCalUID is "<id>@example.org".
std::string ServiceEvent(const std::string& id, int etag, const std::string& updated, const std::string& summary,
                         const std::string& extra = "");
// The event with the status "cancelled".
std::string Cancelled(std::string json);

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

  // The path of the calendar's events query (the primary calendar's by
  // default).
  std::string EventsPath(const std::string& calendar = std::string()) const;
  // Queries of the events requests of the calendar, in order.
  std::vector<std::string> EventQueries(const std::string& calendar = std::string()) const;
  // A page of the events query as the service answers it: the events (JSON
  // objects), the next page token (none when empty) and a "Date" header of
  // the fake's clock, or one that is no date (the server sends a date of
  // its own when the answer has none).
  fake_cloud::Response PageAnswer(const std::vector<std::string>& events, const std::string& next_token,
                                  bool usable_date = true) const;

  // The event read from its JSON as the client reads a response.
  OwnedPtr<CalendarEvent> ParseEvent(const std::string& json);
  // Handles the event as one of a page of the pass (zone "UTC") in the
  // "Calendar" folder; the failed output.
  bool HandleEvent(const std::string& json, const GUID& pass = kThisRun);
  // A text property of the item ("" when missing).
  static std::string Text(IMessage* item, ULONG tag);
  // Changes the item's subject as the user would and sets or clears its
  // local-change mark.
  void ChangeLocally(IMessage* item, const char16_t* subject, bool changed);

  std::unique_ptr<fake_cloud::CalendarService> calendar_;
  RefPtr<ScriptedLogin> login_;
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> folder_cal_;
  RefPtr<DownloadController> controller_;
  RefPtr<DownloadSyncHelper> helper_;
  RefPtr<DownloadListener> listener_;
  RefPtr<CalSyncTask> task_;
};

}  // namespace synchost
