// A diagnostics test: the engine's world (flags, settings, log folder,
// recorded output messages, the test source registered, a fake cloud whose
// token endpoint knows the run's service account) plus the fake's calendar
// and people services, a destination administrator, directory users, and
// the waits of the checks recorded instead of slept.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "fakes/cloud/fake_cloud_calendar.h"
#include "fakes/cloud/fake_cloud_people.h"
#include "fakes/source/test_source_validation.h"
#include "migration/diagnostics/migration_diagnostics.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "migration/engine/migration_params.h"
#include "platform/task_memory.h"
#include "utilities/validation/validation_state.h"

inline constexpr char kAdministrator[] = "admin@tessaly.test";

// The message of a code as the diagnostics show it.
inline std::string MessageOf(HRESULT code) {
  char16_t* text = MigrationDiagnosticsMessages::GetErrorMessage(code);
  const std::string message = Utf16ToUtf8(text);
  CoTaskMemFree(text);
  return message;
}

inline std::string TextOf(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string(); }

class DiagnosticsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    calendar_ = std::make_unique<fake_cloud::CalendarService>(&cloud_);
    people_ = std::make_unique<fake_cloud::PeopleService>(&cloud_);
    cloud_.AddUser(kAdministrator);
    cloud_.AddAdministrator(kAdministrator);
    calendar_->AddUser(kAdministrator);
    TestSourceDiagnostics::SetScript(TestSourceDiagnostics::Script());
    ValidationState::SetWaitHookForTesting([this](uint32_t milliseconds) {
      std::lock_guard<std::mutex> guard(waits_lock_);
      waits_.push_back(milliseconds);
    });
  }
  void TearDown() override {
    ValidationState::SetWaitHookForTesting(nullptr);
    MigrationMain::SetDiagnosticsStep(nullptr);
    TestSourceDiagnostics::SetScript(TestSourceDiagnostics::Script());
    EngineTest::TearDown();
    people_.reset();
    calendar_.reset();
  }

  // A destination user the directory, the calendar and the people services
  // know.
  void AddDestinationUser(const std::string& address) {
    cloud_.AddUser(address);
    cloud_.PutDirectoryUser(address, "{\"primaryEmail\":\"" + address + "\"}");
    calendar_->AddUser(address);
    people_->AddUser(address);
  }
  // "u1,...,un" of users the destination knows.
  std::u16string KnownUsers(int count) {
    std::u16string names;
    for (int i = 1; i <= count; ++i) {
      if (!names.empty()) names += u",";
      names += u"u" + Utf8ToUtf16(std::to_string(i));
      AddDestinationUser(Address(i));
    }
    return names;
  }

  // A run over the names with the administrator and the data types.
  RefPtr<ServerMigrationParams> DiagnosticsParams(const std::u16string& names, int32_t data_types = kDataTypeEmail) {
    RefPtr<ServerMigrationParams> params = EngineParams(names);
    params->destination_admin = Utf8ToUtf16(kAdministrator);
    params->data_types = data_types;
    return params;
  }
  // The run's configuration through the driver (not prepared).
  RefPtr<ServerMigrationConfig> Configured(ServerMigrationParams* params) {
    RefPtr<ServerMigrationConfig> config;
    std::u16string error;
    EXPECT_EQ(MigrationMain::CreateConfigInstance(params, false, config.Receive(), &error), S_OK);
    return config;
  }

  // The requests of the log whose path starts with the prefix.
  std::vector<fake_cloud::Request> RequestsUnder(const std::string& prefix) const {
    std::vector<fake_cloud::Request> found;
    for (const fake_cloud::Request& request : cloud_.Requests()) {
      if (request.path.rfind(prefix, 0) == 0) found.push_back(request);
    }
    return found;
  }
  size_t DirectoryLookups() const { return RequestsUnder("/admin/directory/v1/users/").size(); }

  // The shown output messages 76 ("<title> -- <outcome>"), without the line end.
  std::vector<std::string> Pairs() {
    std::vector<std::string> pairs;
    for (const std::string& line : output_.shown()) {
      if (line.find(" -- ") == std::string::npos) continue;
      pairs.push_back(line.substr(0, line.size() - 2));
    }
    return pairs;
  }

  std::vector<uint32_t> Waits() {
    std::lock_guard<std::mutex> guard(waits_lock_);
    return waits_;
  }

  std::unique_ptr<fake_cloud::CalendarService> calendar_;
  std::unique_ptr<fake_cloud::PeopleService> people_;

 private:
  std::mutex waits_lock_;
  std::vector<uint32_t> waits_;
};
