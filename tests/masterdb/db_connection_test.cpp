// The read-only report connection and the row objects.
#include <gtest/gtest.h>

#include <filesystem>

#include "masterdb_fixture.h"
#include "migration_db/db_objects/db_connection.h"
#include "migration_db/db_objects/db_object_error.h"
#include "migration_db/db_objects/db_object_message.h"
#include "migration_db/db_objects/db_object_user.h"
#include "migration_db/master_migration_db.h"
#include "migration_db/migration_diagnostics_messages.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"

namespace {

// Creates a master database in the fixture's folder, opens it through DbConnection and checks what
// the report side may do with it. Statements prepared on the connection are stepped directly or
// handed as cursors to row objects, which copy one row per call. The database has to exist before
// the connection is made, because opening does not create it. The last test looks up error texts
// without opening a connection itself.
class DbConnectionTest : public MasterDbTest {
 protected:
  void CreateMaster() {
    ASSERT_EQ(S_OK, MasterMigrationDbImpl::EnsureMasterMigrationDbExists());
  }
};

TEST_F(DbConnectionTest, OpensTheMasterDatabaseReadOnly) {
  CreateMaster();
  RefPtr<DbConnection> connection;
  ASSERT_EQ(S_OK, DbConnection::CreateInstance(u"", connection.Receive()));
  EXPECT_TRUE(connection->is_open());
  EXPECT_TRUE(connection->is_master());
  // The statement itself is valid, so the failure comes from the read-only opening.
  EXPECT_EQ(MakeHresult(0x80BE0008), connection->database()->Exec("DELETE FROM Errors"));
  ASSERT_EQ(S_OK, connection->CloseDB());
  EXPECT_FALSE(connection->is_open());
  // Closing twice succeeds, so cleanup code need not track whether it already ran, but preparing a
  // statement afterwards fails.
  EXPECT_EQ(S_OK, connection->CloseDB());
  SqliteStatement statement;
  EXPECT_EQ(HR_INVALID_STATE, connection->PrepareError(&statement));
}

// CreateMaster is deliberately not called, so both the master and the user database are absent.
// The path checks afterwards make sure that the failed openings left no empty files behind.
TEST_F(DbConnectionTest, NeverCreatesAMissingDatabase) {
  RefPtr<DbConnection> connection;
  EXPECT_EQ(HR_FILE_NOT_FOUND, DbConnection::CreateInstance(nullptr, connection.Receive()));
  EXPECT_EQ(HR_FILE_NOT_FOUND, DbConnection::CreateInstance(u"nobody@example.com", connection.Receive()));
  EXPECT_FALSE(connection);
  EXPECT_FALSE(std::filesystem::exists(MasterPath()));
  EXPECT_FALSE(std::filesystem::exists(DbPath("nobody@example.com")));
  // A name that would leave the folder is refused.
  EXPECT_EQ(E_INVALIDARG, DbConnection::CreateInstance(u"../migration_db.db", connection.Receive()));
}

TEST_F(DbConnectionTest, PreparesRunQueriesAndErrorLookups) {
  CreateMaster();
  ExecOn(MasterPath(), "INSERT INTO Migrations (MigrationId, MigrationDisplayName, StartTime) VALUES (12, 'a', 1), "
                       "(-3, 'minus', 2)");
  RefPtr<DbConnection> connection;
  ASSERT_EQ(S_OK, DbConnection::CreateInstance(u"", connection.Receive()));
  // A negative run id has to work as well as a positive one, so the id must reach the query with
  // its sign intact.
  for (const int32_t run : {12, -3}) {
    SqliteStatement statement;
    ASSERT_EQ(S_OK, connection->PrepareRunId(&statement, "ViewRunDetails", run));
    // The flag starts at the opposite of the expected value, so it passes only if Step really sets
    // it.
    bool done = true;
    ASSERT_EQ(S_OK, statement.Step(&done));
    ASSERT_FALSE(done);
    int32_t id = 0;
    ASSERT_EQ(S_OK, statement.GetColumn(0, &id));
    EXPECT_EQ(run, id);
    // The second step must find no more rows, which shows that the view was limited to the one run
    // although the table holds two.
    ASSERT_EQ(S_OK, statement.Step(&done));
    EXPECT_TRUE(done);
  }

  SqliteStatement lookup;
  ASSERT_EQ(S_OK, connection->PrepareError(&lookup));
  ScopedStatementReset cursor(&lookup);
  // Parameters are numbered from 1, while the columns read above are numbered from 0.
  ASSERT_EQ(S_OK, lookup.BindArg(1, "0x80041001"));
  DbObjectErrorInfo row;
  ASSERT_EQ(S_OK, row.TryGetObjectFromCursor(&cursor));
  EXPECT_EQ(u"0x80041001", std::u16string(row.error_code()));
  EXPECT_EQ(1, row.error_type());
  EXPECT_EQ(u"Login failed", std::u16string(row.description()));
  EXPECT_EQ(u"The login to the cloud service failed. Check the service account and the user name.",
            std::u16string(row.details()));
  // The lookup matches one row. At the end of the rows the object is cleared, so values of the
  // previous row cannot be mistaken for a new one.
  EXPECT_EQ(S_FALSE, row.TryGetObjectFromCursor(&cursor));
  EXPECT_EQ(nullptr, row.error_code());

  SqliteStatement unknown;
  // An unknown view is reported while the statement is prepared, before any step.
  EXPECT_EQ(MakeHresult(0x80BE0001), connection->PrepareRunId(&unknown, "NoSuchView", 1));
  EXPECT_EQ(E_INVALIDARG, connection->Prepare(nullptr, "select 1"));
}

TEST_F(DbConnectionTest, RowsReadNullAsZeroAndFailOnOtherTypes) {
  CreateMaster();
  RefPtr<DbConnection> connection;
  ASSERT_EQ(S_OK, DbConnection::CreateInstance(u"", connection.Receive()));

  // NULL reads 0; columns beyond the row's width read as NULL.
  SqliteStatement narrow;
  ASSERT_EQ(S_OK, connection->Prepare(&narrow, "select 7, NULL, 9"));
  ScopedStatementReset narrow_cursor(&narrow);
  DbObjectMessageUser user;
  ASSERT_EQ(S_OK, user.TryGetObjectFromCursor(&narrow_cursor));
  EXPECT_EQ(7, user.column(0));
  EXPECT_EQ(0, user.column(1));
  EXPECT_EQ(9, user.column(2));
  EXPECT_EQ(0, user.column(12));

  SqliteStatement error_row;
  ASSERT_EQ(S_OK, connection->Prepare(&error_row, "select 4, NULL, 2"));
  ScopedStatementReset error_cursor(&error_row);
  DbObjectMessageError message_error;
  ASSERT_EQ(S_OK, message_error.TryGetObjectFromCursor(&error_cursor));
  EXPECT_EQ(4, message_error.id());
  // A NULL text in a fetched row reads as an empty string, unlike the null pointer that an error
  // row returns once its rows have run out.
  EXPECT_EQ(u"", std::u16string(message_error.error_code()));
  EXPECT_EQ(2, message_error.count());

  // A text where an integer belongs, and a real, fail the row.
  for (const char* sql : {"select 1, 'text'", "select 1.5"}) {
    SqliteStatement wrong;
    ASSERT_EQ(S_OK, connection->Prepare(&wrong, sql));
    ScopedStatementReset cursor(&wrong);
    EXPECT_EQ(MakeHresult(0x8004011B), user.TryGetObjectFromCursor(&cursor)) << sql;
  }
}

TEST_F(DbConnectionTest, ErrorMessagesComeFromTheErrorTable) {
  struct Case {
    HRESULT code;
    const char* text;
  };
  // The first two codes have texts of their own. The others fall back to the code as eight
  // lowercase hex digits, padded with zeros, so 1 becomes 0x00000001.
  const Case cases[] = {
      {E_ABORT, "The operation was cancelled."},
      {MakeHresult(0x80BE0005), "The migration database stayed busy. Another program or thread holds it."},
      {MakeHresult(0x8004ffff), "Unknown Error 0x8004ffff"},
      {MakeHresult(0x00000001), "Unknown Error 0x00000001"},
  };
  for (const Case& c : cases) {
    // The caller owns the returned text and has to release it with CoTaskMemFree.
    char16_t* text = MigrationDiagnosticsMessages::GetErrorMessage(c.code);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.text, Utf16ToUtf8(text));
    CoTaskMemFree(text);
  }
  // The lookup made sure the master database exists.
  EXPECT_TRUE(std::filesystem::exists(MasterPath()));
}

}  // namespace
