/*
 * Exercises prepared statements: binding, stepping, reading columns, resetting and finalizing.
 * Values go in through InsertBound and come back either as text through Select or through the
 * column readers of a statement being stepped. The row hold tests take the same full set of reads
 * with and without a hold and compare them, errors included, so that the two ways of reading stay
 * alike; another test uses a second thread to show that a hold shuts other readers out. The
 * remaining tests pin down which calls are refused in which state and what the out values contain
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/sqlite_query.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/sqlite/sqlite_result.h"
#include "utilities/sqlite/sqlite_statement.h"

namespace {

class SqliteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    database_ = OpenTestDatabase(folder_.File("test.db"));
    ASSERT_TRUE(database_);
    // Column v has no declared type, so SQLite converts nothing on the way in and typeof(v) shows
    // what was really bound.
    ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v)"));
  }

  // Inserts one value bound by the caller under key k.
  template <typename Bind>
  void InsertBound(int32_t k, Bind bind) {
    SqliteStatement insert;
    // A fatal check ends only this helper. The test body goes on and then fails where it looks for
    // the missing row.
    ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t (k, v) VALUES (?, ?)"));
    ASSERT_EQ(S_OK, insert.BindArg(1, k));
    ASSERT_EQ(S_OK, bind(insert));
    ASSERT_EQ(S_OK, insert.Exec());
  }

  // The expression goes into the SQL as it is, so callers can wrap v in typeof, hex or a cast.
  // Numbers are cast to text there, since the result is read as text.
  std::string Select(const std::string& expression, int32_t k) {
    const std::string sql = "SELECT " + expression + " FROM t WHERE k = " + std::to_string(k);
    return QueryText(database_.get(), sql.c_str());
  }

  // Declared before database_, so the folder is destroyed after the connection reference has been
  // let go.
  TempFolder folder_;
  RefPtr<SqliteDatabase> database_;
};

TEST_F(SqliteStatementTest, EveryKindOfValueRoundTrips) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows; \x9Fe would be read as one escape.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e";
  // U+1F600 takes two UTF-16 units, so a surrogate pair is covered along with characters of one
  // unit.
  const char16_t wide[] = u"\u65E5\u672C \U0001F600 end";
  // Zero bytes at the start and in the middle show that the given size counts and not a
  // terminator.
  const unsigned char blob[] = {0x00, 0x01, 0xFF, 0x00, 0x7F};
  InsertBound(1, [&](SqliteStatement& s) { return s.BindArg(2, utf8.c_str()); });
  InsertBound(2, [&](SqliteStatement& s) { return s.BindArg(2, wide); });
  // 2147483648 does not fit in an int, so the lowest 32-bit value is written as a difference.
  InsertBound(3, [](SqliteStatement& s) { return s.BindArg(2, int32_t{-2147483647 - 1}); });
  // Needs far more than 32 bits, so a bind that cut it down would show. In decimal it is the
  // 1311768467463790320 expected below.
  InsertBound(4, [](SqliteStatement& s) { return s.BindArg(2, int64_t{0x123456789ABCDEF0}); });
  InsertBound(5, [&](SqliteStatement& s) { return s.BindArg(2, uint32_t{sizeof(blob)}, blob); });
  // Null data is accepted together with size 0. SQLite's own blob bind turns a null pointer into
  // NULL, which is why the type is checked below as well as the length.
  InsertBound(6, [](SqliteStatement& s) { return s.BindArg(2, uint32_t{0}, nullptr); });

  EXPECT_EQ(utf8, Select("v", 1));
  EXPECT_EQ(Utf16ToUtf8(wide), Select("v", 2));
  EXPECT_EQ("integer", Select("typeof(v)", 3));
  EXPECT_EQ("-2147483648", Select("CAST(v AS TEXT)", 3));
  EXPECT_EQ("1311768467463790320", Select("CAST(v AS TEXT)", 4));
  EXPECT_EQ("0001FF007F", Select("hex(v)", 5));
  // An empty blob stays a blob.
  EXPECT_EQ("blob", Select("typeof(v)", 6));
  EXPECT_EQ("0", Select("CAST(length(v) AS TEXT)", 6));

  // Wide text is read back as UTF-16, also when it was stored from UTF-8.
  SqliteStatement select;
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT v FROM t WHERE k IN (1, 2) ORDER BY k"));
  bool done = true;
  const char16_t* text = nullptr;
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_FALSE(done);
  ASSERT_EQ(S_OK, select.GetColumnOrNull(0, &text));
  EXPECT_EQ(Utf8ToUtf16(utf8), text);
  // The step ends the life of the text pointer from the row before, so the pointer is fetched anew
  // for the second row.
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_EQ(S_OK, select.GetColumnOrNull(0, &text));
  EXPECT_EQ(std::u16string(wide), text);
  ASSERT_EQ(S_OK, select.Step(&done));
  EXPECT_TRUE(done);
}

TEST_F(SqliteStatementTest, BoundTextIsNeverSql) {
  // Pasted into the SQL text, this would close the string and drop the table.
  const char* hostile = "x'); DROP TABLE t; --";
  InsertBound(1, [&](SqliteStatement& s) { return s.BindArg(2, hostile); });
  EXPECT_EQ(hostile, Select("v", 1));
  bool exists = false;
  ASSERT_EQ(S_OK, database_->DoesTableExist("t", &exists));
  EXPECT_TRUE(exists);
}

TEST_F(SqliteStatementTest, BlobSizeAndDataAreChecked) {
  SqliteStatement insert;
  ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t (v) VALUES (?)"));
  const unsigned char byte = 1;
  // SQLite takes the length as an int, in which 0x80000000 and 0xFFFFFFFF would turn negative.
  // There is only one byte behind the pointer, so the refusal has to come before any data is read.
  EXPECT_EQ(E_INVALIDARG, insert.BindArg(1, uint32_t{0x80000000}, &byte));
  EXPECT_EQ(E_INVALIDARG, insert.BindArg(1, uint32_t{0xFFFFFFFF}, &byte));
  EXPECT_EQ(E_INVALIDARG, insert.BindArg(1, uint32_t{4}, nullptr));
  // The statement has a single parameter. A wrong index is reported with SQLite's own code and not
  // as E_INVALIDARG.
  EXPECT_EQ(HresultFromSqlite(SQLITE_RANGE), insert.BindArg(5, int32_t{1}));
}

TEST_F(SqliteStatementTest, ColumnReadersCheckTheType) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, NULL)"));
  SqliteStatement select;
  // One row with a column of each storage class: columns 0 to 4 are NULL, integer, text, float and
  // blob.
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT v, 42, 'text', 1.5, x'00' FROM t"));
  bool done = true;
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_FALSE(done);

  int type = 0;
  const int expected_types[] = {kSqliteNull, kSqliteInteger, kSqliteText, kSqliteFloat, kSqliteBlob};
  for (int column = 0; column < 5; ++column) {
    ASSERT_EQ(S_OK, select.GetColumnType(column, &type));
    EXPECT_EQ(expected_types[column], type) << column;
  }

  // NULL: GetColumn refuses it, GetColumnOrNull gives 0 or "".
  int32_t number = 99;
  // The refusal still clears the number, from 99 to 0.
  EXPECT_EQ(HR_SQLITE_UNEXPECTED_TYPE, select.GetColumn(0, &number));
  EXPECT_EQ(0, number);
  number = 99;
  EXPECT_EQ(S_OK, select.GetColumnOrNull(0, &number));
  EXPECT_EQ(0, number);
  const char16_t* text = u"sentinel";
  EXPECT_EQ(S_OK, select.GetColumnOrNull(0, &text));
  // NULL reads as a pointer to an empty string, so a caller may use the text after S_OK without a
  // null check. A null pointer goes with failures.
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(std::u16string(), text);

  EXPECT_EQ(S_OK, select.GetColumn(1, &number));
  EXPECT_EQ(42, number);

  // Wrong types fail and leave the out value cleared.
  const struct {
    int column;
    bool as_text;
  } mismatches[] = {{1, true}, {2, false}, {3, false}, {3, true}, {4, false}, {4, true}};
  // The readers convert nothing, although SQLite itself would: the float in column 3 is refused
  // both as a number and as text.
  for (const auto& m : mismatches) {
    if (m.as_text) {
      text = u"sentinel";
      EXPECT_EQ(HR_SQLITE_UNEXPECTED_TYPE, select.GetColumnOrNull(m.column, &text)) << m.column;
      EXPECT_EQ(nullptr, text);
    } else {
      number = 99;
      EXPECT_EQ(HR_SQLITE_UNEXPECTED_TYPE, select.GetColumnOrNull(m.column, &number)) << m.column;
      EXPECT_EQ(0, number);
    }
  }

  // The cast picks the overload; a bare nullptr would fit several of them.
  EXPECT_EQ(E_INVALIDARG, select.GetColumnOrNull(0, static_cast<int32_t*>(nullptr)));
  // The columns run from 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(E_INVALIDARG, select.GetColumnType(5, &type));
  EXPECT_EQ(E_INVALIDARG, select.GetColumnType(-1, &type));
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_TRUE(done);
  // Column 1 gave 42 a moment ago, but once done has been reported there is no current row to read
  // from.
  EXPECT_EQ(HR_INVALID_STATE, select.GetColumnOrNull(1, &number));
}

// What one column reader gives: its result and the value read.
struct ColumnRead {
  HRESULT hr;
  // Also tells null text from empty text: a read that gave a null pointer is kept as -1 with empty
  // text, one that gave "" as 0.
  int64_t number;
  std::u16string text;
  bool operator==(const ColumnRead&) const = default;
};

// Every reader on every column (and two that do not exist) of the current
// row: four reads a column, the first for column -1.
constexpr size_t kReadsPerColumn = 4;
// The readers count in the order ReadEveryColumn stores them: 0 for 32-bit, 1 for 64-bit, 2 for
// the text pointer, 3 for the copied text. Column 5 with reader 1 is at (5 + 1) * 4 + 1 = 25.
size_t ReadIndex(int column, size_t reader) { return static_cast<size_t>(column + 1) * kReadsPerColumn + reader; }

std::vector<ColumnRead> ReadEveryColumn(SqliteStatement* select) {
  std::vector<ColumnRead> reads;
  // The query read here has columns 0 to 7, so -1 and 8 lie just outside it. The values 99 and
  // "sentinel" would show up in the result if a reader left its out value alone.
  for (int column = -1; column <= 8; ++column) {
    int32_t narrow = 99;
    HRESULT hr = select->GetColumnOrNull(column, &narrow);
    reads.push_back({hr, narrow, u""});
    int64_t wide = 99;
    hr = select->GetColumnOrNull(column, &wide);
    reads.push_back({hr, wide, u""});
    const char16_t* text = u"sentinel";
    hr = select->GetColumnOrNull(column, &text);
    reads.push_back({hr, text == nullptr ? -1 : 0, text == nullptr ? u"" : text});
    std::u16string copied = u"sentinel";
    hr = select->GetColumnOrNull(column, &copied);
    reads.push_back({hr, 0, copied});
  }
  return reads;
}

TEST_F(SqliteStatementTest, ReadsUnderARowHoldGiveWhatLockedReadsGive) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, NULL)"));
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (2, 'caf\xc3\xa9')"));
  SqliteStatement select;
  // 4294967301 is 2^32 + 5, so the 32-bit reader is expected to give 5. The last column is a text
  // with a NUL inside, which reads as "cut".
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(),
                                      "SELECT v, 42, 'text', 1.5, x'00', 4294967301, -7, 'cut' || char(0) || 'off' "
                                      "FROM t ORDER BY k"));
  SqliteStatement other;
  ASSERT_EQ(S_OK, other.PrepareQuery(database_.get(), "SELECT 'other'"));
  bool done = true;
  // Before the first step no row is ready.
  const std::vector<ColumnRead> before = ReadEveryColumn(&select);
  {
    SqliteRowHold hold(&select);
    EXPECT_EQ(before, ReadEveryColumn(&select));
  }
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(S_OK, select.Step(&done));
    ASSERT_FALSE(done);
    const std::vector<ColumnRead> locked = ReadEveryColumn(&select);
    // The low 32 bits of a wide number, the text of both rows.
    EXPECT_EQ((ColumnRead{S_OK, 5, u""}), locked[ReadIndex(5, 0)]);
    EXPECT_EQ((ColumnRead{S_OK, 4294967301, u""}), locked[ReadIndex(5, 1)]);
    EXPECT_EQ((ColumnRead{S_OK, 0, row == 0 ? u"" : u"caf\u00e9"}), locked[ReadIndex(0, 2)]);
    EXPECT_EQ(HR_SQLITE_UNEXPECTED_TYPE, locked[ReadIndex(3, 0)].hr);
    EXPECT_EQ(E_INVALIDARG, locked[0].hr);
    // The copied text: beyond ASCII, plain ASCII, cut at a NUL; other types
    // and missing columns leave it empty.
    EXPECT_EQ((ColumnRead{S_OK, 0, row == 0 ? u"" : u"caf\u00e9"}), locked[ReadIndex(0, 3)]);
    EXPECT_EQ((ColumnRead{S_OK, 0, u"text"}), locked[ReadIndex(2, 3)]);
    EXPECT_EQ((ColumnRead{S_OK, 0, u"cut"}), locked[ReadIndex(7, 3)]);
    EXPECT_EQ((ColumnRead{HR_SQLITE_UNEXPECTED_TYPE, 0, u""}), locked[ReadIndex(1, 3)]);
    EXPECT_EQ((ColumnRead{E_INVALIDARG, 0, u""}), locked[ReadIndex(8, 3)]);
    SqliteRowHold hold(&select);
    // All 40 reads, four for each of ten column numbers, must match those taken without the hold,
    // failures and cleared values included.
    EXPECT_EQ(locked, ReadEveryColumn(&select)) << row;
    {
      // Holds nest: the inner one serves its own statement only.
      SqliteRowHold inner(&other);
      // The innermost hold belongs to the other statement now, and select still has to read the
      // same.
      EXPECT_EQ(locked, ReadEveryColumn(&select)) << row;
      // Needed in the second round, where this statement still stands on its only row from the
      // first; a step without the reset would report done.
      ASSERT_EQ(S_OK, other.Reset());
      ASSERT_EQ(S_OK, other.Step(&done));
      ASSERT_FALSE(done);
      const char16_t* text = nullptr;
      ASSERT_EQ(S_OK, other.GetColumnOrNull(0, &text));
      EXPECT_EQ(std::u16string(u"other"), text);
    }
    // The inner hold has ended and the outer one must still be in force.
    EXPECT_EQ(locked, ReadEveryColumn(&select)) << row;
  }
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_TRUE(done);
  const std::vector<ColumnRead> after = ReadEveryColumn(&select);
  EXPECT_EQ(HR_INVALID_STATE, after[ReadIndex(1, 0)].hr);
  EXPECT_EQ((ColumnRead{HR_INVALID_STATE, 0, u""}), after[ReadIndex(2, 3)]);
  SqliteRowHold hold(&select);
  EXPECT_EQ(after, ReadEveryColumn(&select));
  // A hold made on null has to be created and destroyed without trouble.
  SqliteRowHold no_statement(nullptr);
}

TEST_F(SqliteStatementTest, ColumnRangesReadAsTheirColumnsOneByOne) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, NULL)"));
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (2, 'caf\xc3\xa9')"));
  SqliteStatement select;
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT v, 42, 'text', 1.5, 4294967301, -7, NULL FROM t ORDER BY k"));
  struct Case {
    int first;
    int count;
    HRESULT first_row;   // v is NULL
    HRESULT second_row;  // v is text
    std::vector<int32_t> values;  // of the first row, 99 where nothing was read
  };
  // The third case shows the rule: column 1 reads 42, column 2 is text, so its value is cleared to
  // 0 and the call stops, leaving 99 for column 3. In the fourth, column 5 gives -7, column 6 is
  // NULL and gives 0, and column 7 does not exist, which gives 0 and the error.
  const Case cases[] = {
      {4, 3, S_OK, S_OK, {5, -7, 0}},
      {0, 2, S_OK, HR_SQLITE_UNEXPECTED_TYPE, {0, 42}},
      {1, 3, HR_SQLITE_UNEXPECTED_TYPE, HR_SQLITE_UNEXPECTED_TYPE, {42, 0, 99}},
      {5, 3, E_INVALIDARG, E_INVALIDARG, {-7, 0, 0}},
      {-1, 2, E_INVALIDARG, E_INVALIDARG, {0, 99}},
      {3, 0, S_OK, S_OK, {}},
  };
  bool done = true;
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(S_OK, select.Step(&done));
    ASSERT_FALSE(done);
    for (const Case& c : cases) {
      for (const bool held : {false, true}) {
        // For a count of 0 the vector is empty and data() may be null, which still has to give
        // S_OK.
        std::vector<int32_t> values(c.values.size(), 99);
        HRESULT hr = S_OK;
        if (held) {
          SqliteRowHold hold(&select);
          hr = select.GetColumnsOrNull(c.first, c.count, values.data());
        } else {
          hr = select.GetColumnsOrNull(c.first, c.count, values.data());
        }
        EXPECT_EQ(row == 0 ? c.first_row : c.second_row, hr) << c.first << " " << c.count << " " << held;
        // The table lists values for the first row only. In the second, v is text, so the range
        // that starts at column 0 already fails there.
        if (row == 0) {
          EXPECT_EQ(c.values, values) << c.first << " " << c.count << " " << held;
        }
      }
    }
  }
}

TEST_F(SqliteStatementTest, ReadsUnderARowHoldAreTracedAsEverWhenTracingIsVerbose) {
  SqliteStatement select;
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT 7, 1.5"));
  bool done = true;
  ASSERT_EQ(S_OK, select.Step(&done));
  // Started after the prepare and the first step, so the frames counted below belong to the two
  // reads.
  TraceCapture trace;
  ASSERT_TRUE(trace.Start(folder_.path()));
  int32_t value = 0;
  {
    SqliteRowHold hold(&select);
    EXPECT_EQ(S_OK, select.GetColumnOrNull(0, &value));
    EXPECT_EQ(HR_SQLITE_UNEXPECTED_TYPE, select.GetColumnOrNull(1, &value));
  }
  // The first read set 7 and the failing second one cleared it.
  EXPECT_EQ(0, value);
  // Each read opened its frame; the failing one traced its failure.
  size_t entered = 0;
  for (const std::string& line : trace.LinesWith("SqliteStatement::GetColumnOrNull")) {
    if (line.find("Enter.") != std::string::npos) ++entered;
  }
  // Lower bounds and not exact counts, so further trace lines of the same kind do not break the
  // test.
  EXPECT_LE(2u, entered);
  EXPECT_LE(1u, trace.LinesWith("Failed with 0x8004011b").size());
}

TEST_F(SqliteStatementTest, ARowHoldKeepsOtherThreadsOut) {
  SqliteStatement select;
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT 7"));
  bool done = true;
  ASSERT_EQ(S_OK, select.Step(&done));
  std::atomic<bool> read{false};
  std::promise<void> finished;
  // join has no time limit, so the reader signals its end through a future that can be waited on
  // with one.
  std::future<void> reader_done = finished.get_future();
  // Declared outside the block because it is joined after the hold has ended. A join inside would
  // wait for a reader that is itself waiting for the hold.
  std::thread reader;
  {
    SqliteRowHold hold(&select);
    reader = std::thread([&] {
      int32_t value = 0;
      // Waits for the hold: the connection lock is held by this test.
      if (select.GetColumnOrNull(0, &value) == S_OK && value == 7) read = true;
      finished.set_value();
    });
    // Gives the reader time to get in if the hold fails to stop it. A thread that starts late can
    // hide such a failure but cannot make a working hold fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(read.load());
  }
  if (reader_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader never finished";
    // There is no orderly way on: join would hang, and destroying a thread that is still joinable
    // ends the process anyway.
    std::abort();
  }
  reader.join();
  EXPECT_TRUE(read.load());
}

TEST_F(SqliteStatementTest, UnpreparedStatementRefusesWork) {
  SqliteStatement statement;
  int32_t number = 5;
  bool done = true;
  EXPECT_EQ(HR_INVALID_STATE, statement.GetColumnOrNull(0, &number));
  // The out value is cleared even with no statement behind the object.
  EXPECT_EQ(0, number);
  EXPECT_EQ(HR_INVALID_STATE, statement.Step(&done));
  EXPECT_FALSE(done);
  EXPECT_EQ(HR_INVALID_STATE, statement.BindArg(1, int32_t{1}));
  EXPECT_EQ(HR_INVALID_STATE, statement.Reset());
  EXPECT_EQ(HR_INVALID_STATE, statement.Exec());
  // Unlike the calls above, finalizing succeeds when there is nothing to finalize.
  EXPECT_EQ(S_OK, statement.Finalize());
}

TEST_F(SqliteStatementTest, StatementStaysWithItsDatabase) {
  TempFolder other_folder;
  RefPtr<SqliteDatabase> other = OpenTestDatabase(other_folder.File("other.db"));
  ASSERT_TRUE(other);

  SqliteStatement statement;
  ASSERT_EQ(S_OK, statement.PrepareQuery(database_.get(), "SELECT count(*) FROM t"));
  // A prepared statement takes no new SQL until it is finalized, whichever database the SQL is
  // for.
  EXPECT_EQ(HR_INVALID_STATE, statement.PrepareQuery(database_.get(), "SELECT 1"));
  EXPECT_EQ(HR_INVALID_STATE, statement.PrepareQuery(other.get(), "SELECT 1"));
  ASSERT_EQ(S_OK, statement.Finalize());
  EXPECT_FALSE(statement.IsPrepared());
  // Finalizing gives up the SQL but not the tie to the first database: the other one is still
  // refused, while database_ is accepted next.
  EXPECT_EQ(HR_INVALID_STATE, statement.PrepareQuery(other.get(), "SELECT 1"));
  EXPECT_EQ(S_OK, statement.PrepareQuery(database_.get(), "SELECT 1"));

  SqliteStatement broken;
  EXPECT_EQ(HresultFromSqlite(SQLITE_ERROR), broken.PrepareQuery(database_.get(), "SELECT FROM WHERE"));
  EXPECT_FALSE(broken.IsPrepared());
  // A prepare that fails ties the object to no database.
  EXPECT_EQ(nullptr, broken.database());
}

TEST_F(SqliteStatementTest, StepReportsRowsThenDone) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, 'a'), (2, 'b')"));
  SqliteStatement select;
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT k FROM t ORDER BY k"));
  bool done = true;
  int32_t k = 0;
  // A step that gives a row reports done as false; it turns true on the step after the last row,
  // so two rows take three steps.
  for (int32_t expected : {1, 2}) {
    ASSERT_EQ(S_OK, select.Step(&done));
    ASSERT_FALSE(done);
    ASSERT_EQ(S_OK, select.GetColumn(0, &k));
    EXPECT_EQ(expected, k);
  }
  ASSERT_EQ(S_OK, select.Step(&done));
  EXPECT_TRUE(done);
  EXPECT_EQ(E_INVALIDARG, select.Step(nullptr));
}

TEST_F(SqliteStatementTest, FailedStepKeepsTheSqliteCode) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, 'a')"));
  SqliteStatement insert;
  ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t (k, v) VALUES (1, 'again')"));
  EXPECT_EQ(HresultFromSqlite(SQLITE_CONSTRAINT_PRIMARYKEY), insert.Exec());
  // SQLite repeats the failure of the last step on reset.
  EXPECT_EQ(HresultFromSqlite(SQLITE_CONSTRAINT_PRIMARYKEY), insert.Reset());
  // The first Reset rewound the statement in spite of the error it returned, so the second has
  // nothing left to report.
  EXPECT_EQ(S_OK, insert.Reset());
}

TEST_F(SqliteStatementTest, ScopedStatementResetRewindsAndDropsBindings) {
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO t (k, v) VALUES (1, 'a'), (2, 'b')"));
  SqliteStatement select;
  // Column 0 is 1 while the parameter is NULL and 0 while a value is bound, so the result shows
  // whether a binding was dropped.
  ASSERT_EQ(S_OK, select.PrepareQuery(database_.get(), "SELECT ? IS NULL, k FROM t ORDER BY k"));
  bool done = true;
  int32_t value = 0;
  {
    ScopedStatementReset holder;
    holder.Attach(&select);
    ASSERT_EQ(S_OK, select.BindArg(1, int32_t{5}));
    ASSERT_EQ(S_OK, select.Step(&done));
    ASSERT_EQ(S_OK, select.Step(&done));
    ASSERT_EQ(S_OK, select.GetColumn(1, &value));
    ASSERT_EQ(2, value);
  }
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_FALSE(done);
  ASSERT_EQ(S_OK, select.GetColumn(1, &value));
  EXPECT_EQ(1, value);  // rewound to the first row
  ASSERT_EQ(S_OK, select.GetColumn(0, &value));
  EXPECT_EQ(1, value);  // the parameter reads NULL again

  // Attaching another statement resets the one held before.
  SqliteStatement other;
  ASSERT_EQ(S_OK, other.PrepareQuery(database_.get(), "SELECT 1"));
  ScopedStatementReset holder(&select);
  holder.Attach(&other);
  EXPECT_EQ(&other, holder.get());
  // select stood on its first row; without the reset from Attach this step would move on to k = 2.
  ASSERT_EQ(S_OK, select.Step(&done));
  ASSERT_EQ(S_OK, select.GetColumn(1, &value));
  EXPECT_EQ(1, value);
}

TEST_F(SqliteStatementTest, CloseFinalizesStatementsStillPrepared) {
  SqliteStatement kept;
  ASSERT_EQ(S_OK, kept.PrepareQuery(database_.get(), "SELECT k FROM t"));
  bool done = false;
  ASSERT_EQ(S_OK, kept.Step(&done));
  // sqlite3_close refuses a connection that still has prepared statements, so Close has to
  // finalize this one first.
  ASSERT_EQ(S_OK, database_->Close());
  EXPECT_FALSE(kept.IsPrepared());
  EXPECT_EQ(HR_INVALID_STATE, kept.Step(&done));
  // Reset succeeds on a statement that Close has finalized, although it is refused on one that was
  // not prepared at all. Cleanup that runs after Close therefore sees no error.
  EXPECT_EQ(S_OK, kept.Reset());
  EXPECT_EQ(S_OK, kept.Finalize());
  EXPECT_EQ(HR_INVALID_STATE, kept.PrepareQuery(database_.get(), "SELECT 1"));
}

}  // namespace
