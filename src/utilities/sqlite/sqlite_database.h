// One SQLite connection: opened once, shared by any number of threads, its
// statement work serialised by a re-entrant connection lock.
//
// The lock protocol, whole: every operation of the connection, of its
// statements and of its transactions takes the connection lock (and nothing
// else) for its duration; a transaction keeps it from Begin to its end. Only
// leaf locks (the transaction registry's, the open-transaction list's) are
// ever taken under it, and nobody waits or sleeps for anything while holding
// it except the statement SQLite runs. Close marks the connection closing and
// waits for its transactions without the lock (under the registry lock alone),
// then takes it to finish.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hresult.h"
#include "utilities/core/critical_section.h"
#include "platform/ref_counted.h"

struct sqlite3;
class SqliteStatement;
class ScopedTransaction;
class TransactionEvent;

// How a connection journals its writes.
enum class SqliteJournal {
  // The rollback journal, kept between transactions: every commit syncs the
  // journal, the folder and the database.
  kPersist,
  // The write-ahead log with synchronous=NORMAL: a commit appends to the log
  // without a sync; only checkpoints sync. A process that dies loses no
  // committed transaction; a power loss may lose the last ones, never the
  // file's consistency. Readers and the writer do not block each other.
  // Closing leaves the log beside the file for the next connection instead
  // of folding it in (a checkpoint, with its syncs, on the closing thread);
  // the automatic checkpoint of a commit that grows the log past its limit
  // folds it in.
  kWal,
};

class SqliteDatabase : public RefCounted {
 public:
  // Created closed, with one reference held by the creator.
  SqliteDatabase();
  ~SqliteDatabase() override;

  // Enters the connection lock into the caller's holder.
  virtual HRESULT LockConnection(CriticalSectionLock* lock);

  // Opens the file with sqlite3_open_v2 flags. 0x8007139F when the object is
  // open, or was closed (an object is opened at most once); the connection
  // already open stays as it is. A file that cannot be opened yet in an
  // existing folder is retried for a while, without the connection lock; a
  // missing folder fails at once. Any later failure leaves the object closed.
  // The connection journals as SqliteJournal::kPersist, except that a file
  // already in WAL stays in WAL: leaving it would wait for (or fail against)
  // every other connection to the file, and a read-only one cannot leave it.
  HRESULT Open(const char* file_name, int flags);
  // Switches the open connection's journal, outside any transaction, with
  // the same exception; a read-only connection keeps the file's mode, and a
  // file that cannot take WAL (no shared memory) keeps the rollback journal.
  HRESULT SetJournal(SqliteJournal journal);
  // Waits for every transaction open on the connection, finalizes the
  // statements still prepared on it and closes it for good.
  HRESULT Close();
  // Runs one statement to completion, skipping its rows.
  HRESULT Exec(const char* sql);
  // True when a row of sqlite_master (table, view or index) has the name.
  HRESULT DoesTableExist(const char* name, bool* exists);
  // True when the connection is not in autocommit mode.
  HRESULT GetExplicitTransactionOpen(bool* open);
  // The row id of the connection's last successful insert (0 before any).
  // Meaningful only under a connection lock held since that insert.
  HRESULT GetLastInsertRowId(int64_t* row_id);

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
  struct StatementRegistry;
  struct TransactionRegistry;

  // Under the connection lock: the new connection's settings.
  HRESULT ConfigureConnection();
  HRESULT SetJournalMode(SqliteJournal journal);
  HRESULT ExecTimeout(const char* sql);
  // Runs one statement to completion; the text of its first row's first
  // column (empty without a row) goes to the caller.
  HRESULT ExecTimeout(const char* sql, std::u16string* first_text);
  // Marks the connection closing and takes a reference to the event of every
  // transaction begun on it; no transaction registers after that.
  HRESULT BeginClosing(std::unique_ptr<TransactionRegistry>* pending);
  // Without any lock: waits for those transactions to end.
  static HRESULT WaitForTransactions(TransactionRegistry* pending);

  // The handle, the statement registry, writable_ and rollback_requested_ belong to
  // whoever holds the connection lock. The transaction registry is also
  // guarded by the registry lock, under which Close (without the connection
  // lock) marks the connection closing and takes the registry over.
  sqlite3* handle_ = nullptr;
  std::atomic<bool> opened_{false};
  std::atomic<bool> closing_{false};
  bool rollback_requested_ = false;
  bool writable_ = false;
  std::unique_ptr<StatementRegistry> statements_;
  std::unique_ptr<TransactionRegistry> transactions_;
  CriticalSection connection_lock_;
  CriticalSection registry_lock_;
};
