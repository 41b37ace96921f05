// The people API of the fake cloud: per user (whom the bearer token was
// granted for) the contacts created, their photos and the contact groups.
// Routes:
//   GET   /v1/people/1?personFields=names          (the validation probe)
//   POST  /v1/people:createContact                 keeps the body verbatim;
//         answers the person as "people/c<n>" with "etag" and "metadata" (one
//         source of type "CONTACT" with "updateTime" from the fake's clock)
//   PATCH /v1/people/<id>:updateContactPhoto       decodes "photoBytes"
//         (base64url; 400 when it does not decode, 404 for an unknown person)
//   GET   /v1/contactGroups?groupFields=&page_token=  pages of the groups
//         (size below) with "nextPageToken" while more remain (opaque tokens,
//         fake_cloud_paging.h; an unknown one is answered 400)
//   POST  /v1/contactGroups                        409 for a name in use
//   POST  /v1/contactGroups/<id>/members:modify    400 for an unknown member,
//         404 for an unknown group
// Every route wants the contacts scope. Created contacts and groups are also
// kept as items ("person", "contactGroup") for the "/_fake/" read-outs, and
// GET "/_fake/people/<user>" lists the user's created contacts in order, each
// {"resourceName", "person" (the body as sent), "photo" (the kept photo in
// standard base64; absent without one)}, and GET
// "/_fake/contactGroups/<user>" the user's contact groups in
// order, each {"resourceName", "name", "members" (resource names)}; like
// every read-out they want no token.
// Scripts and the request log are the fake's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"

namespace fake_cloud {

class PeopleService {
 public:
  // Installs the routes on the cloud (which must outlive this object).
  explicit PeopleService(FakeCloud* cloud);
  ~PeopleService();
  PeopleService(const PeopleService&) = delete;
  PeopleService& operator=(const PeopleService&) = delete;

  // A user of the people API (the fake's user list gets the address too).
  void AddUser(const std::string& email);
  // Groups per list page (default 100).
  void SetGroupPageSize(int size);
  // A group of the user; returns its resource name "contactGroups/<id>".
  std::string AddGroup(const std::string& user, const std::string& name);

  // The bodies of the user's created contacts, verbatim, in order.
  std::vector<std::string> ContactBodies(const std::string& user) const;
  // The photo bytes kept for the person ("c1"); "" when none.
  std::string Photo(const std::string& user, const std::string& person_id) const;
  // The user's groups as (resource name, name), in creation order.
  std::vector<std::pair<std::string, std::string>> Groups(const std::string& user) const;
  // The member resource names of the group ("contactGroups/<id>"), in order.
  std::vector<std::string> GroupMembers(const std::string& user, const std::string& group) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_cloud
