// The older contacts feed of the fake cloud (Atom XML), per user; a token
// granted for another user than the path's, or without the contacts scope,
// gets 403; a start-index or max-results that is no count gets 400. Entries and groups are
// kept as received; answers add an Atom id, a vd:etag ("\"<n>\"", rising with
// every change), "updated" from the fake's clock, an edit link
//   <base>/feeds/contacts/<user>/property-vorlix_calvane_sync/<id>
// and, on entries, a photo link <base>/feeds/photos/media/<user>/<id> that
// carries a vd:etag once a photo exists. Routes:
//   GET  /feeds/contacts/<user>/property-vorlix_calvane_sync?updated-min&orderby
//        &sortorder&showdeleted&group&requirealldeleted&start-index&max-results
//        (a feed page with the openSearch numbers; lastmodified/descending is
//        newest first; requirealldeleted with an updated-min older than the
//        deleted-entry horizon is 410)
//   POST the same path (creates), GET/PUT/DELETE .../<id> (PUT compares the
//        body's vd:etag with the stored one, 412 on a mismatch; DELETE marks
//        the entry deleted with vd:deleted; GET of a deleted entry needs
//        showdeleted=true)
//   GET/POST /feeds/groups/<user>/property-vorlix_calvane_sync (the system
//        group ".../base/6" comes first)
//   GET/PUT/DELETE /feeds/photos/media/<user>/<id>
// Every request is logged and can be scripted like any other of the fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.h"

namespace fake_cloud {

// The namespaces the fake writes (the clients' default schema host).
inline constexpr char kFeedAtomNs[] = "http://www.w3.org/2005/Atom";
inline constexpr char kFeedDataNs[] = "http://schemas.vorlix.example/data/2005";
inline constexpr char kFeedContactNs[] = "http://schemas.vorlix.example/contact/2008";
inline constexpr char kFeedPhotoRel[] = "http://schemas.vorlix.example/contacts/2008/rel#photo";

class ContactsFeedService {
 public:
  // Installs the routes on the cloud (which must outlive this object).
  explicit ContactsFeedService(FakeCloud* cloud);
  ~ContactsFeedService();
  ContactsFeedService(const ContactsFeedService&) = delete;
  ContactsFeedService& operator=(const ContactsFeedService&) = delete;

  // A user of the feed (the fake's user list gets the address too).
  void AddUser(const std::string& email);
  // Stores an entry document as if it had been posted; returns its id ("" for
  // an unknown user or a document that is no entry).
  std::string AddEntry(const std::string& user, const std::string& entry_xml);
  // The entry as the service answers it ("" when unknown).
  std::string EntryXml(const std::string& user, const std::string& id) const;
  // The entry document as it was last received ("" when unknown).
  std::string ReceivedXml(const std::string& user, const std::string& id) const;
  std::string Etag(const std::string& user, const std::string& id) const;
  bool IsDeleted(const std::string& user, const std::string& id) const;
  // The photo's bytes ("" without a photo).
  std::string Photo(const std::string& user, const std::string& id) const;
  // Entry ids in creation order.
  std::vector<std::string> EntryIds(const std::string& user) const;
  // The group documents as received, in creation order (the system group
  // left out).
  std::vector<std::string> ReceivedGroups(const std::string& user) const;
  // Deleted entries are kept since this time (seconds since 1970); a listing
  // that requires all deleted entries since an earlier time gets 410.
  void SetDeletedKeptSince(int64_t seconds);

  // "<base>/feeds/contacts/<encoded user>/property-vorlix_calvane_sync[/<id>]"
  std::string EditUrl(const std::string& user, const std::string& id) const;
  std::string PhotoUrl(const std::string& user, const std::string& id) const;
  // "<base>/feeds/groups/<encoded user>/base/6"
  std::string SystemGroupHref(const std::string& user) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes every byte but letters, digits and "-._~".
std::string FeedEncode(const std::string& text);

}  // namespace fake_cloud
