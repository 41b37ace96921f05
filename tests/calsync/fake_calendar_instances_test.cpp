// The fake calendar's recurring events as the upload meets them: occurrences
// expanded from the rules (across a daylight-saving change, all-day nth
// weekdays), instance reads, overrides, cancellations and per-instance
// scripted answers, the changed occurrences and the calendar's zone in a
// whole-calendar list, and the refusal of a second event with a held
// iCalUID.
// Requests go through the real calendar client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calclient/calendar_client_support.h"
#include "fakes/cloud/fake_cloud_route_support.h"

namespace {

constexpr char kZonedDaily[] =
    R"({"id":"series1","iCalUID":"uid-daily","summary":"Stand-up",)"
    R"("start":{"dateTime":"2024-03-30T09:00:00Z","timeZone":"Europe/Berlin"},)"
    R"("end":{"dateTime":"2024-03-30T09:30:00Z","timeZone":"Europe/Berlin"},)"
    R"("recurrence":["RRULE:FREQ=DAILY;COUNT=4","EXDATE;TZID=Europe/Berlin:20240402T100000"]})";

class FakeCalendarInstancesTest : public CalendarClientTest {
 protected:
  OwnedPtr<VCalConnection::ResponseData> Get(VCalConnection* client, const std::string& id) {
    OwnedPtr<VCalConnection::ResponseData> response;
    EXPECT_EQ(S_OK, client->GetEntry(Utf8ToUtf16(kCalAlice).c_str(), Utf8ToUtf16(id).c_str(), &response));
    return response;
  }
  OwnedPtr<VCalConnection::ResponseData> Delete(VCalConnection* client, const std::string& id) {
    OwnedPtr<VCalConnection::ResponseData> response;
    EXPECT_EQ(S_OK, client->DeleteEntry(Utf8ToUtf16(kCalAlice).c_str(), Utf8ToUtf16(id).c_str(), &response));
    return response;
  }
  static OwnedPtr<CalendarEvent> EventOf(const VCalConnection::ResponseData* response) {
    CalendarEvent* event = nullptr;
    EXPECT_EQ(S_OK, VCalConnection::GetCalendarEvent(response, &event));
    return OwnedPtr<CalendarEvent>(event);
  }
  // Reads the event, gives it the summary and puts it back: the event as
  // sent (with the etag it was read with) and the status of the PUT.
  OwnedPtr<CalendarEvent> PutSummary(VCalConnection* client, const std::string& id, const char16_t* summary,
                                     VDSTATUS* status) {
    auto read = Get(client, id);
    OwnedPtr<CalendarEvent> event = EventOf(read.get());
    if (!event) return event;
    event->summary.Free();
    EXPECT_EQ(S_OK, SetStringMember(&event->summary, summary));
    OwnedPtr<VCalConnection::ResponseData> put;
    EXPECT_EQ(S_OK, client->UpdateEntry(Utf8ToUtf16(kCalAlice).c_str(), event.get(), &put));
    *status = put ? put->request_status : VDSTATUS_SERVER_ERROR;
    return event;
  }
  // The whole-calendar list of the events updated since `updated_min` (all
  // when null), deleted ones included, as the download asks for it.
  OwnedPtr<CalendarFeed> ListSince(VCalConnection* client, const char16_t* updated_min) {
    VCalConnection::IterationData paging;
    OwnedPtr<VCalConnection::ResponseData> response;
    EXPECT_EQ(S_FALSE, client->TryGetEntriesByUpdateMinStart(Utf8ToUtf16(kCalAlice).c_str(), updated_min, &paging,
                                                             &response));
    CalendarFeed* feed = nullptr;
    EXPECT_EQ(S_OK, VCalConnection::GetCalendarFeed(response.get(), &feed));
    return OwnedPtr<CalendarFeed>(feed);
  }
  std::string InstancePath(const std::string& instance_id) const {
    return "/calendar/v3/calendars/alice%40example.test/events/" + instance_id;
  }
};

TEST_F(FakeCalendarInstancesTest, OccurrencesFollowTheRuleInTheSeriesZone) {
  calendar_.AddEvent(kCalAlice, kZonedDaily);
  calendar_.AddEvent(kCalAlice, R"({"id":"series2","iCalUID":"uid-monthly","start":{"date":"2024-01-09"},)"
                                R"("end":{"date":"2024-01-10"},"recurrence":["RRULE:FREQ=MONTHLY;COUNT=3;BYDAY=2TU"]})");
  calendar_.AddEvent(kCalAlice, R"({"id":"series3","start":{"dateTime":"2012-11-12T06:00:00Z","timeZone":"Europe/Moscow"},)"
                                R"("end":{"dateTime":"2012-11-12T07:00:00Z","timeZone":"Europe/Moscow"},)"
                                R"("recurrence":["RRULE:FREQ=WEEKLY;UNTIL=20121126T060000Z;BYDAY=MO"]})");
  calendar_.AddEvent(kCalAlice, R"({"id":"series4","start":{"dateTime":"2018-11-03T03:00:00Z",)"
                                R"("timeZone":"America/Sao_Paulo"},"end":{"dateTime":"2018-11-03T04:00:00Z",)"
                                R"("timeZone":"America/Sao_Paulo"},"recurrence":["RRULE:FREQ=DAILY;COUNT=3"]})");
  struct Case {
    const char* series;
    std::vector<std::string> ids;
  };
  // 10:00 in Berlin is 09:00 UTC before the change of 31 March and 08:00
  // after; the EXDATE takes 2 April away. 10:00 in Moscow was 06:00 UTC in
  // 2012, and a UTC UNTIL keeps the start it names. Sao Paulo's clocks
  // skipped from 00:00 to 01:00 on 4 November 2018: midnight that day reads
  // with the offset before the gap (RFC 5545), 03:00 UTC (Python's zoneinfo
  // agrees).
  const Case cases[] = {
      {"series1", {"series1_20240330T090000Z", "series1_20240331T080000Z", "series1_20240401T080000Z"}},
      {"series2", {"series2_20240109", "series2_20240213", "series2_20240312"}},
      {"series3", {"series3_20121112T060000Z", "series3_20121119T060000Z", "series3_20121126T060000Z"}},
      {"series4", {"series4_20181103T030000Z", "series4_20181104T030000Z", "series4_20181105T020000Z"}},
  };
  RefPtr<VCalConnection> client = MakeClient();
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const std::string& json : calendar_.Instances(kCalAlice, c.series)) {
      const size_t at = json.find("\"id\":\"") + 6;
      ids.push_back(json.substr(at, json.find('"', at) - at));
    }
    EXPECT_EQ(c.ids, ids) << c.series;
    for (const std::string& id : c.ids) {
      auto response = Get(client.get(), id);
      ASSERT_EQ(VDSTATUS_OK, response->request_status) << id;
      OwnedPtr<CalendarEvent> event = EventOf(response.get());
      EXPECT_EQ(Utf8ToUtf16(c.series), std::u16string(event->recurringEventId.get())) << id;
      EXPECT_TRUE(event->originalStartTime) << id;
    }
  }
  // Off the rule, excluded, and past the count: no such instance.
  for (const char* id : {"series1_20240330T100000Z", "series1_20240402T080000Z", "series2_20240409"}) {
    EXPECT_EQ(VDSTATUS_NOT_FOUND, Get(client.get(), id)->request_status) << id;
  }
  auto whole = Get(client.get(), "series1_20240331T080000Z");
  EXPECT_NE(std::string::npos, BodyText(whole.get()).find("\"dateTime\":\"2024-03-31T08:30:00.000Z\""));
}

TEST_F(FakeCalendarInstancesTest, DeleteCancelsAndPutKeepsAnOverride) {
  calendar_.AddEvent(kCalAlice, kZonedDaily);
  RefPtr<VCalConnection> client = MakeClient();
  EXPECT_EQ(VDSTATUS_OK, Delete(client.get(), "series1_20240331T080000Z")->request_status);
  // Deleting again: gone (410); the client reads deleted events, which
  // show the occurrence cancelled.
  EXPECT_EQ(VDSTATUS_RESYNC_ALL, Delete(client.get(), "series1_20240331T080000Z")->request_status);
  EXPECT_NE(std::string::npos,
            BodyText(Get(client.get(), "series1_20240331T080000Z").get()).find("\"status\":\"cancelled\""));

  VDSTATUS put = VDSTATUS_SERVER_ERROR;
  OwnedPtr<CalendarEvent> instance = PutSummary(client.get(), "series1_20240401T080000Z", u"Moved stand-up", &put);
  ASSERT_TRUE(instance);
  EXPECT_EQ(VDSTATUS_OK, put);
  // The stale etag is refused now.
  OwnedPtr<VCalConnection::ResponseData> stale;
  ASSERT_EQ(S_OK, client->UpdateEntry(Utf8ToUtf16(kCalAlice).c_str(), instance.get(), &stale));
  EXPECT_EQ(VDSTATUS_CONFLICT, stale->request_status);

  const std::vector<std::string> instances = calendar_.Instances(kCalAlice, "series1");
  ASSERT_EQ(2u, instances.size());
  EXPECT_NE(std::string::npos, instances[0].find("\"summary\":\"Stand-up\""));
  EXPECT_NE(std::string::npos, instances[1].find("\"summary\":\"Moved stand-up\""));

  // The iCalUID query (with deleted events) lists the changed occurrences
  // beside the series.
  OwnedPtr<VCalConnection::ResponseData> listed;
  ASSERT_EQ(S_OK, client->GetEntriesByICalUid(Utf8ToUtf16(kCalAlice).c_str(), u"uid-daily", &listed));
  CalendarFeed* feed = nullptr;
  ASSERT_EQ(S_OK, VCalConnection::GetCalendarFeed(listed.get(), &feed));
  OwnedPtr<CalendarFeed> feed_holder(feed);
  ASSERT_EQ(3u, feed->items.GetCount());
  EXPECT_FALSE(feed->items[0]->originalStartTime);
  EXPECT_TRUE(feed->items[1]->originalStartTime);
  EXPECT_TRUE(feed->items[2]->originalStartTime);

  // The instances query finds the override by its original start.
  OwnedPtr<VCalConnection::ResponseData> found;
  ASSERT_EQ(S_OK, client->TryGetExceptionFromEvent(Utf8ToUtf16(kCalAlice).c_str(), instance.get(), &found));
  EXPECT_NE(std::string::npos, BodyText(found.get()).find("Moved stand-up"));
}

TEST_F(FakeCalendarInstancesTest, AWholeCalendarListHoldsTheChangedOccurrencesInTheCalendarsZone) {
  calendar_.AddEvent(kCalAlice, kZonedDaily);
  calendar_.AddEvent(kCalAlice, R"({"id":"single1","summary":"Lunch","start":{"dateTime":"2024-03-30T12:00:00Z"},)"
                                R"("end":{"dateTime":"2024-03-30T13:00:00Z"}})");
  // The client's token is granted at the start.
  RefPtr<VCalConnection> client = MakeClient();
  ASSERT_EQ(VDSTATUS_OK, Get(client.get(), "single1")->request_status);
  now_ += 60;
  const std::u16string changes_since = Utf8ToUtf16(fake_cloud::Rfc3339(now_));
  EXPECT_EQ(VDSTATUS_OK, Delete(client.get(), "series1_20240331T080000Z")->request_status);
  VDSTATUS put = VDSTATUS_SERVER_ERROR;
  ASSERT_TRUE(PutSummary(client.get(), "series1_20240401T080000Z", u"Moved stand-up", &put));
  ASSERT_EQ(VDSTATUS_OK, put);

  const auto shown = [](const CalendarFeed& feed) {
    std::vector<std::string> items;
    for (const CalendarEvent* event : feed.items) {
      const std::string status = event->status ? Utf16ToUtf8(event->status->text.get()) : std::string("-");
      items.push_back(Utf16ToUtf8(event->id.get()) + " " + status + " " +
                      (event->summary.IsNull() ? std::string() : Utf16ToUtf8(event->summary.get())));
    }
    return items;
  };
  // The stored events first, then the changed occurrences (the unchanged
  // ones are not listed); the page names UTC while the calendar has no zone.
  OwnedPtr<CalendarFeed> all = ListSince(client.get(), nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ((std::vector<std::string>{"series1 confirmed Stand-up", "single1 confirmed Lunch",
                                      "series1_20240331T080000Z cancelled Stand-up",
                                      "series1_20240401T080000Z confirmed Moved stand-up"}),
            shown(*all));
  EXPECT_TRUE(all->items[3]->originalStartTime);
  EXPECT_EQ(u"UTC", std::u16string(all->timeZone.get()));

  // Since the changes: the changed occurrences alone, in the calendar's own
  // zone once it has one.
  calendar_.SetTimeZone(kCalAlice, "Europe/Berlin");
  OwnedPtr<CalendarFeed> changed = ListSince(client.get(), changes_since.c_str());
  ASSERT_TRUE(changed);
  EXPECT_EQ((std::vector<std::string>{"series1_20240331T080000Z cancelled Stand-up",
                                      "series1_20240401T080000Z confirmed Moved stand-up"}),
            shown(*changed));
  EXPECT_EQ(u"Europe/Berlin", std::u16string(changed->timeZone.get()));
}

TEST_F(FakeCalendarInstancesTest, AScriptedAnswerHitsOneInstanceOnly) {
  calendar_.AddEvent(kCalAlice, kZonedDaily);
  cloud_.Script("DELETE", InstancePath("series1_20240330T090000Z"), fake_cloud::Response::Status(503), 1);
  RefPtr<VCalConnection> client = MakeClient();
  EXPECT_EQ(VDSTATUS_SERVICE_UNAVAIL, Delete(client.get(), "series1_20240330T090000Z")->request_status);
  EXPECT_EQ(VDSTATUS_OK, Delete(client.get(), "series1_20240331T080000Z")->request_status);
  EXPECT_EQ(VDSTATUS_OK, Delete(client.get(), "series1_20240330T090000Z")->request_status);
  EXPECT_EQ(1u, calendar_.Instances(kCalAlice, "series1").size());
}

TEST_F(FakeCalendarInstancesTest, AHeldICalUidIsRefusedOnInsertAndImport) {
  calendar_.AddEvent(kCalAlice, kZonedDaily);
  RefPtr<VCalConnection> client = MakeClient();
  auto read = Get(client.get(), "series1");
  OwnedPtr<CalendarEvent> copy = EventOf(read.get());
  copy->id.Free();
  copy->etag.Free();
  for (bool import : {false, true}) {
    copy->import = import;
    OwnedPtr<VCalConnection::ResponseData> response;
    ASSERT_EQ(S_OK, client->CreateEntry(Utf8ToUtf16(kCalAlice).c_str(), copy.get(), &response));
    EXPECT_EQ(VDSTATUS_CONFLICT, response->request_status) << import;
  }
  copy->iCalUID.Free();
  ASSERT_EQ(S_OK, SetStringMember(&copy->iCalUID, u"uid-other"));
  OwnedPtr<VCalConnection::ResponseData> created;
  ASSERT_EQ(S_OK, client->CreateEntry(Utf8ToUtf16(kCalAlice).c_str(), copy.get(), &created));
  EXPECT_EQ(VDSTATUS_OK, created->request_status);
  EXPECT_EQ(2u, calendar_.EventIds(kCalAlice).size());
}

}  // namespace
