/*
 * Serves contacts, contact groups and photos as Atom feeds from lists in memory, and lets the
 * caller fill and inspect those lists directly. Requests for the three path prefixes reach
 * Impl::Answer, which checks access, takes the mutex, finds the user and passes on to the entry,
 * photo, group or listing code. An item keeps its document as received; Render parses it anew for
 * an answer and adds the id, etag, time and links. Creating, replacing or deleting an entry goes
 * through Touch, whose counter orders the listing. A user has to be added with AddUser before
 * requests or lookups find anything.
 */
#include "fakes/cloud/fake_cloud_contacts_feed.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "fakes/cloud/fake_cloud_calendar.h"  // QueryValue
#include "fakes/cloud/fake_cloud_paging.h"
#include "fakes/cloud/fake_cloud_route_support.h"
#include "fakes/cloud/fake_cloud_scopes.h"

namespace fake_cloud {

namespace {

constexpr char kOpenSearchNs[] = "http://a9.com/-/spec/opensearch/1.1/";
// Follows the user in contacts and groups paths; Answer insists on it there, while photo paths go
// without it.
constexpr char kFeedEnd[] = "/property-vorlix_calvane_sync";
// The prefixes are arrays, not pointers, because Answer takes their length as sizeof - 1.
constexpr char kContactsPrefix[] = "/feeds/contacts/";
constexpr char kGroupsPrefix[] = "/feeds/groups/";
constexpr char kPhotosPrefix[] = "/feeds/photos/media/";

// libxml2 strings are unsigned char in UTF-8. Only the pointer type changes here, so the text must
// already be UTF-8.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Both kinds of quote are escaped, so the result fits element text and attributes in either
// quoting. The input is read once, so the ampersand of a new entity is not escaped again.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Freeing the document frees its nodes and namespaces too, so an xmlNode pointer is good only
// while its Doc lives.
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// A document read without network, DTD loading or entity expansion; null
// when it is not well-formed or its root is no Atom "entry".
Doc ReadEntry(const std::string& text) {
  Doc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return nullptr;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The namespace is compared by its address, so any prefix will do. Render relies on this test
  // when it takes the root's namespace as the Atom one.
  if (root == nullptr || root->ns == nullptr || xmlStrcmp(root->name, X("entry")) != 0 ||
      xmlStrcmp(root->ns->href, X(kFeedAtomNs)) != 0) {
    return nullptr;
  }
  return doc;
}

bool IsElement(const xmlNode* node, const char* ns, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr && xmlStrcmp(node->ns->href, X(ns)) == 0 &&
         xmlStrcmp(node->name, X(name)) == 0;
}

// libxml2 returns a copy that has to be released with xmlFree. A missing attribute and an empty
// one both come back as "", which is why HasAttribute exists.
std::string Attribute(xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* value = ns == nullptr ? xmlGetNoNsProp(node, X(name)) : xmlGetNsProp(node, X(name), X(ns));
  if (value == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool HasAttribute(xmlNode* node, const char* name, const char* ns) {
  xmlAttr* attribute = xmlHasNsProp(node, X(name), X(ns));
  return attribute != nullptr;
}

// Removes the root's Atom children of these names.
void RemoveChildren(xmlNode* root, std::initializer_list<const char*> names, const char* ns) {
  xmlNode* child = root->children;
  while (child != nullptr) {
    // The next sibling is read first, since the child may be freed below.
    xmlNode* next = child->next;
    for (const char* name : names) {
      if (IsElement(child, ns, name)) {
        // xmlFreeNode does not detach a node from its tree, so it is unlinked first. The break
        // then keeps the freed child from being compared with the remaining names.
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        break;
      }
    }
    child = next;
  }
}

// Reuses a declaration already in scope at the root, whatever its prefix, and adds one to the root
// only when there is none. The document owns the result.
xmlNs* NamespaceOf(xmlDoc* doc, xmlNode* root, const char* href, const char* prefix) {
  xmlNs* ns = xmlSearchNsByHref(doc, root, X(href));
  return ns != nullptr ? ns : xmlNewNs(root, X(href), X(prefix));
}

// Writes the node alone, without XML declaration or added white space, so the text can stand
// inside a feed as well as by itself.
std::string Dump(xmlDoc* doc, xmlNode* node) {
  xmlBuffer* buffer = xmlBufferCreate();
  xmlNodeDump(buffer, doc, node, 0, 0);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  return text;
}

// What the service adds to a stored document before it answers with it.
struct Additions {
  std::string id;
  std::string etag;
  std::string updated;
  std::string edit_href;
  std::string photo_href;  // "" for a group
  std::string photo_etag;  // "" without a photo
  // Makes Render append the marker by which a client recognises a deleted entry.
  bool deleted = false;
};

std::string Render(const std::string& received, const Additions& add) {
  Doc doc = ReadEntry(received);
  if (!doc) return std::string();
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNs* atom = root->ns;
  xmlNs* data = NamespaceOf(doc.get(), root, kFeedDataNs, "vd");
  // Atom ids, times and links sent by the client go away first, or the answer would carry them
  // twice.
  RemoveChildren(root, {"id", "updated", "link"}, kFeedAtomNs);
  RemoveChildren(root, {"deleted"}, kFeedDataNs);
  // Replaces an etag the client sent along in its document.
  xmlSetNsProp(root, data, X("etag"), X(add.etag.c_str()));
  // Read after the removals, which may have freed the earlier first child. Each insert goes right
  // before this fixed node, so the additions appear in call order ahead of the client's own
  // elements; with no children left they are appended in the same order.
  xmlNode* first = root->children;
  auto insert = [&](xmlNode* node) {
    if (first != nullptr) {
      xmlAddPrevSibling(first, node);
    } else {
      xmlAddChild(root, node);
    }
  };
  // xmlNewDocNode reads its content as XML text, where a bare ampersand would start an entity,
  // hence the escaping. xmlNewProp below takes plain values and they are escaped on output.
  insert(xmlNewDocNode(doc.get(), atom, X("id"), X(XmlEscape(add.id).c_str())));
  insert(xmlNewDocNode(doc.get(), atom, X("updated"), X(add.updated.c_str())));
  xmlNode* edit = xmlNewDocNode(doc.get(), atom, X("link"), nullptr);
  xmlNewProp(edit, X("rel"), X("edit"));
  xmlNewProp(edit, X("type"), X("application/atom+xml"));
  xmlNewProp(edit, X("href"), X(add.edit_href.c_str()));
  insert(edit);
  if (!add.photo_href.empty()) {
    xmlNode* photo = xmlNewDocNode(doc.get(), atom, X("link"), nullptr);
    xmlNewProp(photo, X("rel"), X(kFeedPhotoRel));
    xmlNewProp(photo, X("type"), X("image/*"));
    xmlNewProp(photo, X("href"), X(add.photo_href.c_str()));
    // The photo link is there with or without a photo; only its etag tells that one exists.
    if (!add.photo_etag.empty()) xmlNewNsProp(photo, data, X("etag"), X(add.photo_etag.c_str()));
    insert(photo);
  }
  if (add.deleted) xmlAddChild(root, xmlNewDocNode(doc.get(), data, X("deleted"), nullptr));
  return Dump(doc.get(), root);
}

// The quotes are part of the etag: 3 becomes "3" with them, and comparisons with request values
// use this form.
std::string Quoted(int number) { return "\"" + std::to_string(number) + "\""; }

Response AtomAnswer(int status, const std::string& body) {
  Response response = Response::Status(status, body);
  response.WithHeader("Content-Type", "application/atom+xml; charset=UTF-8");
  return response;
}

// The reason goes in unescaped, so it must hold no markup characters; callers pass fixed words.
Response XmlErrorAnswer(int status, const std::string& reason) {
  Response response = Response::Status(status, "<errors><error><reason>" + reason + "</reason></error></errors>");
  response.WithHeader("Content-Type", "application/xml; charset=UTF-8");
  return response;
}

// Makes item ids from the counter: 10 becomes "a". The cast gives printf exactly the type that
// %llx expects, whatever uint64_t is on the platform.
std::string Hex(uint64_t number) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(number));
  return text;
}

}  // namespace

std::string FeedEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative, which isalnum does not accept and which would spoil the shift
    // below. "@" is 0x40 and comes out as "%40".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

struct ContactsFeedService::Impl {
  struct Item {
    std::string id;
    // The client's body unchanged; additions are made only when it is rendered.
    std::string received;
    std::vector<std::string> groups;  // hrefs of its group memberships
    // Goes up by one with each PUT or DELETE of the entry.
    int etag = 1;
    int64_t updated = 0;
    // Taken from next_order, so it tells apart changes made within the same second.
    uint64_t order = 0;
    // A deleted entry stays in the list so that showdeleted can still report it.
    bool deleted = false;
    // Kept apart from the bytes, since a PUT with an empty body also counts as a photo.
    bool has_photo = false;
    std::string photo;
    // The first photo gets 1. Deleting a photo keeps the number, so a later one does not reuse an
    // old etag.
    int photo_etag = 0;
  };
  struct UserData {
    // The spelling last given to AddUser, used in rendered addresses; lookups go by the lower-case
    // key.
    std::string email;
    std::vector<Item> entries;
    std::vector<Item> groups;
  };

  FakeCloud* cloud = nullptr;
  // Guards the users, the counters and deleted_kept_since. It is mutable so that const queries can
  // lock it.
  mutable std::mutex mutex;
  std::map<std::string, UserData> users;  // by lower-case address
  // One counter serves the entries and groups of all users, so a new id never repeats an earlier
  // one.
  uint64_t next_id = 1;
  uint64_t next_order = 1;
  // Seconds since 1970. A client syncing from before this moment can no longer be told about all
  // deletions, so ListEntries answers 410.
  int64_t deleted_kept_since = 0;

  std::string Encoded(const std::string& user) const { return FeedEncode(user); }
  std::string ContactsBase(const std::string& user) const {
    return cloud->BaseUrl() + kContactsPrefix + Encoded(user) + kFeedEnd;
  }
  std::string GroupsBase(const std::string& user) const {
    return cloud->BaseUrl() + kGroupsPrefix + Encoded(user);
  }

  // Call with the mutex held. Null means the user was never added.
  UserData* FindUser(const std::string& user) {
    auto found = users.find(Lower(user));
    return found == users.end() ? nullptr : &found->second;
  }
  // Finds deleted items too, so callers check the flag themselves. The pointer lasts only until
  // the list next grows.
  static Item* FindItem(std::vector<Item>* items, const std::string& id) {
    for (Item& item : *items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  void Touch(Item* item) {
    item->updated = cloud->Now();
    item->order = next_order++;
  }

  // Keeps the document; false when it is no entry.
  static bool Keep(Item* item, const std::string& body) {
    // The parsed tree serves to check the body and read the memberships, and is then dropped. A
    // body that fails leaves the item as it was.
    Doc doc = ReadEntry(body);
    if (!doc) return false;
    item->received = body;
    // A replaced document brings its own memberships; the old ones must not survive beside them.
    item->groups.clear();
    for (xmlNode* child = xmlDocGetRootElement(doc.get())->children; child != nullptr; child = child->next) {
      if (IsElement(child, kFeedContactNs, "groupMembershipInfo")) item->groups.push_back(Attribute(child, "href"));
    }
    return true;
  }

  std::string RenderEntry(const UserData& data, const Item& item) const {
    Additions add;
    // The id and the edit link differ: the id has "/base/" where the link has kFeedEnd, and only
    // the link form is answered by Answer.
    add.id = cloud->BaseUrl() + kContactsPrefix + Encoded(data.email) + "/base/" + item.id;
    add.etag = Quoted(item.etag);
    add.updated = Rfc3339(item.updated);
    add.edit_href = ContactsBase(data.email) + "/" + item.id;
    add.photo_href = cloud->BaseUrl() + kPhotosPrefix + Encoded(data.email) + "/" + item.id;
    if (item.has_photo) add.photo_etag = Quoted(item.photo_etag);
    add.deleted = item.deleted;
    return Render(item.received, add);
  }

  std::string RenderGroup(const UserData& data, const Item& item) const {
    Additions add;
    add.id = GroupsBase(data.email) + "/base/" + item.id;
    add.etag = Quoted(item.etag);
    add.updated = Rfc3339(item.updated);
    add.edit_href = GroupsBase(data.email) + kFeedEnd + "/" + item.id;
    return Render(item.received, add);
  }

  // Leaves the feed element open; the caller adds entries and the closing tag. The title is not
  // escaped, unlike the id and the user.
  std::string FeedHead(const std::string& id, const std::string& title, const std::string& user) const {
    return std::string("<?xml version='1.0' encoding='UTF-8'?>") + "<feed xmlns='" + kFeedAtomNs +
           "' xmlns:openSearch='" + kOpenSearchNs + "' xmlns:vd='" + kFeedDataNs + "'><id>" + XmlEscape(id) +
           "</id><updated>" + Rfc3339(cloud->Now()) + "</updated><title type='text'>" + title +
           "</title><author><name>" + XmlEscape(user) + "</name><email>" + XmlEscape(user) +
           "</email></author><generator version='1.0' uri='" + XmlEscape(cloud->BaseUrl()) +
           "'>Contacts</generator>";
  }

  Response ListEntries(const Request& request, UserData* data) {
    const std::string query = request.query;
    bool has_updated_min = false;
    const std::string updated_min = QueryValue(query, "updated-min", &has_updated_min);
    // Both parameters are needed for newest first; otherwise the listing runs from the oldest
    // change to the latest.
    const bool newest_first =
        QueryValue(query, "orderby") == "lastmodified" && QueryValue(query, "sortorder") == "descending";
    const bool show_deleted = QueryValue(query, "showdeleted") == "true";
    bool has_group = false;
    const std::string group = QueryValue(query, "group", &has_group);
    // The times are compared as text, which follows time order as long as both have the same RFC
    // 3339 layout. The answer is 410 only if the client also insists on knowing all deletions.
    if (QueryValue(query, "requirealldeleted") == "true" && has_updated_min &&
        updated_min < Rfc3339(deleted_kept_since)) {
      return XmlErrorAnswer(410, "Gone");
    }
    bool has_start = false;
    const std::string start_text = QueryValue(query, "start-index", &has_start);
    bool has_max = false;
    const std::string max_text = QueryValue(query, "max-results", &has_max);
    size_t start = 1;
    size_t max_results = 25;
    // start-index counts from 1, so 0 is refused like text that is no number. Missing parameters
    // keep the defaults of 1 and 25.
    if ((has_start && !ParseCount(start_text, &start)) || (has_max && !ParseCount(max_text, &max_results)) ||
        start < 1) {
      return XmlErrorAnswer(400, "Bad paging");
    }

    // Pointers into the user's list; they hold because the mutex is held and nothing is added
    // while listing.
    std::vector<const Item*> matching;
    for (const Item& item : data->entries) {
      if (item.deleted && !show_deleted) continue;
      if (has_updated_min && Rfc3339(item.updated) < updated_min) continue;
      if (has_group && std::find(item.groups.begin(), item.groups.end(), group) == item.groups.end()) continue;
      matching.push_back(&item);
    }
    std::stable_sort(matching.begin(), matching.end(), [newest_first](const Item* a, const Item* b) {
      if (newest_first) return a->updated != b->updated ? a->updated > b->updated : a->order > b->order;
      return a->order < b->order;
    });
    std::string body = FeedHead(ContactsBase(data->email), "Contacts", data->email);
    // Counts the matches before paging, so a client can tell whether more pages follow.
    body += "<openSearch:totalResults>" + std::to_string(matching.size()) + "</openSearch:totalResults>";
    body += "<openSearch:startIndex>" + std::to_string(start) + "</openSearch:startIndex>";
    body += "<openSearch:itemsPerPage>" + std::to_string(max_results) + "</openSearch:itemsPerPage>";
    const size_t first = start - 1;
    // With 30 matches, start-index 26 and max-results 25, first is 25 and end is 30, so five
    // entries are sent. A start beyond the last match gives an empty feed, not an error.
    const size_t end = std::min(matching.size(), first + max_results);
    for (size_t i = first; i < end; ++i) body += RenderEntry(*data, *matching[i]);
    return AtomAnswer(200, body + "</feed>");
  }

  // If-Match other than "*" must name the stored etag.
  static bool IfMatchHolds(const Request& request, const Item& item) {
    // Without the header the change is unconditional.
    if (!request.HasHeader("If-Match")) return true;
    const std::string wanted = request.HeaderValue("If-Match");
    return wanted == "*" || wanted == Quoted(item.etag);
  }

  Response EntryRequest(const Request& request, UserData* data, const std::string& id) {
    Item* item = FindItem(&data->entries, id);
    if (item == nullptr) return XmlErrorAnswer(404, "Not Found");
    if (request.verb == "GET") {
      if (item->deleted && QueryValue(request.query, "showdeleted") != "true") return XmlErrorAnswer(404, "Deleted");
      return AtomAnswer(200, RenderEntry(*data, *item));
    }
    // Once deleted, an entry can be neither replaced nor deleted again.
    if (item->deleted) return XmlErrorAnswer(404, "Deleted");
    if (!IfMatchHolds(request, *item)) return XmlErrorAnswer(412, "Precondition Failed");
    if (request.verb == "DELETE") {
      item->deleted = true;
      ++item->etag;
      Touch(item);
      return Response::Status(200);
    }
    if (request.verb != "PUT") return XmlErrorAnswer(405, "Method Not Allowed");
    Doc doc = ReadEntry(request.body);
    if (!doc) return XmlErrorAnswer(400, "Bad entry");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The etag may also come inside the document. If the stored one is "2", a body carrying "1"
    // gets 412 and changes nothing, while one with "2" or with no etag is stored and the etag
    // becomes "3".
    if (HasAttribute(root, "etag", kFeedDataNs) && Attribute(root, "etag", kFeedDataNs) != Quoted(item->etag)) {
      return XmlErrorAnswer(412, "Etags mismatch");
    }
    // The result needs no test, as the same body was parsed above.
    Keep(item, request.body);
    ++item->etag;
    Touch(item);
    return AtomAnswer(200, RenderEntry(*data, *item));
  }

  Response PhotoRequest(const Request& request, UserData* data, const std::string& id) {
    Item* item = FindItem(&data->entries, id);
    if (item == nullptr) return XmlErrorAnswer(404, "Not Found");
    if (request.verb == "GET") {
      if (!item->has_photo) return XmlErrorAnswer(404, "Photo not found");
      Response response = Response::Status(200, item->photo);
      // The answer is labelled JPEG whatever bytes were stored.
      response.WithHeader("Content-Type", "image/jpeg");
      return response;
    }
    if (request.verb == "PUT") {
      item->photo = request.body;
      item->has_photo = true;
      ++item->photo_etag;
      return Response::Status(200);
    }
    if (request.verb == "DELETE") {
      if (!item->has_photo) return XmlErrorAnswer(404, "Photo not found");
      item->photo.clear();
      item->has_photo = false;
      return Response::Status(200);
    }
    return XmlErrorAnswer(405, "Method Not Allowed");
  }

  Response GroupsRequest(const Request& request, UserData* data) {
    if (request.verb == "POST") {
      Item group;
      if (!Keep(&group, request.body)) return XmlErrorAnswer(400, "Bad group");
      // The id is drawn only after the body was accepted, so a refused group uses none up.
      group.id = Hex(next_id++);
      Touch(&group);
      data->groups.push_back(group);
      return AtomAnswer(201, RenderGroup(*data, data->groups.back()));
    }
    if (request.verb != "GET") return XmlErrorAnswer(405, "Method Not Allowed");
    std::string body = FeedHead(GroupsBase(data->email) + kFeedEnd, "Groups", data->email);
    // The built-in group is made anew for each listing and is not stored, so its etag stays "1"
    // and its time 0. It comes before the user's own groups.
    Item system;
    system.id = "6";
    system.received = std::string("<entry xmlns='") + kFeedAtomNs + "'><title type='text'>System Group: My Contacts" +
                      "</title><content type='text'>System Group: My Contacts</content></entry>";
    body += RenderGroup(*data, system);
    for (const Item& group : data->groups) body += RenderGroup(*data, group);
    return AtomAnswer(200, body + "</feed>");
  }

  Response Answer(const Request& request) {
    // "/feeds/<kind>/<user>/..." with the kind's prefix.
    std::string rest;
    enum { kContacts, kGroups, kPhotos } kind;
    if (request.path.rfind(kContactsPrefix, 0) == 0) {
      kind = kContacts;
      rest = request.path.substr(sizeof(kContactsPrefix) - 1);
    } else if (request.path.rfind(kGroupsPrefix, 0) == 0) {
      kind = kGroups;
      rest = request.path.substr(sizeof(kGroupsPrefix) - 1);
    } else {
      // The three routes let no other path through, so what is left is a photo. A new route would
      // need its own branch here.
      kind = kPhotos;
      rest = request.path.substr(sizeof(kPhotosPrefix) - 1);
    }
    const size_t slash = rest.find('/');
    // The path is cut at the slash before decoding, so an encoded slash inside the user does not
    // split it.
    const std::string user = PercentDecode(rest.substr(0, slash));
    const std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash);
    Response refusal;
    // Access is settled before the user is looked up, so a caller without it gets the refusal, not
    // a 404.
    if (!cloud->CheckAccess(request, user, kScopeContacts, &refusal)) return refusal;
    std::lock_guard<std::mutex> lock(mutex);
    UserData* data = FindUser(user);
    if (data == nullptr) return XmlErrorAnswer(404, "Unknown user");
    if (kind == kPhotos) {
      if (tail.size() < 2) return XmlErrorAnswer(404, "Not Found");
      return PhotoRequest(request, data, PercentDecode(tail.substr(1)));
    }
    if (tail.rfind(kFeedEnd, 0) != 0) return XmlErrorAnswer(404, "Not Found");
    const std::string after = tail.substr(sizeof(kFeedEnd) - 1);
    if (kind == kGroups) {
      if (!after.empty()) return XmlErrorAnswer(404, "Not Found");
      return GroupsRequest(request, data);
    }
    if (!after.empty()) {
      // After kFeedEnd only a slash may follow; a longer word that merely begins the same way is
      // not this feed.
      if (after[0] != '/') return XmlErrorAnswer(404, "Not Found");
      return EntryRequest(request, data, PercentDecode(after.substr(1)));
    }
    if (request.verb == "GET") return ListEntries(request, data);
    if (request.verb != "POST") return XmlErrorAnswer(405, "Method Not Allowed");
    Item item;
    if (!Keep(&item, request.body)) return XmlErrorAnswer(400, "Bad entry");
    item.id = Hex(next_id++);
    Touch(&item);
    data->entries.push_back(item);
    return AtomAnswer(201, RenderEntry(*data, data->entries.back()));
  }
};

ContactsFeedService::ContactsFeedService(FakeCloud* cloud) : impl_(new Impl()) {
  // libxml2 wants its global state set up before several threads parse.
  xmlInitParser();
  impl_->cloud = cloud;
  Impl* impl = impl_.get();
  for (const char* pattern : {"/feeds/contacts/*", "/feeds/groups/*", "/feeds/photos/media/*"}) {
    // The handler holds a bare pointer to the Impl, so this service has to outlive the requests
    // served by the cloud.
    cloud->AddRoute("", pattern, [impl](const Request& request, FakeCloud&) { return impl->Answer(request); });
  }
}

// Defaulted here, where Impl is complete and can be deleted.
ContactsFeedService::~ContactsFeedService() = default;

void ContactsFeedService::AddUser(const std::string& email) {
  impl_->cloud->AddUser(email);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Adding a user again keeps the entries and groups and only renews the spelling of the address.
  impl_->users[Lower(email)].email = email;
}

// Stores an entry as a POST would, but without a request or access check. The result is the new
// id, or "" for an unknown user or a text that is no Atom entry.
std::string ContactsFeedService::AddEntry(const std::string& user, const std::string& entry_xml) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  Impl::Item item;
  if (data == nullptr || !Impl::Keep(&item, entry_xml)) return std::string();
  item.id = Hex(impl_->next_id++);
  impl_->Touch(&item);
  data->entries.push_back(item);
  return item.id;
}

// Shows deleted entries as well, with their marker; "" means the user or the id is unknown.
std::string ContactsFeedService::EntryXml(const std::string& user, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  const Impl::Item* item = data == nullptr ? nullptr : Impl::FindItem(&data->entries, id);
  return item == nullptr ? std::string() : impl_->RenderEntry(*data, *item);
}

std::string ContactsFeedService::ReceivedXml(const std::string& user, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  const Impl::Item* item = data == nullptr ? nullptr : Impl::FindItem(&data->entries, id);
  return item == nullptr ? std::string() : item->received;
}

std::string ContactsFeedService::Etag(const std::string& user, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  const Impl::Item* item = data == nullptr ? nullptr : Impl::FindItem(&data->entries, id);
  return item == nullptr ? std::string() : Quoted(item->etag);
}

// False also for an entry that never existed.
bool ContactsFeedService::IsDeleted(const std::string& user, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  const Impl::Item* item = data == nullptr ? nullptr : Impl::FindItem(&data->entries, id);
  return item != nullptr && item->deleted;
}

std::string ContactsFeedService::Photo(const std::string& user, const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Impl::UserData* data = impl_->FindUser(user);
  const Impl::Item* item = data == nullptr ? nullptr : Impl::FindItem(&data->entries, id);
  return item == nullptr ? std::string() : item->photo;
}

// In order of creation, deleted entries included.
std::vector<std::string> ContactsFeedService::EntryIds(const std::string& user) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> ids;
  Impl::UserData* data = impl_->FindUser(user);
  if (data != nullptr) {
    for (const Impl::Item& item : data->entries) ids.push_back(item.id);
  }
  return ids;
}

// Only the groups clients created; the built-in one has no stored document.
std::vector<std::string> ContactsFeedService::ReceivedGroups(const std::string& user) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> groups;
  Impl::UserData* data = impl_->FindUser(user);
  if (data != nullptr) {
    for (const Impl::Item& item : data->groups) groups.push_back(item.received);
  }
  return groups;
}

void ContactsFeedService::SetDeletedKeptSince(int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->deleted_kept_since = seconds;
}

// An empty id gives the address of the whole feed.
std::string ContactsFeedService::EditUrl(const std::string& user, const std::string& id) const {
  return impl_->ContactsBase(user) + (id.empty() ? "" : "/" + id);
}

std::string ContactsFeedService::PhotoUrl(const std::string& user, const std::string& id) const {
  return impl_->cloud->BaseUrl() + kPhotosPrefix + FeedEncode(user) + "/" + id;
}

// Has to match the id that RenderGroup gives the built-in group, whose number is set in
// GroupsRequest.
std::string ContactsFeedService::SystemGroupHref(const std::string& user) const {
  return impl_->GroupsBase(user) + "/base/6";
}

}  // namespace fake_cloud
