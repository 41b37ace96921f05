/*
 * Serves the /calendar/v3 routes from memory: one route handler resolves the request's token to a
 * user, splits the path and hands over to a method that lists, inserts, changes or deletes and
 * answers with JSON. Calendars sit in a map by lower-case id; each holds its stored events and,
 * apart from them, a record per touched occurrence of a recurring event, since occurrences are
 * expanded on demand and not stored. The public methods seed, script and read the same state
 * directly, without a token. One non-recursive mutex guards that state: the calendar list, insert
 * and update handlers lock it themselves, while the event handlers expect their caller to hold it.
 */
#include "fakes/cloud/fake_cloud_calendar.h"

#include <json/json.h>

#include <algorithm>

#include "fakes/cloud/fake_cloud_calendar_instances.h"
#include "fakes/cloud/fake_cloud_paging.h"
#include "fakes/cloud/fake_cloud_route_support.h"
#include "fakes/cloud/fake_cloud_scopes.h"
#include "vorlix/transport/service_url.h"

namespace fake_cloud {

namespace {

constexpr char kEventsPrefix[] = "/calendar/v3/calendars/";
constexpr char kListPath[] = "/calendar/v3/users/me/calendarList";
constexpr char kCalendarsPath[] = "/calendar/v3/calendars";

// "@" and the calendar UID domain the clients assume by default: an event
// created without an iCalUID gets "<event id>" followed by it, as the real
// service does with its own domain.
std::string UidDomainSuffix() {
  // The suffix is built by narrowing each char16_t to one char, which keeps the text intact only
  // for an ASCII domain.
  std::string suffix = "@";
  for (const char16_t* c = kDefaultCalendarUidDomain; *c != 0; ++c) suffix += static_cast<char>(*c);
  return suffix;
}

// Base32hex digits (0-9, a-v) of the number, at least eight.
std::string Base32Hex(uint64_t number) {
  // Digits come out lowest first, so each is inserted at the front. 1 gives "00000001", 32 gives
  // "00000010". The do-while makes 0 yield a digit too.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[number % 32]);
    number /= 32;
  } while (number != 0);
  while (text.size() < 8) text.insert(text.begin(), '0');
  return text;
}

}  // namespace

// Blanks are restored before the percent-escapes are decoded, so an escaped plus survives:
// "a+b%2Bc" becomes "a b+c". In the other order the decoded "+" would turn into a blank as well.
std::string FormDecode(const std::string& text) {
  std::string blanks = text;
  for (char& c : blanks) {
    if (c == '+') c = ' ';
  }
  return PercentDecode(blanks);
}

// Parses and writes back, so two texts that differ only in spacing or member order come out equal.
// The text must be a JSON object; whatever ParseJsonObject refuses gives "".
std::string CompactJson(const std::string& text) {
  Json::Value value;
  return ParseJsonObject(text, &value) ? WriteCompactJson(value) : std::string();
}

// Scans the pairs from the left and returns the first match, so a repeated key keeps its first
// value. The key is decoded before it is compared. Through present a caller can tell "key=" or a
// bare "key" (both "" and present) from a missing key.
std::string QueryValue(const std::string& query, const std::string& key, bool* present) {
  if (present != nullptr) *present = false;
  size_t start = 0;
  // The bound is inclusive so that the last pair is read too; its end is query.size(), which moves
  // start one past it and ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    // Without "=" equals is npos, and substr(0, npos) takes the whole pair as the key.
    if (FormDecode(pair.substr(0, equals)) == key) {
      if (present != nullptr) *present = true;
      return equals == std::string::npos ? std::string() : FormDecode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::string();
}

// The state behind the service and the request handlers. Handlers work with raw CalendarEntry and
// Event pointers into the containers below, which hold good only while the mutex is held and, for
// events, until the next push_back.
struct CalendarService::Impl {
  // A stored event. The json member holds what the client sent without id, etag and updated;
  // EventValue puts those back from the fields here, so the fields are what counts.
  struct Event {
    std::string id;
    Json::Value json;
    int etag = 1;
    int64_t updated = 0;
    // A deleted event stays in the vector with this flag set, which is how requests for it get 410
    // instead of 404 and showDeleted can list it.
    bool deleted = false;
    // Taken from next_order at each change; it settles the order of events whose updated times are
    // equal.
    uint64_t order = 0;
  };
  // What became of one occurrence of a series: an override kept from a PUT
  // or PATCH, or a cancellation from a DELETE.
  struct InstanceState {
    // Holds just the members that differ from the series; InstanceEventValue lays them over the
    // expanded occurrence.
    Json::Value override_json;
    bool has_override = false;
    bool cancelled = false;
    int etag = 1;
    // 0 means the occurrence was never changed, and the series' own update time is reported
    // instead.
    int64_t updated = 0;
  };
  // A calendar with everything kept for it. The owner and writers decide who may reach it;
  // accessRole in the json is only reported to clients and not checked here.
  struct CalendarEntry {
    Json::Value json;  // id, summary, accessRole ...
    std::map<std::string, InstanceState> instance_states;  // by instance id
    std::string owner;  // "" for a resource calendar
    std::vector<std::string> writers;
    std::vector<Event> events;
    // Answers planted by AddInstance, which ListInstances looks up before it expands the series.
    std::map<std::string, Json::Value> instances;  // "<recurring id> <original start>"
    // A queue: each answered events list takes one from the front.
    std::vector<std::string> scripted_tokens;
    std::vector<std::string> handed_out_tokens;  // scripted ones, once answered
  };

  FakeCloud* cloud = nullptr;
  // Not recursive, so a method that locks it must not be called with it held. It is mutable so
  // that const methods can lock it.
  mutable std::mutex mutex;
  std::vector<std::string> users;
  std::map<std::string, CalendarEntry> calendars;  // by lower-case id
  int list_page_size = 100;
  // Shared by generated event and calendar ids, so the two draw from one sequence: after a
  // calendar took 1, the next generated event id is "00000002".
  uint64_t next_id = 1;
  uint64_t next_order = 1;

  // The user whom the request's token was granted for, or false with the
  // refusal to send.
  bool ResolveUser(const Request& request, std::string* user, Response* refusal) const {
    // The user list is copied under the lock and the lock released before ResolveTokenUser runs,
    // so the mutex is not held while the cloud is consulted.
    std::vector<std::string> known;
    {
      std::lock_guard<std::mutex> lock(mutex);
      known = users;
    }
    return ResolveTokenUser(*cloud, known, kScopeCalendar, request, user, refusal);
  }

  // The calendar the user may reach, or null (404). Locked by the caller.
  CalendarEntry* Reach(const std::string& user, const std::string& raw_id) {
    // "primary" stands for the asking user's own address, so the same path leads different users
    // to different calendars. Ids and addresses are compared in lower case, matching the map's
    // keys.
    const std::string id = raw_id == "primary" ? Lower(user) : Lower(raw_id);
    auto found = calendars.find(id);
    if (found == calendars.end()) return nullptr;
    CalendarEntry& entry = found->second;
    // The owner passes first, then any listed writer. A calendar that exists but is closed to the
    // user gives null just like an unknown one, so the answer does not reveal that it exists.
    if (Lower(entry.owner) == Lower(user)) return &entry;
    for (const std::string& writer : entry.writers) {
      if (Lower(writer) == Lower(user)) return &entry;
    }
    return nullptr;
  }

  // Builds the answer from a copy, so the defaults filled in here are not written to the stored
  // event. Fields win over members of the same name in the json, and a deleted event reads
  // "cancelled" whatever status it was stored with.
  Json::Value EventValue(const Event& event) const {
    Json::Value value = event.json;
    value["kind"] = "calendar#event";
    value["id"] = event.id;
    value["etag"] = "\"" + std::to_string(event.etag) + "\"";
    value["updated"] = Rfc3339(event.updated);
    if (event.deleted) value["status"] = "cancelled";
    if (!value.isMember("status")) value["status"] = "confirmed";
    // Derived from the id at each call, so an event keeps the same iCalUID as long as it is stored
    // without one. Other methods compare iCalUIDs through EventValue to see this derived value as
    // well.
    if (!value.isMember("iCalUID")) value["iCalUID"] = event.id + UidDomainSuffix();
    if (!value.isMember("start")) value["start"]["dateTime"] = "2024-02-01T10:00:00.000Z";
    if (!value.isMember("end")) value["end"]["dateTime"] = "2024-02-01T11:00:00.000Z";
    return value;
  }

  // The occurrence as the service hands it out, its state applied.
  Json::Value InstanceEventValue(const Event& series, const Occurrence& occurrence,
                                 const InstanceState* state) const {
    // Starts from the series' full value, so an occurrence inherits each later change of the
    // series that its override does not cover.
    Json::Value value = InstanceValue(EventValue(series), series.id, occurrence);
    // An occurrence without a record has etag "1", the same as a fresh InstanceState, so creating
    // a record does not change what clients see.
    value["etag"] = "\"" + std::to_string(state == nullptr ? 1 : state->etag) + "\"";
    if (state != nullptr && state->has_override) {
      for (const std::string& name : state->override_json.getMemberNames()) {
        // These members tie the occurrence to its series and its original slot; an override that
        // moves the start must not change them.
        if (name == "recurringEventId" || name == "originalStartTime" || name == "iCalUID") continue;
        value[name] = state->override_json[name];
      }
    }
    value["updated"] = Rfc3339(state != nullptr && state->updated != 0 ? state->updated : series.updated);
    // Set after the override is laid over, so a status inside the override has no effect: only the
    // cancelled flag decides.
    value["status"] = state != nullptr && state->cancelled ? "cancelled" : "confirmed";
    return value;
  }

  // The zone the calendar's lists name: its own when it was given one.
  static std::string ZoneOf(const CalendarEntry& entry) {
    return entry.json["timeZone"].isString() ? entry.json["timeZone"].asString() : std::string("UTC");
  }

  // Splits "<series>_<key>" and finds the live series and the occurrence.
  // Locked by the caller.
  bool FindInstance(CalendarEntry* entry, const std::string& instance_id, Event** series, Occurrence* occurrence) {
    // The last underscore splits the id, so a series id may hold underscores itself:
    // "a_b_20240201T100000Z" gives series "a_b" and key "20240201T100000Z".
    const size_t underscore = instance_id.rfind('_');
    if (underscore == std::string::npos) return false;
    *series = FindEvent(entry, instance_id.substr(0, underscore));
    // A deleted series still counts as found. Callers check series->deleted themselves, as one
    // answers 410 and the other skips the occurrence.
    return *series != nullptr && FindOccurrence((*series)->json, instance_id.substr(underscore + 1), occurrence);
  }

  // Serves GET, PUT, PATCH and DELETE for one occurrence by reading or changing its InstanceState;
  // the series event itself is left as it is. Checks run in a fixed order: unknown (404), deleted
  // or cancelled (410), then If-Match (412), so a stale etag on a cancelled occurrence gets 410.
  Response InstanceRequest(const Request& request, CalendarEntry* entry, const std::string& instance_id) {
    Event* series = nullptr;
    Occurrence occurrence;
    if (!FindInstance(entry, instance_id, &series, &occurrence)) return ErrorAnswer(404, "Not Found");
    if (series->deleted) return ErrorAnswer(410, "Deleted");
    // Creates the record when there is none, even for a GET. An untouched record reads like no
    // record at all: etag 1, no override, not cancelled, and ChangedInstances skips it.
    InstanceState& state = entry->instance_states[instance_id];
    const bool show_deleted = QueryValue(request.query, "showDeleted") == "true";
    if (request.verb == "GET") {
      if (state.cancelled && !show_deleted) return ErrorAnswer(410, "Deleted");
      return JsonAnswer(200, InstanceEventValue(*series, occurrence, &state));
    }
    if (state.cancelled) return ErrorAnswer(410, "Deleted");
    if (request.HasHeader("If-Match")) {
      const std::string wanted = request.HeaderValue("If-Match");
      // The comparison includes the quotes: with etag 2 the header must read "2" in quotes, or be
      // a bare *.
      if (wanted != "*" && wanted != "\"" + std::to_string(state.etag) + "\"") {
        return ErrorAnswer(412, "Precondition Failed");
      }
    }
    if (request.verb == "DELETE") {
      state.cancelled = true;
      ++state.etag;
      state.updated = cloud->Now();
      return Response::Status(204);
    }
    Json::Value body;
    if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Bad event");
    // The service owns these members, and recurrence belongs to the series. Left in, an "id" or
    // "etag" here would overwrite the computed one when InstanceEventValue applies the override.
    for (const char* name : {"id", "etag", "updated", "recurrence"}) body.removeMember(name);
    if (request.verb == "PUT") {
      // PUT replaces the whole override, while PATCH below merges top-level members. With
      // {"summary":"A","location":"B"} kept, sending {"summary":"C"} by PUT drops the location and
      // by PATCH keeps it. A nested object such as "start" is replaced whole in both cases.
      state.override_json = body;
    } else if (request.verb == "PATCH") {
      for (const std::string& name : body.getMemberNames()) state.override_json[name] = body[name];
    } else {
      return ErrorAnswer(405, "Method Not Allowed");
    }
    state.has_override = true;
    ++state.etag;
    state.updated = cloud->Now();
    return JsonAnswer(200, InstanceEventValue(*series, occurrence, &state));
  }

  // One item of an events list: the JSON of a stored event or of a changed
  // occurrence, with what the order by update time sorts on.
  struct Listed {
    Json::Value value;
    int64_t updated = 0;
    uint64_t order = 0;
  };

  // The changed occurrences (overrides, and cancellations when asked) of
  // the calendar's live series, of the series with that iCalUID only when
  // one is given, as the events list hands them out beside their series.
  // They sort after every stored event of the same update time. Locked by
  // the caller.
  std::vector<Listed> ChangedInstances(CalendarEntry* entry, const std::string* ical_uid, bool show_deleted) {
    std::vector<Listed> listed;
    // The map is ordered by instance id, which fixes the order of the result.
    for (const auto& [instance_id, state] : entry->instance_states) {
      // A cancelled occurrence is listed only with showDeleted, even when it also has an override;
      // one that is not cancelled needs an override to be listed.
      if (!(state.cancelled ? show_deleted : state.has_override)) continue;
      Event* series = nullptr;
      Occurrence occurrence;
      if (!FindInstance(entry, instance_id, &series, &occurrence) || series->deleted) continue;
      if (ical_uid != nullptr && EventValue(*series)["iCalUID"].asString() != *ical_uid) continue;
      // UINT64_MAX as the order puts the occurrence behind stored events with an equal update
      // time, as their orders count up from 1.
      listed.push_back({InstanceEventValue(*series, occurrence, &state),
                        state.updated != 0 ? state.updated : series->updated, UINT64_MAX});
    }
    return listed;
  }

  // Answers the occurrences of one series in a single page, without a nextPageToken. A planted
  // instance comes first, then the one occurrence named by originalStart, else the expansion up to
  // maxResults.
  Response ListInstances(const Request& request, CalendarEntry* entry, const std::string& series_id) {
    Json::Value page;
    page["kind"] = "calendar#events";
    page["etag"] = "\"instances\"";
    page["summary"] = entry->json["id"];
    page["updated"] = Rfc3339(cloud->Now());
    page["timeZone"] = ZoneOf(*entry);
    page["items"] = Json::Value(Json::arrayValue);
    bool has_start = false;
    const std::string original_start = QueryValue(request.query, "originalStart", &has_start);
    // Looked up before the series, so a planted instance is answered even when no event with that
    // id is stored. Without originalStart the start part of the key is empty, which matches an
    // instance planted with an empty start.
    auto scripted = entry->instances.find(series_id + " " + original_start);
    if (scripted != entry->instances.end()) {
      page["items"].append(scripted->second);
      return JsonAnswer(200, page);
    }
    Event* series = FindEvent(entry, series_id);
    if (series == nullptr) return ErrorAnswer(404, "Not Found");
    if (series->deleted) return ErrorAnswer(410, "Deleted");
    const bool show_deleted = QueryValue(request.query, "showDeleted") == "true";
    std::vector<Occurrence> occurrences;
    if (has_start) {
      Occurrence found;
      // A start that matches no occurrence leaves the list empty and answers 200 with no items,
      // not 404.
      if (FindOccurrenceByStart(series->json, original_start, &found)) occurrences.push_back(found);
    } else {
      bool has_max = false;
      const std::string max_text = QueryValue(request.query, "maxResults", &has_max);
      size_t max_results = 250;
      if (has_max && !ParseCount(max_text, &max_results)) return ErrorAnswer(400, "Invalid value for maxResults");
      // The limit applies to the expansion, before cancelled occurrences are dropped: with
      // maxResults=3 and one of the first three cancelled, two items come back.
      ExpandSeries(series->json, max_results, &occurrences);
    }
    for (const Occurrence& occurrence : occurrences) {
      const std::string instance_id = series_id + "_" + occurrence.key;
      // Uses find and not operator[], so listing does not create records.
      auto state = entry->instance_states.find(instance_id);
      const InstanceState* kept = state == entry->instance_states.end() ? nullptr : &state->second;
      if (kept != nullptr && kept->cancelled && !show_deleted) continue;
      page["items"].append(InstanceEventValue(*series, occurrence, kept));
    }
    return JsonAnswer(200, page);
  }

  // True when the calendar already holds an event with the iCalUID (the
  // service refuses a second one with 409).
  bool HoldsICalUid(const CalendarEntry& entry, const Json::Value& body) const {
    // A body without an iCalUID never collides, since its uid will be derived from its own id.
    if (!body["iCalUID"].isString()) return false;
    const std::string wanted = body["iCalUID"].asString();
    // Deleted events are compared too, so a deleted event's iCalUID stays taken until ClearEvents.
    for (const Event& event : entry.events) {
      if (EventValue(event)["iCalUID"].asString() == wanted) return true;
    }
    return false;
  }

  // Stamps a change with the clock and the next order number. It leaves the etag alone: changes
  // raise it themselves, while a new event keeps its initial 1.
  void Touch(Event* event) {
    event->updated = cloud->Now();
    event->order = next_order++;
  }

  // Finds deleted events as well, so callers check the flag. The pointer goes stale when an event
  // is added to the calendar.
  Event* FindEvent(CalendarEntry* entry, const std::string& id) {
    for (Event& event : entry->events) {
      if (event.id == id) return &event;
    }
    return nullptr;
  }

  // Stores an event under the id in its json, or a generated one when that is missing or no
  // string. It does not look for a taken iCalUID; the insert route does that first with
  // HoldsICalUid, while AddEvent skips the check so a test can plant duplicates. The caller holds
  // the mutex.
  std::string AddEventLocked(CalendarEntry* entry, Json::Value json) {
    Event event;
    event.id = json.isMember("id") && json["id"].isString() ? json["id"].asString() : Base32Hex(next_id++);
    json.removeMember("id");
    json.removeMember("etag");
    json.removeMember("updated");
    event.json = json;
    Touch(&event);
    entry->events.push_back(event);
    return event.id;
  }

  Response ListCalendars(const Request& request, const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<const CalendarEntry*> visible;
    for (const auto& [id, entry] : calendars) {
      // Asks Reach with the calendar's own id, so the list shows exactly what the other routes let
      // this user open, resource calendars included.
      if (Reach(user, entry.json["id"].asString()) != nullptr) visible.push_back(&entry);
    }
    size_t offset = 0;
    bool has_token = false;
    const std::string token = QueryValue(request.query, "pageToken", &has_token);
    if (has_token && !ReadPageToken(token, &offset)) return ErrorAnswer(400, "Invalid page token");
    Json::Value page;
    page["kind"] = "calendar#calendarList";
    page["etag"] = "\"list" + std::to_string(offset) + "\"";
    page["items"] = Json::Value(Json::arrayValue);
    // A token is an offset into the visible calendars. With 150 of them and a page size of 100,
    // the first page ends at 100 and carries a token for 100; the second ends at 150 and carries
    // none. An offset past the end gives an empty page.
    const size_t end = std::min(visible.size(), offset + static_cast<size_t>(list_page_size));
    for (size_t i = offset; i < end; ++i) page["items"].append(visible[i]->json);
    if (end < visible.size()) page["nextPageToken"] = PageToken(end);
    return JsonAnswer(200, page);
  }

  // Parses before locking, then makes the asking user the owner. Id, etag and accessRole are set
  // after the body is copied, so a client cannot choose them.
  Response InsertCalendar(const Request& request, const std::string& user) {
    Json::Value body;
    if (!ParseJsonObject(request.body, &body) || !body["summary"].isString()) return ErrorAnswer(400, "Bad calendar");
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value json = body;
    const std::string id = Base32Hex(next_id++) + "@group.calendar.fake.test";
    json["id"] = id;
    json["etag"] = "\"1\"";
    json["accessRole"] = "owner";
    CalendarEntry entry;
    entry.json = json;
    entry.owner = user;
    calendars[Lower(id)] = entry;
    return JsonAnswer(200, json);
  }

  Response UpdateCalendar(const Request& request, const std::string& user, const std::string& raw_id) {
    Json::Value body;
    if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Bad calendar");
    std::lock_guard<std::mutex> lock(mutex);
    CalendarEntry* entry = Reach(user, raw_id);
    if (entry == nullptr) return ErrorAnswer(404, "Not Found");
    // The body replaces the stored json, so what it omits is gone: without a timeZone the calendar
    // falls back to "UTC" in its lists. Only the id, the raised etag and, when not given, the
    // accessRole carry over. Events and owner live outside the json and stay.
    Json::Value json = body;
    json["id"] = entry->json["id"];
    // The etag is a number in quotes. substr(1) drops the opening quote and stoi stops at the
    // closing one, so "3" in quotes becomes "4" in quotes. Whoever creates a calendar must
    // therefore give it an etag of this form.
    json["etag"] = "\"" + std::to_string(std::stoi(entry->json["etag"].asString().substr(1)) + 1) + "\"";
    if (!json.isMember("accessRole") || json["accessRole"].isNull()) json["accessRole"] = entry->json["accessRole"];
    entry->json = json;
    return JsonAnswer(200, json);
  }

  // Filters the stored events, adds changed occurrences, sorts if asked, then cuts one page out of
  // the result. A request refused with 400 returns before the scripted tokens are touched, so it
  // does not use one up. The caller holds the mutex.
  Response ListEvents(const Request& request, CalendarEntry* entry, const std::string& calendar_id) {
    const bool show_deleted = QueryValue(request.query, "showDeleted") == "true";
    bool has_max = false;
    const std::string max_text = QueryValue(request.query, "maxResults", &has_max);
    size_t max_results = 250;
    if (has_max && !ParseCount(max_text, &max_results)) return ErrorAnswer(400, "Invalid value for maxResults");
    const std::string updated_min = QueryValue(request.query, "updatedMin");
    bool has_uid = false;
    const std::string ical_uid = QueryValue(request.query, "iCalUID", &has_uid);
    bool has_token = false;
    const std::string token = QueryValue(request.query, "pageToken", &has_token);
    size_t offset = 0;
    // A token the test scripted starts over, as the computed ones name
    // their offset; any other text is refused.
    const bool scripted_token = std::find(entry->handed_out_tokens.begin(), entry->handed_out_tokens.end(), token) !=
                                entry->handed_out_tokens.end();
    // For a scripted token offset stays 0, which gives the first page again. With no pageToken the
    // text is "", and that is never in handed_out_tokens because empty scripts are not recorded
    // there.
    if (has_token && !scripted_token && !ReadPageToken(token, &offset)) {
      return ErrorAnswer(400, "Invalid page token");
    }
    std::vector<Listed> matching;
    for (const Event& event : entry->events) {
      if (event.deleted && !show_deleted) continue;
      Json::Value value = EventValue(event);
      // Compares texts, not times, which orders correctly only when updatedMin is written in the
      // same form and zone as Rfc3339 writes.
      if (!updated_min.empty() && value["updated"].asString() < updated_min) continue;
      if (has_uid && value["iCalUID"].asString() != ical_uid) continue;
      matching.push_back({std::move(value), event.updated, event.order});
    }
    // A list over the whole calendar holds the series' changed occurrences
    // too (an iCalUID query adds them after its page, below).
    if (!has_uid) {
      for (Listed& changed : ChangedInstances(entry, nullptr, show_deleted)) {
        if (!updated_min.empty() && changed.value["updated"].asString() < updated_min) continue;
        matching.push_back(std::move(changed));
      }
    }
    if (QueryValue(request.query, "orderBy") == "updated") {
      std::stable_sort(matching.begin(), matching.end(), [](const Listed& a, const Listed& b) {
        // By update time, then by order. Events changed at the same clock reading with orders 3
        // and 5 come out in that sequence, followed by changed occurrences of that time; those tie
        // on order, and the stable sort keeps them by instance id.
        return a.updated != b.updated ? a.updated < b.updated : a.order < b.order;
      });
    }
    Json::Value page;
    page["kind"] = "calendar#events";
    page["etag"] = "\"page" + std::to_string(offset) + "\"";
    page["summary"] = calendar_id;
    page["updated"] = Rfc3339(cloud->Now());
    page["timeZone"] = ZoneOf(*entry);
    page["defaultReminders"] = Json::Value(Json::arrayValue);
    page["items"] = Json::Value(Json::arrayValue);
    // With 5 matches and maxResults=2 the pages cover 0-1, 2-3 and 4; the first two carry tokens
    // for 2 and 4, the last none.
    const size_t end = std::min(matching.size(), offset + max_results);
    for (size_t i = offset; i < end; ++i) page["items"].append(matching[i].value);
    if (has_uid) {
      // These come on top of the page and do not count towards maxResults, so an iCalUID query can
      // return more items than it asked for.
      for (const Listed& changed : ChangedInstances(entry, &ical_uid, show_deleted)) page["items"].append(changed.value);
    }
    if (!entry->scripted_tokens.empty()) {
      // A scripted entry replaces the computed token for one answer. An empty one is used up too
      // and hides the token even if more events follow: after scripting "x" and then "", the first
      // answer carries "x", the second none, and the third is computed again.
      const std::string scripted = entry->scripted_tokens.front();
      entry->scripted_tokens.erase(entry->scripted_tokens.begin());
      if (!scripted.empty()) {
        page["nextPageToken"] = scripted;
        entry->handed_out_tokens.push_back(scripted);
      }
    } else if (end < matching.size()) {
      page["nextPageToken"] = PageToken(end);
    }
    Response answer = JsonAnswer(200, page);
    answer.WithHeader("Date", HttpDate(cloud->Now()));
    return answer;
  }

  // Checks If-Match against the stored etag; false with the refusal.
  static bool IfMatchHolds(const Request& request, const Event& event, Response* refusal) {
    // Without the header the change goes through unconditionally.
    if (!request.HasHeader("If-Match")) return true;
    const std::string wanted = request.HeaderValue("If-Match");
    if (wanted == "*" || wanted == "\"" + std::to_string(event.etag) + "\"") return true;
    *refusal = ErrorAnswer(412, "Precondition Failed");
    return false;
  }

  // Serves one stored event, found by its exact id before the id is tried as an occurrence, so an
  // event whose own id has an underscore is not taken for one. Changes are checked in the order
  // deleted (410), If-Match (412), body (400), and nothing is modified before they pass. The
  // caller holds the mutex.
  Response EventRequest(const Request& request, CalendarEntry* entry, const std::string& event_id) {
    Event* event = FindEvent(entry, event_id);
    if (event == nullptr) return InstanceRequest(request, entry, event_id);
    const bool show_deleted = QueryValue(request.query, "showDeleted") == "true";
    if (request.verb == "GET") {
      if (event->deleted && !show_deleted) return ErrorAnswer(410, "Deleted");
      return JsonAnswer(200, EventValue(*event));
    }
    if (event->deleted) return ErrorAnswer(410, "Deleted");
    Response refusal;
    if (!IfMatchHolds(request, *event, &refusal)) return refusal;
    if (request.verb == "DELETE") {
      // Marks the event and keeps it. Its occurrences' records stay as well, but ChangedInstances
      // skips them once the series is deleted.
      event->deleted = true;
      ++event->etag;
      Touch(event);
      return Response::Status(204);
    }
    Json::Value body;
    if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Bad event");
    body.removeMember("id");
    body.removeMember("etag");
    body.removeMember("updated");
    if (request.verb == "PUT") {
      // PUT keeps nothing of the old json, so a body without an iCalUID returns the event to the
      // one derived from its id. PATCH replaces just the top-level members it names.
      event->json = body;
    } else if (request.verb == "PATCH") {
      for (const std::string& name : body.getMemberNames()) event->json[name] = body[name];
    } else {
      return ErrorAnswer(405, "Method Not Allowed");
    }
    ++event->etag;
    Touch(event);
    return JsonAnswer(200, EventValue(*event));
  }

  // The entry point for requests. The token is checked before the path, so a refused token gets
  // its refusal on unknown routes too. The mutex is taken only on the way to the event methods,
  // because the three calendar handlers above lock it themselves and would otherwise lock it
  // twice.
  Response Answer(const Request& request) {
    std::string user;
    Response refusal;
    if (!ResolveUser(request, &user, &refusal)) return refusal;
    if (request.path == kListPath) {
      if (request.verb != "GET") return ErrorAnswer(405, "Method Not Allowed");
      return ListCalendars(request, user);
    }
    if (request.path == kCalendarsPath) {
      if (request.verb != "POST") return ErrorAnswer(405, "Method Not Allowed");
      return InsertCalendar(request, user);
    }
    // "/calendar/v3/calendars/<id>[/events[/import | /<event>[/instances]]]"
    std::vector<std::string> segments;
    // sizeof counts the terminating zero, so the 1 is taken off to cut exactly after the prefix's
    // last slash.
    const std::string rest = request.path.substr(sizeof(kEventsPrefix) - 1);
    size_t start = 0;
    while (start <= rest.size()) {
      size_t slash = rest.find('/', start);
      if (slash == std::string::npos) slash = rest.size();
      // Splits first and decodes after, so an escaped slash stays inside its segment:
      // "team%2Fa/events/x" gives "team/a", "events" and "x". A trailing slash yields an empty
      // last segment.
      segments.push_back(PercentDecode(rest.substr(start, slash - start)));
      start = slash + 1;
    }
    if (segments.size() == 1) {
      if (request.verb != "PUT") return ErrorAnswer(405, "Method Not Allowed");
      return UpdateCalendar(request, user, segments[0]);
    }
    if (segments[1] != "events") return ErrorAnswer(404, "Not Found");
    std::lock_guard<std::mutex> lock(mutex);
    CalendarEntry* entry = Reach(user, segments[0]);
    if (entry == nullptr) return ErrorAnswer(404, "Not Found");
    // "import" is a route only for POST; with another verb it falls through and is treated as an
    // event id.
    if (segments.size() == 2 || (segments.size() == 3 && segments[2] == "import" && request.verb == "POST")) {
      if (request.verb == "GET") return ListEvents(request, entry, entry->json["id"].asString());
      if (request.verb != "POST") return ErrorAnswer(405, "Method Not Allowed");
      Json::Value body;
      if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Bad event");
      if (HoldsICalUid(*entry, body)) return ErrorAnswer(409, "The requested identifier already exists.");
      const std::string id = AddEventLocked(entry, body);
      // Looked up again by id, as AddEventLocked returns no pointer into the vector it has just
      // grown.
      return JsonAnswer(200, EventValue(*FindEvent(entry, id)));
    }
    if (segments.size() == 4 && segments[3] == "instances" && request.verb == "GET") {
      return ListInstances(request, entry, segments[2]);
    }
    // Also catches an instances path with a verb other than GET, which gets 404 and not 405.
    if (segments.size() != 3) return ErrorAnswer(404, "Not Found");
    return EventRequest(request, entry, segments[2]);
  }
};

CalendarService::CalendarService(FakeCloud* cloud) : impl_(new Impl()) {
  impl_->cloud = cloud;
  Impl* impl = impl_.get();
  // The handler keeps the raw Impl pointer, and the destructor does not take the route off the
  // cloud, so no request may arrive after this object is gone.
  cloud->AddRoute("", "/calendar/v3/*", [impl](const Request& request, FakeCloud&) { return impl->Answer(request); });
}

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
CalendarService::~CalendarService() = default;

// The cloud is told first, outside the lock. Adding an address again puts a fresh calendar in
// place of the old one, events included.
void CalendarService::AddUser(const std::string& email) {
  impl_->cloud->AddUser(email);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->users.push_back(email);
  Impl::CalendarEntry entry;
  entry.json["kind"] = "calendar#calendarListEntry";
  entry.json["etag"] = "\"1\"";
  entry.json["id"] = email;
  entry.json["summary"] = email;
  entry.json["accessRole"] = "owner";
  entry.json["primary"] = true;
  entry.owner = email;
  impl_->calendars[Lower(email)] = entry;
}

void CalendarService::AddCalendar(const std::string& user, const std::string& id, const std::string& summary,
                                  const std::string& access_role) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::CalendarEntry entry;
  entry.json["kind"] = "calendar#calendarListEntry";
  entry.json["etag"] = "\"1\"";
  entry.json["id"] = id;
  entry.json["summary"] = summary;
  entry.json["accessRole"] = access_role;
  entry.owner = user;
  impl_->calendars[Lower(id)] = entry;
}

void CalendarService::SetTimeZone(const std::string& calendar_id, const std::string& zone) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found != impl_->calendars.end()) found->second.json["timeZone"] = zone;
}

// The owner stays empty, so Reach goes by the writers and CalendarIdsOf does not name this
// calendar for them.
void CalendarService::AddResourceCalendar(const std::string& id, const std::vector<std::string>& writers) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::CalendarEntry entry;
  entry.json["kind"] = "calendar#calendarListEntry";
  entry.json["etag"] = "\"1\"";
  entry.json["id"] = id;
  entry.json["summary"] = id;
  entry.json["accessRole"] = "writer";
  entry.writers = writers;
  impl_->calendars[Lower(id)] = entry;
}

void CalendarService::SetListPageSize(int size) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // At least 1: with a size of 0 a page would end where it began and its token would lead back to
  // the same page without end.
  impl_->list_page_size = size > 0 ? size : 1;
}

// Returns "" and stores nothing when the text does not parse as an object or the calendar is
// unknown.
std::string CalendarService::AddEvent(const std::string& calendar_id, const std::string& json) {
  Json::Value value;
  if (!ParseJsonObject(json, &value)) return std::string();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return std::string();
  return impl_->AddEventLocked(&found->second, value);
}

void CalendarService::AddInstance(const std::string& calendar_id, const std::string& recurring_id,
                                  const std::string& original_start, const std::string& json) {
  Json::Value value;
  if (!ParseJsonObject(json, &value)) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  // The key must be built just as ListInstances builds it. The start is matched as text, so it has
  // to equal the decoded originalStart character for character.
  if (found != impl_->calendars.end()) found->second.instances[recurring_id + " " + original_start] = value;
}

std::string CalendarService::EventJson(const std::string& calendar_id, const std::string& event_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return std::string();
  const Impl::Event* event = impl_->FindEvent(&found->second, event_id);
  return event == nullptr ? std::string() : WriteCompactJson(impl_->EventValue(*event));
}

std::string CalendarService::Etag(const std::string& calendar_id, const std::string& event_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return std::string();
  const Impl::Event* event = impl_->FindEvent(&found->second, event_id);
  return event == nullptr ? std::string() : "\"" + std::to_string(event->etag) + "\"";
}

std::string CalendarService::CalendarJson(const std::string& calendar_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  return found == impl_->calendars.end() ? std::string() : WriteCompactJson(found->second.json);
}

void CalendarService::ScriptNextPageToken(const std::string& calendar_id, const std::string& token) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found != impl_->calendars.end()) found->second.scripted_tokens.push_back(token);
}

// Planted instances and scripted tokens stay, and the id counter runs on, so ids generated later
// do not repeat the cleared ones.
void CalendarService::ClearEvents(const std::string& calendar_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return;
  found->second.events.clear();
  found->second.instance_states.clear();
}

std::vector<std::string> CalendarService::EventIds(const std::string& calendar_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> ids;
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return ids;
  // Events stay where they were added; a later change does not move them.
  for (const Impl::Event& event : found->second.events) ids.push_back(event.id);
  return ids;
}

// Follows the same path as ListInstances without showDeleted, but ignores planted instances. max
// bounds the expansion before cancelled occurrences are left out, so fewer may come back.
std::vector<std::string> CalendarService::Instances(const std::string& calendar_id, const std::string& series_id,
                                                    size_t max) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> instances;
  auto found = impl_->calendars.find(Lower(calendar_id));
  if (found == impl_->calendars.end()) return instances;
  Impl::CalendarEntry& entry = found->second;
  const Impl::Event* series = impl_->FindEvent(&entry, series_id);
  std::vector<Occurrence> occurrences;
  if (series == nullptr || series->deleted || !ExpandSeries(series->json, max, &occurrences)) return instances;
  for (const Occurrence& occurrence : occurrences) {
    auto state = entry.instance_states.find(series_id + "_" + occurrence.key);
    const Impl::InstanceState* kept = state == entry.instance_states.end() ? nullptr : &state->second;
    if (kept != nullptr && kept->cancelled) continue;
    instances.push_back(WriteCompactJson(impl_->InstanceEventValue(*series, occurrence, kept)));
  }
  return instances;
}

std::vector<std::string> CalendarService::CalendarIdsOf(const std::string& user) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> ids;
  for (const auto& [key, entry] : impl_->calendars) {
    // Goes by ownership alone; a calendar the user may merely write to is left out. The ids keep
    // the spelling they were added with, in the order of their lower-case forms.
    if (Lower(entry.owner) == Lower(user)) ids.push_back(entry.json["id"].asString());
  }
  return ids;
}

}  // namespace fake_cloud
