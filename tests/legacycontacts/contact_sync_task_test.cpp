// The older contact sync task over the contacts feed: local stores made by
// the store tool, the run's status objects, the fake cloud's feed routes on
// 127.0.0.1, the migration's host and a two-way host (two_way_host.h).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "legacycontacts/legacy_task_fixture.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_helpers.h"
#include "platform/machine_time_zone.h"
#include "platform/system_time.h"
#include "migration/engine/base_migration_task.h"
#include "sync/contacts/migration/migration_contact_sync_controller.h"
#include "sync/calendar/migration_sync_helper.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/contact_sync_tasks.h"
#include "vorlix/transport/service_url.h"
#include "vorlix/transport/vdata_login.h"

namespace synchost {
namespace {

// ---- Service ids into URLs ---------------------------------------------------------

TEST_F(LegacyTaskTest, EditUrlsComeFromSafeIdPartsOnTheFeedHost) {
  const std::string base = cloud_.BaseUrl();
  struct Case {
    std::string id;
    HRESULT result;
    std::string url;
  };
  // An accepted id gives up only its user and entry parts; they are set into the feed's own
  // address, with "base" replaced by the projection used for edits. The user part is kept as
  // written, so both "%40" and a plain "@" pass through. Refused are another feed, another
  // projection, dot segments, a query mark, a broken percent escape, an extra path part and an
  // empty entry part.
  const Case cases[] = {
      {base + "/feeds/contacts/alice%40example.test/base/1f", S_OK,
       base + "/feeds/contacts/alice%40example.test/property-vorlix_calvane_sync/1f"},
      // Another host's id still goes to the feed's own host.
      {"http://www.example.org/feeds/contacts/a@b.test/base/7", S_OK,
       base + "/feeds/contacts/a@b.test/property-vorlix_calvane_sync/7"},
      {base + "/feeds/people/alice/base/1", E_FAIL, ""},
      {base + "/feeds/contacts/alice/full/1", E_FAIL, ""},
      {base + "/feeds/contacts/alice/base/..", E_FAIL, ""},
      {base + "/feeds/contacts/../base/1", E_FAIL, ""},
      {base + "/feeds/contacts/alice/base/x?y", E_FAIL, ""},
      {base + "/feeds/contacts/alice/base/%zz", E_FAIL, ""},
      {base + "/feeds/contacts/alice/base/a/b", E_FAIL, ""},
      {base + "/feeds/contacts/alice/base/", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CoTaskMemStringW url;
    EXPECT_EQ(c.result, ContactSyncTask::GetEditUrlFromAtomId(Utf8ToUtf16(c.id).c_str(), &url));
    // A refused id must leave the output null, which is compared here as an empty string.
    EXPECT_EQ(c.url, url.IsNull() ? "" : Utf16ToUtf8(url.get()));
  }
  std::u16string group;
  ASSERT_EQ(S_OK, ContactSyncTask::BuildDefaultGroupId(u"Alice@Example.TEST", &group));
  EXPECT_EQ(feed_.SystemGroupHref("alice@example.test"), Utf16ToUtf8(group));
}

TEST_F(LegacyTaskTest, DefaultHostsGiveHttpGroupIdsAndHttpsEditUrls) {
  // Replaces the fake cloud's address with an https one, which makes the two schemes visible:
  // group ids are names and keep http, while edit URLs are requested and take the scheme of the
  // feed base.
  SetOtherString(kContactsFeedBaseUrlValueName, "https://contacts.tessaly.vorlix.example");
  std::u16string group;
  ASSERT_EQ(S_OK, ContactSyncTask::BuildDefaultGroupId(u"bob@example.test", &group));
  EXPECT_EQ(u"http://contacts.tessaly.vorlix.example/feeds/groups/bob%40example.test/base/6", group);
  CoTaskMemStringW url;
  // The id handed in starts with http and the result with https, so the scheme comes from the
  // configured base and not from the id.
  ASSERT_EQ(S_OK, ContactSyncTask::GetEditUrlFromAtomId(
                      u"http://contacts.tessaly.vorlix.example/feeds/contacts/bob%40example.test/base/9", &url));
  EXPECT_EQ(u"https://contacts.tessaly.vorlix.example/feeds/contacts/bob%40example.test/property-vorlix_calvane_sync/9",
            std::u16string(url.get()));
}

// ---- The migration's cycle -----------------------------------------------------------

TEST_F(LegacyTaskTest, MigrationCycleUploadsOnceIntoTheDefaultGroupAndARerunSendsNothing) {
  RefPtr<IMsgStore> store = PeopleStore("cycle", {"Ann Able", "Bob Baker"});
  ASSERT_TRUE(store);
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
  ASSERT_TRUE(task);
  ASSERT_EQ(S_OK, task->DoWork());

  // The calls about single contacts are dropped, which leaves only the frame of cycle, upload
  // phase and folders to be checked for order.
  std::vector<std::string> steps;
  for (const std::string& call : listener->calls) {
    if (call != "ContactProcessingStarted" && call != "ContactUploadSuccess") steps.push_back(call);
  }
  // Six is the smallest valid frame: two opening calls, one folder pair and two closing calls. It
  // also keeps the index arithmetic below within the vector.
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ("SyncStarting", steps.front());
  EXPECT_EQ("UploadStarting", steps[1]);
  EXPECT_EQ("UploadEnding", steps[steps.size() - 2]);
  EXPECT_EQ("SyncEnding", steps.back());
  // Between them, one start/end pair per contacts folder and nothing else.
  for (size_t i = 2; i + 2 < steps.size(); i += 2) {
    EXPECT_EQ("FolderUploadStarting", steps[i]);
    EXPECT_EQ("FolderUploadEnding", steps[i + 1]);
  }
  EXPECT_EQ(2u, listener->Count("ContactUploadSuccess"));

  const std::vector<std::string> ids = feed_.EntryIds(Address(1));
  ASSERT_EQ(2u, ids.size());
  const std::string group = feed_.SystemGroupHref(Address(1));
  for (const std::string& id : ids) {
    const std::string received = feed_.ReceivedXml(Address(1), id);
    // The default group's id has to be in the very body that created the contact, as the cycle
    // sends no later update to add it.
    EXPECT_NE(std::string::npos, received.find(group)) << received;
  }
  // The stamp marks a contact as already uploaded, and it is what lets the second cycle below pass
  // over both.
  for (const RefPtr<IMessage>& item : Messages(FolderNamed(store.get(), "People").get())) {
    EXPECT_TRUE(Stamped(store.get(), item.get()));
  }

  // Forgets the requests of the first cycle, so that the count below belongs to the rerun alone.
  cloud_.ClearRequests();
  ASSERT_EQ(S_OK, task->DoWork());
  EXPECT_EQ(0u, FeedRequests("POST") + FeedRequests("PUT"));
}

TEST_F(LegacyTaskTest, FailingItemIteratorEndsTheFolderAloneWithSuccess) {
  RefPtr<IMsgStore> store = PeopleStore("iterator", {"Ann Able"});
  ASSERT_TRUE(store);
  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  RefPtr<TwoWayController> controller = TwoWayController::Create(store.get(), Tags(store.get()).get());
  controller->fail_item_iterator = true;
  // With download, groups and deletes switched off, the cycle consists of the upload step only,
  // and no other step can add calls or requests.
  controller->download = controller->groups = controller->deletes = false;
  RefPtr<TwoWayHelper> helper = TwoWayHelper::Create(store.get(), Tags(store.get()).get(), nullptr);
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MakeTask(cache.get(), helper.get(), controller.get(), listener.get());
  ASSERT_TRUE(task);
  (void)task->DoWork();
  // The iterator fails before the folder is announced, so there is an end without a start, and
  // that end carries S_OK.
  EXPECT_EQ(0u, listener->Count("FolderUploadStarting"));
  ASSERT_EQ(1u, listener->folder_results.size());
  EXPECT_EQ(S_OK, listener->folder_results[0]);
  EXPECT_EQ(0u, FeedRequests("POST"));
}

// What one scripted answer to the first create does to the cycle and to
// the two contacts of the folder.
TEST_F(LegacyTaskTest, UploadOutcomesAreReportedAndMarkedByTheirStatus) {
  struct Case {
    const char* name;
    int http_status;
    HRESULT cycle;
    size_t posts;
    size_t fatal;
    size_t failures;
    bool first_stamped;
    int repeat;  // answers scripted (the transport tries a refused token again)
  };
  // A 400 costs only the contact it answered: the second is still posted, which makes two POSTs
  // and one failure. A 503 is likewise reported once and the second goes up. A 401 means the
  // account is lost: it is reported as fatal, not as a contact's failure, and the cycle ends with
  // the login code.
  const Case cases[] = {
      {"bad request", 400, S_OK, 2, 0, 1, false, 1},
      {"unavailable", 503, S_OK, 0, 0, 1, false, 1},
      // Last: the refusals left over stay scripted.
      {"denied", 401, HR_LOGIN_FAILED, 0, 1, 0, false, 20},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, because stamps left by an earlier case would keep contacts from
    // being uploaded.
    RefPtr<IMsgStore> store = PeopleStore("outcome" + std::to_string(n++), {"Ann Able", "Bob Baker"});
    ASSERT_TRUE(store);
    RefPtr<RecordingListener> listener = RecordingListener::Create();
    // The lost account ends the cycle whatever its report answers.
    listener->fatal_answer = E_FAIL;
    RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
    ASSERT_TRUE(task);
    cloud_.ClearRequests();
    cloud_.Script("POST", "/feeds/contacts/" + fake_cloud::FeedEncode(Address(1)) + "/property-vorlix_calvane_sync",
                  fake_cloud::Response::Status(c.http_status, "<errors><error>no</error></errors>"), c.repeat);
    EXPECT_EQ(c.cycle, task->DoWork());
    // Zero in the table means that the number of requests is not checked, not that none are
    // expected.
    if (c.posts != 0) {
      EXPECT_EQ(c.posts, FeedRequests("POST"));
    }
    EXPECT_EQ(c.fatal, listener->Count("FatalUploadError"));
    EXPECT_EQ(c.failures, listener->Count("ContactUploadFailure"));
    const std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
    ASSERT_EQ(2u, items.size());
    // A create that failed must not leave a stamp, or later cycles would take the contact for
    // uploaded and skip it.
    EXPECT_EQ(c.first_stamped, Stamped(store.get(), items[0].get()));
    // The second contact is untouched after a denial, else it went up.
    EXPECT_EQ(c.cycle == S_OK, Stamped(store.get(), items[1].get()));
  }
}

TEST_F(LegacyTaskTest, TranslationFailureIsReportedAndTheFolderGoesOn) {
  RefPtr<IMsgStore> store = PeopleStore("translation", {"Ann Able", "Bob Baker"});
  ASSERT_TRUE(store);
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
  ASSERT_TRUE(task);
  // A picture whose data cannot be read fails the contact's translation.
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
  ASSERT_EQ(2u, items.size());
  // The picture is attached whole and then loses only its data property, so the contact still
  // lists an attachment whose bytes cannot be read.
  AddPicture(store.get(), items[0].get(), Picture(300));
  RefPtr<IAttach> picture;
  ASSERT_EQ(S_OK, items[0]->OpenAttach(0, nullptr, MAPI_MODIFY, picture.Receive()));
  // Laid out like an SPropTagArray: the number of tags, here 1, followed by the tags.
  const ULONG data[] = {1, PR_ATTACH_DATA_BIN};
  ASSERT_EQ(S_OK, picture->DeleteProps(reinterpret_cast<const SPropTagArray*>(data), nullptr));
  // The attachment is saved before its message, because MAPI keeps an attachment's changes only
  // once the parent message is saved as well. KEEP_OPEN_READWRITE leaves both objects usable.
  ASSERT_EQ(S_OK, picture->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, items[0]->SaveChanges(KEEP_OPEN_READWRITE));
  const HRESULT cycle = task->DoWork();
  ASSERT_EQ(1u, listener->Count("ContactUploadTranslationError"));
  EXPECT_EQ(S_OK, cycle);
  // One POST for two contacts: the untranslatable one never got as far as a request, and the other
  // went up as usual.
  EXPECT_EQ(1u, FeedRequests("POST"));
  EXPECT_EQ(1u, listener->Count("ContactUploadSuccess"));
}

// ---- Birthdays and anniversaries ---------------------------------------------------

// A UTC time written "YYYY-MM-DDTHH:MM:SSZ".
FILETIME Utc(const char* text) {
  // The field count is checked without stopping, so a mistyped time is reported as a failure and
  // conversion goes on with zeros in the missing fields.
  int fields[6] = {};
  EXPECT_EQ(6, std::sscanf(text, "%d-%d-%dT%d:%d:%dZ", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                           &fields[5]));
  SYSTEMTIME time{};
  time.wYear = static_cast<uint16_t>(fields[0]);
  time.wMonth = static_cast<uint16_t>(fields[1]);
  time.wDay = static_cast<uint16_t>(fields[2]);
  time.wHour = static_cast<uint16_t>(fields[3]);
  time.wMinute = static_cast<uint16_t>(fields[4]);
  time.wSecond = static_cast<uint16_t>(fields[5]);
  FILETIME out{};
  EXPECT_EQ(S_OK, SystemTimeToFileTime(&time, &out));
  return out;
}

// The text after the first "<attribute>=" that follows the element's name.
std::string AttributeAfter(const std::string& xml, const std::string& element, const std::string& attribute) {
  // A plain text search and not an XML parse: it takes the first place where the element's name
  // occurs, and the attribute may then be found in a later element. That is enough for entries
  // with one birthday and one anniversary.
  const size_t at = xml.find(element);
  if (at == std::string::npos) return "(none)";
  const size_t value = xml.find(attribute + "=", at);
  if (value == std::string::npos) return "(none)";
  // Skips the name, the equals sign and the opening quote. For when='1975-07-15' that is 4 + 2
  // characters, which lands on the first digit. The quote just before it is then searched for as
  // the closing one, so both quote styles work.
  const size_t start = value + attribute.size() + 2;
  return xml.substr(start, xml.find(xml[start - 1], start) - start);
}

// Outlook's stored values of past years (the owner's local midnight by the
// zone's rule of today) go up as the day Outlook shows, birthday and
// anniversary alike; a date the feed cannot write leaves that field out and
// the contact still goes up.
TEST_F(LegacyTaskTest, DatesOfPastYearsGoUpOnTheirDayAndAnUnwritableOneIsLeftOut) {
  struct Case {
    const char* zone;
    FILETIME stored;
    const char* day;  // null: left out
  };
  // Berlin's 1975-07-14T22:00Z is midnight of the 15th under today's summer offset of +2; the
  // offset really in force that year would give 23:00 on the 14th. Kiritimati at +14 turns 10:00Z
  // into midnight of the next day, and 1980 has a 29 February to land on. The last two rows hold
  // values the feed cannot write: one falls in year 10000 in local time, the other is the largest
  // FILETIME bit pattern.
  const Case cases[] = {
      {"Europe/Berlin", Utc("1975-07-14T22:00:00Z"), "1975-07-15"},
      {"Europe/Berlin", Utc("2024-03-30T22:00:00Z"), "2024-03-31"},
      {"Europe/Berlin", Utc("1950-06-30T22:00:00Z"), "1950-07-01"},
      {"Europe/Moscow", Utc("1975-07-14T21:00:00Z"), "1975-07-15"},
      {"Pacific/Kiritimati", Utc("1980-07-14T10:00:00Z"), "1980-07-15"},
      {"Pacific/Kiritimati", Utc("1980-02-28T10:00:00Z"), "1980-02-29"},
      {"America/New_York", Utc("1950-01-01T05:00:00Z"), "1950-01-01"},
      {"Europe/Berlin", Utc("9999-12-31T23:00:00Z"), nullptr},
      {"Europe/Berlin", FILETIME{0xFFFFFFFF, 0xFFFFFFFF}, nullptr},
  };
  // Resets the zone in a destructor because a failed ASSERT returns from the test at once;
  // otherwise the zone would stay set for the tests that follow.
  struct Restore {
    ~Restore() { SetMachineTimeZoneForTesting(nullptr); }
  } restore;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + (c.day != nullptr ? c.day : "unwritable"));
    // Set before the store and the task are made, so that nothing in this round has worked with
    // the previous case's zone.
    SetMachineTimeZoneForTesting(c.zone);
    RefPtr<IMsgStore> store = PeopleStore("dates" + std::to_string(n++), {"Ann Able"});
    ASSERT_TRUE(store);
    std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
    ASSERT_EQ(1u, items.size());
    SPropValue dates[2]{};
    dates[0].ulPropTag = contact_tags::PR_BIRTHDAY;
    dates[0].Value.ft = c.stored;
    dates[1].ulPropTag = contact_tags::PR_WEDDING_ANNIVERSARY;
    // Both properties get the same value, so one expected day serves for both fields.
    dates[1].Value.ft = c.stored;
    ASSERT_EQ(S_OK, items[0]->SetProps(2, dates, nullptr));
    ASSERT_EQ(S_OK, items[0]->SaveChanges(KEEP_OPEN_READWRITE));
    // All cases upload to the same account, so entries pile up and each case looks only at the
    // growth.
    const size_t before = feed_.EntryIds(Address(1)).size();
    RefPtr<RecordingListener> listener = RecordingListener::Create();
    RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
    ASSERT_TRUE(task);
    ASSERT_EQ(S_OK, task->DoWork());
    EXPECT_EQ(0u, listener->Count("ContactUploadTranslationError"));
    EXPECT_EQ(1u, listener->Count("ContactUploadSuccess"));
    const std::vector<std::string> ids = feed_.EntryIds(Address(1));
    ASSERT_EQ(before + 1, ids.size());
    // Takes the last id as the entry just made, which relies on the fake listing its entries in
    // creation order.
    const std::string xml = feed_.ReceivedXml(Address(1), ids.back());
    EXPECT_NE(std::string::npos, xml.find("Ann")) << xml;
    // "(none)" is what AttributeAfter returns for a missing field, so one comparison covers
    // written and left-out dates.
    const std::string day = c.day != nullptr ? c.day : "(none)";
    EXPECT_EQ(day, AttributeAfter(xml, "birthday", "when")) << xml;
    EXPECT_EQ(day, AttributeAfter(xml, "anniversary", "startTime")) << xml;
  }
}

// ---- Pictures ------------------------------------------------------------------------

struct PhotoCase {
  const char* name;
  bool picture;
  // Called just before the cycle with the path under which the next entry's picture would be sent.
  // A script may ignore the path and answer the create request instead.
  std::function<void(fake_cloud::FakeCloud&, const std::string& photo_path)> script;
  size_t photo_failures;
  size_t successes;
};

TEST_F(LegacyTaskTest, PictureOutcomesStampTheContactAndReportOnlyAMissingPicture) {
  const std::string user = fake_cloud::FeedEncode(Address(1));
  const std::string feed = "/feeds/contacts/" + user + "/property-vorlix_calvane_sync";
  // A created entry whose photo link is gone, or points at another port.
  fake_cloud::FakeCloud other;
  ASSERT_TRUE(other.Start());
  // Scripts the answer to the create request: a valid 201 entry with id 99 and whatever link text
  // it is given. Only the link differs between the cases that use it.
  auto answer = [&](fake_cloud::FakeCloud& cloud, const std::string& link) {
    cloud.Script("POST", feed,
                 fake_cloud::Response::Status(
                     201, "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:vd='" + std::string(fake_cloud::kFeedDataNs) +
                              "' vd:etag='\"1\"'><id>" + cloud.BaseUrl() + "/feeds/contacts/" + user +
                              "/base/99</id><updated>2024-01-01T00:00:00.000Z</updated>" + link + "</entry>"));
  };
  auto answer_without_link = [&](fake_cloud::FakeCloud& cloud, const std::string&) { answer(cloud, ""); };
  auto answer_with_other_port = [&](fake_cloud::FakeCloud& cloud, const std::string&) {
    answer(cloud, "<link rel='" + std::string(fake_cloud::kFeedPhotoRel) + "' type='image/*' href='" +
                      other.BaseUrl() + "/feeds/photos/media/" + user + "/99'/>");
  };
  // A missing link matters only when there is a picture to send. Whenever the picture cannot be
  // delivered, the contact counts as a photo failure and not also as a success, so the two numbers
  // of each row add up to 1.
  const std::vector<PhotoCase> cases = {
      {"no link, no picture", false, answer_without_link, 0, 1},
      {"no link, a picture", true, answer_without_link, 1, 0},
      {"PUT 500", true,
       [](fake_cloud::FakeCloud& cloud, const std::string& photo_path) {
         cloud.Script("PUT", photo_path, fake_cloud::Response::Status(500, "down"));
       },
       1, 0},
      {"a link on another port", true, answer_with_other_port, 1, 0},
  };
  int n = 0;
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<IMsgStore> store = PeopleStore("photo" + std::to_string(n++), {"Ann Able"});
    ASSERT_TRUE(store);
    std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
    ASSERT_EQ(1u, items.size());
    if (c.picture) AddPicture(store.get(), items[0].get(), Picture(300));
    RefPtr<RecordingListener> listener = RecordingListener::Create();
    RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
    ASSERT_TRUE(task);
    const size_t before = feed_.EntryIds(Address(1)).size();
    // The fake numbers entries in creation order: the next id is before + 1 in hex.
    char next_id[16];
    std::snprintf(next_id, sizeof(next_id), "%zx", before + 1);
    c.script(cloud_, "/feeds/photos/media/" + user + "/" + next_id);
    // A picture that fails this way does not fail the cycle: it ends with S_OK even in the rows
    // that report a photo failure.
    EXPECT_EQ(S_OK, task->DoWork());
    EXPECT_EQ(c.photo_failures, listener->Count("PhotoUploadFailure"));
    EXPECT_EQ(c.successes, listener->Count("ContactUploadSuccess"));
    // Fetched again from the store so that the check reads what the cycle saved and not the
    // objects opened before it ran.
    items = Messages(FolderNamed(store.get(), "People").get());
    // Stamped in every row, because the entry was created whatever became of its picture; without
    // the stamp the next cycle would create the contact a second time.
    EXPECT_TRUE(Stamped(store.get(), items[0].get()));
  }
  // The feed client sends nothing to a host other than the feed's.
  EXPECT_EQ(0u, other.RequestCount());
  other.Stop();
}

TEST_F(LegacyTaskTest, PictureArrivesByPutAtItsLinkWithoutTheRequestorId) {
  RefPtr<IMsgStore> store = PeopleStore("putphoto", {"Ann Able"});
  ASSERT_TRUE(store);
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
  const std::string bytes = Picture(4000);
  AddPicture(store.get(), items[0].get(), bytes);
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
  ASSERT_TRUE(task);
  ASSERT_EQ(S_OK, task->DoWork());
  const std::vector<std::string> ids = feed_.EntryIds(Address(1));
  ASSERT_EQ(1u, ids.size());
  // Compares the bytes themselves, so a truncated or re-encoded picture would fail. It also proves
  // that a PUT took place, without which the loop below would pass with nothing to look at.
  EXPECT_EQ(bytes, feed_.Photo(Address(1), ids[0]));
  EXPECT_EQ(0u, listener->Count("PhotoUploadFailure"));
  for (const fake_cloud::Request& request : cloud_.Requests()) {
    if (request.verb == "PUT") {
      EXPECT_EQ(std::string::npos, request.target.find("xoauth_requestor_id")) << request.target;
    }
  }
}

TEST_F(LegacyTaskTest, DroppedPictureUploadRetriesWithoutASecondEntry) {
  RefPtr<IMsgStore> store = PeopleStore("dropphoto", {"Ann Able"});
  ASSERT_TRUE(store);
  std::vector<RefPtr<IMessage>> items = Messages(FolderNamed(store.get(), "People").get());
  AddPicture(store.get(), items[0].get(), Picture(500));
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
  ASSERT_TRUE(task);
  fake_cloud::Response dropped;
  // The connection closes without any answer, which the client sees as a network error and not as
  // an HTTP status.
  dropped.close_without_answer = true;
  // The account is empty, so the contact becomes entry 1 and its photo path is known in advance.
  // The answer is scripted 20 times so that retries by the transport meet the same drop.
  cloud_.Script("PUT", "/feeds/photos/media/" + fake_cloud::FeedEncode(Address(1)) + "/1", dropped, 20);
  const HRESULT first = task->DoWork();
  // Unlike a 500 on the picture, which lets the cycle end with S_OK, a dropped connection comes
  // back as the cycle's result.
  EXPECT_TRUE(IsNetworkError(first)) << std::hex << first;
  EXPECT_EQ(1u, listener->Count("PhotoUploadFailure"));
  items = Messages(FolderNamed(store.get(), "People").get());
  // The contact is stamped although the cycle failed, since its entry already exists on the
  // server; this is what keeps the next run from posting it again.
  EXPECT_TRUE(Stamped(store.get(), items[0].get()));
  // The cycle run again creates nothing more.
  ASSERT_EQ(S_OK, task->DoWork());
  EXPECT_EQ(1u, feed_.EntryIds(Address(1)).size());
  // Requests were not cleared between the runs, so this single POST is the total of both cycles.
  EXPECT_EQ(1u, FeedRequests("POST"));
}

// A token endpoint that fails (5xx) refused nothing: the cycle ends with a
// network failure, the account is not lost, and the cycle run again uploads
// the contact once.
TEST_F(LegacyTaskTest, UnavailableTokenEndpointIsANetworkFailureAndTheNextCycleUploads) {
  RefPtr<IMsgStore> store = PeopleStore("token503", {"Ann Able"});
  ASSERT_TRUE(store);
  RefPtr<RecordingListener> listener = RecordingListener::Create();
  RefPtr<ContactSyncTask> task = MigrationTask(store.get(), listener.get());
  ASSERT_TRUE(task);
  cloud_.Script("POST", "/token", fake_cloud::Response::Status(503, "<html>busy</html>"));
  const HRESULT first = task->DoWork();
  EXPECT_TRUE(IsNetworkError(first)) << std::hex << first;
  // Without a token no feed request goes out, so nothing can have been half created when the cycle
  // ends.
  EXPECT_EQ(0u, FeedRequests("POST"));
  ASSERT_EQ(S_OK, task->DoWork());
  EXPECT_EQ(1u, feed_.EntryIds(Address(1)).size());
  // One listener hears both cycles, so the count also says that the first reported no success.
  EXPECT_EQ(1u, listener->Count("ContactUploadSuccess"));
}

// ---- Bad input ---------------------------------------------------------------------------

TEST_F(LegacyTaskTest, MissingArgumentsAreRefusedAndNothingIsSent) {
  RefPtr<IMsgStore> store = ContactsStore("nulls", {"Ann Able"});
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  ContactSyncTask* task = host.task.get();
  RefPtr<IMAPIFolder> folder = FolderNamed(store.get(), "Contacts");
  RefPtr<IMessage> item = ItemNamed(folder.get(), "Ann Able");
  // From here to the end of the test no request may arrive, which the last check confirms for all
  // the refused calls together.
  cloud_.ClearRequests();

  RefPtr<NamedPropCache> cache;
  ASSERT_EQ(S_OK, NamedPropCache::CreateInstance(store.get(), cache.Receive()));
  RefPtr<VContactConnection> connection = Connection();
  // Not a real object: a non-null value that must never be followed. It shows that a refused
  // creation sets the output to null and does not leave the caller's old pointer in place.
  ContactSyncTask* created = reinterpret_cast<ContactSyncTask*>(1);
  EXPECT_EQ(E_INVALIDARG, ContactSyncTask::CreateInstance(cache.get(), host.helper.get(), host.controller.get(),
                                                          host.listener.get(), connection.get(), nullptr, nullptr,
                                                          &created));
  EXPECT_EQ(nullptr, created);
  // Here the account name is given and the cache is missing, so the refusal can only come from the
  // cache.
  EXPECT_EQ(E_INVALIDARG, ContactSyncTask::CreateInstance(nullptr, host.helper.get(), host.controller.get(),
                                                          host.listener.get(), connection.get(), u"a@b.test",
                                                          nullptr, &created));
  std::u16string text;
  EXPECT_EQ(E_INVALIDARG, ContactSyncTask::BuildDefaultGroupId(nullptr, &text));
  CoTaskMemStringW url;
  EXPECT_EQ(E_INVALIDARG, ContactSyncTask::GetEditUrlFromAtomId(nullptr, &url));
  EXPECT_EQ(E_INVALIDARG, task->UploadMessagesInFolder(nullptr, u""));
  EXPECT_EQ(E_INVALIDARG, task->UploadMessagesInFolder(folder.get(), nullptr));
  // A valid GUID for the calls below, so that in those which pass it the null beside it is the
  // reason for the refusal.
  const GUID* pass = &host.controller->sync_guid;
  EXPECT_EQ(E_INVALIDARG, task->UploadAndResolveMessage(folder.get(), u"", u"g", nullptr, pass));
  EXPECT_EQ(E_INVALIDARG, task->UploadAndResolveMessage(folder.get(), u"", u"g", item.get(), nullptr));
  RefPtr<MemoryStream> response;
  VDSTATUS status = VDSTATUS_OK;
  EXPECT_EQ(E_INVALIDARG, task->UploadContactPhoto(nullptr, nullptr, true, response.Receive(), &status));
  EXPECT_EQ(E_INVALIDARG, task->DeleteContact(folder.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, task->DeleteContact(nullptr, u"x"));
  // Starts as true so that the check after the call shows the output being reset even when the
  // arguments are refused.
  bool deleted = true;
  EXPECT_EQ(E_INVALIDARG, task->DeleteMessageIfNotInServer(nullptr, folder.get(), pass, &deleted));
  EXPECT_FALSE(deleted);
  EXPECT_EQ(E_INVALIDARG, task->ResolveUploadConflict(u"", nullptr, folder.get(), pass));
  EXPECT_EQ(E_INVALIDARG, task->HandleContacts(folder.get(), nullptr));
  EXPECT_EQ(E_INVALIDARG, task->HandleVContact(nullptr, folder.get()));
  CoTaskMemStringW path;
  RefPtr<IMAPIFolder> found_folder;
  RefPtr<IMessage> found_item;
  EXPECT_EQ(E_INVALIDARG,
            task->FindExistingMessage(nullptr, folder.get(), &path, found_folder.Receive(), found_item.Receive()));
  // Starts with the opposite of the expected value, for the same reason as the deleted flag above.
  bool invalid = true;
  EXPECT_EQ(E_INVALIDARG, task->CheckPagingValidation(nullptr, &invalid));
  EXPECT_FALSE(invalid);
  EXPECT_EQ(E_INVALIDARG, task->UpdatePagingValidationCheck(nullptr));
  // Holds an old id beforehand: a refused call has to empty the list, or a caller that overlooks
  // the code would go on with stale groups.
  std::vector<std::u16string> ids{u"stale"};
  EXPECT_EQ(E_INVALIDARG, task->GetContactGroupIDs(nullptr, &ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(E_INVALIDARG, task->StoreAllContactsInDistList(0, nullptr));
  ContactSyncTask::GroupTitleMap titles;
  EXPECT_EQ(E_INVALIDARG, task->UploadGroupsInFolder(nullptr, u"x", &titles));
  int32_t login = 0;
  EXPECT_EQ(E_INVALIDARG, task->CreateVContactGroup(nullptr, &login, response.Receive(), &status));
  EXPECT_EQ(E_INVALIDARG, task->TryDownloadChanges(nullptr));
  EXPECT_EQ(0u, cloud_.RequestCount());
}

// The contact root is the base of folder paths, and is configured for
// upload, only when the controller answers S_OK: S_FALSE says there is no
// such folder (even with a folder handed out), so the contacts folder's
// path is taken from the upload root and no sync GUID is configured.
TEST_F(LegacyTaskTest, ContactRootIsTheBaseOnlyWhenTheControllerAnswersSOk) {
  struct Case {
    HRESULT answer;
    int configured;
    bool folder_path_sent;
  };
  // With S_OK the contacts folder is itself the base, so its name does not appear in what is sent;
  // with S_FALSE the path starts higher up and contains "Contacts".
  const Case cases[] = {{S_OK, 1, false}, {S_FALSE, 0, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "root answer 0x" << std::hex << static_cast<uint32_t>(c.answer));
    RefPtr<IMsgStore> store = ContactsStore("root" + std::to_string(n++), {"Ann Able"});
    ASSERT_TRUE(store);
    TwoWay host = TwoWayTask(store.get());
    ASSERT_TRUE(host.task);
    // Leaves only the upload step, so the entry found below can come from nothing but the one
    // contact in the store.
    host.controller->download = host.controller->groups = host.controller->deletes = false;
    host.controller->root_answer = c.answer;
    // Both cases write to the same account, so the ids already there are noted and the new one is
    // found by difference.
    const std::vector<std::string> before = feed_.EntryIds(Address(1));
    EXPECT_EQ(S_OK, host.task->DoWork());
    EXPECT_EQ(c.configured, host.controller->configured_for_upload);
    std::vector<std::string> added;
    for (const std::string& id : feed_.EntryIds(Address(1))) {
      if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
    }
    ASSERT_EQ(1u, added.size());
    const std::string received = feed_.ReceivedXml(Address(1), added[0]);
    // The search is case-sensitive: the lower-case "contacts" of feed addresses does not match,
    // only the folder's name does.
    EXPECT_EQ(c.folder_path_sent, received.find("Contacts") != std::string::npos) << received;
  }
}

// A stop request between two items ends the walk at once: no later item
// goes up, the folder still hears its end, the cycle runs no later step
// (the download does not start) and answers S_OK.
TEST_F(LegacyTaskTest, StopRequestBetweenItemsEndsTheWalkAndTheCycleAsAStop) {
  RefPtr<IMsgStore> store = ContactsStore("stop", {"Ann Able", "Ben Bold", "Cy Cole"});
  ASSERT_TRUE(store);
  TwoWay host = TwoWayTask(store.get());
  ASSERT_TRUE(host.task);
  // Creating groups would send POSTs of its own and spoil the count below. The download stays
  // switched on, otherwise its absence after the stop would prove nothing.
  host.controller->groups = false;
  ContactSyncTask* task = host.task.get();
  // The listener calls this from inside DoWork, right after the first contact's result, so the
  // request arrives between two items without a second thread. The captured pointer is not a
  // reference of its own; host.task keeps the task alive.
  host.listener->watch = [task](const std::string& call) {
    if (call == "ContactUploadSuccess" || call == "ContactUploadFailure") (void)task->SetStopTask(true);
  };
  cloud_.ClearRequests();
  EXPECT_EQ(S_OK, task->DoWork());
  EXPECT_EQ(1u, FeedRequests("POST"));
  // Success and failure are added up because the test is about the number of items handled, not
  // about how the first one fared.
  EXPECT_EQ(1u, host.listener->Count("ContactUploadSuccess") + host.listener->Count("ContactUploadFailure"));
  ASSERT_EQ(1u, host.listener->folder_results.size());
  // The folder was left short of an item: it ends with the stop's code.
  EXPECT_EQ(HR_RUN_HALTED, host.listener->folder_results[0]);
  EXPECT_EQ(1u, host.listener->Count("UploadEnding"));
  EXPECT_EQ(0u, host.listener->Count("DownloadStarting"));
  // The stop's code stays with the folder: the listener hears S_OK for the cycle as a whole, the
  // same as DoWork returned.
  EXPECT_EQ(S_OK, host.listener->sync_result);
}

}  // namespace
}  // namespace synchost
