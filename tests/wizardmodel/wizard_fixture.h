// A wizard test's world: its own settings store and migration log path, the
// local zone UTC, a fixed clock (2024-05-01), HOME in the test's folder,
// and ports that record every box and answer as scripted.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mivex_ui/settings/migration_configuration_data.h"
#include "mivex_ui/page_model.h"
#include "mivex_ui/wizard_host.h"
#include "mivex_ui/wizard_ports.h"
#include "platform/code_page.h"
#include "platform/system_time.h"
#include "support/recording_prompts.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"

// Sets up the process around each test, opens a wizard in it and puts everything back afterwards.
// SetUp replaces environment variables and the system clock, starts the trace and gathers pointers
// to the port objects; Open hands those pointers to a new host, so a test scripts the wizard
// through the fixture's own members. Posted tasks run at once on the calling thread, so their
// effects can be checked as soon as a call returns. A settings file must be written before Open
// for the wizard to start from it.
class InlineDispatcher final : public UiDispatcher {
 public:
  void Post(std::function<void()> task) override { task(); }
  bool IsUiThread() const override { return true; }
};

class RecordingOpener final : public DesktopOpener {
 public:
  HRESULT Open(const std::u16string& address) override {
    opened.push_back(address);
    return S_OK;
  }
  std::vector<std::u16string> opened;
};

class ListedProfiles final : public ProfileSource {
 public:
  HRESULT GetAllProfiles(std::vector<std::string>* out) override {
    *out = names;
    return result;
  }
  HRESULT GetServerVersionText(const char16_t*, std::u16string* text) override {
    *text = u"Full = 15.1.2507.6";
    return S_OK;
  }
  std::vector<std::string> names{"Admin Profile", "Lab Organisation"};
  HRESULT result = S_OK;
};

class FixedDayClock final : public SystemClock {
 public:
  uint64_t NowTicks() override {
    // The fields run year, month, day of the week, day, so this is 1 May 2024 at 09:30:05; the 0
    // is the weekday.
    SYSTEMTIME time{2024, 5, 0, 1, 9, 30, 5, 0};
    FILETIME file_time;
    SystemTimeToFileTime(&time, &file_time);
    return FileTimeToTicks(file_time);
  }
};

class WizardFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    SaveEnv("TZ", "UTC");
    SaveEnv("HOME", folder_.path().c_str());
    SaveEnv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str());
    tzset();
    SetSystemClock(&clock_);
    ASSERT_TRUE(trace_.Start(folder_.path()));
    ports_ = WizardPorts{&prompts_, &dispatcher_, &opener_, &profiles_};
  }
  void TearDown() override {
    // The host goes first, while the clock, trace and environment it ran under are still in place.
    host_.reset();
    trace_.Stop();
    SetSystemClock(nullptr);
    for (auto& [name, value] : saved_env_) {
      // A variable that did not exist before is removed, since setting it to an empty string would
      // not be the same.
      if (value.has_value) {
        setenv(name.c_str(), value.text.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
  }

  std::string ConfigFolder() const { return folder_.path() + "/logs/wizardmodel_tests/Config"; }
  std::string ConfigPath() const { return ConfigFolder() + "/config_file.xml"; }

  void WriteConfig(const std::string& content) {
    std::filesystem::create_directories(ConfigFolder());
    std::ofstream(ConfigPath(), std::ios::binary) << content;
  }
  std::string ReadConfig() const {
    std::ifstream in(ConfigPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A settings file of the given elements inside the root element.
  static std::string Document(const std::string& elements) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MigrationConfiguration>" + elements +
           "</MigrationConfiguration>\n";
  }

  // The new host is created before reset destroys the previous one, so host and page pointers from
  // an earlier Open are dangling once this returns. A failed creation is recorded but does not end
  // the test, and the caller may then get null.
  WizardHost* Open(bool mapi = true, int outlook_kind = 6, bool layer_opens_servers = false) {
    WizardStart start;
    start.mapi_initialized = mapi;
    start.outlook_kind = outlook_kind;
    start.layer_opens_servers = layer_opens_servers;
    start.ports = ports_;
    WizardHost* host = nullptr;
    EXPECT_EQ(WizardHost::CreateInstance(start, &host), S_OK);
    host_.reset(host);
    return host;
  }

  TempFolder folder_;
  FixedDayClock clock_;
  TraceCapture trace_;
  RecordingPrompts prompts_;
  InlineDispatcher dispatcher_;
  RecordingOpener opener_;
  ListedProfiles profiles_;
  WizardPorts ports_;
  std::unique_ptr<WizardHost> host_;

 private:
  struct Saved {
    bool has_value;
    std::string text;
  };
  void SaveEnv(const char* name, const char* value) {
    const char* old = getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    saved_env_.push_back({name, Saved{old != nullptr, old != nullptr ? old : ""}});
    setenv(name, value, 1);
  }
  std::vector<std::pair<std::string, Saved>> saved_env_;
};

inline std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }
// Null reads as "(unset)", so a test can tell it from an empty string.
inline std::string U8(const CoTaskMemStringW& text) { return text.get() != nullptr ? Utf16ToUtf8(text.get()) : "(unset)"; }
