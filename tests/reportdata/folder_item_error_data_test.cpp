// Folder, item and error data over the sample, the user database names, and
// the provider registry.
#include <gtest/gtest.h>

#include "migration/reports/db_providers/db_error_provider.h"
#include "migration/reports/db_providers/db_folder_provider.h"
#include "migration/reports/db_providers/db_item_provider.h"
#include "migration/reports/db_providers/db_run_provider.h"
#include "migration/reports/db_providers/item_time_text.h"
#include "migration_db/migration_user_db.h"
#include "report_data_fixture.h"
#include "support/sqlite_query.h"

namespace {

// Gives each test a freshly written sample and helpers that read it through the registered
// providers, the way a report page would. Tests take folder ids from the data instead of fixing
// them, because the user database assigns them.
class FolderItemErrorDataTest : public ReportDataTest {
 protected:
  void SetUp() override {
    ReportDataTest::SetUp();
    WriteSample();
  }

  ProviderList<DbFolderProvider> Folders(const PageParameters& parameters) {
    ProviderList<DbFolderProvider> folders;
    // A failed read is recorded but does not stop the test, so callers check the size of the list
    // before they rely on its rows.
    EXPECT_EQ(S_OK, Provider<DbFolderProvider>(kDataTypeFolder)->GetFolderDataList(parameters, &folders));
    return folders;
  }

  // The returned pointer is borrowed from the list, which has to outlive it; tests therefore keep
  // the result of Folders in a variable of its own. A missing name records a failure and gives
  // null.
  DbFolderProvider* Find(const ProviderList<DbFolderProvider>& folders, const std::u16string& name) {
    for (const auto& folder : folders) {
      if (folder->folder_name == name) return folder.get();
    }
    ADD_FAILURE() << "no folder " << Utf16ToUtf8(name);
    return nullptr;
  }

  // Bob's items of one folder of run 2.
  ProviderList<ItemDataProvider> Items(int32_t type, const std::u16string& folder_name, PageParameters* parameters) {
    // The item query needs the folder's id, which is known only after looking the folder up by
    // name.
    ProviderList<DbFolderProvider> folders = Folders({{u"run_id", u"2"}, {u"user_id", kSampleBob}});
    DbFolderProvider* folder = Find(folders, folder_name);
    ProviderList<ItemDataProvider> items;
    // Find has already recorded the failure; the caller's parameters stay as they were.
    if (folder == nullptr) return items;
    *parameters = {{u"run_id", u"2"},
                   {u"show", u"fail"},
                   {u"user_id", kSampleBob},
                   {u"folder_id", FormatInt(folder->folder_id)},
                   {u"folder_type", FormatInt(type - kDataTypeMail)}};
    // The parameters go back to the caller, who renders cells with the same values that selected
    // the items. The folder type is the data type counted from mail, so mail itself gives 0.
    EXPECT_EQ(S_OK, Provider<ItemDataProvider>(type)->GetItemDataList(*parameters, &items));
    return items;
  }
};

TEST_F(FolderItemErrorDataTest, FoldersPassOrFailAndEveryOneLinks) {
  const PageParameters parameters = {{u"run_id", u"2"}, {u"show", u"fail"}, {u"user_id", kSampleBob}};
  ProviderList<DbFolderProvider> folders = Folders(parameters);
  // These are Inbox, Sent Items, the folder with markup in its name, Calendar and Contacts.
  // Although show is "fail", the passed Sent Items is among them: the value is carried into the
  // links and does not filter this list.
  ASSERT_EQ(5u, folders.size());
  DbFolderProvider* inbox = Find(folders, u"Inbox");
  DbFolderProvider* sent = Find(folders, u"Sent Items");
  DbFolderProvider* scripted = Find(folders, kSampleScriptFolder);
  ASSERT_TRUE(inbox && sent && scripted);
  // Two failed items out of four are enough to make the whole folder failed.
  EXPECT_EQ(u"failed", inbox->status_text);
  EXPECT_EQ(4, inbox->total);
  EXPECT_EQ(2, inbox->failed);
  EXPECT_EQ(u"passed", sent->status_text);
  std::vector<std::string> cells = Cells(sent, parameters);
  ASSERT_EQ(6u, cells.size());
  // A folder that passed links to its details too (outside the error flow).
  EXPECT_EQ("<a href=\"folder_details.html?run_id=2&amp;show=fail&amp;user_id=bob%40example.com&amp;folder_id=" +
                std::to_string(sent->folder_id) + "&amp;folder_type=0\">Sent Items\n</a>\n",
            cells[0]);
  EXPECT_EQ("EMail\n", cells[1]);
  cells = Cells(scripted, parameters);
  const std::string id = std::to_string(scripted->folder_id);
  // The folder's name is itself markup and has to come out as text: its quote and angle brackets
  // become entities, so the page gets no script element. The at sign of the user id is
  // percent-encoded first, as it stands inside a URL.
  EXPECT_EQ("<a href=\"folder_details.html?run_id=2&amp;show=fail&amp;user_id=bob%40example.com&amp;folder_id=" + id +
                "&amp;folder_type=0\">&quot;&gt;&lt;script&gt;document.title='pwned'&lt;/script&gt;\n</a>\n",
            cells[0]);
  EXPECT_EQ(u"Calendar", Find(folders, u"Calendar")->type_name);
  EXPECT_EQ(u"Contacts", Find(folders, u"Contacts")->type_name);
  // Inside the error flow the link leads to the error-flow page.
  PageParameters error_flow = parameters;
  error_flow[u"error_id"] = u"0x8004106a";
  ProviderList<DbFolderProvider> again = Folders(error_flow);
  // A result of 0 means that the cell begins with this link. Here error_id takes the place that
  // show had in the ordinary link.
  EXPECT_EQ(0u, Cells(Find(again, u"Inbox"), error_flow)[0].find("<a href=\"error_folder_details.html?run_id=2&amp;"
                                                                 "error_id=0x8004106a&amp;user_id=bob%40example.com"));
  // One folder by id, in the run and over all runs.
  for (const char16_t* run : {u"2", u"0"}) {
    RefPtr<DbFolderProvider> one;
    // Run 0 stands for all runs, and the id found in run 2 has to lead to the same folder either
    // way.
    ASSERT_EQ(S_OK, Provider<DbFolderProvider>(kDataTypeFolder)
                        ->GetFolderData({{u"run_id", run}, {u"user_id", kSampleBob},
                                         {u"folder_id", FormatInt(inbox->folder_id)}},
                                        one.Receive()));
    ASSERT_TRUE(one);
    EXPECT_EQ(u"Inbox", one->folder_name);
  }
}

// Writes a folder of type 7 straight into Bob's database and checks that it is still listed,
// without a type name, and that its link repeats the caller's folder_type of 5 instead of the
// stored 7.
TEST_F(FolderItemErrorDataTest, AFolderOfAnUnknownTypeKeepsTheCallersFolderType) {
  RefPtr<IMigrationUserDb> user_db;
  ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(Utf8ToUtf16(folder_).c_str(), kSampleBob, user_db.Receive()));
  UserDbFolderRecord record;
  ASSERT_EQ(S_OK, record.folder_name.Assign(u"Odd"));
  record.folder_type = 7;
  bool found = false;
  int32_t folder_id = 0;
  ASSERT_EQ(S_OK, user_db->AddAndGetFolderId(&record, &found, &folder_id));
  UserDbMessageRecord message;
  // The folder record names no run, so this failed item is what ties the folder to run 2.
  message.migration_id = 2;
  message.folder_id = folder_id;
  const BYTE key[] = {0x77};
  message.message_key = BinaryValue(key, 1);
  message.migration_status = kItemStatusFailed;
  ASSERT_EQ(S_OK, user_db->AddAndGetMessageRunId(&message, &found, &message.message_run_id));
  // Lets go of the writer's database before the provider reads the same user's data.
  user_db.Release();
  const PageParameters parameters = {
      {u"run_id", u"2"}, {u"show", u"fail"}, {u"user_id", kSampleBob}, {u"folder_type", u"5"}};
  ProviderList<DbFolderProvider> folders = Folders(parameters);
  DbFolderProvider* odd = Find(folders, u"Odd");
  ASSERT_NE(nullptr, odd);
  EXPECT_EQ(u"", odd->type_name);
  const std::vector<std::string> cells = Cells(odd, parameters);
  EXPECT_NE(std::string::npos, cells[0].find("folder_id=" + std::to_string(folder_id) + "&amp;folder_type=5\"")) << cells[0];
}

TEST_F(FolderItemErrorDataTest, UserIdsAreMappedAsTheWriterNamesTheFiles) {
  for (const char16_t* refused : {u"", u".", u"..", u"migration_db.db", u"a-journal"}) {
    // Folders expects S_OK, so a refused id has to look like a user without data and not like an
    // error. Among the refused are the empty name, the two directory entries and a name ending
    // like SQLite's rollback journal.
    EXPECT_TRUE(Folders({{u"run_id", u"2"}, {u"user_id", refused}}).empty()) << Utf16ToUtf8(refused);
  }
  // "dom/ann:x" lives in the file "dom ann x", as the writer named it.
  ProviderList<DbFolderProvider> folders = Folders({{u"run_id", u"2"}, {u"user_id", kSamplePathUser}});
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(u"Inbox", folders[0]->folder_name);
  // A well-formed id without any data gives the same empty success.
  EXPECT_TRUE(Folders({{u"run_id", u"2"}, {u"user_id", u"nobody@example.com"}}).empty());
}

TEST_F(FolderItemErrorDataTest, MailItemsCarryTheirDatesAndErrorTexts) {
  PageParameters parameters;
  ProviderList<ItemDataProvider> items = Items(kDataTypeMail, u"Inbox", &parameters);
  // Matches the two failed items that the folder list counts for Bob's Inbox; the passed ones are
  // left out.
  ASSERT_EQ(2u, items.size());
  auto* retried = static_cast<DbMailProvider*>(items[0].get());
  EXPECT_EQ(kSampleItemPayload, retried->subject());
  // A time of 0 is a real date here and is not treated as missing. The line break is part of the
  // text, as with ctime.
  EXPECT_EQ(u"Thu Jan  1 00:00:00 1970\n", retried->date());
  EXPECT_EQ(u"0x8004106a", retried->error_code);
  EXPECT_EQ(u"3", retried->severity);
  EXPECT_EQ(u"The server kept failing after all retries. A later run may succeed.", retried->GetErrorMessage());
  EXPECT_EQ(u"The server answered 503 three times.", retried->GetErrorDescription());
  EXPECT_EQ(u"POST /upload", retried->GetRequest());
  EXPECT_EQ(u"HTTP/1.1 503 Service Unavailable", retried->GetResponse());
  auto* large = static_cast<DbMailProvider*>(items[1].get());
  EXPECT_EQ(u"Message too large", large->GetErrorDescription());
  EXPECT_EQ(u"Tue Nov 14 22:13:20 2023\n", large->date());
  const std::vector<std::string> cells = Cells(retried, parameters);
  ASSERT_EQ(6u, cells.size());
  const std::string id = std::to_string(retried->message_id);
  EXPECT_EQ(0u, cells[2].find("<a href=\"message_deatils.html?run_id=2&amp;show=fail&amp;user_id=bob%40example.com&amp;"
                              "folder_id="));
  // The subject holds markup too, and must reach the link's text with its brackets and quotes as
  // entities.
  EXPECT_NE(std::string::npos, cells[2].find("&amp;message_id=" + id + "\">&lt;img src=x onerror=&quot;"));
  EXPECT_EQ(std::string::npos, cells[2].find("<script"));
  // The date's own line break is escaped to &#10; because it belongs to the value; the plain one
  // behind it comes from the HTML writer.
  EXPECT_EQ("Thu Jan  1 00:00:00 1970&#10;\n", cells[3]);
  // The error code leads on to the users who had that error in the run.
  EXPECT_EQ("<a href=\"error_user_list.html?run_id=2&amp;error_id=0x8004106a\">0x8004106a\n</a>\n", cells[4]);
  // In the error flow the subject leads to the error-flow item page.
  PageParameters error_flow = parameters;
  error_flow[u"error_id"] = u"0x8004106a";
  ProviderList<ItemDataProvider> again;
  ASSERT_EQ(S_OK, Provider<ItemDataProvider>(kDataTypeMail)->GetItemDataList(error_flow, &again));
  // As with folders, the error-flow link carries error_id right after run_id, where the ordinary
  // one has show.
  EXPECT_EQ(0u, Cells(again[0].get(), error_flow)[2].find("<a href=\"error_message_deatils.html?run_id=2&amp;error_id="));
}

TEST_F(FolderItemErrorDataTest, CalendarAndContactItems) {
  PageParameters parameters;
  ProviderList<ItemDataProvider> events = Items(kDataTypeCalendar, u"Calendar", &parameters);
  ASSERT_EQ(1u, events.size());
  auto* event = static_cast<DbCalendarProvider*>(events[0].get());
  EXPECT_EQ(kSampleItemPayload, event->title());
  // Both dates are empty text, not the 1970 date that a time of 0 would give.
  EXPECT_EQ(u"", event->start_date());
  EXPECT_EQ(u"", event->end_date());
  EXPECT_EQ(u"2", event->severity);
  EXPECT_EQ(7u, Cells(event, parameters).size());
  // Items fills the parameters anew, so from here on they describe the Contacts folder.
  ProviderList<ItemDataProvider> contacts = Items(kDataTypeContact, u"Contacts", &parameters);
  ASSERT_EQ(1u, contacts.size());
  auto* contact = static_cast<DbContactProvider*>(contacts[0].get());
  EXPECT_EQ(kSampleItemPayload, contact->full_name());
  EXPECT_EQ(u"contact@example.com", contact->email_address());
  // An error code without a row in Errors.
  EXPECT_EQ(kSampleUnknownError, contact->error_code);
  // The item must not vanish because its code has no row to join: the code is kept, and the
  // severity and texts that would come from that row are empty.
  EXPECT_EQ(u"", contact->severity);
  EXPECT_EQ(u"", contact->GetErrorMessage());
  EXPECT_EQ(u"", contact->GetErrorDescription());
  EXPECT_EQ(4u, Cells(contact, parameters).size());
  // A folder type outside 0 to 2 reads no view.
  parameters[u"folder_type"] = u"3";
  ProviderList<ItemDataProvider> none;
  // The contact provider is asked, yet the folder type decides what is read; with 3 the call
  // succeeds and returns nothing.
  EXPECT_EQ(S_OK, Provider<ItemDataProvider>(kDataTypeContact)->GetItemDataList(parameters, &none));
  EXPECT_TRUE(none.empty());
}

TEST_F(FolderItemErrorDataTest, AnItemIsFoundByTheNumberAtTheStartOfItsId) {
  PageParameters parameters;
  ProviderList<ItemDataProvider> items = Items(kDataTypeMail, u"Inbox", &parameters);
  ASSERT_EQ(2u, items.size());
  // Trying both items shows that the id really selects, since a lookup that returned the first row
  // for any id would fail on the second.
  for (const auto& wanted : items) {
    for (const char16_t* run : {u"2", u"0"}) {
      PageParameters one = parameters;
      one[u"run_id"] = run;
      // The digits at the start count and the rest is dropped, so "17abc" finds item 17.
      one[u"message_id"] = FormatInt(wanted->message_id) + u"abc";
      RefPtr<ItemDataProvider> item;
      ASSERT_EQ(S_OK, Provider<ItemDataProvider>(kDataTypeMail)->GetItemData(one, item.Receive()));
      ASSERT_TRUE(item);
      EXPECT_EQ(wanted->message_id, item->message_id);
    }
  }
  parameters[u"message_id"] = u"1 or 1=1";
  RefPtr<ItemDataProvider> item;
  ASSERT_EQ(S_OK, Provider<ItemDataProvider>(kDataTypeMail)->GetItemData(parameters, item.Receive()));
  // The text has to be read as the number 1 and not as a condition. Item 1 or no item is right;
  // any other id would mean that the words after the digit had reached the query.
  EXPECT_TRUE(!item || item->message_id == 1);
}

TEST(ItemTimeTextTest, CtimeFormInUtcAndTheShownRange) {
  // Fixes the time zone so that the expected texts hold on any machine. The setting stays in force
  // for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int64_t time;
    const char16_t* text;
  };
  // The shown range runs from 0 to 32535215999, the last second of the year 3000. One second more,
  // or any negative time, gives empty text, and the two INT64 limits check that extreme values are
  // turned away as well.
  const Case cases[] = {{0, u"Thu Jan  1 00:00:00 1970\n"},
                        {-1, u""},
                        {INT64_MIN, u""},
                        {1700000000, u"Tue Nov 14 22:13:20 2023\n"},
                        {32535215999, u"Wed Dec 31 23:59:59 3000\n"},
                        {32535216000, u""},
                        {INT64_MAX, u""}};
  for (const Case& c : cases) EXPECT_EQ(c.text, FormatItemTime(c.time)) << c.time;
}

TEST_F(FolderItemErrorDataTest, ErrorListsOfARunAndOfEveryRun) {
  DbErrorProvider* provider = Provider<DbErrorProvider>(kDataTypeError);
  ProviderList<DbErrorProvider> errors;
  ASSERT_EQ(S_OK, provider->GetErrorDataList({{u"run_id", u"2"}}, &errors));
  ASSERT_EQ(4u, errors.size());  // 0x80041066, 0x8004106a, 0x800410c9, 0x8004dead
  // The list still holds the four rows from above, so finding it empty shows that a call replaces
  // the contents instead of appending.
  ASSERT_EQ(S_OK, provider->GetErrorUserList({{u"run_id", u"-1"}}, &errors));
  EXPECT_TRUE(errors.empty());
  // A missing run_id is not the same as "0": without it nothing is listed, while "0" below covers
  // all runs.
  ASSERT_EQ(S_OK, provider->GetErrorUserList({}, &errors));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(S_OK, provider->GetErrorUserList({{u"run_id", u"0"}}, &errors));
  EXPECT_EQ(3u, errors.size());  // bob's, carol's and the two 0x80041066 users
  ASSERT_EQ(S_OK, provider->GetErrorUserList({{u"run_id", u"1"}}, &errors));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(S_OK, provider->GetErrorRunList({{u"run_id", u"0"}}, &errors));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(u"0x80070005", errors[0]->error_code);
  EXPECT_EQ(u"Access denied", errors[0]->summary);
  RefPtr<DbErrorProvider> error;
  ASSERT_EQ(S_OK, provider->GetErrorData({{u"run_id", u"2"}, {u"error_id", u"0x80041066"}}, error.Receive()));
  ASSERT_TRUE(error);
  // Three users had this error in run 2, and the cell checked below shows that number as the link
  // to their list.
  EXPECT_EQ(3, error->users_affected);
  const std::vector<std::string> cells = Cells(error.get(), {{u"run_id", u"2"}});
  ASSERT_EQ(6u, cells.size());
  EXPECT_EQ("<a href=\"error_user_list.html?run_id=2&amp;error_id=0x80041066\">3\n</a>\n", cells[4]);
  RefPtr<DbErrorProvider> quoted;
  // The quote at the end has to stay part of the value compared. No error has such a code, so the
  // call succeeds and leaves the pointer empty.
  ASSERT_EQ(S_OK, provider->GetErrorData({{u"run_id", u"0"}, {u"error_id", u"0x80041066'"}}, quoted.Receive()));
  EXPECT_FALSE(quoted);
}

TEST_F(FolderItemErrorDataTest, AMissingViewGivesAnEmptyListAndSucceeds) {
  RefPtr<SqliteDatabase> database = OpenTestDatabase(MasterPath());
  ASSERT_TRUE(database);
  ASSERT_EQ(S_OK, database->Exec("DROP VIEW ViewErrorAggregateDetails"));
  // The change is made and closed on a connection of the test's own before the provider reads the
  // database.
  ASSERT_EQ(S_OK, database->Close());
  ProviderList<DbErrorProvider> errors;
  EXPECT_EQ(S_OK, Provider<DbErrorProvider>(kDataTypeError)->GetErrorDataList({{u"run_id", u"0"}}, &errors));
  EXPECT_TRUE(errors.empty());
  RefPtr<DbConnection> connection;
  ASSERT_EQ(S_OK, DbConnection::CreateInstance(u"", connection.Receive()));
  SqliteStatement statement;
  // One layer down the missing view is a failure, so it is the provider that turns it into an
  // empty success.
  EXPECT_TRUE(FAILED(connection->PrepareAll(&statement, "ViewErrorAggregateDetails")));
  SqliteStatement table;
  // The same connection can still read a table, which shows that the failure above comes from the
  // dropped view alone.
  EXPECT_EQ(S_OK, connection->PrepareAll(&table, "Migrations"));
}

TEST_F(FolderItemErrorDataTest, ARunsDetailsListHasALineForEachTitle) {
  RefPtr<DbRunProvider> run;
  ASSERT_EQ(S_OK, Provider<DbRunProvider>(kDataTypeRun)->GetRunData({{u"run_id", u"2"}}, run.Receive()));
  ASSERT_TRUE(run);
  HtmlElement* list = nullptr;
  ASSERT_EQ(S_OK, run->GetDetailsList({}, &list));
  // One line for each of the run's 16 column titles; the loop checks that each holds the title,
  // the separator and a third child for the value.
  ASSERT_EQ(16u, list->GetChildCount());
  for (size_t i = 0; i < list->GetChildCount(); ++i) {
    const auto* line = static_cast<const HtmlElement*>(list->GetChild(i));
    EXPECT_EQ(u"li", line->name());
    ASSERT_EQ(3u, line->GetChildCount());
    EXPECT_EQ(run->GetColumnTitles()[i], static_cast<const HtmlElement*>(line->GetChild(0))->text());
    EXPECT_EQ(u": ", static_cast<const HtmlElement*>(line->GetChild(1))->text());
  }
  list->Release();
  // A row beyond the table's rows places nothing.
  HtmlElement* table = MakeTable(1, 100, 1, 16, u"", run->GetColumnTitles());
  ASSERT_EQ(S_OK, run->AddRowToTable(table, 2, {}));
  // Walks down to the first cell of the first data row. Row 2 reports success but must leave this
  // cell empty, and row 1 then fills the same cell, so rows are counted from 1.
  EXPECT_EQ(0u, table->GetChild(2)->GetChild(0)->GetChild(0)->GetChildCount());
  ASSERT_EQ(S_OK, run->AddRowToTable(table, 1, {}));
  EXPECT_EQ(1u, table->GetChild(2)->GetChild(0)->GetChild(0)->GetChildCount());
  table->Release();
}

TEST(MigrationDataFactoryTest, TheSevenProvidersAreRegisteredOnce) {
  RegisterDataProviders();
  // The second call has to do nothing, because registering a type again ends the process, as the
  // death test below shows.
  RegisterDataProviders();
  MigrationDataFactory* factory = MigrationDataFactory::GetInstance();
  for (int32_t type = 0; type < 7; ++type) EXPECT_NE(nullptr, factory->GetProviderInst(type)) << type;
  // The types run from 0 to 6, so both neighbours of the range give null.
  EXPECT_EQ(nullptr, factory->GetProviderInst(7));
  EXPECT_EQ(nullptr, factory->GetProviderInst(-1));
  // The loop shows only that something is registered for each type; the casts check that mail and
  // errors got the right class.
  EXPECT_NE(nullptr, dynamic_cast<DbMailProvider*>(factory->GetProviderInst(kDataTypeMail)));
  EXPECT_NE(nullptr, dynamic_cast<DbErrorProvider*>(factory->GetProviderInst(kDataTypeError)));
}

TEST(MigrationDataFactoryDeathTest, RegisteringATypeTwiceEndsTheProcess) {
  // In this style the death test runs in a newly started process, so providers registered by
  // earlier tests are not there and the statement's own two calls decide the result.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MigrationDataFactory* factory = MigrationDataFactory::GetInstance();
        factory->RegisterProviderInst(3, new DbMailProvider());
        factory->RegisterProviderInst(3, new DbMailProvider());
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
