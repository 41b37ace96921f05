// The next message of a folder is read and translated while the current one
// uploads, for sources whose walk declares sizes (MAPI stores). The listener
// must see the same calls in the same order as without it: each message
// offered and recorded before the next is offered, a message that cannot be
// opened named at its turn, a failed translation reported at its turn. And
// when a later walk of the folder hands out other messages (a listing that
// changed), what was read ahead is dropped and the right message goes up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mailupload/mail_upload_fixture.h"
#include "migration/email/message_read_ahead.h"
#include "utilities/threading/peer_wait.h"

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

// The reading thread is asked only once the upload's request is out: asked
// before, it can take the processor from the uploader and hold the request
// back. A wait that sends nothing still has its read done before it returns.
TEST(ReadAheadHandOverTest, TheReaderStartsOnlyOnceTheRequestIsOut) {
  for (const bool sends : {true, false}) {
    SCOPED_TRACE(sends ? "a wait that sends" : "a wait that sends nothing");
    std::mutex lock;
    std::condition_variable changed;
    int walks = 0;
    MessageReadAhead ahead;
    ahead.Begin({[&](IMigrationMessageIterator**) {
                   std::lock_guard<std::mutex> guard(lock);
                   ++walks;
                   changed.notify_all();
                   return E_FAIL;
                 },
                 [](IMigrationMessage*, IStream**) { return E_FAIL; }});
    bool read_before = true;
    bool read_after = false;
    const HRESULT hr = ahead.ReadDuring(1, [&] {
      std::unique_lock<std::mutex> guard(lock);
      read_before = changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return walks > 0; });
      if (!sends) return S_OK;
      guard.unlock();
      PeerWaitBegins();
      guard.lock();
      read_after = changed.wait_for(guard, std::chrono::seconds(10), [&] { return walks > 0; });
      return S_FALSE;
    });
    EXPECT_EQ(sends ? S_FALSE : S_OK, hr);
    EXPECT_FALSE(read_before);
    if (sends) {
      EXPECT_TRUE(read_after);
    }
    // Read once either way, and done when the wait's caller goes on.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(1, walks);
  }
}

}  // namespace
