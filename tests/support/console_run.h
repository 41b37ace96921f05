// What the run programs the end-to-end tests start share: settings written
// into a registry file of the run's folder, the single-instance guard taken
// without waiting, the common flags, and the console migration with its
// tracer and output writer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "migration/engine/console_output_writer.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"
#include "migration/single_instance/single_instance_limit.h"
#include "platform/code_page.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "utilities/core/tracer.h"
#include "vorlix/transport/product_registry_key.h"
#include "vorlix/transport/service_url.h"

namespace console_run {

// The arguments every run program takes, as "--name value" pairs.
struct CommonArguments {
  std::string folder;     // --folder: settings and logs
  std::string api;        // --api: the service's base address
  std::string token_url;  // --token-url
  std::string key;        // --key: the service account's key file
  std::string domain;     // --domain
  std::string user_file;  // --user-file
  int threads = 4;        // --threads
  int retry = 3;          // --retry

  // Takes the pair when it is one of these; false for any other name.
  bool Take(const std::string& name, const std::string& value) {
    if (name == "--folder") folder = value;
    else if (name == "--api") api = value;
    else if (name == "--token-url") token_url = value;
    else if (name == "--key") key = value;
    else if (name == "--domain") domain = value;
    else if (name == "--user-file") user_file = value;
    else if (name == "--threads") threads = std::atoi(value.c_str());
    else if (name == "--retry") retry = std::atoi(value.c_str());
    else return false;
    return true;
  }
  // Whether the arguments every run needs are there (the user list is the
  // program's to check).
  bool Complete() const {
    return !folder.empty() && !api.empty() && !token_url.empty() && !key.empty() && !domain.empty();
  }
};

inline bool SetString(const char16_t* key_name, const char16_t* name, const std::string& value) {
  RegistryKey key;
  return RegistryKey::Create(RegistryRoot::kCurrentUser, key_name, &key) == ERROR_SUCCESS &&
         key.SetString(name, Utf8ToUtf16(value)) == ERROR_SUCCESS;
}

// The registry of the run lives in the folder's "registry" file; logs go to
// its "logs" folder, and the service and token addresses are the test's.
// The single-instance guard's lock file lives in the folder's "locks": the
// runs of one test contend for it as a program's runs on one machine do,
// while runs of other tests or build trees on the same machine never see it.
inline bool WriteSettings(const CommonArguments& arguments) {
  const std::string locks = arguments.folder + "/locks";
  std::error_code error;
  std::filesystem::create_directories(locks, error);
  if (error) return false;
  SetNamedMutexFoldersForTesting(locks, locks);
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, arguments.folder + "/registry");
  return SetString(u"Software\\Vorlix\\Vorlix Calvane Migration", u"LogFolder", arguments.folder + "/logs") &&
         SetString(kOtherSettingsRegistryKey, kApiBaseUrlValueName, arguments.api) &&
         SetString(kOtherSettingsRegistryKey, kOAuthTokenUrlValueName, arguments.token_url);
}

// One console run of a run program. The guard is released when the object
// goes, before its output writer.
class ConsoleRun {
 public:
  ConsoleRun() = default;
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;
  ~ConsoleRun() { delete guard_; }

  // Takes the single-instance guard without waiting: 0 with the guard taken
  // ("guard taken" on standard output), 3 when another run holds it ("guard
  // busy"), 4 when the guard cannot be made. On 0 the tracer and the output
  // writer are set up.
  int Begin() {
    if (FAILED(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard_))) return 4;
    if (guard_->IsAnotherInstanceRunning(0)) {
      std::printf("guard busy\n");
      std::fflush(stdout);
      return 3;
    }
    std::printf("guard taken\n");
    std::fflush(stdout);
    CreateGlobalTracer();
    output_.InitFileWriter();
    SetGlobalOutputWriter(&output_);
    return 0;
  }

  // The flags every run sets from the common arguments (e-mail only, no
  // waiting at the end). The flags point into this object, which therefore
  // outlives the run.
  void SetCommonFlags(const CommonArguments& arguments) {
    domain_ = Utf8ToUtf16(arguments.domain);
    admin_ = u"admin@" + domain_;
    key_ = Utf8ToUtf16(arguments.key);
    user_file_ = Utf8ToUtf16(arguments.user_file);
    FLAGS_vorlix_domain = domain_.c_str();
    FLAGS_vorlix_admin = admin_.c_str();
    FLAGS_service_account_json_path = key_.c_str();
    FLAGS_filename = user_file_.c_str();
    FLAGS_enable_contact_migration = false;
    FLAGS_enable_calendar_migration = false;
    FLAGS_num_threads = arguments.threads;
    FLAGS_retry_count = arguments.retry;
    FLAGS_wait = false;
  }

  // Runs the migration (message 2 when it fails), then takes the output
  // writer and the tracer down. Whether the run succeeded; the users that
  // failed in it go to *failed_users when given.
  bool Run(int32_t* failed_users = nullptr) {
    const bool succeeded = MigrationMain::RunConsoleMigration(failed_users);
    if (!succeeded) NotifyGlobalOutputWriter(2);
    SetGlobalOutputWriter(nullptr);
    DestroyGlobalTracer();
    return succeeded;
  }

 private:
  ConsoleOutputWriter output_;
  SingleInstanceLimit* guard_ = nullptr;
  std::u16string domain_, admin_, key_, user_file_;
};

}  // namespace console_run
