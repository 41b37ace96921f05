// The upload listener's records beyond one message's outcome: progress
// lines of a large folder, categories of earlier failures, messages that
// cannot be opened, the identity type of the store, folders the walk cannot
// hand out, and calls with missing or out-of-order arguments.
#include "mailupload/mail_upload_fixture.h"

namespace {

// Two failed conversions among 250 messages leave 248 in the cloud. Upload still returns S_OK,
// because the failure of a single message shows up in the folder's failure line and not in the
// result of DoWork.
TEST_F(MailUploadTest, LargeFolderReportsProgressAndFailures) {
  TestMailboxSpec spec = Mailbox(1, 250);
  spec.body_bytes = 32;
  TestItemScript first;
  first.item = 17;
  first.translate_result = MakeHresult(0x8004106C);
  TestItemScript second = first;
  second.item = 230;
  spec.items = {first, second};
  PrepareRun(spec);
  ASSERT_EQ(Upload(), S_OK);
  // Shown compares a line only up to the message's first argument, so this counts progress lines
  // whatever their numbers: one at 100, one at 200 and none for the last 50. The two checks below
  // pin the arguments.
  EXPECT_EQ(Shown(29), 2);
  EXPECT_TRUE(output_.Shows("In progress: Migrated 100 out of 250 messages from folder Folder 1 for user=u1@tessaly.test."));
  EXPECT_TRUE(output_.Shows("In progress: Migrated 200 out of 250 messages from folder Folder 1 for user=u1@tessaly.test."));
  EXPECT_TRUE(output_.Shows("Failure: Migrating 2 / 250 messages from folder Folder 1 for store=u1 Error: 8004106c"));
  EXPECT_EQ(cloud_.Messages(Address(1)).size(), 248u);
}

// A successful upload takes the failure text of an earlier run off the message but leaves the
// user's own category, Work, in place. The single clear call contrasts with the next test, where
// two different failure texts need two.
TEST_F(MailUploadTest, SuccessClearsAnEarlierFailureCategoryOnce) {
  FLAGS_category_marking_enabled = true;
  PrepareRun(Mailbox(1, 1));
  stamps_->categories["1/1"] = {u"Migration-Failed", u"Work"};
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(stamps_->categories["1/1"], (std::vector<std::u16string>{u"Work"}));
  EXPECT_EQ(stamps_->clear_calls, 1);
}

TEST_F(MailUploadTest, FailureCategoriesFollowTheFlags) {
  FLAGS_category_marking_enabled = true;
  FLAGS_category_translation_failed = u"Not-Converted";
  TestMailboxSpec spec = Mailbox(1, 2);
  TestItemScript broken;
  // A script that sets no item number lands on 1/1, as the checks below show. So only 1/2 goes up,
  // and one success times two failure texts gives the two clear calls.
  broken.translate_result = MakeHresult(0x8004106C);
  spec.items = {broken};
  PrepareRun(spec);
  ASSERT_EQ(Upload(), S_OK);
  EXPECT_EQ(stamps_->categories["1/1"], (std::vector<std::u16string>{u"Not-Converted"}));
  // Both texts differ: a success clears each.
  EXPECT_EQ(stamps_->clear_calls, 2);
}

// A message that cannot be opened gives the listener no message object, only an identity, so
// FetchFailed comes without a Started before it; the Started and Success pair belongs to 1/2. The
// folder ends with S_OK, UploadEnding carries E_ACCESSDENIED (0x80070005), and DoWork itself still
// returns S_OK.
TEST_F(MailUploadTest, MessageThatCannotBeOpenedIsARowAndARecord) {
  TestMailboxSpec spec = Mailbox(1, 2);
  TestItemScript unreadable;
  unreadable.open_result = E_ACCESSDENIED;
  spec.items = {unreadable};
  PrepareRun(spec);
  ASSERT_EQ(Upload(), S_OK);
  // The unreadable message failed alone: the step ends failed with it.
  EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", "FolderUploadStarting(Folder 1,2)",
                                               "FetchFailed(0x80070005)", "Started", "Success",
                                               "FolderUploadEnding(0x00000000)", "UploadEnding(0x80070005)"}));
  // The key is stored as bytes, and SQLite never finds a text value equal to a blob, so without
  // the cast the count would be 0.
  EXPECT_EQ(UserDb("SELECT COUNT(*) FROM Messages WHERE MessageKey = CAST('1/1' AS BLOB) AND MigrationStatus = 3 "
                   "AND ErrorCode = '0x80070005'"),
            1);
  EXPECT_EQ(UserDbText("SELECT ErrorDesc FROM FailedMessages JOIN Messages USING (MessageRunId) WHERE "
                       "MessageKey = CAST('1/1' AS BLOB)"),
            "Message fetch failed:0x80070005");
  // The status file names the message by its key in hex, here the bytes 31 2F 31. The length 3
  // leaves out the literal's terminating zero.
  CoTaskMemStringW hex;
  ASSERT_EQ(BinaryValue(reinterpret_cast<const BYTE*>("1/1"), 3).ToHexString(hex.Receive()), S_OK);
  const std::string xml = StatusXml();
  EXPECT_NE(xml.find("<MessageId>" + Utf16ToUtf8(hex.get()) + "</MessageId>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<MessageIdType>IMAP</MessageIdType>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ErrorMessage>Fetch failure</ErrorMessage>"), std::string::npos) << xml;
  // The folder is not a full success: one of two went up.
  EXPECT_EQ(FolderStatus(0)->state(), 3);
}

TEST_F(MailUploadTest, IdentityTypeFollowsTheStore) {
  for (int32_t store_type : {kMigrationStoreTypeImap, kMigrationStoreTypeMapi}) {
    SCOPED_TRACE(store_type);
    TestMailboxSpec spec = Mailbox(1, 1);
    spec.store_type = store_type;
    TestItemScript broken;
    broken.translate_result = MakeHresult(0x8004106C);
    spec.items = {broken};
    // PrepareRun replaces the config only after the new one is built, so without this release the
    // first pass's config would still be held while the second is prepared.
    config_.Release();
    PrepareRun(spec);
    ASSERT_EQ(Upload(), S_OK);
    const std::string xml = StatusXml();
    // Whatever is not IMAP expects EXCHANGE here, so a store type added to the loop may need its
    // own text.
    const std::string wanted = store_type == kMigrationStoreTypeImap ? "IMAP" : "EXCHANGE";
    EXPECT_NE(xml.find("<MessageIdType>" + wanted + "</MessageIdType>"), std::string::npos) << xml;
  }
}

// Unlike a single unreadable message, a folder that cannot be opened makes DoWork return its
// error. The walk still goes on: Fine is uploaded, and Broken gets no folder calls at all.
TEST_F(MailUploadTest, FolderTheWalkCannotHandOutFailsTheMailbox) {
  TestMailboxSpec spec;
  spec.items_per_folder = 1;
  TestFolderSpec broken;
  broken.path = u"Broken";
  broken.open_result = E_ACCESSDENIED;
  TestFolderSpec fine;
  fine.path = u"Fine";
  spec.folder_layout = {broken, fine};
  PrepareRun(spec);
  EXPECT_EQ(Upload(), E_ACCESSDENIED);
  EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", "FolderUploadStarting(Fine,1)", "Started", "Success",
                                               "FolderUploadEnding(0x00000000)", "UploadEnding(0x80070005)"}));
  // Keys are folder/item by place in the layout, so Fine stays folder 2 although folder 1 never
  // opened.
  EXPECT_EQ(StoredItems().count("2/1"), 1u);
  EXPECT_EQ(store_status_->email_status()->state(), 3);
}

// A folder that does not hold mail is not a failure: it gets no folder calls and no label, and the
// upload ends with S_OK.
TEST_F(MailUploadTest, FolderOfAnotherItemTypeIsSkipped) {
  TestMailboxSpec spec;
  spec.items_per_folder = 1;
  TestFolderSpec calendar;
  calendar.path = u"Calendar";
  calendar.not_mail = true;
  spec.folder_layout = {calendar};
  PrepareRun(spec);
  EXPECT_EQ(Upload(), S_OK);
  EXPECT_EQ(calls(), (std::vector<std::string>{"UploadStarting", "UploadEnding(0x00000000)"}));
  EXPECT_TRUE(LabelRequests().empty());
}

TEST_F(MailUploadTest, BadInputSendsNothing) {
  PrepareRun(Mailbox(1, 1));
  RefPtr<TestEmailUploadController> controller;
  ASSERT_EQ(TestEmailUploadController::CreateInstance(kUploadUser, address(), spec_, controller.Receive()), S_OK);
  RefPtr<IMigrationStore> store;
  ASSERT_EQ(controller->GetStore(store.Receive()), S_OK);
  RefPtr<EventNotifier> notifier;
  ASSERT_EQ(config_->GetMigrationEventNotifier(notifier.Receive()), S_OK);
  RefPtr<MigrationEmailUploadListener> listener;
  EXPECT_EQ(MigrationEmailUploadListener::CreateInstance(&kGuid, nullptr, notifier.get(), config_.get(),
                                                         support_.get(), nullptr, listener.Receive()),
            E_INVALIDARG);
  EXPECT_EQ(MigrationEmailUploadListener::CreateInstance(&kGuid, store_status_, nullptr, config_.get(),
                                                         support_.get(), nullptr, listener.Receive()),
            E_INVALIDARG);
  EXPECT_EQ(MigrationEmailUploadListener::CreateInstance(&kGuid, store_status_, notifier.get(), config_.get(),
                                                         nullptr, nullptr, listener.Receive()),
            E_INVALIDARG);
  // The null before the out pointer is the database listener, which may be absent. The three
  // refusals above passed the same null, so they come from their other missing argument.
  ASSERT_EQ(MigrationEmailUploadListener::CreateInstance(&kGuid, store_status_, notifier.get(), config_.get(),
                                                         support_.get(), nullptr, listener.Receive()),
            S_OK);
  UploadTestTask* task = new UploadTestTask();
  RefPtr<UploadTestTask> held(task);
  EmailUploader* uploader = nullptr;
  EXPECT_EQ(EmailUploader::CreateInstance(nullptr, listener.get(), nullptr, task, &uploader), E_INVALIDARG);
  EXPECT_EQ(EmailUploader::CreateInstance(controller.get(), nullptr, nullptr, task, &uploader), E_INVALIDARG);
  // Here only the mail client is missing. The out pointer stays null after each refusal, so there
  // is nothing to release.
  EXPECT_EQ(EmailUploader::CreateInstance(controller.get(), listener.get(), nullptr, task, &uploader), E_INVALIDARG);
  EXPECT_EQ(uploader, nullptr);

  // Outcome calls without their arguments.
  RefPtr<IMigrationFolder> folder;
  ASSERT_EQ(store->GetRootFolder(folder.Receive()), S_OK);
  HRESULT verdict = S_OK;
  // These calls run before any folder is open, and a refused start must not open one: the first
  // FolderUploadEnding below still returns E_FAIL.
  EXPECT_EQ(listener->FolderUploadStarting(nullptr, u"x", 1), E_INVALIDARG);
  EXPECT_EQ(listener->FolderUploadStarting(folder.get(), nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(listener->MessageProcessingStarted(nullptr), E_INVALIDARG);
  EXPECT_EQ(listener->MessageUploadSuccess(nullptr), E_INVALIDARG);
  EXPECT_EQ(listener->MessageTranslationFailed(nullptr, nullptr, E_FAIL), E_INVALIDARG);
  EXPECT_EQ(listener->MessageFetchFailed(BinaryValue(), nullptr, E_FAIL), E_INVALIDARG);
  EXPECT_EQ(listener->FatalUploadError(nullptr, nullptr, 0, 4, nullptr, &verdict), E_INVALIDARG);
  EXPECT_EQ(listener->FatalUploadError(nullptr, nullptr, 0, 4, u"u1", nullptr), E_INVALIDARG);

  // Calls out of order change no count.
  EXPECT_EQ(listener->FolderUploadEnding(S_OK), E_FAIL);
  // The listener holds one folder at a time: a second start before the ending is refused, and so
  // is a second ending. The refused calls add neither a folder to the status nor an output line.
  ASSERT_EQ(listener->FolderUploadStarting(folder.get(), u"Root Folder", 3), S_OK);
  EXPECT_EQ(listener->FolderUploadStarting(folder.get(), u"Again", 5), E_FAIL);
  EXPECT_EQ(store_status_->email_status()->folder_count(), 1u);
  EXPECT_EQ(Shown(30), 1);
  ASSERT_EQ(listener->FolderUploadEnding(S_OK), S_OK);
  EXPECT_EQ(listener->FolderUploadEnding(S_OK), E_FAIL);
  EXPECT_EQ(Shown(22), 1);
  // The listener was called directly and no uploader was created, so the fake cloud must not have
  // seen even a token request.
  EXPECT_EQ(cloud_.RequestCount(), 0u);
}

}  // namespace
