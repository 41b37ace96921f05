// Shared pieces of the IMAP connection tests: the Dovecot pair, a user of
// one's own per test, raw libetpan sessions and a trace in the test's folder.
#pragma once

#include <gtest/gtest.h>
#include <libetpan/libetpan.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/dovecot/dovecot_fixture.h"
#include "imap_migration/libetpan_logging.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/task_memory.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/tracer.h"

namespace imapconn {

// Standard base64 with padding (to look for an encoded secret).
inline std::string Base64(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The pieces of a capture, each followed by "|".
inline std::string Joined(const EnableLibetpanLogging& capture) {
  std::string all;
  for (const std::string& piece : capture.pieces()) all += piece + "|";
  return all;
}

// Runs run("ann", &ann_captured) and run("bob", &bob_captured) on threads of
// their own at once (the watchdog: a thread still running after a minute
// fails the test; the sessions' network delay ends it), and checks that each
// capture holds its own user's folder "Only-<user>" and not the other's.
template <typename Run>
void ExpectEachThreadCapturesItsOwnFolder(Run run) {
  std::string ann;
  std::string bob;
  auto first = std::async(std::launch::async, run, std::string("ann"), &ann);
  auto second = std::async(std::launch::async, run, std::string("bob"), &bob);
  ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(60)));
  ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(60)));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_NE(std::string::npos, ann.find("Only-ann"));
  EXPECT_EQ(std::string::npos, ann.find("Only-bob"));
  EXPECT_NE(std::string::npos, bob.find("Only-bob"));
  EXPECT_EQ(std::string::npos, bob.find("Only-ann"));
}

// The trace text holds none of the secrets, no client LOGIN or
// AUTHENTICATE line, and libetpan's own debug output stayed off (no
// "libetpan-stream-debug.log" in the folder the test ran in).
inline void ExpectNoSecretInTrace(const std::string& text, const std::vector<std::string>& secrets,
                                  const std::string& run_folder) {
  for (const std::string& secret : secrets) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
  EXPECT_EQ(std::string::npos, text.find(" LOGIN "));
  EXPECT_EQ(std::string::npos, text.find("AUTHENTICATE"));
  EXPECT_FALSE(std::ifstream(run_folder + "/libetpan-stream-debug.log").good());
  EXPECT_EQ(0, mailstream_debug);
  EXPECT_EQ(nullptr, mailstream_logger);
}

// A libetpan IMAP session freed (after LOGOUT when still connected) at scope end.
class Session {
 public:
  Session() : imap_(mailimap_new(0, nullptr)) {}
  ~Session() {
    if (imap_->imap_stream != nullptr && imap_->imap_state != MAILIMAP_STATE_DISCONNECTED) mailimap_logout(imap_);
    mailimap_free(imap_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  mailimap* get() const { return imap_; }
  mailimap* operator->() const { return imap_; }

 private:
  mailimap* imap_;
};

// Names of a LIST or XLIST answer, in order, with their delimiter.
inline std::vector<std::string> ListNames(clist* list, char* delimiter = nullptr) {
  std::vector<std::string> names;
  for (clistiter* it = clist_begin(list); it != nullptr; it = clist_next(it)) {
    auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
    names.emplace_back(entry->mb_name);
    if (delimiter != nullptr) *delimiter = entry->mb_delimiter;
  }
  return names;
}

// A user name of the running test's own: its name in lower case letters and
// digits, and the process id.
inline std::string TestUserName() {
  std::string user;
  for (char c : std::string(testing::UnitTest::GetInstance()->current_test_info()->name())) {
    if (std::isalnum(static_cast<unsigned char>(c))) user += static_cast<char>(std::tolower(c));
  }
  return user.substr(0, 40) + "-" + std::to_string(getpid());
}

// Lines of an instance's log that name the user.
inline std::vector<std::string> LogLinesOfUser(const dovecot_test::DovecotInstance& instance,
                                               const std::string& user) {
  std::vector<std::string> lines;
  std::istringstream log(instance.Log());
  std::string line;
  while (std::getline(log, line)) {
    if (line.find("<" + user + ">") != std::string::npos || line.find("(" + user + ")") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// A test with the shared Dovecot pair and a user of its own on both.
class DovecotTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    shared_ = dovecot_test::Shared(&error);
    ASSERT_NE(nullptr, shared_) << error;
    ASSERT_TRUE(folder_.ok());
    // No network wait of a test lasts long.
    mailstream_network_delay.tv_sec = 10;
    mailstream_network_delay.tv_usec = 0;
    user_ = TestUserName();
    ASSERT_TRUE(shared_->a.AddUser(user_, password_));
    ASSERT_TRUE(shared_->b.AddUser(user_, password_));
  }

  // Lines of an instance's log that name the test's user.
  std::vector<std::string> LogLinesOfUser(const dovecot_test::DovecotInstance& instance) const {
    return imapconn::LogLinesOfUser(instance, user_);
  }

  dovecot_test::SharedInstances* shared_ = nullptr;
  TempFolder folder_;
  std::string user_;
  const std::string password_ = "Pw-" + std::to_string(getpid()) + "-secret";
};

}  // namespace imapconn
