// The report pages in a real browser: the ten pages reached by following
// links from the run summary, the pages that show the sample's markup
// payloads, a screenshot of the summary, and the user list of a run of
// hundreds of users.
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dashery_harness.h"
#include "platform/code_page.h"
#include "sample_reports.h"
#include "support/rendered_page.h"

namespace {

const char kMain2[] = "Summary (Run Id 2) -> main.html?run_id=2";
const char kErrors2[] = "Errors -> error_list.html?run_id=2";

std::string Utf8(const char16_t* text) { return Utf16ToUtf8(text); }

class DasheryBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.WriteSample(SampleArguments()));
    ASSERT_TRUE(harness_.StartDashery(&server_, {"-port=0"}));
    port_ = harness_.WaitForServingPort(server_);
    ASSERT_NE(0, port_);
  }
  void TearDown() override { EXPECT_EQ(0, harness_.Stop(&server_)); }
  // The arguments of make_sample_reports.
  virtual std::vector<std::string> SampleArguments() const { return {}; }

  // The page as the browser holds it once loaded.
  std::unique_ptr<RenderedPage> Load(const std::string& link) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/" + link;
    auto page = std::make_unique<RenderedPage>(S_OK, harness_.BrowserDom(url));
    EXPECT_TRUE(page->parsed()) << url;
    return page;
  }
  // The first link whose text is the text, or whose target starts with it
  // when `prefix`.
  static std::string Link(const RenderedPage& page, const std::string& text, bool prefix = false) {
    for (size_t i = 1; i <= page.Count("//a"); ++i) {
      const std::string link = "(//a)[" + std::to_string(i) + "]";
      const std::string href = page.Text(link + "/@href");
      if (prefix ? href.rfind(text, 0) == 0 : page.Text(link) == text) return href;
    }
    ADD_FAILURE() << "no link " << text << " on " << page.Title();
    return "none";
  }
  // The page's first-column cells of the bordered tables.
  static std::set<std::string> FirstColumn(const RenderedPage& page) {
    const std::vector<std::string> cells = page.Texts("//table[@border='1']/tbody/tr/td[1]");
    return {cells.begin(), cells.end()};
  }
  static void ExpectNoActiveMarkup(const RenderedPage& page) {
    EXPECT_EQ(0u, page.Count("//img"));
    EXPECT_EQ(0u, page.Count("//script"));
    EXPECT_EQ(0u, page.Count("//@onerror"));
    EXPECT_NE("x", page.Title());
    EXPECT_NE("pwned", page.Title());
  }

  DasheryHarness harness_;
  ChildProcess server_;
  int port_ = 0;
};

TEST_F(DasheryBrowserTest, TheTenPagesFollowFromTheRunSummary) {
  const std::string bob = "bob@example.com";
  const auto main = Load("main.html?run_id=2");
  EXPECT_EQ("Summary View for Migration Run Id 2", main->Title());
  EXPECT_TRUE(main->Breadcrumb().empty());

  // The main flow: users, a user, a folder, an item.
  const std::string users_link = Link(*main, "user_list.html?run_id=2&show=all", true);
  EXPECT_EQ("user_list.html?run_id=2&show=all", users_link);
  const auto users = Load(users_link);
  EXPECT_EQ("Users List for Migration Run Id 2", users->Title());
  EXPECT_EQ((std::vector<std::string>{kMain2, "Users"}), users->Breadcrumb());
  EXPECT_EQ((std::set<std::string>{bob, "o'brien@example.com", Utf8(kSampleQueryUser), Utf8(kSamplePathUser),
                                   "carol@example.com", Utf8(kSampleMarkupUser)}),
            FirstColumn(*users));
  EXPECT_EQ("user_summary.html?run_id=2&show=all&user_id=50%25off%26show%3Dall%23x%40example.com",
            Link(*users, Utf8(kSampleQueryUser)));

  const auto summary = Load(Link(*users, bob));
  EXPECT_EQ(bob + " Migration Summary for Run Id 2", summary->Title());
  EXPECT_EQ((std::vector<std::string>{kMain2, "Users -> user_list.html?run_id=2&show=all", bob}),
            summary->Breadcrumb());
  const std::string inbox_link = Link(*summary, "Inbox");
  const auto folder = Load(inbox_link);
  EXPECT_EQ("Folder Details for " + bob, folder->Title());
  const std::vector<std::string> folder_crumbs = folder->Breadcrumb();
  ASSERT_EQ(4u, folder_crumbs.size());
  EXPECT_EQ(bob + " -> user_summary.html?run_id=2&show=all&user_id=bob%40example.com", folder_crumbs[2]);
  EXPECT_LT(0u, folder->Count("//table[@border='1']/tbody/tr/td/a[normalize-space()='Holiday pictures']"));

  const auto item = Load(Link(*folder, "Holiday pictures"));
  const std::vector<std::string> item_crumbs = item->Breadcrumb();
  ASSERT_EQ(5u, item_crumbs.size());
  EXPECT_EQ("Subject: Holiday pictures", item_crumbs[4]);
  EXPECT_EQ(" -> " + inbox_link, item_crumbs[3].substr(item_crumbs[3].find(" -> ")));

  // The error flow: errors, an error's users, a user, a folder, an item.
  const auto errors = Load(Link(*main, "error_list.html?run_id=2", true));
  EXPECT_EQ("Error list for Migration Run Id 2", errors->Title());
  EXPECT_EQ((std::vector<std::string>{kMain2, "Errors"}), errors->Breadcrumb());
  EXPECT_LT(0u, errors->Count("//table[@border='1']/tbody/tr/td[normalize-space()='0x8004106a']"));

  const auto error_users = Load(Link(*errors, "error_user_list.html?run_id=2&error_id=0x8004106a", true));
  EXPECT_EQ("Users failed with error 0x8004106a during Migration Run Id 2", error_users->Title());
  EXPECT_EQ((std::vector<std::string>{kMain2, kErrors2, "0x8004106a"}), error_users->Breadcrumb());

  const auto error_user = Load(Link(*error_users, bob));
  EXPECT_EQ(bob + " Migration Summary for Run Id 2", error_user->Title());
  EXPECT_EQ((std::vector<std::string>{kMain2, kErrors2,
                                      "0x8004106a -> error_user_list.html?run_id=2&error_id=0x8004106a", bob}),
            error_user->Breadcrumb());

  const auto error_folder = Load(Link(*error_user, "error_folder_details.html?", true));
  EXPECT_EQ("Folder Details for " + bob, error_folder->Title());
  EXPECT_EQ(5u, error_folder->Breadcrumb().size());

  const auto error_item = Load(Link(*error_folder, "error_message_deatils.html?", true));
  const std::vector<std::string> error_item_crumbs = error_item->Breadcrumb();
  ASSERT_EQ(6u, error_item_crumbs.size());
  EXPECT_EQ(0u, error_item_crumbs[5].rfind("Subject: ", 0)) << error_item_crumbs[5];

  for (const RenderedPage* page : {main.get(), users.get(), summary.get(), folder.get(), item.get(), errors.get(),
                                   error_users.get(), error_user.get(), error_folder.get(), error_item.get()}) {
    SCOPED_TRACE(page->Title());
    EXPECT_NE("Invalid Page", page->Title());
    EXPECT_NE("Invalid Parameters", page->Title());
    ExpectNoActiveMarkup(*page);
  }
}

// Every user of the users list, and every folder of a user's summary, is a
// link (failed or not) that the browser follows to its page; the folder's
// breadcrumb names the folder.
TEST_F(DasheryBrowserTest, EveryUserAndFolderIsALinkToItsPage) {
  const auto users = Load("user_list.html?run_id=2&show=all");
  const std::set<std::string> names = FirstColumn(*users);
  ASSERT_EQ(6u, names.size());
  EXPECT_EQ(names.size(), users->Count("//table[@border='1']/tbody/tr/td[1]/a"));
  const auto carol = Load(Link(*users, "carol@example.com"));
  EXPECT_EQ("carol@example.com Migration Summary for Run Id 2", carol->Title());
  const auto bob = Load(Link(*users, "bob@example.com"));
  const std::set<std::string> folders = FirstColumn(*bob);
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.size(), bob->Count("//table[@border='1']/tbody/tr/td[1]/a"));
  // A folder that passed ("Sent Items") opens as well as a failed one.
  const auto sent = Load(Link(*bob, "Sent Items"));
  EXPECT_EQ("Folder Details for bob@example.com", sent->Title());
  ASSERT_FALSE(sent->Breadcrumb().empty());
  EXPECT_EQ("Folder: Sent Items", sent->Breadcrumb().back());
  for (const RenderedPage* page : {users.get(), carol.get(), bob.get(), sent.get()}) {
    EXPECT_NE("Invalid Parameters", page->Title());
    ExpectNoActiveMarkup(*page);
  }
}

TEST_F(DasheryBrowserTest, PayloadsAreShownAsTextOnly) {
  const std::string markup_user = Utf8(kSampleMarkupUser);
  const std::string payload = Utf8(kSampleItemPayload);
  const auto users = Load("user_list.html?run_id=2&show=fail");
  const auto user = Load(Link(*users, markup_user));
  EXPECT_EQ(markup_user + " Migration Summary for Run Id 2", user->Title());
  EXPECT_EQ(markup_user, user->Breadcrumb().back());

  const auto folder = Load(Link(*user, "Inbox"));
  EXPECT_EQ("Folder Details for " + markup_user, folder->Title());

  const auto bob = Load("user_summary.html?run_id=2&show=fail&user_id=bob%40example.com");
  const auto calendar = Load(Link(*bob, "Calendar"));
  const auto item = Load(Link(*calendar, payload));
  EXPECT_EQ("Subject: " + payload, item->Breadcrumb().back());

  for (const RenderedPage* page : {users.get(), user.get(), folder.get(), calendar.get(), item.get()}) {
    SCOPED_TRACE(page->Title());
    ExpectNoActiveMarkup(*page);
  }
}

TEST_F(DasheryBrowserTest, TheSummaryScreenshotIsAPng) {
  const std::string png = harness_.temp().File("main.png");
  ASSERT_TRUE(harness_.BrowserScreenshot("http://127.0.0.1:" + std::to_string(port_) + "/main.html?run_id=2", png));
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), bytes.substr(0, 8));
}

constexpr int kCrowd = 300;

class DasheryCrowdBrowserTest : public DasheryBrowserTest {
 protected:
  std::vector<std::string> SampleArguments() const override { return {"--crowd=" + std::to_string(kCrowd)}; }
};

// The user list of a run of hundreds of users, as the browser holds it once
// loaded: one row per user, each row whole.
TEST_F(DasheryCrowdBrowserTest, EveryUserOfALargeRunIsARowOfTheUserList) {
  const auto users = Load("user_list.html?run_id=3&show=all");
  EXPECT_EQ("Users List for Migration Run Id 3", users->Title());
  const std::string table = "//table[@border='1']";
  ASSERT_EQ(1u, users->Count(table));
  EXPECT_EQ(12u, users->Count(table + "/thead/tr/th"));

  const std::string rows = table + "/tbody/tr";
  ASSERT_EQ(static_cast<size_t>(kCrowd), users->Count(rows));
  EXPECT_EQ(12u * kCrowd, users->Count(rows + "/td"));
  EXPECT_EQ(0u, users->Count(rows + "[count(td) != 12]"));
  std::set<std::string> expected;
  for (int i = 1; i <= kCrowd; ++i) expected.insert(Utf16ToUtf8(SampleCrowdUser(i)));
  const std::vector<std::string> names = users->Texts(rows + "/td[1]/a");
  EXPECT_EQ(static_cast<size_t>(kCrowd), names.size());
  EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
  // Every tenth user failed: its error cell links to the error list.
  EXPECT_EQ(static_cast<size_t>(kCrowd / 10), users->Count(rows + "/td[3]/font[@color='red']/a[normalize-space()='0x80041066']"));
  EXPECT_EQ(static_cast<size_t>(kCrowd - kCrowd / 10), users->Count(rows + "/td[2][normalize-space()='Migration succeeded']"));
  // The cells' one rule stands once in the head, not on every cell.
  EXPECT_EQ("td{white-space:nowrap}", users->Text("/html/head/style"));
  EXPECT_EQ(0u, users->Count(rows + "/td[@style or @nowrap]"));
  ExpectNoActiveMarkup(*users);
}

}  // namespace

namespace {

class DasheryRetriedBrowserTest : public DasheryBrowserTest {
 protected:
  std::vector<std::string> SampleArguments() const override { return {"--retried"}; }
};

// A user killed twice and finished by the last run: over all runs the
// killed runs' errors are history, listed last and named so, and the
// summary's number of errors counts only the errors that still stand.
TEST_F(DasheryRetriedBrowserTest, TheErrorsALaterSuccessLeftBehindAreHistory) {
  const auto errors = Load("error_list.html?run_id=0");
  const std::vector<std::string> headings = errors->Texts("//h4");
  ASSERT_FALSE(headings.empty());
  EXPECT_EQ("Earlier Errors (history: their users succeeded in a later run)", headings.back());
  const size_t tables = errors->Count("//table[@border='1']");
  ASSERT_EQ(headings.size(), tables);
  const std::string last = "(//table[@border='1'])[" + std::to_string(tables) + "]/tbody/tr";
  EXPECT_EQ("Run interrupted", errors->Text(last + "[normalize-space(td[1])='0x80040123']/td[3]"));
  int64_t current = 0;
  for (size_t table = 1; table < tables; ++table) {
    const std::string rows = "(//table[@border='1'])[" + std::to_string(table) + "]/tbody/tr[td]";
    EXPECT_EQ(0u, errors->Count(rows + "[normalize-space(td[1])='0x80040123']")) << headings[table - 1];
    for (size_t row = 1; row <= errors->Count(rows); ++row) {
      const std::string cells = "(" + rows + ")[" + std::to_string(row) + "]/td";
      // A run's row counts once; a user or message row by its users or items.
      current += headings[table - 1] == "Run Level Errors"    ? 1
                 : headings[table - 1] == "User Level Errors" ? std::stoll(errors->Text(cells + "[5]"))
                                                              : std::stoll(errors->Text(cells + "[6]"));
    }
  }
  const auto main = Load("main.html?run_id=0");
  EXPECT_EQ(std::to_string(current), main->Text("//li[starts-with(., 'Total Errors :')]/a"));
}

}  // namespace
