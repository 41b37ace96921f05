// A console migration run from an IMAP server, for the end-to-end tests that
// start it (and end it from outside with SIGKILL) and start it again.
//
//   imap_run --folder DIR --api URL --token-url URL --key JSON --domain D
//            --host H --port N --user-file PATH [--security N] [--prefix P]
//            [--server-type T] [--threads N] [--retry N] [--size-limit BYTES]
//            [--estimate 0|1] [--force-restart 0|1]
//            [--admin-id ID --admin-password PASSWORD] [--answer-wait SECONDS]
//
// Settings and logs go to DIR. The program takes the single-instance guard
// without waiting ("guard busy" and exit 3 when another run holds it, else
// "guard taken"), registers the IMAP source, runs
// MigrationMain::RunConsoleMigration with the flags made from the arguments
// (e-mail only) and ends as mivex does: 0 when the run succeeded, 3 when it
// completed but a user failed, 1 when it did not complete; 2 for bad
// arguments. --answer-wait sets how long an IMAP server's answer
// is waited for. Its last line says whether the message-store
// library was ever loaded ("message store bound: yes|no").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <libetpan/libetpan.h>

#include "utilities/commandlineflags/flags.h"
#include "imap_migration/imap_message_size_limit.h"
#include "imap_migration/imap_source_registration.h"
#include "migration_db/migration_engine_flags.h"
#include "support/console_run.h"

namespace {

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
  console_run::CommonArguments common;
  std::string host, prefix, admin_id, admin_password;
  std::string server_type = "dovecot";
  int port = 0, security = 0, size_limit = -1, answer_wait = 0;
  bool estimate = false, force_restart = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (common.Take(name, value)) continue;
    if (name == "--host") host = value;
    else if (name == "--port") port = std::atoi(value.c_str());
    else if (name == "--security") security = std::atoi(value.c_str());
    else if (name == "--prefix") prefix = value;
    else if (name == "--server-type") server_type = value;
    else if (name == "--size-limit") size_limit = std::atoi(value.c_str());
    else if (name == "--estimate") estimate = value == "1";
    else if (name == "--force-restart") force_restart = value == "1";
    else if (name == "--admin-id") admin_id = value;
    else if (name == "--admin-password") admin_password = value;
    else if (name == "--answer-wait") answer_wait = std::atoi(value.c_str());
    else return 2;
  }
  if ((argc % 2) != 1 || !common.Complete() || host.empty() || port <= 0 || common.user_file.empty()) {
    std::fprintf(stderr, "imap_run: bad arguments\n");
    return 2;
  }
  if (!console_run::WriteSettings(common)) {
    std::fprintf(stderr, "imap_run: settings not written\n");
    return 2;
  }
  console_run::ConsoleRun run;
  if (const int code = run.Begin(); code != 0) return code;
  if (FAILED(RegisterImapMigrationSource())) return 4;
  if (size_limit >= 0) SetSizeLimit(size_limit);
  if (answer_wait > 0) mailstream_network_delay = {answer_wait, 0};

  const std::u16string wide_host = Utf8ToUtf16(host);
  const std::u16string wide_prefix = Utf8ToUtf16(prefix);
  const std::u16string wide_type = Utf8ToUtf16(server_type);
  const std::u16string wide_admin_id = Utf8ToUtf16(admin_id);
  const std::u16string wide_admin_password = Utf8ToUtf16(admin_password);
  run.SetCommonFlags(common);
  FLAGS_enable_imap = true;
  FLAGS_source_server = wide_host.c_str();
  FLAGS_imap_port = port;
  FLAGS_imap_security = security;
  FLAGS_imap_path_prefix = wide_prefix.c_str();
  FLAGS_imap_server_type = wide_type.c_str();
  FLAGS_imap_admin_id = wide_admin_id.c_str();
  FLAGS_imap_admin_password = wide_admin_password.c_str();
  FLAGS_enable_estimation = estimate;
  FLAGS_force_restart = force_restart;

  int32_t failed_users = 0;
  const bool succeeded = run.Run(&failed_users);
  std::printf("message store bound: %s\n", MessageStoreBound() ? "yes" : "no");
  return !succeeded ? 1 : failed_users > 0 ? 3 : 0;
}
