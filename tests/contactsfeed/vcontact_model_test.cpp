// The contact entry and its feeds as documents: reading in any prefix and
// letter case, the checks after reading, birthdays, the removed-from-My-
// Contacts flag, the copy of what no reader consumed, groups and bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <functional>

#include "contactsfeed/contacts_feed_support.h"
#include "platform/system_time.h"

namespace {

// Builds contact, group and feed objects from XML text or through setters, then checks result
// codes, fields, the XML written back and the trace lines. Most documents start in Entry, which
// supplies the id and update time so that a row can fail only through the children it adds.
// ParseXml fills an OwnedPtr, XmlOf writes an object back, and RootChildren lists the top-level
// names of that output. The system clock and the TZ variable are process-wide, so a test that
// replaces them has to put them back before the next one runs.
constexpr char kData[] = "http://schemas.vorlix.example/data/2005";

// An entry with an id and an update time, and the children.
std::string Entry(const std::string& children) {
  return EntryDocument("<id>urn:c1</id><updated>2024-01-01T00:00:00.000Z</updated>" + children);
}

// Stands still at midnight on 1 June of the given year. A day far from New Year gives the same
// current year in local time and in UTC.
class FixedClock : public SystemClock {
 public:
  explicit FixedClock(int year) {
    SYSTEMTIME fields{};
    fields.wYear = static_cast<uint16_t>(year);
    fields.wMonth = 6;
    fields.wDay = 1;
    FILETIME time{};
    SystemTimeToFileTime(&fields, &time);
    ticks_ = FileTimeToTicks(time);
  }
  uint64_t NowTicks() override { return ticks_; }

 private:
  uint64_t ticks_ = 0;
};

// The machine's zone is UTC while it lives.
class UtcZone {
 public:
  UtcZone() {
    const char* zone = getenv("TZ");
    // Unset and empty are kept apart, because an empty TZ is a setting of its own and not the
    // machine's default zone.
    had_ = zone != nullptr;
    // The text must be copied before setenv runs, since that call may overwrite or free what
    // getenv returned.
    if (had_) saved_ = zone;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own copy of the zone; tzset makes it read TZ again.
    tzset();
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the zone
  // doesn't leak into later tests.
  ~UtcZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// Splits the time as UTC. It prints the local day only while a UtcZone is alive; elsewhere the
// result could be a day off.
std::string DateOf(const FILETIME& date) {
  SYSTEMTIME fields{};
  FileTimeToSystemTime(&date, &fields);
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", fields.wYear, fields.wMonth, fields.wDay);
  return text;
}

using ContactModelTest = ContactsFeedTest;

TEST_F(ContactModelTest, OtherPrefixesAndLetterCaseReadTheSame) {
  const std::string usual = Entry(std::string("<vd:email address='a@example.test' rel='") + kData +
                                  "#home' primary='true'/><vd:phoneNumber rel='" + kData +
                                  "#mobile'>555</vd:phoneNumber><vContact:relation rel='spouse'>Sam</vContact:relation>"
                                  "<vd:name><vd:givenName yomi='g'>Ann</vd:givenName></vd:name>");
  // Only prefixes and the case of element and attribute names differ from the usual document.
  // Attribute values keep their case, because rel values are compared exactly: #Mobile is not
  // #mobile in the next test.
  const std::string other =
      std::string("<a:ENTRY xmlns:a='http://www.w3.org/2005/Atom' xmlns:d='") + kData + "' xmlns:k='" +
      fake_cloud::kFeedContactNs + "'><a:ID>urn:c1</a:ID><a:Updated>2024-01-01T00:00:00.000Z</a:Updated>" +
      "<d:EMAIL ADDRESS='a@example.test' Rel='" + kData + "#home' PRIMARY='true'/><d:PHONENUMBER REL='" + kData +
      "#mobile'>555</d:PHONENUMBER><k:Relation rel='spouse'>Sam</k:Relation>"
      "<d:NAME><d:GIVENNAME Yomi='g'>Ann</d:GIVENNAME></d:NAME></a:ENTRY>";
  OwnedPtr<VContact> first;
  OwnedPtr<VContact> second;
  ASSERT_EQ(S_OK, ParseXml(usual, &first));
  ASSERT_EQ(S_OK, ParseXml(other, &second));
  // Comparing the written forms covers all written fields at once. It would also pass if both
  // parses lost the same element, so the lines below check real values on the second entry.
  EXPECT_EQ(XmlOf(first.get()), XmlOf(second.get()));
  ASSERT_EQ(1u, second->phone_numbers.GetCount());
  EXPECT_EQ(4u, second->phone_numbers[0]->type);
  EXPECT_TRUE(second->emails[0]->is_primary);
  const char16_t* spouse = nullptr;
  EXPECT_EQ(S_OK, second->TryGetSpouseName(&spouse));
  EXPECT_EQ("Sam", N(spouse));
}

TEST_F(ContactModelTest, ElementChecksAndWordLists) {
  struct Case {
    std::string children;
    HRESULT expected;
    // Null means that just the result code matters; the 0 beside it is then not compared.
    std::function<uint32_t(const VContact&)> value;  // checked when given
    uint32_t expected_value;
  };
  const std::string data = kData;
  // The rows show that label and rel exclude each other. A phone number or postal address needs
  // one of them, while an email may have neither but must have an address. An unknown rel such as
  // #Mobile is no error: it gets type 17, the same as a labelled number, where #mobile gets 4. A
  // birthday needs two-digit months and days, and 1601 is the first year accepted. An extended
  // property needs a name that is accepted, and a group membership needs its href even when
  // deleted.
  const Case cases[] = {
      {"<vd:email address='a@x.test' label='L' rel='" + data + "#home'/>", E_FAIL, nullptr, 0},
      {"<vd:email address='a@x.test'/>", S_OK, nullptr, 0},
      {"<vd:email label='L'/>", E_FAIL, nullptr, 0},
      {"<vd:phoneNumber>1</vd:phoneNumber>", E_FAIL, nullptr, 0},
      {"<vd:phoneNumber label='L' rel='" + data + "#home'>1</vd:phoneNumber>", E_FAIL, nullptr, 0},
      {"<vd:phoneNumber rel='" + data + "#Mobile'>1</vd:phoneNumber>", S_OK,
       [](const VContact& c) { return c.phone_numbers[0]->type; }, 17},
      {"<vd:phoneNumber rel='" + data + "#mobile'>1</vd:phoneNumber>", S_OK,
       [](const VContact& c) { return c.phone_numbers[0]->type; }, 4},
      {"<vd:phoneNumber label='car phone'>1</vd:phoneNumber>", S_OK,
       [](const VContact& c) { return c.phone_numbers[0]->type; }, 17},
      {"<vContact:sensitivity rel='private'/>", S_OK, [](const VContact& c) { return c.sensitivity->value; }, 2},
      {"<vContact:sensitivity rel='normal'/>", S_OK, [](const VContact& c) { return c.sensitivity->value; }, 1},
      {"<vContact:gender value='Male'/>", S_OK, [](const VContact& c) { return c.gender->value; }, 2},
      {"<vd:structuredPostalAddress rel='" + data + "#work'><vd:city>Oslo</vd:city></vd:structuredPostalAddress>",
       S_OK, [](const VContact& c) { return c.postal_addresses[0]->type; }, 2},
      {"<vd:structuredPostalAddress><vd:city>Oslo</vd:city></vd:structuredPostalAddress>", E_FAIL, nullptr, 0},
      {"<vContact:birthday when='1601-05-01'/>", S_OK, nullptr, 0},
      {"<vContact:birthday when='1990-5-1'/>", E_FAIL, nullptr, 0},
      {"<vContact:birthday when='1600-05-01'/>", HR_VCONTACT_DATE_BEFORE_1601, nullptr, 0},
      {"<vd:extendedProperty name='vorlix_calvane_sync'/>", S_OK, nullptr, 0},
      {"<vd:extendedProperty name='other_sync'/>", E_FAIL, nullptr, 0},
      {"<vd:extendedProperty/>", E_FAIL, nullptr, 0},
      {"<vContact:groupMembershipInfo deleted='true'/>", E_FAIL, nullptr, 0},
  };
  for (const Case& test : cases) {
    // Elements are matched by namespace: vContact:birthday is vc:birthday.
    OwnedPtr<VContact> entry;
    RefPtr<MemoryStream> stream = StreamOf(Entry(test.children));
    VContact* parsed = nullptr;
    // The exact code is compared, so the early birthday must keep its own result and not fall back
    // to E_FAIL.
    EXPECT_EQ(test.expected, XmlParser::ParseObjectFromXml(stream.get(), &parsed)) << test.children;
    // Ownership is taken whatever the result was, so an object wrongly handed out with a failure
    // is still freed and is caught by the check below.
    entry.Reset(parsed);
    // EXPECT doesn't stop the loop, so an unexpected failure gets this far with a null entry,
    // which must not be dereferenced.
    if (test.expected == S_OK && test.value && entry) {
      EXPECT_EQ(test.expected_value, test.value(*entry)) << test.children;
    }
    if (FAILED(test.expected)) {
      EXPECT_FALSE(entry) << test.children;
    }
  }
  // The trace covers the whole loop, so exactly one line shows that 1600 reports this reason and
  // the malformed 1990-5-1 does not.
  EXPECT_EQ(1u, trace_.LinesWith("Contact's birthday (\"1600-05-01\") is invalid: Years before 1601 are not "
                                 "supported by Outlook.").size());
}

TEST_F(ContactModelTest, BirthdaysWithoutYear) {
  // Held for the whole test so that the local day and the UTC day printed by DateOf are the same.
  UtcZone utc;
  struct Case {
    int current_year;
    const char* when;
    const char* date;
  };
  // A date without a year takes the clock's year. 29 February goes back to the latest leap year
  // not after it: 2026 gives 2024, 2024 stays, and 2101 gives 2096 because 2100 is no leap year. A
  // full date ignores the clock.
  const Case cases[] = {
      {2026, "--02-29", "2024-02-29"}, {2101, "--02-29", "2096-02-29"}, {2024, "--02-29", "2024-02-29"},
      {2026, "--05-01", "2026-05-01"}, {2026, "1990-05-01", "1990-05-01"},
  };
  for (const Case& test : cases) {
    FixedClock clock(test.current_year);
    SetSystemClock(&clock);
    FILETIME date{};
    const HRESULT hr = VContactTimeToFiletime(W(test.when).c_str(), &date);
    // The clock is a local object, so it is withdrawn before the checks and before it goes out of
    // scope; nothing in between can leave the loop.
    SetSystemClock(nullptr);
    EXPECT_EQ(S_OK, hr) << test.when;
    EXPECT_EQ(test.date, DateOf(date)) << test.when << " in " << test.current_year;
  }
  FILETIME date{};
  EXPECT_EQ(E_FAIL, VContactTimeToFiletime(u"--2-29", &date));
  // As long as the valid --02-29, at seven characters, so a length check alone would let it
  // through.
  EXPECT_EQ(E_FAIL, VContactTimeToFiletime(u"-02-29x", &date));
  // The shape is right but the day doesn't exist, which gives a different code from a malformed
  // text.
  EXPECT_EQ(E_INVALIDARG, VContactTimeToFiletime(u"1990-02-30", &date));
  // A birthday written back gives the local day.
  FILETIME may{};
  ASSERT_EQ(S_OK, VContactTimeToFiletime(u"1990-05-01", &may));
  CoTaskMemStringW text;
  ASSERT_EQ(S_OK, FiletimeToVContactTime(&may, text.Receive()));
  EXPECT_EQ("1990-05-01", N(text.get()));
}

TEST_F(ContactModelTest, RemovedFromMyContacts) {
  // Drops the scheme and keeps the host with any port, so that the rows can put their own scheme
  // in front.
  const std::string host = cloud_.BaseUrl().substr(cloud_.BaseUrl().find("://") + 3);
  struct Case {
    std::string href;
    const char* deleted;  // null: no attribute
    bool removed;
  };
  // Scheme and letter case don't matter, but the host must be the service's own and deleted must
  // be true. The group id has to match whole, so 61 is not 6. The last row ends in /base/6 and
  // still fails, so a check of the ending alone is not enough.
  const Case cases[] = {
      {"http://" + host + "/feeds/groups/alice%40example.test/base/6", "true", true},
      {"HTTPS://" + host + "/FEEDS/groups/alice%40example.test/base/6", "true", true},
      {"https://" + host + "/feeds/groups/alice%40example.test/base/61", "true", false},
      {"http://" + host + "/feeds/groups/alice%40example.test/base/6", nullptr, false},
      {"http://" + host + "/feeds/groups/alice%40example.test/base/6", "false", false},
      {"http://elsewhere.test/feeds/groups/alice%40example.test/base/6", "true", false},
      {"http://" + host + "/feeds/groups/alice/base/6/base/6", "true", false},
  };
  for (const Case& test : cases) {
    std::string membership = "<vContact:groupMembershipInfo href='" + test.href + "'";
    // Leaving the attribute out is a different case from writing false, though both count as not
    // removed.
    if (test.deleted != nullptr) membership += std::string(" deleted='") + test.deleted + "'";
    OwnedPtr<VContact> entry;
    ASSERT_EQ(S_OK, ParseXml(Entry(membership + "/>"), &entry)) << test.href;
    EXPECT_EQ(test.removed, entry->IsRemovedFromMyContacts()) << test.href;
  }
}

TEST_F(ContactModelTest, NonOutlookCopyHoldsWhatNoReaderUsed) {
  std::string jots;
  // One more than the four user fields read below, so that the fifth note is left over for the
  // copy.
  for (int i = 1; i <= 5; ++i) jots += "<vContact:jot rel='user'>note " + std::to_string(i) + "</vContact:jot>";
  const std::string document =
      Entry(std::string("<link rel='edit' href='http://x.test/e'/><vd:email address='used@x.test'/>") +
            "<vd:email address='kept@x.test'/><vContact:relation rel='manager'>Max</vContact:relation>"
            "<vContact:relation rel='child'>Kim</vContact:relation><vContact:website rel='home' href='http://h.test'/>"
            "<vContact:groupMembershipInfo href='g1'/><vContact:groupMembershipInfo href='g2' deleted='true'/>"
            "<vContact:subject>Topic</vContact:subject>" + jots);
  OwnedPtr<VContact> entry;
  ASSERT_EQ(S_OK, ParseXml(document, &entry));
  // Reading has a side effect: it marks the jot as consumed. Index 0 is note 1, so after index 3
  // only note 5 is unread.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ("note " + std::to_string(i + 1), N(entry->UserField(i)));
  const char16_t* const* children = nullptr;
  uint32_t count = 0;
  // Consumes the child relation alone; the manager relation has no reader here and must turn up in
  // the copy.
  ASSERT_EQ(S_OK, entry->TryGetChildrensNames(&children, &count));
  ASSERT_EQ(1u, count);
  EXPECT_EQ("Kim", N(children[0]));
  entry->emails[0]->used = true;  // the reader took the first address
  VContactLink* website = nullptr;
  ASSERT_EQ(S_OK, entry->TryGetPersonalWebsite(&website));

  VContact* copy = nullptr;
  ASSERT_EQ(S_OK, entry->GetVContactWithOnlyNonOutlookFields(&copy));
  ASSERT_NE(nullptr, copy);
  VContact* again = nullptr;
  ASSERT_EQ(S_OK, entry->GetVContactWithOnlyNonOutlookFields(&again));
  // The second call returns the same object, so the copy stays with the entry and a caller must
  // not delete it.
  EXPECT_EQ(copy, again);
  VContact* nested = nullptr;
  // A copy can't be copied again and takes no further user field.
  EXPECT_EQ(HR_INVALID_STATE, copy->GetVContactWithOnlyNonOutlookFields(&nested));
  EXPECT_EQ(E_FAIL, copy->AddUserField(u"more"));

  const std::string written = XmlOf(copy);
  const std::string atom = "{http://www.w3.org/2005/Atom}";
  // The list is exact, so id, updated and the consumed website must be absent. The order is the
  // writer's, not the document's: groupMembershipInfo now comes before relation.
  EXPECT_EQ((std::vector<std::string>{atom + "link", Vd("email"), VContactNs("groupMembershipInfo"),
                                      VContactNs("relation"), VContactNs("subject"), VContactNs("jot")}),
            RootChildren(written));
  EXPECT_NE(std::string::npos, written.find("kept@x.test"));
  EXPECT_NE(std::string::npos, written.find("Max"));
  EXPECT_NE(std::string::npos, written.find("note 5"));
  EXPECT_EQ(std::string::npos, written.find("note 4"));
  // No reader touched g2 either; a membership marked deleted is left out of the copy all the same.
  EXPECT_EQ(std::string::npos, written.find("g2"));
}

TEST_F(ContactModelTest, SettersRefuseAndSkip) {
  VContact entry;
  EXPECT_EQ(S_OK, entry.SetSpouseName(u"Sam"));
  EXPECT_EQ(E_FAIL, entry.SetSpouseName(u"Pat"));
  EXPECT_EQ(S_OK, entry.AddChildName(u"Kim"));
  EXPECT_EQ(S_OK, entry.AddChildName(u"Lee"));
  // A blank nickname succeeds but stores nothing, so a real one can still be set afterwards. Once
  // one is stored, a second is refused, not overwritten.
  EXPECT_EQ(S_OK, entry.SetNickname(u"  "));
  EXPECT_FALSE(entry.nickname);
  EXPECT_EQ(E_INVALIDARG, entry.SetNickname(nullptr));
  EXPECT_EQ(S_OK, entry.SetNickname(u"Al"));
  EXPECT_EQ(E_FAIL, entry.SetNickname(u"Bo"));
  // Unlike the nickname, a blank group is an error.
  EXPECT_EQ(E_INVALIDARG, entry.AddGroup(u" "));
  // Parsing value='Male' stores 2, yet the setter refuses 2, so a parsed gender can't be passed
  // straight back.
  EXPECT_EQ(E_INVALIDARG, entry.SetGender(2));
  EXPECT_EQ(S_OK, entry.AddEmailExtendedProperties(1, u"Odn", u"Dn", u"a@x.test", u"SMTP"));
  EXPECT_EQ(E_FAIL, entry.AddEmailExtendedProperties(1, u"Odn", nullptr, nullptr, nullptr));
  EXPECT_EQ(E_FAIL, entry.AddEmailHoleExtendedProperties(1));  // slot 1 has an address type
  EXPECT_EQ(E_INVALIDARG, entry.AddEmailHoleExtendedProperties(2));
  // A reading without a name is enough to create the organization and its orgName, in contrast to
  // the name below, where the reading alone leaves familyName unset.
  EXPECT_EQ(S_OK, entry.AddOrganization(nullptr, u"Yomi Co", nullptr, nullptr, nullptr, nullptr, nullptr, false));
  ASSERT_EQ(1u, entry.organizations.GetCount());
  EXPECT_EQ("Yomi Co", N(entry.organizations[0]->orgName->yomi.get()));
  EXPECT_EQ(S_OK, entry.SetName(nullptr, nullptr, nullptr, u"fy", nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(entry.name->familyName);
  EXPECT_EQ(S_OK, entry.SetBusinessWebsite(u"http://w.test", u"Shop", true, false));
  VContactLink* business = nullptr;
  ASSERT_EQ(S_OK, entry.TryGetBusinessWebsite(&business));
  EXPECT_EQ("Shop", N(business->label.get()));
}

TEST_F(ContactModelTest, FeedsKeepInvalidEntries) {
  // The feed element stays open here; each document adds its own entries and the closing tag.
  const std::string head =
      "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/'>"
      "<title type='text'>C</title><author><name>a</name><email>a</email></author><generator>g</generator>";
  const std::string numbers = "<openSearch:totalResults>3</openSearch:totalResults>"
                              "<openSearch:startIndex>1</openSearch:startIndex>";
  // The second entry lacks its update time, which makes it invalid.
  const std::string entries = "<entry><id>1</id><updated>2024-01-01T00:00:00Z</updated></entry>"
                              "<entry><id>2</id></entry>"
                              "<entry><id>3</id><updated>2024-01-01T00:00:00Z</updated></entry>";
  OwnedPtr<ContactFeed> feed;
  ASSERT_EQ(S_OK, ParseXml(head + numbers + "<openSearch:itemsPerPage>300</openSearch:itemsPerPage>" + entries +
                               "</feed>",
                           &feed));
  ASSERT_EQ(3u, feed->entries.GetCount());
  EXPECT_EQ(S_OK, feed->entries[0]->parse_result);
  // A bad entry keeps its place and carries its own failure, while the feed as a whole still
  // succeeds. Callers must look at parse_result before they use an entry.
  EXPECT_EQ(E_FAIL, feed->entries[1]->parse_result);
  EXPECT_EQ(S_OK, feed->entries[2]->parse_result);
  EXPECT_EQ(300u, feed->itemsPerPage);
  // Without itemsPerPage the whole feed is refused. The pointer still held the feed parsed above,
  // so the next check also shows that a failed parse empties it.
  EXPECT_EQ(E_FAIL, ParseXml(head + numbers + entries + "</feed>", &feed));
  EXPECT_FALSE(feed);

  OwnedPtr<ContactGroupFeed> groups;
  // A group feed does without the three openSearch numbers. Its entries have only a title, so they
  // are kept but marked as failed.
  ASSERT_EQ(S_OK, ParseXml(head + "<entry><title>A</title></entry><entry><title>B</title></entry></feed>", &groups));
  ASSERT_EQ(2u, groups->entries.GetCount());
  for (const VContactGroup* group : groups->entries) EXPECT_EQ(E_FAIL, group->parse_result);
  // With no author and no generator the feed itself fails, not just its entries.
  EXPECT_EQ(E_FAIL, ParseXml("<feed xmlns='http://www.w3.org/2005/Atom'><title>t</title></feed>", &groups));
}

TEST_F(ContactModelTest, NewGroupDocument) {
  VContactGroup* created = nullptr;
  EXPECT_EQ(E_INVALIDARG, VContactGroup::CreateInstance(u"", &created));
  EXPECT_EQ(E_INVALIDARG, VContactGroup::CreateInstance(nullptr, &created));
  // Only null and empty titles are refused; blanks pass, unlike in AddGroup.
  ASSERT_EQ(S_OK, VContactGroup::CreateInstance(u"   ", &created));
  // The caller owns the new group, so this one has to go before the pointer is used again.
  delete created;
  ASSERT_EQ(S_OK, VContactGroup::CreateInstance(u"Friends", &created));
  OwnedPtr<VContactGroup> group(created);
  const std::string written = XmlOf(group.get());
  const std::string atom = "{http://www.w3.org/2005/Atom}";
  // A new group is written with no id and no update time, so its document would not pass the
  // checks made when reading.
  EXPECT_EQ((std::vector<std::string>{atom + "category", atom + "title"}), RootChildren(written));
  EXPECT_NE(std::string::npos, written.find(std::string("scheme=\"") + kData + "#kind\""));
  EXPECT_NE(std::string::npos, written.find(std::string("term=\"") + fake_cloud::kFeedContactNs + "#group\""));
  EXPECT_NE(std::string::npos, written.find("<title type=\"text\">Friends</title>"));
  EXPECT_EQ(std::string::npos, written.find("etag"));
}

TEST_F(ContactModelTest, BadDocumentsHandOutNothing) {
  const std::string secret_path = folder_.File("secret.txt");
  // The file really exists, so a parser that followed the entity would have text to bring in and
  // the checks below would notice it.
  WriteTextFile(secret_path, "top-secret-value");
  // An unclosed element, plain text, and an entry whose id comes from an external entity. The last
  // one is well formed and has an update time, which leaves the entity as the reason to refuse it.
  const std::string documents[] = {
      "<entry xmlns='http://www.w3.org/2005/Atom'><id>1</id>",
      "not xml at all",
      "<?xml version='1.0'?><!DOCTYPE entry [<!ENTITY s SYSTEM 'file://" + secret_path +
          "'>]><entry xmlns='http://www.w3.org/2005/Atom'><id>&s;</id>"
          "<updated>2024-01-01T00:00:00Z</updated></entry>",
  };
  for (const std::string& document : documents) {
    OwnedPtr<VContact> entry;
    EXPECT_TRUE(FAILED(ParseXml(document, &entry))) << document;
    EXPECT_FALSE(entry);
  }
  // One line for each of the three documents, so none of them fails silently or is reported twice.
  EXPECT_EQ(3u, trace_.LinesWith("Unable to parse given xml").size());
  // The trace holds the documents as they came, never the file's text.
  EXPECT_TRUE(trace_.LinesWith("top-secret-value").empty());
}

}  // namespace
