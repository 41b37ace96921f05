// Sync state in MAPI properties over local stores of the bound library.
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../mapiprops/mapiprops_support.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/machine_time_zone.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/date_time.h"
#include "utilities/wintz.h"

namespace mapiprops {
namespace {

// Null becomes a visible marker, so an expectation can tell a null string from an empty one.
std::string Text(const char16_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string("<null>"); }

// A missing property reads as "<absent>", which keeps it apart from a property that is present but
// empty.
std::string ReadText(IMAPIProp* prop, ULONG tag) {
  bool found = false;
  CoTaskMemStringW text;
  EXPECT_EQ(S_OK, GetPropertyString(prop, tag, &found, text.Receive()));
  return found ? Text(text.get()) : "<absent>";
}

// Three results: 1 for true, 0 for false and -1 for absent. Expecting 0 therefore also proves that
// the property was written.
int ReadBool(IMAPIProp* prop, ULONG tag) {
  bool found = false;
  bool value = false;
  EXPECT_EQ(S_OK, GetPropertyBool(prop, tag, &found, &value));
  return found ? (value ? 1 : 0) : -1;
}

// FILETIME counts ticks of 100 ns, so a second is 10,000,000 ticks. 13000000000 seconds become
// 1.3e17 ticks, which fits 64 bits and is split into a low and a high half. Times one second apart
// are thus clearly different values.
DateTime Utc(int64_t seconds_since_1601) {
  const uint64_t ticks = static_cast<uint64_t>(seconds_since_1601) * 10000000ull;
  DateTime time;
  EXPECT_EQ(S_OK, time.SetFILETIMEUtc(FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}));
  return time;
}

// Gives each test a new store, its root folder and the two tables of named property tags. MAPI
// assigns the IDs of named properties per store, so tags_ and calendar_ belong with items of
// store_ only.
class SyncDefinesTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    store_ = NewStore("sync.db");
    root_ = RootOf(store_.get());
    ASSERT_EQ(S_OK, SyncNamedPropTags::CreateInstance(store_.get(), tags_.Receive()));
    ASSERT_EQ(S_OK, CalendarNamedPropTags::CreateInstance(store_.get(), calendar_.Receive()));
  }
  void TearDown() override {
    // Undoes the zone override of the time zone test here, where it runs even if that test stops
    // at a failed assertion. The references are then dropped in reverse order of creation, before
    // the base class tears down.
    SetMachineTimeZoneForTesting(nullptr);
    calendar_.Release();
    tags_.Release();
    root_.Release();
    store_.Release();
    BoundTest::TearDown();
  }
  // Creates and saves an item, with an atom ID if one is given. The checks are EXPECT because the
  // ASSERT macros work only in functions that return void. The item stays in the folder even if
  // the caller drops the returned reference.
  RefPtr<IMessage> NewItem(IMAPIFolder* folder, const char16_t* atom_id = nullptr) {
    RefPtr<IMessage> message;
    EXPECT_EQ(S_OK, folder->CreateMessage(nullptr, 0, message.Receive()));
    if (atom_id != nullptr) {
      EXPECT_EQ(S_OK, SetPropertyString(message.get(), tags_->PR_VD_ATOMID, atom_id));
    }
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    return message;
  }

  // A saved item is kept open read-only; the next change opens it again.
  RefPtr<IMessage> Reopen(IMessage* item) {
    // Entry IDs are binary and may contain zero bytes, so the length comes from size() and never
    // from a terminator.
    const std::string id = EntryIdOf(item);
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(S_OK, store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()),
                                      nullptr, MAPI_MODIFY, &type, &object));
    return RefPtr<IMessage>(static_cast<IMessage*>(object));
  }

  RefPtr<IMsgStore> store_;
  RefPtr<IMAPIFolder> root_;
  RefPtr<SyncNamedPropTags> tags_;
  RefPtr<CalendarNamedPropTags> calendar_;
};

// Marks one item as synced twice. The second call passes an empty URL and no run ID, and the two
// are expected to act differently: the empty URL leaves the stored one alone, while the missing
// run ID removes the stored iteration.
TEST_F(SyncDefinesTest, SyncDoneKeepsTheEditUrlAndDropsTheIterationWithoutGuid) {
  RefPtr<IMessage> item = NewItem(root_.get());
  const DateTime server = Utc(13000000000);
  const GUID run = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(S_OK, SetSyncDoneMessageProps(false, tags_.get(), item.get(), u"atom-1", u"etag-1", u"https://edit/1",
                                          &server, &run));
  // The first iteration must be proved present, or its absence after the second call would show
  // nothing.
  bool found = false;
  GUID stored{};
  ASSERT_EQ(S_OK, GetPropertyGuid(item.get(), tags_->PR_LAST_SYNC_ITERATION, &found, &stored));
  EXPECT_TRUE(found);
  EXPECT_EQ(0, std::memcmp(&stored, &run, sizeof(GUID)));
  item = Reopen(item.get());
  ASSERT_EQ(S_OK, SetSyncDoneMessageProps(true, tags_.get(), item.get(), u"atom-1", u"etag-2", u"", &server, nullptr));
  EXPECT_EQ("https://edit/1", ReadText(item.get(), tags_->PR_VD_EDIT_URL));
  EXPECT_EQ("etag-2", ReadText(item.get(), tags_->PR_VD_ETAG));
  // The first argument of the second call was true, and it shows up here as the local ETag flag.
  EXPECT_EQ(1, ReadBool(item.get(), tags_->PR_VD_ETAG_IS_LOCAL));
  EXPECT_EQ(S_OK, GetPropertyGuid(item.get(), tags_->PR_LAST_SYNC_ITERATION, &found, &stored));
  EXPECT_FALSE(found);
  // 0 and not -1: the flag is expected to be present and false after a sync.
  EXPECT_EQ(0, ReadBool(item.get(), tags_->PR_LOCAL_IN_NEW_FOLDER));
  bool correlated = false;
  EXPECT_EQ(S_OK, IsMessageCorrelated(tags_.get(), item.get(), &correlated));
  EXPECT_TRUE(correlated);
  CoTaskMemStringW atom;
  EXPECT_EQ(S_OK, TryGetVdAtomId(tags_.get(), item.get(), atom.Receive()));
  EXPECT_EQ("atom-1", Text(atom.get()));
  // For an item that was never synced, the two Try functions report S_FALSE, whereas GetVdETag
  // succeeds with a null string. Callers of the latter have to test the string, not the result
  // code.
  RefPtr<IMessage> other = NewItem(root_.get());
  EXPECT_EQ(S_FALSE, TryGetVdAtomId(tags_.get(), other.get(), atom.Receive()));
  EXPECT_EQ(S_FALSE, TryGetEditUrl(tags_.get(), other.get(), atom.Receive()));
  EXPECT_EQ(S_OK, GetVdETag(tags_.get(), other.get(), atom.Receive()));
  EXPECT_TRUE(atom.IsNull());
  // The server time is what gets refused here. MinorChangesStayFalseAfterOneMajorChange passes a
  // null URL and a null run ID as well, but with a time, and succeeds.
  EXPECT_EQ(E_INVALIDARG,
            SetSyncDoneMessageProps(false, tags_.get(), item.get(), u"a", u"e", nullptr, nullptr, nullptr));
}

// The minor flag means that all changes since the last sync were minor, so one major change must
// clear it for good.
TEST_F(SyncDefinesTest, MinorChangesStayFalseAfterOneMajorChange) {
  RefPtr<IMessage> item = NewItem(root_.get());
  const DateTime server = Utc(13000000000);
  ASSERT_EQ(S_OK, SetSyncDoneMessageProps(false, tags_.get(), item.get(), u"a", u"e", nullptr, &server, nullptr));
  item = Reopen(item.get());
  // The steps build on each other on one item, so their order matters. A minor change sets the
  // flag to 1, a major one turns it to 0, and the second minor change leaves it at 0 while its
  // move sets the moved flag to 1.
  struct Step {
    bool minor;
    bool moved;
    int minor_after;
    int moved_after;
  } steps[] = {{true, false, 1, 0}, {false, false, 0, 0}, {true, true, 0, 1}};
  for (const Step& step : steps) {
    ASSERT_EQ(S_OK, SetUpdatedSinceLastSync(tags_.get(), item.get(), step.minor, step.moved));
    EXPECT_EQ(1, ReadBool(item.get(), tags_->PR_LOCAL_UPDATED_SINCE_SYNC));
    EXPECT_EQ(step.minor_after, ReadBool(item.get(), tags_->PR_MINOR_CHANGES_SINCE_SYNC));
    EXPECT_EQ(step.moved_after, ReadBool(item.get(), tags_->PR_LOCAL_IN_NEW_FOLDER));
  }
  // Without a sync before it, a first minor change is still recorded as minor, so an absent flag
  // must not be taken for an earlier major change.
  RefPtr<IMessage> never_synced = NewItem(root_.get());
  ASSERT_EQ(S_OK, SetUpdatedSinceLastSync(tags_.get(), never_synced.get(), true, false));
  EXPECT_EQ(1, ReadBool(never_synced.get(), tags_->PR_MINOR_CHANGES_SINCE_SYNC));
}

// Expected results: 0 when the ETags are equal, whatever the times; 1 when they differ and the
// downloaded time is earlier than the stored one; 2 when they differ and the time is equal or
// later, or no time is stored.
TEST_F(SyncDefinesTest, DownloadedVersionComparison) {
  RefPtr<IMessage> timed = NewItem(root_.get());
  const DateTime stored = Utc(13000000000);
  ASSERT_EQ(S_OK, SetCorrelatedMessageProps(false, tags_.get(), timed.get(), u"a", u"etag", nullptr, &stored, nullptr));
  // This item has an ETag but no stored time, so even the earlier download time has to give 2.
  RefPtr<IMessage> untimed = NewItem(root_.get());
  ASSERT_EQ(S_OK, SetPropertyString(untimed.get(), tags_->PR_VD_ETAG, u"etag"));
  const DateTime earlier = Utc(12999999999);
  const DateTime same = Utc(13000000000);
  const DateTime later = Utc(13000000001);
  // The "ETAG" row shows that ETags are compared with regard to case: it differs from "etag", so
  // the earlier time decides and the result is 1.
  struct Case {
    IMessage* item;
    const char16_t* etag;
    const DateTime* time;
    int comparison;
  } cases[] = {
      {timed.get(), u"etag", &earlier, 0}, {timed.get(), u"etag", &later, 0}, {timed.get(), u"ETAG", &earlier, 1},
      {timed.get(), u"other", &same, 2},   {timed.get(), u"other", &later, 2}, {untimed.get(), u"other", &earlier, 2},
  };
  for (const Case& c : cases) {
    // Both outputs start at values the test does not expect, so a call that succeeds without
    // writing them fails the checks.
    int comparison = -1;
    bool same_iteration = false;
    ASSERT_EQ(S_OK, DownloadedIsEarlierOrSameVersionAsLocal(tags_.get(), c.item, c.etag, c.time, nullptr,
                                                            &comparison, &same_iteration));
    EXPECT_EQ(c.comparison, comparison) << Text(c.etag);
    EXPECT_TRUE(same_iteration);
  }
  // With no run ID, as in the loop above, the iteration counts as the same. Here a run ID is
  // passed for an item that was stored without one, so the flag, preset to true, has to turn
  // false.
  const GUID run = {1, 2, 3, {4}};
  int comparison = -1;
  bool same_iteration = true;
  ASSERT_EQ(S_OK, DownloadedIsEarlierOrSameVersionAsLocal(tags_.get(), timed.get(), u"etag", &later, &run,
                                                          &comparison, &same_iteration));
  EXPECT_FALSE(same_iteration);
}

TEST_F(SyncDefinesTest, SearchesByAtomId) {
  RefPtr<IMessage> first = NewItem(root_.get(), u"dup");
  const std::string first_id = EntryIdOf(first.get());
  // A second item with the same atom ID. The search is expected to return the one created first
  // and to trace the duplicate.
  NewItem(root_.get(), u"dup");
  RefPtr<IMessage> found;
  ASSERT_EQ(S_OK, TryFindMessageWithAtomId(tags_.get(), root_.get(), u"dup", found.Receive()));
  EXPECT_EQ(1u, trace_.LinesWith("2 messages found with atom ID = dup!").size());
  EXPECT_EQ(first_id, EntryIdOf(found.get()));
  // found still holds the first item at this point; a search without a match must also empty it.
  EXPECT_EQ(S_FALSE, TryFindMessageWithAtomId(tags_.get(), root_.get(), u"none", found.Receive()));
  EXPECT_FALSE(found);
  // An item in C below a folder named A/B is reported with the escaped path.
  RefPtr<IMAPIFolder> ab = AddFolder(root_.get(), u"A/B");
  RefPtr<IMAPIFolder> c = AddFolder(ab.get(), u"C");
  NewItem(c.get(), u"deep");
  CoTaskMemStringW path;
  RefPtr<IMAPIFolder> holder;
  ASSERT_EQ(S_OK, TryRecFindMessageWithAtomId(tags_.get(), root_.get(), u"deep", u"", path.Receive(),
                                              holder.Receive(), found.Receive()));
  // A slash inside a folder name is doubled and a single one ends each level: "A/B" gives "A//B/",
  // then "C" adds "C/".
  EXPECT_EQ("A//B/C/", Text(path.get()));
  EXPECT_EQ("C", DisplayName(holder.get()));
  EXPECT_EQ(S_FALSE, TryRecFindMessageWithAtomId(tags_.get(), root_.get(), u"gone", u"", path.Receive(),
                                                 holder.Receive(), found.Receive()));
  // The path of the successful search must not survive a failed one.
  EXPECT_TRUE(path.IsNull());
  // By meeting global object id.
  RefPtr<IMessage> meeting = NewItem(c.get());
  // The ID is binary, so its length of 4 travels with it, both in the SBinary and in the search
  // call.
  BYTE goid[4] = {0xAB, 0x01, 0x02, 0x03};
  SBinary bin{4, goid};
  ASSERT_EQ(S_OK, SetPropertyBinary(meeting.get(), calendar_->PR_MEETING_GLOBAL_OBJECT_ID, &bin));
  // Property changes on a message reach the folder's contents only with SaveChanges, so the search
  // needs this save.
  ASSERT_EQ(S_OK, meeting->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, TryFindMessageWithGlobalObjectId(c.get(), goid, 4, calendar_.get(), found.Receive()));
  EXPECT_EQ(EntryIdOf(meeting.get()), EntryIdOf(found.get()));
}

// Refuses every move of one subfolder, as a destination full of its names would.
class StuckFolder : public FolderDecorator {
 public:
  // Wraps the source folder, since CopyFolder is called on the folder that holds the subfolder,
  // not on the destination. stuck holds the entry ID bytes of the subfolder to refuse.
  StuckFolder(IMAPIFolder* inner, std::string stuck) : FolderDecorator(inner), stuck_(std::move(stuck)) {}
  HRESULT CopyFolder(ULONG cb, const ENTRYID* id, const IID* iid, void* destination, const char16_t* name, ULONG ui,
                     void* progress, ULONG flags) override {
    // Compares the full binary ID, length included. Other subfolders go to the real folder and can
    // move.
    if (std::string(reinterpret_cast<const char*>(id), cb) == stuck_) return MAPI_E_COLLISION;
    return FolderDecorator::CopyFolder(cb, id, iid, destination, name, ui, progress, flags);
  }

 private:
  std::string stuck_;
};

// Moves the subfolders of one folder up into its parent, first with a name collision that renaming
// solves and then with one that it cannot solve.
TEST_F(SyncDefinesTest, MoveSubfoldersRenamesCollisionsAndReportsAnyLeftBehind) {
  RefPtr<IMAPIFolder> parent = AddFolder(root_.get(), u"Parent");
  AddFolder(parent.get(), u"Work");
  // With "Work" and "Work (1)" both taken, the moved folder has to become "Work (2)", so the
  // search for a free name must go beyond its first candidate.
  AddFolder(parent.get(), u"Work (1)");
  RefPtr<IMAPIFolder> calendar = AddFolder(parent.get(), u"Calendar");
  RefPtr<IMAPIFolder> work = AddFolder(calendar.get(), u"Work");
  AddFolder(work.get(), u"Sub");
  ASSERT_EQ(S_OK, MoveSubfoldersToParent(calendar.get(), parent.get(), tags_.get()));
  // Opens the folder anew by its entry ID, which is expected to survive the move, so that the name
  // and flags come from the store and not from the old object.
  RefPtr<IMAPIFolder> moved = OpenFolder(root_.get(), EntryIdOf(work.get()));
  EXPECT_EQ("Work (2)", DisplayName(moved.get()));
  EXPECT_EQ(1, ReadBool(moved.get(), tags_->PR_LOCAL_IN_NEW_FOLDER));
  // A move counts as more than a minor change: the minor flag must be present and false.
  EXPECT_EQ(0, ReadBool(moved.get(), tags_->PR_MINOR_CHANGES_SINCE_SYNC));
  EXPECT_EQ(0u, ContentCount(calendar.get()));

  // The first of two subfolders cannot move; the second can: still a collision.
  RefPtr<IMAPIFolder> old = AddFolder(parent.get(), u"Old");
  RefPtr<IMAPIFolder> stuck = AddFolder(old.get(), u"Stuck");
  RefPtr<IMAPIFolder> free_folder = AddFolder(old.get(), u"Free");
  RefPtr<StuckFolder> decorated(new StuckFolder(old.get(), EntryIdOf(stuck.get())));
  // The refusal does not depend on the name, so no renaming helps. The loop must still go on to
  // Free and report the collision at the end.
  EXPECT_EQ(MAPI_E_COLLISION, MoveSubfoldersToParent(decorated.get(), parent.get(), tags_.get()));
  RefPtr<IMAPIFolder> reopened = OpenFolder(root_.get(), EntryIdOf(free_folder.get()));
  bool same = false;
  bool has_parent = false;
  RefPtr<IMAPIFolder> now_under;
  // Free must now be under Parent. AreSameFolder is used because two separately opened objects for
  // one folder have different pointers.
  ASSERT_EQ(S_OK, GetParentFolder(store_.get(), reopened.get(), &has_parent, now_under.Receive()));
  ASSERT_EQ(S_OK, AreSameFolder(store_.get(), now_under.get(), parent.get(), &same));
  EXPECT_TRUE(same);
}

TEST_F(SyncDefinesTest, StringListSeparatorRules) {
  RefPtr<IMessage> item = NewItem(root_.get());
  StringListHandler with_tab;
  StringListHandler keys_only;
  // PR_VD_ATOMID holds a single string, whereas a list needs a multi-valued property. After this
  // refusal the same handler can still be initialized with a proper tag.
  EXPECT_EQ(E_INVALIDARG, with_tab.Initialize(tags_->PR_VD_ATOMID, item.get(), u"\t"));
  ASSERT_EQ(S_OK, with_tab.Initialize(tags_->PR_DELETE_VD_ATOMID_LIST, item.get(), u"\t"));
  ASSERT_EQ(S_OK, keys_only.Initialize(tags_->PR_DELETE_UID_LIST, item.get(), nullptr));
  // The separator decides the form of an entry: with one, a value is required; without one, a
  // value is refused.
  EXPECT_EQ(E_FAIL, with_tab.AddToList(u"k", nullptr));
  EXPECT_EQ(E_FAIL, keys_only.AddToList(u"k", u"v"));
  ASSERT_EQ(S_OK, with_tab.AddToList(u"a1", u"url1"));
  ASSERT_EQ(S_OK, with_tab.AddToList(u"a2", u"url2"));
  ASSERT_EQ(S_OK, keys_only.AddToList(u"uid", nullptr));
  CoTaskMemStringW value;
  EXPECT_EQ(S_OK, with_tab.TryGetValue(u"a2", value.Receive()));
  EXPECT_EQ("url2", Text(value.get()));
  // "a" is only the start of "a1" and "a2". Keys must match as a whole, up to the separator.
  EXPECT_EQ(S_FALSE, with_tab.TryGetValue(u"a", value.Receive()));
  bool in_list = false;
  EXPECT_EQ(S_OK, keys_only.IsInList(u"uid", &in_list));
  EXPECT_TRUE(in_list);
  // Removal takes the key alone, although the stored entry also contains the URL.
  ASSERT_EQ(S_OK, with_tab.RemoveFromList(u"a1"));
  EXPECT_EQ(S_OK, with_tab.IsInList(u"a1", &in_list));
  EXPECT_FALSE(in_list);
  CoTaskMemStringW key;
  // Three texts that cannot be split: one with nothing after the separator, one without a
  // separator, and one given to a handler that has no separator.
  EXPECT_EQ(E_FAIL, with_tab.GetKeyAndValue(u"k\t", key.Receive(), value.Receive()));
  EXPECT_EQ(E_FAIL, with_tab.GetKeyAndValue(u"k", key.Receive(), value.Receive()));
  EXPECT_EQ(E_FAIL, keys_only.GetKeyAndValue(u"k\tv", key.Receive(), value.Receive()));
  // The split is at the first separator, so later ones stay in the value: "k\tv\tw" gives "k" and
  // "v\tw".
  ASSERT_EQ(S_OK, with_tab.GetKeyAndValue(u"k\tv\tw", key.Receive(), value.Receive()));
  EXPECT_EQ("k", Text(key.get()));
  EXPECT_EQ("v\tw", Text(value.get()));
  // A handler that was never initialized acts as an empty list instead of failing.
  StringListHandler unset;
  SPropValue* whole = nullptr;
  EXPECT_EQ(S_FALSE, unset.TryGetListProp(&whole));
  EXPECT_EQ(S_OK, unset.IsInList(u"x", &in_list));
  EXPECT_FALSE(in_list);
}

// Eight threads add ten entries each to the same property, each through its own handler. Adding to
// a list means reading, extending and writing it back, so without locking across handlers one
// writer could overwrite another's entry. All 80 must be there at the end.
TEST_F(SyncDefinesTest, ConcurrentAddsToOneListLoseNothing) {
  RefPtr<IMessage> item = NewItem(root_.get());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10;
  // The writers' results live in a shared block that outlives the test, so
  // that writers left behind by the watchdog never write into a finished one.
  struct Shared {
    std::mutex lock;
    int finished = 0;
    std::vector<HRESULT> results;
    std::promise<void> all_done;
  };
  auto shared = std::make_shared<Shared>();
  SyncNamedPropTags* tags = tags_.get();
  IMessage* message = item.get();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The shared block is captured by value, so each writer holds a reference to it. tags and
    // message are plain pointers that the test keeps alive up to the joins.
    writers.emplace_back([shared, tags, message, t] {
      StringListHandler list;
      HRESULT hr = list.Initialize(tags->PR_DELETE_VD_ATOMID_LIST, message, u"\t");
      for (int i = 0; i < kPerThread && SUCCEEDED(hr); ++i) {
        const std::u16string key = Utf8ToUtf16("t" + std::to_string(t) + "-" + std::to_string(i));
        hr = list.AddToList(key.c_str(), u"v");
      }
      // The lock covers both the results and the counter, so exactly one writer sees the count
      // reach 8. A promise may be set only once; a second set_value would throw.
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->results.push_back(hr);
      if (++shared->finished == kThreads) shared->all_done.set_value();
    });
  }
  // The watchdog: fail rather than hang.
  if (shared->all_done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Joining would wait for the hanging writers, and destroying a thread that is still joinable
    // ends the whole process, so they are detached.
    for (auto& writer : writers) writer.detach();
    FAIL() << "list writers hang";
  }
  for (auto& writer : writers) writer.join();
  // Needs no lock, because the joins above have ended every writer.
  for (HRESULT hr : shared->results) EXPECT_EQ(S_OK, hr);
  StringListHandler reader;
  ASSERT_EQ(S_OK, reader.Initialize(tags_->PR_DELETE_VD_ATOMID_LIST, item.get(), u"\t"));
  MAPIBufferPtr whole;
  ASSERT_EQ(S_OK, reader.TryGetListProp(reinterpret_cast<SPropValue**>(whole.Receive())));
  // entries points into the buffer that whole owns. Counting distinct texts, not cValues, keeps a
  // doubled entry from hiding a lost one.
  const SWStringArray& entries = static_cast<SPropValue*>(whole.get())->Value.MVszW;
  std::set<std::string> distinct;
  for (ULONG i = 0; i < entries.cValues; ++i) distinct.insert(Text(entries.lppszW[i]));
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), distinct.size());
}

// Gives each item one source for the zone at a time: the definition blob, the 48-byte structure,
// the description, and finally none, where the machine's zone steps in.
TEST_F(SyncDefinesTest, RecurrenceTimeZoneSources) {
  auto appointment = [&](bool recurring) {
    RefPtr<IMessage> item = NewItem(root_.get());
    EXPECT_EQ(S_OK, SetPropertyBool(item.get(), calendar_->PR_APPOINTMENT_RECURRING, recurring));
    return item;
  };
  // Returns "<null>" when no zone was delivered, so one comparison covers the failing cases too.
  auto zone = [&](IMessage* item, HRESULT expected) {
    CoTaskMemStringW id;
    EXPECT_EQ(expected, GetRecurrenceTimeZone(calendar_.get(), item, id.Receive()));
    return Text(id.get());
  };
  BYTE* tzdef = nullptr;
  uint32_t tzdef_size = 0;
  ASSERT_EQ(S_OK, WinTZ::TryGetOutlookTZDefinition(true, u"Asia/Tokyo", &tzdef, &tzdef_size));
  // tzdef_bin only points at the array. The test deletes that array before it asks for the zone,
  // so the lookup has to work from the property's own data.
  SBinary tzdef_bin{tzdef_size, tzdef};
  RefPtr<IMessage> from_tzdef = appointment(true);
  ASSERT_EQ(S_OK, SetPropertyBinary(from_tzdef.get(), calendar_->PR_APPOINTMENT_TIMEZONE_DEFINITION_RECUR, &tzdef_bin));
  delete[] tzdef;
  EXPECT_EQ("Asia/Tokyo", zone(from_tzdef.get(), S_OK));

  TZI tzi{};
  ASSERT_EQ(S_OK, WinTZ::TryGetOutlookTZI(u"America/New_York", &tzi));
  BYTE tzi_bytes[sizeof(TZI)];
  std::memcpy(tzi_bytes, &tzi, sizeof(TZI));
  ASSERT_EQ(48u, sizeof(TZI));
  RefPtr<IMessage> from_tzi = appointment(true);
  SBinary tzi_bin{48, tzi_bytes};
  ASSERT_EQ(S_OK, SetPropertyBinary(from_tzi.get(), calendar_->PR_APPOINTMENT_TIMEZONE_STRUCT, &tzi_bin));
  EXPECT_EQ("America/New_York", zone(from_tzi.get(), S_OK));
  // One byte short of the structure. This has to fail, not fall back to the machine's zone as an
  // item without any source does.
  tzi_bin.cb = 47;
  ASSERT_EQ(S_OK, SetPropertyBinary(from_tzi.get(), calendar_->PR_APPOINTMENT_TIMEZONE_STRUCT, &tzi_bin));
  EXPECT_EQ("<null>", zone(from_tzi.get(), E_FAIL));

  CoTaskMemStringW label;
  ASSERT_EQ(S_OK, WinTZ::TryGetWindowsLabel(u"Europe/Berlin", label.Receive()));
  RefPtr<IMessage> from_label = appointment(true);
  ASSERT_EQ(S_OK, SetPropertyString(from_label.get(), calendar_->PR_APPOINTMENT_TIMEZONE_DESCRIPTION, label.get()));
  // Several zones can share one Windows label, so the result need not be Europe/Berlin. It is
  // mapped back to its label, and the labels are compared.
  const std::string by_label = zone(from_label.get(), S_OK);
  CoTaskMemStringW label_of_result;
  ASSERT_EQ(S_OK, WinTZ::TryGetWindowsLabel(Utf8ToUtf16(by_label).c_str(), label_of_result.Receive()));
  EXPECT_EQ(Text(label.get()), Text(label_of_result.get()));

  // A fixed machine zone makes the fallback predictable on any host.
  SetMachineTimeZoneForTesting("Europe/Vienna");
  RefPtr<IMessage> bare = appointment(true);
  ASSERT_EQ(S_OK, SetPropertyString(bare.get(), PR_SUBJECT_W, u"Standup"));
  EXPECT_EQ("Europe/Vienna", zone(bare.get(), S_OK));
  // The trace gives the length of the subject, 7 for "Standup", and not its text.
  EXPECT_EQ(1u, trace_.LinesWith("Unable to find olson ID timezone for recurring event: Subject length: 7.").size());
  EXPECT_EQ(1u, trace_.LinesWith("Defaulting to Europe/Vienna").size());

  // The machine's zone is still set here, so these failures come from the recurring flag: false
  // and absent are both refused.
  EXPECT_EQ("<null>", zone(appointment(false).get(), E_FAIL));
  RefPtr<IMessage> unflagged = NewItem(root_.get());
  EXPECT_EQ("<null>", zone(unflagged.get(), E_FAIL));
}

TEST_F(SyncDefinesTest, FolderStateAndAuthorizationErrors) {
  RefPtr<IMAPIFolder> folder = AddFolder(root_.get(), u"Calendar");
  DateTime time = Utc(13000000000);
  ASSERT_EQ(S_OK, SetRootFolderLastSyncInfo(tags_.get(), folder.get(), &time));
  bool found = false;
  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, GetRootFolderLastSyncInfo(tags_.get(), folder.get(), &found, text.Receive()));
  EXPECT_TRUE(found);
  EXPECT_EQ(24u, text.Length());
  // A DateTime that was never set is refused, so it cannot be stored as a sync time.
  DateTime unset;
  EXPECT_EQ(E_INVALIDARG, SetRootFolderLastSyncInfo(tags_.get(), folder.get(), &unset));
  ASSERT_EQ(S_OK, DeleteRootFolderLastSyncInfo(tags_.get(), folder.get()));
  // After the delete, reading still succeeds, and only found tells that there is no value.
  ASSERT_EQ(S_OK, GetRootFolderLastSyncInfo(tags_.get(), folder.get(), &found, text.Receive()));
  EXPECT_FALSE(found);
  GUID first{};
  GUID second{};
  // The first call creates the ID and the second has to return the same one. The check against an
  // empty GUID rules out two untouched outputs that merely compare equal.
  ASSERT_EQ(S_OK, InitializeSyncGuid(tags_.get(), folder.get(), &first));
  ASSERT_EQ(S_OK, InitializeSyncGuid(tags_.get(), folder.get(), &second));
  EXPECT_EQ(0, std::memcmp(&first, &second, sizeof(GUID)));
  EXPECT_FALSE(first == GUID{});
  // 0x80041192 lies between the two accepted codes and is refused, so the check must pick out
  // particular codes and not a range.
  EXPECT_TRUE(IsAuthorizationError(MakeHresult(0x80041001)));
  EXPECT_TRUE(IsAuthorizationError(MakeHresult(0x80041193)));
  EXPECT_FALSE(IsAuthorizationError(MAPI_E_NOT_FOUND));
  EXPECT_FALSE(IsAuthorizationError(MakeHresult(0x80041192)));
}

}  // namespace
}  // namespace mapiprops
