// The shared feed elements: value rules, word lists, link lookup, the
// namespace settings and RFC 2445 content lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed_test_support.h"
#include "platform/registry.h"
#include "support/temp_settings.h"
#include "vorlix/calendar/rfc2445_lines.h"
#include "vorlix/feed/common_data.h"
#include "vorlix/feed/feed_namespaces.h"

namespace {

using feedmodel_test::W;

// A null text becomes "<absent>", so a comparison can tell a missing member from one that holds an
// empty text.
std::u16string Text(const CoTaskMemStringW& text) { return text.IsNull() ? u"<absent>" : text.get(); }

// Boolean texts match only the exact lower-case "true"; other words, other case and null read as
// false. None of these is an error: the call still returns S_OK, and E_INVALIDARG is kept for a
// missing object.
TEST(FeedValueRules, BooleanAndNumberTexts) {
  struct Case {
    const char16_t* text;
    bool expected;
  };
  const Case booleans[] = {{u"true", true}, {u"false", false}, {u"TRUE", false}, {u"yes", false}, {nullptr, false}};
  for (const Case& c : booleans) {
    BooleanValueObject object;
    object.value = !c.expected;  // must be overwritten
    EXPECT_EQ(ParseBoolean(c.text, &object), S_OK);
    // The label takes the first four characters of the text. That stays inside the array even for
    // "yes", whose fourth unit is its terminator, so a shorter text added to the table would be
    // read past its end.
    EXPECT_EQ(object.value, c.expected) << (c.text ? std::string(c.text, c.text + 4) : "null");
  }
  EXPECT_EQ(ParseBoolean(u"true", nullptr), E_INVALIDARG);

  // Reading stops at the first character that is no digit, so "12ab" gives 12, and "ab" gives 0
  // with S_OK. Leading blanks and a plus sign are passed over.
  const struct {
    const char16_t* text;
    unsigned expected;
  } numbers[] = {{u"12ab", 12}, {u"ab", 0}, {u"  +7", 7}, {u"42", 42}};
  for (const auto& c : numbers) {
    SimpleValueObject<unsigned int> object;
    // 99 is no expected result, so a parse that leaves the object untouched shows up, even in the
    // "ab" row that expects 0.
    object.value = 99;
    EXPECT_EQ(ParseValue(c.text, &object), S_OK);
    EXPECT_EQ(object.value, c.expected);
  }
  EXPECT_EQ(ParseValue(nullptr, nullptr), E_INVALIDARG);
}

TEST(FeedValueRules, RemindersAreRewrittenInTheirLargestUnit) {
  struct Case {
    const char16_t* days;
    const char16_t* hours;
    const char16_t* minutes;
    const char16_t* method;
    HRESULT result;
    std::u16string days_after, hours_after, minutes_after;
    // Compared only when ParseAll succeeds, so the 5 in the two E_FAIL rows is filler; the "sms"
    // row would otherwise need 3.
    uint32_t method_value;
  };
  // A time moves up a unit only when it divides evenly: 120 minutes become 2 hours, 2880 minutes
  // are 48 hours and so 2 days, while 90 minutes stay as they are. The unit left behind becomes
  // absent. Two units at once, or none, fail and leave the texts unchanged. An unlisted or absent
  // method is no failure and gives 5.
  const Case cases[] = {
      {nullptr, nullptr, u"120", u"alert", S_OK, u"<absent>", u"2", u"<absent>", 2},
      {nullptr, nullptr, u"2880", u"email", S_OK, u"2", u"<absent>", u"<absent>", 1},
      {nullptr, nullptr, u"90", u"beep", S_OK, u"<absent>", u"<absent>", u"90", 5},
      {nullptr, u"3", nullptr, nullptr, S_OK, u"<absent>", u"3", u"<absent>", 5},
      {u"1", nullptr, u"5", u"sms", E_FAIL, u"1", u"<absent>", u"5", 5},
      {nullptr, nullptr, nullptr, u"all", E_FAIL, u"<absent>", u"<absent>", u"<absent>", 5},
  };
  for (const Case& c : cases) {
    VDataReminder reminder;
    if (c.days) reminder.days.Assign(c.days);
    if (c.hours) reminder.hours.Assign(c.hours);
    if (c.minutes) reminder.minutes.Assign(c.minutes);
    if (c.method) reminder.method.Assign(c.method);
    EXPECT_EQ(reminder.ParseAll(), c.result);
    EXPECT_EQ(Text(reminder.days), c.days_after);
    EXPECT_EQ(Text(reminder.hours), c.hours_after);
    EXPECT_EQ(Text(reminder.minutes), c.minutes_after);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(reminder.method_value, c.method_value);
    }
  }

  // An absolute time stands in for days, hours and minutes: with those three absent, ParseAll
  // still succeeds. The trailing Z makes the parsed time UTC.
  VDataReminder absolute;
  absolute.absoluteTime.Assign(u"2020-03-01T08:30:00Z");
  absolute.method.Assign(u"email");
  ASSERT_EQ(absolute.ParseAll(), S_OK);
  EXPECT_EQ(absolute.absolute.kind(), DateTime::kUtc);
  EXPECT_EQ(absolute.method_value, 1u);
}

// Matching is exact here too: "html" gives 1, but "HTML" falls back to 0 like an absent type, and
// ParseAll reports no error for either.
TEST(FeedValueRules, AtomTextTypeCountsAnythingUnknownAsText) {
  const struct {
    const char16_t* type;
    uint32_t expected;
  } cases[] = {{u"xhtml", 0}, {nullptr, 0}, {u"html", 1}, {u"text", 0}, {u"HTML", 0}};
  for (const auto& c : cases) {
    AtomTextWithType text;
    // 7 is neither result, so the rows that expect 0 prove that ParseAll stored it.
    text.type_value = 7;
    if (c.type) text.type.Assign(c.type);
    EXPECT_EQ(text.ParseAll(), S_OK);
    EXPECT_EQ(text.type_value, c.expected);
  }
}

TEST(FeedWordLists, SetValueAndStringRefusesASecondTextAndUnlistedValues) {
  using Method = VDataEnumString<VDataReminderMethodHelper>;
  Method fresh;
  // 5 is what a new object holds before a word is set, and also what ParseString gives for a word
  // it does not know.
  EXPECT_EQ(fresh.value, 5u);
  ASSERT_EQ(Method::SetValueAndString(3, &fresh), S_OK);
  EXPECT_EQ(fresh.value, 3u);
  EXPECT_EQ(fresh.text.view(), u"sms");

  // The object already holds "sms", so the call is refused before anything changes. Number and
  // word must stay a pair; storing 1 beside "sms" would break that.
  EXPECT_EQ(Method::SetValueAndString(1, &fresh), E_INVALIDARG);
  EXPECT_EQ(fresh.value, 3u);
  EXPECT_EQ(fresh.text.view(), u"sms");

  Method other;
  // 5 marks the lack of a listed word, so there is no text to store for it. The object is fresh,
  // which shows that the value itself is refused and not a second text.
  EXPECT_EQ(Method::SetValueAndString(5, &other), E_INVALIDARG);
  EXPECT_TRUE(other.text.IsNull());
  EXPECT_EQ(Method::SetValueAndString(0, nullptr), E_INVALIDARG);

  uint32_t value = 0;
  EXPECT_EQ(Method::ParseString(u"alert", &value), S_OK);
  EXPECT_EQ(value, 2u);
  // An unknown spelling is reported through the value and not through the result: "Alert" differs
  // from "alert" in one letter's case and gives S_OK with 5. Callers that need a known word must
  // check the value.
  EXPECT_EQ(Method::ParseString(u"Alert", &value), S_OK);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(Method::ParseString(nullptr, &value), S_OK);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(Method::ParseString(u"sms", nullptr), E_INVALIDARG);
}

TEST(FeedLinks, FirstMatchingRelWins) {
  OwnedPtrArray<AtomLink> links;
  // The columns are rel, href and etag. The second row keeps its rel absent, so the search has to
  // get past a link without one to reach the two "edit" links.
  const char16_t* rows[][3] = {{u"self", u"https://a/self", u"e0"},
                               {nullptr, u"https://a/none", u"e1"},
                               {u"edit", u"https://a/edit1", u"e2"},
                               {u"edit", u"https://a/edit2", u"e3"}};
  for (auto& row : rows) {
    OwnedPtr<AtomLink> link(new AtomLink());
    if (row[0]) link->rel.Assign(row[0]);
    link->href.Assign(row[1]);
    link->etag.Assign(row[2]);
    ASSERT_EQ(links.Append(link), S_OK);
  }
  // Both pointers will refer to texts owned by the matching link, so they are good only while the
  // list keeps that link and its texts unchanged.
  const char16_t* href = nullptr;
  const char16_t* etag = nullptr;
  ASSERT_EQ(AtomLink::TryGetUrlWithMatchingRel(&links, u"edit", &href, &etag), S_OK);
  EXPECT_EQ(std::u16string(href), u"https://a/edit1");
  EXPECT_EQ(std::u16string(etag), u"e2");
  EXPECT_EQ(href, links[2]->href.get());  // borrowed, not copied

  // A search without a match clears href, which still pointed at the first "edit" link. S_FALSE
  // passes SUCCEEDED, so a caller must compare with S_OK or test the pointer before using it. This
  // call also shows that the etag argument may be left out.
  EXPECT_EQ(AtomLink::TryGetUrlWithMatchingRel(&links, u"EDIT", &href), S_FALSE);
  EXPECT_EQ(href, nullptr);
  EXPECT_EQ(AtomLink::TryGetUrlWithMatchingRel(&links, u"self", &href), S_OK);
  EXPECT_EQ(std::u16string(href), u"https://a/self");

  OwnedPtrArray<AtomLink> empty;
  // An empty list is an ordinary search without a match, whereas a missing list or rel is a
  // caller's error.
  EXPECT_EQ(AtomLink::TryGetUrlWithMatchingRel(&empty, u"edit", &href), S_FALSE);
  EXPECT_EQ(AtomLink::TryGetUrlWithMatchingRel(nullptr, u"edit", &href), E_INVALIDARG);
  EXPECT_EQ(AtomLink::TryGetUrlWithMatchingRel(&links, nullptr, &href), E_INVALIDARG);
}

// The error of the failing element is handed on as the result of the whole list: a reminder
// without a time gives E_FAIL from ParseAll, and ParseList returns the same.
TEST(FeedLists, ParseListStopsAtTheFirstFailure) {
  OwnedPtrArray<VDataReminder> reminders;
  const char16_t* minutes[] = {u"10", nullptr, u"30"};  // the second has no time
  for (const char16_t* m : minutes) {
    OwnedPtr<VDataReminder> reminder(new VDataReminder());
    if (m) reminder->minutes.Assign(m);
    ASSERT_EQ(reminders.Append(reminder), S_OK);
  }
  EXPECT_EQ(ParseList(&reminders), E_FAIL);
  EXPECT_EQ(Text(reminders[0]->minutes), u"10");   // the first was read...
  EXPECT_EQ(Text(reminders[2]->minutes), u"30");  // ...the third never reached
  EXPECT_EQ(ParseList<VDataReminder>(nullptr), E_INVALIDARG);
}

TEST(FeedElements, FactoriesCopyAndRefuseMissingArguments) {
  DateTime start;
  ASSERT_EQ(start.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false), S_OK);
  VDataWhen* when = nullptr;
  ASSERT_EQ(VDataWhen::CreateInstance(&start, &when), S_OK);
  // CreateInstance returns a raw pointer that the caller owns. Handing it to a holder at once also
  // lets the next call reuse the variable without losing the object.
  OwnedPtr<VDataWhen> held(when);
  // The text is written anew from the parsed time and not copied from the input, hence the added
  // milliseconds.
  EXPECT_EQ(Text(held->startTime), u"2020-03-01T08:30:00.000Z");
  EXPECT_EQ(held->start_date.kind(), DateTime::kDateOnly);

  DateTime unset;
  // The variable still holds the earlier object's address, so finding null afterwards proves that
  // a failing factory clears its output.
  EXPECT_EQ(VDataWhen::CreateInstance(&unset, &when), E_FAIL);
  EXPECT_EQ(when, nullptr);

  BooleanValueObject* flag = nullptr;
  ASSERT_EQ(BooleanValueObject::CreateInstance(true, &flag), S_OK);
  OwnedPtr<BooleanValueObject> flag_held(flag);
  EXPECT_EQ(Text(flag_held->text), u"true");

  AtomFeedAuthor* author = nullptr;
  // One missing argument is enough for refusal, even when the other one is given.
  EXPECT_EQ(AtomFeedAuthor::CreateInstance(u"Ann", nullptr, &author), E_INVALIDARG);
  EXPECT_EQ(author, nullptr);
  StringValueObject* text = nullptr;
  EXPECT_EQ(StringValueObject::CreateInstance(nullptr, &text), E_INVALIDARG);
}

// ---- Namespaces from the settings ---------------------------------------------

class FeedNamespaceSettings : public TempSettingsTest {};

// The order matters: the defaults must be built while neither host setting exists, and the key is
// filled only afterwards. The second build picks up the new values, so the settings are read again
// on that call.
TEST_F(FeedNamespaceSettings, DefaultsAndSettingsBuildEveryUri) {
  FeedNamespaces defaults;
  ASSERT_EQ(BuildFeedNamespaces(&defaults), S_OK);
  EXPECT_EQ(defaults.data_protocol, u"http://schemas.vorlix.example/data/2005");
  EXPECT_EQ(defaults.contact, u"http://schemas.vorlix.example/contact/2008");
  EXPECT_EQ(defaults.address_list, u"http://schemas.vorlix.example/gal/2009");
  EXPECT_EQ(defaults.sync_extension, u"http://sync.vorlix.example/contact/2008");
  EXPECT_EQ(defaults.photo_rel, u"http://schemas.vorlix.example/contacts/2008/rel#photo");
  EXPECT_EQ(defaults.kind_scheme, u"http://schemas.vorlix.example/data/2005#kind");

  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryRoot::kCurrentUser, kFeedSettingsKey, &key), ERROR_SUCCESS);
  // A host may carry a port, and it replaces the default in the data and the contact URIs alike.
  ASSERT_EQ(key.SetString(kSchemaHostSetting, u"127.0.0.1:8081"), ERROR_SUCCESS);
  // This value holds a path and a query. The build still returns S_OK, and the refusal does not
  // touch the schema host beside it.
  ASSERT_EQ(key.SetString(kSyncExtensionHostSetting, u"evil.example/x?y"), ERROR_SUCCESS);
  FeedNamespaces configured;
  ASSERT_EQ(BuildFeedNamespaces(&configured), S_OK);
  EXPECT_EQ(configured.data_protocol, u"http://127.0.0.1:8081/data/2005");
  EXPECT_EQ(configured.group_term, u"http://127.0.0.1:8081/contact/2008#group");
  // A value that is more than a host is refused for the default.
  EXPECT_EQ(configured.sync_extension, u"http://sync.vorlix.example/contact/2008");
}

TEST(FeedNamespaceHosts, OnlyPlainHostsPass) {
  const struct {
    const char16_t* host;
    bool ok;
  } cases[] = {{u"schemas.vorlix.example", true}, {u"127.0.0.1:80", true}, {u"a-b.c", true},
               {u"", false},  {u"a/b", false}, {u"a:", false}, {u"a:123456", false}, {u"-a", false},
               {u"a b", false}, {u"a@b", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainHostName(c.host), c.ok);
}

// ---- RFC 2445 content lines ----------------------------------------------------

std::vector<std::u16string> AllLines(const char16_t* text, const char16_t** end = nullptr) {
  std::vector<std::u16string> lines;
  const char16_t* cursor = text;
  // The loop relies on each successful call moving the cursor forward; a call that succeeded
  // without doing so would never let it end.
  while (*cursor != u'\0') {
    CoTaskMemStringW line;
    // A failure ends the collection early. Callers that pass end can notice this, because the
    // cursor then need not rest on the terminator.
    if (FAILED(GetUnfoldedContentLine(&cursor, &line))) break;
    lines.push_back(line.get());
  }
  if (end) *end = cursor;
  return lines;
}

TEST(ContentLines, UnfoldingJoinsContinuationsAndPassesOverEmptyLines) {
  // A line break followed by a blank or tab is a fold, and exactly one such character goes with
  // the break. "WEE", break, blank, "KLY" joins to "WEEKLY", while two blanks before "y" leave one
  // in "x y". CR LF, a lone LF and a lone CR each end a line.
  const struct {
    const char16_t* text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"RRULE:FREQ=WEE\r\n KLY\r\nEXDATE:1", {u"RRULE:FREQ=WEEKLY", u"EXDATE:1"}},
      {u"A:x\r\n  y", {u"A:x y"}},
      {u"A:1\n\n\nB:2", {u"A:1", u"B:2"}},
      {u"A:1\rB:2\r\n", {u"A:1", u"B:2"}},
      {u"A:1\n\tB", {u"A:1B"}},
  };
  for (const auto& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(AllLines(c.text, &end), c.lines);
    // The whole text must be used up. In the fourth row the final CR LF is consumed with "B:2" and
    // yields no extra empty line.
    EXPECT_EQ(*end, u'\0');
  }

  const char16_t* cursor = u"A:1\r\nB:2";
  CoTaskMemStringW line;
  ASSERT_EQ(GetUnfoldedContentLine(&cursor, &line), S_OK);
  EXPECT_EQ(std::u16string(cursor), u"B:2");  // the cursor rests on the next line
  const char16_t* null_cursor = nullptr;
  EXPECT_EQ(GetUnfoldedContentLine(&null_cursor, &line), E_INVALIDARG);
  EXPECT_EQ(GetUnfoldedContentLine(&cursor, nullptr), E_INVALIDARG);
}

TEST(ContentLines, DateLinesCarryTheValueKindAndZone) {
  DateTime utc;
  ASSERT_EQ(utc.SetRFC3339Internal(u"2020-03-01T08:30:00Z", false), S_OK);
  DateTime day;
  ASSERT_EQ(day.SetRFC3339Internal(u"2020-03-02", true), S_OK);
  DateTime berlin;
  // The same instant as utc, seen in Berlin. The first of March falls in winter time, one hour
  // ahead of UTC, so 08:30 is written below as 09:30.
  ASSERT_EQ(berlin.SetDateTimeOlson(&utc, u"Europe/Berlin"), S_OK);

  CoTaskMemStringW line;
  // The form follows the kind of time: UTC ends in Z, a plain date is marked VALUE=DATE, and a
  // zoned time names its zone and gives local time without Z. The line ends in CR LF, so lines can
  // be joined without a separator.
  ASSERT_EQ(GetDTXXX(u"DTSTART", &utc, &line), S_OK);
  EXPECT_EQ(std::u16string(line.get()), u"DTSTART:20200301T083000Z\r\n");
  ASSERT_EQ(GetDTXXX(u"DTEND", &day, &line), S_OK);
  EXPECT_EQ(std::u16string(line.get()), u"DTEND;VALUE=DATE:20200302\r\n");
  ASSERT_EQ(GetDTXXX(u"DTSTART", &berlin, &line), S_OK);
  EXPECT_EQ(std::u16string(line.get()), u"DTSTART;TZID=Europe/Berlin:20200301T093000\r\n");

  CoTaskMemStringW text;
  ASSERT_EQ(TryCreateDTStrings(&utc, &day, &text), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"DTSTART:20200301T083000Z\r\nDTEND;VALUE=DATE:20200302\r\n");
  // A missing start is left out, and the end line is written alone.
  ASSERT_EQ(TryCreateDTStrings(nullptr, &day, &text), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"DTEND;VALUE=DATE:20200302\r\n");
  DateTime unset;
  // An unset time counts like a missing one. With nothing to write the result is S_FALSE, and the
  // text from the call before is cleared.
  EXPECT_EQ(TryCreateDTStrings(&unset, nullptr, &text), S_FALSE);
  EXPECT_TRUE(text.IsNull());
}

}  // namespace
