// The mivex-settings command: lists, reads, sets and deletes values of the
// settings store, exports keys to the text form (settings_text.h) and
// imports it, and names the settings the system reads (--help, from the
// table of known settings). Every change goes through RegistryKey, so the
// store's lock and atomic rewrite hold against other writers.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Exit codes of the command.
enum SettingsExit : int {
  kSettingsOk = 0,
  kSettingsNotFound = 1,  // no such key or value
  kSettingsBadInput = 2,  // wrong arguments, data that is no value of its type, a file that cannot be read
  kSettingsRefused = 3,   // the store refused or failed (the machine root is read-only, an I/O error)
};

// Runs the command with its arguments (without the program's name); output
// goes to out, messages to err, an import of "-" reads in.
int RunSettingsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// The help text, with the table of the settings the system reads.
std::string SettingsHelpText();
