// The IMAP end-to-end tests' world: the engine tests' fake cloud (service
// account, service hosts), the shared Dovecot pair with users of the
// test's own filled by doveadm, and the run program started as a child
// process against both.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_folder_files.h"
#include "engine/engine_fixture.h"
#include "fakes/dovecot/dovecot_fixture.h"

extern char** environ;

namespace imape2e {

// Folders and message counts of a mailbox (UTF-8 names as created).
using MailboxSpec = std::vector<std::pair<std::string, int>>;

class ImapE2ETest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string error;
    shared_ = dovecot_test::Shared(&error);
    ASSERT_NE(nullptr, shared_) << error;
    static std::atomic<int> counter{0};
    suffix_ = "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const char* cert_file = getenv("SSL_CERT_FILE");
    had_cert_file_ = cert_file != nullptr;
    if (had_cert_file_) saved_cert_file_ = cert_file;
  }
  void TearDown() override {
    if (had_cert_file_) {
      setenv("SSL_CERT_FILE", saved_cert_file_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    EngineTest::TearDown();
  }

  // The IMAP login of a user of this test, made on both instances.
  std::string Source(const std::string& name) {
    const std::string user = name + suffix_;
    EXPECT_TRUE(shared_->a.AddUser(user, Password(name)));
    EXPECT_TRUE(shared_->b.AddUser(user, Password(name)));
    cloud_.AddUser(Destination(name));
    return user;
  }
  static std::string Password(const std::string& name) { return "pw-" + name; }
  static std::string Destination(const std::string& name) { return name + "@" + kEngineDomain; }
  // The user-list line of a user.
  std::string Line(const std::string& name) const { return name + suffix_ + "#" + Password(name) + "," + name; }

  // A numbered message with a unique Message-ID; its subject names it.
  std::string MessageText(const std::string& user, const std::string& folder, int n, size_t body = 0) const {
    const std::string key = user + " " + folder + " " + std::to_string(n);
    std::string text = "From: sender@example.test\r\nTo: " + user + "@example.test\r\nSubject: " + key +
                       "\r\nMessage-ID: <" + std::to_string(n) + "." + std::to_string(std::hash<std::string>()(key)) +
                       "@example.test>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody of " + key + "\r\n";
    for (size_t i = 0; i < body; i += 78) text += std::string(76, 'x') + "\r\n";
    return text;
  }
  // Creates the folders (INBOX exists) and saves the messages.
  void Fill(dovecot_test::DovecotInstance* instance, const std::string& user, const MailboxSpec& spec) {
    for (const auto& [folder, count] : spec) {
      if (folder != "INBOX") {
        ASSERT_TRUE(instance->CreateMailbox(user, folder)) << folder;
      }
      std::vector<std::string> messages;
      for (int n = 1; n <= count; ++n) messages.push_back(MessageText(user, folder, n));
      ASSERT_TRUE(instance->SaveMessages(user, folder, messages)) << folder;
    }
  }

  std::string ChildFolder() const { return folder_.path() + "/child"; }
  std::string ChildDbFolder() const { return ChildFolder() + "/logs/mivex/migration_db_v2"; }
  std::string ChildStatusFolder() const { return ChildFolder() + "/logs/imap_run/Status"; }
  std::string ChildImapDbFolder() const { return ChildFolder() + "/logs/imap_run/migration_db"; }
  std::string UserFile(const std::vector<std::string>& lines) {
    const std::string path = folder_.File("users.csv");
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteTextFile(path, text);
    return path;
  }

  // The run program on the instance's plain port (security 0) or its TLS
  // port (security 1, the test CA trusted); its output goes to out_file.
  // The single-instance guard is shared by the test's runs: while another run
  // holds it (the program says "guard busy" and ends with 3) the start is
  // tried again, for up to two minutes.
  pid_t Start(const dovecot_test::DovecotInstance& instance, int security, const std::string& user_file,
              const std::vector<std::string>& extra, const std::string& out_file) {
    return StartOn("localhost", security == 1 ? instance.tls_port() : instance.plain_port(), security, user_file,
                   extra, out_file);
  }
  // The same on any server of this machine (the scripted fake, say).
  pid_t StartOn(const std::string& host, uint16_t port, int security, const std::string& user_file,
                const std::vector<std::string>& extra, const std::string& out_file) {
    for (int attempt = 0; attempt < 240; ++attempt) {
      const pid_t child = Spawn(host, port, security, user_file, extra, out_file);
      if (child <= 0) return child;
      for (;;) {
        if (FileText(out_file).find("guard taken") != std::string::npos) return child;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) return -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return -1;
  }
  pid_t Spawn(const std::string& host, uint16_t port, int security, const std::string& user_file,
              const std::vector<std::string>& extra, const std::string& out_file) {
    if (security == 1) setenv("SSL_CERT_FILE", shared_->ca_file.c_str(), 1);
    std::vector<std::string> args = {IMAP_RUN_PATH, "--folder", ChildFolder(), "--api", cloud_.BaseUrl(),
                                     "--token-url", cloud_.TokenUrl(), "--key", key_path_, "--domain", kEngineDomain,
                                     "--host", host, "--port", std::to_string(port), "--security",
                                     std::to_string(security), "--user-file", user_file};
    args.insert(args.end(), extra.begin(), extra.end());
    return test_child::Spawn(std::move(args), out_file);
  }
  static int Wait(pid_t child) { return test_child::Wait(child); }
  // A whole run: its exit code, its output in *out.
  int Run(const dovecot_test::DovecotInstance& instance, int security, const std::string& user_file,
          const std::vector<std::string>& extra = {}, std::string* out = nullptr) {
    return RunOn("localhost", security == 1 ? instance.tls_port() : instance.plain_port(), security, user_file, extra,
                 out);
  }
  int RunOn(const std::string& host, uint16_t port, int security, const std::string& user_file,
            const std::vector<std::string>& extra = {}, std::string* out = nullptr) {
    static int runs = 0;
    const std::string file = folder_.File("run" + std::to_string(++runs) + ".txt");
    const pid_t child = StartOn(host, port, security, user_file, extra, file);
    if (child <= 0) return -1;
    const int code = Wait(child);
    if (out != nullptr) *out = FileText(file);
    return code;
  }

  static std::string FileText(const std::string& path) { return ReadFileBytes(path); }
  // The output logs of every run.
  std::string OutputLog() const { return TextOfFilesStartingWith(ChildStatusFolder(), "Output-"); }
  // The status files of the destination user (named as the list names it).
  // Status files are named by the destination address.
  std::vector<std::string> StatusFilesOf(const std::string& name) const {
    return FilesStartingWith(ChildStatusFolder(), "Status-" + Destination(name) + "-");
  }
  int ChildMasterInt(const std::string& sql) const {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(ChildDbFolder() + "/migration_db.db");
    return database ? QueryInt(database.get(), sql.c_str()) : -1;
  }
  // Subject -> number of copies the fake holds for the destination.
  std::map<std::string, int> Copies(const std::string& name) const {
    std::map<std::string, int> copies;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Destination(name))) {
      const size_t at = message.bytes.find("Subject: ");
      if (at == std::string::npos) continue;
      ++copies[message.bytes.substr(at + 9, message.bytes.find("\r\n", at) - at - 9)];
    }
    return copies;
  }
  // The names of the labels the message of the subject carries (system
  // label ids as they are, user labels by name), without UNREAD.
  std::vector<std::string> LabelsOf(const std::string& name, const std::string& subject) const {
    std::map<std::string, std::string> names;
    for (const auto& [label, id] : cloud_.Labels(Destination(name))) names[id] = label;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Destination(name))) {
      if (message.bytes.find("Subject: " + subject + "\r\n") == std::string::npos) continue;
      std::vector<std::string> labels;
      for (const std::string& id : message.label_ids) {
        if (id != "UNREAD") labels.push_back(names.count(id) ? names[id] : id);
      }
      return labels;
    }
    return {"<missing>"};
  }

  dovecot_test::SharedInstances* shared_ = nullptr;
  std::string suffix_;
  bool had_cert_file_ = false;
  std::string saved_cert_file_;
};

}  // namespace imape2e
