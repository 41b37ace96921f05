// The output writer: the message table, formatting limits, the output log's
// name, byte-order mark and UTF-8 lines, and whole lines under many threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "migration/engine/console_output_writer.h"
#include "migration/engine/failed_item_line.h"
#include "migration/engine/migration_output_writer.h"
#include "migration/engine/output_messages.h"
#include "platform/code_page.h"
#include "utilities/core/printable_text.h"
#include "support/file_probe.h"
#include "hardening/task_watchdog.h"

namespace {

// Keeps every shown text.
class RecordingWriter : public MigrationOutputWriter {
 public:
  // Copies the text, so the caller's buffer need not last beyond the call. The lock is there
  // because one test sends from 16 threads, and a vector must not grow under two of them at once.
  void Write(const char16_t* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.emplace_back(text);
  }
  // Returns a copy made under the lock, so a test can walk it without holding the lock.
  std::vector<std::u16string> shown() {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> shown_;
};

// Three bytes long, which is why the tests read the log's lines from offset 3.
const std::string kBom = "\xEF\xBB\xBF";

class OutputWriterTest : public EngineFixture {
 protected:
  // Known in advance because the clock stands still. For the same reason, two writers of one
  // process in one test arrive at the same name.
  std::string LogFile() const { return LogPath() + "/Status/Output-" + Stamp() + ".log"; }
};

TEST_F(OutputWriterTest, TheTableHoldsEightyEightMessages) {
  EXPECT_EQ(GetOutputMessageText(0), nullptr);
  EXPECT_EQ(GetOutputMessageText(89), nullptr);
  EXPECT_EQ(GetOutputMessageText(90), nullptr);
  for (unsigned id = kFirstOutputMessageId; id <= kLastOutputMessageId; ++id) {
    ASSERT_NE(GetOutputMessageText(id), nullptr) << id;
    EXPECT_NE(GetOutputMessageText(id)[0], u'\0') << id;
  }
  EXPECT_EQ(std::u16string(GetOutputMessageText(17)), u"Start: Now migrating user=%s");
  // Only the first 37 units are compared, exactly the length of the expected text, so what follows
  // them is not pinned here.
  EXPECT_EQ(std::u16string(GetOutputMessageText(88)).substr(0, 37), u"Error: No migration source selected. ");
}

TEST_F(OutputWriterTest, IdsOutsideTheTableAreRefusedAndWriteNothing) {
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  for (unsigned id : {0u, 89u, 90u, 0xFFFFFFFFu}) EXPECT_EQ(writer.Notify(id, u"x"), E_INVALIDARG) << id;
  EXPECT_TRUE(writer.shown().empty());
  // The log holds its mark and nothing else: a refused id must leave no partial line.
  EXPECT_EQ(ReadFileBytes(LogFile()), kBom);
}

TEST_F(OutputWriterTest, TheLogStartsWithTheMarkAndHoldsEachMessageInUtf8) {
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  ASSERT_EQ(writer.Notify(17, u"jdoe"), S_OK);
  // The arguments must follow the message's placeholders in order and type. The last one is
  // printed as hexadecimal digits without a prefix, 80041065.
  ASSERT_EQ(writer.Notify(22, 2, 250, u"Inbox", u"store", 0x80041065u), S_OK);
  // Covers characters of two, three and four UTF-8 bytes. The last one is a surrogate pair in
  // UTF-16, so converting unit by unit would spoil it.
  ASSERT_EQ(writer.Notify(47, u"Zo\u00eb \u65e5\u672c \U0001F600"), S_OK);
  ASSERT_EQ(writer.Notify(2), S_OK);

  // Message 2 has a line feed of its own inside, which stays a bare "\n"; only the end of a
  // message gets "\r\n".
  const std::string expected = kBom + "Start: Now migrating user=jdoe\r\n" +
                               "Failure: Migrating 2 / 250 messages from folder Inbox for store=store Error: "
                               "80041065\r\n" +
                               "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n" +
                               "Failure: An error has occurred.\nPlease see above, or check the log file for "
                               "more details!\r\n";
  EXPECT_EQ(ReadFileBytes(LogFile()), expected);
  const std::vector<std::u16string> shown = writer.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], u"Start: Now migrating user=jdoe\r\n");
  EXPECT_EQ(Utf16ToUtf8(shown[2]), "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n");
}

// Whether a text holds a character a terminal acts on: C0 controls other
// than the line feed and tab, DEL, the C1 controls and the bidirectional
// overrides and isolates.
bool HoldsTerminalControl(std::u16string_view text) {
  // Looking at single units is enough, since none of these ranges needs a surrogate pair. A
  // carriage return counts as a control, so callers cut off the final "\r\n" first.
  for (const char16_t c : text) {
    if ((c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
      return true;
    }
  }
  return false;
}

TEST_F(OutputWriterTest, NamesFromOutsideAreEscapedInTheConsoleAndTheLog) {
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  const std::u16string folder = u"ctl\r\nX-Injected: yes\a\x1b[31mred";
  // The literal is split after \x9b because a hexadecimal escape takes every hex digit that
  // follows, and the 2 of "2J" would become part of it.
  const std::u16string user = u"bob\u202Egnp.exe\u2066\x9b" u"2J\x7f";
  ASSERT_EQ(writer.Notify(30, 3, folder.c_str(), user.c_str()), S_OK);
  ASSERT_EQ(writer.Notify(17, user.c_str()), S_OK);
  ASSERT_EQ(writer.Notify(22, 1, 3, folder.c_str(), u"store", 0x80004005u), S_OK);
  // A text of message 47 is one line too; only the program's own text of
  // several lines keeps its line breaks, never a terminal's controls.
  ASSERT_EQ(writer.Notify(47, u"one\ntwo\tcolumns\r\x1b]0;title\x07"), S_OK);
  ASSERT_EQ(writer.NotifyLines(u"one\ntwo\tcolumns\r\x1b]0;title\x07"), S_OK);
  const std::vector<std::u16string> shown = writer.shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0], u"Start: Migrating 3 messages from folder ctl\\x0d\\x0aX-Injected: yes\\x07\\x1b[31mred for "
                      u"store=bob\\u202egnp.exe\\u2066\\x9b2J\\x7f\r\n");
  EXPECT_EQ(shown[1], u"Start: Now migrating user=bob\\u202egnp.exe\\u2066\\x9b2J\\x7f\r\n");
  EXPECT_EQ(shown[3], u"one\\x0atwo\\x09columns\\x0d\\x1b]0;title\\x07\r\n");
  EXPECT_EQ(shown[4], u"one\ntwo\tcolumns\\x0d\\x1b]0;title\\x07\r\n");
  for (const std::u16string& text : shown) {
    // Each message is one line: its only line break is its own end (the
    // composed text aside).
    EXPECT_FALSE(HoldsTerminalControl(text.substr(0, text.size() - 2))) << Utf16ToUtf8(text);
  }
  const std::u16string log = Utf8ToUtf16(ReadFileBytes(LogFile()).substr(3));
  // The log must hold the same text as the console, in the same order. This also covers the third
  // message, which has no expected text of its own above.
  EXPECT_EQ(log, shown[0] + shown[1] + shown[2] + shown[3] + shown[4]);
}

// Names of a store (a PST file), a folder and a mail made to forge lines of
// their own: each line of the console and the output log that names them
// stays one line, and every line feed, tab, line or paragraph separator,
// override, isolate and invisible character of them is a visible escape.
TEST_F(OutputWriterTest, ForgedNamesWriteNoLineOfTheirOwn) {
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  const std::u16string names[] = {
      u"evil\nSuccess: Migrated user=forged.pst", u"tab\tSuccess: Migrated user=forged",
      u"line\u2028Success: Migrated user=forged", u"para\u2029Success: Migrated user=forged",
      u"rlo\u202Etxt.exe", u"rli\u2067x\u2069 after", u"zero\u200Bwidth\u200D\u2060\uFEFF",
  };
  for (const std::u16string& name : names) {
    const char16_t* text = name.c_str();
    ASSERT_EQ(writer.Notify(64, text), S_OK);
    ASSERT_EQ(writer.Notify(30, 1, text, text), S_OK);
    ASSERT_EQ(writer.Notify(22, 1, 1, text, text, 0x80041066u), S_OK);
    ASSERT_EQ(writer.Notify(28, 1, text, text), S_OK);
    ASSERT_EQ(writer.Notify(65, text, u"alice@example.com"), S_OK);
    // The line built here is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid throughout Notify.
    ASSERT_EQ(writer.Notify(47, FailedItemLine(u"message", text, nullptr, text, text, E_FAIL).c_str()), S_OK);
    ASSERT_EQ(writer.Notify(47, UnreadFolderLine(u"folder " + name, E_FAIL).c_str()), S_OK);
  }
  const std::u16string log = Utf8ToUtf16(ReadFileBytes(LogFile()).substr(3));
  size_t lines = 0;
  // Cuts the log at each "\r\n"; the body moves start past the pair, 2 units. Text after the last
  // pair would fail the assertion.
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find(u"\r\n", start);
    ASSERT_NE(end, std::u16string::npos);
    const std::u16string line = log.substr(start, end - start);
    ++lines;
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the line begins with the forged text. Having it further inside a line is expected.
    EXPECT_NE(line.rfind(u"Success: Migrated user=forged", 0), 0u) << Utf16ToUtf8(line);
    EXPECT_EQ(line.find_first_of(u"\r\n\t\u2028\u2029\u202E\u2067\u2069\u200B\u200D\u2060\uFEFF"),
              std::u16string::npos)
        << Utf16ToUtf8(line);
    start = end + 2;
  }
  // Seven messages are sent for each of the seven names, so 49 lines. A larger count would mean
  // that a name had ended a line early.
  EXPECT_EQ(lines, 7u * std::size(names));
  EXPECT_EQ(log, [&writer] {
    std::u16string shown;
    for (const std::u16string& text : writer.shown()) shown += text;
    return shown;
  }());
  // Each entry is the visible form of one name above. The last also fixes the order of a failed
  // item's line: kind, quoted name, folder, then store.
  for (const char16_t* escape : {u"evil\\x0aSuccess", u"tab\\x09Success", u"line\\u2028Success",
                                 u"para\\u2029Success", u"rlo\\u202etxt", u"rli\\u2067x\\u2069",
                                 u"zero\\u200bwidth\\u200d\\u2060\\ufeff",
                                 u"Failure: message 'evil\\x0aSuccess: Migrated user=forged.pst' of folder "
                                 u"evil\\x0aSuccess: Migrated user=forged.pst for store=evil\\x0aSuccess"}) {
    EXPECT_NE(log.find(escape), std::u16string::npos) << Utf16ToUtf8(escape);
  }
}

TEST_F(OutputWriterTest, ACheckOutcomeKeepsOneLinePerUserAndEscapesEachName) {
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  // The outcome of a destination check: one line per user, names from the
  // user list among them.
  const std::u16string outcome = u"alice@example.com  Success\r\nbob\rX\x1b[2J@example.com  does not exist\nend";
  // The line breaks of this argument must survive, where message 47 would escape them. In the
  // result the bare "\n" before "end" has become "\r\n", while the lone "\r" in bob's name is
  // shown as \x0d.
  ASSERT_EQ(writer.Notify(76, u"Destination users", MakePrintableEachLine(outcome).c_str()), S_OK);
  const std::vector<std::u16string> shown = writer.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            u"Destination users -- alice@example.com  Success\r\nbob\\x0dX\\x1b[2J@example.com  does not exist\r\nend\r\n");
  // A lone carriage return of a composed text is still shown, not obeyed.
  EXPECT_EQ(MakePrintableLines(u"a\r\nb\rc\n"), u"a\r\nb\\x0dc\n");
}

TEST_F(OutputWriterTest, LongTextsAppearWholeUpToTheLimit) {
  // The limit is 20480 units with the line end counted in, so 20478 is the longest argument shown
  // whole. One unit more loses its last character, and 30000 units are cut to the same total.
  struct Case {
    size_t argument;
    size_t shown;  // with "\r\n"
  } const cases[] = {
      {2046, 2048},
      {5000, 5002},
      {20478, 20480},
      {20479, 20480},
      {30000, 20480},
  };
  for (const Case& c : cases) {
    // A new writer for each row, so the first shown text is the row's own.
    RecordingWriter writer;
    const std::u16string argument(c.argument, u'a');
    ASSERT_EQ(writer.Notify(47, argument.c_str()), S_OK) << c.argument;
    ASSERT_EQ(writer.shown().size(), 1u);
    const std::u16string text = writer.shown()[0];
    EXPECT_EQ(text.size(), c.shown) << c.argument;
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n") << c.argument;
    // Nothing but the argument's letters may stand before the line end, so a cut text carries no
    // sign of having been cut.
    EXPECT_EQ(text.find_first_not_of(u'a'), text.size() - 2) << c.argument;
  }
}

TEST_F(OutputWriterTest, ACutNeverSplitsASurrogatePair) {
  RecordingWriter writer;
  // The cut falls between the two halves of the pair at units 20477-20478.
  const std::u16string argument = std::u16string(20477, u'a') + u"\U0001F600" + std::u16string(100, u'b');
  ASSERT_EQ(writer.Notify(47, argument.c_str()), S_OK);
  const std::u16string text = writer.shown().at(0);
  // There is room for 20478 units before the line end, so only the first half of the pair would
  // fit, at index 20477. Both halves are dropped, and the text ends one unit short of the limit.
  EXPECT_EQ(text, std::u16string(20477, u'a') + u"\r\n");
}

TEST_F(OutputWriterTest, ManyThreadsLeaveOnlyWholeLines) {
  constexpr int kThreads = 16;
  constexpr int kMessages = 200;
  TaskWatchdog watchdog(std::chrono::seconds(120));
  RecordingWriter writer;
  ASSERT_EQ(writer.InitFileWriter(), S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the
    // threads run. The writer may be captured by reference, as all threads are joined before it
    // goes away.
    threads.emplace_back([&writer, t] {
      for (int m = 0; m < kMessages; ++m) {
        // Lines of different lengths, so a torn write would show.
        const std::u16string user = Utf8ToUtf16("t" + std::to_string(t) + "-m" + std::to_string(m) + "-" +
                                                std::string(static_cast<size_t>(m % 7) * 40, 'x'));
        // The result is not checked here; a message that was lost shows up as a missing line in
        // the comparison at the end.
        writer.Notify(17, user.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string content = ReadFileBytes(LogFile());
  ASSERT_EQ(content.substr(0, 3), kBom);
  std::set<std::string> lines;
  size_t start = 3;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "an unfinished line";
    const std::string line = content.substr(start, end - start);
    // insert reports false for a line already seen. Together with the comparison of the sets, this
    // means that each of the 16 * 200 = 3200 lines is in the log exactly once.
    EXPECT_TRUE(lines.insert(line).second) << line;
    start = end + 2;
  }
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int m = 0; m < kMessages; ++m) {
      // Must build the same text as the threads do. The tail runs from 0 to 240 letters: m = 13
      // gives 13 % 7 = 6, so 240.
      expected.insert("Start: Now migrating user=t" + std::to_string(t) + "-m" + std::to_string(m) + "-" +
                      std::string(static_cast<size_t>(m % 7) * 40, 'x'));
    }
  }
  // Sets are compared because the order of lines from different threads is not fixed.
  EXPECT_EQ(lines, expected);
}

TEST_F(OutputWriterTest, ASecondLogInTheSameSecondFailsAnotherProcessGetsItsOwn) {
  RecordingWriter first;
  ASSERT_EQ(first.InitFileWriter(), S_OK);
  ASSERT_EQ(first.Notify(31), S_OK);
  RecordingWriter second;
  // Same process and same second mean the same file name, and an existing log must be neither
  // reused nor emptied.
  EXPECT_EQ(second.InitFileWriter(), HR_ALREADY_EXISTS);
  // The first log is untouched.
  EXPECT_EQ(ReadFileBytes(LogFile()), kBom + "Info: Migrating users from the specified user list.\r\n");

  // A child process in the same second names its log by its own id. The
  // tracer is stopped first, so no lock of its threads is copied held.
  DestroyGlobalTracer();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecordingWriter writer;
    // The child reports through its exit code, since a failed expectation recorded in its copy of
    // the test would not reach the parent. _exit ends it on the spot, without running the exit
    // handlers copied from the parent or going on with the remaining tests.
    _exit(writer.InitFileWriter() == S_OK && writer.Notify(39) == S_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit code can only be read from a child that ended by itself, not from one ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Spelled out by hand because Stamp() would give the parent's process id.
  const std::string child_log =
      LogPath() + "/Status/Output-2024-05-01-09-30-05-p" + std::to_string(child) + ".log";
  EXPECT_EQ(ReadFileBytes(child_log), kBom + "Info: Estimating the items to be migrated.\r\n");
}

TEST_F(OutputWriterTest, ALinkInPlaceOfTheLogIsNotFollowed) {
  const std::string status = LogPath() + "/Status";
  // The folder has to exist before the link can be placed in it, as no writer has created it yet.
  std::filesystem::create_directories(status);
  const std::string target = folder_.File("target");
  // The target does not exist, so an open that followed the link would create it; the last check
  // looks for exactly that.
  ASSERT_EQ(symlink(target.c_str(), LogFile().c_str()), 0);
  RecordingWriter writer;
  EXPECT_TRUE(FAILED(writer.InitFileWriter()));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(OutputWriterTest, WithoutALogMessagesAreOnlyShown) {
  RecordingWriter writer;
  // InitFileWriter was not called. The message still succeeds, and sending it must not create the
  // log folder.
  EXPECT_EQ(writer.Notify(39), S_OK);
  EXPECT_EQ(writer.shown().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(LogPath() + "/Status"));
}

TEST_F(OutputWriterTest, TheConsoleWriterWritesEachMessageWholeAndTheGlobalPointerServesSenders) {
  const std::string path = folder_.File("console");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ConsoleOutputWriter console(fd);
    // Set before the threads start and cleared after they are joined, so no sender finds it null.
    // Clearing it inside the block also keeps it from pointing at a writer that has been
    // destroyed.
    SetGlobalOutputWriter(&console);
    ASSERT_EQ(GetGlobalOutputWriter(), &console);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int m = 0; m < 50; ++m) GetGlobalOutputWriter()->Notify(59, u"store-\u00e9");
      });
    }
    for (std::thread& thread : threads) thread.join();
    SetGlobalOutputWriter(nullptr);
  }
  close(fd);
  std::string expected;
  // Four threads send 50 messages each, 200 in all. The lines are identical, so the order of the
  // threads does not matter and the whole file can be compared at once.
  for (int i = 0; i < 200; ++i) expected += "Success: Estimated store=store-\xC3\xA9\r\n";
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(GetGlobalOutputWriter(), nullptr);
}

}  // namespace
