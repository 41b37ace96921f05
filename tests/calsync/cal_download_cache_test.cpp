// The calendar sync cache and the calendar folder lookup: cache items of
// the default calendar folder, the walker that finds a tied folder, the
// clean-up of calendars gone from the service (only with a registered
// syncer), the wrapped-store registry and the object-model helpers, and the
// deletion of a calendar folder that still has subfolders.
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/morva_ui/oom_helpers.h"
#include "sync/calendar/store_provider/wrapped_msg_store.h"
#include "sync/calendar/calendar_sync_cache.h"
#include "utilities/hash_table.h"
#include "vorlix/calendar/vcalendar_data.h"

namespace synchost {
namespace {

// Builds the calendar as the service would describe it, with the role set as number and text
// together. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value; after a failure the calendar is returned all the same.
OwnedPtr<Calendar> MakeCalendar(const char16_t* id, const char16_t* summary, uint32_t role) {
  OwnedPtr<Calendar> calendar(new Calendar());
  EXPECT_EQ(S_OK, calendar->id.Assign(id));
  EXPECT_EQ(S_OK, calendar->summary.Assign(summary));
  calendar->accessRole.Reset(new VCalAccessLevel());
  EXPECT_EQ(S_OK, VCalAccessLevel::SetValueAndString(role, calendar->accessRole.get()));
  return calendar;
}

// Role numbers as SetValueAndString takes them. In the cache item a reader's calendar is marked
// read-only and an owner's is not.
constexpr uint32_t kReader = 1;
constexpr uint32_t kOwner = 4;

// Sets up a store whose default calendar folder has the subfolders "Projects" and "Old", the
// latter with a child of its own, and a sync cache on top of that store.
class CalendarCacheTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "",
                                            FolderDoc("Projects", "IPF.Appointment", "") + "," +
                                                FolderDoc("Old", "IPF.Appointment", "",
                                                          FolderDoc("Kept child", "IPF.Appointment", "")))));
    // The cache needs the store and the controller's property tags, so it can be created only
    // after Prepare has run.
    ASSERT_EQ(S_OK, CalendarSyncCache::CreateInstance(store_.get(), controller_->tags.get(), cache_.Receive()));
    // The registry is static and outlives a single test. Clearing it here and again in TearDown
    // keeps an entry of one test from being found by the next.
    WrappedMsgStore::DeleteList();
  }
  void TearDown() override {
    WrappedMsgStore::DeleteList();
    // Lets go of the cache while the store it was created on is still there; the base class is
    // torn down after it.
    cache_.Release();
    DownloadTest::TearDown();
  }
  // Finds the folder through the entry id kept on the store, not by its name.
  RefPtr<IMAPIFolder> DefaultCalendar() {
    RefPtr<IMAPIFolder> folder;
    EXPECT_EQ(S_OK, GetRootFolderForTypeFromStore(store_.get(), PR_IPM_APPOINTMENT_ENTRYID, folder.Receive()));
    return folder;
  }
  // Subjects of the cache items, in table order.
  std::vector<std::string> CacheSubjects() {
    std::vector<std::string> subjects;
    RefPtr<IMessageIterator> items;
    EXPECT_EQ(S_OK, cache_->CreateCacheIterator(items.Receive()));
    // EXPECT does not leave the function, so a failed creation has to be caught here before the
    // iterator is used.
    if (!items) return subjects;
    bool has = false;
    // The loop ends at the last item and also on a failed step, so a broken iterator shows up as a
    // short list.
    while (SUCCEEDED(items->MoveNext(&has)) && has) {
      RefPtr<IMessage> item;
      CoTaskMemStringW subject;
      EXPECT_EQ(S_OK, items->GetCurrent(true, item.Receive()));
      EXPECT_EQ(S_OK, GetPropertyString(item.get(), PR_SUBJECT_W, subject.Receive()));
      subjects.push_back(Utf16ToUtf8(subject.get()));
    }
    return subjects;
  }
  // Marks a folder as belonging to a calendar by writing the calendar's id into the property that
  // the walker and the clean-up look at. A failed ASSERT leaves just this helper; the calling test
  // goes on.
  void Tie(const std::string& folder_name, const char16_t* calendar_id) {
    RefPtr<IMAPIFolder> folder = FolderNamed(store_.get(), folder_name);
    ASSERT_TRUE(folder);
    const SPropValue value = TextPropValue(controller_->tags->PR_CAL_EMAIL, calendar_id);
    ASSERT_EQ(S_OK, folder->SetProps(1, &value, nullptr));
  }
  // Registers a syncer under the store's own entry id, the key by which the cache's clean-up has
  // to find it. Without with_task the syncer is found but has no calendar task to do the deletion.
  void RegisterSyncer(bool with_task) {
    SBinaryPtr store_id;
    ASSERT_EQ(S_OK, GetPropertyBinary(store_.get(), PR_ENTRYID, &store_id));
    RefPtr<MorvaSyncer> syncer(new MorvaSyncer());
    if (with_task) syncer->SetCalendarSyncTask(task_.get());
    ASSERT_EQ(S_OK, WrappedMsgStore::RegisterForTesting(store_id.cb, reinterpret_cast<ENTRYID*>(store_id.lpb),
                                                        syncer.get()));
  }

  RefPtr<CalendarSyncCache> cache_;
};

TEST_F(CalendarCacheTest, CacheItemHoldsTheCalendarsIdNameAndAccess) {
  struct Case {
    const char16_t* id;
    const char16_t* summary;
    uint32_t role;
    const char* subject;
    bool read_only;
  };
  // The first name shows the cleaning of subjects: "/" and "^" each become a space, so
  // "Projects/2024^Q1" is kept as "Projects 2024 Q1". The roles cover both values of the read-only
  // flag.
  const Case cases[] = {
      {u"projects@group.example.org", u"Projects/2024^Q1", kOwner, "Projects 2024 Q1", false},
      {u"team@group.example.org", u"Team", kReader, "Team", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    OwnedPtr<Calendar> calendar = MakeCalendar(c.id, c.summary, c.role);
    ASSERT_EQ(S_OK, cache_->CreateOrUpdateCache(calendar.get()));
    bool found = false;
    RefPtr<IMessage> item;
    // Looks the item up again through the cache, so that what is checked is the stored item and
    // not the calendar passed in.
    ASSERT_EQ(S_OK, cache_->GetCalendarCache(calendar.get(), &found, item.Receive()));
    ASSERT_TRUE(found);
    CoTaskMemStringW text;
    ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_MESSAGE_CLASS_W, text.Receive()));
    EXPECT_EQ("IPM.Vorlix.VCalSyncInfo", Utf16ToUtf8(text.get()));
    ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_SUBJECT_W, text.Receive()));
    EXPECT_EQ(c.subject, Utf16ToUtf8(text.get()));
    bool present = false;
    // Starts as the opposite of the expected flag, so a missing property cannot pass for a correct
    // one.
    bool read_only = !c.read_only;
    ASSERT_EQ(S_OK, GetPropertyBool(item.get(), controller_->tags->PR_CAL_CACHED_READ_ONLY, &present, &read_only));
    EXPECT_EQ(c.read_only, read_only);
  }
  // An update rewrites the item in place.
  OwnedPtr<Calendar> renamed = MakeCalendar(u"team@group.example.org", u"Team renamed", kOwner);
  // The id is the same and the name is new, so the item is found by id. Two subjects in the old
  // order show that no third item was added.
  ASSERT_EQ(S_OK, cache_->CreateOrUpdateCache(renamed.get()));
  EXPECT_EQ((std::vector<std::string>{"Projects 2024 Q1", "Team renamed"}), CacheSubjects());
  // No cache item of an unknown id; missing arguments.
  bool found = true;
  RefPtr<IMessage> item;
  EXPECT_EQ(S_OK, cache_->GetCalendarCacheFromEmail(u"other@example.org", &found, item.Receive()));
  EXPECT_FALSE(found);
  EXPECT_EQ(E_INVALIDARG, cache_->CreateOrUpdateCache(nullptr));
  EXPECT_EQ(E_INVALIDARG, cache_->GetCalendarCacheFromEmail(nullptr, &found, item.Receive()));
  EXPECT_EQ(E_INVALIDARG, cache_->UpdateCache(nullptr, renamed.get()));
}

TEST_F(CalendarCacheTest, TwoCacheItemsOfOneCalendarTheFirstWins) {
  RefPtr<IMAPIFolder> calendar_folder = DefaultCalendar();
  for (const char16_t* summary : {u"First", u"Second"}) {
    RefPtr<IMessage> item;
    // The messages are made by hand because CreateOrUpdateCache would rewrite the first item when
    // it met the same id again. Cache items are associated messages of the calendar folder, which
    // MAPI keeps apart from the normal contents.
    ASSERT_EQ(S_OK, calendar_folder->CreateMessage(&IID_IMessage, MAPI_ASSOCIATED, item.Receive()));
    OwnedPtr<Calendar> calendar = MakeCalendar(u"dup@example.org", summary, kOwner);
    ASSERT_EQ(S_OK, cache_->UpdateCache(item.get(), calendar.get()));
  }
  bool found = false;
  RefPtr<IMessage> item;
  ASSERT_EQ(S_OK, cache_->GetCalendarCacheFromEmail(u"dup@example.org", &found, item.Receive()));
  ASSERT_TRUE(found);
  CoTaskMemStringW subject;
  ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_SUBJECT_W, subject.Receive()));
  EXPECT_EQ("First", Utf16ToUtf8(subject.get()));
  // The duplicate is reported once in the trace and does not fail the lookup.
  EXPECT_EQ(1u, Traced("Found multiple cal sync cache messages for calendar dup@example.org."));
}

TEST_F(CalendarCacheTest, WalkerFindsTheTiedFolderIgnoringCase) {
  Tie("Projects", u"Projects@Group.Example.org");
  CalendarUpdateFolderWalker walker;
  // The folder was tied with capitals and the walker looks for small letters. The order of calls
  // matters: Initialize sets the id to look for, Walk visits the folders, and TryGetCalendarFolder
  // hands out what was found.
  ASSERT_EQ(S_OK, walker.Initialize(u"projects@group.example.org", controller_->tags.get()));
  // The temporary folder reference lives until the end of the statement, so it covers the whole
  // walk.
  ASSERT_EQ(S_OK, walker.Walk(DefaultCalendar().get(), nullptr));
  RefPtr<IMAPIFolder> found;
  ASSERT_EQ(S_OK, walker.TryGetCalendarFolder(found.Receive()));
  CoTaskMemStringW name;
  ASSERT_EQ(S_OK, GetPropertyString(found.get(), PR_DISPLAY_NAME_W, name.Receive()));
  EXPECT_EQ("Projects", Utf16ToUtf8(name.get()));

  CalendarUpdateFolderWalker missing;
  ASSERT_EQ(S_OK, missing.Initialize(u"nobody@example.org", controller_->tags.get()));
  ASSERT_EQ(S_OK, missing.Walk(DefaultCalendar().get(), nullptr));
  // No match is S_FALSE, which SUCCEEDED also accepts. A caller has to test for S_OK before it
  // uses the folder.
  EXPECT_EQ(S_FALSE, missing.TryGetCalendarFolder(found.Receive()));
  // An empty id is refused before any walk, so it cannot be taken for a folder without a calendar.
  EXPECT_EQ(E_INVALIDARG, missing.Initialize(u"", controller_->tags.get()));
}

TEST_F(CalendarCacheTest, CleanUpNeedsARegisteredSyncerWithACalendarTask) {
  Tie("Projects", u"gone@example.org");
  // The id doubles as the name, so the subjects read back below say directly which calendar's item
  // is left.
  for (const char16_t* id : {u"gone@example.org", u"live@example.org"}) {
    OwnedPtr<Calendar> calendar = MakeCalendar(id, id, kOwner);
    ASSERT_EQ(S_OK, cache_->CreateOrUpdateCache(calendar.get()));
  }
  RefPtr<HashTable> live;
  ASSERT_EQ(S_OK, HashTable::CreateInstance(false, live.Receive()));
  const std::u16string live_id = u"live@example.org";
  // The key length counts characters and includes the terminating null: 16 letters and signs plus
  // one make 17.
  ASSERT_EQ(S_OK, live->AddKey(live_id.c_str(), static_cast<uint32_t>(live_id.size() + 1)));

  // Nothing registered (as in every run of this system), then a syncer
  // without a calendar task: nothing is touched.
  EXPECT_EQ(HR_INVALID_STATE, cache_->DeleteOldCalendarsAndCacheEntries(live.get()));
  RegisterSyncer(false);
  EXPECT_EQ(HR_INVALID_STATE, cache_->DeleteOldCalendarsAndCacheEntries(live.get()));
  EXPECT_EQ(2u, CacheSubjects().size());
  EXPECT_TRUE(HasFolder("Projects"));

  // With a syncer's task the gone calendar loses its folder and cache item
  // (an equal entry with a syncer comes first, so the list starts afresh).
  WrappedMsgStore::DeleteList();
  RegisterSyncer(true);
  ASSERT_EQ(S_OK, cache_->DeleteOldCalendarsAndCacheEntries(live.get()));
  EXPECT_EQ((std::vector<std::string>{"live@example.org"}), CacheSubjects());
  EXPECT_FALSE(HasFolder("Projects"));
  // The missing table is refused even now that a syncer with a task is registered.
  EXPECT_EQ(E_INVALIDARG, cache_->DeleteOldCalendarsAndCacheEntries(nullptr));
}

TEST_F(CalendarCacheTest, RegistryAndObjectModelAnswerNotFoundWhenNothingIsKept) {
  SBinaryPtr store_id;
  ASSERT_EQ(S_OK, GetPropertyBinary(store_.get(), PR_ENTRYID, &store_id));
  const ENTRYID* id = reinterpret_cast<ENTRYID*>(store_id.lpb);
  WrappedMsgStore::StoreListData entry;
  // An unknown store is S_FALSE, while an entry id of no bytes is an invalid argument.
  EXPECT_EQ(S_FALSE, WrappedMsgStore::TryGetMessageStoreData(store_id.cb, id, &entry));
  EXPECT_EQ(E_INVALIDARG, WrappedMsgStore::TryGetMessageStoreData(0, id, &entry));
  // Equal entries: the first with a syncer wins over those without.
  RefPtr<MorvaSyncer> syncer(new MorvaSyncer());
  // An entry without a syncer is still an entry: the lookup succeeds and the syncer in it is
  // empty, so callers have to check both.
  ASSERT_EQ(S_OK, WrappedMsgStore::RegisterForTesting(store_id.cb, id, nullptr));
  ASSERT_EQ(S_OK, WrappedMsgStore::TryGetMessageStoreData(store_id.cb, id, &entry));
  EXPECT_FALSE(entry.syncer);
  ASSERT_EQ(S_OK, WrappedMsgStore::RegisterForTesting(store_id.cb, id, syncer.get()));
  ASSERT_EQ(S_OK, WrappedMsgStore::TryGetMessageStoreData(store_id.cb, id, &entry));
  EXPECT_EQ(syncer.get(), entry.syncer.get());
  RefPtr<CalSyncTask> task;
  // A syncer without a task answers S_FALSE, not a failure.
  EXPECT_EQ(S_FALSE, syncer->TryGetCalendarSyncTask(task.Receive()));
  syncer->SetCalendarSyncTask(task_.get());
  EXPECT_EQ(S_OK, syncer->TryGetCalendarSyncTask(task.Receive()));
  EXPECT_EQ(task_.get(), task.get());
  // Takes the fixture's task out of the syncer again before the fixture is torn down.
  syncer->SetCalendarSyncTask(nullptr);

  // Starts as true, so the call has to write the answer "not available".
  bool available = true;
  EXPECT_EQ(S_OK, OOMHelpers::FindIsOOMAvailable(&available));
  EXPECT_FALSE(available);
  EXPECT_EQ(E_INVALIDARG, OOMHelpers::FindIsOOMAvailable(nullptr));
  // The refresh reports an invalid state here instead of pretending to have worked.
  EXPECT_EQ(HR_INVALID_STATE, OOMHelpers::RefreshCalendarList());
}

TEST_F(CalendarCacheTest, DeletedCalendarFolderLeavesItsSubfoldersToTheParent) {
  RefPtr<IMAPIFolder> old = FolderNamed(store_.get(), "Old");
  ASSERT_TRUE(old);
  // Deletes the folder directly through the task, without a download cycle. "Old" has a child, so
  // this is the case in which a plain recursive delete would lose a folder.
  ASSERT_EQ(S_OK, task_->DeleteClientCalendar(old.get()));
  EXPECT_FALSE(HasFolder("Old"));
  RefPtr<IMAPIFolder> child = FolderNamed(store_.get(), "Kept child");
  ASSERT_TRUE(child);
  bool has_parent = false;
  RefPtr<IMAPIFolder> parent;
  // Being found by name is not enough: the child has to hang under "Calendar", which was the
  // parent of "Old".
  ASSERT_EQ(S_OK, GetParentFolder(store_.get(), child.get(), &has_parent, parent.Receive()));
  CoTaskMemStringW name;
  ASSERT_EQ(S_OK, GetPropertyString(parent.get(), PR_DISPLAY_NAME_W, name.Receive()));
  EXPECT_EQ("Calendar", Utf16ToUtf8(name.get()));
  EXPECT_EQ(E_INVALIDARG, task_->DeleteClientCalendar(nullptr));
}

}  // namespace
}  // namespace synchost
