// The whole fake cloud service on one port: the token endpoint, the probe,
// mail, groups and directory (fake_cloud.h), the calendar, people and older
// contacts feed services, with users known to every one of them. What the
// fake_cloud_server program serves, and what tests set up the same way.
// Besides the fake's own read-outs, GET "/_fake/calendar/<user>" lists the
// events (JSON, cancelled ones left out) of every calendar the user owns.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "fakes/cloud/fake_cloud_people.h"

namespace fake_cloud {

class FakeCloudWorld {
 public:
  FakeCloudWorld();
  FakeCloudWorld(const FakeCloudWorld&) = delete;
  FakeCloudWorld& operator=(const FakeCloudWorld&) = delete;

  FakeCloud& cloud() { return cloud_; }
  CalendarService& calendar() { return calendar_; }
  PeopleService& people() { return people_; }
  ContactsFeedService& feed() { return feed_; }

  // A user of every service (the token endpoint, mail, the calendar with its
  // primary calendar, people, the contacts feed) and of the directory.
  void AddUser(const std::string& email);
  // A user who is also an administrator of the domain (the groups and
  // directory routes take their tokens).
  void AddAdministrator(const std::string& email);

  // Each service's URL as the settings name it, once started:
  // ("ApiBaseUrl", ...), ("OAuthTokenUrl", ...), ("CalendarApiBaseUrl", ...),
  // ("PeopleApiBaseUrl", ...), ("ContactsFeedBaseUrl", ...).
  std::vector<std::pair<std::string, std::string>> ServiceUrls() const;

 private:
  FakeCloud cloud_;
  CalendarService calendar_;
  PeopleService people_;
  ContactsFeedService feed_;
};

}  // namespace fake_cloud
