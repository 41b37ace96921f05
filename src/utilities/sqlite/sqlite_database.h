// One SQLite connection: opened once, shared by any number of threads, its
// statement work serialised by a re-entrant connection lock.
#pragma once

#include <memory>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "utilities/core/ref_counted.h"

struct sqlite3;
class SqliteStatement;
class ScopedTransaction;
class TransactionEvent;

class SqliteDatabase : public RefCounted {
 public:
  // Created closed, with one reference held by the creator.
  SqliteDatabase();
  ~SqliteDatabase() override;

  // Enters the connection lock into the caller's holder.
  virtual HRESULT LockConnection(CriticalSectionLock* lock);

  // Opens the file with sqlite3_open_v2 flags. 0x8007139F when the object is
  // open, or was closed (an object is opened at most once); the connection
  // already open stays as it is. Any later failure leaves the object closed.
  HRESULT Open(const char* file_name, int flags);
  // Waits for every transaction open on the connection, finalizes the
  // statements still prepared on it and closes it for good.
  HRESULT Close();
  // Runs one statement to completion, skipping its rows.
  HRESULT Exec(const char* sql);
  // True when a row of sqlite_master (table, view or index) has the name.
  HRESULT DoesTableExist(const char* name, bool* exists);
  // True when the connection is not in autocommit mode.
  HRESULT GetExplicitTransactionOpen(bool* open);

  // The registry of statements prepared on this connection (statements only).
  HRESULT RegisterQuery(SqliteStatement* statement);
  HRESULT UnregisterQuery(SqliteStatement* statement);
  // The registry of transactions begun on this connection (transactions only).
  HRESULT RegisterTransaction(ScopedTransaction* transaction, TransactionEvent* event);
  HRESULT UnregisterTransaction(ScopedTransaction* transaction);
  HRESULT UpdateGroupedTransaction(ScopedTransaction* transaction);

  // Set when a transaction nested in the open explicit transaction rolled
  // back: the explicit transaction must then end in a rollback too. Cleared
  // whenever an explicit transaction begins or ends.
  HRESULT SetRollbackRequested(bool requested);
  HRESULT IsRollbackRequested(bool* requested);

 private:
  friend class SqliteStatement;
  friend class ScopedTransaction;
  friend class SqliteDatabaseLocks;
  struct StatementRegistry;
  struct TransactionRegistry;

  HRESULT OpenConnection(const char* file_name, int flags);
  HRESULT ExecTimeout(const char* sql);
  HRESULT WaitForTransactions();

  sqlite3* handle_ = nullptr;
  bool closing_ = false;
  bool rollback_requested_ = false;
  std::unique_ptr<StatementRegistry> statements_;
  std::unique_ptr<TransactionRegistry> transactions_;
  CriticalSection connection_lock_;
  CriticalSection state_lock_;
};

// A connection's lock and then its state lock, held for the holder's scope.
class SqliteDatabaseLocks {
 public:
  SqliteDatabaseLocks() = default;
  SqliteDatabaseLocks(const SqliteDatabaseLocks&) = delete;
  SqliteDatabaseLocks& operator=(const SqliteDatabaseLocks&) = delete;

  HRESULT Take(SqliteDatabase* database);

 private:
  // Declared in taking order, so the state lock is left first.
  CriticalSectionLock connection_;
  CriticalSectionLock state_;
};
