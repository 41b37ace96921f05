#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "migration_db_fixture.h"
#include "support/sqlite_query.h"

namespace {

constexpr int kCommittedRows = 3;
constexpr int kUncommittedRows = 2000;

// The child: commits a few rows, then writes far more than its page cache
// holds inside one transaction (so its pages reach the disk), reports on the
// pipe and waits to be killed.
[[noreturn]] void WriteUntilKilled(const char16_t* folder, int report_fd) {
  TestDb db;
  if (FAILED(db.InitDb(folder, u"crash@example.com"))) _exit(2);
  SqliteDatabase* connection = db.database();
  for (int i = 0; i < kCommittedRows; ++i) {
    if (FAILED(connection->Exec("INSERT INTO Items (name) VALUES ('committed')"))) _exit(3);
  }
  if (FAILED(connection->Exec("PRAGMA cache_size = 8"))) _exit(4);
  if (FAILED(db.StartTransaction())) _exit(5);
  SqliteStatement insert;
  if (FAILED(insert.PrepareQuery(connection, "INSERT INTO Items (name) VALUES (?)"))) _exit(6);
  const std::string filler(500, 'u');
  for (int i = 0; i < kUncommittedRows; ++i) {
    if (FAILED(insert.BindArg(1, filler.c_str())) || FAILED(insert.Exec()) || FAILED(insert.Reset())) _exit(7);
  }
  const char ready = 'r';
  if (write(report_fd, &ready, 1) != 1) _exit(8);
  for (;;) pause();
}

TEST_F(MigrationDbTest, KilledWriterLeavesTheLastCommittedRows) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    close(fds[0]);
    WriteUntilKilled(folder_.get(), fds[1]);
  }
  close(fds[1]);
  char ready = 0;
  const ssize_t got = read(fds[0], &ready, 1);
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(1, got) << "child exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));

  // The unfinished transaction reached the disk: the write-ahead log, which
  // the killed process could not checkpoint or delete.
  const std::string path = PathOf("crash@example.com");
  struct stat st;
  ASSERT_EQ(0, stat((path + "-wal").c_str(), &st));
  EXPECT_GT(st.st_size, 200 * 1024);

  TestDb db;
  ASSERT_EQ(S_OK, db.InitDb(folder_.get(), u"crash@example.com"));
  EXPECT_EQ(0, db.creates);  // found valid, not rebuilt
  EXPECT_EQ(kCommittedRows, QueryInt(db.database(), "SELECT count(*) FROM Items"));
  EXPECT_EQ(kCommittedRows, QueryInt(db.database(), "SELECT count(*) FROM Items WHERE name = 'committed'"));
  EXPECT_EQ("ok", QueryText(db.database(), "PRAGMA integrity_check"));
}

}  // namespace
