// Real PST contacts sent up, written as XML, read back and created as new
// local-store contacts: what Outlook shows of them survives the trip.
#include <string>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "contacttranslate/contact_translate_support.h"
#include "mapi/objects/mapi_tags.h"
#include "platform/code_page.h"
#include "utilities/name_splitter.h"
#include "mapi_utilities/property_helpers.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/outlook_to_vcontact.h"
#include "sync/contacts/vcontact_to_outlook.h"

namespace contacttranslate {
namespace {

namespace ct = contact_tags;

struct NameSplitterParts {
  std::string first;
  std::string last;
};
// The expected names come from the splitter itself, so the test checks that the translation agrees
// with it and does not repeat the splitting rules.
NameSplitterParts SplitOf(const std::string& display) {
  NameSplitter splitter;
  EXPECT_EQ(S_OK, splitter.SplitName(Utf8ToUtf16(display).c_str()));
  return {U8(splitter.First()), U8(splitter.Last())};
}

// Two sets of tags are in play, because a named property can have a different tag in each store:
// pst_tags_ for the items of the PST file, the inherited tags_ for the local store. Contacts fills
// pst_tags_, so it has to run before TripOf or any reading of a PST item.
class RoundTripTest : public TranslateStoreTest {
 protected:
  // The test object is destroyed only after TearDown, so without these releases the PST references
  // would outlive the base class's tear-down.
  void TearDown() override {
    pst_cache_.Release();
    pst_tags_.Release();
    TranslateStoreTest::TearDown();
  }

  // The contacts of the fixture, in table order.
  std::vector<RefPtr<IMessage>> Contacts(IMsgStore* pst) {
    EXPECT_EQ(S_OK, NamedPropCache::CreateInstance(pst, pst_cache_.Receive()));
    // A second call replaces the tags of the first, so contacts of an earlier PST file must be
    // finished with before the next file is opened.
    EXPECT_EQ(S_OK, pst_cache_->GetContactNamedPropTags(pst_tags_.Receive()));
    std::vector<RefPtr<IMessage>> found;
    // An ASSERT that fails inside Walk ends only that call. The list may then be short, which is
    // why the tests check its size before they index it.
    Walk(mapiprops::RootOf(pst).get(), &found);
    return found;
  }

  // Up, as XML, read back and created in the local root contacts folder.
  RefPtr<IMessage> TripOf(IMessage* item) {
    DynamicArray<const char16_t*> groups;
    OutlookToVContact* up = nullptr;
    EXPECT_EQ(S_OK, OutlookToVContact::Translate(item, &groups, u"", true, pst_tags_.get(), &up));
    // The raw result gets an owner at once, so the early returns below free it.
    OwnedPtr<OutlookToVContact> held_up(up);
    if (!held_up) return RefPtr<IMessage>();
    std::string xml = XmlOf(held_up->Entry());
    // The search for the closing bracket starts at the entry tag, so an XML declaration in front
    // of it is passed over. The position after that bracket is where the first child goes, and the
    // id and the update time are put there.
    const size_t root = xml.find('>', xml.find("<entry"));
    xml.insert(root + 1, "<id>urn:c1</id><updated>2024-01-01T00:00:00.000Z</updated>");
    // The translator below gets a plain pointer to the parsed entry; the list keeps the entry
    // alive until the test object goes.
    entries_.push_back(ParseEntry(xml));
    if (!entries_.back()) return RefPtr<IMessage>();
    VContactToOutlook* down = nullptr;
    EXPECT_EQ(S_OK, VContactToOutlook::TranslateCreate(entries_.back().get(), nullptr, folder_.get(), cache_.get(),
                                                       u"", helper_.get(), &down));
    OwnedPtr<VContactToOutlook> held_down(down);
    RefPtr<IMessage> created;
    if (held_down) {
      EXPECT_EQ(S_OK, held_down->GetIMessage(created.Receive()));
    }
    if (created) {
      // The item is saved but stays open, so the caller can go on reading its properties.
      EXPECT_EQ(S_OK, created->SaveChanges(KEEP_OPEN_READWRITE));
    }
    return created;
  }

  // The fields that must survive, read with the store's own tags.
  std::vector<std::string> Fields(IMessage* item, const ContactNamedPropTags& t) {
    std::vector<std::string> fields;
    // The order matters: StructuredContactsKeepTheirFields picks values by index, 1 for the given
    // name, 3 for the surname, 6 for the company and 16 for the first e-mail address. A new tag
    // put in between would shift them.
    for (ULONG tag : {PR_DISPLAY_NAME_W, ct::PR_GIVEN_NAME_W, ct::PR_MIDDLE_NAME_W, ct::PR_SURNAME_W,
                      ct::PR_GENERATION_W, ct::PR_DISPLAY_NAME_PREFIX_W, ct::PR_COMPANY_NAME_W, ct::PR_TITLE_W,
                      ct::PR_GENDER, ct::PR_HOME_ADDRESS_CITY_W, ct::PR_HOME_ADDRESS_STREET_W,
                      ct::PR_OTHER_ADDRESS_CITY_W, t.PR_CONTACT_WORK_ADDRESS_CITY, t.PR_CONTACT_WORK_ADDRESS_STREET,
                      t.PR_CONTACT_WORK_ADDRESS, t.PR_CONTACT_FILE_UNDER, t.PR_CONTACT_EMAIL1_EMAIL_ADDRESS,
                      t.PR_CONTACT_EMAIL1_DISPLAY_NAME, t.PR_CONTACT_EMAIL2_EMAIL_ADDRESS}) {
      fields.push_back(PropText(item, tag));
    }
    // The telephone numbers come last, at 19 to 22, and leave the indexes above as they are.
    for (ULONG tag : {ct::PR_BUSINESS_TELEPHONE_NUMBER_W, ct::PR_HOME_TELEPHONE_NUMBER_W,
                      ct::PR_MOBILE_TELEPHONE_NUMBER_W, ct::PR_PRIMARY_TELEPHONE_NUMBER_W}) {
      fields.push_back(PropText(item, tag));
    }
    return fields;
  }

  // The one-off triple of slot 1 ("" when the slot has none).
  std::string SlotOneTriple(IMessage* item, const ContactNamedPropTags& t) {
    SBinaryPtr id;
    bool found = false;
    // A slot without the property gives an empty text, and an entry id of another kind gives a
    // marker, so the caller can tell both from a real triple.
    if (FAILED(GetPropertyBinary(item, t.PR_CONTACT_EMAIL1_ORIGINAL_ENTRYID, &found, &id)) || !found) return "";
    CoTaskMemStringW name, type, address;
    // This only points at the bytes that id owns, so id has to outlive the parsing.
    SBinary bin{id.cb, id.lpb};
    if (FAILED(ParseOneOffEntryId(&bin, name.Receive(), type.Receive(), address.Receive()))) return "<not one-off>";
    return U8(name.get()) + "|" + U8(type.get()) + "|" + U8(address.get());
  }

  RefPtr<NamedPropCache> pst_cache_;
  RefPtr<ContactNamedPropTags> pst_tags_;
  std::vector<OwnedPtr<VContact>> entries_;

 private:
  // A folder's own contacts are added before those of its subfolders. The tests rely on this order
  // when they take the first three contacts of a file.
  void Walk(IMAPIFolder* folder, std::vector<RefPtr<IMessage>>* found) {
    RefPtr<IMAPITable> contents;
    ASSERT_EQ(S_OK, folder->GetContentsTable(0, contents.Receive()));
    for (const std::string& id : peoplesync::EntryIds(contents.get())) {
      IUnknown* object = nullptr;
      ULONG type = 0;
      ASSERT_EQ(S_OK, folder->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID*>(id.data()),
                                        nullptr, 0, &type, &object));
      RefPtr<IMessage> item(static_cast<IMessage*>(object));
      // Searching backwards from position 0 tests the start only: "IPM.Contact" and classes
      // derived from it pass, "IPM.DistList" does not.
      if (PropText(item.get(), PR_MESSAGE_CLASS_W).rfind("IPM.Contact", 0) == 0) found->push_back(std::move(item));
    }
    RefPtr<IMAPITable> children;
    ASSERT_EQ(S_OK, folder->GetHierarchyTable(0, children.Receive()));
    for (const std::string& id : peoplesync::EntryIds(children.get())) Walk(mapiprops::OpenFolder(folder, id).get(), found);
  }
};

TEST_F(RoundTripTest, StructuredContactsKeepTheirFields) {
  struct Fixture {
    std::string file;
    size_t first;
  };
  // The first three contacts of the sample file are left to DisplayNameOnlyContactsComeBackSplit,
  // so the loop starts at index 3 there and at 0 in the other file.
  for (const Fixture& fixture : {Fixture{"sample-contacts.pst", 3}, Fixture{"dist-list.pst", 0}}) {
    RefPtr<IMsgStore> pst = OpenPst(fixture.file);
    ASSERT_TRUE(pst);
    std::vector<RefPtr<IMessage>> contacts = Contacts(pst.get());
    // More contacts than are skipped means that the loop below runs at least once.
    ASSERT_GT(contacts.size(), fixture.first);
    for (size_t i = fixture.first; i < contacts.size(); ++i) {
      SCOPED_TRACE(fixture.file + " contact " + std::to_string(i + 1));
      RefPtr<IMessage> back = TripOf(contacts[i].get());
      ASSERT_TRUE(back);
      // The source is read with the tags of its own store and the copy with those of the local
      // store; one set for both could read unrelated properties.
      EXPECT_EQ(Fields(contacts[i].get(), *pst_tags_), Fields(back.get(), *tags_));
      const std::string triple = SlotOneTriple(contacts[i].get(), *pst_tags_);
      // A triple is compared only if the source has one that can be parsed. A slot without it sets
      // no rule for the copy.
      if (!triple.empty() && triple != "<not one-off>") {
        EXPECT_EQ(triple, SlotOneTriple(back.get(), *tags_));
      }
      // Structured names and at least one more field make the comparison count.
      const std::vector<std::string> fields = Fields(back.get(), *tags_);
      // Two empty lists would also be equal. Each joined text is empty only if both its fields
      // are, so a contact needs a given name or surname, and a company or first e-mail address.
      EXPECT_NE("", fields[1] + fields[3]);
      EXPECT_NE("", fields[6] + fields[16]);
    }
  }
}

TEST_F(RoundTripTest, DisplayNameOnlyContactsComeBackSplit) {
  RefPtr<IMsgStore> pst = OpenPst("sample-contacts.pst");
  ASSERT_TRUE(pst);
  std::vector<RefPtr<IMessage>> contacts = Contacts(pst.get());
  ASSERT_GE(contacts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    const std::string display = PropText(contacts[i].get(), PR_DISPLAY_NAME_W);
    RefPtr<IMessage> back = TripOf(contacts[i].get());
    ASSERT_TRUE(back);
    EXPECT_EQ(display, PropText(back.get(), PR_DISPLAY_NAME_W));
    NameSplitterParts expected = SplitOf(display);
    EXPECT_EQ(expected.first, PropText(back.get(), ct::PR_GIVEN_NAME_W));
    EXPECT_EQ(expected.last, PropText(back.get(), ct::PR_SURNAME_W));
    // The whole display name is kept beside its parts. The upload compares the parts with the
    // split of this kept name, as the name case in upload_test.cpp shows.
    EXPECT_EQ(display, PropText(back.get(), tags_->PR_MORVA_CONTACT_UNSTRUCTURED_NAME));
  }
}

}  // namespace
}  // namespace contacttranslate
