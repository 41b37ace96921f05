// The command lines and files of the README that its test runs. A block is
// the fenced block that follows a line "<!-- readme-test: NAME -->"; a
// command is one line of a block (a line ending in "\" goes on with the
// next), its words split as a POSIX shell splits plain words: blanks
// separate them, single quotes keep everything, double quotes keep all but
// the escapes \" \\ \$ and \`, and a backslash outside quotes keeps the next
// character. Anything else a shell would act on (variables, command
// substitution, pipes, redirections, lists) is refused, so a README line
// the test runs is also a line a person can paste.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace readme {

// Every marked block of the text by name, each the lines between its fences.
// False (error says why) for a marker without a fenced block after it, a
// block without its closing fence, or a name marked twice.
bool MarkedBlocks(const std::string& text, std::map<std::string, std::string>* blocks, std::string* error);

// The commands of a block, each as its words; blank lines and lines starting
// with "#" are skipped. False (error says why) for what a plain shell line
// would not be.
bool CommandWords(const std::string& block, std::vector<std::vector<std::string>>* commands, std::string* error);

// The value of a flag in a command's words ("-name value" or "-name=value",
// with one or two dashes), or "" with *found false.
std::string FlagValue(const std::vector<std::string>& words, const std::string& name, bool* found = nullptr);
// Replaces the flag's value in place; false when the flag is not there.
bool ReplaceFlagValue(std::vector<std::string>* words, const std::string& name, const std::string& value);

}  // namespace readme
