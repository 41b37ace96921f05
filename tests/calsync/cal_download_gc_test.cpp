// Garbage collection after a download pass: which items the restriction
// hands to the task, the two limits of one walk, and the task's answer for
// each service status, over a local store and the fake cloud's calendar.
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/property_helpers.h"
#include "mapi_utilities/sync/sync_garbage_collection_helper.h"

namespace synchost {
namespace {

// An appointment with the sync state: changed locally or not, the pass that
// last saw it (none when null) and its service id (none when empty).
std::string Item(const std::string& subject, bool changed, const char* pass, const std::string& event_id,
                 const std::string& message_class = "IPM.Appointment") {
  // The changed flag is written even when false, while the pass and the service id are left out
  // altogether when not given, so "never synced" is an absent property and not an empty one.
  std::string props = ClassProp(message_class) + "," + TextProp("0x0037001F", subject) + "," +
                      OwnProp("PR_LOCAL_UPDATED_SINCE_SYNC", "PT_BOOLEAN", changed ? "true" : "false");
  if (pass != nullptr) props += "," + OwnProp("PR_LAST_SYNC_ITERATION", "PT_CLSID", "\"" + std::string(pass) + "\"");
  if (!event_id.empty()) props += "," + OwnProp("PR_VD_ATOMID", "PT_UNICODE", "\"" + event_id + "\"");
  return MessageDoc(props);
}

// The comma depends on what has been joined so far, so a single item gets none and an empty list
// yields an empty string.
std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

// Runs the collection over the fixture's calendar folder with kThisRun as the current pass: an
// item stamped kOtherRunText counts as stale, one stamped kThisRunText does not.
class GarbageCollectTest : public DownloadTest {
 protected:
  void PrepareItems(const std::vector<std::string>& items) {
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", Join(items))));
  }
  HRESULT Collect() {
    return GarbageCollect(&kThisRun, task_.get(), helper_.get(), controller_->tags.get(), folder_cal_.get());
  }
  size_t ItemCount() { return Messages(folder_cal_.get()).size(); }
  // Counts since the last ClearRequests, so tests clear right before Collect to measure a single
  // walk.
  size_t EntryRequests() { return RequestsTo("GET", "/events/"); }
};

TEST_F(GarbageCollectTest, OnlyStaleUnchangedAppointmentsAreExamined) {
  const std::string known = calendar_->AddEvent(calendar_id(), "{}");
  // The first four items each miss exactly one condition: unchanged, stamped by another pass,
  // stamped at all, appointment class. The last three meet them all; the final one shows that the
  // class test ignores case and accepts subclasses.
  PrepareItems({
      Item("changed locally", true, kOtherRunText, "gone1"),
      Item("seen this pass", false, kThisRunText, "gone2"),
      Item("never synced", false, nullptr, "gone3"),
      Item("a note", false, kOtherRunText, "gone4", "IPM.Note"),
      Item("stale but known", false, kOtherRunText, known),
      Item("stale and gone", false, kOtherRunText, "gone5"),
      Item("stale, upper-case class", false, kOtherRunText, "gone6", "ipm.appointment.special"),
  });
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, Collect());
  // One request each for the known event, "gone5" and "gone6". The ids "gone1" to "gone4" are just
  // as unknown to the calendar, so examining those items would raise this count.
  EXPECT_EQ(3u, EntryRequests());
  std::vector<std::string> left;
  for (const RefPtr<IMessage>& item : Messages(folder_cal_.get())) {
    CoTaskMemStringW subject;
    ASSERT_EQ(S_OK, GetPropertyString(item.get(), PR_SUBJECT_W, subject.Receive()));
    left.push_back(Utf16ToUtf8(subject.get()));
  }
  // The survivors keep the order in which they were prepared, which is why index 4 below is the
  // "stale but known" item.
  EXPECT_EQ((std::vector<std::string>{"changed locally", "seen this pass", "never synced", "a note",
                                      "stale but known"}),
            left);
  // The event the service still has is stamped with this pass.
  std::vector<RefPtr<IMessage>> now = Messages(folder_cal_.get());
  ASSERT_EQ(5u, now.size());
  GUID pass{};
  bool found = false;
  // This stamp takes the kept item out of the restriction; without it the second walk below would
  // ask about the same event again.
  ASSERT_EQ(S_OK, GetPropertyGuid(now[4].get(), controller_->tags->PR_LAST_SYNC_ITERATION, &found, &pass));
  EXPECT_TRUE(found);
  EXPECT_TRUE(IsEqualGUID(pass, kThisRun));
  // The total is the number of items examined, 3, and not the 7 in the folder.
  EXPECT_EQ(1u, Traced("Deleted 2 messages out of 3 as part of GC for IPM.Appointment."));
  // A second walk finds nothing left to examine.
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, Collect());
  EXPECT_EQ(0u, EntryRequests());
}

TEST_F(GarbageCollectTest, TwentyKeptItemsEndTheWalk) {
  std::vector<std::string> items;
  // Five items more than the limit of 20, so the count of requests shows that the walk was cut
  // short and did not simply run out of items.
  for (int i = 0; i < 25; ++i) {
    items.push_back(Item("known " + std::to_string(i), false, kOtherRunText, calendar_->AddEvent(calendar_id(), "{}")));
  }
  PrepareItems(items);
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, Collect());
  EXPECT_EQ(20u, EntryRequests());
  EXPECT_EQ(25u, ItemCount());
  EXPECT_EQ(1u, Traced("Did nothing to 20 messages IPM.Appointment in garbage collection.Exiting due to hitting max "
                       "busy work processing limit"));
  EXPECT_EQ(1u, Traced("Deleted 0 messages out of 20 as part of GC for IPM.Appointment."));
}

TEST_F(GarbageCollectTest, ThreeHundredDeletedItemsEndTheWalk) {
  std::vector<std::string> items;
  // None of these ids is added to the calendar, so every item examined is deleted. Deletions do
  // not count towards the limit of 20 kept items, and the walk goes on to 300, leaving 100 of 400.
  for (int i = 0; i < 400; ++i) items.push_back(Item("gone", false, kOtherRunText, "unknown" + std::to_string(i)));
  PrepareItems(items);
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, Collect());
  EXPECT_EQ(300u, EntryRequests());
  EXPECT_EQ(100u, ItemCount());
  EXPECT_EQ(1u, Traced("Processed 300 messages IPM.Appointment in garbage collection.Exiting due to hitting max "
                       "message processing limit"));
  EXPECT_EQ(1u, Traced("Deleted 300 messages out of 300 as part of GC for IPM.Appointment."));
}

TEST_F(GarbageCollectTest, EachServiceAnswerHasItsOutcome) {
  const std::string forbidden = calendar_->AddEvent(calendar_id(), "{}");
  // Both items are stale and unchanged, so both pass the restriction; they differ only in what the
  // task can learn about them.
  PrepareItems({Item("no service id", false, kOtherRunText, ""), Item("forbidden", false, kOtherRunText, forbidden)});
  // The event does exist in the calendar, so without this scripted answer the item would be kept
  // as known and stamped with this pass.
  cloud_.Script("GET", EventPath(forbidden),
                fake_cloud::Response::Status(403, "{\"error\": {\"code\": 403}}"));
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, Collect());
  // Without a service id nothing is asked; FORBIDDEN keeps the item and
  // the helper marks it failed (the migration's helper traces it).
  EXPECT_EQ(1u, EntryRequests());
  std::vector<RefPtr<IMessage>> left = Messages(folder_cal_.get());
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(1u, Traced("Error migrating message with ID"));
  GUID pass{};
  bool found = false;
  ASSERT_EQ(S_OK, GetPropertyGuid(left[0].get(), controller_->tags->PR_LAST_SYNC_ITERATION, &found, &pass));
  // The old stamp stays, so the item is still stale and a later pass will examine it again.
  EXPECT_TRUE(IsEqualGUID(pass, kOtherRun));
}

TEST_F(GarbageCollectTest, FailuresAndMissingArgumentsAreAnswered) {
  PrepareItems({Item("stale", false, kOtherRunText, "abc")});
  // Each of these five calls leaves out one argument and keeps the others valid, so the result can
  // only come from the missing one.
  EXPECT_EQ(E_INVALIDARG, GarbageCollect(nullptr, task_.get(), helper_.get(), controller_->tags.get(),
                                         folder_cal_.get()));
  EXPECT_EQ(E_INVALIDARG, GarbageCollect(&kThisRun, nullptr, helper_.get(), controller_->tags.get(),
                                         folder_cal_.get()));
  EXPECT_EQ(E_INVALIDARG, GarbageCollect(&kThisRun, task_.get(), nullptr, controller_->tags.get(),
                                         folder_cal_.get()));
  EXPECT_EQ(E_INVALIDARG, GarbageCollect(&kThisRun, task_.get(), helper_.get(), nullptr, folder_cal_.get()));
  EXPECT_EQ(E_INVALIDARG, GarbageCollect(&kThisRun, task_.get(), helper_.get(), controller_->tags.get(), nullptr));
  // DoWork without a preceding Initialize fails even though the folder is valid.
  FolderGarbageCollectorWalker<CalSyncTask> uninitialised;
  EXPECT_EQ(E_FAIL, uninitialised.DoWork(folder_cal_.get(), nullptr, nullptr));
  NotFoundInLastSyncAndNotChangedOnClientRestriction restriction;
  EXPECT_EQ(E_INVALIDARG, restriction.Initialize(controller_->tags.get(), nullptr, u"IPM.Appointment"));
  // Starts as true so that the check below proves the output is reset on the failing path too.
  bool deleted = true;
  EXPECT_EQ(E_INVALIDARG, task_->DeleteMessageIfNotInServer(nullptr, folder_cal_.get(), &kThisRun, &deleted));
  EXPECT_FALSE(deleted);

  // A folder without calendar id cannot be asked about: E_FAIL, item kept.
  SPropTagArray tag{1, {controller_->tags->PR_CAL_EMAIL}};
  ASSERT_EQ(S_OK, folder_cal_->DeleteProps(&tag, nullptr));
  EXPECT_EQ(E_FAIL, Collect());
  EXPECT_EQ(1u, ItemCount());

  // A network error is the walk's answer and ends every later folder of the
  // same walk at once.
  ASSERT_EQ(S_OK, controller_->InitializeCalendarFolder(folder_cal_.get(), address().c_str()));
  cloud_.Script("GET", EventPath("abc"),
                [] {
                  // The connection is closed with no response, so the client sees a transport
                  // failure and not a service status.
                  fake_cloud::Response dropped;
                  dropped.close_without_answer = true;
                  return dropped;
                }(),
                20);
  // The walker is driven directly because the remembered error lives in the instance: both DoWork
  // calls must go to the same one.
  FolderGarbageCollectorWalker<CalSyncTask> walker;
  ASSERT_EQ(S_OK, walker.Initialize(&kThisRun, task_.get(), helper_.get(), controller_->tags.get()));
  const HRESULT first = walker.DoWork(folder_cal_.get(), nullptr, nullptr);
  EXPECT_TRUE(IsNetworkError(first)) << std::hex << first;
  cloud_.ClearRequests();
  EXPECT_EQ(first, walker.DoWork(folder_cal_.get(), nullptr, nullptr));
  EXPECT_EQ(0u, EntryRequests());
  // Only the item of the first call is counted, failed as it was; the second call returned before
  // examining anything.
  EXPECT_EQ(1u, walker.processed());
}

}  // namespace
}  // namespace synchost
