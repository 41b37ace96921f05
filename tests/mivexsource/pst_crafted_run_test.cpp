// A console run of three PST users, one of whose files is made to break a
// reader: the other two migrate, the broken one fails alone and cleanly
// (its store, or its one message, with the cause), and the run ends without
// a signal.
#include <gtest/gtest.h>

#include "mivexsource/mivex_run_fixture.h"

namespace exchange_test {
namespace {

constexpr size_t kOutlookMails = 14;

struct CraftedCase {
  const char* file;
  // The output message that reports the failure, and a trace line that
  // carries its cause.
  const char* output;
  const char* trace;
  // Whether the store fails as a whole (else one message of it).
  bool store_fails;
};

class PstCraftedRunTest : public MivexRunTest, public testing::WithParamInterface<CraftedCase> {};

TEST_P(PstCraftedRunTest, OnlyTheCraftedUserFails) {
  const CraftedCase& c = GetParam();
  CopyPst("outlook-mail.pst", "alice/outlook-mail.pst");
  CopyPst(std::string("crafted/") + c.file, std::string("mallory/") + c.file);
  CopyPst("outlook-mail.pst", "carol/outlook-mail.pst");
  Users(u"alice,mallory,carol");
  MigrationMain::RunConsoleMigration();
  for (const std::string user : {"alice", "carol"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(kOutlookMails, Stored(user));
    EXPECT_EQ(5, UserRow(user, "MigrationStatus"));
    EXPECT_EQ(static_cast<int32_t>(kOutlookMails), UserRow(user, "EmailSuccessCount"));
  }
  EXPECT_EQ(0u, Stored("mallory"));
  EXPECT_EQ(1, MessageCount(c.output));
  EXPECT_GE(TraceCount(c.trace), 1u);
  if (c.store_fails) {
    EXPECT_NE(5, UserRow("mallory", "MigrationStatus"));
  } else {
    EXPECT_EQ(1, UserRow("mallory", "EmailFailCount"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, PstCraftedRunTest,
    testing::Values(
        // The store's own values are a heap tree whose branch names itself.
        CraftedCase{"bomb8.pst", "Failure: While migrating store=mallory:bomb8 to Vorlix user=mallory@corp.example Error: 8004011b",
                    "8004011b", true},
        // Its one message embeds itself: that message is not fetched.
        CraftedCase{"embed-loop-1.pst", "Failure: Migrating 1 / 1 messages from folder Inbox for store=mallory:embed-loop-1",
                    "80040117", false}),
    [](const testing::TestParamInfo<CraftedCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
}  // namespace exchange_test
