// What a folder, a step and a store say at their end: never "Success" after
// a failure of their own, a retried step judged by its last attempt only;
// and names from the source shown escaped in every line of the status file.
#include <gtest/gtest.h>

#include <string>

#include "migration/engine/migration_user_status.h"
#include "platform/code_page.h"
#include "status_fixture.h"

namespace {

constexpr HRESULT kLabelRefused = static_cast<HRESULT>(0x800700CEu);

class StepOutcomeTest : public StatusFixture {
 protected:
  // A user "jdoe" with one PST store (whose start and end are shown).
  void StartUser(const char16_t* store_name = u"jdoe:archive.pst") {
    ASSERT_EQ(MigrationUserStatus::CreateInstance(u"jdoe", u"jdoe@example.com", user_.Receive()), S_OK);
    MigrationStoreStatus* store = nullptr;
    ASSERT_EQ(MigrationStoreStatus::CreateInstance(store_name, u"jdoe@example.com", &store), S_OK);
    store_ = store;
    ASSERT_EQ(user_->AddMigrationStoreStatus(&store), S_OK);
    ASSERT_EQ(user_->SetMigrationStart(), S_OK);
    ASSERT_EQ(store_->SetMigrationStart(), S_OK);
  }
  FolderMigrationStatus* AddFolder(DataMigrationStatus* step, const char16_t* name, uint32_t total) {
    FolderMigrationStatus* folder = nullptr;
    EXPECT_EQ(FolderMigrationStatus::CreateInstance(u"jdoe:archive.pst", name, total, &folder), S_OK);
    FolderMigrationStatus* borrowed = folder;
    EXPECT_EQ(step->AddFolderMigrationStatus(&folder), S_OK);
    return borrowed;
  }
  int Successes() { return output_.CountStartingWith("Success:"); }

  RefPtr<MigrationUserStatus> user_;
  MigrationStoreStatus* store_ = nullptr;
};

TEST_F(StepOutcomeTest, AStepWhoseFolderFailedEndsFailedAndSoDoesItsStore) {
  StartUser();
  DataMigrationStatus* calendar = store_->calendar_status();
  ASSERT_EQ(calendar->SetMigrationStart(), S_OK);
  FolderMigrationStatus* folder = AddFolder(calendar, u"Calendar", 1);
  ASSERT_EQ(folder->SetStatusFailed(S_OK), S_OK);
  EXPECT_TRUE(output_.Shows("Failure: Migrating 1 / 1 messages from folder Calendar for store=jdoe:archive.pst "
                            "Error: 80040120"));
  // The listener saw its upload end well; the failed folder decides.
  ASSERT_EQ(calendar->SetMigrationSuccess(), S_OK);
  ASSERT_EQ(store_->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(calendar->state(), 3);
  EXPECT_EQ(store_->state(), 3);
  EXPECT_TRUE(output_.Shows("Failure: While migrating Calendar for user=jdoe:archive.pst to Vorlix "
                            "user=jdoe@example.com Error: 80040120"));
  EXPECT_TRUE(output_.Shows("Failure: While migrating store=jdoe:archive.pst to Vorlix user=jdoe@example.com "
                            "Error: 80040120"));
  EXPECT_EQ(Successes(), 0);
  EXPECT_TRUE(user_->AnyStepFailed());
}

TEST_F(StepOutcomeTest, NothingEndedFailedIsReportedMigratedAfterwards) {
  StartUser();
  DataMigrationStatus* email = store_->email_status();
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  FolderMigrationStatus* folder = AddFolder(email, u"Inbox", 2);
  folder->IncrementSuccessCount();
  ASSERT_EQ(folder->SetStatusFailed(kLabelRefused), S_OK);
  ASSERT_EQ(folder->SetStatusSuccess(), S_OK);
  EXPECT_EQ(folder->state(), 3);
  EXPECT_EQ(folder->failure(), kLabelRefused);
  ASSERT_EQ(email->SetMigrationFailure(kLabelRefused), S_OK);
  ASSERT_EQ(email->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(email->state(), 3);
  ASSERT_EQ(store_->SetMigrationFailure(kLabelRefused), S_OK);
  ASSERT_EQ(store_->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(store_->state(), 3);
  EXPECT_EQ(Successes(), 0);
  // Each failure was said once, with its own code.
  EXPECT_EQ(output_.CountStartingWith("Failure: While migrating Email for user=jdoe:archive.pst"), 1);
  EXPECT_EQ(output_.CountStartingWith("Failure: While migrating store=jdoe:archive.pst"), 1);
  EXPECT_TRUE(output_.Shows("Failure: While migrating store=jdoe:archive.pst to Vorlix user=jdoe@example.com "
                            "Error: 800700ce"));
}

TEST_F(StepOutcomeTest, ARetriedStepIsJudgedByItsLastAttempt) {
  StartUser();
  DataMigrationStatus* contacts = store_->contacts_status();
  ASSERT_EQ(contacts->SetMigrationStart(), S_OK);
  ASSERT_EQ(AddFolder(contacts, u"Contacts", 3)->SetStatusFailed(static_cast<HRESULT>(0x80072EFDu)), S_OK);
  ASSERT_EQ(contacts->SetMigrationFailure(static_cast<HRESULT>(0x80072EFDu)), S_OK);
  // The second attempt goes through.
  ASSERT_EQ(contacts->SetMigrationStart(), S_OK);
  FolderMigrationStatus* again = AddFolder(contacts, u"Contacts", 3);
  for (int i = 0; i < 3; ++i) again->IncrementSuccessCount();
  ASSERT_EQ(again->SetStatusSuccess(), S_OK);
  ASSERT_EQ(contacts->SetMigrationSuccess(), S_OK);
  ASSERT_EQ(store_->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(contacts->state(), 2);
  EXPECT_EQ(store_->state(), 2);
  EXPECT_TRUE(output_.Shows("Success: Migrated Contacts for store=jdoe:archive.pst"));
  EXPECT_TRUE(output_.Shows("Success: Migrated store=jdoe:archive.pst to Vorlix user=jdoe@example.com"));
}

TEST_F(StepOutcomeTest, NamesFromTheSourceAreEscapedInEveryLineOfTheStatusFile) {
  // A PST file and a folder named to forge lines, with a tab, a paragraph
  // separator, an override, an isolate and a zero-width space.
  const std::u16string store = u"jdoe:evil\nSuccess: Migrated user=forged\t\u2029\u202Egnp.pst";
  StartUser(store.c_str());
  DataMigrationStatus* email = store_->email_status();
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  FolderMigrationStatus* folder = AddFolder(email, u"In\u2028box\u2067x\u2069\u200B", 1);
  ASSERT_EQ(folder->SetStatusFailed(E_FAIL), S_OK);
  ASSERT_EQ(user_->Cleanup(), S_OK);
  const std::u16string text = Utf8ToUtf16(ReadFileBytes(StatusFile("jdoe@example.com")));
  for (const char16_t c : {u'\t', u'\u2028', u'\u2029', u'\u202E', u'\u2067', u'\u2069', u'\u200B'}) {
    EXPECT_EQ(text.find(c), std::u16string::npos) << static_cast<unsigned>(c);
  }
  EXPECT_EQ(text.find(u"\nSuccess"), std::u16string::npos);
  EXPECT_NE(text.find(u"<StoreName>jdoe:evil\\x0aSuccess: Migrated user=forged\\x09\\u2029\\u202egnp.pst</StoreName>"),
            std::u16string::npos)
      << Utf16ToUtf8(text);
  EXPECT_NE(text.find(u"<FolderName>In\\u2028box\\u2067x\\u2069\\u200b</FolderName>"), std::u16string::npos);
  // The console's and the output log's lines are one line each.
  for (const std::string& shown : output_.shown()) {
    const std::u16string line = Utf8ToUtf16(shown.substr(0, shown.size() - 2));
    EXPECT_EQ(line.find_first_of(u"\r\n\t\u2028\u2029\u202E\u2067\u2069\u200B"), std::u16string::npos) << shown;
  }
}

}  // namespace
