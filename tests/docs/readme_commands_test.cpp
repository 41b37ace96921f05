// The README's command lines run as an administrator runs them: its blocks
// marked "<!-- readme-test: NAME -->" are read from README.md, the
// settings commands write the cloud hosts, then each migration runs with the
// README's flags and user-list format. Only what depends on this machine is
// put in place of the README's examples: the programs' paths, the folders,
// the key file, the IMAP server's host and port, and the domain
// "example.com" (the fake cloud's test domain here). Each run must exit 0
// and leave every source item in the cloud exactly once: the fake cloud of
// the end-to-end tests, the PST fixtures, the README's lab organisation over
// copies of the sample mailbox, and the shared Dovecot pair on 127.0.0.1;
// the demo's tool checks the cloud's copy of mail, calendars and contacts.
// The README's IMAP run against a server whose certificate is not trusted
// must fail in the words of its troubleshooting section.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs/readme_blocks.h"
#include "endtoend/endtoend_fixture.h"
#include "fakes/dovecot/dovecot_fixture.h"

namespace {

namespace fs = std::filesystem;
using endtoend::FileText;
using endtoend::ProgramRun;

constexpr char kReadmeDomain[] = "example.com";
// The cloud's administrator the end-to-end fixture adds.
constexpr char kCloudAdmin[] = "admin";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The non-comment lines of a user-list block.
std::vector<std::string> ListLines(const std::string& block) {
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// A user-list line of the PST and Exchange sources: its source user and
// destination (the source again when it names none).
std::pair<std::string, std::string> SourceAndDestination(const std::string& line) {
  const size_t end = line.find_first_of(" ,:;\t");
  if (end == std::string::npos) return {line, line};
  const size_t next = line.find_first_not_of(" ,:;\t", end);
  if (next == std::string::npos) return {line.substr(0, end), line.substr(0, end)};
  return {line.substr(0, end), line.substr(next, line.find_first_of(" ,:;\t", next) - next)};
}

class ReadmeCommandsTest : public endtoend::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(readme::MarkedBlocks(FileText(std::string(MIVEX_SOURCE_DIR) + "/README.md"), &blocks_, &error))
        << error;
    world_.AddAdministrator(Address(kCloudAdmin));
    // The hosts come from the README's own commands, not the fixture's.
    fs::remove(folder_.File("config/vorlix-calvane/registry"));
    RunSettingsBlock();
  }

  std::string Block(const std::string& name) {
    const auto found = blocks_.find(name);
    if (found == blocks_.end()) {
      ADD_FAILURE() << "README.md has no block marked \"<!-- readme-test: " << name << " -->\"";
      return std::string();
    }
    return found->second;
  }

  // The one command of a block.
  std::vector<std::string> Command(const std::string& name) {
    std::vector<std::vector<std::string>> commands;
    std::string error;
    EXPECT_TRUE(readme::CommandWords(Block(name), &commands, &error)) << name << ": " << error;
    EXPECT_EQ(1u, commands.size()) << name;
    return commands.empty() ? std::vector<std::string>() : commands.front();
  }

  // The README's destination, with this test's domain.
  std::string Destination(const std::string& readme_destination) const {
    const std::string address = ReplaceAll(readme_destination, kReadmeDomain, endtoend::kDomain);
    return address.find('@') == std::string::npos ? address + "@" + endtoend::kDomain : address;
  }

  // The README's settings commands with the fake cloud's URLs for the hosts.
  void RunSettingsBlock() {
    const std::map<std::string, std::string> urls = {
        {"ApiBaseUrl", cloud_.BaseUrl()},          {"OAuthTokenUrl", cloud_.TokenUrl()},
        {"CalendarApiBaseUrl", cloud_.BaseUrl()},  {"PeopleApiBaseUrl", cloud_.BaseUrl()},
        {"ContactsFeedBaseUrl", cloud_.BaseUrl()},
    };
    std::vector<std::vector<std::string>> commands;
    std::string error;
    ASSERT_TRUE(readme::CommandWords(Block("settings"), &commands, &error)) << error;
    std::set<std::string> named;
    for (std::vector<std::string> words : commands) {
      ASSERT_EQ(6u, words.size()) << "a settings line is mivex-settings set KEY NAME TYPE DATA";
      ASSERT_EQ("mivex-settings", words[0]);
      ASSERT_EQ("set", words[1]);
      const auto url = urls.find(words[3]);
      ASSERT_NE(url, urls.end()) << "the README's settings block sets " << words[3] << ", not a cloud host";
      named.insert(words[3]);
      words[0] = MIVEX_SETTINGS_PATH;
      words[5] = url->second;
      const std::string out = folder_.File("settings.txt");
      std::vector<std::string> env = ChildEnvironment();
      const pid_t child = test_child::Spawn(words, out, &env);
      ASSERT_GT(child, 0);
      ASSERT_EQ(0, Wait(child)) << FileText(out);
    }
    for (const char* name : {"ApiBaseUrl", "OAuthTokenUrl", "CalendarApiBaseUrl", "PeopleApiBaseUrl"}) {
      EXPECT_EQ(1u, named.count(name)) << "the README's settings block does not set " << name;
    }
  }

  // The README's user list (its domain replaced) as the run's list file.
  std::string WriteList(const std::string& block, const std::string& file) {
    std::string text;
    for (const std::string& line : ListLines(Block(block))) {
      text += ReplaceAll(line, kReadmeDomain, endtoend::kDomain) + "\n";
    }
    const std::string path = folder_.File(file);
    std::ofstream(path) << text;
    return path;
  }

  // The README's command of the block with this test's key, domain and list;
  // `places` replaces further flags' values. Every one must be in the README.
  std::vector<std::string> RunWords(const std::string& block, const std::string& list_file,
                                    const std::map<std::string, std::string>& places) {
    std::vector<std::string> words = Command(block);
    if (words.empty()) return words;
    EXPECT_EQ("mivex", words[0]) << block;
    words[0] = MIVEX_PATH;
    std::map<std::string, std::string> all = places;
    all["filename"] = list_file;
    all["service_account_json_path"] = KeyPath();
    all["vorlix_domain"] = endtoend::kDomain;
    all["vorlix_admin"] = Address(kCloudAdmin);
    for (const auto& [flag, value] : all) {
      EXPECT_TRUE(readme::ReplaceFlagValue(&words, flag, value)) << block << " has no -" << flag;
    }
    for (std::string& word : words) word = ReplaceAll(word, kReadmeDomain, endtoend::kDomain);
    return words;
  }

  ProgramRun RunReadme(const std::vector<std::string>& words) {
    return Mivex(std::vector<std::string>(words.begin() + 1, words.end()));
  }

  // demo_tool's check of the cloud's copy of a user against the source
  // store: every message, calendar item and contact held exactly once.
  void ExpectHeldOnce(const std::string& destination, const std::string& store) {
    const std::string out = folder_.File("check.txt");
    std::vector<std::string> env = ChildEnvironment();
    const pid_t child = test_child::Spawn({DEMO_TOOL_PATH, "check", cloud_.BaseUrl(), destination, store}, out, &env);
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, Wait(child)) << FileText(out);
    EXPECT_NE(std::string::npos, FileText(out).find(destination + ": each of the")) << FileText(out);
  }

  std::map<std::string, std::string> blocks_;
};

TEST_F(ReadmeCommandsTest, PstRunMigratesEveryItemOnce) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  const std::string list = WriteList("pst-users", "pst-users.txt");
  std::vector<std::pair<std::string, std::string>> users;
  for (const std::string& line : ListLines(Block("pst-users"))) {
    const auto [source, destination] = SourceAndDestination(line);
    // <base>/<user>/*.pst: the user's own copy of the mail fixture.
    AddPstUser(source);
    world_.AddUser(Destination(destination));
    users.emplace_back(source, Destination(destination));
  }
  ASSERT_FALSE(users.empty());
  const ProgramRun run = RunReadme(RunWords("pst-run", list, {{"pst_base_folder", PstBase()}}));
  ASSERT_EQ(0, run.exit_code) << run.output;
  const std::string summary = "Summary: " + std::to_string(users.size()) + " users succeeded, 0 users failed.";
  EXPECT_NE(std::string::npos, run.output.find(summary)) << run.output;
  for (const auto& [source, destination] : users) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(cloud_.Messages(destination).empty());
    ExpectHeldOnce(destination, PstOf(source));
  }
}

TEST_F(ReadmeCommandsTest, LabExchangeRunMigratesEveryItemOnce) {
  const std::vector<std::string> words = Command("lab-run");
  ASSERT_FALSE(words.empty());
  // The README's organisation file for the README's server, each of its
  // mailboxes a copy of the sample mailbox, in the lab folder of the
  // program's data folder.
  std::string server = readme::FlagValue(words, "source_server");
  for (char& c : server) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string organization = ReplaceAll(Block("lab-organization"), kReadmeDomain, endtoend::kDomain);
  Json::Value document;
  std::string errors;
  std::istringstream in(organization);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
  const fs::path lab = folder_.File("data/vorlix-calvane/exchange");
  fs::create_directories(lab);
  std::ofstream(lab / (server + ".json")) << organization;
  std::map<std::string, std::string> stores;
  for (const Json::Value& mailbox : document["mailboxes"]) {
    const fs::path store = lab / mailbox["store"].asString();
    fs::copy_file(std::string(MIVEX_BUILD_DIR) + "/data/sample_mailbox.db", store);
    stores[mailbox["account"].asString()] = store.string();
  }
  ASSERT_EQ(1u, stores.count(readme::FlagValue(words, "exchange_admin_login")));

  const std::string list = WriteList("lab-users", "lab-users.txt");
  std::vector<std::pair<std::string, std::string>> users;
  for (const std::string& line : ListLines(Block("lab-users"))) {
    const auto [source, destination] = SourceAndDestination(line);
    ASSERT_EQ(1u, stores.count(source)) << "the README's lab user " << source << " has no mailbox in its organisation";
    users.emplace_back(source, Destination(destination));
    world_.AddUser(users.back().second);
  }
  ASSERT_FALSE(users.empty());
  const ProgramRun run = RunReadme(RunWords("lab-run", list, {}));
  ASSERT_EQ(0, run.exit_code) << run.output;
  for (const auto& [source, destination] : users) {
    SCOPED_TRACE(source);
    ExpectHeldOnce(destination, stores[source]);
  }
}

class ReadmeImapTest : public ReadmeCommandsTest {
 protected:
  void SetUp() override {
    ReadmeCommandsTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    shared_ = dovecot_test::Shared(&error);
    ASSERT_NE(nullptr, shared_) << error;
    static int counter = 0;
    suffix_ = "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  // A mailbox of the source: two messages in the INBOX, one in a folder of
  // its own, each subject naming the user.
  std::set<std::string> Fill(const std::string& login) {
    std::set<std::string> subjects;
    EXPECT_TRUE(shared_->a.CreateMailbox(login, "Projects"));
    const std::vector<std::pair<std::string, int>> messages = {{"INBOX", 1}, {"INBOX", 2}, {"Projects", 3}};
    for (const auto& [folder, n] : messages) {
      const std::string subject = login + " message " + std::to_string(n);
      const std::string text = "From: sender@example.test\r\nTo: " + login + "@example.test\r\nSubject: " + subject +
                               "\r\nMessage-ID: <" + std::to_string(n) + "." + login +
                               "@example.test>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
      EXPECT_TRUE(shared_->a.SaveMessage(login, folder, text));
      subjects.insert(subject);
    }
    return subjects;
  }

  // The README's IMAP command of the block, ready to run over its user list
  // (the logins made unique to this test, each mailbox filled) against
  // instance A in the README's security mode; `expected` gets each
  // destination's subjects. administrator: the master user's login.
  std::vector<std::string> PrepareImapBlock(const std::string& run_block, const std::string& list_block,
                                            const std::string& administrator,
                                            std::map<std::string, std::set<std::string>>* expected) {
    const std::vector<std::string> readme_words = Command(run_block);
    if (readme_words.empty()) return readme_words;
    std::string text;
    for (const std::string& line : ListLines(Block(list_block))) {
      const size_t end = line.find_first_of("#,");
      const std::string login = line.substr(0, end) + suffix_;
      const size_t hash = line.find('#');
      const size_t comma = line.rfind(',');
      if (comma == std::string::npos || administrator.empty() == (hash == std::string::npos)) {
        ADD_FAILURE() << "an IMAP user-list line of the README is login" << (administrator.empty() ? "#password" : "")
                      << ",destination: " << line;
        return {};
      }
      const std::string password = hash == std::string::npos ? "unused" : line.substr(hash + 1, comma - hash - 1);
      EXPECT_TRUE(shared_->a.AddUser(login, password));
      const std::string destination = Destination(line.substr(comma + 1));
      world_.AddUser(destination);
      (*expected)[destination] = Fill(login);
      text += login + line.substr(end) + "\n";
    }
    EXPECT_FALSE(expected->empty());
    const std::string list = folder_.File(list_block + ".txt");
    std::ofstream(list) << ReplaceAll(text, kReadmeDomain, endtoend::kDomain);

    const int security = std::stoi(readme::FlagValue(readme_words, "imap_security"));
    std::map<std::string, std::string> places = {
        {"source_server", "localhost"},
        {"imap_port", std::to_string(security == 1 ? shared_->a.tls_port() : shared_->a.plain_port())}};
    if (!administrator.empty()) {
      const std::string password = readme::FlagValue(readme_words, "imap_admin_password");
      EXPECT_TRUE(shared_->a.AddMasterUser(administrator + suffix_, password));
      places["imap_admin_id"] = administrator + suffix_;
    }
    return RunWords(run_block, list, places);
  }

  // The run with SSL_CERT_FILE naming the CA file (the test CA stands for
  // the system's store, as the README says the IMAP source reads it), or
  // without it for an empty name.
  ProgramRun RunWithCaFile(const std::vector<std::string>& words, const std::string& ca_file) {
    const char* before = getenv("SSL_CERT_FILE");
    const std::string saved = before != nullptr ? before : "";
    if (ca_file.empty()) {
      unsetenv("SSL_CERT_FILE");
    } else {
      setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    }
    const ProgramRun run = RunReadme(words);
    if (before != nullptr) {
      setenv("SSL_CERT_FILE", saved.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    return run;
  }

  // Runs the README's IMAP block with the test CA trusted: every destination
  // then holds each message of its source once.
  void RunImapBlock(const std::string& run_block, const std::string& list_block, const std::string& administrator) {
    std::map<std::string, std::set<std::string>> expected;
    const std::vector<std::string> words = PrepareImapBlock(run_block, list_block, administrator, &expected);
    ASSERT_FALSE(words.empty());
    const ProgramRun run = RunWithCaFile(words, shared_->ca_file);
    ASSERT_EQ(0, run.exit_code) << run.output;
    for (const auto& [destination, subjects] : expected) {
      SCOPED_TRACE(destination);
      std::map<std::string, int> copies;
      for (const fake_cloud::StoredMessage& message : cloud_.Messages(destination)) {
        const size_t at = message.bytes.find("Subject: ");
        ASSERT_NE(std::string::npos, at);
        ++copies[message.bytes.substr(at + 9, message.bytes.find("\r\n", at) - at - 9)];
      }
      std::map<std::string, int> once;
      for (const std::string& subject : subjects) once[subject] = 1;
      EXPECT_EQ(once, copies);
    }
  }

  dovecot_test::SharedInstances* shared_ = nullptr;
  std::string suffix_;
};

TEST_F(ReadmeImapTest, ImapRunWithUserPasswordsMigratesEveryMessageOnce) {
  RunImapBlock("imap-run", "imap-users", "");
}

TEST_F(ReadmeImapTest, ImapAdministratorRunMigratesEveryMessageOnce) {
  const std::vector<std::string> words = Command("imap-admin-run");
  ASSERT_FALSE(words.empty());
  RunImapBlock("imap-admin-run", "imap-admin-users", readme::FlagValue(words, "imap_admin_id"));
}

// The README's troubleshooting of a refused certificate: the server's chain
// does not lead to a trusted CA, so nothing is sent after the handshake and
// the run says so in the README's words.
TEST_F(ReadmeImapTest, UntrustedServerCertificateIsRefusedInTheReadmesWords) {
  std::map<std::string, std::set<std::string>> expected;
  const std::vector<std::string> words = PrepareImapBlock("imap-run", "imap-users", "", &expected);
  ASSERT_FALSE(words.empty());
  ASSERT_EQ("1", readme::FlagValue(words, "imap_security")) << "the README's IMAP run uses TLS";
  const ProgramRun run = RunWithCaFile(words, "");
  EXPECT_EQ(3, run.exit_code) << run.output;
  for (const char* text :
       {"Failure: Not able to connect to specified Server.", "Error: unknown error (Error code: 58)."}) {
    EXPECT_NE(std::string::npos, run.output.find(text)) << text << "\n" << run.output;
  }
  for (const auto& [destination, subjects] : expected) EXPECT_TRUE(cloud_.Messages(destination).empty()) << destination;
}

}  // namespace
