// The estimation report: its document, the types that leave no element, the
// folder outcomes with their messages, and where the report goes.
#include <gtest/gtest.h>

#include <string>

#include "migration/engine/migration_estimation_report.h"
#include "migration/engine/migration_status_common.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "status_fixture.h"

namespace {

// Builds trees of report, user and store in memory, dumps them, and holds the bytes on disk and
// the recorded messages against expected text. SetUp makes a new report once the base fixture has
// installed the recording writer. Tests that need a store get one from AddUserWithStore, drive it
// through its estimation calls, then dump the report and read the file at ReportPath. The report
// only borrows its users, while a user takes over its stores, so the fixture's owning pointers
// decide how long the tree lives.
class EstimationReportTest : public StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    ASSERT_EQ(MigrationEstimationReport::CreateInstance(&report_), S_OK);
    held_.Reset(report_);
  }
  // Gives "" when the report cannot name its file, so a comparison with a real path fails cleanly.
  // The name arrives in a task-memory buffer the caller must free, hence the conversion to a
  // string first.
  std::string ReportPath() const {
    char16_t* path = nullptr;
    if (FAILED(report_->GetEstimationReportFileName(&path))) return "";
    const std::string text = Utf16ToUtf8(path);
    CoTaskMemFree(path);
    return text;
  }
  // A user with one store, handed to the report (the test keeps both).
  StoreEstimation* AddUserWithStore(const char16_t* user_name, const char16_t* store_name) {
    UserEstimation* user = nullptr;
    EXPECT_EQ(UserEstimation::CreateInstance(user_name, &user), S_OK);
    user_.Reset(user);
    StoreEstimation* store = nullptr;
    EXPECT_EQ(StoreEstimation::CreateInstance(store_name, &store), S_OK);
    // AddStoreEstimation takes the store over and nulls the pointer passed to it, so the address
    // is copied beforehand. The copy stays usable only while user_ holds this user.
    StoreEstimation* borrowed = store;
    EXPECT_EQ(user->AddStoreEstimation(&store), S_OK);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(report_->AddUserEstimation(user), S_OK);
    return borrowed;
  }
  // The result includes the opening marker but not the closing one: "<A>x</A>" cut from "<A>" to
  // "</A>" gives "<A>x". The end is searched from the start onwards, so an earlier closing marker
  // does not count. If either marker is missing the result is "".
  std::string Section(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return "";
    const size_t end = text.find(to, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
  }

  // Plain alias of what held_ owns. A test that swaps the report must change both, because the
  // helpers call through this one.
  MigrationEstimationReport* report_ = nullptr;
  OwnedPtr<MigrationEstimationReport> held_;
  OwnedPtr<UserEstimation> user_;
};

TEST_F(EstimationReportTest, ItGoesIntoTheStatusFolderAndIsWrittenOnlyWhenDumped) {
  EXPECT_EQ(ReportPath(), StatusFolder() + "/Status-EstimationReport-" + Stamp() + ".log");
  // Creating the report and asking for its name must not touch the disk; only DumpEstimationReport
  // writes.
  EXPECT_TRUE(FilesOutsideTracing().empty());
}

TEST_F(EstimationReportTest, AReportWithoutUsersIsTheEmptyRootElement) {
  ASSERT_EQ(report_->DumpEstimationReport(), S_OK);
  // The bytes are compared whole, so the UTF-8 byte order mark, the self-closing root and the
  // final newline are all part of the format.
  EXPECT_EQ(ReadFileBytes(ReportPath()),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MigrationEstimationReport/>\n");
  EXPECT_EQ(FileModeBits(ReportPath()), 0600u);
}

TEST_F(EstimationReportTest, TheDocumentEqualsTheGoldenFile) {
  StoreEstimation* store = AddUserWithStore(u"jdoe", u"jdoe");
  ASSERT_EQ(store->SetEstimationStart(), S_OK);
  for (const int32_t type : {kMigrationDataContacts, kMigrationDataEmail}) {
    ASSERT_EQ(store->AddDataEstimationType(type), S_OK);
    ASSERT_EQ(store->SetDataEstimationStart(type), S_OK);
  }
  ASSERT_EQ(store->AddFolderEstimationStatus(kMigrationDataContacts, u"Contacts", 4, S_OK), S_OK);
  ASSERT_EQ(store->SetTotalDataItems(kMigrationDataContacts, 4), S_OK);
  ASSERT_EQ(store->SetDataEstimationSuccess(kMigrationDataContacts), S_OK);
  ASSERT_EQ(store->AddFolderEstimationStatus(kMigrationDataEmail, u"Inbox", 12, S_OK), S_OK);
  // The last argument is the folder's outcome to record, not a condition of the call: a folder
  // that failed is still added with S_OK. Its count of 5 goes in beside the failure.
  ASSERT_EQ(store->AddFolderEstimationStatus(kMigrationDataEmail, u"Junk", 5, E_FAIL), S_OK);
  ASSERT_EQ(store->SetDataEstimationFailure(kMigrationDataEmail), S_OK);
  ASSERT_EQ(store->SetEstimationFailure(E_FAIL), S_OK);
  ASSERT_EQ(report_->DumpEstimationReport(), S_OK);

  const std::string golden = ReadFileBytes(STATUS_GOLDEN_DIR "/estimation_report.xml");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFileBytes(ReportPath()), golden);
  // Shows compares the whole message after appending "\r\n", so each string here must be the
  // complete line, not a fragment of it.
  EXPECT_TRUE(output_.Shows("Start: Now estimating store=jdoe"));
  EXPECT_TRUE(output_.Shows("Start: Estimating Contacts for store=jdoe"));
  EXPECT_TRUE(output_.Shows("Success: Estimated Contacts for store=jdoe. Total number=4"));
  EXPECT_TRUE(output_.Shows("Failure: While estimating Email for store=jdoe"));
  // The error code appears as eight hexadecimal digits without a prefix: E_FAIL is 80004005.
  EXPECT_TRUE(output_.Shows("Failure: While estimating the item count for user=jdoe Error: 80004005"));
}

TEST_F(EstimationReportTest, OnlyEstimatedTypesLeaveAnElement) {
  StoreEstimation* store = AddUserWithStore(u"jdoe", u"jdoe");
  ASSERT_EQ(store->AddDataEstimationType(kMigrationDataEmail), S_OK);
  ASSERT_EQ(store->SetDataEstimationStart(kMigrationDataEmail), S_OK);
  ASSERT_EQ(store->SetDataEstimationSuccess(kMigrationDataEmail), S_OK);
  ASSERT_EQ(store->SetEstimationSuccess(), S_OK);
  ASSERT_EQ(report_->DumpEstimationReport(), S_OK);
  const std::string text = ReadFileBytes(ReportPath());
  EXPECT_NE(text.find("<EmailEstimationStatus>"), std::string::npos);
  EXPECT_EQ(text.find("ContactEstimationStatus"), std::string::npos);
  EXPECT_EQ(text.find("CalendarEstimationStatus"), std::string::npos);
  // A data estimation whose count was never set has no TotalCount.
  EXPECT_EQ(text.find("TotalCount"), std::string::npos);
  // A type that was not added has no status object at all, so callers must expect null here.
  EXPECT_EQ(store->GetDataEstimationStatus(kMigrationDataCalendar), nullptr);
  EXPECT_NE(store->GetDataEstimationStatus(kMigrationDataEmail), nullptr);
}

TEST_F(EstimationReportTest, FolderOutcomes) {
  // A null total means the folder must have no TotalCount. The failed row passes a count of 9 to
  // show that it is dropped, and the last row shows that a successful count of 0 is still written,
  // so zero and absent stay distinct.
  const struct {
    HRESULT code;
    uint32_t count;
    const char* status;
    const char* total;
    const char* message;
  } cases[] = {
      {E_FAIL, 9, "Fail", nullptr, "Failure: Estimation failed for folder Folder. Error: 80004005"},
      {S_OK, 12, "Success", "<TotalCount value=\"12\"/>", "Success: Estimated folder Folder. Total messages=12"},
      {S_OK, 0, "Success", "<TotalCount value=\"0\"/>", "Success: Estimated folder Folder. Total messages=0"},
  };
  for (const auto& c : cases) {
    // A new writer for each case keeps a message from an earlier round from satisfying this one.
    RecordingOutputWriter output;
    SetGlobalOutputWriter(&output);
    MigrationEstimationReport* created = nullptr;
    ASSERT_EQ(MigrationEstimationReport::CreateInstance(&created), S_OK);
    report_ = created;
    // The previous report goes here, before AddUserWithStore replaces the user it still refers to.
    held_.Reset(created);
    StoreEstimation* store = AddUserWithStore(u"jdoe", u"jdoe");
    ASSERT_EQ(store->AddDataEstimationType(kMigrationDataCalendar), S_OK);
    ASSERT_EQ(store->AddFolderEstimationStatus(kMigrationDataCalendar, u"Folder", c.count, c.code), S_OK);
    EXPECT_TRUE(output.Shows(c.message)) << c.message;
    ASSERT_EQ(report_->DumpEstimationReport(), S_OK);
    // Narrowed to the folder list, so a status or count written elsewhere in the document cannot
    // decide the checks below.
    const std::string folder = Section(ReadFileBytes(ReportPath()), "<FolderList>", "</FolderList>");
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.find(std::string("<FolderStatus value=\"") + c.status + "\"/>"), std::string::npos) << folder;
    if (c.total != nullptr) {
      EXPECT_NE(folder.find(c.total), std::string::npos) << folder;
    } else {
      EXPECT_EQ(folder.find("TotalCount"), std::string::npos) << folder;
    }
    // The round's writer is about to go out of scope, so the global pointer has to return to the
    // fixture's own writer first.
    SetGlobalOutputWriter(&output_);
  }
}

TEST_F(EstimationReportTest, UsersAppearInTheOrderAddedAndStayTheCallers) {
  UserEstimation* first = nullptr;
  UserEstimation* second = nullptr;
  ASSERT_EQ(UserEstimation::CreateInstance(u"first", &first), S_OK);
  ASSERT_EQ(UserEstimation::CreateInstance(u"second", &second), S_OK);
  OwnedPtr<UserEstimation> first_held(first);
  OwnedPtr<UserEstimation> second_held(second);
  ASSERT_EQ(report_->AddUserEstimation(first), S_OK);
  ASSERT_EQ(report_->AddUserEstimation(second), S_OK);
  // A null user is refused, and the dump that follows still succeeds with the two users already
  // added.
  EXPECT_EQ(report_->AddUserEstimation(nullptr), E_INVALIDARG);
  ASSERT_EQ(report_->DumpEstimationReport(), S_OK);
  const std::string text = ReadFileBytes(ReportPath());
  const size_t a = text.find("<EntityName>first</EntityName>");
  const size_t b = text.find("<EntityName>second</EntityName>");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  // The report is gone before the users; they are still whole.
  held_.Reset();
  // Had the report deleted its users, this would read freed memory.
  EXPECT_EQ(std::u16string(first->user_name.get()), u"first");
}

TEST_F(EstimationReportTest, RequiredNames) {
  StoreEstimation* store = nullptr;
  EXPECT_EQ(StoreEstimation::CreateInstance(u"", &store), E_INVALIDARG);
  FolderEstimationStatus* folder = nullptr;
  EXPECT_EQ(FolderEstimationStatus::CreateInstance(u"", &folder), E_INVALIDARG);
  UserEstimation* user = nullptr;
  EXPECT_EQ(UserEstimation::CreateInstance(nullptr, &user), E_INVALIDARG);
  StoreEstimation* valid = AddUserWithStore(u"jdoe", u"jdoe");
  // The count and the code are valid, so the empty name alone causes the refusal, and the folder
  // list must stay empty afterwards.
  EXPECT_EQ(valid->AddFolderEstimationStatus(kMigrationDataEmail, u"", 1, S_OK), E_INVALIDARG);
  EXPECT_EQ(valid->GetDataEstimationStatus(kMigrationDataEmail)->folders.GetCount(), 0u);
}

}  // namespace
