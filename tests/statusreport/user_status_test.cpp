// The per-user status file: its document, when it is written, the output
// messages of the state changes, writes that fail, secure data in the trace,
// and file names from hostile user names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration_db/migration_engine_flags.h"
#include "migration/engine/migration_status_common.h"
#include "migration/engine/migration_user_status.h"
#include "platform/code_page.h"
#include "status_fixture.h"
#include "support/fake_migration_source.h"
#include "support/faulty_file_system.h"

namespace {

// A code other than E_FAIL, so that a message's own error in the document can be told from the
// E_FAIL that ends its folder, step, store and user.
constexpr HRESULT kTooLarge = static_cast<HRESULT>(0x80041066u);

// The user status owns the tree of stores, steps and folders, and a test keeps one counted
// reference to it in user_. Pointers to stores and folders are borrowed from that tree, so they
// must not be used once user_ is released. Tests that call StartUser in a loop release user_
// before the next round.
class UserStatusTest : public StatusFixture {
 protected:
  // A user "jdoe" with one store "jdoe", started.
  void StartUser(const char16_t* store_name = u"jdoe") {
    ASSERT_EQ(MigrationUserStatus::CreateInstance(u"jdoe", u"jdoe@example.com", user_.Receive()), S_OK);
    MigrationStoreStatus* store = nullptr;
    ASSERT_EQ(MigrationStoreStatus::CreateInstance(store_name, u"jdoe@example.com", &store), S_OK);
    // The pointer is copied first because AddMigrationStoreStatus takes the store over and sets
    // the caller's variable to null.
    store_ = store;
    ASSERT_EQ(user_->AddMigrationStoreStatus(&store), S_OK);
    EXPECT_EQ(store, nullptr);
    // Started from the top down: user, store, then the e-mail step. The other steps of the store
    // are left unstarted.
    ASSERT_EQ(user_->SetMigrationStart(), S_OK);
    ASSERT_EQ(store_->SetMigrationStart(), S_OK);
    ASSERT_EQ(store_->email_status()->SetMigrationStart(), S_OK);
  }
  // A folder of the e-mail type (borrowed once added).
  FolderMigrationStatus* AddFolder(const char16_t* name, uint32_t total) {
    FolderMigrationStatus* folder = nullptr;
    EXPECT_EQ(FolderMigrationStatus::CreateInstance(u"jdoe", name, total, &folder), S_OK);
    // Kept before the hand-over, which nulls folder just as adding a store nulls store.
    FolderMigrationStatus* borrowed = folder;
    EXPECT_EQ(store_->email_status()->AddFolderMigrationStatus(&folder), S_OK);
    EXPECT_EQ(folder, nullptr);
    return borrowed;
  }
  // The file is named after the destination user, not the source "jdoe". This holds for the first
  // status of a test; those that create several in a loop ask status_file_path() instead.
  std::string UserFile() const { return StatusFile("jdoe@example.com"); }
  std::string UserFileText() const { return ReadFileBytes(UserFile()); }

  RefPtr<MigrationUserStatus> user_;
  // Borrowed from user_, and valid only as long as it holds the user status.
  MigrationStoreStatus* store_ = nullptr;
};

// Compares the document byte for byte, so element order, indentation, escaping and times are all
// fixed by the golden file. Changing the format means changing that file too.
TEST_F(UserStatusTest, TheDocumentEqualsTheGoldenFile) {
  StartUser();
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 10);
  // Seven migrated and one failed below make 8 of the 10 items, so two are never reached before
  // the folder ends.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  RefPtr<FakeMessage> message(new FakeMessage({0x0A, 0x1B}, kMigrationMessageTypeMail));
  // No sent time and a size of 0 show how the document treats values a message lacks. The subject
  // and the MIME id carry characters that XML must escape.
  message->ClearSentTime();
  message->SetSize(0);
  message->SetSubject(u"Status <report> & more");
  message->SetMimeId(u"<m1@example.com>");
  message->SetReceivedSeconds(1714555805);  // 2024-05-01 09:30:05 UTC
  ASSERT_EQ(inbox->AddFailedMessage(message.get(), kTooLarge, u"Message too large", kMessageIdTypeExchange), S_OK);
  // Moves the clock so that the folder ends at another time than it started. Thirty seconds is
  // also too short for an update to write the file.
  ClockAt(30);
  ASSERT_EQ(inbox->SetStatusFailed(E_FAIL), S_OK);
  // An empty folder name is accepted, while a null one is refused, as
  // RequiredArgumentsAndListOwnership checks. With a total of 0 the folder can end well without
  // any count.
  FolderMigrationStatus* unnamed = AddFolder(u"", 0);
  ASSERT_EQ(unnamed->SetStatusSuccess(), S_OK);
  ASSERT_EQ(store_->email_status()->SetMigrationFailure(E_FAIL), S_OK);
  ASSERT_EQ(store_->SetMigrationFailure(E_FAIL), S_OK);
  // Ending the user writes the file at once, which is why it can be read below without a Cleanup.
  ASSERT_EQ(user_->SetMigrationFailure(E_FAIL), S_OK);

  const std::string golden = ReadFileBytes(STATUS_GOLDEN_DIR "/user_status.xml");
  // Without this check an empty golden file and an empty status file would compare as equal.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(UserFileText(), golden);
  // Only the owner may read or write the file, since it holds subjects and addresses.
  EXPECT_EQ(FileModeBits(UserFile()), 0600u);
}

// A step tried again walks its folders again: what an earlier pass failed
// or did not reach is offered again and counted by the latest pass alone,
// and what it migrated is not offered again, so each item counts once.
TEST_F(UserStatusTest, ItemsOfAStepTriedAgainAreSeenOnce) {
  StartUser();
  DataMigrationStatus* email = store_->email_status();
  // Pass 1: 10 items, 4 migrated, then the network failed the other 6.
  FolderMigrationStatus* first = AddFolder(u"Inbox", 10);
  // Four successes and six failures account for the ten items of this pass.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(first->IncrementSuccessCount(), S_OK);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(first->AddFailedMessage(u"0A", E_FAIL, kMessageIdTypeExchange), S_OK);
  // Pass 2: the 6 left, the service still unreachable; a second folder of
  // the same pass with 2 items, 1 of them failed.
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  // Same name as in pass 1, but a total of 6, as the 4 migrated items are not offered again.
  // Adding up the totals of the passes would give 10 + 6 + 2 = 18 instead of 12.
  FolderMigrationStatus* second = AddFolder(u"Inbox", 6);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(second->AddFailedMessage(u"0A", E_FAIL, kMessageIdTypeExchange), S_OK);
  FolderMigrationStatus* other = AddFolder(u"Sent", 2);
  ASSERT_EQ(other->IncrementSuccessCount(), S_OK);
  ASSERT_EQ(other->AddFailedMessage(u"0B", E_FAIL, kMessageIdTypeExchange), S_OK);
  // Successes add up over the passes: 4 + 0 in Inbox and 1 in Sent make 5. Failures come from the
  // latest pass alone: 6 in Inbox and 1 in Sent make 7. Together they are the 12 items of the
  // source.
  ItemCounts seen = user_->SeenItems(kMigrationDataEmail);
  EXPECT_EQ(seen.total, 12);
  EXPECT_EQ(seen.success, 5);
  EXPECT_EQ(seen.temporary_failures, 7);
  // Pass 3 migrates the 7 failed: nothing is failed any more.
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  FolderMigrationStatus* third = AddFolder(u"Inbox", 6);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(third->IncrementSuccessCount(), S_OK);
  FolderMigrationStatus* last = AddFolder(u"Sent", 1);
  ASSERT_EQ(last->IncrementSuccessCount(), S_OK);
  // Inbox has 4 from pass 1 and 6 from pass 3, Sent has 1 from pass 2 and 1 from pass 3, which
  // makes 12. The failures of the earlier passes no longer count, because pass 3 walked both
  // folders again.
  seen = user_->SeenItems(kMigrationDataEmail);
  EXPECT_EQ(seen.total, 12);
  EXPECT_EQ(seen.success, 12);
  EXPECT_EQ(seen.temporary_failures, 0);
}

// A pass that ended before it reached a folder (the source went away as
// the step started again) leaves that folder as the earlier pass left it:
// its unreached and failed items stay failed, never dropped from the total.
TEST_F(UserStatusTest, AFolderNoLaterPassReachedKeepsItsItems) {
  StartUser();
  DataMigrationStatus* email = store_->email_status();
  // Pass 1: Inbox of 3 (1 migrated, the rest not reached), Sent of 2 (1
  // failed, 1 not reached).
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 3);
  ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  // No failure record was added here, so the 3 - 1 = 2 items left over count as failed only
  // through the folder's total.
  ASSERT_EQ(inbox->SetStatusFailed(E_FAIL), S_OK);
  FolderMigrationStatus* sent = AddFolder(u"Sent", 2);
  ASSERT_EQ(sent->AddFailedMessage(u"0B", E_FAIL, kMessageIdTypeExchange), S_OK);
  ASSERT_EQ(sent->SetStatusFailed(E_FAIL), S_OK);
  // Pass 2 reaches Sent alone and migrates its two; pass 3 reaches nothing.
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  // The total is 2 again because pass 1 migrated nothing from Sent.
  FolderMigrationStatus* sent_again = AddFolder(u"Sent", 2);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(sent_again->IncrementSuccessCount(), S_OK);
  // The step starts without adding a folder. Were the counts taken from the latest pass alone,
  // they would now be empty.
  ASSERT_EQ(email->SetMigrationStart(), S_OK);
  // Total 3 + 2 = 5. One success from Inbox in pass 1 and two from Sent in pass 2 make 3, and the
  // 2 failures are the unreached items of Inbox.
  const ItemCounts seen = user_->SeenItems(kMigrationDataEmail);
  EXPECT_EQ(seen.total, 5);
  EXPECT_EQ(seen.success, 3);
  EXPECT_EQ(seen.temporary_failures, 2);
}

TEST_F(UserStatusTest, AFetchFailureRecordHoldsOnlyItsFourMembers) {
  StartUser();
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 2);
  // This overload takes an id as text and no message object, as when the message could not be
  // fetched. There is thus no subject, size or time to record.
  ASSERT_EQ(inbox->AddFailedMessage(u"0A 1B ", E_FAIL, kMessageIdTypeExchange), S_OK);
  // AddFailedMessage raises the count itself, so callers must not call IncrementFailedCount for
  // the same message.
  EXPECT_EQ(inbox->failed_count(), 1);
  // The user has not ended and no minute has passed, so the file is first written here.
  ASSERT_EQ(user_->Cleanup(), S_OK);
  const std::string text = UserFileText();
  const size_t start = text.find("<FailedMessages>");
  const size_t end = text.find("</FailedMessages>");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string record = text.substr(start, end - start);
  // Dropping the white space makes the check independent of indentation. It also closes the gaps
  // inside values, so "0A 1B " is expected as 0A1B and "Fetch failure" as Fetchfailure.
  std::erase_if(record, [](char c) { return c == ' ' || c == '\n' || c == '\r'; });
  EXPECT_EQ(record,
            "<FailedMessages><MessageId>0A1B</MessageId><MessageIdType>EXCHANGE</MessageIdType>"
            "<ErrorCode>0x80004005</ErrorCode><ErrorMessage>Fetchfailure</ErrorMessage>");
}

// How many times the status files were replaced (each write renames once).
class WriteCounter {
 public:
  // Counting is limited to one folder so that files written elsewhere, such as the trace, don't
  // add to it. Tests create the counter before StartUser, so that a write made during the start
  // would be counted too.
  explicit WriteCounter(const std::string& folder) {
    files_.LimitToPathsUnder(folder);
    files_.FailNth(FileOp::kRename, 0, 0);
  }
  int writes() const { return files_.Count(FileOp::kRename); }
  int syncs() const { return files_.Count(FileOp::kSync); }

 private:
  FaultyFileSystem files_;
};

// Updates are held in memory for the first minute, and the end of the user writes whatever the
// clock says.
TEST_F(UserStatusTest, AUserDoneWithinAMinuteIsWrittenOnceAtTheEnd) {
  WriteCounter counter(StatusFolder());
  StartUser();
  // The total is no upper limit for the counts: 59 successes are recorded in a folder of 3 and
  // written as 59.
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 3);
  for (int second = 1; second <= 59; ++second) {
    ClockAt(second);
    ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  }
  EXPECT_EQ(counter.writes(), 0);
  ASSERT_EQ(user_->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(counter.writes(), 1);
  EXPECT_EQ(counter.syncs(), 0) << "status files are replaced whole but not synced";
  EXPECT_NE(UserFileText().find("<SuccessCount value=\"59\"/>"), std::string::npos);
  // The end has already written the final state, so neither this nor the release has anything left
  // to write.
  ASSERT_EQ(user_->Cleanup(), S_OK);
  user_.Release();
  EXPECT_EQ(counter.writes(), 1) << "a second Cleanup and the release write nothing";
}

// Each update asks whether more than sixty seconds have gone by since the last write or, before
// the first one, since the status was created.
TEST_F(UserStatusTest, AnUpdateWritesOnlyMoreThanSixtySecondsAfterTheLastWrite) {
  WriteCounter counter(StatusFolder());
  StartUser();
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 5);
  // The gap must exceed 60 seconds. At +60 it is exactly 60 and nothing is written; +61 writes. At
  // +121 the gap from +61 is again 60, and +122 writes the second time. At +10 the clock has gone
  // back, which gives a negative gap and no write.
  const struct {
    int64_t second;
    int writes_after;
  } steps[] = {{60, 0}, {61, 1}, {62, 1}, {121, 1}, {122, 2}, {10, 2}};
  for (const auto& step : steps) {
    ClockAt(step.second);
    // The write comes before the update's own count is added. The update at +122 is the fifth, yet
    // the file then shows 4.
    ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
    EXPECT_EQ(counter.writes(), step.writes_after) << "update at +" << step.second << " s";
  }
  // The write at +122 s holds the counts up to the update that caused it.
  EXPECT_NE(UserFileText().find("<SuccessCount value=\"4\"/>"), std::string::npos);
}

// The last release stands in for a forgotten Cleanup, so that counts made since the last write are
// not lost.
TEST_F(UserStatusTest, AStatusReleasedWithoutCleanupWritesOnce) {
  WriteCounter counter(StatusFolder());
  StartUser();
  AddFolder(u"Inbox", 1)->IncrementSuccessCount();
  EXPECT_EQ(counter.writes(), 0);
  user_.Release();
  EXPECT_EQ(counter.writes(), 1);
  EXPECT_NE(UserFileText().find("<SuccessCount value=\"1\"/>"), std::string::npos);
}

// The message counts the items that were not migrated, total less successes: 10 - 7 = 3. No
// failure was recorded for them one by one.
TEST_F(UserStatusTest, AFolderEndingInFailureReportsTheMissingMessages) {
  StartUser();
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 10);
  for (int i = 0; i < 7; ++i) inbox->IncrementSuccessCount();
  ASSERT_EQ(inbox->SetStatusFailed(E_FAIL), S_OK);
  EXPECT_TRUE(output_.Shows("Failure: Migrating 3 / 10 messages from folder Inbox for store=jdoe Error: 80004005"));
  ASSERT_EQ(user_->Cleanup(), S_OK);
  EXPECT_NE(UserFileText().find("<FolderStatus value=\"Fail\"/>"), std::string::npos);
}

TEST_F(UserStatusTest, OnlyStoresNamedAsFilesReportTheirStartAndEnd) {
  // A store name that holds a file path gets one start message and one end message. The plain user
  // name gets neither, whether the store ends well or not.
  const struct {
    const char16_t* store;
    bool succeed;
    int start_messages;
    const char* end_message;
  } cases[] = {
      {u"jdoe:archive/2019.pst", true, 1, "Success: Migrated store=jdoe:archive/2019.pst to Vorlix user=jdoe@example.com"},
      {u"jdoe:archive/2019.pst", false, 1,
       "Failure: While migrating store=jdoe:archive/2019.pst to Vorlix user=jdoe@example.com Error: 80004005"},
      {u"jdoe", true, 0, nullptr},
      {u"jdoe", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A new writer for each case keeps the messages of earlier cases out of the counts.
    RecordingOutputWriter output;
    SetGlobalOutputWriter(&output);
    StartUser(c.store);
    ASSERT_EQ(c.succeed ? store_->SetMigrationSuccess() : store_->SetMigrationFailure(E_FAIL), S_OK);
    // State 2 is success and 3 is failure; 0, seen in the estimation test, is not started.
    EXPECT_EQ(store_->state(), c.succeed ? 2 : 3);
    EXPECT_EQ(output.CountStartingWith("Start: Now migrating store="), c.start_messages) << Utf16ToUtf8(c.store);
    if (c.end_message != nullptr) {
      EXPECT_TRUE(output.Shows(c.end_message)) << c.end_message;
    } else {
      EXPECT_EQ(output.CountStartingWith("Success: Migrated store="), 0);
      EXPECT_EQ(output.CountStartingWith("Failure: While migrating store="), 0);
    }
    // Each status of the loop has a file of its own ("-2", "-3" ... after the first).
    const std::string path = Utf16ToUtf8(user_->status_file_path());
    // The user was never ended, so this release is what writes the file. The path had to be
    // fetched before it.
    user_.Release();
    // States and times are recorded whatever the name.
    const std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find(std::string("<StoreName>") + Utf16ToUtf8(c.store) + "</StoreName>"), std::string::npos);
    // The end time is the last element of the store. The clock has not been moved, so it is the
    // fixture's starting time.
    EXPECT_NE(text.find("<EndTime>2024-05-01T09:30:05.000Z</EndTime>\n  </StoreList>"), std::string::npos) << text;
    // The fixture's writer goes back in before the local one is destroyed at the end of the round.
    SetGlobalOutputWriter(&output_);
  }
}

TEST_F(UserStatusTest, AUserWhoseEstimationFailedIsNotStarted) {
  StartUser();
  // Puts a user that StartUser had started back to state 0 and writes the file without a Cleanup.
  ASSERT_EQ(user_->SetMigrationFailureWhileEstimation(E_FAIL), S_OK);
  EXPECT_EQ(user_->state(), 0);
  EXPECT_TRUE(output_.Shows("Failure: While estimating the item count for user=jdoe Error: 80004005"));
  // Stores and steps have a status of their own, so the text is matched together with the start of
  // the store list that follows the user's.
  EXPECT_NE(UserFileText().find("<MigrationStatus value=\"Not Started\"/>\n  <StoreList>"), std::string::npos);
}

TEST_F(UserStatusTest, UserLevelEndsReportThemselves) {
  StartUser();
  EXPECT_TRUE(output_.Shows("Start: Now migrating user=jdoe"));
  EXPECT_TRUE(output_.Shows("Start: Migrating Email for store=jdoe"));
  // A failure to set up the message store ends the user as failed, with a message of its own in
  // place of the general one.
  ASSERT_EQ(user_->SetMigrationMessageStoreFailure(static_cast<HRESULT>(0x80040115u)), S_OK);
  EXPECT_TRUE(output_.Shows("Failure: While configuring message store=jdoe Error: 80040115"));
  EXPECT_EQ(user_->state(), 3);
  // A user's earlier failure does not hold back this message. That differs from folders, steps and
  // stores, which stay failed once they have ended so.
  ASSERT_EQ(user_->SetMigrationSuccess(), S_OK);
  EXPECT_TRUE(output_.Shows("Success: Migrated user=jdoe to Vorlix user=jdoe@example.com"));
}

// Write errors go to the trace and not to the caller, so a full or locked disk can't stop a
// migration. The counts stay in memory for the next write.
TEST_F(UserStatusTest, AFailedWriteCostsNoCountAndTheNextWriteHoldsThemAll) {
  StartUser();
  FolderMigrationStatus* inbox = AddFolder(u"Inbox", 4);
  // A folder standing where the file goes makes every write fail.
  ASSERT_TRUE(std::filesystem::create_directory(UserFile()));
  // Just over a minute, so the next update tries to write and fails.
  ClockAt(61);
  ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  ASSERT_EQ(inbox->IncrementFailedCount(), S_OK);
  EXPECT_EQ(inbox->success_count(), 1);
  EXPECT_EQ(inbox->failed_count(), 1);
  // The trace is the only place where the failure shows, as the calls above returned S_OK.
  EXPECT_FALSE(trace_.LinesWith("Writing the status file " + UserFile() + " failed. Error: 0x").empty());
  ClockAt(122);
  FolderMigrationStatus* sent = AddFolder(u"Sent Items", 2);
  EXPECT_EQ(store_->email_status()->folder_count(), 2u);
  ASSERT_EQ(sent->IncrementSuccessCount(), S_OK);
  ASSERT_EQ(store_->email_status()->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(store_->email_status()->state(), 2);
  // The end forces a write, which fails too, yet the call succeeds and the state changes.
  EXPECT_EQ(user_->SetMigrationSuccess(), S_OK);
  EXPECT_EQ(user_->state(), 2);

  // With the folder gone the file can be put in place again, and +200 is far enough from the last
  // attempt at +122 for an update to write.
  ASSERT_TRUE(std::filesystem::remove(UserFile()));
  ClockAt(200);
  ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  const std::string text = UserFileText();
  EXPECT_NE(text.find("<FolderName>Inbox</FolderName>"), std::string::npos);
  // Written before the update that triggered it: every count made while
  // the writes failed.
  EXPECT_NE(text.find("<SuccessCount value=\"1\"/>\n        <FailCount value=\"1\"/>"), std::string::npos) << text;
  // The file shows 1 because it was written first; the count in memory already includes the new
  // success.
  EXPECT_EQ(inbox->success_count(), 2);
  EXPECT_NE(text.find("<FolderName>Sent Items</FolderName>"), std::string::npos);
  EXPECT_NE(text.find("<MigrationStatus value=\"Success\"/>\n  <StoreList>"), std::string::npos);
}

TEST_F(UserStatusTest, SubjectsReachTheTraceOnlyWithSecureDataLogging) {
  // The first round leaves the flag off, the second turns it on. The subjects differ, so a trace
  // line of one round can't satisfy the search of the other.
  for (const bool secure : {false, true}) {
    FLAGS_log_secure_data = secure;
    StartUser();
    FolderMigrationStatus* inbox = AddFolder(u"Inbox", 1);
    RefPtr<FakeMessage> message(new FakeMessage({0x01}, kMigrationMessageTypeMail));
    message->SetSubject(secure ? u"Quarterly numbers B" : u"Quarterly numbers A");
    message->SetSize(2048);
    ASSERT_EQ(inbox->AddFailedMessage(message.get(), kTooLarge, u"Message too large", kMessageIdTypeExchange), S_OK);
    const std::string path = Utf16ToUtf8(user_->status_file_path());
    user_.Release();
    const std::string subject = secure ? "Quarterly numbers B" : "Quarterly numbers A";
    EXPECT_EQ(trace_.LinesWith(subject).empty(), !secure) << "log_secure_data " << secure;
    // The flag governs the trace alone: the status file holds the subject in both rounds.
    EXPECT_NE(ReadFileBytes(path).find("<MessageSubject>" + subject + "</MessageSubject>"), std::string::npos);
    EXPECT_NE(ReadFileBytes(path).find("<MessageSize value=\"2048\"/>"), std::string::npos);
  }
  // The flag is global and would otherwise stay on for later tests.
  FLAGS_log_secure_data = false;
  EXPECT_FALSE(trace_.LinesWith("Size: 2048. Subject <hidden>.").empty());
}

TEST_F(UserStatusTest, HostileUserNamesNameFilesInsideTheStatusFolder) {
  // A path that climbs out of the folder, a name with a separator, and one of 300 characters,
  // longer than the 255 bytes a file name may usually have.
  const std::u16string names[] = {u"../../x", u"a/b", std::u16string(300, u'n')};
  for (const std::u16string& name : names) {
    RefPtr<MigrationUserStatus> user;
    ASSERT_EQ(MigrationUserStatus::CreateInstance(u"source", name.c_str(), user.Receive()), S_OK);
    const std::filesystem::path path(Utf16ToUtf8(user->status_file_path()));
    EXPECT_EQ(path.parent_path().string(), StatusFolder()) << path;
    EXPECT_LE(path.filename().string().size(), 255u);
    // Cleanup writes a file even for a user that was never started.
    ASSERT_EQ(user->Cleanup(), S_OK);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  // Looks at the files really created, so one that landed outside the status folder would be found
  // as well.
  const std::vector<std::string> files = FilesOutsideTracing();
  EXPECT_EQ(files.size(), 3u);
  for (const std::string& file : files) {
    const std::string folder = "logs/statusreport_tests/Status/";
    // A search from position 0 with rfind matches only at the start, so this is a prefix test. The
    // next check rules out a subfolder.
    ASSERT_EQ(file.rfind(folder, 0), 0u) << file;
    EXPECT_EQ(file.find('/', folder.size()), std::string::npos) << file;
  }
}

TEST_F(UserStatusTest, RequiredArgumentsAndListOwnership) {
  MigrationUserStatus* user = nullptr;
  EXPECT_EQ(MigrationUserStatus::CreateInstance(u"", u"d", &user), E_INVALIDARG);
  EXPECT_EQ(MigrationUserStatus::CreateInstance(u"s", nullptr, &user), E_INVALIDARG);
  EXPECT_EQ(MigrationUserStatus::CreateInstance(u"s", u"d", nullptr), E_INVALIDARG);
  MigrationStoreStatus* store = nullptr;
  EXPECT_EQ(MigrationStoreStatus::CreateInstance(u"", u"d", &store), E_INVALIDARG);
  EXPECT_EQ(MigrationStoreStatus::CreateInstance(u"s", u"", &store), E_INVALIDARG);
  FolderMigrationStatus* folder = nullptr;
  EXPECT_EQ(FolderMigrationStatus::CreateInstance(u"", u"Inbox", 1, &folder), E_INVALIDARG);
  EXPECT_EQ(FolderMigrationStatus::CreateInstance(u"s", nullptr, 1, &folder), E_INVALIDARG);
  DataMigrationStatus* data = nullptr;
  // A data type that the step does not know is refused like a missing name.
  EXPECT_EQ(DataMigrationStatus::CreateInstance(8, u"s", u"d", &data), E_INVALIDARG);
  EXPECT_EQ(FailedMessage::CreateInstance(nullptr, E_FAIL, u"x", kMessageIdTypeExchange, nullptr), E_INVALIDARG);
  RefPtr<FakeMessage> message(new FakeMessage({0x01}, kMigrationMessageTypeMail));
  FailedMessage* record = nullptr;
  EXPECT_EQ(FailedMessage::CreateInstance(message.get(), E_FAIL, nullptr, kMessageIdTypeExchange, &record), E_INVALIDARG);
  // A refused call leaves the output null, so the caller has nothing to free.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(FailedMessage::CreateInstance(message.get(), E_FAIL, u"x", nullptr, &record), E_INVALIDARG);
  EXPECT_EQ(record, nullptr);
  // A message whose identity cannot be read leaves no record behind.
  message->fail_id = E_FAIL;
  // The message's own error is passed on, not turned into E_INVALIDARG.
  EXPECT_EQ(FailedMessage::CreateInstance(message.get(), E_FAIL, u"x", kMessageIdTypeExchange, &record), E_FAIL);
  EXPECT_EQ(record, nullptr);
}

TEST_F(UserStatusTest, StatusesWithoutARootRecordWithoutWriting) {
  WriteCounter counter(StatusFolder());
  MigrationStoreStatus* created = nullptr;
  ASSERT_EQ(MigrationStoreStatus::CreateInstance(u"jdoe", u"jdoe@example.com", &created), S_OK);
  // Owns the store as long as no user does; Detach below gives it up for the hand-over.
  OwnedPtr<MigrationStoreStatus> store(created);
  FolderMigrationStatus* folder = nullptr;
  ASSERT_EQ(FolderMigrationStatus::CreateInstance(u"jdoe", u"Inbox", 3, &folder), S_OK);
  FolderMigrationStatus* inbox = folder;
  ASSERT_EQ(store->calendar_status()->AddFolderMigrationStatus(&folder), S_OK);
  // Far more than a minute, yet the update writes nothing, since without a user there is no file
  // to write.
  ClockAt(500);
  ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  ASSERT_EQ(store->SetMigrationStart(), S_OK);
  EXPECT_EQ(inbox->root(), nullptr);
  // Attached later, the folder learns its root through the store.
  ASSERT_EQ(MigrationUserStatus::CreateInstance(u"jdoe", u"jdoe@example.com", user_.Receive()), S_OK);
  MigrationStoreStatus* handed = store.Detach();
  ASSERT_EQ(user_->AddMigrationStoreStatus(&handed), S_OK);
  EXPECT_EQ(inbox->root(), user_.get());
  EXPECT_EQ(counter.writes(), 0);
  // The user was created at +500, so this is 61 seconds later and the folder's update writes
  // through its new root.
  ClockAt(561);
  ASSERT_EQ(inbox->IncrementSuccessCount(), S_OK);
  EXPECT_EQ(counter.writes(), 1);
}

}  // namespace
