/*
 * Runs ScopedTransaction against SQLite files in a temporary folder while the trace is captured.
 * The fixture opens one connection, creates table t and prepares the begin, commit and rollback
 * statements, which a test lends to a transaction object by pointer. Outcomes are read back from
 * the row count of t, from the connection's own view of whether an explicit transaction is open,
 * and from the list of open transactions, which spans connections. Tests about locks or foreign
 * statements open further connections. Where threads are used, polling and an event force the
 * order of their steps.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/code_page.h"
#include "platform/sync.h"
#include "platform/task_memory.h"
#include "support/sqlite_query.h"
#include "support/temp_folder.h"
#include "support/trace_capture.h"
#include "utilities/core/co_task_mem_string.h"
#include "utilities/sqlite/open_transactions.h"
#include "utilities/sqlite/scoped_transaction.h"
#include "utilities/sqlite/sqlite_result.h"

namespace {

// The statements a transaction needs, prepared on one connection.
struct TransactionStatements {
  HRESULT Prepare(SqliteDatabase* database) {
    return Prepare(database, "BEGIN TRANSACTION", "COMMIT TRANSACTION", "ROLLBACK TRANSACTION");
  }
  // Stops at the first statement that fails to prepare and returns its error. Taking the SQL as
  // arguments lets a test put in statements that fail or that leave rows behind when they run.
  HRESULT Prepare(SqliteDatabase* database, const char* begin_sql, const char* commit_sql,
                  const char* rollback_sql) {
    HRESULT hr = begin.PrepareQuery(database, begin_sql);
    if (SUCCEEDED(hr)) hr = commit.PrepareQuery(database, commit_sql);
    if (SUCCEEDED(hr)) hr = rollback.PrepareQuery(database, rollback_sql);
    return hr;
  }
  // Commit and Rollback take no arguments, so they depend on the pointers handed over here; this
  // object has to outlive the transaction.
  HRESULT Begin(ScopedTransaction* transaction, SqliteDatabase* database, const char16_t* name) {
    return transaction->Begin(&begin, &commit, &rollback, database, name);
  }
  SqliteStatement begin;
  SqliteStatement commit;
  SqliteStatement rollback;
};

// The open-transaction list as UTF-8, or "" when none is open.
std::string OpenTransactions() {
  CoTaskMemStringW list;
  const HRESULT hr = TryGetOpenTransactionsList(list.Receive());
  // An empty list is answered with S_FALSE, which SUCCEEDED would accept, so the check is for S_OK
  // exactly. A real failure also ends up as "".
  if (hr != S_OK) return "";
  return Utf16ToUtf8(list.get());
}

class ScopedTransactionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use database_ and
  // statements_ without checking them again.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(trace_.Start(folder_.path()));
    path_ = folder_.File("test.db");
    database_ = OpenTestDatabase(path_);
    ASSERT_TRUE(database_);
    ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE t (v INTEGER)"));
    ASSERT_EQ(S_OK, statements_.Prepare(database_.get()));
  }

  // The connection is a parameter because the lock test also writes through a connection other
  // than the fixture's.
  HRESULT Insert(SqliteDatabase* database, int32_t v) {
    SqliteStatement insert;
    HRESULT hr = insert.PrepareQuery(database, "INSERT INTO t VALUES (?)");
    if (SUCCEEDED(hr)) hr = insert.BindArg(1, v);
    if (SUCCEEDED(hr)) hr = insert.Exec();
    return hr;
  }
  int32_t Count() { return QueryInt(database_.get(), "SELECT count(*) FROM t"); }
  // Asks the connection and not the transaction object, so a test can tell the two apart, as with
  // a nested transaction.
  bool ExplicitOpen() {
    bool open = false;
    EXPECT_EQ(S_OK, database_->GetExplicitTransactionOpen(&open));
    return open;
  }

  // Members are destroyed in reverse order: the statements, then the connection reference, the
  // trace, and last the folder that holds the files.
  TempFolder folder_;
  TraceCapture trace_;
  std::string path_;
  RefPtr<SqliteDatabase> database_;
  TransactionStatements statements_;
};

TEST_F(ScopedTransactionTest, CommitKeepsAndRollbackDiscards) {
  {
    ScopedTransaction transaction;
    ASSERT_EQ(S_OK, statements_.Begin(&transaction, database_.get(), u"kept"));
    EXPECT_TRUE(transaction.IsOpen());
    EXPECT_TRUE(ExplicitOpen());
    ASSERT_EQ(S_OK, Insert(database_.get(), 1));
    ASSERT_EQ(S_OK, transaction.Commit());
    EXPECT_FALSE(transaction.IsOpen());
    // Ending a transaction twice is an error and not a silent success; Rollback is held to the
    // same rule in the next block.
    EXPECT_EQ(HR_INVALID_STATE, transaction.Commit());
  }
  {
    ScopedTransaction transaction;
    ASSERT_EQ(S_OK, statements_.Begin(&transaction, database_.get(), u"dropped"));
    ASSERT_EQ(S_OK, Insert(database_.get(), 2));
    ASSERT_EQ(S_OK, transaction.Rollback());
    EXPECT_EQ(HR_INVALID_STATE, transaction.Rollback());
  }
  {
    // Left open at the end of its scope: rolled back.
    ScopedTransaction transaction;
    ASSERT_EQ(S_OK, statements_.Begin(&transaction, database_.get(), u"forgotten"));
    ASSERT_EQ(S_OK, Insert(database_.get(), 3));
  }
  EXPECT_FALSE(ExplicitOpen());
  // Only row 1 is left: row 2 was rolled back by hand and row 3 by the destructor.
  EXPECT_EQ(1, Count());
  EXPECT_EQ("", OpenTransactions());
  // The trace spells the word "Uncommited" and the text is matched letter by letter, so message
  // and test have to change together.
  EXPECT_EQ(1u, trace_.LinesWith("Uncommited transaction out of scope forgotten.").size());
}

// A refused Begin must leave the object unused, which is why the same object can still begin
// "once" further down.
TEST_F(ScopedTransactionTest, BeginChecksItsArgumentsAndState) {
  ScopedTransaction transaction;
  EXPECT_EQ(E_INVALIDARG, transaction.Begin(nullptr, &statements_.commit, &statements_.rollback, database_.get(),
                                            u"name"));
  EXPECT_EQ(E_INVALIDARG, statements_.Begin(&transaction, nullptr, u"name"));
  EXPECT_EQ(E_INVALIDARG, statements_.Begin(&transaction, database_.get(), u""));
  EXPECT_EQ(E_INVALIDARG, statements_.Begin(&transaction, database_.get(), nullptr));

  // Statements of another connection cannot run this one's transaction.
  RefPtr<SqliteDatabase> other = OpenTestDatabase(path_);
  ASSERT_TRUE(other);
  TransactionStatements foreign;
  ASSERT_EQ(S_OK, foreign.Prepare(other.get()));
  EXPECT_EQ(E_INVALIDARG, foreign.Begin(&transaction, database_.get(), u"name"));

  // None of the five refusals above counts as a begin, so there is nothing to end.
  EXPECT_EQ(HR_INVALID_STATE, transaction.Commit());
  EXPECT_EQ(HR_INVALID_STATE, transaction.Rollback());
  ASSERT_EQ(S_OK, statements_.Begin(&transaction, database_.get(), u"once"));
  // The second Begin is refused without harm to the first: the commit after it still succeeds.
  EXPECT_EQ(HR_INVALID_STATE, statements_.Begin(&transaction, database_.get(), u"twice"));
  EXPECT_EQ(S_OK, transaction.Commit());
}

TEST_F(ScopedTransactionTest, OpenTransactionsAreListedNewestFirst) {
  EXPECT_EQ("", OpenTransactions());
  // A junk pointer that is not null, to show that the out value is cleared even when the answer is
  // S_FALSE.
  char16_t* list = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(S_FALSE, TryGetOpenTransactionsList(&list));
  EXPECT_EQ(nullptr, list);

  // A second connection is needed because another Begin on the first one would be nested, and
  // nested transactions are not listed.
  RefPtr<SqliteDatabase> second = OpenTestDatabase(folder_.File("second.db"));
  ASSERT_TRUE(second);
  TransactionStatements second_statements;
  ASSERT_EQ(S_OK, second_statements.Prepare(second.get()));

  ScopedTransaction older;
  ASSERT_EQ(S_OK, statements_.Begin(&older, database_.get(), u"older"));
  ScopedTransaction newer;
  // The accented letter is one UTF-16 unit here and the two bytes C3 A9 in the UTF-8 text searched
  // below.
  ASSERT_EQ(S_OK, second_statements.Begin(&newer, second.get(), u"n\u00E9wer"));

  const std::string text = OpenTransactions();
  const size_t newer_at = text.find("n\xC3\xA9wer open since ");
  const size_t older_at = text.find("older open since ");
  ASSERT_NE(std::string::npos, newer_at) << text;
  ASSERT_NE(std::string::npos, older_at) << text;
  EXPECT_LT(newer_at, older_at);
  // "<name> open since yyyy-mm-ddThh:mm:ss.000Z," per entry.
  const std::string stamp = text.substr(older_at + 17);
  // "older open since " has 17 characters, so stamp starts at the year. The older entry is the
  // last in the list, so what remains is 19 characters of date and time and the 6 of ".000Z,", 25
  // in all.
  ASSERT_EQ(25u, stamp.size()) << text;
  EXPECT_EQ('T', stamp[10]);
  EXPECT_EQ(".000Z,", stamp.substr(19));

  // The older transaction ends first, so an entry has to come off the far end of the list and not
  // just its head.
  ASSERT_EQ(S_OK, older.Commit());
  EXPECT_EQ(std::string::npos, OpenTransactions().find("older"));
  ASSERT_EQ(S_OK, newer.Rollback());
  EXPECT_EQ("", OpenTransactions());
}

TEST_F(ScopedTransactionTest, NestedTransactionRunsNoStatementOfItsOwn) {
  ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE log (event TEXT)"));
  // Statements that leave a trace if they run.
  TransactionStatements tracing;
  ASSERT_EQ(S_OK, tracing.Prepare(database_.get(), "INSERT INTO log VALUES ('begin')",
                                  "INSERT INTO log VALUES ('commit')", "INSERT INTO log VALUES ('rollback')"));

  ScopedTransaction outer;
  ASSERT_EQ(S_OK, statements_.Begin(&outer, database_.get(), u"outer"));
  {
    ScopedTransaction inner;
    ASSERT_EQ(S_OK, tracing.Begin(&inner, database_.get(), u"inner"));
    EXPECT_TRUE(inner.IsNested());
    // IsOpen stays false for a nested transaction even after a successful Begin, so it does not
    // tell whether the object still has to be ended.
    EXPECT_FALSE(inner.IsOpen());
    EXPECT_EQ(std::string::npos, OpenTransactions().find("inner"));
    ASSERT_EQ(S_OK, Insert(database_.get(), 1));
    ASSERT_EQ(S_OK, inner.Commit());
    EXPECT_EQ(HR_INVALID_STATE, inner.Commit());
  }
  // The inner Commit ended nothing in SQLite; row 1 becomes permanent only with the outer one.
  EXPECT_TRUE(ExplicitOpen());
  ASSERT_EQ(S_OK, outer.Commit());
  EXPECT_EQ(1, Count());
  EXPECT_EQ(0, QueryInt(database_.get(), "SELECT count(*) FROM log"));
}

TEST_F(ScopedTransactionTest, NestedRollbackMakesTheOuterCommitFail) {
  ScopedTransaction outer;
  ASSERT_EQ(S_OK, statements_.Begin(&outer, database_.get(), u"outer"));
  ASSERT_EQ(S_OK, Insert(database_.get(), 1));
  {
    ScopedTransaction inner;
    ASSERT_EQ(S_OK, statements_.Begin(&inner, database_.get(), u"inner"));
    ASSERT_TRUE(inner.IsNested());
    ASSERT_EQ(S_OK, Insert(database_.get(), 2));
    // Succeeds without running SQL, but from here on the outer transaction can no longer commit.
    ASSERT_EQ(S_OK, inner.Rollback());
  }
  // The outer transaction is still open and goes on ...
  EXPECT_TRUE(ExplicitOpen());
  ASSERT_EQ(S_OK, Insert(database_.get(), 3));
  // ... but it can only end in a rollback.
  EXPECT_EQ(HR_SQLITE_ABORT_ROLLBACK, outer.Commit());
  // The failing Commit has itself ended the transaction, so no Rollback has to follow it, and rows
  // 1, 2 and 3 are all gone.
  EXPECT_FALSE(outer.IsOpen());
  EXPECT_FALSE(ExplicitOpen());
  EXPECT_EQ(0, Count());
  EXPECT_EQ("", OpenTransactions());

  // The next transaction is not affected.
  ScopedTransaction next;
  ASSERT_EQ(S_OK, statements_.Begin(&next, database_.get(), u"next"));
  ASSERT_EQ(S_OK, Insert(database_.get(), 4));
  EXPECT_EQ(S_OK, next.Commit());
  // Only row 4 is in the table: the effect of the nested rollback ended with the outer transaction
  // it belonged to.
  EXPECT_EQ(1, Count());
}

TEST_F(ScopedTransactionTest, NestedScopeLeftWithoutCommitStandsForRollback) {
  ScopedTransaction outer;
  ASSERT_EQ(S_OK, statements_.Begin(&outer, database_.get(), u"outer"));
  {
    ScopedTransaction inner;
    ASSERT_EQ(S_OK, statements_.Begin(&inner, database_.get(), u"inner"));
    ASSERT_EQ(S_OK, Insert(database_.get(), 1));
  }
  // The inner destructor ran with no Commit before it, which counts as an inner rollback. An early
  // return out of nested code therefore cannot have its half-done work committed by the outer
  // transaction.
  EXPECT_EQ(HR_SQLITE_ABORT_ROLLBACK, outer.Commit());
  EXPECT_EQ(0, Count());
}

TEST_F(ScopedTransactionTest, FailedBeginLeavesNothingBehind) {
  ASSERT_EQ(S_OK, database_->Exec("CREATE TABLE u (v INTEGER UNIQUE)"));
  ASSERT_EQ(S_OK, database_->Exec("INSERT INTO u VALUES (1)"));
  TransactionStatements failing;
  // The begin statement is an INSERT that breaks the UNIQUE rule. It prepares without error and
  // fails only when it is run, which puts the failure inside Begin.
  ASSERT_EQ(S_OK, failing.Prepare(database_.get(), "INSERT INTO u VALUES (1)", "COMMIT", "ROLLBACK"));
  ScopedTransaction transaction;
  // The extended SQLite code comes through Begin unchanged.
  EXPECT_EQ(HresultFromSqlite(SQLITE_CONSTRAINT_UNIQUE), failing.Begin(&transaction, database_.get(), u"t"));
  EXPECT_FALSE(transaction.IsOpen());
  EXPECT_EQ("", OpenTransactions());
  // No registration is left for Close to wait on.
  EXPECT_EQ(S_OK, database_->Close());
}

TEST_F(ScopedTransactionTest, RollbackOfATransactionSqliteAlreadyEndedSucceeds) {
  ScopedTransaction transaction;
  ASSERT_EQ(S_OK, statements_.Begin(&transaction, database_.get(), u"ended"));
  ASSERT_EQ(S_OK, Insert(database_.get(), 1));
  // Something ended the transaction behind the object's back.
  ASSERT_EQ(S_OK, database_->Exec("ROLLBACK"));
  // SQLite reports an error for a ROLLBACK with no transaction open. The state the caller asked
  // for is already reached, so the object has to answer S_OK.
  EXPECT_EQ(S_OK, transaction.Rollback());
  // The list entry and the registration on the connection have to go in this case too, or the
  // Close below would wait for a transaction that is over.
  EXPECT_EQ("", OpenTransactions());
  EXPECT_EQ(S_OK, database_->Close());
}

TEST_F(ScopedTransactionTest, BusyStepListsTheOpenTransactions) {
  RefPtr<SqliteDatabase> writer_db = OpenTestDatabase(path_);
  ASSERT_TRUE(writer_db);
  TransactionStatements writer_statements;
  ASSERT_EQ(S_OK, writer_statements.Prepare(writer_db.get()));
  RefPtr<SqliteDatabase> waiter_db = OpenTestDatabase(path_);
  ASSERT_TRUE(waiter_db);

  // The writer holds the write lock of the file.
  ScopedTransaction writer;
  ASSERT_EQ(S_OK, writer_statements.Begin(&writer, writer_db.get(), u"writer"));
  // BEGIN TRANSACTION is deferred in SQLite, so it is this insert and not the Begin before it that
  // takes the write lock.
  ASSERT_EQ(S_OK, Insert(writer_db.get(), 1));

  // A statement in autocommit mode on a third connection waits for the lock
  // and is listed as an implicit transaction meanwhile.
  std::atomic<HRESULT> waiter_result{E_FAIL};
  // The poll after this line holds the test until the waiter is listed. That fixes the order of
  // the three entries compared below.
  std::thread waiter([&] { waiter_result = waiter_db->Exec("INSERT INTO t VALUES (2)"); });
  while (OpenTransactions().find("implicit transaction open since ") == std::string::npos) SleepMilliseconds(1);

  // A reader inside its own transaction cannot wait for the writer (they
  // would wait for each other), so its write is refused at once.
  ScopedTransaction reader;
  ASSERT_EQ(S_OK, statements_.Begin(&reader, database_.get(), u"reader"));
  // This read gives the reader its read lock; without it the insert below would wait for the
  // writer as the waiter does. The writer's row is not committed yet, so the count is 0.
  EXPECT_EQ(0, Count());
  std::string at_busy;
  {
    SqliteStatement insert;
    ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t VALUES (3)"));
    EXPECT_EQ(HR_SQLITE_BUSY, insert.Exec());
    // Taken while all three are still open, to be compared with the list in the trace.
    at_busy = OpenTransactions();
  }
  const size_t reader_at = at_busy.find("reader open since ");
  const size_t implicit_at = at_busy.find("implicit transaction open since ");
  const size_t writer_at = at_busy.find("writer open since ");
  ASSERT_NE(std::string::npos, reader_at) << at_busy;
  ASSERT_NE(std::string::npos, implicit_at) << at_busy;
  ASSERT_NE(std::string::npos, writer_at) << at_busy;
  // Newest first: the reader began last, the waiter's statement before it and the writer at the
  // start.
  EXPECT_LT(reader_at, implicit_at);
  EXPECT_LT(implicit_at, writer_at);
  // The same list goes into the trace with the statement.
  const std::vector<std::string> lines =
      trace_.LinesWith("Timed out executing query: INSERT INTO t VALUES (3); open transactions: ");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(at_busy)) << lines[0];

  // The order matters. The reader's lock would keep the writer from committing, and the waiter
  // gets its turn only after that commit, so the join comes last.
  ASSERT_EQ(S_OK, reader.Rollback());
  ASSERT_EQ(S_OK, writer.Commit());
  waiter.join();
  EXPECT_EQ(S_OK, waiter_result.load());
  // Rows 1 and 2 are there; row 3 was the refused one.
  EXPECT_EQ(2, Count());
}

TEST_F(ScopedTransactionTest, BusyStepWithoutOpenTransactionsSaysSo) {
  // Transactions begun by plain statements are not in the list.
  RefPtr<SqliteDatabase> writer = OpenTestDatabase(path_);
  ASSERT_TRUE(writer);
  // IMMEDIATE takes the write lock at once, so the writer need not insert anything to hold it.
  ASSERT_EQ(S_OK, writer->Exec("BEGIN IMMEDIATE"));
  ASSERT_EQ(S_OK, database_->Exec("BEGIN"));
  // Takes the read lock, as in the test above, so that the insert is refused without waiting.
  EXPECT_EQ(0, Count());
  SqliteStatement insert;
  ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t VALUES (1)"));
  EXPECT_EQ("", OpenTransactions());
  {
    // A statement refused as busy keeps its place (and its read lock) until reset.
    ScopedStatementReset reset(&insert);
    EXPECT_EQ(HR_SQLITE_BUSY, insert.Exec());
  }
  EXPECT_EQ(1u, trace_.LinesWith("Timed out executing query: INSERT INTO t VALUES (1); no open transactions found")
                    .size());
  ASSERT_EQ(S_OK, database_->Exec("ROLLBACK"));
  ASSERT_EQ(S_OK, writer->Exec("COMMIT"));
}

TEST_F(ScopedTransactionTest, CloseWaitsForAnotherThreadsTransaction) {
  // Prepared before the threads start: once Close has begun no new statement can be prepared,
  // while this one can still run.
  SqliteStatement insert;
  ASSERT_EQ(S_OK, insert.PrepareQuery(database_.get(), "INSERT INTO t VALUES (1)"));
  Event began(true, false);
  std::atomic<bool> committed{false};
  std::atomic<bool> close_saw_commit{false};
  HRESULT transaction_result = E_FAIL;
  HRESULT close_result = E_FAIL;

  std::thread worker([&] {
    ScopedTransaction transaction;
    transaction_result = statements_.Begin(&transaction, database_.get(), u"worker");
    // Set before the result is looked at, so a failed Begin cannot leave the test waiting for the
    // event.
    began.Set();
    if (FAILED(transaction_result)) return;
    // Go on only once Close has started: new statements are then refused.
    for (;;) {
      SqliteStatement probe;
      // The refusal of a new statement is the sign that Close has begun. Until then the probe
      // prepares, is finalized and is tried again after a millisecond.
      if (probe.PrepareQuery(database_.get(), "SELECT 1") == HR_INVALID_STATE) break;
      probe.Finalize();
      SleepMilliseconds(1);
    }
    transaction_result = insert.Exec();
    // Set before Commit and not after it: Close may return as soon as the commit is through, and a
    // later store could miss the closer's read.
    committed = true;
    if (SUCCEEDED(transaction_result)) transaction_result = transaction.Commit();
  });
  // Close must not start before the worker has its transaction, or Begin would be the call that is
  // refused.
  began.Wait(INFINITE);
  std::thread closer([&] {
    close_result = database_->Close();
    // Read straight after Close returns; false would mean that Close came back before the worker
    // had got as far as its commit.
    close_saw_commit = committed.load();
  });
  worker.join();
  closer.join();

  EXPECT_EQ(S_OK, transaction_result);
  EXPECT_EQ(S_OK, close_result);
  EXPECT_TRUE(close_saw_commit);
  EXPECT_FALSE(insert.IsPrepared());
  // A closed connection object cannot be opened again, so the committed row is counted through a
  // new one.
  RefPtr<SqliteDatabase> reopened = OpenTestDatabase(path_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(1, QueryInt(reopened.get(), "SELECT count(*) FROM t"));
}

TEST_F(ScopedTransactionTest, ClosingDatabaseRefusesNewTransactions) {
  ASSERT_EQ(S_OK, database_->Close());
  ScopedTransaction transaction;
  // The statements were finalized by Close and the database is closed.
  EXPECT_EQ(HR_INVALID_STATE, statements_.Begin(&transaction, database_.get(), u"late"));
  EXPECT_FALSE(transaction.IsOpen());
}

}  // namespace
