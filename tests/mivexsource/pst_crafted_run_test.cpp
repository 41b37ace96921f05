// Console runs of PST users whose files were made to break a reader or
// test one: in a run of three, the other two migrate while the broken one
// fails alone and cleanly (its store, or its one message, with the cause),
// and the run ends without a signal; an ANSI store's text goes up in the
// code page its message names.
#include <gtest/gtest.h>

#include <cstring>

#include "mapi/mime/gmime_holders.h"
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
  // The cause in words that ends the failure's line in the output log.
  const char* cause;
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
  // What failed (the file, or its folder) is named once with its cause; the
  // user's own failure line repeats the cause for the user as a whole.
  int named = 0;
  const std::string ending = std::string(": ") + c.cause + ".\r\n";
  for (const std::string& line : output_.shown()) {
    named += line.rfind("Failure: ", 0) == 0 && line.rfind("Failure: user=", 0) != 0 &&
             line.find("mallory") != std::string::npos &&
             line.size() > ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
  }
  EXPECT_EQ(1, named) << c.cause;
  if (c.store_fails) {
    EXPECT_NE(5, UserRow("mallory", "MigrationStatus"));
  } else {
    EXPECT_EQ(1, UserRow("mallory", "EmailFailCount"));
  }
}

// An ANSI store whose message names code page 1251 goes up with its
// Russian subject and body.
TEST_F(PstCraftedRunTest, AnAnsiStoreUploadsItsTextInItsCodePage) {
  CopyPst("crafted/cp1251.pst", "ivan/cp1251.pst");
  Users(u"ivan");
  ASSERT_TRUE(MigrationMain::RunConsoleMigration());
  const std::vector<fake_cloud::StoredMessage> stored = cloud_.Messages(Address("ivan"));
  ASSERT_EQ(1u, stored.size());
  EnsureGMimeInitialized();
  GObjectHolder<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(stored[0].bytes.data(), stored[0].bytes.size()));
  GObjectHolder<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectHolder<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  ASSERT_TRUE(message);
  const char* subject = g_mime_message_get_subject(message.get());
  EXPECT_STREQ("Привет, мир", subject);
  GMimeObject* body = g_mime_message_get_body(message.get());
  ASSERT_TRUE(body != nullptr && GMIME_IS_TEXT_PART(body));
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
  ASSERT_NE(nullptr, text);
  EXPECT_NE(nullptr, std::strstr(text, "Текст письма")) << text;
  g_free(text);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, PstCraftedRunTest,
    testing::Values(
        // The store's own values are a heap tree whose branch names itself.
        // It is reported as a damaged PST; the trace keeps the reader's code.
        CraftedCase{"bomb8.pst", "Failure: While migrating store=mallory:bomb8 to Vorlix user=mallory@corp.example Error: 80040122",
                    "8004011b", true, "the PST file is damaged"},
        // Its one message embeds itself: that message is not fetched, and
        // the folder's failure names the cause.
        CraftedCase{"embed-loop-1.pst", "Failure: Migrating 1 / 1 messages from folder Inbox for store=mallory:embed-loop-1",
                    "(Error:80040124)", false,
                    "its embedded messages loop or nest deeper than the limit, or its parts claim more bytes than its "
                    "file holds"}),
    [](const testing::TestParamInfo<CraftedCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
}  // namespace exchange_test
