// Outlook contacts into person records: the field table, the order in which
// list fields reach the person, the address and e-mail choices, and the
// picture.
#include <functional>

#include "platform/machine_time_zone.h"
#include "calsync/message_decorator.h"
#include "legacycontacts/contact_test_support.h"
#include "peoplesync/peoplesync_support.h"
#include "platform/machine_time_zone.h"
#include "platform/memory_stream.h"
#include "support/stream_bytes.h"
#include "sync/people/contact_photo.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/people/outlook_to_person_translator.h"
#include "sync/people/translator_helpers.h"

namespace peoplesync {
namespace {

using namespace contact_tags;
using people::translator::OutlookToPerson;
using Tags = ContactNamedPropTags;

// The JSON writer leaves out empty entries, and a person with nothing to
// write has no JSON at all (""); such cases also check the person itself.
struct FieldCase {
  const char* name;
  // A function, because the table is built before any store is open, while the tags of named
  // properties are known only once LoadTags has run.
  std::function<std::vector<Prop>(const Tags&)> props;
  const char* json;
  // Runs in addition to the JSON comparison, and only in the rows that set it.
  std::function<void(const people::Person&)> check = nullptr;
};

// Every list of the person is empty except names with one entry.
void OneBlankName(const people::Person& person) {
  // Guards the index below: with an empty list the function returns here instead of reading
  // names[0].
  ASSERT_EQ(1u, person.names.GetCount());
  const people::Name& name = *person.names[0];
  EXPECT_EQ(nullptr, name.unstructuredName.get());
  EXPECT_EQ(nullptr, name.familyName.get());
  EXPECT_EQ(nullptr, name.givenName.get());
  EXPECT_EQ(0u, person.emailAddresses.GetCount() + person.addresses.GetCount() + person.phoneNumbers.GetCount());
}

// The counts are unsigned, so the sum is zero only when each of these lists is empty. Lists
// outside the sum, such as interests, are not looked at here.
void NothingAtAll(const people::Person& person) {
  EXPECT_EQ(0u, person.names.GetCount() + person.emailAddresses.GetCount() + person.addresses.GetCount() +
                    person.phoneNumbers.GetCount() + person.biographies.GetCount() + person.organizations.GetCount() +
                    person.relations.GetCount());
}

// Each row makes one contact and compares the whole JSON text, so the order of entries within a
// list counts as much as their values. That order belongs to the translator and need not follow
// the order in which a row sets its properties.
const FieldCase kFieldCases[] = {
    {"given name only", [](const Tags&) { return std::vector<Prop>{{PR_GIVEN_NAME_W, u"Ann"}}; },
     R"({"names":[{"givenName":"Ann"}]})"},
    {"file-as only",
     [](const Tags& t) { return std::vector<Prop>{{t.PR_CONTACT_FILE_UNDER, u"Smith, Ann"}}; }, "", OneBlankName},
    {"blank texts are no values",
     [](const Tags& t) {
       // An empty file-as text creates no name at all, whereas the non-empty one in the row above
       // creates a name with no parts.
       return std::vector<Prop>{{t.PR_CONTACT_FILE_UNDER, u""}, {PR_POSTAL_ADDRESS_W, u""}, {PR_ACCOUNT_W, u""}};
     },
     "", NothingAtAll},
    {"display name only", [](const Tags&) { return std::vector<Prop>{{PR_DISPLAY_NAME_W, u"Ann Smith"}}; },
     R"({"names":[{"unstructuredName":"Ann Smith"}]})"},
    {"display name beside a part",
     [](const Tags&) { return std::vector<Prop>{{PR_DISPLAY_NAME_W, u"Ann Smith"}, {PR_SURNAME_W, u"Smith"}}; },
     R"({"names":[{"familyName":"Smith"}]})"},
    {"gender 0", [](const Tags&) { return std::vector<Prop>{{PR_GENDER, short{0}}}; },
     R"({"genders":[{"value":"undefined"}]})"},
    {"gender 1", [](const Tags&) { return std::vector<Prop>{{PR_GENDER, short{1}}}; },
     R"({"genders":[{"value":"female"}]})"},
    {"gender 2", [](const Tags&) { return std::vector<Prop>{{PR_GENDER, short{2}}}; },
     R"({"genders":[{"value":"male"}]})"},
    {"gender 5", [](const Tags&) { return std::vector<Prop>{{PR_GENDER, short{5}}}; },
     R"({"genders":[{"value":"undefined"}]})"},
    // A stored date is a midnight: the nearest one counts.
    {"birthday late in the UTC day",
     [](const Tags&) { return std::vector<Prop>{{PR_BIRTHDAY, std::string("1990-05-04T22:00:00Z")}}; },
     R"({"birthdays":[{"date":{"year":1990,"month":5,"day":5}}]})"},
    {"birthday early in the UTC day",
     [](const Tags&) { return std::vector<Prop>{{PR_BIRTHDAY, std::string("1990-05-04T05:00:00Z")}}; },
     R"({"birthdays":[{"date":{"year":1990,"month":5,"day":4}}]})"},
    {"wedding anniversary",
     [](const Tags&) { return std::vector<Prop>{{PR_WEDDING_ANNIVERSARY, std::string("2001-12-31T00:00:00Z")}}; },
     R"({"events":[{"date":{"year":2001,"month":12,"day":31},"type":"anniversary"}]})"},
    {"home city only", [](const Tags&) { return std::vector<Prop>{{PR_HOME_ADDRESS_CITY_W, u"Perth"}}; },
     R"({"addresses":[{"type":"home","city":"Perth"}]})"},
    {"primary and mobile",
     [](const Tags&) {
       // The mobile number comes out first although it is set second. The primary number becomes
       // "main" and is the one that carries metadata, with sourcePrimary true.
       return std::vector<Prop>{{PR_PRIMARY_TELEPHONE_NUMBER_W, u"111"}, {PR_MOBILE_TELEPHONE_NUMBER_W, u"222"}};
     },
     R"({"phoneNumbers":[{"value":"222","type":"mobile"},)"
     R"({"metadata":{"primary":false,"sourcePrimary":true,"verified":false},"value":"111","type":"main"}]})"},
    {"four phones",
     [](const Tags&) {
       // The values are numbered in the order they are set, and the expected order is p1, p4, p3,
       // p2: the second business number stands ahead of the first, and the fax comes last.
       return std::vector<Prop>{{PR_ASSISTANT_TELEPHONE_NUMBER_W, u"p1"}, {PR_BUSINESS_FAX_NUMBER_W, u"p2"},
                                {PR_BUSINESS_TELEPHONE_NUMBER_W, u"p3"}, {PR_BUSINESS2_TELEPHONE_NUMBER_W, u"p4"}};
     },
     R"({"phoneNumbers":[{"value":"p1","type":"other"},{"value":"p4","type":"work"},)"
     R"({"value":"p3","type":"work"},{"value":"p2","type":"workFax"}]})"},
    {"relations",
     [](const Tags&) {
       // The children are split up: c1 opens the list, then come manager, referredBy, spouse and
       // assistant, and only after them c2 and c3.
       return std::vector<Prop>{{PR_CHILDRENS_NAMES_W, std::vector<std::u16string>{u"c1", u"c2", u"c3"}},
                                {PR_ASSISTANT_W, u"assistant"},
                                {PR_MANAGER_NAME_W, u"manager"},
                                {PR_REFERRED_BY_NAME_W, u"referredBy"},
                                {PR_SPOUSE_NAME_W, u"spouse"}};
     },
     R"({"relations":[{"person":"c1","type":"child"},{"person":"manager","type":"manager"},)"
     R"({"person":"referredBy","type":"referredBy"},{"person":"spouse","type":"spouse"},)"
     R"({"person":"assistant","type":"assistant"},{"person":"c2","type":"child"},{"person":"c3","type":"child"}]})"},
    {"postal choice 2 leaves out the business set",
     [](const Tags& t) {
       // All four address sets have a city, but with choice 2 the business city "b" is missing
       // from the result; w, h and o remain. LONG is spelled out so that the variant holds the
       // number as its LONG alternative.
       return std::vector<Prop>{{t.PR_CONTACT_POSTAL_ADDRESS_ID, LONG{2}},
                                {t.PR_CONTACT_WORK_ADDRESS_CITY, u"w"},
                                {PR_HOME_ADDRESS_CITY_W, u"h"},
                                {PR_OTHER_ADDRESS_CITY_W, u"o"},
                                {PR_BUSINESS_ADDRESS_CITY_W, u"b"}};
     },
     R"({"addresses":[{"type":"work","city":"w"},{"type":"home","city":"h"},{"type":"other","city":"o"}]})"},
    {"no postal choice takes all four",
     [](const Tags& t) {
       // The same four cities without the choice property: "b" now appears, last in the list and
       // typed "other" like "o", so the person has two addresses of that type.
       return std::vector<Prop>{{t.PR_CONTACT_WORK_ADDRESS_CITY, u"w"},
                                {PR_HOME_ADDRESS_CITY_W, u"h"},
                                {PR_OTHER_ADDRESS_CITY_W, u"o"},
                                {PR_BUSINESS_ADDRESS_CITY_W, u"b"}};
     },
     R"({"addresses":[{"type":"work","city":"w"},{"type":"home","city":"h"},{"type":"other","city":"o"},)"
     R"({"type":"other","city":"b"}]})"},
    {"e-mail slot",
     [](const Tags& t) {
       // The expected text of this row contains a closing parenthesis followed by a quote, which
       // would end a plain raw string early; the j delimiter prevents that.
       return std::vector<Prop>{{t.PR_CONTACT_EMAIL1_DISPLAY_NAME, u"Ann (ann@example.test)"},
                                {t.PR_CONTACT_EMAIL1_ADDRESS_TYPE, u"SMTP"},
                                {t.PR_CONTACT_EMAIL1_EMAIL_ADDRESS, u"ann@example.test"}};
     },
     R"j({"emailAddresses":[{"value":"ann@example.test","type":"SMTP","displayName":"Ann (ann@example.test)"}]})j"},
    {"fax slot gives no e-mail",
     [](const Tags& t) {
       // The slot is filled like an e-mail slot but its address type is FAX, so it adds nothing to
       // emailAddresses. The one phone number expected is the value of PR_BUSINESS_FAX_NUMBER_W,
       // without the "Ann@" that the slot's address has in front.
       return std::vector<Prop>{{t.PR_CONTACT_FAX1_DISPLAY_NAME, u"Ann - Business Fax"},
                                {t.PR_CONTACT_FAX1_ADDRESS_TYPE, u"FAX"},
                                {t.PR_CONTACT_FAX1_EMAIL_ADDRESS, u"Ann@+61 8 9000 0000"},
                                {PR_BUSINESS_FAX_NUMBER_W, u"+61 8 9000 0000"}};
     },
     R"({"phoneNumbers":[{"value":"+61 8 9000 0000","type":"workFax"}]})"},
    {"Exchange slot sends its SMTP form",
     [](const Tags& t) {
       return std::vector<Prop>{{t.PR_CONTACT_EMAIL2_DISPLAY_NAME, u"Bob"},
                                {t.PR_CONTACT_EMAIL2_ADDRESS_TYPE, u"EX"},
                                {t.PR_CONTACT_EMAIL2_EMAIL_ADDRESS, u"/o=Org/ou=Site/cn=Recipients/cn=bob"},
                                {t.PR_CONTACT_EMAIL2_ORIGINAL_DISPLAY_NAME, u"bob@example.test"}};
     },
     R"({"emailAddresses":[{"value":"bob@example.test","type":"SMTP","displayName":"Bob"}]})"},
    {"Exchange slot without an SMTP form is left out",
     [](const Tags& t) {
       // Here the original display name is "Bob Jones", which is no address, so the slot is
       // dropped as a whole and not sent with its directory path.
       return std::vector<Prop>{{t.PR_CONTACT_EMAIL1_ADDRESS_TYPE, u"EX"},
                                {t.PR_CONTACT_EMAIL1_EMAIL_ADDRESS, u"/o=Org/ou=Site/cn=Recipients/cn=bob"},
                                {t.PR_CONTACT_EMAIL1_ORIGINAL_DISPLAY_NAME, u"Bob Jones"}};
     },
     "", NothingAtAll},
    {"organization",
     [](const Tags&) {
       // The profession is used twice: as an occupation of its own and as the jobDescription of
       // the organization.
       return std::vector<Prop>{{PR_COMPANY_NAME_W, u"Adaptaz"}, {PR_TITLE_W, u"Engineer"}, {PR_PROFESSION_W, u"Sound"}};
     },
     R"({"occupations":[{"value":"Sound"}],"organizations":[{"current":true,"name":"Adaptaz","title":"Engineer",)"
     R"("jobDescription":"Sound"}]})"},
    {"empty hobbies still give an interest", [](const Tags&) { return std::vector<Prop>{{PR_HOBBIES_W, u""}}; },
     "",
     [](const people::Person& person) {
       // Unlike the blank texts further up, an empty hobbies value still creates an entry. The
       // JSON cannot show it, so the list is checked directly; the count comes first because the
       // next line reads entry 0.
       ASSERT_EQ(1u, person.interests.GetCount());
       EXPECT_EQ(u"", person.interests[0]->value.view());
     }},
    {"keywords, ids and web addresses",
     [](const Tags& t) {
       // Four properties end up in three lists: mileage and user field share miscKeywords and are
       // told apart by their type.
       return std::vector<Prop>{{t.PR_COMMON_MILEAGE, u"12 km"}, {t.PR_CONTACT_USER_FIELD1, u"vip"},
                                {PR_ACCOUNT_W, u"A-7"}, {PR_FTP_SITE_W, u"ftp://files.example.test"}};
     },
     R"({"externalIds":[{"value":"A-7","type":"account"}],)"
     R"("miscKeywords":[{"value":"12 km","type":"OUTLOOK_MILEAGE"},{"value":"vip","type":"OUTLOOK_USER"}],)"
     R"("urls":[{"value":"ftp://files.example.test","type":"ftp"}]})"},
    {"nothing mapped", [](const Tags&) { return std::vector<Prop>{}; }, "", NothingAtAll},
};

class PersonTranslationTest : public ContactStoreTest {
 protected:
  // The contact translated; the translator's answer and the person's JSON.
  HRESULT Translate(IMessage* item, std::string* json, RefPtr<MemoryStream>* photo = nullptr,
                    const std::function<void(const people::Person&)>& check = nullptr) {
    people::Person person;
    // Filled by CreateInstance and handed to the OwnedPtr below at once, so the translator is
    // freed whichever later step fails.
    OutlookToPerson* raw = nullptr;
    HRESULT hr = OutlookToPerson::CreateInstance(tags_.get(), &person, &raw);
    OwnedPtr<OutlookToPerson> translator(raw);
    // Each step runs only if the one before it succeeded, so the result returned is that of the
    // first failure.
    if (SUCCEEDED(hr)) hr = translator->TranslateAll(item);
    // The picture is asked for only when the caller passes a place for it; otherwise the result is
    // that of TranslateAll.
    if (SUCCEEDED(hr) && photo != nullptr) hr = translator->GetPhoto(photo->Receive());
    *json = PersonJson(person);
    // Like the JSON, this is done even after a failure, on whatever the person holds by then.
    if (check) check(person);
    return hr;
  }
};

// Runs every row of kFieldCases against the same store and folder, with a new contact for each.
// The birthday rows depend on the zone: in UTC, 22:00 on 4 May is two hours before the next
// midnight and gives day 5, while 05:00 is five hours after the last one and gives day 4.
TEST_F(PersonTranslationTest, FieldTable) {
  // Dates are read in the machine's zone: UTC here.
  SetMachineTimeZoneForTesting("Etc/UTC");
  for (const FieldCase& field : kFieldCases) {
    // Names the row in each failure message, since all rows share the same check lines.
    SCOPED_TRACE(field.name);
    RefPtr<IMessage> item = NewContact(folder_.get(), field.props(*tags_));
    std::string json;
    RefPtr<MemoryStream> photo;
    EXPECT_EQ(S_OK, Translate(item.get(), &json, &photo, field.check));
    EXPECT_EQ(field.json, json);
    // No row sets the picture flag, so GetPhoto has to succeed and still leave the stream null.
    EXPECT_FALSE(photo);
  }
  // The zone must not stay set for later tests. The loop uses only EXPECT checks, and an ASSERT
  // within a row's check leaves just that check, so a failing row does not skip this line.
  SetMachineTimeZoneForTesting(nullptr);
}

// Outlook keeps a birthday as the owner's local midnight in UTC: the person's
// date is that local day, by the zone's rules of that year, east and west of
// UTC alike.
TEST_F(PersonTranslationTest, BirthdaysAreTheOwnersLocalDates) {
  struct Case {
    const char* zone;
    const char* stored;
    const char* json;
  };
  // Each stored time is a local midnight. Berlin is two hours ahead in May, so 22:00 on the 3rd is
  // 00:00 on the 4th; Tokyo is nine ahead, so 15:00 on the 9th is the start of the 10th. Moscow
  // was four ahead in 2012, which turns 20:00 on 1 March into 2 March. New York was still on
  // winter time on 20 March 2006, five hours behind, so 05:00 is midnight of that same day.
  const Case cases[] = {
      {"Europe/Berlin", "1990-05-03T22:00:00Z", R"({"birthdays":[{"date":{"year":1990,"month":5,"day":4}}]})"},
      {"Asia/Tokyo", "1985-01-09T15:00:00Z", R"({"birthdays":[{"date":{"year":1985,"month":1,"day":10}}]})"},
      {"Europe/Moscow", "2012-03-01T20:00:00Z", R"({"birthdays":[{"date":{"year":2012,"month":3,"day":2}}]})"},
      {"America/New_York", "2006-03-20T05:00:00Z", R"({"birthdays":[{"date":{"year":2006,"month":3,"day":20}}]})"},
      {"Etc/UTC", "1990-05-04T00:00:00Z", R"({"birthdays":[{"date":{"year":1990,"month":5,"day":4}}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Has to come before Translate, which reads the date in this zone. The stored value itself is
    // written as UTC and does not depend on it.
    SetMachineTimeZoneForTesting(c.zone);
    RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_BIRTHDAY, std::string(c.stored)}});
    std::string json;
    EXPECT_EQ(S_OK, Translate(item.get(), &json));
    EXPECT_EQ(c.json, json);
  }
  SetMachineTimeZoneForTesting(nullptr);
}

TEST_F(PersonTranslationTest, MissingArguments) {
  people::Person person;
  // A non-null start value that is never dereferenced: the null check after the first call then
  // proves that CreateInstance clears its output even when it refuses its arguments.
  OutlookToPerson* translator = reinterpret_cast<OutlookToPerson*>(1);
  EXPECT_EQ(E_INVALIDARG, OutlookToPerson::CreateInstance(tags_.get(), nullptr, &translator));
  EXPECT_EQ(nullptr, translator);
  EXPECT_EQ(E_INVALIDARG, OutlookToPerson::CreateInstance(nullptr, &person, &translator));
  EXPECT_EQ(E_INVALIDARG, OutlookToPerson::CreateInstance(tags_.get(), &person, nullptr));
  // ASSERT, because the calls below go through the translator and cannot run without one.
  ASSERT_EQ(S_OK, OutlookToPerson::CreateInstance(tags_.get(), &person, &translator));
  // Declared after person, so it is destroyed first and the translator does not outlive the person
  // it was created with.
  OwnedPtr<OutlookToPerson> held(translator);
  EXPECT_EQ(E_INVALIDARG, held->TranslateAll(nullptr));
  EXPECT_EQ(E_INVALIDARG, held->GetPhoto(nullptr));

  namespace helpers = people::translator_helpers;
  // The same trick as above, to show that TranslateName also sets its output to null on failure.
  people::Name* name = reinterpret_cast<people::Name*>(1);
  // The folder only fills the second argument with something non-null; the missing tags are what
  // the call has to refuse.
  EXPECT_EQ(E_INVALIDARG, helpers::TranslateName(nullptr, folder_.get(), &name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(E_INVALIDARG, helpers::TranslateName(tags_.get(), nullptr, &name));
  OwnedPtrArray<people::PhoneNumber> numbers;
  EXPECT_EQ(E_INVALIDARG, helpers::TranslatePhoneNumbers(nullptr, &numbers));
  EXPECT_EQ(E_INVALIDARG, helpers::TranslateAddress(nullptr, u"home", folder_.get(), nullptr));
}

// A property read that succeeds but returns fewer values than tags has to fail the whole contact
// with E_FAIL, not give a person with fields left out.
TEST_F(PersonTranslationTest, ShortGroupReadFailsTheContact) {
  RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_GIVEN_NAME_W, u"Ann"}});
  // The wrapper passes for the item, and its replaced get_props forwards to the real one before
  // changing the answer.
  RefPtr<mapiprops::MessageDecorator> short_read = mapiprops::MessageDecorator::Wrap(item.get());
  // One value fewer than asked for.
  short_read->get_props = [&item](const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values) {
    const HRESULT hr = item->GetProps(tags, flags, count, values);
    // Only the count is lowered while the result stays a success, so a read of five tags reports
    // four values. Reads that return a single value are left alone.
    if (SUCCEEDED(hr) && *count > 1) --*count;
    return hr;
  };
  std::string json;
  EXPECT_EQ(E_FAIL, Translate(short_read.get(), &json));
}

TEST_F(PersonTranslationTest, PhotoIsTheFirstFlaggedAttachmentOpenedReadOnly) {
  // The flag is what makes the translator look for a picture; the next test covers a photo without
  // it.
  RefPtr<IMessage> item = NewContact(folder_.get(), {{tags_->PR_CONTACT_HAS_PICTURE, true}});
  // Comes first but is not marked as a photo, so taking simply the first attachment would give the
  // wrong bytes.
  AddPhotoAttachment(item.get(), "not a photo", false);
  AddPhotoAttachment(item.get(), "first photo", true);
  AddPhotoAttachment(item.get(), "second photo", true);
  // Saved again because the attachments were added after NewContact had saved the message.
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));

  std::string json;
  RefPtr<MemoryStream> photo;
  // The picture travels only through the stream: NothingAtAll and the empty JSON show that it
  // leaves no trace in the person.
  ASSERT_EQ(S_OK, Translate(item.get(), &json, &photo, NothingAtAll));
  EXPECT_EQ("", json);
  ASSERT_TRUE(photo);
  EXPECT_EQ("first photo", BytesOf(photo.get()));
  // The stream is handed over at its start, so a reader gets the whole picture without seeking.
  EXPECT_EQ(0u, photo->GetPosition());
  // Nothing written to the picture can reach the item.
  EXPECT_TRUE(FAILED(photo->Write("x", 1, nullptr)) || FAILED(photo->Commit(0)));
  // Translating the item once more after the write attempt shows that the stored picture is
  // unchanged.
  RefPtr<MemoryStream> again;
  ASSERT_EQ(S_OK, Translate(item.get(), &json, &again));
  EXPECT_EQ("first photo", BytesOf(again.get()));

  // A picture that cannot be opened fails the contact's translation.
  RefPtr<mapiprops::MessageDecorator> failing = mapiprops::MessageDecorator::Wrap(item.get());
  // Ignores the attachment number, so every open through this wrapper fails. The error has to come
  // back as it is, not turned into a general failure or a contact without a picture.
  failing->open_attach_failure = [](ULONG) { return MAPI_E_CORRUPT_DATA; };
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, Translate(failing.get(), &json, &again));
}

// Covers both mismatches: a flag without a photo attachment, and a photo attachment without the
// flag. Neither gives a picture and neither is an error.
TEST_F(PersonTranslationTest, PictureFlagWithoutPhotoAttachment) {
  // The given name makes the JSON non-empty, which shows that the rest of the contact is still
  // translated when the photo is not found.
  RefPtr<IMessage> flagged = NewContact(folder_.get(), {{tags_->PR_CONTACT_HAS_PICTURE, true}, {PR_GIVEN_NAME_W, u"A"}});
  AddPhotoAttachment(flagged.get(), "plain", false);
  ASSERT_EQ(S_OK, flagged->SaveChanges(KEEP_OPEN_READWRITE));
  RefPtr<IMessage> unflagged = NewContact(folder_.get(), {{tags_->PR_CONTACT_HAS_PICTURE, false}});
  AddPhotoAttachment(unflagged.get(), "photo", true);
  ASSERT_EQ(S_OK, unflagged->SaveChanges(KEEP_OPEN_READWRITE));

  std::string json;
  RefPtr<MemoryStream> photo;
  EXPECT_EQ(S_OK, Translate(flagged.get(), &json, &photo));
  EXPECT_EQ(R"({"names":[{"givenName":"A"}]})", json);
  EXPECT_FALSE(photo);
  // The missing photo is reported in the trace, exactly once. This is checked before the unflagged
  // contact is translated, so the line can only come from the flagged one.
  EXPECT_EQ(1u, trace_.LinesWith("Can't find photo attachment, row_set").size());
  EXPECT_EQ(S_OK, Translate(unflagged.get(), &json, &photo));
  EXPECT_FALSE(photo);

  // Starts as true so that the check below proves the function writes false itself.
  bool found = true;
  ULONG number = 7;
  // S_FALSE is a success code, so callers that test only for failure do not notice it; it is
  // compared exactly here because found is what tells them that there is no photo.
  EXPECT_EQ(S_FALSE, TryFindPhotoAttach(unflagged.get(), tags_->PR_CONTACT_HAS_PICTURE, &found, &number));
  EXPECT_FALSE(found);
  EXPECT_EQ(E_INVALIDARG, TryFindPhotoAttach(nullptr, tags_->PR_CONTACT_HAS_PICTURE, &found, &number));
}

}  // namespace
}  // namespace peoplesync
