// What each page shows of the sample runs: the run summary, the user lists,
// the users of an error, the folder and item pages, and the parameters each
// page insists on.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "migration_db/migration_db.h"
#include "report_pages_fixture.h"
#include "support/sqlite_query.h"
#include "utilities/core/co_task_mem_string.h"

namespace {


// A page and the users its table lists, one row each.
struct UserRowsCase {
  const char* link;
  // An empty set means that the table has no rows. Being a set, it says nothing of their order.
  std::set<std::string> users;
};

TEST_F(ReportPagesTest, TheRunSummaryShowsTheRunsTotalsAndItsFailure) {
  const auto second = Render("main.html?run_id=2");
  ASSERT_EQ(S_OK, second->result());
  EXPECT_EQ("Select Migration Run ID :", second->Text("//form/text()[normalize-space()!='']"));
  EXPECT_EQ("run_id", second->Text("//form/select/@name"));
  // Choosing a run opens its summary at once: the value of the chosen option, such as 2, is
  // appended and gives main.html?run_id=2.
  EXPECT_EQ("location.href='main.html?run_id='+this.options[this.selectedIndex].value",
            second->Text("//form/select/@onchange"));
  EXPECT_EQ((std::vector<std::string>{"Sample run 1", "Sample run 2", "Aggregate"}), second->Texts("//option"));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "0"}), second->Texts("//option/@value"));
  // The run ended with a failure: its code links to the run's errors.
  EXPECT_EQ("Failed with 0x80070005", second->Text("//font[@color='red']"));
  EXPECT_EQ("error_list.html?run_id=2", second->Text("//font[@color='red']/a/@href"));
  EXPECT_EQ("user_list.html?run_id=2&show=all", LinkNamed(*second, "6"));
  // The count is looked up through its line's label, since a bare number might also be the text of
  // another link.
  EXPECT_EQ("user_list.html?run_id=2&show=fail", second->Text("//li[starts-with(., 'Failed Users :')]/a/@href"));
  EXPECT_EQ("4", second->Text("//li[starts-with(., 'Failed Users :')]/a"));
  EXPECT_EQ("error_list.html?run_id=2", second->Text("//li[starts-with(., 'Total Errors :')]/a/@href"));
  // The layout table: no border, the full width, three rows of four cells.
  EXPECT_EQ(1u, second->Count("/html/body/table[not(@border)][@width='100%']"));
  EXPECT_EQ(12u, second->Count("/html/body/table/tbody/tr/td"));
  EXPECT_EQ(0u, second->Count("/html/body/table/tbody/tr[3]/td[position()>1]/*"));

  const auto first = Render("main.html?run_id=1");
  ASSERT_EQ(S_OK, first->result());
  EXPECT_EQ(0u, first->Count("//font"));
  EXPECT_EQ(0u, first->Count("/html/body/table/tbody/tr[1]/td[2]/*"));
  // 100 mails in 8 seconds.
  EXPECT_EQ((std::vector<std::string>{"Total Mail Messages Migrated: 100", "Failed Messages : 0",
                                      "Rate : 750 mails / min"}),
            first->Texts("/html/body/table/tbody/tr[2]/td[2]/ul/li"));
  // Kinds of item that the run did not migrate are still listed, with zeros.
  EXPECT_EQ((std::vector<std::string>{"Total Calendar Entries Migrated : 0", "Failed Entries : 0"}),
            first->Texts("/html/body/table/tbody/tr[2]/td[3]/ul/li"));
  EXPECT_EQ((std::vector<std::string>{"Total Contacts Migrated : 0", "Failed Contacts : 0"}),
            first->Texts("/html/body/table/tbody/tr[2]/td[4]/ul/li"));
}

TEST_F(ReportPagesTest, TheUserListHasOneRowPerShownUser) {
  const std::set<std::string> everybody = {Utf8(kSampleBob),        Utf8(kSampleObrien),     Utf8(kSampleQueryUser),
                                           Utf8(kSamplePathUser),   Utf8(kSampleMarkupUser), Utf8(kSampleFailedUser)};
  const std::set<std::string> failing = {Utf8(kSampleBob), Utf8(kSampleQueryUser), Utf8(kSampleMarkupUser),
                                         Utf8(kSampleFailedUser)};
  // show=error stands for values other than 'all' and 'fail': it lists the same users as 'fail'.
  // The last case expects a page with an empty table, not a failure.
  const UserRowsCase cases[] = {
      {"user_list.html?run_id=2&show=all", everybody},
      {"user_list.html?run_id=2&show=fail", failing},
      {"user_list.html?run_id=2&show=error", failing},
      {"user_list.html?run_id=1&show=all", {Utf8(kSampleAlice)}},
      {"user_list.html?run_id=1&show=fail", {}},
  };
  for (const UserRowsCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto page = ExpectUserRows(c.link, c.users);
    EXPECT_EQ(
        "'Total Mails to Migrate' is sum of mails successfully migrated, mails which temporarily or permanently "
        "failed migration and mails which could not be processed.",
        page->Text("/html/body/li"));
    // The run's details come first, then the note, then the table.
    EXPECT_EQ((std::vector<std::string>{"ul", "li", "table"}), page->Names("/html/body/*[position()>1]"));
  }
}

// A user's page states the totals its folder table adds up to (for a run
// and over every run), whatever the master database's roll-up counted.
TEST_F(ReportPagesTest, TheUserTotalsAreThoseOfItsFolderTable) {
  // The roll-up counted items once per run that tried them (as reruns after
  // kills do): the page keeps to what its folder table shows.
  {
    // The block limits the life of this database handle to the update; the page is rendered after
    // it is given up.
    CoTaskMemStringW databases;
    ASSERT_EQ(S_OK, MigrationDb::GetMigrationDbPath(databases.Receive()));
    RefPtr<SqliteDatabase> master = OpenTestDatabase(Utf16ToUtf8(databases.get()) + "/migration_db.db");
    ASSERT_TRUE(master);
    // The planted counts agree with one another, 400 + 16 = 416, so a page that took its totals
    // from this table would look plausible. It takes the comparison with the folder rows below to
    // tell.
    ASSERT_EQ(S_OK, master->Exec("UPDATE MigrationUsers SET EmailTotalCount = 416, EmailSuccessCount = 400, "
                                 "EmailFailCount = 16 WHERE Username = 'bob@example.com'"));
  }
  for (const std::string run : {"2", "0"}) {
    SCOPED_TRACE(run);
    const auto page = Render("user_summary.html?run_id=" + run + "&show=all&user_id=bob%40example.com");
    ASSERT_EQ(S_OK, page->result());
    int64_t folder_total = 0;
    int64_t folder_failed = 0;
    // XPath positions start at 1. The condition [td] leaves out rows that have no td cells, such
    // as a heading row made of th.
    for (size_t row = 1; row <= page->Count("//table[@border='1']/tbody/tr[td]"); ++row) {
      // The parentheses make the position count over the whole result; without them [2] would mean
      // the second such row within each tbody.
      const std::string cells = "(//table[@border='1']/tbody/tr[td])[" + std::to_string(row) + "]/td";
      // Cell 2 is the folder's kind. Calendar and contact folders share the table but do not
      // belong in the email totals.
      if (page->Text(cells + "[2]") != "EMail") continue;
      // Cell 4 holds the folder's total and cell 6 its failures. Two mail folders of 3 and 2
      // messages would add up to 5.
      folder_total += std::stoll(page->Text(cells + "[4]"));
      folder_failed += std::stoll(page->Text(cells + "[6]"));
    }
    // If no row were recognised as mail, both sums would be 0 and a page showing zeros would pass.
    EXPECT_LT(0, folder_total);
    EXPECT_EQ("Total Email Messages : " + std::to_string(folder_total),
              page->Text("//ul/li[starts-with(normalize-space(.), 'Total Email Messages')]"));
    EXPECT_EQ("Failed Email Messages : " + std::to_string(folder_failed),
              page->Text("//ul/li[starts-with(normalize-space(.), 'Failed Email Messages')]"));
  }
}

TEST_F(ReportPagesTest, TheUsersOfAnErrorAreExactlyThoseThatFailedWithIt) {
  // Run id 0 looks across the runs. An error that the run does not have, or a code that is
  // unknown, gives a page without user rows rather than a failure.
  const UserRowsCase cases[] = {
      {"error_user_list.html?run_id=2&error_id=0x8004106a", {Utf8(kSampleBob)}},
      {"error_user_list.html?run_id=2&error_id=0x80041066",
       {Utf8(kSampleBob), Utf8(kSampleQueryUser), Utf8(kSampleMarkupUser)}},
      {"error_user_list.html?run_id=2&error_id=0x80041007", {Utf8(kSampleFailedUser)}},
      {"error_user_list.html?run_id=0&error_id=0x800410c9", {Utf8(kSampleBob)}},
      {"error_user_list.html?run_id=1&error_id=0x8004106a", {}},
      {"error_user_list.html?run_id=2&error_id=0x12345678", {}},
  };
  for (const UserRowsCase& c : cases) {
    SCOPED_TRACE(c.link);
    ExpectUserRows(c.link, c.users);
  }
  // A known item error shows its details above the users.
  const auto known = Render("error_user_list.html?run_id=2&error_id=0x8004106a");
  EXPECT_EQ(1u, known->Count("/html/body/ul"));
  EXPECT_EQ(1u, known->Count("/html/body/ul/li[contains(., 'Server errors')]"));
  const auto unknown = Render("error_user_list.html?run_id=2&error_id=0x12345678");
  // No details are known for this code, so the list above the table is left out altogether.
  EXPECT_EQ(0u, unknown->Count("/html/body/ul"));
}

// The lists of users, which run to a row per user of the run, carry one
// rule in their head that keeps every cell on one line; the other pages keep
// the document's head as it is, and no page writes it on each cell.
TEST_F(ReportPagesTest, OnlyTheUserListsKeepTheirCellsOnOneLine) {
  const struct {
    const char* link;
    bool styled;
  } cases[] = {
      {"user_list.html?run_id=2&show=all", true},
      {"user_list.html?run_id=0&show=fail", true},
      {"error_user_list.html?run_id=2&error_id=0x80041066", true},
      {"main.html?run_id=2", false},
      {"user_summary.html?run_id=2&show=all&user_id=bob%40example.com", false},
      {"error_list.html?run_id=2", false},
      {"user_list.html?run_id=2", false},  // the "Invalid Parameters" page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto page = Render(c.link);
    // The result is not compared with S_OK because one of the cases is the Invalid Parameters
    // page, which the item page test below gets with S_FALSE. A page that parses is enough to look
    // at the head.
    ASSERT_TRUE(page->parsed());
    const std::vector<std::string> head = {"meta", "title"};
    std::vector<std::string> styled_head = head;
    styled_head.push_back("style");
    EXPECT_EQ(c.styled ? styled_head : head, page->Names("/html/head/*"));
    // Text returns a marker when nothing matches, so a head without a rule is told apart from one
    // with an empty rule.
    EXPECT_EQ(c.styled ? "td{white-space:nowrap}" : "<none>", page->Text("/html/head/style"));
    EXPECT_EQ(0u, page->Count("//td[@style or @nowrap]"));
  }
}

TEST_F(ReportPagesTest, TheErrorListHasASectionPerLevel) {
  const auto page = Render("error_list.html?run_id=2");
  ASSERT_EQ(S_OK, page->result());
  EXPECT_EQ((std::vector<std::string>{"Run Level Errors", "User Level Errors", "Message Level Errors"}),
            page->Texts("/html/body/h4"));
  EXPECT_EQ(3u, page->Count("/html/body/table[@border='1'][@width='100%']"));
  // The first run ended well: only the item-level heading, over an empty table.
  const auto first = Render("error_list.html?run_id=1");
  ASSERT_EQ(S_OK, first->result());
  EXPECT_EQ((std::vector<std::string>{"Message Level Errors"}), first->Texts("/html/body/h4"));
  EXPECT_EQ(0u, first->Count("/html/body/table[@border='1']/tbody/tr"));
}

TEST_F(ReportPagesTest, TheFolderPageListsItsItemsOnlyForItemFolderTypes) {
  // folder_type is left open so that the same folder can be asked for with different types.
  const std::string base = "folder_details.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1";
  const auto mail = Render(base + "&folder_type=0");
  ASSERT_EQ(S_OK, mail->result());
  EXPECT_EQ((std::vector<std::string>{"ul", "table"}), mail->Names("/html/body/*[position()>1]"));
  EXPECT_EQ(1u, mail->Count("/html/body/table[@border='1'][@width='100%']"));
  EXPECT_EQ((std::vector<std::string>{"From", "To", "Subject", "Date", "Error Code", "Severity"}),
            mail->Texts("/html/body/table[@border='1']/thead/tr/th"));
  // Cell 3 is the subject. Sets are compared, so the order of the items is left open; the
  // payload's markup must come back unchanged as text.
  EXPECT_EQ((std::set<std::string>{Utf8(kSampleItemPayload), "Holiday pictures"}),
            TextSet(mail->Texts("/html/body/table[@border='1']/tbody/tr/td[3]")));

  // Type 7 is accepted but has no items to list: the folder's details appear and the table is left
  // out.
  const auto other = Render(base + "&folder_type=7");
  ASSERT_EQ(S_OK, other->result());
  EXPECT_EQ((std::vector<std::string>{"ul"}), other->Names("/html/body/*[position()>1]"));
  EXPECT_EQ(0u, other->Count("//table[@border='1']"));

  // A folder the user does not have is a failure, not a page.
  const auto missing = Render("folder_details.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=99&"
                              "folder_type=0");
  // The parameters are well formed here, so this is not the Invalid Parameters page: the lookup
  // fails, and there is no HTML.
  EXPECT_EQ(E_INVALIDARG, missing->result());
  EXPECT_TRUE(missing->html().empty());
}

TEST_F(ReportPagesTest, AnItemPageShowsItsTextsInReadOnlyTextAreas) {
  const auto folder = Render("folder_details.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1&"
                             "folder_type=0");
  // The link comes from the folder's own table, so the test follows the path a reader takes and
  // needs no message id.
  const std::string link = LinkNamed(*folder, Utf8(kSampleItemPayload));
  ASSERT_FALSE(link.empty());
  const auto item = Render(link);
  ASSERT_EQ(S_OK, item->result());
  EXPECT_EQ("Message Details", item->Title());
  EXPECT_EQ(2u, item->Count("/html/body/table[@border='1'][not(@width)]"));
  EXPECT_EQ((std::vector<std::string>{"Error Message", "Error Description", "Request", "Response"}),
            item->Texts("/html/body/table[@border='1']/thead/tr/th"));
  EXPECT_EQ(4u, item->Count("//textarea[@rows='15'][@cols='60'][@readonly='readonly']"));
  // Both counts are 4, so no text area lacks the size or the read-only attribute checked above.
  EXPECT_EQ(4u, item->Count("//textarea"));
  EXPECT_EQ((std::vector<std::string>{"The server kept failing after all retries. A later run may succeed.",
                                      "The server answered 503 three times.", "POST /upload",
                                      "HTTP/1.1 503 Service Unavailable"}),
            item->Texts("/html/body/table[@border='1']/tbody/tr/td/textarea"));

  // Without its own failure text an item shows the error's description.
  const auto other = Render(LinkNamed(*folder, "Holiday pictures"));
  ASSERT_EQ(S_OK, other->result());
  const std::vector<std::string> texts = other->Texts("//textarea");
  ASSERT_EQ(4u, texts.size());
  EXPECT_FALSE(texts[1].empty());
  EXPECT_NE("The server answered 503 three times.", texts[1]);
}

TEST_F(ReportPagesTest, AnItemPageOfAFolderTypeWithoutItemsFails) {
  const std::string link =
      "message_deatils.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1&folder_type=3&message_id=3";
  const auto page = Render(link);
  // Unlike the folder page, which shows type 7 without a list, the item page has nothing to show
  // for such a type and fails. The trace names the type.
  EXPECT_EQ(E_INVALIDARG, page->result());
  EXPECT_TRUE(page->html().empty());
  EXPECT_EQ(1u, TraceCount("Unexpected folder type : 3"));
  // An item that is not there fails the same way.
  const auto missing = Render(
      "message_deatils.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=1&folder_type=0&message_id=999");
  EXPECT_EQ(E_INVALIDARG, missing->result());
  EXPECT_TRUE(missing->html().empty());
}

TEST_F(ReportPagesTest, AnItemPageNeedsEveryParameterOfItsFlow) {
  const std::vector<std::pair<std::string, std::string>> parameters = {
      {"run_id", "2"},     {"show", "fail"},       {"user_id", "bob%40example.com"},
      {"folder_id", "1"}, {"folder_type", "0"}, {"message_id", "3"}};
  // Joins the parameters except the named one; a name that is not in the list leaves the link
  // complete. The link ends in &, which the page accepts.
  auto link_without = [&](const std::string& left_out) {
    std::string link = "message_deatils.html?";
    for (const auto& [name, value] : parameters) {
      if (name != left_out) link += name + "=" + value + "&";
    }
    return link;
  };
  // The complete link has to work first; otherwise a failure below could not be put down to the
  // one parameter left out.
  const auto complete = Render(link_without(""));
  EXPECT_EQ(S_OK, complete->result());
  EXPECT_EQ("Message Details", complete->Title());
  for (const auto& parameter : parameters) {
    SCOPED_TRACE(parameter.first);
    const auto page = Render(link_without(parameter.first));
    // A missing parameter gives S_FALSE together with a page to show, whereas a folder or item
    // that is not found gives E_INVALIDARG and no HTML.
    EXPECT_EQ(S_FALSE, page->result());
    EXPECT_EQ("Invalid Parameters", page->Title());
  }
}

TEST_F(ReportPagesTest, BothFolderParameterFaultsAreTraced) {
  // folder_id=0 is out of range and folder_type is absent. Both are traced, so the check goes on
  // after the first fault it finds.
  const auto page = Render("folder_details.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=0");
  EXPECT_EQ(S_FALSE, page->result());
  EXPECT_EQ(1u, TraceCount("Invalid parameter : folder_id"));
  EXPECT_EQ(1u, TraceCount("Invalid parameter : folder_type"));
  const auto one = Render("folder_details.html?run_id=2&show=fail&user_id=bob%40example.com&folder_id=-4&"
                          "folder_type=1");
  EXPECT_EQ(S_FALSE, one->result());
  // The trace adds up over the test: 1 from the first page and 1 from folder_id=-4 make 2.
  // folder_type=1 is valid, so its count stays at 1.
  EXPECT_EQ(2u, TraceCount("Invalid parameter : folder_id"));
  EXPECT_EQ(1u, TraceCount("Invalid parameter : folder_type"));
}

}  // namespace
