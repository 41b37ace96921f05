// A console migration run from an IMAP server, for the end-to-end tests that
// start it (and end it from outside with SIGKILL) and start it again.
//
//   imap_run --folder DIR --api URL --token-url URL --key JSON --domain D
//            --host H --port N --user-file PATH [--security N] [--prefix P]
//            [--server-type T] [--threads N] [--retry N] [--size-limit BYTES]
//            [--estimate 0|1] [--force-restart 0|1]
//
// Settings and logs go to DIR. The program takes the single-instance guard
// without waiting ("guard busy" and exit 3 when another run holds it, else
// "guard taken"), registers the IMAP source, runs
// MigrationMain::RunConsoleMigration with the flags made from the arguments
// (e-mail only) and ends with 0 when the run succeeded, 1 when it did not,
// 2 for bad arguments. Its last line says whether the message-store
// library was ever loaded ("message store bound: yes|no").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "commandlineflags/flags.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_source_registration.h"
#include "migration/console_output_writer.h"
#include "migration/migration_main.h"
#include "migration/migration_engine_flags.h"
#include "migration/migration_main_flags.h"
#include "migration/single_instance_limit.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "utilities/core/tracer.h"
#include "vorlix/product_registry_key.h"
#include "vorlix/service_url.h"

namespace {

bool SetString(const char16_t* key_name, const char16_t* name, const std::string& value) {
  RegistryKey key;
  return RegistryKey::Create(RegistryRoot::kCurrentUser, key_name, &key) == ERROR_SUCCESS &&
         key.SetString(name, Utf8ToUtf16(value)) == ERROR_SUCCESS;
}

// The size flag: the program's own when it has one, else registered here.
void SetSizeLimit(int32_t limit) {
  Flag* flag = FindFlag(kMaxMessageSizeFlagName);
  if (flag == nullptr) {
    static int32_t value = static_cast<int32_t>(kDefaultMaxMessageSizeAfterConversion);
    static Flag registered(u"imap_run.cpp", kMaxMessageSizeFlagName, u"", FLAG_TYPE_INT, &value,
                           FlagDefaultBits(value));
    flag = &registered;
  }
  *static_cast<int32_t*>(flag->variable) = limit;
}

bool MessageStoreBound() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libvxmapi") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, api, token_url, key, domain, host, user_file, prefix;
  std::string server_type = "dovecot";
  int port = 0, security = 0, threads = 4, retry = 3, size_limit = -1;
  bool estimate = false, force_restart = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--folder") folder = value;
    else if (name == "--api") api = value;
    else if (name == "--token-url") token_url = value;
    else if (name == "--key") key = value;
    else if (name == "--domain") domain = value;
    else if (name == "--host") host = value;
    else if (name == "--port") port = std::atoi(value.c_str());
    else if (name == "--user-file") user_file = value;
    else if (name == "--security") security = std::atoi(value.c_str());
    else if (name == "--prefix") prefix = value;
    else if (name == "--server-type") server_type = value;
    else if (name == "--threads") threads = std::atoi(value.c_str());
    else if (name == "--retry") retry = std::atoi(value.c_str());
    else if (name == "--size-limit") size_limit = std::atoi(value.c_str());
    else if (name == "--estimate") estimate = value == "1";
    else if (name == "--force-restart") force_restart = value == "1";
    else return 2;
  }
  if ((argc % 2) != 1 || folder.empty() || api.empty() || token_url.empty() || key.empty() || domain.empty() ||
      host.empty() || port <= 0 || user_file.empty()) {
    std::fprintf(stderr, "imap_run: bad arguments\n");
    return 2;
  }
  SetRegistryFileForTesting(RegistryRoot::kCurrentUser, folder + "/registry");
  if (!SetString(u"Software\\Vorlix\\Vorlix Calvane Migration", u"LogFolder", folder + "/logs") ||
      !SetString(kOtherSettingsRegistryKey, kApiBaseUrlValueName, api) ||
      !SetString(kOtherSettingsRegistryKey, kOAuthTokenUrlValueName, token_url)) {
    std::fprintf(stderr, "imap_run: settings not written\n");
    return 2;
  }
  SingleInstanceLimit* guard = nullptr;
  if (FAILED(SingleInstanceLimit::CreateInstance(kMivexInstanceMutexName, &guard))) return 4;
  if (guard->IsAnotherInstanceRunning(0)) {
    std::printf("guard busy\n");
    std::fflush(stdout);
    delete guard;
    return 3;
  }
  std::printf("guard taken\n");
  std::fflush(stdout);
  CreateGlobalTracer();

  ConsoleOutputWriter output;
  output.InitFileWriter();
  SetGlobalOutputWriter(&output);
  if (FAILED(RegisterImapMigrationSource())) return 4;
  if (size_limit >= 0) SetSizeLimit(size_limit);

  const std::u16string wide_domain = Utf8ToUtf16(domain);
  const std::u16string wide_admin = u"admin@" + wide_domain;
  const std::u16string wide_key = Utf8ToUtf16(key);
  const std::u16string wide_file = Utf8ToUtf16(user_file);
  const std::u16string wide_host = Utf8ToUtf16(host);
  const std::u16string wide_prefix = Utf8ToUtf16(prefix);
  const std::u16string wide_type = Utf8ToUtf16(server_type);
  FLAGS_enable_imap = true;
  FLAGS_source_server = wide_host.c_str();
  FLAGS_imap_port = port;
  FLAGS_imap_security = security;
  FLAGS_imap_path_prefix = wide_prefix.c_str();
  FLAGS_imap_server_type = wide_type.c_str();
  FLAGS_vorlix_domain = wide_domain.c_str();
  FLAGS_vorlix_admin = wide_admin.c_str();
  FLAGS_service_account_json_path = wide_key.c_str();
  FLAGS_filename = wide_file.c_str();
  FLAGS_enable_contact_migration = false;
  FLAGS_enable_calendar_migration = false;
  FLAGS_enable_estimation = estimate;
  FLAGS_force_restart = force_restart;
  FLAGS_num_threads = threads;
  FLAGS_retry_count = retry;
  FLAGS_wait = false;

  const bool succeeded = MigrationMain::RunConsoleMigration();
  if (!succeeded) NotifyGlobalOutputWriter(2);
  SetGlobalOutputWriter(nullptr);
  DestroyGlobalTracer();
  std::printf("message store bound: %s\n", MessageStoreBound() ? "yes" : "no");
  delete guard;
  return succeeded ? 0 : 1;
}
