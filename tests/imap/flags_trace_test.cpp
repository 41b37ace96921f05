// The user-name list carries passwords: the trace of the flags hides them
// and the scrubbing of the command line removes the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utilities/commandlineflags/flags.h"
#include "imap_fixture.h"
#include "migration/engine/migration_main.h"
#include "migration/engine/migration_main_flags.h"

namespace {

using ImapFlagsTraceTest = ImapFixture;

// Sets the user-name flag directly, runs either the trace of all flags or the scrubbing of the
// arguments, and inspects what is left. The trace tests stop the trace and search the text of its
// files; the scrubbing test passes writable buffers of its own, so it can measure the same strings
// afterwards.
TEST_F(ImapFlagsTraceTest, TraceHidesTheTextAfterEachHash) {
  FLAGS_migration_usernames = u"ann#pa55-one,w9q:bob#second-77::carl";
  FindFlag(u"migration_usernames")->given = true;
  MigrationMain::TraceAllFlags();
  trace_.Stop();
  const std::string text = AllFileText();
  // Once a "#" has appeared, later pieces without a "#" are hidden too: "w9q" could be the tail of
  // a password that holds a comma, and "carl" the tail of one that holds colons.
  EXPECT_NE(text.find("\tmigration_usernames: ann#<hidden>,<hidden>:bob#<hidden>::<hidden>\r\n"), std::string::npos);
  for (const char* secret : {"pa55-one", "w9q", "second-77"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST_F(ImapFlagsTraceTest, NamesWithoutPasswordsAreShown) {
  FLAGS_migration_usernames = u"ann:bob";
  MigrationMain::TraceAllFlags();
  trace_.Stop();
  EXPECT_NE(AllFileText().find("\tmigration_usernames: ann:bob\r\n"), std::string::npos);
}

TEST_F(ImapFlagsTraceTest, ScrubbingRemovesTheListFromTheArguments) {
  std::string program = "mivex";
  std::string joined = "--migration_usernames=ann#secret-5150";
  std::string flag = "-migration_usernames";
  std::string separate = "bob#secret-6161";
  char* argv[] = {program.data(), joined.data(), flag.data(), separate.data(), nullptr};
  FLAGS_migration_usernames = u"bob#secret-6161";
  FindFlag(u"migration_usernames")->given = true;
  ScrubSecretArguments(4, argv);
  // The joined form keeps its name and "=" and loses the rest; in the separate form the whole next
  // argument is emptied.
  EXPECT_EQ(std::strlen(argv[1]), std::strlen("--migration_usernames="));
  EXPECT_EQ(std::strlen(argv[3]), 0u);
  // The flag keeps its value in memory of its own.
  EXPECT_EQ(std::u16string(FLAGS_migration_usernames), u"bob#secret-6161");
}

}  // namespace
