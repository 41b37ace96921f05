// The people client's world: the login tests' fake cloud with its people
// API, a service-account login for a user with the contacts scope, the
// people API base pointed at the fake, and JSON helpers for the model tests.
#pragma once

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "support/squeezed_json.h"
#include "platform/wide_text.h"
#include "utilities/stream_helpers.h"
#include "vorlix/people/person.h"
#include "vorlix/people/people_contacts_connection.h"

inline constexpr char kPeopleAnn[] = "ann@example.test";
inline constexpr char kPeopleOutsider[] = "mallory@elsewhere.test";
inline constexpr const char* kContactsScope = fake_cloud::kScopeContacts;

// The object written as JSON through its mapping table, members in table
// order, without whitespace outside strings; "" when the writer fails.
template <typename T>
std::string WrittenJson(const T* object) {
  RefPtr<MemoryStream> stream;
  if (FAILED(JsonParser::BuildJsonFromObject(object, stream.Receive()))) return std::string();
  return Squeezed(StreamText(stream.get()));
}

// The text read as T (ParseAll included); the result, and the object in the
// holder on success.
template <typename T>
HRESULT ReadJson(const std::string& text, OwnedPtr<T>* object) {
  RefPtr<MemoryStream> stream;
  HRESULT hr = GetStreamFromBytes(reinterpret_cast<const BYTE*>(text.data()), static_cast<uint32_t>(text.size()),
                                  stream.Receive());
  if (FAILED(hr)) return hr;
  T* parsed = nullptr;
  hr = JsonParser::ParseObjectFromJson(stream.get(), &parsed);
  object->Reset(parsed);
  return hr;
}

class PeopleClientTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    RegisterAccountFor("example.test", {kContactsScope});
    people_.AddUser(kPeopleAnn);
    cloud_.AddUser(kPeopleOutsider);
    // Only the people base points at the fake: the general API base keeps a
    // host that cannot be reached.
    SetOtherString(kApiBaseUrlValueName, "https://unreachable.invalid");
    SetOtherString(kPeopleApiBaseUrlValueName, cloud_.BaseUrl());
  }

  RefPtr<PeopleContactsConnection> MakeClient(const std::string& user = kPeopleAnn) {
    login_ = MakeScopedLogin(user, kContactsScope);
    PeopleContactsConnection* client = nullptr;
    EXPECT_EQ(S_OK, PeopleContactsConnection::CreateInstance(login_.get(), &client));
    return RefPtr<PeopleContactsConnection>(client);
  }

  // The people API's requests in order (the token endpoint left out).
  std::vector<fake_cloud::Request> PeopleRequests() const { return RequestsUnder("/v1/"); }

  fake_cloud::PeopleService people_{&cloud_};
  RefPtr<ServiceAccountLogin> login_;
};
