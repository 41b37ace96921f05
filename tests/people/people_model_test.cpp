// The person record, its field types and the contact-group bodies: what the
// factories write, what the reader accepts and refuses, and the owning
// lists behind the Add operations.
#include <gtest/gtest.h>

#include "people/people_support.h"
#include "vorlix/people/contact_groups_list_response.h"
#include "vorlix/people/contact_groups_members_request.h"
#include "vorlix/people/contact_groups_request.h"
#include "vorlix/people/update_contact_photo_request.h"

namespace {

using people::Person;

TEST(PeopleFields, FactoriesWriteTheirMembers) {
  // The caller gives only the text; the content type is filled in by the factory. The other types
  // in this test follow the same pattern: create, hold, then compare the exact JSON, so a changed
  // default or member order shows up.
  people::Biography* biography = nullptr;
  ASSERT_EQ(S_OK, people::Biography::CreateInstance(u"Met at the fair", &biography));
  OwnedPtr<people::Biography> held_biography(biography);
  EXPECT_EQ(R"({"value":"Met at the fair","contentType":"CONTENT_TYPE_UNSPECIFIED"})", WrittenJson(biography));

  people::FieldMetadata* metadata = nullptr;
  // The factory takes no values, so these three flags are its fixed defaults, with only
  // sourcePrimary true.
  ASSERT_EQ(S_OK, people::FieldMetadata::CreateInstance(&metadata));
  OwnedPtr<people::FieldMetadata> held_metadata(metadata);
  EXPECT_EQ(R"({"primary":false,"sourcePrimary":true,"verified":false})", WrittenJson(metadata));

  people::Date* date = nullptr;
  ASSERT_EQ(S_OK, people::Date::CreateInstance(0, 12, 25, &date));
  OwnedPtr<people::Date> held_date(date);
  EXPECT_EQ(R"({"year":0,"month":12,"day":25})", WrittenJson(date));

  people::Organization* organization = nullptr;
  // The fourth argument is the name and the sixth the department. Null arguments leave no member
  // behind, while "current":true is written without being asked for.
  ASSERT_EQ(S_OK, people::Organization::CreateInstance(nullptr, nullptr, nullptr, u"Acme", nullptr, u"Sales", nullptr,
                                                       nullptr, nullptr, &organization));
  OwnedPtr<people::Organization> held_organization(organization);
  EXPECT_EQ(R"({"current":true,"name":"Acme","department":"Sales"})", WrittenJson(organization));

  people::Nickname* nickname = nullptr;
  ASSERT_EQ(S_OK, people::Nickname::CreateInstance(u"Annie", &nickname));
  OwnedPtr<people::Nickname> held_nickname(nickname);
  EXPECT_EQ(R"({"value":"Annie","type":"DEFAULT"})", WrittenJson(nickname));

  people::CalendarUrl* calendar_url = nullptr;
  // The type "freeBusy" comes from the factory, as "DEFAULT" does for the nickname above.
  ASSERT_EQ(S_OK, people::CalendarUrl::CreateInstance(u"https://cal.test/ann", &calendar_url));
  OwnedPtr<people::CalendarUrl> held_calendar_url(calendar_url);
  EXPECT_EQ(R"({"url":"https://cal.test/ann","type":"freeBusy"})", WrittenJson(calendar_url));

  // A family type: the shared table, texts given as null left out.
  people::Url* url = nullptr;
  ASSERT_EQ(S_OK, people::Url::CreateInstance(u"https://ann.test", nullptr, &url));
  OwnedPtr<people::Url> held_url(url);
  EXPECT_EQ(R"({"value":"https://ann.test"})", WrittenJson(url));
}

TEST(PeopleFields, MiscKeywordNumbers) {
  struct Case {
    int32_t number;
    HRESULT hr;
    const char* written;
  };
  // The cases sit on both edges of the accepted range: 0 and 11 are taken, -1 and 12 are refused.
  for (const Case& c : {Case{0, S_OK, R"({"value":"k","type":"TYPE_UNSPECIFIED"})"},
                        Case{11, S_OK, R"({"value":"k","type":"OTHER"})"}, Case{12, E_INVALIDARG, ""},
                        Case{-1, E_INVALIDARG, ""}}) {
    people::MiscKeyword* keyword = nullptr;
    EXPECT_EQ(c.hr, people::MiscKeyword::CreateInstance(u"k", c.number, &keyword)) << c.number;
    OwnedPtr<people::MiscKeyword> held(keyword);
    // A refused number gives no object, so the writer is called only when there is one; the empty
    // string stands in for the refused cases.
    EXPECT_EQ(c.written, keyword == nullptr ? std::string() : WrittenJson(keyword)) << c.number;
    if (FAILED(c.hr)) {
      EXPECT_EQ(nullptr, keyword);
    }
  }
}

TEST(PeopleFields, PhoneNumberTakesItsMetadata) {
  people::PhoneNumber* phone = nullptr;
  ASSERT_EQ(S_OK, people::PhoneNumber::CreateInstance(u"+1 555", u"mobile", &phone));
  OwnedPtr<people::PhoneNumber> held(phone);
  // An empty holder and a null holder pointer are separate mistakes, and SetMetadata answers both
  // with E_INVALIDARG.
  OwnedPtr<people::FieldMetadata> empty;
  EXPECT_EQ(E_INVALIDARG, phone->SetMetadata(&empty));
  EXPECT_EQ(E_INVALIDARG, phone->SetMetadata(nullptr));
  people::FieldMetadata* metadata = nullptr;
  ASSERT_EQ(S_OK, people::FieldMetadata::CreateInstance(&metadata));
  OwnedPtr<people::FieldMetadata> holder(metadata);
  EXPECT_EQ(S_OK, phone->SetMetadata(&holder));
  // On success the phone number has taken the metadata and the holder is empty, so the two cannot
  // both free it.
  EXPECT_FALSE(holder);
  // The metadata was set last but is written first: the order comes from the type's table, not
  // from the order of the calls.
  EXPECT_EQ(R"({"metadata":{"primary":false,"sourcePrimary":true,"verified":false},"value":"+1 555","type":"mobile"})",
            WrittenJson(phone));
}

// The reply of a created contact, with the source's parts as given.
std::string PersonReply(const std::string& source) {
  // The source text is pasted in unquoted, so it must be a complete JSON object. The nested
  // unknown key comes before the metadata, which means the reader has to skip a whole value
  // correctly to reach the part under test.
  return R"({"resourceName":"people/c1","etag":"%E1","unknownKey":{"a":[1,2]},"metadata":{"sources":[)" + source +
         R"(],"objectType":"PERSON"},"names":[{"givenName":"Ann"}]})";
}

TEST(PeopleReading, SourcesOfAPerson) {
  DateTime not_a_date;
  // The parser itself supplies the expected error code, so the case below checks that the person's
  // reader passes on the date's own failure rather than a general one.
  const HRESULT date_error = not_a_date.SetRFC3339Internal(u"yesterday", false);
  ASSERT_TRUE(FAILED(date_error));
  struct Case {
    const char* source;
    HRESULT hr;
  };
  // An unknown source type fails the whole person with E_FAIL, but a missing type is accepted, and
  // so is a user type such as "NEW".
  for (const Case& c : {
           Case{R"({"type":"CONTACT","id":"1","updateTime":"2024-03-04T05:06:07.000Z"})", S_OK},
           Case{R"({"type":"ACCOUNT","id":"1"})", S_OK},
           Case{R"({"type":"ROBOT","id":"1"})", E_FAIL},
           Case{R"({"type":"CONTACT","updateTime":"yesterday"})", date_error},
           Case{R"({"id":"no type"})", S_OK},
           Case{R"({"type":"PROFILE","profileMetadata":{"objectType":"PERSON","userTypes":["VORLIX_USER","NEW"]}})",
                S_OK},
       }) {
    OwnedPtr<Person> person;
    EXPECT_EQ(c.hr, ReadJson(PersonReply(c.source), &person)) << c.source;
    // A failed read must leave the holder empty, so no partly read person gets out.
    EXPECT_EQ(SUCCEEDED(c.hr), static_cast<bool>(person)) << c.source;
  }
  OwnedPtr<Person> person;
  ASSERT_EQ(S_OK, ReadJson(PersonReply(R"({"type":"CONTACT","updateTime":"2024-03-04T05:06:07.000Z"})"), &person));
  EXPECT_EQ(u"people/c1", person->resourceName.view());
  ASSERT_EQ(1u, person->metadata->sources.GetCount());
  const people::Source* source = person->metadata->sources[0];
  EXPECT_EQ(4u, source->type->value);
  SYSTEMTIME time{};
  ASSERT_EQ(S_OK, source->update_time.GetSYSTEMTIME(&time));
  EXPECT_EQ(2024, time.wYear);
  EXPECT_EQ(3, time.wMonth);
  EXPECT_EQ(7, time.wSecond);
  EXPECT_EQ(1u, person->metadata->objectType->value);
}

TEST(PeopleReading, NicknameWordsAndWritingBack) {
  struct Case {
    const char* type;
    uint32_t value;
  };
  // The word's number is checked on reading, and its text on writing back. Since the output must
  // equal the input exactly, the writer may not add members that were not read.
  for (const Case& c : {Case{"DEFAULT", 0}, Case{"ALTERNATE_NAME", 1}, Case{"NICK", 2}}) {
    const std::string text = std::string(R"({"nicknames":[{"value":"Annie","type":")") + c.type + R"("}]})";
    OwnedPtr<Person> person;
    ASSERT_EQ(S_OK, ReadJson(text, &person)) << c.type;
    ASSERT_EQ(1u, person->nicknames.GetCount());
    EXPECT_EQ(c.value, person->nicknames[0]->type->value) << c.type;
    EXPECT_EQ(text, WrittenJson(person.get()));
  }
}

TEST(PeopleReading, GroupsAndPages) {
  // All three words give the value 3, even the two that name particular kinds, so code that needs
  // to tell groups apart must use the text. The unreadable updateTime is accepted here, whereas a
  // source's bad updateTime fails the read.
  for (const char* word : {"USER_CONTACT_GROUP", "SYSTEM_CONTACT_GROUP", "ANYTHING"}) {
    OwnedPtr<people::ContactGroup> group;
    ASSERT_EQ(S_OK, ReadJson(std::string(R"({"resourceName":"contactGroups/1","name":"A","groupType":")") + word +
                                 R"(","metadata":{"updateTime":"not a time"}})",
                             &group))
        << word;
    EXPECT_EQ(3u, group->groupType->value) << word;
    EXPECT_EQ(Utf8ToUtf16(word), group->groupType->text.view());
  }
  OwnedPtr<people::ContactGroupsListResponse> page;
  // A reply without groups is a valid page with an empty list and a null token, which a listing
  // can take as its end.
  ASSERT_EQ(S_OK, ReadJson(R"({"totalItems":0})", &page));
  EXPECT_EQ(0u, page->contactGroups.GetCount());
  EXPECT_TRUE(page->nextPageToken.IsNull());
  // The same holder is read into again, and the result must show only the second reply: two groups
  // and the token "t".
  ASSERT_EQ(S_OK, ReadJson(R"({"contactGroups":[{"name":"A","clientData":[{"key":"k","value":"v"}]},{"name":"B"}],)"
                           R"("nextPageToken":"t","extra":true})",
                           &page));
  EXPECT_EQ(2u, page->contactGroups.GetCount());
  EXPECT_EQ(u"t", page->nextPageToken.view());
}

TEST(PeopleLists, AddRules) {
  Person person;
  OwnedPtr<people::Name> empty;
  EXPECT_EQ(E_INVALIDARG, person.AddName(&empty));
  EXPECT_EQ(E_INVALIDARG, person.AddName(nullptr));

  // 33 names: the list grows from 32 to 64 slots and keeps their order.
  for (int i = 0; i < 33; ++i) {
    people::Name* name = nullptr;
    // The converted string is a temporary that ends with this statement, yet the names are read
    // back after the loop, so the created object must keep its own text.
    ASSERT_EQ(S_OK, people::Name::CreateInstance(nullptr, nullptr, Utf8ToUtf16(std::to_string(i)).c_str(), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, &name));
    OwnedPtr<people::Name> holder(name);
    ASSERT_EQ(S_OK, person.AddName(&holder));
    EXPECT_FALSE(holder);
    // The first Add already gives 32 slots. The capacity stays there up to i = 31, and the add at
    // i = 32, the 33rd name, doubles it to 64.
    EXPECT_EQ(i < 32 ? 32u : 64u, person.names.GetCapacity()) << i;
  }
  ASSERT_EQ(33u, person.names.GetCount());
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(Utf8ToUtf16(std::to_string(i)), person.names[i]->givenName.view());
  EXPECT_EQ(S_OK, person.ParseAll());

  // A list that is a view of another refuses, and the holder keeps the name.
  Person view;
  // The shallow copy lists the same names without owning them. Adding to it would mix owned and
  // borrowed entries, so AddName fails with E_FAIL, a different code from the E_INVALIDARG for a
  // bad holder.
  ASSERT_EQ(S_OK, view.names.CopyShallow(person.names));
  people::Name* name = nullptr;
  ASSERT_EQ(S_OK,
            people::Name::CreateInstance(u"x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name));
  OwnedPtr<people::Name> holder(name);
  EXPECT_EQ(E_FAIL, view.AddName(&holder));
  EXPECT_EQ(name, holder.get());
  // The refused add changes nothing: the view still counts 33, and the caller remains the owner of
  // the new name.
  EXPECT_EQ(33u, view.names.GetCount());

  // A slot left empty fails the check.
  OwnedPtr<people::Name> taken;
  // ReleaseAt hands the name to the caller and leaves its slot empty instead of closing the gap,
  // which is what ParseAll then reports.
  ASSERT_EQ(S_OK, person.names.ReleaseAt(5, &taken));
  EXPECT_EQ(E_FAIL, person.ParseAll());
}

TEST(PeopleLists, EmptyPersonPassesAndWritesNothing) {
  Person person;
  // An empty person passes the check, but the writer refuses it with E_INVALIDARG. A good ParseAll
  // result therefore does not promise that a body can be built.
  EXPECT_EQ(S_OK, person.ParseAll());
  RefPtr<MemoryStream> stream;
  EXPECT_EQ(E_INVALIDARG, JsonParser::BuildJsonFromObject(&person, stream.Receive()));
}

TEST(PeopleBodies, GroupMembersAndPhoto) {
  people::ContactGroupsRequest* request = nullptr;
  // Both the empty and the null name are refused, and the out pointer stays null, so there is
  // nothing to free.
  EXPECT_EQ(E_INVALIDARG, people::ContactGroupsRequest::CreateInstance(u"", &request));
  EXPECT_EQ(E_INVALIDARG, people::ContactGroupsRequest::CreateInstance(nullptr, &request));
  EXPECT_EQ(nullptr, request);
  ASSERT_EQ(S_OK, people::ContactGroupsRequest::CreateInstance(u"Friends", &request));
  OwnedPtr<people::ContactGroupsRequest> held_request(request);
  EXPECT_EQ(R"({"contactGroup":{"name":"Friends","memberCount":0}})", WrittenJson(request));

  people::ContactGroupsMembersRequest* members = nullptr;
  ASSERT_EQ(S_OK, people::ContactGroupsMembersRequest::CreateInstance(&members));
  OwnedPtr<people::ContactGroupsMembersRequest> held_members(members);
  // The refused empty name leaves no entry: the body below lists only the two names added after
  // it, in the order they were added and not sorted.
  EXPECT_EQ(E_INVALIDARG, members->ResourceNamesToAdd(u""));
  EXPECT_EQ(S_OK, members->ResourceNamesToAdd(u"people/c2"));
  EXPECT_EQ(S_OK, members->ResourceNamesToAdd(u"people/c1"));
  EXPECT_EQ(R"({"resourceNamesToAdd":["people/c2","people/c1"]})", WrittenJson(members));

  people::UpdateContactPhotoRequest* photo = nullptr;
  // The request takes text that is already encoded and writes it unchanged, so turning the photo's
  // bytes into base64url is the caller's task.
  ASSERT_EQ(S_OK, people::UpdateContactPhotoRequest::CreateInstance(u"-__-", &photo));
  OwnedPtr<people::UpdateContactPhotoRequest> held_photo(photo);
  EXPECT_EQ(R"({"photoBytes":"-__-"})", WrittenJson(photo));
}

}  // namespace
