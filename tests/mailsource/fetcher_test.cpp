// Which messages of a folder the fetcher offers.
#include <algorithm>

#include "mailsource/mailsource_support.h"
#include "mapi/objects/prop_object.h"
#include "mapi/local_store/store_file.h"
#include "mivex/mapi_migration/email/migration_email_fetcher.h"
#include "platform/guid.h"

namespace mailsource {
namespace {

// Checks which messages of one Inbox are offered for upload, either through a controller or by
// driving the fetcher's iterator directly. Before each test the fixture saves messages that differ
// in stamp, class, dates or modification time, and keeps their ids by subject so that two of them
// can be altered in the store file afterwards. The tests then compare the subjects that come out
// of a walk with the expected ones. Other tests cover the migration GUID kept on a folder and the
// rejected arguments. The GUID below stands for a different migration, whose stamp must not hold a
// message back.
constexpr GUID kOtherGuid{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// SetUp leaves store_ and inbox_ open on the altered mailbox, so a test can walk it at once.
// stamp_tag_ and ids_ serve only to build it.
class FetcherTest : public MailSourceTest {
 protected:
  void SetUp() override {
    MailSourceTest::SetUp();
    store_ = NewMailbox("fetch.db");
    inbox_ = FolderAt(store_.get(), {u"Inbox"});
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache_.Receive()));
    RefPtr<SyncNamedPropTags> tags;
    ASSERT_EQ(S_OK, cache_->GetSyncNamedPropTags(tags.Receive()));
    // The stamp is a named property, whose id is assigned by the store, so the tag has to be
    // looked up here before any message can carry it.
    stamp_tag_ = tags->PR_MIGRATION_ERROR;
    const uint64_t june = Ticks(2020, 6, 1);
    const struct {
      const char16_t* subject;
      const char16_t* message_class;
      uint64_t submitted;
      uint64_t delivered;
      const GUID* stamp;
    } kMessages[] = {
        {u"plain", u"IPM.Note", june, june, nullptr},
        {u"stamped here", u"IPM.Note", june, june, &kRunGuid},
        {u"stamped elsewhere", u"IPM.Note", june, june, &kOtherGuid},
        {u"custom", u"IPM.Note.Custom", june, june, nullptr},
        {u"custom lower", u"ipm.note.custom", june, june, nullptr},
        {u"custom2", u"IPM.Note.Custom2", june, june, nullptr},
        {u"post", u"IPM.Post", june, june, nullptr},
        {u"early", u"IPM.Note", Ticks(2019, 1, 1), Ticks(2019, 1, 1), nullptr},
        {u"late", u"IPM.Note", Ticks(2022, 1, 1), Ticks(2022, 1, 1), nullptr},
        {u"delivered", u"IPM.Note", 0, june, nullptr},
        {u"delivered early", u"IPM.Note", 0, Ticks(2019, 1, 1), nullptr},
        {u"unmodified", u"IPM.Note", june, june, nullptr},
        {u"changed", u"IPM.Note", june, june, nullptr},
        {u"classless", nullptr, june, june, nullptr},
    };
    // Absent values matter as much as present ones: a null class, a zero submit time or a null
    // stamp leaves the property off the message altogether. "delivered" therefore has only a
    // delivery time, and "classless" has no message class.
    for (const auto& m : kMessages) {
      std::vector<SPropValue> props = {TextProp(PR_SUBJECT_W, m.subject)};
      if (m.message_class != nullptr) props.push_back(TextProp(PR_MESSAGE_CLASS_W, m.message_class));
      if (m.submitted != 0) props.push_back(TimeProp(PR_CLIENT_SUBMIT_TIME, m.submitted));
      props.push_back(TimeProp(PR_MESSAGE_DELIVERY_TIME, m.delivered));
      if (m.stamp != nullptr) {
        SPropValue stamp{};
        stamp.ulPropTag = stamp_tag_;
        stamp.Value.lpguid = const_cast<GUID*>(m.stamp);
        props.push_back(stamp);
      }
      // Subjects act as keys, so each must be unique; a second message with the same subject would
      // replace the id of the first.
      ids_[Utf8(m.subject)] = SaveMessage(inbox_.get(), props);
    }
    // Straight in the file: one item without a modification time, one
    // changed after the run began.
    inbox_.Release();
    // The store and the cache made from it are let go before the file is opened directly. The
    // inner scope then closes the file before the store is opened again, so the new store object
    // starts from the altered items.
    store_.Release();
    cache_.Release();
    {
      std::unique_ptr<StoreFile> file;
      ASSERT_EQ(S_OK, StoreFile::Open(folder_.File("fetch.db"), &file));
      ASSERT_EQ(S_OK, file->Touch(ObjectId(file.get(), ids_["unmodified"]), 0, false));
      // Two days ahead lies beyond the run start of one day ahead that the tests below pass to the
      // iterator, while the messages saved just now lie before it.
      ASSERT_EQ(S_OK, file->Touch(ObjectId(file.get(), ids_["changed"]),
                                  static_cast<int64_t>(NowTicks() + 2 * kDay), false));
    }
    store_ = Reopen("fetch.db");
    inbox_ = FolderAt(store_.get(), {u"Inbox"});
    RefPtr<IMessage> unmodified = OpenMessage(store_.get(), ids_["unmodified"]);
    LPSPropValue value = nullptr;
    // Confirms that touching with 0 really left the item without a modification time. Otherwise
    // "unmodified" would be just another "plain" and its place in the expected lists would prove
    // nothing.
    EXPECT_EQ(MAPI_E_NOT_FOUND, mapiprops::Mapi().HrGetOneProp(unmodified.get(), PR_LAST_MODIFICATION_TIME, &value));
    mapiprops::Mapi().MAPIFreeBuffer(value);
  }
  void TearDown() override {
    // The flag is global to the process, so the last exclusion list of one test would otherwise
    // carry over into the next.
    FLAGS_exclude_message_classes = u"";
    inbox_.Release();
    store_.Release();
    MailSourceTest::TearDown();
  }

  // One day in FILETIME units of 100 nanoseconds: 86,400 seconds times 10,000,000.
  static constexpr uint64_t kDay = 864000000000ULL;
  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> inbox_;
  ULONG stamp_tag_ = 0;
  std::map<std::string, std::string> ids_;
};

// Each case sets the class exclusions and the date limits, then compares the whole set of offered
// subjects. "stamped here", "changed" and "classless" appear in no expected list, so they must
// stay out even with no limits set.
TEST_F(FetcherTest, OffersWhatThisMigrationHasNotStampedWithinItsLimits) {
  DateTime start;
  ASSERT_EQ(S_OK, start.SetFILETIMEUtc(TicksToFileTime(Ticks(2020, 1, 1))));
  DateTime end;
  ASSERT_EQ(S_OK, end.SetFILETIMEUtc(TicksToFileTime(Ticks(2021, 1, 1))));
  // "custom2" belongs here because an excluded class must match in full: IPM.Note.Custom does not
  // take IPM.Note.Custom2 with it. "delivered" shows that a missing submit time does not drop a
  // message when its delivery time is within the limits.
  const std::vector<std::string> kAlways = {"plain", "stamped elsewhere", "delivered", "unmodified", "custom2"};
  const struct {
    const char16_t* excluded;
    const DateTime* start;
    const DateTime* end;
    std::vector<std::string> more;
  } kCases[] = {
      {u"", nullptr, nullptr, {"custom", "custom lower", "post", "early", "late", "delivered early"}},
      {u"IPM.Note.Custom, IPM.Post", nullptr, nullptr, {"early", "late", "delivered early"}},
      {u" ipm.post ,,IPM.POST", nullptr, nullptr, {"custom", "custom lower", "early", "late", "delivered early"}},
      {u"", &start, nullptr, {"custom", "custom lower", "post", "late"}},
      {u"", nullptr, &end, {"custom", "custom lower", "post", "early", "delivered early"}},
      {u"IPM.Note.Custom,IPM.Post", &start, &end, {}},
  };
  for (const auto& c : kCases) {
    FLAGS_exclude_message_classes = c.excluded;
    ControllerOptions options;
    options.start_date = c.start;
    options.end_date = c.end;
    // The temporary controller lives until the end of this statement, long enough for the walk.
    // The flag is set before the controller is built, so each case gets its own list.
    std::vector<std::string> offered = Offered(Controller(store_.get(), options).get(), inbox_.get());
    std::vector<std::string> expected = kAlways;
    expected.insert(expected.end(), c.more.begin(), c.more.end());
    // Both lists are sorted because only the set of messages is under test, not the order of the
    // walk.
    std::sort(offered.begin(), offered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, offered) << Utf8(c.excluded) << (c.start != nullptr) << (c.end != nullptr);
  }
}

// The walk of a folder with the store's tags handed in resolves no name
// again and offers what a walk resolving them on the folder offers.
TEST_F(FetcherTest, StoreTagsHandedInOfferTheSameWithoutResolvingNames) {
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
  RefPtr<SyncNamedPropTags> tags;
  ASSERT_EQ(S_OK, cache->GetSyncNamedPropTags(tags.Receive()));
  std::vector<std::string> offered[2];
  // The first pass leaves the tags null and the second hands them in; everything else is the same,
  // so a difference in lookups or in messages comes from the tags.
  for (int handed_in = 0; handed_in < 2; ++handed_in) {
    EmailIteratorParams params;
    params.guid = &kRunGuid;
    params.run_start = TicksToFileTime(NowTicks() + kDay);
    params.tags = handed_in == 1 ? tags.get() : nullptr;
    const uint64_t before = Counters(store_.get()).get_ids_from_names;
    GUID used{};
    RefPtr<IMessageIterator> walk;
    ASSERT_EQ(S_OK, MigrationEmailFetcher::CreateEmailIterator(inbox_.get(), false, params, &used, walk.Receive()));
    // Only the growth of the counter during creation counts: exactly 132 without tags and none
    // with them. A change to the names the fetcher resolves will move the first number.
    EXPECT_EQ(handed_in == 1 ? 0u : 132u, Counters(store_.get()).get_ids_from_names - before);
    // The iterator has to be moved once before the first message can be read, and it reports the
    // end by clearing has_current.
    ASSERT_EQ(S_OK, walk->Reset());
    bool has_current = false;
    ASSERT_EQ(S_OK, walk->MoveNext(&has_current));
    while (has_current) {
      RefPtr<IMessage> message;
      ASSERT_EQ(S_OK, walk->GetCurrent(true, message.Receive()));
      offered[handed_in].push_back(TextOf(message.get(), PR_SUBJECT_W));
      ASSERT_EQ(S_OK, walk->MoveNext(&has_current));
    }
    std::sort(offered[handed_in].begin(), offered[handed_in].end());
  }
  EXPECT_EQ(offered[0], offered[1]);
  // Equal lists alone could both be wrong in the same way, so the two stamped messages pin down
  // that the stamp is still honoured when the tags are handed in.
  EXPECT_EQ(0, std::count(offered[1].begin(), offered[1].end(), "stamped here"));
  EXPECT_EQ(1, std::count(offered[1].begin(), offered[1].end(), "stamped elsewhere"));

  // The controller hands its cache's tags to every folder's walk.
  RefPtr<MigrationEmailUploadController> controller = Controller(store_.get());
  // Read after the controller exists, so lookups made while building it are left out and only
  // those of the walk count.
  const uint64_t before = Counters(store_.get()).get_ids_from_names;
  std::vector<std::string> through_controller = Offered(controller.get(), inbox_.get());
  EXPECT_EQ(0u, Counters(store_.get()).get_ids_from_names - before);
  // Without this, a walk that offered nothing would also satisfy the zero lookups above.
  EXPECT_FALSE(through_controller.empty());
}

// The first call finds no GUID and creates one, later calls return it, and passing true replaces
// it. Reading through a newly fetched subtree folder shows that the value is kept in the mailbox
// and not just in one folder object.
TEST_F(FetcherTest, MigrationGuidIsWrittenOnceAndKept) {
  RefPtr<IMAPIFolder> subtree = Subtree(store_.get());
  GUID first{};
  ASSERT_EQ(S_OK, MigrationEmailFetcher::GetMigrationGUID(false, subtree.get(), &first));
  EXPECT_NE(GUID{}, first);
  GUID again{};
  ASSERT_EQ(S_OK, MigrationEmailFetcher::GetMigrationGUID(false, Subtree(store_.get()).get(), &again));
  EXPECT_EQ(first, again);
  GUID replaced{};
  ASSERT_EQ(S_OK, MigrationEmailFetcher::GetMigrationGUID(true, subtree.get(), &replaced));
  EXPECT_NE(first, replaced);
  GUID read{};
  ASSERT_EQ(S_OK, MigrationEmailFetcher::GetMigrationGUID(false, Subtree(store_.get()).get(), &read));
  EXPECT_EQ(replaced, read);

  // Without a GUID the holder's is used.
  EmailIteratorParams params;
  // params.guid stays null here, so the iterator has to take the GUID from this folder and report
  // it through used.
  params.guid_holder = subtree.get();
  params.run_start = TicksToFileTime(NowTicks() + kDay);
  GUID used{};
  RefPtr<IMessageIterator> walk;
  ASSERT_EQ(S_OK, MigrationEmailFetcher::CreateEmailIterator(inbox_.get(), false, params, &used, walk.Receive()));
  EXPECT_EQ(replaced, used);
}

TEST_F(FetcherTest, NullArguments) {
  GUID guid{};
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::GetMigrationGUID(false, nullptr, &guid));
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::GetMigrationGUID(false, inbox_.get(), nullptr));
  EmailIteratorParams params;
  RefPtr<IMessageIterator> walk;
  // Neither a GUID nor a holder.
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::CreateEmailIterator(inbox_.get(), false, params, &guid, walk.Receive()));
  // From here on a GUID is present, so each remaining call has exactly one null argument to be
  // rejected for: the folder, the GUID result or the iterator result.
  params.guid = &kRunGuid;
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::CreateEmailIterator(nullptr, false, params, &guid, walk.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::CreateEmailIterator(inbox_.get(), false, params, nullptr, walk.Receive()));
  EXPECT_EQ(E_INVALIDARG, MigrationEmailFetcher::CreateEmailIterator(inbox_.get(), false, params, &guid, nullptr));
}

}  // namespace
}  // namespace mailsource
