/*
 * Runs the global tracer against a clock and settings the tests control, then reads the trace
 * folder back and compares names, lines and bytes. A test stores its settings first, starts the
 * tracer, and then traces through TraceGeneric or the tracer's own calls. The clock decides both
 * the time written in a line and the name of a file, so moving clock_.now is how a test reaches
 * midnight or a fresh file name. Old files go when a line opens a new file, so the files to be
 * judged are put in place before that line.
 */
#include "utilities/core/tracer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "platform/code_page.h"
#include "platform/memory_stream.h"
#include "utilities/core/holders.h"
#include "platform/sync.h"
#include "platform/task_memory.h"
#include <filesystem>
#include "trace_fixture.h"

namespace {

// The message goes in as the argument of "%s", so a percent sign in it is not read as a format.
// The fixed name and 42 come back as "Probe::Run @ 42" in the expected prefixes.
void TraceGeneric(unsigned level, const char16_t* message) {
  Tracer* tracer = GetGlobalTracer();
  Tracer::Trace(tracer, "Probe::Run", 42, level, TRACE_CAT_GENERIC, false, u"%s", message);
}

TEST_F(TraceTest, DefaultFiltersFromAnEmptyRegistry) {
  StartTracer();
  const Tracer* t = GetGlobalTracer();
  for (unsigned level : {TRACE_LEVEL_FATAL, TRACE_LEVEL_ERROR, TRACE_LEVEL_WARNING}) {
    EXPECT_TRUE(Tracer::IsEnabled(t, level, TRACE_CAT_GENERIC)) << level;
    EXPECT_TRUE(Tracer::IsEnabled(t, level, TRACE_CAT_SQL)) << level;
  }
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_INFO, TRACE_CAT_GENERIC));
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_VERBOSE, TRACE_CAT_GENERIC));
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_ERROR, TRACE_CAT_QUERY_INTERFACE));
  // A category has to be exactly one known one: neither no category nor two joined together
  // passes, though each of the two passes alone at this level.
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_ERROR, 0));
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC | TRACE_CAT_SQL));
  EXPECT_TRUE(Tracer::IsEnabled(t, TRACE_LEVEL_ALWAYS, TRACE_CAT_GENERIC));
  EXPECT_FALSE(Tracer::IsEnabled(nullptr, TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC));
}

TEST_F(TraceTest, FileNameByteOrderMarkPrefixAndLineEnds) {
  StartTracer();
  TraceGeneric(TRACE_LEVEL_ERROR, u"first message");
  {
    // The name stands between the parentheses of lines traced while this scope lives; the line
    // traced before it shows empty ones.
    TraceContextScope context(u"user@example.com");
    TraceGeneric(TRACE_LEVEL_WARNING, u"caf\u00E9");
  }
  // Minutes west of UTC are negative: -330 is 5 hours and 30 minutes, written "-05:30". Only the
  // suffix changes, because the clock already holds local time.
  clock_.now.utc_offset_minutes = -330;
  TraceGeneric(TRACE_LEVEL_ERROR, u"west");
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"raw %d", 5);

  const auto files = TraceFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(Trace-2026-03-04-05-06-07-p\d+\.log)"))) << files[0];
  const auto lines = Lines(TraceFolder() + "/" + files[0]);
  ASSERT_EQ(lines.size(), 4u);
  // The thread id is padded with blanks to four hex digits, so an id of 0x1a3 is expected as "
  // 1a3". Building it here with the same format keeps the whole-line comparison exact.
  const std::string tid = [] {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%4x", GetCurrentThreadId());
    return std::string(buffer);
  }();
  EXPECT_EQ(lines[0], "2026-03-04T05:06:07.089+01:00 " + tid + " E:Generic tracing_tests!Probe::Run @ 42 ()> first message");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} +[0-9a-f]+ W:Generic tracing_tests!Probe::Run @ 42 \(user@example\.com\)> caf\xC3\xA9)")))
      << lines[1];
  EXPECT_NE(lines[2].find("T05:06:07.089-05:30 "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "raw 5");
}

TEST_F(TraceTest, LongMessageIsCutAndStillEndsInCrlf) {
  StartTracer();
  // 5000 one-byte characters run into the limit in UTF-16 units, while the 3000 two-byte ones
  // below run into the limit in bytes first: 2045 such units would need about 4000 bytes.
  TraceGeneric(TRACE_LEVEL_ERROR, std::u16string(5000, u'x').c_str());
  TraceGeneric(TRACE_LEVEL_ERROR, std::u16string(3000, u'\u00E9').c_str());  // two UTF-8 bytes each
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Utf8ToUtf16(lines[0]).size(), 2045u);  // with "\r\n" and a terminator: 2048 units
  EXPECT_EQ(lines[0].back(), 'x');
  // The two added bytes are the line end, which is not part of the strings AllLines returns.
  EXPECT_LE(lines[1].size() + 2, 3072u);
  EXPECT_EQ(Utf8ToUtf16(lines[1]).back(), u'\u00E9');  // cut at a character boundary
}

// A name from outside in a trace message is written with a terminal's
// control characters visible: reading the trace on a console never rings,
// colours or rewrites it. The message's own line breaks and tabs stay.
TEST_F(TraceTest, TerminalControlsInMessagesAreWrittenVisibly) {
  StartTracer();
  // The literal is split after \x9b because the 2 that follows would otherwise be taken as a
  // further hex digit of the escape.
  TraceGeneric(TRACE_LEVEL_ERROR, u"folder ctl\rX\a\x1b[31mred\u202Eevil\x9b" u"2J\x7f end");
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, u"\t\tkept\r\nline two");
  // Each control character grows to the four characters \x1b, so 700 of them need 2800 and overrun
  // the line.
  TraceGeneric(TRACE_LEVEL_ERROR, std::u16string(700, u'\x1b').c_str());
  const auto lines = AllLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(std::string::npos,
            lines[0].find("> folder ctl\\x0dX\\x07\\x1b[31mred\\u202eevil\\x9b2J\\x7f end"))
      << lines[0];
  EXPECT_EQ(lines[1], "\t\tkept");
  EXPECT_EQ(lines[2], "line two");
  // The line is cut at its limit, never inside an escape.
  EXPECT_LE(lines[3].size(), 2045u);
  // Dropping an escape that does not fit wastes at most three characters, so a full line is still
  // 2042 to 2045 long.
  EXPECT_GT(lines[3].size(), 2040u);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 4), "\\x1b");
}

TEST_F(TraceTest, RollsAtLocalMidnight) {
  StartTracer();
  // With an offset of 60 minutes both moments fall on 4 March in UTC, 22:59:59 and 23:00:00. Two
  // files therefore prove that the local date decides, not the UTC one.
  clock_.now = TraceTime{2026, 3, 4, 23, 59, 59, 999, 60};
  TraceGeneric(TRACE_LEVEL_ERROR, u"before");
  clock_.now = TraceTime{2026, 3, 5, 0, 0, 0, 1, 60};
  TraceGeneric(TRACE_LEVEL_ERROR, u"after");
  const auto files = TraceFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, 26), "Trace-2026-03-04-23-59-59-");
  EXPECT_EQ(files[1].substr(0, 26), "Trace-2026-03-05-00-00-00-");
  EXPECT_EQ(Lines(TraceFolder() + "/" + files[1]).size(), 1u);
}

TEST_F(TraceTest, RollsAfterTheFilePassesMaxLogFileSize) {
  SetSetting(u"MaxLogFileSize", 1000);
  StartTracer();
  // Each line is about 100 bytes; the file rolls at the first line after it
  // passed 1000 bytes, once the clock has moved on to a new file name.
  for (int i = 0; i < 12; ++i) {
    clock_.now.second = i;
    TraceGeneric(TRACE_LEVEL_ERROR, u"0123456789012345678901234567890123456789");
  }
  const auto files = TraceFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string first = ReadFile(TraceFolder() + "/" + files[0]);
  EXPECT_GT(first.size(), 1000u);
  EXPECT_LT(first.size(), 1200u);
  // The sum shows that no line is lost or written twice at the roll.
  EXPECT_EQ(Lines(TraceFolder() + "/" + files[0]).size() + Lines(TraceFolder() + "/" + files[1]).size(), 12u);
}

TEST_F(TraceTest, DeletesFilesOlderThanTheDaysToKeep) {
  SetSetting(u"LogFilesToKeepDays", 0);  // 0 means 1: yesterday and earlier go
  StartTracer();
  std::filesystem::create_directories(TraceFolder());
  const char* old_files[] = {"Trace-2026-03-03-23-00-00-p1.log", "Trace-2025-12-31-10-00-00-p2.log"};
  const char* kept_files[] = {"Trace-2026-03-04-01-00-00-p3.log", "Other-2020-01-01-00-00-00-p4.log"};
  for (const char* name : old_files) std::ofstream(TraceFolder() + "/" + name) << "x";
  for (const char* name : kept_files) std::ofstream(TraceFolder() + "/" + name) << "x";
  // A folder named much like an old trace file must survive the clean-up.
  std::filesystem::create_directory(TraceFolder() + "/Trace-2000-01-01-00-dir.log");
  // The old files were planted after the tracer started, so it is this line, by opening a file,
  // that removes them.
  TraceGeneric(TRACE_LEVEL_ERROR, u"opens a new file");
  for (const char* name : old_files) EXPECT_FALSE(std::filesystem::exists(TraceFolder() + "/" + name)) << name;
  for (const char* name : kept_files) EXPECT_TRUE(std::filesystem::exists(TraceFolder() + "/" + name)) << name;
  EXPECT_TRUE(std::filesystem::exists(TraceFolder() + "/Trace-2000-01-01-00-dir.log"));
}

TEST_F(TraceTest, DefaultThirtyOneDaysKeepsTheLastThirty) {
  StartTracer();
  std::filesystem::create_directories(TraceFolder());
  // Today is 2026-03-04: 31 days ago is 2026-02-01.
  std::ofstream(TraceFolder() + "/Trace-2026-02-01-12-00-00-p1.log") << "x";
  // The limit counts calendar days, not hours: at 05:06 on 4 March the file from noon on 1
  // February is less than 31 full days old and still goes, while midnight on 2 February stays.
  std::ofstream(TraceFolder() + "/Trace-2026-02-02-00-00-00-p1.log") << "x";
  TraceGeneric(TRACE_LEVEL_ERROR, u"opens a new file");
  EXPECT_FALSE(std::filesystem::exists(TraceFolder() + "/Trace-2026-02-01-12-00-00-p1.log"));
  EXPECT_TRUE(std::filesystem::exists(TraceFolder() + "/Trace-2026-02-02-00-00-00-p1.log"));
}

TEST_F(TraceTest, SettingsSilenceLinesAsConfigured) {
  SetSetting(u"Sql", 0);
  SetSetting(u"Level", 0xFF);
  StartTracer();
  const Tracer* t = GetGlobalTracer();
  EXPECT_FALSE(Tracer::IsEnabled(t, TRACE_LEVEL_FATAL, TRACE_CAT_SQL));
  EXPECT_TRUE(Tracer::IsEnabled(t, TRACE_LEVEL_ALWAYS, TRACE_CAT_SQL));
  EXPECT_TRUE(Tracer::IsEnabled(t, TRACE_LEVEL_VERBOSE, TRACE_CAT_GENERIC));
  // The tracer is stopped and started again around the change, so that it comes up with the new
  // setting.
  StopTracer();

  SetSetting(u"Enabled", 0);
  StartTracer();
  TraceGeneric(TRACE_LEVEL_FATAL, u"nothing");
  // Enabled at 0 stops even TRACE_LEVEL_ALWAYS, which got past the silenced category above, and no
  // file is created.
  Tracer::TraceRaw(GetGlobalTracer(), TRACE_LEVEL_ALWAYS, TRACE_CAT_GENERIC, u"nothing");
  EXPECT_TRUE(TraceFiles().empty());
}

TEST_F(TraceTest, SettingOfAnotherTypeCountsAsAbsent) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, u"Software\\Vorlix\\Vorlix Calvane Migration\\Tracing", &key),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"Level", u"255"), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(static_cast<uint32_t>(RegQueryDwordValue(key, u"Level", &value)), 0x8007065Du);
  StartTracer();
  // Had the text "255" been read as a number, this level would be on, as 0xFF turns on verbose
  // lines. The default filter applies instead.
  EXPECT_FALSE(Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_INFO, TRACE_CAT_GENERIC));
  EXPECT_TRUE(Tracer::IsEnabled(GetGlobalTracer(), TRACE_LEVEL_WARNING, TRACE_CAT_GENERIC));
}

TEST_F(TraceTest, TraceFilePathAndFolderHelpers) {
  StartTracer();
  TraceGeneric(TRACE_LEVEL_ERROR, u"x");
  char16_t* path = nullptr;
  ASSERT_EQ(GetTraceFilePath(&path), S_OK);
  EXPECT_EQ(Utf16ToUtf8(path), TraceFolder() + "/" + TraceFiles()[0]);
  // The returned path belongs to the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(path);

  const std::u16string nested = Utf8ToUtf16(root_ + "/a/b/c");
  // A missing folder is S_FALSE, which SUCCEEDED also accepts, so callers must compare with S_OK.
  // Creating a folder that is already there is S_OK as well.
  EXPECT_EQ(CheckDirectoryExists(nested.c_str()), S_FALSE);
  EXPECT_EQ(CreateDirectoryRecursive(nested.c_str()), S_OK);
  EXPECT_EQ(CreateDirectoryRecursive(nested.c_str()), S_OK);
  EXPECT_EQ(CheckDirectoryExists(nested.c_str()), S_OK);
  EXPECT_EQ(CreateDirectoryRecursive(nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

TEST_F(TraceTest, StreamIsCopiedFromItsStartInChunksThenCrlf) {
  StartTracer();
  RefPtr<MemoryStream> stream;
  ASSERT_EQ(MemoryStream::CreateInstance(stream.Receive()), S_OK);
  std::string body(5000, 'b');
  body[10] = '\0';  // bytes are written as given, a NUL included
  ASSERT_EQ(stream->Write(body.data(), static_cast<uint32_t>(body.size()), nullptr), S_OK);
  // Writing left the stream's position at its end, so the tracer has to go back to the start to
  // find any bytes.
  Tracer::TraceStream(TRACE_LEVEL_ERROR, TRACE_CAT_GENERIC, stream.get());
  Tracer::TraceStream(TRACE_LEVEL_INFO, TRACE_CAT_GENERIC, stream.get());  // filtered out
  const auto files = TraceFiles();
  ASSERT_EQ(files.size(), 1u);
  // No prefix is added: the file is the 3-byte mark, the 5000 bytes and the 2-byte line end, 5005
  // in all, with nothing from the filtered call.
  EXPECT_EQ(ReadFile(TraceFolder() + "/" + files[0]), "\xEF\xBB\xBF" + body + "\r\n");
}

}  // namespace
