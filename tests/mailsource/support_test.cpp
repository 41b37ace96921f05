// Marks written into source items: the migration stamp and categories.
#include "mailsource/mailsource_support.h"
#include "mivex/mapi_migration/mapi_migration_message.h"
#include "mivex/mapi_migration/mapi_migration_support.h"
#include "mapi_utilities/property_helpers.h"

namespace mailsource {
namespace {

// Holds one saved message and the objects that mark it. Checks open the message again by id_, so
// they see what was saved and not what a wrapper still holds in memory. Open ties store, cache,
// stamp tag and support object together and must run again whenever the store changes.
class SupportTest : public MailSourceTest {
 protected:
  void SetUp() override {
    MailSourceTest::SetUp();
    Open(NewMailbox("support.db"));
    // Needs store_, so it comes after Open. The id stays valid through FailSaves because the same
    // file is opened again.
    id_ = SaveMessage(FolderAt(store_.get(), {u"Inbox"}).get(),
                      {TextProp(PR_SUBJECT_W, u"original"), TextProp(PR_MESSAGE_CLASS_W, u"IPM.Note")});
  }
  void TearDown() override {
    // The support object was made from the store, so it goes first; the base TearDown then
    // releases cache_.
    support_.Release();
    store_.Release();
    MailSourceTest::TearDown();
  }
  void Open(RefPtr<IMsgStore> store) {
    // What was built on the old store is dropped before the store is replaced.
    support_.Release();
    cache_.Release();
    store_ = std::move(store);
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
    RefPtr<SyncNamedPropTags> tags;
    ASSERT_EQ(S_OK, cache_->GetSyncNamedPropTags(tags.Receive()));
    // Named properties get their ids per store, so the tag is fetched anew for each store and not
    // kept as a constant.
    stamp_tag_ = tags->PR_MIGRATION_ERROR;
    ASSERT_EQ(S_OK, MapiMigrationSupport::CreateInstance(cache_.get(), store_.get(), support_.Receive()));
  }
  // Opens the message anew on each call, so the wrapper starts from the state saved at that
  // moment. A test that needs a stale copy must keep the wrapper it got.
  RefPtr<MapiMigrationMessage> Wrapped() {
    RefPtr<MapiMigrationMessage> message;
    EXPECT_EQ(S_OK, MapiMigrationMessage::CreateInstance(OpenMessage(store_.get(), id_).get(), message.Receive()));
    return message;
  }
  // The stamp the item holds now (all zero without one).
  GUID Stamp() {
    bool found = false;
    GUID guid{};
    EXPECT_EQ(S_OK, GetPropertyGuid(OpenMessage(store_.get(), id_).get(), stamp_tag_, &found, &guid));
    return guid;
  }
  std::vector<std::string> Categories() {
    std::vector<std::string> values;
    // A message without categories gives an empty list. The pointer starts null and MAPIFreeBuffer
    // accepts null, so one call below covers both paths.
    LPSPropValue value = nullptr;
    if (SUCCEEDED(mapiprops::Mapi().HrGetOneProp(OpenMessage(store_.get(), id_).get(), PR_OUTLOOK_CATEGORIES,
                                                 &value))) {
      for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) values.push_back(Utf8(value->Value.MVszW.lppszW[i]));
    }
    mapiprops::Mapi().MAPIFreeBuffer(value);
    return values;
  }
  // Arms failures of the item's saves in the file and opens the store again.
  void FailSaves(HRESULT code, int count) {
    // Lets go of this fixture's hold on the store before the file is opened directly.
    support_.Release();
    cache_.Release();
    store_.Release();
    {
      // The inner scope closes the file before the store is opened on it again.
      std::unique_ptr<StoreFile> file;
      ASSERT_EQ(S_OK, StoreFile::Open(folder_.File("support.db"), &file));
      // The fault is tied to the message's object id, so saves of other items are not hit.
      ASSERT_EQ(S_OK, file->AddFault("SaveChanges", code, count, ObjectId(file.get(), id_), 0));
    }
    Open(Reopen("support.db"));
  }

  RefPtr<IMsgStore> store_;
  RefPtr<MapiMigrationSupport> support_;
  std::string id_;
  ULONG stamp_tag_ = 0;
};

TEST_F(SupportTest, StampIsSaved) {
  EXPECT_EQ(GUID{}, Stamp());
  ASSERT_EQ(S_OK, support_->SetPropertyGuid(Wrapped().get(), kMigrationGuidKey, &kRunGuid));
  EXPECT_EQ(kRunGuid, Stamp());
  // Key 7 is not a known property key, so it gives E_FAIL and not E_INVALIDARG.
  EXPECT_EQ(E_FAIL, support_->SetPropertyGuid(Wrapped().get(), 7, &kRunGuid));
}

// Another client saves the item between our open and our stamp: its change
// survives, the stamp still lands, and nothing is forced over it.
TEST_F(SupportTest, AChangeSavedMeanwhileSurvivesTheStamp) {
  // Opened before the other save, so this copy is out of date by the time it is stamped.
  RefPtr<MapiMigrationMessage> ours = Wrapped();
  RefPtr<IMessage> theirs = OpenMessage(store_.get(), id_);
  SPropValue subject = TextProp(PR_SUBJECT_W, u"edited elsewhere");
  ASSERT_EQ(S_OK, theirs->SetProps(1, &subject, nullptr));
  ASSERT_EQ(S_OK, theirs->SaveChanges(0));
  // Taken after the other client's save, so the difference below counts only the saves of the
  // stamp.
  const MapiStoreCounters before = Counters(store_.get());
  ASSERT_EQ(S_OK, support_->SetPropertyGuid(ours.get(), kMigrationGuidKey, &kRunGuid));
  EXPECT_EQ(kRunGuid, Stamp());
  EXPECT_EQ("edited elsewhere", TextOf(OpenMessage(store_.get(), id_).get(), PR_SUBJECT_W));
  const MapiStoreCounters after = Counters(store_.get());
  EXPECT_EQ(before.save_changes[FORCE_SAVE], after.save_changes[FORCE_SAVE]);
  uint64_t saves = 0;
  // Sums the counters over the save flags. Two are expected: one save that meets the change and
  // one that lands on the newly read item.
  for (int i = 0; i < 8; ++i) saves += after.save_changes[i] - before.save_changes[i];
  EXPECT_EQ(2u, saves);
}

TEST_F(SupportTest, StampRetriesAChangedItemThreeTimesThenFails) {
  // With three armed failures the first try and two retries fail and the third retry lands. With
  // four, the first try and all three retries fail, and the last error is returned.
  const struct {
    int changed;
    HRESULT result;
    // The second case uses another GUID because the first has already left kRunGuid on the item;
    // with the same one, a failed stamp would look like a saved one.
    const GUID* guid;
  } kCases[] = {{3, S_OK, &kRunGuid}, {4, MAPI_E_OBJECT_CHANGED, &kOtherStamp}};
  for (const auto& c : kCases) {
    FailSaves(MAPI_E_OBJECT_CHANGED, c.changed);
    const MapiStoreCounters before = Counters(store_.get());
    EXPECT_EQ(c.result, support_->SetPropertyGuid(Wrapped().get(), kMigrationGuidKey, c.guid)) << c.changed;
    EXPECT_EQ(c.result == S_OK, Stamp() == *c.guid) << c.changed;
    const MapiStoreCounters after = Counters(store_.get());
    EXPECT_EQ(before.save_changes[FORCE_SAVE], after.save_changes[FORCE_SAVE]);
  }
  // Any other save failure is the result at once.
  FailSaves(MAPI_E_NO_ACCESS, 1);
  // Only one failure is armed, so a retry would have succeeded. The error result and the old stamp
  // together show that there was none.
  EXPECT_EQ(MAPI_E_NO_ACCESS, support_->SetPropertyGuid(Wrapped().get(), kMigrationGuidKey, &kOtherStamp));
  EXPECT_EQ(kRunGuid, Stamp());
}

TEST_F(SupportTest, CategoriesAreAddedAsGivenAndClearedTogether) {
  RefPtr<MapiMigrationMessage> message = Wrapped();
  ASSERT_EQ(S_OK, support_->SetCustomCategory(message.get(), u"Failed"));
  // The same name is added twice to show that duplicates are kept; the clear below then removes
  // both at once and leaves "Other".
  ASSERT_EQ(S_OK, support_->SetCustomCategory(message.get(), u"Failed"));
  ASSERT_EQ(S_OK, support_->SetCustomCategory(message.get(), u"Other"));
  EXPECT_EQ((std::vector<std::string>{"Failed", "Failed", "Other"}), Categories());
  ASSERT_EQ(S_OK, support_->ClearCustomCategory(message.get(), u"Failed"));
  EXPECT_EQ((std::vector<std::string>{"Other"}), Categories());
  // Empty or null names return S_OK without a save, which the unchanged counters prove.
  const MapiStoreCounters before = Counters(store_.get());
  EXPECT_EQ(S_OK, support_->SetCustomCategory(message.get(), u""));
  EXPECT_EQ(S_OK, support_->ClearCustomCategory(message.get(), u""));
  EXPECT_EQ(S_OK, support_->SetCustomCategory(message.get(), nullptr));
  const MapiStoreCounters after = Counters(store_.get());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(before.save_changes[i], after.save_changes[i]);
  EXPECT_EQ((std::vector<std::string>{"Other"}), Categories());
}

TEST_F(SupportTest, NullArguments) {
  RefPtr<MapiMigrationSupport> support;
  EXPECT_EQ(E_INVALIDARG, MapiMigrationSupport::CreateInstance(nullptr, store_.get(), support.Receive()));
  // A missing output pointer is refused in the same way as a missing input.
  EXPECT_EQ(E_INVALIDARG, MapiMigrationSupport::CreateInstance(cache_.get(), store_.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, support_->SetPropertyGuid(nullptr, kMigrationGuidKey, &kRunGuid));
  EXPECT_EQ(E_INVALIDARG, support_->SetPropertyGuid(Wrapped().get(), kMigrationGuidKey, nullptr));
  EXPECT_EQ(E_INVALIDARG, support_->SetCustomCategory(nullptr, u"x"));
  EXPECT_EQ(E_INVALIDARG, support_->ClearCustomCategory(nullptr, u"x"));
  // The refused calls must leave the item without a stamp.
  EXPECT_EQ(GUID{}, Stamp());
}

}  // namespace
}  // namespace mailsource
