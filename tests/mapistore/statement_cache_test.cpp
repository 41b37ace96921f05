// The store's cache of prepared statements: a statement is lent to one
// caller at a time, comes back reset with its bindings cleared, and a text
// that does not prepare is not kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mapi/local_store/statement_cache.h"
#include "support/temp_folder.h"

TEST(StatementCache, LendsOneStatementAtATimeAndTakesItBackReset) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  RefPtr<SqliteDatabase> db;
  db.Attach(new SqliteDatabase());
  ASSERT_EQ(S_OK, db->Open(folder.File("cache.db").c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  ASSERT_EQ(S_OK, db->Exec("CREATE TABLE t(v INTEGER)"));
  ASSERT_EQ(S_OK, db->Exec("INSERT INTO t VALUES(1), (2)"));
  {
    StatementCache cache(db.get());
    const char* sql = "SELECT v FROM t WHERE v>=? ORDER BY v";
    HRESULT hr = E_FAIL;
    SqliteStatement* first = cache.Borrow(sql, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, first->BindArg(1, int64_t{2}));
    bool done = true;
    ASSERT_EQ(S_OK, first->Step(&done));
    ASSERT_FALSE(done);
    // A nested caller of the same text gets its own statement.
    SqliteStatement* nested = cache.Borrow(sql, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_NE(first, nested);
    cache.Return(nested);
    cache.Return(first);

    // Back again: the same statement, from the start, with no bindings
    // (NULL matches no row).
    SqliteStatement* again = cache.Borrow(sql, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_TRUE(again == first || again == nested);
    ASSERT_EQ(S_OK, again->Step(&done));
    EXPECT_TRUE(done);
    cache.Return(again);

    EXPECT_EQ(nullptr, cache.Borrow("SELECT nothing FROM nowhere", &hr));
    EXPECT_TRUE(FAILED(hr));
  }
  EXPECT_EQ(S_OK, db->Close());
}
