// Parses its flags, scrubs the secret ones and checks what its own command
// line shows afterwards. Exit 0: no secret is left and the flags hold them.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "utilities/commandlineflags/flags.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"

// The wide arguments live as long as the program, as the flags point into them.
// Parsing removes the handled arguments, so their texts are kept here too.
static char16_t** wide = nullptr;
static char16_t* wide_texts[16];

int main(int argc, char** argv) {
  alarm(20);
  wide = ConvertArgvToWide(argc, argv);
  for (int i = 0; i < argc && i < 16; ++i) wide_texts[i] = wide[i];
  int wide_count = argc;
  if (ParseCommandLineFlags(&wide_count, wide) != 0) return 2;
  std::ifstream before("/proc/self/cmdline", std::ios::binary);
  std::stringstream before_text;
  before_text << before.rdbuf();
  if (before_text.str().find("first-secret") == std::string::npos) return 3;
  ScrubSecretArguments(argc, argv);
  std::ifstream after("/proc/self/cmdline", std::ios::binary);
  std::stringstream after_text;
  after_text << after.rdbuf();
  if (after_text.str().find("first-secret") != std::string::npos ||
      after_text.str().find("second-secret") != std::string::npos) {
    return 4;
  }
  if (std::u16string(FLAGS_imap_admin_password) != u"first-secret") return 5;
  if (std::u16string(FLAGS_service_account_key_password) != u"second-secret") return 6;
  return 0;
}
