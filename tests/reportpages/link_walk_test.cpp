// Every link of every page leads to a page, and the markup in the sample's
// names, folders and items reaches the pages as text only.
#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "report_pages_fixture.h"

namespace {

TEST_F(ReportPagesTest, EveryLinkFromTheAggregateSummaryLeadsToAPage) {
  // Hundreds of pages traced frame by frame cost most of the walk, which
  // reads no trace; errors and warnings are traced still.
  trace_.Stop();
  ASSERT_TRUE(trace_.Start(temp_.File("trace"), kTraceLevelsWithoutFrames));
  constexpr size_t kMaxPages = 500;
  std::deque<std::string> pending = {"main.html?run_id=0"};
  std::set<std::string> seen(pending.begin(), pending.end());
  std::set<std::string> page_names;
  std::set<std::string> titles;
  size_t visited = 0;
  while (!pending.empty() && visited < kMaxPages) {
    const std::string link = pending.front();
    pending.pop_front();
    ++visited;
    SCOPED_TRACE(link);
    const auto page = Render(link);
    ASSERT_EQ(S_OK, page->result()) << page->html();
    ASSERT_TRUE(page->parsed());
    const std::string title = page->Title();
    EXPECT_NE("Invalid Parameters", title);
    EXPECT_NE("Invalid Page", title);
    titles.insert(title);
    page_names.insert(link.substr(0, link.find('?')));
    // The links, and the run selector's targets, which its script opens.
    std::vector<std::string> targets = page->Texts("//a/@href");
    for (const std::string& run : page->Texts("//select[@name='run_id']/option/@value")) {
      targets.push_back("main.html?run_id=" + run);
    }
    for (const std::string& target : targets) {
      if (seen.insert(target).second) pending.push_back(target);
    }
  }
  EXPECT_TRUE(pending.empty()) << "more than " << kMaxPages << " pages";
  // The walk reaches all ten pages, both runs and the users whose names
  // need escaping in a link.
  EXPECT_EQ(10u, page_names.size());
  for (const char* run : {"Summary View for Migration Run Id 1", "Summary View for Migration Run Id 2"}) {
    EXPECT_EQ(1u, titles.count(run)) << run;
  }
  for (const char16_t* user : {kSampleQueryUser, kSampleMarkupUser}) {
    EXPECT_EQ(1u, titles.count(Utf8(user) + " Migration Summary")) << Utf8(user);
    EXPECT_EQ(1u, titles.count(Utf8(user) + " Migration Summary for Run Id 2")) << Utf8(user);
    EXPECT_EQ(1u, titles.count("Folder Details for " + Utf8(user))) << Utf8(user);
  }
}

TEST_F(ReportPagesTest, MarkupInNamesFoldersAndItemsIsShownAsText) {
  const std::string markup_user = Utf8(kSampleMarkupUser);
  const std::string payload = Utf8(kSampleItemPayload);
  const std::string bob_summary = "user_summary.html?run_id=2&show=fail&user_id=bob%40example.com";
  const auto bob = Render(bob_summary);
  const auto markup = Render(LinkNamed(*Render("user_list.html?run_id=2&show=fail"), markup_user));
  ASSERT_EQ(S_OK, markup->result());
  EXPECT_EQ(markup_user + " Migration Summary for Run Id 2", markup->Title());
  EXPECT_EQ(markup_user, markup->Breadcrumb().back());

  const auto markup_folder = Render(LinkNamed(*markup, "Inbox"));
  ASSERT_EQ(S_OK, markup_folder->result());
  EXPECT_EQ("Folder Details for " + markup_user, markup_folder->Title());
  const auto markup_item = Render(LinkNamed(*markup_folder, "Scanned contract"));
  ASSERT_EQ(S_OK, markup_item->result());

  const auto script_folder = Render(LinkNamed(*bob, Utf8(kSampleScriptFolder)));
  ASSERT_EQ(S_OK, script_folder->result());
  // The folder's name is one line of its details, whole.
  const std::vector<std::string> details = script_folder->Texts("/html/body/ul/li");
  const std::string folder_name = Utf8(kSampleScriptFolder);
  EXPECT_TRUE(std::any_of(details.begin(), details.end(), [&](const std::string& line) {
    return line.size() >= folder_name.size() && line.compare(line.size() - folder_name.size(), std::string::npos,
                                                             folder_name) == 0;
  }));

  std::vector<const RenderedPage*> pages = {markup.get(), markup_folder.get(), markup_item.get(),
                                            script_folder.get()};
  std::vector<std::unique_ptr<RenderedPage>> items;
  for (const char* folder_name : {"Inbox", "Calendar"}) {
    const auto folder = Render(LinkNamed(*bob, folder_name));
    items.push_back(Render(LinkNamed(*folder, payload)));
  }
  const auto contacts = Render(LinkNamed(*bob, "Contacts"));
  items.push_back(Render(LinkNamed(*contacts, "contact@example.com")));
  for (const auto& item : items) {
    ASSERT_EQ(S_OK, item->result());
    EXPECT_EQ("Subject: " + payload, item->Breadcrumb().back());
    pages.push_back(item.get());
  }
  for (const RenderedPage* page : pages) {
    SCOPED_TRACE(page->Title());
    EXPECT_EQ(0u, page->Count("//img"));
    EXPECT_EQ(0u, page->Count("//script"));
    EXPECT_EQ(0u, page->Count("//@onerror"));
  }
}

}  // namespace
