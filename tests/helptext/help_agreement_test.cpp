// The administrator's guide and the programs' help agree: every flag a
// program defines is in its help, with its default; every flag the README
// names is in the help of the program it belongs to; help ends at once with
// exit code 0 and a wrong flag is named, also in the output log, and ends
// with a non-zero code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "endtoend/mivex_child.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramOutcome {
  int exit_code = -1;
  std::string output;
};

// Runs the program with the folder's XDG places; its output (both streams).
ProgramOutcome RunProgram(const TempFolder& folder, const std::vector<std::string>& args) {
  std::vector<std::string> env = endtoend::ChildEnvironmentBelow(folder.path());
  const std::string out = folder.File("out.txt");
  const pid_t child = test_child::Spawn(args, out, &env);
  ProgramOutcome run;
  if (child <= 0) return run;
  run.exit_code = test_child::Wait(child);
  run.output = ReadText(out);
  return run;
}

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Every "-name" or "--name" of a text that stands alone (not inside a word
// or a path), without its dashes; "-[no]name" counts as "name".
std::set<std::string> DashedNames(const std::string& text) {
  std::set<std::string> names;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    const char before = i == 0 ? ' ' : text[i - 1];
    if (IsNameCharacter(before) || before == '-' || before == '/' || before == '.') continue;
    size_t start = i + 1;
    if (start < text.size() && text[start] == '-') ++start;
    if (text.compare(start, 4, "[no]") == 0) start += 4;
    if (start >= text.size() || std::islower(static_cast<unsigned char>(text[start])) == 0) continue;
    size_t end = start;
    while (end < text.size() && (IsNameCharacter(text[end]) || text[end] == '-')) ++end;
    // One letter after a dash is no flag of these programs ("-p<process>").
    if (end - start > 1) names.insert(text.substr(start, end - start));
    i = end;
  }
  return names;
}

// The flag lines of a help text: lines starting with two blanks and a dash.
std::map<std::string, std::string> HelpFlags(const std::string& help) {
  std::map<std::string, std::string> flags;
  std::istringstream lines(help);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    if (line.rfind("  -", 0) == 0) {
      const std::set<std::string> names = DashedNames(line.substr(0, line.find(' ', 3)));
      last = names.empty() ? std::string() : *names.begin();
      if (!last.empty()) flags[last];
    } else if (!last.empty() && line.rfind("      ", 0) == 0) {
      flags[last] += line;
    }
  }
  return flags;
}

// The flags a program defines: its FLAGS_<name> variables.
std::set<std::string> DefinedFlags(const std::string& program) {
  std::set<std::string> names;
  const std::string command = "nm --defined-only '" + program + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const size_t at = line.rfind(" FLAGS_");
    if (at == std::string::npos || line.find(' ', at + 1) != std::string::npos) continue;
    const char type = at >= 1 ? line[at - 1] : ' ';
    if (type == 'B' || type == 'D' || type == 'b' || type == 'd') names.insert(line.substr(at + 7));
  }
  pclose(pipe);
  return names;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

class HelpAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string Help(const std::string& program, const std::string& flag) {
    const ProgramOutcome run = RunProgram(folder_, {program, flag});
    EXPECT_EQ(0, run.exit_code) << program << " " << flag << "\n" << run.output;
    return run.output;
  }

  TempFolder folder_;
};

TEST_F(HelpAgreementTest, EveryFlagAProgramDefinesIsInItsHelpWithItsDefault) {
  const struct {
    const char* program;
    const char* help_flag;
  } programs[] = {{MIVEX_PATH, "-help"}, {DASHERY_PATH, "--help"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::set<std::string> defined = DefinedFlags(p.program);
    // nm read the program: its port or help flag is among its symbols.
    ASSERT_TRUE(defined.count("port") != 0 || defined.count("help") != 0);
    const std::map<std::string, std::string> printed = HelpFlags(Help(p.program, p.help_flag));
    // Both ways: no defined flag is missing, and the help names no flag the
    // program does not know.
    std::set<std::string> shown = Keys(printed);
    // Dashery answers -help before its flags are read: no flag of its own.
    if (defined.count("help") == 0) shown.erase("help");
    EXPECT_EQ(defined, shown);
    for (const auto& [name, text] : printed) {
      EXPECT_NE(std::string::npos, text.find("Default: ")) << name << ": " << text;
    }
  }
}

TEST_F(HelpAgreementTest, EveryFlagTheReadmeNamesIsInItsProgramsHelp) {
  const std::string readme = ReadText(MIVEX_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  std::set<std::string> known;
  for (const auto& name : Keys(HelpFlags(Help(MIVEX_PATH, "-help")))) known.insert(name);
  for (const auto& name : Keys(HelpFlags(Help(DASHERY_PATH, "--help")))) known.insert(name);
  // The settings tool has commands, and one flag.
  const std::string settings_help = Help(MIVEX_SETTINGS_PATH, "--help");
  for (const auto& name : DashedNames(settings_help)) known.insert(name);
  // The demo's flags are in its usage line.
  const std::string demo = ReadText(MIVEX_SOURCE_DIR "/scripts/demo");
  const size_t usage = demo.find("usage: scripts/demo [");
  ASSERT_NE(std::string::npos, usage);
  for (const auto& name : DashedNames(demo.substr(usage, demo.find('\n', usage) - usage))) known.insert(name);

  const std::set<std::string> named = DashedNames(readme);
  // The README names the flags its runs need.
  ASSERT_TRUE(named.count("migration_usernames") && named.count("translate_conflicting_events") &&
              named.count("source_server") && named.count("port"));
  for (const std::string& name : named) {
    const bool off_form = name.rfind("no", 0) == 0 && known.count(name.substr(2)) != 0;
    EXPECT_TRUE(known.count(name) != 0 || off_form) << "-" << name << " is in the README but in no program's help";
  }
}

TEST_F(HelpAgreementTest, ReadmeAndHelpListTheSameImapServerTypes) {
  const std::string readme = ReadText(MIVEX_SOURCE_DIR "/README.md");
  const size_t from = readme.find("`-imap_server_type` one of ");
  ASSERT_NE(std::string::npos, from);
  const size_t to = readme.find(". ", from);
  std::vector<std::string> readme_types;
  for (size_t at = readme.find('`', from + 20); at < to; at = readme.find('`', at + 1)) {
    const size_t end = readme.find('`', at + 1);
    readme_types.push_back(readme.substr(at + 1, end - at - 1));
    if (readme_types.back() == "other") break;
    at = end;
  }
  const std::string help = HelpFlags(Help(MIVEX_PATH, "-help"))["imap_server_type"];
  const size_t kind = help.find("The server's kind: ");
  ASSERT_NE(std::string::npos, kind) << help;
  std::string list = help.substr(kind + 19, help.find('.', kind) - kind - 19);
  std::vector<std::string> help_types;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find_first_of(", ", at);
    if (end == std::string::npos) end = list.size();
    const std::string word = list.substr(at, end - at);
    if (!word.empty() && word != "or") help_types.push_back(word);
    at = end + 1;
  }
  EXPECT_EQ(help_types, readme_types);
  EXPECT_EQ("other", help_types.back());
}

TEST_F(HelpAgreementTest, HelpEndsAtOnceAndAWrongFlagIsNamedAndFails) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    const char* named;  // a text the output must hold
  } cases[] = {
      {"mivex -help", {MIVEX_PATH, "-help"}, 0, "-source_server <host>"},
      {"mivex --help", {MIVEX_PATH, "--help"}, 0, "-migration_usernames"},
      {"mivex wrong flag", {MIVEX_PATH, "-nouse_gui", "-no_such_flag"}, 1, "unrecognized flag -no_such_flag"},
      {"mivex wrong value", {MIVEX_PATH, "-nouse_gui", "-num_threads=many"}, 1, "-num_threads=many"},
      {"dashery --help", {DASHERY_PATH, "--help"}, 0, "-port <int>"},
      {"dashery -help", {DASHERY_PATH, "-help"}, 0, "Default: 12345."},
      {"dashery wrong flag", {DASHERY_PATH, "-prot=8080"}, 2, "unrecognized flag -prot=8080"},
      {"dashery stray argument", {DASHERY_PATH, "8080"}, 2, "unexpected argument 8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramOutcome run = RunProgram(folder_, c.args);
    EXPECT_EQ(c.exit_code, run.exit_code) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(c.named)) << run.output;
    // Nothing waits for a key: the prompt is never printed (standard input
    // is empty, so a wait would end at once and only the prompt shows it).
    EXPECT_EQ(std::string::npos, run.output.find("Press 'Enter'")) << run.output;
  }
}

TEST_F(HelpAgreementTest, AWrongFlagIsNamedInTheOutputLog) {
  const ProgramOutcome run = RunProgram(folder_, {MIVEX_PATH, "-nouse_gui", "-nowait", "-bogus_flag=1"});
  EXPECT_EQ(1, run.exit_code) << run.output;
  std::string log;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    if (entry.path().filename().string().rfind("Output-", 0) == 0) log = ReadText(entry.path().string());
  }
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::string::npos, log.find("Error: unrecognized flag -bogus_flag=1")) << log;
  EXPECT_NE(std::string::npos, log.find("-migration_usernames")) << log;
}

}  // namespace
