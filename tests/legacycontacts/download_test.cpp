// The download half of the older contact sync task under the two-way host:
// paging and its check, the full resync, both forms of an id, deletions,
// conflicts, pictures, failed entries and the garbage collection after it,
// over local stores and the fake cloud's contacts feed on 127.0.0.1.
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud_calendar.h"
#include "legacycontacts/legacy_task_fixture.h"
#include "platform/memory_stream.h"
#include "utilities/date_time.h"
#include "utilities/stream_helpers.h"

namespace synchost {
namespace {

class DownloadTest : public LegacyTaskTest {
 protected:
  // A download-only host over a store whose Contacts folder holds the
  // named contacts.
  TwoWay DownloadHost(IMsgStore* store) {
    TwoWay host = TwoWayTask(store);
    if (host.controller) host.controller->upload = false;
    return host;
  }

  // A new store with the named contacts, its download-only host and its
  // Contacts folder.
  struct Local {
    RefPtr<IMsgStore> store;
    TwoWay host;
    RefPtr<IMAPIFolder> contacts;
  };
  void Prepare(const std::string& name, const std::vector<std::string>& names, Local* local) {
    local->store = ContactsStore(name, names);
    ASSERT_TRUE(local->store);
    local->host = DownloadHost(local->store.get());
    ASSERT_TRUE(local->host.task);
    local->contacts = FolderNamed(local->store.get(), "Contacts");
    ASSERT_TRUE(local->contacts);
  }

  // A full first page, 299 copies of the filler entry and then the given
  // 300th entry, and the given page from the 300th on.
  void ServeFullPageThen(const std::string& filler, const std::string& last, const std::vector<std::string>& next) {
    ServePages([this, filler, last, next](long start) {
      std::vector<std::string> page;
      if (start == 1) {
        page.assign(299, feed_.EntryXml(Address(1), filler));
        page.push_back(last);
      } else if (start == 300) {
        page = next;
      }
      return page;
    });
  }

  std::string ListPath() const {
    return "/feeds/contacts/" + fake_cloud::FeedEncode(Address(1)) + "/property-vorlix_calvane_sync";
  }

  // The listing requests of the feed, in order.
  std::vector<fake_cloud::Request> Listings() const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.verb == "GET" && request.path == ListPath()) found.push_back(request);
    }
    return found;
  }

  // Serves the listing from the test's pages instead of the feed: the
  // picker gets the request's start index and answers the entries.
  void ServePages(std::function<std::vector<std::string>(long start)> picker) {
    const std::string user = Address(1);
    cloud_.AddRoute("GET", ListPath(), [picker, user](const fake_cloud::Request& request, fake_cloud::FakeCloud&) {
      const std::string start_text = fake_cloud::QueryValue(request.query, "start-index");
      const std::vector<std::string> entries = picker(std::atol(start_text.c_str()));
      std::string body = std::string("<?xml version='1.0' encoding='UTF-8'?><feed xmlns='") + fake_cloud::kFeedAtomNs +
                         "' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' xmlns:vd='" +
                         fake_cloud::kFeedDataNs + "'><id>contacts</id><updated>2024-01-01T00:00:00.000Z</updated>" +
                         "<title type='text'>Contacts</title><author><name>" + user + "</name><email>" + user +
                         "</email></author><generator version='1.0' uri='http://127.0.0.1'>Contacts</generator>" +
                         "<openSearch:totalResults>" + std::to_string(entries.size()) +
                         "</openSearch:totalResults><openSearch:startIndex>" + start_text +
                         "</openSearch:startIndex><openSearch:itemsPerPage>300</openSearch:itemsPerPage>";
      for (const std::string& entry : entries) body += entry;
      fake_cloud::Response response = fake_cloud::Response::Status(200, body + "</feed>");
      response.WithHeader("Content-Type", "application/atom+xml; charset=UTF-8");
      return response;
    });
  }

  // The entry as the feed answers it, with its id element taken out.
  std::string WithoutId(const std::string& id) const {
    std::string xml = feed_.EntryXml(Address(1), id);
    const size_t start = xml.find("<id>");
    const size_t end = xml.find("</id>");
    if (start != std::string::npos && end != std::string::npos) xml.erase(start, end + 5 - start);
    return xml;
  }

  // The root folder's last sync time ("" without one).
  std::string LastSync(SyncNamedPropTags* tags, IMAPIFolder* root) {
    bool found = false;
    CoTaskMemStringW text;
    EXPECT_EQ(S_OK, GetRootFolderLastSyncInfo(tags, root, &found, text.Receive()));
    return found && !text.IsNull() ? Utf16ToUtf8(text.get()) : std::string();
  }

  static void SetLastSync(SyncNamedPropTags* tags, IMAPIFolder* root, const char16_t* rfc3339) {
    DateTime time;
    ASSERT_EQ(S_OK, time.SetRFC3339Internal(rfc3339, false));
    ASSERT_EQ(S_OK, SetRootFolderLastSyncInfo(tags, root, &time));
    ASSERT_EQ(S_OK, root->SaveChanges(KEEP_OPEN_READWRITE));
  }

  // Changes on the feed as another client of it makes them.
  void PutPhoto(const std::string& id) {
    RefPtr<VContactConnection> connection = Connection();
    ASSERT_TRUE(connection);
    RefPtr<MemoryStream> photo;
    ASSERT_EQ(S_OK, GetStreamFromString(u"picture", photo.Receive()));
    int32_t login = 0;
    RefPtr<MemoryStream> body;
    VDSTATUS status = VDSTATUS_SERVER_ERROR;
    ASSERT_EQ(S_OK, connection->AddOrUpdatePhoto(Utf8ToUtf16(feed_.PhotoUrl(Address(1), id)).c_str(), photo.get(),
                                                 &login, body.Receive(), &status));
    ASSERT_EQ(VDSTATUS_OK, status);
  }
  void DeleteOnFeed(const std::string& id) {
    RefPtr<VContactConnection> connection = Connection();
    ASSERT_TRUE(connection);
    int32_t login = 0;
    RefPtr<MemoryStream> body;
    VDSTATUS status = VDSTATUS_SERVER_ERROR;
    ASSERT_EQ(S_OK, connection->DeleteEntry(Utf8ToUtf16(feed_.EditUrl(Address(1), id)).c_str(), &login,
                                            body.Receive(), &status));
    ASSERT_EQ(VDSTATUS_OK, status);
  }
};

// ---- Paging --------------------------------------------------------------------------------

// A full first page (300 entries) asks for the next page from its last
// entry; that page holds it, so both are handled and the last sync is set.
TEST_F(DownloadTest, FullPageIsFollowedByAPageFromItsLastEntry) {
  const std::string filler = feed_.AddEntry(Address(1), EntryDoc("Filler"));
  const std::string last = feed_.AddEntry(Address(1), EntryDoc("Last"));
  const std::string later = feed_.AddEntry(Address(1), EntryDoc("Later"));
  ServeFullPageThen(filler, feed_.EntryXml(Address(1), last),
                    {feed_.EntryXml(Address(1), last), feed_.EntryXml(Address(1), later)});
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("paging", {}, &local));
  ASSERT_EQ(S_OK, local.host.task->DoWork());
  ASSERT_EQ(std::vector<HRESULT>{S_OK}, local.host.listener->download_results);

  const std::vector<fake_cloud::Request> listings = Listings();
  ASSERT_EQ(2u, listings.size());
  EXPECT_EQ("1", fake_cloud::QueryValue(listings[0].query, "start-index"));
  EXPECT_EQ("300", fake_cloud::QueryValue(listings[1].query, "start-index"));
  for (const fake_cloud::Request& listing : listings) {
    bool present = false;
    fake_cloud::QueryValue(listing.query, "updated-min", &present);
    EXPECT_FALSE(present) << listing.query;
    EXPECT_EQ("", fake_cloud::QueryValue(listing.query, "requirealldeleted"));
    EXPECT_EQ("300", fake_cloud::QueryValue(listing.query, "max-results"));
    EXPECT_EQ(feed_.SystemGroupHref(Address(1)), fake_cloud::QueryValue(listing.query, "group"));
  }
  EXPECT_EQ((std::vector<std::string>{"Filler", "Last", "Later"}), Names(local.contacts.get()));
  EXPECT_FALSE(LastSync(local.host.tags.get(), local.contacts.get()).empty());
  // A pause after every 8 entries of a page, none elsewhere.
  EXPECT_EQ(std::vector<uint32_t>(37, 100), waits_);
}

TEST_F(DownloadTest, NextPageWithoutTheRememberedEntryResyncsOnceAndKeepsTheLastSync) {
  const std::string filler = feed_.AddEntry(Address(1), EntryDoc("Filler"));
  const std::string last = feed_.AddEntry(Address(1), EntryDoc("Last"));
  const std::string later = feed_.AddEntry(Address(1), EntryDoc("Later"));
  // The feed changed under the paging: "Last" is gone from the next page.
  ServeFullPageThen(filler, feed_.EntryXml(Address(1), last), {feed_.EntryXml(Address(1), later)});
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("resync", {}, &local));
  ASSERT_EQ(S_OK, local.host.task->DoWork());
  // Two downloads of two pages each, the second the cycle's one repeat.
  const std::vector<fake_cloud::Request> listings = Listings();
  ASSERT_EQ(4u, listings.size());
  EXPECT_EQ("1", fake_cloud::QueryValue(listings[2].query, "start-index"));
  EXPECT_EQ(std::vector<HRESULT>{S_FALSE}, local.host.listener->download_results);
  EXPECT_EQ("", LastSync(local.host.tags.get(), local.contacts.get()));
  EXPECT_EQ((std::vector<std::string>{"Filler", "Last"}), Names(local.contacts.get()));
}

// The 300th entry of a full page has no id: the next page cannot be
// checked against it and is handled as it stands, once; the entry itself
// is reported and the last sync time stays.
TEST_F(DownloadTest, PageEndingInAnEntryWithoutIdHandlesTheNextPageOnce) {
  const std::string filler = feed_.AddEntry(Address(1), EntryDoc("Filler"));
  const std::string broken = feed_.AddEntry(Address(1), EntryDoc("Broken"));
  const std::string later = feed_.AddEntry(Address(1), EntryDoc("Later"));
  ServeFullPageThen(filler, WithoutId(broken), {WithoutId(broken), feed_.EntryXml(Address(1), later)});
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("stall", {}, &local));
  ASSERT_EQ(S_OK, local.host.task->DoWork());
  EXPECT_EQ(2u, Listings().size());
  EXPECT_EQ((std::vector<std::string>{"Filler", "Later"}), Names(local.contacts.get()));
  const RecordingListener* listener = local.host.listener.get();
  EXPECT_EQ(2u, listener->Count("ContactDownloadEntryError") + listener->Count("ContactDownloadFailure"));
  ASSERT_EQ(1u, listener->download_results.size());
  EXPECT_TRUE(FAILED(listener->download_results[0]));
  EXPECT_EQ("", LastSync(local.host.tags.get(), local.contacts.get()));
}

// ---- Full resync -----------------------------------------------------------------------------

TEST_F(DownloadTest, ResyncAllDropsTheLastSyncAndReadsTheWholeFeed) {
  feed_.AddEntry(Address(1), EntryDoc("Ann Able"));
  feed_.AddEntry(Address(1), EntryDoc("Bob Baker"));
  feed_.SetDeletedKeptSince(cloud_.Now());
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("resyncall", {}, &local));
  TwoWay& host = local.host;
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  SetLastSync(host.tags.get(), contacts.get(), u"2020-01-01T00:00:00Z");
  ASSERT_EQ(S_OK, host.task->DoWork());
  const std::vector<fake_cloud::Request> listings = Listings();
  ASSERT_EQ(2u, listings.size());
  EXPECT_EQ("2019-12-31T23:00:00Z", fake_cloud::QueryValue(listings[0].query, "updated-min").substr(0, 19) + "Z");
  EXPECT_EQ("true", fake_cloud::QueryValue(listings[0].query, "requirealldeleted"));
  bool present = true;
  fake_cloud::QueryValue(listings[1].query, "updated-min", &present);
  EXPECT_FALSE(present);
  EXPECT_EQ("", fake_cloud::QueryValue(listings[1].query, "requirealldeleted"));
  EXPECT_EQ(std::vector<HRESULT>{S_OK}, host.listener->download_results);
  EXPECT_EQ((std::vector<std::string>{"Ann Able", "Bob Baker"}), Names(contacts.get()));
  EXPECT_GT(LastSync(host.tags.get(), contacts.get()), std::string("2020-01-01"));
}

// ---- Entries against Outlook contacts ---------------------------------------------------------

// An entry finds the contact that keeps its id in the other scheme, both
// ways; the download then collects the synced contact the feed no longer
// has and the one never tied to it.
TEST_F(DownloadTest, HttpAndHttpsIdsFindTheirContactAndCollectionFollows) {
  const std::string first = feed_.AddEntry(Address(1), EntryDoc("First Feed"));
  const std::string second = feed_.AddEntry(Address(1), EntryDoc("Second Feed"));
  ServePages([&](long) {
    // The second entry's id comes in the https form.
    std::string xml = feed_.EntryXml(Address(1), second);
    const size_t at = xml.find("<id>http://");
    if (at != std::string::npos) xml.replace(at, 11, "<id>https://");
    return std::vector<std::string>{feed_.EntryXml(Address(1), first), xml};
  });
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("schemes", {"First Local", "Second Local", "Gone", "Loose"}, &local));
  TwoWay& host = local.host;
  SyncNamedPropTags* tags = host.tags.get();
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  std::string https_first = AtomId(first);
  https_first.replace(0, 7, "https://");
  Tie(tags, ItemNamed(contacts.get(), "First Local").get(), https_first, "\"old\"", kOtherRun);
  Tie(tags, ItemNamed(contacts.get(), "Second Local").get(), AtomId(second), "\"old\"", kOtherRun);
  Tie(tags, ItemNamed(contacts.get(), "Gone").get(), AtomId("ffff"), "\"1\"", kOtherRun);
  {
    RefPtr<IMessage> loose = ItemNamed(contacts.get(), "Loose");
    ASSERT_EQ(S_OK, SetPropertyBool(loose.get(), tags->PR_LOCAL_UPDATED_SINCE_SYNC, false));
    ASSERT_EQ(S_OK, SetPropertyGuid(loose.get(), tags->PR_LAST_SYNC_ITERATION, &kOtherRun));
    ASSERT_EQ(S_OK, loose->SaveChanges(KEEP_OPEN_READWRITE));
  }
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(std::vector<HRESULT>{S_OK}, host.listener->download_results);
  // Both rewritten in place from their entries, nothing created.
  const std::vector<RefPtr<IMessage>> items = Messages(contacts.get());
  ASSERT_EQ(2u, items.size());
  for (const RefPtr<IMessage>& item : items) {
    CoTaskMemStringW etag;
    ASSERT_EQ(S_OK, GetVdETag(tags, item.get(), etag.Receive()));
    EXPECT_NE(u"\"old\"", std::u16string(etag.get()));
    EXPECT_TRUE(HasIteration(tags, item.get(), host.controller->sync_guid));
  }
  EXPECT_EQ(2u, host.listener->Count("ContactDownloadSuccess"));
}

TEST_F(DownloadTest, DeletedEntriesRemoveTheirContactsAndListedIdsAreNotCreatedAgain) {
  const std::string deleted_tied = feed_.AddEntry(Address(1), EntryDoc("Deleted Tied"));
  const std::string deleted_alone = feed_.AddEntry(Address(1), EntryDoc("Deleted Alone"));
  const std::string listed = feed_.AddEntry(Address(1), EntryDoc("Listed"));
  const std::string fresh = feed_.AddEntry(Address(1), EntryDoc("Fresh"));
  for (const std::string& id : {deleted_tied, deleted_alone}) ASSERT_NO_FATAL_FAILURE(DeleteOnFeed(id));
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("deleted", {"Tied"}, &local));
  TwoWay& host = local.host;
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  Tie(host.tags.get(), ItemNamed(contacts.get(), "Tied").get(), AtomId(deleted_tied), "\"1\"", kOtherRun);
  ListDeletes(host.tags.get(), contacts.get(), {AtomId(listed)});
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(std::vector<HRESULT>{S_OK}, host.listener->download_results);
  EXPECT_EQ(std::vector<std::string>{"Fresh"}, Names(contacts.get()));
  EXPECT_EQ(4u, host.listener->Count("ContactDownloadSuccess"));
  EXPECT_EQ(std::vector<std::string>{AtomId(listed)}, DeleteList(host.tags.get(), contacts.get()));
}

// A contact changed in Outlook since its last sync goes to the listener's
// conflict call with the entry's picture and is not overwritten.
TEST_F(DownloadTest, LocallyChangedContactGoesToTheConflictCallUntouched) {
  const std::string id = feed_.AddEntry(Address(1), EntryDoc("Feed Side"));
  ASSERT_NO_FATAL_FAILURE(PutPhoto(id));
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("conflict", {"Outlook Side"}, &local));
  TwoWay& host = local.host;
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  {
    Tie(host.tags.get(), ItemNamed(contacts.get(), "Outlook Side").get(), AtomId(id), "\"old\"", kOtherRun);
    RefPtr<IMessage> item = ItemNamed(contacts.get(), "Outlook Side");
    ASSERT_EQ(S_OK, SetPropertyBool(item.get(), host.tags->PR_LOCAL_UPDATED_SINCE_SYNC, true));
    ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
  }
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ(std::vector<bool>{true}, host.listener->conflict_photos);
  EXPECT_EQ(std::vector<std::string>{"Outlook Side"}, Names(contacts.get()));
  CoTaskMemStringW etag;
  ASSERT_EQ(S_OK, GetVdETag(host.tags.get(), ItemNamed(contacts.get(), "Outlook Side").get(), etag.Receive()));
  EXPECT_EQ(u"\"old\"", std::u16string(etag.get()));
}

TEST_F(DownloadTest, PictureNotFoundThreeTimesWaitsOneThenTwoSecondsAndCreatesTheContactWithoutIt) {
  const std::string id = feed_.AddEntry(Address(1), EntryDoc("Pictured"));
  ASSERT_NO_FATAL_FAILURE(PutPhoto(id));
  const std::string photo_path = "/feeds/photos/media/" + fake_cloud::FeedEncode(Address(1)) + "/" + id;
  cloud_.Script("GET", photo_path, fake_cloud::Response::Status(404, "<errors/>"), 3);
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("photo404", {}, &local));
  TwoWay& host = local.host;
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, host.task->DoWork());
  EXPECT_EQ((std::vector<uint32_t>{1000, 2000}), waits_);
  size_t photo_gets = 0;
  for (const fake_cloud::Request& request : cloud_.Requests()) photo_gets += request.path == photo_path ? 1 : 0;
  EXPECT_EQ(3u, photo_gets);
  EXPECT_EQ(std::vector<std::string>{"Pictured"}, Names(contacts.get()));
  EXPECT_EQ(std::vector<HRESULT>{S_OK}, host.listener->download_results);
}

// One entry that cannot be applied (no version) fails the download: the
// last sync time stays and nothing is collected.
TEST_F(DownloadTest, FailingEntryKeepsTheLastSyncAndSkipsCollection) {
  const std::string good = feed_.AddEntry(Address(1), EntryDoc("Good"));
  const std::string bad = feed_.AddEntry(Address(1), EntryDoc("Bad"));
  ServePages([&](long) {
    std::string xml = feed_.EntryXml(Address(1), bad);
    const size_t at = xml.find(" vd:etag=");
    if (at != std::string::npos) xml.erase(at, xml.find('"', xml.find('"', at) + 1) + 1 - at);
    return std::vector<std::string>{feed_.EntryXml(Address(1), good), xml};
  });
  Local local;
  ASSERT_NO_FATAL_FAILURE(Prepare("failing", {"Stale"}, &local));
  TwoWay& host = local.host;
  RefPtr<IMAPIFolder>& contacts = local.contacts;
  Tie(host.tags.get(), ItemNamed(contacts.get(), "Stale").get(), AtomId("ffff"), "\"1\"", kOtherRun);
  SetLastSync(host.tags.get(), contacts.get(), u"2024-05-01T10:00:00Z");
  const std::string before = LastSync(host.tags.get(), contacts.get());
  ASSERT_EQ(S_OK, host.task->DoWork());
  ASSERT_EQ(1u, host.listener->download_results.size());
  EXPECT_TRUE(FAILED(host.listener->download_results[0]));
  EXPECT_EQ(1u, host.listener->Count("ContactDownloadFailure"));
  EXPECT_EQ(before, LastSync(host.tags.get(), contacts.get()));
  EXPECT_EQ((std::vector<std::string>{"Good", "Stale"}), Names(contacts.get()));
}

// ---- Bad input -------------------------------------------------------------------------------

TEST_F(DownloadTest, MalformedPageFailsTheDownloadButNotTheCycle) {
  cloud_.AddRoute("GET", ListPath(), [](const fake_cloud::Request&, fake_cloud::FakeCloud&) {
    fake_cloud::Response response = fake_cloud::Response::Status(200, "<feed xmlns='http://www.w3.org/2005/Atom'><entry>");
    response.WithHeader("Content-Type", "application/atom+xml");
    return response;
  });
  RefPtr<IMsgStore> store = ContactsStore("malformed", {"Ann Able"});
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  host.controller->groups = false;
  EXPECT_EQ(S_OK, host.task->DoWork());
  ASSERT_EQ(1u, host.listener->download_results.size());
  EXPECT_TRUE(FAILED(host.listener->download_results[0]));
  EXPECT_EQ(1u, host.listener->Count("ContactUploadSuccess"));
  EXPECT_EQ("SyncEnding", host.listener->calls.back());
  EXPECT_EQ(S_OK, host.listener->sync_result);
}

}  // namespace
}  // namespace synchost
