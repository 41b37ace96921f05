// A PKCS#12 key file that refuses its password: the preparation of the run
// says so once, in words, before any user is listed or runs; the right
// password prepares the run.
#include "engine/engine_fixture.h"
#include "secrets/pkcs12_files.h"

namespace {

class KeyPasswordTest : public EngineTest {
 protected:
  RefPtr<ServerMigrationParams> P12Params(const char16_t* password) {
    const std::string p12 = folder_.File("account key.p12");
    EXPECT_TRUE(WritePkcs12File(p12, AccountKey(), "plum tree 7", Pkcs12Cipher::kAes));
    RefPtr<ServerMigrationParams> params = EngineParams(Users(2));
    params->service_account_json_path.clear();
    params->service_account_email = u"migrator@tessaly.test";
    params->service_account_key_path = Utf8ToUtf16(p12);
    params->service_account_key_password = password;
    return params;
  }
};

TEST_F(KeyPasswordTest, ARefusedPasswordStopsThePreparationNamedOnce) {
  RefPtr<ServerMigrationParams> params = P12Params(u"wrong");
  RefPtr<ServerMigrationConfig> config;
  std::u16string error;
  ASSERT_EQ(MigrationMain::CreateConfigInstance(params.get(), false, config.Receive(), &error), S_OK);
  EXPECT_EQ(MigrationMain::PrepareConfigInstanceForMigration(config.get(), &error), HR_LOGIN_KEY_PASSWORD_REFUSED);
  EXPECT_EQ(Utf16ToUtf8(error), "The service account's key file " + folder_.File("account key.p12") +
                                    " could not be opened with the password that -service_account_key_password "
                                    "gives");
  // No user was listed: nothing ran, and nothing else can say it again.
  EXPECT_EQ(config->task_list()->GetCount(), 0u);
  EXPECT_EQ(cloud_.RequestCount(), 0u);

  RefPtr<ServerMigrationParams> right = P12Params(u"plum tree 7");
  RefPtr<ServerMigrationConfig> prepared;
  ASSERT_EQ(MigrationMain::CreateConfigInstance(right.get(), false, prepared.Receive(), &error), S_OK);
  EXPECT_EQ(MigrationMain::PrepareConfigInstanceForMigration(prepared.get(), &error), S_OK);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(prepared->task_list()->GetCount(), 2u);
}

}  // namespace
