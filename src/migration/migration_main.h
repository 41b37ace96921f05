// The console driver's flag handling: the usage text, the flag tests, the
// trace of every flag, and the copy of the flags into a run's parameters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

class ServerMigrationParams;

class MigrationMain {
 public:
  // The usage text, lines joined by "\n" and ending with two empty lines.
  static std::u16string GetUsageText();
  // 0 server and administrator, 1 profile, 2 PST folder, 3 none of these.
  static int32_t GetMigrationSourceKind();
  // The JSON key path alone, or the e-mail with the key path.
  static bool AreServiceAccountFlagsValid();
  // "Flags:" and one raw line per flag but the two passwords; the user-name
  // list with the text after each "#" shown as "<hidden>".
  static void TraceAllFlags();
  // Checks the flags with their output messages and copies them into new
  // parameters; false (nothing handed out) when the run must not go on.
  static bool ParamsFromFlags(ServerMigrationParams** params);
};

// Copies the values of the password flags and of the user-name list (which
// carries passwords) out of the command line and
// overwrites them in the process's argument memory, so that other users'
// process lists never show them. Called once after the flags are parsed,
// with the program's own argv.
void ScrubSecretArguments(int argc, char** argv);
