// The contacts of real PST files translated into persons.
#include <algorithm>

#include "peoplesync/peoplesync_support.h"
#include "sync/people/outlook_to_person_translator.h"

namespace peoplesync {
namespace {

using people::translator::OutlookToPerson;

// Runs the translator over whole PST files. TranslateFixture opens the file, replaces the
// fixture's tags with those of that store and lets WalkContacts collect one JSON text per contact,
// going from the root folder down through all subfolders.
class SampleContactsTest : public ContactStoreTest {
 protected:
  // Every contact of the fixture's folders translated, as JSON, in table order.
  std::vector<std::string> TranslateFixture(const std::string& fixture) {
    RefPtr<IMsgStore> pst = OpenPst(fixture);
    EXPECT_TRUE(pst);
    // Returned by hand, since ASSERT cannot be used in a function that returns a value.
    if (!pst) return {};
    // SetUp loaded the tags of the test's own store. Named properties are numbered store by store,
    // so with those tags the translator could read the wrong properties of the PST's contacts.
    tags_.Release();
    cache_.Release();
    LoadTags(pst.get());
    std::vector<std::string> persons;
    WalkContacts(pst.get(), mapiprops::RootOf(pst.get()).get(), &persons);
    return persons;
  }

 private:
  // Adds a folder's own contacts first, in table order, and then those of each subfolder, depth
  // first. The expected lists below rely on that order.
  void WalkContacts(IMsgStore* store, IMAPIFolder* folder, std::vector<std::string>* persons) {
    RefPtr<IMAPITable> contents;
    EXPECT_EQ(S_OK, folder->GetContentsTable(0, contents.Receive()));
    for (const std::string& id : EntryIds(contents.get())) {
      IUnknown* object = nullptr;
      ULONG type = 0;
      // A failure ends the walk of this folder only; the callers go on, and the contacts already
      // collected stay in the list.
      ASSERT_EQ(S_OK, folder->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()),
                                        nullptr, 0, &type, &object));
      // The id comes from a contents table, whose rows are messages, so the object is cast without
      // looking at type.
      RefPtr<IMessage> item(static_cast<IMessage*>(object));
      // rfind with position 0 is a prefix test: "IPM.Contact" and classes derived from it such as
      // "IPM.Contact.Custom" pass. Other items are skipped, and so are those whose class could not
      // be read, as MessageClass then returns an empty text.
      if (MessageClass(item.get()).rfind("IPM.Contact", 0) != 0) continue;
      // A new person for each contact, so no entry carries over from the one before.
      people::Person person;
      OutlookToPerson* raw = nullptr;
      ASSERT_EQ(S_OK, OutlookToPerson::CreateInstance(tags_.get(), &person, &raw));
      OwnedPtr<OutlookToPerson> translator(raw);
      EXPECT_EQ(S_OK, translator->TranslateAll(item.get()));
      persons->push_back(PersonJson(person));
    }
    RefPtr<IMAPITable> children;
    EXPECT_EQ(S_OK, folder->GetHierarchyTable(0, children.Receive()));
    for (const std::string& id : EntryIds(children.get())) {
      RefPtr<IMAPIFolder> child = mapiprops::OpenFolder(folder, id);
      // The same list is passed down, so all levels append to one result.
      WalkContacts(store, child.get(), persons);
    }
  }


  // The class as narrow text, or an empty one if the property cannot be read.
  static std::string MessageClass(IMessage* item) {
    LPSPropValue value = nullptr;
    if (FAILED(mapiprops::Mapi().HrGetOneProp(item, PR_MESSAGE_CLASS_W, &value))) return std::string();
    std::string text;
    // Keeps only the low byte of each unit, which is enough for the ASCII prefix that the caller
    // compares.
    for (const char16_t* c = value->Value.lpszW; *c != 0; ++c) text.push_back(static_cast<char>(*c));
    // The value was allocated by HrGetOneProp and has to be freed here, after its text has been
    // copied.
    mapiprops::Mapi().MAPIFreeBuffer(value);
    return text;
  }
};

// The e-mail, phones, organization, title and address of readpst's vCards of
// the file (readpst shows the numbers doubled as the file stores them), with
// the vCards' N parts as names; the first three have an empty N and only a
// display name, which becomes their unstructured name.
TEST_F(SampleContactsTest, SampleContactsAsReadpstSeesThem) {
  // Part of all six persons. It ends in a comma, so another key has to follow it, and it stands
  // after "addresses" in the persons that have one.
  const std::string kBiography = R"("biographies":[{"contentType":"CONTENT_TYPE_UNSPECIFIED"}],)";
  // The opening of a phone entry for a primary number, left unclosed so that the value and the
  // type "main" can be added. The third and the sixth person use it.
  const std::string kPrimary = R"({"metadata":{"primary":false,"sourcePrimary":true,"verified":false},)";
  const std::vector<std::string> expected = {
      "{" + kBiography +
          R"j("emailAddresses":[{"value":"SebastianWright@dayrep.com","type":"SMTP","displayName":"Sebastian Wright )j"
          R"j((SebastianWright@dayrep.com) (SebastianWright@dayrep.com)"}],"names":[{"unstructuredName":"Sebastian )j"
          R"j(Wright"}]})j",
      "{" + kBiography +
          R"j("emailAddresses":[{"value":"WichertKroos@teleworm.us","type":"SMTP","displayName":"Wichert Kroos )j"
          R"j((WichertKroos@teleworm.us) (WichertKroos@teleworm.us)"}],"names":[{"unstructuredName":"Wichert Kroos"}],)j"
          R"j("organizations":[{"current":true,"name":"Grade A Investment"}]})j",
      "{" + kBiography +
          R"j("emailAddresses":[{"value":"ChristoffervandeMeeberg@teleworm.us","type":"SMTP","displayName":)j"
          R"j("Christoffer van de Meeberg (ChristoffervandeMeeberg@teleworm.us) (ChristoffervandeMeeberg@teleworm.us)"}],)j"
          R"j("names":[{"unstructuredName":"Christoffer van de Meeberg"}],"organizations":[{"current":true,"name":)j"
          R"j("Krauses Sofa Factory"}],"phoneNumbers":[)j" +
          kPrimary + R"j("value":"046-630-4614046-630-4614","type":"main"}]})j",
      R"j({"addresses":[{"formattedValue":"4 Darwinia Loop EIGHTY MILE BEACH WA 6725","type":"work"}],)j" + kBiography +
          R"j("emailAddresses":[{"value":"MargaretJTolle@dayrep.com","type":"SMTP","displayName":"Hisen1988 )j"
          R"j((MargaretJTolle@dayrep.com)"}],"genders":[{"value":"female"}],"names":[{"familyName":"Tolle",)j"
          R"j("givenName":"Margaret","middleName":"J."}],"organizations":[{"current":true,"name":"Adaptaz","title":)j"
          R"j("Recording engineer"}],"phoneNumbers":[{"value":"(08)9080-1183","type":"work"},{"value":)j"
          R"j("(925)599-3355(925)599-3355","type":"mobile"}]})j",
      R"j({"addresses":[{"formattedValue":"Horner Strasse 12 4421 SAASS","type":"work"}],)j" + kBiography +
          R"j("genders":[{"value":"male"}],"names":[{"familyName":"Wilcox","givenName":"Matthew","middleName":"R."}],)j"
          R"j("organizations":[{"current":true,"name":"Briazz","title":"Psychiatric aide"}],"phoneNumbers":[{"value":)j"
          R"j("0650 675 73 300650 675 73 30","type":"work"},{"value":"(661)387-5382(661)387-5382","type":"home"}]})j",
      R"j({"addresses":[{"formattedValue":"Im Astenfeld 59 8580 EDELSCHROTT","type":"work"}],)j" + kBiography +
          R"j("emailAddresses":[{"value":"BerthaABuell@armyspy.com","type":"SMTP","displayName":"Experwas )j"
          R"j((BerthaABuell@armyspy.com)"}],"names":[{"familyName":"Buell","givenName":"Bertha","middleName":"A."}],)j"
          R"j("organizations":[{"current":true,"name":"Awthentikz","title":"Social work assistant"}],"phoneNumbers":[)j" +
          kPrimary + R"j("value":"06605045265","type":"main"}],"urls":[{"value":"B2BTies.com","type":"home"}]})j",
  };
  // Compares the complete lists, so a missing or additional contact, a different folder order or a
  // single changed character fails the test.
  EXPECT_EQ(expected, TranslateFixture("sample-contacts.pst"));
}

// The contact of the distribution-list file: blank fields the file keeps
// give no entries.
TEST_F(SampleContactsTest, DistListContact) {
  // The literals join into one string, so exactly one contact is expected in the file. Its name
  // "contact name 1" appears split into given, middle and family name, and the one location has
  // nothing but its current flag.
  EXPECT_EQ(std::vector<std::string>{R"({"emailAddresses":[{"value":"contact1@rjohnson.id.au","type":"SMTP",)"
                                     R"("displayName":"contact name 1"}],"locations":[{"current":false}],)"
                                     R"("names":[{"familyName":"1","givenName":"contact","middleName":"name"}]})"},
            TranslateFixture("dist-list.pst"));
}

}  // namespace
}  // namespace peoplesync
