// mivex-settings: the settings store's command-line tool.
#include <iostream>
#include <string>
#include <vector>

#include "settings_tool/settings_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunSettingsCommand(args, std::cin, std::cout, std::cerr);
}
