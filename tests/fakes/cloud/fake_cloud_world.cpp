/*
 * Joins the calendar, people and contacts feed services to one FakeCloud, so that they share its
 * port and its users. Adding a user goes through each service in turn, and the extra read-out
 * route asks the calendar service at request time, so it shows the current events.
 */
#include "fakes/cloud/fake_cloud_world.h"

#include <json/json.h>

#include "fakes/cloud/fake_cloud_route_support.h"

namespace fake_cloud {

// The services take a pointer to cloud_, which is declared first and so is built before them. The
// route keeps this, so the world must outlive its server.
FakeCloudWorld::FakeCloudWorld() : calendar_(&cloud_), people_(&cloud_), feed_(&cloud_) {
  cloud_.AddRoute("GET", "/_fake/calendar/*", [this](const Request& request, FakeCloud&) {
    // sizeof counts the closing NUL, hence the - 1.
    const std::string user = PercentDecode(request.path.substr(sizeof("/_fake/calendar/") - 1));
    Json::Value events(Json::arrayValue);
    for (const std::string& calendar_id : calendar_.CalendarIdsOf(user)) {
      for (const std::string& event_id : calendar_.EventIds(calendar_id)) {
        Json::Value event;
        if (!ParseJsonObject(calendar_.EventJson(calendar_id, event_id), &event) ||
            event["status"].asString() == "cancelled") {
          continue;
        }
        event["calendarId"] = calendar_id;
        events.append(event);
      }
    }
    return JsonAnswer(200, events);
  });
}

void FakeCloudWorld::AddUser(const std::string& email) {
  // Each service adds the address to the token endpoint's users too.
  calendar_.AddUser(email);
  people_.AddUser(email);
  feed_.AddUser(email);
  cloud_.PutDirectoryUser(email, "{\"kind\":\"admin#directory#user\",\"primaryEmail\":\"" + email + "\"}");
}

void FakeCloudWorld::AddAdministrator(const std::string& email) {
  AddUser(email);
  cloud_.AddAdministrator(email);
}

std::vector<std::pair<std::string, std::string>> FakeCloudWorld::ServiceUrls() const {
  const std::string base = cloud_.BaseUrl();
  return {{"ApiBaseUrl", base},
          {"OAuthTokenUrl", cloud_.TokenUrl()},
          {"CalendarApiBaseUrl", base},
          {"PeopleApiBaseUrl", base},
          {"ContactsFeedBaseUrl", base}};
}

}  // namespace fake_cloud
