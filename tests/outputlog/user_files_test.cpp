// Per-user files from hostile names stay directly in their folder, and mbox
// records keep message bodies intact (mboxrd) and whole under many threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "migration/engine/mbox_file.h"
#include "migration/engine/migration_common.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "support/file_probe.h"
#include "hardening/task_watchdog.h"

namespace {

// mboxrd reading: records start at "From " lines; in a record's text a line
// matching ">+From " loses one ">"; the record's closing "\r\n" is dropped.
struct MboxRecord {
  std::string separator;
  std::string text;
};

// Walks the content line by line with the "\n" left on its line, so a record's text is rebuilt
// byte for byte whether lines end in "\r\n" or a bare "\n". Lines ahead of the first separator
// belong to no record and are dropped.
std::vector<MboxRecord> ReadMbox(const std::string& content) {
  std::vector<MboxRecord> records;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    const size_t next = end == std::string::npos ? content.size() : end + 1;
    std::string line = content.substr(start, next - start);
    if (line.compare(0, 5, "From ") == 0) {
      records.push_back(MboxRecord{line, ""});
    } else if (!records.empty()) {
      size_t quotes = 0;
      while (quotes < line.size() && line[quotes] == '>') ++quotes;
      // Takes off one ">" whatever their number: ">>From b" reads back as ">From b", while ">x"
      // stays as it is.
      if (quotes > 0 && line.compare(quotes, 5, "From ") == 0) line.erase(0, 1);
      records.back().text += line;
    }
    start = next;
  }
  for (MboxRecord& record : records) {
    // Just one "\r\n" goes, the one that ends the record. A body with its own final "\r\n" keeps
    // it, and an empty body, stored as "\r\n" alone, comes back empty.
    if (record.text.size() >= 2 && record.text.compare(record.text.size() - 2, 2, "\r\n") == 0) {
      record.text.resize(record.text.size() - 2);
    }
  }
  return records;
}

// 2024-03-05 07:08:09 UTC, a Tuesday.
FILETIME Received() {
  // The third field, the day of the week, is left at 0 although the date is a Tuesday, so the
  // "Tue" expected below has to be worked out from the date.
  SYSTEMTIME time{2024, 3, 0, 5, 7, 8, 9, 0};
  FILETIME file_time;
  SystemTimeToFileTime(&time, &file_time);
  return file_time;
}

class UserFilesTest : public EngineFixture {};

TEST_F(UserFilesTest, HostileNamesGiveFilesDirectlyInTheirFolder) {
  const std::u16string long_name(300, u'\u00e9');
  const char16_t* const names[] = {
      u"../../x", u"a/b", u"..", u"C:\\evil", u"x\ny", long_name.c_str(), u"\"../q\"@d.com", u".", u"/",
  };
  char16_t* status_folder = nullptr;
  ASSERT_EQ(MigrationCommon::CreateMigrationLogSubfolder(kStatusFolderName, &status_folder), S_OK);
  const std::string status = Utf16ToUtf8(status_folder);
  for (const char16_t* name : names) {
    char16_t* path = nullptr;
    ASSERT_EQ(MigrationCommon::ConstructFileName(status_folder, name, &path), S_OK) << Utf16ToUtf8(name);
    const std::string file = Utf16ToUtf8(path);
    // The caller owns the path, so it is copied into a string first and freed on each pass.
    CoTaskMemFree(path);
    EXPECT_EQ(std::filesystem::path(file).parent_path().string(), status) << file;
    const std::string file_name = std::filesystem::path(file).filename().string();
    EXPECT_LE(file_name.size(), kMaxFileNameBytes);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(file_name)), file_name) << "a character was cut in two";
    EXPECT_EQ(file_name.compare(0, 7, "Status-"), 0) << file_name;
    // Written as a status file would be.
    std::ofstream(file, std::ios::binary) << "status";
    ASSERT_EQ(MboxFile::AppendRecord(name, Received(), "Subject: s\r\n\r\nbody\r\n"), S_OK);
  }
  CoTaskMemFree(status_folder);

  std::set<std::string> status_files;
  std::set<std::string> mbox_files;
  // Looks at the files themselves because AppendRecord returns no path. The sets also show
  // collisions: nine names go in, and two that shared a file would leave an expected entry
  // missing.
  for (const std::string& file : FilesOutsideTracing()) {
    const std::filesystem::path path(file);
    const std::string folder = path.parent_path().string();
    if (folder == "logs/outputlog_tests/Status") {
      status_files.insert(path.filename().string());
    } else if (folder == "logs/outputlog_tests/mbox") {
      mbox_files.insert(path.filename().string());
    } else {
      ADD_FAILURE() << "a file outside the folders: " << file;
    }
  }
  const std::string suffix = "-" + Stamp() + ".log";
  std::string long_utf8;
  for (int i = 0; i < 300; ++i) long_utf8 += "\xC3\xA9";
  // Dividing and multiplying by 2 rounds the room left down to whole two-byte letters: a 20-byte
  // suffix leaves 228 bytes, while a 21-byte one leaves 227, cut to 226.
  const std::string long_status = "Status-" + long_utf8.substr(0, (255 - 7 - suffix.size()) / 2 * 2) + suffix;
  // Slash, backslash, colon, quote and line break each turn into one space, without merging, so
  // "C:\evil" has two. Dots stay: between prefix and suffix, ".." is no longer a whole name.
  const std::set<std::string> expected_status = {
      "Status-.. .. x" + suffix, "Status-a b" + suffix,  "Status-.." + suffix, "Status-C  evil" + suffix,
      "Status-x y" + suffix,     long_status,            "Status- .. q @d.com" + suffix,
      "Status-." + suffix,       "Status- " + suffix,
  };
  EXPECT_EQ(status_files, expected_status);
  const std::set<std::string> expected_mbox = {
      ".. .. x.mbox", "a b.mbox", "...mbox", "C  evil.mbox", "x y.mbox", long_utf8.substr(0, 250) + ".mbox",
      " .. q @d.com.mbox", "..mbox", " .mbox",
  };
  EXPECT_EQ(mbox_files, expected_mbox);
}

// The user's name is cleaned, but a slash in the fixed prefix or suffix is refused, as is an empty
// suffix. "/" is accepted in the test above because a space is left of it; an empty name leaves
// nothing.
TEST_F(UserFilesTest, NamesAreRefusedOnlyWhenNothingIsLeft) {
  char16_t* path = nullptr;
  EXPECT_EQ(MigrationCommon::BuildUserFilePath(u"/f", u"", u"", u".mbox", &path), E_INVALIDARG);
  EXPECT_EQ(MigrationCommon::BuildUserFilePath(u"/f", u"", u"x", u"", &path), E_INVALIDARG);
  EXPECT_EQ(MigrationCommon::BuildUserFilePath(u"/f", u"a/", u"x", u".mbox", &path), E_INVALIDARG);
  EXPECT_EQ(MigrationCommon::BuildUserFilePath(u"/f", u"", u"x", u"/.mbox", &path), E_INVALIDARG);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(MboxFile::AppendRecord(u"", Received(), "x"), E_INVALIDARG);
  EXPECT_EQ(MboxFile::AppendRecord(nullptr, Received(), "x"), E_INVALIDARG);
}

TEST_F(UserFilesTest, MboxBodiesReadBackToTheirBytes) {
  // Lines on both sides of the quoting rule: "From:", a bare "From" and "xFrom c" must stay
  // unquoted, while ">From b" and ">>From d" must gain a ">" or reading would strip one of their
  // own.
  const std::string bodies[] = {
      "From: a@b.example\r\nSubject: q\r\n\r\nFrom a\r\n>From b\r\nFrom\r\nxFrom c\r\n>>From d\r\n",
      "From a\nno line break at the end",
      "",
      ">From \r\n",
  };
  for (const std::string& body : bodies) ASSERT_EQ(MboxFile::AppendRecord(u"jdoe@corp.example", Received(), body), S_OK);

  const std::string content = ReadFileBytes(LogPath() + "/mbox/jdoe@corp.example.mbox");
  const std::vector<MboxRecord> records = ReadMbox(content);
  // A line left unquoted would be read as a separator and raise this count. It must stop the test,
  // since the loop indexes bodies by record.
  ASSERT_EQ(records.size(), std::size(bodies));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].separator,
              "From jdoe@corp.example Tue Mar  5 07:08:09 2024 DROMO Version 1.0.0.0 MigrationDate "
              "2024-05-01T09:30:05.000Z\r\n");
    EXPECT_EQ(records[i].text, bodies[i]) << i;
  }
  // Quoting as it is written.
  EXPECT_NE(content.find("\r\n>From a\r\n>>From b\r\nFrom\r\nxFrom c\r\n>>>From d\r\n"), std::string::npos);
  EXPECT_EQ(FileModeBits(LogPath() + "/mbox/jdoe@corp.example.mbox"), 0600u);
}

TEST_F(UserFilesTest, TheSeparatorKeepsTheAccountOnOneToken) {
  std::string record;
  // Space, "\r" and "\n" each become "_". Kept raw, the line break would put "From x" at the start
  // of a line, where a reader sees a new record.
  ASSERT_EQ(MboxFile::FormatRecord(u"a b\r\nFrom x", Received(), u"2024-05-01T09:30:05.000Z", "body", &record),
            S_OK);
  EXPECT_EQ(record,
            "From a_b__From_x Tue Mar  5 07:08:09 2024 DROMO Version 1.0.0.0 MigrationDate "
            "2024-05-01T09:30:05.000Z\r\nbody\r\n");
}

TEST_F(UserFilesTest, ConcurrentAppendsLeaveWholeRecords) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 50;
  TaskWatchdog watchdog(std::chrono::seconds(120));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int r = 0; r < kRecords; ++r) {
        // Bodies of several kilobytes with lines to quote.
        std::string body = "Subject: " + std::to_string(t) + "-" + std::to_string(r) + "\r\n\r\n";
        // The length depends on r, from 40 to 89 lines, so the check below can rebuild the exact
        // body from the subject alone.
        for (int line = 0; line < 40 + r; ++line) body += "From line " + std::to_string(line) + " of a body\r\n";
        MboxFile::AppendRecord(u"shared@corp.example", Received(), body);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<MboxRecord> records = ReadMbox(ReadFileBytes(LogPath() + "/mbox/shared@corp.example.mbox"));
  // 8 threads times 50 records is 400. The threads don't look at AppendRecord's result, so a
  // failed append shows up here.
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
  std::set<std::string> seen;
  for (const MboxRecord& record : records) {
    const size_t end = record.text.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string subject = record.text.substr(9, end - 9);
    const int r = std::stoi(subject.substr(subject.find('-') + 1));
    std::string body = "Subject: " + subject + "\r\n\r\n";
    for (int line = 0; line < 40 + r; ++line) body += "From line " + std::to_string(line) + " of a body\r\n";
    EXPECT_EQ(record.text, body) << subject;
    // insert reports false for a repeat, so a record written twice can't make up the count for one
    // that was lost.
    EXPECT_TRUE(seen.insert(subject).second) << subject;
  }
}

}  // namespace
