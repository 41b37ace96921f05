// The IMAP connection's tests over the real wrapper: the login tests' world
// (settings, trace, a fake cloud whose token endpoint knows the service
// account), every output message recorded, the mail service's IMAP host and
// scopes pointed at the test's own, the shared Dovecot pair with a user of
// the test's own, and IMAP run configurations over them.
#pragma once

#include <libetpan/libetpan.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/login_support.h"
#include "fakes/imap/fake_imap_server.h"
#include "imap_migration/imap_failure_report.h"
#include "imap_migration/imap_folder_wrapper.h"
#include "imap_migration/imap_migration_config.h"
#include "imap_migration/imap_settings.h"
#include "imap_migration/imap_store_wrapper.h"
#include "imapconn/imap_test_support.h"
#include "migration/engine/migration_params.h"
#include "statusreport/status_fixture.h"

namespace imapconn {

// The token scopes of the mail service in these tests: the administration
// scope is never granted to the test account, the mail scope is.
inline constexpr char kImapAdminScope[] = "https://mail.tessaly.test/imap.admin";

// The subjects of the messages in a libetpan folder that is selected.
inline std::vector<std::string> SubjectsOf(mailfolder* folder) {
  std::vector<std::string> subjects;
  mailmessage_list* messages = nullptr;
  if (mailfolder_get_messages_list(folder, &messages) != MAIL_NO_ERROR || messages == nullptr) return subjects;
  for (unsigned i = 0; i < carray_count(messages->msg_tab); ++i) {
    auto* message = static_cast<mailmessage*>(carray_get(messages->msg_tab, i));
    char* text = nullptr;
    size_t length = 0;
    if (mailmessage_fetch(message, &text, &length) != MAIL_NO_ERROR) continue;
    const std::string header(text, length);
    mailmessage_fetch_result_free(message, text);
    const size_t at = header.find("Subject: ");
    if (at != std::string::npos) subjects.push_back(header.substr(at + 9, header.find("\r\n", at) - at - 9));
  }
  mailmessage_list_free(messages);
  return subjects;
}

class ImapStoreTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // Tokens are asked for on the real clock by the connection.
    cloud_.SetClock([] { return static_cast<int64_t>(time(nullptr)); });
    SetGlobalOutputWriter(&output_);
    mailstream_network_delay = {10, 0};
    SetOtherString(kLetroImapHostValueName, "localhost");
    SetOtherString(kLetroImapAdminScopeValueName, kImapAdminScope);
    SetOtherString(kLetroImapMailScopeValueName, kMailScope);
    json_key_ = WriteJsonKey("imap-key.json");
    const char* cert_file = getenv("SSL_CERT_FILE");
    had_cert_file_ = cert_file != nullptr;
    if (had_cert_file_) saved_cert_file_ = cert_file;
    unsetenv("SSL_CERT_FILE");
    std::string error;
    shared_ = dovecot_test::Shared(&error);
    ASSERT_NE(nullptr, shared_) << error;
    user_ = TestUserName();
    ASSERT_TRUE(shared_->a.AddUser(user_, password_));
    ASSERT_TRUE(shared_->b.AddUser(user_, password_));
  }
  void TearDown() override {
    if (had_cert_file_) {
      setenv("SSL_CERT_FILE", saved_cert_file_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    SetGlobalOutputWriter(nullptr);
    LoginTest::TearDown();
  }

  void TrustTestCa() { setenv("SSL_CERT_FILE", shared_->ca_file.c_str(), 1); }

  // An IMAP run on the host and port; the users get their passwords.
  RefPtr<IMAPMigrationConfig> Config(const std::string& host, uint16_t port, int32_t security = 0,
                                     const std::u16string& server_type = u"Dovecot IMAP",
                                     const std::vector<std::pair<std::string, std::string>>& users = {},
                                     void (*adjust)(ServerMigrationParams*) = nullptr) {
    RefPtr<ServerMigrationParams> params;
    EXPECT_EQ(S_OK, ServerMigrationParams::CreateInstance(params.Receive()));
    params->destination_domain = u"tessaly.test";
    params->service_account_json_path = Utf8ToUtf16(json_key_);
    params->data_types = kDataTypeEmail;
    params->source_server = Utf8ToUtf16(host);
    params->imap_server_type = server_type;
    params->imap_port = port;
    params->imap_security = security;
    params->imap_search_caps = 0x0F;
    if (adjust != nullptr) adjust(params.get());
    RefPtr<IMAPMigrationConfig> config;
    EXPECT_EQ(S_OK, IMAPMigrationConfig::CreateInstance(params.get(), config.Receive()));
    if (!config) return config;
    const std::vector<std::pair<std::string, std::string>> with =
        users.empty() ? std::vector<std::pair<std::string, std::string>>{{user_, password_}} : users;
    for (const auto& [user, password] : with) {
      EXPECT_EQ(S_OK, config->AddUserInfo(Utf8ToUtf16(user).c_str(), Utf8ToUtf16(password).c_str()));
    }
    return config;
  }

  HRESULT Store(IMAPMigrationConfig* config, const std::string& user, RefPtr<IMAPStoreWrapper>* store) {
    return IMAPStoreWrapper::CreateInstance(Utf8ToUtf16(user).c_str(), config, store->Receive());
  }

  // Every folder of the walk: its shown name, and the subjects read in it.
  std::vector<std::pair<std::string, std::vector<std::string>>> Walk(IMAPStoreWrapper* store) {
    std::vector<std::pair<std::string, std::vector<std::string>>> walked;
    EXPECT_EQ(S_OK, store->Reset());
    int32_t count = 0;
    EXPECT_EQ(S_OK, store->GetFolderCount(&count));
    for (bool has = count > 0; has;) {
      RefPtr<IMAPFolderWrapper> folder;
      const HRESULT hr = store->GetCurrent(folder.Receive());
      EXPECT_EQ(S_OK, hr);
      if (FAILED(hr)) break;
      std::u16string name;
      EXPECT_EQ(S_OK, folder->GetFolderName(&name));
      walked.emplace_back(Utf16ToUtf8(name), SubjectsOf(folder->folder()));
      EXPECT_EQ(S_OK, store->MoveNext(&has));
    }
    return walked;
  }

  // Dovecot's successful logins of the test's user on the instance.
  size_t LoginsOf(const dovecot_test::DovecotInstance& instance) const {
    size_t logins = 0;
    for (const std::string& line : LogLinesOfUser(instance, user_)) {
      logins += line.find("Login: user=<" + user_ + ">") != std::string::npos ? 1 : 0;
    }
    return logins;
  }

  // Dovecot's log is written by a process of its own: waits up to five
  // seconds for the user's logins to reach the count.
  bool WaitForLogins(const dovecot_test::DovecotInstance& instance, size_t count) const {
    for (int i = 0; i < 100 && LoginsOf(instance) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return LoginsOf(instance) == count;
  }

  std::string MessageText(const std::string& subject) const {
    return "From: a@example.test\r\nTo: " + user_ + "@example.test\r\nSubject: " + subject + "\r\n\r\nbody of " +
           subject + "\r\n";
  }

  std::string AllTraceText() const {
    std::string text;
    for (const std::string& line : trace_.LinesWith("")) text += line + "\n";
    return text;
  }

  RecordingOutputWriter output_;
  std::string json_key_;
  dovecot_test::SharedInstances* shared_ = nullptr;
  std::string user_;
  const std::string password_ = "Pw-" + std::to_string(getpid()) + "-imap";

 private:
  bool had_cert_file_ = false;
  std::string saved_cert_file_;
};

}  // namespace imapconn
