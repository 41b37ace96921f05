// Outlook contacts translated into feed entries: the Part's cases in one
// table, each checked on the entry and on the item, which must not change.
#include <functional>
#include <string>

#include "contacttranslate/contact_translate_support.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/wide_text.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/outlook_to_vcontact.h"

namespace contacttranslate {
namespace {

namespace ct = contact_tags;
using T = ContactNamedPropTags;

// Upload wraps the translation in two dumps of the item, so a case that uses it also proves that
// translating only reads. The stores behind folder_ and tags_ come from the base class.
class UploadTest : public peoplesync::ContactStoreTest {
 protected:
  ULONG Tag(ULONG T::*member) const { return (*tags_).*member; }

  // Translates the item; the item's properties must stay as they were.
  OwnedPtr<OutlookToVContact> Upload(IMessage* item, bool new_contact, const char16_t* path = u"") {
    const std::string before = Dump(item);
    DynamicArray<const char16_t*> groups;
    OutlookToVContact* made = nullptr;
    // The test goes on after a failure here, so the result can be null and the caller has to check
    // it before use.
    EXPECT_EQ(S_OK, OutlookToVContact::Translate(item, &groups, path, new_contact, tags_.get(), &made));
    EXPECT_EQ(before, Dump(item));
    return OwnedPtr<OutlookToVContact>(made);
  }
  std::vector<std::string> Emails(VContact* entry) {
    std::vector<std::string> list;
    for (const VDataEmail* email : entry->emails) {
      list.push_back(U8(email->address.get()) + " " + U8(email->rel.get()) + (email->is_primary ? " primary" : ""));
    }
    return list;
  }
};

// The properties and the check are functions of the tags because the tags of named properties are
// known only once the store is open. The loop in PartCases calls props to create the item and
// check after the upload.
struct UploadCase {
  const char* name;
  bool new_contact;
  std::function<std::vector<Prop>(const ContactNamedPropTags&)> props;
  std::function<void(OutlookToVContact*, const ContactNamedPropTags&)> check;
  // An empty body means that none is written to the item.
  std::u16string body;
  bool attachment = false;
};

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST_F(UploadTest, PartCases) {
  const std::string other = Rel("#other");
  // The emoji takes two UTF-16 units, the 32040th and the 32041st. A cut after 32040 units would
  // therefore keep half of it, which is the case the body test needs.
  const std::u16string long_body = Repeat(u'x', 32039) + u"\U0001F600" + u"tail";
  const UploadCase cases[] = {
      {"slot 1 empty, slot 2 filled", false,
       [](const T& t) {
         // Only slot 2 has values, so the entry's single address does not stand at the position of
         // its slot.
         return std::vector<Prop>{{t.PR_CONTACT_EMAIL2_ORIGINAL_DISPLAY_NAME, std::u16string(u"b@example.test")},
                                  {t.PR_CONTACT_EMAIL2_EMAIL_ADDRESS, std::u16string(u"b@example.test")},
                                  {t.PR_CONTACT_EMAIL2_DISPLAY_NAME, std::u16string(u"Bee")},
                                  {t.PR_CONTACT_EMAIL2_ADDRESS_TYPE, std::u16string(u"SMTP")}};
       },
       [&](OutlookToVContact* tr, const T&) {
         // The contact is not new, so its only address is not made primary; compare the new
         // contact below.
         EXPECT_EQ(std::vector<std::string>{"b@example.test " + other}, Emails(tr->Entry()));
         const VContactExtendedPropertyForMorva* kept = tr->Entry()->extended_property.get();
         ASSERT_NE(nullptr, kept);
         bool hole = false;
         // Slots count from 0 here. The empty slot 1 is recorded as a hole, since the list of
         // addresses alone would not show that the first address belongs to slot 2.
         EXPECT_EQ(S_OK, kept->IsEmailHolePresent(0, &hole));
         EXPECT_TRUE(hole);
         const char16_t* text = nullptr;
         // The display name is looked up by slot, 1 for slot 2, although the address is the first
         // in the entry.
         EXPECT_EQ(S_OK, kept->TryGetEmailDisplayName(1, &text));
         EXPECT_EQ("Bee", U8(text));
         EXPECT_EQ(S_FALSE, kept->TryGetEmailDisplayName(0, &text));
       },
       u"", false},
      {"address without original display name", false,
       [](const T& t) {
         // Neither slot has an original display name; they differ in the address type, and that
         // decides which of them is sent.
         return std::vector<Prop>{{t.PR_CONTACT_EMAIL1_EMAIL_ADDRESS, std::u16string(u"a@example.test")},
                                  {t.PR_CONTACT_EMAIL1_ADDRESS_TYPE, std::u16string(u"SMTP")},
                                  {t.PR_CONTACT_EMAIL2_EMAIL_ADDRESS, std::u16string(u"/o=Org/cn=b")},
                                  {t.PR_CONTACT_EMAIL2_ADDRESS_TYPE, std::u16string(u"EX")}};
       },
       [&](OutlookToVContact* tr, const T&) {
         // The internet slot keeps its address; the directory slot keeps the Part's rule.
         EXPECT_EQ(std::vector<std::string>{"a@example.test " + other}, Emails(tr->Entry()));
       },
       u"", false},
      {"new contact with slots 2 and 3", true,
       [](const T& t) {
         return std::vector<Prop>{{t.PR_CONTACT_EMAIL2_ORIGINAL_DISPLAY_NAME, std::u16string(u"b@example.test")},
                                  {t.PR_CONTACT_EMAIL3_ORIGINAL_DISPLAY_NAME, std::u16string(u"c@example.test")}};
       },
       [&](OutlookToVContact* tr, const T&) {
         // With a new contact the first filled slot becomes primary, here slot 2, and the later
         // one does not.
         EXPECT_EQ((std::vector<std::string>{"b@example.test " + other + " primary", "c@example.test " + other}),
                   Emails(tr->Entry()));
       },
       u"", false},
      {"kept rel only while unchanged", false,
       [](const T& t) {
         // The kept address decides whether the kept rel and primary mark still hold. Slot 1
         // differs from it in case only and counts as unchanged; slot 2 has a new address, so its
         // "work" rel and its mark are dropped.
         return std::vector<Prop>{{t.PR_CONTACT_EMAIL1_ORIGINAL_DISPLAY_NAME, std::u16string(u"A@Example.test")},
                                  {t.PR_MORVA_CONTACT_EMAIL1_ADDRESS, std::u16string(u"a@example.test")},
                                  {t.PR_MORVA_CONTACT_EMAIL1_TYPE, std::u16string(u"http://k#home")},
                                  {t.PR_MORVA_CONTACT_EMAIL1_IS_PRIMARY, true},
                                  {t.PR_CONTACT_EMAIL2_ORIGINAL_DISPLAY_NAME, std::u16string(u"new@example.test")},
                                  {t.PR_MORVA_CONTACT_EMAIL2_ADDRESS, std::u16string(u"old@example.test")},
                                  {t.PR_MORVA_CONTACT_EMAIL2_TYPE, std::u16string(u"http://k#work")},
                                  {t.PR_MORVA_CONTACT_EMAIL2_IS_PRIMARY, true}};
       },
       [&](OutlookToVContact* tr, const T&) {
         EXPECT_EQ((std::vector<std::string>{"A@Example.test http://k#home primary", "new@example.test " + other}),
                   Emails(tr->Entry()));
       },
       u"", false},
      {"name parts equal to the split of the kept name", false,
       [](const T& t) {
         // The name parts repeat what the splitter makes of the kept name, with "dr." in another
         // case than "Dr." to show that case does not count.
         return std::vector<Prop>{{PR_DISPLAY_NAME_W, std::u16string(u"Dr. John Smith Jr.")},
                                  {t.PR_MORVA_CONTACT_UNSTRUCTURED_NAME, std::u16string(u"Dr. John Smith Jr.")},
                                  {ct::PR_DISPLAY_NAME_PREFIX_W, std::u16string(u"dr.")},
                                  {ct::PR_GIVEN_NAME_W, std::u16string(u"John")},
                                  {ct::PR_SURNAME_W, std::u16string(u"Smith")},
                                  {ct::PR_GENERATION_W, std::u16string(u"Jr.")},
                                  {ct::PR_NICKNAME_W, std::u16string(u"Johnny")}};
       },
       [&](OutlookToVContact* tr, const T&) {
         const VDataName* name = tr->Entry()->name.get();
         ASSERT_NE(nullptr, name);
         EXPECT_EQ("Dr. John Smith Jr.", U8(name->fullName->text.get()));
         // Parts that say no more than the kept name are left out, and the full name is sent
         // alone.
         EXPECT_FALSE(name->givenName || name->familyName || name->namePrefix || name->nameSuffix ||
                      name->additionalName);
         EXPECT_EQ("Johnny", U8(tr->Entry()->nickname->text.get()));
       },
       u"", false},
      {"postal address id 2", false,
       [](const T& t) {
         // Work, home and other address each have a city, and the three are sent whichever one the
         // id selects. The plain locality repeats the work city and must not add a fourth.
         return std::vector<Prop>{{t.PR_CONTACT_POSTAL_ADDRESS_ID, LONG{2}},
                                  {t.PR_CONTACT_WORK_ADDRESS_CITY, std::u16string(u"Worktown")},
                                  {ct::PR_HOME_ADDRESS_CITY_W, std::u16string(u"Hometown")},
                                  {ct::PR_OTHER_ADDRESS_CITY_W, std::u16string(u"Elsewhere")},
                                  {contact_tags::PR_LOCALITY_W, std::u16string(u"Worktown")}};
       },
       [&](OutlookToVContact* tr, const T&) { EXPECT_EQ(3u, tr->Entry()->postal_addresses.GetCount()); },
       u"", false},
      {"sensitivity 0", false, [](const T&) { return std::vector<Prop>{{ct::PR_SENSITIVITY, LONG{0}}}; },
       [&](OutlookToVContact* tr, const T&) {
         // The value 0 is sent as an element of its own, not treated as if the property were
         // missing.
         ASSERT_TRUE(tr->Entry()->sensitivity);
         EXPECT_EQ("personal", U8(tr->Entry()->sensitivity->text.get()));
       },
       u"", false},
      {"long body with an attachment", false, [](const T&) { return std::vector<Prop>{}; },
       [&](OutlookToVContact* tr, const T&) {
         // The line about attachments comes before the one about the cut, and both stand in front
         // of the text. They take nothing from it: the 32039 letters are still there.
         ASSERT_TRUE(tr->Entry()->content);
         // The cut falls inside the surrogate pair: the high half is left out.
         const std::u16string expected = std::u16string(u"[Attachments could not be synced]\n") +
                                         u"[Note truncated by Vorlix Tessaly Migration]\n" + Repeat(u'x', 32039);
         // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of more than 32000
         // characters.
         EXPECT_TRUE(tr->Entry()->content->text.get() == expected);
         EXPECT_TRUE(tr->IsNotesTruncated());
       },
       long_body, true},
      {"picture attachment without the picture flag", false, [](const T&) { return std::vector<Prop>{}; },
       [&](OutlookToVContact* tr, const T&) {
         // The attachment made in the loop below is a plain text file. Having no picture is no
         // error: the call succeeds and leaves the stream null.
         RefPtr<MemoryStream> photo;
         EXPECT_EQ(S_OK, tr->GetPhoto(photo.Receive()));
         EXPECT_FALSE(photo);
       },
       u"", true},
      {"service address type sent as SMTP", false,
       [](const T& t) {
         // The stored address type is the service's own, and the address itself is an ordinary
         // internet one.
         return std::vector<Prop>{{t.PR_CONTACT_EMAIL1_ORIGINAL_DISPLAY_NAME, std::u16string(u"a@example.test")},
                                  {t.PR_CONTACT_EMAIL1_ADDRESS_TYPE, std::u16string(u"vrlx")}};
       },
       [&](OutlookToVContact* tr, const T&) {
         const char16_t* type = nullptr;
         // The check stops here if the entry has no extended property, because the next line reads
         // through it.
         ASSERT_TRUE(tr->Entry()->extended_property);
         EXPECT_EQ(S_OK, tr->Entry()->extended_property->TryGetEmailAddressType(0, &type));
         EXPECT_EQ("SMTP", U8(type));
       },
       u"", false},
  };
  // A failed ASSERT inside a check ends only that check, and the next case still runs. One in the
  // loop body itself ends the whole test.
  for (const UploadCase& test : cases) {
    SCOPED_TRACE(test.name);
    RefPtr<IMessage> item = NewContact(folder_.get(), test.props(*tags_));
    if (!test.body.empty()) {
      // The body is written and saved before the upload, so it is already part of the first dump
      // that Upload takes.
      peoplesync::SetProps(item.get(), {{PR_BODY_W, test.body}});
      ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    }
    if (test.attachment) {
      // A flagged picture attachment counts as a picture only with the
      // contact's picture flag, and never as a visible attachment; a plain
      // file beside it does.
      ULONG number = 0;
      RefPtr<IAttach> attach;
      ASSERT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, attach.Receive()));
      peoplesync::SetProps(attach.get(), {{PR_DISPLAY_NAME_W, std::u16string(u"notes.txt")}});
      // In MAPI an attachment becomes part of the message only when both are saved, the attachment
      // first and then the item.
      ASSERT_EQ(S_OK, attach->SaveChanges(0));
      ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    }
    OwnedPtr<OutlookToVContact> translator = Upload(item.get(), test.new_contact);
    ASSERT_TRUE(translator);
    test.check(translator.get(), *tags_);
  }
}

// Each call has one bad argument and is otherwise valid, so the error can come only from that
// argument.
TEST_F(UploadTest, BadArgumentsLeaveTheItemAlone) {
  RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_DISPLAY_NAME_W, std::u16string(u"Ann")}});
  const std::string before = Dump(item.get());
  DynamicArray<const char16_t*> groups;
  OutlookToVContact* made = nullptr;
  EXPECT_EQ(E_INVALIDARG, OutlookToVContact::Translate(nullptr, &groups, u"", false, tags_.get(), &made));
  EXPECT_EQ(E_INVALIDARG, OutlookToVContact::Translate(item.get(), nullptr, u"", false, tags_.get(), &made));
  EXPECT_EQ(E_INVALIDARG, OutlookToVContact::Translate(item.get(), &groups, nullptr, false, tags_.get(), &made));
  EXPECT_EQ(E_INVALIDARG, OutlookToVContact::Translate(item.get(), &groups, u"", false, nullptr, &made));
  EXPECT_EQ(E_INVALIDARG, OutlookToVContact::Translate(item.get(), &groups, u"", false, tags_.get(), nullptr));
  // The four calls that were given this output have left it null, so there is nothing to free.
  EXPECT_EQ(nullptr, made);
  // One comparison after the five calls is enough, because a change made by any of them would
  // still show.
  EXPECT_EQ(before, Dump(item.get()));
}

}  // namespace
}  // namespace contacttranslate
