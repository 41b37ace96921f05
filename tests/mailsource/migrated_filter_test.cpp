// The walk that leaves out what the user's database records as uploaded:
// which messages it offers and counts, and that a folder with nothing
// recorded is not walked an extra time to be counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_db/migration_user_db.h"
#include "mivex/mapi_migration/email/migrated_message_filter.h"
#include "platform/code_page.h"
#include "support/temp_folder.h"

namespace {

// A folder's listing by message key, counting how often it is walked.
class CountingWalk : public IMigrationMessageIterator {
 public:
  explicit CountingWalk(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  HRESULT Reset(bool* has_current) override {
    ++resets;
    position_ = 0;
    *has_current = !keys_.empty();
    return S_OK;
  }
  HRESULT MoveNext(bool* has_current) override {
    ++moves;
    if (position_ < keys_.size()) ++position_;
    *has_current = position_ < keys_.size();
    return S_OK;
  }
  HRESULT GetCurrent(bool, IMigrationMessage** message) override {
    *message = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetCurrentId(const BYTE** id, uint32_t* length) override {
    if (position_ >= keys_.size()) return E_FAIL;
    *id = reinterpret_cast<const BYTE*>(keys_[position_].data());
    *length = static_cast<uint32_t>(keys_[position_].size());
    return S_OK;
  }
  HRESULT GetMessageCount(int32_t* count) override {
    *count = static_cast<int32_t>(keys_.size());
    return S_OK;
  }

  int resets = 0;
  int moves = 0;

 private:
  std::vector<std::string> keys_;
  size_t position_ = 0;
};

class MigratedFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    ASSERT_EQ(S_OK, MigrationUserDbImpl::CreateInstance(Utf8ToUtf16(temp_.path()).c_str(), u"ann@example.com",
                                                        user_db_.Receive()));
  }

  void Record(int32_t folder, const std::string& key, int32_t status) {
    UserDbMessageRecord item;
    item.migration_id = 1;
    item.folder_id = folder;
    item.message_key = BinaryValue(reinterpret_cast<const BYTE*>(key.data()), static_cast<uint32_t>(key.size()));
    item.migration_status = status;
    ASSERT_EQ(S_OK, user_db_->AddMessage(&item));
  }

  // The keys the filter offers from its start, and its count.
  std::vector<std::string> Offered(IMigrationMessageIterator* filter, int32_t* count) {
    std::vector<std::string> keys;
    EXPECT_EQ(S_OK, filter->GetMessageCount(count));
    bool has_current = false;
    EXPECT_EQ(S_OK, filter->Reset(&has_current));
    while (has_current) {
      const BYTE* id = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(S_OK, filter->GetCurrentId(&id, &length));
      keys.emplace_back(reinterpret_cast<const char*>(id), length);
      EXPECT_EQ(S_OK, filter->MoveNext(&has_current));
    }
    return keys;
  }

  TempFolder temp_;
  RefPtr<IMigrationUserDb> user_db_;
};

TEST_F(MigratedFilterTest, AFolderWithNothingRecordedIsOfferedWholeAndWalkedOnce) {
  // Uploads of another folder and rows of this one that did not go up do
  // not count.
  Record(2, "a", 2);
  Record(1, "b", 3);
  Record(1, "c", 1);
  RefPtr<CountingWalk> walk(new CountingWalk({"a", "b", "c"}));
  RefPtr<IMigrationMessageIterator> filter;
  ASSERT_EQ(S_OK, MigratedMessageFilter::CreateInstance(walk.get(), user_db_.get(), 1, filter.Receive()));
  EXPECT_EQ(0, walk->resets);
  int32_t count = 0;
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Offered(filter.get(), &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(1, walk->resets);
  EXPECT_EQ(3, walk->moves);
}

TEST_F(MigratedFilterTest, RecordedUploadsOfTheFolderAreLeftOutAndNotCounted) {
  Record(1, std::string("\0b", 2), 2);
  Record(1, "d", 2);
  Record(1, "gone", 2);  // recorded, no longer in the folder
  Record(1, "c", 3);
  Record(2, "a", 2);
  RefPtr<CountingWalk> walk(new CountingWalk({"a", std::string("\0b", 2), "c", "d", "e"}));
  RefPtr<IMigrationMessageIterator> filter;
  ASSERT_EQ(S_OK, MigratedMessageFilter::CreateInstance(walk.get(), user_db_.get(), 1, filter.Receive()));
  int32_t count = 0;
  EXPECT_EQ((std::vector<std::string>{"a", "c", "e"}), Offered(filter.get(), &count));
  EXPECT_EQ(3, count);
}

}  // namespace
