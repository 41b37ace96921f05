// The service hosts: settings read when asked, reserved defaults, one final
// "/" dropped.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/registry.h"
#include "support/temp_settings.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace {

using ServiceUrlTest = TempSettingsTest;

// Works for both getters because they share one signature. A failure is recorded but does not stop
// the test, which goes on to compare whatever the string holds.
std::string Read(HRESULT (*getter)(std::u16string*)) {
  std::u16string url;
  EXPECT_EQ(S_OK, getter(&url));
  return Utf16ToUtf8(url);
}

TEST_F(ServiceUrlTest, DefaultsAreReservedNames) {
  EXPECT_EQ("https://api.tessaly.vorlix.example", Read(&ServiceUrl::GetApiBaseUrl));
  EXPECT_EQ("https://oauth.tessaly.vorlix.example/token", Read(&ServiceUrl::GetOAuthTokenUrl));
  std::u16string probe;
  ASSERT_EQ(S_OK, ServiceUrl::BuildApiUrl(kProbePath, &probe));
  // The base has no final "/" and the path brings its own, so plain joining gives exactly one
  // between host and path.
  EXPECT_EQ(u"https://api.tessaly.vorlix.example/probe_204", probe);
}

TEST_F(ServiceUrlTest, SettingsReplaceTheDefaults) {
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kOtherSettingsRegistryKey, &key));
  // Stored with a final "/" that the getter must drop; otherwise the URL built below would read
  // "8080//v1/users".
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"ApiBaseUrl", u"http://127.0.0.1:8080/"));
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"OAuthTokenUrl", u"http://127.0.0.1:8081/token"));
  EXPECT_EQ("http://127.0.0.1:8080", Read(&ServiceUrl::GetApiBaseUrl));
  EXPECT_EQ("http://127.0.0.1:8081/token", Read(&ServiceUrl::GetOAuthTokenUrl));
  std::u16string url;
  ASSERT_EQ(S_OK, ServiceUrl::BuildApiUrl(u"/v1/users", &url));
  EXPECT_EQ(u"http://127.0.0.1:8080/v1/users", url);
  // A path has to begin with "/". The variable still holds the previous URL, so the empty text
  // shows that a failed call clears its output.
  EXPECT_EQ(E_INVALIDARG, ServiceUrl::BuildApiUrl(u"v1", &url));
  EXPECT_EQ(u"", url);

  // An empty text or a value of another type keeps the default.
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"ApiBaseUrl", u""));
  // Replaces the text stored above with a number. Read still expects S_OK, so a wrong type counts
  // as no setting, not as an error.
  ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"OAuthTokenUrl", 7));
  EXPECT_EQ("https://api.tessaly.vorlix.example", Read(&ServiceUrl::GetApiBaseUrl));
  EXPECT_EQ("https://oauth.tessaly.vorlix.example/token", Read(&ServiceUrl::GetOAuthTokenUrl));
}

}  // namespace
