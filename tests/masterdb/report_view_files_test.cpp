// Loading the report view files into databases: the views-exist rule, the
// flag reporting_load_sql, re-running on a file that has the views, and a
// view file that is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "masterdb_fixture.h"
#include "migration_db/db_objects/db_connection.h"

namespace {

// Each test loads view files into a small scratch database rather than the master database, so a
// file's content can be chosen freely.
class ReportViewFilesTest : public MasterDbTest {
 protected:
  // Numbers gives the test views a real table to select from. The path is kept so that Rows can
  // read the file separately from database_.
  void SetUp() override {
    MasterDbTest::SetUp();
    path_ = temp_.File("views.db");
    database_ = Open(path_);
    ASSERT_TRUE(database_);
    ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE Numbers (n INTEGER)"));
  }
  // TearDown also runs when SetUp failed, hence the null test. The database is closed before the
  // base class cleans up.
  void TearDown() override {
    if (database_) database_->Close();
    MasterDbTest::TearDown();
  }

  // DoesTableExist is asked about views as well as tables here.
  bool Exists(const char* name) {
    bool exists = false;
    EXPECT_EQ(S_OK, database_->DoesTableExist(name, &exists));
    return exists;
  }

  // A folder of view files where file 0 has the given content.
  std::string FolderWithErrorFile(const std::string& content) {
    // All view files are copied and only the one behind kReportViewErrors is replaced. Setting the
    // folder also drops what was parsed before: a test that calls this twice gets the second
    // content, which rewriting the file alone would not achieve.
    const std::string folder = CopyViewFilesTo("custom");
    WriteFile(folder + "/01_error.sql", content);
    SetReportViewFolderForTesting(folder);
    return folder;
  }

  std::string path_;
  RefPtr<SqliteDatabase> database_;
};

TEST_F(ReportViewFilesTest, SkipsAFileWhenTheViewsExistAndTheFlagIsOff) {
  FolderWithErrorFile("CREATE VIEW ViewOne AS SELECT n FROM Numbers;\n");
  // The first argument says that the views already exist. With the flag off the file is skipped,
  // and skipping counts as success.
  EXPECT_EQ(S_OK, DbConnection::LoadSqlFileInDb(true, kReportViewErrors, database_.get()));
  EXPECT_FALSE(Exists("ViewOne"));

  FLAGS_reporting_load_sql = true;
  EXPECT_EQ(S_OK, DbConnection::LoadSqlFileInDb(true, kReportViewErrors, database_.get()));
  EXPECT_TRUE(Exists("ViewOne"));
}

TEST_F(ReportViewFilesTest, RunsAFileAgainOnADatabaseThatHasItsStatements) {
  FolderWithErrorFile(
      "CREATE TABLE IF NOT EXISTS Texts (k TEXT PRIMARY KEY ON CONFLICT REPLACE, v TEXT);\n"
      "INSERT INTO Texts (k, v) VALUES ('a', 'first');\n"
      "CREATE VIEW ViewTexts AS\n"
      "SELECT k, v FROM Texts;\n");
  // Round 0 creates everything. Later rounds pass because the table has IF NOT EXISTS, the insert
  // replaces the row with the same key, and the loader drops the view before creating it again.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(S_OK, DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get())) << round;
  }
  EXPECT_EQ(std::vector<std::string>{"a|first"}, Rows(path_, "SELECT * FROM ViewTexts"));
}

TEST_F(ReportViewFilesTest, AViewWithLowerCaseAsIsNotDroppedAndFailsTheSecondTime) {
  FolderWithErrorFile("CREATE VIEW ViewLower as SELECT n FROM Numbers;\n");
  EXPECT_EQ(S_OK, DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get()));
  EXPECT_TRUE(Exists("ViewLower"));
  // The loader recognises a view to drop only by an upper-case AS. Here the old view stays, so the
  // second CREATE VIEW fails on the existing name; view files must write AS in capitals.
  EXPECT_EQ(MakeHresult(0x80BE0001), DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get()));
}

TEST_F(ReportViewFilesTest, AStraySemicolonLineFailsTheLoad) {
  // A semicolon inside a comment line is enough to make the load fail, so notes in the view files
  // must not contain one.
  FolderWithErrorFile("-- a note; with a semicolon\nCREATE VIEW ViewOne AS SELECT 1;\n");
  EXPECT_TRUE(FAILED(DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get())));
  EXPECT_FALSE(Exists("ViewOne"));
}

TEST_F(ReportViewFilesTest, AFileThatFailsPartWayLeavesNothingOfItBehind) {
  FolderWithErrorFile("CREATE VIEW ViewOne AS SELECT n FROM Numbers;\nINSERT INTO Missing VALUES (1);\n");
  // The first statement works and the second names a table that does not exist. The loader's own
  // transaction then takes back ViewOne as well.
  EXPECT_EQ(MakeHresult(0x80BE0001), DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get()));
  EXPECT_FALSE(Exists("ViewOne"));
  // Starts as true so that the check below passes only if the call really writes false.
  bool open = true;
  ASSERT_EQ(S_OK, database_->GetExplicitTransactionOpen(&open));
  EXPECT_FALSE(open);

  // Inside the caller's transaction the file takes part in it.
  FolderWithErrorFile("CREATE VIEW ViewTwo AS SELECT n FROM Numbers;\n");
  // With a transaction already open the loader must neither commit nor begin its own; otherwise
  // ViewTwo would survive the rollback.
  ASSERT_EQ(S_OK, database_->Exec("BEGIN TRANSACTION"));
  ASSERT_EQ(S_OK, DbConnection::LoadSqlFileInDb(false, kReportViewErrors, database_.get()));
  ASSERT_EQ(S_OK, database_->Exec("ROLLBACK TRANSACTION"));
  EXPECT_FALSE(Exists("ViewTwo"));
}

TEST_F(ReportViewFilesTest, AMissingFileFailsUntilItIsThereAndLeavesTheOthersUsable) {
  const std::string folder = CopyViewFilesTo("partial");
  const std::string saved = ReadFile(folder + "/04_folder.sql");
  std::filesystem::remove(folder + "/04_folder.sql");
  SetReportViewFolderForTesting(folder);

  EXPECT_EQ(HR_REPORT_VIEW_FILE_UNREADABLE, DbConnection::LoadSqlFileInDb(false, kReportViewFolders, database_.get()));
  const SqlStatementList* statements = nullptr;
  // One unreadable file does not spoil the others: each is read and kept by itself.
  EXPECT_EQ(S_OK, DbConnection::ParseSqlFile(kReportViewRuns, &statements));
  ASSERT_NE(nullptr, statements);
  EXPECT_FALSE(statements->empty());
  // ParseSqlFile refuses a pointer that is not null on entry, so it is cleared before reuse. After
  // a failure it is still null.
  statements = nullptr;
  EXPECT_EQ(HR_REPORT_VIEW_FILE_UNREADABLE, DbConnection::ParseSqlFile(kReportViewFolders, &statements));
  EXPECT_EQ(nullptr, statements);

  // Put back, the file is read at the next use in the same process.
  WriteFile(folder + "/04_folder.sql", saved);
  // The folder is not set again here, so this shows that a failed read is not remembered, while a
  // successful one is.
  EXPECT_EQ(S_OK, DbConnection::ParseSqlFile(kReportViewFolders, &statements));
  ASSERT_NE(nullptr, statements);
  EXPECT_FALSE(statements->empty());
}

TEST_F(ReportViewFilesTest, FilesAreReadOncePerProcess) {
  const std::string folder = FolderWithErrorFile("CREATE VIEW ViewOne AS SELECT 1;\n");
  const SqlStatementList* first = nullptr;
  ASSERT_EQ(S_OK, DbConnection::ParseSqlFile(kReportViewErrors, &first));
  WriteFile(folder + "/01_error.sql", "CREATE VIEW ViewTwo AS SELECT 2;\n");
  const SqlStatementList* second = nullptr;
  ASSERT_EQ(S_OK, DbConnection::ParseSqlFile(kReportViewErrors, &second));
  // Equal addresses show that callers get a pointer to the one stored list, not a copy, so they
  // must not free it. The rewritten file is not noticed.
  EXPECT_EQ(first, second);
  // Each stored statement keeps its closing semicolon and line break.
  EXPECT_EQ(SqlStatementList{"CREATE VIEW ViewOne AS SELECT 1;\n"}, *second);
}

TEST_F(ReportViewFilesTest, RejectsBadArguments) {
  const SqlStatementList* statements = nullptr;
  // Index 0 is accepted below, while 5 and -1 lie outside the range of files.
  EXPECT_EQ(E_INVALIDARG, DbConnection::ParseSqlFile(5, &statements));
  EXPECT_EQ(E_INVALIDARG, DbConnection::ParseSqlFile(-1, &statements));
  EXPECT_EQ(E_INVALIDARG, DbConnection::ParseSqlFile(0, nullptr));
  ASSERT_EQ(S_OK, DbConnection::ParseSqlFile(0, &statements));
  // The index is valid, but statements still points to the list from the call before, and a result
  // pointer must be null on entry.
  EXPECT_EQ(E_INVALIDARG, DbConnection::ParseSqlFile(0, &statements));
  EXPECT_EQ(E_INVALIDARG, DbConnection::LoadSqlFileInMap(0));
  EXPECT_EQ(E_INVALIDARG, DbConnection::LoadSqlFileInDb(false, 0, nullptr));
}

// The installed error texts: one row per code, each code in the "0x%08x"
// form, and a row for the codes that the system reports.
TEST_F(ReportViewFilesTest, TheErrorFileHoldsATextForEveryReportedCode) {
  const SqlStatementList* statements = nullptr;
  ASSERT_EQ(S_OK, DbConnection::ParseSqlFile(kReportViewErrors, &statements));
  // Demands lower-case hex, a type from 1 to 3 and two texts that are not empty and contain no
  // quote, so an escaped quote in a text would fail too.
  const std::regex insert(
      "INSERT INTO Errors \\(ErrorCode, ErrorType, ErrorDesc, ErrorDetails\\) VALUES \\('(0x[0-9a-f]{8})', ([123]), "
      "'[^']+', '[^']+'\\);\n");
  std::set<std::string> codes;
  for (const std::string& statement : *statements) {
    // rfind with position 0 tests for the prefix only; the table and view statements of the file
    // are passed over.
    if (statement.rfind("INSERT", 0) != 0) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(statement, match, insert)) << statement;
    // The set's insert returns false in second for a code already present, which reports the
    // duplicate by name.
    EXPECT_TRUE(codes.insert(match[1]).second) << "twice: " << match[1];
  }
  const char* const reported[] = {
      "0x80004004", "0x80004005", "0x80070002", "0x80070005", "0x80070036", "0x80070057", "0x8007139f",
      "0x80040113", "0x80040115", "0x8004011b", "0x80042087", "0x80041001", "0x80041007", "0x80041008",
      "0x8004100a", "0x8004100e", "0x8004100f", "0x80041010", "0x80041011", "0x80041012", "0x80041013",
      "0x80041065", "0x80041066", "0x80041068", "0x80041069", "0x8004106a", "0x8004106b", "0x8004106c",
      "0x8004106d", "0x8004106e", "0x80042081", "0x80042082", "0x80042083", "0x80042084", "0x80042085",
      "0x80042086", "0x80042005", "0x80042008", "0x80072ee0", "0x80072ee2", "0x80072efd", "0x80072f78", "0x80be0005",
      "0x80be000e", "0x80be0013", "0x80be0613"};
  for (const char* code : reported) EXPECT_EQ(1u, codes.count(code)) << code;
  // Every status a cloud service answers with, in its HRESULT form.
  for (unsigned status = 1; status <= 14; ++status) {
    // The formatted code takes 10 characters and the terminator, so 16 bytes are enough.
    char code[16];
    // The status is added to the base: 1 gives 0x80041191, 6 gives 0x80041196 and 14 gives
    // 0x8004119e.
    std::snprintf(code, sizeof(code), "0x%08x", 0x80041190u + status);
    EXPECT_EQ(1u, codes.count(code)) << code;
  }
}

}  // namespace
