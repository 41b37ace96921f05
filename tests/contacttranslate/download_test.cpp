// Feed entries written into Outlook contacts: folder placement and the
// move, the field steps, file-as, the fields without an Outlook place, and
// bad input.
#include <string>
#include <vector>

#include "mapi_utilities/address_book_provider/ab_helpers.h"
#include "contacttranslate/contact_translate_support.h"
#include "mapi/objects/mapi_tags.h"
#include "mapi_utilities/mapi_object_helpers.h"
#include "mapi_utilities/property_helpers.h"
#include "platform/code_page.h"
#include "platform/task_memory.h"
#include "support/stream_bytes.h"
#include "sync/contacts/contact_prop_tags.h"
#include "sync/contacts/outlook_to_vcontact.h"
#include "sync/contacts/vcontact_to_outlook.h"

namespace contacttranslate {
namespace {

namespace ct = contact_tags;

// Passed as the default group to the translations here. FieldsWithoutAnOutlookPlace joins it in
// other letter case and expects no trace of it in the reduced entry, while another group stays
// there.
constexpr char16_t kDefaultGroup[] = u"http://groups/default";

// Fixture for writing an entry straight into an item and reading the result back. Helpers that
// return a value check with EXPECT, because ASSERT works only in functions returning void.
class DownloadTest : public TranslateStoreTest {
 protected:
  // Writes the entry into a new item of the root contacts folder.
  RefPtr<IMessage> Download(VContact* entry, MemoryStream* picture = nullptr) {
    RefPtr<IMessage> item = NewContact(folder_.get(), {});
    VContactToOutlook* made = nullptr;
    EXPECT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(entry, picture, kDefaultGroup, item.get(),
                                                               cache_.get(), &made));
    OwnedPtr<VContactToOutlook> held(made);
    EXPECT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
    return item;
  }
  RefPtr<IMessage> DownloadXml(const std::string& children) {
    OwnedPtr<VContact> entry = ParseEntry(Entry(children));
    if (!entry) return RefPtr<IMessage>();
    return Download(entry.get());
  }
  std::string P(IMessage* item, ULONG tag) { return PropText(item, tag); }
  // Joins the bytes of the attachments named kNonOutlookAttachmentName and skips others. With no
  // match the text is empty, which is how a test sees that the attachment is gone. The bytes come
  // back undecoded, so expected texts go through Utf16Le.
  std::string Attachment(IMessage* item) {
    RefPtr<IMAPITable> table;
    EXPECT_EQ(S_OK, item->GetAttachmentTable(0, table.Receive()));
    // An SPropTagArray is a count followed by that many tags, so this array has its layout: 2,
    // then two tags. The order sets the row indexes below, 0 for the attachment number and 1 for
    // the name.
    const ULONG columns[] = {2, PR_ATTACH_NUM, PR_DISPLAY_NAME_W};
    EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<const SPropTagArray*>(columns), 0));
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, table->QueryRows(100, 0, &rows));
    std::string text;
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      // A row without a name carries an error tag in this column, so the tag is checked before
      // lpszW is read.
      if (rows->aRow[i].lpProps[1].ulPropTag != PR_DISPLAY_NAME_W ||
          U8(rows->aRow[i].lpProps[1].Value.lpszW) != U8(kNonOutlookAttachmentName)) {
        continue;
      }
      RefPtr<IAttach> attach;
      EXPECT_EQ(S_OK, item->OpenAttach(rows->aRow[i].lpProps[0].Value.l, nullptr, 0, attach.Receive()));
      void* raw = nullptr;
      EXPECT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &raw));
      // The cast relies on the store under test opening the data as a MemoryStream and not as some
      // other IStream.
      RefPtr<MemoryStream> data(static_cast<MemoryStream*>(raw));
      text += BytesOf(data.get());
    }
    mapiprops::Mapi().FreeProws(rows);
    return text;
  }

};

// Low byte first and without a byte order mark: u"\r\n" gives 0d 00 0a 00.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The full name is split into five parts: the middle initial loses its period, while prefix and
// suffix keep theirs. The file-as text is "Smith, John Q", without prefix and suffix. A title
// alone fills the display name and subject but leaves the given name and the unstructured name
// empty.
TEST_F(DownloadTest, NamesFromTheFullNameOrTheTitle) {
  RefPtr<IMessage> split = DownloadXml("<vd:name><vd:fullName>Dr. John Q. Smith Jr.</vd:fullName></vd:name>");
  EXPECT_EQ("Dr.", P(split.get(), ct::PR_DISPLAY_NAME_PREFIX_W));
  EXPECT_EQ("John", P(split.get(), ct::PR_GIVEN_NAME_W));
  EXPECT_EQ("Q", P(split.get(), ct::PR_MIDDLE_NAME_W));
  EXPECT_EQ("Smith", P(split.get(), ct::PR_SURNAME_W));
  EXPECT_EQ("Jr.", P(split.get(), ct::PR_GENERATION_W));
  EXPECT_EQ("Dr. John Q. Smith Jr.", P(split.get(), tags_->PR_MORVA_CONTACT_UNSTRUCTURED_NAME));
  EXPECT_EQ("Dr. John Q. Smith Jr.", P(split.get(), PR_DISPLAY_NAME_W));
  EXPECT_EQ("Smith, John Q", P(split.get(), tags_->PR_CONTACT_FILE_UNDER));

  RefPtr<IMessage> titled = DownloadXml("<title>Team Lead</title>");
  EXPECT_EQ("Team Lead", P(titled.get(), PR_DISPLAY_NAME_W));
  EXPECT_EQ("Team Lead", P(titled.get(), PR_SUBJECT_W));
  EXPECT_EQ("", P(titled.get(), ct::PR_GIVEN_NAME_W));
  EXPECT_EQ("", P(titled.get(), tags_->PR_MORVA_CONTACT_UNSTRUCTURED_NAME));
}

TEST_F(DownloadTest, EmailSlots) {
  // One entry and the email slots it should fill. list names the filled slots by index from zero,
  // and array_type is the mask of the same indexes: slots 2 and 3 give "1,2" and 2 + 4 = 6.
  struct Case {
    const char* name;
    std::string children;
    bool hole_on_slot_1;
    std::string slot1, slot2, slot3, list, array_type;
  };
  const std::string mail = "<vd:email address='";
  // An address keeps its position: the empty first one leaves slot 1 blank and the next goes to
  // slot 2, index 1, mask 2. The fourth address finds no slot, so the list stops at "0,1,2" with
  // mask 1 + 2 + 4 = 7.
  const Case cases[] = {
      {"kept hole on slot 1", mail + "a@x.test'/>" + mail + "b@x.test'/>", true, "", "a@x.test", "b@x.test", "1,2",
       "6"},
      {"empty address then an address", mail + "'/>" + mail + "b@x.test'/>", false, "", "b@x.test", "", "1", "2"},
      {"four addresses", mail + "a@x.test'/>" + mail + "b@x.test'/>" + mail + "c@x.test'/>" + mail + "d@x.test'/>",
       false, "a@x.test", "b@x.test", "c@x.test", "0,1,2", "7"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    OwnedPtr<VContact> entry = ParseEntry(Entry(test.children));
    ASSERT_TRUE(entry);
    if (test.hole_on_slot_1) {
      // Index 0 is slot 1. The marked hole has to be skipped when slots are handed out, which
      // pushes the two addresses to slots 2 and 3.
      ASSERT_EQ(S_OK, entry->AddEmailHoleExtendedProperties(0));
    }
    RefPtr<IMessage> item = Download(entry.get());
    EXPECT_EQ(test.slot1, P(item.get(), tags_->PR_CONTACT_EMAIL1_EMAIL_ADDRESS));
    EXPECT_EQ(test.slot2, P(item.get(), tags_->PR_CONTACT_EMAIL2_EMAIL_ADDRESS));
    EXPECT_EQ(test.slot3, P(item.get(), tags_->PR_CONTACT_EMAIL3_EMAIL_ADDRESS));
    EXPECT_EQ(test.list, P(item.get(), tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_EMAIL_LIST));
    EXPECT_EQ(test.array_type, P(item.get(), tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_ARRAY_TYPE));
  }
}

// A display name is made up as title, space, address in parentheses; without a title the space
// stays in front. A display name kept in the entry's extended properties takes precedence over
// that form.
TEST_F(DownloadTest, EmailDisplayNamesAndKeptSlotTexts) {
  RefPtr<IMessage> titled = DownloadXml("<title>Jane Doe</title><vd:email address='jane@x.test'/>");
  EXPECT_EQ("Jane Doe (jane@x.test)", P(titled.get(), tags_->PR_CONTACT_EMAIL1_DISPLAY_NAME));
  EXPECT_EQ("SMTP", P(titled.get(), tags_->PR_CONTACT_EMAIL1_ADDRESS_TYPE));
  RefPtr<IMessage> untitled = DownloadXml("<vd:email address='jane@x.test'/>");
  EXPECT_EQ(" (jane@x.test)", P(untitled.get(), tags_->PR_CONTACT_EMAIL1_DISPLAY_NAME));
  // The one-off entry id carries the display name, SMTP and the address.
  SBinaryPtr id;
  ASSERT_EQ(S_OK, GetPropertyBinary(untitled.get(), tags_->PR_CONTACT_EMAIL1_ORIGINAL_ENTRYID, &id));
  CoTaskMemStringW name, type, address;
  // bin borrows the bytes that id owns, so id has to stay alive until the entry id is parsed.
  SBinary bin{id.cb, id.lpb};
  ASSERT_EQ(S_OK, ParseOneOffEntryId(&bin, name.Receive(), type.Receive(), address.Receive()));
  EXPECT_EQ(" (jane@x.test)|SMTP|jane@x.test", U8(name.get()) + "|" + U8(type.get()) + "|" + U8(address.get()));

  OwnedPtr<VContact> entry = ParseEntry(Entry("<vd:email address='jane@x.test'/><vd:email address='b@x.test'/>"));
  ASSERT_TRUE(entry);
  ASSERT_EQ(S_OK, entry->AddEmailExtendedProperties(0, u"JANE@X.TEST", u"Jane", u"/o=org/cn=jane", u"EX"));
  // The kept type vRlX does not reach the item: slot 2 is expected to say SMTP.
  ASSERT_EQ(S_OK, entry->AddEmailExtendedProperties(1, u"b@x.test", nullptr, nullptr, u"vRlX"));
  RefPtr<IMessage> kept = Download(entry.get());
  EXPECT_EQ("Jane", P(kept.get(), tags_->PR_CONTACT_EMAIL1_DISPLAY_NAME));
  EXPECT_EQ("EX", P(kept.get(), tags_->PR_CONTACT_EMAIL1_ADDRESS_TYPE));
  EXPECT_EQ("/o=org/cn=jane", P(kept.get(), tags_->PR_CONTACT_EMAIL1_EMAIL_ADDRESS));
  EXPECT_EQ("jane@x.test", P(kept.get(), tags_->PR_CONTACT_EMAIL1_ORIGINAL_DISPLAY_NAME));
  EXPECT_EQ("SMTP", P(kept.get(), tags_->PR_CONTACT_EMAIL2_ADDRESS_TYPE));
}

TEST_F(DownloadTest, PhonesAddressesOrganizationAndNotes) {
  const auto phone = [](const std::string& rel, const std::string& number) {
    return "<vd:phoneNumber rel='" + Rel(rel) + "'>" + number + "</vd:phoneNumber>";
  };
  // The first two home numbers have a property each, so the third ends up in the attachment. The
  // two faxes join the address book list under indexes 3 and 4, after the three email indexes, and
  // the mask is 8 + 16 = 24.
  RefPtr<IMessage> phones = DownloadXml(phone("#home", "1") + phone("#home", "2") + phone("#home", "3") +
                                        phone("#home_fax", "4") + phone("#work_fax", "5"));
  EXPECT_EQ("1", P(phones.get(), ct::PR_HOME_TELEPHONE_NUMBER_W));
  EXPECT_EQ("2", P(phones.get(), ct::PR_HOME2_TELEPHONE_NUMBER_W));
  EXPECT_EQ("3,4", P(phones.get(), tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_EMAIL_LIST));
  EXPECT_EQ("24", P(phones.get(), tags_->PR_CONTACT_ADDRESS_BOOK_PROVIDER_ARRAY_TYPE));
  EXPECT_EQ(Utf16Le(u"Phone Number: 3\r\n"), Attachment(phones.get()));

  // The work address is marked primary, so its city and street are expected in the general address
  // properties PR_LOCALITY_W and PR_STREET_ADDRESS_W as well, and the postal address id is 2.
  RefPtr<IMessage> addresses = DownloadXml(
      "<vd:structuredPostalAddress rel='" + Rel("#home") + "'><vd:city>Hometown</vd:city></vd:structuredPostalAddress>"
      "<vd:structuredPostalAddress rel='" + Rel("#work") + "' primary='true'><vd:street>1 Main\nSt</vd:street>"
      "<vd:city>Worktown</vd:city></vd:structuredPostalAddress>"
      "<vd:organization><vd:orgName>Acme</vd:orgName><vd:orgTitle>Chief\nEngineer</vd:orgTitle></vd:organization>");
  EXPECT_EQ("Hometown", P(addresses.get(), ct::PR_HOME_ADDRESS_CITY_W));
  EXPECT_EQ("Worktown", P(addresses.get(), tags_->PR_CONTACT_WORK_ADDRESS_CITY));
  EXPECT_EQ("Worktown", P(addresses.get(), ct::PR_LOCALITY_W));
  // Line feeds are treated by field: in the street \n becomes \r\n, while in the job title it
  // becomes a space.
  EXPECT_EQ("1 Main\r\nSt", P(addresses.get(), ct::PR_STREET_ADDRESS_W));
  EXPECT_EQ("2", P(addresses.get(), tags_->PR_CONTACT_POSTAL_ADDRESS_ID));
  EXPECT_EQ("Chief Engineer", P(addresses.get(), ct::PR_TITLE_W));
  EXPECT_EQ("Acme", P(addresses.get(), ct::PR_COMPANY_NAME_W));
}

// The item starts with addresses and a picture that the entry lacks. Writing the entry with a null
// picture has to clear them, or data deleted from the entry would live on in Outlook.
TEST_F(DownloadTest, RewritingRemovesWhatTheEntryNoLongerHas) {
  RefPtr<IMessage> item = NewContact(folder_.get(), {});
  std::vector<Prop> old;
  for (ULONG tag : {ct::PR_HOME_ADDRESS_CITY_W, ct::PR_LOCALITY_W, ct::PR_OTHER_ADDRESS_STREET_W}) {
    old.push_back({tag, std::u16string(u"old")});
  }
  old.push_back({tags_->PR_CONTACT_POSTAL_ADDRESS_ID, LONG{1}});
  old.push_back({tags_->PR_CONTACT_HAS_PICTURE, true});
  old.push_back({PR_BODY_W, std::u16string(u"\r\n")});
  peoplesync::SetProps(item.get(), old);
  ULONG number = 0;
  RefPtr<IAttach> photo;
  ASSERT_EQ(S_OK, item->CreateAttach(nullptr, 0, &number, photo.Receive()));
  peoplesync::SetProps(photo.get(), {{ct::PR_ATTACHMENT_CONTACTPHOTO, true}});
  // An attachment joins the stored message in two steps, its own save and then the message's; in
  // the other order the photo would be missing from the saved item.
  ASSERT_EQ(S_OK, photo->SaveChanges(0));
  ASSERT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
  OwnedPtr<VContact> entry = ParseEntry(Entry("<content>new notes</content>"));
  ASSERT_TRUE(entry);
  VContactToOutlook* made = nullptr;
  ASSERT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(entry.get(), nullptr, kDefaultGroup, item.get(),
                                                             cache_.get(), &made));
  OwnedPtr<VContactToOutlook> held(made);
  for (ULONG tag : {ct::PR_HOME_ADDRESS_CITY_W, ct::PR_LOCALITY_W, ct::PR_OTHER_ADDRESS_STREET_W,
                    tags_->PR_CONTACT_POSTAL_ADDRESS_ID}) {
    EXPECT_EQ("", P(item.get(), tag));
  }
  // "false" shows that the picture flag is still there and was rewritten; a deleted property would
  // read as an empty string.
  EXPECT_EQ("false", P(item.get(), tags_->PR_CONTACT_HAS_PICTURE));
  RefPtr<IMAPITable> attachments;
  ASSERT_EQ(S_OK, item->GetAttachmentTable(0, attachments.Receive()));
  // A start value other than the expected 0 shows that GetRowCount wrote the count.
  ULONG count = 99;
  EXPECT_EQ(S_OK, attachments->GetRowCount(0, &count));
  EXPECT_EQ(0u, count);
  // A body of exactly a line break is always replaced.
  EXPECT_EQ("new notes", P(item.get(), PR_BODY_W));
}

// When the upload shortened the notes, the entry holds less than Outlook does, and writing its
// content back would lose the rest. The flag on the item therefore protects the body.
TEST_F(DownloadTest, NotesCutOnTheWayUpStay) {
  RefPtr<IMessage> item = NewContact(folder_.get(), {{PR_BODY_W, std::u16string(u"long outlook notes")},
                                                     {tags_->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, true}});
  OwnedPtr<VContact> entry = ParseEntry(Entry("<content>short</content>"));
  ASSERT_TRUE(entry);
  VContactToOutlook* made = nullptr;
  ASSERT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(entry.get(), nullptr, kDefaultGroup, item.get(),
                                                             cache_.get(), &made));
  OwnedPtr<VContactToOutlook> held(made);
  EXPECT_EQ("long outlook notes", P(item.get(), PR_BODY_W));
  // Flag false: the entry's content replaces the body, an entry without content empties it.
  peoplesync::SetProps(item.get(), {{tags_->PR_MORVA_CONTACT_NOTES_TRUNCATED_ON_UPLOAD, false}});
  OwnedPtr<VContact> empty = ParseEntry(Entry(""));
  ASSERT_TRUE(empty);
  ASSERT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(empty.get(), nullptr, kDefaultGroup, item.get(),
                                                             cache_.get(), &made));
  // The first translator belongs to held until here; Reset lets it go and takes over the second.
  held.Reset(made);
  EXPECT_EQ("", P(item.get(), PR_BODY_W));
}

// Fixture for the tests in which a contact may change folders: the root contacts folder gets one
// subfolder "Friends", and the sync helper supplies the support object and saves moved copies.
class FolderMoveTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    sub_ = mapiprops::AddFolder(folder_.get(), u"Friends");
  }
  void TearDown() override {
    // Released before the base fixture cleans up, the reverse of SetUp, so that this folder
    // reference does not outlive that clean-up.
    sub_.Release();
    DownloadTest::TearDown();
  }
  // Runs the full translation for an item that lies in sub_; current_path has to be the path of
  // that same folder, "Friends/" with its closing slash. The translator is freed here, and the
  // caller gets the result code and the resulting message.
  HRESULT Move(VContact* entry, IMessage* item, const char16_t* current_path, RefPtr<IMessage>* out_item) {
    VContactToOutlook* made = nullptr;
    const HRESULT hr = VContactToOutlook::Translate(entry, nullptr, folder_.get(), sub_.get(), current_path,
                                                    kDefaultGroup, item, helper_.get(), cache_.get(),
                                                    out_item->Receive(), &made);
    OwnedPtr<VContactToOutlook> held(made);
    return hr;
  }
  // A fresh root contacts folder with one subfolder "Friends", and a fresh
  // sync helper.
  void NewRoot(int number, RefPtr<IMAPIFolder>* root, RefPtr<IMAPIFolder>* friends) {
    *root = mapiprops::AddFolder(mapiprops::RootOf(store_.get()).get(), u"Contacts " + Number(number));
    *friends = mapiprops::AddFolder(root->get(), u"Friends");
    // The new helper starts with no saves counted and with default results, so nothing carries
    // over from the case before.
    helper_.Attach(new TestSyncHelper(store_.get()));
  }
  static std::u16string Number(int number) {
    std::u16string text;
    for (char digit : std::to_string(number)) text.push_back(static_cast<char16_t>(digit));
    return text;
  }
  RefPtr<IMAPIFolder> sub_;
};

// The subfolder of the parent with exactly this name; null when none.
RefPtr<IMAPIFolder> Child(IMAPIFolder* parent, const std::u16string& name) {
  // Looks through the direct subfolders and compares names exactly, unlike the store, so the tests
  // also see how a folder's name is spelled. A null parent gives null, which lets FolderAt run on
  // after a missing level.
  RefPtr<IMAPIFolder> found;
  RefPtr<IMAPITable> table;
  if (parent == nullptr || FAILED(parent->GetHierarchyTable(0, table.Receive()))) return found;
  const ULONG columns[] = {2, PR_ENTRYID, PR_DISPLAY_NAME_W};
  EXPECT_EQ(S_OK, table->SetColumns(reinterpret_cast<const SPropTagArray*>(columns), 0));
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, table->QueryRows(100, 0, &rows));
  // The loop ends through its condition once a folder is found, so the row set is still freed
  // below.
  for (ULONG i = 0; rows != nullptr && i < rows->cRows && !found; ++i) {
    const SPropValue* props = rows->aRow[i].lpProps;
    if (props[1].ulPropTag != PR_DISPLAY_NAME_W || name != props[1].Value.lpszW) continue;
    // An entry id is binary and may contain zero bytes, so the string is built from pointer and
    // length.
    found = mapiprops::OpenFolder(
        parent, std::string(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb));
  }
  mapiprops::Mapi().FreeProws(rows);
  return found;
}

// The folder at the names below the root; null when a level is missing.
RefPtr<IMAPIFolder> FolderAt(IMAPIFolder* root, const std::vector<std::u16string>& names) {
  RefPtr<IMAPIFolder> folder;
  // With no names the result is the root itself, which is what an empty where means in the case
  // tables.
  folder.Assign(root);
  for (const std::u16string& name : names) folder = Child(folder.get(), name);
  return folder;
}

// Without flags the hierarchy table lists direct children, so folders deeper down do not count:
// making "Work/Clients/" beside "Friends" gives 2, not 3.
ULONG SubfolderCount(IMAPIFolder* folder) {
  RefPtr<IMAPITable> table;
  EXPECT_EQ(S_OK, folder->GetHierarchyTable(0, table.Receive()));
  ULONG count = 0;
  EXPECT_EQ(S_OK, table->GetRowCount(0, &count));
  return count;
}

// Where the kept folder path puts a rewritten contact. The root holds one
// subfolder "Friends"; the store matches folder names ignoring case.
TEST_F(FolderMoveTest, KeptPathPlacement) {
  struct Case {
    const char* name;
    bool in_friends;               // the item starts in "Friends", else in the root
    const char16_t* kept;          // the entry's kept path; null for none
    HRESULT support;               // what GetMAPISupport answers
    HRESULT result;
    // True when Translate has to hand back the given item itself, false when it hands back a copy
    // in another folder; not looked at when the translation fails.
    bool in_place;
    std::vector<std::u16string> where;  // the folder holding the contact afterwards
    ULONG root_subfolders;
    int book_requests;             // new folders offered to the address book
  };
  // The kept path decides the target, and no kept path means the root. E_NOTIMPL from
  // GetMAPISupport is tolerated and the folder is made anyway, whereas MAPI_E_NO_ACCESS ends the
  // move with that code and leaves the root at one subfolder. The address book is asked for when a
  // folder is new, and its absence in NoBookSupport does not fail the move.
  const Case cases[] = {
      {"kept path in other letter case: rewritten in place", true, u"FRIENDS/", E_NOTIMPL, S_OK, true, {u"Friends"}, 1,
       0},
      {"no kept path, item in the root: in place", false, nullptr, E_NOTIMPL, S_OK, true, {}, 1, 0},
      {"no kept path, item in a subfolder: moved to the root", true, nullptr, E_NOTIMPL, S_OK, false, {}, 1, 0},
      {"kept path in other letter case names an existing folder", false, u"fRIENDS/", E_NOTIMPL, S_OK, false,
       {u"Friends"}, 1, 0},
      {"kept path of missing folders: made without a support object", false, u"Work/Clients/", E_NOTIMPL, S_OK,
       false, {u"Work", u"Clients"}, 2, 0},
      {"a new folder is offered to the support object's address book", true, u"Family/", S_OK, S_OK, false,
       {u"Family"}, 2, 1},
      {"an existing folder is not offered again", false, u"friends/", S_OK, S_OK, false, {u"Friends"}, 1, 0},
      {"a failing support object fails the move", false, u"Work/", MAPI_E_NO_ACCESS, MAPI_E_NO_ACCESS, false, {}, 1,
       0},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RefPtr<IMAPIFolder> root, friends;
    // Each case gets its own numbered root, since the folders and contacts a case makes would
    // upset the counts of the next.
    NewRoot(++number, &root, &friends);
    helper_->support_result = test.support;
    helper_->support.Attach(new NoBookSupport());
    IMAPIFolder* start = test.in_friends ? friends.get() : root.get();
    RefPtr<IMessage> item = NewContact(start, {{PR_DISPLAY_NAME_W, std::u16string(u"Ann")}});
    OwnedPtr<VContact> entry = ParseEntry(Entry("<title>Ann B</title>"));
    ASSERT_TRUE(entry);
    if (test.kept != nullptr) {
      ASSERT_EQ(S_OK, entry->AddFolderExtendedProperty(test.kept));
    }
    RefPtr<IMessage> out;
    VContactToOutlook* made = nullptr;
    ASSERT_EQ(test.result, VContactToOutlook::Translate(entry.get(), nullptr, root.get(), start,
                                                        test.in_friends ? u"Friends/" : u"", kDefaultGroup,
                                                        item.get(), helper_.get(), cache_.get(), out.Receive(),
                                                        &made));
    OwnedPtr<VContactToOutlook> held(made);
    EXPECT_EQ(test.root_subfolders, SubfolderCount(root.get()));
    EXPECT_EQ(test.book_requests, helper_->support->book_requests);
    if (FAILED(test.result)) {
      EXPECT_FALSE(out);
      // After a failure the contact is still in the folder it started in.
      EXPECT_EQ(1u, mapiprops::ContentCount(start));
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(test.in_place, out.get() == item.get());
    // Rewriting in place does not save through the helper, so it counts none; a move saves the
    // copy through it once.
    EXPECT_EQ(test.in_place ? 0 : 1, helper_->saves);
    RefPtr<IMAPIFolder> where = FolderAt(root.get(), test.where);
    ASSERT_TRUE(where);
    EXPECT_EQ(1u, mapiprops::ContentCount(where.get()));
    // A folder made now is a contacts folder.
    const bool made_now = !test.where.empty() && test.where != std::vector<std::u16string>{u"Friends"};
    if (made_now) {
      EXPECT_EQ("IPF.Contact", PropText(where.get(), PR_CONTAINER_CLASS_W));
    }
    // One contact left: the original went once the copy was saved.
    EXPECT_EQ(1u, mapiprops::ContentCount(root.get()) + mapiprops::ContentCount(friends.get()) +
                      (made_now ? mapiprops::ContentCount(where.get()) : 0));
    EXPECT_EQ("Ann B", PropText(out.get(), PR_DISPLAY_NAME_W));
  }
}

// With save_failure set, the helper returns the error before the item's own SaveChanges runs, so
// the copy is not stored in the root. The original may go only after the copy is saved, and the
// equal dumps show that the new title was not written to it.
TEST_F(FolderMoveTest, AFailedSaveOfTheCopyKeepsTheOriginal) {
  RefPtr<IMessage> item = NewContact(sub_.get(), {{PR_DISPLAY_NAME_W, std::u16string(u"Ann")}});
  const std::string before = Dump(item.get());
  helper_->save_failure = MAPI_E_NOT_ENOUGH_MEMORY;
  OwnedPtr<VContact> entry = ParseEntry(Entry("<title>Ann B</title>"));
  RefPtr<IMessage> out;
  EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, Move(entry.get(), item.get(), u"Friends/", &out));
  EXPECT_FALSE(out);
  EXPECT_EQ(1u, mapiprops::ContentCount(sub_.get()));
  EXPECT_EQ(0u, mapiprops::ContentCount(folder_.get()));
  EXPECT_EQ(before, Dump(item.get()));
}

// A new contact goes into the folder its kept path names, made when missing.
TEST_F(FolderMoveTest, CreationInTheKeptFolder) {
  struct Case {
    const char* name;
    const char16_t* kept;
    std::vector<std::u16string> where;
    ULONG root_subfolders;
  };
  // root_subfolders counts "Friends" too, so a matched folder leaves 1 and a newly made one gives
  // 2.
  const Case cases[] = {
      {"no kept path: the root", nullptr, {}, 1},
      {"an existing folder in other letter case", u"FRIENDS/", {u"Friends"}, 1},
      {"a missing folder", u"New/", {u"New"}, 2},
  };
  int number = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RefPtr<IMAPIFolder> root, friends;
    NewRoot(++number, &root, &friends);
    OwnedPtr<VContact> entry = ParseEntry(Entry("<title>Ann</title>"));
    ASSERT_TRUE(entry);
    if (test.kept != nullptr) {
      ASSERT_EQ(S_OK, entry->AddFolderExtendedProperty(test.kept));
    }
    VContactToOutlook* made = nullptr;
    ASSERT_EQ(S_OK, VContactToOutlook::TranslateCreate(entry.get(), nullptr, root.get(), cache_.get(),
                                                       kDefaultGroup, helper_.get(), &made));
    OwnedPtr<VContactToOutlook> held(made);
    RefPtr<IMessage> created;
    ASSERT_EQ(S_OK, made->GetIMessage(created.Receive()));
    // The translator hands over the new message and the test saves it, so the contents are counted
    // afterwards.
    ASSERT_EQ(S_OK, created->SaveChanges(0));
    EXPECT_EQ(test.root_subfolders, SubfolderCount(root.get()));
    RefPtr<IMAPIFolder> where = FolderAt(root.get(), test.where);
    ASSERT_TRUE(where);
    EXPECT_EQ(1u, mapiprops::ContentCount(where.get()));
  }
}

TEST_F(DownloadTest, FileAsChoices) {
  // kept, kept_id and custom describe the choice stored in the entry. The name parts are passed to
  // GetFileUnderString directly, while the company comes from the entry; id and text are the
  // expected answer.
  struct Case {
    const char* name;
    bool kept;
    int32_t kept_id;
    const char16_t* custom;
    const char16_t *given, *middle, *surname, *generation;
    bool company;
    LONG id;
    std::string text;
  };
  // Without a kept choice the answer is 0x8017, or 0x3A16 when there is a company and no name. A
  // known kept id is returned even if its text comes out empty, as for -1 without custom text,
  // while the unknown 0x1234 falls back to 0x8017. Missing parts leave no stray separators: 0x8018
  // without a company drops the line break.
  const Case cases[] = {
      {"default comma form", false, 0, nullptr, u"John", nullptr, u"Smith", nullptr, false, 0x8017, "Smith, John"},
      {"only a company", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true, 0x3A16, "Acme"},
      {"nothing", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0x8017, ""},
      {"company then comma form", true, 0x8018, nullptr, u"John", nullptr, u"Smith", nullptr, true, 0x8018,
       "Acme\r\nSmith, John"},
      {"0x8018 without company", true, 0x8018, nullptr, u"John", nullptr, u"Smith", nullptr, false, 0x8018,
       "Smith, John"},
      {"run-together without given name", true, 0x8030, nullptr, nullptr, u"Q", u"Smith", nullptr, false, 0x8030,
       "SmithQ"},
      {"spaced form and generation", true, 0x8036, nullptr, nullptr, nullptr, nullptr, u"Jr.", false, 0x8036, "Jr."},
      {"custom without text", true, -1, nullptr, u"John", nullptr, u"Smith", nullptr, false, -1, ""},
      {"custom text", true, -1, u"Johnny S", u"John", nullptr, u"Smith", nullptr, false, -1, "Johnny S"},
      {"unknown kept id", true, 0x1234, nullptr, u"John", nullptr, u"Smith", nullptr, false, 0x8017, "Smith, John"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    OwnedPtr<VContact> entry =
        ParseEntry(Entry(test.company ? "<vd:organization><vd:orgName>Acme</vd:orgName></vd:organization>" : ""));
    ASSERT_TRUE(entry);
    if (test.kept) {
      ASSERT_EQ(S_OK, entry->SetFileUnder(test.kept_id, test.custom));
    }
    RefPtr<IMessage> item = NewContact(folder_.get(), {});
    VContactToOutlook* made = nullptr;
    ASSERT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(entry.get(), nullptr, kDefaultGroup, item.get(),
                                                               cache_.get(), &made));
    OwnedPtr<VContactToOutlook> held(made);
    // No case expects 0, so a call that left id unset would show.
    LONG id = 0;
    CoTaskMemStringW text;
    ASSERT_EQ(S_OK, held->GetFileUnderString(nullptr, test.given, test.middle, test.surname, test.generation, &id,
                                             text.Receive()));
    EXPECT_EQ(test.id, id);
    std::string shown = U8(text.get());
    EXPECT_EQ(test.text, shown);
  }
}

TEST_F(DownloadTest, FieldsWithoutAnOutlookPlace) {
  const std::string mail = "<vd:email address='";
  OwnedPtr<VContact> entry = ParseEntry(Entry(
      mail + "a@x.test'/>" + mail + "b@x.test'/>" + mail + "c@x.test'/>" + mail + "d@x.test'/>" +
      "<vd:organization><vd:orgName>Acme</vd:orgName></vd:organization>"
      "<vd:organization><vd:orgName>Beta</vd:orgName><vd:orgTitle>Boss</vd:orgTitle></vd:organization>"
      "<vContact:groupMembershipInfo href='HTTP://groups/DEFAULT'/>"
      "<vContact:groupMembershipInfo href='http://groups/other'/>"));
  ASSERT_TRUE(entry);
  RefPtr<IMessage> item = Download(entry.get());
  // An organization takes a heading, its lines and an empty line to close it, while an email
  // address is a single line. The other group does not appear in this text; it is checked in the
  // XML below.
  EXPECT_EQ(Utf16Le(u"Email Address: d@x.test\r\nOrganization:\r\nOrganization Name: Beta\r\n"
                    u"Organization Title: Boss\r\n\r\n"),
            Attachment(item.get()));
  void* raw = nullptr;
  ASSERT_EQ(S_OK, item->OpenProperty(tags_->PR_MORVA_NON_OUTLOOK_TOP_LEVEL_XML, &IID_IStream, 0, 0, &raw));
  RefPtr<MemoryStream> xml(static_cast<MemoryStream*>(raw));
  // The reduced entry carries no identity of its own (the upload merges it
  // into the entry it sends); give it one to read it as an entry.
  std::string document = BytesOf(xml.get());
  // Finds the end of the root's start tag, so that the inserted elements become the first children
  // of the entry. If "<entry" is missing, the outer find starts at npos and gives npos too, which
  // the assertion catches.
  const size_t root = document.find('>', document.find("<entry"));
  ASSERT_NE(std::string::npos, root);
  document.insert(root + 1, "<id>urn:c1</id><updated>2024-01-01T00:00:00.000Z</updated>");
  OwnedPtr<VContact> reduced = ParseEntry(document);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(1u, reduced->emails.GetCount());
  EXPECT_EQ("d@x.test", U8(reduced->emails[0]->address.get()));
  ASSERT_EQ(1u, reduced->group_memberships.GetCount());
  EXPECT_EQ("http://groups/other", U8(reduced->group_memberships[0]->href.get()));
  ASSERT_EQ(1u, reduced->organizations.GetCount());

  // Everything found a place: the earlier attachment goes.
  OwnedPtr<VContact> placed = ParseEntry(Entry(mail + "a@x.test'/>"));
  ASSERT_TRUE(placed);
  VContactToOutlook* made = nullptr;
  ASSERT_EQ(S_OK, VContactToOutlook::TranslateIgnoringFolder(placed.get(), nullptr, kDefaultGroup, item.get(),
                                                             cache_.get(), &made));
  OwnedPtr<VContactToOutlook> held(made);
  EXPECT_EQ("", Attachment(item.get()));
}

TEST_F(DownloadTest, BadInput) {
  std::string children;
  for (int i = 0; i < 50; ++i) children += "<vd:email address='m" + std::to_string(i) + "@x.test'/>";
  // Even numbers become home phones and odd ones mobile, so the two home places get 0 and 2, and
  // mobile gets 1. The last number, 99, has no place left and must turn up in the attachment.
  for (int i = 0; i < 100; ++i) {
    children += "<vd:phoneNumber rel='" + Rel(i % 2 == 0 ? "#home" : "#mobile") + "'>" + std::to_string(i) +
                "</vd:phoneNumber>";
  }
  // A name of one word has nowhere to be split and is expected whole in the surname, all 10000
  // characters.
  children += "<vd:name><vd:fullName>" + std::string(10000, 'n') + "</vd:fullName></vd:name>";
  OwnedPtr<VContact> entry = ParseEntry(Entry(children));
  ASSERT_TRUE(entry);
  RefPtr<IMessage> item = Download(entry.get());
  EXPECT_EQ("m2@x.test", P(item.get(), tags_->PR_CONTACT_EMAIL3_EMAIL_ADDRESS));
  EXPECT_EQ("0", P(item.get(), ct::PR_HOME_TELEPHONE_NUMBER_W));
  EXPECT_EQ("2", P(item.get(), ct::PR_HOME2_TELEPHONE_NUMBER_W));
  EXPECT_EQ("1", P(item.get(), ct::PR_MOBILE_TELEPHONE_NUMBER_W));
  EXPECT_EQ(10000u, P(item.get(), ct::PR_SURNAME_W).size());
  const std::string left = Attachment(item.get());
  EXPECT_NE(std::string::npos, left.find(Utf16Le(u"Email Address: m49@x.test\r\n")));
  EXPECT_NE(std::string::npos, left.find(Utf16Le(u"Phone Number: 99\r\n")));

  const std::string before = Dump(item.get());
  // Starts as null and is checked at the end, so no refused call may hand out a translator. In
  // turn the calls leave out the entry, the item, the cache and the sync helper.
  VContactToOutlook* made = nullptr;
  EXPECT_EQ(E_INVALIDARG, VContactToOutlook::TranslateIgnoringFolder(nullptr, nullptr, kDefaultGroup, item.get(),
                                                                     cache_.get(), &made));
  EXPECT_EQ(E_INVALIDARG, VContactToOutlook::TranslateIgnoringFolder(entry.get(), nullptr, kDefaultGroup, nullptr,
                                                                     cache_.get(), &made));
  EXPECT_EQ(E_INVALIDARG, VContactToOutlook::TranslateIgnoringFolder(entry.get(), nullptr, kDefaultGroup, item.get(),
                                                                     nullptr, &made));
  RefPtr<IMessage> out;
  EXPECT_EQ(E_INVALIDARG, VContactToOutlook::Translate(entry.get(), nullptr, folder_.get(), folder_.get(), u"",
                                                       kDefaultGroup, item.get(), nullptr, cache_.get(),
                                                       out.Receive(), &made));
  EXPECT_EQ(nullptr, made);
  // The arguments have to be checked before anything is written, so the refused calls leave the
  // item's dump unchanged.
  EXPECT_EQ(before, Dump(item.get()));
}

}  // namespace
}  // namespace contacttranslate
