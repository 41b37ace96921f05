// The server-type table: long and short names, default capability bits, and
// which configured types let the administrator log on for the users.
#include <gtest/gtest.h>

#include "imap_migration/imap_server_types.h"
#include "migration/engine/migration_main.h"
#include "imap_fixture.h"
#include "utilities/core/co_task_mem_string.h"

namespace {

using ServerTypesTest = ImapFixture;

// Checks the server-type table and the code that draws on it. A typed name is first turned into a
// long name, and the long name then gives the default capability bits. Administrator login is
// decided apart from this, by the configuration, from the type, the administrator's id and the
// password in the run's parameters.
struct TypeCase {
  const char16_t* typed;
  const char16_t* long_name;
  int32_t caps;
};

TEST_F(ServerTypesTest, TypedNamesBecomeLongNamesWithTheirDefaultBits) {
  // Short names are matched in any letter case and replaced by the long name. A name that is
  // already long keeps the case it was typed in: "cyrus imap" stays as it is.
  const TypeCase cases[] = {
      {u"CYRUS", u"Cyrus IMAP", 63},
      {u"cyrus imap", u"cyrus imap", 63},
      {u"postfix", u"postfix", 10},
      {u"dovecot", u"Dovecot IMAP", 15},
      {u"Letro", u"Letro IMAP", 14},
      {u"exchange", u"Microsoft Exchange IMAP", 14},
      {u"OTHER", u"Other IMAP Server", 10},
      {u"Zimbra IMAP", u"Zimbra IMAP", 15},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.typed));
    CoTaskMemStringW long_name;
    ASSERT_EQ(IMAPMigration::ConvertIMAPServerType(c.typed, long_name.Receive()), S_OK);
    EXPECT_EQ(std::u16string(long_name.get()), c.long_name);
    int32_t caps = 0;
    // Looks up the converted name, not the typed one, and ignores letter case: "cyrus imap" still
    // gives 63.
    ASSERT_EQ(IMAPMigration::GetDefaultIMAPSearchCaps(long_name.get(), &caps), S_OK);
    EXPECT_EQ(caps, c.caps);
  }
  CoTaskMemStringW out;
  EXPECT_EQ(IMAPMigration::ConvertIMAPServerType(u"", out.Receive()), E_INVALIDARG);
  EXPECT_EQ(IMAPMigration::ConvertIMAPServerType(u"cyrus", nullptr), E_INVALIDARG);
  int32_t caps = 5;
  EXPECT_EQ(IMAPMigration::GetDefaultIMAPSearchCaps(nullptr, &caps), E_INVALIDARG);
  // The old value 5 is overwritten although the call fails.
  EXPECT_EQ(caps, 0);
}

TEST_F(ServerTypesTest, TableRowsInOrderWithWizardPrefixes) {
  // An assertion that ends the test, because the fixed rows below, up to 8, must exist.
  ASSERT_EQ(kImapServerTypeCount, 9u);
  EXPECT_EQ(std::u16string(kImapServerTypes[0].long_name), u"Microsoft Exchange IMAP");
  EXPECT_EQ(std::u16string(kImapServerTypes[kLetroImapServerType].long_name), u"Letro IMAP");
  EXPECT_EQ(std::u16string(kImapServerTypes[3].default_path_prefix), u"INBOX");
  EXPECT_EQ(std::u16string(kImapServerTypes[4].default_path_prefix), u"INBOX");
  EXPECT_EQ(std::u16string(kImapServerTypes[8].long_name), u"Other IMAP Server");
  for (size_t i = 0; i < kImapServerTypeCount; ++i) {
    // The capability bit and the administrator-login column are separate facts: row 3 has both,
    // row 5 has the column alone. Neither can be worked out from the other.
    const bool admin = (kImapServerTypes[i].default_caps & kImapCapsAdminLogin) != 0;
    EXPECT_EQ(admin, i == 3) << i;
    // The administrator-login column: Cyrus and Dovecot.
    EXPECT_EQ(kImapServerTypes[i].admin_login, i == 3 || i == 5) << i;
  }
  // The console's help names the same types.
  EXPECT_EQ(ImapAdminLoginTypeChoices(), u"cyrus or dovecot");
  EXPECT_NE(MigrationMain::GetUsageText().find(u"-imap_server_type cyrus or dovecot"), std::u16string::npos);
}

struct AdminCase {
  const char16_t* server_type;
  const char16_t* id;
  const char16_t* password;
  bool enabled;
};

// Cyrus administrators and Dovecot master users log in for the users; no
// other type does, nor a type in other letter case.
TEST_F(ServerTypesTest, AdministratorLoginOnlyForExactCyrusOrDovecotWithIdAndPassword) {
  // The rows vary the type, id and password of the two enabled ones. "cyrus imap" is refused here
  // although the capability lookup accepts it, so a long name typed in another case gets its bits
  // but no administrator login.
  const AdminCase cases[] = {
      {u"Cyrus IMAP", u"admin", u"pw", true},
      {u"cyrus imap", u"admin", u"pw", false},
      {u"Cyrus IMAP", u"", u"pw", false},
      {u"Cyrus IMAP", u"admin", u"", false},
      {u"Other IMAP Server", u"admin", u"pw", false},
      {u"postfix", u"admin", u"pw", false},
      {u"Dovecot IMAP", u"admin", u"pw", true},
      {u"dovecot imap", u"admin", u"pw", false},
      {u"Dovecot IMAP", u"", u"pw", false},
      {u"Courier IMAP", u"admin", u"pw", false},
  };
  for (const AdminCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.server_type));
    RefPtr<ServerMigrationParams> params = ImapParams(u"ann#pw", "", c.server_type);
    params->imap_admin_id = c.id;
    params->imap_admin_password = c.password;
    RefPtr<IMAPMigrationConfig> config = ImapConfig(params.get());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->IsAdminLoginEnabled(), c.enabled);
    // The capability bits of the parameters are not consulted.
    params->imap_search_caps = kImapCapsAdminLogin;
    EXPECT_EQ(config->IsAdminLoginEnabled(), c.enabled);
  }
}

}  // namespace
