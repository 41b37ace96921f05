// What a kill -9 may leave of a mail upload: a message's record (its row of
// the user's database, which keeps it out of the next run) is made only once
// the service answered its upload, and before the next message's request
// reaches the service, so that at any moment at most one message the
// service holds is unrecorded. Its stamp in the source follows: never before
// the answer, in the folder's order, and made by the reading thread while
// the next message's request is out, off the uploader's path.
#include <mutex>
#include <thread>

#include "mailupload/mail_upload_fixture.h"

namespace {

class RecordOrderTest : public MailUploadTest {};

TEST_F(RecordOrderTest, EachRecordFallsBetweenItsAnswerAndTheNextRequest) {
  TestMailboxSpec spec;
  spec.folders = 2;
  spec.items_per_folder = 5;
  spec.store_type = kMigrationStoreTypeMapi;
  spec.declares_sizes = true;
  PrepareRun(spec);
  const std::thread::id uploader = std::this_thread::get_id();

  // At each import, as it arrives and again once the service holds it
  // (before its answer), the earlier imports and only they are recorded
  // and at most they are stamped.
  std::mutex lock;
  int imports = 0;
  std::vector<std::string> faults;
  cloud_.WatchRequests([&](const fake_cloud::Request& request, bool handled) {
    if (request.verb != "POST" || request.path != kImportPath) return false;
    std::lock_guard<std::mutex> guard(lock);
    if (!handled) ++imports;
    const int earlier = imports - 1;
    const int recorded = UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2");
    size_t stamped = 0;
    {
      std::lock_guard<std::mutex> stamps(stamps_->lock);
      stamped = stamps_->stamped.size();
    }
    const std::string when = std::string(handled ? "held" : "arriving") + " import " + std::to_string(imports);
    if (recorded != earlier) faults.push_back(when + ": " + std::to_string(recorded) + " recorded");
    if (stamped > static_cast<size_t>(earlier)) faults.push_back(when + ": " + std::to_string(stamped) + " stamped");
    return false;
  });
  const HRESULT uploaded = Upload();
  cloud_.WatchRequests(nullptr);

  EXPECT_EQ(S_OK, uploaded);
  EXPECT_EQ(10, imports);
  EXPECT_EQ(std::vector<std::string>{}, faults);
  EXPECT_EQ(10, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
  std::vector<std::string> order;
  std::vector<std::string> by_uploader;
  {
    std::lock_guard<std::mutex> guard(stamps_->lock);
    for (const auto& [key, thread] : stamps_->stamps) {
      order.push_back(key);
      if (thread == uploader) by_uploader.push_back(key);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"1/1", "1/2", "1/3", "1/4", "1/5", "2/1", "2/2", "2/3", "2/4", "2/5"}), order);
  // Only a folder's last stamp has no request of the folder to wait on.
  EXPECT_EQ((std::vector<std::string>{"1/5", "2/5"}), by_uploader);
}

}  // namespace
