// The contacts feed tests' world: the login tests' fake cloud with the
// contacts feed, a service-account login for Alice, the feed's base pointed
// at the fake, the requests as the fake received them, and small readers of
// XML documents (libxml2, outside the code under test).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "auth/auth_support.h"
#include "fakes/cloud/fake_cloud_contacts_feed.h"
#include "platform/wide_text.h"
#include "support/stream_bytes.h"
#include "vorlix/contacts_feed/vcontact_connection.h"
#include "vorlix/contacts_feed/vcontact_data.h"
#include "vorlix/contacts_feed/vcontact_group_data.h"

inline constexpr char kFeedAlice[] = "alice@example.test";
inline constexpr char kFeedBob[] = "bob@example.test";
inline constexpr const char* kContactsScope = fake_cloud::kScopeContacts;
inline constexpr char kAliceFeedPath[] = "/feeds/contacts/alice%40example.test/property-vorlix_calvane_sync";

inline std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }
inline std::string N(const char16_t* text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }

// The XML written for an object ("" when writing failed).
template <typename T>
std::string XmlOf(const T* object) {
  RefPtr<MemoryStream> stream;
  if (FAILED(XmlParser::BuildXmlFromObject(object, stream.Receive()))) return "";
  return BytesOf(stream.get());
}

// Reads the text into a new T (ParseAll included).
template <typename T>
HRESULT ParseXml(const std::string& text, OwnedPtr<T>* object) {
  RefPtr<MemoryStream> stream = StreamOf(text);
  T* parsed = nullptr;
  const HRESULT hr = XmlParser::ParseObjectFromXml(stream.get(), &parsed);
  object->Reset(parsed);
  return hr;
}

// "{namespace}local" of each child element of the document's root, in order
// ("" for text that is not XML).
inline std::vector<std::string> RootChildren(const std::string& text) {
  std::vector<std::string> names;
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return {""};
  for (xmlNode* child = xmlDocGetRootElement(doc)->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    std::string name = "{";
    if (child->ns != nullptr) name += reinterpret_cast<const char*>(child->ns->href);
    names.push_back(name + "}" + reinterpret_cast<const char*>(child->name));
  }
  xmlFreeDoc(doc);
  return names;
}

inline std::string Vd(const std::string& local) { return std::string("{") + fake_cloud::kFeedDataNs + "}" + local; }
inline std::string VContactNs(const std::string& local) {
  return std::string("{") + fake_cloud::kFeedContactNs + "}" + local;
}

// An entry document in the usual prefixes with the children.
inline std::string EntryDocument(const std::string& children) {
  return std::string("<entry xmlns='http://www.w3.org/2005/Atom' xmlns:vd='") + fake_cloud::kFeedDataNs +
         "' xmlns:vContact='" + fake_cloud::kFeedContactNs + "'>" + children + "</entry>";
}

class ContactsFeedTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    RegisterAccountFor("example.test", {kContactsScope});
    feed_.AddUser(kFeedAlice);
    feed_.AddUser(kFeedBob);
    SetOtherString(kApiBaseUrlValueName, "https://unreachable.invalid");
    SetOtherString(kContactsFeedBaseUrlValueName, cloud_.BaseUrl());
  }

  RefPtr<ServiceAccountLogin> MakeLogin(const std::string& user) { return MakeScopedLogin(user, kContactsScope); }
  RefPtr<VContactConnection> MakeClient(const std::string& user = kFeedAlice) {
    login_ = MakeLogin(user);
    VContactConnection* client = nullptr;
    EXPECT_EQ(S_OK, VContactConnection::CreateInstance(login_.get(), &client));
    return RefPtr<VContactConnection>(client);
  }

  // The feed's requests in order (the token endpoint left out).
  std::vector<fake_cloud::Request> FeedRequests() const { return RequestsUnder("/feeds/"); }

  fake_cloud::ContactsFeedService feed_{&cloud_};
  RefPtr<ServiceAccountLogin> login_;
};
