/*
 * Serves a small contacts API from memory: requests arrive through routes on the cloud, Answer
 * finds the user from the token, and a handler chosen by path and verb reads or changes that
 * user's state. Tests prepare and inspect the same state through PeopleService's methods, and two
 * read-out routes show it as JSON without a token check. One mutex guards the state; the handlers
 * and public methods take it themselves, while the Find helpers expect it to be held already. A
 * token can resolve to an address only after AddUser has listed it.
 */
#include "fakes/cloud/fake_cloud_people.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "fakes/cloud/fake_cloud_calendar.h"  // QueryValue
#include "fakes/cloud/fake_cloud_paging.h"
#include "fakes/cloud/fake_cloud_route_support.h"
#include "fakes/cloud/fake_cloud_scopes.h"

namespace fake_cloud {

namespace {

constexpr char kPeoplePrefix[] = "/v1/people/";
constexpr char kGroupsPath[] = "/v1/contactGroups";
constexpr char kPhotoSuffix[] = ":updateContactPhoto";
constexpr char kMembersSuffix[] = "/members:modify";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The bytes in standard base64 with padding.
std::string Base64(const std::string& bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * 2 + 1 = 9 places, of
  // which the encoder reports 8 as written, and the resize drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // with the encoder's closing NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

}  // namespace

// The state behind the service. It lives on the heap at a fixed address, which the route lambdas
// rely on since they keep a plain pointer to it.
struct PeopleService::Impl {
  struct Person {
    std::string id;  // "c<n>"
    // The request text as sent, for the read-outs; the reply built from it is kept apart in
    // answer, so added fields never show up in the body.
    std::string body;
    Json::Value answer;
    // Decoded bytes, not the base64url text of the request; empty means that no photo is shown.
    std::string photo;
  };
  struct Group {
    std::string id;
    std::string name;
    std::vector<std::string> members;
  };
  struct UserState {
    std::vector<Person> people;
    std::vector<Group> groups;
  };

  FakeCloud* cloud = nullptr;
  // Mutable so that the const read-outs can lock it. It is not recursive, so code that holds it
  // must not call a method that locks it again.
  mutable std::mutex mutex;
  std::map<std::string, UserState> users;  // by lower-case address
  // The addresses as given to AddUser, in that order; token lookup tries them one after the other.
  std::vector<std::string> addresses;
  int group_page_size = 100;
  // Both counters are shared by all users, so an id such as "c2" belongs to one user only, and a
  // user's ids may have gaps.
  uint64_t next_person = 1;
  uint64_t next_group = 1;

  // The user whom the request's token was granted for, or false with the
  // refusal to send.
  bool ResolveUser(const Request& request, std::string* user, Response* refusal) const {
    std::vector<std::string> known;
    {
      // The list is copied under the lock and the lock released before the cloud checks the token,
      // so AddUser may append meanwhile without disturbing the loop over the addresses.
      std::lock_guard<std::mutex> lock(mutex);
      known = addresses;
    }
    return ResolveTokenUser(*cloud, known, kScopeContacts, request, user, refusal);
  }

  static Json::Value GroupValue(const Group& group) {
    Json::Value value;
    value["resourceName"] = "contactGroups/" + group.id;
    value["etag"] = "\"g" + group.id + "\"";
    value["metadata"]["updateTime"] = "2024-01-01T00:00:00.000Z";
    value["groupType"] = "USER_CONTACT_GROUP";
    value["name"] = group.name;
    value["formattedName"] = group.name;
    value["memberCount"] = static_cast<int>(group.members.size());
    return value;
  }

  // The pointer leads into the vector, so it is good only while the mutex is held and no group is
  // appended. FindPerson has the same limits.
  Group* FindGroup(UserState* state, const std::string& id) {
    for (Group& group : state->groups) {
      if (group.id == id) return &group;
    }
    return nullptr;
  }
  Person* FindPerson(UserState* state, const std::string& id) {
    for (Person& person : state->people) {
      if (person.id == id) return &person;
    }
    return nullptr;
  }

  Response CreateContact(const Request& request, const std::string& user) {
    Json::Value body;
    // Parsing comes before the lock and the counter, so a refused body uses up no id.
    if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Invalid JSON payload received.");
    std::lock_guard<std::mutex> lock(mutex);
    Person person;
    person.id = "c" + std::to_string(next_person++);
    person.body = request.body;
    // The reply starts as a copy of what was sent; the service's own resourceName and etag then
    // replace any that the client put in.
    Json::Value answer = body;
    answer["resourceName"] = "people/" + person.id;
    answer["etag"] = "%Eg" + person.id;
    Json::Value source;
    source["type"] = "CONTACT";
    source["id"] = person.id;
    source["etag"] = "#" + person.id;
    source["updateTime"] = Rfc3339(cloud->Now());
    answer["metadata"]["sources"].append(source);
    answer["metadata"]["objectType"] = "PERSON";
    person.answer = answer;
    users[Lower(user)].people.push_back(person);
    // Still under the lock, so that items are handed to the cloud in the same order as the
    // contacts are appended.
    cloud->StoreItem(user, "person", request.body);
    return JsonAnswer(200, answer);
  }

  Response UpdatePhoto(const Request& request, const std::string& user) {
    const std::string middle = request.path.substr(sizeof(kPeoplePrefix) - 1);
    // Answer has already checked the prefix and suffix, so what lies between them is the id:
    // "/v1/people/c1:updateContactPhoto" leaves 21 characters after the prefix, less 19 for the
    // suffix, which gives "c1". Decoding comes last so that the lengths are those of the raw path.
    const std::string id = PercentDecode(middle.substr(0, middle.size() - (sizeof(kPhotoSuffix) - 1)));
    Json::Value body;
    std::string bytes;
    // The object check must come first, because a member can be looked up by name only in an
    // object. A missing "photoBytes" reads as null and gets the 400 too, while an empty string
    // decodes to no bytes and clears the kept photo.
    if (!ParseJsonObject(request.body, &body) || !body["photoBytes"].isString() ||
        !Base64urlDecode(body["photoBytes"].asString(), true, &bytes)) {
      return ErrorAnswer(400, "Invalid value at 'photo_bytes' (TYPE_BYTES), Base64 decoding failed");
    }
    std::lock_guard<std::mutex> lock(mutex);
    Person* person = FindPerson(&users[Lower(user)], id);
    if (person == nullptr) return ErrorAnswer(404, "Requested entity was not found.");
    person->photo = bytes;
    Json::Value answer;
    // A copy, so the photo address is part of this reply only and the kept answer stays as it was
    // at creation.
    answer["person"] = person->answer;
    answer["person"]["photos"][0]["url"] = "https://photos.fake.test/" + person->id;
    return JsonAnswer(200, answer);
  }

  Response ListGroups(const Request& request, const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex);
    const UserState& state = users[Lower(user)];
    size_t offset = 0;
    bool has_token = false;
    const std::string token = QueryValue(request.query, "page_token", &has_token);
    if (has_token && !ReadPageToken(token, &offset)) return ErrorAnswer(400, "Invalid page token");
    Json::Value page;
    // With 250 groups and a page size of 100 the pages cover 0-99, 100-199 and 200-249, with
    // tokens for 100 and 200 and none on the last. An offset beyond the list gives an end below
    // it, so the loop does not run and no token follows. Groups are only ever appended, so a group
    // created between two requests does not shift the later pages.
    const size_t end = std::min(state.groups.size(), offset + static_cast<size_t>(group_page_size));
    for (size_t i = offset; i < end; ++i) page["contactGroups"].append(GroupValue(state.groups[i]));
    page["totalItems"] = static_cast<int>(state.groups.size());
    if (end < state.groups.size()) page["nextPageToken"] = PageToken(end);
    return JsonAnswer(200, page);
  }

  Response CreateGroup(const Request& request, const std::string& user) {
    Json::Value body;
    if (!ParseJsonObject(request.body, &body) || !body["contactGroup"]["name"].isString() ||
        body["contactGroup"]["name"].asString().empty()) {
      return ErrorAnswer(400, "Invalid contact group");
    }
    const std::string name = body["contactGroup"]["name"].asString();
    std::lock_guard<std::mutex> lock(mutex);
    UserState& state = users[Lower(user)];
    // Names are compared exactly, case included, and only among this user's groups. The check and
    // the append share one lock, so two requests at once cannot both create the same name.
    for (const Group& group : state.groups) {
      if (group.name == name) return ErrorAnswer(409, "Contact group name already exists.");
    }
    Group group;
    group.id = std::to_string(next_group++) + "a";
    group.name = name;
    state.groups.push_back(group);
    cloud->StoreItem(user, "contactGroup", request.body);
    return JsonAnswer(200, GroupValue(group));
  }

  Response ModifyMembers(const Request& request, const std::string& user) {
    // Here sizeof counts the closing NUL, which makes up for the slash after the path:
    // "/v1/contactGroups/1a/members:modify" is cut at 18, and dropping the 15 characters of the
    // suffix leaves "1a".
    const std::string middle = request.path.substr(sizeof(kGroupsPath));
    const std::string id = PercentDecode(middle.substr(0, middle.size() - (sizeof(kMembersSuffix) - 1)));
    Json::Value body;
    if (!ParseJsonObject(request.body, &body)) return ErrorAnswer(400, "Invalid JSON payload received.");
    std::lock_guard<std::mutex> lock(mutex);
    UserState& state = users[Lower(user)];
    Group* group = FindGroup(&state, id);
    if (group == nullptr) return ErrorAnswer(404, "Requested entity was not found.");
    // Names are gathered first and applied only once the last has passed, so a request with one
    // unknown member leaves the group unchanged. The people searched are this user's own. Without
    // "resourceNamesToAdd" the loop has nothing to do and the answer is still 200.
    std::vector<std::string> added;
    for (const Json::Value& member : body["resourceNamesToAdd"]) {
      const std::string name = member.asString();
      if (name.rfind("people/", 0) != 0 || FindPerson(&state, name.substr(7)) == nullptr) {
        return ErrorAnswer(400, "Unknown member " + name);
      }
      added.push_back(name);
    }
    for (const std::string& name : added) {
      // Adding a member twice, in one request or in two, keeps a single entry at its first place.
      if (std::find(group->members.begin(), group->members.end(), name) == group->members.end()) {
        group->members.push_back(name);
      }
    }
    // An explicit object, since a default Json::Value would be written as null instead of {}.
    return JsonAnswer(200, Json::Value(Json::objectValue));
  }

  // The read-out of the user's people: each created contact in order with
  // its resource name, its body as sent and its photo.
  Response PeopleReadOut(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value list(Json::arrayValue);
    // Looked up with find, since operator[] would add an entry and cannot be used in a const
    // method; an unknown user reads as an empty array.
    auto found = users.find(Lower(user));
    if (found == users.end()) return JsonAnswer(200, list);
    for (const Person& person : found->second.people) {
      Json::Value entry;
      entry["resourceName"] = "people/" + person.id;
      Json::Value body;
      entry["person"] = ParseJsonObject(person.body, &body) ? body : Json::Value(person.body);
      if (!person.photo.empty()) entry["photo"] = Base64(person.photo);
      list.append(entry);
    }
    return JsonAnswer(200, list);
  }

  // The read-out of the user's contact groups: each in order with its
  // resource name, name and members' resource names.
  Response GroupsReadOut(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value list(Json::arrayValue);
    auto found = users.find(Lower(user));
    if (found == users.end()) return JsonAnswer(200, list);
    for (const Group& group : found->second.groups) {
      Json::Value entry;
      entry["resourceName"] = "contactGroups/" + group.id;
      entry["name"] = group.name;
      // Set before the loop so that a group without members shows [] and not a missing or null
      // field.
      entry["members"] = Json::Value(Json::arrayValue);
      for (const std::string& member : group.members) entry["members"].append(member);
      list.append(entry);
    }
    return JsonAnswer(200, list);
  }

  Response Answer(const Request& request) {
    std::string user;
    Response refusal;
    // The token is settled before the path is looked at, so a refused request gets the refusal
    // even for a path that would be 404.
    if (!ResolveUser(request, &user, &refusal)) return refusal;
    if (request.path == "/v1/people:createContact") {
      if (request.verb != "POST") return ErrorAnswer(405, "Method Not Allowed");
      return CreateContact(request, user);
    }
    // This fixed path cannot hide a created contact, because those ids start with "c". The display
    // name is given only when personFields is exactly "names".
    if (request.path == "/v1/people/1") {
      if (request.verb != "GET") return ErrorAnswer(405, "Method Not Allowed");
      Json::Value person;
      person["resourceName"] = "people/1";
      person["etag"] = "%probe";
      if (QueryValue(request.query, "personFields") == "names") person["names"][0]["displayName"] = user;
      return JsonAnswer(200, person);
    }
    if (request.path.rfind(kPeoplePrefix, 0) == 0 && EndsWith(request.path, kPhotoSuffix)) {
      if (request.verb != "PATCH") return ErrorAnswer(405, "Method Not Allowed");
      return UpdatePhoto(request, user);
    }
    if (request.path == kGroupsPath) {
      if (request.verb == "GET") return ListGroups(request, user);
      if (request.verb == "POST") return CreateGroup(request, user);
      return ErrorAnswer(405, "Method Not Allowed");
    }
    if (request.path.rfind(std::string(kGroupsPath) + "/", 0) == 0 && EndsWith(request.path, kMembersSuffix)) {
      if (request.verb != "POST") return ErrorAnswer(405, "Method Not Allowed");
      return ModifyMembers(request, user);
    }
    return ErrorAnswer(404, "Not Found");
  }
};

PeopleService::PeopleService(FakeCloud* cloud) : impl_(new Impl()) {
  impl_->cloud = cloud;
  Impl* impl = impl_.get();
  // The star follows without a slash because "/v1/people:createContact" has to match as well. The
  // verb is left empty since Answer checks verbs itself and replies 405. The lambdas hold the
  // plain Impl pointer, so requests may reach these routes only while this service exists.
  cloud->AddRoute("", "/v1/people*", [impl](const Request& request, FakeCloud&) { return impl->Answer(request); });
  cloud->AddRoute("", "/v1/contactGroups*",
                  [impl](const Request& request, FakeCloud&) { return impl->Answer(request); });
  cloud->AddRoute("GET", "/_fake/people/*", [impl](const Request& request, FakeCloud&) {
    return impl->PeopleReadOut(PercentDecode(request.path.substr(sizeof("/_fake/people/") - 1)));
  });
  cloud->AddRoute("GET", "/_fake/contactGroups/*", [impl](const Request& request, FakeCloud&) {
    return impl->GroupsReadOut(PercentDecode(request.path.substr(sizeof("/_fake/contactGroups/") - 1)));
  });
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
PeopleService::~PeopleService() = default;

void PeopleService::AddUser(const std::string& email) {
  impl_->cloud->AddUser(email);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->addresses.push_back(email);
  // Creates the empty state under the lower-case key, so later lookups find the user whatever the
  // case of the address.
  impl_->users[Lower(email)];
}

void PeopleService::SetGroupPageSize(int size) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A page holds at least one group; with zero the next token would name the same offset again and
  // a client would never reach the end.
  impl_->group_page_size = size > 0 ? size : 1;
}

// Unlike CreateGroup, this neither compares names nor stores an item in the cloud, so a repeated
// name makes a second group with its own id.
std::string PeopleService::AddGroup(const std::string& user, const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::Group group;
  group.id = std::to_string(impl_->next_group++) + "a";
  group.name = name;
  impl_->users[Lower(user)].groups.push_back(group);
  return "contactGroups/" + group.id;
}

std::vector<std::string> PeopleService::ContactBodies(const std::string& user) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> bodies;
  auto found = impl_->users.find(Lower(user));
  if (found == impl_->users.end()) return bodies;
  for (const Impl::Person& person : found->second.people) bodies.push_back(person.body);
  return bodies;
}

std::string PeopleService::Photo(const std::string& user, const std::string& person_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->users.find(Lower(user));
  if (found == impl_->users.end()) return std::string();
  // Constness does not pass through the unique_ptr, so this const method can still call the
  // non-const FindPerson; it only reads the result.
  const Impl::Person* person = impl_->FindPerson(&found->second, person_id);
  return person == nullptr ? std::string() : person->photo;
}

std::vector<std::pair<std::string, std::string>> PeopleService::Groups(const std::string& user) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::pair<std::string, std::string>> groups;
  auto found = impl_->users.find(Lower(user));
  if (found == impl_->users.end()) return groups;
  for (const Impl::Group& group : found->second.groups) groups.emplace_back("contactGroups/" + group.id, group.name);
  return groups;
}

std::vector<std::string> PeopleService::GroupMembers(const std::string& user, const std::string& group) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->users.find(Lower(user));
  // An unknown user, a name without the prefix and an unknown id all give an empty list, the same
  // as a group without members. The 14 below is the length of "contactGroups/".
  if (found == impl_->users.end() || group.rfind("contactGroups/", 0) != 0) return {};
  const Impl::Group* entry = impl_->FindGroup(&found->second, group.substr(14));
  return entry == nullptr ? std::vector<std::string>() : entry->members;
}

}  // namespace fake_cloud
