// The calendar API of the fake cloud: per user (whom the bearer token was
// granted for) a primary calendar named by the address and secondary
// calendars; resource calendars writable by listed users only (others get
// 404). Events get base32hex ids (an event without an iCalUID gets
// "<id>@<the default calendar UID domain>") and etags "\"<n>\"" that rise with every
// change; "updated" comes from the fake's clock; deleted events stay as
// cancelled for showDeleted. Routes:
//   GET  /calendar/v3/users/me/calendarList[?pageToken=]   (page size below)
//   POST /calendar/v3/calendars, PUT /calendar/v3/calendars/<id>
//   GET  /calendar/v3/calendars/<id>/events?showDeleted&maxResults&updatedMin&iCalUID&pageToken...
//   POST .../events, POST .../events/import
//   GET, PUT, PATCH, DELETE .../events/<event id> (If-Match other than "*"
//        and not the stored etag: 412; deleted: 410; unknown: 404)
//   GET  .../events/<event id>/instances[?originalStart=&maxResults=&showDeleted]
// Inserting or importing an iCalUID the calendar holds answers 409. A
// recurring event's occurrences are expanded from its recurrence lines
// (fake_cloud_calendar_instances.h); "<event id>_<UTC basic time>" (a date
// for all-day series) names one for GET, PUT, PATCH and DELETE: a PUT keeps
// an override, a DELETE cancels it (again: 410), each with its own etag. An
// events list holds the changed occurrences (overrides, and cancellations
// with showDeleted) beside the series: a list of the whole calendar pages
// them after the stored events, an iCalUID query adds them to its page. The
// fake's Script on an occurrence's path answers for that occurrence alone.
// Page tokens are the fake's opaque texts (fake_cloud_paging.h): an unknown
// one, or a maxResults that is no count, is answered 400; a scripted token,
// once handed out, starts over at the first page. An events page carries a
// "Date" header of the fake's clock. Every route wants the calendar scope.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"

namespace fake_cloud {

class CalendarService {
 public:
  // Installs the routes on the cloud (which must outlive this object).
  explicit CalendarService(FakeCloud* cloud);
  ~CalendarService();
  CalendarService(const CalendarService&) = delete;
  CalendarService& operator=(const CalendarService&) = delete;

  // A user with a primary calendar named by the address (the fake's user
  // list gets the address too).
  void AddUser(const std::string& email);
  // A secondary calendar of the user with that access role ("owner" ...).
  void AddCalendar(const std::string& user, const std::string& id, const std::string& summary,
                   const std::string& access_role);
  // The calendar's time zone (an Olson id), which its events and instances
  // lists then name in place of "UTC".
  void SetTimeZone(const std::string& calendar_id, const std::string& zone);
  // A resource calendar that only the listed users may reach.
  void AddResourceCalendar(const std::string& id, const std::vector<std::string>& writers);
  // Calendars per calendar-list page (default 100).
  void SetListPageSize(int size);

  // A new event in the calendar (members from the JSON object text, which
  // may be "{}"); returns its id.
  std::string AddEvent(const std::string& calendar_id, const std::string& json);
  // An instance of a recurring event, answered by its instances route for
  // the original start text.
  void AddInstance(const std::string& calendar_id, const std::string& recurring_id,
                   const std::string& original_start, const std::string& json);
  // The stored event as JSON ("" when unknown) and its etag.
  std::string EventJson(const std::string& calendar_id, const std::string& event_id) const;
  std::string Etag(const std::string& calendar_id, const std::string& event_id) const;
  // Forgets every event of the calendar (and its occurrences' states).
  void ClearEvents(const std::string& calendar_id);
  // Ids of the events stored in the calendar (deleted ones too), in order.
  std::vector<std::string> EventIds(const std::string& calendar_id) const;
  // The series' occurrences as the service hands them out (overrides
  // applied, cancelled ones left out), at most max.
  std::vector<std::string> Instances(const std::string& calendar_id, const std::string& series_id,
                                     size_t max = 500) const;
  // Ids of the calendars the user owns (the primary one among them).
  std::vector<std::string> CalendarIdsOf(const std::string& user) const;
  // The calendar's stored JSON ("" when unknown).
  std::string CalendarJson(const std::string& calendar_id) const;

  // The next answer to the calendar's events query (once per call) carries
  // this page token instead of the computed one; "" means none.
  void ScriptNextPageToken(const std::string& calendar_id, const std::string& token);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The query's value of the key, percent-decoded ("" when absent).
std::string QueryValue(const std::string& query, const std::string& key, bool* present = nullptr);
// A query value in the form encoding: "+" is a blank, then percent-escapes.
std::string FormDecode(const std::string& text);
// The JSON text rewritten without blanks and with members sorted by name
// ("" when it does not parse), so tests compare bodies exactly.
std::string CompactJson(const std::string& text);

}  // namespace fake_cloud
