// The people client's world: the login tests' fake cloud with its people
// API, a service-account login for a user with the contacts scope, the
// people API base pointed at the fake, and JSON helpers for the model tests.
#pragma once

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud_calendar.h"  // CompactJson
#include "fakes/cloud/fake_cloud_people.h"
#include "platform/wide_text.h"
#include "utilities/stream_helpers.h"
#include "vorlix/people/person.h"
#include "vorlix/people_contacts_connection.h"

inline constexpr char kPeopleAnn[] = "ann@example.test";
inline constexpr char kPeopleOutsider[] = "mallory@elsewhere.test";
inline constexpr char kContactsScope[] = "https://people.tessaly.test/contacts";

// The text without whitespace outside JSON strings.
inline std::string Squeezed(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out.push_back(c);
    }
  }
  return out;
}

// The JSON text with its layout and the order of members made canonical
// (the writer lays members out sorted by name); "" when it does not parse.
inline std::string Canon(const std::string& text) { return fake_cloud::CompactJson(text); }

// The object written as JSON through its mapping table, canonical; "" when
// the writer fails.
template <typename T>
std::string WrittenJson(const T* object) {
  RefPtr<MemoryStream> stream;
  if (FAILED(JsonParser::BuildJsonFromObject(object, stream.Receive()))) return std::string();
  return Canon(StreamText(stream.get()));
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
    fake_cloud::ServiceAccount account;
    account.email = kServiceAccount;
    account.public_key_pem = KeyPem(AccountKey(), PemForm::kPublic);
    account.domains = {"example.test"};
    account.scopes = {kContactsScope};
    ASSERT_TRUE(cloud_.RegisterServiceAccount(account));
    people_.AddUser(kPeopleAnn);
    cloud_.AddUser(kPeopleOutsider);
    // Only the people base points at the fake: the general API base keeps a
    // host that cannot be reached.
    SetOtherString(kApiBaseUrlValueName, "https://unreachable.invalid");
    SetOtherString(kPeopleApiBaseUrlValueName, cloud_.BaseUrl());
  }

  RefPtr<PeopleContactsConnection> MakeClient(const std::string& user = kPeopleAnn) {
    const std::string key = folder_.File("key.json");
    JsonKeyFields fields;
    fields.private_key = KeyPem(AccountKey(), PemForm::kPkcs8);
    WriteTextFile(key, JsonKeyText(fields));
    ServiceAccountLogin* login = nullptr;
    EXPECT_EQ(S_OK, ServiceAccountLogin::CreateInstance(Utf8ToUtf16(key).c_str(), &login));
    login_.Attach(login);
    if (login == nullptr) return RefPtr<PeopleContactsConnection>();
    login->SetClockForTesting([this] { return now_.load(); });
    EXPECT_EQ(S_OK, login->SetScope(Utf8ToUtf16(kContactsScope).c_str()));
    EXPECT_EQ(S_OK, login->SetUserEmail(Utf8ToUtf16(user).c_str()));
    PeopleContactsConnection* client = nullptr;
    EXPECT_EQ(S_OK, PeopleContactsConnection::CreateInstance(login, &client));
    return RefPtr<PeopleContactsConnection>(client);
  }

  // The people API's requests in order (the token endpoint left out).
  std::vector<fake_cloud::Request> PeopleRequests() const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind("/v1/", 0) == 0) found.push_back(request);
    }
    return found;
  }

  // The raw target without the transport's own query keys ("vsessionid",
  // "quotaUser").
  static std::string ClientTarget(const fake_cloud::Request& request) {
    const size_t question = request.target.find('?');
    if (question == std::string::npos) return request.target;
    std::string kept;
    const std::string query = request.target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(start, end - start);
      if (pair.rfind("vsessionid=", 0) != 0 && pair.rfind("quotaUser=", 0) != 0) {
        kept += (kept.empty() ? "" : "&") + pair;
      }
      start = end + 1;
    }
    return request.target.substr(0, question) + (kept.empty() ? "" : "?" + kept);
  }

  fake_cloud::PeopleService people_{&cloud_};
  RefPtr<ServiceAccountLogin> login_;
};
