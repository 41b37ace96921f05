// The contacts feed client against the fake feed: paging, writes and their
// headers and bodies, kept fields, photos, service-given URLs, groups and a
// closed client.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "contactsfeed/contacts_feed_support.h"
#include "platform/system_time.h"

namespace {

// Runs a contacts feed client against a fake feed and checks both ends: the objects and statuses
// the client returns, and the requests and entries the fake holds. FirstPage() and NextPage() wrap
// the two listing calls; an EntriesPagingState carries the position from one to the next, so a
// listing has to begin with FirstPage(). Tests seed the feed first, then take entry and photo URLs
// from it as a caller would take them from service replies. Service refusals come back as a
// status, while refused arguments and unreadable replies come back as a failed HRESULT.
constexpr char16_t kAliceW[] = u"alice@example.test";

// Collects the results of one listing call. The feed is owned here, and the starting values are
// ones a completed call would replace.
struct Page {
  HRESULT hr = E_FAIL;
  int32_t login = -1;
  VDSTATUS status = 99;
  OwnedPtr<ContactFeed> feed;
  CoTaskMemStringW headers;
};

// Takes the feed through a local raw pointer, then hands it to the page. A call that returns no
// feed therefore also clears the one from an earlier use of the same Page.
void FirstPage(VContactConnection* client, const char16_t* updated_min, const char16_t* group, bool all_deleted,
               EntriesPagingState* state, Page& page) {
  ContactFeed* feed = nullptr;
  page.hr = client->TryGetEntriesByUpdateMinStart(updated_min, group, all_deleted, state, &page.login, &feed,
                                                  &page.status, page.headers.Receive());
  page.feed.Reset(feed);
}

// Continues from the position in state. The group must be passed again, since the state alone does
// not make the call valid: a null group is refused.
void NextPage(VContactConnection* client, const char16_t* group, EntriesPagingState* state, Page& page) {
  ContactFeed* feed = nullptr;
  page.hr = client->TryGetEntriesNext(group, state, &page.login, &feed, &page.status, page.headers.Receive());
  page.feed.Reset(feed);
}

class ContactClientTest : public ContactsFeedTest {
 protected:
  // An entry of the group (an href) with its number as nickname.
  std::string AddMember(const std::string& group, int number) {
    return feed_.AddEntry(kFeedAlice, EntryDocument("<vContact:groupMembershipInfo href='" + group +
                                                    "'/><vContact:nickname>n" + std::to_string(number) +
                                                    "</vContact:nickname>"));
  }
  std::string Host() const { return cloud_.BaseUrl().substr(cloud_.BaseUrl().find("://") + 3); }
};

// Pages hold up to 300 entries, and each next page starts on the last position of the one before.
// With 650 members the pages cover positions 1 to 300, 300 to 599 and 599 to 650.
TEST_F(ContactClientTest, PagesShareTheirBoundaryEntries) {
  const std::string group = feed_.SystemGroupHref(kFeedAlice);
  for (int i = 0; i < 650; ++i) AddMember(group, i);
  AddMember("http://other.test/group", 999);  // not in the group
  RefPtr<VContactConnection> client = MakeClient();
  const std::u16string group_w = W(group);
  EntriesPagingState state;
  std::vector<HRESULT> results;
  std::vector<int32_t> starts;
  std::vector<std::u16string> ids;
  Page page;
  FirstPage(client.get(), nullptr, group_w.c_str(), true, &state, page);
  for (;;) {
    results.push_back(page.hr);
    starts.push_back(state.start_index);
    // Stops the test before the loop below reads a feed that is not there.
    ASSERT_TRUE(page.feed);
    ASSERT_EQ(VDSTATUS_OK, page.status);
    for (const VContact* entry : page.feed->entries) ids.push_back(entry->id.get());
    // S_OK means more may follow, and S_FALSE marks the last page, here the one with 52 entries.
    if (page.hr != S_OK) break;
    NextPage(client.get(), group_w.c_str(), &state, page);
  }
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_FALSE}), results);
  // The position moves on by 299, one less than the page size: 1, 300, 599. It advances the same
  // way after the short last page, hence 898 and not 650.
  EXPECT_EQ((std::vector<int32_t>{300, 599, 898}), starts);
  // 300 + 300 + 52 entries arrive, two of them repeats, which leaves the 650 distinct ids checked
  // below. The member of the other group would show up as one more.
  ASSERT_EQ(652u, ids.size());
  EXPECT_EQ(ids[299], ids[300]);  // position 300 twice
  EXPECT_EQ(ids[599], ids[600]);  // position 599 twice
  EXPECT_EQ(650u, std::set<std::u16string>(ids.begin(), ids.end()).size());
  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(3u, requests.size());
  const std::string query_head = std::string(kAliceFeedPath) +
                                 "?orderby=lastmodified&sortorder=descending&showdeleted=true&group=" +
                                 fake_cloud::FeedEncode(group);
  // The all_deleted argument exists only for the first call, so "requirealldeleted" is in the
  // first query and not in the later ones.
  EXPECT_EQ(query_head + "&requirealldeleted=true&start-index=1&max-results=300", ClientTarget(requests[0]));
  EXPECT_EQ(query_head + "&start-index=300&max-results=300", ClientTarget(requests[1]));
  EXPECT_EQ(query_head + "&start-index=599&max-results=300", ClientTarget(requests[2]));
  for (const fake_cloud::Request& request : requests) {
    EXPECT_EQ("3.0", request.HeaderValue("VData-Version"));
    // The space at the end is part of the header value the client sends, so the comparison needs
    // it.
    EXPECT_EQ("application/atom+xml ", request.HeaderValue("Content-Type"));
    EXPECT_FALSE(request.HasHeader("If-Match"));
  }
}

TEST_F(ContactClientTest, ShortAndEmptyFirstPages) {
  const std::string group = feed_.SystemGroupHref(kFeedAlice);
  const std::u16string group_w = W(group);
  RefPtr<VContactConnection> client = MakeClient();
  EntriesPagingState state;
  Page empty;
  FirstPage(client.get(), nullptr, group_w.c_str(), false, &state, empty);
  // An empty listing still gives a feed object, with no entries, and ends at once with S_FALSE.
  EXPECT_EQ(S_FALSE, empty.hr);
  ASSERT_TRUE(empty.feed);
  EXPECT_EQ(0u, empty.feed->entries.GetCount());
  EXPECT_EQ(0, state.start_index);
  for (int i = 0; i < 12; ++i) AddMember(group, i);
  Page twelve;
  FirstPage(client.get(), u"2000-01-01T00:00:00.000Z", group_w.c_str(), false, &state, twelve);
  EXPECT_EQ(S_FALSE, twelve.hr);
  ASSERT_TRUE(twelve.feed);
  EXPECT_EQ(12u, twelve.feed->entries.GetCount());
  // After a short first page the position equals the number of entries received: 0 for the empty
  // listing, 12 here.
  EXPECT_EQ(12, state.start_index);
  EXPECT_EQ(12u, twelve.feed->totalResults);
  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(2u, requests.size());
  // "updated-min" comes first when given.
  const std::string head = std::string(kAliceFeedPath) + "?updated-min=2000-01-01T00%3A00%3A00.000Z&orderby=";
  EXPECT_EQ(0u, ClientTarget(requests[1]).rfind(head, 0)) << ClientTarget(requests[1]);
  EXPECT_EQ(0u, ClientTarget(requests[0]).rfind(std::string(kAliceFeedPath) + "?orderby=", 0));

  cloud_.ClearRequests();
  Page refused;
  FirstPage(client.get(), nullptr, nullptr, false, &state, refused);
  // Both listing calls require a group and refuse a null one before anything is sent.
  EXPECT_EQ(E_INVALIDARG, refused.hr);
  NextPage(client.get(), nullptr, &state, refused);
  EXPECT_EQ(E_INVALIDARG, refused.hr);
  EXPECT_TRUE(FeedRequests().empty());
}

TEST_F(ContactClientTest, RefusedAndFailingListings) {
  const std::u16string group = W(feed_.SystemGroupHref(kFeedAlice));
  RefPtr<VContactConnection> client = MakeClient();
  EntriesPagingState state;
  cloud_.Script("GET", kAliceFeedPath, fake_cloud::Response::Status(400, "<errors>boom</errors>"));
  Page failed;
  FirstPage(client.get(), nullptr, group.c_str(), false, &state, failed);
  // S_FALSE is also what a normal last page returns, so a caller has to look at the status or the
  // feed to tell a refusal from the end of the listing.
  EXPECT_EQ(S_FALSE, failed.hr);
  EXPECT_EQ(VDSTATUS_BAD_REQUEST, failed.status);
  EXPECT_FALSE(failed.feed);
  // The reply's headers are handed back even when the service refuses.
  EXPECT_FALSE(failed.headers.IsNull());
  EXPECT_EQ(1u, trace_.LinesWith("Contact get entries (").size());
  // A page without its itemsPerPage number fails the listing.
  cloud_.Script("GET", kAliceFeedPath,
                fake_cloud::Response::Status(
                    200, "<feed xmlns='http://www.w3.org/2005/Atom' "
                         "xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/'><title>t</title><author><name>a"
                         "</name></author><generator>g</generator><openSearch:totalResults>0</openSearch:totalResults>"
                         "<openSearch:startIndex>1</openSearch:startIndex></feed>"));
  Page invalid;
  FirstPage(client.get(), nullptr, group.c_str(), false, &state, invalid);
  // The service answered 200 but the document cannot be used, so this is a failed HRESULT and not
  // a status, and no partly read feed is returned.
  EXPECT_EQ(E_FAIL, invalid.hr);
  EXPECT_FALSE(invalid.feed);
  // Deleted entries no longer kept: the service refuses the full listing.
  feed_.SetDeletedKeptSince(now_.load());
  Page gone;
  FirstPage(client.get(), u"2000-01-01T00:00:00.000Z", group.c_str(), true, &state, gone);
  EXPECT_EQ(S_FALSE, gone.hr);
  // This status has its own value, which lets a caller see that it must list everything afresh
  // instead of asking for changes.
  EXPECT_EQ(VDSTATUS_RESYNC_ALL, gone.status);
}

// Builds the entry of the writing case.
OwnedPtr<VContact> WritingCase() {
  // Uses EXPECT throughout, because an ASSERT can only stand in a function that returns void.
  OwnedPtr<VContact> entry(new VContact());
  // Only the middle name is given, so the written name element should hold that one child and no
  // empty ones.
  EXPECT_EQ(S_OK, entry->SetName(nullptr, nullptr, nullptr, nullptr, u"Middle", nullptr, nullptr, nullptr));
  EXPECT_EQ(S_OK, entry->AddEmailAddress(u"ann@example.test", nullptr, true));
  EXPECT_EQ(S_OK, entry->AddEmailAddress(u"ann@home.test", nullptr, false));
  // Type 4 is written as the "#mobile" relation that the create test looks for.
  EXPECT_EQ(S_OK, entry->AddPhoneNumber(nullptr, u"+47 555 0100", 4, false));
  // Both a formatted address and a street are given; the create test expects the formatted one to
  // be written and the street left out.
  EXPECT_EQ(S_OK, entry->AddPostalAddress(u"1 Main Street", u"1 MAIN street", nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, 0));
  // With only the reading of the name given, the organization's name element carries a yomi
  // attribute and no text.
  EXPECT_EQ(S_OK, entry->AddOrganization(nullptr, u"Yomi Corp", nullptr, nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_EQ(S_OK, entry->SetSpouseName(u"Sam"));
  EXPECT_EQ(S_OK, entry->AddChildName(u"Kim"));
  EXPECT_EQ(S_OK, entry->AddChildName(u"Lee"));
  FILETIME birthday{};
  EXPECT_EQ(S_OK, VContactTimeToFiletime(u"1990-05-01", &birthday));
  EXPECT_EQ(S_OK, entry->SetBirthday(&birthday));
  // The position counts from 0 but the written names count from 1: position 1 becomes "em_ad2",
  // and the hole at position 0 becomes "em_h1".
  EXPECT_EQ(S_OK, entry->AddEmailExtendedProperties(1, u"Ann (home)", u"Ann", u"ann@home.test", u"SMTP"));
  EXPECT_EQ(S_OK, entry->AddEmailHoleExtendedProperties(0));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(S_OK, entry->AddUserField(W("field " + std::to_string(i)).c_str()));
  return entry;
}

TEST_F(ContactClientTest, CreateEntryWritesTheTableOrder) {
  OwnedPtr<VContact> entry = WritingCase();
  RefPtr<VContactConnection> client = MakeClient();
  int32_t login = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  ASSERT_EQ(S_OK, client->CreateEntry(entry.get(), &login, reply.Receive(), &status));
  EXPECT_EQ(0, login);
  EXPECT_EQ(VDSTATUS_OK, status);
  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].verb);
  EXPECT_EQ(kAliceFeedPath, ClientTarget(requests[0]));
  const std::string body = requests[0].body;
  const std::string atom = "{http://www.w3.org/2005/Atom}";
  // The order is fixed by the writer and not by the order of the setters: the extended properties
  // were set near the end but come second. The spouse and two children make three relation
  // elements, and the five user fields make five jot elements.
  EXPECT_EQ((std::vector<std::string>{Vd("name"), Vd("extendedProperty"), Vd("email"), Vd("email"), Vd("phoneNumber"),
                                      Vd("structuredPostalAddress"), Vd("organization"), VContactNs("relation"),
                                      VContactNs("relation"), VContactNs("relation"), VContactNs("birthday"),
                                      VContactNs("jot"), VContactNs("jot"), VContactNs("jot"), VContactNs("jot"),
                                      VContactNs("jot")}),
            RootChildren(body));
  // The line breaks and indentation are part of the expected text, so a change to the XML writer's
  // layout breaks this check.
  EXPECT_NE(std::string::npos, body.find("<vd:name>\n    <vd:additionalName>Middle</vd:additionalName>\n  </vd:name>"))
      << body;
  EXPECT_NE(std::string::npos, body.find("<vd:formattedAddress>1 Main Street</vd:formattedAddress>"));
  EXPECT_EQ(std::string::npos, body.find("vd:street"));
  EXPECT_NE(std::string::npos, body.find("<vd:orgName yomi=\"Yomi Corp\"/>"));
  EXPECT_NE(std::string::npos, body.find("rel=\"http://schemas.vorlix.example/data/2005#mobile\""));
  EXPECT_NE(std::string::npos, body.find("<vs:em_h1/>"));
  EXPECT_NE(std::string::npos, body.find("<vs:em_ad2>ann@home.test</vs:em_ad2>"));

  OwnedPtr<VContact> created;
  ASSERT_EQ(S_OK, ParseXml(BytesOf(reply.get()), &created));
  CoTaskMemStringW edit_url;
  ASSERT_EQ(S_OK, created->GetEditUrl(edit_url.Receive()));
  const std::string id = feed_.EntryIds(kFeedAlice).back();
  EXPECT_EQ(feed_.EditUrl(kFeedAlice, id), N(edit_url.get()));
  const char16_t* photo_href = nullptr;
  const char16_t* photo_etag = nullptr;
  EXPECT_EQ(S_OK, created->TryGetPhotoLinkInfo(&photo_href, &photo_etag));
  EXPECT_EQ(feed_.PhotoUrl(kFeedAlice, id), N(photo_href));
  // The service gives a photo link for an entry without a photo, and the missing etag is what
  // shows that there is none yet.
  EXPECT_EQ(nullptr, photo_etag);
  // Without what the service adds, the reply is the entry that was sent.
  created->id.Free();
  created->etag.Free();
  created->updated.Reset();
  created->links.DeleteAll();
  // Writing both objects out compares all the fields at once and also shows that reading the reply
  // lost nothing of the entry.
  EXPECT_EQ(XmlOf(entry.get()), XmlOf(created.get()));
}

TEST_F(ContactClientTest, UpdateEntryMergesKeptFields) {
  const std::string id = feed_.AddEntry(kFeedAlice, EntryDocument("<vContact:nickname>old</vContact:nickname>"));
  RefPtr<VContactConnection> client = MakeClient();
  const std::u16string edit_url = W(feed_.EditUrl(kFeedAlice, id));
  struct Case {
    std::string kept;  // "" for none
    bool stale_etag;
    VDSTATUS status;
    bool kept_arrives;
  };
  // The first case carries a field the client has no setter call for here and expects it to be
  // added to the update. The second sends an outdated version and expects a conflict. The third
  // gives kept XML that cannot be read; the update must still go out, just without it.
  const Case cases[] = {
      {"<entry xmlns='http://www.w3.org/2005/Atom'><vContact:hobby xmlns:vContact='" +
           std::string(fake_cloud::kFeedContactNs) + "'>chess</vContact:hobby></entry>",
       false, VDSTATUS_OK, true},
      {"", true, VDSTATUS_CONFLICT, false},
      {"<entry><unclosed>", false, VDSTATUS_OK, false},
  };
  for (const Case& test : cases) {
    // Each case starts with no recorded requests, so requests[0] is its own PUT.
    cloud_.ClearRequests();
    VContact entry;
    ASSERT_EQ(S_OK, entry.SetNickname(u"new"));
    // An etag includes its double quotes, hence the escaped ones around the 0.
    const std::string etag = test.stale_etag ? "\"0\"" : feed_.Etag(kFeedAlice, id);
    ASSERT_EQ(S_OK, entry.SetETag(W(etag).c_str()));
    RefPtr<MemoryStream> kept = test.kept.empty() ? RefPtr<MemoryStream>() : StreamOf(test.kept);
    int32_t login = -1;
    VDSTATUS status = 99;
    RefPtr<MemoryStream> reply;
    ASSERT_EQ(S_OK, client->UpdateEntry(edit_url.c_str(), &entry, kept.get(), &login, reply.Receive(), &status));
    EXPECT_EQ(test.status, status) << test.kept;
    const std::vector<fake_cloud::Request> requests = FeedRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("PUT", requests[0].verb);
    // No If-Match header is sent, yet the stale case ends in a conflict: the etag set on the entry
    // itself carries the version check.
    EXPECT_FALSE(requests[0].HasHeader("If-Match"));
    // The nickname is the one child the client writes itself. In the first case the kept hobby
    // makes it two, and taking that one off gives 1 again.
    EXPECT_EQ(1u, RootChildren(requests[0].body).size() - (test.kept_arrives ? 1 : 0)) << requests[0].body;
    EXPECT_EQ(test.kept_arrives, requests[0].body.find("chess") != std::string::npos);
    EXPECT_NE(std::string::npos, requests[0].body.find(">new<"));
    // Checked only after success, since in the conflict case the feed still holds the "new" stored
    // by the first case and the check would prove nothing.
    if (status == VDSTATUS_OK) {
      EXPECT_NE(std::string::npos, feed_.ReceivedXml(kFeedAlice, id).find(">new<"));
    }
  }
}

TEST_F(ContactClientTest, DeletesAndPhotos) {
  const std::string id = feed_.AddEntry(kFeedAlice, EntryDocument(""));
  RefPtr<VContactConnection> client = MakeClient();
  const std::u16string photo_url = W(feed_.PhotoUrl(kFeedAlice, id));
  int32_t login = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> body;

  // No photo yet: the status and the service's error body come back.
  ASSERT_EQ(S_OK, client->GetPhoto(photo_url.c_str(), &login, body.Receive(), &status));
  // The call itself succeeds; the missing photo shows only in the status, and the stream then
  // holds the service's error text and not a picture.
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
  EXPECT_NE(std::string::npos, BytesOf(body.get()).find("Photo not found"));
  EXPECT_EQ(1u, trace_.LinesWith("GetPhoto(" + feed_.PhotoUrl(kFeedAlice, id) + ") status 2").size());

  std::string photo(50 * 1024, '\0');
  // The multiplier is odd, so any 256 bytes in a row take each byte value once: 0, 239, 222 and so
  // on. Zero bytes and bytes above 127 would expose code that treats the photo as text.
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7919) & 0xFF);
  RefPtr<MemoryStream> bytes = StreamOf(photo);
  // The reply stream is optional here, and null means the caller does not want the body.
  ASSERT_EQ(S_OK, client->AddOrUpdatePhoto(photo_url.c_str(), bytes.get(), &login, nullptr, &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(photo, feed_.Photo(kFeedAlice, id));
  ASSERT_EQ(S_OK, client->GetPhoto(photo_url.c_str(), &login, body.Receive(), &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(photo, BytesOf(body.get()));
  ASSERT_EQ(S_OK, client->DeletePhoto(photo_url.c_str(), &login, &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  // The photo is deleted while its entry still exists, so the empty result comes from this call
  // and not from the deletion of the entry.
  EXPECT_EQ("", feed_.Photo(kFeedAlice, id));
  ASSERT_EQ(S_OK, client->DeleteEntry(W(feed_.EditUrl(kFeedAlice, id)).c_str(), &login, nullptr, &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_TRUE(feed_.IsDeleted(kFeedAlice, id));

  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(5u, requests.size());
  // The content type follows the call and not the URL: deleting a photo uses the feed's type,
  // although the photo's address is the same one that reading and writing use with the image type.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", "image/* "}, {"PUT", "image/* "}, {"GET", "image/* "},
      {"DELETE", "application/atom+xml "}, {"DELETE", "application/atom+xml "}};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(expected[i].first, requests[i].verb) << i;
    EXPECT_EQ(expected[i].second, requests[i].HeaderValue("Content-Type")) << i;
    // "*" matches whatever version the service holds, so these calls need no etag from the caller.
    EXPECT_EQ("*", requests[i].HeaderValue("If-Match")) << i;
  }

  // The deleted entry is read back only with showdeleted.
  VContact* read = nullptr;
  ASSERT_EQ(S_OK, client->GetEntry(W(feed_.EditUrl(kFeedAlice, id)).c_str(), &login, &read, &status));
  // Takes ownership before the checks, so the entry is freed even when an ASSERT below leaves the
  // test.
  OwnedPtr<VContact> held(read);
  EXPECT_EQ(VDSTATUS_OK, status);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->IsDeleted());
}

TEST_F(ContactClientTest, ServiceGivenUrlsStayOnTheFeedHost) {
  const std::string id = feed_.AddEntry(kFeedAlice, EntryDocument(""));
  RefPtr<VContactConnection> client = MakeClient();
  // A second server on another port of the same machine, which would record a request if the
  // client followed a URL to it.
  fake_cloud::FakeCloud other;
  ASSERT_TRUE(other.Start());
  const std::string path = std::string(kAliceFeedPath) + "/" + id;
  int32_t login = -1;
  VDSTATUS status = 99;
  // Each URL differs from the base in one respect: scheme, host, user part, port or spelling of
  // the host. In the third, the text before "@" is a user name, so the host is really
  // elsewhere.test. "localhost" with the right port is refused too, so the host is compared as
  // written and not by what it resolves to.
  const std::string refused[] = {
      "ftp://" + Host() + path,
      "https://elsewhere.test" + path,
      "http://" + Host() + "@elsewhere.test" + path,
      "http://user:pw@" + Host() + path,
      "http://127.0.0.1:" + std::to_string(other.port()) + path,
      "http://localhost:" + std::to_string(cloud_.port()) + path,
      "not a url",
  };
  for (const std::string& url : refused) {
    VContact* entry = nullptr;
    // Reading, deleting an entry and deleting a photo share the rule, so each URL is tried with
    // all three, and none may send a request.
    EXPECT_EQ(E_INVALIDARG, client->GetEntry(W(url).c_str(), &login, &entry, &status)) << url;
    EXPECT_EQ(nullptr, entry);
    EXPECT_EQ(E_INVALIDARG, client->DeleteEntry(W(url).c_str(), &login, nullptr, &status)) << url;
    EXPECT_EQ(E_INVALIDARG, client->DeletePhoto(W(url).c_str(), &login, &status)) << url;
  }
  EXPECT_TRUE(FeedRequests().empty());
  EXPECT_EQ(0u, other.RequestCount());

  // Any case of the scheme is sent on the base; a query gets "&showdeleted".
  const std::string accepted[] = {"HTTP://" + Host() + path, "hTTps://" + Host() + path + "?v=2"};
  for (const std::string& url : accepted) {
    VContact* entry = nullptr;
    // The "hTTps" URL works although the fake is reached through its own base URL: only the path
    // and query of the given address are used.
    ASSERT_EQ(S_OK, client->GetEntry(W(url).c_str(), &login, &entry, &status)) << url;
    OwnedPtr<VContact> held(entry);
    EXPECT_EQ(VDSTATUS_OK, status);
  }
  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(path + "?showdeleted=true", ClientTarget(requests[0]));
  // The parameter is joined with "&" because the URL has a query already; without one, as in the
  // request before, it starts with "?".
  EXPECT_EQ(path + "?v=2&showdeleted=true", ClientTarget(requests[1]));
  // The request line holds only the path and query, never the whole URL as given.
  for (const fake_cloud::Request& request : requests) EXPECT_FALSE(request.absolute_form);
  other.Stop();
}

TEST_F(ContactClientTest, GroupsAreCreatedAndListed) {
  RefPtr<VContactConnection> client = MakeClient();
  VContactGroup* created = nullptr;
  ASSERT_EQ(S_OK, VContactGroup::CreateInstance(u"Friends", &created));
  OwnedPtr<VContactGroup> group(created);
  int32_t login = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  ASSERT_EQ(S_OK, client->CreateGroupEntry(group.get(), &login, reply.Receive(), &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  OwnedPtr<VContactGroup> answered;
  ASSERT_EQ(S_OK, ParseXml(BytesOf(reply.get()), &answered));
  EXPECT_EQ("Friends", N(answered->title->text.get()));

  ContactGroupFeed* listed = nullptr;
  CoTaskMemStringW headers;
  ASSERT_EQ(S_OK, client->GetContactGroups(&login, &status, headers.Receive(), &listed));
  OwnedPtr<ContactGroupFeed> groups(listed);
  ASSERT_TRUE(groups);
  // The feed already has its system group, listed first, so the new group is the second entry.
  ASSERT_EQ(2u, groups->entries.GetCount());
  EXPECT_EQ(feed_.SystemGroupHref(kFeedAlice), N(groups->entries[0]->id.get()));
  EXPECT_EQ(N(answered->id.get()), N(groups->entries[1]->id.get()));
  const std::vector<fake_cloud::Request> requests = FeedRequests();
  ASSERT_EQ(2u, requests.size());
  // Groups live under their own path, "/feeds/groups/", with the same user and property parts as
  // the contacts.
  EXPECT_EQ("/feeds/groups/alice%40example.test/property-vorlix_calvane_sync", ClientTarget(requests[1]));
  EXPECT_EQ(1u, feed_.ReceivedGroups(kFeedAlice).size());
}

TEST_F(ContactClientTest, AnotherUsersFeedIsForbidden) {
  // The login is Bob's while the URL below is Alice's. It is on the feed's host, so the client
  // sends it and the refusal comes from the service.
  RefPtr<VContactConnection> client = MakeClient(kFeedBob);
  const std::string id = feed_.AddEntry(kFeedAlice, EntryDocument(""));
  int32_t login = -1;
  VDSTATUS status = 99;
  VContact* entry = nullptr;
  ASSERT_EQ(S_OK, client->GetEntry(W(feed_.EditUrl(kFeedAlice, id)).c_str(), &login, &entry, &status));
  EXPECT_EQ(VDSTATUS_FORBIDDEN, status);
  // A refusal leaves no entry behind, so a caller must check the status or the pointer before
  // using it, as the HRESULT is S_OK.
  EXPECT_EQ(nullptr, entry);
  EXPECT_EQ(1u, trace_.LinesWith("Contact get entry (").size());
}

TEST_F(ContactClientTest, ClosedClientRefusesEverything) {
  RefPtr<VContactConnection> client = MakeClient();
  ASSERT_EQ(S_OK, client->CloseConnection());
  // Closing is not repeatable: the second call reports the invalid state like the other calls on a
  // closed client.
  EXPECT_EQ(HR_INVALID_STATE, client->CloseConnection());
  EntriesPagingState state;
  Page page;
  // The group is null, which an open client answers with E_INVALIDARG; getting the state error
  // instead shows that the connection is checked before the arguments. The null photo URL below
  // tests the same order.
  FirstPage(client.get(), nullptr, nullptr, false, &state, page);
  EXPECT_EQ(HR_INVALID_STATE, page.hr);
  int32_t login = -1;
  VDSTATUS status = 99;
  VContact entry;
  RefPtr<MemoryStream> reply;
  EXPECT_EQ(HR_INVALID_STATE, client->CreateEntry(&entry, &login, reply.Receive(), &status));
  EXPECT_EQ(HR_INVALID_STATE, client->DeletePhoto(nullptr, &login, &status));
  EXPECT_TRUE(FeedRequests().empty());
}

}  // namespace
