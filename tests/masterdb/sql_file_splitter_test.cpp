// The line rules of the report view files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "migration_db/db_objects/sql_file_splitter.h"

namespace {

// Feeds text to SplitSqlStatements through a string stream and compares the resulting list, then
// checks GetDropViewStatement on single statements. Both case tables are walked in a loop that
// prints the case when it fails. The helper here uses EXPECT because gtest's ASSERT macros cannot
// stand in a function that returns a value.
SqlStatementList Split(const std::string& text) {
  std::istringstream in(text);
  SqlStatementList statements;
  EXPECT_EQ(S_OK, SplitSqlStatements(in, &statements));
  return statements;
}

struct SplitCase {
  const char* name;
  std::string text;
  SqlStatementList expected;
};

TEST(SqlFileSplitterTest, CutsFilesIntoStatementsByTheLineRules) {
  // A line with a semicolon always adds an entry, whether or not a statement is open. In the third
  // case the statement closes at "FROM T;", so "SELECT 2;" adds an empty string, while "SELECT 1"
  // in the second case has no semicolon and adds nothing.
  const SplitCase cases[] = {
      {"one line", "CREATE VIEW A AS SELECT 1;\n", {"CREATE VIEW A AS SELECT 1;\n"}},
      {"lines before and between statements are skipped",
       "-- comment\nSELECT 1\nINSERT INTO T VALUES (1);\nnoise\nCREATE TABLE U (a);\n",
       {"INSERT INTO T VALUES (1);\n", "CREATE TABLE U (a);\n"}},
      {"a statement over several lines ends at the first line with a semicolon",
       "CREATE VIEW A AS\nSELECT 1\n  FROM T; trailing text\nSELECT 2;\n",
       {"CREATE VIEW A AS\nSELECT 1\n  FROM T; trailing text\n", ""}},
      {"keywords count only in upper case at the very start",
       "create view A as select 1;\n  CREATE VIEW B AS SELECT 1;\nINSERTS;\n",
       {"", "", "INSERTS;\n"}},
      {"a semicolon outside a statement stores an empty one", "; stray\n", {""}},
      {"an unfinished statement at the end is dropped", "CREATE VIEW A AS\nSELECT 1\n", {}},
      {"carriage returns before the line feed are dropped", "CREATE TABLE T (a);\r\nINSERT INTO T VALUES (1);\r\n",
       {"CREATE TABLE T (a);\n", "INSERT INTO T VALUES (1);\n"}},
      {"the last line needs no line feed", "INSERT INTO T VALUES (1);", {"INSERT INTO T VALUES (1);\n"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(c.expected, Split(c.text)) << c.name;
  }
}

TEST(SqlFileSplitterTest, ReadsLinesOfAnyLength) {
  // Lines of 1000 bytes and more are read whole, and the file goes on after them.
  const std::string long_text(5000, 'x');
  // The first line is 5026 characters before its line feed: 23 up to the filler, 5000 of filler
  // and 3 to close it.
  const std::string text = "INSERT INTO T VALUES ('" + long_text + "');\nCREATE TABLE U (a);\n";
  const SqlStatementList statements = Split(text);
  ASSERT_EQ(2u, statements.size());
  EXPECT_EQ("INSERT INTO T VALUES ('" + long_text + "');\n", statements[0]);
  EXPECT_EQ("CREATE TABLE U (a);\n", statements[1]);
}

TEST(SqlFileSplitterTest, RejectsAMissingList) {
  std::istringstream in("CREATE TABLE T (a);\n");
  EXPECT_EQ(E_INVALIDARG, SplitSqlStatements(in, nullptr));
}

struct DropCase {
  const char* statement;
  bool has_drop;
  // Compared only when has_drop is true; what the call leaves in its output otherwise is not
  // checked.
  const char* drop;
};

TEST(SqlFileSplitterTest, DropsOnlyViewsWhoseNameEndsAtUpperCaseAs) {
  // The third and fourth rows are views, but no separate upper-case AS follows the name. The last
  // three do not start with an upper-case CREATE VIEW.
  const DropCase cases[] = {
      {"CREATE VIEW ViewRunDetails AS\nSELECT 1;\n", true, "DROP VIEW IF EXISTS ViewRunDetails"},
      {"CREATE VIEW ViewAssets AS SELECT 1 AS a;\n", true, "DROP VIEW IF EXISTS ViewAssets"},
      {"CREATE VIEW ViewLower as\nSELECT 1;\n", false, ""},
      {"CREATE VIEW ViewNoAs\nSELECT 1;\n", false, ""},
      {"CREATE TABLE T AS SELECT 1;\n", false, ""},
      {"INSERT INTO Errors VALUES ('a', 1, 'b', 'c');\n", false, ""},
      {"create view v AS select 1;\n", false, ""},
  };
  for (const DropCase& c : cases) {
    std::string drop = "untouched";
    EXPECT_EQ(c.has_drop, GetDropViewStatement(c.statement, &drop)) << c.statement;
    if (c.has_drop) {
      EXPECT_EQ(c.drop, drop) << c.statement;
    }
  }
}

}  // namespace
