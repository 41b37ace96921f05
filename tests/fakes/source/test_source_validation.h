// The test source's diagnostics: a user-list connector over the shared
// user-list reader, connectors and validators that answer what a test
// scripted and count their calls, and the source validation provider the
// test slot registers (the user-list connector, one scripted connector and
// one scripted validator, scripted through TestSourceDiagnostics).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "migration/engine/server_migration_config.h"
#include "platform/hresult.h"
#include "utilities/core/holders.h"
#include "utilities/validation/validation_provider.h"

// What scripted connectors and validators were asked to do.
struct ValidationCounters {
  std::atomic<int> titles{0};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> attaches{0};
  std::atomic<int> validates{0};
};

// Connect answers the scripted code (outcome "Success" or its message) and
// follows the connector states; cancelled, it answers E_ABORT.
class ScriptedConnector : public BaseConnector {
 public:
  static HRESULT CreateInstance(const char16_t* title, int32_t type, HRESULT connect_result,
                                std::shared_ptr<ValidationCounters> counters, ScriptedConnector** out);

  const char16_t* GetTitle() override;
  int32_t GetConnectorType() override { return type_; }
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  // Runs at the start of every Connect, on the connecting thread (a test
  // that cancels while the check runs).
  void set_on_connect(std::function<void()> on_connect) { on_connect_ = std::move(on_connect); }

 private:
  ScriptedConnector() = default;
  std::function<void()> on_connect_;

  std::u16string title_;
  int32_t type_ = 0;
  HRESULT connect_result_ = S_OK;
  std::shared_ptr<ValidationCounters> counters_;
};

// Validate answers the scripted code (outcome "Success" or its message);
// cancelled, it answers E_ABORT. It keeps every connector attached to it.
class ScriptedValidator : public BaseValidator {
 public:
  static HRESULT CreateInstance(const char16_t* title, HRESULT validate_result,
                                std::shared_ptr<ValidationCounters> counters, ScriptedValidator** out);

  const char16_t* GetTitle() override;
  HRESULT AttachConnector(IValidationConnector* connector) override;
  HRESULT Validate(bool error_logging) override;

  bool last_error_logging() const { return last_error_logging_.load(); }

 private:
  ScriptedValidator() = default;

  std::u16string title_;
  HRESULT validate_result_ = S_OK;
  std::shared_ptr<ValidationCounters> counters_;
  std::atomic<bool> last_error_logging_{false};
};

// The run's user-list file (else its user names) read and parsed with the
// shared user-list rules; the destinations are handed out as the list gives
// them, as the sources' own connectors do (a bare user name stays bare). A
// file that cannot be read makes the file error's text the outcome.
class TestSourceUserFileConnector : public BaseUserFileConnector {
 public:
  static HRESULT CreateInstance(ServerMigrationConfig* config, TestSourceUserFileConnector** out);
  // The source registry's factory.
  static HRESULT CreateForRegistry(ServerMigrationConfig* config, IValidationConnector** out);

  const char16_t* GetTitle() override { return u"Reading file with the list of users"; }
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  HRESULT GetVorlixUsers(const std::vector<std::u16string>** users) override;
  HRESULT GetFirstVorlixUser(const char16_t** address) override;

 private:
  TestSourceUserFileConnector() = default;

  RefPtr<ServerMigrationConfig> config_;
  std::vector<std::u16string> destinations_;
};

// The script of the test slot's validation provider.
class TestSourceDiagnostics {
 public:
  struct Script {
    HRESULT connect_result = S_OK;
    HRESULT validate_result = S_OK;
    // Whether the registry's factory makes a provider (false: E_FAIL).
    bool create = true;
    // Given to the scripted connector (ScriptedConnector::set_on_connect).
    std::function<void()> on_connect;
  };

  // Sets the script for providers made from now on, with new counters.
  static void SetScript(const Script& script);
  // The counters of the scripted connector and validator of the providers
  // made under the current script.
  static std::shared_ptr<ValidationCounters> counters();

  // The source registry's factory: the user-list connector, the scripted
  // connector ("Connecting to the test source") and the scripted validator
  // ("Validating the test source").
  static HRESULT CreateForRegistry(ServerMigrationConfig* config, IValidationProvider** provider);
};
