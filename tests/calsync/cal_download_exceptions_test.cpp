// Downloaded exception events: written into their series' recurrence blob
// and exception attachments, or kept as single items until the series
// arrives.
#include <string>
#include <vector>

#include "calsync/download_fixture.h"
#include "calsync/message_decorator.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/calendar/recurrence/outlook_recurrence_pattern.h"
#include "mapi_utilities/sync/sync_defines.h"
#include "utilities/date_time.h"

namespace synchost {
namespace {

// Sends a daily series and moved or cancelled occurrences of it through the download and checks
// where each ends up. An occurrence that meets its series becomes an attachment and a change in
// the recurrence blob of the series' item; one that comes first is stored as an ordinary item and
// goes into the series when it is downloaded again. The tests therefore depend on the order in
// which events are handled. The last two call HandleCalendarExceptions directly, to count blob
// writes and to check its results for unsuitable items and arguments.
constexpr char kUpdated[] = "2026-03-01T10:00:00.000Z";
constexpr char kLater[] = "2026-03-01T11:00:00.000Z";

// A daily series of five from 2 March 2026, 09:00 UTC.
std::string Series(const std::string& id = "ser1") {
  // COUNT=5 covers 2 to 6 March, so an occurrence passed to the helper below needs a two-digit day
  // within 02 to 06 to belong to the series.
  return ServiceEvent(id, 1, kUpdated, "Daily", ", \"recurrence\": [\"RRULE:FREQ=DAILY;COUNT=5\"]");
}

// The series' occurrence of the day, moved to 11:00.
std::string Occurrence(const std::string& day, int etag = 1, const std::string& series = "ser1",
                       const std::string& updated = kUpdated) {
  // The id and originalStartTime keep the 09:00 slot, which ties the event to its place in the
  // series, while its own start moves to 11:00.
  std::string json = ServiceEvent(series + "_202603" + day + "T090000Z", etag, updated, "Moved " + day,
                                  ", \"recurringEventId\": \"" + series +
                                      "\", \"originalStartTime\": {\"dateTime\": \"2026-03-" + day + "T09:00:00Z\"}");
  // The occurrence shares the series' iCalUID and has times of its own.
  const std::string own_uid = series + "_202603" + day + "T090000Z@example.org";
  json.replace(json.find(own_uid), own_uid.size(), series + "@example.org");
  // Replaces the first match only. For day 03 the original start reads 2026-03-03T09:00:00Z and
  // cannot match, so the event's own start is hit; with day 02 both times would read the same, so
  // use a later day.
  json.replace(json.find("2026-03-02T09:00:00Z"), 20, "2026-03-" + day + "T11:00:00Z");
  json.replace(json.find("2026-03-02T10:00:00Z"), 20, "2026-03-" + day + "T12:00:00Z");
  return json;
}

class DownloadExceptionsTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    Prepare(MailboxDoc("Mailbox", FolderDoc("Calendar", "IPF.Appointment", "")));
    // The tags of named properties belong to a store, so they are fetched after the base fixture
    // and Prepare have set it up.
    RefPtr<NamedPropCache> cache;
    ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store_.get(), cache.Receive()));
    ASSERT_EQ(S_OK, cache->GetCalendarNamedPropTags(calendar_tags_.Receive()));
  }
  std::vector<RefPtr<IMessage>> Items() { return Messages(folder_cal_.get()); }
  // A missing property means not recurring, which is how a single item is told from a series here.
  bool IsRecurring(IMessage* item) {
    bool found = false;
    bool recurring = false;
    EXPECT_EQ(S_OK, GetPropertyBool(item, calendar_tags_->PR_APPOINTMENT_RECURRING, &found, &recurring));
    return found && recurring;
  }
  // The recurring item of the folder.
  RefPtr<IMessage> Master() {
    for (RefPtr<IMessage>& item : Items()) {
      // Moving the reference out of the temporary list keeps the item alive after that list is
      // gone.
      if (IsRecurring(item.get())) return std::move(item);
    }
    return RefPtr<IMessage>();
  }
  std::vector<std::string> Subjects() {
    std::vector<std::string> subjects;
    for (const RefPtr<IMessage>& item : Items()) subjects.push_back(Text(item.get(), PR_SUBJECT_W));
    return subjects;
  }
  size_t Attachments(IMessage* item) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
    ULONG count = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
    return count;
  }
  // Returns the raw bytes with their explicit length, since the blob may contain zero bytes. An
  // item without a blob gives an empty string, so two results can simply be compared.
  std::string Blob(IMessage* item) {
    SBinaryPtr blob;
    bool found = false;
    EXPECT_EQ(S_OK, GetPropertyBinary(item, calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR, &found, &blob));
    return found ? std::string(reinterpret_cast<const char*>(blob.lpb), blob.cb) : std::string();
  }
  // Takes the original start of the occurrence in UTC, such as 20260303T090000Z, not the time it
  // was moved to. The pattern is built anew from the item on each call and so reflects what is
  // stored now.
  bool IsDeletedOccurrence(IMessage* master, const char16_t* start) {
    OutlookRecurrencePattern* raw = nullptr;
    EXPECT_EQ(S_OK, OutlookRecurrencePattern::CreateInstance(master, calendar_tags_.get(), &raw));
    OwnedPtr<OutlookRecurrencePattern> pattern(raw);
    if (!pattern) return false;
    DateTime when;
    EXPECT_EQ(S_OK, when.SetRFC2445DateTime(start, nullptr));
    bool deleted = false;
    EXPECT_EQ(S_OK, pattern->IsDeletedInstance(&when, &deleted));
    return deleted;
  }

  RefPtr<CalendarNamedPropTags> calendar_tags_;
};

TEST_F(DownloadExceptionsTest, CancelledExceptionBecomesADeletedOccurrence) {
  ASSERT_FALSE(HandleEvent(Series()));
  ASSERT_FALSE(HandleEvent(Occurrence("03")));
  RefPtr<IMessage> master = Master();
  ASSERT_TRUE(master);
  ASSERT_EQ(1u, Items().size());
  // The moved occurrence lives inside the series: still one item in the folder, now with one
  // attachment.
  EXPECT_EQ(1u, Attachments(master.get()));
  const std::string modified_blob = Blob(master.get());
  EXPECT_FALSE(IsDeletedOccurrence(master.get(), u"20260303T090000Z"));

  // A higher etag and a later update time make this a newer version of the exception stored above.
  ASSERT_FALSE(HandleEvent(Cancelled(Occurrence("03", 2, "ser1", kLater))));
  master = Master();
  ASSERT_TRUE(master);
  EXPECT_EQ(0u, Attachments(master.get()));
  EXPECT_NE(modified_blob, Blob(master.get()));
  EXPECT_TRUE(IsDeletedOccurrence(master.get(), u"20260303T090000Z"));
  // The list covers the whole test, so the single entry also shows that first writing the moved
  // occurrence gave no overwrite notice.
  EXPECT_EQ((std::vector<bool>{true}), listener_->exception_overwritings);
}

TEST_F(DownloadExceptionsTest, AnExceptionBeforeItsSeriesIsASingleItemUntilTheSeriesComes) {
  struct Case {
    const char* name;
    bool orphan_changed_locally;
    std::vector<std::string> subjects_after;
  };
  const Case cases[] = {
      {"orphan unchanged: absorbed and deleted", false, {"Daily"}},
      {"orphan changed locally: kept", true, {"Local", "Daily"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const RefPtr<IMessage>& item : Items()) ASSERT_EQ(S_OK, DeleteMessageFromFolder(false, item.get(), folder_cal_.get()));
    // A fresh series id per round, ser1 then ser2, keeps the rounds apart and makes the trace
    // count below refer to this round alone.
    const std::string series = "ser" + std::to_string(++round);
    ASSERT_FALSE(HandleEvent(Occurrence("04", 1, series)));
    ASSERT_EQ(1u, Items().size());
    EXPECT_FALSE(IsRecurring(Items()[0].get()));
    if (c.orphan_changed_locally) ChangeLocally(Items()[0].get(), u"Local", true);
    ASSERT_FALSE(HandleEvent(Series(series)));
    // The arrival of the series does not absorb the single item yet; both stay until the exception
    // is downloaded again.
    ASSERT_EQ(2u, Items().size());
    // The exception comes again: it goes into the series.
    ASSERT_FALSE(HandleEvent(Occurrence("04", 1, series)));
    EXPECT_EQ(c.subjects_after, Subjects());
    RefPtr<IMessage> master = Master();
    ASSERT_TRUE(master);
    // The series takes the exception in both cases; the local edit decides only whether the single
    // item survives beside it.
    EXPECT_EQ(1u, Attachments(master.get()));
    EXPECT_EQ(c.orphan_changed_locally ? 1u : 0u, Traced("Orphan updated in OL and recurrence came after.Atom ID = " +
                                                        series + "_20260304T090000Z"));
  }
}

TEST_F(DownloadExceptionsTest, AnExceptionWhoseCleanUidIsASingleItemIsHandledAsSingle) {
  ASSERT_FALSE(HandleEvent(ServiceEvent("ser1", 1, kUpdated, "Single")));
  ASSERT_FALSE(HandleEvent(Occurrence("03")));
  EXPECT_EQ(1u, Traced("Event with same clean UID as exception is single instance. AtomID/UID: "
                       "ser1_20260303T090000Z/ser1@example.org"));
  EXPECT_EQ((std::vector<std::string>{"Single", "Moved 03"}), Subjects());
}

TEST_F(DownloadExceptionsTest, TwoExceptionsOfOneSeriesWriteTheBlobOnce) {
  ASSERT_FALSE(HandleEvent(Series()));
  RefPtr<IMessage> master = Master();
  ASSERT_TRUE(master);
  // Passes calls on to the real item and counts property writes by tag, so the test can see how
  // often the blob is written and not just its final content.
  RefPtr<mapiprops::MessageDecorator> counted = mapiprops::MessageDecorator::Wrap(master.get());
  OwnedPtr<CalendarEvent> first = ParseEvent(Occurrence("03"));
  OwnedPtr<CalendarEvent> second = ParseEvent(Occurrence("05"));
  const CalendarEvent* both[] = {first.get(), second.get()};
  bool changed = false;
  ASSERT_EQ(S_OK, task_->HandleCalendarExceptions(folder_cal_.get(), both, 2, counted.get(), &kThisRun, &changed));
  EXPECT_TRUE(changed);
  // Both exceptions are collected before the blob is saved: two attachments, one write.
  EXPECT_EQ(1, counted->set_props_calls[calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR]);
  EXPECT_EQ(2u, Attachments(master.get()));
  // Nothing to change: nothing written.
  counted->set_props_calls.clear();
  // The same two events again. The flag is still true from the first call, so false below has to
  // come from this one.
  ASSERT_EQ(S_OK, task_->HandleCalendarExceptions(folder_cal_.get(), both, 2, counted.get(), &kThisRun, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(0, counted->set_props_calls[calendar_tags_->PR_APPOINTMENT_APPOINTMENT_RECUR]);
}

TEST_F(DownloadExceptionsTest, ExceptionsOfASingleItemAndMissingArguments) {
  ASSERT_FALSE(HandleEvent(ServiceEvent("ser1", 1, kUpdated, "Single")));
  RefPtr<IMessage> single = std::move(Items()[0]);
  OwnedPtr<CalendarEvent> live = ParseEvent(Occurrence("03"));
  OwnedPtr<CalendarEvent> cancelled = ParseEvent(Cancelled(Occurrence("04")));
  // Starts as true so that the false expected below is known to be set by the call.
  bool changed = true;
  const CalendarEvent* only_cancelled[] = {cancelled.get()};
  // A cancelled occurrence has nothing to remove from a single item, so the call succeeds without
  // a change.
  EXPECT_EQ(S_OK, task_->HandleCalendarExceptions(folder_cal_.get(), only_cancelled, 1, single.get(), &kThisRun,
                                                  &changed));
  EXPECT_FALSE(changed);
  const CalendarEvent* with_live[] = {cancelled.get(), live.get()};
  // One live exception is enough to fail the call, even behind a cancelled one: it needs a series
  // to be written into, and this item has none.
  EXPECT_EQ(MAPI_E_NOT_FOUND, task_->HandleCalendarExceptions(folder_cal_.get(), with_live, 2, single.get(),
                                                              &kThisRun, &changed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarExceptions(nullptr, with_live, 2, single.get(), &kThisRun, &changed));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarExceptions(folder_cal_.get(), with_live, 2, nullptr, &kThisRun,
                                                          &changed));
  EXPECT_EQ(E_INVALIDARG, task_->DeleteOrphans(with_live, 2, folder_cal_.get(), u""));
  EXPECT_EQ(E_INVALIDARG, task_->HandleCalendarException(live.get(), nullptr, folder_cal_.get(), u"", &kThisRun));
  OwnedPtr<CalendarEvent> plain = ParseEvent(ServiceEvent("p1", 1, kUpdated, "plain"));
  // A plain event has no recurringEventId and so is no exception. All it lacks is that, as the
  // zone is given here, and the result is E_FAIL rather than E_INVALIDARG.
  EXPECT_EQ(E_FAIL, task_->HandleCalendarException(plain.get(), nullptr, folder_cal_.get(), u"UTC", &kThisRun));
}

}  // namespace
}  // namespace synchost
