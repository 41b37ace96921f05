// The fake's mail, groups and directory API: the label list and creation,
// the multipart import and archive insert, the groups list of a domain, the
// group archive upload and the directory's users. What they receive is kept
// per user and per group for the tests' assertions.
#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "fakes/cloud/fake_cloud.h"
#include "fakes/cloud/fake_cloud_route_support.h"
#include "fakes/cloud/fake_cloud_scopes.h"

namespace fake_cloud {

namespace {

// Whether the bytes open with an RFC 822 header field ("Name:", the name of
// printable characters other than ":"): what the import accepts as a message.
bool StartsWithHeaderField(std::string_view bytes) {
  // Counts the name's bytes up to the first blank, control, non-ASCII byte or colon, and accepts
  // only if that byte is a colon. "Subject: x" stops at 7 and passes; "From me" stops at the
  // blank, and " To:" stops at 0 because an empty name is no field.
  size_t at = 0;
  while (at < bytes.size() && bytes[at] > 32 && bytes[at] < 127 && bytes[at] != ':') ++at;
  return at > 0 && at < bytes.size() && bytes[at] == ':';
}

// For these labels the id equals the name. The label listing puts them first, label creation
// refuses their names in any letter case, and the import accepts their ids only in exactly this
// spelling.
constexpr const char* kSystemLabels[] = {
    "INBOX",  "SPAM",  "TRASH",           "UNREAD",          "STARRED",
    "IMPORTANT", "SENT", "DRAFT",         "CATEGORY_PERSONAL", "CATEGORY_SOCIAL",
    "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES", "CATEGORY_FORUMS",
};

bool SameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

Response JsonReply(int status, const std::string& body) {
  Response response = Response::Status(status, body);
  response.WithHeader("Content-Type", "application/json; charset=UTF-8");
  return response;
}

// The service's error body; reason and message as it words them.
Response ServiceError(int status, const std::string& reason, const std::string& message) {
  return JsonReply(status, "{\n \"error\": {\n  \"errors\": [\n   {\n    \"domain\": \"global\",\n    \"reason\": \"" +
                               reason + "\",\n    \"message\": \"" + message + "\"\n   }\n  ],\n  \"code\": " +
                               std::to_string(status) + ",\n  \"message\": \"" + message + "\"\n }\n}\n");
}

// Also true for a document whose root is an array or a plain value, so callers check isObject()
// before they index the result. The parser's error text is dropped.
bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, value, &errors);
}

// The segment of path between prefix and the next "/" (or the end), and what
// follows it.
bool SplitSegment(const std::string& path, const std::string& prefix, std::string* segment, std::string* rest) {
  // For the prefix "/letro/v1/users/", the path "/letro/v1/users/a%40b.c/labels" gives the segment
  // "a%40b.c" and the rest "/labels". The segment stays percent-encoded: callers decode it after
  // the split, so an encoded slash cannot cut it short.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t slash = path.find('/', prefix.size());
  *segment = path.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
  *rest = slash == std::string::npos ? std::string() : path.substr(slash);
  return !segment->empty();
}

// The first pair with the name wins. A missing parameter and an empty one both come back as "", so
// callers cannot tell them apart. Only the value is decoded; the name is compared as it was sent.
std::string QueryParameter(const std::string& query, const std::string& name) {
  std::istringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    // Without "=" the position is npos, and substr(0, npos) then takes the whole pair as the name.
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) return equals == std::string::npos ? "" : PercentDecode(pair.substr(equals + 1));
  }
  return std::string();
}

// A part's header block and content, inside the request's body.
struct Part {
  // Both views point into the request's body and are valid only as long as it is; nothing is
  // copied here.
  std::string_view headers;
  std::string_view content;
};

// multipart/related parts: each delimiter ("--" boundary) may be followed by
// blanks (transport padding) before its CR LF; the CR LF before a delimiter
// belongs to it. False when the body does not have that form.
bool SplitMultipart(std::string_view body, const std::string& boundary, std::vector<Part>* parts) {
  // Example with boundary "b": in "--b\r\n\r\nHi\r\n--b--" the first delimiter ends at 3 and its
  // line at 5, the next CR LF plus delimiter is found at 9, so the part is bytes 5 to 8 and its
  // content "Hi". The loop then resumes at 11, sees "--" at 14 and succeeds.
  const std::string delimiter = "--" + boundary;
  const std::string next_delimiter = "\r\n" + delimiter;
  size_t position = body.substr(0, delimiter.size()) == delimiter ? 0 : body.find(next_delimiter);
  if (position == std::string_view::npos) return false;
  if (position != 0) position += 2;
  while (true) {
    // At the top of every round, position is at the first dash of a delimiter.
    position += delimiter.size();
    // Two more dashes mark the closing delimiter; whatever follows it is ignored. A body that
    // closes without having held a part is refused.
    if (body.substr(std::min(position, body.size()), 2) == "--") return !parts->empty();
    while (position < body.size() && (body[position] == ' ' || body[position] == '\t')) ++position;
    // Also refuses a longer boundary that merely begins with this one: for "b", the line "--bc"
    // leaves a "c" where the line end must be.
    if (body.substr(std::min(position, body.size()), 2) != "\r\n") return false;
    position += 2;
    const size_t next = body.find(next_delimiter, position);
    // A part needs a delimiter after it, so a body cut off before its closing line fails as a
    // whole, even if earlier parts were read.
    if (next == std::string_view::npos) return false;
    const std::string_view whole = body.substr(position, next - position);
    Part part;
    const size_t header_end = whole.find("\r\n\r\n");
    // A part that opens with a blank line has no headers. This is tested before header_end is
    // used, since a blank line further down in the content would otherwise be taken for the end of
    // a header block.
    if (whole.substr(0, 2) == "\r\n") {
      part.content = whole.substr(2);
    } else if (header_end != std::string_view::npos) {
      // The header block keeps the CR LF of its last line, and the content starts after the blank
      // line. In "A: 1\r\n\r\nHi" header_end is 4, so the headers are the first 6 bytes and the
      // content starts at 8.
      part.headers = whole.substr(0, header_end + 2);
      part.content = whole.substr(header_end + 4);
    } else {
      return false;
    }
    parts->push_back(part);
    // Steps over the CR LF that belongs to the delimiter, back to its first dash for the next
    // round.
    position = next + 2;
  }
}

// The boundary parameter of a Content-Type, quoted or not.
std::string BoundaryOf(const std::string& content_type) {
  // Returns "" for a missing parameter and for a quote that is never closed; the upload route
  // answers both with 400. A quoted value may hold blanks and semicolons, while an unquoted one
  // ends at the first of them or at the end of the header.
  const size_t key = content_type.find("boundary=");
  if (key == std::string::npos) return std::string();
  std::string value = content_type.substr(key + 9);
  if (!value.empty() && value[0] == '"') {
    const size_t close = value.find('"', 1);
    return close == std::string::npos ? std::string() : value.substr(1, close - 1);
  }
  const size_t end = value.find_first_of("; \t");
  return value.substr(0, end);
}

}  // namespace

// What the mail, group and directory routes keep, guarded by its own mutex and not by the cloud's
// mutex_. The maps are keyed by Key(), so a user is found in any letter case. The public accessors
// lock the mutex themselves and it is not recursive, so they must not be called while it is held.
struct FakeCloud::MailState {
  mutable std::mutex mutex;
  std::vector<std::string> administrators;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> labels;  // user -> (name, id)
  std::map<std::string, std::vector<StoredMessage>> messages;
  struct Group {
    std::string domain, id, name, email;
    // Request bodies as uploaded, in order of arrival.
    std::vector<std::string> archive;
  };
  std::vector<Group> groups;
  std::map<std::string, std::string> directory;  // lower-case key -> JSON
  // While set, uploads are checked and answered as usual but not kept, neither for users nor for
  // groups.
  bool discard = false;
  // One counter for labels and messages: after "Label_1" the next message is "m2". It also rises
  // for discarded messages, so their ids stay distinct.
  uint64_t next_id = 1;

  static std::string Key(const std::string& text) {
    std::string lower = text;
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
  }
  // The caller must hold the mutex for as long as it uses the result, which points into the vector
  // and would dangle if AddGroup made it grow. Of several groups with the same address the first
  // is found.
  Group* FindGroup(const std::string& email) {
    for (Group& group : groups) {
      if (SameNoCase(group.email, email)) return &group;
    }
    return nullptr;
  }
};

bool FakeCloud::CheckAdminAccess(const Request& request, const std::string& scope, Response* refusal) const {
  // The empty user makes CheckAccess skip its comparison of subject and user, as an admin path
  // names no mailbox owner. Who the token was granted for is checked below against the
  // administrators instead.
  if (!CheckAccess(request, "", scope, refusal)) return false;
  // Drops the 7 characters of "Bearer "; CheckAccess has already made sure that the header begins
  // with them.
  const std::string token = request.HeaderValue("Authorization").substr(7);
  std::string subject;
  {
    // The block releases mutex_ before the mail state's mutex is taken, so the two are not held
    // together and no lock order between them is needed.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it != tokens_.end()) subject = it->second.subject;
  }
  std::lock_guard<std::mutex> lock(mail_->mutex);
  for (const std::string& admin : mail_->administrators) {
    if (SameNoCase(admin, subject)) return true;
  }
  *refusal = ServiceError(403, "forbidden", "Not Authorized to access this resource/api");
  return false;
}

void FakeCloud::AddAdministrator(const std::string& email) {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  mail_->administrators.push_back(email);
}

// Adds the label even if the user has one of that name; the check for duplicates is made by the
// POST route before it calls this.
std::string FakeCloud::AddLabel(const std::string& user, const std::string& name) {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  const std::string id = "Label_" + std::to_string(mail_->next_id++);
  mail_->labels[MailState::Key(user)].emplace_back(name, id);
  return id;
}

// Returns a copy, so the caller can walk the list without the lock while other requests add
// labels.
std::vector<std::pair<std::string, std::string>> FakeCloud::Labels(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  auto it = mail_->labels.find(MailState::Key(user));
  return it == mail_->labels.end() ? std::vector<std::pair<std::string, std::string>>() : it->second;
}

std::vector<StoredMessage> FakeCloud::Messages(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  auto it = mail_->messages.find(MailState::Key(user));
  return it == mail_->messages.end() ? std::vector<StoredMessage>() : it->second;
}

size_t FakeCloud::MessageCount(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  auto it = mail_->messages.find(MailState::Key(user));
  return it == mail_->messages.end() ? 0 : it->second.size();
}

// Affects later uploads only; messages already kept stay.
void FakeCloud::SetDiscardMessages(bool discard) {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  mail_->discard = discard;
}

void FakeCloud::AddGroup(const std::string& domain, const std::string& id, const std::string& name,
                         const std::string& email) {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  mail_->groups.push_back({domain, id, name, email, {}});
}

std::vector<std::string> FakeCloud::GroupArchive(const std::string& group_email) const {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  const MailState::Group* group = mail_->FindGroup(group_email);
  return group == nullptr ? std::vector<std::string>() : group->archive;
}

// The text is stored without being parsed; the PUT route checks that it is a JSON object before
// calling this, direct callers get no such check.
void FakeCloud::PutDirectoryUser(const std::string& key, const std::string& json) {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  mail_->directory[MailState::Key(key)] = json;
}

std::string FakeCloud::DirectoryUser(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mail_->mutex);
  auto it = mail_->directory.find(MailState::Key(key));
  return it == mail_->directory.end() ? std::string() : it->second;
}

void FakeCloud::InstallMailRoutes() {
  // Starts from an empty state. The accessors above dereference mail_, so this has to run before
  // them, and running it again would drop all that was kept.
  mail_ = std::make_shared<MailState>();

  // Labels: GET lists the system labels and the user's; POST creates one.
  AddRoute("", "/letro/v1/users/*", [](const Request& request, FakeCloud& cloud) {
    std::string segment, rest;
    // The handler itself accepts only ".../<user>/labels"; a path with anything else after the
    // user gets 404 before the token is looked at.
    if (!SplitSegment(request.path, "/letro/v1/users/", &segment, &rest) || rest != "/labels") {
      return Response::Status(404);
    }
    const std::string user = PercentDecode(segment);
    Response refusal;
    if (!cloud.CheckAccess(request, user, kScopeMailLabels, &refusal)) return refusal;
    if (request.verb == "GET") {
      Json::Value labels(Json::arrayValue);
      for (const char* name : kSystemLabels) {
        Json::Value label;
        label["id"] = name;
        label["name"] = name;
        label["type"] = "system";
        labels.append(label);
      }
      for (const auto& [name, id] : cloud.Labels(user)) {
        Json::Value label;
        label["id"] = id;
        label["name"] = name;
        label["type"] = "user";
        labels.append(label);
      }
      Json::Value answer;
      answer["labels"] = labels;
      return JsonReply(200, WriteCompactJson(answer));
    }
    if (request.verb != "POST") return Response::Status(405);
    Json::Value wanted;
    // The order matters: indexing by name is only allowed on an object or null, so isObject()
    // comes first. A missing name reads as null, which is no string, and gets the same 400.
    if (!ParseJson(request.body, &wanted) || !wanted.isObject() || !wanted["name"].isString()) {
      return ServiceError(400, "invalidArgument", "Invalid label name");
    }
    const std::string name = wanted["name"].asString();
    bool exists = false;
    // Names conflict regardless of letter case, so "inbox" is refused because of "INBOX", and
    // "Work" when the user already has "work".
    for (const char* system : kSystemLabels) exists = exists || SameNoCase(system, name);
    for (const auto& [held, id] : cloud.Labels(user)) exists = exists || SameNoCase(held, name);
    if (exists) return ServiceError(409, "conflict", "Label name exists or conflicts");
    Json::Value created;
    created["id"] = cloud.AddLabel(user, name);
    created["name"] = name;
    return JsonReply(200, WriteCompactJson(created));
  });

  // The import and the archive insert of a multipart/related message.
  AddRoute("POST", "/upload/letro/v1/users/*", [](const Request& request, FakeCloud& cloud) {
    std::string segment, rest;
    if (!SplitSegment(request.path, "/upload/letro/v1/users/", &segment, &rest) ||
        (rest != "/messages/import" && rest != "/messages")) {
      return Response::Status(404);
    }
    const std::string user = PercentDecode(segment);
    Response refusal;
    if (!cloud.CheckAccess(request, user, kScopeMailInsert, &refusal)) return refusal;
    if (QueryParameter(request.query, "uploadType") != "multipart") {
      return ServiceError(400, "invalidArgument", "Media type not supported");
    }
    std::vector<Part> parts;
    const std::string boundary = BoundaryOf(request.HeaderValue("Content-Type"));
    // Exactly two parts are expected, first the JSON resource and then the message itself. The
    // parts are views into request.body, which outlives them here.
    if (boundary.empty() || !SplitMultipart(request.body, boundary, &parts) || parts.size() != 2) {
      return ServiceError(400, "badRequest", "Invalid multipart request");
    }
    Json::Value resource;
    if (!ParseJson(std::string(parts[0].content), &resource) || !resource.isObject()) {
      return ServiceError(400, "parseError", "Parse Error");
    }
    if (!StartsWithHeaderField(parts[1].content)) {
      return ServiceError(400, "invalidArgument", "Invalid RFC 822 message: no header field");
    }
    StoredMessage message;
    // Only the archive insert knows "deleted"; on an import the parameter is ignored and the flag
    // stays false.
    message.deleted = rest == "/messages" && QueryParameter(request.query, "deleted") == "true";
    const std::vector<std::pair<std::string, std::string>> labels = cloud.Labels(user);
    // A resource without labelIds gives null, which iterates zero times, so the message has no
    // labels. Ids are compared exactly, and a single unknown one refuses the whole message before
    // anything is stored.
    for (const Json::Value& label_id : resource["labelIds"]) {
      const std::string id = label_id.asString();
      bool known = false;
      for (const char* system : kSystemLabels) known = known || id == system;
      for (const auto& [name, held] : labels) known = known || id == held;
      if (!known) return ServiceError(400, "invalidArgument", "Invalid label: " + id);
      message.label_ids.push_back(id);
    }
    // Discarded messages are never copied out of the request.
    bool discard = false;
    {
      std::lock_guard<std::mutex> lock(cloud.mail_->mutex);
      discard = cloud.mail_->discard;
    }
    // The copy is made between the two locked blocks, so a large message does not hold up other
    // requests.
    if (!discard) message.bytes = std::string(parts[1].content);
    {
      std::lock_guard<std::mutex> lock(cloud.mail_->mutex);
      message.id = "m" + std::to_string(cloud.mail_->next_id++);
      if (!discard) cloud.mail_->messages[MailState::Key(user)].push_back(message);
    }
    Json::Value answer;
    answer["id"] = message.id;
    // Each message gets a thread of its own with the same number: "m12" is answered with "t12".
    answer["threadId"] = "t" + message.id.substr(1);
    Json::Value ids(Json::arrayValue);
    for (const std::string& id : message.label_ids) ids.append(id);
    answer["labelIds"] = ids;
    return JsonReply(200, WriteCompactJson(answer));
  });

  // The groups of a domain: one page.
  AddRoute("GET", "/admin/directory/v1/groups", [](const Request& request, FakeCloud& cloud) {
    Response refusal;
    if (!cloud.CheckAdminAccess(request, kScopeGroupsRead, &refusal)) return refusal;
    const std::string domain = QueryParameter(request.query, "domain");
    Json::Value groups(Json::arrayValue);
    {
      std::lock_guard<std::mutex> lock(cloud.mail_->mutex);
      for (const MailState::Group& group : cloud.mail_->groups) {
        // Without a domain parameter the name is "", which matches only groups that were added
        // with an empty domain.
        if (!SameNoCase(group.domain, domain)) continue;
        Json::Value entry;
        entry["id"] = group.id;
        entry["name"] = group.name;
        entry["email"] = group.email;
        groups.append(entry);
      }
    }
    Json::Value answer;
    answer["kind"] = "admin#directory#groups";
    answer["groups"] = groups;
    return JsonReply(200, WriteCompactJson(answer));
  });

  // A message into a group's archive.
  AddRoute("POST", "/upload/groups/v1/groups/*", [](const Request& request, FakeCloud& cloud) {
    std::string segment, rest;
    if (!SplitSegment(request.path, "/upload/groups/v1/groups/", &segment, &rest) || rest != "/archive") {
      return Response::Status(404);
    }
    Response refusal;
    if (!cloud.CheckAdminAccess(request, kScopeGroupsArchive, &refusal)) return refusal;
    // Locked only after CheckAdminAccess, which takes the same mutex, and then held to the end
    // because group points into the shared vector.
    std::lock_guard<std::mutex> lock(cloud.mail_->mutex);
    MailState::Group* group = cloud.mail_->FindGroup(PercentDecode(segment));
    if (group == nullptr) return ServiceError(404, "notFound", "Resource Not Found: groupId");
    if (!cloud.mail_->discard) group->archive.push_back(request.body);
    return JsonReply(200, "{\"kind\":\"groupsmigration#groups\",\"responseCode\":\"SUCCESS\"}");
  });

  // One user of the directory: GET reads, PUT replaces.
  AddRoute("", "/admin/directory/v1/users/*", [](const Request& request, FakeCloud& cloud) {
    std::string segment, rest;
    if (!SplitSegment(request.path, "/admin/directory/v1/users/", &segment, &rest) || !rest.empty()) {
      return ServiceError(404, "notFound", "Resource Not Found: userKey");
    }
    Response refusal;
    if (!cloud.CheckAdminAccess(request, kScopeDirectoryUser, &refusal)) return refusal;
    const std::string key = PercentDecode(segment);
    if (request.verb == "PUT") {
      Json::Value user;
      if (!ParseJson(request.body, &user) || !user.isObject()) return ServiceError(400, "parseError", "Parse Error");
      // A PUT for an unknown key creates the user. The body is stored and answered byte for byte,
      // so a later GET returns just what was sent.
      cloud.PutDirectoryUser(key, request.body);
      return JsonReply(200, request.body);
    }
    if (request.verb != "GET") return Response::Status(405);
    const std::string user = cloud.DirectoryUser(key);
    if (user.empty()) return ServiceError(404, "notFound", "Resource Not Found: userKey");
    return JsonReply(200, user);
  });
}

}  // namespace fake_cloud
