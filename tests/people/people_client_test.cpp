// The people client against the fake people API: the bodies as the fake
// received them, the reply read back, photos, contact groups and their map,
// members, validation, refusals and the resource names in paths.
#include <gtest/gtest.h>

#include <random>

#include "fakes/cloud/fake_cloud_paging.h"
#include "people/people_support.h"

namespace {

using people::Person;

// Ann Lee of Acme, born on 25 December, with a mobile number that carries
// field metadata.
void BuildAnn(Person* person) {
  // Each factory hands back a raw pointer that goes into an OwnedPtr at once, and the Add call
  // then takes the object out of that holder. An ASSERT here returns from this helper alone, so
  // after a failure the caller goes on with a half-built person.
  people::Name* name = nullptr;
  // The family name comes before the given name in the argument list: u"Lee", u"Ann" is written as
  // "familyName":"Lee","givenName":"Ann". The null arguments produce no members in the body.
  ASSERT_EQ(S_OK, people::Name::CreateInstance(nullptr, u"Lee", u"Ann", nullptr, nullptr, nullptr, nullptr, nullptr,
                                               &name));
  OwnedPtr<people::Name> name_holder(name);
  ASSERT_EQ(S_OK, person->AddName(&name_holder));
  people::Organization* organization = nullptr;
  // Only the name is passed, yet the body also carries "current":true, which the factory sets by
  // itself.
  ASSERT_EQ(S_OK, people::Organization::CreateInstance(nullptr, nullptr, nullptr, u"Acme", nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, &organization));
  OwnedPtr<people::Organization> organization_holder(organization);
  ASSERT_EQ(S_OK, person->AddOrganization(&organization_holder));
  people::Date* date = nullptr;
  // A year of 0 is still written, so the body holds "year":0 beside month 12 and day 25.
  ASSERT_EQ(S_OK, people::Date::CreateInstance(0, 12, 25, &date));
  OwnedPtr<people::Date> date_holder(date);
  people::Birthday* birthday = nullptr;
  ASSERT_EQ(S_OK, people::Birthday::CreateInstance(&date_holder, &birthday));
  OwnedPtr<people::Birthday> birthday_holder(birthday);
  ASSERT_EQ(S_OK, person->AddBirthday(&birthday_holder));
  people::PhoneNumber* phone = nullptr;
  ASSERT_EQ(S_OK, people::PhoneNumber::CreateInstance(u"+1 555", u"mobile", &phone));
  OwnedPtr<people::PhoneNumber> phone_holder(phone);
  people::FieldMetadata* metadata = nullptr;
  ASSERT_EQ(S_OK, people::FieldMetadata::CreateInstance(&metadata));
  OwnedPtr<people::FieldMetadata> metadata_holder(metadata);
  // The metadata is attached while phone_holder still has the number, before AddPhoneNumber passes
  // the number on to the person.
  ASSERT_EQ(S_OK, phone->SetMetadata(&metadata_holder));
  ASSERT_EQ(S_OK, person->AddPhoneNumber(&phone_holder));
}

// EXPECT is used because ASSERT cannot return from a function with a result; on failure the caller
// still gets whatever the pointer holds. The size passes through a 32-bit cast, so the bytes must
// stay below 4 GiB. The explicit length lets zero bytes through.
RefPtr<MemoryStream> StreamOf(const std::string& bytes) {
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(S_OK, GetStreamFromBytes(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                     stream.Receive()));
  return stream;
}

// Adds one shared step to the base fixture: a person built in memory, written as JSON and posted
// through the client under test. The tests then look at the same exchange from the client's
// results, the fake's records and the trace.
class PeopleContactTest : public PeopleClientTest {
 protected:
  // Creates Ann's contact (BuildAnn); the outcome and the reply body.
  HRESULT CreateAnn(PeopleContactsConnection* client, int32_t* auth, VDSTATUS* status, RefPtr<MemoryStream>* reply) {
    Person ann;
    BuildAnn(&ann);
    RefPtr<MemoryStream> body;
    const HRESULT built = JsonParser::BuildJsonFromObject(&ann, body.Receive());
    EXPECT_EQ(S_OK, built);
    // A failed build returns before the client is called, so no request is sent with a missing
    // body. The EXPECT above has already marked the test as failed, which keeps this result from
    // passing for one of the client's own.
    if (FAILED(built)) return built;
    return client->CreateContact(body.get(), auth, status, reply->Receive());
  }
};

TEST_F(PeopleContactTest, CreateContactPostsThePersonAndReadsTheReply) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // The starting values -1 and 99 differ from the expected 0 and VDSTATUS_OK, so an out parameter
  // the client forgets to write fails the checks below.
  int32_t auth = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  ASSERT_EQ(S_OK, CreateAnn(client.get(), &auth, &status, &reply));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_OK, status);
  const std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].verb);
  EXPECT_EQ("/v1/people:createContact", ClientTarget(requests[0]));
  // The trailing space is part of the expected value. The comparison is exact, so trimming the
  // header in the client would fail here.
  EXPECT_EQ("application/json ", requests[0].HeaderValue("Content-Type"));
  EXPECT_EQ("3.0", requests[0].HeaderValue("VData-Version"));
  EXPECT_FALSE(requests[0].HasHeader("If-Match"));
  // Every object lists its members in the order of its table.
  EXPECT_EQ(R"({"birthdays":[{"date":{"year":0,"month":12,"day":25}}],"names":[{"familyName":"Lee",)"
            R"("givenName":"Ann"}],"organizations":[{"current":true,"name":"Acme"}],"phoneNumbers":[{"metadata":)"
            R"({"primary":false,"sourcePrimary":true,"verified":false},"value":"+1 555","type":"mobile"}]})",
            Squeezed(requests[0].body));
  // The check above compares the squeezed text; this one compares the raw body with what the fake
  // stored for Ann, so exactly one contact was kept, byte for byte as sent.
  EXPECT_EQ(std::vector<std::string>{requests[0].body}, people_.ContactBodies(kPeopleAnn));

  // The reply (with keys the table does not name) reads back as a person.
  ASSERT_TRUE(reply);
  // The parser returns a raw pointer, which the holder two lines down takes over so that the
  // person is freed on every way out of the test.
  Person* created = nullptr;
  ASSERT_EQ(S_OK, JsonParser::ParseObjectFromJson(reply.get(), &created));
  OwnedPtr<Person> held(created);
  EXPECT_EQ(u"people/c1", created->resourceName.view());
  // This and the count check stop the test before the lines below would go through a null pointer
  // or read past an empty list.
  ASSERT_TRUE(created->metadata);
  ASSERT_EQ(1u, created->metadata->sources.GetCount());
  const people::Source* source = created->metadata->sources[0];
  EXPECT_EQ(u"CONTACT", source->type->text.view());
  DateTime expected;
  // The expected time goes through the same DateTime parser, and both sides are then compared as
  // FILETIME. That type splits one 64-bit count into two 32-bit halves, so both halves have to
  // match.
  ASSERT_EQ(S_OK, expected.SetRFC3339Internal(u"2023-11-14T22:13:20.000Z", false));
  FILETIME got{};
  FILETIME want{};
  ASSERT_EQ(S_OK, source->update_time.GetFILETIME(&got));
  ASSERT_EQ(S_OK, expected.GetFILETIME(&want));
  EXPECT_EQ(want.dwLowDateTime, got.dwLowDateTime);
  EXPECT_EQ(want.dwHighDateTime, got.dwHighDateTime);
}

TEST_F(PeopleContactTest, RefusedContactHandsOutStatusBodyAndTrace) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // The scripted reply takes the place of the fake's own handling of this route. That is why the
  // last check finds no stored contact, although the posted body was a valid one.
  cloud_.Script("POST", "/v1/people:createContact",
                fake_cloud::Response::Status(400, R"({"error":{"code":400,"message":"bad person"}})"));
  int32_t auth = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  // S_OK means only that the exchange took place. The refusal is reported through status, and the
  // error body still reaches the caller through reply, so callers must look at status before they
  // read the reply as a person.
  ASSERT_EQ(S_OK, CreateAnn(client.get(), &auth, &status, &reply));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_BAD_REQUEST, status);
  EXPECT_EQ(R"({"error":{"code":400,"message":"bad person"}})", StreamText(reply.get()));
  const std::string url = cloud_.BaseUrl() + "/v1/people:createContact";
  EXPECT_EQ(1u, trace_.LinesWith("People CreateContact (" + url + ") failed: Auth(0) Status(7) HTTP/1.1 400").size());
  EXPECT_TRUE(people_.ContactBodies(kPeopleAnn).empty());
}

TEST_F(PeopleContactTest, ClosedClientSendsNothing) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // After closing, both calls return HR_INVALID_STATE. The request count of 0 covers everything
  // the fake cloud would have received, so the state is checked before any traffic starts.
  EXPECT_EQ(S_OK, client->CloseConnection());
  int32_t auth = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  EXPECT_EQ(HR_INVALID_STATE, CreateAnn(client.get(), &auth, &status, &reply));
  int32_t group_auth = -1;
  uint32_t http = 1;
  CoTaskMemStringW group;
  EXPECT_EQ(HR_INVALID_STATE, client->CreateContactGroup(u"Friends", &group_auth, group.Receive(), &http, &status));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

TEST_F(PeopleContactTest, RepliesThatAreNotJsonFailWithTheParserError) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // Status 200 takes the reply past the status check and on to the parser, which is the step under
  // test. Scripts are kept by verb and path, so the POST and GET replies for the same path do not
  // get mixed up.
  cloud_.Script("POST", "/v1/contactGroups", fake_cloud::Response::Status(200, "<html>not json</html>"));
  cloud_.Script("GET", "/v1/contactGroups", fake_cloud::Response::Status(200, "{\"contactGroups\":[1,"));
  int32_t auth = -1;
  uint32_t http = 0;
  VDSTATUS status = 99;
  CoTaskMemStringW group;
  const HRESULT created = client->CreateContactGroup(u"Friends", &auth, group.Receive(), &http, &status);
  EXPECT_TRUE(FAILED(created));
  // A failed parse must leave the out string null, and the page pointer below likewise, so a
  // caller has nothing half-read to use or free.
  EXPECT_TRUE(group.IsNull());
  people::ContactGroupsListResponse* page = nullptr;
  // A null page token asks for the first page. The scripted text breaks off inside the array, so
  // the parser meets the end of input rather than a wrong first character.
  const HRESULT listed = client->GetContactGroupEntries(nullptr, &auth, &http, &status, &page);
  EXPECT_TRUE(FAILED(listed));
  EXPECT_EQ(nullptr, page);
  EXPECT_FALSE(trace_.LinesWith("Unable to parse given json").empty());
}

TEST_F(PeopleContactTest, PhotoBodiesArriveWhole) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  int32_t auth = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  // The contact has to exist first: the fake names it c1, and a photo for a name it does not know
  // is answered with not found, as the last call shows.
  ASSERT_EQ(S_OK, CreateAnn(client.get(), &auth, &status, &reply));
  // Drops the creating POST from the record, so that the count of 1 below speaks of the photo
  // request alone.
  cloud_.ClearRequests();

  // These three bytes tell the alphabets apart. FB FF FE splits into the six-bit values 62, 63,
  // 63, 62, which base64url writes as "-__-" and standard base64 as "+//+". Three bytes fill four
  // characters exactly, so no padding arises.
  RefPtr<MemoryStream> small = StreamOf(std::string("\xFB\xFF\xFE", 3));
  ASSERT_EQ(S_OK, client->AddOrUpdatePhoto(u"people/c1", small.get(), &auth, reply.Receive(), &status));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_OK, status);
  std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("PATCH", requests[0].verb);
  EXPECT_EQ("/v1/people/c1:updateContactPhoto", ClientTarget(requests[0]));
  EXPECT_EQ(R"({"photoBytes":"-__-"})", Squeezed(requests[0].body));
  EXPECT_EQ(std::string("\xFB\xFF\xFE", 3), people_.Photo(kPeopleAnn, "c1"));
  const std::string url = cloud_.BaseUrl() + "/v1/people/c1:updateContactPhoto";
  EXPECT_EQ(1u, trace_.LinesWith("AddOrUpdatePhoto(" + url + ") status 0").size());

  // The fixed seed yields the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(31);
  // 102400 bytes are 34133 groups of three and one byte over, so the encoding ends in a short
  // group. The small photo above, with its single full group, does not reach that case.
  std::string large(100 * 1024, '\0');
  for (char& c : large) c = static_cast<char>(random() & 0xFF);
  RefPtr<MemoryStream> big = StreamOf(large);
  // Puts the read position at the start of the stream before the client is given it.
  big->Seek(0, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, client->AddOrUpdatePhoto(u"people/c1", big.get(), &auth, reply.Receive(), &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  // EXPECT_TRUE on the comparison keeps a mismatch from printing two strings of 100 KB each.
  EXPECT_TRUE(people_.Photo(kPeopleAnn, "c1") == large);

  // An unknown person is the service's refusal, not a failure.
  ASSERT_EQ(S_OK, client->AddOrUpdatePhoto(u"people/c9", small.get(), &auth, reply.Receive(), &status));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
}

TEST_F(PeopleContactTest, ResourceNamesStayInTheirPath) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  RefPtr<MemoryStream> photo = StreamOf("img");
  int32_t auth = -1;
  VDSTATUS status = 99;
  RefPtr<MemoryStream> reply;
  // The characters "?", "=" and "#" would end the path or start a query if sent as they are. The
  // raw target is cut at its first "?", so an unescaped name would leave only "/v1/people/c1" and
  // fail the comparison.
  ASSERT_EQ(S_OK, client->AddOrUpdatePhoto(u"people/c1?x=1#", photo.get(), &auth, reply.Receive(), &status));
  std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("/v1/people/c1%3Fx%3D1%23:updateContactPhoto", requests[0].target.substr(0, requests[0].target.find('?')));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
  cloud_.ClearRequests();
  // Escaping cannot help with these names: dots are ordinary path characters, and an empty segment
  // has nothing to escape. Dot segments, a leading, doubled or trailing slash and the empty name
  // are therefore refused outright, by the photo call and the member call alike.
  for (const char16_t* name : {u"people/../contactGroups/x", u"people/./c1", u"/people/c1", u"people//c1",
                               u"people/c1/", u"..", u""}) {
    EXPECT_EQ(E_INVALIDARG, client->AddOrUpdatePhoto(name, photo.get(), &auth, reply.Receive(), &status))
        << Utf16ToUtf8(name);
    VDSTATUS member_status = 99;
    // The member name is a valid one, so the refusal can only come from the group name.
    EXPECT_EQ(E_INVALIDARG, client->CreateContactGroupMembers(name, {u"people/c1"}, &member_status))
        << Utf16ToUtf8(name);
  }
  // Refusing happens before sending: after fourteen calls, two for each of the seven names, the
  // fake has seen no request.
  EXPECT_EQ(0u, cloud_.RequestCount());
}

class PeopleGroupTest : public PeopleClientTest {};

TEST_F(PeopleGroupTest, CreateContactGroup) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  int32_t auth = -1;
  uint32_t http = 0;
  VDSTATUS status = 99;
  CoTaskMemStringW group;
  ASSERT_EQ(S_OK, client->CreateContactGroup(u"Friends", &auth, group.Receive(), &http, &status));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(200u, http);
  EXPECT_EQ(VDSTATUS_OK, status);
  ASSERT_EQ(1u, people_.Groups(kPeopleAnn).size());
  // The fake keeps resource names in UTF-8 while the client hands out UTF-16, so the stored name
  // is converted before the two are compared.
  EXPECT_EQ(Utf8ToUtf16(people_.Groups(kPeopleAnn)[0].first), std::u16string(group.get()));
  std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].verb);
  EXPECT_EQ("/v1/contactGroups", ClientTarget(requests[0]));
  // The caller gives only a name; the client wraps it in "contactGroup", and the member count goes
  // out as 0.
  EXPECT_EQ(R"({"contactGroup":{"name":"Friends","memberCount":0}})", Squeezed(requests[0].body));

  // The same name again: the service's conflict, traced, S_OK.
  ASSERT_EQ(S_OK, client->CreateContactGroup(u"Friends", &auth, group.Receive(), &http, &status));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_CONFLICT, status);
  EXPECT_EQ(409u, http);
  // group held the first call's resource name, so null here shows that a refused call does not
  // leave the old name behind for the caller to take as the new group's.
  EXPECT_TRUE(group.IsNull());
  const std::string url = cloud_.BaseUrl() + "/v1/contactGroups";
  EXPECT_EQ(1u, trace_.LinesWith("People CreateContactGroup (" + url + ") failed: Auth(0) http status(409)").size());

  cloud_.ClearRequests();
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroup(u"", &auth, group.Receive(), &http, &status));
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroup(nullptr, &auth, group.Receive(), &http, &status));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

TEST_F(PeopleGroupTest, MapOverPages) {
  // Five groups at two to a page make pages of 2, 2 and 1, hence three requests. The tokens asked
  // for afterwards stand for the offsets 2 and 4.
  people_.SetGroupPageSize(2);
  people_.AddGroup(kPeopleAnn, "Team");
  people_.AddGroup(kPeopleAnn, "Family");
  people_.AddGroup(kPeopleAnn, "Work");
  // The second "Team" comes on page two, after the first one on page one. The map is keyed by
  // name, so the later resource name replaces the earlier.
  const std::string later_team = people_.AddGroup(kPeopleAnn, "Team");
  people_.AddGroup(kPeopleAnn, "Club");
  RefPtr<PeopleContactsConnection> client = MakeClient();
  PeopleContactsConnection::ContactGroupMap map;
  map[u"Kept"] = u"contactGroups/kept";  // the map is not cleared
  ASSERT_EQ(S_OK, client->GetContactGroupMap(&map));
  // Five groups with one name twice give four keys, and "Kept", which was there before the call,
  // makes five.
  EXPECT_EQ(5u, map.size());
  EXPECT_EQ(Utf8ToUtf16(later_team), map[u"Team"]);
  EXPECT_EQ(1u, map.count(u"Club"));
  const std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("/v1/contactGroups?groupFields=name", ClientTarget(requests[0]));
  const std::string groups = "/v1/contactGroups?groupFields=name&page_token=";
  EXPECT_EQ(groups + fake_cloud::EncodedPageToken(2), ClientTarget(requests[1]));
  EXPECT_EQ(groups + fake_cloud::EncodedPageToken(4), ClientTarget(requests[2]));
  EXPECT_EQ(3u, trace_.LinesWith("People contactGroups.list " + cloud_.BaseUrl() + "/v1/contactGroups?").size());
}

TEST_F(PeopleGroupTest, MapPagesThatEndOrFail) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // Page 1 names two groups and hands a token; page 2 is scripted per case.
  cloud_.AddRoute("GET", "/v1/contactGroups", [](const fake_cloud::Request& request, fake_cloud::FakeCloud&) {
    if (request.query.find("page_token=") != std::string::npos) {
      // An empty next token ends the listing just as a missing one does; asking again with an
      // empty token would start over at page one.
      return fake_cloud::Response::Status(200, R"({"contactGroups":[{"name":"C","resourceName":"contactGroups/c"}],)"
                                               R"("nextPageToken":""})");
    }
    // "B" has no resource name and the third entry has no name. Neither can form a
    // name-to-resource pair, so the listing skips them and goes on without failing.
    return fake_cloud::Response::Status(200, R"({"contactGroups":[{"name":"A","resourceName":"contactGroups/a"},)"
                                             R"({"name":"B"},{"resourceName":"contactGroups/x"}],"nextPageToken":"t1"})");
  });
  PeopleContactsConnection::ContactGroupMap map;
  ASSERT_EQ(S_OK, client->GetContactGroupMap(&map));
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((PeopleContactsConnection::ContactGroupMap{{u"A", u"contactGroups/a"}, {u"C", u"contactGroups/c"}}), map);
  EXPECT_EQ(2u, PeopleRequests().size());

  // A refused second page fails and keeps the first page's groups.
  cloud_.Script("GET", "/v1/contactGroups", fake_cloud::Response::Status(200, R"({"contactGroups":[)"
                                                                         R"({"name":"A","resourceName":"contactGroups/a"}],)"
                                                                         R"("nextPageToken":"t1"})"));
  cloud_.Script("GET", "/v1/contactGroups", fake_cloud::Response::Status(503, "{}"));
  map.clear();
  // This call has no status parameter, so a refusal must come back as a failing HRESULT, unlike
  // CreateContactGroup, which returns S_OK with a status. Callers must expect a partly filled map
  // after a failure.
  EXPECT_EQ(MakeHresult(0x8004119C), client->GetContactGroupMap(&map));
  EXPECT_EQ((PeopleContactsConnection::ContactGroupMap{{u"A", u"contactGroups/a"}}), map);
  EXPECT_FALSE(trace_.LinesWith("People contactGroups.list (" + cloud_.BaseUrl() +
                                "/v1/contactGroups?groupFields=name&page_token=t1) failed: Auth(0) http status(503)")
                   .empty());

  // A service that repeats the token it was sent would be asked for ever.
  cloud_.Script("GET", "/v1/contactGroups", fake_cloud::Response::Status(200, R"({"nextPageToken":"t1"})"), 2);
  EXPECT_EQ(HR_INVALID_DATA, client->GetContactGroupMap(&map));

  // Nor one that goes round through another token: t1, t2, t1.
  cloud_.ClearRequests();
  // The third reply's t1 differs from t2, the token just sent, so comparing with the previous
  // token alone would miss the loop. The client has to remember all the tokens it has seen in the
  // listing.
  for (const char* token : {"t1", "t2", "t1"}) {
    cloud_.Script("GET", "/v1/contactGroups",
                  fake_cloud::Response::Status(200, std::string(R"({"nextPageToken":")") + token + "\"}"));
  }
  EXPECT_EQ(HR_INVALID_DATA, client->GetContactGroupMap(&map));
  // The loop is noticed when the third reply is read, before a fourth request goes out.
  EXPECT_EQ(3u, PeopleRequests().size());
}

TEST_F(PeopleGroupTest, Members) {
  Person nobody;
  BuildAnn(&nobody);
  RefPtr<PeopleContactsConnection> client = MakeClient();
  // Two rounds give the fake two contacts, c1 and c2, which the member calls below name. The body
  // is written anew for each round.
  for (int i = 0; i < 2; ++i) {
    RefPtr<MemoryStream> body;
    ASSERT_EQ(S_OK, JsonParser::BuildJsonFromObject(&nobody, body.Receive()));
    int32_t auth = -1;
    VDSTATUS status = 99;
    RefPtr<MemoryStream> reply;
    ASSERT_EQ(S_OK, client->CreateContact(body.get(), &auth, &status, reply.Receive()));
  }
  const std::string group = people_.AddGroup(kPeopleAnn, "Friends");
  // The paths below spell out "1a", so a different name from the fake stops the test here instead
  // of causing misleading failures later.
  ASSERT_EQ("contactGroups/1a", group);
  cloud_.ClearRequests();
  VDSTATUS status = 99;
  ASSERT_EQ(S_OK, client->CreateContactGroupMembers(u"contactGroups/1a", {u"people/c1", u"people/c2"}, &status));
  EXPECT_EQ(VDSTATUS_OK, status);
  std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].verb);
  EXPECT_EQ("/v1/contactGroups/1a/members:modify", ClientTarget(requests[0]));
  EXPECT_EQ(R"({"resourceNamesToAdd":["people/c1","people/c2"]})", Squeezed(requests[0].body));
  EXPECT_EQ((std::vector<std::string>{"people/c1", "people/c2"}), people_.GroupMembers(kPeopleAnn, group));

  // An unknown member is the service's refusal.
  ASSERT_EQ(S_OK, client->CreateContactGroupMembers(u"contactGroups/1a", {u"people/c7"}, &status));
  EXPECT_EQ(VDSTATUS_BAD_REQUEST, status);

  cloud_.ClearRequests();
  // One empty name among valid ones refuses the whole call, so no part of the list is sent. An
  // empty list, an empty group name and a null status pointer are refused the same way.
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroupMembers(u"contactGroups/1a", {u"people/c1", u""}, &status));
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroupMembers(u"contactGroups/1a", {}, &status));
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroupMembers(u"", {u"people/c1"}, &status));
  EXPECT_EQ(E_INVALIDARG, client->CreateContactGroupMembers(u"contactGroups/1a", {u"people/c1"}, nullptr));
  EXPECT_EQ(0u, cloud_.RequestCount());

  // The group path as the Part gives it ("contactGroups/abc").
  ASSERT_EQ(S_OK, client->CreateContactGroupMembers(u"contactGroups/abc", {u"people/c1"}, &status));
  EXPECT_EQ(VDSTATUS_NOT_FOUND, status);
  EXPECT_EQ("/v1/contactGroups/abc/members:modify", ClientTarget(PeopleRequests().back()));
}

TEST_F(PeopleGroupTest, RefusedLoginsFailTheGroupCalls) {
  // The token endpoint refuses a user outside the account's domains
  // ("unauthorized_client"), so nothing reaches the people API.
  RefPtr<PeopleContactsConnection> client = MakeClient(kPeopleOutsider);
  VDSTATUS status = 99;
  // The member and map calls report a refused login as a failing HRESULT, and the map stays empty.
  EXPECT_EQ(HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN,
            client->CreateContactGroupMembers(u"contactGroups/abc", {u"people/c1"}, &status));
  PeopleContactsConnection::ContactGroupMap map;
  EXPECT_EQ(HR_LOGIN_NOT_AUTHORIZED_FOR_DOMAIN, client->GetContactGroupMap(&map));
  EXPECT_TRUE(map.empty());
  int32_t auth = -1;
  uint32_t http = 1;
  CoTaskMemStringW group;
  // Creating a group reports the same refusal differently: S_OK, with the reason in auth. The HTTP
  // code is set to 0 because no people request was answered, so a caller that looks only at the
  // HRESULT would take this for success.
  EXPECT_EQ(S_OK, client->CreateContactGroup(u"Friends", &auth, group.Receive(), &http, &status));
  EXPECT_EQ(kLoginErrorServiceAccountNotAuthorized, auth);
  EXPECT_EQ(0u, http);
  EXPECT_TRUE(PeopleRequests().empty());
}

class PeopleValidationTest : public PeopleClientTest {};

TEST_F(PeopleValidationTest, Outcomes) {
  RefPtr<PeopleContactsConnection> client = MakeClient();
  int32_t auth = -1;
  VDSTATUS status = 99;
  uint32_t http = 1;
  CoTaskMemStringW error;
  ASSERT_EQ(S_OK, client->TryValidateContactEndpoint(&auth, &status, &http, error.Receive()));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(200u, http);
  EXPECT_TRUE(error.IsNull());
  std::vector<fake_cloud::Request> requests = PeopleRequests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0].verb);
  EXPECT_EQ("/v1/people/1?personFields=names", ClientTarget(requests[0]));
  EXPECT_EQ("application/json ", requests[0].HeaderValue("Content-Type"));
  EXPECT_EQ(1u, trace_.LinesWith("People GetContact request").size());

  // The extra header is there to be found again: the error text handed out on a refusal includes
  // the reply's headers.
  cloud_.Script("GET", "/v1/people/1", fake_cloud::Response::Status(403, "{}").WithHeader("X-Reason", "denied"));
  // S_FALSE counts as success for the SUCCEEDED macro, so callers have to compare with S_OK to
  // learn whether the endpoint was usable.
  EXPECT_EQ(S_FALSE, client->TryValidateContactEndpoint(&auth, &status, &http, error.Receive()));
  EXPECT_EQ(0, auth);
  EXPECT_EQ(VDSTATUS_FORBIDDEN, status);
  EXPECT_EQ(403u, http);
  ASSERT_FALSE(error.IsNull());
  EXPECT_NE(std::string::npos, Utf16ToUtf8(error.get()).find("X-Reason: denied"));

  EXPECT_EQ(E_INVALIDARG, client->TryValidateContactEndpoint(&auth, &status, nullptr, error.Receive()));
}

TEST_F(PeopleValidationTest, RefusedLogin) {
  RefPtr<PeopleContactsConnection> client = MakeClient(kPeopleOutsider);
  int32_t auth = -1;
  VDSTATUS status = 99;
  uint32_t http = 1;
  CoTaskMemStringW error;
  ASSERT_EQ(S_FALSE, client->TryValidateContactEndpoint(&auth, &status, &http, error.Receive()));
  EXPECT_EQ(kLoginErrorServiceAccountNotAuthorized, auth);
  // The status stays VDSTATUS_OK although the login was refused, since no people request was made.
  // Read auth before status, or a refused login looks like a good endpoint.
  EXPECT_EQ(VDSTATUS_OK, status);
  EXPECT_EQ(0u, http);
  EXPECT_TRUE(error.IsNull());
  EXPECT_TRUE(PeopleRequests().empty());
}

}  // namespace
