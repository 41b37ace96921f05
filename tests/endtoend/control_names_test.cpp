// Names from the source that hold a terminal's control characters (the
// crafted PST's folder names, subjects and attachment names: CR LF, BEL, ESC
// sequences, NUL) reach the console and the output log escaped: no line is
// split or forged, nothing rings, colours or drives the terminal, and the
// mails still migrate, the one of a folder too long for a label under its
// shortened label.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "endtoend/endtoend_fixture.h"
#include "platform/code_page.h"

namespace endtoend {
namespace {

using ControlNamesTest = EndToEndTest;

// The first character of a UTF-8 text that a terminal acts on (C0 but line
// feed, carriage return before a line feed and tab; DEL; C1; the
// bidirectional overrides and isolates), described; empty when none.
std::string TerminalControlIn(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool line_end = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
    if ((c < 0x20 && c != u'\n' && c != u'\t' && !line_end) || (c >= 0x7F && c <= 0x9F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      const size_t from = i < 40 ? 0 : i - 40;
      return "U+" + std::to_string(static_cast<unsigned>(c)) + " after \"" +
             Utf16ToUtf8(text.substr(from, i - from)) + "\"";
    }
  }
  return "";
}

TEST_F(ControlNamesTest, TheConsoleAndTheOutputLogHoldNoTerminalControl) {
  if (!MailStepBuiltIn()) GTEST_SKIP() << "the PST source's e-mail step is not built into this program";
  const std::string pst = PstBase() + "/alice/control-names.pst";
  fs::create_directories(PstBase() + "/alice");
  fs::copy_file(std::string(MIVEX_SHARED_FIXTURES) + "/pst/crafted/control-names.pst", pst);
  fs::permissions(pst, fs::perms::owner_write, fs::perm_options::add);
  world_.AddUser(Address("alice"));
  const ProgramRun run = Mivex(PstArgs("alice"));
  // One folder's name passes the service's label limits: its mail still
  // goes up, under the label shortened to them, and every mail migrates.
  EXPECT_EQ(0, run.exit_code) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Failure:")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("  Mail:      6 migrated, 0 failed, 0 skipped")) << run.output;
  EXPECT_EQ(6u, cloud_.Messages(Address("alice")).size());
  int shortened = 0;
  for (const auto& [name, id] : cloud_.Labels(Address("alice"))) {
    const std::u16string label = Utf8ToUtf16(name);
    EXPECT_LE(label.size(), 225u) << name;
    const size_t end = label.rfind(u'~');
    if (end != std::u16string::npos && end + 9 == label.size()) ++shortened;
  }
  EXPECT_EQ(1, shortened);
  // The folder whose name holds "\r\nX-Injected: yes" is named on one line.
  EXPECT_NE(std::string::npos, run.output.find("\\x0d\\x0aX-Injected: yes")) << run.output;
  EXPECT_EQ("", TerminalControlIn(run.output)) << run.output;
  int logs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Output-", 0) != 0 && name.rfind("Status-", 0) != 0) continue;
    ++logs;
    const std::string text = FileText(entry.path().string());
    EXPECT_EQ("", TerminalControlIn(text)) << name;
    // No line of the log starts with a forged header or result.
    EXPECT_EQ(std::string::npos, text.find("\nX-Injected")) << name;
  }
  EXPECT_GE(logs, 2);
  EXPECT_GT(TotalImports(), 0);
}

}  // namespace
}  // namespace endtoend
