// The PST fixture's mailbox through the mail upload loop, the e-mail
// uploader and the upload listener into the fake cloud, twice.
#include <stdlib.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "mailupload/mail_upload_fixture.h"
#include "mapi/pst/pst_provider.h"
#include "mapi_utilities/folder_iterators.h"
#include "mapi_utilities/mapi_helpers.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/message_iterators.h"
#include "mapi_utilities/mapi_subsystem.h"
#include "mapi_utilities/module_loader.h"
#include "mapi_utilities/outlook_helpers.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/email/email_upload_results.h"
#include "mivex/mapi_migration/email/migration_email_upload_controller.h"
#include "mivex/mapi_migration/mapi_migration_support.h"
#include "pst/pst_item_damage.h"
#include "pst/pst_mailbox_builder.h"
#include "support/bound_pst.h"
#include "support/store_library.h"

namespace {

class MapiUploadTest : public MailUploadTest {
 protected:
  void SetUp() override {
    MailUploadTest::SetUp();
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, folder_.File("registry"));
    ASSERT_EQ(ERROR_SUCCESS, InstallStoreLibrary(VXMAPI_LIBRARY));
    ResetOutlookCachesForTesting();
    ASSERT_EQ(S_OK, MapiInit(&init_flags_));
    OpenFixture("outlook-mail.pst");
  }

  // Copies the shared fixture PST (over any earlier copy of that name, whose
  // overlay stays) and opens it as the run's source.
  void OpenFixture(const std::string& fixture, std::string as = std::string()) {
    mapi_support_.Release();
    cache_.Release();
    pst_.Release();
    if (as.empty()) as = std::filesystem::path(fixture).filename().string();
    const char* shared = std::getenv("MIVEX_SHARED_FIXTURES");
    const std::filesystem::path source =
        std::filesystem::path(shared != nullptr ? shared : MIVEX_SHARED_FIXTURES) / "pst" / fixture;
    const std::string path = folder_.File(as);
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    OpenSource(path);
  }
  // Opens the PST file as the run's source, in place of any earlier one.
  void OpenSource(const std::string& path) {
    mapi_support_.Release();
    cache_.Release();
    pst_.Release();
    pst_ = OpenBoundPst(path);
    ASSERT_TRUE(pst_);
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(pst_.get(), cache_.Receive()));
    ASSERT_EQ(S_OK, MapiMigrationSupport::CreateInstance(cache_.get(), pst_.get(), mapi_support_.Receive()));
  }
  // Writes the bytes of a built PST as the file and opens it as the run's
  // source.
  void OpenBuilt(const std::string& file, const std::string& bytes) {
    const std::string path = folder_.File(file);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    OpenSource(path);
  }
  void TearDown() override {
    uploader_.Release();
    recorder_.Release();
    mapi_support_.Release();
    cache_.Release();
    pst_.Release();
    if (init_flags_ != 0) {
      EXPECT_EQ(S_OK, MapiCleanup(&init_flags_));
    }
    FLAGS_enable_mail_status_on_mapi = true;
    SetRegistryFileForTesting(RegistryRoot::kLocalMachine, "");
    ResetOutlookCachesForTesting();
    unsetenv("XDG_CONFIG_HOME");
    MailUploadTest::TearDown();
  }

  // The sizes in the output lines that refuse a message for its size, with
  // the limit and the words given ("" for "<size> bytes", " as MIME"); -1
  // for a line that knows the limit alone.
  std::vector<int64_t> RefusedSizes(uint64_t limit, const std::string& words = "") {
    const std::regex sized("Failure: message '.*' of folder .* for store=.* is too large: ([0-9]+) bytes" + words +
                           ", the limit is " + std::to_string(limit) + " bytes\\. Error: 80041066\r\n");
    const std::string unsized = " is too large: it holds more than the limit of " + std::to_string(limit) +
                                " bytes. Error: 80041066\r\n";
    std::vector<int64_t> sizes;
    std::smatch match;
    for (const std::string& line : output_.shown()) {
      if (std::regex_match(line, match, sized)) sizes.push_back(std::stoll(match[1]));
      if (line.size() > unsized.size() && line.compare(line.size() - unsized.size(), unsized.size(), unsized) == 0) {
        sizes.push_back(-1);
      }
    }
    return sizes;
  }

  // One upload of the PST through a new controller, listener and uploader;
  // with track_in_db the controller also consults the user's database.
  HRESULT UploadPst(bool track_in_db = false) {
    // Each run starts now: what an earlier run uploaded is left out by its
    // stamp alone.
    FILETIME run_start{};
    GetSystemTimeAsFileTime(&run_start);
    RefPtr<MigrationEmailUploadController> controller;
    HRESULT hr = MigrationEmailUploadController::CreateInstance(
        address().c_str(), Utf8ToUtf16(kEngineDomain).c_str(), nullptr, pst_.get(), cache_.get(), &kGuid, nullptr,
        nullptr, 0, nullptr, nullptr, nullptr, nullptr, run_start.dwLowDateTime, run_start.dwHighDateTime, false,
        controller.Receive());
    if (FAILED(hr)) return hr;
    controller->SetWholeFolders(whole_folders_);
    if (track_in_db) {
      hr = controller->SetMigratedItemsDb(user_db_.get(), kUploadUser);
      if (FAILED(hr)) return hr;
    }
    return UploadThrough(controller.get(), mapi_support_.get());
  }

  // Opens a copy of the fixture changed by damage as the run's source.
  void OpenDamaged(const std::string& fixture, const std::function<std::string(const std::string&)>& damage) {
    OpenFixture(fixture, "undamaged.pst");
    pst_.Release();
    std::ifstream in(folder_.File("undamaged.pst"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string damaged = damage(bytes);
    ASSERT_FALSE(damaged.empty());
    OpenBuilt("damaged.pst", damaged);
  }

  // The labels of each stored message with the subject.
  std::vector<std::vector<std::string>> LabelsOf(const std::string& subject) {
    std::vector<std::vector<std::string>> found;
    for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(1))) {
      // The top-level header block only (embedded messages have their own).
      const std::string headers = "\r\n" + message.bytes.substr(0, message.bytes.find("\r\n\r\n") + 2);
      if (headers.find("\r\nSubject: " + subject + "\r\n") == std::string::npos) continue;
      std::vector<std::string> labels = message.label_ids;
      std::sort(labels.begin(), labels.end());
      found.push_back(labels);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  bool Has(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  // Takes this migration's mail stamp off every message of the PST that has it;
  // answers how many had it.
  int TakeStampsOff() {
    RefPtr<SyncNamedPropTags> tags;
    EXPECT_EQ(S_OK, cache_->GetSyncNamedPropTags(tags.Receive()));
    RefPtr<IMAPIFolder> root;
    EXPECT_EQ(S_OK, GetRootFolder(pst_.get(), root.Receive()));
    RefPtr<IFolderIterator> folders;
    EXPECT_EQ(S_OK, CreateFilteredFoldersRecursiveIterator(root.get(), false, nullptr, folders.Receive()));
    if (!tags || !folders) return -1;
    int taken = 0;
    bool has_folder = false;
    while (SUCCEEDED(folders->MoveNext(&has_folder)) && has_folder) {
      RefPtr<IMAPIFolder> folder;
      EXPECT_EQ(S_OK, folders->GetCurrent(folder.Receive()));
      RefPtr<IMessageIterator> walk;
      if (FAILED(CreateFolderMessageIterator(folder.get(), nullptr, nullptr, walk.Receive()))) continue;
      bool has_current = false;
      while (SUCCEEDED(walk->MoveNext(&has_current)) && has_current) {
        RefPtr<IMessage> message;
        EXPECT_EQ(S_OK, walk->GetCurrent(false, message.Receive()));
        bool found = false;
        GUID stamp{};
        EXPECT_EQ(S_OK, GetPropertyGuid(message.get(), tags->PR_MIGRATION_ERROR, &found, &stamp));
        if (!found || std::memcmp(&stamp, &kGuid, sizeof(GUID)) != 0) continue;
        EXPECT_EQ(S_OK, DeleteOneProperty(message.get(), tags->PR_MIGRATION_ERROR));
        EXPECT_EQ(S_OK, message->SaveChanges(0));
        ++taken;
      }
    }
    return taken;
  }

  ULONG init_flags_ = 0;
  // Folders offered whole, as a PST run offers them.
  bool whole_folders_ = false;
  RefPtr<IMsgStore> pst_;
  RefPtr<NamedPropCache> cache_;
  RefPtr<MapiMigrationSupport> mapi_support_;
};

TEST_F(MapiUploadTest, ThePstGoesUpOnceWithItsLabels) {
  PrepareRun(TestMailboxSpec{});
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages"));
  // Inbox "message 1" is unread; its copy in Sent Items is not.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"INBOX", "UNREAD"}, {"SENT"}}), LabelsOf("message 1"));
  int sent = 0;
  int inbox = 0;
  for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(1))) {
    sent += std::count(message.label_ids.begin(), message.label_ids.end(), "SENT");
    inbox += std::count(message.label_ids.begin(), message.label_ids.end(), "INBOX");
    EXPECT_EQ(0, std::count(message.label_ids.begin(), message.label_ids.end(), "TRASH"));
  }
  EXPECT_EQ(6, sent);
  EXPECT_EQ(8, inbox);

  // Every item is stamped: the second run imports nothing.
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages"));
}

// A run stopped after each message's row recorded its upload and before the
// message's stamp was saved: the stamps are taken off again. The next run
// offers none of them.
TEST_F(MapiUploadTest, ARecordedUploadWithoutItsStampIsNotSentAgain) {
  PrepareRun(TestMailboxSpec{});
  ASSERT_EQ(S_OK, UploadPst(true));
  ASSERT_EQ(14u, cloud_.Messages(Address(1)).size());
  ASSERT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
  EXPECT_EQ(14, TakeStampsOff());

  ASSERT_EQ(S_OK, UploadPst(true));
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages"));
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
}

// With the stamps off nothing marks the PST; the user's database keeps what
// went up out of later runs, while a message recorded as failed (or one the
// database does not know) is offered again.
TEST_F(MapiUploadTest, WithoutStampsTheUserDatabaseKeepsUploadedMailOut) {
  FLAGS_enable_mail_status_on_mapi = false;
  PrepareRun(TestMailboxSpec{});
  ASSERT_EQ(S_OK, UploadPst(true));
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));

  ASSERT_EQ(S_OK, UploadPst(true));
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages"));

  // One upload recorded as failed: only that message goes up again.
  EXPECT_LT(0, UserDb("UPDATE Messages SET MigrationStatus = 3 WHERE MessageRunId = "
                      "(SELECT MIN(MessageRunId) FROM Messages) RETURNING MessageRunId"));
  ASSERT_EQ(S_OK, UploadPst(true));
  EXPECT_EQ(15u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(14, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));

  // A controller without the database offers everything again: the lookup,
  // not the source, kept the mail out.
  ASSERT_EQ(S_OK, UploadPst(false));
  EXPECT_EQ(29u, cloud_.Messages(Address(1)).size());
}

// The same PST after its name map grew (new names at the ids right after
// its old highest): the stamps of the first run still read, and the second
// run uploads nothing.
TEST_F(MapiUploadTest, AGrownNameMapUploadsNothingAgain) {
  PrepareRun(TestMailboxSpec{});
  OpenFixture("crafted/names-v1.pst", "names.pst");
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(5u, cloud_.Messages(Address(1)).size());
  OpenFixture("crafted/names-v2.pst", "names.pst");
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(5u, cloud_.Messages(Address(1)).size());
}

// A folder tree that loops (Sub lists Projects, its parent, again): each
// folder goes up once with its mail, and the mailbox ends failed with the
// loop's code after all three mails went up; a second run adds nothing.
TEST_F(MapiUploadTest, ALoopingFolderTreeSendsEveryMailOnceAndFails) {
  PrepareRun(TestMailboxSpec{});
  OpenFixture("crafted/cycle.pst");
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, UploadPst());
  EXPECT_EQ(3u, cloud_.Messages(Address(1)).size());
  const std::vector<std::string> expected{
      "UploadStarting",
      "FolderUploadStarting(Inbox,1)", "Started", "Success", "FolderUploadEnding(0x00000000)",
      "FolderUploadStarting(Projects,1)", "Started", "Success", "FolderUploadEnding(0x00000000)",
      "FolderUploadStarting(Projects/Sub,1)", "Started", "Success", "FolderUploadEnding(0x00000000)",
      "UploadEnding(" + ErrorCodeText(MAPI_E_CORRUPT_DATA) + ")"};
  EXPECT_EQ(expected, calls());
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, UploadPst());
  EXPECT_EQ(3u, cloud_.Messages(Address(1)).size());
}

// Items of other kinds kept in a mail folder (a contact, a task, an item
// with neither class nor mail content) are named as skipped, never uploaded
// as empty mails; the folder's mail goes up and the folder succeeds.
TEST_F(MapiUploadTest, ItemsThatAreNotMailInAMailFolderAreSkippedByName) {
  PrepareRun(TestMailboxSpec{});
  whole_folders_ = true;
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  ASSERT_EQ(S_OK, pst_->GetReceiveFolder(const_cast<char16_t*>(u"IPM.Note"), MAPI_UNICODE, &cb, &id, nullptr));
  ULONG type = 0;
  RefPtr<IUnknown> opened;
  ASSERT_EQ(S_OK, pst_->OpenEntry(cb, id, &IID_IMAPIFolder, MAPI_MODIFY, &type, opened.Receive()));
  MAPIFreeBuffer(id);
  auto* inbox = static_cast<IMAPIFolder*>(opened.get());
  const struct {
    const char16_t* message_class;
    const char16_t* subject;
  } kItems[] = {{u"IPM.Contact", u"Ann Lee"}, {u"IPM.Task", u"File the report"}, {nullptr, nullptr}};
  for (const auto& item : kItems) {
    RefPtr<IMessage> message;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, message.Receive()));
    std::vector<SPropValue> props;
    if (item.message_class != nullptr) {
      SPropValue value{};
      value.ulPropTag = PR_MESSAGE_CLASS_W;
      value.Value.lpszW = const_cast<char16_t*>(item.message_class);
      props.push_back(value);
    }
    if (item.subject != nullptr) {
      SPropValue value{};
      value.ulPropTag = PR_SUBJECT_W;
      value.Value.lpszW = const_cast<char16_t*>(item.subject);
      props.push_back(value);
    }
    if (!props.empty()) {
      ASSERT_EQ(S_OK, message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr));
    }
    ASSERT_EQ(S_OK, message->SaveChanges(0));
  }
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  for (const fake_cloud::StoredMessage& message : cloud_.Messages(Address(1))) {
    EXPECT_EQ(std::string::npos, message.bytes.find("Subject: Ann Lee"));
    EXPECT_EQ(std::string::npos, message.bytes.find("Subject: File the report"));
  }
  EXPECT_EQ(3, std::count(calls().begin(), calls().end(), "Skipped"));
  EXPECT_EQ(0, std::count_if(calls().begin(), calls().end(),
                             [](const std::string& call) { return call.rfind("FolderUploadEnding(0x0", 0) != 0 &&
                                                                  call.rfind("FolderUploadEnding", 0) == 0; }));
}

// A mail that declares more bytes than the service takes is refused before
// it is opened, whether the walk leaves out recorded messages or not: it is
// a fetch failure with the too-large code and nothing goes up.
TEST_F(MapiUploadTest, AMailDeclaredTooLargeIsRefusedUnopened) {
  const int64_t saved = FLAGS_max_msg_size_before_conversion_in_bytes;
  // Each built mail declares three 4-block attachments (about 99 KB).
  FLAGS_max_msg_size_before_conversion_in_bytes = 50 * 1024;
  for (bool tracked : {false, true}) {
    SCOPED_TRACE(tracked);
    PrepareRun(TestMailboxSpec{});
    ASSERT_NO_FATAL_FAILURE(
        OpenBuilt(tracked ? "declared-tracked.pst" : "declared.pst", pst_test::MailboxPstWith(2, 4, 3, true)));
    output_.Clear();
    EXPECT_EQ(S_OK, UploadPst(tracked));
    const std::vector<std::string> got = calls();
    EXPECT_EQ(2, std::count(got.begin(), got.end(), "FetchFailed(" + ErrorCodeText(HR_UPLOAD_MESSAGE_TOO_LARGE) + ")"))
        << ::testing::PrintToString(got);
    EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
    // Each is named with the size it declares and the limit.
    const std::vector<int64_t> sizes = RefusedSizes(50 * 1024);
    ASSERT_EQ(2u, sizes.size()) << ::testing::PrintToString(output_.shown());
    for (int64_t size : sizes) EXPECT_GT(size, 50 * 1024);
    // The user's database keeps the first pass's records beside these.
    EXPECT_EQ(tracked ? 4 : 2, UserDb("SELECT COUNT(*) FROM FailedMessages WHERE ErrorDesc LIKE "
                                      "'Mail too large (by its declared size, not read): % bytes, the limit is 51200 "
                                      "bytes, Error:80041066'"));
  }
  FLAGS_max_msg_size_before_conversion_in_bytes = saved;
}

// A mail that declares a small size but holds more than the service takes
// (three attachments that all name one stored value of about 33 KB, the
// mail declaring 1 KB) is refused as it is opened, its attachments' declared
// sizes or, without them, its data passing the service's limit: a fetch
// failure with the too-large code, nothing up.
TEST_F(MapiUploadTest, AMailHoldingMoreThanItDeclaresIsRefusedAsTooLarge) {
  const int64_t saved = FLAGS_max_msg_size_before_conversion_in_bytes;
  FLAGS_max_msg_size_before_conversion_in_bytes = 50 * 1024;
  for (int64_t attachment_size : {int64_t{-1}, int64_t{0}}) {
    SCOPED_TRACE(attachment_size);
    PrepareRun(TestMailboxSpec{});
    pst_test::MailboxShape shape;
    shape.mails = 2;
    shape.blocks = 4;
    shape.attachments_per_mail = 3;
    shape.message_size = 1024;
    shape.attachment_size = attachment_size;
    ASSERT_NO_FATAL_FAILURE(OpenBuilt(attachment_size < 0 ? "holds-more.pst" : "holds-more-undeclared.pst",
                                      pst_test::MailboxPstOf(shape)));
    output_.Clear();
    EXPECT_EQ(S_OK, UploadPst());
    const std::vector<std::string> got = calls();
    EXPECT_EQ(2, std::count(got.begin(), got.end(), "FetchFailed(" + ErrorCodeText(HR_UPLOAD_MESSAGE_TOO_LARGE) + ")"))
        << ::testing::PrintToString(got);
    EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
    // Whether by its attachments' declared sizes or by its data, the size
    // is named where it is known, else the limit alone.
    const std::vector<int64_t> sizes = RefusedSizes(50 * 1024);
    EXPECT_EQ(2u, sizes.size()) << ::testing::PrintToString(output_.shown());
  }
  FLAGS_max_msg_size_before_conversion_in_bytes = saved;
}

// A mail whose MIME text passes the limit after conversion is named with
// that text's size and the limit; one that passes the limit before
// conversion, read for the mbox record, with the size it has.
TEST_F(MapiUploadTest, AMailRefusedForItsSizeIsNamedWithItsSizeAndTheLimit) {
  const int32_t saved_before = FLAGS_max_msg_size_before_conversion_in_bytes;
  const int32_t saved_after = FLAGS_max_msg_size_after_conversion_in_bytes;
  const bool saved_mbox = FLAGS_enable_mbox_logging;
  for (bool converted : {true, false}) {
    SCOPED_TRACE(converted ? "after conversion" : "before conversion");
    FLAGS_max_msg_size_before_conversion_in_bytes = converted ? 50 * 1024 * 1024 : 50 * 1024;
    FLAGS_max_msg_size_after_conversion_in_bytes = converted ? 50 * 1024 : 50 * 1024 * 1024;
    FLAGS_enable_mbox_logging = !converted;
    PrepareRun(TestMailboxSpec{});
    ASSERT_NO_FATAL_FAILURE(
        OpenBuilt(converted ? "converted.pst" : "read-for-record.pst", pst_test::MailboxPstWith(2, 4, 3, true)));
    output_.Clear();
    EXPECT_EQ(S_OK, UploadPst());
    const std::vector<std::string> got = calls();
    EXPECT_EQ(2, std::count(got.begin(), got.end(),
                            "TranslationFailed(" + ErrorCodeText(HR_UPLOAD_MESSAGE_TOO_LARGE) + ")"))
        << ::testing::PrintToString(got);
    EXPECT_TRUE(cloud_.Messages(Address(1)).empty());
    const std::vector<int64_t> sizes = RefusedSizes(50 * 1024, converted ? " as MIME" : "");
    ASSERT_EQ(2u, sizes.size()) << ::testing::PrintToString(output_.shown());
    for (int64_t size : sizes) EXPECT_GT(size, 50 * 1024);
    EXPECT_EQ(2, UserDb(std::string("SELECT COUNT(*) FROM FailedMessages WHERE ErrorDesc LIKE 'Mail too large: % "
                                    "bytes") +
                        (converted ? " as MIME" : "") + ", the limit is 51200 bytes, Error:80041066'"));
  }
  FLAGS_max_msg_size_before_conversion_in_bytes = saved_before;
  FLAGS_max_msg_size_after_conversion_in_bytes = saved_after;
  FLAGS_enable_mbox_logging = saved_mbox;
}

}  // namespace

namespace {

// The attachment of "HTML body" with 13 bits of one block changed and its
// checksum stale (the shared damaged fixture): the mail fails, named, and
// does not go up; the other 13 do.
TEST_F(MapiUploadTest, AMailWhoseAttachmentTookManyChangedBitsFailsNamed) {
  PrepareRun(TestMailboxSpec{});
  OpenFixture("damaged/multi-bit-attachment.pst");
  (void)UploadPst();
  EXPECT_EQ(13u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(1, output_.CountStartingWith("Failure: message 'HTML body' of folder "));
}

// One changed bit in the middle of a mail's property block, its checksum
// stale: the bit is set back, the mail goes up whole, and the console and
// output log name it as read from repaired data.
TEST_F(MapiUploadTest, AMailReadFromARepairedBlockGoesUpNamed) {
  PrepareRun(TestMailboxSpec{});
  std::string subject = "message 1";
  OpenDamaged("outlook-mail.pst", [&](const std::string& bytes) {
    const pst_test::PstItem item = pst_test::FindItem(folder_.File("undamaged.pst"), "IPM.Note", subject);
    uint64_t size = 0;
    const uint64_t block = item.nid == 0 ? 0 : pst_test::NodeDataBlock(bytes, item.nid, &size);
    if (block == 0) return std::string();
    std::string changed = bytes;
    changed[block + size / 2] = static_cast<char>(changed[block + size / 2] ^ 0x04);
    return changed;
  });
  ASSERT_EQ(S_OK, UploadPst());
  EXPECT_EQ(14u, cloud_.Messages(Address(1)).size());
  EXPECT_EQ(1, output_.CountStartingWith("Warning: message '" + subject + "' of folder "));
  EXPECT_EQ(1, output_.CountStartingWith("Warning: message '"));
}

// Sent Items' contents table zeroed, its checksum stale: every other
// folder's mail goes up, and Sent Items' mails either go up through
// "Recovered items" or the folder fails, named; none is lost unnamed.
TEST_F(MapiUploadTest, AFolderWhoseContentsTableIsZeroedNeverEndsTheStep) {
  PrepareRun(TestMailboxSpec{});
  whole_folders_ = true;
  OpenDamaged("outlook-mail.pst", [&](const std::string& bytes) {
    const pst_test::PstItem sent = pst_test::FindFolder(folder_.File("undamaged.pst"), "Sent Items");
    return sent.nid == 0 ? std::string() : pst_test::WithNodeBlockZeroed(bytes, (sent.nid & ~0x1Fu) | 0x0E);
  });
  (void)UploadPst();
  const size_t uploaded = cloud_.Messages(Address(1)).size();
  const int named = output_.CountStartingWith("Failure: folder Sent Items") +
                    output_.CountStartingWith("Failure: message ");
  EXPECT_GE(uploaded, 8u);
  EXPECT_TRUE(uploaded == 14u || named > 0) << uploaded;
  EXPECT_EQ(0, output_.CountStartingWith("Failure: While migrating"));
}

}  // namespace
