// Named explicit transactions bound to a scope. A transaction begun while
// another explicit transaction is open on the connection is nested: it runs
// no statement of its own, and its rollback makes the outer one roll back
// when that one commits.
#pragma once

#include "platform/hresult.h"
#include "platform/sync.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/holders.h"
#include "platform/ref_counted.h"
#include "utilities/sqlite/open_transactions.h"
#include "utilities/sqlite/sqlite_statement.h"

class SqliteDatabase;

// The manual-reset event of one transaction, set when it commits or rolls
// back; the connection's Close waits for it.
class TransactionEvent : public RefCounted {
 public:
  TransactionEvent() : event_(true, false) {}
  void Signal() { event_.Set(); }
  bool Wait() { return event_.Wait(INFINITE); }

 private:
  Event event_;
};

class ScopedTransaction {
 public:
  ScopedTransaction();
  ~ScopedTransaction();
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;

  // The three statements are prepared by the caller on the same database and
  // stay the caller's; the name goes into the open-transaction list. The
  // connection lock is held from here until Commit or Rollback.
  HRESULT Begin(SqliteStatement* begin, SqliteStatement* commit, SqliteStatement* rollback,
                SqliteDatabase* database, const char16_t* name);
  // An own transaction commits, or rolls back (0x80BE0204) when a nested
  // transaction rolled back; a failed commit leaves it open.
  HRESULT Commit();
  HRESULT Rollback();

  bool IsOpen() const { return open_; }
  bool IsNested() const { return nested_; }

 private:
  HRESULT RollbackOpen();
  HRESULT EndOpen();
  void Abandon();

  ScopedStatementReset begin_;
  ScopedStatementReset commit_;
  ScopedStatementReset rollback_;
  bool open_ = false;
  bool nested_ = false;
  CriticalSectionLock connection_lock_;
  OpenTransactionInformation information_;
  OpenTransactionNode node_;
  RefPtr<TransactionEvent> event_;
  RefPtr<SqliteDatabase> database_;
};
