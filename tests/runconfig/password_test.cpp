// The password prompt over a pseudo-terminal: echo off while reading, the
// terminal's settings restored, the length limit, and no terminal at all.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "migration/engine/get_password.h"
#include "runconfig/runconfig_fixture.h"

namespace {

// Runs the password prompt on one end of a pseudo-terminal while the test plays the user at the
// other. SetUp opens the pair, and Answer starts the prompt on a second thread, waits for its
// text, sends the line and collects what was echoed. The tests then compare the password, the
// echoed text and the terminal flags read through slave_, which stays open throughout.
class PasswordTest : public RunConfigFixture {
 protected:
  void SetUp() override {
    RunConfigFixture::SetUp();
    char name[256] = {};
    // On failure the descriptors are still -1 and TearDown, which runs all the same, skips them.
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    RunConfigFixture::TearDown();
  }

  // What the terminal showed, read until the text appears or 10 s pass.
  std::string ReadUntil(const std::string& text) {
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at its deadline even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof(buffer));
      if (got > 0) shown.append(buffer, static_cast<size_t>(got));
    }
    return shown;
  }

  // Runs the prompt, answers the line once the prompt shows, and returns
  // the result with everything the terminal echoed.
  HRESULT Answer(const std::string& line, std::u16string* password, std::string* shown) {
    // The prompt blocks until it gets a line, so it needs a thread of its own.
    auto result = std::async(std::launch::async,
                             [this, password] { return GetPasswordFromTerminal(slave_path_.c_str(), password); });
    *shown = ReadUntil("password: ");
    // Sent after the prompt shows: a line that arrived with echo still on would be echoed by the
    // terminal.
    EXPECT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the prompt did not return";
      // Returning is no way out, since the destructor of a future from std::async waits for its
      // thread and would hang.
      std::abort();
    }
    const HRESULT hr = result.get();
    pollfd p{master_, POLLIN, 0};
    // Collects late echo until the terminal is quiet for 50 ms.
    while (poll(&p, 1, 50) > 0) {
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof(buffer));
      if (got <= 0) break;
      shown->append(buffer, static_cast<size_t>(got));
    }
    return hr;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

TEST_F(PasswordTest, ReadsWithEchoOffAndRestoresTheTerminal) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  // Echo must be on beforehand, or its absence later would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  std::u16string password;
  std::string shown;
  EXPECT_EQ(Answer("p\xC3\xA4ss word\n", &password, &shown), S_OK);
  EXPECT_EQ(password, u"p\u00e4ss word");
  EXPECT_NE(shown.find("Enter IMAP admin password: "), std::string::npos);
  // The prompt itself contains "ssword" without a space, so this search can only hit the typed
  // text.
  EXPECT_EQ(shown.find("ss word"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PasswordTest, RefusesMoreThanOneHundredCharacters) {
  std::u16string password;
  std::string shown;
  EXPECT_EQ(Answer(std::string(100, 'x') + "\n", &password, &shown), S_OK);
  EXPECT_EQ(password.size(), 100u);
  // One character over the limit; the 100 characters of the first answer must be gone afterwards.
  EXPECT_EQ(Answer(std::string(101, 'y') + "\n", &password, &shown), E_INVALIDARG);
  EXPECT_TRUE(password.empty());
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST_F(PasswordTest, NoTerminalIsATracedFailure) {
  std::u16string password = u"stale";
  // An ordinary file can be opened but is no terminal, while the missing path below cannot be
  // opened at all.
  const std::string plain = folder_.path() + "/not-a-terminal";
  FILE* file = fopen(plain.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_TRUE(FAILED(GetPasswordFromTerminal(plain.c_str(), &password)));
  EXPECT_TRUE(password.empty());
  EXPECT_TRUE(FAILED(GetPasswordFromTerminal((folder_.path() + "/missing").c_str(), &password)));
  EXPECT_FALSE(trace_.LinesWith("No terminal to ask for the IMAP admin password").empty());
}

}  // namespace
