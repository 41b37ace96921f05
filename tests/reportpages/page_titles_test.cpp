// The title, the result and the breadcrumb row of each page for the edge
// cases of its parameters, on the sample runs.
#include <string>
#include <vector>

#include "report_pages_fixture.h"

namespace {

// One link and what its page must show. A breadcrumb entry is "text -> href" for a cell with a
// link and the bare text for the last cell, which stands for the page itself.
struct TitleCase {
  const char* link;
  HRESULT result;
  const char* title;
  std::vector<std::string> breadcrumb;
};

// The cell is built from the run the page settled on, not copied from the link: run_id=abc also
// yields this cell with run_id=0.
const char kMain0[] = "Summary (Aggregate) -> main.html?run_id=0";
const char kMain2[] = "Summary (Run Id 2) -> main.html?run_id=2";
const char kErrors2[] = "Errors -> error_list.html?run_id=2";

const TitleCase kTitleCases[] = {
    {"main.html?run_id=0", S_OK, "Summary View for Migration", {}},
    {"main.html?run_id=abc", S_OK, "Summary View for Migration", {}},
    {"main.html?run_id=2", S_OK, "Summary View for Migration Run Id 2", {}},
    {"main.html?run_id=-2", S_FALSE, "Invalid Parameters", {}},
    {"main.html", S_FALSE, "Invalid Parameters", {}},
    {"main.html?run_id=99", S_FALSE, "Invalid Parameters", {}},
    {"user_list.html?run_id=2&show=error", S_OK, "Failed Users List for Migration Run Id 2", {kMain2, "Failed Users"}},
    {"user_list.html?run_id=2&show=fail", S_OK, "Failed Users List for Migration Run Id 2", {kMain2, "Failed Users"}},
    {"user_list.html?run_id=0&show=all", S_OK, "Users List for Migration", {kMain0, "Users"}},
    {"user_list.html?run_id=abc&show=all", S_OK, "Users List for Migration", {kMain0, "Users"}},
    {"user_list.html?run_id=2&show=All", S_FALSE, "Invalid Parameters", {}},
    {"user_list.html?run_id=2", S_FALSE, "Invalid Parameters", {}},
    {"user_summary.html?run_id=2&show=all&user_id=bob@example.com",
     S_OK,
     "bob@example.com Migration Summary for Run Id 2",
     {kMain2, "Users -> user_list.html?run_id=2&show=all", "bob@example.com"}},
    {"user_summary.html?run_id=0&show=fail&user_id=bob@example.com",
     S_OK,
     "bob@example.com Migration Summary",
     {kMain0, "Failed Users -> user_list.html?run_id=0&show=fail", "bob@example.com"}},
    {"user_summary.html?run_id=2&show=all", S_FALSE, "Invalid Parameters", {}},
    {"user_summary.html?run_id=2&user_id=bob@example.com", S_FALSE, "Invalid Parameters", {}},
    {"error_list.html?run_id=2", S_OK, "Error list for Migration Run Id 2", {kMain2, "Errors"}},
    {"error_list.html?run_id=0", S_OK, "Error list for Migration", {kMain0, "Errors"}},
    {"error_list.html?run_id=99", S_FALSE, "Invalid Parameters", {}},
    {"error_user_list.html?run_id=2&error_id=0x8004106a",
     S_OK,
     "Users failed with error 0x8004106a during Migration Run Id 2",
     {kMain2, kErrors2, "0x8004106a"}},
    {"error_user_list.html?run_id=0&error_id=0x80041066",
     S_OK,
     "Users failed with error 0x80041066 during Migration",
     {kMain0, "Errors -> error_list.html?run_id=0", "0x80041066"}},
    {"error_user_list.html?run_id=2", S_FALSE, "Invalid Parameters", {}},
    {"error_user_summary.html?run_id=2&error_id=0x8004106a&user_id=bob@example.com",
     S_OK,
     "bob@example.com Migration Summary for Run Id 2",
     {kMain2, kErrors2, "0x8004106a -> error_user_list.html?run_id=2&error_id=0x8004106a", "bob@example.com"}},
    {"error_folder_details.html?run_id=2&error_id=0x8004106a&user_id=bob@example.com&folder_id=1&folder_type=0",
     S_OK,
     "Folder Details for bob@example.com",
     {kMain2, kErrors2, "0x8004106a -> error_user_list.html?run_id=2&error_id=0x8004106a",
      "bob@example.com -> error_user_summary.html?run_id=2&error_id=0x8004106a&user_id=bob%40example.com",
      "Folder: Inbox"}},
    {"folder_details.html?run_id=2&show=fail&user_id=bob@example.com&folder_id=003&folder_type=0",
     S_OK,
     "Folder Details for bob@example.com",
     {kMain2, "Failed Users -> user_list.html?run_id=2&show=fail",
      "bob@example.com -> user_summary.html?run_id=2&show=fail&user_id=bob%40example.com",
      // The folder's name, markup and all, is text.
      "Folder: \"><script>document.title='pwned'</script>"}},
    {"folder_details.html?run_id=2&show=fail&user_id=bob@example.com&folder_id=0&folder_type=0",
     S_FALSE,
     "Invalid Parameters",
     {}},
    {"folder_details.html?run_id=2&show=fail&user_id=bob@example.com&folder_id=1&folder_type=-1",
     S_FALSE,
     "Invalid Parameters",
     {}},
    {"foo.html", S_FALSE, "Invalid Page", {}},
    {"Main.html?run_id=0", S_FALSE, "Invalid Page", {}},
    {"message_deatils.html?run_id=2&show=fail&user_id=bob@example.com&folder_id=1&folder_type=0&message_id=",
     S_FALSE,
     "Invalid Parameters",
     {}},
};

TEST_F(ReportPagesTest, TitlesResultsAndBreadcrumbsFollowTheParameters) {
  for (const TitleCase& c : kTitleCases) {
    SCOPED_TRACE(c.link);
    const auto page = Render(c.link);
    EXPECT_EQ(c.result, page->result());
    // Title and breadcrumb are read from the parsed document, so the test stops here if the HTML
    // did not parse.
    ASSERT_TRUE(page->parsed());
    EXPECT_EQ(c.title, page->Title());
    EXPECT_EQ(c.breadcrumb, page->Breadcrumb());
    // The main page and the error pages have no breadcrumb table at all.
    if (c.breadcrumb.empty()) {
      // An empty list of cells alone would not tell a missing table from one without cells, so the
      // table itself is counted.
      EXPECT_EQ(0u, page->Count("/html/body/table[@border='0']"));
    }
  }
}

TEST_F(ReportPagesTest, ErrorPagesNameThePageAndTheParameters) {
  struct BodyCase {
    const char* link;
    const char* body;
  };
  // The parameters are listed in name order, not link order: show=all&run_id=3x comes out as
  // run_id=3x,show=all. Their values are shown decoded.
  const BodyCase cases[] = {
      {"main.html", "Invalid parameters [] for page main.html"},
      {"main.html?run_id=-2", "Invalid parameters [run_id=-2] for page main.html"},
      {"user_list.html?show=all&run_id=3x", "Invalid parameters [run_id=3x,show=all] for page user_list.html"},
      {"foo.html", "Page foo.html not found"},
      {"Main.html", "Page Main.html not found"},
      {"message_deatils.html?run_id=%3Cb%3E", "Invalid parameters [run_id=<b>] for page message_deatils.html"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto page = Render(c.link);
    EXPECT_EQ(S_FALSE, page->result());
    EXPECT_EQ(c.body, page->Text("/html/body"));
    // The body has no child element, which proves that a parameter decoding to a tag was written
    // as text and did not become markup.
    EXPECT_EQ(0u, page->Count("/html/body/*"));
  }
}

TEST_F(ReportPagesTest, TheAggregateIsSelectedForRunZero) {
  for (const char* link : {"main.html?run_id=0", "main.html?run_id=abc"}) {
    SCOPED_TRACE(link);
    const auto page = Render(link);
    // The whole list is compared, so this also fails if two options or none are selected.
    EXPECT_EQ((std::vector<std::string>{"0"}), page->Texts("//select/option[@selected='selected']/@value"));
    EXPECT_EQ("Aggregate", page->Text("//select/option[@selected='selected']"));
  }
  const auto second = Render("main.html?run_id=2");
  EXPECT_EQ((std::vector<std::string>{"Sample run 2"}), second->Texts("//select/option[@selected='selected']"));
}

// An item's breadcrumb names it by what names an item of its folder's type,
// read with that type's row class.
TEST_F(ReportPagesTest, TheItemLabelComesFromTheItemOfTheFolderType) {
  const std::string summary_link = "user_summary.html?run_id=2&show=fail&user_id=bob%40example.com";
  const auto summary = Render(summary_link);
  struct LabelCase {
    const char* folder;
    std::string link_text;  // the text of the item's link on the folder page
    std::string item;
  };
  // For the mail and the calendar item, the link and the breadcrumb show the same text. The
  // contact is listed by its address but labelled with its payload, so only that case would catch
  // a label taken from the link's text.
  const LabelCase cases[] = {
      {"Inbox", "Holiday pictures", "Holiday pictures"},
      {"Calendar", Utf8(kSampleItemPayload), Utf8(kSampleItemPayload)},
      {"Contacts", "contact@example.com", Utf8(kSampleItemPayload)},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.folder);
    // Pages are reached by following links from the user's summary, so no folder or item id is
    // written down here. LinkNamed returns an empty string when no link has that text, and the
    // assert then stops the test before an empty link is rendered.
    const std::string folder_link = LinkNamed(*summary, c.folder);
    ASSERT_FALSE(folder_link.empty());
    const auto folder = Render(folder_link);
    const std::string item_link = LinkNamed(*folder, c.link_text);
    ASSERT_FALSE(item_link.empty());
    const auto item = Render(item_link);
    EXPECT_EQ(S_OK, item->result());
    const std::vector<std::string> breadcrumb = item->Breadcrumb();
    // The cells are summary, user list, user, folder and item, so index 3 is the folder and index
    // 4 the item.
    ASSERT_EQ(5u, breadcrumb.size());
    EXPECT_EQ("Subject: " + c.item, breadcrumb[4]);
    // The folder's cell leads back to the page the item was found on.
    ASSERT_NE(std::string::npos, breadcrumb[3].find(" -> "));
    // Compared from the arrow on, which leaves out the folder's label and requires the href to
    // equal the link that was followed, parameter order and encoding included.
    EXPECT_EQ(" -> " + folder_link, breadcrumb[3].substr(breadcrumb[3].find(" -> ")));
  }
}

}  // namespace
