// The next message of a folder is read and translated while the current one
// uploads, for sources whose walk declares sizes (MAPI stores). The listener
// must see the same calls in the same order as without it: each message
// offered and recorded before the next is offered, a message that cannot be
// opened named at its turn, a failed translation reported at its turn. And
// when a later walk of the folder hands out other messages (a listing that
// changed), what was read ahead is dropped and the right message goes up.
#include <thread>

#include "mailupload/mail_upload_fixture.h"

namespace {

struct ReadAheadCase {
  const char* name;
  int32_t store_type;
  bool later_walks_reversed;
  // The items translated on the uploader's thread and on the reading one.
  std::vector<std::string> translated_by_uploader;
  std::vector<std::string> translated_ahead;
};

class ReadAheadTest : public MailUploadTest, public testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ReadAheadTest, EveryMessageIsRecordedInTurnAndTheRightOneGoesUp) {
  const ReadAheadCase& c = GetParam();
  TestMailboxSpec spec;
  spec.folders = 1;
  spec.items_per_folder = 6;
  spec.store_type = c.store_type;
  spec.declares_sizes = true;
  spec.later_walks_reversed = c.later_walks_reversed;
  TestItemScript unopened;
  unopened.item = 3;
  unopened.open_result = E_ACCESSDENIED;
  TestItemScript untranslated;
  untranslated.item = 5;
  untranslated.translate_result = E_FAIL;
  spec.items = {unopened, untranslated};
  PrepareRun(spec);
  RefPtr<TestEmailUploadController> controller;
  ASSERT_EQ(S_OK, TestEmailUploadController::CreateInstance(kUploadUser, address(), spec_, controller.Receive()));
  const std::thread::id uploader = std::this_thread::get_id();

  // The folder went through; the failed messages fail the upload at its end.
  EXPECT_EQ(S_OK, UploadThrough(controller.get(), support_.get()));

  const std::vector<std::string> expected = {
      "UploadStarting",
      "FolderUploadStarting(Folder 1,6)",
      "Started",
      "Success",
      "Started",
      "Success",
      "FetchFailed(0x80070005)",
      "Started",
      "Success",
      "Started",
      "TranslationFailed(0x80004005)",
      "Started",
      "Success",
      "FolderUploadEnding(0x80004005)",
      "UploadEnding(0x80004005)",
  };
  EXPECT_EQ(expected, calls());
  std::vector<std::string> stored;
  for (const auto& [key, labels] : StoredItems()) stored.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"1/1", "1/2", "1/4", "1/6"}), stored);
  for (const std::string& key : stored) EXPECT_TRUE(stamps_->IsStamped(key)) << key;

  std::vector<std::string> by_uploader, ahead;
  for (const TestEmailUploadController::Translation& t : controller->translations()) {
    (t.thread == uploader ? by_uploader : ahead).push_back(t.key);
  }
  EXPECT_EQ(c.translated_by_uploader, by_uploader);
  if (c.later_walks_reversed) {
    // A changed listing reads other messages ahead, none of them taken.
    EXPECT_FALSE(ahead.empty());
  } else {
    EXPECT_EQ(c.translated_ahead, ahead);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReadAheadTest,
    testing::Values(
        ReadAheadCase{"ImapReadsNothingAhead", kMigrationStoreTypeImap, false, {"1/1", "1/2", "1/4", "1/5", "1/6"}, {}},
        ReadAheadCase{"MapiReadsTheNextWhileOneUploads", kMigrationStoreTypeMapi, false, {"1/1", "1/4", "1/6"},
                      {"1/2", "1/5"}},
        ReadAheadCase{"AChangedListingDropsWhatWasRead", kMigrationStoreTypeMapi, true,
                      {"1/1", "1/2", "1/4", "1/5", "1/6"}, {}}),
    [](const testing::TestParamInfo<ReadAheadCase>& info) { return std::string(info.param.name); });

}  // namespace
