#include "utilities/sqlite/scoped_transaction.h"

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/sqlite/sqlite_database.h"
#include "utilities/sqlite/sqlite_result.h"

ScopedTransaction::ScopedTransaction() { node_.value = &information_; }

ScopedTransaction::~ScopedTransaction() {
  FRAME_BEGIN("ScopedTransaction::~ScopedTransaction", TRACE_CAT_SQL);
  if (open_) {
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Uncommited transaction out of scope %s.",
                information_.name.IsNull() ? u"" : information_.name.get());
    if (FAILED(Rollback()) && database_) {
      // Nothing can end this transaction once its object is gone; let a
      // waiting Close go on rather than wait for ever.
      database_->UnregisterTransaction(this);
      if (event_) event_->Signal();
    }
  } else if (nested_) {
    // A nested scope left without commit stands for a rollback.
    TRACE_FRAME(TRACE_LEVEL_WARNING, u"Uncommited transaction out of scope %s.",
                information_.name.IsNull() ? u"" : information_.name.get());
    Rollback();
  }
  Abandon();
}

void ScopedTransaction::Abandon() {
  // Everything is given back while the connection lock is still held (the
  // statement resets take it again, re-entrantly); the lock goes last, and
  // the held database keeps it alive until then.
  begin_.Attach(nullptr);
  commit_.Attach(nullptr);
  rollback_.Attach(nullptr);
  UnlinkOpenTransaction(&node_);
  event_.Release();
  open_ = false;
  nested_ = false;
  RefPtr<SqliteDatabase> database(database_.Detach());
  connection_lock_.Unlock();
}

HRESULT ScopedTransaction::Begin(SqliteStatement* begin, SqliteStatement* commit, SqliteStatement* rollback,
                                 SqliteDatabase* database, const char16_t* name) {
  FRAME_BEGIN("ScopedTransaction::Begin", TRACE_CAT_SQL);
  FRAME_CHECK_ARG(begin != nullptr && commit != nullptr && rollback != nullptr);
  FRAME_CHECK_ARG(database != nullptr);
  FRAME_CHECK_ARG(name != nullptr && name[0] != u'\0');
  // The three statements must run on the connection the transaction locks.
  FRAME_CHECK_ARG(begin->database() == database && commit->database() == database &&
                  rollback->database() == database);
  if (open_ || nested_ || connection_lock_.IsLocked()) FRAME_FAIL(HR_INVALID_STATE);

  RefPtr<SqliteDatabase> keep;
  keep.Assign(database);
  FRAME_CHECK_HR(database->LockConnection(&connection_lock_));
  HRESULT hr = database->closing_ ? HR_INVALID_STATE : S_OK;
  bool explicit_open = false;
  if (SUCCEEDED(hr)) hr = database->GetExplicitTransactionOpen(&explicit_open);
  if (FAILED(hr)) {
    Abandon();
    FRAME_FAIL(hr);
  }
  database_.Assign(database);
  if (explicit_open) {
    // Kept only for the trace; a nested transaction is not listed as open.
    information_.name.Assign(name);
    nested_ = true;
    FRAME_RETURN();
  }

  begin_.Attach(begin);
  commit_.Attach(commit);
  rollback_.Attach(rollback);
  hr = database->SetRollbackRequested(false);
  if (SUCCEEDED(hr)) hr = LinkOpenTransaction(&node_, name);
  if (FAILED(hr)) {
    Abandon();
    FRAME_FAIL(hr);
  }
  event_.Attach(new TransactionEvent());
  hr = database->RegisterTransaction(this, event_.get());
  if (FAILED(hr)) {
    Abandon();
    FRAME_FAIL(hr);
  }
  hr = begin->Exec();
  if (FAILED(hr)) {
    database->UnregisterTransaction(this);
    event_->Signal();
    Abandon();
    FRAME_FAIL(hr);
  }
  open_ = true;
  FRAME_RETURN();
}

HRESULT ScopedTransaction::Commit() {
  FRAME_BEGIN("ScopedTransaction::Commit", TRACE_CAT_SQL);
  if (!database_) FRAME_FAIL(HR_INVALID_STATE);
  if (nested_) {
    FRAME_CHECK_HR(database_->UpdateGroupedTransaction(this));
    Abandon();
    FRAME_RETURN();
  }
  if (!open_) FRAME_FAIL(HR_INVALID_STATE);
  bool rollback_requested = false;
  FRAME_CHECK_HR(database_->IsRollbackRequested(&rollback_requested));
  if (rollback_requested) {
    // A nested transaction rolled back: none of this transaction may stay.
    FRAME_CHECK_HR(RollbackOpen());
    FRAME_FAIL(HR_SQLITE_ABORT_ROLLBACK);
  }
  FRAME_CHECK_HR(commit_.get()->Exec());
  FRAME_CHECK_HR(EndOpen());
  FRAME_RETURN();
}

HRESULT ScopedTransaction::Rollback() {
  FRAME_BEGIN("ScopedTransaction::Rollback", TRACE_CAT_SQL);
  if (nested_ && database_) {
    // The outer transaction goes on, but it can only end in a rollback.
    const HRESULT hr = database_->SetRollbackRequested(true);
    Abandon();
    FRAME_CHECK_HR(hr);
    FRAME_RETURN();
  }
  if (!open_ || !database_) FRAME_FAIL(HR_INVALID_STATE);
  FRAME_CHECK_HR(RollbackOpen());
  FRAME_RETURN();
}

HRESULT ScopedTransaction::RollbackOpen() {
  FRAME_BEGIN("ScopedTransaction::RollbackOpen", TRACE_CAT_SQL);
  const HRESULT hr = rollback_.get()->Exec();
  if (FAILED(hr)) {
    // SQLite ends a transaction by itself after some errors (a full disk, an
    // I/O error); then there is nothing left to roll back.
    bool explicit_open = true;
    if (FAILED(database_->GetExplicitTransactionOpen(&explicit_open)) || explicit_open) FRAME_FAIL(hr);
  }
  FRAME_CHECK_HR(EndOpen());
  FRAME_RETURN();
}

HRESULT ScopedTransaction::EndOpen() {
  FRAME_BEGIN("ScopedTransaction::EndOpen", TRACE_CAT_SQL);
  begin_.Attach(nullptr);
  commit_.Attach(nullptr);
  rollback_.Attach(nullptr);
  open_ = false;
  HRESULT hr = database_->SetRollbackRequested(false);
  UnlinkOpenTransaction(&node_);
  const HRESULT unregistered = database_->UnregisterTransaction(this);
  if (SUCCEEDED(hr)) hr = unregistered;
  event_->Signal();
  Abandon();
  FRAME_CHECK_HR(hr);
  FRAME_RETURN();
}
