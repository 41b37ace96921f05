// A create the service refuses because the calendar already holds the
// item's iCalUID. An event of another origin: with translation of
// conflicting events off the item is reported and left unmarked and nothing
// more is sent; with it on the service's series is adopted (its attendees
// mapped and put back when they changed). An event the item's own earlier
// attempt created (its create sent, the answer never recorded: a run
// killed, an answer lost) is adopted with the flag off too.
#include "calsync/calendar_upload_fixture.h"
#include "mapi_utilities/property_helpers.h"
#include "migration/engine/migration_status_common.h"

namespace synchost {
namespace {

constexpr HRESULT kConflict = MakeHresult(0x80041191);

class CalConflictTest : public CalUploadTest {
 protected:
  // The item uploaded once, then its stamp taken off again; the requests
  // and rows of that first run forgotten.
  void UploadedButUnstamped(const std::string& key) {
      OfferOnly({key});
    ASSERT_EQ(S_OK, RunCycle());
    ASSERT_TRUE(Stamped(key));
    Unstamp(key);
    ClearRequests();
  }
  std::string EventPath(const std::string& id) const { return std::string(kTiedEventsPath) + "/" + id; }
  // The item's note that an attempt sent its create.
  bool CreateNoted(const std::string& key) {
    RefPtr<IMessage> item = Item(key);
    ULONG tag = 0;
    EXPECT_EQ(S_OK, MigratedSeriesTag(item.get(), kMigratedCreateSentName, &tag));
    bool found = false;
    CoTaskMemStringW value;
    EXPECT_EQ(S_OK, GetPropertyString(item.get(), tag, &found, value.Receive()));
    return found;
  }
  // The note a run killed after sending the item's create leaves.
  void NoteCreate(const std::string& key) {
    RefPtr<IMessage> item = Item(key);
    ULONG tag = 0;
    ASSERT_EQ(S_OK, MigratedSeriesTag(item.get(), kMigratedCreateSentName, &tag));
    ASSERT_EQ(S_OK, SetPropertyString(item.get(), tag, kTiedCalendar16));
    ASSERT_EQ(S_OK, item->SaveChanges(0));
  }
  // The user's database without the item rows: a kill before the record.
  void ForgetRecords() {
    RefPtr<SqliteDatabase> database = OpenTestDatabase(DbFolder() + "/" + Address(1));
    ASSERT_TRUE(database);
    ASSERT_EQ(S_OK, database->Exec("DELETE FROM Messages"));
  }
  static constexpr char16_t kTiedCalendar16[] = u"u1@tessaly.test";
};

TEST_F(CalConflictTest, WithTheFlagOffAConflictIsAFailureAndNothingMoreIsSent) {
  UploadedButUnstamped("timed");
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_EQ((std::vector<std::string>{std::string("POST ") + kCreatePath}), CalendarCalls());
  EXPECT_FALSE(Stamped("timed"));
  EXPECT_EQ("4:0x80041191", UserDbText("SELECT MigrationStatus || ':' || ErrorCode FROM Messages "
                                       "ORDER BY rowid DESC LIMIT 1"));
  EXPECT_EQ(1u, SeriesIds().size());
  // Every later run meets the same refusal, and never a second series.
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_FALSE(Stamped("timed"));
  EXPECT_EQ(1u, SeriesIds().size());
}

// What a run killed after the item's create was sent leaves: the event on
// the service, the item's note of the create, no stamp and no record. The
// next run adopts the event with the flag off, stamps the item and takes
// the note off.
TEST_F(CalConflictTest, AnEventAnEarlierAttemptCreatedIsAdopted) {
  UploadedButUnstamped("timed");
  const std::vector<std::string> ids = SeriesIds();
  ASSERT_EQ(1u, ids.size());
  EXPECT_FALSE(CreateNoted("timed"));
  NoteCreate("timed");
  ForgetRecords();
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  const std::vector<std::string> expected = {std::string("POST ") + kCreatePath,
                                             std::string("GET ") + kTiedEventsPath, "GET " + EventPath(ids[0])};
  EXPECT_EQ(expected, CalendarCalls());
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_FALSE(CreateNoted("timed"));
  EXPECT_EQ(ids, SeriesIds());
  EXPECT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus <> 2"));
}

// A run killed after it recorded the item migrated and before it stamped
// the item: a later run (a new run id) finds the record, stamps the item
// from the service's series and neither sends the item nor records it
// again, so that the runs' pages count it once, in the run that migrated it.
// The folder of the later run counts the item nowhere and succeeds.
TEST_F(CalConflictTest, AnItemAnEarlierRunRecordedIsStampedNotMigratedAgain) {
  UploadedButUnstamped("timed");
  const std::vector<std::string> ids = SeriesIds();
  ASSERT_EQ(1u, ids.size());
  NoteCreate("timed");
  const int32_t first_run = config_->migration_id();
  ASSERT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2 AND MigrationId = " +
                      std::to_string(first_run)));
  EndRun();
  PrepareRun(TestMailboxSpec());
  ASSERT_NE(first_run, config_->migration_id());
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  EXPECT_EQ((std::vector<std::string>{std::string("GET ") + kTiedEventsPath}), CalendarCalls());
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_FALSE(CreateNoted("timed"));
  EXPECT_EQ(ids, SeriesIds());
  EXPECT_EQ("1", UserDbText("SELECT GROUP_CONCAT(DISTINCT MigrationId) FROM Messages"));
  EXPECT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages"));
  const DataMigrationStatus* calendar = store_status_->calendar_status();
  ASSERT_NE(nullptr, calendar);
  ASSERT_EQ(1u, calendar->folder_count());
  const FolderMigrationStatus* folder = calendar->folder(0);
  ASSERT_NE(nullptr, folder);
  EXPECT_EQ(0, folder->total_count());
  EXPECT_EQ(kMigrationStateSuccess, folder->state());

  // Without the record (a run killed before it) the service's event is the
  // item's own to adopt, and this run records it.
  Unstamp("timed");
  NoteCreate("timed");
  ForgetRecords();
  ClearRequests();
  EndRun();
  PrepareRun(TestMailboxSpec());
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  const std::vector<std::string> calls = CalendarCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::string("POST ") + kCreatePath, calls[0]);
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2 AND MigrationId = " +
                      std::to_string(config_->migration_id())));
  EXPECT_EQ(ids, SeriesIds());
}

// The service stores the create but its answer is lost: the retry is
// refused as a conflict with the first attempt's own event, which is
// adopted in the same run; a single event results.
TEST_F(CalConflictTest, ARetriedCreateWhoseFirstAnswerWasLostAdoptsItsEvent) {
  OfferOnly({"timed"});
  bool dropped = false;
  cloud_.WatchRequests([&](const fake_cloud::Request& request, bool handled) {
    if (!handled || dropped || request.verb != "POST" || request.path != kCreatePath) return false;
    dropped = true;
    return true;
  });
  EXPECT_EQ(S_OK, RunCycle());
  cloud_.WatchRequests(nullptr);
  EXPECT_TRUE(dropped);
  const std::vector<std::string> calls = CalendarCalls();
  ASSERT_LE(2u, calls.size());
  EXPECT_EQ(std::string("POST ") + kCreatePath, calls[0]);
  EXPECT_EQ(std::string("POST ") + kCreatePath, calls[1]);
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_FALSE(CreateNoted("timed"));
  EXPECT_EQ(1u, SeriesIds().size());
  EXPECT_EQ(0, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus <> 2"));
}

TEST_F(CalConflictTest, WithTheFlagOnTheServiceSeriesIsAdopted) {
  UploadedButUnstamped("timed");
  const std::vector<std::string> ids = SeriesIds();
  ASSERT_EQ(1u, ids.size());
  translate_conflicting_ = true;
  NewRun();
  EXPECT_EQ(S_OK, RunCycle());
  const std::vector<std::string> expected = {std::string("POST ") + kCreatePath,
                                             std::string("GET ") + kTiedEventsPath, "GET " + EventPath(ids[0])};
  EXPECT_EQ(expected, CalendarCalls());
  const std::vector<fake_cloud::Request> requests = CalendarRequests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_NE(std::string::npos, requests[1].query.find("iCalUID="));
  EXPECT_TRUE(Stamped("timed"));
  EXPECT_EQ(ids, SeriesIds());
  // The item is counted once: its success row.
  EXPECT_EQ(1, UserDb("SELECT COUNT(*) FROM Messages WHERE MigrationStatus = 2"));
}

TEST_F(CalConflictTest, WithoutAListedSeriesTheConflictIsReported) {
  UploadedButUnstamped("timed");
  translate_conflicting_ = true;
  Answer("GET", kTiedEventsPath, 200, 1, R"({"kind":"calendar#events","items":[]})");
  NewRun();
  RunCycle();
  const std::vector<std::string> calls = CalendarCalls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(std::string("GET ") + kTiedEventsPath, calls[1]);
  EXPECT_FALSE(Stamped("timed"));
  EXPECT_EQ("0x80041191", UserDbText("SELECT ErrorCode FROM Messages ORDER BY rowid DESC LIMIT 1"));
}

// The service's series carries attendees: one mapped by the identifier
// mapping is put back with the service's id and etag; none mapped, the
// series is adopted as it is.
TEST_F(CalConflictTest, MappedAttendeesArePutBackWithTheServiceIdAndEtag) {
  struct Case {
    const char* mapped_from;
    size_t puts;
  };
  const Case cases[] = {{"old@tessaly.test", 1}, {"nobody@tessaly.test", 0}};
  UploadedButUnstamped("timed");
  const std::string uid = Member(calendar_.EventJson(kTiedCalendar, SeriesIds()[0]), "iCalUID");
  ASSERT_FALSE(uid.empty());
  translate_conflicting_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapped_from);
    calendar_.ClearEvents(kTiedCalendar);
    const std::string id = calendar_.AddEvent(
        kTiedCalendar, R"({"iCalUID":")" + uid +
                           R"(","summary":"Planning","start":{"dateTime":"2024-03-12T09:00:00Z"},)"
                           R"("end":{"dateTime":"2024-03-12T10:00:00Z"},"attendees":[{"email":"old@tessaly.test","responseStatus":"needsAction"},)"
                           R"({"email":"guest@elsewhere.test","responseStatus":"accepted"}]})");
    const std::string etag = calendar_.Etag(kTiedCalendar, id);
    id_mapping_ = {{Utf8ToUtf16(c.mapped_from), u"new@tessaly.test"}};
    Unstamp("timed");
    ClearRequests();
    NewRun();
    EXPECT_EQ(S_OK, RunCycle());
    std::vector<fake_cloud::Request> puts;
    for (const fake_cloud::Request& request : CalendarRequests()) {
      if (request.verb == "PUT") puts.push_back(request);
    }
    ASSERT_EQ(c.puts, puts.size());
    if (c.puts == 1) {
      EXPECT_EQ(EventPath(id), puts[0].path);
      EXPECT_EQ(etag, puts[0].HeaderValue("If-Match"));
      EXPECT_NE(std::string::npos, puts[0].body.find("new@tessaly.test"));
      EXPECT_EQ(std::string::npos, puts[0].body.find("old@tessaly.test"));
    }
    EXPECT_TRUE(Stamped("timed"));
    EXPECT_EQ((std::vector<std::string>{id}), SeriesIds());
  }
}

}  // namespace
}  // namespace synchost
