// A console migration run with the test source, for the tests that end a
// run from outside (SIGKILL) and start it again.
//
//   engine_run --folder DIR --api URL --token-url URL --key JSON --domain D
//              (--users A,B | --user-file PATH) [--folders N] [--items N]
//              [--body BYTES] [--threads N] [--retry N] [--delay-ms N]
//
// Settings and logs go to DIR. The program takes the single-instance guard
// without waiting ("guard busy" and exit 3 when another run holds it, else
// "guard taken"), runs MigrationMain::RunConsoleMigration with the flags
// made from the arguments (e-mail only), and ends with 0 when the run
// succeeded, 1 when it did not (after message 2), 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fakes/source/test_source.h"
#include "support/console_run.h"

int main(int argc, char** argv) {
  console_run::CommonArguments common;
  std::string users;
  TestMailboxSpec spec;
  int delay_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (common.Take(name, value)) continue;
    if (name == "--users") users = value;
    else if (name == "--folders") spec.folders = std::atoi(value.c_str());
    else if (name == "--items") spec.items_per_folder = std::atoi(value.c_str());
    else if (name == "--body") spec.body_bytes = static_cast<size_t>(std::atol(value.c_str()));
    else if (name == "--delay-ms") delay_ms = std::atoi(value.c_str());
    else return 2;
  }
  if ((argc % 2) != 1 || !common.Complete() || (users.empty() == common.user_file.empty())) {
    std::fprintf(stderr, "engine_run: bad arguments\n");
    return 2;
  }
  if (delay_ms > 0) {
    for (int f = 1; f <= spec.folders; ++f) {
      for (int item = 1; item <= spec.items_per_folder; ++item) {
        TestItemScript script;
        script.folder = f;
        script.item = item;
        script.delay_ms = delay_ms;
        spec.items.push_back(script);
      }
    }
  }
  if (!console_run::WriteSettings(common)) {
    std::fprintf(stderr, "engine_run: settings not written\n");
    return 2;
  }
  console_run::ConsoleRun run;
  if (const int code = run.Begin(); code != 0) return code;
  ScopedTestSourceRegistration registration;
  TestSourceConfig::SetDefaultMailbox(spec);

  const std::u16string wide_users = Utf8ToUtf16(users);
  run.SetCommonFlags(common);
  FLAGS_exchange_profile_name = u"test source";
  FLAGS_migration_usernames = wide_users.c_str();

  const bool succeeded = run.Run();
  return succeeded ? 0 : 1;
}
