// The directory adapter against a slapd of the test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "mapi_utilities/address_book_provider/directory_search.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "slapd_fixture.h"
#include "support/temp_folder.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

// The entries after the first are traps for escaping. If the * in the address of "Starred" acted
// as a wildcard, "Lookalike" would match as well, and a search for cn=* would hit the last three.
const std::vector<DirectoryEntry> kEntries = {
    {"John Smith", "/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith", "john.smith@lab.example"},
    {"Starred", "/o=Lab/cn=Recipients/cn=a*b(c)\\d", "starred@lab.example"},
    {"Lookalike", "/o=Lab/cn=Recipients/cn=aXXb(c)\\d", "lookalike@lab.example"},
    {"Wide", "/o=Lab/cn=Recipients/cn=a", "wide@lab.example"},
};

class DirectorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(slapd_.Start(folder_.path(), kEntries)) << folder_.path(); }

  HRESULT Find(const std::string& uri, const char16_t* address, std::string* mail) {
    DirectorySettings settings;
    settings.uri = uri;
    settings.sasl_mechanism = "EXTERNAL";
    settings.timeout_seconds = 5;
    CoTaskMemStringW found;
    const HRESULT hr = FindMailInDirectory(settings, address, found.Receive());
    *mail = found.IsNull() ? "<none>" : Utf16ToUtf8(found.get());
    return hr;
  }

  // Copies the server's log to the error output while the folder still exists, and only for a
  // failed test.
  void TearDown() override {
    if (HasFailure()) {
      std::ifstream in(folder_.File("slapd.log"));
      std::cerr << in.rdbuf();
    }
  }

  // Declared before slapd_, so it is destroyed after it and the server's folder outlasts the
  // server object.
  TempFolder folder_;
  SlapdFixture slapd_;
};

TEST_F(DirectorySearchTest, FindsMailByLegacyDnOverTheLocalSocket) {
  std::string mail;
  EXPECT_EQ(S_OK, Find(slapd_.LocalUri(), u"/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith", &mail));
  EXPECT_EQ("john.smith@lab.example", mail);
  // An address without an entry is S_FALSE, which SUCCEEDED accepts, so a caller has to look at
  // the result and not just at failure.
  EXPECT_EQ(S_FALSE, Find(slapd_.LocalUri(), u"/o=Lab/cn=Recipients/cn=nobody", &mail));
  EXPECT_EQ("<none>", mail);
  // One bind for each of the two lookups, the one without a hit included.
  EXPECT_EQ(2, slapd_.CountLog("mech=EXTERNAL"));
}

TEST_F(DirectorySearchTest, FilterCharactersMatchOnlyThemselves) {
  std::string mail;
  EXPECT_EQ(S_OK, Find(slapd_.LocalUri(), u"/o=Lab/cn=Recipients/cn=a*b(c)\\d", &mail));
  EXPECT_EQ("starred@lab.example", mail);
  EXPECT_EQ(S_FALSE, Find(slapd_.LocalUri(), u"/o=Lab/cn=Recipients/cn=*", &mail));
  // The server logs filters normalised: lower-case values, upper-case escapes.
  EXPECT_EQ(1, slapd_.CountLog("filter=\"(legacyExchangeDN=/o=lab/cn=recipients/cn=\\2A)\""));
  EXPECT_EQ(1, slapd_.CountLog("filter=\"(legacyExchangeDN=/o=lab/cn=recipients/cn=a\\2Ab\\28c\\29\\5Cd)\""));
  EXPECT_EQ("a\\2ab\\28c\\29\\5cd", EscapeLdapFilterValue("a*b(c)\\d"));
  // The length is given because a string built from the bare literal would end at the zero byte.
  // The zero itself has to come out as \00.
  EXPECT_EQ(std::string("x\\00y"), EscapeLdapFilterValue(std::string("x\0y", 3)));
}

TEST_F(DirectorySearchTest, PlainConnectionWithoutStartTlsGetsNoBind) {
  std::string mail;
  EXPECT_EQ(HR_DIRECTORY_UNPROTECTED,
            Find(slapd_.PlainUri(), u"/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith", &mail));
  EXPECT_EQ("<none>", mail);
  // The number is the StartTLS request of LDAP. It is sent once, and as the server doesn't offer
  // it, the log must show neither a bind nor a search after it.
  EXPECT_EQ(1, slapd_.CountLog("oid=1.3.6.1.4.1.1466.20037"));
  EXPECT_EQ(0, slapd_.CountLog(" BIND "));
  EXPECT_EQ(0, slapd_.CountLog("SRCH"));
}

TEST_F(DirectorySearchTest, StoppedDirectoryFailsAndAnswersWhenBack) {
  slapd_.Stop();
  std::string mail;
  const char16_t* address = u"/o=Lab/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith";
  EXPECT_EQ(HR_DIRECTORY_UNAVAILABLE, Find(slapd_.LocalUri(), address, &mail));
  // The same address is found after the restart, so the earlier failure leaves nothing behind that
  // blocks a later lookup.
  ASSERT_TRUE(slapd_.Restart());
  EXPECT_EQ(S_OK, Find(slapd_.LocalUri(), address, &mail));
  EXPECT_EQ("john.smith@lab.example", mail);
}

TEST(DirectorySettingsTest, NoUriMeansNotConfigured) {
  TempFolder folder;
  // Points the current user's registry at a file in the temporary folder, so the test neither
  // reads nor changes real settings.
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder.File("registry"));
  DirectorySettings settings;
  EXPECT_EQ(HR_DIRECTORY_NOT_CONFIGURED, ReadDirectorySettings(&settings));
  RegistryKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegistryKey::Create(RegistryRoot::kCurrentUser, kDirectorySettingsKey, &key));
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"Uri", u"ldaps://dc.lab.example"));
  ASSERT_EQ(S_OK, ReadDirectorySettings(&settings));
  EXPECT_EQ("ldaps://dc.lab.example", settings.uri);
  // Only Uri is set so far: the mechanism and the 30 seconds are defaults, which the values
  // written below replace.
  EXPECT_EQ("GSSAPI", settings.sasl_mechanism);
  EXPECT_EQ(30, settings.timeout_seconds);
  ASSERT_EQ(ERROR_SUCCESS, key.SetString(u"SaslMechanism", u"EXTERNAL"));
  ASSERT_EQ(ERROR_SUCCESS, key.SetDword(u"TimeoutSeconds", 7));
  ASSERT_EQ(S_OK, ReadDirectorySettings(&settings));
  EXPECT_EQ("EXTERNAL", settings.sasl_mechanism);
  EXPECT_EQ(7, settings.timeout_seconds);
  CoTaskMemStringW out;
  EXPECT_EQ(HR_DIRECTORY_NOT_CONFIGURED, FindMailInDirectory(DirectorySettings(), u"/o=x", out.Receive()));
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, "");
}

}  // namespace
